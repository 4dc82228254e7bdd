/*
 * Tests the install-media object: how it reads a medium's version file, cumulative packs and loose
 * updates, and how it picks the brands the medium offers. A shared fixture builds a scratch medium
 * holding a version file and a branding description for brands 1, 14 and 101. It also points the
 * process-wide facts at that medium and sends the log to a temporary file, so tests can look for
 * messages. Each test then changes the files or the run state, builds a fresh InstallMedia, and
 * checks its getters. One suite builds whole media with a generator script and compares the
 * answers with the script's manifest.
 */
#include "media/installmedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::TempDir;
using test::writeText;

// Brand details in the order a medium's branding file lists them; `count`
// details for brand `id`.
std::string brandXml(long long id, int count, const std::string& emptyAt = {}) {
    // Thirteen detail names in branding-file order. A count below 13 drops names from the end, so
    // brandXml(14, 12) leaves out BRAND_WEBSITE.
    static const char* names[] = {
        "BRAND_OI_ID",   "BRAND_OI_NAME",   "BRAND_PRODUCT",     "BRAND_VENDOR",        "BRAND_INSSUBDIR",
        "BRAND_SSCRIPT", "BRAND_ORVGROUP",  "BRAND_SUPPORT_URL", "BRAND_SUPPORT_EMAIL", "BRAND_SUPPORT_PHONE",
        "BRAND_COMPANY", "BRAND_COPYRIGHT", "BRAND_WEBSITE"};
    // The Id attribute and the BRAND_OI_ID element both carry the id, so tests can make them agree
    // or disagree.
    std::string out = "  <OEMInfo Id=\"" + std::to_string(id) + "\">\n";
    // The `i < 13` bound keeps the loop inside the name table whatever count a caller passes.
    for (int i = 0; i < count && i < 13; ++i) {
        std::string name = names[i];
        std::string value =
            name == "BRAND_OI_ID" ? std::to_string(id) : "b" + std::to_string(id) + "-" + name;
        // A named detail is written as an empty element, for example
        // <BRAND_SSCRIPT></BRAND_SSCRIPT>, which the custom-branding check has to reject.
        if (name == emptyAt) value.clear();
        out += "    <" + name + ">" + value + "</" + name + ">\n";
    }
    return out + "  </OEMInfo>\n";
}

// Wraps full thirteen-detail entries for each id in a BrandingInfo root, giving the form the
// medium's branding file takes.
std::string brandingTxt(const std::vector<long long>& ids) {
    std::string out = "<?xml version=\"1.0\"?>\n<BrandingInfo>\n";
    for (long long id : ids) out += brandXml(id, 13);
    return out + "</BrandingInfo>\n";
}

// Collects ids in the map's iteration order. Tests compare the result with sorted lists, so a
// BrandMap is expected to iterate by ascending id.
std::vector<long long> idsOf(const BrandMap& m) {
    std::vector<long long> out;
    for (const auto& [id, d] : m) out.push_back(id);
    return out;
}

// Every process-wide value the tests touch is restored afterwards; the log
// goes to a temporary directory.
class MediaTest : public ::testing::Test {
protected:
    // Clears UPDATEOS_ID, the custom brand id and the process-wide media object before each test,
    // so no earlier test leaks into lookups. It then builds a medium reporting version 11.0.0,
    // BUILD80, ServicePack 20 and SPTranID 4011.
    void SetUp() override {
        // Saves the caller's UPDATEOS_ID so TearDown can put it back exactly, including leaving it
        // unset.
        if (const char* v = std::getenv("UPDATEOS_ID")) savedOsId_ = v;
        ::unsetenv("UPDATEOS_ID");
        customOemId().reset();
        // Dropping the process-wide object makes installMedia() build a new one from the facts set
        // below.
        setInstallMedia(nullptr);
        media_ = tmp_ / "media";
        fs::create_directories(media_);
        facts().MEDIA_LOCATION = media_;
        facts().BRANDING_INFO_TXT = tmp_ / "run/branding.txt";
        facts().CUSTOM_OEM_PATH.reset();
        writeText(facts().BRANDING_INFO_TXT, brandingTxt({1, 14, 101}));
        writeText(media_ + "/version", "VERSION=11.0.0\nBUILD=BUILD80\nServicePack=20\nSPTranID=4011\n");
        // DEBUG level, so that the messages the tests search for reach the log file.
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log"),
                                                   std::string("DEBUG")));
    }
    // Undoes SetUp in reverse order. run_ restores the run-state values that tests change, such as
    // UPGRADE_TYPE and CONFIGURE_STAGED_INSTANCE.
    void TearDown() override {
        setLog(nullptr);
        setInstallMedia(nullptr);
        customOemId().reset();
        run_.restore();
        if (savedOsId_)
            ::setenv("UPDATEOS_ID", savedOsId_->c_str(), 1);
        else
            ::unsetenv("UPDATEOS_ID");
    }

    // Returns an empty text while nothing has been logged yet, so that logged() can be called
    // before the logger has created the file.
    std::string log() const {
        return fs::exists(tmp_ / "logs/install.log") ? readText(tmp_ / "logs/install.log") : std::string();
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    // A cumulative pack CU<n> under linux-x8664/LooseUpdates.
    void writePack(int n, const std::string& activeSp, const std::string& tranId, bool withMap = true) {
        // The ini lists ActiveSP, CUTransactionID and CUVersion. Leaving out the install map
        // (withMap false) gives a pack that the media object must not count as valid.
        std::string cu = media_ + "/linux-x8664/LooseUpdates/CU" + std::to_string(n);
        writeText(cu + "/Config/NLUpdatePack_Cumulative.ini",
                  "NAME=NLUpdatePack_CU" + std::to_string(n) + "\n[ActiveSP]=" + activeSp +
                      "\n[MaxMediaTransactionID]=4011\n[CUTransactionID]=" + tranId +
                      "\n[CUVersion]=" + std::to_string(n) + "\n");
        if (withMap)
            writeText(cu + "/Config/CumulativeUpdatePackInstallMap.xml",
                      "<CumulativeUpdatePackInstallMap/>\n");
    }
    // Each update lives in its own directory and is described by Config/update.ini. A directory
    // without that file is skipped by the scan.
    void writeUpdate(const std::string& dir, const std::string& name, const std::string& ini) {
        writeText(dir + "/" + name + "/Config/update.ini", ini);
    }

    // Every path the tests write lies under this directory, which the fixture removes when it goes
    // away.
    TempDir tmp_;
    std::string media_;
    // Records the run state at construction and restores it in TearDown.
    test::ScopedRun run_;
    std::optional<std::string> savedOsId_;
};

