// The management server's own registry records and services, and the packages
// it registers itself.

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

// The management server's registry: "name,key,value" with the macros
// {TARGETDIR}, {CLIENT_NAME}, {MACHINE_SHORT_NAME}, {INSTANCENAME}; a value of
// {LIBRARY} is the Library value of the name.
const std::vector<std::string> HUBMASTER_ENTRIES = {
    "sEVTMGRSADSOCKADDR,HubMaster,",
    "sCslRelConf,HubMaster,HMRELNUM=11.0",
    "nINSTALL,HubMaster,1",
    "nFLEETZONEID,HubMaster,2",
    "dHOME,HubMaster,{TARGETDIR}/HubMaster",
    "dAlertAttachmentPath,HubMaster,{TARGETDIR}/AlertAttachments",
    "sTemplateConnection,Database,",
    "sResourceMgrConnection,Database,",
    "sLOGFILE,Database,",
    "sHistoryConnection,Database,",
    "sCacheConnection,Database,",
    "sAuditConnection,Database,",
    "sDOMAIN,Database,{CLIENT_NAME}",
    "sDBTYPE,Database,odbc",
    "sHMDBNAME,Database,HubMastr",
    "nQUERYTIMEOUT,Database,75",
    "nWFLOCKTIMEOUT,Database,90",
    "nWFPERFORMQUERYSCANAFTERLOCKTIMEOUT,Database,1",
    "nWFQUERYTIMEOUT,Database,90",
    "nWFRESPONSETIMEOUT,Database,120",
    "nPerformQueryScanAfterLockTimeout,Database,1",
    "nMEDMGR_CACHELOW,Database,15",
    "nMEDMGR_CACHEHIGH,Database,25",
    "nLOCKTIMEOUT,Database,60",
    "nJOBMGR_CACHELOW,Database,20",
    "nJOBMGR_CACHEHIGH,Database,40",
    "nEVTMGRS_CACHELOW,Database,20",
    "nEVTMGRS_CACHEHIGH,Database,40",
    "nNLD_CACHELOW,Database,15",
    "nNLD_CACHEHIGH,Database,25",
    "nCACHELOW,Database,10",
    "nCACHEHIGH,Database,20",
    "nAPPMGR_CACHELOW,Database,15",
    "nAPPMGR_CACHEHIGH,Database,25",
    "bExpress,Database,0",
    "sConnection,Database,{MACHINE_SHORT_NAME}_hubmastr",
    "sMSSQLODBCDriverName,Database,ODBC Driver 17 for SQL Server",
    "nDEBUG,Debug,0",
    "nCNDebug,Debug,1792",
    "DISTRIBUTESOFTWARE_DEFAULTLOGFILEBACKUPS,EventManager,5",
    "NLINSTALLMGR_DEFAULTLOGFILEBACKUPS,EventManager,5",
    "dFSINDEXCACHE,Machines/{CLIENT_NAME},{TARGETDIR}/IndexCache",
    "nReportXMLLogToFile,Reports,0",
    "nReportTOPNMax,Reports,250000",
    "OvQSDK({INSTANCENAME}),Services,3",
    "OvJobMgr({INSTANCENAME}),Services,8",
    "OvEvtMgrS({INSTANCENAME}),Services,3",
    "OvApM({INSTANCENAME}),Services,5",
    "OVMLM({INSTANCENAME}),Services,4",
    "dHOME,SoftwareCache,{TARGETDIR}/SW",
    "Path,SQL,/opt/mssql-tools/bin",
    "ODBCToolsPath,SQL,/usr/bin",
};

// hubmasterRegistry adds each of these names as "<name>,Library,{LIBRARY}", so their values come
// from libraryValue rather than from macro expansion.
const Names HUBMASTER_LIBRARIES = {
    "slnNLJobReplicatorPopulator",
    "sLPSQLMSG",
    "sLPSIMHMVAL",
    "sLPSETPATCHINFOINDB",
    "sLPREMOTEUPDATEMSGHANDLER",
    "sLPREGKEYMANAGER",
    "sLPPOSTMESSAGESTOP",
    "sLPPOSTMESSAGESTART",
    "sLPPOSTMESSAGE",
    "sLPNCWMA",
    "sLPNCWHM",
    "sLPMLMRC",
    "sLPLIVEBROWSE",
    "sLPGETPRNTPWD",
    "sLPGETCHLDPWD",
    "sLPDM2REMOTEEXEC",
    "sLPNLSHMENTRY",
    "sLPNLINSTALLMGR",
    "sLPNLCONTENTIDXMA",
    "sLPCNREGHANDLER",
    "sLPCNNETNLDHANDLER",
    "sLPCNDYNAMIC",
    "sLPCNFLEETZONEISINIT",
    "sLPCNFLEETZONE",
    "sLOCALSPDATAREQHANDLER",
    "sLNScheduledReportingService",
    "sLNSQLServer61",
    "sLNSIMSERVER",
    "sLNSIMHM",
    "sLNREGKEYMANAGER",
    "sLNPOSTMESSAGE",
    "sLNPATCHUPDATESERVER",
    "sLNNCWMA",
    "sLNNCWHM",
    "sLNMLMRC",
    "sLNLIVEBROWSE",
    "sLNDM2REMOTEEXEC",
    "sLNNlStatAnalysis",
    "sLNNLSHM",
    "sLNNLINSTALLMGR",
    "sLNNLCONTENTIDXMA",
    "sLNCNREG",
    "sLNCNNET",
    "sLNCNDYNAMIC",
    "sLNCNDBACCESS",
    "sLNCNFLEETZONE",
    "sLNCN2CLIENTHANDLER",
    "sLNCN2CLIENT",
    "sLEvexternalCallback",
    "sLEvexternal",
    "sNLFHANDLERENTRY",
    "sNLFHANDLER",
};

}  // namespace

