// The per-package install screens: each screen's answers (typed, or from the
// answer file's element) against the answers and navigator records they give
// or the message they refuse with; Back and the mail server partition loop;
// passwords kept out of the log and the navigator; the post-install work that
// reads the answers; and the walk check that every screen the template or the
// package screen can insert has a controller.
#include "install/packagescreens.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "install/installerprocess.h"
#include "install/installscreens.h"
#include "install/objectstore.h"
#include "install/postinstall_agents.h"
#include "installmodel/answers.h"
#include "installmodel/passwords.h"
#include "installmodel/services.h"
#include "installmodel/silentxml.h"
#include "registry/libregistry.h"
#include "support/recordingrunner.h"
#include "support/testsupport.h"
#include "wizard/controller.h"
#include "wizard/render.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {
namespace {

using test::TempDir;

// Exported as NL_INSTALL_KEY in SetUp, together with TEST_COUNTER as NL_INSTALL_COUNTER, so every
// test of the fixture encrypts and decrypts with the same key and counter, and installEncrypt
// output from one step can be read back by installDecrypt in a later one.
const std::string TEST_KEY = "PkgScreensTestKey-0123456789abcd";
const std::string TEST_COUNTER = "000102030405060708090a0b0c0d0e0f";
// The password typed into the screens and written into answer files. The masking tests search the
// whole log and the navigator text for this exact string, so it must not occur there for any other
// reason.
const char* const SECRET = "Sw0rdfish-Secret";

// The per-package nodes as the package screen inserts them, one group each.
const char* const NAVIGATOR = R"(<install>
  <PkgAnswers>
    <pkg Id="1051">
      <DominoInput action="installui.DominoInputController" lnAgentType="DB" showToUser="True" stepComplete="False" userAnswer=""/>
      <DominoAskAnotherPartition action="installui.DominoAskAddAnotherPartiiton" lnAgentType="DB" showToUser="True" stepComplete="False" userAnswer=""/>
    </pkg>
    <pkg Id="1207">
      <Db2SharedDirectoryInput action="installui.Db2SharedDirectoryInput" showToUser="True" stepComplete="False" userAnswer=""/>
      <DB2Path Id="Db2Path" action="installui.DB2InputController" inputidlist="db2ArchivePath|db2AuditErrorPath|db2RetrievePath" showToUser="True" stepComplete="False" userAnswer=""/>
    </pkg>
    <pkg Id="1114">
      <CheckLVM action="installui.CheckLVM" showToUser="True" stepComplete="False" userAnswer=""/>
      <CheckUDEV action="installui.CheckUDEV" showToUser="True" stepComplete="False" userAnswer=""/>
      <HeadCDRInput Id="cdrType" action="installui.HeadCDRInputController" showToUser="True" stepComplete="False" userAnswer=""/>
      <CDRCacheDirectoryInput Id="cdrCacheDir" action="installui.CDRCacheDirectoryInput" showToUser="True" stepComplete="False" userAnswer=""/>
      <CDRCacheSizeInput Id="cdrCacheDirSize" action="installui.CDRCacheSizeInput" showToUser="True" stepComplete="False" userAnswer=""/>
    </pkg>
    <pkg Id="1401"><NLSBFSnapPartitionInput action="installui.NLSBFSnapPartitionInput" showToUser="True" stepComplete="False" userAnswer=""/></pkg>
    <pkg Id="1121"><TASLoginInput action="installui.TASLoginInput" inputidlist="tsaUser|tsaPasswd" showToUser="True" stepComplete="False" userAnswer=""/></pkg>
    <pkg Id="1129">
      <postGresThirdPartyInstallDir action="installui.postGresThirdPartyInstallDir" showToUser="True" stepComplete="False" userAnswer=""/>
      <postGresPort action="installui.postGresPort" showToUser="True" stepComplete="False" userAnswer=""/>
      <postGresPassword action="installui.postGresPassword" showToUser="True" stepComplete="False" userAnswer=""/>
      <edgeCredentialAndEdgePoint action="installui.edgeCredentialAndEdgePoint" inputidlist="edgeUser|edgePwd|edgeEndpoint" showToUser="True" stepComplete="False" userAnswer=""/>
      <tomCatWebServicePort action="installui.tomCatWebServicePort" showToUser="True" stepComplete="False" userAnswer=""/>
      <tomCatWebServiceURL action="installui.tomCatWebServiceURL" showToUser="True" stepComplete="False" userAnswer=""/>
      <contentStoreCache action="installui.contentStoreCache" showToUser="True" stepComplete="False" userAnswer=""/>
    </pkg>
    <pkg Id="1206">
      <SAPMaxDBConfigPath action="installui.SAPMaxDBConfigPath" showToUser="True" stepComplete="False" userAnswer=""/>
      <SAPExeDirectory action="installui.SAPExeDirectory" showToUser="True" stepComplete="False" userAnswer=""/>
    </pkg>
    <pkg Id="1119"><JumpStartDirectory action="installui.JumpStartDirectory" showToUser="True" stepComplete="False" userAnswer=""/></pkg>
    <pkg Id="1211"><cassandraVersion action="installui.CassandraVersionController" showToUser="True" stepComplete="False" userAnswer=""/></pkg>
  </PkgAnswers>
  <summary action="installui.AfterPackages" showToUser="True" stepComplete="False" userAnswer=""/>
</install>)";

// Accepts any values. It is registered for the summary node only when the real controllers leave
// it out, so next() past the last package group still lands on a screen.
class PassScreen : public InstallScreen {
public:
    bool process(const Values&) override { return true; }
};

