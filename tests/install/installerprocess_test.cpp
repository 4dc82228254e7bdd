// The installer process's own steps: the width links of an install tree, and
// the step list of a resumed installation.
#include "install/installerprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "media/installmedia.h"
#include "registry/libregistry.h"
#include "support/fakeclock.h"
#include "support/testsupport.h"
#include "wizard/command.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// Instance name shared by the answers, the registry paths under NLREG/Orvane and the resume file,
// so every test that writes registry values must use this same name.
const char* const INSTANCE = "Instance001";

// Each test gets a fresh run state, a registry root and log directory under a temporary directory,
// a private access list, an installDir answer pointing at tmp/inst, and a new InstallerProcess as
// the global process object. TearDown clears those globals again so nothing carries into the next
// test.
class InstallerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting the whole RunState first keeps flags such as IS_RESUME_INSTALL or NEW_INSTANCE
        // from one test out of the next.
        runState() = RunState{};
        RunFacts& f = facts();
        // The registry root lives under the temporary directory, so every registry read and write
        // in these tests touches only tmp/reg.
        f.NLREG = tmp_ / "reg";
        f.is_64_machine = true;
        f.is_aix = false;
        fs::create_directories(tmp_ / "logs");
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log"),
                                                   std::string("DEBUG")));
        // The access list is kept under the temporary directory. TearDown pairs this with
        // resetAccessList, and initialize(std::nullopt) is called at both ends.
        test::usePrivateAccessList(tmp_.path());
        initialize(std::nullopt);
        home_ = tmp_ / "inst";
        fs::create_directories(home_);
        // createSymLink and ShowInstallation act on the directory named by this answer, which is
        // why every expected path is built with home().
        inputs().set("installDir", answerText(home_));
        // Installed as the global object; the tests reach it only through installProcessObj().
        setInstallProcessObj(std::make_unique<InstallerProcess>());
    }
    void TearDown() override {
        // The navigator and process object are cleared so the next SetUp installs fresh ones; the
        // log is dropped last.
        setInstallNavigator(nullptr);
        setInstallProcessObj(nullptr);
        test::resetAccessList();
        initialize(std::nullopt);
        run_.restore();
        setLog(nullptr);
    }

    // Joins with a plain "/" so that paths match the string form used in messages and ledger text,
    // e.g. home("Base") is tmp/inst/Base.
    std::string home(const std::string& rel) const { return home_ + "/" + rel; }
    // An unfinished createSymLink record. The tests expect createSymLink to set its complete
    // attribute to NAV_TRUE on success and leave NAV_FALSE on failure.
    static std::unique_ptr<xml::Element> openRecord() {
        return std::make_unique<xml::Element>(
            "createSymLink", std::vector<xml::Element::Attribute>{{NAV_ATTR_COMPLETE, NAV_FALSE}});
    }
    // lstat, unlike stat or fs::exists, does not follow the link, so a link is reported as a link
    // whatever its target.
    static bool isLink(const std::string& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    TempDir tmp_;
    std::string home_;
    test::ScopedRun run_;
};

// ---- the width links -----------------------------------------------------------------------

