#include "install/postinstall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/services.h"
#include "media/binaryinfo.h"
#include "media/filehandler.h"
#include "registry/libregistry.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using namespace dzv;
using dzv::test::readText;
using dzv::test::TempDir;
using dzv::test::writeExecutable;
using dzv::test::writeText;

namespace {

// Instance name used for the registry directory under NLREG, for initialize, and as the value
// after -focus in the expected svc_ctrl calls.
const char* const INSTANCE = "Instance001";

class PostInstallTest : public ::testing::Test {
protected:
    // Order matters: the instance's registry directory must exist under NLREG before
    // UnixRegistryHelper writes dORVANEHOME and dBASEHOME, and initialize(INSTANCE) runs after
    // those writes. The quote test re-runs initialize after changing dORVANEHOME for the same
    // reason.
    void SetUp() override {
        // These are the variables the tests set with setenv; env_ is emplaced here and reset at
        // the end of TearDown, so its lifetime spans exactly one test.
        env_.emplace(std::vector<std::string>{"DZV_STANDIN_LOG", "DZV_STANDIN_STATE", "DZV_STANDIN_FAIL", "ORVANE_INST",
                              "ORVANE_VM", "NL_INIT_ENV", "CALLS", "LOADED_DIR"});
        // The registry written by UnixRegistryHelper lives inside the test's temporary directory.
        facts().NLREG = tmp_ / "reg";
        facts().ROM = false;
        // Pretends a Linux, non-ROM run by the super-user; the console and driver tests later set
        // IS_ROOT_USER to false to reach the non-root outcome.
        facts().is_linux = true;
        facts().is_darwin = facts().is_aix = facts().is_solaris = facts().is_hp = facts().is_hp_ia64 = false;
        facts().IS_ROOT_USER = true;
        // Both command directories are redirected into tmp_ and created below, because
        // copyUSRFiles, removeUSRFiles and the console package write to and delete from them.
        facts().USR_BIN_LOCATION = tmp_ / "usrbin";
        facts().USR_SBIN_LOCATION = tmp_ / "usrsbin";
        facts().MEDIA_LOCATION = tmp_ / "media";
        facts().PACKAGE_SCRIPTS_LIST = packageScriptsList(std::string(LINUX_PLATFORM_SCRIPT));
        fs::create_directories(tmp_ / "usrbin");
        fs::create_directories(tmp_ / "usrsbin");
        fs::create_directories(tmp_ / "logs");
        // install.log in tmp_/logs is the file logText() reads for the expected log lines.
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log")));
        // A fresh RunState starts every kind-of-run flag as false; each test sets only the flags
        // it needs.
        runState() = RunState{};

        installDir_ = tmp_ / "inst";
        base_ = installDir_ + "/Base";
        fs::create_directories(base_);
        fs::create_directories(facts().NLREG + "/Orvane/" + INSTANCE);
        UnixRegistryHelper reg(INSTANCE);
        reg.setRegistry("Base", "dORVANEHOME", installDir_);
        reg.setRegistry("Base", "dBASEHOME", base_);
        initialize(std::string(INSTANCE));

        // Settings are reset first, then their paths are redirected. The 30 s timeouts are what
        // the recording-runner tests compare against scriptTimeout and toolTimeout.
        postInstallSettings() = PostInstallSettings{};
        postInstallSettings().homeDir = tmp_ / "home";
        postInstallSettings().markerTmpDir = tmp_ / "tmp";
        postInstallSettings().usrSbinConsole = tmp_ / "usrsbin/console";
        postInstallSettings().scriptTimeout = std::chrono::seconds(30);
        postInstallSettings().toolTimeout = std::chrono::seconds(30);
        serviceSettings().queryTimeout = std::chrono::seconds(30);

        standinLog_ = tmp_ / "standin.log";
        ::setenv("DZV_STANDIN_LOG", standinLog_.c_str(), 1);
        ::setenv("DZV_STANDIN_STATE", (tmp_ / "state").c_str(), 1);
        ::setenv("CALLS", standinLog_.c_str(), 1);
        test::writeExecutable(base_ + "/svc_ctrl", test::standinScript("svc_ctrl"));
        // The guarded file operations with a private, empty access list and change list.
        test::usePrivateAccessList(tmp_.path());
    }
    // Undoes SetUp in reverse: access list, then answers (initialize with nullopt), then the run
    // context, and last the environment.
    void TearDown() override {
        test::resetAccessList();
        initialize(std::nullopt);
        run_.restore();
        env_.reset();
    }

    // Marks packages as installed by writing nINSTALL=1 under Installer/Subsystems/<id>. Packages
    // left out count as not installed, which the multi-destination test relies on for 1301.
    void installPackages(std::initializer_list<const char*> pkgs) {
        UnixRegistryHelper reg(INSTANCE);
        for (const char* p : pkgs) reg.setRegistry(std::string("Installer/Subsystems/") + p, "nINSTALL", "1");
    }
    // A script (relative to the install directory) that logs its name and arguments and exits `code`.
    void callScript(const std::string& rel, int code = 0) {
        // Logs the basename, then each argument prefixed by a blank, then a newline. For example,
        // a call to Kestrel_install with argument 1 logs "Kestrel_install 1", and a call without
        // arguments logs just the name.
        fs::create_directories(fs::path(installDir_ + "/" + rel).parent_path());
        writeExecutable(
            installDir_ + "/" + rel,
            "#!/bin/sh\nprintf '%s' \"$(basename \"$0\")\" >> \"$CALLS\"\n"
            "for a in \"$@\"; do printf ' %s' \"$a\" >> \"$CALLS\"; done\necho >> \"$CALLS\"\nexit " +
                std::to_string(code) + "\n");
    }
    // Calls of the stand-ins and scripts, one line each, fields joined by blanks.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (auto& line : test::readLines(standinLog_)) out.push_back(replaceAll(line, "\t", " "));
        return out;
    }
    // Deleting the log empties calls(); loops use it between cases.
    void clearCalls() const { fs::remove(standinLog_); }
    std::string logText() const { return readText(tmp_ / "logs/install.log"); }