// Each test gets its own temporary directory, a DEBUG logger writing inside it, the NAVIGATOR
// document loaded from nav.xml, a fresh run and the package screens' probes replaced by lambdas
// whose answers the tests control.
class PackageScreensTest : public ::testing::Test {
protected:
    // The key variables are set before anything can encrypt. PGPASSWORD is cleared so that the
    // checks on it see only what the postgres password screen exports.
    void SetUp() override {
        ::setenv("NL_INSTALL_KEY", TEST_KEY.c_str(), 1);
        ::setenv("NL_INSTALL_COUNTER", TEST_COUNTER.c_str(), 1);
        ::unsetenv("PGPASSWORD");
        fs::create_directories(tmp_ / "logs");
        // submit and logSince count and read the lines of this file, so every message a screen
        // logs must reach it.
        log_ = std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log"), std::string("DEBUG"));
        setLog(log_);
        RunFacts& f = facts();
        f.NLREG = tmp_ / "reg";
        f.RUNDIR = tmp_ / "rundir";
        fs::create_directories(f.RUNDIR);
        f.LOCALIZED_STRING_LOCATION = DZV_SOURCE_DIR "/resources/locale/UnixInstallerMessages.%s";
        f.ENABLE_LOCALIZATION = false;
        resetLocalizedStrings();
        // freshRun builds the navigator from this file, so it has to exist before the first
        // freshRun below.
        writeTextFile(tmp_ / "nav.xml", NAVIGATOR);
        registerInstallUiControllers(controllerRegistry());
        // Added only when the real registration did not provide it, so a real summary controller
        // is not shadowed.
        if (!controllerRegistry().contains("installui.AfterPackages"))
            controllerRegistry().add<PassScreen>("installui.AfterPackages");
        freshRun();

        // The probes are set after freshRun and apply to every later screen. LVM and udev are
        // reported absent, so CheckLVM and CheckUDEV ask their question. freeMegabytes reads
        // freeMb_ at call time, so a test may lower it before submitting, as the cache test does
        // with 2000.
        PackageScreenProbes& p = packageScreenProbes();
        p.hasLvm = [] { return false; };
        p.hasUdev = [] { return false; };
        p.freeMegabytes = [this](const std::string&) { return std::optional<long long>(freeMb_); };
        // Only port 8080 counts as taken. This gives the PORT_NUM_IN_USE cases, while 5433 and
        // 9090 are accepted.
        p.portInUse = [](int port) { return port == 8080; };
        // Records each check as "user/password@host" in verified_ and fails only for the user
        // "baduser". The failure text is fixed, and the typed cases expect it verbatim as the
        // alert.
        p.verifyObjectStore = [this](const std::string& user, const std::string& password, const std::string& host) {
            verified_.push_back(user + "/" + password + "@" + host);
            if (user == "baduser") return std::make_pair(false, std::string("Login check FAILED with error [denied]"));
            return std::make_pair(true, std::string());
        };
        // These directories are the valid targets of the accepting cases. maxdb.cfg is made as a
        // directory, and the SAP config path screen accepts it.
        for (const char* d : {"home", "data", "pg", "sapexe", "maxdb.cfg"}) fs::create_directories(tmp_ / d);
    }

    // Restores the process-wide state in the reverse order of SetUp. The registered secret values
    // are cleared so the masking of one test does not carry into the next, and the PG variables
    // are unset because the environment outlives the test.
    void TearDown() override {
        setInstallNavigator(nullptr);
        setInstallProcessObj(nullptr);
        // The typed pointer picks the initialize overload taking an optional string. Calling it
        // with nullopt leaves the answers of the next test empty.
        Answers& (*init)(std::optional<std::string>) = &dzv::initialize;
        init(std::nullopt);
        installScreensMode() = InstallScreensMode{};
        clearRegisteredSecretValues();
        ::unsetenv("PGPASSWORD");
        ::unsetenv("PGUSER");
        run_.restore();
        setLog(nullptr);
    }

    // A new run: run state, navigator, installer process, answers, interactive.
    void freshRun() {
        // PKG_INSTALL is the only run-state flag set. The installDir answer below is the base of
        // the silent defaults: the snapshot partition becomes tmp_/inst/NLSBF/cache and the
        // content store cache becomes tmp_/inst/ContentStoreCache.
        runState() = RunState{};
        runState().PKG_INSTALL = true;
        setInstallNavigator(std::make_unique<XMLHandler>(tmp_ / "nav.xml"));
        setInstallProcessObj(std::make_unique<InstallerProcess>());
        Answers& (*init)(std::optional<std::string>) = &dzv::initialize;
        init(std::nullopt);
        inputs().set("installDir", answerText(tmp_ / "inst"));
        // Each run starts interactive. silent() must be called after freshRun to switch to an
        // answer file.
        interactive();
    }

    static void writeTextFile(const std::string& path, const std::string& text) { test::writeText(path, text); }

    // Resetting args keeps an earlier silent case's answer file from being read by a typed screen.
    void interactive() {
        auto& mode = installScreensMode();
        mode.silent = false;
        mode.semiSilent = false;
        mode.args.reset();
    }
    // Wraps the given elements in a minimal answer file under clientComposition/components. An
    // empty string gives an empty components element, which the default and refusal cases use.
    // semiSilent keeps the false that interactive() set.
    void silent(const std::string& components) {
        auto& mode = installScreensMode();
        mode.silent = true;
        mode.args = SilentXMLParser::parseText("<NLInstallManager_ClientSetup Focus=\"New\"><clientComposition><components>" +
                                               components + "</components></clientComposition></NLInstallManager_ClientSetup>");
    }

    // The key is the element's tag in NAVIGATOR, such as "DominoInput". When no element matches, a
    // failure naming the key is recorded and null is returned.
    xml::Element* nodeOf(const std::string& key) {
        xml::Element* n = installNavigator().findNode(key);
        EXPECT_NE(n, nullptr) << key;
        return n;
    }
    // The screen of a node, made as the walk makes it.
    std::shared_ptr<Controller> screen(const std::string& key) {
        // The current node is set first so that the controller created next reads its own node.
        xml::Element* n = nodeOf(key);
        installNavigator().setCurrentNode(n);
        n->set(NAV_ATTR_COMPLETE, NAV_TRUE);  // as the walk marks the node it reaches
        // The controller comes from the node's action attribute. Only an InstallScreen gets
        // initialize(); any other controller is returned as created.
        auto c = controllerRegistry().create(n->get(NAV_ATTR_ACTION, ""));
        if (auto* s = dynamic_cast<InstallScreen*>(c.get())) s->initialize();
        return c;
    }
    // Processes the screen with the values; "" when accepted, else the message
    // shown on the alert line (interactive) or logged before the silent run ended.
    std::string submit(const std::string& key, const Values& values = {}) {
        // Counting the log lines first lets the silent path report only what this screen logged.
        auto c = screen(key);
        const std::size_t before = test::readLines(log_->getLogFilePath()).size();
        std::string alert;
        // The alert line is captured instead of shown. In the typed cases a refusal gives, for
        // example, DOMINO_HOME_NOT_VALID formatted with "/no/such/home".
        c->alertHook = [&](const std::string& text) { alert = text; };
        try {
            if (c->process(values)) return "";
        } catch (const SilentInstallExitException&) {
            return "<run ended> " + logSince(before);
        }
        // A refusal with no alert returns a marker rather than "", so it never matches an expected
        // acceptance.
        return alert.empty() ? "<refused without a message>" : alert;
    }
    // The log records written after the first `skip` lines.
    std::string logSince(std::size_t skip) {
        // A skip at or past the end of the file gives "". logSince(0) gives the whole log, which
        // is used in failure messages.
        auto lines = test::readLines(log_->getLogFilePath());
        std::string out;
        for (std::size_t i = skip; i < lines.size(); ++i) out += lines[i] + "\n";
        return out;
    }
    std::string answer(const std::string& field) { return inputs().text(field).value_or("<none>"); }
    std::string nodeAnswer(const std::string& key) { return nodeOf(key)->get(NAV_ATTR_ANSWER, "<none>"); }

