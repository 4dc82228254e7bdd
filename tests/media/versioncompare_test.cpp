/*
 * Exercises the version comparisons in media/versioncompare. The three-way comparisons return 0
 * for equal, 1 when the first argument is higher and 2 when it is lower, and each table row is
 * also checked with its arguments swapped. The ordering keys from mapTIDToTuple, newVersion and
 * versionTuple are compared as vectors, and convertSPNumberToSPString turns a packed number into
 * an SP string. The MediaAndInstance fixture writes a fake medium and an instance registry under a
 * temporary directory, then checks the code that compareMediaAndInstanceVersion returns for each
 * setup.
 */
#include "media/versioncompare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "media/installmedia.h"
#include "registry/libregistry.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

using test::TempDir;
using test::writeText;

// Every record of this program goes to a temporary directory.
class TemporaryLog : public ::testing::Environment {
public:
    void SetUp() override { restore(); }
    // Drops the shared logger once the whole test program has finished.
    void TearDown() override { setLog(nullptr); }
    static void restore() {
        // This is a function-local static, so every restore() call, including the one from
        // MediaAndInstance::TearDown, reuses one directory created on first use.
        static TempDir dir;
        setLog(std::make_shared<UnixInstallLogger>(dir.path(), std::string("install.log"),
                                                   std::string("DEBUG")));
    }
};
// Registration runs during static initialization, before any test starts; googletest takes
// ownership of the environment object.
const auto* const kTemporaryLog = ::testing::AddGlobalTestEnvironment(new TemporaryLog);

// One row of a comparison table, where expected is the result the function must give for (a, b).
struct CompareCase {
    const char* a;
    const char* b;
    int expected;
};

