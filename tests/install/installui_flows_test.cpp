// The screens of the roles-group packages, the web server's cache, the
// database group's users, the fail-over install, the recording of answers for a
// custom package and the instance screen's recording and upgrade branches:
// tables of answers against what each screen records or the message it shows,
// silent (from the answer file) and interactive.
#include "install/installui_flows.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/platforminfo.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "install/installerprocess.h"
#include "install/installui.h"
#include "installmodel/answers.h"
#include "installmodel/passwords.h"
#include "installmodel/silentxml.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"
#include "installuifixture.h"
#include "wizard/controller.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {
namespace {

// The install screens' fixture with the screens of this file registered too.
class FlowScreensTest : public InstallUiTest {
protected:
    // The base fixture's screens are registered first and this file's flow screens are added to
    // the same registry, so `controllerRegistry().create("installui.…")` can make either kind.
    void registerControllers() override {
        InstallUiTest::registerControllers();
        registerFlowControllers(controllerRegistry());
    }
};


// The screen of the navigator node `key`, made interactively (the run's
// silent mode off), with its alerts collected.
struct Shown {
    // The screen made for the node, built fresh on each call, so no state carries over between
    // cases except what the screen recorded in the navigator or the answers.
    std::shared_ptr<Controller> c;
    // Every alert the screen raised, in order; tests compare the whole vector, so an extra or
    // repeated alert fails a case.
    std::vector<std::string> alerts;
};
// Turns the silent mode off, points the navigator at `key` and creates the controller "installui."
// + `action`. The alert hook keeps a pointer to `alerts`, so `Shown` lives on the heap: moving the
// `unique_ptr` keeps that address valid, where moving a `Shown` by value would leave the hook
// writing into a moved-from vector.
std::unique_ptr<Shown> showScreen(const std::string& key, const std::string& action) {
    installScreensMode().silent = false;
    XMLHandler& nav = installNavigator();
    // A non-fatal check that reports the missing key; the lines after it still run.
    EXPECT_NE(nav.findNode(key), nullptr) << key;
    nav.setCurrentNode(nav.findNode(key));
    auto s = std::make_unique<Shown>();
    s->c = controllerRegistry().create("installui." + action);
    auto* alerts = &s->alerts;
    s->c->alertHook = [alerts](const std::string& t) { alerts->push_back(t); };
    return s;
}

// Wraps one integer choice as a one-element `Values`, the form the list screens read as the picked
// option's index.
Values index(long long i) { return {Value(static_cast<std::int64_t>(i))}; }
// Wraps one typed string as a one-element `Values`, the input of the text-field screens.
Values text(const std::string& t) { return {Value(t)}; }
// Packs the check boxes into one list value, in screen order; for example {true, false} ticks only
// the first package.
Values boxes(std::vector<bool> on) {
    Value::List l;
    for (bool b : on) l.push_back(Value(b));
    return {Value(l)};
}

// The silent end of a refused screen: the exception's status, or "accepted".
std::string silentOutcome(Controller& c) {
    try {
        return c.process({}) ? "accepted" : "refused";
    } catch (const SilentInstallExitException& e) {
        return "exit " + std::to_string(e.status());
    }
}

// ---- roles-group packages ----------------------------------------------------------------

TEST_F(FlowScreensTest, RolesGroupPackagesSilentTakeTheWholeGroup) {
    silent("", R"(Focus="New")");
    installScreensMode().args = SilentXMLParser::parseText(
        answerFile("<installFlags selectedRolesGroups=\"1,2\"/>"));
    std::shared_ptr<Controller> c;
    walk("installui.RolesGroupsPkgSelection", &c);
    ASSERT_TRUE(c);
    // In a silent run the screen has no page of its own, only its action.
    EXPECT_TRUE(c->ActionOnly);
    ASSERT_TRUE(c->process({}));
    // Only the group that offers a choice is on the screen; the other keeps all its packages.
    EXPECT_EQ(attr("RolesGroupsPkgSelection"), "1:1002,1101");
    // Group 2 offers no choice, so it has no part in the recorded answer, yet it still gets an
    // entry in the process's dictionary.
    auto& dict = installProcessObj().selectedRolesGroupsDict;
    EXPECT_EQ(dict["1"], (std::vector<std::string>{"1002", "1101"}));
    EXPECT_EQ(dict.count("2"), 1u);
}

// Each case ticks a pair of boxes for the two packages of group 1 and expects either the recorded
// answer or the one refusal alert.
TEST_F(FlowScreensTest, RolesGroupPackagesInteractive) {
    silent(clientBody(work_ / "inst"));
    installScreensMode().args = SilentXMLParser::parseText(answerFile("<installFlags selectedRolesGroups=\"1\"/>"));
    walk("installui.RolesGroupsPkgSelection");
    struct Case {
        std::vector<bool> boxes;
        std::string answer;  // "" when refused
        std::string alert;
    };
    const std::vector<Case> cases = {
        {{true, false}, "1:1002", ""},
        {{false, true}, "1:1101", ""},
        {{true, true}, "1:1002,1101", ""},
        {{false, false}, "", "Please select at least one package of File System."},
    };
    // A new screen for each case, so the alerts of one case never reach the next.
    for (const auto& tc : cases) {
        auto s = showScreen("RolesGroupsPkgSelection", "RolesGroupsPkgSelection");
        auto* screen = dynamic_cast<RolesGroupsPkgSelection*>(s->c.get());
        ASSERT_TRUE(screen);
        ASSERT_FALSE(screen->ActionOnly);
        ASSERT_EQ(screen->boxes().size(), 2u);
        auto r = screen->render();
        ASSERT_TRUE(r);
        EXPECT_NE(r->title.find("File System"), std::string::npos) << r->title;
        // Kept so that a refusal can be shown to leave the previous case's answer untouched.
        const std::string before = attr("RolesGroupsPkgSelection");
        bool ok = screen->process(boxes(tc.boxes));
        EXPECT_EQ(ok, tc.alert.empty());
        if (ok) {
            EXPECT_EQ(attr("RolesGroupsPkgSelection"), tc.answer);
            // The dictionary holds the part after the colon; for example "1:1002,1101" splits to
            // "1002,1101", the packages joined by commas.
            EXPECT_EQ(join(installProcessObj().selectedRolesGroupsDict["1"], ","), split(tc.answer, ":")[1]);
        } else {
            EXPECT_EQ(s->alerts, std::vector<std::string>{tc.alert});
            EXPECT_EQ(attr("RolesGroupsPkgSelection"), before);  // nothing recorded
        }
    }
    // Shown again, the screen offers the recorded choice.
    {
        // Records only the first package, so the next render can be checked for that choice.
        auto s = showScreen("RolesGroupsPkgSelection", "RolesGroupsPkgSelection");
        ASSERT_TRUE(s->c->process(boxes({true, false})));
        auto again = showScreen("RolesGroupsPkgSelection", "RolesGroupsPkgSelection");
        auto r = again->c->render();
        ASSERT_TRUE(r);
        // The screen's first option is the list of packages, one `BoolOption` per package in the
        // same order as the boxes.
        auto* list = dynamic_cast<LongListBox*>(r->options.at(0).get());
        ASSERT_TRUE(list);
        EXPECT_TRUE(dynamic_cast<BoolOption&>(*list->pileList.at(0)).selected);
        EXPECT_FALSE(dynamic_cast<BoolOption&>(*list->pileList.at(1)).selected);
    }
    // A new choice of groups re-opens the package choice of the groups.
    installNavigator().findNode("RolesGroupsPkgSelection")->set(NAV_ATTR_COMPLETE, NAV_TRUE);
    // Choosing the groups again must mark the package screen incomplete, so the user sees it once
    // more.
    ASSERT_TRUE(installProcessObj().RolesGroupsSelection({"1"}, installNavigator().findNode("RolesGroupsSelection")));
    EXPECT_EQ(attr("RolesGroupsPkgSelection", NAV_ATTR_COMPLETE), NAV_FALSE);
}

// Group 2 alone offers no package choice, so the screen passes with an empty answer.
TEST_F(FlowScreensTest, RolesGroupPackagesSkippedWithoutAGroupOfChoices) {
    silent(clientBody(work_ / "inst"));
    installScreensMode().args = SilentXMLParser::parseText(answerFile("<installFlags selectedRolesGroups=\"2\"/>"));
    std::shared_ptr<Controller> c;
    walk("installui.RolesGroupsPkgSelection", &c);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->process({}));
    EXPECT_EQ(attr("RolesGroupsPkgSelection"), "");
}