    // tmp_ is declared first, so it is destroyed last and outlives log_, whose file lies inside
    // it.
    TempDir tmp_;
    std::shared_ptr<UnixInstallLogger> log_;
    // The free space every cache-size check sees, unless a test changes it. A 60000 MB request
    // against it is refused with "50000".
    long long freeMb_ = 50000;
    std::vector<std::string> verified_;
    test::ScopedRun run_;
};

// Builds text values in order. Choice screens are given Value(int) directly instead.
Values texts(std::initializer_list<const char*> list) {
    Values v;
    for (const char* s : list) v.push_back(Value(std::string(s)));
    return v;
}

// ---- the typed answers, screen by screen -------------------------------------------------

using Fields = std::vector<std::pair<std::string, std::string>>;

// One submission to one screen. Only the listed answer fields are checked. An empty `recorded`
// skips the node check, so a case cannot assert that a node answer is empty.
struct Case {
    Case(std::string k, Values v, std::string r, Fields a = {}, std::string rec = {})
        : key(std::move(k)), values(std::move(v)), refusal(std::move(r)), answers(std::move(a)),
          recorded(std::move(rec)) {}
    std::string key;     // the screen's node
    Values values;       // what the user gave
    std::string refusal;  // the message shown, or "" for accepted
    Fields answers;      // answers fields afterwards
    std::string recorded;  // the node's answer, when checked
};

