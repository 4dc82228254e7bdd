#include "install/installui_network.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/installerprocess_network.h"
#include "installmodel/permissions.h"
#include "installmodel/services.h"
#include "registration/sim.h"
#include "registry/libregistry.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;
using namespace dzv;
using dzv::test::readText;
using dzv::test::TempDir;
using dzv::test::writeText;

namespace {

const char* const INSTANCE = "Instance001";

// Builds a silent answer file with one client, two components and optional `extra` XML just before
// the closing tag. `clientAttrs` replaces the whole attribute list of clientEntity, so a test that
// changes the host name must also give clientName again.
std::string answerFile(const std::string& installDir, const std::string& extra = "",
                       const std::string& clientAttrs = R"(clientName="cl1" hostName="cl1.example.com")") {
    return R"(<NLInstallManager_ClientSetup Focus="New">
  <clientComposition>
    <clientInfo>
      <client installDirectory=")" +
           installDir + R"(">
        <clientEntity )" +
           clientAttrs + R"(/>
      </client>
    </clientInfo>
    <components><componentInfo ComponentId="1002"/><componentInfo ComponentId="1101"/></components>
  </clientComposition>
  )" + extra +
           R"(
</NLInstallManager_ClientSetup>)";
}

// Shared fixture. Each test gets its own temp directory, registry root, log, command runner,
// simulated sources and InstallerProcess.
class NetworkScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.emplace(std::vector<std::string>{"NL_START_SERVICE", "NL_STOP_SERVICE", "DZV_STANDIN_LOG", "DZV_STANDIN_STATE",
                              "DZV_STANDIN_FAIL", "ORVANE_INST", "ORVANE_VM", "NLFWD_PID",
                              "standAlonefwcStarted", "NL_INIT_ENV"});
        // The registry lives under the temp directory, so registry writes by one test don't reach
        // another.
        facts().NLREG = tmp_ / "reg";
        facts().ROM = false;
        fs::create_directories(tmp_ / "logs");
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log")));
        // Registers the controllers, so `controllerRegistry().create` can build a screen from a
        // navigator action name.
        registerInstallControllers();

        // Host name lookups are fixed: the system name and FQDN always give testhost.example.com,
        // and an address lookup finds no name.
        hostNameSource().systemHostName = [] { return std::string("testhost.example.com"); };
        hostNameSource().fqdn = [](const std::string&) {
            return std::optional<std::string>("testhost.example.com");
        };
        hostNameSource().addrName = [](const std::string&) { return std::optional<std::string>(); };
        // `hostname` answers from the runner; every other program runs.
        auto runner = std::make_shared<test::RecordingCommandRunner>();
        runner->runOthers = true;
        runner->answer({"hostname"}, test::RecordingCommandRunner::exited(0, "testhost\n"));
        setCommandRunner(runner);
        // Bounds how long service scripts and queries may run before they are treated as failed.
        serviceSettings().scriptTimeout = std::chrono::seconds(20);
        serviceSettings().queryTimeout = std::chrono::seconds(20);

        // Fixed answers for the simulated sources. requiredPackages returns its input unchanged,
        // the password hooks pass their value through, no screen has a preset answer and every
        // environment lookup is empty.
        SimSources s;
        s.packageName = [](const std::string& id) { return std::optional<std::string>("Package " + id); };
        s.requiredPackages = [](const SimStrings& ids) { return ids; };
        s.offeredPackages = [] { return SimStrings{"1002", "1101"}; };
        s.screenAnswer = [](const std::string&) { return std::optional<std::string>(); };
        s.toServerPassword = [](const std::string& v) { return std::optional<std::string>(v); };
        s.agentPassword = [](const std::string& v) { return std::optional<std::string>(v); };
        s.recordPassword = [](const std::string& v) { return std::optional<std::string>(v); };
        s.loggedInUser = [] {
            return std::make_optional(std::make_pair(std::string("root"), std::string()));
        };
        s.databaseUpdates = [](const std::string&, const std::string&) {
            return std::make_optional(SimStrings{});
        };
        s.env = [](const std::string&) { return std::optional<std::string>(); };
        s.osInfo = [] { return std::map<std::string, std::string>{{"OSName", "Linux"}}; };
        s.binarySetId = "16";
        s.cpuCount = "2";
        s.byteOrder = "Little endian";
        simSources() = s;

        // Resets the global install state with no instance; TearDown calls it again so the next
        // test starts clean.
        initialize();
        // The selected packages must be set here because some screens (DecideToConfigure,
        // DecoupledInstall) decide by them.
        setInstallProcessObj(std::make_unique<InstallerProcess>());
        installProcessObj().selectedPkgDetails = {"1002", "1101"};
    }
    // Drops the navigator and the process object before reinitializing, then restores the run
    // state and finally the environment.
    void TearDown() override {
        setInstallNavigator(nullptr);
        setInstallProcessObj(nullptr);
        initialize();
        run_.restore();
        env_.reset();
    }

    // Puts the screens into fully silent mode: they read the parsed answer file instead of asking,
    // and a refusal throws SilentInstallExitException, as the silent tests expect.
    void silent(const std::string& xml) {
        installScreensMode().silent = true;
        installScreensMode().semiSilent = false;
        installScreensMode().args = SilentXMLParser::parseText(xml);
        runState().SILENT_INSTALL = true;
    }

    // The template navigator with a working file; every screen before `key`
    // is complete and the walk stands just before it.
    void navigatorBefore(const std::string& key) {
        // Works on a copy of the template, so completion flags set by the test never touch the
        // resource file.
        std::string path = tmp_ / "template.xml";
        writeText(path, readText(std::string(DZV_SOURCE_DIR) + "/resources/config/install.xml"));
        setInstallNavigator(std::make_unique<XMLHandler>(path));
        auto& nav = installNavigator();
        // From here the navigator saves to nav.xml, which tests parse to see what the walk
        // recorded.
        ASSERT_TRUE(nav.moveXMLFile(tmp_ / "nav.xml"));
        xml::Element* target = nav.findNode(key);
        ASSERT_NE(target, nullptr);
        xml::Element* last = nullptr;
        // Walks the nodes in document order. Every node before the target that carries the
        // complete attribute is marked done, and the last one is remembered.
        for (xml::Element* n : nav.root().iter()) {
            if (n == target) break;
            if (n->has(NAV_ATTR_COMPLETE)) {
                n->set(NAV_ATTR_COMPLETE, NAV_TRUE);
                last = n;
            }
        }
        // At least one completable node must precede the target, or there would be no current node
        // to stand on.
        ASSERT_NE(last, nullptr);
        // Standing on the last completed node makes getNextAction return the target's action next.
        nav.setCurrentNode(last);
    }

    // Makes the controller for the navigator's next action.
    std::shared_ptr<InstallScreen> nextScreen(std::string* action = nullptr) {
        // No next action means the walk is over: the caller gets null, and `action` is set to the
        // empty string.
        auto a = installNavigator().getNextAction();
        if (action) *action = a.value_or("");
        if (!a) return nullptr;
        // The cast yields null if the created controller is not an InstallScreen, and initialize
        // then runs only on a real screen.
        auto c = std::dynamic_pointer_cast<InstallScreen>(controllerRegistry().create(*a));
        if (c) c->initialize();
        return c;
    }

    std::string nodeAnswer(const std::string& key) {
        return installNavigator().getAttribute(NAV_ATTR_ANSWER, key).value_or("<none>");
    }
    // Reads the answers store that screens fill, as opposed to the navigator node attribute.
    std::string answer(const std::string& field) { return inputs().text(field).value_or("<none>"); }

    TempDir tmp_;
    test::ScopedRun run_;
    // Optional so TearDown can end the cleared environment at a chosen point.
    std::optional<test::ClearedEnvironment> env_;
};

