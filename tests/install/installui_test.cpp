// The install screens from the brand to the directories, group and
// permissions: silent walks of a generated medium through the navigator
// template, the instance, package and directory decisions, resume and
// completion.
#include "install/installui.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/faults.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/platforminfo.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/recordinputs.h"
#include "installmodel/silentxml.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "support/testsupport.h"
#include "installuifixture.h"
#include "wizard/controller.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {
namespace {

// ---- the silent walk of a new instance ---------------------------------------------------

TEST_F(InstallUiTest, SilentWalkOfANewInstanceRecordsEveryAnswer) {
    // The walk runs the silent screens from the first one up to the installation screen and
    // returns the controller names in the order it passed them, ending with the target.
    silent(clientBody(work_ / "inst"));
    auto seen = walk("installui.ShowInstallation");
    const std::vector<std::string> expected = {"installui.OEMController",
                                               "installui.WelcomeController",
                                               "installui.createCustomPageController",
                                               "installui.DecideIfSILInstanceForRecording",
                                               "installui.DecideSILTypeForRecording",
                                               "installui.InstancePageController",
                                               "installui.CheckUnfinishedInstallController",
                                               "installui.ConfirmNonCurrentSilShareController",
                                               "installui.ChoiceForSPOrAddPkg",
                                               "installui.InstallOptions",
                                               "installui.RolesGroupsPkgSelection",
                                               "installui.PackageSelectionController",
                                               "installui.FailoverNodeTypeSelection",
                                               "installui.LaptopandDesktopBackup",
                                               "installui.MountPathLocationController",
                                               "installui.InstallationDirectoryController",
                                               "installui.AppDataDirectoryController",
                                               "installui.LogDirectoryController",
                                               "installui.DecideNewUnixGroupController",
                                               "installui.ChoiceUserGroupSelection",
                                               "installui.InputUserGroupSelection",
                                               "installui.SettingPermissionController",
                                               "installui.AddUserToGroupController",
                                               "installui.InterfacesController",
                                               "installui.ClientHostNameController",
                                               "installui.ClientNameController",
                                               "installui.IndexCacheDirectoryController"};
    // Only the leading part is compared exactly, because later screens before the installation may
    // vary; of those, only the summary screen's presence is required.
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected);
    EXPECT_EQ(seen.back(), "installui.ShowInstallation");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "installui.SummaryController"), seen.end());

    // The install directory is the given root plus the brand subdirectory: work_/inst becomes
    // work_/inst/nerolith for OEM 1.
    const std::string inst = work_ / "inst/nerolith";
    EXPECT_TRUE(runState().NEW_INSTANCE);
    EXPECT_EQ(runState().SETUP_INSTANCE, std::optional<std::string>("Instance001"));
    EXPECT_EQ(answer("instance"), "Instance001");
    EXPECT_EQ(answer("oemId"), "1");
    EXPECT_EQ(answer("build"), "BUILD80");
    EXPECT_EQ(answer("release"), "11.0.0");
    EXPECT_EQ(answer("installDir"), inst);
    EXPECT_EQ(answer("brandInsSubDirName"), "nerolith");
    EXPECT_EQ(answer("logDir"), work_ / "log/nerolith/Log_Files");
    EXPECT_EQ(answer("indexCacheDir"), inst + "/MediaAgent/IndexCache");
    EXPECT_EQ(answer("configLaptop"), "N");
    EXPECT_EQ(answer("userPermissions"), "755");
    EXPECT_EQ(answer("unixGroup"), "<none>");
    // The recorded choice holds only the two chosen packages. The ordered install list below also
    // has 1002 in front, although the answer file did not name it.
    EXPECT_EQ(answer("userSelectedPackages"), "1301,1118");
    EXPECT_EQ(answer("jobResultsDir"), inst + "/AppAgent/jobResults");
    const StringList order = {"1002", "1301", "1118"};
    EXPECT_EQ(inputs().get("pkgsSelectedForInstall"), answerList(order));
    EXPECT_EQ(installProcessObj().selectedPkgDetails, order);

    // The navigator document.
    XMLHandler& nav = installNavigator();
    // attr reads the answer recorded on the navigator node of that key. A second argument reads
    // another attribute of the same node.
    EXPECT_EQ(attr("oem"), "1");
    EXPECT_EQ(attr("instance"), "Instance001");
    EXPECT_EQ(attr("instance", NAV_ATTR_EXISTING), NAV_FALSE);
    EXPECT_EQ(attr("pkgSelection"), "1301,1118");
    EXPECT_EQ(attr("installDirectory"), inst);
    EXPECT_EQ(attr("logDirectory"), work_ / "log");  // as given
    // The full path adds the brand subdirectory and Log_Files to the given directory: work_/log
    // becomes work_/log/nerolith/Log_Files.
    EXPECT_EQ(attr("logDirectory", NAV_ATTR_FULL_PATH), work_ / "log/nerolith/Log_Files");
    EXPECT_EQ(attr("unixPermissions"), "755");
    EXPECT_EQ(attr("indexCacheDirectory"), inst + "/MediaAgent/IndexCache");
    EXPECT_EQ(attr("InstallOptions"), "2");
    EXPECT_EQ(attr("installationComplete", NAV_ATTR_COMPLETE), NAV_FALSE);
    // Each record reads as its package ids, a colon, then its completion flag. copyPkg has one
    // record for all three packages, while registry and pkgpostinstall have one record per package
    // in install order. All of them start as not complete.
    EXPECT_EQ(records("copyPkg"), (std::vector<std::string>{"1002,1301,1118:False"}));
    EXPECT_EQ(records("registry"), (std::vector<std::string>{"1002:False", "1301:False", "1118:False"}));
    EXPECT_EQ(records("pkgpostinstall"),
              (std::vector<std::string>{"1002:False", "1301:False", "1118:False"}));
    // The symbolic-link step has a single record with an empty id list.
    EXPECT_EQ(records("createSymLink"), (std::vector<std::string>{":False"}));
    // Every package of the install has its group under PkgAnswers; 1301 with its screen.
    std::vector<std::string> groups;
    // iter visits the whole tree in document order, so the collected pkg ids show both which
    // package groups exist and their order.
    for (xml::Element* e : nav.root().iter())
        if (e->tag() == "pkg") groups.push_back(e->get(NAV_ATTR_ID, ""));
    EXPECT_EQ(groups, order);
    // The working file holds what was recorded.
    ASSERT_TRUE(nav.hasWorkingFile());
    // The working copy lives under work_/installer, and its file name begins with unix_install_.
    EXPECT_TRUE(startsWith(nav.xmlFileLocation(), work_ / "installer/unix_install_"));
    auto saved = xml::parseFile(nav.xmlFileLocation());
    ASSERT_TRUE(saved);
    // The file on disk is parsed again, so this checks what was written, not only the in-memory
    // tree.
    EXPECT_EQ(saved.root->findDescendant("installDirectory")->get(NAV_ATTR_ANSWER, ""), inst);
    struct stat st {};
    ASSERT_EQ(::stat(nav.xmlFileLocation().c_str(), &st), 0);
    // Only the permission bits are compared. The recorded answers file must be readable and
    // writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstallUiTest, BlankInstallDirectoryUsesTheDefaultOne) {
    facts().IS_ROOT_USER = false;  // the default directory of a user is the home directory
    // An empty install root makes the directory screen pick its default.
    silent(clientBody(""));
    walk("installui.LogDirectoryController");
    // For a user who is not root, the default is the home directory plus the brand subdirectory.
    EXPECT_EQ(answer("installDir"), work_ / "home/nerolith");
    // userInstallDir keeps the chosen root without the brand subdirectory.
    EXPECT_EQ(installProcessObj().userInstallDir, std::optional<std::string>(work_ / "home"));
}