// ---- web server cache --------------------------------------------------------------------

TEST_F(FlowScreensTest, WebCacheDirectory) {
    // The screen derives its default from the install directory, so `installDir` is set first.
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    inputs().set("installDir", answerText(work_ / "inst/nerolith"));
    // The node the package screen inserts for the web server.
    XMLHandler& nav = installNavigator();
    // The cache screen has no node of its own here. This one carries the answer attribute and the
    // input id "dm2_cache_dir" the screen records into.
    nav.appendTag(nav.findNode("instance"),
                  XMLHandler::createXMLTag({"webCacheDirectory",
                                            {{NAV_ATTR_ID, "webCacheDir"},
                                             {NAV_ATTR_ACTION, "installui.WebCacheDirController"},
                                             {NAV_ATTR_SHOW, NAV_TRUE},
                                             {NAV_ATTR_COMPLETE, NAV_FALSE},
                                             {NAV_ATTR_ANSWER, ""},
                                             {NAV_ATTR_INPUT_ID_LIST, "dm2_cache_dir"}}}));
    struct Case {
        std::string typed;
        std::string recorded;  // "" when refused
        std::string alert;
    };
    const std::string cache = work_ / "cache";
    // Each refusal alert is matched as a substring, so the typed text must appear in the message;
    // an empty or blank entry gets the prompt to enter a directory. A trailing slash is dropped:
    // cache + "/" is recorded as cache.
    const std::vector<Case> cases = {
        {"", "", "Please enter the cache directory of the web server."},
        {"   ", "", "Please enter the cache directory of the web server."},
        {"relative/dir", "", "relative/dir"},
        {"/etc", "", "/etc"},
        {cache + "/../x", "", "/../x"},
        {cache + "/", cache, ""},
        {cache, cache, ""},
    };
    for (const auto& tc : cases) {
        auto s = showScreen("webCacheDirectory", "WebCacheDirController");
        // While nothing has been recorded yet and the case is a refusal, the default must be the
        // install directory plus "WebServerCache".
        EXPECT_EQ(dynamic_cast<WebCacheDirController&>(*s->c).defaultDirectory(),
                  tc.recorded.empty() && attr("webCacheDirectory").empty() ? work_ / "inst/nerolith/WebServerCache"
                                                                           : dynamic_cast<WebCacheDirController&>(*s->c).defaultDirectory());
        bool ok = s->c->process(text(tc.typed));
        EXPECT_EQ(ok, tc.alert.empty()) << tc.typed;
        if (ok) {
            EXPECT_EQ(answer("dm2_cache_dir"), tc.recorded);
            EXPECT_EQ(attr("webCacheDirectory"), tc.recorded);
        } else {
            ASSERT_EQ(s->alerts.size(), 1u) << tc.typed;
            // Exactly one alert per refusal; the expected text only needs to occur inside it.
            EXPECT_NE(s->alerts[0].find(tc.alert), std::string::npos) << s->alerts[0];
        }
    }
    // Resumed: the answer comes back from the document.
    Answers& (*init)(std::optional<std::string>) = &dzv::initialize;
    init(std::nullopt);
    inputs().updateAnswersFromDocument(nav.root());
    EXPECT_EQ(answer("dm2_cache_dir"), cache);
    // Silent: the answer file never names it; the default below the install directory.
    nav.findNode("webCacheDirectory")->set(NAV_ATTR_ANSWER, "");
    installScreensMode().silent = true;
    nav.setCurrentNode(nav.findNode("webCacheDirectory"));
    auto c = controllerRegistry().create("installui.WebCacheDirController");
    ASSERT_TRUE(c->ActionOnly);
    ASSERT_TRUE(c->process({}));
    EXPECT_EQ(answer("dm2_cache_dir"), work_ / "inst/nerolith/WebServerCache");
}