// All cases run on one run without freshRun, so accepted answers build up, and the checks after
// the loop read their combined effects. For each screen, the refused inputs come before the
// accepted one. jps9's release file names release 9 and is refused; jps10's is accepted.
TEST_F(PackageScreensTest, TypedAnswersGiveTheirAnswersOrTheirMessage) {
    const std::string home = tmp_ / "home", data = tmp_ / "data", pg = tmp_ / "pg";
    const std::string db2 = tmp_ / "db2";
    fs::create_directories(tmp_ / "jps9");
    test::writeText(tmp_ / "jps9/.cdtoc", "PRODID=Solaris\nPRODVERS=9\n");
    fs::create_directories(tmp_ / "jps10");
    test::writeText(tmp_ / "jps10/.cdtoc", "PRODID=Solaris\nPRODVERS=10\n");
    // No arguments gives the plain localized string; arguments fill its placeholders.
    auto msg = [](const char* key, std::vector<std::string> args = {}) {
        return args.empty() ? getLocalizedString(key) : formatLocalizedString(key, args);
    };
    // Worked cases: the trailing slash of the Domino home is dropped, so the node records
    // home|#|P1|#|data. The partition question's choice 1 is "No", and the shared DB2 choice 1
    // records "0". "/usr" is refused as a DB2 path even though it is absolute. "12x" is treated
    // like an empty size. 1023 is below the destination minimum of 1024. The TAS and password
    // cases check no node answer, because that holds the encrypted form.
    const std::vector<Case> cases = {
        // Mail server partition.
        {"DominoInput", texts({"/no/such/home", "P1", "/x"}), msg("DOMINO_HOME_NOT_VALID", {"/no/such/home"})},
        {"DominoInput", texts({home.c_str(), " ", data.c_str()}), msg("DOMINO_PARTITION_EMPTY")},
        {"DominoInput", texts({home.c_str(), "P1", "/no/data"}), msg("DOMINO_DATA_NOT_VALID", {"/no/data"})},
        {"DominoInput", texts({(home + "/").c_str(), "P1", data.c_str()}), "", {{"dominoHomeDir", home}},
         home + "|#|P1|#|" + data},
        {"DominoAskAnotherPartition", {Value(1)}, "", {{"addAnotherDominoPartition", "No"}}, "No"},
        // DB2.
        {"Db2SharedDirectoryInput", {Value(1)}, "", {{"isDB2SharedLogDirectory", "0"}}, "0"},
        {"DB2Path", texts({"", "/a", "/b"}), msg("DB2_NO_INPUT_PATH")},
        {"DB2Path", texts({"rel/archive", "/a", "/b"}), msg("ABSOLUTE_PATH_ERR", {"rel/archive"})},
        {"DB2Path", texts({"/usr", "/a", "/b"}), msg("ABSOLUTE_PATH_ERR", {"/usr"})},
        {"DB2Path", texts({(db2 + "/arch").c_str(), (db2 + "/audit").c_str(), (db2 + "/retr").c_str()}), "",
         {{"db2ArchivePath", db2 + "/arch"}, {"db2AuditErrorPath", db2 + "/audit"}, {"db2RetrievePath", db2 + "/retr"}},
         db2 + "/arch|#|" + db2 + "/audit|#|" + db2 + "/retr"},
        // Replication.
        {"CheckLVM", {Value(1)}, msg("CHECK_LVM_REFUSED")},
        {"CheckLVM", {Value(0)}, "", {}, "yes"},
        {"CheckUDEV", {Value(1)}, msg("CHECK_UDEV_REFUSED")},
        {"CheckUDEV", {Value(0)}, "", {}, "yes"},
        {"HeadCDRInput", {Value(1)}, "", {{"cdrType", "1"}}, "1"},
        {"CDRCacheDirectoryInput", texts({""}), msg("CDRCACHE_EMPTYDIR_ERR")},
        {"CDRCacheDirectoryInput", texts({"cache"}), msg("ABSOLUTE_PATH_ERR", {"cache"})},
        {"CDRCacheDirectoryInput", texts({"/var/cdrcache"}), "", {{"cdrCacheDir", "/var/cdrcache"}}, "/var/cdrcache"},
        {"CDRCacheSizeInput", texts({""}), msg("CDR_SIZE_NO_INPUT")},
        {"CDRCacheSizeInput", texts({"12x"}), msg("CDR_SIZE_NO_INPUT")},
        {"CDRCacheSizeInput", texts({"1023"}), msg("CDR_LESS_SIZE_ERR", {"1024"})},  // a destination
        {"CDRCacheSizeInput", texts({"60000"}), msg("CDR_SIZE_AVAIL_ERR", {"50000"})},
        {"CDRCacheSizeInput", texts({"2048"}), "", {{"cdrCacheDirSize", "2048"}}, "2048"},
        // Snapshot partition.
        {"NLSBFSnapPartitionInput", texts({""}), msg("NLSBF_SNAP_EMPTY_DIR")},
        {"NLSBFSnapPartitionInput", texts({"snap"}), msg("ABSOLUTE_PATH_ERR", {"snap"})},
        {"NLSBFSnapPartitionInput", texts({"/var/my snap"}), msg("SPACE_DIRNAME_ERROR")},
        {"NLSBFSnapPartitionInput", texts({(tmp_ / "snap/NLSBF/cache").c_str()}), "",
         {{"NLSBFSnapPartition", tmp_ / "snap/NLSBF/cache"}}, tmp_ / "snap/NLSBF/cache"},
        // The file-system agent's account.
        {"TASLoginInput", texts({"", SECRET}), msg("TAS_USER_EMPTY_ERR")},
        {"TASLoginInput", texts({"oesadmin", ""}), msg("TAS_PWD_EMPTY_ERR")},
        {"TASLoginInput", texts({"oesadmin", SECRET}), "", {{"tsaUser", "oesadmin"}, {"tsaPasswd", SECRET}}},
        // SAP.
        {"SAPMaxDBConfigPath", texts({""}), msg("SAPMAX_NO_PATH_ERR")},
        {"SAPMaxDBConfigPath", texts({"/no/maxdb"}), msg("SAPMAX_CONFIG_ERR", {"/no/maxdb"})},
        {"SAPMaxDBConfigPath", texts({(tmp_ / "maxdb.cfg").c_str()}), "", {{"sapMAXDBConfigPath", tmp_ / "maxdb.cfg"}}},
        {"SAPExeDirectory", texts({""}), msg("SAPEXE_NOPATH_ERR")},
        {"SAPExeDirectory", texts({"/no/sapexe"}), msg("SAPEXE_DIR_NOT_EXISTS_ERR", {"/no/sapexe"})},
        {"SAPExeDirectory", texts({(tmp_ / "sapexe").c_str()}), "", {{"sapExeDir", tmp_ / "sapexe"}}},
        // Jump start.
        {"JumpStartDirectory", texts({""}), msg("JPS_DIR_ERR")},
        {"JumpStartDirectory", texts({"/no/jps"}), msg("DIR_NOT_EXISTS", {"/no/jps"})},
        {"JumpStartDirectory", texts({(tmp_ / "home").c_str()}), msg("JPS_REL_FILE_MISSING", {tmp_ / "home/.cdtoc"})},
        {"JumpStartDirectory", texts({(tmp_ / "jps9").c_str()}), msg("JPS_REL_ERR", {"9"})},
        {"JumpStartDirectory", texts({(tmp_ / "jps10").c_str()}), "", {{"jumpStartDir_SOL10UP6", tmp_ / "jps10"}}},
        // Cassandra.
        {"cassandraVersion", texts({""}), msg("CASSANDRA_ERR_VERSION_EMPTY")},
        {"cassandraVersion", texts({"4"}), msg("UNSUPPORTED_CASSANDRA_VERSION", {"4"})},
        {"cassandraVersion", texts({"3"}), "", {{"cassandraVersion", "3"}}, "3"},
        // The archive object server.
        {"postGresThirdPartyInstallDir", texts({"/no/pg"}), msg("PG_INSTALLDIR_ERR", {"/no/pg"})},
        {"postGresThirdPartyInstallDir", texts({pg.c_str()}), "", {{"postGresInstallDir", pg}}, pg},
        {"postGresPort", texts({""}), msg("NO_PORT_NUM_ERR_MSG")},
        {"postGresPort", texts({"70000"}), msg("PORT_RANGE_ERR_MSG", {"70000"})},
        {"postGresPort", texts({"0x10"}), msg("PORT_RANGE_ERR_MSG", {"0x10"})},
        {"postGresPort", texts({"8080"}), msg("PORT_NUM_IN_USE", {"8080"})},
        {"postGresPort", texts({"5433"}), "", {{"pgDBPort", "5433"}}, "5433"},
        {"postGresPassword", texts({"", ""}), msg("PG_PWD_ERR")},
        {"postGresPassword", texts({SECRET, "other"}), msg("PWD_CONFIRM_NOT_MATCH")},
        {"postGresPassword", texts({SECRET, SECRET}), "", {{"pgsuperUserPasswd", SECRET}}},
        {"edgeCredentialAndEdgePoint", texts({"", SECRET, SECRET, "store1"}), msg("EDGE_CONFIG_USER_ERR")},
        {"edgeCredentialAndEdgePoint", texts({"edge", "", "", "store1"}), msg("EDGE_CONFIG_PWD_ERR")},
        {"edgeCredentialAndEdgePoint", texts({"edge", SECRET, SECRET, ""}), msg("EDGE_CONFIG_ENDPOINT_ERR")},
        {"edgeCredentialAndEdgePoint", texts({"edge", SECRET, SECRET, "bad host"}), msg("EDGE_CONFIG_ENDPOINT_ERR")},
        {"edgeCredentialAndEdgePoint", texts({"edge", SECRET, "other", "store1"}), msg("PWD_CONFIRM_NOT_MATCH")},
        {"edgeCredentialAndEdgePoint", texts({"baduser", SECRET, SECRET, "store1"}),
         "Login check FAILED with error [denied]"},
        {"edgeCredentialAndEdgePoint", texts({"edge", SECRET, SECRET, "store1"}), "",
         {{"edgeUser", "edge"}, {"edgeEndpoint", "store1"}}},
        {"tomCatWebServicePort", texts({"8080"}), msg("PORT_NUM_IN_USE", {"8080"})},
        {"tomCatWebServicePort", texts({"9090"}), "", {{"tomCatWebServicePort", "9090"}}, "9090"},
        {"tomCatWebServiceURL", texts({"  "}), msg("TOMCAT_URL_EMPTY_ERR")},
        {"tomCatWebServiceURL", texts({"http://store1:9090/objsrv"}), "",
         {{"tomCatWebServiceURL", "http://store1:9090/objsrv"}}},
        {"contentStoreCache", texts({""}), msg("CONTENT_STOR_EMPTY_DIR")},
        {"contentStoreCache", texts({"/var/cs"}), "", {{"contentStoreCacheDir", "/var/cs"}}, "/var/cs"},
    };
    for (const Case& c : cases) {
        // The trace names the screen and its first text value. For choice values it shows only the
        // key.
        SCOPED_TRACE(c.key + " " + (c.values.empty() || !c.values[0].isText() ? "" : c.values[0].text()));
        // The cache sizes of a destination.
        if (c.key == "CDRCacheSizeInput") inputs().set("cdrType", answerText("1"));
        EXPECT_EQ(submit(c.key, c.values), c.refusal);
        for (const auto& [field, value] : c.answers) EXPECT_EQ(answer(field), value) << field;
        // Only cases with a non-empty expected record check the node's userAnswer.
        if (!c.recorded.empty()) {
            EXPECT_EQ(nodeAnswer(c.key), c.recorded);
        }
    }
    // What the accepted answers made.
    EXPECT_EQ(inputs().lndbmap, (DominoMap{{1, {home, "P1", data}}}));
    // Accepting the DB2 paths creates the three directories.
    for (const char* d : {"arch", "audit", "retr"}) EXPECT_TRUE(fs::is_directory(db2 + "/" + d)) << d;
    EXPECT_TRUE(fs::is_directory(tmp_ / "snap/NLSBF/cache"));
    // Accepting version 3 sets this flag.
    EXPECT_TRUE(runState().NEED_CONFIG_CASSANDRA);  // a version new to the instance
    // The last probe call comes from the accepting edge case. The "baduser" case ran earlier and
    // is not the last entry.
    EXPECT_EQ(verified_.back(), std::string("edge/") + SECRET + "@store1");
    // PGPASSWORD was cleared in SetUp, so only the accepted postgres password screen can have
    // exported it.
    const char* pgEnv = ::getenv("PGPASSWORD");
    EXPECT_STREQ(pgEnv ? pgEnv : "", SECRET);
}