TEST_F(InstallUiTest, UserRunWithoutDirectoriesUsesTheHomeDirectory) {
    // The answer file's built-in defaults (/opt, /var/log) are root locations.
    facts().IS_ROOT_USER = false;
    // A minimal client section with one component and no directories leaves both directories to
    // the answer file's built-in defaults.
    silent(
        "<clientComposition><components><componentInfo "
        "ComponentId=\"1101\"/></components></clientComposition>");
    walk("installui.DecideNewUnixGroupController");
    EXPECT_EQ(answer("installDir"), work_ / "home/nerolith");
    // The built-in log location is placed below the home directory: home + /var/log + nerolith +
    // Log_Files.
    EXPECT_EQ(answer("logDir"), work_ / "home/var/log/nerolith/Log_Files");
}

TEST_F(InstallUiTest, BrandFromTheAnswerFileWithFallback) {
    // Each case gives the OEMID text as written in the answer file, the id the run should settle
    // on, and the brand subdirectory expected for it.
    struct Case {
        const char* oem;
        long long id;
        const char* sub;
    };
    // OEM 14 is known and gets its own subdirectory. The unknown 77 and the zero id both fall back
    // to id 1 and nerolith.
    for (const Case& c : {Case{"14", 14, "torvale"}, Case{"77", 1, "nerolith"}, Case{"0", 1, "nerolith"}}) {
        // Each case starts a fresh run, so one case's brand cannot be read by the next.
        startRun();
        silent(clientBody(work_ / "inst"), std::string("Focus=\"New\" OEMID=\"") + c.oem + "\"");
        walk("installui.InstancePageController");
        EXPECT_EQ(installProcessObj().oemid, c.id) << c.oem;
        EXPECT_EQ(installProcessObj().installsubdir, std::optional<std::string>(c.sub)) << c.oem;
        // The navigator keeps the resolved id, so for 77 it holds 1, not the answer file's text.
        EXPECT_EQ(attr("oem"), std::to_string(c.id));
    }
}

TEST_F(InstallUiTest, EveryScreenRendersInteractively) {
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    // The answers are recorded silently first. Switching to interactive then makes render build a
    // full screen, with its title and options, for every node.
    installScreensMode().silent = false;
    XMLHandler& nav = installNavigator();
    const std::vector<std::pair<std::string, std::string>> screens = {
        {"oem", "OEMController"},
        {"welcome", "WelcomeController"},
        {"createCustom", "createCustomPageController"},
        {"instance", "InstancePageController"},
        {"pkgSelection", "PackageSelectionController"},
        {"configLaptop", "LaptopandDesktopBackup"},
        {"installDirectory", "InstallationDirectoryController"},
        {"logDirectory", "LogDirectoryController"},
        {"indexCacheDirectory", "IndexCacheDirectoryController"},
        {"unixGroup", "ChoiceUserGroupSelection"},
        {"unixGroupSelection", "InputUserGroupSelection"},
        {"unixPermissions", "SettingPermissionController"},
        {"summary", "SummaryController"},
        {"installationComplete", "InstallationCompleteController"},
    };
    // For each key, the navigator's current node is set to that node before the controller is
    // created by its registry name, so render works on the node of that screen.
    for (const auto& [key, cls] : screens) {
        ASSERT_NE(nav.findNode(key), nullptr) << key;
        nav.setCurrentNode(nav.findNode(key));
        auto c = controllerRegistry().create("installui." + cls);
        auto r = c->render();
        ASSERT_TRUE(r) << cls;
        EXPECT_FALSE(r->title.empty()) << cls;
        EXPECT_FALSE(r->options.empty()) << cls;
        EXPECT_EQ(r->title.find('_'), std::string::npos) << cls << ": " << r->title;  // a text, not a key
    }
    // The directory screens offer the recorded answer again.
    nav.setCurrentNode(nav.findNode("logDirectory"));
    // A directly built log screen offers the recorded answer as given, work_/log, rather than the
    // full path with the brand and Log_Files.
    LogDirectoryController log;
    EXPECT_EQ(log.defaultDirectory(), work_ / "log");
}

TEST_F(InstallUiTest, ExistingInstanceAddsPackagesWithItsRecordedSettings) {
    // The registry of Instance001 gets its home, version 11.0.0(BUILD80) (the same build as the
    // medium), OEM 1, the brand subdirectory, and 1002 marked as installed.
    regWrite("Instance001", "Base",
             "dORVANEHOME " + (work_ / "inst/nerolith") + "\nsVERSION 11.0.0(BUILD80)\n");
    regWrite("Instance001", "", "nCurrentOEMId 1\n");
    regWrite("Instance001", "Installer", "sbrandInsSubDirName nerolith\n");
    regWrite("Instance001", "Installer/Subsystems/1002", "nINSTALL 1\n");
    // The answer file names another root and package 1101, and focuses the existing instance. The
    // recorded home must win over work_/elsewhere.
    silent(clientBody(work_ / "elsewhere", "1101"), R"(Focus="Instance001")");
    auto seen = walk("installui.ShowInstallation");
    // For an existing instance the directory screen is never visited, so it cannot change the
    // home.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "installui.InstallationDirectoryController"), 0);
    EXPECT_FALSE(runState().NEW_INSTANCE);
    EXPECT_TRUE(runState().PKG_ADD);
    EXPECT_EQ(attr("instance", NAV_ATTR_EXISTING), NAV_TRUE);
    EXPECT_EQ(attr("choiceForSPorAddPkg"), "0");
    EXPECT_EQ(attr("installDirectory"), work_ / "inst/nerolith");
    // The directory node keeps the instance's home as its answer but is marked not to be shown.
    EXPECT_EQ(attr("installDirectory", NAV_ATTR_SHOW), NAV_FALSE);
    EXPECT_EQ(answer("installDir"), work_ / "inst/nerolith");
    // Only 1101 is to be installed. 1002 is already installed in the instance and is not added
    // again, so copyPkg has the single id.
    EXPECT_EQ(installProcessObj().selectedPkgDetails, (StringList{"1101"}));
    EXPECT_EQ(records("copyPkg"), (std::vector<std::string>{"1101:False"}));
}