TEST_F(InstallerProcessTest, RealBaseDirectoryMergesIntoItsSiblingAndBecomesALink) {
    // The screens wrote configuration into a real Base before the binaries came.
    fs::create_directories(home("Base"));
    writeText(home("Base/FwConfig.txt"), "from the screens");
    writeText(home("Base/shared.txt"), "stale");
    fs::create_directories(home("Base64"));
    writeText(home("Base64/shared.txt"), "from the medium");
    // Base is a real directory holding a file found only there and a file also present in Base64.
    auto record = openRecord();

    // "64" is the width: each directory X with a sibling X64 is the candidate for becoming a link.
    Value r = installProcessObj().createSymLink(record.get(), std::string("64"));

    // Expected merge: FwConfig.txt moves into Base64, shared.txt keeps Base64's copy ("from the
    // medium" wins over "stale"), then Base is replaced by a link.
    ASSERT_EQ(classifyTaskResult(r).kind, TaskOutcome::Success) << classifyTaskResult(r).message;
    ASSERT_TRUE(isLink(home("Base")));
    // The stored target is the bare sibling name, not an absolute path.
    EXPECT_EQ(fs::read_symlink(home("Base")).string(), "Base64");  // relative
    EXPECT_EQ(readText(home("Base64/FwConfig.txt")), "from the screens");
    EXPECT_EQ(readText(home("Base64/shared.txt")), "from the medium");
    EXPECT_EQ(readText(home("Base/FwConfig.txt")), "from the screens");  // through the link
    // Directories without a sibling of that width are left alone.
    EXPECT_FALSE(fs::exists(home("AppAgent")));
    EXPECT_EQ(record->get(NAV_ATTR_COMPLETE, ""), NAV_TRUE);
}

TEST_F(InstallerProcessTest, WidthLinkOutcomes) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
        bool ok;
        // Empty means Base must not be a link after the step.
        std::string linkTarget;  // of Base afterwards; empty: not a link
    };
    // A real Base with no Base64 fails and keeps its files. An existing link stays on Base32 even
    // though width 64 was asked. A bare Base64 gets a new link Base -> Base64.
    const std::vector<Case> cases = {
        {"real Base without a sibling",
         [](const std::string& h) {
             fs::create_directories(h + "/Base");
             writeText(h + "/Base/FwConfig.txt", "x");
         },
         false, ""},
        {"Base already a link",
         [](const std::string& h) {
             fs::create_directories(h + "/Base32");
             fs::create_directories(h + "/Base64");
             fs::create_directory_symlink("Base32", h + "/Base");
         },
         true, "Base32"},
        {"only the sibling", [](const std::string& h) { fs::create_directories(h + "/Base64"); }, true, "Base64"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty install directory, so no link or directory from the
        // previous case is seen.
        fs::remove_all(home_);
        fs::create_directories(home_);
        c.prepare(home_);
        auto record = openRecord();

        TaskOutcome out = classifyTaskResult(installProcessObj().createSymLink(record.get(), std::string("64")));

        EXPECT_EQ(out.kind == TaskOutcome::Success, c.ok) << c.what << ": " << out.message;
        EXPECT_EQ(record->get(NAV_ATTR_COMPLETE, ""), c.ok ? NAV_TRUE : NAV_FALSE) << c.what;
        if (c.linkTarget.empty()) {
            EXPECT_FALSE(isLink(home("Base"))) << c.what;
        } else {
            ASSERT_TRUE(isLink(home("Base"))) << c.what;
            EXPECT_EQ(fs::read_symlink(home("Base")).string(), c.linkTarget) << c.what;
        }
        if (!c.ok) {
            // On failure the message names the existing directory, and FwConfig.txt still reading
            // "x" shows nothing was deleted.
            EXPECT_NE(out.message.find("directory exists and is not a link"), std::string::npos) << out.message;
            EXPECT_EQ(readText(home("Base/FwConfig.txt")), "x");  // nothing removed
        }
    }
}