// With 2000 MB free, the source role (choice 0) needs 3072 MB. The directory screen reports the
// path, the free 2000 and the 3072 needed, and a size of 2000 is refused against 3072. After
// switching to destination (choice 1), the minimum is 1024, so both are accepted.
TEST_F(PackageScreensTest, CacheSpaceAndSizeFollowTheRole) {
    freeMb_ = 2000;
    // A source needs the larger cache: 2000 MB free is too little.
    EXPECT_EQ(submit("HeadCDRInput", {Value(0)}), "");
    EXPECT_EQ(submit("CDRCacheDirectoryInput", texts({"/var/cdr"})),
              formatLocalizedString("CDRCACHE_LESSSPACE_ERR", {"/var/cdr", "2000", "3072"}));
    EXPECT_EQ(submit("CDRCacheSizeInput", texts({"2000"})), formatLocalizedString("CDR_LESS_SIZE_ERR", {"3072"}));
    // A destination needs 1024 MB.
    EXPECT_EQ(submit("HeadCDRInput", {Value(1)}), "");
    EXPECT_EQ(submit("CDRCacheDirectoryInput", texts({"/var/cdr"})), "");
    EXPECT_EQ(submit("CDRCacheSizeInput", texts({"2000"})), "");
    // 2000 is both the free space and the size given here.
    EXPECT_EQ(installProcessObj().CDRCacheDirSpace, 2000);
    // Set by HeadCDRInput choice 1.
    EXPECT_TRUE(installProcessObj().isCDRTypeDestination);
}

// When the probes report the support present, each check screen is action-only. It accepts no
// values and leaves its node answer at the "" of NAVIGATOR.
TEST_F(PackageScreensTest, ReplicationChecksAreSkippedWhenTheSupportIsThere) {
    packageScreenProbes().hasLvm = [] { return true; };
    packageScreenProbes().hasUdev = [] { return true; };
    for (const char* key : {"CheckLVM", "CheckUDEV"}) {
        auto c = screen(key);
        EXPECT_TRUE(c->ActionOnly) << key;
        EXPECT_TRUE(c->process({})) << key;
        EXPECT_EQ(nodeAnswer(key), "") << key;
    }
}

// ---- the answer file's elements -------------------------------------------------------------

struct SilentCase {
    // One fresh silent run that processes `keys` in order and stops at the first refusal.
    SilentCase(std::string c, std::vector<std::string> k, std::string r, Fields a = {})
        : components(std::move(c)), keys(std::move(k)), refusal(std::move(r)), answers(std::move(a)) {}
    std::string components;         // the answer file's elements under components
    std::vector<std::string> keys;  // the screens processed, in order
    std::string refusal;            // the logged message that ended the run, or "" when all passed
    Fields answers;
};