// ---- Names and ports ------------------------------------------------------------------

TEST_F(NetworkScreensTest, HostAndClientNameRules) {
    // A candidate name and whether the host name check and the client name check should accept it.
    struct Case {
        std::string name;
        bool hostOk;
        bool clientOk;
    };
    // The length limit falls between 62 and 63 characters. An IPv6 address is a valid host name
    // but not a client name, and a host:port pair is neither.
    const std::vector<Case> cases = {
        {std::string(62, 'h'), true, true},
        {std::string(63, 'h'), false, false},
        {"fd00::1", true, false},  // ":" only as an IPv6 address, never in a client name
        {"host:8400", false, false},
        {"cl1.example.com", true, true},
        {"bad name", false, false},  // blanks and line breaks would reach the registry
        {"bad\nname", false, false},
        {"a@b", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        std::string status;
        // Each check returns an error only on refusal, so an empty optional means accepted.
        EXPECT_EQ(!checkClientHostName(c.name, status).has_value(), c.hostOk) << "host " << c.name;
        // The longer-name status is set exactly for the 63-character case; `status` is fresh on
        // every pass.
        EXPECT_EQ(status == "QINSTALL_FAILED_LONGER_CLIENT_NAME", c.name.size() == 63) << c.name;
        EXPECT_EQ(!checkClientName(c.name, status).has_value(), c.clientOk) << "client " << c.name;
    }
}

// Runs the clientHostName screen silently twice. A 62-character name is stored both in the answers
// and on the navigator node; a 63-character name ends the silent run and leaves its status as the
// push job status.
TEST_F(NetworkScreensTest, SilentHostNameOf63CharactersEndsTheRunWithItsStatus) {
    std::string longName(63, 'h');
    for (std::size_t len : {62u, 63u}) {
        std::string name(len, 'h');
        // Each pass parses a new answer file and rebuilds the navigator, so the two runs don't
        // share state.
        silent(answerFile(tmp_ / "opt", "", "clientName=\"cl1\" hostName=\"" + name + "\""));
        navigatorBefore("clientHostName");
        // Zeroed first, so the status check shows only what this screen set.
        runState().PUSH_JOB_STATUS = 0;
        auto screen = nextScreen();
        ASSERT_TRUE(screen);
        if (len == 62) {
            EXPECT_TRUE(screen->process({}));
            EXPECT_EQ(answer("clientHostName"), name);
            EXPECT_EQ(nodeAnswer("clientHostName"), name);
        } else {
            EXPECT_THROW(screen->process({}), SilentInstallExitException);
            EXPECT_EQ(runState().PUSH_JOB_STATUS, QINSTALL_FAILED_LONGER_CLIENT_NAME);
        }
    }
}

// Out-of-range ports, including one too long for any integer, get the range message with the text
// echoed. Zero, empty and non-numeric input all get the no-port message.
TEST_F(NetworkScreensTest, CommunicationsPortChecks) {
    EXPECT_EQ(checkNldPort("65536"), formatLocalizedString("PORT_RANGE_ERR_MSG", {"65536"}));
    EXPECT_EQ(checkNldPort("99999999999999999999"),
              formatLocalizedString("PORT_RANGE_ERR_MSG", {"99999999999999999999"}));
    EXPECT_EQ(checkNldPort("0"), getLocalizedString("NO_PORT_NUM_ERR_MSG"));
    EXPECT_EQ(checkNldPort(""), getLocalizedString("NO_PORT_NUM_ERR_MSG"));
    EXPECT_EQ(checkNldPort("84x"), getLocalizedString("NO_PORT_NUM_ERR_MSG"));

    // A port another instance uses is refused.
    UnixRegistryHelper("Instance002").setRegistry("Session", "nNLDPORT", std::string_view("8600"));
    // Another instance's registry entry for 8600 makes that port in use; 8605, which no instance
    // uses, passes with no error.
    EXPECT_EQ(checkNldPort("8600"), formatLocalizedString("PORT_NUM_IN_USE", {"8600"}));
    EXPECT_FALSE(checkNldPort("8605").has_value());

    // The silent screen takes the answer file's port.
    silent(answerFile(tmp_ / "opt").insert(0, ""));
    // Set after parsing, so this value is what the silent screen reads.
    installScreensMode().args->set("nldport", answerText("8610"));
    setInstallNavigator(
        std::make_unique<XMLHandler>(std::string(DZV_SOURCE_DIR) + "/resources/config/install.xml"));
    auto* parent = installNavigator().findNode("clientName");
    // A new nldPort node is added next to clientName's and made current, so the screen's answer is
    // written on it.
    auto* n = parent->parent()->appendNew("nldPort", {{"action", "installui.NLDPortSelection"},
                                                      {"showToUser", "True"},
                                                      {"stepComplete", "False"},
                                                      {"userAnswer", ""}});
    installNavigator().setCurrentNode(n);
    auto screen = controllerRegistry().create("installui.NLDPortSelection");
    EXPECT_TRUE(screen->process({}));
    EXPECT_EQ(answer("nldPort"), "8610");
    EXPECT_EQ(n->get(NAV_ATTR_ANSWER, ""), "8610");
}

// ---- Server field ---------------------------------------------------------------------

TEST_F(NetworkScreensTest, ServerFieldParsing) {
    // Entries may be split by ";", "," or spaces, and IPv6 hosts take a port in brackets. An entry
    // without a port gets 8403, e.g. "hm2" becomes {"hm2", "8403"}.
    auto p = parseServerList("hm1:8500; [fd00::1]:8600 hm2");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.servers, (std::vector<ServerEntry>{{"hm1", "8500"}, {"fd00::1", "8600"}, {"hm2", "8403"}}));

    // A newline also splits entries, and a bare unbracketed IPv6 address is taken as a host with
    // the default port.
    p = parseServerList("[fd00::2],fd00::3\nhm3:1");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.servers, (std::vector<ServerEntry>{{"fd00::2", "8403"}, {"fd00::3", "8403"}, {"hm3", "1"}}));

    // Separators alone give an empty list.
    EXPECT_TRUE(parseServerList("  ; , ").servers.empty());
    // Each bad entry follows a good "hm0", so the result must name exactly the failing entry and
    // not just fail as a whole.
    for (const char* bad : {"[fd00::1", "[fd00::1]8600", "hm1:", "hm1:abc", "hm1:65536", "hm1:0", "a=b:8400",
                            "[]:8400", "fd00::zz"}) {
        auto r = parseServerList(std::string("hm0 ") + bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.badPart, bad);
    }
    // IPv6 hosts are bracketed in the text form, and parseServerEntry reverses it.
    EXPECT_EQ(serverEntryText({"fd00::1", "8600"}), "[fd00::1]:8600");
    EXPECT_EQ(parseServerEntry("[fd00::1]:8600"), (ServerEntry{"fd00::1", "8600"}));
}