// An instance of the core package alone has a real AppAgent (its job results
// directory) and no AppAgent64: a later run that links the width directories
// turns the install's own directory into the sibling; a directory that the
// install did not make is left as it is and the step fails.
TEST_F(InstallerProcessTest, InstallsOwnDirectoryWithoutASiblingBecomesTheSibling) {
    // AppAgent's history is looked up per instance, so the instance answer must be set.
    inputs().set("instance", answerText(INSTANCE));
    const std::string appAgent = home("AppAgent");
    struct Case {
        const char* what;
        // Entries are separated by ';', each a number followed by a letter; the case labels read c
        // as made, u as updated, d as removed.
        std::string keptHistory;  // Installer/Access value of "<install>/AppAgent/"; empty: none
        // When true, the directory is added to NLLL() instead of the registry history.
        bool createdThisRun;
        bool linked;
    };
    // Per these cases, AppAgent is linked only when a creation is on record with no later removal,
    // or when it was created in this run. An update alone, or no history at all, leaves it
    // untouched and fails.
    const std::vector<Case> cases = {
        {"created by an earlier run", "1797489081.548132c", false, true},
        {"created, then updated", "1797489081.548132c;1797489090.000001u", false, true},
        {"created in this run", "", true, true},
        {"not made by the install", "", false, false},
        {"only updated by the install", "1797489081.548132u", false, false},
        {"made, then removed (and made again by someone else)", "1797489081.548132c;1797489090.000001d", false,
         false},
    };
    for (const Case& c : cases) {
        fs::remove_all(home_);
        fs::remove_all(facts().NLREG);
        // A real AppAgent with job results and no AppAgent64, as an instance of the core package
        // alone has.
        fs::create_directories(home("AppAgent/jobResults"));
        writeText(home("AppAgent/jobResults/job.log"), "results");
        // The instance's registry directory exists for every case, even when no history is
        // written.
        fs::create_directories(facts().NLREG + "/Orvane/" + INSTANCE);
        if (!c.keptHistory.empty())
            UnixRegistryHelper(INSTANCE).setRegistryValues("Installer/Access", {{appAgent + "/", c.keptHistory}});
        // Cleared so a previous case's entry does not count as created in this run.
        NLLL().reset();
        if (c.createdThisRun) NLLL() += appAgent + "/";
        auto record = openRecord();

        TaskOutcome out = classifyTaskResult(installProcessObj().createSymLink(record.get(), std::string("64")));

        EXPECT_EQ(out.kind == TaskOutcome::Success, c.linked) << c.what << ": " << out.message;
        EXPECT_EQ(isLink(appAgent), c.linked) << c.what;
        // The job results must stay readable in both outcomes; when linked, they are read through
        // the link.
        EXPECT_EQ(readText(home("AppAgent/jobResults/job.log")), "results") << c.what;
        if (c.linked) {
            EXPECT_EQ(fs::read_symlink(appAgent).string(), "AppAgent64") << c.what;
            // The real directory became AppAgent64, and AppAgent now points at it.
            EXPECT_TRUE(fs::is_directory(home("AppAgent64/jobResults"))) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(home("AppAgent64"))) << c.what;
            EXPECT_NE(out.message.find(appAgent + " directory exists and is not a link"), std::string::npos)
                << c.what << ": " << out.message;
        }
    }
}

// ---- the steps of a resumed installation -----------------------------------------------------