TEST_F(InstallUiTest, InstanceWithAHigherBuildIsRefused) {
    // The instance records BUILD90, higher than the medium's BUILD80, so installing over it would
    // go down.
    regWrite("Instance001", "Base", "sVERSION 11.0.0(BUILD90)\n");
    silent(clientBody(work_ / "inst"), R"(Focus="Instance001")");
    // The walk has to end with the silent-exit exception. Returning normally means the refusal did
    // not happen.
    try {
        walk("installui.ShowInstallation");
        FAIL() << "the instance screen accepted a lower medium";
    } catch (const SilentInstallExitException& e) {
        EXPECT_EQ(e.status(), QUPDATE_HM_AT_LOWER_SP);
    }
    // The refusal is also written to the run's log.
    EXPECT_NE(readText(log_->getLogFilePath()).find("The build of this media is lower"), std::string::npos);
}

TEST_F(InstallUiTest, ChoosingTheSameInstanceAgainKeepsTheLaterAnswers) {
    silent(clientBody(work_ / "inst"));
    // The walk stops at the summary, so the instance, directory and permission answers are all
    // recorded already.
    walk("installui.SummaryController");
    XMLHandler& nav = installNavigator();
    xml::Element* instance = nav.findNode("instance");
    // The instance decision is taken again with New on the same node. The answers given after it
    // must stay as they were, not be reset.
    ASSERT_TRUE(installProcessObj().InstancePageController("New", instance, false));
    EXPECT_EQ(answer("instance"), "Instance001");
    EXPECT_EQ(answer("installDir"), work_ / "inst/nerolith");
    EXPECT_EQ(answer("logDir"), work_ / "log/nerolith/Log_Files");
    EXPECT_EQ(answer("userPermissions"), "755");
}

TEST_F(InstallUiTest, NewRefusedWhileAnInstanceExists) {
    // An instance is registered and the answer file does not allow multiple instances, so New
    // cannot be accepted.
    regWrite("Instance001", "Base", "dORVANEHOME /opt/other\n");
    silent(clientBody(work_ / "inst"));
    try {
        walk("installui.ShowInstallation");
        FAIL() << "the instance screen accepted New";
    } catch (const SilentInstallExitException& e) {
        EXPECT_EQ(e.status(), QINSTALL_CONFLICTING_VERSION_FOUND);
    }
    // The same status is kept for the push job, together with the console message that tells how
    // to allow more instances.
    EXPECT_EQ(runState().PUSH_JOB_STATUS, QINSTALL_CONFLICTING_VERSION_FOUND);
    EXPECT_EQ(
        runState().CONSOLE_ERR_MSG,
        std::optional<std::string>("An instance of software already exists. Set "
                                   "installFlags/allowMultipleInstances to 1 to allow multiple instances"));
    // After the refusal the instance node has no answer.
    EXPECT_EQ(attr("instance"), "");
}

TEST_F(InstallUiTest, SecondInstanceGetsItsNumberInTheBrandSubDirectory) {
    regWrite("Instance001", "Base", "dORVANEHOME /opt/other\n");
    // With allowMultipleInstances set, a second instance is created next to the registered one.
    silent(clientBody(work_ / "inst", "1101", "allowMultipleInstances=\"1\""));
    walk("installui.DecideNewUnixGroupController");
    EXPECT_EQ(answer("instance"), "Instance002");
    // The instance number 2 also suffixes the brand subdirectory in both directories: nerolith2.
    EXPECT_EQ(installProcessObj().instanceNumber, std::optional<int>(2));
    EXPECT_EQ(answer("installDir"), work_ / "inst/nerolith2");
    EXPECT_EQ(answer("logDir"), work_ / "log/nerolith2/Log_Files");
}

TEST_F(InstallUiTest, DirectoryOfAnotherInstanceGetsTheInstanceNumberAppended) {
    // Instance001 is free; nerolith and nerolith1 belong to other instances.
    regWrite("Instance002", "Base", "dORVANEHOME " + (work_ / "inst/nerolith") + "\n");
    // The homes nerolith and nerolith1 belong to Instance002 and Instance003, so the first free
    // instance name is still Instance001.
    regWrite("Instance003", "Base", "dORVANEHOME " + (work_ / "inst/nerolith1") + "\n");
    silent(clientBody(work_ / "inst", "1101", "allowMultipleInstances=\"1\""));
    walk("installui.LogDirectoryController");
    EXPECT_EQ(answer("instance"), "Instance001");
    // The test expects nerolith11, a name that clashes with neither registered home, and the same
    // name is stored as the brand subdirectory.
    EXPECT_EQ(answer("installDir"), work_ / "inst/nerolith11");
    EXPECT_EQ(answer("brandInsSubDirName"), "nerolith11");
    EXPECT_EQ(installProcessObj().installsubdir, std::optional<std::string>("nerolith11"));
}

TEST_F(InstallUiTest, DirectoryRefusalsEndASilentRun) {
    // A directory below /tmp, and a relative one, are refused with their message.
    for (const std::string& dir : {std::string("/tmp/dzv-never-used"), std::string("relative/dir")}) {
        // A fresh run per directory, so the first refusal leaves nothing behind for the second.
        startRun();
        silent(clientBody(work_ / "inst"));
        std::shared_ptr<Controller> dirScreen;
        // walk also hands back the controller of the target screen, whose node the direct call
        // below needs.
        walk("installui.InstallationDirectoryController", &dirScreen);
        ASSERT_TRUE(dirScreen);
        auto result = installProcessObj().InstallationDirectoryController(dir, dirScreen->node, true);
        EXPECT_FALSE(result.ok) << dir;
        EXPECT_FALSE(result.message.empty());
        // A refused directory leaves the node unanswered.
        EXPECT_EQ(attr("installDirectory"), "") << dir;
    }
}