    TempDir tmp_;
    std::string installDir_, base_, standinLog_;

private:
    test::ScopedRun run_;
    // Kept in an optional so TearDown can drop it explicitly as its last step.
    std::optional<test::ClearedEnvironment> env_;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- postinstall -----------------------------------------------------------------------

TEST_F(PostInstallTest, DefaultSampleFreshInstallConfiguresEachPackage) {
    installPackages({"1002", "1101", "1301", "1118"});
    runState().PKG_INSTALL = true;
    // Both answers are absolute paths, so the step creates them (checked below); a relative one is
    // refused in the path test.
    inputs().set("jobResultsDir", answerText(tmp_ / "jobs/results"));
    inputs().set("indexCacheDir", answerText(tmp_ / "icache"));
    fs::create_directories(installDir_ + "/MediaAgent");
    // A real library plus a stale regular file under the versioned name; the step must replace
    // libnfs.so.4 with a symlink to libnfs.so.
    writeText(base_ + "/libnfs.so", "lib");
    writeText(base_ + "/libnfs.so.4", "old copy");
    writeExecutable(base_ + "/console", test::standinScript("console"));
    // An old console in the system sbin directory; the step copies Base/console to usrbin and
    // removes this copy.
    writeText(tmp_ / "usrsbin/console", "old console");

    xml::Element node("pkgpostinstall", {});
    node.set("stepComplete", "False");
    for (const char* pkg : {"1002", "1101", "1301", "1118"}) {
        // Reset before every package so each check shows that postinstall itself set stepComplete
        // to True.
        node.set("stepComplete", "False");
        auto r = postinstall(pkg, &node);
        EXPECT_TRUE(r.ok) << pkg << ": " << r.message;
        EXPECT_EQ(node.get("stepComplete", ""), "True") << pkg;
    }
    auto c = calls();
    auto create = [&](const std::string& name, const std::string& bin) {
        return "svc_ctrl -focus Instance001 -create " + name + " " + bin;
    };
    // The order of svc_ctrl calls across the whole loop; the service test shows nllaunchd comes
    // from 1002.
    EXPECT_THAT(c, ElementsAre(create("nllaunchd", base_ + "/nllaunchd"), create("nld", base_ + "/nld"),
                               create("nlfwd", base_ + "/nlfwd"), create("ClntMgrS", base_ + "/ClntMgrS"),
                               create("NlMountd", installDir_ + "/MediaAgent/NlMountd")));
    EXPECT_TRUE(fs::is_directory(installDir_ + "/AppAgent/FileSystemAgent"));
    EXPECT_TRUE(fs::is_directory(tmp_ / "jobs/results"));
    EXPECT_TRUE(fs::is_directory(tmp_ / "icache"));
    ASSERT_TRUE(fs::is_symlink(base_ + "/libnfs.so.4"));
    EXPECT_EQ(fs::read_symlink(base_ + "/libnfs.so.4").string(), base_ + "/libnfs.so");
    EXPECT_EQ(readText(tmp_ / "usrbin/console"), readText(base_ + "/console"));
    EXPECT_FALSE(fs::exists(tmp_ / "usrsbin/console"));
    // The log names the package being processed, in the form "pkgid : <id>".
    EXPECT_NE(logText().find("performing postinstall for pkgid : 1301"), std::string::npos);

    // Without the console program the console package fails for the super-user.
    fs::remove(base_ + "/console");
    // As super-user, a missing Base/console fails the console package; the same call succeeds once
    // IS_ROOT_USER is false.
    EXPECT_FALSE(postinstall("1118").ok);
    facts().IS_ROOT_USER = false;
    EXPECT_TRUE(postinstall("1118").ok);
}

TEST_F(PostInstallTest, ServiceThatCannotBeRegisteredFailsThePackage) {
    ::setenv("DZV_STANDIN_FAIL", "svc_ctrl", 1);
    xml::Element node("pkgpostinstall", {});
    node.set("stepComplete", "False");
    // With svc_ctrl failing, the first service creation fails. The message names nllaunchd and
    // stepComplete keeps its False.
    auto r = postinstall("1002", &node);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Failed to create nllaunchd service");
    EXPECT_EQ(node.get("stepComplete", ""), "False");
    EXPECT_EQ(calls().size(), 1u);  // the later services were not tried
}

TEST_F(PostInstallTest, PathsFromAnswersAndIdsAreChecked) {
    // Package ids that hold ".." or a slash are refused, both by postinstall and by
    // createSubSysDirectories.
    EXPECT_FALSE(postinstall("../1002").ok);
    EXPECT_FALSE(createSubSysDirectories("10/02"));
    // A relative or system directory from the answers is not created; the package still succeeds.
    inputs().set("jobResultsDir", answerText("relative/jobs"));
    // The relative answer is logged as refused and skipped rather than resolved against the
    // install directory, and the package still succeeds.
    EXPECT_TRUE(postinstall("1002").ok);
    EXPECT_FALSE(fs::exists(installDir_ + "/relative"));
    EXPECT_NE(logText().find("Refusing to create relative/jobs"), std::string::npos);
}

TEST_F(PostInstallTest, SubSystemDirectoriesByPackage) {
    struct Case {
        const char* pkg;
        const char* dir;
    } cases[] = {{"1002", "AppAgent/FileSystemAgent"},
                 {"1020", "Reports"},
                 {"1135", "Reports"},
                 {"1174", "Reports"},
                 {"1604", "MongoDB/Data"}};
    // Each directory is removed first so the check proves the call created it. 1020, 1135 and 1174
    // share Reports, so without this the later cases would pass on an earlier case's directory.
    for (const auto& c : cases) {
        fs::remove_all(installDir_ + "/" + c.dir);
        EXPECT_TRUE(createSubSysDirectories(c.pkg)) << c.pkg;
        EXPECT_TRUE(fs::is_directory(installDir_ + "/" + c.dir)) << c.pkg;
    }
    EXPECT_TRUE(createSubSysDirectories("1101"));  // nothing to make
}

TEST_F(PostInstallTest, SapMaxDbFilesAreWritten) {
    inputs().set("clientName", answerText("client1"));
    ASSERT_TRUE(postinstall("1206").ok);
    std::string dir = installDir_ + "/SapMaxDbAgent";
    // backint.conf lists fixed file names under SapMaxDbAgent plus both timeouts of 300.
    EXPECT_EQ(readText(dir + "/backint.conf"),
              "BACKINT " + dir + "/backint\nINPUT " + dir + "/in\nOUTPUT " + dir + "/out\nERROROUTPUT " +
                  dir + "/err\nPARAMETERFILE " + dir + "/param\nTIMEOUT_SUCCESS 300\nTIMEOUT_FAILURE 300\n");
    // param holds key and value on alternate lines: numstreams 1, then the instance name and the
    // client name from the answers.
    EXPECT_THAT(test::readLines(dir + "/param"),
                ElementsAre("numstreams", "1", "NlInstanceName", "Instance001", "NlClientName", "client1"));
    // A client name that would add lines is refused.
    inputs().set("clientName", answerText("c\nNlInstanceName"));
    // The newline would put a second NlInstanceName key into param, so the package fails instead
    // of writing it.
    EXPECT_FALSE(postinstall("1206").ok);
}

// ---- Package scripts -------------------------------------------------------------------

TEST_F(PostInstallTest, PlatformScriptArgumentsFollowTheKindOfRun) {
    installPackages({"1002", "1119"});
    callScript("Base/linux_install");
    callScript("Base/Kestrel_install");
    inputs().set("userSelectedPackages", answerText("1002,1119"));
    // Expected argument codes: a plain install passes 1 to both scripts. A service-pack install
    // keeps 1 for linux_install but gives Kestrel_install 2. Upgrade and update run only
    // Kestrel_install, with 4 and 2. Removal passes 4 and 3.
    struct Case {
        const char* name;
        void (*set)(RunState&);
        std::vector<std::string> expected;
    } cases[] = {
        {"install", [](RunState& s) { s.PKG_INSTALL = true; }, {"linux_install 1", "Kestrel_install 1"}},
        {"sp install",
         [](RunState& s) { s.PKG_INSTALL = s.SERVICEPACK_INSTALL = true; },
         {"linux_install 1", "Kestrel_install 2"}},
        {"upgrade", [](RunState& s) { s.PKG_UPGRADE = true; }, {"Kestrel_install 4"}},
        {"update", [](RunState& s) { s.UPDATE_INSTALL = true; }, {"Kestrel_install 2"}},
        {"removal", [](RunState& s) { s.PKG_UNINSTALL = true; }, {"linux_install 4", "Kestrel_install 3"}},
    };
    for (const auto& c : cases) {
        runState() = RunState{};
        c.set(runState());
        // Removal reads its package list from uninstallPackages. Because removal is the last case,
        // that answer is set only for it.
        if (runState().PKG_UNINSTALL) inputs().set("uninstallPackages", answerText("1002,1119"));
        clearCalls();
        EXPECT_TRUE(handlePackageScripts()) << c.name;
        EXPECT_EQ(calls(), c.expected) << c.name;
    }
}

// How each script is started, as the runner gets it: the platform script with the
// installer's environment, the others from the launcher's start-up environment, a
// service-pack script from its own directory; all with the script time limit.
TEST_F(PostInstallTest, PackageScriptsGetTheirEnvironmentAndDirectory) {
    // 1174 is installed so that the reports cleanup.sh runs in this service-pack run.
    installPackages({"1002", "1119", "1174"});
    callScript("Base/linux_install");
    callScript("Base/Kestrel_install");
    callScript("CustomReportsEngine/WEB-INF/cleanup.sh");
    inputs().set("userSelectedPackages", answerText("1002,1119"));
    ::setenv("NL_INIT_ENV", "PATH=/launcher/bin::/launcher/bin", 1);
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    // While scoped is alive, command starts go to runner, which records argv, environment,
    // directory and timeout.
    test::ScopedCommandRunner scoped(runner);
    runState().PKG_INSTALL = runState().SERVICEPACK_INSTALL = true;
    EXPECT_TRUE(handlePackageScripts());

    const std::map<std::string, std::string> launcher{{"PATH", "/launcher/bin"}};
    const std::string reports = installDir_ + "/CustomReportsEngine/WEB-INF";
    struct Expected {
        std::vector<std::string> argv;
        std::optional<std::map<std::string, std::string>> env;
        std::optional<std::string> cwd;
    } expected[] = {
        {{base_ + "/linux_install", "1"}, std::nullopt, std::nullopt},
        {{base_ + "/Kestrel_install", "2"}, launcher, std::nullopt},
        {{reports + "/cleanup.sh"}, launcher, reports},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.argv.front());
        // of() selects recorded runs by argv[0], and each script must have been started exactly
        // once.
        auto runs = runner->of(e.argv.front());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].argv, e.argv);
        EXPECT_EQ(runs[0].env, e.env);
        EXPECT_EQ(runs[0].cwd, e.cwd);
        EXPECT_EQ(runs[0].timeout, postInstallSettings().scriptTimeout);
    }
}