// The encrypted SECRET goes into the objectServer element's edgePwd. The accepting case expects
// both edgePwd and edgeEncPwd to keep that encrypted text, while "not-hex" cannot be decrypted and
// ends the run.
TEST_F(PackageScreensTest, AnswerFileElementsGiveTheAnswersOrEndTheRun) {
    const std::string home = tmp_ / "home", data = tmp_ / "data", pg = tmp_ / "pg";
    auto enc = installEncrypt(SECRET);
    ASSERT_TRUE(enc && enc.value);
    // With no element of their own, the CDR screens fall back to DEFAULT_CDR_CACHE_DIR and 3072
    // MB, and the snapshot partition to tmp_/inst/NLSBF/cache. A cdrDriver element gives cdrType
    // "2". Screens with no default, such as the TAS login, postgres password and SAP MaxDB path,
    // end the run instead.
    const std::vector<SilentCase> cases = {
        {R"(<lotusNotesDB><instanceList binaryPath=")" + home + R"(/" instanceName="P1" path=")" + data +
             R"("/></lotusNotesDB>)",
         {"DominoInput", "DominoAskAnotherPartition"}, "", {{"dominoHomeDir", home}, {"addAnotherDominoPartition", "No"}}},
        {R"(<lotusNotesDB><instanceList binaryPath="/no/home" instanceName="P1" path=")" + data + R"("/></lotusNotesDB>)",
         {"DominoInput"}, getLocalizedString("DOMINO_HOME_NOT_VALID")},
        {"", {"DominoInput"}, getLocalizedString("DOMINO_PARTITION_EMPTY")},
        {R"(<db2 db2ArchivePath=")" + (tmp_ / "d/a") + R"(" db2RetrievePath=")" + (tmp_ / "d/r") +
             R"(" db2AuditErrorPath=")" + (tmp_ / "d/e") + R"("/>)",
         {"Db2SharedDirectoryInput", "DB2Path"}, "",
         {{"isDB2SharedLogDirectory", "1"}, {"db2ArchivePath", tmp_ / "d/a"}, {"db2AuditErrorPath", tmp_ / "d/e"},
          {"db2RetrievePath", tmp_ / "d/r"}}},
        {R"(<db2 db2ArchivePath="/d/a"/>)", {"Db2SharedDirectoryInput", "DB2Path"},
         getLocalizedString("DB2_NO_SHARED_PATH")},
        {R"(<cdrDriver logFileLocation="/var/cdrlog" RolCacheMaxDiskSize="4096"/>)",
         {"CheckLVM", "CheckUDEV", "HeadCDRInput", "CDRCacheDirectoryInput", "CDRCacheSizeInput"}, "",
         {{"cdrType", "2"}, {"cdrCacheDir", "/var/cdrlog"}, {"cdrCacheDirSize", "4096"}}},
        {"", {"HeadCDRInput", "CDRCacheDirectoryInput", "CDRCacheSizeInput"}, "",
         {{"cdrCacheDir", DEFAULT_CDR_CACHE_DIR}, {"cdrCacheDirSize", "3072"}}},
        {"", {"NLSBFSnapPartitionInput"}, "", {{"NLSBFSnapPartition", tmp_ / "inst/NLSBF/cache"}}},
        {R"(<novellFS><userAccount userName="oesadmin" password=")" + std::string(SECRET) + R"("/></novellFS>)",
         {"TASLoginInput"}, "", {{"tsaUser", "oesadmin"}, {"tsaPasswd", SECRET}}},
        {"", {"TASLoginInput"}, getLocalizedString("TAS_USER_EMPTY_ERR")},
        {R"(<oracleSAP sapExeDirectory=")" + (tmp_ / "sapexe") + R"("/>)", {"SAPExeDirectory"}, "",
         {{"sapExeDir", tmp_ / "sapexe"}}},
        {R"(<kestrel jumpStartDir="/no/jps"/>)", {"JumpStartDirectory"}, getLocalizedString("DIR_NOT_EXISTS")},
        {R"(<cassInfo version="2"/>)", {"cassandraVersion"}, "", {{"cassandraVersion", "2"}}},
        {R"(<cassInfo version="5"/>)", {"cassandraVersion"}, getLocalizedString("UNSUPPORTED_CASSANDRA_VERSION")},
        {R"(<objectServer postGresInstallDir=")" + pg + R"(" edgeUser="edge" edgePwd=")" + *enc.value +
             R"(" edgeEndpoint="store1" objSrvWebServicePort="9090" objSrvWebServiceURL="http://store1/objsrv"/>)",
         {"postGresThirdPartyInstallDir", "edgeCredentialAndEdgePoint", "tomCatWebServicePort", "tomCatWebServiceURL"},
         "",
         {{"postGresInstallDir", pg}, {"edgeUser", "edge"}, {"edgePwd", *enc.value}, {"edgeEncPwd", *enc.value},
          {"edgeEndpoint", "store1"}, {"tomCatWebServicePort", "9090"}, {"tomCatWebServiceURL", "http://store1/objsrv"}}},
        {R"(<objectServer edgeUser="edge" edgePwd="not-hex" edgeEndpoint="store1"/>)", {"edgeCredentialAndEdgePoint"},
         getLocalizedString("EDGE_CONFIG_PASSWD_DECRYPT_ERR")},
        // Screens without an element of their own: their defaults, or a refusal when there is none.
        {"", {"postGresPort", "contentStoreCache"}, "",
         {{"pgDBPort", "5432"}, {"contentStoreCacheDir", tmp_ / "inst/ContentStoreCache"}}},
        {"", {"postGresPassword"}, getLocalizedString("PG_PWD_ERR")},
        {"", {"SAPMaxDBConfigPath"}, getLocalizedString("SAPMAX_NO_PATH_ERR")},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.components);
        // Each case starts from a new navigator, answers and run state, so no answer from an
        // earlier case is seen.
        freshRun();
        silent(c.components);
        std::string refused;
        for (const auto& key : c.keys) {
            // In silent mode a refusal returns the "<run ended>" text with the log, so any
            // non-empty result stops the case.
            refused = submit(key);
            if (!refused.empty()) break;
        }
        // For a refusal, only the message text before its first "%s" is searched in what was
        // logged. For example, DIR_NOT_EXISTS matches without knowing the path that filled it.
        if (c.refusal.empty()) {
            EXPECT_EQ(refused, "");
        } else {
            // The English message (placeholders aside) is the last error of the log.
            EXPECT_NE(refused.find(split(c.refusal, "%s")[0]), std::string::npos) << refused;
        }
        // The fields are checked even after a refusal, so a case can confirm what was set before
        // the run ended.
        for (const auto& [field, value] : c.answers) EXPECT_EQ(answer(field), value) << field;
    }
}

// ---- Back, the partition loop, masking ----------------------------------------------------

TEST_F(PackageScreensTest, BackOffersTheAcceptedAnswerButNeverAPassword) {
    // The TAS and DB2 answers are accepted first, so their nodes hold recorded answers.
    ASSERT_EQ(submit("TASLoginInput", texts({"oesadmin", SECRET})), "");
    ASSERT_EQ(submit("DB2Path", texts({(tmp_ / "a").c_str(), (tmp_ / "b").c_str(), (tmp_ / "c").c_str()})), "");
    // A screen made again for its node (Back, resume) starts from the recorded answer.
    auto tas = std::dynamic_pointer_cast<PackageInputScreen>(screen("TASLoginInput"));
    // The cast is checked because the following lines depend on the package input screen
    // interface.
    ASSERT_TRUE(tas);
    // The user comes back, but the password field is offered empty.
    EXPECT_EQ(tas->defaults(), (std::vector<std::string>{"oesadmin", ""}));
    auto db2 = std::dynamic_pointer_cast<PackageInputScreen>(screen("DB2Path"));
    // Every DB2 path comes back in input order.
    EXPECT_EQ(db2->defaults(), (std::vector<std::string>{tmp_ / "a", tmp_ / "b", tmp_ / "c"}));
    // The masked field is a password field, left out of the wizard's trace.
    auto r = tas->render();
    ASSERT_EQ(r->options.size(), 3u);  // message, user, password
    // Option 0 is the message, so the password is option 2.
    EXPECT_STREQ(r->options[2]->modelType(), "PasswordTextOption");
    // hide_args counts the values, not the options: the password is value 1 of the two given.
    EXPECT_EQ(tas->hide_args, (std::vector<std::size_t>{1}));
}

TEST_F(PackageScreensTest, PasswordsReachNeitherTheLogNorTheNavigatorInClear) {
    // Accepting these three screens registers their passwords, so even the direct info line below
    // is expected to be masked.
    ASSERT_EQ(submit("TASLoginInput", texts({"oesadmin", SECRET})), "");
    ASSERT_EQ(submit("postGresPassword", texts({SECRET, SECRET})), "");
    ASSERT_EQ(submit("edgeCredentialAndEdgePoint", texts({"edge", SECRET, SECRET, "store1"})), "");
    getLog().info(std::string("answers: ") + SECRET);  // anything that slips through is masked
    for (const auto& line : test::readLines(log_->getLogFilePath()))
        EXPECT_EQ(line.find(SECRET), std::string::npos) << line;
    // The serialized navigator must not contain the clear password either.
    const std::string doc = installNavigator().getXMLAsString();
    EXPECT_EQ(doc.find(SECRET), std::string::npos);
    // The navigator keeps the installer's form, which gives the password back.
    auto parts = split(nodeAnswer("TASLoginInput"), INPUT_FIELD_VALUE_SEP);
    ASSERT_EQ(parts.size(), 2u);
    auto clear = installDecrypt(parts[1]);
    ASSERT_TRUE(clear && clear.value);
    EXPECT_EQ(*clear.value, SECRET);
    // The edgePwd answer keeps the encrypted form, which decrypts to SECRET.
    auto edge = installDecrypt(answer("edgePwd"));
    ASSERT_TRUE(edge && edge.value);
    EXPECT_EQ(*edge.value, SECRET);
}