// ---- Generated media ---------------------------------------------------------------

class GeneratedMedia : public MediaTest, public ::testing::WithParamInterface<const char*> {};

// Builds a medium from a sample description with the generator script, then checks each getter
// against the manifest's expected_media section. UPDATEOS_ID is taken from the manifest's launcher
// environment, because pack and update lookups depend on it.
TEST_P(GeneratedMedia, AnswersWhatTheManifestExpects) {
    const std::string sample = GetParam();
    const std::string root = tmp_ / ("gen-" + sample);
    // A 120-second limit keeps a hung generator from stalling the suite. On failure, its output
    // and error text are printed.
    auto r = runCommand({"python3", DZV_SOURCE_DIR "/tools/testmedia/mkmedia.py", "--out", root, "--desc",
                         std::string(DZV_SOURCE_DIR) + "/tools/testmedia/samples/" + sample + ".json"},
                        std::chrono::seconds(120));
    ASSERT_TRUE(r.ok()) << r.output << r.error;
    auto manifest = nlohmann::json::parse(readText(root + "/manifest.json"));
    const auto& expected = manifest["expected_media"];

    facts().MEDIA_LOCATION = root;
    facts().BRANDING_INFO_TXT = root + "/branding.txt";
    ::setenv("UPDATEOS_ID", manifest["launcher_env"]["UPDATEOS_ID"].get<std::string>().c_str(), 1);
    // Built only after MEDIA_LOCATION, BRANDING_INFO_TXT and UPDATEOS_ID point at the generated
    // medium, since the constructor reads them.
    InstallMedia m;

    EXPECT_EQ(m.getMediaVersion(), expected["media_version"]);
    EXPECT_EQ(m.getProductVersion(), expected["product_version"]);
    EXPECT_EQ(m.getSPVersion(), expected["sp_version"]);
    EXPECT_EQ(m.getServicePackTransactionID(), expected["sp_transaction_id"]);
    EXPECT_EQ(m.getFeatureReleaseVersion(), expected["feature_release_version"]);
    EXPECT_EQ(m.getHighestUpdateTransactionID(), expected["highest_update_transaction_id"]);
    EXPECT_EQ(m.getSPLUNumber(manifest["launcher_env"]["UPDATEOS_ID"].get<std::string>()),
              expected["splu_number"]);
    EXPECT_EQ(m.IsAllBrandDVD(), expected["all_brand_dvd"].get<bool>());

    std::vector<long long> allIds;
    // The manifest holds brand ids as strings. They are sorted because getAllOEMs is expected in
    // ascending id order.
    for (const auto& id : expected["brand_ids"]) allIds.push_back(std::stoll(id.get<std::string>()));
    std::sort(allIds.begin(), allIds.end());
    EXPECT_EQ(idsOf(m.getAllOEMs()), allIds);

    // A single-brand or custom medium offers its one brand; any other every brand.
    const auto& brand = manifest["brand"];
    // A custom OEMInfo.xml at the medium root limits the offer to one brand, even on a medium that
    // reports itself as all-brand.
    const bool oneBrand = !expected["all_brand_dvd"].get<bool>() || fs::exists(root + "/OEMInfo.xml");
    if (oneBrand) {
        long long id = std::stoll(brand["BRAND_OI_ID"].get<std::string>());
        EXPECT_EQ(idsOf(m.getAvailableOEMs()), std::vector<long long>{id});
        // Picking a single brand also stores its id in the process-wide custom brand id.
        EXPECT_EQ(customOemId(), id);
        auto details = m.getDetailsForOEM(std::to_string(id));
        ASSERT_TRUE(details);
        // Each detail named in the manifest's brand section must match the detail read for that
        // brand.
        for (const auto& [name, value] : brand.items())
            EXPECT_EQ(details->at(name), value.get<std::string>()) << name;
    } else {
        EXPECT_EQ(idsOf(m.getAvailableOEMs()), allIds);
        EXPECT_FALSE(customOemId());
    }
}