// Called with the field text, the check box, no node and an interactive flag.
TEST_F(NetworkScreensTest, ServerSelectionProcessing) {
    auto& proc = installProcessObj();
    // A port alone is refused without the check box ...
    auto r = proc.ServerSelectionController("8500", false, nullptr, false);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, getLocalizedString("SERVER_PORT_ONLY_ERR"));
    // ... and with it becomes the client's listening port.
    ASSERT_TRUE(proc.ServerSelectionController("8500", true, nullptr, false));
    EXPECT_EQ(answer("hmtoclientportnumber"), "8500");
    EXPECT_EQ(answer("hmClientName"), "@@HUBMASTER@@");
    EXPECT_EQ(answer("hmHostName"), "@@HUBMASTER@@");
    EXPECT_EQ(answer("decoupledInstall"), "0");
    EXPECT_EQ(runState().SERVER_INFO, std::optional<std::string>("8500"));
    // With the box on, a host name is refused as not being a port, and 65536 as out of range.
    EXPECT_EQ(proc.ServerSelectionController("hm1", true, nullptr, false).message,
              getLocalizedString("SERVER_PORT_ERROR"));
    EXPECT_FALSE(proc.ServerSelectionController("65536", true, nullptr, false));

    // Accepted entries are stored as normalized text, with the default port filled in for hm2.
    ASSERT_TRUE(proc.ServerSelectionController("hm1:8500; [fd00::1]:8600 hm2", false, nullptr, false));
    EXPECT_EQ(asList(inputs().get("serverList")), (AnswerList{"hm1:8500", "[fd00::1]:8600", "hm2:8403"}));
    EXPECT_EQ(answer("decoupledInstall"), "0");

    EXPECT_EQ(proc.ServerSelectionController("hm1:x", false, nullptr, false).message,
              formatLocalizedString("SERVER_NAME_INVALID", {"hm1:x"}));

    // An empty field makes the install decoupled.
    ASSERT_TRUE(proc.ServerSelectionController("  ", false, nullptr, false));
    EXPECT_EQ(answer("decoupledInstall"), "1");
    EXPECT_EQ(asList(inputs().get("serverList")), AnswerList{});

    // Interactive: no server resolves -> status and message; a later success clears the status.
    r = proc.ServerSelectionController("no-such-host.invalid", false, nullptr, true);
    EXPECT_EQ(r.message, getLocalizedString("SERVER_NAME_RESOLUTION_ERR"));
    EXPECT_EQ(runState().PUSH_JOB_STATUS, QINSTALL_UNKNOWN_HM);
    ASSERT_TRUE(proc.ServerSelectionController("localhost:8500", false, nullptr, true));
    EXPECT_EQ(runState().PUSH_JOB_STATUS, 0);
}

