/*
 * Checks how PackageRegistry turns a PackageRecordInputs bundle into registry values on disk
 * through a UnixRegistryHelper, and how it handles rollback, refused input, refreshes, renames and
 * service creation. The fixture points the registry root at a temporary directory, resets the
 * process-wide run state and secret masking, and installs a DEBUG logger whose file the tests
 * search. It then fills typical inputs with fixed callbacks for time, password and port, so every
 * expected value can be written down. Each test builds a helper and a PackageRegistry over those
 * inputs, calls one operation, and reads back registry values, files, the log and the run state.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

// The fixed password returned by makeClientPassword: tests expect it stored as Session/pCntInfo
// and search the log text for it to show that it is masked.
const std::string PASSWORD = "V8secretClientPassword42";

// A registry root in a temporary directory, the log beside it, and the
// inputs of a typical new instance.
class PackageRecordTest : public ::testing::Test {
protected:
    // Sets NLREG before any UnixRegistryHelper is built, so helpers and inst() resolve inside the
    // temporary directory. ROLLBACK_INSTALL starts true so tests can see which packages clear it.
    // Clearing registered secrets keeps an earlier test's values from affecting masking in this
    // one.
    void SetUp() override {
        facts().NLREG = tmp_ / "NeroLithRegistry";
        // Run state is shared by the whole process, so a package list left by another test is
        // dropped here.
        runState().PACKAGES_TO_UPDATE.reset();
        runState().ROLLBACK_INSTALL = true;
        // DEBUG level is what puts the "Registry item added" lines into the log that logText reads
        // and the ordering test searches.
        setLog(std::make_shared<UnixInstallLogger>(tmp_ / "logs", "install.log", "DEBUG"));
        clearRegisteredSecretValues();

        in_.instance = "Instance001";
        in_.installDir = "/opt/nerolith";
        in_.clientName = "client1";
        in_.hostName = "client1.example.com";
        // Kept inside the temporary directory because file-system agent records create a real
        // cache directory under it.
        in_.jobResultsDir = tmp_ / "jobs";
        in_.indexCacheDir = "/opt/nerolith/IndexCache";
        in_.logDir = "/var/log/nerolith/Log_Files";
        in_.version = "11.0.0";
        in_.unixGroup = "nlgroup";
        in_.permissions = "775";
        in_.oemId = "1";
        in_.preferredIPFamily = "1";
        in_.nldPort = "8400";
        in_.configLaptop = "0";
        in_.binarySetId = "17";
        in_.realPlatformId = "linux-x8664";
        in_.mappedPlatformId = "linux-x8664";
        in_.compatPlatformId = "linux-x8664";
        in_.updateOsId = "linux-x8664";
        in_.bits = "64";
        in_.isLinux = in_.isLinux64 = true;
        in_.brandProduct = "NeroLith Data Protection";
        // Catalogue lookup used for sPKGNAME; ids missing from the map, such as 1204 or 1305, give
        // nullopt, and the table test still expects those packages to be written successfully.
        in_.packageName = [](const std::string& id) -> std::optional<std::string> {
            static const std::map<std::string, std::string> names = {
                {"1002", "FileSystemCore"}, {"1003", "Base0"},   {"1101", "FileSystemAgent"},
                {"1301", "MediaAgent"},     {"1118", "Console"}, {"1205", "SapOracle"}};
            auto it = names.find(id);
            if (it == names.end()) return std::nullopt;
            return it->second;
        };
        // Fixed clock: its value reappears as nTimeInstalledAs110 in the core package's expected
        // values.
        in_.now = [] { return std::int64_t{1700000000}; };
        in_.makeClientPassword = [] { return std::optional<std::string>(PASSWORD); };
        // Returns the start plus two, so the 1156 case's expected nPort of 83 means the search
        // began at 81.
        in_.firstFreePort = [](int start) { return start + 2; };
    }
    // Undoes the run captured by run_, then puts the rollback flag, package list and secret
    // registrations back to the state SetUp expects. A failed or skipped test therefore cannot
    // leak into the next one.
    void TearDown() override {
        run_.restore();
        runState().PACKAGES_TO_UPDATE.reset();
        runState().ROLLBACK_INSTALL = true;
        clearRegisteredSecretValues();
    }
    // Path of Instance001 under the registry root. With no argument it is the instance directory
    // itself, which the refusal test checks is absent to prove nothing was written.
    std::string inst(const std::string& rel = "") const {
        std::string p = facts().NLREG + "/Orvane/Instance001";
        return rel.empty() ? p : p + "/" + rel;
    }
    // Joins the main log with the debug log when that file exists, so searches for a line or for
    // the password cover both files.
    std::string logText() const {
        std::string out = readText(getLog().getLogFilePath());
        if (!getLog().getDebugLogFilePath().empty() && fs::exists(getLog().getDebugLogFilePath()))
            out += readText(getLog().getDebugLogFilePath());
        return out;
    }

    // Declared first so the temporary directory exists before the other members are built and
    // outlives them.
    test::TempDir tmp_;
    test::ScopedRun run_;
    PackageRecordInputs in_;
};

// One value to check: an empty key means the instance's top-level key, where sBinarySetID and
// sPhysicalNodeName live.
struct Expect {
    std::string key;
    std::string name;
    std::optional<std::string> value;  // nullopt: must be absent
};

// Uses EXPECT rather than ASSERT so every mismatching row of a long table is reported, each tagged
// with package, key and name.
void expectValues(const UnixRegistryHelper& reg, const std::string& pkg, const std::vector<Expect>& rows) {
    for (const auto& row : rows)
        EXPECT_EQ(reg.getRegistry(row.key, row.name), row.value)
            << "package " << pkg << ": " << row.key << "/" << row.name;
}

// ---- Values of each package --------------------------------------------------------------

TEST_F(PackageRecordTest, EachPackageWritesItsRowAndSubsystemEntry) {
    // installedBefore lists package ids whose Installer/Subsystems key is created before the
    // write. This is how the cases put earlier packages in place, and it changes derived values:
    // 1301 after 1002 gives nPLATTYPE 6, and after 1002 and 1020 it gives 7.
    struct Case {
        std::string pkg;
        std::vector<std::string> installedBefore;
        std::vector<Expect> values;
    };
    const std::string I = "/opt/nerolith";
    // The 1003 case expects the NLOvNull subsystem entry and the 1002 case expects it absent, so
    // only some packages add it. Values listed as nullopt must not exist at all, not merely be
    // empty.
    const std::vector<Case> cases = {
        {"1003",
         {},
         {{"Base0", "nINSTALL", "1"},
          {"Base0", "dHOME", I + "/Base0"},
          {"Base0", "dBASEHOME", I + "/Base"},
          {"Base0", "dCOREDIR", I},
          {"Base0", "dORVANEHOME", I},
          {"Base0", "dORVANETEMPDIR", I + "/Base/Temp"},
          {"Machines/client1/Base0", "nINSTALL", "1"},
          {"", "sBinarySetID", "17"},
          {"", "sRealPlatformID", "linux-x8664"},
          {"", "sMappedPlatformID", "linux-x8664"},
          {"", "sCompatPlatformID", "linux-x8664"},
          {"", "sUpdateOSID", "linux-x8664"},
          {"", "sPhysicalNodeName", "client1"},
          {"", "nOriginalOEMId", "1"},
          {"", "nCurrentOEMId", "1"},
          {"", "nDebug", "0"},
          {"Session", "nAutoRegister", std::nullopt},
          {"Session", "nShowRegister", std::nullopt},
          {"Installer", "FORCE_IPV4", "1"},
          {"Session", "nPreferredIPFamily", "1"},
          {"Installer/Subsystems/NLOvNull", "sPKGNAME", "NLOvNull"},
          {"Installer/Machines/client1/Subsystems/NLOvNull", "nBITS", "64"}}},
        {"1002",
         {},
         {{"Base", "dHOME", I + "/Base"},
          {"Base", "dBASEHOME", I + "/Base"},
          {"Base", "dCOREDIR", I},
          {"Base", "dORVANEHOME", I},
          {"Base", "dORVANETEMPDIR", I + "/Base/Temp"},
          {"Base", "sConfigDir", std::nullopt},
          {"Base", "sVERSION", "11.0.0"},
          {"Base", "nPLATTYPE", "4"},
          {"Base", "nINSTALL", "1"},
          {"Base", "sOrvaneGroup", "nlgroup"},
          {"Base", "sPermissions", "775"},
          {"Base", "sProductName", "NeroLith Data Protection"},
          {"", "nTimeInstalledAs110", "1700000000"},
          {"Installer", "nSILServer", std::nullopt},
          {"EventManager", "dEVLOGDIR", "/var/log/nerolith/Log_Files"},
          {"EventManager", "NLVIBackup_PERF", "Y"},
          {"EventManager", "nDEBUG", "0"},
          {"Nld", "nALLOCTIMEOUT", "5000"},
          {"Nld", "nSIM", "1"},
          {"Nld", "nVSTARTTEST", "1"},
          {"Nld", "nSQL", "0"},
          {"Session", "nNLDPORT", "8400"},
          {"Session", "nJMPORT", "-1"},
          {"Session", "nEMSPORT", "8401"},
          {"Session", "sNLDNAME", "nld"},
          {"Session", "dFILEXFERDIR", I + "/Base/Temp"},
          {"Session", "nRetryCount", "40"},
          {"Library", "sLNSIM", I + "/Base/libSIM.so"},
          {"Library", "sLPSIMCINST", "SIMCINST"},
          {"Library", "sSURVEYENTRY", "SURVEYENTRY"},
          {"AppAgent", "dHOME", I + "/AppAgent"},
          {"AppAgent", "nINSTALL", "1"},
          {"AppAgent", "dCONFIGDIR", I + "/AppAgent/Config"},
          {"AppAgent", "sConfigLaptop", "0"},
          {"AppAgent", "sHideUserApps", "N"},
          {"FileSystemAgent", "nRegistrationAuthType", std::nullopt},
          {"Machines/client1/Base", "nINSTALL", "1"},
          {"Machines/client1", "sHOSTNAME", "client1.example.com"},
          {"Runtime", "nVALID", "1"},
          {"Session", "pCntInfo", PASSWORD},
          {"Session", "nChatterFlag", "1"},
          {"Installer/Subsystems/1002", "sPKGNAME", "FileSystemCore"},
          {"Installer/Subsystems/1002", "nBITS", "64"},
          {"Installer/Subsystems/1002", "nINSTALL", "1"},
          {"Installer/Subsystems/1002", "sPKGINFO", I + "/installer/pkginfo"},
          {"Installer/Machines/client1/Subsystems/1002", "sPKGNAME", "FileSystemCore"},
          {"Installer/Subsystems/NLOvNull", "sPKGNAME", std::nullopt}}},
        {"1101",
         {"1002"},
         {{"FileSystemAgent", "nINSTALL", "1"},
          {"FileSystemAgent", "dHOME", I + "/AppAgent/FileSystemAgent"},
          {"Machines/client1/FileSystemAgent", "nINSTALL", "1"},
          {"AppAgent", "OVHSMSERVICEKEEPTIMES", "Y"},
          {"Machines/client1", "nUSE_STUB_CACHE", "Y"},
          {"FileSystemAgent", "sNLBFSNAPPART", I + "/NLBF/cache"},
          {"FSF", "dHOME", I + "/FSF"},
          {"Machines/client1/FSF", "nINSTALL", "1"},
          {"DataClassification", "dHOME", I + "/DC"},
          {"Library", "sLMCIUTILENTRY", "LMCIUTILENTRY"},
          {"Installer/Subsystems/1101", "sPKGNAME", "FileSystemAgent"}}},
        {"1301",
         {"1002"},
         {{"Base", "nPLATTYPE", "6"},
          {"Library", "sLNFBR", I + "/Base/libFBR.so"},
          {"MediaAgent", "dHOME", I + "/MediaAgent"},
          {"MediaAgent", "dCONFIGDIR", I + "/MediaAgent/Config"},
          {"MediaAgent", "sPARTITION", "tape"},
          {"MediaAgent", "nTimeoutToLMS/DMS", "0"},
          {"MediaAgent", "dRUNDRIVEPREPOSTCMD", ""},
          {"Session", "nMLMTIMEOUT", "300"},
          {"MediaManager", "nMLMTOMEDIAMGRTIMEOUT", "300"},
          {"Machines/client1/MediaAgent", "nINSTALL", "1"},
          {"Machines/client1", "dFSINDEXCACHE", "/opt/nerolith/IndexCache"}}},
        {"1301", {"1002", "1020"}, {{"Base", "nPLATTYPE", "7"}}},
        {"1305", {"1002"}, {{"Base", "nPLATTYPE", "6"}, {"Machines/client1", "dFSINDEXCACHE", std::nullopt}}},
        {"1204", {}, {{"OracleAgent", "dHOME", I + "/OracleDataAgent"}, {"OracleAgent", "sCLORAAGENT", "N"}}},
        {"1210",
         {},
         {{"SapHanaAgent", "sBACKINT", "1"},
          {"SapHanaAgent", "sCLSAPAGENT", "N"},
          {"Machines/client1/SapHanaAgent", "nINSTALL", "1"}}},
        {"1212",
         {},
         {{"MSSQLAgent", "dHOME", I + "/AppAgent/MSSQLAgent"}, {"MSSQLAgent", "sZINSTALLKEY", "MSSql"}}},
        {"1156",
         {},
         {{"IndexGateway", "nPort", "83"},
          {"DM2WebSearchServer", "szCacheDataFilesPath", in_.jobResultsDir + "/DM2CacheDir"}}},
        {"1604",
         {},
         {{"Database", "sMongoInstance", "client1.example.com"}, {"Database", "nMongoPort", "27017"}}},
    };
    // Each case removes the whole registry root and builds a new helper and PackageRegistry, so
    // values and installed markers never carry over between cases.
    for (const auto& c : cases) {
        fs::remove_all(facts().NLREG);
        // An existing subsystem key directory is enough for a package to count as installed.
        for (const auto& id : c.installedBefore) fs::create_directories(inst("Installer/Subsystems/" + id));
        UnixRegistryHelper reg("Instance001");
        PackageRegistry records(reg, in_);
        auto r = records.createRegistry(c.pkg);
        // Stops at the first failing package, since checking its values would only add noise.
        ASSERT_TRUE(r.ok) << c.pkg << ": " << r.message;
        expectValues(reg, c.pkg, c.values);
        // Every package, whatever its values, gets both a shared subsystem entry and one under the
        // client machine key.
        EXPECT_TRUE(reg.keyExists("Installer/Subsystems/" + c.pkg)) << c.pkg;
        EXPECT_TRUE(reg.keyExists("Installer/Machines/client1/Subsystems/" + c.pkg)) << c.pkg;
    }
}

// Sets the optional inputs that the defaults leave off. The app data directory replaces the
// install directory for temp and config paths; auto-registration sets both session flags. A SIL
// export path is given without a mount path, and the mount path stays absent.
TEST_F(PackageRecordTest, AppDataDirectoryAndSettingsChangeTheBaseAndCoreRecords) {
    in_.appDataDir = "/var/opt/nlapp";
    in_.autoRegister = true;
    in_.launchProcessManager = true;
    in_.registrationAuthType = "2";
    in_.isSILServer = true;
    in_.silExportPath = "/export/nl";
    in_.brandInsSubDirName = "nerolith";
    in_.hideApps = true;
    in_.nativePackageId = "nlpkg-1";
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    // The base package goes first, then the core package, into the same registry, so the expected
    // rows come from both writes.
    ASSERT_TRUE(records.createRegistry("1003"));
    ASSERT_TRUE(records.createRegistry("1002"));
    expectValues(reg, "1003/1002",
                 {{"Base0", "dORVANETEMPDIR", "/var/opt/nlapp/Temp"},
                  {"Session", "nAutoRegister", "1"},
                  {"Session", "nShowRegister", "1"},
                  {"Base", "dORVANETEMPDIR", "/var/opt/nlapp/Temp"},
                  {"Base", "sConfigDir", "/var/opt/nlapp"},
                  {"Session", "dFILEXFERDIR", "/var/opt/nlapp/Base/Temp"},
                  {"AppAgent", "dCONFIGDIR", "/var/opt/nlapp/AppAgent/Config"},
                  {"AppAgent", "sHideUserApps", "Y"},
                  {"FileSystemAgent", "nRegistrationAuthType", "2"},
                  {"Installer", "sSILExportPath", "/export/nl"},
                  {"Installer", "sSILMountPath", std::nullopt},
                  {"Installer", "nSILServer", "1"},
                  {"Installer", "sbrandInsSubDirName", "nerolith"}});
    // The native package id ends up in the index that maps it to the instances using it.
    EXPECT_EQ(NativePackageIndex().instancesOf("nlpkg-1"), std::vector<std::string>{"Instance001"});
}

TEST_F(PackageRecordTest, FileSystemAgentCreatesTheClassificationCacheDirectory) {
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    // Besides writing values, the file-system agent creates its cache directory on disk; the
    // registry records it and a RawBuffer directory inside it.
    ASSERT_TRUE(records.createRegistry("1101"));
    EXPECT_TRUE(fs::is_directory(in_.jobResultsDir + "/nldccache"));
    EXPECT_EQ(reg.getRegistry("DataClassification", "dCacheRootDir"), in_.jobResultsDir + "/nldccache");
    EXPECT_EQ(reg.getRegistry("DataClassification", "dRawBufferDir"),
              in_.jobResultsDir + "/nldccache/RawBuffer");
}

TEST_F(PackageRecordTest, SapForOracleDropsTheBackintLinesOfTheOracleAgent) {
    // A .properties file holds one "name value" line per entry. Writing it before the package
    // simulates an agent key left by an earlier install.
    writeText(inst("OracleAgent/.properties"), "sBACKINT 1\nsBACKINTCFG /x\nsCLORAAGENT N\n");
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    // Installing 1205 rewrites the existing agent key: the two backint lines are removed, the
    // remaining value is kept, and sCLSAPAGENT is appended after it, as the expected order shows.
    ASSERT_TRUE(records.createRegistry("1205"));
    EXPECT_EQ(reg.getRegistryValues("OracleAgent"),
              (std::vector<RegistryEntry>{{"sCLORAAGENT", "N"}, {"sCLSAPAGENT", "N"}}));
    EXPECT_EQ(reg.getRegistry("OracleSapAgent", "dHOME"), "/opt/nerolith/OracleSapAgent");
}

// ---- Rollback window ----------------------------------------------------------

TEST_F(PackageRecordTest, RollbackEndsOnlyWithTheBaseAndIndependentRecords) {
    // endsRollback is a pure check on the package id: agents and 1020 leave rollback on, while the
    // base, core, 1110 and console packages end it.
    for (const char* id : {"1101", "1301", "1204", "1020"}) EXPECT_FALSE(endsRollback(id)) << id;
    for (const char* id : {"1003", "1002", "1110", "1118"}) EXPECT_TRUE(endsRollback(id)) << id;

    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    ASSERT_TRUE(records.createRegistry("1101"));
    // An agent alone leaves the instance rollback-able.
    EXPECT_TRUE(runState().ROLLBACK_INSTALL);
    // Optional progress element: on a successful core write it gets stepComplete set to "True".
    xml::Element node("pkg", {});
    ASSERT_TRUE(records.createRegistry("1002", &node));
    EXPECT_FALSE(runState().ROLLBACK_INSTALL);
    EXPECT_EQ(node.get("stepComplete"), "True");
}

TEST_F(PackageRecordTest, RollbackStaysWhenTheBaseRecordIsIncomplete) {
    // The subsystem entry, written last, cannot be written: its key path is a file.
    fs::create_directories(inst("Installer"));
    // A regular file stands where the Installer/Subsystems key directory must go, so only the
    // final subsystem entry fails.
    writeText(inst("Installer/Subsystems"), "not a directory\n");
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    xml::Element node("pkg", {});
    auto r = records.createRegistry("1002", &node);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
    // The package's values are on disk, the record is not complete: the
    // instance must still be rolled back.
    EXPECT_EQ(reg.getRegistry("Base", "nINSTALL"), "1");
    EXPECT_TRUE(runState().ROLLBACK_INSTALL);
    EXPECT_FALSE(node.has("stepComplete"));
}

// Checks ordering rather than just outcome: the log line for the last subsystem value must come
// before the line that disables rollback. The entry's .properties file must also exist.
TEST_F(PackageRecordTest, RollbackIsClearedWithTheSubsystemEntryAlreadyOnDisk) {
    // Observe the moment the flag is cleared: the log line that says so comes
    // after the record's last file was renamed into place.
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    ASSERT_TRUE(records.createRegistry("1002"));
    std::string log = logText();
    auto entry =
        log.find("Registry item added : " + inst("Installer/Machines/client1/Subsystems/1002/sPKGINFO"));
    // find returns the first match, so the comparison uses the earliest occurrence of each line in
    // the joined log text.
    auto cleared = log.find("rollback of the instance is disabled");
    ASSERT_NE(entry, std::string::npos);
    ASSERT_NE(cleared, std::string::npos);
    EXPECT_LT(entry, cleared);
    EXPECT_TRUE(fs::exists(inst("Installer/Machines/client1/Subsystems/1002/.properties")));
}

// The console is independent: written alone, it ends rollback and also writes the top-level, Base,
// EventManager and machine values that a base install would.
TEST_F(PackageRecordTest, IndependentConsoleIsWrittenLikeTheBase) {
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    ASSERT_TRUE(records.createRegistry("1118"));
    EXPECT_FALSE(runState().ROLLBACK_INSTALL);
    expectValues(
        reg, "1118",
        {{"JavaGUI", "nInstall", "1"},
         {"JavaGUI", "nINSTALL", std::nullopt},
         {"JavaGUI", "dHOME", "/opt/nerolith/GUI"},
         {"Machines/client1/JavaGUI", "nINSTALL", "1"},
         {"", "sBinarySetID", "17"},
         {"", "sPhysicalNodeName", "client1"},
         {"", "nCurrentOEMId", "1"},
         {"Base", "dBASEHOME", "/opt/nerolith/Base"},
         {"Base", "dORVANETEMPDIR", "/opt/nerolith/Base/Temp"},
         {"Base", "sVERSION", "11.0.0"},
         {"Base", "sOrvaneGroup", "nlgroup"},
         {"EventManager", "dEVLOGDIR", "/var/log/nerolith/Log_Files"},
         {"Machines/client1", "sHOSTNAME", "client1.example.com"},
         {"Installer/Subsystems/1118", "sPKGNAME", "Console"},
         {"Installer/Subsystems/NLOvNull", "sPKGNAME", "NLOvNull"},
         {"Installer/Subsystems/NLOvNull", "nBITS", "64"},
         {"Installer/Machines/client1/Subsystems/NLOvNull", "sPKGNAME", "NLOvNull"},
         {"Installer/Machines/client1/Subsystems/NLOvNull", "sPKGINFO", "/opt/nerolith/installer/pkginfo"}});
    // NLOvNull is not an installed package.
    EXPECT_EQ(reg.getListOfInstalledPackages(), std::vector<std::string>{"1118"});
}

// ---- Refused input -------------------------------------------------------------------

TEST_F(PackageRecordTest, BadValuesFailThePackageBeforeAnythingIsWritten) {
    // spoil edits a copy of the good inputs so each case breaks exactly one thing.
    struct Case {
        std::string what;
        std::function<void(PackageRecordInputs&)> spoil;
        std::string pkg;
    };
    // The cases cover a line break or control character inside a value (a break would otherwise
    // read back as an extra "name value" line), a client name with path parts, empty required
    // fields, and a password generator that yields nothing.
    const std::vector<Case> cases = {
        {"line feed in the host name", [](auto& in) { in.hostName = "h\nnINSTALL 0"; }, "1002"},
        {"carriage return in the version", [](auto& in) { in.version = "11.0\r"; }, "1002"},
        {"control character in the group", [](auto& in) { in.unixGroup = std::string("g\x01"); }, "1002"},
        {"client name that is a path", [](auto& in) { in.clientName = "../../x"; }, "1101"},
        {"empty client name", [](auto& in) { in.clientName = ""; }, "1301"},
        {"line feed in the catalogue name",
         [](auto& in) {
             in.packageName = [](const std::string&) {
                 return std::optional<std::string>("Core\nsREG2HM 1");
             };
         },
         "1002"},
        {"line feed in the password",
         [](auto& in) { in.makeClientPassword = [] { return std::optional<std::string>("pw\nx"); }; },
         "1002"},
        {"no client password",
         [](auto& in) { in.makeClientPassword = [] { return std::optional<std::string>(); }; }, "1002"},
        {"no install directory", [](auto& in) { in.installDir = ""; }, "1003"},
    };
    // Every case starts with no registry root and rollback enabled, so "nothing was written" and
    // "rollback kept" are measured from a clean state.
    for (const auto& c : cases) {
        fs::remove_all(facts().NLREG);
        runState().ROLLBACK_INSTALL = true;
        // Copying keeps in_ intact for the next case.
        PackageRecordInputs in = in_;
        c.spoil(in);
        UnixRegistryHelper reg("Instance001");
        PackageRegistry records(reg, in);
        auto r = records.createRegistry(c.pkg);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.message.empty()) << c.what;
        // The instance directory must not exist, which shows that validation finishes before the
        // first write.
        EXPECT_FALSE(fs::exists(inst())) << c.what << ": something was written";
        EXPECT_TRUE(runState().ROLLBACK_INSTALL) << c.what;
    }
    // The missing-password refusal has an exact message, checked separately from the loop.
    PackageRecordInputs in = in_;
    in.makeClientPassword = [] { return std::optional<std::string>(); };
    UnixRegistryHelper reg("Instance001");
    EXPECT_EQ(PackageRegistry(reg, in).createRegistry("1002").message, "Could not generate client password");
}

// The password is stored in the registry, but the log shows only the key and name it went to.
TEST_F(PackageRecordTest, ClientPasswordNeverReachesTheLog) {
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    ASSERT_TRUE(records.createRegistry("1002"));
    ASSERT_EQ(reg.getRegistry("Session", "pCntInfo"), PASSWORD);
    std::string log = logText();
    EXPECT_NE(log.find("Session/pCntInfo="), std::string::npos);
    EXPECT_EQ(log.find(PASSWORD), std::string::npos);
    // Also when a later message happens to carry it.
    getLog().info("value was " + PASSWORD);
    EXPECT_EQ(logText().find(PASSWORD), std::string::npos);
}

// ---- Refreshes and other operations ------------------------------------------------------

TEST_F(PackageRecordTest, RefreshAfterFeatureReleaseWritesOnlyMissingOrEmptyValues) {
    // The installed subsystems decide which feature-release values the refresh adds.
    for (const char* id : {"1002", "1101", "1173", "1140"})
        fs::create_directories(inst(std::string("Installer/Subsystems/") + id));
    // A non-empty custom value must survive the refresh, while a value that is only a trailing
    // space counts as empty and is filled in.
    writeText(inst("Library/.properties"), "sLNSERVERMANAGER /custom/libSM.so\nsLNREMOTELIVEBROWSE \n");
    writeText(inst("Base/.properties"), "sProductName Old Brand\n");
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    // The service-pack refresh adds only missing or empty values: an existing product name is
    // kept, and a value for an uninstalled feature stays absent.
    records.updateRegistryInSP();
    expectValues(reg, "SP",
                 {{"Library", "sLNSERVERMANAGER", "/custom/libSM.so"},
                  {"Library", "sLNREMOTELIVEBROWSE", "/opt/nerolith/Base/libREMOTELIVEBROWSE.so"},
                  {"Library", "sRemoteMessageEntry", "RemoteMessageEntry"},
                  {"Library", "sLNContinuousLM", "/opt/nerolith/Base/libContinuousLM.so"},
                  {"Library", "sLNNLSEARCHOPERATION", "/opt/nerolith/Base/libNLSEARCHOPERATION.so"},
                  {"ContentAnalyzer", "NlPreviewBasePath", "/opt/nerolith/NLCIEngine/NlPreviewHome"},
                  {"Base", "sProductName", "Old Brand"},
                  {"CloudConnector", "dHOME", "/opt/nerolith/AppAgent"},
                  {"Library", "sLNNlScsiSrv", std::nullopt}});

    // This replaces the whole Library file; the later refresh again keeps the custom value and
    // fills the missing library entries.
    writeText(inst("Library/.properties"), "sLPEXECRC custom\n");
    records.updateRegistryInUpdates();
    expectValues(reg, "updates",
                 {{"Library", "sLPEXECRC", "custom"},
                  {"Library", "sLNEXECRC", "/opt/nerolith/Base/libEXECRC.so"},
                  {"Library", "sLPUPLOADFILEHANDLER", "UPLOADFILEHANDLER"},
                  {"Library", "sHUBMASTRSURVEYUTILITY", "/opt/nerolith/Base/libHUBMASTRSURVEYUTILITY.so"}});
}

TEST_F(PackageRecordTest, MailServerPartitionsContinueAfterTheHighestNumber) {
    // Existing partition suffixes are 0 and 3, and the non-numeric x is ignored. New partitions
    // are therefore numbered from 4: the first map entry gets 4 and the second gets 5.
    writeText(inst("LotusNotesDBAgent/.properties"),
              "sDominoPartitionName_0 p0\nsDominoPartitionName_3 p3\nsDominoPartitionName_x px\n");
    fs::create_directories(inst("Machines/client1"));
    // The job results directory given here is the one passed to makeGroupWritable.
    writeText(inst("Machines/client1/.properties"), "dJOBRESULTSDIR /jobs\n");
    std::vector<std::pair<std::string, std::string>> added;
    std::string writable;
    // Owner lookup: paths containing "d1" belong to u1 and others to u2. Each owner is then added
    // to the instance group, nlgroup.
    in_.fileOwner = [](const std::string& path) {
        return std::optional<std::string>(contains(path, "d1") ? "u1" : "u2");
    };
    in_.addUserToGroup = [&](const std::string& u, const std::string& g) {
        added.emplace_back(u, g);
        return true;
    };
    // An empty string means success; any other text is the failure reason.
    in_.makeGroupWritable = [&](const std::string& dir) {
        writable = dir;
        return std::string();
    };
    in_.dominoVersion = "12";
    // Entries are keyed 1 and 2, each holding a home directory, a partition name and a data
    // directory, in that order.
    in_.lndbmap = {{1, {"/opt/notes", "part1", "/notes/d1"}}, {2, {"/opt/notes", "part2", "/notes/d2"}}};
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    ASSERT_TRUE(records.createRegistry("1051"));
    expectValues(reg, "1051",
                 {{"LotusNotesDBAgent", "dHOME", "/opt/nerolith/LndbDataAgent"},
                  {"LotusNotesDBAgent", "sDominoPartitionName_4", "part1"},
                  {"LotusNotesDBAgent", "sDominoDataDir_4", "/notes/d1"},
                  {"LotusNotesDBAgent", "sDominoUser_4", "u1"},
                  {"LotusNotesDBAgent", "/notes/d1", "4"},
                  {"LotusNotesDBAgent", "part1", "4"},
                  {"LotusNotesDBAgent", "sDominoPartitionName_5", "part2"},
                  {"LotusNotesDBAgent", "sDominoHomeDir_5", "/opt/notes"},
                  {"LotusNotesDBAgent", "sDominoVersion_5", "12"},
                  {"LotusNotesDBAgent", "part2", "5"},
                  {"Library", "sLPADDORDELETEPARTITION", "ADDORDELETEPARTITION"},
                  {"Base", "nCXHSM_SERVICE_DEBUG", std::nullopt}});
    EXPECT_EQ(added,
              (std::vector<std::pair<std::string, std::string>>{{"u1", "nlgroup"}, {"u2", "nlgroup"}}));
    EXPECT_EQ(writable, "/jobs");
    EXPECT_TRUE(reg.keyExists("Installer/Subsystems/1051"));

    // A non-empty reason makes the step fail with a message naming the group and the directory,
    // even when no partitions are given.
    in_.makeGroupWritable = [](const std::string&) { return std::string("Operation not permitted"); };
    PackageRegistry failing(reg, in_);
    auto r = failing.createLotusNotesPartitionRegistry("LotusNotesDMAgent", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Failed to change group write permission for nlgroup for directory /jobs");
}

// hubmasterRegistry only builds a plan without writing. 105 values with 105 distinct key/name
// pairs means no pair appears twice.
TEST_F(PackageRecordTest, ManagementServerRegistryHasAllItsEntries) {
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    RecordPlan plan = records.hubmasterRegistry();
    std::set<std::pair<std::string, std::string>> distinct;
    for (const auto& [key, v] : plan.values()) distinct.emplace(key, v.name);
    EXPECT_EQ(plan.values().size(), 105u);
    EXPECT_EQ(distinct.size(), 105u);
    EXPECT_EQ(plan.value("Base", "nPLATTYPE"), "5");
    EXPECT_EQ(plan.value("HubMaster", "dHOME"), "/opt/nerolith/HubMaster");
    EXPECT_EQ(plan.value("HubMaster", "sCslRelConf"), "HMRELNUM=11.0");
    EXPECT_EQ(plan.value("Database", "sConnection"), "client1_hubmastr");
    EXPECT_EQ(plan.value("Database", "sMSSQLODBCDriverName"), "ODBC Driver 17 for SQL Server");
    EXPECT_EQ(plan.value("Services", "OvJobMgr(Instance001)"), "8");
    EXPECT_EQ(plan.value("Machines/client1", "dFSINDEXCACHE"), "/opt/nerolith/IndexCache");
    EXPECT_EQ(plan.value("Library", "sLEvexternal"), "/opt/nerolith/Base/libvexternal.so");

    fs::create_directories(inst("Installer/Subsystems/1301"));
    // With 1301 already installed, 1020 gives nPLATTYPE 7; sTemplateConnection is written as an
    // empty string, not left absent.
    ASSERT_TRUE(records.createRegistry("1020"));
    EXPECT_EQ(reg.getRegistry("Base", "nPLATTYPE"), "7");
    EXPECT_EQ(reg.getRegistry("Database", "sTemplateConnection"), "");

    std::vector<std::string> made;
    // Records each service request as name=binary and refuses MediaManager, so
    // createHubmasterService reports failure. The list shows the call order, with each binary
    // under Base.
    in_.createService = [&](const std::string& name, const std::string& bin) {
        made.push_back(name + "=" + bin);
        return name != "MediaManager";
    };
    PackageRegistry services(reg, in_);
    EXPECT_FALSE(services.createHubmasterService());
    EXPECT_EQ(made,
              (std::vector<std::string>{
                  "EvtMgrS=/opt/nerolith/Base/EvtMgrS", "JobMgr=/opt/nerolith/Base/JobMgr",
                  "AppMgrSvc=/opt/nerolith/Base/AppMgrSvc", "MediaManager=/opt/nerolith/Base/MediaManager"}));
}

// The rename rewrites the physical node name and moves both the machine key and the installer's
// machine subsystem entries to the new name; the old machine key must be gone.
TEST_F(PackageRecordTest, ClientRenameMovesTheClientKeys) {
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    ASSERT_TRUE(records.createRegistry("1101"));
    ASSERT_TRUE(records.updateClientNameInRegistry("client2", "client2.example.com"));
    EXPECT_EQ(reg.getRegistry("", "sPhysicalNodeName"), "client2");
    EXPECT_EQ(reg.getRegistry("Machines/client2", "sHOSTNAME"), "client2.example.com");
    EXPECT_EQ(reg.getRegistry("Machines/client2/FileSystemAgent", "nINSTALL"), "1");
    EXPECT_TRUE(reg.keyExists("Installer/Machines/client2/Subsystems/1101"));
    EXPECT_FALSE(reg.keyExists("Machines/client1"));
    // The host name argument can be omitted, and a client name containing a line feed is refused.
    EXPECT_FALSE(records.updateClientNameInRegistry("bad\nname").ok);
}

TEST_F(PackageRecordTest, DecoupledFlagAndManagementServerMarks) {
    UnixRegistryHelper reg("Instance001");
    PackageRegistry records(reg, in_);
    // A value set before any create must survive a remove on its own; only after
    // createDecoupledRegistry does the remove delete nChatterFlag.
    reg.setRegistry("Session", "nChatterFlag", "2");
    records.removeDecoupledRegistry();
    EXPECT_EQ(reg.getRegistry("Session", "nChatterFlag"), "2");
    records.createDecoupledRegistry();
    records.removeDecoupledRegistry();
    EXPECT_EQ(reg.getRegistry("Session", "nChatterFlag"), std::nullopt);

    ASSERT_TRUE(records.createRegistry("1101"));
    ASSERT_TRUE(records.createRegistry("1301"));
    // Only subsystems marked with sREG2HM 1 are listed, so 1101 is left out.
    reg.setRegistry("Installer/Subsystems/1301", "sREG2HM", "1");
    EXPECT_EQ(getPkgsReg2HM(reg), std::vector<std::string>{"1301"});

    // Transaction lines are tab-separated. Deleting the update pack removes the UP_Transaction
    // line and keeps the service-pack ones.
    writeText(inst("UpdateBinTransactions/.properties"),
              "UP_Transaction\t11_3\nSPTranID\tSP11_2\n/opt/nerolith/Base/x\tSP11_2\t0x1\n");
    records.deleteUpdatePackRegistry();
    UpdatesRegistry upd("Instance001");
    EXPECT_EQ(
        upd.getAllInstalledTransactionIds(),
        (std::map<std::string, std::string>{{"SPTranID", "SP11_2"}, {"/opt/nerolith/Base/x", "SP11_2"}}));
}

TEST(PackageRecordPlan, LaterValuesReplaceEarlierOnesAndRemovalsKeepTheirPlace) {
    RecordPlan p;
    // Steps are A{x}, B{y}, the removal and A{z}. Setting A/x again updates the first step in
    // place instead of adding one, and the removal stays its own step after it. value() shows the
    // final result: x is gone, and the integer 4 reads back as "4".
    p.set("A", "x", "1").set("B", "y", "2").set("A", "x", "3").removeLines("A", "x").set("A", "z", 4LL);
    ASSERT_EQ(p.steps().size(), 4u);
    EXPECT_EQ(p.steps()[0].values, (std::vector<RegistryEntry>{{"x", "3"}}));
    EXPECT_EQ(p.value("A", "x"), std::nullopt);
    EXPECT_EQ(p.value("A", "z"), "4");
    EXPECT_EQ(p.value("B", "y"), "2");
}

TEST(PackageRecordLibraries, LibraryFilesAndEntryPoints) {
    // Only the install directory is set, so default flags choose the plain .so suffix.
    PackageRecordInputs in;
    in.installDir = "/i";
    // Names starting sLN, or the lower-case sln, become library files under Base. sLP and sLM
    // names give the bare entry point name.
    EXPECT_EQ(libraryValue("sLNSIM", in), "/i/Base/libSIM.so");
    EXPECT_EQ(libraryValue("sLPSIMCINST", in), "SIMCINST");
    EXPECT_EQ(libraryValue("sLMCIUTILENTRY", in), "LMCIUTILENTRY");
    EXPECT_EQ(libraryValue("slnNLJobReplicatorPopulator", in), "/i/Base/libNLJobReplicatorPopulator.so");
    // The platform flags change only the file suffix: .sl for HP-UX and .dylib for Darwin.
    in.isHpux = true;
    EXPECT_EQ(libraryValue("sLNSIM", in), "/i/Base/libSIM.sl");
    in.isHpux = false;
    in.isDarwin = true;
    EXPECT_EQ(libraryValue("sLNSIM", in), "/i/Base/libSIM.dylib");
}

}  // namespace
}  // namespace dzv