TEST_F(InstallUiTest, DirectoryAnswerMustBeAPlainNormalisedPathOutsideTheSystemDirectories) {
    silent(clientBody(work_ / "inst"));
    std::shared_ptr<Controller> dirScreen;
    walk("installui.InstallationDirectoryController", &dirScreen);
    ASSERT_TRUE(dirScreen);
    // symlink_status is used so that a link left behind also counts as existing, even when its
    // target is missing.
    auto exists = [](const std::string& p) { return fs::exists(fs::symlink_status(p)); };
    struct Case {
        std::string dir;
        std::vector<std::string> notCreated;
    };
    // Each refused answer comes with paths its checks must not create: the parts before a line
    // feed, both sides of a .. step, the component after a doubled slash, and the brand directory
    // under a system directory.
    const std::vector<Case> refused = {
        {work_ / "line\nfeed", {work_ / "line\nfeed", work_ / "line"}},
        {work_ / "x/../y", {work_ / "x", work_ / "y"}},
        {work_.path() + "//z", {work_ / "z"}},
        {"/usr", {"/usr/nerolith"}},
        {"/etc/", {"/etc/nerolith"}},
    };
    for (const Case& c : refused) {
        std::vector<bool> before;
        // Paths that already existed are noted, so that only those created by the check are
        // reported.
        for (const auto& p : c.notCreated) before.push_back(exists(p));
        auto result = installProcessObj().InstallationDirectoryController(c.dir, dirScreen->node, true);
        EXPECT_FALSE(result.ok) << c.dir;
        EXPECT_FALSE(result.message.empty()) << c.dir;
        for (std::size_t i = 0; i < c.notCreated.size(); ++i) {
            // A path counts only if it was absent before and exists now.
            if (before[i] || !exists(c.notCreated[i])) continue;
            ADD_FAILURE() << c.dir << ": " << c.notCreated[i] << " was created";
            std::error_code ec;
            fs::remove(c.notCreated[i], ec);  // an empty directory of the failed check
        }
        EXPECT_EQ(attr("installDirectory"), "") << c.dir;
        EXPECT_EQ(answer("installDir"), "<none>") << c.dir;
    }

    // After the refusals the screen still accepts a proper directory and appends the brand
    // subdirectory to it.
    auto result = installProcessObj().InstallationDirectoryController(work_ / "fine", dirScreen->node, true);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(answer("installDir"), work_ / "fine/nerolith");
    EXPECT_EQ(attr("installDirectory"), work_ / "fine/nerolith");
}

// ---- package selection ------------------------------------------------------------------

TEST_F(InstallUiTest, PackageSelectionValidation) {
    silent(clientBody(work_ / "inst"));
    std::shared_ptr<Controller> screen;
    walk("installui.PackageSelectionController", &screen);
    ASSERT_TRUE(screen);
    // Instance004 already has the web server package, which exists once per machine.
    regWrite("Instance004", "Installer/Subsystems/1174", "nINSTALL 1\n");
    // Each case gives a selection, the exact message expected, and the push-job status expected
    // after it, where 0 means none was set.
    struct Case {
        std::vector<std::string> pkgs;
        std::string message;
        std::int64_t status;
    };
    // Refused in turn: an empty selection, an id that is not a number, a once-per-machine package
    // present in another instance, a package of another platform, and an id this medium does not
    // carry.
    const std::vector<Case> cases = {
        {{}, "Please select at least one package.", 0},
        {{"11x1"}, "Invalid package id [11x1].", 0},
        {{"1101", "1174"},
         "These packages can be installed only once on a computer and are already installed in another "
         "instance: 1174",
         QINSTALL_MULTIPLE_INSTANCES_OF_PACKAGE_NOT_ALLOWED},
        {{"1020"}, "The package 1020 is not supported on this platform.", QINSTALL_PLATFORMS_NOT_ALLOWED},
        {{"9999"}, "None of the packages 9999 can be installed from this media on this platform.", 0},
    };
    for (const auto& c : cases) {
        // The status is reset before every case, so a status left by one case cannot satisfy the
        // next.
        runState().PUSH_JOB_STATUS = 0;
        auto r = installProcessObj().PackageSelectionController(c.pkgs, screen->node);
        EXPECT_FALSE(r.ok) << join(c.pkgs, ",");
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(runState().PUSH_JOB_STATUS, c.status) << join(c.pkgs, ",");
    }
    // No refusal records a selection or adds step records under installBinaries.
    EXPECT_EQ(attr("pkgSelection"), "");
    EXPECT_TRUE(installNavigator().findNode("installBinaries")->children().empty());

    // Through the screen, a silent refusal ends the run.
    installScreensMode().args->set("pkgs", answerList({}));
    auto again = controllerRegistry().create("installui.PackageSelectionController");
    EXPECT_THROW(again->process({}), SilentInstallExitException);
}

TEST_F(InstallUiTest, ReselectionReplacesRecordsAndKeepsAnswersOfKeptPackages) {
    silent(clientBody(work_ / "inst"));
    std::shared_ptr<Controller> screen;
    walk("installui.PackageSelectionController", &screen);
    ASSERT_TRUE(screen);
    auto& p = installProcessObj();
    // The first selection builds groups for 1002, 1301 and 1118.
    ASSERT_TRUE(p.PackageSelectionController({"1301", "1118"}, screen->node));
    XMLHandler& nav = installNavigator();
    ASSERT_NE(nav.findNode("indexCacheDirectory"), nullptr);
    // An answer inside 1301's group and a completed copyPkg record are set by hand to see what a
    // reselection keeps and what it resets.
    nav.findNode("indexCacheDirectory")->set(NAV_ATTR_ANSWER, "/data/ic");
    nav.findNode("copyPkg")->set(NAV_ATTR_COMPLETE, NAV_TRUE);

    // Dropping 1118 rebuilds the step records with the remaining ids, and the copy record loses
    // its completed flag.
    ASSERT_TRUE(p.PackageSelectionController({"1301"}, screen->node));
    EXPECT_EQ(records("copyPkg"), (std::vector<std::string>{"1002,1301:False"}));
    EXPECT_EQ(records("registry"), (std::vector<std::string>{"1002:False", "1301:False"}));
    EXPECT_EQ(attr("indexCacheDirectory"), "/data/ic");  // the kept package keeps its answer
    std::vector<std::string> groups;
    for (xml::Element* e : nav.root().iter())
        if (e->tag() == "pkg") groups.push_back(e->get(NAV_ATTR_ID, ""));
    EXPECT_EQ(groups, (std::vector<std::string>{"1002", "1301"}));

    // A package that is new to the selection goes into a further group.
    ASSERT_TRUE(p.PackageSelectionController({"1101"}, screen->node));
    groups.clear();
    for (xml::Element* e : nav.root().iter())
        if (e->tag() == "pkg") groups.push_back(e->get(NAV_ATTR_ID, ""));
    EXPECT_EQ(groups, (std::vector<std::string>{"1002", "1101"}));
    EXPECT_EQ(nav.findNode("indexCacheDirectory"), nullptr);
    EXPECT_EQ(records("copyPkg"), (std::vector<std::string>{"1002,1101:False"}));
}