// Runs the test once per sample description. The name generator turns "loose-updates" into
// "loose_updates", because test parameter names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Samples, GeneratedMedia,
                         ::testing::Values("default", "minimal", "loose-updates", "single-brand",
                                           "custom-medium"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// ---- Version entries ------------------------------------------------------------------

TEST_F(MediaTest, FeatureReleaseForms) {
    // Each case lists a ServicePack entry with the product and SP versions expected from it. Build
    // 80 comes from BUILD80, and the feature release fills the third field: "20a" gives 201 and
    // version 20.1, "10i" gives 109 and 10.9. No entry gives 0, and the log says so.
    struct Case {
        std::optional<std::string> servicePack;
        const char* productVersion;
        const char* spVersion;
    };
    const Case cases[] = {
        {"20", "11.80.200.0", "20.0"},      {"0", "11.80.0.0", "0.0"},  {"20a", "11.80.201.0", "20.1"},
        {"20b", "11.80.202.0", "20.2"},     {"9", "11.80.90.0", "9.0"}, {"10i", "11.80.109.0", "10.9"},
        {std::nullopt, "11.80.0.0", "0.0"},
    };
    for (const auto& c : cases) {
        std::string text = "VERSION=11.0.0\nBUILD=BUILD80\n";
        if (c.servicePack) text += "ServicePack=" + *c.servicePack + "\n";
        InstallMedia m = InstallMedia::fromVersionText(text);
        EXPECT_EQ(m.getProductVersion(), c.productVersion) << c.servicePack.value_or("none");
        EXPECT_EQ(m.getSPVersion(), c.spVersion) << c.servicePack.value_or("none");
    }
    EXPECT_TRUE(logged("Not a feature release media. Setting feature release to 0"));

    // With the default second argument, an "SP"/"sp" prefix and an upper-case letter are accepted
    // ("sp20A" gives "201"). An empty text gives "0".
    EXPECT_EQ(normaliseFeatureRelease("SP20"), "200");
    EXPECT_EQ(normaliseFeatureRelease("sp20A"), "201");
    EXPECT_EQ(normaliseFeatureRelease(""), "0");
    // With the second argument false, each of these forms throws. This includes "20j", although
    // "10i" is accepted above.
    for (const char* bad : {"2x0", "a", "20j", "20-", "SP"})
        EXPECT_THROW(normaliseFeatureRelease(bad, false), MediaError) << bad;
}

// Lines starting with "#" are dropped, and spaces around "=" are trimmed, so "VERSION = 11.0.0"
// reads as "11.0.0".
TEST_F(MediaTest, VersionEntriesAndDefaults) {
    InstallMedia m = InstallMedia::fromVersionText(
        "# comment=ignored\nVERSION = 11.0.0\nBUILD=BUILD80\nServicePack=20a\nSPTranID=\n"
        "RevisionNumber=3\nTargetOS=Linux\n");
    EXPECT_EQ(m.getOrvaneVersion(), "11.0.0");
    EXPECT_EQ(m.getMediaVersion(), "11.0.0(BUILD80)");
    EXPECT_EQ(m.getMediaRevisionId(), "3");
    EXPECT_EQ(m.getTargetOS(), "Linux");
    EXPECT_EQ(m.getOrvaneServicePack(), "20a");
    EXPECT_EQ(m.getCumulativeMediaName(), std::nullopt);
    // An empty SPTranID counts as 0, so ServicePack 20a gives "SP20a_0". A missing SPTranID gives
    // the same result, as the next object shows.
    EXPECT_EQ(m.getServicePackTransactionID(), "SP20a_0");  // empty SPTranID
    EXPECT_FALSE(m.versionMap().count("# comment"));

    InstallMedia noTran = InstallMedia::fromVersionText("VERSION=11.0.0\nBUILD=BUILD80\nServicePack=20\n");
    EXPECT_EQ(noTran.getServicePackTransactionID(), "SP20_0");

    // With only VERSION present, every getter that needs BUILD or ServicePack throws MediaError
    // rather than returning a default.
    InstallMedia bare = InstallMedia::fromVersionText("VERSION=11.0.0\n");
    EXPECT_THROW(bare.getOrvaneBuild(), MediaError);
    EXPECT_THROW(bare.getMediaVersion(), MediaError);
    EXPECT_THROW(bare.getServicePackTransactionID(), MediaError);  // no ServicePack
    // BUILD must be "BUILD" followed by digits only, and VERSION must begin with a number. Each
    // bad form makes getProductVersion throw.
    for (const char* bad : {"VERSION=11.0.0\nBUILD=80\n", "VERSION=11.0.0\nBUILD=BUILD8.1\n",
                            "VERSION=11.0.0\nBUILD=BUILD\n", "VERSION=v11\nBUILD=BUILD80\n"})
        EXPECT_THROW(InstallMedia::fromVersionText(bad).getProductVersion(), MediaError) << bad;
    // The version file's ServicePack entry may not carry the "SP" prefix that
    // normaliseFeatureRelease accepts with its default argument.
    EXPECT_THROW(InstallMedia::fromVersionText("VERSION=11.0.0\nBUILD=BUILD80\nServicePack=SP20\n")
                     .getProductVersion(),
                 MediaError);
}

// A missing or garbled version file is logged, not thrown at construction. Only the getters that
// need version entries throw. Branding comes from BRANDING_INFO_TXT and is still read.
TEST_F(MediaTest, MissingOrGarbledVersionFile) {
    // No medium at all.
    facts().MEDIA_LOCATION = tmp_ / "nowhere";
    InstallMedia missing;
    EXPECT_TRUE(logged("Provided DVD location doesnt exist"));
    EXPECT_THROW(missing.getOrvaneVersion(), MediaError);
    EXPECT_EQ(idsOf(missing.getAvailableOEMs()), (std::vector<long long>{1, 14, 101}));

    // A medium without its version file.
    facts().MEDIA_LOCATION = media_;
    fs::remove(media_ + "/version");
    InstallMedia noFile;
    EXPECT_TRUE(logged("Could not read the version file " + media_ + "/version"));
    EXPECT_THROW(noFile.getProductVersion(), MediaError);

    // Garbage instead of a version file.
    writeText(media_ + "/version", std::string("\x01\x02garbage\xff\n==\n=x\nVERSION\n", 24));
    // The garbled bytes give no usable VERSION, but the update level still comes out as "0.0",
    // because no packs or updates exist.
    InstallMedia garbled;
    EXPECT_THROW(garbled.getOrvaneVersion(), MediaError);
    EXPECT_EQ(garbled.getHighestUpdateTransactionID(), "0.0");
}

// Built from an instance name instead of a medium: no media root, no version entries, and no
// complaint about a missing medium. Brands are still read.
TEST_F(MediaTest, InstanceObjectReadsBrandingOnly) {
    InstallMedia m(std::string("Instance001"));
    EXPECT_FALSE(m.mediaRoot());
    EXPECT_TRUE(m.versionMap().empty());
    EXPECT_THROW(m.getOrvaneVersion(), MediaError);
    EXPECT_EQ(idsOf(m.getAvailableOEMs()), (std::vector<long long>{1, 14, 101}));
    EXPECT_FALSE(logged("Provided DVD location doesnt exist"));
}

TEST_F(MediaTest, ProcessWideObject) {
    // installMedia() builds the process-wide object on first use and returns the same object on
    // later calls.
    InstallMedia& first = installMedia();
    EXPECT_EQ(first.getOrvaneVersion(), "11.0.0");
    EXPECT_EQ(&installMedia(), &first);
    // setInstallMedia replaces the object that later installMedia() calls return.
    setInstallMedia(std::make_unique<InstallMedia>(InstallMedia::fromVersionText("VERSION=12.0.0\n")));
    EXPECT_EQ(installMedia().getOrvaneVersion(), "12.0.0");
}

// ---- Update levels ---------------------------------------------------------------------

TEST_F(MediaTest, NoLooseUpdates) {
    ::setenv("UPDATEOS_ID", "linux-x8664", 1);
    // Only a version file exists. With no packs or loose updates, the highest level is "0.0" and
    // the feature release ends in pack number 0.
    InstallMedia m;
    EXPECT_EQ(m.getHighestUpdateTransactionID(), "0.0");
    EXPECT_EQ(m.getFeatureReleaseVersion(), "11.20.0");
    // The release string joins build 80, feature release 200, a 0, the SP transaction 4011, and
    // finally the highest update level: 0.0 here, 200.1234 once packs are present.
    EXPECT_EQ(m.getSPLUNumber(std::string("linux-x8664")), "80.200.0.4011.0.0");
}

// The level is the highest (feature release, transaction) pair over the pack's own CUTransactionID
// and the updates under the pack's Updates directory. Pack CU1 at 1200 plus its update at 1234
// gives 200.1234.
TEST_F(MediaTest, PackAndItsUpdatesGiveTheHighestLevel) {
    // The u99 update at 9999 sits beside the packs, not inside CU1, and is ignored, as the
    // expected 200.1234 shows.
    writePack(1, "SP20", "1200");
    writeUpdate(media_ + "/linux-x8664/LooseUpdates/CU1/Updates", "u12",
                "[ActiveSP]=SP20\n[TransactionID]=1234\n");
    // Loose updates beside a pack are not the pack's.
    writeUpdate(media_ + "/linux-x8664/LooseUpdates/Updates", "u99",
                "[ActiveSP]=SP20\n[TransactionID]=9999\n");
    ::setenv("UPDATEOS_ID", "linux-x8664", 1);
    InstallMedia m;
    // SP20 becomes 200, and 1234 beats the pack's 1200. The log lists both pairs.
    EXPECT_EQ(m.getHighestUpdateTransactionID(), "200.1234");
    EXPECT_EQ(m.getFeatureReleaseVersion(), "11.20.1");
    EXPECT_EQ(m.getSPLUNumber(std::string("linux-x8664")), "80.200.0.4011.200.1234");
    EXPECT_TRUE(logged("All transaction ids of updates:[(200, 1200), (200, 1234)]"));
    EXPECT_TRUE(logged("Highest Update Transaction ID:200.1234"));

    // Only the packs with their install map count, numbered as numbers.
    writePack(9, "SP20", "1900");
    // The same object answers from the files present at each call. CU10 beats CU9 as the number
    // 10, not as text, so the feature release becomes 11.20.10 and the level becomes 200.2000.
    writePack(10, "SP20", "2000");
    EXPECT_EQ(m.getFeatureReleaseVersion(), "11.20.10");
    EXPECT_EQ(m.getHighestUpdateTransactionID(), "200.2000");
    // CU11 has no install map, so it is passed over and CU10 stays the latest.
    writePack(11, "SP20", "2100", false);
    EXPECT_EQ(m.getFeatureReleaseVersion(), "11.20.10");
    // HPK_NUMBER_TOBEINSTALLED picks a particular valid pack. An invalid choice such as 11 falls
    // back to the latest valid pack.
    runState().HPK_NUMBER_TOBEINSTALLED = 9;
    EXPECT_EQ(m.getFeatureReleaseVersion(), "11.20.9");
    runState().HPK_NUMBER_TOBEINSTALLED = 11;  // not valid: the latest one
    EXPECT_EQ(m.getFeatureReleaseVersion(), "11.20.10");
}

// Checks the scan of one updates directory. Pairs compare by feature release first and transaction
// second, and missing entries count as 0.
TEST_F(MediaTest, HighestLevelOfLooseUpdates) {
    const std::string dir = tmp_ / "updates";
    struct Case {
        std::vector<std::string> inis;
        UpdateLevel expected;
    };
    // Worked cases: 20a gives 201 and beats 200 with 9999. SP10 gives 100 and beats SP9 (90). In a
    // hot-fix ini, whichever of ActiveSP and ServicePackHotFix comes first sets the feature
    // release: 210 in one order, 200 in the other.
    const Case cases[] = {
        {{}, {0, 0}},
        {{"[ActiveSP]=SP20\n[TransactionID]=4105\n", "[ActiveSP]=SP20\n[TransactionID]=4107\n"}, {200, 4107}},
        // The feature release decides before the number: 20a above 20, SP10 above SP9.
        {{"[ActiveSP]=SP20a\n[TransactionID]=5\n", "[ActiveSP]=SP20\n[TransactionID]=9999\n"}, {201, 5}},
        {{"[ActiveSP]=SP10\n[TransactionID]=1\n", "[ActiveSP]=SP9\n[TransactionID]=9999\n"}, {100, 1}},
        // A hot-fix: the first feature-release line counts; flags and limits change nothing.
        {{"[MaxMediaTransactionID]=9999\n[TransactionID]=5001\n[ActiveSP]=SP21\n[IsHotFix]=Yes\n"
          "[IsHotFixFriendly]=No\n[ServicePackHotFix]=SP20\n"},
         {210, 5001}},
        {{"[ServicePackHotFix]=SP20\n[ActiveSP]=SP21\n[TransactionID]=7\n"}, {200, 7}},
        // Missing entries count as 0.
        {{"NAME=x\n", "[TransactionID]=3\n"}, {0, 3}},
    };
    // One object serves every case, so each result depends only on the directory passed in, not on
    // the medium.
    InstallMedia m;
    for (const auto& c : cases) {
        fs::remove_all(dir);
        for (size_t i = 0; i < c.inis.size(); ++i) writeUpdate(dir, "u" + std::to_string(i), c.inis[i]);
        fs::create_directories(dir + "/no-config");  // an entry without update.ini is skipped
        EXPECT_EQ(m.getHighestTranIDFromLooseUpdates(dir), c.expected) << (c.inis.empty() ? "" : c.inis[0]);
    }
    // A directory that does not exist gives {0, 0} instead of an error.
    EXPECT_EQ(m.getHighestTranIDFromLooseUpdates(tmp_ / "missing"), (UpdateLevel{0, 0}));

    fs::remove_all(dir);
    // A transaction id with trailing letters is rejected. The MediaError text must name the
    // offending update.ini.
    writeUpdate(dir, "bad", "[ActiveSP]=SP20\n[TransactionID]=12ab\n");
    try {
        m.getHighestTranIDFromLooseUpdates(dir);
        ADD_FAILURE() << "no MediaError";
    } catch (const MediaError& e) {
        EXPECT_NE(std::string(e.what()).find(dir + "/bad/Config/update.ini"), std::string::npos) << e.what();
    }
}

// An empty pack directory gives number "0", descriptor "0_0" and level {0, 0}. After writePack(3,
// "SP20b", "4300"), the same calls give "3", "3_4300" and {202, 4300}.
TEST_F(MediaTest, PackDescriptors) {
    InstallMedia m;
    const std::string cu = media_ + "/linux-x8664/LooseUpdates/CU3";
    fs::create_directories(cu);
    EXPECT_EQ(m.getMediaHPKNum(cu), "0");
    EXPECT_EQ(m.getMediaCUTransactionID(cu), "0_0");
    EXPECT_EQ(m.getCUTransactionID(cu), (UpdateLevel{0, 0}));
    writePack(3, "SP20b", "4300");
    EXPECT_EQ(m.getMediaHPKNum(cu), "3");
    EXPECT_EQ(m.getMediaCUTransactionID(cu), "3_4300");
    EXPECT_EQ(m.getCUTransactionID(cu), (UpdateLevel{202, 4300}));
    // With only CUVersion present, the missing transaction id counts as 0, giving "3_0".
    writeText(cu + "/Config/NLUpdatePack_Cumulative.ini", "[CUVersion]=3\n");
    EXPECT_EQ(m.getMediaCUTransactionID(cu), "3_0");
    // An ActiveSP that does not parse as a feature release makes getCUTransactionID throw instead
    // of defaulting.
    writeText(cu + "/Config/NLUpdatePack_Cumulative.ini", "[ActiveSP]=SPxyz\n[CUTransactionID]=1\n");
    EXPECT_THROW(m.getCUTransactionID(cu), MediaError);
}

// A staged instance takes its highest level only from the version file's
// HighestUpdateTransactionID entry, which defaults to "0.0". Without that entry, pack CU1 is
// ignored.
TEST_F(MediaTest, StagedInstanceUsesTheRecordedLevel) {
    writePack(1, "SP20", "1200");
    InstallMedia m;
    // Set after construction, yet it already affects the next call, so the getter reads the flag
    // on each call.
    runState().CONFIGURE_STAGED_INSTANCE = true;
    EXPECT_EQ(m.getHighestUpdateTransactionID(std::string("linux-x8664")), "0.0");
    writeText(media_ + "/version",
              "VERSION=11.0.0\nBUILD=BUILD80\nServicePack=20\nSPTranID=4011\n"
              "HighestUpdateTransactionID=200.4300\n");
    // A new object rereads the changed version file.
    InstallMedia staged;
    EXPECT_EQ(staged.getHighestUpdateTransactionID(std::string("linux-x8664")), "200.4300");
    // The native package release always counts the medium's own updates.
    EXPECT_EQ(staged.getSPLUNumber(std::string("linux-x8664")), "80.200.0.4011.200.1200");
}

// ---- Branding ------------------------------------------------------------------------------

TEST_F(MediaTest, SingleBrandMedium) {
    // Each case writes a .oem file and lists the single brand expected. Ids 14 and 101 exist in
    // the branding description. Id 77 and a non-numeric id fall back to brand 1 and log the
    // unsupported message. A missing OEMID name or a missing "=" falls back to 1 with no message.
    struct Case {
        const char* oemFile;
        long long offered;
        bool unsupportedMessage;
    };
    const Case cases[] = {
        {"OEMID=14\n", 14, false}, {"OEM=", 1, false},     {"  OEMID = 101  \n", 101, false},
        {"OEMID=77", 1, true},     {"OEMID=abc", 1, true}, {"no equals sign", 1, false},
    };
    for (const auto& c : cases) {
        writeText(media_ + "/.oem", c.oemFile);
        // Only log text written after this point is searched, so messages from earlier cases
        // cannot make a later case pass.
        const size_t logStart = log().size();
        InstallMedia m;
        EXPECT_FALSE(m.IsAllBrandDVD());
        EXPECT_EQ(idsOf(m.getAvailableOEMs()), std::vector<long long>{c.offered}) << c.oemFile;
        EXPECT_EQ(customOemId(), c.offered) << c.oemFile;
        EXPECT_EQ(log().find("OEM ID provided is not supported. NeroLith OEM is being installed.",
                             logStart) != std::string::npos,
                  c.unsupportedMessage)
            << c.oemFile;
    }
}

TEST_F(MediaTest, AllBrandMedium) {
    // A custom id left over from before is cleared when the medium offers all brands.
    customOemId() = 14;
    InstallMedia m;
    EXPECT_TRUE(m.IsAllBrandDVD());
    EXPECT_FALSE(customOemId());
    EXPECT_EQ(idsOf(m.getAvailableOEMs()), (std::vector<long long>{1, 14, 101}));
    // Details can be looked up by number or by decimal text. An unknown id such as "7", or text
    // that is not a number such as "x14", gives no details.
    auto d = m.getDetailsForOEM(14);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->at("BRAND_SSCRIPT"), "b14-BRAND_SSCRIPT");
    EXPECT_EQ(d->keys().front(), "BRAND_OI_ID");  // document order kept
    EXPECT_EQ(m.getDetailsForOEM("101")->at("BRAND_OI_ID"), "101");
    EXPECT_FALSE(m.getDetailsForOEM("7"));
    EXPECT_FALSE(m.getDetailsForOEM("x14"));
}