TEST_F(InstallerProcessTest, ResumedInstallationRepeatsOnlyTheUnfinishedRecords) {
    // With IS_RESUME_INSTALL set, ShowInstallation builds its steps from the records' stepComplete
    // values.
    runState().IS_RESUME_INSTALL = true;
    inputs().set("instance", answerText(INSTANCE));
    inputs().set("logDir", answerText(tmp_ / "logs"));
    // Record states: copyPkg, createSymLink and setPermissions are done; registry 1002 is done but
    // 1301 and 1118 are not; no pkgpostinstall is done. Expected steps: no copy, ledger, link or
    // permission steps, two createRegistry and three postinstall.
    const std::string doc = std::string(R"(<UnixInstall>
  <instance action="installui.InstancePageController" existing="False" stepComplete="True" userAnswer=")") +
                            INSTANCE + R"("/>
  <Phase Id="Install">
    <installBinaries>
      <copyPkg Id="1002,1301,1118" stepComplete="True"/>
      <createSymLink stepComplete="True"/>
      <setPermissions stepComplete="True"/>
      <registry Id="1002" stepComplete="True"/>
      <registry Id="1301" stepComplete="False"/>
      <registry Id="1118" stepComplete="False"/>
      <pkgpostinstall Id="1002" stepComplete="False"/>
      <pkgpostinstall Id="1301" stepComplete="False"/>
      <pkgpostinstall Id="1118" stepComplete="False"/>
    </installBinaries>
    <installation action="installui.ShowInstallation" showToUser="True" stepComplete="True" userAnswer=""/>
  </Phase>
</UnixInstall>)";
    writeText(tmp_ / "nav.xml", doc);
    // The navigator starts on nav.xml; the end of the test checks that it was moved to the
    // instance's resume file.
    setInstallNavigator(std::make_unique<XMLHandler>(tmp_ / "nav.xml"));
    XMLHandler& nav = installNavigator();
    xml::Element* installation = nav.findNode("installation");

    std::vector<Command> steps;
    ASSERT_NO_THROW(steps = installProcessObj().ShowInstallation(installation));

    std::vector<std::string> names;
    for (const auto& s : steps) names.push_back(s.name);
    auto count = [&](const char* n) { return std::count(names.begin(), names.end(), n); };
    EXPECT_EQ(count("installBinary"), 0);
    EXPECT_EQ(count("flushLedger"), 0);
    EXPECT_EQ(count("createSymLink"), 0);
    EXPECT_EQ(count("setFilePermissionsOnInstallDir"), 0);
    EXPECT_EQ(count("createRegistry"), 2);
    EXPECT_EQ(count("postinstall"), 3);
    // The instance record says existing="False", so the resumed run still counts as a new
    // instance.
    EXPECT_TRUE(runState().NEW_INSTANCE);  // new when the install started

    // Each package step is followed by the save of its own record, in record
    // order: running those saves marks exactly the unfinished records.
    auto complete = [&] {
        std::vector<std::string> done;
        for (const xml::Element* e : nav.findNode("installBinaries")->children())
            if (e->get(NAV_ATTR_COMPLETE, "") == NAV_TRUE) done.push_back(e->tag() + ":" + e->get(NAV_ATTR_ID, ""));
        return done;
    };
    std::vector<std::string> marked;
    // i + 1 < size keeps steps[i + 1] valid. Each package step must be followed by saveProgress,
    // and diffing complete() before and after running that save shows which record it marked. The
    // first createRegistry's save, for example, adds only registry:1301.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (steps[i].name != "createRegistry" && steps[i].name != "postinstall") continue;
        ASSERT_EQ(steps[i + 1].name, "saveProgress") << i;
        std::vector<std::string> before = complete();
        ASSERT_EQ(classifyTaskResult(steps[i + 1]()).kind, TaskOutcome::Success);
        for (const auto& r : complete())
            if (std::find(before.begin(), before.end(), r) == before.end()) marked.push_back(steps[i].name + "->" + r);
    }
    EXPECT_EQ(marked, (std::vector<std::string>{"createRegistry->registry:1301", "createRegistry->registry:1118",
                                                "postinstall->pkgpostinstall:1002",
                                                "postinstall->pkgpostinstall:1301",
                                                "postinstall->pkgpostinstall:1118"}));

    // The document went to the instance's resume file with the installation open.
    const std::string resume = *navigatorResumePath(INSTANCE);
    EXPECT_EQ(nav.xmlFileLocation(), resume);
    auto saved = xml::parseFile(resume);
    ASSERT_TRUE(saved) << saved.error;
    // The saved document keeps the installation record open while copyPkg stays complete.
    EXPECT_EQ(saved.root->findDescendant("installation")->get(NAV_ATTR_COMPLETE, ""), NAV_FALSE);
    EXPECT_EQ(saved.root->findDescendant("copyPkg")->get(NAV_ATTR_COMPLETE, ""), NAV_TRUE);
}

// ---- the transfer's settings and the installation's epilogue -------------------------------------