TEST_F(PostInstallTest, FailingScriptStopsTheStepUnlessAllPackagesAreRemoved) {
    installPackages({"1002", "1119", "1139", "1156", "1020"});
    callScript("Base/linux_install");
    callScript("Base/Kestrel_install", 3);
    callScript("MediaAgent/GlusterInstaller");
    writeText(installDir_ + "/MediaAgent/gluster_rpms.tar", "tar");
    inputs().set("userSelectedPackages", answerText("1119,1139"));
    runState().PKG_INSTALL = true;
    // Kestrel_install exits 3, so the step stops there and returns false. GlusterInstaller for
    // 1139 never runs, even though its script and tar exist.
    EXPECT_FALSE(handlePackageScripts());
    EXPECT_THAT(calls(), ElementsAre("linux_install 1", "Kestrel_install 1"));  // 1139 got no script

    runState() = RunState{};
    runState().PKG_UNINSTALL = true;
    inputs().set("uninstallPackages", answerText("1119,1139,1156"));
    clearCalls();
    // With the true argument, the exit 3 of Kestrel_install no longer stops the step:
    // GlusterInstaller still runs with 2 and the call returns true. linux_install is not run
    // because 1002 is not in the removal list.
    EXPECT_TRUE(handlePackageScripts(true));
    EXPECT_THAT(calls(), ElementsAre("Kestrel_install 3", "GlusterInstaller 2"));
    // A package with an entry but no rule only logs.
    EXPECT_NE(logText().find("Executing post install scripts for package:1156"), std::string::npos);
}