TEST_F(InstallUiTest, UncheckedSoftRequirementStaysUnchecked) {
    silent(clientBody(work_ / "inst"));
    walk("installui.PackageSelectionController");
    installScreensMode().silent = false;
    PackageSelectionController screen;
    // In interactive mode the screen has something to show, so render builds its boxes.
    ASSERT_FALSE(screen.ActionOnly);
    auto r = screen.render();
    // Boxes follow the menu ids in order, so the states string reads 1002, 1101, 1301, 1118.
    ASSERT_EQ(screen.menuIds(), (std::vector<std::string>{"1002", "1101", "1301", "1118"}));
    const auto& boxes = screen.boxes();
    // states gives one character per box, 1 for checked, read live after each change.
    auto states = [&] {
        std::string s;
        for (const auto& b : boxes) s += b->selected ? '1' : '0';
        return s;
    };
    boxes[2]->changeVal(true);  // media agent: its soft requirement 1101 follows
    EXPECT_EQ(states(), "0110");
    boxes[1]->changeVal(false);  // the user declines 1101
    EXPECT_EQ(states(), "0010");
    boxes[3]->changeVal(true);  // another package: 1101 stays unchecked
    EXPECT_EQ(states(), "0011");
}

// ---- permissions ------------------------------------------------------------------------

TEST_F(InstallUiTest, PermissionBoxesGiveTheMode) {
    silent(clientBody(work_ / "inst"));
    walk("installui.SettingPermissionController");
    installScreensMode().silent = false;
    XMLHandler& nav = installNavigator();
    // The permission screen reads its node, so the current node is set before it is built.
    nav.setCurrentNode(nav.findNode("unixPermissions"));
    SettingPermissionController screen;
    ASSERT_FALSE(screen.ActionOnly);
    // All boxes but other-write are set at first (no laptop backup).
    auto r = screen.render();
    std::string defaults;
    for (const auto& m : r->options)
        if (auto* b = dynamic_cast<BoolOption*>(m.get())) defaults += b->selected ? '1' : '0';
    // Judging by the result below, the boxes are read, write and execute for the group, then the
    // same for others, so 111101 is group 7 and other 5.
    EXPECT_EQ(defaults, "111101");
    // Group boxes 1,0,1 give 5 and other boxes 1,0,0 give 4; with the owner's 7 the mode is 754.
    ASSERT_TRUE(screen.process({true, false, true, true, false, false}));
    EXPECT_EQ(answer("userPermissions"), "754");
    EXPECT_EQ(answer("groupPermission"), "5");
    EXPECT_EQ(answer("otherPermission"), "4");
    EXPECT_EQ(attr("unixPermissions"), "754");
}

// Back shows the same screen object again: it offers what was accepted last,
// not what it offered before.
TEST_F(InstallUiTest, ScreensShownAgainOfferTheAcceptedAnswers) {
    // The first name in the system's group file is a group that exists, so the group screen
    // accepts it.
    const std::string group = split(readText("/etc/group"), ":").front();
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    installScreensMode().silent = false;
    XMLHandler& nav = installNavigator();
    // make points the navigator at the screen's node, creates the controller, and initialises it,
    // as showing it again would. It must not be action-only, or it would have nothing to render.
    auto make = [&](const char* key, const char* cls) {
        nav.setCurrentNode(nav.findNode(key));
        auto c = std::dynamic_pointer_cast<InstallScreen>(
            controllerRegistry().create(std::string("installui.") + cls));
        c->initialize();
        EXPECT_FALSE(c->ActionOnly) << cls;
        return c;
    };
    // What a screen shows: the text of its field, the chosen radio line, or its boxes.
    auto shown = [](Controller& c) {
        std::string out;
        auto r = c.render();
        for (const auto& m : r->options) {
            if (auto* t = dynamic_cast<TextOption*>(m.get())) out += t->defaultVal;
            if (auto* b = dynamic_cast<BoolOption*>(m.get())) out += b->selected ? '1' : '0';
            if (auto* l = dynamic_cast<ExclusiveOptionList*>(m.get()))
                for (std::size_t i = 0; i < l->records.size(); ++i)
                    if (l->records[i].selected) out += "#" + std::to_string(i);
        }
        return out;
    };
    auto dir = make("installDirectory", "InstallationDirectoryController");
    // The first offer is the answer the silent walk recorded.
    EXPECT_EQ(shown(*dir), work_ / "inst/nerolith");
    ASSERT_TRUE(dir->process({Value(work_ / "other")}));
    // After a new answer the same object offers the accepted one with the brand subdirectory, not
    // the text it offered before.
    EXPECT_EQ(shown(*dir), work_ / "other/nerolith");
    EXPECT_EQ(attr("installDirectory"), work_ / "other/nerolith");

    auto log = make("logDirectory", "LogDirectoryController");
    ASSERT_TRUE(log->process({Value(work_ / "otherlog")}));
    // The log screen shows the accepted directory as typed, without subdirectory or Log_Files.
    EXPECT_EQ(shown(*log), work_ / "otherlog");

    auto laptop = make("configLaptop", "LaptopandDesktopBackup");
    // The laptop choice starts on its second line, matching the recorded N, and moves to the first
    // once 0 is accepted.
    EXPECT_EQ(shown(*laptop), "#1");
    ASSERT_TRUE(laptop->process({Value(0)}));
    EXPECT_EQ(shown(*laptop), "#0");

    auto choice = make("unixGroup", "ChoiceUserGroupSelection");
    // With no group recorded the second line is chosen. Choosing the first line leads on to the
    // group input screen below.
    EXPECT_EQ(shown(*choice), "#1");
    ASSERT_TRUE(choice->process({Value(0)}));
    EXPECT_EQ(shown(*choice), "#0");

    auto input = make("unixGroupSelection", "InputUserGroupSelection");
    ASSERT_TRUE(input->process({Value(group)}));
    EXPECT_EQ(shown(*input), group);

    auto perms = make("unixPermissions", "SettingPermissionController");
    ASSERT_TRUE(perms->process({true, false, true, true, false, false}));
    // The boxes echo the accepted values, and the node holds the resulting mode 754.
    EXPECT_EQ(shown(*perms), "101100");
    EXPECT_EQ(attr("unixPermissions"), "754");
}