// ---- users of the database group -----------------------------------------------------------

TEST_F(FlowScreensTest, AddUserToGroupOnlyWithTheAcceptedDatabaseRecommendations) {
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    // Without the database install, the support flag and the recommendation, the screen is skipped
    // and accepts any text, even an unknown user.
    auto skipped = showScreen("addUserToGroup", "AddUserToGroupController");
    EXPECT_TRUE(skipped->c->ActionOnly);
    EXPECT_TRUE(skipped->c->process(text("nosuchuser")));

    runState().HMDB_INSTALL = true;
    facts().is_mssql_supported = true;
    installNavigator().recommendNode("addUserToGroup", "");
    // For the lifetime of `scoped`, the runner records each command and can be given scripted
    // results instead of real ones.
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    test::ScopedCommandRunner scoped(runner);
    auto s = showScreen("addUserToGroup", "AddUserToGroupController");
    ASSERT_FALSE(s->c->ActionOnly);
    ASSERT_TRUE(s->c->render());
    // One unknown user refuses the whole list, and the alert names that user.
    EXPECT_FALSE(s->c->process(text("root, dzv-no-such-user")));
    EXPECT_EQ(s->alerts, std::vector<std::string>{"The user dzv-no-such-user does not exist on this computer."});
    // A name with a separator in it is refused as well. The checks below show that no command ran
    // for either refusal.
    EXPECT_FALSE(s->c->process(text("root;reboot")));
    EXPECT_TRUE(runner->commands().empty());  // nothing is run before every user is known
    // No user: nothing to do.
    EXPECT_TRUE(s->c->process(text(" , ")));
    EXPECT_EQ(attr("addUserToGroup"), "");
    EXPECT_TRUE(runner->commands().empty());
    // Known users: the group made first, then each user added to it.
    ASSERT_TRUE(s->c->process(text("root, root")));
    EXPECT_EQ(attr("addUserToGroup"), "root");  // each user once
    auto argvs = runner->argvs();
    ASSERT_FALSE(argvs.empty());
    // The group is created before any user is added to it, with the group name as the last
    // argument.
    EXPECT_EQ(fs::path(argvs.front().at(0)).filename(), "groupadd");
    EXPECT_EQ(argvs.front().back(), HMDB_UNIX_GROUP);
    EXPECT_EQ(argvs.back(), (std::vector<std::string>{"usermod", "-a", "-G", HMDB_UNIX_GROUP, "root"}));
    // A tool that fails is reported.
    runner->answer({"usermod"}, test::RecordingCommandRunner::exited(6));
    EXPECT_FALSE(s->c->process(text("root")));
    EXPECT_EQ(s->alerts.back(), "Failed to add the user root to the group nerolith. Please see the install log for details.");
}

