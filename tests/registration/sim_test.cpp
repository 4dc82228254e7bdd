/*
 * Checks the request documents CreateSim builds for each mode, the files createsimxml writes, the
 * sample skeleton and the merge helpers. The SimTest fixture points the registry and log at a
 * temporary directory and writes an instance whose client cl1 has 1002 and 1101 installed. It then
 * replaces every outside source with lambdas: package names and requirements, screen answers,
 * password conversions, the logged-in user, the environment and OS facts. Each test steers the
 * output by setting screens_, env_, failConversion_, answers through inputs() and registry values
 * before calling CreateSim(...).createRoot() or createsimxml. TearDown restores the saved run
 * state and calls initialize() with no instance.
 */
#include "registration/sim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "registry/libregistry.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using namespace dzv;
using dzv::test::readText;
using dzv::test::TempDir;
using dzv::test::writeText;

namespace {

// Package names the packageName source answers with; any other id gets no name.
const std::map<std::string, std::string> kNames = {
    {"1002", "File System Core"}, {"1101", "File System"}, {"1301", "MediaAgent"},
    {"1020", "HubMaster"},        {"1212", "SQL Server"},  {"1204", "Oracle"},
    {"1174", "Web Server"},       {"1121", "NetWare FS"},  {"1604", "MongoDB"},
};

// Each test gets a registry root, a log and an instance Instance001 whose client
// "cl1" is installed with 1002 and 1101; the catalogue, host and password
// conversion are fakes.
class SimTest : public ::testing::Test {
protected:
    // NLREG is set before the first UnixRegistryHelper, so every registry write in the fixture
    // lands under the temporary directory.
    void SetUp() override {
        facts().NLREG = tmp_ / "NeroLithRegistry";
        facts().START_ROM = false;
        fs::create_directories(tmp_ / "logs");
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", std::string("install.log")));

        UnixRegistryHelper reg("Instance001");
        reg.setRegistry("", "sPhysicalNodeName", "cl1");
        reg.setRegistry("Machines/cl1", "sHOSTNAME", "cl1.example.com");
        reg.setRegistry("Machines/cl1", "sGUID", "GUID-1");
        reg.setRegistry("Machines/cl1", "dJOBRESULTSDIR", "/var/jr");
        reg.setRegistry("Base", "dORVANEHOME", "/opt/nl");
        reg.setRegistry("Session", "nNLDPORT", "8400");
        // pCntInfo is the stored client secret: request IC shows it as clientPassword once
        // toServerPassword wraps it, and shows it unwrapped when that conversion fails.
        reg.setRegistry("Session", "pCntInfo", "storedClientSecret");
        reg.setRegistry("EventManager", "dEVLOGDIR", "/var/log/nl");
        reg.setRegistry("HubMaster", "sHMCLIENTNAME", "hm1");
        reg.setRegistry("HubMaster", "sHMHOSTNAME", "hm1.example.com");
        installPackage("1002");
        installPackage("1101");
        initialize(std::string("Instance001"));

        SimSources s;
        s.packageName = [](const std::string& id) -> std::optional<std::string> {
            auto it = kNames.find(id);
            return it == kNames.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // Orders the ids as a requirement list: 1101 and 1301 each bring 1002 in ahead of them
        // unless it is already there, and repeats are dropped, so {1101, 1301} gives {1002, 1101,
        // 1301}.
        s.requiredPackages = [](const SimStrings& ids) {
            SimStrings out;
            for (const auto& id : ids) {
                if ((id == "1101" || id == "1301") && std::find(out.begin(), out.end(), "1002") == out.end())
                    out.push_back("1002");
                if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
            }
            return out;
        };
        s.offeredPackages = [] { return SimStrings{"1002", "1101", "1301"}; };
        s.screenAnswer = [this](const std::string& key) -> std::optional<std::string> {
            auto it = screens_.find(key);
            return it == screens_.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // Each conversion wraps its input in its own marker (V3, PLAIN, ENC), so the expected text
        // shows which conversion a value went through; failConversion_ makes only the V3
        // conversion give no value.
        s.toServerPassword = [this](const std::string& v) -> std::optional<std::string> {
            if (failConversion_) return std::nullopt;
            return "V3(" + v + ")";
        };
        s.agentPassword = [](const std::string& v) -> std::optional<std::string> {
            return "PLAIN(" + v + ")";
        };
        s.recordPassword = [](const std::string& v) -> std::optional<std::string> {
            return "ENC(" + v + ")";
        };
        s.loggedInUser = [] {
            return std::make_optional(std::make_pair(std::string("root"), std::string("dom")));
        };
        // No database updates are ever reported.
        s.databaseUpdates = [](const std::string&, const std::string&) {
            return std::make_optional(SimStrings{});
        };
        s.env = [this](const std::string& n) -> std::optional<std::string> {
            auto it = env_.find(n);
            return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        s.osInfo = [] {
            return std::map<std::string, std::string>{
                {"PlatformType", "4"}, {"OSName", "Linux"}, {"ProcessorType", "x86_64"}};
        };
        s.binarySetId = "16";
        s.cpuCount = "4";
        s.byteOrder = "Little endian";
        simSources() = s;
    }
    void TearDown() override {
        run_.restore();
        initialize();
    }

    // An sVERSION value marks the package installed; registered also sets sREG2HM, which the
    // requests treat as already registered.
    void installPackage(const std::string& id, bool registered = false) {
        UnixRegistryHelper reg("Instance001");
        reg.setRegistry("Installer/Subsystems/" + id, "sVERSION", "11.0");
        if (registered) reg.setRegistry("Installer/Subsystems/" + id, "sREG2HM", "1");
    }
    // Builds the document for a mode and returns its serialized text, XML declaration included.
    std::string build(const std::string& mode) {
        auto root = CreateSim(mode).createRoot();
        return simDocumentText(*root);
    }
    std::string logText() { return readText(getLog().getLogFilePath()); }

    TempDir tmp_;
    test::ScopedRun run_;
    std::map<std::string, std::string> screens_;
    std::map<std::string, std::string> env_;
    bool failConversion_ = false;
};

// ---- Every request kind --------------------------------------------------------

TEST_F(SimTest, EachRequestKindHasItsElementsAndLeavesOutTheOthers) {
    // For each mode, present lists text the document must contain and absent lists text it must
    // not; matching is by substring on the serialized document.
    struct Case {
        const char* mode;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"RR",
         {R"(Operationtype="2")", R"(Focus="Instance001")", R"(RemoteClient="1")", R"(requestFlags="0")",
          R"(clientName="dummy_client_name" hostName="dummy_host_name" GUID="GUID-1")",
          R"(<HubmasterHostInfo clientName="hm1" hostName="hm1.example.com" />)", "<osInfo ",
          "<organizationProperties ", "<ClientAuthentication>"},
         {"<components", "<clientProps", "<installFlags", "<versionInfo", "clientPassword", "<clientError",
          "<jobResulsDir"}},
        {"IR",
         {R"(Operationtype="1")", R"(installDirectory="/opt/nl")", "<clientProps ", "<versionInfo ",
          R"(<componentInfo ComponentId="1002" ComponentName="File System Core" clientSidePackage="1" osType="Unix" />)",
          R"(<componentInfo ComponentId="1101")"},
         {"clientPassword", "<commonInfo", "<installFlags", "<patchInformation", "<clientError"}},
        {"IC",
         {R"(Operationtype="0")", R"x(clientPassword="V3(storedClientSecret)")x", R"(nldPort="8400")",
          R"(<commonInfo globalFilters="2">)", "<installFlags ", R"(decoupledInstall="")",
          "<patchInformation ", R"(<clientError ErrorCode="0" />)", R"(<jobResulsDir path="/var/jr" />)",
          "<firewallInstall ", R"(<sqlSaUserAccount password="" />)", R"(bLaptopBackup="0")"},
         {"removePackage", "upgradeMode"}},
        {"UR",
         {R"(Operationtype="5")"},
         {"<ClientAuthentication", "<organizationProperties", "<clientProps", "<osInfo", "<installFlags"}},
        {"UC", {R"(Operationtype="6")"}, {"<ClientAuthentication", "<organizationProperties", "<osInfo"}},
        {"SU",
         {R"(Operationtype="31")", R"(<clientError ErrorCode="0" />)", "<clientProps "},
         {"<components", "<installFlags", "<patchInformation"}},
    };
    // A user name is answered for every mode; among the checked modes only RR lists
    // ClientAuthentication as present, while UR and UC must still leave it out.
    inputs().set("fleetzoneUserName", answerText("admin"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The uninstall answer matters to UC (see the test further down); IC must still show no
        // removePackage with it set.
        inputs().set("uninstallPackages", answerText("1101"));
        std::string doc = build(c.mode);
        EXPECT_TRUE(xml::isWellFormed(doc));
        // rfind from position 0 matches only at the start, so the declaration must be the
        // document's first text.
        EXPECT_EQ(doc.rfind(R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>)", 0), 0u);
        for (const auto& p : c.present) EXPECT_NE(doc.find(p), std::string::npos) << p << "\n" << doc;
        for (const auto& a : c.absent) EXPECT_EQ(doc.find(a), std::string::npos) << a << "\n" << doc;
    }
    // An unknown mode is refused when constructing, before any document exists.
    EXPECT_THROW(CreateSim("XX"), std::invalid_argument);
}

// With both installed packages already registered there is nothing to register: components holds
// only commonInfo, and pkgsToRegister becomes an empty list rather than no answer.
TEST_F(SimTest, InstallClientWithEverythingRegisteredListsOnlyCommonInfo) {
    installPackage("1002", true);
    installPackage("1101", true);
    auto root = CreateSim("IC").createRoot();
    auto* components = root->find("clientComposition/components");
    ASSERT_NE(components, nullptr);
    ASSERT_EQ(components->childCount(), 1u);
    EXPECT_EQ(components->child(0)->tag(), "commonInfo");
    EXPECT_EQ(asList(inputs().get("pkgsToRegister")), std::optional<AnswerList>(AnswerList{}));
    // Without 1002 among the packages to register the laptop role is not stated.
    EXPECT_FALSE(root->find("clientComposition/clientRoles")->has("bLaptopBackup"));
}

// 1002 is registered, but 1101 requires it, so it comes back as a componentInfo (after 1101 in the
// document), while pkgsToRegister still leaves it out.
TEST_F(SimTest, InstallClientAddsPackageExtrasAndCoreForFileSystem) {
    inputs().set("userSelectedPackages", answerText("1101,1301,1212,1204"));
    installPackage("1002", true);  // core registered already: 1101 must bring it back
    UnixRegistryHelper("Instance001").setRegistry("Machines/cl1", "dFSINDEXCACHE", "/idx");
    // Group names are split on |#| and trimmed, and the empty last piece is dropped, leaving g1
    // and g2.
    screens_["ConfigureClientGroup"] = " g1 |#|g2|#| ";
    auto root = CreateSim("IC").createRoot();
    SimStrings tags, ids;
    for (auto* c : root->find("clientComposition/components")->children()) {
        tags.push_back(c->tag());
        if (c->tag() == "componentInfo") ids.push_back(c->get("ComponentId", ""));
    }
    EXPECT_EQ(ids, (SimStrings{"1101", "1002", "1301", "1212", "1204"}));
    // A package with extra settings gets its element right after its componentInfo: mediaAgent for
    // 1301, sqlAgent for 1212 and edcGroups for 1204.
    EXPECT_EQ(tags, (SimStrings{"commonInfo", "componentInfo", "componentInfo", "componentInfo", "mediaAgent",
                                "componentInfo", "sqlAgent", "componentInfo", "edcGroups"}));
    EXPECT_EQ(root->find("clientComposition/components/mediaAgent/indexCacheDirectory")->get("path", ""),
              "/idx");
    EXPECT_EQ(root->find("clientComposition/components/edcGroups")->get("instanceName", ""),
              "cl1_DefaultOracleInstance");
    auto groups = root->findall("clientComposition/clientInfo/clientGroups");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1]->get("clientGroupName", ""), "g2");
    EXPECT_EQ(toText(inputs().get("pkgsToRegister")), "1101,1301,1212,1204");
}

// The stored pACCESS and pMongoAccess values go through the V3 conversion, and the 1121 account
// password goes through agentPassword. The SQL server name is the client host with a fixed
// instance suffix, and the data path lies under the install home /opt/nl.
TEST_F(SimTest, PackagePasswordsAreConvertedOrTheirElementLeftOut) {
    UnixRegistryHelper reg("Instance001");
    reg.setRegistry("Database", "pACCESS", "dbStored");
    reg.setRegistry("Database", "pMongoAccess", "mongoStored");
    inputs().set("userSelectedPackages", answerText("1174,1121,1604"));
    inputs().set("tsaUser", answerText("tsa"));
    inputs().set("tsaPasswd", answerText("tsaClear"));
    auto root = CreateSim("IC").createRoot();
    EXPECT_EQ(root->find("clientComposition/components/dm2WebService/sqlServerInfo")->get("pAccess", ""),
              "V3(dbStored)");
    EXPECT_EQ(
        root->find("clientComposition/components/dm2WebService/sqlServerInfo")->get("sqlServerName", ""),
        "cl1.example.com\\Nerolith");
    EXPECT_EQ(root->find("clientComposition/components/dm2WebService")->get("dm2DataFileInstallPath", ""),
              "/opt/nl/Data/DM2");
    EXPECT_EQ(root->find("clientComposition/components/novellFS/userAccount")->get("password", ""),
              "PLAIN(tsaClear)");
    EXPECT_EQ(root->find("clientComposition/components/mongoDBInfo")->get("pMongoAccess", ""),
              "V3(mongoStored)");

    // When conversion fails, only the elements that need a converted password disappear: all three
    // componentInfo entries stay, and the stored value does not reach the log.
    failConversion_ = true;
    root = CreateSim("IC").createRoot();
    EXPECT_EQ(root->find("clientComposition/components/dm2WebService"), nullptr);
    EXPECT_EQ(root->find("clientComposition/components/mongoDBInfo"), nullptr);
    EXPECT_EQ(root->findall("clientComposition/components/componentInfo").size(), 3u);
    EXPECT_EQ(logText().find("dbStored"), std::string::npos);
}

// The id ../x is dropped rather than passed on, so the only entry is 1101, marked with
// removePackage=1.
TEST_F(SimTest, UninstallClientListsOnlyTheRemovedPackage) {
    inputs().set("uninstallPackages", answerText("1101,../x"));
    auto root = CreateSim("UC").createRoot();
    auto infos = root->findall("clientComposition/components/componentInfo");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->get("ComponentId", ""), "1101");
    EXPECT_EQ(infos[0]->get("removePackage", ""), "1");
}

// UP builds a request with Operationtype 0 whose installFlags carries only upgradeMode and whose
// patchInformation comes from the update registry and the transaction ids.
TEST_F(SimTest, PatchInformationRequestReportsUpdateNumbers) {
    UpdatesRegistry reg("Instance001");
    reg.setUpdateRegistry("SP20_1234_4321", SimStrings{"1002"});
    reg.setUpdateRegistry("SP20_1235_4400", SimStrings{"1002", "1101"});
    ASSERT_TRUE(reg.setTransactionID({{"SPTranID", "20b_555", std::nullopt},
                                      {"UP_Transaction", "7_888", std::nullopt},
                                      {"RevisionId", "42", std::nullopt}}));
    auto root = CreateSim("UP").createRoot();
    EXPECT_EQ(root->get("Operationtype", ""), "0");
    EXPECT_EQ(root->get("requestFlags", ""), "16");
    auto* flags = root->find("installFlags");
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->attributes(), (std::vector<xml::Element::Attribute>{{"upgradeMode", "1"}}));
    EXPECT_EQ(flags->childCount(), 0u);
    auto* patch = root->find("clientComposition/patchInformation");
    ASSERT_NE(patch, nullptr);
    // SPTranID splits at the underscore: 20b gives spVersion 20.2 and 555 the transaction id;
    // UP_Transaction 7_888 gives pack number 7 and cuTransactionID 888.
    EXPECT_EQ(patch->get("spVersion", ""), "20.2");
    EXPECT_EQ(patch->get("transactionID", ""), "555");
    EXPECT_EQ(patch->get("cumulativeUpdatePackNumber", ""), "7");
    EXPECT_EQ(patch->get("cuTransactionID", ""), "888");
    EXPECT_EQ(patch->get("revisionID", ""), "42");
    // The medium writes the feature release with its "SP" prefix.
    ASSERT_TRUE(reg.setTransactionID({{"SPTranID", "SP20_4011", std::nullopt}}));
    auto mediumRoot = CreateSim("UP").createRoot();
    auto* medium = mediumRoot->find("clientComposition/patchInformation");
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(medium->get("spVersion", ""), "20.0");
    EXPECT_EQ(medium->get("transactionID", ""), "4011");
    // Each update name's last part becomes an additionalPatches value under every package it
    // lists: SP20_1235_4400 names 1002 and 1101, so 4400 appears under both.
    SimStrings vals;
    for (auto* p : patch->findall("packagePatches"))
        for (auto* a : p->findall("additionalPatches"))
            vals.push_back(p->get("pkgId", "") + ":" + a->get("val", ""));
    EXPECT_EQ(vals, (SimStrings{"1002:4321", "1002:4400", "1101:4400"}));
    auto infos = root->findall("clientComposition/components/componentInfo");
    ASSERT_EQ(infos.size(), 2u);
    // Patch requests do not mark packages as client-side.
    EXPECT_FALSE(infos[0]->has("clientSidePackage"));
}

// Answer values are written as 1 for true, 0 for false and an empty string for None; startService
// is 1 unless NL_START_SERVICE is No.
TEST_F(SimTest, AnswerValuesBecomeZeroOneOrEmpty) {
    inputs().set("decoupledInstall", answerBool(true));
    inputs().set("agentsForRestoreOnly", answerBool(false));
    inputs().set("unixGroup", answerNone());
    auto* flags = CreateSim("IC").createRoot().release();
    std::unique_ptr<xml::Element> owner(flags);
    auto* f = owner->find("installFlags");
    EXPECT_EQ(f->get("decoupledInstall", "?"), "1");
    EXPECT_EQ(f->get("restoreOnlyAgents", "?"), "0");
    EXPECT_EQ(f->get("unixGroup", "?"), "");
    EXPECT_EQ(f->get("startService", "?"), "1");
    env_["NL_START_SERVICE"] = "No";
    EXPECT_EQ(CreateSim("IC").createRoot()->find("installFlags")->get("startService", "?"), "0");
}

// The validation bit is ORed into the flag for IC but not for IR, and the combined value is also
// written back into the run state.
TEST_F(SimTest, FailoverInstallAddsTheValidationFlag) {
    runState().REQUEST_FLAG = "4";
    runState().FAILOVER_ACTIVE_INSTALL = true;
    EXPECT_EQ(CreateSim("IR").createRoot()->get("requestFlags", ""), "4");
    EXPECT_EQ(CreateSim("IC").createRoot()->get("requestFlags", ""),
              std::to_string(4 | NL_REQUEST_MIN_XML_VALIDATION));
    EXPECT_EQ(runState().REQUEST_FLAG, std::to_string(4 | NL_REQUEST_MIN_XML_VALIDATION));
}

// After sGUID is deleted the client counts as unregistered, so the user from loggedInUser is used
// and its domain is saved as the fleetzoneDomainName answer.
TEST_F(SimTest, LoginAccountRulesAndPasswordConversionFailure) {
    // Registered client without a user name: no authentication element.
    EXPECT_EQ(CreateSim("IR").createRoot()->find("ClientAuthentication"), nullptr);
    // Unregistered client: the logged-in user is used and kept in the answers.
    UnixRegistryHelper("Instance001").deleteRegistry("Machines/cl1", "sGUID");
    auto root = CreateSim("IR").createRoot();
    auto* acc = root->find("ClientAuthentication/userAccountToLogin");
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->get("userName", ""), "root");
    EXPECT_EQ(toText(inputs().get("fleetzoneDomainName")), "dom");
    // A password that cannot be converted leaves the element out.
    inputs().set("fleetzonePasswd", answerText("s3cr3tPass"));
    failConversion_ = true;
    EXPECT_EQ(CreateSim("IR").createRoot()->find("ClientAuthentication"), nullptr);
    EXPECT_NE(logText().find("Failed to encrypt password to V3"), std::string::npos);
    // The client password stays as stored.
    EXPECT_EQ(
        CreateSim("IC").createRoot()->find("clientComposition/clientInfo/client")->get("clientPassword", ""),
        "storedClientSecret");
    // The failed conversion of pCntInfo is logged by key name, not by value.
    EXPECT_NE(logText().find("Failed to convert pCntInfo from V8 to V3"), std::string::npos);
}