TEST_F(InstallUiTest, SilentPermissionsFollowGroupAndAnswerFile) {
    const std::string group = [] {
        auto g = readText("/etc/group");
        return split(g, ":").front();  // the first group of the system exists
    }();
    struct Case {
        std::string flags;
        std::string mode;
    };
    const std::vector<Case> cases = {
        {"", "755"},
        {"unixGroup=\"" + group + "\"", "750"},
        {"unixGroup=\"" + group + "\" unixGroupAccess=\"7\" unixOtherAccess=\"1\"", "771"},
        {"unixOtherAccess=\"9\"", "755"},
    };
    for (const auto& c : cases) {
        startRun();
        // Each case gets its own root, inst0 to inst3, taken from the case's position in the
        // vector.
        silent(clientBody(work_ / ("inst" + std::to_string(&c - cases.data())), "1101", c.flags));
        walk("installui.InterfacesController");
        EXPECT_EQ(answer("userPermissions"), c.mode) << c.flags;
    }
}

// ---- resume and completion -------------------------------------------------------------------

TEST_F(InstallUiTest, ResumeAdoptsTheResumeFileAndGoesToTheFirstUnfinishedScreen) {
    // A first run that was killed during the installation.
    silent(clientBody(work_ / "inst"), R"(Focus="Instance001")");
    walk("installui.ShowInstallation");
    XMLHandler& first = installNavigator();
    // The document is made to look killed mid-install: the installation is unfinished while the
    // copy step is done.
    first.findNode("installation")->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    first.findNode("copyPkg")->set(NAV_ATTR_COMPLETE, NAV_TRUE);
    fs::create_directories(instanceRegistryDir("Instance001"));
    // The working document moves to the instance's resume file, which needs the registry directory
    // created first.
    auto moved = first.moveToResumeFile("Instance001");
    ASSERT_TRUE(moved) << moved.error;
    const std::string resume = *navigatorResumePath("Instance001");
    ASSERT_TRUE(fs::exists(resume));

    // The same answer file again.
    startRun();
    // The run state is reset to what a new process would start with, and only the silent install
    // flags are set again.
    runState() = RunState{};
    runState().PKG_INSTALL = runState().SILENT_INSTALL = true;
    // A different root in the answer file shows that a resume takes its directories from the
    // document, not from this file.
    silent(clientBody(work_ / "other"), R"(Focus="Instance001")");
    std::shared_ptr<Controller> next;
    auto seen = walk("installui.ShowInstallation", &next);
    // Once the unfinished install is found, the walk jumps straight to the installation, skipping
    // every screen in between.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "installui.OEMController", "installui.WelcomeController",
                        "installui.createCustomPageController", "installui.DecideIfSILInstanceForRecording",
                        "installui.DecideSILTypeForRecording", "installui.InstancePageController",
                        "installui.CheckUnfinishedInstallController", "installui.ShowInstallation"}));
    ASSERT_TRUE(next);
    XMLHandler& nav = installNavigator();
    EXPECT_EQ(nav.xmlFileLocation(), resume);
    EXPECT_EQ(next->node, nav.findNode("installation"));
    // The installation screen has no previous controller, so Back cannot return to screens whose
    // answers come from the resume file.
    EXPECT_TRUE(next->prevController.expired());
    EXPECT_TRUE(runState().IS_RESUME_INSTALL);
    EXPECT_TRUE(runState().NEW_INSTANCE);
    // Answers and process state come from the document, not from this run's answer file.
    EXPECT_EQ(answer("installDir"), work_ / "inst/nerolith");
    EXPECT_EQ(answer("logDir"), work_ / "log/nerolith/Log_Files");
    EXPECT_EQ(inputs().get("pkgsSelectedForInstall"), answerList({"1002", "1301", "1118"}));
    EXPECT_EQ(installProcessObj().selectedPkgDetails, (StringList{"1002", "1301", "1118"}));
    EXPECT_EQ(installProcessObj().installsubdir, std::optional<std::string>("nerolith"));
    EXPECT_EQ(installProcessObj().userInstallDir, std::optional<std::string>(work_ / "inst"));
    EXPECT_EQ(records("copyPkg"), (std::vector<std::string>{"1002,1301,1118:True"}));
    // This run's own working file is gone; the resume file is the only document.
    for (const auto& e : fs::directory_iterator(work_ / "installer"))
        EXPECT_FALSE(startsWith(e.path().filename().string(), "unix_install_")) << e.path();
}

TEST_F(InstallUiTest, ResumedRunHasTheAnswersAndRollbackModeOfTheKilledRun) {
    // A first run of a new instance, killed once the installation had written
    // the base package's records (kill point "records") or right after its
    // last record, in the registration step after the installation ("after").
    for (const std::string killedAt : {"records", "after"}) {
        SCOPED_TRACE(killedAt);
        startRun();
        runState() = RunState{};
        runState().PKG_INSTALL = runState().SILENT_INSTALL = true;
        // The registry and the install tree are cleared for each kill point, so the second case
        // does not see the first one's instance.
        fs::remove_all(work_ / "reg");
        fs::remove_all(work_ / "inst");
        silent(clientBody(work_ / "inst"), R"(Focus="Instance001")");
        walk("installui.ShowInstallation");
        // A snapshot of all answers of the first run, compared field by field after the resume.
        const auto before = inputs().properties();
        ASSERT_EQ(before.at("version"), "11.0.0(BUILD80)");
        XMLHandler& first = installNavigator();
        // For records, every step record but pkgpostinstall is marked complete. For after, all
        // are, and the installation is marked complete as well.
        for (xml::Element* r : first.findNode("installBinaries")->children())
            if (killedAt == "after" || r->tag() != "pkgpostinstall") r->set(NAV_ATTR_COMPLETE, NAV_TRUE);
        first.findNode("installation")->set(NAV_ATTR_COMPLETE, killedAt == "after" ? NAV_TRUE : NAV_FALSE);
        fs::create_directories(instanceRegistryDir("Instance001"));
        ASSERT_TRUE(first.moveToResumeFile("Instance001"));
        // Whole-file replacements the killed run left half-made, whichever
        // step the resume lands in. Process id 1 runs: a killed run's id may
        // have been taken since, while this run holds the resume file's lock.
        const fs::path reg = instanceRegistryDir("Instance001");
        const fs::path inst = work_ / "inst/nerolith";
        // The leftover names are hidden temporary files with a numeric process suffix, so the
        // resume must remove them. The kept names break that pattern (a suffix with letters, no
        // leading dot, no number) and must survive.
        const std::vector<fs::path> leftovers = {reg / "Session/..properties.tmp-1",
                                                 reg / ("..properties.tmp-" + std::to_string(::getpid() + 1)),
                                                 inst / "Base64/.PreImageModeFile.xml.tmp-1"};
        const std::vector<fs::path> kept = {reg / "Session/.properties.tmp-1x", inst / "Base64/PreImage.tmp-1",
                                            inst / "Base64/.PreImageModeFile.xml.tmp-"};
        for (const auto& p : leftovers) writeText(p, "");
        for (const auto& p : kept) writeText(p, "");

        // The same answer file again: the registry of the instance holds no
        // version yet; the answers of the earlier run come back all the same.
        startRun();
        runState() = RunState{};
        runState().PKG_INSTALL = runState().SILENT_INSTALL = true;
        silent(clientBody(work_ / "inst"), R"(Focus="Instance001")");
        // With the installation marked complete, the resumed walk goes on to the registration
        // screen instead of stopping at the installation.
        walk(killedAt == "after" ? "installui.RegisterToHubmaster" : "installui.ShowInstallation");
        ASSERT_TRUE(runState().IS_RESUME_INSTALL);
        const auto after = inputs().properties();
        // Fields read from the registry only during a resumed install differ by design.
        const std::set<std::string> resumeOnly = {"isFailOverInstallOnExistingProdHM",
                                                  "isFailOverInstallOnNewHM", "standByHMPkgsSelected"};
        for (const auto& [name, value] : before) {
            if (resumeOnly.count(name)) continue;
            EXPECT_EQ(after.at(name), value) << name;
        }
        // jobResultsDir is derived from the recorded home even though the instance's registry has
        // no version yet.
        EXPECT_EQ(after.at("jobResultsDir"), work_ / "inst/nerolith/AppAgent/jobResults");
        // The base package's records are on disk: nothing rolls the instance back now.
        EXPECT_TRUE(runState().NEW_INSTANCE);
        EXPECT_FALSE(runState().ROLLBACK_INSTALL);
        for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
        for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    }
}