TEST_F(InstallerProcessTest, TransferSettingsCarryTheReleaseAndTheChosenBrand) {
    // The medium's version file gives VERSION and BUILD; the branding file holds one OEMInfo with
    // Id 14.
    facts().MEDIA_LOCATION = tmp_ / "media";
    writeText(tmp_ / "media/version", "VERSION=11.0.0\nBUILD=BUILD80\nServicePack=20\n");
    facts().BRANDING_INFO_TXT = tmp_ / "branding.txt";
    writeText(
        tmp_ / "branding.txt",
        "<Brands><OEMInfo Id=\"14\"><BRAND_OI_ID>14</BRAND_OI_ID><BRAND_SSCRIPT>acmevault</BRAND_SSCRIPT>"
        "<BRAND_INSSUBDIR>acme</BRAND_INSSUBDIR></OEMInfo></Brands>");
    // Cleared before and after, so no media object from another test is used and none is left
    // behind.
    setInstallMedia(nullptr);
    inputs().set("instance", answerText(INSTANCE));
    // Combined version answer; with no release or build answers the first call still yields 11.0.0
    // and BUILD80.
    inputs().set("version", answerText("11.0.0(BUILD80)"));
    inputs().set("oemId", answerInt(14));
    // The medium's release when the answers do not carry one, then the answers'.
    TransferSettings s = transferSettingsOfRun();
    EXPECT_EQ(s.version, "11.0.0");
    EXPECT_EQ(s.build, "BUILD80");
    inputs().set("release", answerText("11.0.0"));
    inputs().set("build", answerText("BUILD80"));
    s = transferSettingsOfRun();
    EXPECT_EQ(s.version, "11.0.0");
    EXPECT_EQ(s.build, "BUILD80");
    // oemId 14 selects the OEMInfo with Id 14. serviceScript comes from its BRAND_SSCRIPT, and
    // brandDetails lists its children in document order.
    EXPECT_EQ(s.oemId, "14");
    EXPECT_EQ(s.serviceScript, "acmevault");
    EXPECT_EQ(s.brandDetails,
              (std::vector<std::pair<std::string, std::string>>{
                  {"BRAND_OI_ID", "14"}, {"BRAND_SSCRIPT", "acmevault"}, {"BRAND_INSSUBDIR", "acme"}}));
    setInstallMedia(nullptr);
}

TEST_F(InstallerProcessTest, EpilogueRemovesTheOldEncryptionToolWhetherFileOrDirectory) {
    inputs().set("instance", answerText(INSTANCE));
    inputs().set("logDir", answerText(tmp_ / "logs"));
    writeText(tmp_ / "nav.xml", std::string(R"(<UnixInstall>
  <instance action="installui.InstancePageController" existing="False" stepComplete="True" userAnswer=")") +
                                    INSTANCE + R"("/>
  <Phase Id="Install"><installBinaries><copyPkg Id="1002" stepComplete="True"/></installBinaries>
    <installation action="installui.ShowInstallation" showToUser="True" stepComplete="True" userAnswer=""/>
  </Phase>
</UnixInstall>)");
    // A path below Base, tested as a plain file and as a directory holding a file.
    const std::string nlsim = home("Base/nlsim");
    for (bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "directory" : "file");
        // Set again each round because the round ends with setInstallNavigator(nullptr).
        runState().IS_RESUME_INSTALL = true;
        setInstallNavigator(std::make_unique<XMLHandler>(tmp_ / "nav.xml"));
        fs::remove_all(nlsim);
        if (directory)
            writeText(nlsim + "/tool", "x");
        else
            writeText(nlsim, "x");
        // The transaction ledger records nlsim and Base/kept. After deleteUnpackedArchives, only
        // nlsim's entry may vanish from UpdateBinTransactions/.properties.
        UpdatesRegistry(INSTANCE).setTransactionID(
            {{nlsim, "SP20_1", std::string("0x1")}, {home("Base/kept"), "SP20_1", std::string("0x2")}});
        std::vector<Command> steps =
            installProcessObj().ShowInstallation(installNavigator().findNode("installation"));
        auto it = std::find_if(steps.begin(), steps.end(),
                               [](const Command& c) { return c.name == "deleteUnpackedArchives"; });
        ASSERT_NE(it, steps.end());
        ASSERT_EQ(classifyTaskResult((*it)()).kind, TaskOutcome::Success);
        // symlink_status also counts a dangling link, so nothing at all may remain at the path.
        EXPECT_FALSE(fs::exists(fs::symlink_status(nlsim)));
        const std::string ledger =
            readText(facts().NLREG + "/Orvane/" + INSTANCE + "/UpdateBinTransactions/.properties");
        EXPECT_EQ(ledger.find("/nlsim"), std::string::npos) << ledger;
        EXPECT_NE(ledger.find(home("Base/kept")), std::string::npos) << ledger;
        setInstallNavigator(nullptr);
    }
}