// fieldFromAnswerFile returns the field text and the check box state derived from the answer
// file's server and firewall info.
TEST_F(NetworkScreensTest, ServerFieldFromTheAnswerFile) {
    auto fw = [&](const std::string& attrs, const std::string& proxies = "") {
        silent(answerFile(
            tmp_ / "opt",
            R"(<HubMasterInfo><HubmasterHostInfo hostName="hm.example.com" clientName="hm"/></HubMasterInfo>
  <installFlags><firewallInstall )" +
                attrs + ">" + proxies + "</firewallInstall></installFlags>"));
        return ServerSelectionController::fieldFromAnswerFile();
    };
    // Type 0 gives host:port from the server info, or host:8403 when portNumber is missing.
    EXPECT_EQ(fw(R"(firewallConnectionType="0" portNumber="8600")"),
              std::make_pair(std::string("hm.example.com:8600"), false));
    EXPECT_EQ(fw(R"(firewallConnectionType="0")"), std::make_pair(std::string("hm.example.com:8403"), false));
    // Type 1 gives the port alone with the box checked, the same form a user enters for the
    // client's listening port.
    EXPECT_EQ(fw(R"(firewallConnectionType="1" portNumber="8500")"),
              std::make_pair(std::string("8500"), true));
    // Type 2 lists the proxies joined by ";". The IPv6 proxy is bracketed, and its empty port
    // becomes 8403.
    EXPECT_EQ(
        fw(R"(firewallConnectionType="2")",
           R"(<proxyInfo hostName="px1" portNumber="9000"/><proxyInfo hostName="fd00::5" portNumber=""/>)"),
        std::make_pair(std::string("px1:9000;[fd00::5]:8403"), false));
    // No firewall attributes behave like type 0 without a port.
    EXPECT_EQ(fw(""), std::make_pair(std::string("hm.example.com:8403"), false));
    silent(answerFile(tmp_ / "opt"));
    // Without HubMasterInfo the field is empty and the box off, which leads to a decoupled
    // install.
    EXPECT_EQ(ServerSelectionController::fieldFromAnswerFile(), std::make_pair(std::string(), false));
}

// ---- Firewall configuration files ---------------------------------------------------------

TEST_F(NetworkScreensTest, FwConfigFormats) {
    // Each server gets a gateway line and a proxy line. The gateways are numbered from the second
    // one on (@@GATEWAY@@, @@GATEWAY1@@, @@GATEWAY2@@), and IPv6 hosts appear unbracketed before
    // the port.
    std::vector<ServerEntry> three = {{"hm1", "8500"}, {"fd00::1", "8600"}, {"hm2", "8403"}};
    EXPECT_EQ(fwConfigText("cl1", three, std::nullopt, "https"),
              "[incoming]\ntunnel_ports=0\n\n[outgoing]\n"
              "cl1 @@GATEWAY@@ type=persistent proto=https nlfwd=hm1:8500 \n"
              "cl1 @@HUBMASTER@@ proxy=@@GATEWAY@@ \n"
              "cl1 @@GATEWAY1@@ type=persistent proto=https nlfwd=fd00::1:8600 \n"
              "cl1 @@HUBMASTER@@ proxy=@@GATEWAY1@@ \n"
              "cl1 @@GATEWAY2@@ type=persistent proto=https nlfwd=hm2:8403 \n"
              "cl1 @@HUBMASTER@@ proxy=@@GATEWAY2@@ \n");
    // A listening port gives the passive form: tunnel_ports is set and there is one passive line
    // with no trailing newline.
    EXPECT_EQ(fwConfigText("cl1", {}, std::string("8500"), "https"),
              "[incoming]\ntunnel_ports=8500\n\n[outgoing]\ncl1 @@HUBMASTER@@ type=passive");
    EXPECT_EQ(fwHttpProxyText("proxy.example.com", "3128"),
              "\n[http-proxy]\nhost=proxy.example.com\nport=3128\n");
}