// Builds the plan without writing anything. Base/nPLATTYPE comes first, "7" when MEDIAAGENT_PKG is
// installed and "5" otherwise. Then come every HUBMASTER_ENTRIES line and one Library entry per
// HUBMASTER_LIBRARIES name, each set after macro expansion. createHubmasterRegistry applies the
// plan.
RecordPlan PackageRegistry::hubmasterRegistry() const {
    RecordPlan p;
    p.set("Base", "nPLATTYPE", isInstalled(MEDIAAGENT_PKG) ? "7" : "5");
    // Macros are replaced in a fixed order, and {MACHINE_SHORT_NAME} takes the client name, the
    // same text as {CLIENT_NAME}.
    auto expand = [&](std::string text) {
        text = replaceAll(std::move(text), "{TARGETDIR}", in_.installDir);
        text = replaceAll(std::move(text), "{CLIENT_NAME}", in_.clientName);
        text = replaceAll(std::move(text), "{MACHINE_SHORT_NAME}", in_.clientName);
        return replaceAll(std::move(text), "{INSTANCENAME}", in_.instance);
    };
    // Copied so the library lines can be appended without touching the shared constant.
    std::vector<std::string> entries = HUBMASTER_ENTRIES;
    for (const auto& lib : HUBMASTER_LIBRARIES) entries.push_back(lib + ",Library,{LIBRARY}");
    for (const auto& raw : entries) {
        // Name and key never hold a comma; the value keeps any the macros bring in.
        auto c1 = raw.find(',');
        // Worked example: "dHOME,HubMaster,{TARGETDIR}/HubMaster" gives name dHOME, key HubMaster
        // and value <installDir>/HubMaster. A value such as "ODBC Driver 17 for SQL Server" keeps
        // its blanks, since it is everything after the second comma.
        auto c2 = raw.find(',', c1 + 1);
        std::string name = expand(raw.substr(0, c1));
        std::string key = expand(raw.substr(c1 + 1, c2 - c1 - 1));
        std::string value = raw.substr(c2 + 1);
        if (key == "Machines/{CLIENT_NAME}") key = machinesKey(in_);
        // Only a value that is exactly "{LIBRARY}" is looked up by name. Any other value is
        // expanded, and an empty value such as sLOGFILE's stays empty.
        value = value == "{LIBRARY}" ? libraryValue(name, in_) : expand(value);
        // set takes the key before the name, the reverse of the entry's text order.
        p.set(key, name, value);
    }
    return p;
}

// The plan is rebuilt on each call, so the nPLATTYPE choice reflects the packages installed at
// that moment.
void PackageRegistry::createHubmasterRegistry() { applyRecordPlan(hubmasterRegistry(), reg_, in_); }

// Registers five services in a fixed order, each pointing at <installDir>/Base/<name>. The first
// failure, or a missing createService callback, stops the loop with false, and services created
// before it are not removed here.
bool PackageRegistry::createHubmasterService() {
    for (const char* name : {"EvtMgrS", "JobMgr", "AppMgrSvc", "MediaManager", "QSDK"}) {
        getLog().info("Register service: {}", name);
        bool ok = in_.createService && in_.createService(name, in_.installDir + "/Base/" + name);
        if (!ok) {
            getLog().error("Failed to create {} service", name);
            return false;
        }
    }
    return true;
}

// Lists the installed package ids whose Installer/Subsystems/<id> key has an sREG2HM value. Only
// whether getRegistry returns a value is tested, not what it holds. Without a package list the
// result is empty.
std::vector<std::string> getPkgsReg2HM(const UnixRegistryHelper& registry) {
    std::vector<std::string> out;
    auto pkgs = registry.getListOfInstalledPackages();
    if (!pkgs) return out;
    for (const auto& id : *pkgs)
        if (registry.getRegistry("Installer/Subsystems/" + id, "sREG2HM")) out.push_back(id);
    return out;
}

}  // namespace dzv