// REC records an answer file: the server host becomes FW_HUBMASTER_MACRO, and the login password
// is left empty with the answer's encrypted form in encPassword. osInfo and patchInformation are
// left out, while bLaptopBackup is stated as 0.
TEST_F(SimTest, RecordModeUsesAnswersAndMacros) {
    inputs().set("installDir", answerText("/opt/rec"));
    inputs().set("userSelectedPackages", answerText("1002"));
    inputs().set("fleetzoneUserName", answerText("admin"));
    inputs().set("fleetzonePasswd", answerText("storedPass"));
    inputs().set("encFleetzonePasswd", answerText("ENC(plainPass)"));
    auto root = CreateSim("REC").createRoot();
    EXPECT_EQ(root->find("HubMasterInfo/HubmasterHostInfo")->get("hostName", ""), FW_HUBMASTER_MACRO);
    auto* acc = root->find("ClientAuthentication/userAccountToLogin");
    EXPECT_EQ(acc->get("password", "?"), "");
    EXPECT_EQ(acc->get("encPassword", ""), "ENC(plainPass)");
    EXPECT_EQ(root->find("clientComposition/clientInfo/client")->get("installDirectory", ""), "/opt/rec");
    EXPECT_EQ(root->find("clientComposition/clientInfo/client/osInfo"), nullptr);
    EXPECT_EQ(root->find("clientComposition/patchInformation"), nullptr);
    EXPECT_EQ(root->find("clientComposition/clientRoles")->get("bLaptopBackup", ""), "0");
    // The Novell agent's account: the password only in the installer's encrypted form.
    inputs().set("userSelectedPackages", answerText("1121"));
    inputs().set("tsaUser", answerText("oesadmin"));
    inputs().set("tsaPasswd", answerText("tasClear"));
    auto recRoot = CreateSim("REC").createRoot();
    auto* account = recRoot->find("clientComposition/components/novellFS/userAccount");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->get("userName", ""), "oesadmin");
    EXPECT_EQ(account->get("password", "?"), "");
    EXPECT_EQ(account->get("encPassword", ""), "ENC(tasClear)");
    // Outside record mode the product's own form, as before.
    EXPECT_EQ(CreateSim("IC").createRoot()->find("clientComposition/components/novellFS/userAccount")->get(
                  "password", ""),
              "PLAIN(tasClear)");
}