// processServerFwConfigController writes FwConfig.txt and FwConfigInstall.txt under appDataDir
// from the server and proxy answers given earlier.
TEST_F(NetworkScreensTest, FwConfigFilesAreWrittenFromTheAnswers) {
    auto& proc = installProcessObj();
    std::string appData = tmp_ / "appdata";
    inputs().set("appDataDir", answerText(appData));
    inputs().set("clientName", answerText("cl1"));

    // Nothing given: only the empty FwConfigInstall.txt.
    ASSERT_TRUE(proc.processServerFwConfigController(nullptr));
    EXPECT_EQ(readText(appData + "/FwConfigInstall.txt"), "");
    EXPECT_FALSE(fs::exists(appData + "/FwConfig.txt"));

    ASSERT_TRUE(proc.ServerSelectionController("hm1:8500 hm2", false, nullptr, false));
    ASSERT_TRUE(proc.fwHttpProxyController("proxy.example.com", "3128", nullptr, false));
    // Proxy settings go to FwConfigInstall.txt and the gateway lines to FwConfig.txt, and
    // isFwConfig is recorded.
    ASSERT_TRUE(proc.processServerFwConfigController(nullptr));
    EXPECT_EQ(readText(appData + "/FwConfig.txt"),
              fwConfigText("cl1", {{"hm1", "8500"}, {"hm2", "8403"}}, std::nullopt, "https"));
    EXPECT_EQ(readText(appData + "/FwConfigInstall.txt"),
              "\n[http-proxy]\nhost=proxy.example.com\nport=3128\n");
    EXPECT_EQ(answer("isFwConfig"), "True");

    // The server connects to the client: the passive form replaces the file.
    ASSERT_TRUE(proc.ServerSelectionController("8500", true, nullptr, false));
    ASSERT_TRUE(proc.DecideFWHttpProxyConfig(false, nullptr));
    ASSERT_TRUE(proc.processServerFwConfigController(nullptr));
    EXPECT_EQ(readText(appData + "/FwConfig.txt"),
              "[incoming]\ntunnel_ports=8500\n\n[outgoing]\ncl1 @@HUBMASTER@@ type=passive");

    // HTTP proxy input checks.
    EXPECT_EQ(proc.fwHttpProxyController("", "3128", nullptr, false).message,
              getLocalizedString("FW_HTTPPROXY_HOST_EMPTY_ERR"));
    // An empty proxy port is refused with its own message, and a port above 65535 is refused too.
    EXPECT_EQ(proc.fwHttpProxyController("px", "", nullptr, false).message,
              getLocalizedString("FW_HTTPPROXY_PORT_EMPTY_ERR"));
    EXPECT_FALSE(proc.fwHttpProxyController("px", "70000", nullptr, false));
}

// ---- Silent walk --------------------------------------------------------------------------------

TEST_F(NetworkScreensTest, SilentDecoupledWalkThroughTheNetworkScreens) {
    // Walks every screen from Interfaces to the summary silently with a new instance and no server
    // info, so the install goes decoupled.
    silent(answerFile(tmp_ / "opt"));
    runState().NEW_INSTANCE = true;
    inputs().set("instance", answerText(INSTANCE));
    installProcessObj().instanceNumber = 1;
    navigatorBefore("Interfaces");

    std::vector<std::string> visited;
    std::string action;
    // Stops at the summary or when the navigator runs out. Every screen on the way must be
    // action-only in silent mode and must succeed.
    while (auto screen = nextScreen(&action)) {
        if (action == "installui.SummaryController") break;
        visited.push_back(action);
        ASSERT_TRUE(screen->ActionOnly) << action;
        ASSERT_TRUE(screen->process({})) << action;
    }
    EXPECT_EQ(action, "installui.SummaryController");
    // The exact order shows that the screens which talk to the server are not visited on the
    // decoupled path.
    EXPECT_EQ(visited, (std::vector<std::string>{
                           "installui.InterfacesController", "installui.ClientHostNameController",
                           "installui.ClientNameController", "installui.FleetZoneGlobalFilterSelection",
                           "installui.DecideToConfigure", "installui.ServerSelectionController",
                           "installui.DecideFWHttpProxyConfig", "installui.processServerFwConfigController",
                           "installui.DecoupledInstall"}));

    // Host and client names come from the answer file; the configure and proxy decisions are
    // stored on their nodes.
    EXPECT_EQ(answer("clientHostName"), "cl1.example.com");
    EXPECT_EQ(answer("clientName"), "cl1");
    EXPECT_EQ(answer("globalFilters"), "2");
    EXPECT_EQ(answer("decoupledInstall"), "1");
    EXPECT_EQ(answer("isFWHttpProxyConfig"), "False");
    EXPECT_EQ(nodeAnswer("configure"), "Yes");
    EXPECT_EQ(nodeAnswer("decoupledInstall"), "1");
    EXPECT_EQ(nodeAnswer("decideFWHttpProxy"), "no");
    // SERVER_INFO is set to an empty string, not left unset.
    EXPECT_EQ(runState().SERVER_INFO, std::optional<std::string>(""));
    // The screens that talk to the server were skipped, and the saved document says so.
    auto saved = xml::parseFile(tmp_ / "nav.xml");
    ASSERT_TRUE(saved);
    for (const char* key : {"FleetzoneAuthInput", "ConfigurePlan", "ConfigureClientGroup", "fwHttpProxy"})
        EXPECT_EQ(saved.root->findDescendant(key)->get(NAV_ATTR_COMPLETE, ""), "True") << key;
    EXPECT_EQ(saved.root->findDescendant("clientName")->get(NAV_ATTR_ANSWER, ""), "cl1");
    // Nothing is created under the answer file's install directory during this walk.
    EXPECT_FALSE(fs::exists(tmp_ / "opt"));  // nothing was written for a decoupled install
}