TEST_F(PostInstallTest, MissingScriptIsSkippedWithALogLine) {
    installPackages({"1002"});
    runState().PKG_INSTALL = true;
    // A missing linux_install does not fail the step; nothing is called and the missing path is
    // logged.
    EXPECT_TRUE(handlePackageScripts());
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_NE(logText().find("script file " + base_ + "/linux_install does not exist"), std::string::npos);
}

TEST_F(PostInstallTest, WebConsoleScriptsRunOnceForBothPackages) {
    installPackages({"1135", "1174"});
    for (const char* s : {"nlMetricsUpgrade.sh", "nlSetupWebConsole.sh", "nlCleanLibraries.sh"})
        callScript(std::string("Base/") + s);
    callScript("CustomReportsEngine/WEB-INF/cleanup.sh");
    callScript("Redis/redis-cli");
    callScript("Redis/redis-server");
    runState().SERVICEPACK_INSTALL = true;
    // 1135 and 1174 are both installed, yet each web-console script runs once. In a service-pack
    // run nlSetupWebConsole.sh gets UPDATE and the reports cleanup.sh follows; the Redis programs
    // are present but are not called.
    EXPECT_TRUE(handlePackageScripts());
    EXPECT_THAT(calls(), ElementsAre("nlMetricsUpgrade.sh", "nlSetupWebConsole.sh UPDATE",
                                     "nlCleanLibraries.sh", "cleanup.sh"));

    // A failing web-console script stops the step.
    callScript("Base/nlSetupWebConsole.sh", 1);
    clearCalls();
    // nlSetupWebConsole.sh exits 1, so the call returns false and neither nlCleanLibraries.sh nor
    // cleanup.sh is reached.
    EXPECT_FALSE(handlePackageScripts());
    EXPECT_THAT(calls(), ElementsAre("nlMetricsUpgrade.sh", "nlSetupWebConsole.sh UPDATE"));
}

TEST_F(PostInstallTest, CertificateImportFailureInPushJobSetsStatusButSucceeds) {
    runState().NLJRE_BINARY_EXISTED_BEFORE_UPGRADE = true;
    runState().PATCHED_FLAGS["IS_NLJRE_BINARY_PATCHED"] = true;
    runState().IS_PUSH_PACKAGE_JOB = true;
    callScript("certificates/importcert.sh", 2);
    // In a push job with a patched JRE that existed before the upgrade, importcert.sh exits 2. The
    // function still returns true, but records the failure and sets the push status.
    EXPECT_TRUE(invokeImportCertScript());
    EXPECT_TRUE(runState().IMPORT_CERT_SCRIPT_FAILED);
    EXPECT_EQ(runState().PUSH_JOB_STATUS, QUPDATE_FAILED_IMPORT_JRE_CERTIFICATES);

    // A seed job keeps its status.
    runState().IMPORT_CERT_SCRIPT_FAILED = false;
    runState().PUSH_JOB_STATUS = 0;
    runState().SEED_JOB = true;
    // A missing script also counts as a failed import; with SEED_JOB set, PUSH_JOB_STATUS stays at
    // 0.
    fs::remove(installDir_ + "/certificates/importcert.sh");
    EXPECT_TRUE(invokeImportCertScript());
    EXPECT_TRUE(runState().IMPORT_CERT_SCRIPT_FAILED);
    EXPECT_EQ(runState().PUSH_JOB_STATUS, 0);
}