TEST_F(MediaTest, CustomBrandingFile) {
    const std::string dir = tmp_ / "custom";
    // Writes OEMInfo.xml with a CustomBranding root around the given body.
    auto custom = [&](const std::string& body) {
        writeText(dir + "/OEMInfo.xml",
                  "<?xml version=\"1.0\"?>\n<CustomBranding>\n" + body + "</CustomBranding>\n");
    };
    // Taken from NL_CUSTOM_OEM_PATH, as a directory or as the file itself.
    for (std::string path : {dir, dir + "/OEMInfo.xml"}) {
        // Before construction, CUSTOM_OEM_PATH may name the directory or the file. Afterwards it
        // always holds the file path, and that brand beats the .oem file's id 101.
        custom(brandXml(14, 13));
        facts().CUSTOM_OEM_PATH = path;
        writeText(media_ + "/.oem", "OEMID=101\n");  // the custom brand wins
        InstallMedia m;
        EXPECT_EQ(idsOf(m.getAvailableOEMs()), std::vector<long long>{14}) << path;
        EXPECT_EQ(customOemId(), 14);
        EXPECT_EQ(facts().CUSTOM_OEM_PATH, dir + "/OEMInfo.xml");
        EXPECT_EQ(m.getDetailsForOEM(14)->at("BRAND_PRODUCT"), "b14-BRAND_PRODUCT");
    }
    fs::remove(media_ + "/.oem");

    // The medium's own file when the variable names nothing.
    facts().CUSTOM_OEM_PATH = tmp_ / "elsewhere";
    // CUSTOM_OEM_PATH names a path that does not exist, so the medium's own OEMInfo.xml is used
    // and its path is stored back into CUSTOM_OEM_PATH.
    writeText(media_ + "/OEMInfo.xml", "<CustomBranding>" + brandXml(101, 13) + "</CustomBranding>");
    {
        InstallMedia m;
        EXPECT_EQ(idsOf(m.getAvailableOEMs()), std::vector<long long>{101});
        EXPECT_EQ(facts().CUSTOM_OEM_PATH, media_ + "/OEMInfo.xml");
    }
    fs::remove(media_ + "/OEMInfo.xml");

    // Rejected files: all brands are offered and the path is emptied.
    struct Case {
        std::string body;
        std::string message;
    };
    // A custom file is rejected when any of the thirteen details is missing or empty, when its id
    // is not in the branding description (55), when its id is not numeric, when the XML is
    // malformed, or when it has no OEMInfo element.
    const Case rejected[] = {
        {brandXml(14, 12), "custom OEMInfo.xml file " + dir +
                               "/OEMInfo.xml does not contain all branding "
                               "details for OEMInfo.xml id 14. Please check and add missing information"},
        {brandXml(14, 13, "BRAND_SSCRIPT"),
         "Missing information for tag BRAND_SSCRIPT from " + dir + "/OEMInfo.xml"},
        {brandXml(55, 13), "custom OEMInfo.xml file [" + dir +
                               "/OEMInfo.xml] contains an invalid OEMID [55] and "
                               "will not be used"},
        {"<OEMInfo Id=\"1x\"/>", "contains an invalid OEMID [1x]"},
        {"<OEMInfo Id=\"14\">", "Failed to parse custom branding XML file with error"},
        {"<Other/>", "Failed to parse custom branding XML file with error no OEMInfo element"},
    };
    // Rejection empties CUSTOM_OEM_PATH, so the loop sets it again before each construction.
    facts().CUSTOM_OEM_PATH = dir;
    for (const auto& c : rejected) {
        custom(c.body);
        facts().CUSTOM_OEM_PATH = dir;
        InstallMedia m;
        EXPECT_EQ(idsOf(m.getAvailableOEMs()), (std::vector<long long>{1, 14, 101})) << c.body;
        EXPECT_EQ(facts().CUSTOM_OEM_PATH, std::string()) << c.body;
        EXPECT_FALSE(customOemId());
        EXPECT_TRUE(logged(c.message)) << c.message;
    }
    // A rejected custom file falls back to the medium's .oem.
    custom(brandXml(14, 12));
    // A rejected custom file still leaves the .oem file in force, so only brand 101 is offered.
    facts().CUSTOM_OEM_PATH = dir;
    writeText(media_ + "/.oem", "OEMID=101\n");
    InstallMedia m;
    EXPECT_EQ(idsOf(m.getAvailableOEMs()), std::vector<long long>{101});
}