TEST_F(NetworkScreensTest, DecoupledChoiceRules) {
    auto& proc = installProcessObj();
    // A package that cannot be decoupled refuses the choice.
    proc.selectedPkgDetails = {"1002", WEBCONSOLE_PKG};
    EXPECT_EQ(proc.DecoupledInstall(true, nullptr, true).message, getLocalizedString("DECOUPLED_HM_ERR"));
    EXPECT_EQ(proc.DecoupledInstall(true, nullptr, false).message,
              getLocalizedString("NO_DECOUPLED_SUPPORT_MSG"));
    // Registering during the install is refused before anything is installed; an instance that is
    // registered already stays coupled.
    EXPECT_EQ(proc.DecoupledInstall(false, nullptr, true).message, getLocalizedString("REGISTRATION_NOT_AVAILABLE"));
    proc.configuredInstance = true;
    EXPECT_TRUE(proc.DecoupledInstall(false, nullptr, true));
    proc.configuredInstance = false;

    // Silent: without a server the install is decoupled, unless an authorization code is given,
    // which makes it coupled: the run stops at this screen.
    proc.selectedPkgDetails = {"1002"};
    // An authorization code with an empty server list makes the silent run end at the decoupled
    // screen.
    silent(answerFile(tmp_ / "opt", R"(<organizationProperties authCode="ABC123"/>)"));
    navigatorBefore("decoupledInstall");
    inputs().set("serverList", answerList({}));
    auto screen = nextScreen();
    EXPECT_THROW(screen->process({}), SilentInstallExitException);
}

TEST_F(NetworkScreensTest, DecideToConfigureFollowsTheInstance) {
    silent(answerFile(tmp_ / "opt"));
    // Concatenates the complete flags of the four follow-up nodes, each followed by a space.
    auto followUps = [&] {
        std::string out;
        for (const char* key : {"HubMasterrSelection", "fwHttpProxy", "decoupledInstall", "ConfigurePlan"})
            out += installNavigator().findNode(key)->get(NAV_ATTR_COMPLETE, "") + " ";
        return out;
    };
    // Whether the instance is new, its Session/nChatterFlag if it exists, the selected packages,
    // the expected configure answer, the expected follow-up flags and whether the instance counts
    // as configured.
    struct Case {
        bool newInstance;
        std::optional<std::string> chatter;  // Session/nChatterFlag of the existing instance
        std::vector<std::string> pkgs;
        std::string answer, followUps;
        bool configured;
    };
    // A new instance answers Yes and opens the follow-ups, except when the only package is 1118,
    // which answers No and closes them. An existing instance with the flag at 1 behaves like a new
    // one; without the flag the follow-ups stay closed and configuredInstance becomes true.
    const std::vector<Case> cases = {
        {true, std::nullopt, {"1002", "1101"}, "Yes", "False False False False ", false},
        {true, std::nullopt, {"1118"}, "No", "True True True True ", false},
        {false, std::string("1"), {"1101"}, "Yes", "False False False False ", false},
        {false, std::nullopt, {"1101"}, "Yes", "True True True True ", true},
    };
    for (const auto& c : cases) {
        // The registry is wiped each pass, so one case's entries can't leak into the next.
        fs::remove_all(facts().NLREG);
        if (c.newInstance) {
            initialize();
        } else {
            UnixRegistryHelper reg(INSTANCE);
            reg.setRegistry("Base", "dORVANEHOME", std::string_view("/opt/nl"));
            if (c.chatter) reg.setRegistry("Session", "nChatterFlag", std::string_view(*c.chatter));
            initialize(std::string(INSTANCE));
        }
        runState().NEW_INSTANCE = c.newInstance;
        setInstallProcessObj(std::make_unique<InstallerProcess>());
        installProcessObj().selectedPkgDetails = c.pkgs;
        navigatorBefore("configure");
        auto* configure = installNavigator().findNode("configure");
        // The follow-ups are first forced complete, so a "False" in the expectation proves the
        // screen reopened them.
        for (auto* n : configure->iter())  // the follow-ups of an earlier walk
            if (n != configure && n->has(NAV_ATTR_COMPLETE)) n->set(NAV_ATTR_COMPLETE, NAV_TRUE);
        auto screen = nextScreen();
        ASSERT_TRUE(screen);
        ASSERT_TRUE(screen->process({}));
        EXPECT_EQ(nodeAnswer("configure"), c.answer);
        EXPECT_EQ(followUps(), c.followUps);
        EXPECT_EQ(installProcessObj().configuredInstance, c.configured);
    }
}