// ---- Sample ---------------------------------------------------------------------

TEST_F(SimTest, SampleSkeletonHasEmptyValuesAndTheGivenPackages) {
    // sampleRequestText takes an optional instance and an optional package list; with no instance
    // the current one is used. The 1301 request brings in 1002 through requiredPackages, each
    // package followed by its extra element, with commonInfo last.
    std::string text = sampleRequestText(std::nullopt, std::string("1301"));
    ASSERT_TRUE(xml::isWellFormed(text));
    auto root = xml::parseString(text).root;
    EXPECT_EQ(root->get("Focus", ""), "Instance001");
    EXPECT_EQ(root->find("ClientAuthentication/userAccountToLogin")->get("password", "?"), "");
    SimStrings tags;
    for (auto* c : root->find("clientComposition/components")->children())
        tags.push_back(c->tag() + (c->has("ComponentId") ? ":" + c->get("ComponentId", "") : ""));
    EXPECT_EQ(tags, (SimStrings{"componentInfo:1002", "fileSystem", "componentInfo:1301", "mediaAgent",
                                "commonInfo"}));
    EXPECT_EQ(root->find("clientComposition/components/mediaAgent/indexCacheDirectory")->get("path", "?"),
              "");
    EXPECT_EQ(root->find("clientComposition")->get("overWriteClientHostName", ""), "1");
    auto* flags = root->find("installFlags");
    // The sample fills the install flags with fixed values and adds the firewall proxy and SQL
    // account elements, with every secret and code left empty.
    EXPECT_EQ(flags->get("unixGroupAccess", ""), "7");
    EXPECT_EQ(flags->get("forceIPV4", ""), "1");
    EXPECT_EQ(flags->get("preferredIPFamily", ""), "1");
    EXPECT_NE(flags->find("firewallInstall/proxyInfo"), nullptr);
    EXPECT_NE(flags->find("sqlInstall/sqlSaUserAccount"), nullptr);
    EXPECT_EQ(root->find("organizationProperties")->get("authCode", "?"), "");
    // Without package ids every offered package is listed; the instance is the one given (or its number).
    auto all = xml::parseString(sampleRequestText(std::string("2"), std::nullopt)).root;
    EXPECT_EQ(all->get("Focus", ""), "Instance002");
    EXPECT_EQ(all->findall("clientComposition/components/componentInfo").size(), 3u);
}

