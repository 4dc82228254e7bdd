// Which kind of upgrade an instance gets from the medium: a release upgrade
// (a higher major release), a build upgrade (a higher build of the same
// release), a repair, a recovery, or none; and the instances the command line
// refuses to upgrade.
#pragma once

#include <optional>
#include <string>

#include "upgrade/upgradetable.h"

namespace dzv::upgrade {

// A level as its texts give it: the major release ("11"), the build ("BUILD80"
// or "80") and the feature release ("32", "32A"; "0" when missing).
struct ProductLevel {
    std::string major;
    std::string build;
    std::string featureRelease = "0";
};

// The installed level from `Base/sVERSION` ("<release>(<build>)", e.g.
// "11(BUILD80)") and the feature release; nullopt when sVERSION has not that form.
std::optional<ProductLevel> installedLevel(const std::string& sVersion, const std::string& featureRelease);

// Rank of a feature release: a number n gives n*100; a number followed by one
// letter gives number*100 + the letter's place in the alphabet ("32A" -> 3201);
// anything else nullopt.
std::optional<long long> featureReleaseRank(const std::string& featureRelease);

// The build number of "BUILD80" or "80"; nullopt for anything else.
std::optional<long long> buildNumber(const std::string& build);

struct UpgradeDecision {
    std::optional<UpgradeType> type;  // nullopt: nothing to upgrade
    bool featureReleaseNewer = false; // the medium has a higher feature release
    std::string menuKey;              // "UPGRADE_INSTANCE", "UPGRADE_INSTANCE_REPAIR", ...
    // Why the command line refuses this upgrade (empty: it may go on).
    std::string refusal;
};

struct UpgradeSituation {
    ProductLevel installed;
    ProductLevel media;
    bool recoverRun = false;         // the "recover" command
    bool upgradeRun = false;         // the "upgrade" command
    bool unfinishedInstall = false;  // install.xml in the instance's registry key
    bool unfinishedUpgrade = false;  // upgrade.xml in the instance's registry key
};

// Levels that cannot be read or compared give no upgrade, with a refusal
// naming the text: an upgrade never starts from a guess.
UpgradeDecision decideUpgrade(const UpgradeSituation& s);

}  // namespace dzv::upgrade