// Interactive mode (no silent call): screens render their options and report refusals through
// alertHook instead of throwing.
TEST_F(NetworkScreensTest, InteractiveScreensShowAndRefuseOnTheAlertLine) {
    navigatorBefore("clientName");
    installProcessObj().instanceNumber = 2;
    auto screen = nextScreen();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->ActionOnly);
    auto r = screen->render();
    ASSERT_TRUE(r);
    auto field = std::dynamic_pointer_cast<TextOption>(r->options.at(1));
    ASSERT_TRUE(field);
    // The default client name is built from the stubbed host name and instance number 2.
    EXPECT_EQ(field->defaultVal, "testhost_2");
    std::string alerted;
    screen->alertHook = [&](const std::string& text) { alerted = text; };
    // A colon is refused, and the alert names the invalid characters.
    EXPECT_FALSE(screen->process({Value("cl:1")}));
    EXPECT_EQ(alerted, formatLocalizedString("INVALID_CHAR_CLIENTNAME",
                                             {"cl:1", std::string(INVALID_CHARS_CLIENT_NAME)}));
    EXPECT_TRUE(screen->process({Value("cl1")}));
    EXPECT_EQ(answer("clientName"), "cl1");
    // Shown again after Back: the accepted name.
    auto again = screen->render();
    EXPECT_EQ(std::dynamic_pointer_cast<TextOption>(again->options.at(1))->defaultVal, "cl1");

    // The server screen: the check box turns the field into the client's port.
    navigatorBefore("HubMasterrSelection");
    auto server = nextScreen();
    auto sr = server->render();
    auto text = std::dynamic_pointer_cast<TextOption>(sr->options.at(1));
    auto box = std::dynamic_pointer_cast<BoolOption>(sr->options.at(2));
    ASSERT_TRUE(text && box);
    // Checking the box relabels the text field and sets its default to the default tunnel port.
    box->changeVal(true);
    EXPECT_EQ(text->name, getLocalizedString("CLIENT_PORT_INPUT_LBL"));
    EXPECT_EQ(text->defaultVal, DEFAULT_TUNNEL_PORT);
    // The same port with the box off is refused; with it on it is accepted, and the node answer
    // joins the text and the box state with "|#|".
    EXPECT_FALSE(server->process({Value("8500"), Value(false)}));
    EXPECT_TRUE(server->process({Value("8500"), Value(true)}));
    EXPECT_EQ(nodeAnswer("HubMasterrSelection"), "8500|#|1");
    // Rendering again reads the node answer back into both the field and the box.
    auto shownAgain = server->render();
    EXPECT_EQ(std::dynamic_pointer_cast<TextOption>(shownAgain->options.at(1))->defaultVal, "8500");
    EXPECT_TRUE(std::dynamic_pointer_cast<BoolOption>(shownAgain->options.at(2))->selected);
}

// ---- Registration step --------------------------------------------------------------------------------

class RegisterTest : public NetworkScreensTest {
protected:
    void SetUp() override {
        NetworkScreensTest::SetUp();
        facts().NLGLOBALPROPS = tmp_ / "reg/NerolithGlobalProps";
        // Every mode change is allowed (the change list filter has its own tests).
        accessSettings().unlockSwitch = tmp_ / "unlock";
        writeText(accessSettings().unlockSwitch, "");
        resetAccessCaches();
        resetFilePermissionsLogger();
        installDir_ = tmp_ / "inst";
        fs::create_directories(installDir_ + "/Base");
        test::writeExecutable(installDir_ + "/Base/Orvane", test::standinScript("Orvane"));
        test::writeExecutable(installDir_ + "/Base/svc_ctrl", test::standinScript("svc_ctrl"));
        UnixRegistryHelper reg(INSTANCE);
        reg.setRegistry("Base", "dORVANEHOME", installDir_);
        reg.setRegistry("", "sPhysicalNodeName", "cl1");
        reg.setRegistry("Machines/cl1", "sHOSTNAME", "cl1.example.com");
        reg.setRegistry("EventManager", "dEVLOGDIR", std::string(tmp_ / "logs"));
        initialize(std::string(INSTANCE));
        inputs().set("installDir", answerText(installDir_));
        inputs().set("clientName", answerText("cl1"));
        inputs().set("clientHostName", answerText("cl1.example.com"));
        inputs().set("userSelectedPackages", answerText("1002,1101"));
        inputs().set("logDir", answerText(tmp_ / "logs"));
        standinLog_ = tmp_ / "standin.log";
        ::setenv("DZV_STANDIN_LOG", standinLog_.c_str(), 1);
        ::setenv("DZV_STANDIN_STATE", (tmp_ / "state").c_str(), 1);
        silent(answerFile(installDir_));
        navigatorBefore("registerToHubmaster");
    }
    // Resets the access and permission state before the base teardown clears everything else.
    void TearDown() override {
        resetFilePermissionsLogger();
        resetAccessCaches();
        NetworkScreensTest::TearDown();
    }
    std::string reg(const std::string& key, const std::string& name) {
        return UnixRegistryHelper(INSTANCE).getRegistry(key, name).value_or("<none>");
    }
    std::string installDir_, standinLog_;
};