TEST_F(PackageScreensTest, AResumedInstallHasThePasswordsAndChoicesOfTheKilledRun) {
    ASSERT_EQ(submit("TASLoginInput", texts({"oesadmin", SECRET})), "");
    ASSERT_EQ(submit("postGresPassword", texts({SECRET, SECRET})), "");
    ASSERT_EQ(submit("HeadCDRInput", {Value(1)}), "");
    ASSERT_EQ(submit("Db2SharedDirectoryInput", {Value(1)}), "");
    ASSERT_EQ(submit("cassandraVersion", texts({"2"})), "");
    ASSERT_EQ(submit("edgeCredentialAndEdgePoint", texts({"edge", SECRET, SECRET, "store1"})), "");
    ASSERT_EQ(submit("DominoInput", texts({(tmp_ / "home").c_str(), "P1", (tmp_ / "data").c_str()})), "");
    // A second partition through "add another": both come back, not only the last one typed.
    fs::create_directories(tmp_ / "data2");
    {
        // A new controller for the same node starts the loop again. Its next() is the partition
        // question, and "yes" (choice 0) leads to another DominoInput that records partition 2.
        auto input = screen("DominoInput");
        auto ask = input->next();
        ASSERT_TRUE(ask->process({Value(0)}));  // yes
        auto again = ask->next();
        ASSERT_TRUE(again->process(texts({(tmp_ / "home").c_str(), "P2", (tmp_ / "data2").c_str()})));
    }
    // Kept so the restored encrypted text can be compared exactly.
    const std::string edgeEnc = answer("edgePwd");
    // A new run: fresh answers from the document, a fresh process object.
    ::unsetenv("PGPASSWORD");
    runState().NEED_CONFIG_CASSANDRA = false;
    Answers& (*init)(std::optional<std::string>) = &dzv::initialize;
    init(std::nullopt);
    setInstallProcessObj(std::make_unique<InstallerProcess>());
    // The answers are rebuilt from the document first, then the process object restores the
    // package screens' results. The test runs them in this order.
    inputs().updateAnswersFromDocument(installNavigator().root());
    installProcessObj().restorePackageScreenAnswers();
    EXPECT_EQ(answer("tsaUser"), "oesadmin");
    // The clear password comes back from the encrypted node answer.
    EXPECT_EQ(answer("tsaPasswd"), SECRET);
    EXPECT_EQ(answer("pgsuperUserPasswd"), SECRET);
    const char* pgEnv = ::getenv("PGPASSWORD");
    EXPECT_STREQ(pgEnv ? pgEnv : "", SECRET);
    EXPECT_TRUE(installProcessObj().isCDRTypeDestination);
    // Db2SharedDirectoryInput choice 1 gives false, matching the "0" it records.
    EXPECT_FALSE(installProcessObj().isDB2SharedLogDirectory);
    // True again, although it was reset to false before the restore.
    EXPECT_TRUE(runState().NEED_CONFIG_CASSANDRA);
    EXPECT_EQ(answer("cassandraVersion"), "2");
    EXPECT_EQ(answer("edgeUser"), "edge");
    EXPECT_EQ(answer("edgePwd"), edgeEnc);
    EXPECT_EQ(answer("edgeEncPwd"), edgeEnc);
    EXPECT_EQ(answer("edgeEndpoint"), "store1");
    // Both partitions come back, including the one added through the question.
    EXPECT_EQ(inputs().lndbmap, (DominoMap{{1, {tmp_ / "home", "P1", tmp_ / "data"}},
                                           {2, {tmp_ / "home", "P2", tmp_ / "data2"}}}));
}

TEST_F(PackageScreensTest, AnotherPartitionAsksAgainAndBackReplacesTheSamePartition) {
    const std::string home = tmp_ / "home", data = tmp_ / "data";
    fs::create_directories(tmp_ / "data2");
    // Drives the controllers directly through next() and previous(), as the wizard's navigation
    // would.
    auto input = screen("DominoInput");
    ASSERT_TRUE(input->process(texts({home.c_str(), "P1", data.c_str()})));
    auto ask = input->next();
    ASSERT_EQ(ask->name(), "installui.DominoAskAddAnotherPartiiton");
    ASSERT_TRUE(ask->process({Value(0)}));  // yes
    auto again = ask->next();
    ASSERT_EQ(again->name(), "installui.DominoInputController");
    auto second = std::dynamic_pointer_cast<PackageInputScreen>(again);
    // The added partition starts with empty defaults, not with the values of the first partition.
    EXPECT_EQ(second->defaults(), (std::vector<std::string>{"", "", ""}));
    ASSERT_TRUE(again->process(texts({home.c_str(), "P2", (tmp_ / "data2").c_str()})));
    // Back to the second partition and a changed name: the same entry changes.
    auto askAgain = again->next();
    ASSERT_EQ(askAgain->name(), "installui.DominoAskAddAnotherPartiiton");
    // Back from the question returns the same controller object that recorded partition 2.
    ASSERT_EQ(askAgain->previous(), again);
    // Processing it again with a new name replaces entry 2 instead of adding an entry 3.
    ASSERT_TRUE(again->process(texts({home.c_str(), "P2b", (tmp_ / "data2").c_str()})));
    askAgain = again->next();  // the changed answer re-opens the walk from here
    ASSERT_EQ(askAgain->name(), "installui.DominoAskAddAnotherPartiiton");
    EXPECT_EQ(inputs().lndbmap,
              (DominoMap{{1, {home, "P1", data}}, {2, {home, "P2b", tmp_ / "data2"}}}));
    // "No" goes on past the group.
    ASSERT_TRUE(askAgain->process({Value(1)}));
    auto after = askAgain->next();
    ASSERT_TRUE(after);
    // Past the Domino group, the walk enters the next package group, starting with pkg 1207's
    // first screen.
    EXPECT_EQ(after->name(), "installui.Db2SharedDirectoryInput");
    // Back to the first question and "no" after all: the second partition goes again.
    ASSERT_TRUE(ask->process({Value(1)}));
    EXPECT_EQ(inputs().lndbmap, (DominoMap{{1, {home, "P1", data}}}));
    ASSERT_EQ(ask->next()->name(), "installui.Db2SharedDirectoryInput");
}