// ---- the roles manager's progress --------------------------------------------------------------

class RomProgressTest : public InstallerProcessTest {
protected:
    // Each test starts with the instance's registry directory, the initial roles manager values
    // and no NL_ROM_TIMEOUT, so the default limit applies.
    void SetUp() override {
        InstallerProcessTest::SetUp();
        inputs().set("instance", answerText(INSTANCE));
        fs::create_directories(facts().NLREG + "/Orvane/" + INSTANCE);
        setRom(initial());
        ::unsetenv("NL_ROM_TIMEOUT");
    }
    // What the installation screen writes before the first poll.
    static std::vector<RegistryEntry> initial() {
        return {{"nRolesProgressPrevStatus", "0"},
                {"nRolesProgressStatus", "0"},
                {"nRolesProgressPercentage", "0"},
                {"nRolesProgressStartTime", startedAgo(0)},
                {"nRolesInstallExitCode", ""},
                {"nInstallJobID", ""}};
    }
    void TearDown() override {
        ::unsetenv("NL_ROM_TIMEOUT");
        InstallerProcessTest::TearDown();
    }
    // Seconds since the epoch minus `seconds`, in std::to_string's six-decimal form; e.g. now
    // 1000.5 and 11 give "989.500000".
    static std::string startedAgo(int seconds) {
        double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return std::to_string(now - seconds);
    }
    // Writes only the given entries and leaves the others as they were, so a test can change just
    // the status over initial().
    void setRom(const std::vector<RegistryEntry>& values) {
        UnixRegistryHelper(INSTANCE).setRegistryValues(NLREG_ROLES_MANAGER, values);
    }
    // Returns "" when the value is missing.
    std::string rom(const char* name) {
        return UnixRegistryHelper(INSTANCE).getRegistry(NLREG_ROLES_MANAGER, name).value_or("");
    }
    // One refresh, classified into ok, percentage and message.
    PollOutcome poll() { return classifyPollResult(installProcessObj().refreshRomInstallStatus()); }
};

// Trace for 2020: the first poll gives 30, each later poll adds one up to 39 on the tenth, and the
// eleventh and twelfth stay at 39. PrevStatus then holds 2020, which is how a repeat of the same
// status is told from a new one.
TEST_F(RomProgressTest, PercentWalksTheStatusRangeAndStopsAtItsTop) {
    // A new status starts at its range's minimum; the same status adds one per poll up to the maximum.
    setRom({{"nRolesProgressStatus", "2020"}});  // 30:39
    std::vector<std::string> seen;
    for (int i = 0; i < 12; ++i) {
        PollOutcome p = poll();
        ASSERT_TRUE(p.ok) << p.message;
        seen.push_back(p.percentage);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "39",
                                              "39"}));
    EXPECT_EQ(rom("nRolesProgressPrevStatus"), "2020");
    EXPECT_EQ(rom("nRolesProgressPercentage"), "39");
    // The next status starts at its own minimum.
    setRom({{"nRolesProgressStatus", "2030"}});
    // A different status resets to its range's minimum instead of adding one to 39.
    EXPECT_EQ(poll().percentage, "40");
}

