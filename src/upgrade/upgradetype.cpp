/*
 * Reads product levels from version texts and decides which upgrade a run does. number is the
 * strict digit parser underneath buildNumber, featureReleaseRank and installedLevel. decideUpgrade
 * converts both the installed and the medium level through these functions, then picks the upgrade
 * type, the menu key and any refusal.
 */
#include "upgrade/upgradetype.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace dzv::upgrade {

namespace {

// The Build-upgrade refusal below applies when the installed build is under this number; its
// message states the same value.
constexpr long long kLowestBuildForBuildUpgrade = 40;

std::optional<long long> number(std::string_view text) {
    // At most 12 digits keeps any accepted value far inside long long. The text must be all
    // digits: "12a" and "-3" both give nullopt.
    if (text.empty() || text.size() > 12) return std::nullopt;
    long long n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size() || n < 0) return std::nullopt;
    return n;
}

}  // namespace

std::optional<ProductLevel> installedLevel(const std::string& sVersion, const std::string& featureRelease) {
    auto open = sVersion.find('(');
    // The npos test comes first, so back() is never called on an empty string. "11(BUILD80)"
    // splits into major "11" and build "BUILD80".
    if (open == std::string::npos || open == 0 || sVersion.back() != ')') return std::nullopt;
    ProductLevel level;
    level.major = sVersion.substr(0, open);
    level.build = sVersion.substr(open + 1, sVersion.size() - open - 2);
    level.featureRelease = featureRelease.empty() ? "0" : featureRelease;
    if (!number(level.major) || !buildNumber(level.build)) return std::nullopt;
    return level;
}

std::optional<long long> featureReleaseRank(const std::string& fr) {
    // "32" gives 3200, "32A" gives 3201 and "32b" gives 3202, because the letter is upper-cased.
    // "A" alone and "32AB" give nullopt.
    if (auto n = number(fr)) return *n * 100;
    if (fr.size() < 2 || !std::isalpha(static_cast<unsigned char>(fr.back()))) return std::nullopt;
    auto n = number(std::string_view(fr).substr(0, fr.size() - 1));
    if (!n) return std::nullopt;
    return *n * 100 + (std::toupper(static_cast<unsigned char>(fr.back())) - 'A' + 1);
}

std::optional<long long> buildNumber(const std::string& build) {
    std::string_view b = build;
    // Only an upper-case "BUILD" prefix is removed: "BUILD80" and "80" give 80, while "build80"
    // gives nullopt.
    if (b.rfind("BUILD", 0) == 0) b.remove_prefix(5);
    return number(b);
}

UpgradeDecision decideUpgrade(const UpgradeSituation& s) {
    UpgradeDecision d;
    // A recovery is decided without reading either level.
    if (s.recoverRun) {
        d.type = UpgradeType::Recover;
        d.menuKey = "UPGRADE_INSTANCE_RECOVER";
        return d;
    }
    auto im = number(s.installed.major), mm = number(s.media.major);
    auto ib = buildNumber(s.installed.build), mb = buildNumber(s.media.build);
    auto ifr = featureReleaseRank(s.installed.featureRelease), mfr = featureReleaseRank(s.media.featureRelease);
    // If any of the six texts fails to convert, the decision has no type, shows the
    // instance-selection menu and carries a refusal.
    if (!im || !mm || !ib || !mb || !ifr || !mfr) {
        d.menuKey = "INSTANCE_SELECTING_INSTANCE";
        d.refusal = fmt::format("The levels {}({}) SP{} and {}({}) SP{} cannot be compared", s.installed.major,
                                s.installed.build, s.installed.featureRelease, s.media.major, s.media.build,
                                s.media.featureRelease);
        return d;
    }
    // This flag is set before the type is chosen, so it holds even when there is nothing to
    // upgrade.
    d.featureReleaseNewer = *mfr > *ifr;
    // A higher major means a Release upgrade even if its build number is lower. For example,
    // installed 11(80) with medium 11(90) gives Build; with medium 11(80), it is a Repair only for
    // the upgrade command or an unfinished upgrade.
    if (*mm > *im) {
        d.type = UpgradeType::Release;
        d.menuKey = "UPGRADE_INSTANCE";
    } else if (*mm == *im && *mb > *ib) {
        d.type = UpgradeType::Build;
        d.menuKey = "UPGRADE_INSTANCE";
    } else if (s.upgradeRun || s.unfinishedUpgrade) {
        d.type = UpgradeType::Repair;
        d.menuKey = "UPGRADE_INSTANCE_REPAIR";
    } else {
        d.menuKey = "INSTANCE_SELECTING_INSTANCE";
        return d;
    }
    // What the command line refuses before anything is changed.
    bool olderMedium = *mm < *im || (*mm == *im && *mb < *ib) ||
                       (d.type != UpgradeType::Release && *mfr < *ifr);
    // Only the first matching refusal is recorded, and the chosen type stays set beside it.
    if (olderMedium) {
        // A repair from an older medium would put older files over newer ones.
        d.refusal = fmt::format("The medium {}({}) SP{} is older than the instance {}({}) SP{}", s.media.major,
                                s.media.build, s.media.featureRelease, s.installed.major, s.installed.build,
                                s.installed.featureRelease);
    } else if (s.unfinishedInstall) {
        d.refusal =
            "Upgrade/reinstall from a half-installed instance is not supported.\n"
            "Please finish the install with the original media first.";
    } else if (d.type == UpgradeType::Build && *ib < kLowestBuildForBuildUpgrade) {
        d.refusal = "Build upgrade is only supported for build number 40 and above.";
    }
    return d;
}

}  // namespace dzv::upgrade