// ---- post-install ------------------------------------------------------------------------------

TEST_F(PackageScreensTest, SnapshotPartitionAndObjectServerLinkFollowTheAnswers) {
    // The install tree needs a Base directory for the registry and object-link steps below.
    const std::string inst = tmp_ / "inst";
    fs::create_directories(inst + "/Base");
    Answers& a = inputs();
    a.set("instance", answerText("Instance001"));
    runState().SETUP_INSTANCE = "Instance001";
    a.set("logDir", answerText(tmp_ / "logs"));
    a.set("NLSBFSnapPartition", answerText(tmp_ / "snapdir"));
    // The third member is left empty here.
    InstanceDirs d{"Instance001", inst, std::nullopt};
    // Accepting creates the snapshot directory and records it in the instance registry under
    // HotspotSnapshotAgent.
    ASSERT_TRUE(postinstallSnapshot(d).ok);
    EXPECT_TRUE(fs::is_directory(tmp_ / "snapdir"));
    EXPECT_EQ(UnixRegistryHelper("Instance001").getRegistry("HotspotSnapshotAgent", "sSNAPPART"),
              std::optional<std::string>(tmp_ / "snapdir"));

    auto enc = installEncrypt(SECRET);
    ASSERT_TRUE(enc && enc.value);
    // The base home recorded here is where configureObjectLink finds the Base script, which is why
    // the expected argv below starts with inst/Base.
    UnixRegistryHelper("Instance001").setRegistry("Base", "dORVANEHOME", inst);  // the base records
    a.set("version", answerText("11.0.0"));
    a.set("build", answerText("BUILD80"));
    a.set("tomCatWebServicePort", answerText("9090"));
    a.set("tomCatWebServiceURL", answerText("http://store1/objsrv"));
    a.set("postGresInstallDir", answerText(tmp_ / "pg"));
    a.set("edgeUser", answerText("edge"));
    // The answers keep the encrypted password, and the properties file below is expected to hold
    // it in clear.
    a.set("edgePwd", answerText(*enc.value));
    a.set("edgeEndpoint", answerText("store1"));
    auto runner = std::make_shared<test::RecordingCommandRunner>();
    std::string settingsSeen;
    // While `scoped` lives, commands go to the recording runner instead of running.
    test::ScopedCommandRunner scoped(runner);
    auto linked = configureObjectLink();
    // On failure, the message and the whole log are printed.
    ASSERT_TRUE(linked.ok) << linked.message << logSince(0);
    auto calls = runner->of("saparchive_install");
    // The install script is expected to run exactly once.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{inst + "/Base/saparchive_install", "1",
                                                       facts().RUNDIR + "/saparchive.tmp"}));
    // The script's output goes to SAInstall.log in the logDir answer.
    EXPECT_EQ(calls[0].outputFile, std::optional<std::string>(tmp_ / "logs/SAInstall.log"));
    // The settings file handed to the script is gone after the call.
    EXPECT_FALSE(fs::exists(facts().RUNDIR + "/saparchive.tmp"));  // removed afterwards
    const std::string props = inst + "/OBJSRV/saparchive.properties";
    auto lines = test::readLines(props);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("edgePwd=") + SECRET), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "port=9090"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Instance=Instance001"), lines.end());
    struct stat st {};
    ASSERT_EQ(::stat(props.c_str(), &st), 0);
    // The properties file holds the clear password and is expected to be readable by its owner
    // only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A failing install script fails the step.
    runner->answer({"saparchive_install"}, test::RecordingCommandRunner::exited(3));
    EXPECT_FALSE(configureObjectLink().ok);
}

TEST(ObjectStoreLogin, RequestAndVerdict) {
    // A double quote in the user name is escaped as &quot; in the request attribute.
    const std::string req = objectStoreLoginRequest("a\"b", "pw");
    EXPECT_NE(req.find("username=\"a&quot;b\""), std::string::npos) << req;
    EXPECT_NE(req.find("password=\"cHc=\""), std::string::npos) << req;  // Base64 of "pw"
    // A response with no errList counts as a successful login.
    EXPECT_TRUE(objectStoreLoginVerdict("<DM2ContentIndexing_CheckCredentialResp/>").first);
    auto failed = objectStoreLoginVerdict(R"(<Resp><errList errLogMessage="denied" errorCode="5"/></Resp>)");
    EXPECT_FALSE(failed.first);
    // The error message and the error code from errList both go into the text. The fixture's probe
    // returns only the first part.
    EXPECT_EQ(failed.second, "Login check FAILED with error [denied], error code [5]");
    // Text that is not XML counts as a failed login.
    EXPECT_FALSE(objectStoreLoginVerdict("not xml").first);
    // A space or a leading hyphen makes the host invalid; a dotted, hyphenated name is valid.
    EXPECT_FALSE(isValidEndpointHost("host name"));
    EXPECT_FALSE(isValidEndpointHost("-x"));
    EXPECT_TRUE(isValidEndpointHost("store-1.example.com"));
}

// ---- the walk check ------------------------------------------------------------------------

TEST(InstallWalkCheck, EveryNodeTheTemplateOrThePackageScreenInsertsHasAController) {
    // The full set of install controllers is registered here, not only the install UI screens,
    // since the template also names the others.
    registerInstallControllers();
    std::set<std::string> actions;
    auto tmpl = xml::parseFile(DZV_SOURCE_DIR "/resources/config/install.xml");
    ASSERT_TRUE(tmpl) << tmpl.error;
    // Every element carrying an action attribute adds its action. The set keeps each action once.
    for (const xml::Element* e : std::as_const(*tmpl.root).iter())
        if (e->has(NAV_ATTR_ACTION)) actions.insert(e->get(NAV_ATTR_ACTION, ""));
    // Every id from 1000 to 1999 is asked for its inserted screens, so ids outside that range are
    // not checked.
    for (int id = 1000; id <= 1999; ++id)
        for (const auto& a : packageScreenActions(std::to_string(id))) actions.insert(a);
    std::vector<std::string> missing;
    for (const auto& a : actions)
        if (!controllerRegistry().contains(a)) missing.push_back(a);
    // All actions without a controller are listed at once, not just the first one found.
    EXPECT_TRUE(missing.empty()) << "nodes without a controller: " << join(missing, ", ");
    // Every per-package screen of the package screen is one of this part's.
    for (const char* pkg : {"1051", "1207", "1114", "1401", "1121", "1129", "1211", "1119"})
        for (const auto& a : packageScreenActions(pkg))
            EXPECT_TRUE(controllerRegistry().contains(a)) << a;
}

}  // namespace
}  // namespace dzv