// ---- fail-over ---------------------------------------------------------------------------

TEST_F(FlowScreensTest, FailoverNodeTypeIsRefusedBeforeAnythingIsInstalled) {
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    // Not a fail-over install: skipped.
    auto skipped = showScreen("FailoverNodeTypeSelection", "FailoverNodeTypeSelection");
    EXPECT_TRUE(skipped->c->ActionOnly);
    EXPECT_TRUE(skipped->c->process({}));

    inputs().set("isFailOverInstallOnNewHM", answerBool(true));
    const std::string refusal =
        "A fail-over install registers with the management server, which is not available in this build. Please "
        "go back and install without the fail-over package.";
    // Both node types are refused interactively with the same message, and no answer is recorded.
    for (long long i : {0, 1}) {
        auto s = showScreen("FailoverNodeTypeSelection", "FailoverNodeTypeSelection");
        ASSERT_FALSE(s->c->ActionOnly);
        auto r = s->c->render();
        ASSERT_TRUE(r);
        EXPECT_FALSE(s->c->process(index(i)));
        EXPECT_EQ(s->alerts, std::vector<std::string>{refusal});
        EXPECT_EQ(attr("FailoverNodeTypeSelection"), "");
    }
    // Silent: the answer file's type; a type that is not a node type is an error of its own.
    struct Case {
        std::string type;
        std::string logged;
    };
    // The types "2" and "1" are node types and get the management-server refusal. "7" is reported
    // as unknown, and the text "x" is reported as -1. Each one must end the silent run with an
    // exit.
    for (const Case& tc : std::vector<Case>{{"2", "registers with the management server"},
                                            {"1", "registers with the management server"},
                                            {"7", "Unknown fail-over install type 7."},
                                            {"x", "Unknown fail-over install type -1."}}) {
        // Restarts the silent run with packages 1301 and 1118 and the fail-over type taken from
        // the answer file.
        silent(clientBody(work_ / "inst", "1301,1118", "failOverInstallType=\"" + tc.type + "\""));
        installNavigator().setCurrentNode(installNavigator().findNode("FailoverNodeTypeSelection"));
        auto c = controllerRegistry().create("installui.FailoverNodeTypeSelection");
        ASSERT_TRUE(c->ActionOnly);
        // Reset before each silent run, so each case starts from the same job status.
        runState().PUSH_JOB_STATUS = 0;
        EXPECT_EQ(silentOutcome(*c).substr(0, 4), "exit") << tc.type;
        // The message lands in the install log, since a silent run shows no alert.
        EXPECT_NE(test::readText(log_->getLogFilePath()).find(tc.logged), std::string::npos) << tc.type;
    }
}

