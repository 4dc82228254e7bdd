/*
 * Tests the silent-install answer-file reader and the answers object that reads instance settings
 * from a registry kept as files. For each test the fixture points the registry root and the
 * install log at a temporary directory, turns ROM mode off, clears three environment variables and
 * restores the process-wide run state afterwards. Answer-file tests pass documents built by doc()
 * to SilentXMLParser, either as text or as a file, then check the SilentInstallArgs fields, the
 * run state, the environment and the log. Answers tests write .properties files into the temporary
 * registry and check how get() chooses between registry, set and default values, and which values
 * are kept after the first read.
 */
#include "installmodel/answers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "installmodel/passwords.h"
#include "installmodel/silentxml.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using namespace dzv;
using dzv::test::readText;
using dzv::test::TempDir;
using dzv::test::writeText;

namespace {

// Wraps the body in the root element the reader expects. By default the root sets Focus to "New",
// so a caller that passes its own rootAttrs must repeat Focus if the document should stay usable,
// as DocumentElementAttributes does.
std::string doc(const std::string& body, const std::string& rootAttrs = R"(Focus="New")") {
    return "<NLInstallManager_ClientSetup " + rootAttrs + ">" + body + "</NLInstallManager_ClientSetup>";
}

// Short form so expectations read txt("x") instead of answerText("x").
AnswerValue txt(const char* s) { return answerText(s); }

// Saves and restores the process-wide state the reader touches, points the
// registry root and the log at a temporary directory.
class AnswersTest : public ::testing::Test {
protected:
    // NLREG and ROM must be set before any parse, because the reader looks up the Focus instance
    // in the registry and picks the dialog table from the ROM flag. The logs directory is created
    // first so the logger has somewhere to write.
    void SetUp() override {
        facts().NLREG = tmp_ / "NeroLithRegistry";
        facts().ROM = false;
        env_.emplace(std::vector<std::string>{"NL_START_ROM", "NL_SH_CLI", "NL_START_SERVICE"});
        fs::create_directories(tmp_ / "logs");
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log")));
    }
    // restore() undoes the run-state flags that parses change, as RunFlagsFromTheFile relies on.
    // Resetting the optional ends the cleared-environment scope before the temporary directory
    // goes away.
    void TearDown() override {
        run_.restore();
        env_.reset();
    }
    // Returns empty text while nothing has been logged, so find() checks give npos instead of
    // failing on a missing file.
    std::string logText() const {
        std::string p = tmp_ / "logs/install.log";
        return fs::exists(p) ? readText(p) : std::string();
    }
    // Writes "name value" lines into <instance>/<key>/.properties.
    void regWrite(const std::string& instance, const std::string& key, const std::string& lines) {
        // An empty key writes the instance's own .properties. For example regWrite("Instance001",
        // "", ...) writes under Orvane/Instance001, which is where RegistryFallbacks puts the node
        // name and the OEM id.
        std::string dir = tmp_ / ("NeroLithRegistry/Orvane/" + instance + (key.empty() ? "" : "/" + key));
        fs::create_directories(dir);
        writeText(dir + "/.properties", lines);
    }