TEST_F(MediaTest, BrokenBrandingFile) {
    // A truncated, empty, wrongly numbered or binary branding description leaves both brand maps
    // empty and logs the parse failure. Version reading is not affected.
    for (const char* text : {"<BrandingInfo><OEMInfo Id=\"1\">", "",
                             "<BrandingInfo><OEMInfo Id=\"one\"/></BrandingInfo>", "\x01\x02\x03"}) {
        writeText(facts().BRANDING_INFO_TXT, text);
        InstallMedia m;
        EXPECT_TRUE(m.getAllOEMs().empty()) << text;
        EXPECT_TRUE(m.getAvailableOEMs().empty()) << text;
        EXPECT_TRUE(logged("Failed to parse branding XML file. Please check if it is valid"));
        EXPECT_EQ(m.getOrvaneVersion(), "11.0.0");  // the version is read all the same
    }
    // A single-brand medium without a branding description offers nothing and says so.
    writeText(media_ + "/.oem", "OEMID=14\n");
    // With no readable branding, a .oem naming 14 offers nothing. The custom id still falls back
    // to 1.
    InstallMedia m;
    EXPECT_TRUE(m.getAvailableOEMs().empty());
    EXPECT_EQ(customOemId(), 1);
    // Details without text are empty texts.
    writeText(facts().BRANDING_INFO_TXT, "<B><OEMInfo Id=\"1\"><BRAND_OI_NAME/><X>v</X></OEMInfo></B>");
    InstallMedia empties;
    EXPECT_EQ(empties.getAllOEMs().at(1).at("BRAND_OI_NAME"), "");
    EXPECT_EQ(empties.getAllOEMs().at(1).at("X"), "v");
}