TEST_F(InstallUiTest, CompletionKeepsTheInstallRecordAndReportsSuccess) {
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    XMLHandler& nav = installNavigator();
    fs::create_directories(instanceRegistryDir("Instance001"));
    auto moved = nav.moveToResumeFile("Instance001");
    ASSERT_TRUE(moved) << moved.error;
    nav.setCurrentNode(nav.findNode("installationComplete"));
    // The start time is set 65 seconds back, which the log reports as 1 minute.
    runState().INSTALL_START_TIME =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        65;
    auto done = controllerRegistry().create("installui.InstallationCompleteController");
    EXPECT_TRUE(done->ActionOnly);
    // Completion is an action-only screen. It finishes the run without a following screen and
    // without asking to quit.
    ASSERT_TRUE(done->process({}));
    EXPECT_EQ(done->next(), nullptr);
    EXPECT_FALSE(done->callQuit);
    EXPECT_EQ(runState().PUSH_JOB_STATUS, QINSTALL_SUCCESS);
    // The completed document is kept under the install directory, and the resume file is removed.
    const std::string record = work_ / "inst/nerolith/installer/install.xml";
    ASSERT_TRUE(fs::exists(record));
    EXPECT_FALSE(fs::exists(*navigatorResumePath("Instance001")));
    auto doc = xml::parseFile(record);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc.root->findDescendant("installationComplete")->get(NAV_ATTR_ANSWER, ""), "Complete");
    EXPECT_NE(readText(log_->getLogFilePath()).find("Installation completed in {yellow}1{end} minutes"),
              std::string::npos);
}

TEST_F(InstallUiTest, SilentWizardRunsEveryScreenToTheEnd) {
    silent(clientBody(work_ / "inst"));
    // The wizard starts from the navigator's first pending action and runs every screen silently
    // to the end.
    auto first = controllerRegistry().create(*installNavigator().getNextAction());
    WizardApplication app(first);
    app.silent = true;
    app.run();
    // No stop status means no screen ended the wizard early.
    EXPECT_FALSE(app.stopStatus.has_value());
    EXPECT_EQ(runState().PUSH_JOB_STATUS, QINSTALL_SUCCESS);
    auto doc = xml::parseFile(work_ / "inst/nerolith/installer/install.xml");
    ASSERT_TRUE(doc);
    // Every main screen, up to completion, has to be marked complete in the record kept under the
    // install directory.
    for (const char* key : {"oem", "instance", "pkgSelection", "installDirectory", "logDirectory",
                            "unixPermissions", "indexCacheDirectory", "summary", "installationComplete"})
        EXPECT_EQ(doc.root->findDescendant(key)->get(NAV_ATTR_COMPLETE, ""), NAV_TRUE) << key;
    EXPECT_EQ(doc.root->findDescendant("installationComplete")->get(NAV_ATTR_ANSWER, ""), "Complete");
}

// ---- a failure at every step of the installation -------------------------------------------

// The installation of a new instance, step by step as the installation screen
// runs it; false at the first step that fails.
bool runInstallation(std::string* failedAt = nullptr) {
    XMLHandler& nav = installNavigator();
    std::vector<Command> steps;
    try {
        // Building the step list is itself a step. An exception while building counts as a failure
        // of the prologue.
        steps = installProcessObj().ShowInstallation(nav.findNode("installation"));
    } catch (const std::exception& e) {
        if (failedAt) *failedAt = std::string("prologue: ") + e.what();
        return false;
    }
    for (Command& s : steps) {
        TaskOutcome out;
        try {
            // A step that answers Poller is run again until it gives another outcome, so a long
            // task is awaited rather than skipped.
            out = classifyTaskResult(s());
            while (out.kind == TaskOutcome::Poller) out = classifyTaskResult(s());
        } catch (const std::exception& e) {
            // An exception thrown by a step counts as a failure carrying its message.
            out = {TaskOutcome::Failure, e.what(), ""};
        }
        if (out.kind == TaskOutcome::Failure) {
            if (failedAt) *failedAt = s.name + ": " + out.message;
            return false;
        }
    }
    return true;
}

// The install tree and the instance's registry as text: each path with its
// kind, and each registry line (times aside).
std::vector<std::string> installedState(const std::string& work) {
    std::vector<std::string> out;
    for (const std::string root : {"inst", "reg"}) {
        const fs::path base = work + "/" + root;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(base, ec), e; !ec && it != e; it.increment(ec)) {
            const std::string rel = root + "/" + fs::relative(it->path(), base).string();
            // Status files under an installer directory are left out, so the comparison ignores
            // them.
            if (rel.find("/installer/") != std::string::npos && rel.find("Status") != std::string::npos) continue;
            // Each path is tagged with its kind, so a link in place of a file counts as a
            // difference.
            out.push_back(rel + (it->is_symlink() ? " link" : it->is_directory() ? " dir" : ""));
            // Registry property lines count too, except those holding times or dates, which differ
            // between runs.
            if (root == "reg" && it->path().filename() == ".properties")
                for (const std::string& line : test::readLines(it->path().string()))
                    if (line.find("Time") == std::string::npos && line.find("Date") == std::string::npos)
                        out.push_back("  " + line);
        }
    }
    // Sorting makes the comparison independent of the order in which the directory iterator yields
    // entries.
    std::sort(out.begin(), out.end());
    return out;
}

