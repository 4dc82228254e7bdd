// The kind of upgrade an instance gets from a medium, and the upgrades the
// command line refuses before changing anything.
#include <gtest/gtest.h>

#include "upgrade/upgradetype.h"

namespace dzv::upgrade {
namespace {

TEST(UpgradeType, LevelTexts) {
    // The level text has the form major(BUILDn), and the feature release is passed in separately.
    auto level = installedLevel("11(BUILD80)", "32");
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(level->major, "11");
    EXPECT_EQ(level->build, "BUILD80");
    // An empty feature release becomes "0".
    EXPECT_EQ(installedLevel("11(BUILD80)", "")->featureRelease, "0");
    // Rejected: a missing major or build, an unclosed parenthesis, and a non-numeric major or
    // build number.
    for (const char* bad : {"", "11", "(BUILD80)", "11(BUILD80", "x(BUILD80)", "11(BUILDx)"}) {
        EXPECT_FALSE(installedLevel(bad, "0").has_value()) << bad;
    }
    struct Rank {
        const char* text;
        std::optional<long long> rank;
    };
    // The rank is the number times 100 plus the position of an optional single letter, in either
    // case: "32A" gives 3201 and "32c" gives 3203. No digits, two letters or a sign give no rank.
    for (const Rank& r : {Rank{"0", 0}, Rank{"32", 3200}, Rank{"32A", 3201}, Rank{"32c", 3203}, Rank{"", std::nullopt},
                          Rank{"A", std::nullopt}, Rank{"32AB", std::nullopt}, Rank{"-1", std::nullopt}}) {
        EXPECT_EQ(featureReleaseRank(r.text), r.rank) << r.text;
    }
    // The BUILD prefix is optional, but digits must follow it.
    EXPECT_EQ(buildNumber("BUILD80"), 80);
    EXPECT_EQ(buildNumber("80"), 80);
    EXPECT_EQ(buildNumber("BUILD"), std::nullopt);
}

TEST(UpgradeType, Decisions) {
    struct Case {
        const char* what;
        ProductLevel installed, media;
        bool recover, upgrade, unfinishedInstall, unfinishedUpgrade;
        std::optional<UpgradeType> type;
        const char* menu;
        const char* refusalStart;  // "" : goes on
    };
    // Every case uses the same medium, 11(BUILD80) with feature release 32.
    const ProductLevel b80{"11", "BUILD80", "32"};
    // An older release gives a Release upgrade, and an older build of the same release a Build
    // upgrade, which is refused below build 40. The same level gives Repair with the upgrade
    // command or an unfinished upgrade, and nothing otherwise. An installed level newer than the
    // medium gives Repair with a refusal.
    const Case cases[] = {
        {"newer release", {"10", "BUILD90", "40"}, b80, false, true, false, false, UpgradeType::Release,
         "UPGRADE_INSTANCE", ""},
        {"newer build", {"11", "BUILD60", "32"}, b80, false, true, false, false, UpgradeType::Build,
         "UPGRADE_INSTANCE", ""},
        {"build upgrade from 40 goes on", {"11", "BUILD40", "32"}, b80, false, true, false, false, UpgradeType::Build,
         "UPGRADE_INSTANCE", ""},
        {"build upgrade from 36 refused", {"11", "BUILD36", "32"}, b80, false, true, false, false, UpgradeType::Build,
         "UPGRADE_INSTANCE", "Build upgrade is only supported for build number 40"},
        {"same level, upgrade command: repair", b80, b80, false, true, false, false, UpgradeType::Repair,
         "UPGRADE_INSTANCE_REPAIR", ""},
        {"same level, unfinished upgrade: repair", b80, b80, false, false, false, true, UpgradeType::Repair,
         "UPGRADE_INSTANCE_REPAIR", ""},
        {"same level, install wizard: nothing", b80, b80, false, false, false, false, std::nullopt,
         "INSTANCE_SELECTING_INSTANCE", ""},
        {"recovery", b80, b80, true, false, false, false, UpgradeType::Recover, "UPGRADE_INSTANCE_RECOVER", ""},
        {"half-installed instance refused", {"11", "BUILD60", "32"}, b80, false, true, true, false,
         UpgradeType::Build, "UPGRADE_INSTANCE", "Upgrade/reinstall from a half-installed instance"},
        {"older build medium refused", {"11", "BUILD90", "32"}, b80, false, true, false, false, UpgradeType::Repair,
         "UPGRADE_INSTANCE_REPAIR", "The medium 11(BUILD80) SP32 is older"},
        {"older feature release medium refused", {"11", "BUILD80", "36"}, b80, false, true, false, false,
         UpgradeType::Repair, "UPGRADE_INSTANCE_REPAIR", "The medium 11(BUILD80) SP32 is older"},
        {"older release medium refused", {"12", "BUILD10", "0"}, b80, false, true, false, false,
         UpgradeType::Repair, "UPGRADE_INSTANCE_REPAIR", "The medium 11(BUILD80) SP32 is older"},
        {"unreadable level", {"11", "BUILDx", "32"}, b80, false, true, false, false, std::nullopt,
         "INSTANCE_SELECTING_INSTANCE", "The levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = decideUpgrade({c.installed, c.media, c.recover, c.upgrade, c.unfinishedInstall, c.unfinishedUpgrade});
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.menuKey, c.menu);
        // rfind(prefix, 0) == 0 checks that the refusal starts with the expected text; an empty
        // prefix always matches, so the next check requires the refusal to be empty.
        EXPECT_EQ(d.refusal.rfind(c.refusalStart, 0), 0u) << d.refusal;
        if (*c.refusalStart == '\0') {
            EXPECT_EQ(d.refusal, "");
        }
    }
    // A medium of a newer feature release of the same build is told apart.
    EXPECT_TRUE(decideUpgrade({b80, {"11", "BUILD80", "32A"}, false, true, false, false}).featureReleaseNewer);
}

}  // namespace
}  // namespace dzv::upgrade