TEST(CompareSP, Table) {
    // These rows show numeric rather than textual order ("10" above "9", "9b" below "10"), a
    // letter suffix ranking above the bare number, and a trailing "!" comparing equal.
    const CompareCase cases[] = {
        {"20", "20", 0}, {"21", "20z", 1}, {"20a", "20", 1}, {"20", "20a", 2}, {"20b", "20a", 1},
        {"7a", "7a", 0}, {"10", "9", 1},   {"9b", "10", 2},  {"100", "99", 1}, {"20!", "20", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareSP(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // 3 - expected turns 1 into 2 and back, so each row also proves that the reversed call is
        // consistent.
        EXPECT_EQ(compareSP(c.b, c.a), c.expected == 0 ? 0 : 3 - c.expected) << c.b << " vs " << c.a;
    }
}

TEST(CompareTransactionIDs, Table) {
    // The SP part is compared first, and the number after "_" only breaks ties, so SP20b_10 beats
    // SP20a_900 although 10 < 900. The prefix is case-insensitive and may be absent, as in
    // "1_4100".
    const CompareCase cases[] = {
        {"SP0_0", "sp0_0", 0},      {"SP0_0", "SP20_1", 2},        {"SP20b_10", "SP20a_900", 1},
        {"SP20_100", "SP20a_5", 2}, {"SP20_99", "SP20_100", 2},    {"SP10_1", "SP9_5000", 1},
        {"sp20_5", "SP20_5", 0},    {"SP7a_6774", "SP7a_6774", 0}, {"1_4100", "0_0", 1},
        {"10_1", "9_9999", 1},      {"SP20_4011", "SP20_4012", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareTransactionIDs(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareTransactionIDs(c.b, c.a), c.expected == 0 ? 0 : 3 - c.expected)
            << c.b << " vs " << c.a;
    }
}

// The ordering key and the three-way comparison agree on every pair.
TEST(CompareTransactionIDs, AgreesWithOrderingKey) {
    const std::vector<std::string> ids = {"SP0_0",   "SP7_1",    "SP7a_6774", "SP9_5",    "SP10_1",
                                          "SP20_99", "SP20_100", "SP20a_5",   "SP20b_10", "SP21_0"};
    for (const auto& a : ids)
        for (const auto& b : ids) {
            TransactionTuple ta = mapTIDToTuple(a), tb = mapTIDToTuple(b);
            // The vectors' lexicographic order gives the reference result for every pair of ids.
            int expected = ta == tb ? 0 : (ta > tb ? 1 : 2);
            EXPECT_EQ(compareTransactionIDs(a, b), expected) << a << " vs " << b;
        }
    // A letter suffix becomes a second SP element (a gives 1), while a bare number gives a
    // one-element SP vector.
    EXPECT_EQ(mapTIDToTuple("SP7a_6774"), (TransactionTuple{{7, 1}, 6774}));
    EXPECT_EQ(mapTIDToTuple("SP20_5"), (TransactionTuple{{20}, 5}));
    // A one-element SP vector is a prefix of a longer one and so sorts lower: {20} with 900 stays
    // below {20,1} with 1.
    EXPECT_LT(mapTIDToTuple("SP20_900"), mapTIDToTuple("SP20a_1"));
}

TEST(CompareVersions, ReleasesAndBuildsCompareAsNumbers) {
    // Spaces around parts are ignored, builds compare as numbers (BUILD080 equals BUILD80,
    // BUILD100 is above BUILD80), and "11.0" ranks below "11.0.0".
    const CompareCase cases[] = {
        {"11.0.0(BUILD80)", "11.0.0 (BUILD80)", 0},     {"11.0.0(BUILD81)", "11.0.0(BUILD80)", 1},
        {"11.0.0(BUILD100)", "11.0.0(BUILD80)", 1},     {"9.0.0(BUILD80)", "11.0.0(BUILD80)", 2},
        {"11.0.10(BUILD1)", "11.0.9(BUILD99)", 1},      {"11.0(BUILD80)", "11.0.0(BUILD80)", 2},
        {" 11.0.0 ( BUILD80 ) ", "11.0.0(BUILD80)", 0}, {"11.0.0(BUILD080)", "11.0.0(BUILD80)", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(c.b, c.a), c.expected == 0 ? 0 : 3 - c.expected) << c.b << " vs " << c.a;
    }
}

TEST(VersionTuples, ProductVersionsAndDottedNumbers) {
    // The third field 2001 yields 200 with 1 as the last element, the same key shape that 200
    // produces with a final 0.
    EXPECT_EQ(newVersion("11.80.2001.0"), (std::vector<long long>{11, 80, 200, 1}));
    EXPECT_EQ(newVersion("11.80.200.0"), (std::vector<long long>{11, 80, 200, 0}));
    // 2001 therefore ranks below 200.5, because only the last element differs, 1 against 5.
    EXPECT_LT(newVersion("11.80.2001.0"), newVersion("11.80.200.5"));
    EXPECT_LT(newVersion("11.80.200.0"), newVersion("11.80.201.0"));  // 20 below 20a
    EXPECT_LT(newVersion("11.80.90.0"), newVersion("11.80.100.0"));   // SP9 below SP10
    EXPECT_LT(newVersion("9.80.200.0"), newVersion("11.80.200.0"));

    // versionTuple splits on dots and compares element by element, so 10.11 beats 10.9
    // numerically.
    EXPECT_EQ(versionTuple("10.11"), (std::vector<long long>{10, 11}));
    EXPECT_GT(versionTuple("10.11"), versionTuple("10.9"));
    EXPECT_LT(versionTuple("5.11"), versionTuple("5.11.1"));  // a prefix is lower
    EXPECT_GT(versionTuple("210.5001"), versionTuple("200.9999"));
}

TEST(ConvertSPNumber, NumbersAndRefusals) {
    // The last digit becomes a letter (1 gives a, 2 gives b, 7 gives g) and the rest becomes the
    // SP number; when nothing is left, as for "7", the SP number is 0.
    EXPECT_EQ(convertSPNumberToSPString("200"), "20");
    EXPECT_EQ(convertSPNumberToSPString("201"), "20a");
    EXPECT_EQ(convertSPNumberToSPString(202), "20b");
    EXPECT_EQ(convertSPNumberToSPString("7"), "0g");
    EXPECT_EQ(convertSPNumberToSPString("0"), "0");
    EXPECT_EQ(convertSPNumberToSPString("20a"), std::nullopt);
    // A refused argument is logged before nullopt is returned, and the message text is checked
    // word for word.
    EXPECT_EQ(getLog().lastMessage(), "Arg number = 20a is not a digit ");
    EXPECT_EQ(convertSPNumberToSPString(""), std::nullopt);
    // Negative input and input too large to hold as a number are refused as well.
    EXPECT_EQ(convertSPNumberToSPString("-5"), std::nullopt);
    EXPECT_EQ(convertSPNumberToSPString("99999999999999999999999"), std::nullopt);
}

TEST(VersionForms, MalformedTextsFailWithVersionFormatError) {
    EXPECT_THROW(compareTransactionIDs("SP20", "SP20_1"), VersionFormatError);      // no "_"
    EXPECT_THROW(compareTransactionIDs("SP20_1_2", "SP20_1"), VersionFormatError);  // two "_"
    EXPECT_THROW(compareTransactionIDs("SPx_1", "SP20_1"), VersionFormatError);     // no digits
    EXPECT_THROW(compareTransactionIDs("SP20_x", "SP20_1"), VersionFormatError);    // number
    EXPECT_THROW(compareSP("", "20"), VersionFormatError);
    EXPECT_THROW(newVersion("11.x.200.0"), VersionFormatError);
    EXPECT_THROW(newVersion(""), VersionFormatError);
    EXPECT_THROW(versionTuple("10..11"), VersionFormatError);
    // A component too large for long long fails with the format error instead of wrapping.
    EXPECT_THROW(versionTuple("99999999999999999999.1"), VersionFormatError);
    // A version without a (BUILDn) part, or with a build that lacks the word BUILD, is rejected.
    EXPECT_THROW(compareVersions("11.0.0", "11.0.0(BUILD80)"), VersionFormatError);
    EXPECT_THROW(compareVersions("11.0.0(80)", "11.0.0(BUILD80)"), VersionFormatError);
    EXPECT_THROW(mapTIDToTuple("SPa_1"), VersionFormatError);
}

// ---- compareMediaAndInstanceVersion -------------------------------------------------

// The medium: release 11, build 80, feature release 20 (SP20_4011), optionally
// with a cumulative pack CU<n> under linux-x8664/LooseUpdates.
struct InstanceCase {
    const char* name;
    std::optional<std::string> productVersion;
    std::optional<std::string> spTranId;
    std::optional<std::string> cuTranId;    // UP_Transaction
    std::optional<std::string> highestUpd;  // HighestUpdTranID
    std::optional<int> mediaPack;           // CU<n> on the medium, with [CUTransactionID]=4100+n
    // staged sets runState().CONFIGURE_STAGED_INSTANCE and rom sets facts().ROM for the call.
    bool staged = false;
    bool rom = false;
    int expected;
};

class MediaAndInstance : public ::testing::Test {
protected:
    // Points the registry, the branding file and logging into the fixture's directory, and clears
    // CUSTOM_OEM_PATH so no earlier value is used.
    void SetUp() override {
        facts().NLREG = tmp_ / "NeroLithRegistry";
        facts().BRANDING_INFO_TXT = tmp_ / "none.txt";
        facts().CUSTOM_OEM_PATH.reset();
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log"),
                                                   std::string("DEBUG")));
    }
    // Sends logging back to the shared temporary log so nothing keeps writing under tmp_, then
    // calls run_.restore().
    void TearDown() override {
        TemporaryLog::restore();
        run_.restore();
    }

    int run(const InstanceCase& c) {
        // Every table row calls run() in the same fixture, so the previous row's registry and
        // medium, including any CU pack, are removed first.
        std::filesystem::remove_all(tmp_ / "NeroLithRegistry");
        std::filesystem::remove_all(tmp_ / "media");
        runState().CONFIGURE_STAGED_INSTANCE = c.staged;
        facts().ROM = c.rom;
        const std::string media = tmp_ / "media";
        // The medium is always release 11.0.0 BUILD80, SP20 with transaction 4011 (SP20_4011),
        // with highest update level 200.4200.
        writeText(media + "/version",
                  "VERSION=11.0.0\nBUILD=BUILD80\nServicePack=20\nSPTranID=4011\n"
                  "HighestUpdateTransactionID=200.4200\n");
        if (c.mediaPack) {
            std::string cu = media + "/linux-x8664/LooseUpdates/CU" + std::to_string(*c.mediaPack);
            writeText(cu + "/Config/NLUpdatePack_Cumulative.ini",
                      "[ActiveSP]=SP20\n[CUTransactionID]=" + std::to_string(4100 + *c.mediaPack) +
                          "\n[CUVersion]=" + std::to_string(*c.mediaPack) + "\n");
            writeText(cu + "/Config/CumulativeUpdatePackInstallMap.xml",
                      "<CumulativeUpdatePackInstallMap/>\n");
        }
        facts().MEDIA_LOCATION = media;
        // Built only after the files are written and MEDIA_LOCATION is set.
        InstallMedia medium;

        UpdatesRegistry reg("Instance001");
        reg.setRegistry("", "sUpdateOSID", "linux-x8664");
        if (c.productVersion) reg.setRegistry("", "sProductVersion", *c.productVersion);
        std::vector<TransactionEntry> ledger;
        if (c.spTranId) ledger.push_back({"SPTranID", *c.spTranId, std::nullopt});
        if (c.cuTranId) ledger.push_back({CUPACK_TRANID_REG, *c.cuTranId, std::nullopt});
        if (c.highestUpd) ledger.push_back({"HighestUpdTranID", *c.highestUpd, std::nullopt});
        // Every ledger also holds this one file entry at SP20_4011.
        ledger.push_back({"/opt/nl/Base/libNlCore.so", "SP20_4011", std::string("0x12345678")});
        reg.setTransactionID(ledger);
        return compareMediaAndInstanceVersion("Instance001", medium);
    }

    TempDir tmp_;
    test::ScopedRun run_;
};

TEST_F(MediaAndInstance, Table) {
    // Worked rows: "CU10 installed, CU9 medium" compares 10_4110 with 9_4109 and gets 7, while the
    // same kind of setup with rom set gives 3. In the staged rows, 200.4105 is below the medium's
    // 200.4200 and gives 6, and 210.1 is above it and gives 3. Product version 2001 ranks above
    // the medium's 200 and gives 1, whereas 2000 gives 3.
    const InstanceCase cases[] = {
        {"higher feature release", "11.80.210.0", "SP21_1", {}, {}, {}, false, false, 1},
        {"lower feature release", "11.80.190.0", "SP19_9999", {}, {}, {}, false, false, 2},
        {"SP9 instance, SP20 medium", "11.80.90.0", "SP9_1", {}, {}, {}, false, false, 2},
        {"older form with hot-fix level", "11.80.2001.0", "SP20_4011", {}, {}, {}, false, false, 1},
        {"older form without hot-fix level", "11.80.2000.0", "SP20_4011", {}, {}, {}, false, false, 3},
        {"no re-cut recorded", "11.80.200.0", {}, {}, {}, {}, false, false, 5},
        {"later re-cut installed", "11.80.200.0", "SP20_4012", {}, {}, {}, false, false, 4},
        {"earlier re-cut installed", "11.80.200.0", "SP20_4010", {}, {}, {}, false, false, 5},
        {"no maintenance release", "11.80.200.0", "SP20_4011", {}, {}, 1, false, false, 3},
        {"maintenance release None", "11.80.200.0", "SP20_4011", "None", {}, 1, false, false, 3},
        {"pack installed, none on medium", "11.80.200.0", "SP20_4011", "1_4101", {}, {}, false, false, 7},
        {"same pack", "11.80.200.0", "SP20_4011", "1_4101", {}, 1, false, false, 3},
        {"later pack installed", "11.80.200.0", "SP20_4011", "2_4102", {}, 1, false, false, 7},
        {"medium has the later pack", "11.80.200.0", "SP20_4011", "1_4101", {}, 2, false, false, 3},
        {"CU10 installed, CU9 medium", "11.80.200.0", "SP20_4011", "10_4110", {}, 9, false, false, 7},
        {"CU9 installed, CU10 medium", "11.80.200.0", "SP20_4011", "9_4109", {}, 10, false, false, 3},
        {"roles mode", "11.80.200.0", "SP20_4011", "2_4102", {}, 1, false, true, 3},
        {"staged, medium has newer updates", "11.80.200.0", "SP20_4011", {}, "200.4105", {}, true, false, 6},
        {"staged, same updates", "11.80.200.0", "SP20_4011", {}, "200.4200", {}, true, false, 3},
        {"staged, later updates installed", "11.80.200.0", "SP20_4011", {}, "210.1", {}, true, false, 3},
        {"staged, no level recorded", "11.80.200.0", "SP20_4011", {}, {}, {}, true, false, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

TEST_F(MediaAndInstance, LogsTheDecision) {
    // With no SPTranID recorded, the log shows the installed transaction as None and the result is
    // 5.
    EXPECT_EQ(run({"", "11.80.200.0", {}, {}, {}, {}, false, false, 5}), 5);
    std::string log = test::readText(tmp_ / "logs/install.log");
    EXPECT_NE(log.find("Installed Product version:11.80.200.0\t Media product version:11.80.200.0"),
              std::string::npos);
    EXPECT_NE(log.find("Installed feature release version is same as media version"), std::string::npos);
    EXPECT_NE(log.find("Media SP Transaction ID:SP20_4011\t Installed SP Transaction ID:None"),
              std::string::npos);
    EXPECT_NE(log.find("Installed recut version is None"), std::string::npos);

    // With no pack on the medium, its CU transaction is logged as 0_0, so any installed pack is
    // higher and the result is 7.
    EXPECT_EQ(run({"", "11.80.200.0", "SP20_4011", "1_4101", {}, {}, false, false, 7}), 7);
    log = test::readText(tmp_ / "logs/install.log");
    EXPECT_NE(log.find("Media CU Transaction ID:0_0\t Installed CU Transaction ID:1_4101"),
              std::string::npos);
    EXPECT_NE(
        log.find("Installed maintenance release version is higher than media maintenance release version."),
        std::string::npos);
}

TEST_F(MediaAndInstance, BadInstalledValuesFailClearly) {
    // A missing product version, a non-numeric field and an SP transaction without "_" each throw
    // instead of returning a code.
    EXPECT_THROW(run({"", {}, {}, {}, {}, {}, false, false, 0}), VersionFormatError);
    EXPECT_THROW(run({"", "11.80.abc.0", {}, {}, {}, {}, false, false, 0}), VersionFormatError);
    EXPECT_THROW(run({"", "11.80.200.0", "4011", {}, {}, {}, false, false, 0}), VersionFormatError);
}

}  // namespace
}  // namespace dzv