// Shell-style assignments as an installed instance writes them. Each name gains a "BRAND_" prefix
// when read, and EULA_TEXT is dropped.
const char* kInstalledBranding =
    "# Branding of this instance\n"
    "EULA_TEXT=\"ignored\"; export EULA_TEXT\n"
    "OI_ID=\"14\"; export OI_ID\n"
    "OI_NAME=\"Torvale\"; export OI_NAME\n"
    "INSSUBDIR=\"torvale-old\"; export INSSUBDIR\n"
    "SSCRIPT=\"torvale_old\"; export SSCRIPT\n"
    "ORVGROUP=\"tvgroup\"; export ORVGROUP\n"
    "COPYRIGHT=\"Copyright Torvale; all rights reserved\"; export COPYRIGHT\n"
    "SUPPORT_URL=\"https://help.example/?a=b\"; export SUPPORT_URL\n"
    "\n";

TEST_F(MediaTest, InstalledBrandingFile) {
    // Keys keep file order. Quoted values keep their inner semicolons, spaces and punctuation, and
    // the trailing "; export" part is removed.
    InstalledBranding b = parseInstalledBrandingText(kInstalledBranding);
    EXPECT_EQ(b.oemId, 14);
    EXPECT_EQ(b.details.keys(),
              (std::vector<std::string>{"BRAND_OI_ID", "BRAND_OI_NAME", "BRAND_INSSUBDIR", "BRAND_SSCRIPT",
                                        "BRAND_ORVGROUP", "BRAND_COPYRIGHT", "BRAND_SUPPORT_URL"}));
    EXPECT_EQ(b.details.at("BRAND_SSCRIPT"), "torvale_old");
    EXPECT_EQ(b.details.at("BRAND_COPYRIGHT"), "Copyright Torvale; all rights reserved");
    EXPECT_EQ(b.details.at("BRAND_SUPPORT_URL"), "https://help.example/?a=b");
    // A non-numeric OI_ID leaves oemId empty but does not throw. A line without "=" or with an
    // empty name throws, and so does a missing file.
    EXPECT_EQ(parseInstalledBrandingText("OI_ID=x\n").oemId, std::nullopt);
    EXPECT_THROW(parseInstalledBrandingText("OI_ID=\"1\"\njust words\n"), MediaError);
    EXPECT_THROW(parseInstalledBrandingText("=\"1\"\n"), MediaError);
    EXPECT_THROW(InstallMedia::readInstalledBrandingFile(tmp_ / "missing"), MediaError);
}