// ---- Drivers --------------------------------------------------------------------------------

class DriverTest : public PostInstallTest {
protected:
    void SetUp() override {
        PostInstallTest::SetUp();
        // Package 1101 carries the drivers nlfsf, nlblk and nlbf, checked in that order. The
        // replacement unix_drv.sh logs its first two arguments. For -c it succeeds only if a file
        // named after the driver exists in LOADED_DIR, so loaded() marks a driver as loaded; -a
        // and -d always succeed.
        installPackages({"1101"});
        fs::create_directories(tmp_ / "loaded");
        ::setenv("LOADED_DIR", (tmp_ / "loaded").c_str(), 1);
        writeExecutable(base_ + "/unix_drv.sh",
                        "#!/bin/sh\necho \"unix_drv.sh $1 $2\" >> \"$CALLS\"\n"
                        "if [ \"$1\" = -c ]; then [ -f \"$LOADED_DIR/$2\" ]; exit $?; fi\nexit 0\n");
    }
    void loaded(const char* name) { writeText(tmp_ / (std::string("loaded/") + name), ""); }
};

TEST_F(DriverTest, UpdateReloadsOnlyReplacedLoadedDrivers) {
    runState().UPDATE_INSTALL = true;
    loaded("nlfsf");
    loaded("nlblk");
    updateDriverBinaryInfo(installDir_ + "/Base/cdr-linux-drv.tar.gz");  // nlfsf
    updateDriverBinaryInfo("nlbf.conf");                                 // nlbf, not loaded
    updateDriverBinaryInfo("libunrelated.so");
    // An unrelated library marks no driver.
    EXPECT_TRUE(runState().IS_DRIVER_BINARY_PATCHED["nlfsf"]);
    EXPECT_TRUE(runState().IS_DRIVER_BINARY_PATCHED["nlbf"]);
    EXPECT_FALSE(runState().IS_DRIVER_BINARY_PATCHED["nlblk"]);

    // Only nlfsf is both replaced and loaded, so it alone gets -d and -a after its check. nlbf is
    // checked, found not loaded and left alone. nlblk is loaded but not replaced, so it is not
    // checked at all.
    auto r = handleDriverOperation("1101");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.driverError);
    EXPECT_THAT(calls(), ElementsAre("unix_drv.sh -c nlfsf", "unix_drv.sh -d nlfsf", "unix_drv.sh -a nlfsf",
                                     "unix_drv.sh -c nlbf"));
}

TEST_F(DriverTest, UpgradeRefreshesLoadedDriversAndSkipsOthers) {
    runState().PKG_UPGRADE = true;
    loaded("nlblk");
    // An upgrade checks all three drivers; only the loaded nlblk is removed and added back.
    EXPECT_TRUE(handleDriverOperation("1101").ok);
    EXPECT_THAT(calls(), ElementsAre("unix_drv.sh -c nlfsf", "unix_drv.sh -c nlblk", "unix_drv.sh -d nlblk",
                                     "unix_drv.sh -a nlblk", "unix_drv.sh -c nlbf"));
}

TEST_F(DriverTest, FreshInstallAddsAndFailedAddOfReplacedDriverIsADriverError) {
    runState().PKG_INSTALL = true;
    // A fresh install adds all three drivers without checking whether they are loaded.
    EXPECT_TRUE(driverOperations());
    EXPECT_THAT(calls(), ElementsAre("unix_drv.sh -a nlfsf", "unix_drv.sh -a nlblk", "unix_drv.sh -a nlbf"));

    runState() = RunState{};
    runState().SERVICEPACK_INSTALL = true;
    runState().IS_DRIVER_BINARY_PATCHED["nlfsf"] = true;
    loaded("nlfsf");
    // This script passes -c for every driver but fails every -a with exit code 4. Adding back the
    // replaced, loaded nlfsf therefore fails, and the result carries driverError.
    writeExecutable(base_ + "/unix_drv.sh", "#!/bin/sh\n[ \"$1\" = -a ] && exit 4\nexit 0\n");
    auto r = handleDriverOperation("1101");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.driverError);

    facts().IS_ROOT_USER = false;
    r = handleDriverOperation("1101");
    // In the same situation without super-user rights, the operation reports ok and no driver
    // error.
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.driverError);
}

// ---- Files for further destinations -----------------------------------------------------------

class MultiDestTest : public PostInstallTest {
protected:
    void SetUp() override {
        PostInstallTest::SetUp();
        installPackages({"1002", "1101"});
        // sBinarySetID 17 is written at the registry root. config() puts a Files block for set 29
        // before the one for 17, so copying only the matching set keeps wrong.cfg out of Other.
        UnixRegistryHelper(INSTANCE).setRegistry("", "sBinarySetID", "17");
        runState().PKG_INSTALL = true;
    }
    void config(const std::string& files) {
        writeText(base_ + "/NlMultiDestFileConfig.xml",
                  "<NlMultiDestFileConfig><Files BinarySetID=\"29\"><File Name=\"wrong.cfg\" Source=\"Base\" "
                  "InstallPath=\"Other\" ApplicablePackages=\"1002\"/></Files><Files BinarySetID=\"17\">" +
                      files + "</Files></NlMultiDestFileConfig>");
    }
};