// ---- Files, secrets, hostile values ---------------------------------------------

TEST_F(SimTest, PreImageFileIsPrivateMergedAndSecretsStayOutOfTheLog) {
    // appDataDir decides where an IC request goes: appDataDir/installer/PreImageModeFile.xml.
    std::string appData = tmp_ / "appdata";
    inputs().set("appDataDir", answerText(appData));
    inputs().set("fleetzoneUserName", answerText("admin"));
    inputs().set("fleetzonePasswd", answerText("TopSecretPw"));
    inputs().set("authcode", answerText("AUTHCODE123"));
    env_["MSSQL_SA_ACCESS"] = "SaSecretValue";
    std::string pre = appData + "/installer/PreImageModeFile.xml";

    // A first request names 1301; an older file with a wide mode exists.
    inputs().set("userSelectedPackages", answerText("1301"));
    auto first = createsimxml("IC");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.path, pre);
    ::chmod(pre.c_str(), 0644);

    // The second names 1212 only: 1301 (and its extra) survive through the merge.
    inputs().set("userSelectedPackages", answerText("1212"));
    std::string copy = tmp_ / "copy/request.xml";
    // With a second path, the document goes to both places; the loop below requires mode 0600 on
    // each, although the existing file was widened to 0644 first.
    auto second = createsimxml("IC", copy);
    ASSERT_TRUE(second.ok) << second.error;
    for (const auto& p : {pre, copy}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
    }
    EXPECT_FALSE(fs::exists(pre + ".orig"));
    auto root = xml::parseFile(pre).root;
    ASSERT_NE(root, nullptr);
    SimStrings ids;
    for (auto* c : root->findall("clientComposition/components/componentInfo"))
        ids.push_back(c->get("ComponentId", ""));
    // The second request selected only 1212, yet 1002 and 1301 come back from the older file,
    // together with 1301's mediaAgent.
    EXPECT_EQ(ids, (SimStrings{"1212", "1002", "1301"}));
    EXPECT_NE(root->find("clientComposition/components/mediaAgent"), nullptr);
    EXPECT_EQ(readText(copy), readText(pre));
    // The written path is recorded in the registry as Session/sPreImageFile.
    EXPECT_EQ(UnixRegistryHelper("Instance001").getRegistry("Session", "sPreImageFile"), std::optional(pre));

    // A run killed after keeping the older file as ".orig" (and perhaps before
    // writing the new one): the next request still merges the older one and
    // leaves no ".orig".
    for (bool newWritten : {false, true}) {
        inputs().set("userSelectedPackages", answerText("1301"));
        ASSERT_TRUE(createsimxml("IC").ok);
        // Moving the file to .orig reproduces a run stopped after keeping the older file; with
        // newWritten a truncated new file is left too, and it must not stop the merge.
        fs::rename(pre, pre + ".orig");
        if (newWritten) writeText(pre, "<half");
        inputs().set("userSelectedPackages", answerText("1212"));
        ASSERT_TRUE(createsimxml("IC").ok) << newWritten;
        EXPECT_FALSE(fs::exists(pre + ".orig")) << newWritten;
        SimStrings merged;
        auto doc = xml::parseFile(pre);
        ASSERT_TRUE(doc) << doc.error;
        for (auto* c : doc.root->findall("clientComposition/components/componentInfo"))
            merged.push_back(c->get("ComponentId", ""));
        EXPECT_EQ(merged, (SimStrings{"1212", "1002", "1301"})) << newWritten;
    }

    // The file carries the secrets the peer needs; the log never shows them.
    std::string file = readText(pre);
    // The password appears only in its V3 form, and the SA value as given.
    EXPECT_NE(file.find("V3(TopSecretPw)"), std::string::npos);
    EXPECT_NE(file.find("SaSecretValue"), std::string::npos);
    std::string log = logText();
    // The document is logged under the PreImageMode.xml: label, yet none of the four secrets
    // appears in the log.
    EXPECT_NE(log.find("PreImageMode.xml:"), std::string::npos);
    for (const char* secret : {"TopSecretPw", "SaSecretValue", "AUTHCODE123", "storedClientSecret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// IR has no default location, so createsimxml fails without a path.
TEST_F(SimTest, OtherRequestsGoToTheNamedFile) {
    std::string path = tmp_ / "work/installer/simIRinput.xml";
    auto r = createsimxml("IR", path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(xml::parseFile(path).root->get("Operationtype", ""), "1");
    EXPECT_FALSE(createsimxml("IR").ok);  // no file named

    inputs().set("userSelectedPackages", answerText("1002,1101"));
    std::string rm = tmp_ / "work/installer/simRMinput.xml";
    ASSERT_TRUE(createsimxml("RM", rm).ok);
    // RM writes a different document: one packageInfoList per selected package, under the client
    // name from the registry.
    auto doc = xml::parseFile(rm).root;
    EXPECT_EQ(doc->tag(), "JobManager_ClientPackageReqList");
    EXPECT_EQ(doc->find("reqList/client")->get("clientName", ""), "cl1");
    EXPECT_EQ(doc->findall("reqList/packageInfoList").size(), 2u);
    EXPECT_NE(logText().find("rolesManagerInputXML:"), std::string::npos);
}

TEST_F(SimTest, HostileValuesAreEscapedAndCannotAddElements) {
    // The literal is split after x1b because a hex escape takes every following hex digit, so
    // "x1bd" would become one character.
    const std::string hostile =
        "a\"b' <c>&amp; \x01\x1b"
        "d\n/><evil x=\"1\"";
    inputs().set("hmHostName", answerText(hostile));
    inputs().set("authcode", answerText(hostile));
    runState().PUSH_JOB_STATUS_ERROR_STRING = hostile;
    UnixRegistryHelper("Instance001").setRegistry("Base", "dORVANEHOME", "/opt/a&b<c>\"d");
    std::string text = build("IC");
    ASSERT_TRUE(xml::isWellFormed(text)) << text;
    auto root = xml::parseString(text).root;
    // No evil element exists after parsing, so the /> and <evil in the value stayed inside the
    // attribute; &amp; is read back as those five characters, not as &.
    EXPECT_EQ(root->findDescendant("evil"), nullptr);
    const std::string expected = "a\"b' <c>&amp; d\n/><evil x=\"1\"";  // control characters dropped
    EXPECT_EQ(root->find("HubMasterInfo/HubmasterHostInfo")->get("hostName", ""), expected);
    EXPECT_EQ(root->find("organizationProperties")->get("authCode", ""), expected);
    EXPECT_EQ(root->find("clientComposition/clientError")->get("ErrorString", ""), expected);
    EXPECT_EQ(root->find("clientComposition/clientInfo/client")->get("installDirectory", ""),
              "/opt/a&b<c>\"d");
}

// A silent push install of a new, unregistered instance with no server known writes under the
// install directory's Base folder. It carries the job id, leaves both server names empty, omits
// the GUID and logs that it was not found.
TEST_F(SimTest, SilentNewInstanceDecoupledInstallWritesItsRegistrationRequest) {
    // A fresh instance: not registered, no management server known, nothing registered yet.
    UnixRegistryHelper reg("Instance001");
    reg.deleteRegistry("Machines/cl1", "sGUID");
    reg.deleteRegistry("HubMaster", "sHMHOSTNAME");
    reg.deleteRegistry("HubMaster", "sHMCLIENTNAME");
    initialize(std::string("Instance001"));
    auto& rs = runState();
    rs.SILENT_INSTALL = rs.NEW_INSTANCE = rs.IS_PUSH_PACKAGE_JOB = true;
    rs.JOB_ID = "4711";
    inputs().set("decoupledInstall", answerText("1"));
    inputs().set("installDir", answerText(tmp_ / "opt"));
    inputs().set("userSelectedPackages", answerText("1101"));

    auto r = createsimxml("IC");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, tmp_ / "opt/Base/PreImageModeFile.xml");
    struct stat st {};
    ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto root = xml::parseFile(r.path).root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->get("JobID", ""), "4711");
    EXPECT_EQ(root->get("Operationtype", ""), "0");
    EXPECT_EQ(root->find("installFlags")->get("decoupledInstall", ""), "1");
    auto* hm = root->find("HubMasterInfo/HubmasterHostInfo");
    EXPECT_EQ(hm->get("hostName", "?"), "");
    EXPECT_EQ(hm->get("clientName", "?"), "");
    EXPECT_FALSE(root->find("clientComposition/clientInfo/client/clientEntity")->has("GUID"));
    EXPECT_EQ(root->find("ClientAuthentication/userAccountToLogin")->get("userName", ""), "root");
    SimStrings ids;
    for (auto* c : root->findall("clientComposition/components/componentInfo"))
        ids.push_back(c->get("ComponentId", ""));
    EXPECT_EQ(ids, (SimStrings{"1002", "1101"}));
    EXPECT_EQ(root->find("clientComposition/clientRoles")->get("bLaptopBackup", ""), "0");
    EXPECT_NE(logText().find("Client GUID is not found in registry"), std::string::npos);
}

// getActiveFailOverInstallInputXML builds a request for the given packages with /opt as the
// install directory and one Dialogs element per HMFAILOVER_DIALOG entry.
TEST_F(SimTest, FailoverAndCustomPackageDocuments) {
    inputs().set("clientName", answerText("cl1"));
    inputs().set("clientHostName", answerText("cl1.example.com"));
    auto fo = getActiveFailOverInstallInputXML({"1212"});
    EXPECT_EQ(fo->get("requestType", ""), "0");
    EXPECT_EQ(fo->find("clientComposition/clientInfo/client")->get("installDirectory", ""), "/opt");
    EXPECT_NE(fo->find("clientComposition/components/sqlAgent"), nullptr);
    EXPECT_EQ(fo->findall("Dialogs").size(), HMFAILOVER_DIALOG.size());

    // The existing server's information file sits beside the pre-image file.
    std::string dir = tmp_ / "inst";
    UnixRegistryHelper("Instance001").setRegistry("Session", "sPreImageFile", dir + "/PreImageModeFile.xml");
    // createPreImageContentForExistingHM writes HMInfoFile.xml beside the file named in
    // sPreImageFile; its client name is the clientName answer with _Node appended.
    auto hmFile = createPreImageContentForExistingHM();
    ASSERT_TRUE(hmFile);
    EXPECT_EQ(*hmFile, dir + "/HMInfoFile.xml");
    EXPECT_EQ(xml::parseFile(*hmFile)
                  .root->find("clientComposition/clientInfo/client/clientEntity")
                  ->get("clientName", ""),
              "cl1_Node");

    std::string failover = tmp_ / "failover.xml";
    writeText(
        failover,
        R"(<NLInstallManager_ClientSetup Focus="New"><clientComposition/></NLInstallManager_ClientSetup>)");
    // With these arguments mergePreImageFiles appends the HM file's clientComposition to the
    // target, with the given host name and a failoverHM element naming the instance and the
    // associated client. A missing source gives false and logs the exception.
    ASSERT_TRUE(mergePreImageFiles(*hmFile, failover, "sqlcl", "hmdummy", "Instance002", false));
    auto merged = xml::parseFile(failover).root;
    auto comps = merged->findall("clientComposition");
    ASSERT_EQ(comps.size(), 2u);
    EXPECT_EQ(comps[1]->findDescendant("clientEntity")->get("hostName", ""), "hmdummy");
    auto* f = comps[1]->find("failoverHM");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->attributes(),
              (std::vector<xml::Element::Attribute>{
                  {"IsActive", "0"}, {"Focus", "Instance002"}, {"AssociatedClient", "sqlcl"}}));
    EXPECT_FALSE(mergePreImageFiles(tmp_ / "missing.xml", failover, "", "", "", true));
    EXPECT_NE(logText().find("Exception in mergePreImageFiles : "), std::string::npos);

    // A recorded answer file gets the instance and the screen table.
    std::string recorded = tmp_ / "rec.xml";
    writeText(recorded, R"(<NLInstallManager_ClientSetup Focus="New"/>)");
    runState().SHOWTO_USER = {{"ConfigurePlan", true}};
    // updateDialogsForCustomPkg sets Focus to the current instance and writes the Dialogs
    // elements: ConfigurePlan from SHOWTO_USER as True, and RolesGroupsSelection as False.
    ASSERT_TRUE(updateDialogsForCustomPkg(recorded));
    auto rec = xml::parseFile(recorded).root;
    EXPECT_EQ(rec->get("Focus", ""), "Instance001");
    SimStrings dialogs;
    for (auto* d : rec->findall("Dialogs")) dialogs.push_back(d->get("name", "") + "=" + d->get("show", ""));
    EXPECT_EQ(dialogs, (SimStrings{"ConfigurePlan=True", "RolesGroupsSelection=False"}));
}

// mergeComponents keeps every element of the fresh document in its order and appends from the
// older one only what the fresh one lacks: componentInfo 2 by id and mediaAgent by tag. The older
// copies of componentInfo 1 and commonInfo are dropped, so no "old" attribute survives.
TEST(SimMerge, KeepsMissingComponentsOfTheOlderDocument) {
    auto fresh =
        xml::parseString(R"(<r><clientComposition><components><commonInfo/><componentInfo ComponentId="1"/>)"
                         R"(</components></clientComposition></r>)")
            .root;
    auto old =
        xml::parseString(R"(<r><clientComposition><components><componentInfo ComponentId="1" old="y"/>)"
                         R"(<componentInfo ComponentId="2"/><mediaAgent/><commonInfo old="y"/></components>)"
                         R"(</clientComposition></r>)")
            .root;
    mergeComponents(*fresh, *old);
    SimStrings got;
    for (auto* c : fresh->find("clientComposition/components")->children())
        got.push_back(c->tag() + c->get("ComponentId", "") + c->get("old", ""));
    EXPECT_EQ(got, (SimStrings{"commonInfo", "componentInfo1", "componentInfo2", "mediaAgent"}));
}

}  // namespace