TEST_F(FlowScreensTest, FailOverPackageBesideAnExistingServerIsRefused) {
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    const std::string refusal =
        "A fail-over install registers with the management server, which is not available in this build. Please "
        "go back and install without the fail-over package.";
    // Choice 3 on the service-pack or add-package screen is the fail-over package; the result is
    // false and carries the refusal as its message.
    auto r = installProcessObj().ChoiceForSPOrAddPkg(3, installNavigator().findNode("choiceForSPorAddPkg"));
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, refusal);
}

TEST_F(FlowScreensTest, FailOverEnvironmentFile) {
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    const std::string foi = work_ / "foi";
    // The file path is global, so it is saved here and put back by `Restore`'s destructor, even
    // when an ASSERT leaves the test early.
    std::string saved = failOverEnvironmentFile();
    failOverEnvironmentFile() = foi;
    struct Restore {
        std::string v;
        ~Restore() { failOverEnvironmentFile() = v; }
    } restore{saved};
    facts().MEDIA_LOCATION = *media_ / "media";
    const std::string logs = work_ / "log/nerolith/Log_Files";
    fs::create_directories(logs);
    // The input XML named in the file is placed in this log directory.
    inputs().set("logDir", answerText(logs));

    // Not a fail-over install: nothing.
    auto skipped = showScreen("setupFailOverInstanceEnvironment", "setupFailOverInstanceEnvironment");
    EXPECT_TRUE(skipped->c->process({}));
    EXPECT_FALSE(fs::exists(foi));

    struct Case {
        int type;
        std::string expected;
    };
    const std::string media = *media_ / "media";
    // The active node gets the media directory, its input XML and type 2. The standby node also
    // gets the instance focus Instance001 and type 1. Each variable is one line of the form
    // "NAME=value; export NAME".
    const std::vector<Case> cases = {
        {HM_ON_ACTIVENODE, "NL_MEDIA_DIR=" + media + "; export NL_MEDIA_DIR\nNL_FOI_INPUT_XML=" + logs +
                               "/activeFailover-input.xml; export NL_FOI_INPUT_XML\nNL_FOI_TYPE=2; export NL_FOI_TYPE"},
        {FAILOVER_ON_STANDBYNODE,
         "NL_MEDIA_DIR=" + media + "; export NL_MEDIA_DIR\nNL_FOI_INPUT_XML=" + logs +
             "/standbyHM-input.xml; export NL_FOI_INPUT_XML\nNL_STANDBY_INST_FOCUS=Instance001; export "
             "NL_STANDBY_INST_FOCUS\nNL_FOI_TYPE=1; export NL_FOI_TYPE"},
    };
    for (const auto& tc : cases) {
        inputs().set("failOverType", answerText(std::to_string(tc.type)));
        installNavigator().setCurrentNode(installNavigator().findNode("setupFailOverInstanceEnvironment"));
        auto c = controllerRegistry().create("installui.setupFailOverInstanceEnvironment");
        ASSERT_TRUE(c->ActionOnly);
        ASSERT_TRUE(c->process({})) << tc.type;
        EXPECT_EQ(readText(foi), tc.expected);
        // The file must be readable and writable by its owner only: 0600.
        struct stat st {};
        ASSERT_EQ(::stat(foi.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Writing the environment also writes the active node's input XML into the log directory.
    EXPECT_TRUE(fs::exists(logs + "/activeFailover-input.xml"));
    // A link left in its place is not followed.
    {
        const std::string elsewhere = work_ / "elsewhere";
        writeText(elsewhere, "kept");
        fs::remove(foi);
        // A link in the file's place must make the run exit and leave the link's target as it was.
        // The link is then removed and the file written again, so the step below starts from a
        // real file.
        fs::create_symlink(elsewhere, foi);
        installNavigator().setCurrentNode(installNavigator().findNode("setupFailOverInstanceEnvironment"));
        auto linked = controllerRegistry().create("installui.setupFailOverInstanceEnvironment");
        EXPECT_EQ(silentOutcome(*linked).substr(0, 4), "exit");
        EXPECT_EQ(readText(elsewhere), "kept");
        fs::remove(foi);
        installNavigator().setCurrentNode(installNavigator().findNode("setupFailOverInstanceEnvironment"));
        ASSERT_TRUE(controllerRegistry().create("installui.setupFailOverInstanceEnvironment")->process({}));
    }
    // A value the launcher would read differently is refused, the file left as it was.
    const std::string before = readText(foi);
    inputs().set("logDir", answerText(work_ / "log dir"));
    installNavigator().setCurrentNode(installNavigator().findNode("setupFailOverInstanceEnvironment"));
    auto c = controllerRegistry().create("installui.setupFailOverInstanceEnvironment");
    EXPECT_EQ(silentOutcome(*c).substr(0, 4), "exit");
    EXPECT_EQ(readText(foi), before);
}

TEST_F(FlowScreensTest, StandByRegistrationThatNeedsTheServerIsRefusedBeforeAnyChange) {
    silent(clientBody(work_ / "inst"));
    walk("installui.ShowInstallation");
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    // Any command run during registration would show up in the runner. The checks below expect
    // none and no new registry directory.
    test::ScopedCommandRunner scoped(runner);
    inputs().set("failOverType", answerText(std::to_string(FAILOVER_ON_STANDBYNODE)));
    installNavigator().setCurrentNode(installNavigator().findNode("registerStandByFailOverInstance"));
    auto c = controllerRegistry().create("installui.registerStandByFailOverInstance");
    ASSERT_TRUE(c->ActionOnly);
    EXPECT_EQ(silentOutcome(*c).substr(0, 4), "exit");
    EXPECT_TRUE(runner->commands().empty());
    EXPECT_FALSE(fs::exists(work_ / "reg/Orvane/Instance002"));
}

// ---- recording for a custom package -------------------------------------------------------

TEST_F(FlowScreensTest, SharedInstallLocationOfTheRecordedPackage) {
    silent(clientBody(work_ / "inst"));
    walk("installui.InstancePageController");
    // Without recording, or without the feature: skipped.
    auto off = showScreen("DecideIfSILInstanceForRecording", "DecideIfSILInstanceForRecording");
    EXPECT_TRUE(off->c->ActionOnly);
    runState().RECORD_ANSWERS = true;
    facts().ENABLE_SIL = true;
    struct Case {
        long long shared;  // 0 yes, 1 no
        long long type;    // 0 server, 1 client
        std::string server, client;
    };
    // Shared 0 with type 0 sets the server flag, and shared 0 with type 1 sets the client flag.
    // Shared 1 sets neither and makes the type screen an action alone.
    for (const Case& tc : std::vector<Case>{{0, 0, "True", "False"}, {0, 1, "False", "True"}, {1, 0, "False", "False"}}) {
        auto s = showScreen("DecideIfSILInstanceForRecording", "DecideIfSILInstanceForRecording");
        ASSERT_FALSE(s->c->ActionOnly);
        ASSERT_TRUE(s->c->render());
        ASSERT_TRUE(s->c->process(index(tc.shared)));
        auto t = showScreen("DecideSILTypeForRecording", "DecideSILTypeForRecording");
        EXPECT_EQ(t->c->ActionOnly, tc.shared == 1);
        if (!t->c->ActionOnly) {
            auto r = t->c->render();
            ASSERT_TRUE(r);
        }
        ASSERT_TRUE(t->c->process(index(tc.type)));
        EXPECT_EQ(toText(inputs().get("isSILServer")), tc.server == "True" ? "True" : "False");
        EXPECT_EQ(toText(inputs().get("isSILClient")), tc.client == "True" ? "True" : "False");
    }
    auto bad = showScreen("DecideIfSILInstanceForRecording", "DecideIfSILInstanceForRecording");
    // An index beyond the two options is refused.
    EXPECT_FALSE(bad->c->process(index(5)));
    // Silent: the answer file's flags.
    for (const Case& tc : std::vector<Case>{{0, 0, "silServer=\"1\"", ""},
                                            {0, 1, "silServer=\"0\" silClient=\"1\"", ""},
                                            {1, 0, "silServer=\"0\" silClient=\"0\"", ""}}) {
        silent(clientBody(work_ / "inst", "1301,1118", tc.server));
        installNavigator().setCurrentNode(installNavigator().findNode("DecideIfSILInstanceForRecording"));
        auto shared = controllerRegistry().create("installui.DecideIfSILInstanceForRecording");
        ASSERT_TRUE(shared->ActionOnly);
        ASSERT_TRUE(shared->process({}));
        EXPECT_EQ(attr("DecideIfSILInstanceForRecording"), tc.shared == 0 ? "yes" : "no") << tc.server;
        installNavigator().setCurrentNode(installNavigator().findNode("DecideSILTypeForRecording"));
        auto type = controllerRegistry().create("installui.DecideSILTypeForRecording");
        ASSERT_TRUE(type->process({}));
        // The type is recorded only when the install location is shared.
        if (tc.shared == 0) {
            EXPECT_EQ(attr("DecideSILTypeForRecording"), std::to_string(tc.type)) << tc.server;
        }
    }
}

TEST_F(FlowScreensTest, RecordingAsksTheInstanceNumber) {
    // An instance already in the registry, to show that recording still asks for a number and
    // counts the choice as new.
    regWrite("Instance007", "Base", "dORVANEHOME " + (work_ / "inst7") + "\nsVERSION 11.0.0(BUILD80)\n");
    silent(clientBody(work_ / "inst"));
    walk("installui.InstancePageController");
    runState().RECORD_ANSWERS = true;
    struct Case {
        std::string typed;
        std::string instance;  // "" when refused
    };
    const std::string refusal = "The instance number must be a number from 1 to 20.";
    // Numbers from 1 to 20 are taken, and surrounding blanks are trimmed. Leading zeros are
    // refused, so "007" fails while " 7 " gives "Instance007". The number is padded to three
    // digits, for example 20 gives "Instance020".
    for (const Case& tc : std::vector<Case>{{"0", ""}, {"21", ""}, {"x", ""}, {"", ""}, {"-3", ""}, {"007", ""},
                                             {" 7 ", "Instance007"}, {"20", "Instance020"}, {"1", "Instance001"}}) {
        auto s = showScreen("instance", "InstancePageController");
        ASSERT_FALSE(s->c->ActionOnly) << "asked even while instances are installed";
        auto r = s->c->render();
        ASSERT_TRUE(r);
        bool ok = s->c->process(text(tc.typed));
        EXPECT_EQ(ok, !tc.instance.empty()) << tc.typed;
        if (ok) {
            EXPECT_EQ(attr("instance"), tc.instance);
            EXPECT_EQ(runState().SETUP_INSTANCE.value_or(""), tc.instance);
            EXPECT_TRUE(runState().NEW_INSTANCE);  // an installed Instance007 does not count
        } else {
            EXPECT_EQ(s->alerts, std::vector<std::string>{refusal}) << tc.typed;
        }
    }
    // Shown again: the recorded number.
    auto again = showScreen("instance", "InstancePageController");
    auto r = again->c->render();
    auto* field = dynamic_cast<TextOption*>(r->options.at(1).get());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->defaultVal, "1");
}

TEST_F(FlowScreensTest, InstanceWithAnUnfinishedUpgradeIsRefused) {
    // Instance001 has only an upgrade record. Instance002 has both an install and an upgrade
    // record, which changes the refusal to a request to finish the install.
    regWrite("Instance001", "Base", "dORVANEHOME " + (work_ / "inst1") + "\nsVERSION 11.0.0(BUILD80)\n");
    regWrite("Instance002", "Base", "dORVANEHOME " + (work_ / "inst2") + "\nsVERSION 11.0.0(BUILD80)\n");
    writeText(work_ / "reg/Orvane/Instance001/upgrade.xml", "<UnixUpgrade/>");
    writeText(work_ / "reg/Orvane/Instance002/upgrade.xml", "<UnixUpgrade/>");
    writeText(work_ / "reg/Orvane/Instance002/install.xml", "<UnixInstall/>");
    silent(clientBody(work_ / "inst"));
    walk("installui.InstancePageController");
    struct Case {
        long long option;
        std::string alert;
    };
    for (const Case& tc : std::vector<Case>{
             {1, "The instance Instance001 has an unfinished upgrade. Upgrading an instance is not available in this build."},
             {2, "The instance Instance002 has an unfinished install and an unfinished upgrade. Please finish the install "
                 "with the original media first."}}) {
        auto s = showScreen("instance", "InstancePageController");
        auto r = s->c->render();
        ASSERT_TRUE(r);
        // The first option lists the instances. Record 1 is Instance001, so the option index
        // matches the record, and its label notes the unfinished upgrade.
        auto* list = dynamic_cast<ExclusiveOptionList*>(r->options.at(0).get());
        ASSERT_TRUE(list);
        EXPECT_EQ(list->records.at(1).name, "Instance001 (unfinished upgrade)");
        EXPECT_FALSE(s->c->process(index(tc.option)));
        EXPECT_EQ(s->alerts, std::vector<std::string>{tc.alert});
        // Neither refusal records the chosen instance.
        EXPECT_EQ(attr("instance"), "") << "the choice is not recorded";
    }
}

TEST_F(FlowScreensTest, RecordingEndsWithTheAnswerFile) {
    ::setenv("NL_INSTALL_KEY", "TestOnlyInstallKey-0123456789abc", 1);
    ::setenv("NL_INSTALL_COUNTER", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", 1);
    // Sets the directory the recorded answer file goes to; `Restore`'s destructor clears it when
    // the test ends.
    customPackageDirectory() = work_ / "custom";
    struct Restore {
        ~Restore() { customPackageDirectory().clear(); }
    } restore;
    silent(clientBody(work_ / "inst"));
    walk("installui.createCustomPageController");
    {
        // The install task: build a custom package.
        auto task = showScreen("createCustom", "createCustomPageController");
        // Choice 1 on the task screen is building a custom package, which turns recording on.
        ASSERT_TRUE(task->c->process(index(1)));
        ASSERT_TRUE(runState().RECORD_ANSWERS);
        installScreensMode().silent = true;
    }
    walk("installui.ProcessCustomPkgController");
    // Not recording: skipped.
    runState().RECORD_ANSWERS = false;
    // With recording off the screen passes as an action alone, and the installation screen follows
    // it.
    auto off = showScreen("customPkg", "ProcessCustomPkgController");
    EXPECT_TRUE(off->c->ActionOnly);
    ASSERT_TRUE(off->c->process({}));
    auto after = off->c->next();  // the installation follows
    ASSERT_TRUE(after);
    EXPECT_EQ(after->name(), "installui.ShowInstallation");
    runState().RECORD_ANSWERS = true;
    // A management-server login typed while recording: kept encrypted only.
    const std::string secret = "Rec0rded-S3cret";
    inputs().set("fleetzoneUserName", answerText("admin"));
    // The password is given only in encrypted form; the checks below show that the plain text
    // never reaches the file.
    inputs().set("encFleetzonePasswd", answerText(*installEncrypt(secret).value));

    const std::string file = work_ / "custom/default.xml";
    EXPECT_EQ(recordedAnswerFilePath(), file);
    // Yes (build the package): refused, the answers kept.
    auto s = showScreen("customPkg", "ProcessCustomPkgController");
    ASSERT_FALSE(s->c->ActionOnly);
    ASSERT_TRUE(s->c->render());
    // Choosing Yes is refused, but the answer file is written first, so the alert can name it.
    EXPECT_FALSE(s->c->process(index(0)));
    ASSERT_EQ(s->alerts.size(), 1u);
    EXPECT_EQ(s->alerts[0], "The answers were recorded in " + file +
                                ". Building the custom package is not available in this build: choose No to finish "
                                "with the recorded answers only.");
    ASSERT_TRUE(fs::exists(file));
    // No: the answer file only, and the end of the wizard.
    ASSERT_TRUE(s->c->process(index(1)));
    EXPECT_EQ(s->c->next(), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string content = readText(file);
    // The plain password appears nowhere in the recorded file.
    EXPECT_EQ(content.find(secret), std::string::npos);
    // Replayed: the answers of the recorded run.
    SilentInstallArgs args = SilentXMLParser::parseText(content);
    auto arg = [&](const char* name) { return toText(args.get(name)); };
    EXPECT_EQ(arg("instance"), "Instance001");
    EXPECT_EQ(arg("insdir"), work_ / "inst/nerolith");
    // The chosen package comes with the packages it requires, 1301 and 1118.
    EXPECT_EQ(join(*asList(args.get("pkgs")), ","), "1002,1301,1118");  // with what they require
    // The directories as a silent run takes them (it adds the brand's sub-directories again).
    EXPECT_EQ(arg("logdir"), work_ / "log");
    EXPECT_EQ(arg("jobdir"), work_ / "inst");
    EXPECT_EQ(arg("fleetzone_user"), "admin");
    EXPECT_EQ(arg("fleetzone_pwd"), "");
    // The plain password field is empty, and the encrypted one decrypts to the typed secret.
    EXPECT_EQ(*installDecrypt(arg("fleetzone_encPwd")).value, secret);
    // The navigator of a package built from it starts at the welcome screen.
    EXPECT_EQ(attr("oem", NAV_ATTR_SHOW), NAV_FALSE);
    EXPECT_EQ(attr("createCustom", NAV_ATTR_SHOW), NAV_FALSE);
    // Nothing was installed.
    EXPECT_FALSE(fs::exists(work_ / "inst/nerolith"));
    EXPECT_FALSE(fs::exists(work_ / "reg/Orvane/Instance001/Base/.properties"));
}


}  // namespace
}  // namespace dzv