TEST_F(MultiDestTest, CopiesFilesOfInstalledPackagesOnly) {
    writeText(base_ + "/agent.cfg", "cfg");
    writeText(base_ + "/ma.cfg", "ma");
    writeText(base_ + "/wrong.cfg", "wrong");
    config(
        "<File Name=\"agent.cfg\" Source=\"Base\" InstallPath=\"AppAgent/Copy\" ApplicablePackages=\" 1301 , "
        "1101\"/>"
        "<File Name=\"ma.cfg\" Source=\"Base\" InstallPath=\"MediaAgent/Copy\" "
        "ApplicablePackages=\"1301\"/>");
    // Blanks around the ids in ApplicablePackages still match 1101. ma.cfg applies only to 1301,
    // which is not installed, so it is not copied.
    EXPECT_TRUE(CopyFilesForMultipleDestinations());
    EXPECT_EQ(readText(installDir_ + "/AppAgent/Copy/agent.cfg"), "cfg");
    EXPECT_FALSE(fs::exists(installDir_ + "/MediaAgent/Copy/ma.cfg"));
    EXPECT_FALSE(fs::exists(installDir_ + "/Other"));
}

TEST_F(MultiDestTest, MissingSourcesAndEscapingEntries) {
    // A missing archive whose packages are not being installed is skipped.
    writeText(base_ + "/res.tar.nltarinfo", installDir_ + "/Base\n0x1\nmember\n");
    config("<File Name=\"res.tar\" Source=\"Base\" InstallPath=\"Res\" ApplicablePackages=\"1101\"/>");
    // The .nltarinfo file names the Base directory, a hex id and a member. With it present, the
    // missing res.tar is logged with its full path and skipped.
    EXPECT_TRUE(CopyFilesForMultipleDestinations());
    EXPECT_NE(logText().find("Ignoring non existing tar source file " + base_ + "/res.tar"),
              std::string::npos);

    // A missing archive without information file fails the step.
    config("<File Name=\"gone.tar\" Source=\"Base\" InstallPath=\"Res\" ApplicablePackages=\"1101\"/>");
    EXPECT_FALSE(CopyFilesForMultipleDestinations());

    // Names that leave the install directory are refused before anything is copied.
    writeText(base_ + "/agent.cfg", "cfg");
    for (const char* entry :
         {"<File Name=\"agent.cfg\" Source=\"Base\" InstallPath=\"../../escaped\" "
          "ApplicablePackages=\"1101\"/>",
          "<File Name=\"agent.cfg\" Source=\"/etc\" InstallPath=\"Copy\" ApplicablePackages=\"1101\"/>",
          "<File Name=\"../agent.cfg\" Source=\"Base\" InstallPath=\"Copy\" ApplicablePackages=\"1101\"/>"}) {
        config(entry);
        // The three entries escape in different ways: an InstallPath climbing above the install
        // directory, an absolute Source, and a Name holding "..". Each call fails, and nothing
        // appears at either target below.
        EXPECT_FALSE(CopyFilesForMultipleDestinations()) << entry;
    }
    EXPECT_FALSE(fs::exists(tmp_ / "escaped"));
    EXPECT_FALSE(fs::exists(installDir_ + "/Copy"));
}

// An archive of this run that was unpacked straight from the medium (never
// written into Base) is unpacked to its further destination from the medium.
TEST_F(MultiDestTest, ArchiveUnpackedStraightFromTheMediumIsReadThere) {
    const std::string medium = tmp_ / "medium-files";
    writeText(medium + "/src/res/r.txt", "r");
    // The archive on the pretend medium holds res/r.txt under a res directory.
    ASSERT_EQ(runCommand({"tar", "-cf", medium + "/res.tar", "-C", medium + "/src", "res", "res/r.txt"}).exitCode, 0);
    TransferSettings ts;
    ts.installDir = installDir_;
    ts.instance = INSTANCE;
    BinaryCopy copier(ts);
    // After this copy there is no res.tar in Base (asserted below); the report applied to the run
    // is what lets the next step find the archive on the medium.
    ASSERT_TRUE(copier.copyBinary(medium + "/res.tar", base_ + "/res.tar", "0x1", "TEXT"));
    applyToRun(copier.takeReport());  // as the copy steps do when they end
    ASSERT_FALSE(fs::exists(base_ + "/res.tar"));
    config("<File Name=\"res.tar\" Source=\"Base\" InstallPath=\"Res\" ApplicablePackages=\"1101\"/>");
    // Unpacks the member into Res, giving Res/res/r.txt.
    EXPECT_TRUE(CopyFilesForMultipleDestinations());
    EXPECT_EQ(readText(installDir_ + "/Res/res/r.txt"), "r");
}

TEST_F(MultiDestTest, ServicePackRunCopiesOnce) {
    writeText(base_ + "/agent.cfg", "cfg");
    config("<File Name=\"agent.cfg\" Source=\"Base\" InstallPath=\"Copy\" ApplicablePackages=\"1101\"/>");
    runState() = RunState{};
    runState().SERVICEPACK_INSTALL = true;
    // In a service-pack run the first call copies and sets IS_MULTI_DEST_FILE_COPY_DONE; the
    // second call returns true without copying again, even though Copy was deleted.
    EXPECT_TRUE(CopyFilesForMultipleDestinations());
    EXPECT_TRUE(runState().IS_MULTI_DEST_FILE_COPY_DONE);
    fs::remove_all(installDir_ + "/Copy");
    EXPECT_TRUE(CopyFilesForMultipleDestinations());
    EXPECT_FALSE(fs::exists(installDir_ + "/Copy/agent.cfg"));
}