class InstallationFaultTest : public InstallUiTest {
protected:
    // A fresh run of the same answer file up to the installation (a resume
    // when the resume file is there); the rest of the screens pass.
    void walkToInstallation() {
        startRun();
        runState() = RunState{};
        runState().PKG_INSTALL = runState().SILENT_INSTALL = true;
        silent(clientBody(work_ / "inst"), R"(Focus="Instance001")");
        walk("installui.ShowInstallation");
        // The generated medium carries updates this build refuses; the
        // network screens' answers and the password module's generator.
        installProcessObj().looseUpdatesExist = false;
        inputs().set("clientName", answerText("host1"));
        inputs().set("clientHostName", answerText("host1.example.com"));
        // The password generator is replaced so that every run gets the same client password.
        clientPasswordSource() = [] { return std::optional<std::string>("V8CLIENTPASSWORD"); };
    }
    void forgetInstance() {
        // The navigator is dropped first, so no document of the last run is written into the
        // directories removed below.
        setInstallNavigator(nullptr);
        // The last run's log goes aside first: its open file must not stay
        // behind in the log directory removed below. Then a fresh log.
        getLog().moveLog(work_ / "spent-logs", fmt::format("install{}.log", ++spentLogs_));
        // The install tree, registry, logs and working directory are removed, so each attempt
        // starts on an empty machine.
        for (const char* d : {"inst", "reg", "log", "logs", "installer"}) fs::remove_all(work_ / d);
        fs::create_directories(work_ / "installer");
        fs::create_directories(work_ / "logs");
        log_ = std::make_shared<UnixInstallLogger>(work_ / "logs", std::string("install.log"), std::string("DEBUG"));
        setLog(log_);
        // Each attempt gets a private access list under work_.
        test::usePrivateAccessList(work_ / "access");
    }
    // spentLogs_ counts moved logs, naming them install1.log, install2.log and so on in
    // work_/spent-logs.
    int spentLogs_ = 0;
    // Whether the run's log tells that `path` could not be written for want of space.
    bool loggedNoSpaceFor(const std::string& path) const {
        // A line must carry both the path and the system text for ENOSPC.
        for (const std::string& line : test::readLines(getLog().getLogFilePath()))
            if (line.find(path) != std::string::npos && line.find(std::strerror(ENOSPC)) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(InstallationFaultTest, AFailureAtAnyStepIsRolledBackOrResumedToTheSameEnd) {
    forgetInstance();
    walkToInstallation();
    std::string failed;
    // A run without faults gives the reference state that every recovered run must end in.
    ASSERT_TRUE(runInstallation(&failed)) << failed;
    const std::vector<std::string> reference = installedState(work_.path());
    ASSERT_FALSE(reference.empty());

    // Every atomic write of the run; the directories made in the registry.
    struct Op {
        FsOp op;
        const char* name;
        std::string below;
    };
    // The writes a run may fail and still end whole: each is retried or
    // written again later, and the log says what could not be written.
    const std::set<std::string> bestEffort = {
        work_ / "inst/nerolith/installer/pkg.xml",         // the catalogue's copy at load (the copy writes it)
        work_ / "inst/nerolith/installer/BinaryInfo.xml",  // the same, and the binary list's update (retried)
    };
    // First every atomic write anywhere under work_ is made to fail in turn, then every directory
    // creation under the registry.
    for (const Op& op : {Op{FsOp::AtomicWrite, "atomic write", work_.path()}, Op{FsOp::Mkdir, "mkdir", work_ / "reg"}}) {
        int rolledBack = 0, resumed = 0;
        // failNth makes only the n-th matching operation fail with ENOSPC. n grows until a run
        // succeeds without the rule firing, or 400 attempts are used.
        for (int n = 1; n < 400; ++n) {
            SCOPED_TRACE(fmt::format("{} {}", op.name, n));
            forgetInstance();
            walkToInstallation();
            faults().failNth(op.op, op.below, n, ENOSPC);
            const bool ok = runInstallation(&failed);
            // The rule's state is read before clear, which discards it for the next attempt.
            const bool fired = faults().spentRules() > 0;
            const std::vector<std::string> failedPaths = faults().firedPaths();
            faults().clear();
            if (ok && !fired) break;  // the n-th operation was past the last one
            if (ok) {
                // Success only for a best-effort write: the install is whole and the log warns.
                ASSERT_EQ(failedPaths.size(), 1u);
                EXPECT_TRUE(bestEffort.count(failedPaths[0])) << failedPaths[0] << " failed, and the run succeeded";
                EXPECT_EQ(installedState(work_.path()), reference) << failedPaths[0];
                EXPECT_TRUE(loggedNoSpaceFor(failedPaths[0])) << failedPaths[0];
                continue;
            }
            // A new instance marked for rollback is undone as the program would on exit, and
            // nothing but the two log files may remain of the install tree and the registry.
            if (runState().NEW_INSTANCE && runState().ROLLBACK_INSTALL) {
                // What the program does on the way out: nothing the run made stays but its log.
                setInstallNavigator(nullptr);
                undoCreated(NLLL(), {log_->getLogFilePath(), log_->getDebugLogFilePath()});
                EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "inst"))) << failed;
                EXPECT_FALSE(fs::exists(fs::symlink_status(instanceRegistryDir("Instance001")))) << failed;
                ++rolledBack;
                continue;
            }
            // The same install again resumes and ends as an uninterrupted one.
            walkToInstallation();
            EXPECT_TRUE(runState().IS_RESUME_INSTALL) << failed;
            std::string again;
            ASSERT_TRUE(runInstallation(&again)) << "after " << failed << ": " << again;
            EXPECT_EQ(installedState(work_.path()), reference) << failed;
            ++resumed;
        }
        // Each kind of operation has to produce both outcomes at least once, so both the rollback
        // path and the resume path are exercised.
        EXPECT_GT(rolledBack, 0) << op.name;
        EXPECT_GT(resumed, 0) << op.name;
    }
}

TEST(InstallationTimeLine, ColourFollowsTheElapsedTime) {
    // 65 seconds reads as 1 minute and 5 seconds. Up to 1200 seconds the numbers are yellow; at
    // 1201 they turn green.
    EXPECT_EQ(installationTimeLine(65),
              "Installation completed in {yellow}1{end} minutes and {yellow}5{end} seconds.");
    EXPECT_EQ(installationTimeLine(1200),
              "Installation completed in {yellow}20{end} minutes and {yellow}0{end} seconds.");
    EXPECT_EQ(installationTimeLine(1201),
              "Installation completed in {green}20{end} minutes and {green}1{end} seconds.");
}

}  // namespace
}  // namespace dzv