// A decoupled registration as a push job: registry flags are set, a private request document is
// written, the services start and the push status becomes success.
TEST_F(RegisterTest, DecoupledRegistrationPreparesTheClientAndStartsTheServices) {
    ASSERT_TRUE(installProcessObj().ServerSelectionController("", false, nullptr, false));
    runState().IS_PUSH_PACKAGE_JOB = true;
    ::setenv("NLFWD_PID", "not-a-pid", 1);
    auto screen = nextScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->process({}));

    EXPECT_EQ(reg("Session", "nChatterFlag"), "1");
    EXPECT_EQ(reg("HubMaster", "sHMCLIENTNAME"), "@@HUBMASTER@@");
    EXPECT_EQ(reg("HubMaster", "sHMHOSTNAME"), "@@HUBMASTER@@");
    // No automatic registration is requested because the install is decoupled.
    EXPECT_EQ(reg("Session", "nAutoRegister"), "<none>");  // decoupled: no automatic registration yet

    // The install-client request document, private, recorded in the registry.
    std::string pre = installDir_ + "/Base/PreImageModeFile.xml";
    auto doc = xml::parseFile(pre);
    ASSERT_TRUE(doc) << doc.error;
    EXPECT_EQ(doc.root->tag(), "NLInstallManager_ClientSetup");
    EXPECT_EQ(doc.root->get("Operationtype", ""), "0");
    EXPECT_EQ(doc.root->findDescendant("installFlags")->get("decoupledInstall", ""), "1");
    struct stat st {};
    ASSERT_EQ(::stat(pre.c_str(), &st), 0);
    // The request document must be readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(reg("Session", "sPreImageFile"), pre);

    // Services started through the instance's service script.
    bool started = false;
    for (const auto& line : test::readLines(standinLog_))
        if (contains(line, "Orvane") && contains(line, "start") && contains(line, INSTANCE)) started = true;
    EXPECT_TRUE(started) << readText(standinLog_);
    EXPECT_TRUE(fs::exists(tmp_ / "state/Instance001/up"));

    EXPECT_EQ(runState().PUSH_JOB_STATUS, QINSTALL_SUCCESS);
    EXPECT_EQ(std::getenv("NLFWD_PID"), nullptr);
    EXPECT_EQ(nodeAnswer("registerToHubmaster"), "Complete");
    auto saved = xml::parseFile(tmp_ / "nav.xml");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.root->findDescendant("registerToHubmaster")->get(NAV_ATTR_COMPLETE, ""), "True");
}

TEST_F(RegisterTest, FailedServiceStartFailsTheStep) {
    ASSERT_TRUE(installProcessObj().ServerSelectionController("", false, nullptr, false));
    ::setenv("DZV_STANDIN_FAIL", "Orvane", 1);
    auto r =
        installProcessObj().RegisterToHubmaster(installNavigator().findNode("registerToHubmaster"), true);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, "Failed to start services. Please check the log files.");
    EXPECT_EQ(nodeAnswer("registerToHubmaster"), "");
    // Through the screen a silent run ends.
    auto screen = nextScreen();
    EXPECT_THROW(screen->process({}), SilentInstallExitException);
}

// For a push job, only a successful registration step may leave a success status; every failure
// must leave a status outside all success and success-with-warning codes.
TEST_F(RegisterTest, PushJobReportsSuccessOnlyWhenTheRegistrationStepSucceeded) {
    std::vector<std::int64_t> successCodes = {QINSTALL_SUCCESS, QUPDATE_SUCCESS, QINSTALL_BASE_PACKAGE_SUCCESS};
    successCodes.insert(successCodes.end(), INSTALL_SUCCESS_WITH_WARNING_CODES.begin(),
                        INSTALL_SUCCESS_WITH_WARNING_CODES.end());
    struct Case {
        const char* what;
        const char* server;      // "": decoupled
        const char* failStandin;  // the stand-in that fails, if any
        bool ok;
    };
    for (const Case& c : {Case{"services fail to start", "", "Orvane", false},
                          Case{"coupled: not registered", "hm1:8403", nullptr, false},
                          Case{"all works", "", nullptr, true}}) {
        runState().IS_PUSH_PACKAGE_JOB = true;
        runState().JOB_ID = "123";
        runState().PUSH_JOB_STATUS = 0;
        if (c.failStandin)
            ::setenv("DZV_STANDIN_FAIL", c.failStandin, 1);
        else
            ::unsetenv("DZV_STANDIN_FAIL");
        ASSERT_TRUE(installProcessObj().ServerSelectionController(c.server, false, nullptr, false)) << c.what;
        auto r = installProcessObj().RegisterToHubmaster(nullptr, true);
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.what << ": " << r.message;
        if (c.ok) {
            EXPECT_EQ(runState().PUSH_JOB_STATUS, QINSTALL_SUCCESS) << c.what;
        } else {
            EXPECT_EQ(std::count(successCodes.begin(), successCodes.end(), runState().PUSH_JOB_STATUS), 0)
                << c.what << ": " << runState().PUSH_JOB_STATUS;
        }
    }
}

// A coupled server list sets the auto-register and hide flags but still reports that registration
// is not available.
TEST_F(RegisterTest, CoupledRegistrationIsNotReportedAsSuccess) {
    ASSERT_TRUE(installProcessObj().ServerSelectionController("hm1:8403", false, nullptr, false));
    auto r = installProcessObj().RegisterToHubmaster(nullptr, true);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.message, getLocalizedString("REGISTRATION_NOT_AVAILABLE"));
    EXPECT_EQ(reg("Session", "nAutoRegister"), "1");
    EXPECT_EQ(reg("Session", "nHideRegisterMe"), "1");
}

TEST_F(RegisterTest, NothingToDoWhenAlreadyRegistered) {
    runState().REGISTERED_TO_HM = true;
    EXPECT_TRUE(installProcessObj().RegisterToHubmaster(nullptr, true));
    EXPECT_FALSE(fs::exists(installDir_ + "/Base/PreImageModeFile.xml"));
    EXPECT_FALSE(fs::exists(standinLog_));
}

}  // namespace