// ---- Tools and databases ----------------------------------------------------------------------

TEST_F(PostInstallTest, ToolsAreCopiedToTheCommandDirectoryWhenReplaced) {
    runState().PATCHED_FLAGS["USR_FILES_PATCHED"] = true;
    for (const char* t : {"nlpkgrm", "nlpkgcheck", "nlpkgchg"}) writeText(base_ + "/" + t, "#!/bin/sh\n");
    // With USR_FILES_PATCHED set, the three tools are copied into USR_BIN_LOCATION with permission
    // bits 0755 (the mask 07777 drops the file-type bits).
    EXPECT_TRUE(copyUSRFiles());
    for (const char* t : {"nlpkgrm", "nlpkgcheck", "nlpkgchg"}) {
        struct stat st {};
        ASSERT_EQ(::stat((tmp_ / (std::string("usrbin/") + t)).c_str(), &st), 0) << t;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << t;
    }
    fs::remove(base_ + "/nlpkgchg");
    // A single missing tool fails the whole copy.
    EXPECT_FALSE(copyUSRFiles());

    // Old copies in the system directory are removed.
    writeText(tmp_ / "usrsbin/nlpkgrm", "old");
    EXPECT_TRUE(removeUSRFiles());
    EXPECT_FALSE(fs::exists(tmp_ / "usrsbin/nlpkgrm"));
}

TEST_F(PostInstallTest, ShellProfilesGetTheLinesOnEveryCall) {
    // Without orvane_vm in the install directory there is nothing to add, the call still returns
    // true, and no .profile is created.
    EXPECT_TRUE(updateUserProfile());
    EXPECT_FALSE(fs::exists(tmp_ / "home/.profile"));  // no orvane_vm: nothing to add
    fs::create_directories(tmp_ / "home");
    writeText(installDir_ + "/orvane_vm", "ORVANE_INST=\"Instance001\"; export ORVANE_INST\n");
    writeText(tmp_ / "home/.profile", "umask 022");
    EXPECT_TRUE(updateUserProfile());
    // Every call appends a newline, a line sourcing orvane_vm and a PATH line with Base, to
    // .profile after its "umask 022" and to .bash_profile, which is created if missing. Two calls
    // leave the block twice.
    EXPECT_TRUE(updateUserProfile());
    std::string lines = "\n. " + installDir_ + "/orvane_vm\n export PATH=$PATH:" + base_;
    EXPECT_EQ(readText(tmp_ / "home/.profile"), "umask 022" + lines + lines);
    EXPECT_EQ(readText(tmp_ / "home/.bash_profile"), lines + lines);
}

TEST_F(PostInstallTest, MongoUserCreationKeepsThePasswordOutOfArgumentsAndLogs) {
    installPackages({"1604"});
    inputs().set("logDir", answerText(tmp_ / "logs"));
    std::string bin = installDir_ + "/MongoDB/Server/Latest/bin";
    fs::create_directories(bin);
    writeExecutable(bin + "/mongod", "#!/bin/sh\necho \"mongod $*\" >> \"$CALLS\"\nexit 0\n");
    // mongo copies its standard input to CALLS.script and exits 252; the step still succeeds with
    // that exit code.
    writeExecutable(bin + "/mongo",
                    "#!/bin/sh\necho \"mongo $*\" >> \"$CALLS\"\ncat > \"$CALLS.script\"\nexit 252\n");
    test::writeExecutable(base_ + "/VUVOvudIzurera", test::standinScript("VUVOvudIzurera"));

    EXPECT_TRUE(configureMongoDB());
    auto mongoCalls = [&] {
        std::vector<std::string> out;
        // The "mongo" prefix matches both mongod and mongo lines.
        for (auto& l : calls())
            if (l.rfind("mongo", 0) == 0) out.push_back(l);
        return out;
    };
    auto c = mongoCalls();
    ASSERT_EQ(c.size(), 3u);
    // Only the start of the server call is checked: fork, port 27017 and the data directory.
    EXPECT_EQ(c[0].rfind("mongod --fork --port 27017 --dbpath " + installDir_ + "/MongoDB/Data", 0), 0u);
    EXPECT_EQ(c[1], "mongo --port 27017 --authenticationDatabase admin");
    EXPECT_EQ(c[2], "mongod --shutdown --dbpath " + installDir_ + "/MongoDB/Data");
    std::string script = readText(standinLog_ + ".script");
    auto pos = script.find("pwd: '");
    ASSERT_NE(pos, std::string::npos);
    // The offset 6 is the length of "pwd: '". For example, "pwd: 'abc'" gives start pos+6 and
    // length (pos+9)-pos-6 = 3, so the result is "abc".
    std::string password = script.substr(pos + 6, script.find('\'', pos + 6) - pos - 6);
    ASSERT_GE(password.size(), 12u);
    EXPECT_EQ(logText().find(password), std::string::npos);
    // On success, an access value is stored as pMongoAccess under Database.
    EXPECT_TRUE(UnixRegistryHelper(INSTANCE).getRegistry("Database", "pMongoAccess").has_value());

    // A failed user creation still stops the server and stores nothing. This stand-in ends
    // without reading its script: whether it ends before or after the script is written, the
    // step fails and the installer goes on (it once died of SIGPIPE here when the program was first).
    UnixRegistryHelper(INSTANCE).deleteRegistry("Database", "pMongoAccess");
    // Exit 1 is the failure case here, unlike 252 above.
    writeExecutable(bin + "/mongo", "#!/bin/sh\necho \"mongo $*\" >> \"$CALLS\"\nexit 1\n");
    clearCalls();
    EXPECT_FALSE(configureMongoDB());
    ASSERT_EQ(mongoCalls().size(), 3u);
    EXPECT_EQ(mongoCalls()[2], "mongod --shutdown --dbpath " + installDir_ + "/MongoDB/Data");
    EXPECT_FALSE(UnixRegistryHelper(INSTANCE).getRegistry("Database", "pMongoAccess").has_value());
}