TEST_F(RomProgressTest, EndsAndFailuresAsTheTableSays) {
    struct Case {
        std::vector<RegistryEntry> values;
        std::optional<std::string> timeoutEnv;
        bool ok;
        std::string percentOrMessage;
    };
    // An empty exit code reports QINSTALL_FAILED with its key name. 301 s is over the default 300
    // s while 200 s is still ok at percent "1". NL_ROM_TIMEOUT "10" makes 11 s fail. The
    // receiving-files time-out message carries the job id 4711.
    const std::vector<Case> cases = {
        // done with a success code, and with none (the install failed)
        {{{"nRolesProgressStatus", "2070"}, {"nRolesInstallExitCode", std::to_string(QINSTALL_SUCCESS)}},
         std::nullopt, true, "100"},
        {{{"nRolesProgressStatus", "2070"}, {"nRolesInstallExitCode", ""}}, std::nullopt, false,
         formatLocalizedString("ROM_ERR_FAILED_INSTALL",
                               {std::to_string(QINSTALL_FAILED), key(QINSTALL_CODES, QINSTALL_FAILED)})},
        // an unknown status and an error status
        {{{"nRolesProgressStatus", "12345"}}, std::nullopt, false,
         formatLocalizedString("ROM_ERR_ROLES_STATUS", {"12345"})},
        {{{"nRolesProgressStatus", "1140850828"}}, std::nullopt, false, getLocalizedString("ROM_ERR_NETWORK")},
        // waiting for the management server: 300 seconds, or NL_ROM_TIMEOUT
        {{{"nRolesProgressStartTime", startedAgo(301)}}, std::nullopt, false,
         getLocalizedString("ROM_ERR_TIMEOUT_TRIGGER_HM")},
        {{{"nRolesProgressStartTime", startedAgo(200)}}, std::nullopt, true, "1"},
        {{{"nRolesProgressStartTime", startedAgo(11)}}, std::string("10"), false,
         getLocalizedString("ROM_ERR_TIMEOUT_TRIGGER_HM")},
        // receiving the files: the time-out names the job
        {{{"nRolesProgressStatus", "1140850840"},
          {"nRolesProgressPrevStatus", "1140850840"},
          {"nRolesProgressStartTime", startedAgo(1201)},
          {"nInstallJobID", "4711"}},
         std::nullopt, false, formatLocalizedString("ROM_ERR_TIMEOUT_RCV_FILES", {"4711"})},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Reset before each case so an earlier case's values are not left over, then the
        // environment, then the case's own values.
        setRom(initial());
        if (cases[i].timeoutEnv)
            ::setenv("NL_ROM_TIMEOUT", cases[i].timeoutEnv->c_str(), 1);
        else
            ::unsetenv("NL_ROM_TIMEOUT");
        setRom(cases[i].values);
        PollOutcome p = poll();
        EXPECT_EQ(p.ok, cases[i].ok);
        EXPECT_EQ(cases[i].ok ? p.percentage : p.message, cases[i].percentOrMessage);
    }
}

TEST_F(RomProgressTest, TheWaitForTheManagementServerIsMeasuredOnTheRunsClock) {
    // A fake clock crosses the 300-second limit without a real wait, and
    // exactly at the limit.
    auto clock = test::useFakeClock();
    // The start time comes from the fake clock's wall time, so the elapsed time a poll sees
    // changes only through advance().
    const double started =
        std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count();
    setRom({{"nRolesProgressStartTime", std::to_string(started)}});
    // Elapsed 0 at the first poll, then 299 (still ok), then 301, which is past the 300-second
    // limit and fails with the management-server time-out.
    EXPECT_TRUE(poll().ok);
    clock->advance(std::chrono::seconds(299));
    PollOutcome p = poll();
    EXPECT_TRUE(p.ok) << p.message;
    clock->advance(std::chrono::seconds(2));
    p = poll();
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.message, getLocalizedString("ROM_ERR_TIMEOUT_TRIGGER_HM"));
}

}  // namespace
}  // namespace dzv