    // Holds the registry root, the logs directory and every answer or navigator file the tests
    // write.
    TempDir tmp_;
    test::ScopedRun run_;
    // Optional so that TearDown can end the environment scope explicitly.
    std::optional<test::ClearedEnvironment> env_;
};

// ---- the answer file ----------------------------------------------------------

TEST_F(AnswersTest, MinimalFileKeepsTheDefaults) {
    // With an empty body, instance comes from Focus ("New"), not from the defaults record's
    // "Instance001". Every other field keeps its default or is read as absent.
    SilentInstallArgs a = SilentXMLParser::parseText(doc(""));
    EXPECT_EQ(a.get("instance"), txt("New"));
    EXPECT_EQ(a.get("JobID"), txt("0"));
    EXPECT_EQ(a.get("oemid"), answerInt(1));
    EXPECT_EQ(a.get("insdir"), txt("/opt"));
    EXPECT_EQ(a.get("logdir"), txt("/var/log"));
    EXPECT_EQ(a.get("recommend"), answerBool(false));
    EXPECT_EQ(a.get("updateHMDB"), answerBool(false));
    EXPECT_EQ(a.get("globalfilters"), answerInt(2));
    EXPECT_EQ(a.get("HPKNumberToBeInstalled"), answerInt(0));
    EXPECT_EQ(a.get("overrideUnixGroupAndPermissions"), answerBool(false));
    EXPECT_EQ(a.get("overrideClientInfo"), answerNone());
    EXPECT_EQ(a.get("enablefiletypepermissions"), txt("0"));
    EXPECT_EQ(a.get("selectedRolesGroups"), answerList({}));
    EXPECT_EQ(a.get("oes_user"), answerNone());  // "" without the element, then blank -> none
    EXPECT_EQ(a.get("pkgs"), answerList({}));    // Focus "New": nothing installed
    EXPECT_TRUE(a.dialogDict.empty());
    EXPECT_TRUE(a.clientProxyInfo.empty());
    // Every key of the defaults record is present.
    for (const auto& [name, value] : SILENT_DEFAULT) {
        // These five names are skipped because they live in the separate structured members
        // checked above, not in the name-keyed fields that contains() looks at.
        if (name == "dialogDict" || name == "clientProxyInfo" || name == "lndbmap" || name == "lndocmap" ||
            name == "lndmmap")
            continue;
        EXPECT_TRUE(a.contains(name)) << name;
    }
}

TEST_F(AnswersTest, DefaultsRecordMatchesTheDocumentedStart) {
    // defaults() differs from a parsed empty file: its instance is "Instance001" and its pkgs is
    // {"1101"}, while parsing Focus "New" gives an empty package list.
    SilentInstallArgs d = SilentInstallArgs::defaults();
    EXPECT_EQ(d.get("insdir"), txt("/opt"));
    EXPECT_EQ(d.get("instance"), txt("Instance001"));
    EXPECT_EQ(d.get("pkgs"), answerList({"1101"}));
    EXPECT_EQ(d.get("oemid"), answerInt(1));
    EXPECT_EQ(d.get("clientname"), answerNone());
    d.set("clientname", txt("c1"));
    EXPECT_EQ(d.text("clientname"), "c1");
    // Structured members cannot be assigned by name, so set() on dialogDict throws logic_error.
    EXPECT_THROW(d.set("dialogDict", answerNone()), std::logic_error);
}

// One table row: the answer-file body, the field it fills, and the value expected after parsing.
struct PathCase {
    const char* body;
    const char* field;
    AnswerValue expected;
};

TEST_F(AnswersTest, ElementPathsFillTheirFields) {
    // The rows show these rules. A missing or all-blank attribute gives none, even where the
    // default was set, as with insdir for a bare client element. A present commonInfo without
    // globalFilters replaces the default 2 with none. silMountPath stays none for silType 3, and
    // currentShareName stays none for silType 1. Component 1307 is dropped from pkgs.
    // selectedRolesGroups " 33, x ,34," becomes {"33","34"} after trimming and dropping
    // non-numeric and empty items. overrideClientInfo "0" is false and "yes" is true.
    const PathCase cases[] = {
        {R"(<ClientAuthentication><userAccountToLogin userName="u" password="pw1" domainName="d" encPassword="e1" plainTextPwd="pt1"/></ClientAuthentication>)",
         "fleetzone_user", txt("u")},
        {R"(<ClientAuthentication><userAccountToLogin password="pw1"/></ClientAuthentication>)", "fleetzone_pwd",
         txt("pw1")},
        {R"(<ClientAuthentication><userAccountToLogin encPassword="e1"/></ClientAuthentication>)", "fleetzone_encPwd",
         txt("e1")},
        {R"(<ClientAuthentication><userAccountToLogin plainTextPwd="pt"/></ClientAuthentication>)",
         "fleetzone_plainTextPwd", txt("pt")},
        {R"(<ClientAuthentication><userAccountToLogin domainName="dom"/></ClientAuthentication>)",
         "fleetzone_domainName", txt("dom")},
        {R"(<clientComposition><sharedInstallLocation silType="1" silMountPath="/mnt/s" currentShareName="sh"/></clientComposition>)",
         "silType", answerInt(1)},
        {R"(<clientComposition><sharedInstallLocation silType="2" silMountPath="/mnt/s" currentShareName="sh"/></clientComposition>)",
         "silShareName", txt("sh")},
        {R"(<clientComposition><sharedInstallLocation silType="3" silMountPath="/mnt/s"/></clientComposition>)",
         "silMountPath", answerNone()},
        {R"(<clientComposition><sharedInstallLocation silType="1" currentShareName="sh"/></clientComposition>)",
         "currentShareName", answerNone()},
        {R"(<HubMasterInfo><HubmasterHostInfo hostName="hm.example.com" clientName="hm"/></HubMasterInfo>)",
         "hmhostname", txt("hm.example.com")},
        {R"(<HubMasterInfo><HubmasterHostInfo clientName="hm"/></HubMasterInfo>)", "hmname", txt("hm")},
        {R"(<clientComposition><clientInfo><client><clientEntity clientName="" hostName="h1"/></client></clientInfo></clientComposition>)",
         "clientname", answerNone()},
        {R"(<clientComposition><clientInfo><client><clientEntity clientName="c1" hostName="h1"/></client></clientInfo></clientComposition>)",
         "clienthostname", txt("h1")},
        {R"(<clientComposition><clientInfo><client><jobResulsDir path="/jr"/></client></clientInfo></clientComposition>)",
         "jobdir", txt("/jr")},
        {R"(<clientComposition><clientInfo><client installDirectory="/inst"/></clientInfo></clientComposition>)",
         "insdir", txt("/inst")},
        {R"(<clientComposition><clientInfo><client/></clientInfo></clientComposition>)", "insdir", answerNone()},
        {R"(<clientComposition><clientInfo><client appDataLoc="/ad" nldPort="8600"/></clientInfo></clientComposition>)",
         "nldport", txt("8600")},
        {R"(<clientComposition><clientInfo><client appDataLoc="/ad"/></clientInfo></clientComposition>)", "appDataDir",
         txt("/ad")},
        {R"(<clientComposition><clientInfo><client clientCertificate="  "/></clientInfo></clientComposition>)",
         "clientCertificate", answerNone()},
        {R"(<clientComposition><clientInfo><client clientCertificate="/c.pem"/></clientInfo></clientComposition>)",
         "clientCertificate", txt("/c.pem")},
        {R"(<clientComposition><clientInfo><clientGroups clientGroupName="g1"/><clientGroups clientGroupName="g2"/></clientInfo></clientComposition>)",
         "clientgroupname", answerList({"g1", "g2"})},
        {R"(<clientComposition><clientInfo><clientProps logFilesLocation="/logs"/></clientInfo></clientComposition>)",
         "logdir", txt("/logs")},
        {R"(<clientComposition><components><cdrDriver logFileLocation="/cdr" RolCacheMaxDiskSize="3072"/></components></clientComposition>)",
         "cdr_cache_size", txt("3072")},
        {R"(<clientComposition><components><cdrDriver logFileLocation="/cdr"/></components></clientComposition>)",
         "cdrlogdir", txt("/cdr")},
        {R"(<clientComposition><components><commonInfo globalFilters="1" useExistingStoragePolicy="0"/></components></clientComposition>)",
         "globalfilters", txt("1")},
        {R"(<clientComposition><components><commonInfo/></components></clientComposition>)", "globalfilters",
         answerNone()},
        {R"(<clientComposition><components><commonInfo useExistingStoragePolicy="0"/></components></clientComposition>)",
         "useexistingSPpolicy", txt("0")},
        {R"(<organizationProperties authCode="AC123"/>)", "authcode", txt("AC123")},
        {R"(<clientComposition><components><commonInfo><subclientPlanToUse planName="Gold"/></commonInfo></components></clientComposition>)",
         "plan", txt("Gold")},
        {R"(<clientComposition><components><commonInfo><storagePolicyToUse storagePolicyName="sp" storagePolicyId="7"/></commonInfo></components></clientComposition>)",
         "spid", txt("7")},
        {R"(<clientComposition><components><dataClassification dcCacheLocation="/dc"/></components></clientComposition>)",
         "dc_cache_dir", txt("/dc")},
        {R"(<clientComposition><components><db2 db2ArchivePath="/a" db2RetrievePath="/r" db2AuditErrorPath="/e"/></components></clientComposition>)",
         "db2_retrieve", txt("/r")},
        {R"(<clientComposition><components><objectServer postGresInstallDir="/pg" objSrvWebServicePort="81" objSrvWebServiceURL="u" edgeUser="eu" edgePwd="ep" edgeEndpoint="ee"/></components></clientComposition>)",
         "tomCatWebServicePort", txt("81")},
        {R"(<clientComposition><components><objectServer objSrvWebServiceURL="http://x"/></components></clientComposition>)",
         "tomCatWebServiceURL", txt("http://x")},
        {R"(<clientComposition><clientRoles bLaptopBackup="1"/></clientComposition>)", "configlaptop", txt("1")},
        {R"(<clientComposition><components><fileSystem><selectedSubclientPolicy subclientPolicyName="scp" subclientPolicyId="9"/></fileSystem></components></clientComposition>)",
         "scpname", txt("scp")},
        {R"(<clientComposition><components><groupwiseDB userName="gu" password="gp"/></components></clientComposition>)",
         "groupwisedb_pwd", txt("gp")},
        {R"(<clientComposition><components><mediaAgent><indexCacheDirectory path="/ic"/></mediaAgent></components></clientComposition>)",
         "indexcachedir", txt("/ic")},
        {R"(<clientComposition><components><oracleSAP sapExeDirectory="/sap"/></components></clientComposition>)",
         "sapexepath", txt("/sap")},
        {R"(<clientComposition><components><kestrel jumpStartDir="/js"/></components></clientComposition>)",
         "jumpstartdir", txt("/js")},
        {R"(<clientComposition><components><novellFS><userAccount userName="nu"/></novellFS></components></clientComposition>)",
         "oes_user", txt("nu")},
        {R"(<clientComposition><components><cassInfo version="3"/></components></clientComposition>)",
         "cassandraVersion", txt("3")},
        {R"(<clientComposition><components><componentInfo ComponentId="1101"/><componentInfo ComponentId="1307"/></components></clientComposition>)",
         "pkgs", answerList({"1101"})},
        {R"(<clientComposition><components><componentInfo ComponentId="1002"/><componentInfo ComponentId="1101"/></components></clientComposition>)",
         "pkgs", answerList({"1002", "1101"})},
        {R"(<installFlags><firewallInstall enableFirewallConfig="1" firewallConnectionType="2" portNumber="8403" httpProxyHostName="px" httpProxyPortNumber="3128" certificatePath="/c" firewallConfigFile="/f"/></installFlags>)",
         "firewallConnectionType", txt("2")},
        {R"(<installFlags><firewallInstall httpProxyPortNumber="3128"/></installFlags>)", "httpProxyPortNumber",
         txt("3128")},
        {R"(<installFlags><firewallInstall/></installFlags>)", "proxyHostName", answerNone()},
        {R"(<installFlags numberOfStreams="4" unixGroup="grp" unixGroupAccess="7" unixOtherAccess="5"/>)",
         "orvanegroup", txt("grp")},
        {R"(<installFlags unixOtherAccess="5"/>)", "otherperm", txt("5")},
        {R"(<installFlags decoupledInstall="1"/>)", "decideconfig", txt("1")},
        {R"(<installFlags install32Base="1"/>)", "install32bit", txt("1")},
        {R"(<installFlags silServer="1" silClient="0"/>)", "isSILServer", txt("1")},
        {R"(<installFlags loadWAToKernel="1"/>)", "loadWA", txt("1")},
        {R"(<installFlags restoreOnlyAgents="1"/>)", "arestoreonly", txt("1")},
        {R"(<installFlags overrideClientInfo="0"/>)", "overrideClientInfo", answerBool(false)},
        {R"(<installFlags overrideClientInfo="yes"/>)", "overrideClientInfo", answerBool(true)},
        {R"(<installFlags overrideUnixGroupAndPermissions="1"/>)", "overrideUnixGroupAndPermissions",
         answerBool(true)},
        {R"(<installFlags HPKNumberToBeInstalled="3"/>)", "HPKNumberToBeInstalled", txt("3")},
        {R"(<installFlags registrationAuthType="2"/>)", "registrationAuthType", txt("2")},
        {R"(<installFlags unixTempDirectory="/tmpx"/>)", "unixTempDirectory", txt("/tmpx")},
        {R"(<installFlags failOverInstallType="1"/>)", "failOverInstallType", txt("1")},
        {R"(<installFlags selectedRolesGroups=" 33, x ,34,"/>)", "selectedRolesGroups", answerList({"33", "34"})},
        {R"(<clientComposition><components><commonInfo><availableWebServers webSitePortNumber="81"><dm2WebServer clientName="wc" hostName="wh"/></availableWebServers><availableWebServers webSitePortNumber="82"/></commonInfo></components></clientComposition>)",
         "web_server_port", txt("82")},
        {R"(<clientComposition><components><commonInfo><availableWebServers webSitePortNumber="81"/></commonInfo></components></clientComposition>)",
         "web_server_port", answerNone()},
        {R"(<clientComposition><components><commonInfo><availableWebServers><dm2WebServer clientName="wc" hostName="wh"/></availableWebServers></commonInfo></components></clientComposition>)",
         "web_server_host_name", txt("wh")},
        {R"(<clientComposition><components><hubmaster><hmdbInfo HubmastrDBdumpPath="/dr"><FleetZoneUser userName="admin" email="a@b" password="enc"/></hmdbInfo></hubmaster></components></clientComposition>)",
         "drPath", txt("/dr")},
        {R"(<clientComposition><components><hubmaster><hmdbInfo><FleetZoneUser userName="admin" email="a@b" password="enc"/></hmdbInfo></hubmaster></components></clientComposition>)",
         "nlidAccess", txt("enc")},
        {R"(<installFlags><sqlInstall sqlDataFilePath="/db"><sqlSaUserAccount password="sa"/></sqlInstall></installFlags>)",
         "dbPath", txt("/db")},
        {R"(<installFlags><sqlInstall><sqlSaUserAccount password="sa"/></sqlInstall></installFlags>)", "saAccess",
         txt("sa")},
    };
    // Each row parses a fresh document, so fields from one row cannot show up in the next.
    for (const auto& c : cases) {
        SilentInstallArgs a = SilentXMLParser::parseText(doc(c.body));
        // The message prints the rendered value actually read, so a mismatch shows both sides.
        EXPECT_EQ(a.get(c.field), c.expected) << c.field << " from " << c.body << " got " << toText(a.get(c.field));
    }
}

TEST_F(AnswersTest, DocumentElementAttributes) {
    // The OEMID rows show that "0" falls back to 1, while 14 is kept as an integer.
    struct Case {
        const char* attrs;
        const char* field;
        AnswerValue expected;
    } cases[] = {
        {R"(Focus="Instance003")", "instance", txt("Instance003")},
        {R"(Focus="New" JobID="4711")", "JobID", txt("4711")},
        {R"(Focus="New" OEMID="0")", "oemid", answerInt(1)},
        {R"(Focus="New" OEMID="14")", "oemid", answerInt(14)},
    };
    for (const auto& c : cases) {
        // Only the root attributes change here; the body is empty, so no child element overrides
        // the field.
        auto a = SilentXMLParser::parseText(doc("", c.attrs));
        EXPECT_EQ(a.get(c.field), c.expected) << c.attrs;
    }
}

TEST_F(AnswersTest, StructuredFields) {
    auto a = SilentXMLParser::parseText(doc(R"(
      <installFlags><firewallInstall>
        <proxyInfo clientName="p1" hostName="h1" portNumber="8403"/>
        <proxyInfo clientName="p2" hostName="h2"/>
      </firewallInstall></installFlags>
      <clientComposition><components>
        <lotusNotesDB><instanceList binaryPath="/opt/lotus/" instanceName="part1" path="/data//"/>
                      <instanceList instanceName="part2"/></lotusNotesDB>
        <lotusNotesDoc><instanceList binaryPath="/d" instanceName="x" path="/e"/></lotusNotesDoc>
      </components></clientComposition>
      <Dialogs name="welcome" show="False"/>
      <Dialogs name="summary" show="false"/>
      <Dialogs name="instance" show="True"/>
      <Dialogs name="oem"/>)"));
    // A proxyInfo without portNumber still counts and gets an empty port in its triple.
    ASSERT_EQ(a.clientProxyInfo.size(), 2u);
    EXPECT_EQ(a.clientProxyInfo[0], (ProxyTriple{"p1", "h1", "8403"}));
    EXPECT_EQ(a.clientProxyInfo[1], (ProxyTriple{"p2", "h2", ""}));
    // Instance maps are keyed from 1 in document order. Trailing slashes are stripped, so
    // "/opt/lotus/" becomes "/opt/lotus" and "/data//" becomes "/data". A missing attribute
    // becomes empty text.
    ASSERT_EQ(a.lndbmap.size(), 2u);
    EXPECT_EQ(a.lndbmap.at(1), (DominoInstance{"/opt/lotus", "part1", "/data"}));
    EXPECT_EQ(a.lndbmap.at(2), (DominoInstance{"", "part2", ""}));
    EXPECT_EQ(a.lndocmap.at(1), (DominoInstance{"/d", "x", "/e"}));
    // No element of that kind was given, so its map stays empty rather than holding a placeholder
    // entry.
    EXPECT_TRUE(a.lndmmap.empty());
    // Only the exact text "False" hides a screen.
    EXPECT_EQ(a.dialogDict, (std::map<std::string, bool>{
                                {"welcome", false}, {"summary", true}, {"instance", true}, {"oem", true}}));

    // Proxies only count inside firewallInstall.
    auto b = SilentXMLParser::parseText(doc(R"(<installFlags><proxyInfo clientName="p1"/></installFlags>)"));
    // proxyInfo directly under installFlags, outside firewallInstall, is not collected.
    EXPECT_TRUE(b.clientProxyInfo.empty());
}

// Sets the install key and counter that installEncrypt and the reader use for encPassword.
TEST_F(AnswersTest, RecordedNovellPasswordIsReadInClear) {
    ::setenv("NL_INSTALL_KEY", "TestOnlyInstallKey-0123456789abc", 1);
    ::setenv("NL_INSTALL_COUNTER", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", 1);
    // The destructor removes both variables when the test body ends, so later tests run without
    // them even if an expectation fails.
    struct Unset {
        ~Unset() {
            ::unsetenv("NL_INSTALL_KEY");
            ::unsetenv("NL_INSTALL_COUNTER");
        }
    } unset;
    // Builds a document with one user account that has a fixed user name and the given extra
    // attributes.
    auto account = [](const std::string& attrs) {
        return SilentXMLParser::parseText(doc("<clientComposition><components><novellFS><userAccount userName=\"nu\" " +
                                              attrs + "/></novellFS></components></clientComposition>"));
    };
    // Encrypts a known clear text with the key above, so the test can check that the reader
    // decrypts it back.
    const std::string enc = *installEncrypt("tasClear").value;
    struct Case {
        std::string attrs, password;
    };
    // The rows show the order of precedence. A non-empty password wins over encPassword. An empty
    // password falls back to decrypting encPassword. An encPassword that cannot be decrypted
    // renders as empty text.
    for (const Case& tc : std::vector<Case>{{"password=\"given\"", "given"},
                                            {"password=\"\" encPassword=\"" + enc + "\"", "tasClear"},
                                            {"password=\"given\" encPassword=\"" + enc + "\"", "given"},
                                            {"encPassword=\"not-hex\"", ""}}) {
        EXPECT_EQ(toText(account(tc.attrs).get("oes_pwd")), tc.password) << tc.attrs;
    }
}

TEST_F(AnswersTest, RunFlagsFromTheFile) {
    // The list is cleared first, because a non-empty list counts as given on the command line and
    // is kept over the file's selectedRoles, as the second half of this test shows.
    runState().ROM_SELECTED_ROLES.clear();
    auto a = SilentXMLParser::parseText(doc(R"(
      <clientComposition><clientRoles customRolesProp="p=1" bRemoteCache="1" bNetworkProxy="1"/></clientComposition>
      <installFlags preferredIPFamily="2" noStartSvc="1" doNotPatchDB="1" enableFileTypePermissions="3"
                    selectedRoles=" 5, x, 6" hideApps="1" removeIntersectingDiag="1">
        <firewallInstall encryptedTunnel="0"/>
      </installFlags>)"));
    RunState& rs = runState();
    EXPECT_EQ(rs.CUSTOM_ROLES_PROPERTY, "p=1");
    EXPECT_EQ(rs.CLIENT_ROLE_REMOTE_CACHE, "1");
    EXPECT_EQ(rs.CLIENT_ROLE_GATEWAY, "1");
    // encryptedTunnel "0" selects the "raw" protocol.
    EXPECT_EQ(rs.PROTOCOL_TYPE, "raw");
    EXPECT_EQ(rs.DEFAULT_PREFERRED_INTERFACE, 2);
    EXPECT_TRUE(rs.DONT_START_SERVICES);
    EXPECT_TRUE(rs.DONT_PATCH_DB);
    // doNotPatchDB sets DONT_PATCH_DB and leaves PATCH_STANDBY_HM off.
    EXPECT_FALSE(rs.PATCH_STANDBY_HM);
    // noStartSvc writes NL_START_SERVICE=no into the environment as well. The fixture's cleared
    // environment covers that variable.
    EXPECT_STREQ(std::getenv("NL_START_SERVICE"), "no");
    EXPECT_EQ(rs.ENABLE_FILETYPE_PERMISSIONS, 3);
    // " 5, x, 6" is trimmed and the non-numeric entry is dropped.
    EXPECT_EQ(rs.ROM_SELECTED_ROLES, (std::vector<std::string>{"5", "6"}));
    // hideApps sets a field of facts(), not of the run state.
    EXPECT_TRUE(facts().HIDE_USER_APPS);
    EXPECT_TRUE(rs.REMOVE_INTERSECT_DIAG);
    // The fields of the three service flags stay none.
    EXPECT_EQ(a.get("dotNotStartServices"), answerNone());
    EXPECT_EQ(a.get("doNotPatchDB"), answerNone());

    // forceIPV4 overrides the preferred family; a command-line role list is kept;
    // an absent removeIntersectingDiag clears its flag.
    rs.ROM_SELECTED_ROLES = {"9"};
    // forceIPV4 "0" gives interface 0 even though preferredIPFamily is 2. The non-empty role list
    // {"9"} is kept. removeIntersectingDiag is absent, so REMOVE_INTERSECT_DIAG goes back to
    // false.
    SilentXMLParser::parseText(doc(R"(<installFlags preferredIPFamily="2" forceIPV4="0" selectedRoles="5"/>)"));
    EXPECT_EQ(rs.DEFAULT_PREFERRED_INTERFACE, 0);
    EXPECT_EQ(rs.ROM_SELECTED_ROLES, (std::vector<std::string>{"9"}));
    EXPECT_FALSE(rs.REMOVE_INTERSECT_DIAG);
    SilentXMLParser::parseText(doc(R"(<installFlags preferredIPFamily="abc"/>)"));
    // A non-numeric family falls back to 1.
    EXPECT_EQ(rs.DEFAULT_PREFERRED_INTERFACE, 1);
}

TEST_F(AnswersTest, RomModeTakesTheRolesDialogTable) {
    std::string withDialogs = doc(R"(<Dialogs name="welcome" show="True"/>)");
    facts().ROM = true;
    // In ROM mode the file's single Dialogs entry is replaced by a roles table in which every
    // screen is hidden. That table includes welcome, which the file marks True, and pkgSelection,
    // which the file never names.
    auto a = SilentXMLParser::parseText(withDialogs);
    EXPECT_FALSE(a.dialogDict.empty());
    for (const auto& [name, shown] : a.dialogDict) EXPECT_FALSE(shown) << name;
    EXPECT_EQ(a.dialogDict.count("welcome"), 1u);
    EXPECT_EQ(a.dialogDict.count("pkgSelection"), 1u);
    ::setenv("NL_START_ROM", "yes", 1);
    // With NL_START_ROM set to yes, the table still hides summary.
    a = SilentXMLParser::parseText(withDialogs);
    EXPECT_FALSE(a.dialogDict.at("summary"));
    // ROM is switched off by hand because SetUp only resets it at the start of the next test.
    facts().ROM = false;

    // Outside ROM mode: the roles table only for an nlpkgadd run without dialogs.
    ::setenv("NL_SH_CLI", "/opt/x/nlpkgadd -silent", 1);
    // Outside ROM mode, an NL_SH_CLI that names nlpkgadd plus a file with no Dialogs also gives
    // the all-hidden roles table.
    a = SilentXMLParser::parseText(doc(""));
    EXPECT_FALSE(a.dialogDict.empty());
    EXPECT_FALSE(a.dialogDict.at("welcome"));
    // When the file has Dialogs, its own table is used unchanged even under nlpkgadd.
    a = SilentXMLParser::parseText(withDialogs);
    EXPECT_EQ(a.dialogDict, (std::map<std::string, bool>{{"welcome", true}}));
    ::setenv("NL_START_ROM", "no", 1);
    // NL_START_ROM "no" suppresses the roles table even though NL_SH_CLI still names nlpkgadd.
    a = SilentXMLParser::parseText(doc(""));
    EXPECT_TRUE(a.dialogDict.empty());
}

TEST_F(AnswersTest, NoComponentsTakeTheFocusInstancesPackages) {
    // Each subsystem directory of the Focus instance stands for one installed package.
    for (const char* id : {"1002", "1101", "NLOvNull"})
        fs::create_directories(tmp_ / (std::string("NeroLithRegistry/Orvane/Instance002/Installer/Subsystems/") + id));
    auto a = SilentXMLParser::parseText(doc("", R"(Focus="Instance002")"));
    // With no componentInfo in the file, pkgs comes from the directory names. The non-numeric name
    // is left out.
    EXPECT_EQ(a.get("pkgs"), answerList({"1002", "1101"}));
    // Instance005 has no registry directory, so the list is empty and no error is raised.
    a = SilentXMLParser::parseText(doc("", R"(Focus="Instance005")"));
    EXPECT_EQ(a.get("pkgs"), answerList({}));
    // Up to here no package 1307 has been seen, so the ignore message has not been logged yet.
    EXPECT_EQ(logText().find("Ignoring network storage server package"), std::string::npos);
    SilentXMLParser::parseText(doc(R"(<clientComposition><components><componentInfo ComponentId="1307"/></components></clientComposition>)"));
    EXPECT_NE(logText().find("Ignoring network storage server package"), std::string::npos);
}

TEST_F(AnswersTest, MalformedAndUnusableFiles) {
    // Not well-formed, empty, missing: isValidXML is false and the log says why.
    const char* bad[] = {"<a>", "", "<a Focus='New'><b></a>", "not xml at all"};
    // Each text is written to the same file in turn. The reader must report it as invalid and
    // parse() must throw.
    for (const char* text : bad) {
        writeText(tmp_ / "bad.xml", text);
        SilentXMLParser p(tmp_ / "bad.xml");
        EXPECT_FALSE(p.isValidXML()) << text;
        EXPECT_THROW(p.parse(), AnswerFileError) << text;
    }
    // A missing file is treated like a malformed one.
    EXPECT_FALSE(SilentXMLParser(tmp_ / "missing.xml").isValidXML());
    EXPECT_THROW(SilentXMLParser(tmp_ / "missing.xml").parse(), AnswerFileError);
    // At least one of the failures above must have logged the reason.
    EXPECT_NE(logText().find("Failed to parse the XML file"), std::string::npos);

    // Well-formed but unusable content.
    struct Case {
        std::string xml;
        const char* messagePart;
    } cases[] = {
        {"<r/>", "Focus"},
        {doc("", R"(Focus="Instance1")"), "Invalid instance name [Instance1]"},
        {doc("", R"(Focus="../../etc")"), "Invalid instance name"},
        {doc("", R"(Focus="new")"), "Invalid instance name"},
        {doc(R"(<clientComposition><clientInfo><client installDirectory="opt/x"/></clientInfo></clientComposition>)"),
         "Path [opt/x] does not start with root(/)"},
        {doc(R"(<clientComposition><clientInfo><client installDirectory="/opt/../etc"/></clientInfo></clientComposition>)"),
         "not a normalised path"},
        {doc(R"(<clientComposition><clientInfo><clientProps logFilesLocation="/var/./log"/></clientInfo></clientComposition>)"),
         "not a normalised path"},
        {doc(R"(<clientComposition><clientInfo><client installDirectory="/opt/a&#10;b"/></clientInfo></clientComposition>)"),
         "control characters"},
        {doc(R"(<clientComposition><clientInfo><client><clientEntity clientName="../x"/></client></clientInfo></clientComposition>)"),
         "Invalid client name [../x]"},
        {doc(R"(<clientComposition><clientInfo><client><clientEntity clientName="a b"/></client></clientInfo></clientComposition>)"),
         "Invalid client name"},
        {doc(R"(<clientComposition><clientInfo><client nldPort="99999"/></clientInfo></clientComposition>)"),
         "Invalid port [99999]"},
        {doc(R"(<installFlags><firewallInstall><proxyInfo portNumber="x1"/></firewallInstall></installFlags>)"),
         "Invalid port [x1]"},
        {doc(R"(<clientComposition><components><lotusNotesDB><instanceList binaryPath="rel" instanceName="p"/></lotusNotesDB></components></clientComposition>)"),
         "does not start with root"},
    };
    // The rows show the rules parse() enforces. The root needs Focus. The instance name must have
    // the accepted form, so "Instance1", path-like text and lowercase "new" are rejected. Paths
    // must be absolute, normalised and free of control characters. Client names may not contain
    // "../" or spaces. Ports must be numeric and in range.
    for (const auto& c : cases) {
        writeText(tmp_ / "bad.xml", c.xml);
        SilentXMLParser p(tmp_ / "bad.xml");
        // These pass the well-formedness check; only the content check in parse() fails.
        EXPECT_TRUE(p.isValidXML()) << c.xml;
        try {
            p.parse();
            // ADD_FAILURE records a missing throw and lets the loop go on to the next row.
            ADD_FAILURE() << "no error for " << c.xml;
        } catch (const AnswerFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

TEST_F(AnswersTest, LoggedDocumentAndRecordMaskEverySecret) {
    writeText(tmp_ / "a.xml", doc(R"(
      <ClientAuthentication><userAccountToLogin userName="admin" password="Secret-Pw-1" encPassword="EncPw-22" plainTextPwd="Plain-33"/></ClientAuthentication>
      <organizationProperties authCode="AuthCode-44"/>
      <clientComposition><components><objectServer edgePwd="EdgePw-55"/></components></clientComposition>
      <installFlags><sqlInstall><sqlSaUserAccount password="SaPw-66"/></sqlInstall></installFlags>)"));
    // A file is used instead of parseText so that the "Input XML:" logging path runs.
    SilentXMLParser p(tmp_ / "a.xml");
    ASSERT_TRUE(p.isValidXML());
    auto args = p.parse();
    std::string log = logText();
    EXPECT_NE(log.find("Input XML:"), std::string::npos);
    // The user name is not a secret and must appear in the log unmasked.
    EXPECT_NE(log.find("admin"), std::string::npos);
    for (const char* secret : {"Secret-Pw-1", "EncPw-22", "Plain-33", "AuthCode-44", "EdgePw-55", "SaPw-66"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        // maskedForLog is checked for every field, so a secret that lands in any field fails the
        // test.
        for (const auto& [name, value] : args.maskedForLog()) EXPECT_NE(value, secret) << name;
    }
    EXPECT_EQ(args.maskedForLog().at("fleetzone_pwd"), SECRET_MASK);
    EXPECT_EQ(args.maskedForLog().at("fleetzone_user"), "admin");
    // The values read are known secrets from now on: later log text masks them too.
    EXPECT_EQ(maskRegisteredSecrets("x Secret-Pw-1 y"), "x ****** y");
    // Registered secrets are process-wide, so they are cleared here so that later tests' log text
    // is not masked.
    clearRegisteredSecretValues();
}

// ---- the answers object ---------------------------------------------------------

TEST_F(AnswersTest, FeatureReleaseVersion) {
    // Traced example: "11.0.0(BUILD80)" with SP "SP24_2345" and update "56_7890" gives 11.24.56.
    // The major number comes before the first dot, the service pack number comes between "SP" and
    // "_", and the update number comes before "_". With no SP, or SP 0, the update is ignored and
    // the result is 11.0.0. With no update the result is 11.24.0. Surrounding spaces and "(B1)"
    // are tolerated. A missing version gives none.
    struct Case {
        std::optional<std::string> version, sp, up;
        std::optional<std::string> expected;
    } cases[] = {
        {"11.0.0(BUILD80)", "SP24_2345", "56_7890", "11.24.56"},
        {"11.0.0(BUILD80)", std::nullopt, "56_7890", "11.0.0"},
        {"11.0.0(BUILD80)", "SP0_1", "56_7890", "11.0.0"},
        {"11.0.0(BUILD80)", "SP24_2345", std::nullopt, "11.24.0"},
        {" 12.3 (B1)", "", std::nullopt, "12.0.0"},
        {std::nullopt, "SP24_1", "5_1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(computeFeatureReleaseVersion(c.version, c.sp, c.up), c.expected) << c.version.value_or("none");

    // sVERSION under Base gives the release and the build. UpdateBinTransactions holds
    // tab-separated SP and update ids; the third column of the UP line is ignored.
    regWrite("Instance001", "Base", "sVERSION 11.0.0(BUILD80)\n");
    regWrite("Instance001", "UpdateBinTransactions", "SPTranID\tSP24_2345\nUP_Transaction\t56_7890\t0x1234\n");
    // The registry version is split at the parenthesis into release "11.0.0" and build "BUILD80".
    Answers a("Instance001");
    EXPECT_EQ(a.get("featureReleaseVersion"), txt("11.24.56"));
    EXPECT_EQ(a.get("release"), txt("11.0.0"));
    EXPECT_EQ(a.get("build"), txt("BUILD80"));
    // Computed once, then kept.
    regWrite("Instance001", "UpdateBinTransactions", "");
    // The transactions were blanked, but the cached value is still returned.
    EXPECT_EQ(a.get("featureReleaseVersion"), txt("11.24.56"));
}

TEST_F(AnswersTest, RegistryFallbacksOfAnExistingInstance) {
    // sPhysicalNodeName client1 selects Machines/client1, which supplies the job results directory
    // and the host name.
    regWrite("Instance001", "", "sPhysicalNodeName client1\nnCurrentOEMId 14\n");
    regWrite("Instance001", "Base", "dORVANEHOME /opt/nl\nsPermissions None\nsOrvaneGroup nlgrp\n");
    regWrite("Instance001", "EventManager", "dEVLOGDIR /var/log/nl\n");
    regWrite("Instance001", "Machines/client1", "dJOBRESULTSDIR /opt/nl/jr\nsHOSTNAME host1\n");
    regWrite("Instance001", "Session", "nPreferredIPFamily 2\nnChatterFlag 1\n");
    regWrite("Instance001", "Installer", "nSILServer 1\nnEnableFileTypePermissions abc\n");
    regWrite("Instance001", "AppAgent", "sHideUserApps n\n");

    Answers a("Instance001");
    EXPECT_EQ(a.get("installDir"), txt("/opt/nl"));
    // sPermissions "None" maps to user permissions 775, so group is 7 and other is 5.
    EXPECT_EQ(a.get("userPermissions"), txt("775"));
    EXPECT_EQ(a.get("unixGroup"), txt("nlgrp"));
    EXPECT_EQ(a.get("jobResultsDir"), txt("/opt/nl/jr"));
    EXPECT_EQ(a.get("clientHostName"), txt("host1"));
    EXPECT_EQ(a.get("preferredIPFamily"), answerInt(2));
    EXPECT_EQ(a.get("isInstanceDecoupled"), answerBool(true));
    // The non-numeric nEnableFileTypePermissions is read as false.
    EXPECT_EQ(a.get("fileTypePermissionsEnabled"), answerBool(false));
    // sHideUserApps "n" is read as false.
    EXPECT_EQ(a.get("hideApps"), answerBool(false));
    EXPECT_EQ(a.get("oemId"), txt("14"));
    EXPECT_EQ(a.get("groupPermission"), txt("7"));
    EXPECT_EQ(a.get("otherPermission"), txt("5"));
    EXPECT_EQ(a.get("appDataDir"), answerNone());  // missing value
    // isSILInstance stays false even though nSILServer is 1; that value feeds isSILServer, checked
    // below.
    EXPECT_EQ(a.get("isSILInstance"), answerBool(false));

    // A set value wins, except where the registry does.
    a.set("installDir", txt("/elsewhere"));
    // For installDir, a set value replaces the registry value.
    EXPECT_EQ(a.get("installDir"), txt("/elsewhere"));
    a.set("logDir", txt("/mine"));
    // logDir always comes from the registry: the set "/mine" is ignored in favour of
    // EventManager's dEVLOGDIR.
    EXPECT_EQ(a.get("logDir"), txt("/var/log/nl"));
    a.set("isSILServer", answerBool(false));
    // isSILServer also stays with the registry's nSILServer 1.
    EXPECT_EQ(a.get("isSILServer"), answerBool(true));
    a.set("installDir", answerNone());
    // Setting none is kept as none; it does not fall back to the registry.
    EXPECT_EQ(a.get("installDir"), answerNone());

    // Without a registry every field starts as listed.
    Answers fresh;
    EXPECT_EQ(fresh.get("installDir"), answerNone());
    EXPECT_EQ(fresh.get("userPermissions"), answerNone());
    EXPECT_EQ(fresh.get("hideApps"), answerBool(false));
    EXPECT_EQ(fresh.get("pkgsSelectedForInstall"), answerList({}));
    EXPECT_EQ(fresh.get("isSILServer"), answerBool(false));
    runState().DONT_PATCH_DB = true;
    // doNotPatchDB is taken from the run state on the first get and stored then.
    EXPECT_EQ(fresh.get("doNotPatchDB"), answerBool(true));
    runState().DONT_PATCH_DB = false;
    // Clearing the run-state flag afterwards does not change the stored value.
    EXPECT_EQ(fresh.get("doNotPatchDB"), answerBool(true));  // stored on first read
    // Unknown field names throw instead of returning none.
    EXPECT_THROW(fresh.get("noSuchField"), std::out_of_range);
    fresh.set("installOnlySP", txt("2"));
    // The text "2" reads as true for installOnlySP, while "1" reads as false.
    EXPECT_EQ(fresh.get("installOnlySP"), answerBool(true));
    fresh.set("installOnlySP", txt("1"));
    EXPECT_EQ(fresh.get("installOnlySP"), answerBool(false));
}

TEST_F(AnswersTest, InitializeReplacesTheProcessWideObject) {
    // This value goes into the process-wide object before it is replaced.
    inputs().set("installDir", txt("/x"));
    // initialize builds a new object for the instance and returns the same reference that inputs()
    // gives.
    Answers& a = initialize("Instance004");
    EXPECT_EQ(&a, &inputs());
    EXPECT_EQ(inputs().get("instance"), txt("Instance004"));
    // hasRegistry is true for a named instance even when no registry files exist for it.
    EXPECT_TRUE(inputs().hasRegistry());
    // The "/x" set before initialize is gone, and the empty registry has no value.
    EXPECT_EQ(inputs().get("installDir"), answerNone());
    EXPECT_NE(logText().find("Initializing answers with instance = Instance004"), std::string::npos);
    // An instance name with a path part is rejected before anything is replaced.
    EXPECT_THROW(initialize("../Instance001"), std::invalid_argument);
    // Without an argument the new object has no registry.
    initialize();
    EXPECT_FALSE(inputs().hasRegistry());
}

TEST_F(AnswersTest, UpdateMultipleInputFields) {
    Answers a;
    // Names and values are paired in order. "True" becomes a boolean, and a name with no value
    // left becomes none.
    a.updateMultipleInputFields({"hmHostName", "isFwConfig", "proxyHostName"}, {"hm1", "True"});
    EXPECT_EQ(a.get("hmHostName"), txt("hm1"));
    EXPECT_EQ(a.get("isFwConfig"), answerBool(true));
    EXPECT_EQ(a.get("proxyHostName"), answerNone());
    // "None" and blank text both clear the field to none.
    a.updateMultipleInputFields({"hmHostName", "isFwConfig"}, {"None", "  "});
    EXPECT_EQ(a.get("hmHostName"), answerNone());
    EXPECT_EQ(a.get("isFwConfig"), answerNone());
}

TEST_F(AnswersTest, RebuildFromTheNavigatorDocument) {
    // dORVANEHOME lets installDir be derived when the navigator answer is empty.
    regWrite("Instance001", "Base", "dORVANEHOME /opt/nl\nsConfigDir /ad\n");
    // Only elements with an Id are answers, so the Phase element is not one. In ServerSelection,
    // the expectations show that "#" is skipped and the remaining values fill the listed names in
    // order, leaving the last name none. Package Ids are collected in document order whatever the
    // pkg content.
    writeText(tmp_ / "nav.xml", R"(<install>
      <Phase Id="Welcome"><welcome showToUser="True" stepComplete="True" userAnswer=""/></Phase>
      <installDirectory Id="installDir" userAnswer=""/>
      <appDataDirectory Id="appDataDir" userAnswer="None"/>
      <logDirectory Id="logDir" userAnswer="/var/log/x"/>
      <decoupled Id="decoupledInstall" userAnswer="False"/>
      <ServerSelection Id="serverSelection" inputidlist="hmHostName|isFwConfig|proxyHostName" userAnswer="hm1|#|True"/>
      <PkgAnswers><pkg Id="1002"><x/></pkg><pkg Id="1101"/></PkgAnswers>
    </install>)");
    Answers a("Instance001");
    ASSERT_TRUE(a.updateAnswersFromXML(tmp_ / "nav.xml"));
    EXPECT_EQ(a.get("installDir"), txt("/opt/nl"));  // empty answer: still derived
    EXPECT_EQ(a.get("appDataDir"), answerNone());     // "None": none
    EXPECT_EQ(a.get("logDir"), txt("/var/log/x"));
    // "False" becomes a boolean, not text.
    EXPECT_EQ(a.get("decoupledInstall"), answerBool(false));
    EXPECT_EQ(a.get("hmHostName"), txt("hm1"));
    EXPECT_EQ(a.get("isFwConfig"), answerBool(true));
    EXPECT_EQ(a.get("proxyHostName"), answerNone());
    EXPECT_EQ(a.get("pkgsSelectedForInstall"), answerList({"1002", "1101"}));
    writeText(tmp_ / "broken.xml", "<install>");
    // A navigator file that is not well-formed makes the update return false.
    EXPECT_FALSE(a.updateAnswersFromXML(tmp_ / "broken.xml"));
}

TEST_F(AnswersTest, PropertiesMaskSecrets) {
    Answers a;
    a.set("authcode", txt("AC-1"));
    a.set("edgePwd", txt("EP-1"));
    a.set("fleetzonePasswd", txt("FP-1"));
    a.set("fleetzoneUserName", txt("user"));
    // properties() renders every field as text, with secrets replaced by the mask.
    auto p = a.properties();
    EXPECT_EQ(p.at("authcode"), "******");
    EXPECT_EQ(p.at("edgePwd"), "******");
    EXPECT_EQ(p.at("fleetzonePasswd"), "******");
    // The user name is not a secret, so it appears as set.
    EXPECT_EQ(p.at("fleetzoneUserName"), "user");
    // An unset secret field shows "None", not the mask.
    EXPECT_EQ(p.at("tsaPasswd"), "None");
}

}  // namespace