// As the runner sees it: the password reaches the user creation through standard
// input only, never an argument, and no command shows it in the log.
TEST_F(PostInstallTest, MongoPasswordGoesThroughStandardInputOnly) {
    installPackages({"1604"});
    inputs().set("logDir", answerText(tmp_ / "logs"));
    test::writeExecutable(base_ + "/VUVOvudIzurera", test::standinScript("VUVOvudIzurera"));
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    // Only this program really runs; mongo gets a canned exit status of 252.
    runner->passThrough({"VUVOvudIzurera"});  // the encryption of the access value
    runner->answer({"mongo"}, test::RecordingCommandRunner::exited(252));
    test::ScopedCommandRunner scoped(runner);
    EXPECT_TRUE(configureMongoDB());

    const std::string bin = installDir_ + "/MongoDB/Server/Latest/bin";
    const std::string data = installDir_ + "/MongoDB/Data";
    auto servers = runner->of("mongod");
    auto clients = runner->of("mongo");
    // Two server runs (start and shutdown) and one client run.
    ASSERT_EQ(servers.size(), 2u);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(servers[1].argv, (std::vector<std::string>{bin + "/mongod", "--shutdown", "--dbpath", data}));
    const auto& create = clients[0];
    EXPECT_EQ(create.argv,
              (std::vector<std::string>{bin + "/mongo", "--port", "27017", "--authenticationDatabase",
                                        "admin"}));
    EXPECT_EQ(create.timeout, postInstallSettings().toolTimeout);
    ASSERT_TRUE(create.stdinData.has_value());
    auto pos = create.stdinData->find("pwd: '");
    ASSERT_NE(pos, std::string::npos);
    const std::string& script = *create.stdinData;
    const std::string password = script.substr(pos + 6, script.find('\'', pos + 6) - pos - 6);
    ASSERT_GE(password.size(), 12u);
    // The text shown for the user-creation command masks the password with asterisks.
    EXPECT_NE(create.shownAs.value_or("").find("with password *****"), std::string::npos);
    // No command's shown text contains the password. Arguments are checked only for programs under
    // the MongoDB bin directory.
    for (const auto& c : runner->commands()) {
        SCOPED_TRACE(c.argv.at(0));
        EXPECT_EQ(c.shownAs.value_or("").find(password), std::string::npos);
        if (c.argv.at(0).rfind(bin, 0) == 0) {
            for (const auto& a : c.argv) EXPECT_EQ(a.find(password), std::string::npos);
        }
    }
    EXPECT_EQ(logText().find(password), std::string::npos);
}

TEST_F(PostInstallTest, EventMessagesStatementQuotesThePaths) {
    std::vector<std::pair<std::string, std::string>> statements;
    // Replaces the database call with a lambda that collects (database, statement) pairs and
    // reports success.
    postInstallSettings().runDatabaseQuery = [&](const std::string& db, const std::string& st) {
        statements.emplace_back(db, st);
        return DatabaseQueryResult{true, ""};
    };
    EXPECT_TRUE(prePopultaEvents());  // not patched: nothing
    EXPECT_THAT(statements, IsEmpty());

    runState().PATCHED_FLAGS["IS_PREPOPULATEEVENTS_FILES_PATCHED"] = true;
    EXPECT_TRUE(prePopultaEvents());  // files missing: nothing
    EXPECT_THAT(statements, IsEmpty());

    // An install directory with a quote in its name.
    std::string odd = tmp_ / "it's";
    fs::create_directories(odd + "/Base/DBUpgrade/HubMasterr");
    UnixRegistryHelper(INSTANCE).setRegistry("Base", "dORVANEHOME", odd);
    // dORVANEHOME now points at the directory with a quote in its name, and initialize reads it
    // again.
    initialize(std::string(INSTANCE));
    for (const char* f : {"EvLocaleMsgs.csv", "EvLocaleMsgArgInfo.csv"})
        writeText(odd + "/Base/DBUpgrade/HubMasterr/" + f, "x");
    EXPECT_TRUE(prePopultaEvents());
    ASSERT_EQ(statements.size(), 1u);
    // Single quotes are doubled inside the N'...' literals; for example, it's becomes it''s.
    std::string dir = replaceAll(odd, "'", "''") + "/Base/DBUpgrade/HubMasterr/";
    EXPECT_EQ(statements[0].first, "HubMastr");
    EXPECT_EQ(statements[0].second, "EXEC EvPrePopulateEventsBulk N'" + dir + "EvLocaleMsgs.csv', N'" + dir +
                                        "EvLocaleMsgArgInfo.csv'");

    postInstallSettings().runDatabaseQuery = [](const std::string&, const std::string&) {
        return DatabaseQueryResult{false, "login failed"};
    };
    // A failed query makes the call return false.
    EXPECT_FALSE(prePopultaEvents());
}

}  // namespace