TEST_F(MediaTest, MergingAnInstalledInstancesBranding) {
    const std::string file = tmp_ / "inst/installer/branding";
    writeText(file, kInstalledBranding);
    struct Case {
        int upgradeType;
        const char* sscript;
        const char* product;  // BRAND_PRODUCT: from the medium, or absent from the installed file
    };
    // Each case sets an upgrade type. With 0 or a repair, the brand's details come only from the
    // installed file, so BRAND_PRODUCT is absent. With a release or build upgrade, the medium's
    // details are kept, and SSCRIPT, INSSUBDIR and ORVGROUP are taken from the installed file.
    const Case cases[] = {
        {0, "torvale_old", nullptr},
        {UPGRADE_TYPE_REPAIR, "torvale_old", nullptr},
        {UPGRADE_TYPE_RELEASE, "torvale_old", "b14-BRAND_PRODUCT"},
        {UPGRADE_TYPE_BUILD, "torvale_old", "b14-BRAND_PRODUCT"},
    };
    for (const auto& c : cases) {
        runState().UPGRADE_TYPE = c.upgradeType;
        InstallMedia m;
        // Changes only the details of the given brand. Brand 1 is checked below to stay as the
        // medium gave it.
        m.updateInstalledBrandingInfo(14, file);
        BrandDetails d = *m.getDetailsForOEM(14);
        EXPECT_EQ(d.at("BRAND_SSCRIPT"), c.sscript) << c.upgradeType;
        EXPECT_EQ(d.at("BRAND_INSSUBDIR"), "torvale-old");
        EXPECT_EQ(d.at("BRAND_ORVGROUP"), "tvgroup");
        if (c.product)
            EXPECT_EQ(d.at("BRAND_PRODUCT"), c.product);
        else
            EXPECT_FALSE(d.contains("BRAND_PRODUCT"));
        EXPECT_EQ(m.getDetailsForOEM(1)->at("BRAND_SSCRIPT"), "b1-BRAND_SSCRIPT");  // others untouched
    }

    // Nothing happens without a file or an id; a bad file is logged and skipped.
    runState().UPGRADE_TYPE = 0;
    // Without an id, or with a missing file, nothing changes. A file that fails to parse is logged
    // under the message text below and also changes nothing.
    InstallMedia m;
    const BrandMap before = m.getAvailableOEMs();
    m.updateInstalledBrandingInfo(std::nullopt, file);
    m.updateInstalledBrandingInfo(14, tmp_ / "missing");
    EXPECT_EQ(m.getAvailableOEMs(), before);
    writeText(file, "SSCRIPT=\"x\"; export SSCRIPT\ngarbage line\n");
    m.updateInstalledBrandingInfo(14, file);
    EXPECT_EQ(m.getAvailableOEMs(), before);
    EXPECT_TRUE(logged("Excpetion while reading installed branding file [" + file + "]"));
    // An upgrade of an instance whose file lacks the names to keep.
    runState().UPGRADE_TYPE = UPGRADE_TYPE_RELEASE;
    // Under a release upgrade, an installed file that lacks the names to keep leaves the brands
    // unchanged.
    writeText(file, "OI_ID=\"14\"; export OI_ID\n");
    m.updateInstalledBrandingInfo(14, file);
    EXPECT_EQ(m.getAvailableOEMs(), before);
}

TEST_F(MediaTest, StagedInstanceBranding) {
    // A branding file on the medium, in installed-instance form, is used only when configuring a
    // staged instance. It replaces the matching brand's details in both the full and the offered
    // maps.
    writeText(media_ + "/branding", kInstalledBranding);
    InstallMedia plain;
    EXPECT_EQ(plain.getAllOEMs().at(14).at("BRAND_SSCRIPT"), "b14-BRAND_SSCRIPT");
    runState().CONFIGURE_STAGED_INSTANCE = true;
    InstallMedia staged;
    EXPECT_EQ(staged.getAllOEMs().at(14).at("BRAND_SSCRIPT"), "torvale_old");
    EXPECT_EQ(staged.getAvailableOEMs().at(14).at("BRAND_SSCRIPT"), "torvale_old");
    // An unreadable staged branding file is ignored, and the medium's own details remain.
    writeText(media_ + "/branding", "broken\n");
    InstallMedia broken;
    EXPECT_EQ(broken.getAllOEMs().at(14).at("BRAND_SSCRIPT"), "b14-BRAND_SSCRIPT");
}

}  // namespace
}  // namespace dzv
