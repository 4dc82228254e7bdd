/*
 * Builds the registry records of packages as RecordPlans and writes them through the
 * UnixRegistryHelper held in reg_, using the answers copied into in_. packageValues picks a
 * package's values by its id, and subsystemEntry builds its Installer/Subsystems entry.
 * createRegistry checks both plans against the registry before applying either one, writes the
 * values, adds Lotus Notes partitions for the mail-server packages, and writes the subsystem entry
 * last. The other methods add missing library values during updates and service packs, move the
 * machine keys after a client name change, and write the web console and web server values.
 * in_.clientName is the only input changed after construction.
 */
#include "registry/pkgregistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/beneath.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "registry/pkgregistry_detail.h"

namespace dzv {

using namespace pkgregistry_detail;

namespace {

// Joins two key path parts with "/", or returns the second alone when the first is empty: ("",
// "X") gives "X" and ("Machines", "host1") gives "Machines/host1".
std::string joinKey(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    return std::string(a) + "/" + std::string(b);
}

// The application data directory when the answers give one.
std::optional<std::string> appData(const PackageRecordInputs& in) {
    // The directory counts only when it is set, is not blank after trimming and is not the literal
    // "None"; the untrimmed text is returned.
    if (in.appDataDir && !trim(*in.appDataDir).empty() && *in.appDataDir != "None") return in.appDataDir;
    return std::nullopt;
}

// <appdata><rel> when there is an application data directory, else <install><rel>.
std::string appDataOrInstall(const PackageRecordInputs& in, const std::string& rel) {
    // `rel` is appended as it stands, so it must start with "/": with an application data
    // directory "/var/app", "/Temp" gives "/var/app/Temp".
    auto a = appData(in);
    return (a ? *a : in.installDir) + rel;
}


// Each name gets the value libraryValue derives for it, set unconditionally, so an existing
// library value is replaced.
void addLibraries(RecordPlan& plan, const PackageRecordInputs& in, const Names& names) {
    for (const auto& n : names) plan.set("Library", n, libraryValue(n, in));
}

// The update and service pack passes use this variant, which sets only the library names not yet
// present and leaves existing values as they are.
void addMissingLibraries(RecordPlan& plan, const PackageRecordInputs& in, const Names& names) {
    for (const auto& n : names) plan.setIfMissing("Library", n, libraryValue(n, in));
}

// ---- Agent home records ----------------------------------------------------

void updateRegistry(RecordPlan& plan, const PackageRecordInputs& in, const std::string& key,
                    const std::string& dir) {
    // Agent home records: nINSTALL "1" on the key and on its machines key, and dHOME under the
    // install directory. The key and directory names may differ, for example OracleAgent with
    // OracleDataAgent.
    plan.set(key, "nINSTALL", "1");
    plan.set(machinesKey(in, key), "nINSTALL", "1");
    plan.set(key, "dHOME", in.installDir + "/" + dir);
}

// Like updateRegistry, except that dHOME lies under <install>/AppAgent and no machines key entry
// is written.
void pidUpdateRegistry(RecordPlan& plan, const PackageRecordInputs& in, const std::string& key,
                       const std::string& dir) {
    plan.set(key, "nINSTALL", "1");
    plan.set(key, "dHOME", in.installDir + "/AppAgent/" + dir);
}

// The instance-wide values of the base package.
void instanceWideValues(RecordPlan& plan, const PackageRecordInputs& in) {
    // The empty key path is the instance root, so these values land in the instance root's values
    // file. At install, nOriginalOEMId and nCurrentOEMId both receive the same OEM id.
    plan.set("", "sBinarySetID", in.binarySetId);
    plan.set("", "sRealPlatformID", in.realPlatformId);
    plan.set("", "sMappedPlatformID", in.mappedPlatformId);
    plan.set("", "sCompatPlatformID", in.compatPlatformId);
    plan.set("", "sUpdateOSID", in.updateOsId);
    plan.set("", "sPhysicalNodeName", in.clientName);
    plan.set("", "nOriginalOEMId", in.oemId);
    plan.set("", "nCurrentOEMId", in.oemId);
}

// The console package writes its home, the instance-wide values, the Base directory values, the
// event log directory and the host name under the machines key, so it covers part of what the base
// packages would otherwise write.
void updateRegistryIM(RecordPlan& plan, const PackageRecordInputs& in, const std::string& key,
                      const std::string& dir) {
    plan.set(key, "nInstall", "1");
    plan.set(machinesKey(in, key), "nINSTALL", "1");
    plan.set(key, "dHOME", in.installDir + "/" + dir);
    instanceWideValues(plan, in);
    plan.set("Base", "dBASEHOME", in.installDir + "/Base");
    plan.set("Base", "dCOREDIR", in.installDir);
    plan.set("Base", "dORVANEHOME", in.installDir);
    plan.set("Base", "dORVANETEMPDIR", in.installDir + "/Base/Temp");
    plan.set("Base", "sVERSION", in.version);
    plan.set("Base", "sPermissions", in.permissions);
    plan.set("Base", "sOrvaneGroup", in.unixGroup);
    plan.set("EventManager", "dEVLOGDIR", in.logDir);
    plan.set(machinesKey(in), "sHOSTNAME", in.hostName);
}

// ---- Library tables ----------------------------------------------------------

const Names FS_CORE_LIBRARIES = {"sLNSIM",
                                 "sLPSIMCINST",
                                 "sLNMLMRC",
                                 "sLNFBMA",
                                 "sLPFMMA_INIT",
                                 "sLPFMMA_REQ",
                                 "sLPFMMA_CLEAN",
                                 "sLNSVCRC",
                                 "sLNNLVOLSNAP",
                                 "sLNNLVOLCOPY",
                                 "sLNRCM",
                                 "sLPSVCRC",
                                 "sLPNLVOLSNAP",
                                 "sLPNLVOLCOPY",
                                 "sLPRCM",
                                 "sLNREMOTELIVEBROWSE",
                                 "sLNPATCHUPDATECLIENT",
                                 "sLNIDXMA",
                                 "sLPUPDATEPATCHES",
                                 "sLNSQL",
                                 "sLPSQLMSG",
                                 "sLNNLINSTALLCLIENT",
                                 "sLPNLINSTALLCLIENT",
                                 "sLNFASTBROWSE",
                                 "sLPFASTBROWSE",
                                 "sLNSERVERMANAGER",
                                 "sLPSERVERMANAGER",
                                 "sLNEVTMGRCLIB",
                                 "sLPEVTMGRCLIB",
                                 "sLNPSEUDOMOUNT",
                                 "sLPODS",
                                 "sLPIDXMA",
                                 "sLPAUJOBENTRYPOINT",
                                 "sLNDBREADINESS",
                                 "sLPDBREADINESS",
                                 "sLPUPLOADFILEHANDLER"};
// Added only on 64-bit Linux, both at install and by the update and service pack passes.
const Names SURVEY_LIBRARIES = {"sHUBMASTRSURVEYUTILITY", "sSURVEYENTRY"};

// The file system package's libraries; updateRegistryInUpdates adds back four of them, and
// updateRegistryInSP adds back all six, when they are missing.
const Names FS_LIBRARIES = {"sLNINTERNETGATEWAY", "sLPINTERNETGATEWAY", "sLMCIUTIL",
                            "sLMCIUTILENTRY",     "sLNEXECRC",          "sLPEXECRC"};

// Used for both MEDIAAGENT_PKG and MEDIAAGENT_CORE_PKG.
const Names MEDIA_AGENT_LIBRARIES = {"sLNIDXMA",          "sLPIDXMA",
                                     "sLNDSBKUP",         "sLPDSBKUP",
                                     "sLNFSRST",          "sLPFSRST",
                                     "sLPSIMMAVAL",       "sLNMLMRC",
                                     "sLPMLMRC",          "sLNRemoteFileCacheServer",
                                     "sLNSVCRC",          "sLNNLVOLSNAP",
                                     "sLNNLVOLCOPY",      "sLNRCM",
                                     "sLPSVCRC",          "sLPNLVOLSNAP",
                                     "sLPNLVOLCOPY",      "sLPRCM",
                                     "sLPGETBKPLIST",     "sLNSIDBHANDLER",
                                     "sLPSIDBHANDLER",    "sLNNCWMA",
                                     "sLPNCWMA",          "sLNNLJobReplicatorODS",
                                     "sLNLogManager",     "sLNIndexServer",
                                     "sLNNLSynthFullODS", "sLPSILODBHANDLER",
                                     "sLNSILODBClient",   "sLNLIVEBROWSE",
                                     "sLPLIVEBROWSE",     "sLNLiveBrowseServer",
                                     "sLNNlStatAnalysis", "sLNNLODSNASFileCopy"};

// Set for high availability computing, content analyzer and content extractor packages.
const Names SEARCH_LIBRARIES = {"sLPNLSEARCHOPERATION", "sLNNLSEARCHOPERATION"};
// Set by the index gateway at install, and by the service pack pass for the index gateway or the
// index store.
const Names CITAIL_LIBRARIES = {"sLPNLCITAIL", "sLNNLCITAIL"};
// Added by createLotusNotesPartitionRegistry and by the service pack pass when a Domino package is
// installed.
const Names PARTITION_LIBRARIES = {"sLNCLIENTBROWSE", "sLPADDORDELETEPARTITION"};
const Names IBMI_LIBRARIES = {"sLNIBMIVTLHandler", "sLPIBMIVTLHandler"};

// Agent home records of the database agents: package -> (key, directory).
const std::map<std::string, std::pair<std::string, std::string>> AGENT_HOMES = {
    {"1201", {"InformixAgent", "InformixAgent"}},
    {"1202", {"SybaseAgent", "SybaseAgent"}},
    {"1204", {"OracleAgent", "OracleDataAgent"}},
    {"1126", {"DocumentumAgent", "DocumentumDataAgent"}},
    {"1205", {"OracleSapAgent", "OracleSapAgent"}},
    {"1206", {"SapMaxDbAgent", "SapMaxDbAgent"}},
    {"1208", {"MySQL", "MySQL"}},
    {"1209", {"PostGres", "PostGres"}},
    {"1210", {"SapHanaAgent", "SapHanaAgent"}},
    {"1211", {"Cassandra", "Cassandra"}},
    {"1051", {"LotusNotesDBAgent", "LndbDataAgent"}},
    {"1052", {"LotusNotesDOCAgent", "LndocDataAgent"}},
    {"1053", {"LotusNotesDMAgent", "LotusNotesDMAgent"}},
    {"1114", {"CDR", "CDR"}},
    {"1129", {"OBJSRV", "OBJSRV"}},
    {"1119", {"Kestrel", "SR"}},
    {"1140", {"CloudConnector", "AppAgent"}},
    {"1154", {"PythonSDK", "PythonSDK"}},
    {"1156", {"IndexGateway", "IndexGateway"}},
};

// Appended directly after "host:port", so it carries both slashes.
const std::string WEB_SERVICE_PATH = "/SearchSvc/NLWebService.svc/";

std::string webServiceUrl(const std::string& host, const std::string& port) {
    return "http://" + host + ":" + port + WEB_SERVICE_PATH;
}

// The version without its last "." field and without dots ("11.0.0" -> "110").
std::string timeInstalledSuffix(const std::string& version) {
    // Cuts the text at "(", trims it, drops the last dot field and removes the remaining dots:
    // "11.0.0 (B80)" becomes "11.0.0", then "11.0", then "110". A version without a dot keeps its
    // whole text.
    std::string v = trim(version.substr(0, version.find('(')));
    auto dot = v.rfind('.');
    if (dot != std::string::npos) v = v.substr(0, dot);
    v.erase(std::remove(v.begin(), v.end(), '.'), v.end());
    return v;
}

// These three ids must stay in AGENT_HOMES, because createRegistry looks up their key with
// AGENT_HOMES.at, which throws for a missing id.
bool isMailServerPackage(std::string_view id) { return id == "1051" || id == "1052" || id == "1053"; }

// Every id other than "1051" and "1052" gets lndmmap; callers pass only mail-server ids.
const DominoMap& partitionsOf(const PackageRecordInputs& in, std::string_view id) {
    if (id == "1051") return in.lndbmap;
    if (id == "1052") return in.lndocmap;
    return in.lndmmap;
}

}  // namespace

// ---- PackageRegistry ---------------------------------------------------------------

PackageRegistry::PackageRegistry(UnixRegistryHelper& registry, PackageRecordInputs inputs)
    : reg_(registry), in_(std::move(inputs)) {}

// Empty when the registry has neither the Installer/Subsystems list nor PACKAGES_TO_UPDATE in the
// run state.
std::vector<std::string> PackageRegistry::installedPackages() const {
    auto pkgs = reg_.getListOfInstalledPackages();
    return pkgs ? *pkgs : std::vector<std::string>{};
}

// Reads the registry again on every call, so a package installed earlier in the same run counts.
bool PackageRegistry::isInstalled(std::string_view pkgid) const {
    auto pkgs = installedPackages();
    return std::find(pkgs.begin(), pkgs.end(), pkgid) != pkgs.end();
}

// Returns the plan without writing it; the registry is read only for HM_PKG's presence and SAP
// archive's log directory. An id with no branch gives an empty plan. Within the AGENT_HOMES
// branch, the inner tests add values for the ids named by the constants.
RecordPlan PackageRegistry::packageValues(std::string_view pkgidView) const {
    const std::string id(pkgidView);
    const auto& in = in_;
    const std::string& I = in.installDir;
    RecordPlan p;

    if (id == BASE0_PKG) {
        // The native package id is recorded only when it is set, not empty and not "0".
        if (in.nativePackageId && !in.nativePackageId->empty() && *in.nativePackageId != "0")
            p.addNativePackage(*in.nativePackageId);
        p.set("Base0", "nINSTALL", 1LL);
        p.set("Base0", "dHOME", I + "/Base0");
        p.set("Base0", "dBASEHOME", I + "/Base");
        p.set("Base0", "dCOREDIR", I);
        p.set("Base0", "dORVANEHOME", I);
        // With an application data directory the temp directory is <appdata>/Temp; without one it
        // is <install>/Base/Temp.
        p.set("Base0", "dORVANETEMPDIR", appDataOrInstall(in, appData(in) ? "/Temp" : "/Base/Temp"));
        p.set(machinesKey(in, "Base0"), "nINSTALL", 1LL);
        instanceWideValues(p, in);
        p.set("", "nDebug", "0");
        if (in.autoRegister) p.set("Session", "nAutoRegister", 1LL);
        if (in.launchProcessManager) p.set("Session", "nShowRegister", 1LL);
        // The same preferred IP family answer is stored under both Installer/FORCE_IPV4 and
        // Session/nPreferredIPFamily.
        p.set("Installer", "FORCE_IPV4", in.preferredIPFamily);
        p.set("Session", "nPreferredIPFamily", in.preferredIPFamily);
    } else if (id == FILESYSTEM_CORE_PKG) {
        auto ad = appData(in);
        p.set("Base", "dHOME", I + "/Base");
        p.set("Base", "dBASEHOME", I + "/Base");
        p.set("Base", "dCOREDIR", I);
        p.set("Base", "dORVANEHOME", I);
        if (ad) {
            p.set("Base", "dORVANETEMPDIR", *ad + "/Temp");
            p.set("Base", "sConfigDir", *ad);
        } else {
            p.set("Base", "dORVANETEMPDIR", I + "/Base/Temp");
        }
        p.set("Base", "sVERSION", in.version);
        p.set("Base", "nPLATTYPE", 4LL);
        p.set("Base", "nINSTALL", 1LL);
        p.set("Base", "sOrvaneGroup", in.unixGroup);
        p.set("Base", "sPermissions", in.permissions);
        p.set("Base", "sProductName", in.brandProduct);
        // The value name carries the version, so "11.0.0" writes nTimeInstalledAs110. The time
        // comes from in.now when supplied, else from wallSeconds.
        p.set("", "nTimeInstalledAs" + timeInstalledSuffix(in.version),
              static_cast<long long>(in.now ? in.now() : wallSeconds()));
        // SIL paths are written only when given. When both server and client are set, only
        // nSILServer is written.
        if (in.isSILServer || in.isSILClient) {
            if (in.silExportPath && !in.silExportPath->empty())
                p.set("Installer", "sSILExportPath", *in.silExportPath);
            if (in.silMountPath && !in.silMountPath->empty())
                p.set("Installer", "sSILMountPath", *in.silMountPath);
            p.set("Installer", in.isSILServer ? "nSILServer" : "nSILClient", 1LL);
            p.set("Installer", "sbrandInsSubDirName", in.brandInsSubDirName);
        }
        p.set("EventManager", "dEVLOGDIR", in.logDir);
        p.set("EventManager", "NLVIBackup_PERF", "Y");
        p.set("EventManager", "nDEBUG", 0LL);
        p.set("Nld", "nDSBACKUPDEBUG", 1LL);
        p.set("Nld", "nFSRESTOREDEBUG", 1LL);
        p.set("Nld", "nALLOCTIMEOUT", 5000LL);
        p.set("Nld", "nMAXBUFF", 30LL);
        p.set("Nld", "nNLDDEBUG", 1LL);
        p.set("Nld", "nINDEXDEBUG", 1LL);
        // Each of these 14 names is set to 1 under Nld.
        for (const char* n :
             {"nVNLARCHIVE", "nVCOMPRESS", "nVUNCOMPRESS", "nVHEAD", "nVMIDDLE", "nVTAIL", "nVNETWORK",
              "nVREADER", "nVWRITER", "nVSEQUENCER", "nVRESEQUENCER", "nVFSRESTORE", "nVSTARTTEST", "nSIM"})
            p.set("Nld", n, 1LL);
        p.set("Nld", "nKILLTIMEOUT", 5000LL);
        p.set("Nld", "nKEEPALIVEINTERVAL", 30LL);
        p.set("Nld", "nMONITORFREQ", 2000LL);
        p.set("Nld", "nNUMBUFFERS", 30LL);
        p.set("Nld", "nBUFSIZE", 64LL);
        p.set("Nld", "nCNTMSGSIZE", 64LL);
        p.set("Nld", "nSQL", 0LL);
        p.set("Session", "nNLDPORT", in.nldPort);
        p.set("Session", "nATTACH_TIMEOUT", 120LL);
        p.set("Session", "nEMSPORT", 8401LL);
        p.set("Session", "nJMPORT", -1LL);
        p.set("Session", "sNLDNAME", "nld");
        p.set("Session", "sEMSNAME", "evtmgrs");
        p.set("Session", "sJMNAME", "jobmgr");
        p.set("Session", "sNLMLMNAME", "nlmlm");
        p.set("Session", "sSMMLMNAME", "smmlm");
        // Unlike dORVANETEMPDIR, this keeps "/Base/Temp" even under the application data
        // directory.
        p.set("Session", "dFILEXFERDIR", appDataOrInstall(in, "/Base/Temp"));
        p.set("Session", "nDEBUGNLSESSION", 0LL);
        p.set("Session", "nEnableSendMessageRetry", 0LL);
        p.set("Session", "nRetryCount", 40LL);
        p.set("Session", "nRetryInterval", 30LL);
        addLibraries(p, in, FS_CORE_LIBRARIES);
        if (in.isLinux64) addLibraries(p, in, SURVEY_LIBRARIES);
        p.set("AppAgent", "dHOME", I + "/AppAgent");
        p.set("AppAgent", "nINSTALL", 1LL);
        p.set("AppAgent", "dCONFIGDIR", appDataOrInstall(in, "/AppAgent/Config"));
        if (in.registrationAuthType && !in.registrationAuthType->empty())
            p.set("FileSystemAgent", "nRegistrationAuthType", *in.registrationAuthType);
        p.set(machinesKey(in, "Base"), "nINSTALL", 1LL);
        p.set(machinesKey(in), "dJOBRESULTSDIR", in.jobResultsDir);
        p.set(machinesKey(in), "sHOSTNAME", in.hostName);
        p.set("Runtime", "nVALID", 1LL);
        p.set("AppAgent", "sConfigLaptop", in.configLaptop);
        p.set("AppAgent", "sHideUserApps", in.hideApps ? "Y" : "N");
        // A missing generator or an empty password throws RecordFailure. Because packageValues
        // runs before any plan is applied, createRegistry then fails without writing anything.
        // pCntInfo is a secret name, so the Session values file is written 0600.
        std::optional<std::string> password = in.makeClientPassword ? in.makeClientPassword() : std::nullopt;
        if (!password || password->empty()) {
            getLog().error("Could not generate client password");
            throw RecordFailure("Could not generate client password");
        }
        registerSecretValue(*password);
        p.set("Session", "pCntInfo", *password);
        // The same flag that createDecoupledRegistry sets and removeDecoupledRegistry removes when
        // it reads "1".
        p.set("Session", "nChatterFlag", 1LL);  // the decoupled registry
    } else if (id == FILESYSTEM_PKG) {
        pidUpdateRegistry(p, in, "FileSystemAgent", "FileSystemAgent");
        p.set(machinesKey(in, "FileSystemAgent"), "nINSTALL", 1LL);
        p.set("AppAgent", "OVHSMSERVICEKEEPTIMES", "Y");
        p.set("AppAgent", "OVHSMSTUBKEEPTIMES", "Y");
        p.set(machinesKey(in), "nUSE_STUB_CACHE", "Y");
        // The snapshot partition cache is written only on AIX, Linux and Solaris.
        if (in.isAix || in.isLinux || in.isSolaris)
            p.set("FileSystemAgent", "sNLBFSNAPPART", appDataOrInstall(in, "/NLBF/cache"));
        updateRegistry(p, in, "FSF", "FSF");
        updateRegistry(p, in, "DataClassification", "DC");
        std::string dcCache = in.jobResultsDir + "/nldccache";
        // The directory is requested through the plan rather than created here, so it appears only
        // when the plan is applied.
        p.makeDirectory(dcCache);
        p.set("DataClassification", "dRawBufferDir", dcCache + "/RawBuffer");
        p.set("DataClassification", "dCacheRootDir", dcCache);
        addLibraries(p, in, FS_LIBRARIES);
    } else if (id == MEDIAAGENT_PKG || id == MEDIAAGENT_CORE_PKG) {
        // nPLATTYPE is 7 when HM_PKG is already installed and 6 otherwise, so installation order
        // decides the value; the core file system package writes 4.
        p.set("Base", "nPLATTYPE", isInstalled(HM_PKG) ? 7LL : 6LL);
        addLibraries(p, in, {"sLNFBR"});
        p.set("MediaAgent", "dHOME", I + "/MediaAgent");
        p.set("MediaAgent", "nINSTALL", 1LL);
        p.set("MediaAgent", "dCONFIGDIR", appDataOrInstall(in, "/MediaAgent/Config"));
        p.set("MediaAgent", "sARCHIVEDIR", I);
        p.set("MediaAgent", "sPARTITION", "tape");
        p.set("MediaAgent", "nDEBUG", 2LL);
        p.set("MediaAgent", "nNLMAResyncTime", 5000LL);
        p.set("MediaAgent", "nAdminWakeUpTime", 60LL);
        p.set("MediaAgent", "nTimeoutToMediaManager", 300000LL);
        p.set("MediaAgent", "nTimeoutToLMS/DMS", 0LL);
        p.set("MediaAgent", "nThreadPoolTimeout", 300000LL);
        p.set("MediaAgent", "dRUNDRIVEPREPOSTCMD", "");
        p.set("Session", "nMLMTIMEOUT", 300LL);
        addLibraries(p, in, MEDIA_AGENT_LIBRARIES);
        p.set("MediaManager", "nMLMTONLMOUNTDTIMEOUT", 300LL);
        p.set("MediaManager", "nMLMTOMEDIAMGRTIMEOUT", 300LL);
        p.set(machinesKey(in, "MediaAgent"), "nINSTALL", 1LL);
        // The index cache directory is written only for MEDIAAGENT_PKG, not for the core media
        // agent package.
        if (id == MEDIAAGENT_PKG) p.set(machinesKey(in), "dFSINDEXCACHE", in.indexCacheDir);
    } else if (id == FLEETZONE_CONSOLE_PKG) {
        updateRegistryIM(p, in, "JavaGUI", "GUI");
    } else if (id == HM_PKG) {
        p.append(hubmasterRegistry());
    } else if (id == DB2_PKG) {
        // DB2 is handled outside AGENT_HOMES because its key and directory follow their own
        // naming.
        p.set("Db2Agent", "nINSTALL", "1");
        p.set(machinesKey(in, "Db2Agent"), "nINSTALL", "1");
        p.set("Db2Agent", "dHOME", I + "/Db2DataAgent");
        p.set("Db2Agent", "sDB2_ARCHIVE_PATH", in.db2ArchivePath);
        p.set("Db2Agent", "sDB2_AUDIT_ERROR_PATH", in.db2AuditErrorPath);
        p.set("Db2Agent", "sDB2_RETRIEVE_PATH", in.db2RetrievePath);
    } else if (auto home = AGENT_HOMES.find(id); home != AGENT_HOMES.end()) {
        const auto& [key, dir] = home->second;
        updateRegistry(p, in, key, dir);
        if (id == INFORMIX_PKG) {
            p.set(key, "sCLIFXAGENT", "N");
            p.set(key, "sIFXBACKUPRESTOREDEBUG", "N");
            p.set(key, "sIFXXBSADEBUG", "N");
            p.set(key, "sUSESEPLOGPOLICY", "Y");
        } else if (id == ORACLE_PKG) {
            p.set("OracleAgent", "sCLORAAGENT", "N");
        } else if (id == DOCUMENTUM_PKG) {
            p.set("DocumentumAgent", "sCLDCTMAGENT", "N");
        } else if (id == SAP_ORACLE_PKG) {
            p.set("OracleAgent", "sCLSAPAGENT", "N");
            // Removes the OracleAgent lines holding sBACKINT in this plan.
            p.removeLines("OracleAgent", "sBACKINT");
        } else if (id == SAP_MAXDB_PKG) {
            p.set("OracleAgent", "sCLORAAGENT", "1");
        } else if (id == SAP_HANA_PKG) {
            p.set(key, "sCLSAPAGENT", "N");
            p.set(key, "sBACKINT", "1");
            p.removeLines(key, "sCLORAAGENT");
        } else if (id == CASSANDRA_PKG) {
            p.set(key, "nCassandraMajorVersion", in.cassandraVersion);
        } else if (id == CDR_PKG) {
            const std::string& c = in.cdrCacheDir;
            p.set("CDR", "dDBDir", c + "/DB");
            p.set("CDR", "dRawBufferDir", c + "/RawBuffer");
            p.set("CDR", "dRolCacheDir", c + "/RolCache");
            p.set("CDR", "nRolCacheMaxDiskSize", in.cdrCacheDirSize);
            p.set("CDR", "dSnapMountDir", c + "/CDR/SnapMount");
            p.set("CDR", "nSnapCowSizeMB", "4096");
            p.set("CDR", "dCacheRootDir", c);
            p.set("CDR", "nINSTALL", "1");
            p.set("CDR", "nKeepAlive", "5");
        } else if (id == SAP_ARCHIVE_PKG) {
            p.set("OBJSRV", "nINSTALL", 1LL);
            // Prefers the event log directory already in the registry, falling back to in.logDir.
            p.set("OBJSRV", "logFileFolder",
                  reg_.getRegistry("EventManager", "dEVLOGDIR").value_or(in.logDir));
            p.set("OBJSRV", "logFileName", "saparchive.log");
            p.set("OBJSRV", "InstallPath", in.databaseInstallDir);
            p.set("OBJSRV", "objectserverPath", I + "/OBJSRV");
        } else if (id == KESTREL_PKG) {
            if (in.isSolarisBefore511) {
                p.set("Kestrel", "JUMPSTART_DIR_SOL8", "");
                p.set("Kestrel", "JUMPSTART_DIR_SOL9", "");
                p.set("Kestrel", "JUMPSTART_DIR_SOL10", "");
                p.set("Kestrel", "JUMPSTART_DIR_SOL10UP6", in.jumpStartDirSol10Up6);
            }
        } else if (id == INDEX_GATEWAY_PKG) {
            // Uses the first free port from 81 on when a port finder is given, else 81 itself.
            int port = in.firstFreePort ? in.firstFreePort(81) : 81;
            p.set("IndexGateway", "nPort", static_cast<long long>(port));
            addLibraries(p, in, CITAIL_LIBRARIES);
            p.set("DM2WebSearchServer", "szCacheDataFilesPath", in.jobResultsDir + "/DM2CacheDir");
        }
    } else if (id == VIRTUAL_SERVER_PKG) {
        addLibraries(p, in,
                     {"sLNVMMANUALDISC", "sLPVMMANUALDISC", "sLNCLOUDINFO", "sLPAMAZONRDSBROWSE",
                      "sLPCLOUDINVENTORYBROWSE"});
    } else if (id == IBMi_FS_PKG) {
        addLibraries(p, in, IBMI_LIBRARIES);
    } else if (id == METRICS_SERVER_PKG) {
        p.set("Cloud", "nXMLPATH", I + "/Reports/MetricsUpload/Upload");
    } else if (id == INDEXSTORE_PKG) {
        addLibraries(p, in,
                     {"sLPNLSEARCHOPERATION", "sLPCOLLECTIONOPERATION", "sLNNLSEARCHOPERATION", "sLPNLCITAIL",
                      "sLNNLCITAIL"});
    } else if (id == HIGH_AVAILABILITY_COMPUTING_PKG || id == CONTENT_ANALYZER_PKG ||
               id == CONTENT_EXTRACTOR_PKG) {
        addLibraries(p, in, SEARCH_LIBRARIES);
    } else if (id == SQL_SERVER_PKG) {
        pidUpdateRegistry(p, in, "MSSQLAgent", "MSSQLAgent");
        p.set("MSSQLAgent", "bEXPRESSVERSION", "1");
        p.set("MSSQLAgent", "nVDIGETCMDTIMEOUT", "300");
        p.set("MSSQLAgent", "sZINSTALLKEY", "MSSql");
        addLibraries(p, in, {"sLNSQLClient61", "sLPSQLMSG"});
    } else if (id == WEBCONSOLE_PKG) {
        pidUpdateRegistry(p, in, "WebConsole", "WebConsole");
    } else if (id == WEB_SERVER_PKG) {
        // A blank web cache answer falls back to <job results>/DM2CacheDir.
        std::string cache =
            !trim(in.webCacheDir).empty() ? in.webCacheDir : in.jobResultsDir + "/DM2CacheDir";
        p.set("DM2WebSearchServer", "szCacheDataFilesPath", cache);
        p.set("Database", "sHMDBNAME", "HubMastr");
        p.set("Database", "sDBTYPE", "odbc");
        p.set("Database", "bExpress", "0");
        addLibraries(p, in, {"sLPDM2DBINTERFACE", "sLNDM2DBINTERFACE"});
        p.set("Session", "nDM2WEBSITEPORT", "5000");
        p.set("Session", "nAPACHEPORT", "80");
        p.set("Session", "nWebServerPort", "5000");
        // The report engine URL always uses port 5000 with the host name, matching the fixed web
        // server ports set above.
        p.set("CustomReportsEngine", "webServerUrl", webServiceUrl(in.hostName, "5000"));
    } else if (id == DATA_ANALYSIS_TOOLKIT_PKG) {
        addLibraries(p, in, {"sLNAnalyticsMgrService"});
    } else if (id == MESSAGE_QUEUE_PKG) {
        p.set("MessageQueue", "messagequeueDataDir", I + "/MessageQueue/data");
        p.set("MessageQueue", "messagequeueTCPPort", "8052");
        p.set("MessageQueue", "messagequeueAMQPPort", "8053");
        p.set("MessageQueue", "messagequeueMQTTPort", "8054");
        p.set("MessageQueue", "messagequeueStompPort", "8055");
        p.set("MessageQueue", "messagequeueWSPort", "8056");
        p.set("MessageQueue", "messagequeueWebconsolePort", "8057");
        p.set("MessageQueue", "messagequeueMaxJvm", "1024");
        p.set("MessageQueue", "messagequeueMinJvm", "512");
    } else if (id == MONGODB_PKG) {
        p.set("Database", "sMongoInstance", in.hostName);
        p.set("Database", "nMongoPort", "27017");
        p.set("Database", "szMongoDBPath", I + "/MongoDB/Data");
    }
    return p;
}

// A package with no name in the catalogue still gets an entry, with an empty sPKGNAME and a
// warning. Each entry is written twice: once under Installer/Subsystems/<sub> and once under
// Installer/<machines key>/Subsystems/<sub>.
RecordPlan PackageRegistry::subsystemEntry(std::string_view pkgidView) const {
    const std::string id(pkgidView);
    std::optional<std::string> name = in_.packageName ? in_.packageName(id) : std::nullopt;
    if (!name) {
        getLog().warning("Package {} has no name in the package catalogue", id);
        name = "";
    }
    RecordPlan p;
    auto entry = [&](const std::string& sub, const std::string& pkgName) {
        for (const std::string& key :
             {"Installer/Subsystems/" + sub, "Installer/" + machinesKey(in_, "Subsystems/" + sub)}) {
            p.set(key, "nBITS", in_.bits);
            p.set(key, "sPKGNAME", pkgName);
            p.set(key, "nINSTALL", 1LL);
            p.set(key, "sPKGINFO", in_.installDir + "/installer/pkginfo");
        }
    };
    entry(id, *name);
    bool independent = false;
    // A non-numeric id never counts as independent.
    if (auto n = parseInt(id))
        independent =
            std::find(NLPKG_INDEPENDENT.begin(), NLPKG_INDEPENDENT.end(), *n) != NLPKG_INDEPENDENT.end();
    // Base0 and every package in NLPKG_INDEPENDENT also write the NLOvNull entry, which
    // getListOfInstalledPackages leaves out of the installed list.
    if (id == BASE0_PKG || independent) entry("NLOvNull", "NLOvNull");
    return p;
}

// Returns a failed Outcome, after logging it, for a bad id, an unknown install directory, or a
// RecordFailure or runtime_error (RegistryError included) thrown while building or writing. Any
// other exception type passes through.
Outcome PackageRegistry::createRegistry(std::string_view pkgidView, xml::Element* node) {
    const std::string id(pkgidView);
    auto fail = [&](const std::string& msg) {
        getLog().error("Failed to create registry records of package {}: {}", id, msg);
        return Outcome{false, msg};
    };
    if (!isValidPackageId(id)) return fail(fmt::format("invalid package id [{}]", id));
    if (trim(in_.installDir).empty()) return fail("the install directory is not known");
    getLog().info("Creating registry records of package {}", id);
    try {
        // The symbolic links are made before any plan is built, so they stay even when a later
        // step fails.
        if (in_.makeSymLinks) in_.makeSymLinks();
        RecordPlan values = packageValues(id);
        RecordPlan entry = subsystemEntry(id);
        // Both parts are checked before either is written.
        checkRecordPlan(values, reg_);
        checkRecordPlan(entry, reg_);
        // The values go first and the subsystem entry last, so the package shows up in
        // Installer/Subsystems only after its values and partitions are written.
        applyRecordPlan(values, reg_, in_);
        if (isMailServerPackage(id)) {
            auto key = AGENT_HOMES.at(id).first;
            if (auto r = createLotusNotesPartitionRegistry(key, partitionsOf(in_, id)); !r)
                return fail(r.message);
        }
        applyRecordPlan(entry, reg_, in_);
    } catch (const RecordFailure& e) {
        return fail(e.what());
    } catch (const RegistryError& e) {
        return fail(e.what());
    } catch (const std::runtime_error& e) {
        return fail(e.what());
    }
    // The XML step is marked complete only on success.
    if (node) node->set("stepComplete", "True");
    // Only now is the record complete on disk: a later failure keeps the instance.
    if (endsRollback(id) && runState().ROLLBACK_INSTALL) {
        runState().ROLLBACK_INSTALL = false;
        getLog().info("Registry records of package {} written; rollback of the instance is disabled", id);
    }
    return {};
}

void PackageRegistry::registerSubsystem(std::string_view pkgid) {
    // Writes only the subsystem entry, with no checkRecordPlan pass and no package values.
    applyRecordPlan(subsystemEntry(pkgid), reg_, in_);
}

// The integral overload stores the value as "1".
void PackageRegistry::createDecoupledRegistry() { reg_.setRegistry("Session", "nChatterFlag", 1); }

// Acts only when the flag reads exactly "1". deleteRegistry removes every Session line that
// contains "nChatterFlag" anywhere.
void PackageRegistry::removeDecoupledRegistry() {
    if (reg_.getRegistry("Session", "nChatterFlag") == std::optional<std::string>("1")) {
        getLog().info(
            "Trying to removing Session/nChatterFlag flag it is created during decoupled installation");
        reg_.deleteRegistry("Session", "nChatterFlag");
    }
}

// Adds only library values that are missing and leaves existing ones unchanged. Each isInstalled
// call reads the registry again.
void PackageRegistry::updateRegistryInUpdates() {
    RecordPlan p;
    if (isInstalled(FILESYSTEM_CORE_PKG)) {
        addMissingLibraries(p, in_, {"sLPUPLOADFILEHANDLER"});
        if (in_.isLinux64) addMissingLibraries(p, in_, SURVEY_LIBRARIES);
    }
    if (isInstalled(VIRTUAL_SERVER_PKG)) addMissingLibraries(p, in_, {"sLNCLOUDINFO", "sLPAMAZONRDSBROWSE"});
    if (isInstalled(FILESYSTEM_PKG))
        addMissingLibraries(p, in_, {"sLMCIUTIL", "sLMCIUTILENTRY", "sLNEXECRC", "sLPEXECRC"});
    applyRecordPlan(p, reg_, in_);
}

// The installed list is read once, so the whole pass works on one snapshot.
void PackageRegistry::updateRegistryInSP() {
    const auto installed = installedPackages();
    auto has = [&](std::string_view id) {
        return std::find(installed.begin(), installed.end(), id) != installed.end();
    };
    RecordPlan p;
    if (has(FILESYSTEM_CORE_PKG)) {
        addMissingLibraries(p, in_,
                            {"sLNREMOTELIVEBROWSE", "sLNSERVERMANAGER", "sRemoteMessageEntry",
                             "sRemoteMessagingDll", "sLPUPLOADFILEHANDLER"});
        p.setIfMissing("Base", "sProductName", in_.brandProduct);
        if (in_.isLinux64) addMissingLibraries(p, in_, SURVEY_LIBRARIES);
    }
    if (has(FILESYSTEM_PKG)) {
        addMissingLibraries(p, in_,
                            {"sLNINTERNETGATEWAY", "sLPINTERNETGATEWAY", "sLMCIUTIL", "sLMCIUTILENTRY",
                             "sLNEXECRC", "sLPEXECRC", "sLNContinuousLM"});
        // Solaris only, and always under the install directory even when an application data
        // directory exists.
        if (in_.isSolaris) p.setIfMissing("FileSystemAgent", "sNLBFSNAPPART", in_.installDir + "/NLBF/cache");
    }
    const Names liveBrowse = {"sLNRemoteFileCacheServer", "sLNLIVEBROWSE", "sLPLIVEBROWSE",
                              "sLNLiveBrowseServer", "sLNNlStatAnalysis"};
    if (has(MEDIAAGENT_PKG)) {
        addMissingLibraries(p, in_, liveBrowse);
        addMissingLibraries(p, in_, {"sLNNLODSNASFileCopy"});
        if (in_.isLinux64) addMissingLibraries(p, in_, {"sLNNlScsiSrv"});
    }
    if (has(MEDIAAGENT_CORE_PKG)) addMissingLibraries(p, in_, liveBrowse);
    if (has(VIRTUAL_SERVER_PKG))
        addMissingLibraries(p, in_,
                            {"sLNVMREMOTEOPS", "sLNVSSRMTHREAD", "sLPCLONEENTRY", "sLPCLOUDINVENTORYBROWSE",
                             "sLNCLOUDINFO", "sLPAMAZONRDSBROWSE"});
    if (has(DOMINO_DATABASE_PKG) || has(DOMINO_DOCUMENT_PKG) || has(DOMINO_MAILBOX_PKG))
        addMissingLibraries(p, in_, PARTITION_LIBRARIES);
    if (has(IBMi_FS_PKG)) addMissingLibraries(p, in_, IBMI_LIBRARIES);
    if (has(CONTENT_EXTRACTOR_PKG)) {
        p.setIfMissing("ContentAnalyzer", "NlPreviewBasePath", in_.installDir + "/NLCIEngine/NlPreviewHome");
        addMissingLibraries(p, in_, SEARCH_LIBRARIES);
    }
    if (has(INDEX_GATEWAY_PKG) || has(INDEXSTORE_PKG)) addMissingLibraries(p, in_, CITAIL_LIBRARIES);
    if (has(HIGH_AVAILABILITY_COMPUTING_PKG))
        addMissingLibraries(p, in_, {"sLNHMFailoverHandler", "sLNHMFailover"});
    // Unlike the others in this pass, this library value is set unconditionally, replacing the
    // existing value.
    if (has(INDEXSTORE_PKG) || has(HIGH_AVAILABILITY_COMPUTING_PKG) || has(CONTENT_ANALYZER_PKG) ||
        has(CONTENT_EXTRACTOR_PKG))
        p.set("Library", "sLNNLSEARCHOPERATION", libraryValue("sLNNLSEARCHOPERATION", in_));
    // The CloudConnector home is written again through updateRegistry, including its machines key
    // entry.
    if (has(CLOUD_CONNECTOR_PKG)) updateRegistry(p, in_, "CloudConnector", "AppAgent");
    applyRecordPlan(p, reg_, in_);
}

void PackageRegistry::deleteRegistryInSP() {
    // Removes every 3Dfs line that contains nUSEGANESHA.
    if (isInstalled(MEDIAAGENT_PKG)) reg_.deleteRegistry("3Dfs", "nUSEGANESHA");
}

void PackageRegistry::deleteUpdatePackRegistry() {
    // Removes every ledger line that contains either text anywhere; all other ledger lines stay as
    // they are.
    reg_.deleteRegistry("UpdateBinTransactions", "UP_Transaction");
    reg_.deleteRegistry("UpdateBinTransactions", "sCUName");
}

// The client name becomes a key path component, so it must pass isValidKeyName. The host name and
// sPhysicalNodeName are written first, and the machine keys are moved only when the name actually
// changes. A failed move returns at once and keeps the writes already made. in_.clientName changes
// only on success.
Outcome PackageRegistry::updateClientNameInRegistry(const std::string& clientName,
                                                         const std::optional<std::string>& hostName) {
    if (!isValidKeyName(clientName)) return {false, fmt::format("Invalid client name [{}]", clientName)};
    try {
        const std::string old = in_.clientName;
        if (hostName) reg_.setRegistry(machinesKey(in_), "sHOSTNAME", *hostName);
        reg_.setRegistry("", "sPhysicalNodeName", clientName);
        if (!old.empty() && old != clientName) {
            for (const char* base : {"Installer/Machines", "Machines"}) {
                std::string from = reg_.keyDir(joinKey(base, old));
                std::string to = reg_.keyDir(joinKey(base, clientName));
                // A base is skipped when the new key already exists or the old one is missing, so
                // an existing key is never overwritten.
                if (reg_.keyExists(joinKey(base, clientName)) || !reg_.keyExists(joinKey(base, old)))
                    continue;
                if (FsResult moved = beneath::rename(from, to); !moved) {
                    std::string msg = fmt::format("Failed to move {} to {} with error:{}", from, to, moved.error);
                    getLog().error(msg);
                    return {false, msg};
                }
                NLLL() -= from;
                NLLL() += to;
            }
        }
        in_.clientName = clientName;
    } catch (const RegistryError& e) {
        getLog().error(e.what());
        return {false, e.what()};
    }
    return {};
}

Outcome PackageRegistry::createLotusNotesPartitionRegistry(const std::string& key,
                                                                const DominoMap& partitions) {
    long long next = 0;
    // The anchored pattern matches only numbered partition names. The next index is one more than
    // the largest suffix found: with _0 and _2 present, numbering starts at 3, and at 0 when none
    // exist.
    for (const auto& [name, value] : reg_.getRegistryRe(key, "^sDominoPartitionName_\\d+$")) {
        if (auto n = parseInt(name.substr(std::string("sDominoPartitionName_").size())))
            next = std::max(next, *n + 1);
    }
    const bool group = !trim(in_.unixGroup).empty();
    RecordPlan p;
    for (const auto& [num, part] : partitions) {
        // The Domino user is the owner of <data>/notes.ini, or empty without a lookup. A failure
        // to add that user to the group is only logged.
        std::string user = in_.fileOwner ? in_.fileOwner(part.data + "/notes.ini").value_or("") : "";
        if (group && !user.empty() && in_.addUserToGroup && !in_.addUserToGroup(user, in_.unixGroup))
            getLog().warning("Failed to add user {} to group {}", user, in_.unixGroup);
        std::string n = std::to_string(next);
        // The data directory path and the partition name themselves serve as value names, each
        // mapped to the partition's index.
        p.set(key, part.data, next);
        p.set(key, part.partition, next);
        p.set(key, "sDominoVersion_" + n, in_.dominoVersion);
        p.set(key, "sDominoHomeDir_" + n, part.home);
        p.set(key, "sDominoPartitionName_" + n, part.partition);
        p.set(key, "sDominoDataDir_" + n, part.data);
        p.set(key, "sDominoUser_" + n, user);
        ++next;
    }
    addLibraries(p, in_, PARTITION_LIBRARIES);
    // Written without a checkRecordPlan pass. A RegistryError from here reaches createRegistry's
    // handlers when it is called from there.
    applyRecordPlan(p, reg_, in_);
    // The group write permission is set on the job results directory from the registry, or
    // in.jobResultsDir. A non-empty error text fails the call after the plan has been written.
    if (group) {
        std::string dir = reg_.getRegistry(machinesKey(in_), "dJOBRESULTSDIR").value_or(in_.jobResultsDir);
        std::string err = in_.makeGroupWritable ? in_.makeGroupWritable(dir) : std::string();
        if (!err.empty()) {
            std::string msg = fmt::format("Failed to change group write permission for {} for directory {}",
                                          in_.unixGroup, dir);
            getLog().error(msg + ": " + err);
            return {false, msg};
        }
    }
    if (key == "LotusNotesDMAgent") reg_.setRegistry("Base", "nCXHSM_SERVICE_DEBUG", "1");
    return {};
}

void PackageRegistry::createWebConsoleRegistry() {
    const auto& in = in_;
    RecordPlan p;
    // The console's base URL uses the web server host and port, while apachePort serves both
    // Session/nAPACHEPORT and the report engine port.
    p.set("WebConsole", "baseUrl", webServiceUrl(in.webServerHost, in.webServerPort));
    p.set("WebConsole", "nDM2WEBSITEPORT", in.webServerPort);
    p.set("WebConsole", "sZDM2WEBSERVERHOSTNAME", in.webServerHost);
    p.set("WebConsole", "sZTOMCATHOME", in.installDir + "/Apache");
    p.set("Session", "nAPACHEPORT", in.apachePort);
    p.set("CustomReportsEngine", "nCRENGINESITEPORT", in.apachePort);
    p.set("CustomReportsEngine", "sZCRENGINEWEBSERVERHOSTNAME", in.webServerHost);
    p.set("CustomReportsEngine", "initGraphDB", "0");
    applyRecordPlan(p, reg_, in_);
}

void PackageRegistry::createWebServerRegistry() {
    // Starts from the web server package's own plan and then names two values again: the cache
    // path under the job results directory, whatever webCacheDir says, and nAPACHEPORT from
    // apachePort instead of the fixed "80".
    RecordPlan p = packageValues(WEB_SERVER_PKG);
    p.set("DM2WebSearchServer", "szCacheDataFilesPath", in_.jobResultsDir + "/DM2CacheDir");
    p.set("Session", "nAPACHEPORT", in_.apachePort);
    applyRecordPlan(p, reg_, in_);
}

}  // namespace dzv
