/*
 * Holds a built-in table of the product's databases, split into a main list and a legacy list,
 * with lookups over that table. Each list is built once on first call and lives for the rest of
 * the program. Every lookup searches the main list first and the legacy list only when asked, and
 * returns copies of rows. The same file also maps the object kinds of update files by flag or by
 * number, and composes the backup name of a replaced object.
 */
#include "mssql/hmdef.h"

#include <algorithm>

namespace dzv::hmdef {
namespace {

// Builds one DbDef from positional arguments. Their order differs from the field order: legacy and
// index come first, and dumpable comes before execAcc. Swapping two neighbouring string arguments
// still compiles, so each table row must follow this parameter order exactly.
DbDef row(int index, bool legacy, std::string name, std::string mdf, std::string ldf, std::string zip,
          std::string dsn, std::string pkgid, std::string pkgname, std::string usedBy, std::string acc,
          std::string inst, std::string dbn, std::string product, bool dumpable, std::string execAcc) {
    DbDef d;
    d.name = std::move(name);
    d.mdf = std::move(mdf);
    d.ldf = std::move(ldf);
    d.zip = std::move(zip);
    d.dsn_regkey = std::move(dsn);
    d.pkgid = std::move(pkgid);
    d.pkgname = std::move(pkgname);
    d.used_by_pkg = std::move(usedBy);
    d.acc_regkey = std::move(acc);
    d.inst_regkey = std::move(inst);
    d.dbn_regkey = std::move(dbn);
    d.productname = std::move(product);
    d.dumpable = dumpable;
    d.exec_acc_regkey = std::move(execAcc);
    d.legacy = legacy;
    d.index = index;
    return d;
}

}  // namespace

const std::vector<DbDef>& NLDB() {
    // This is a function-local static, so it is built once and its reference stays valid. Rows are
    // listed in idx order, so rows[i].index == i, and NLDB()[DM2] is the DM2 row. Inserting a row
    // out of enum order breaks that indexing.
    static const std::vector<DbDef> rows = {
        row(HubMastr, false, "HubMastr", "cx_data1", "cx_log1", "HubMaster", "sConnection", "851",
            "NLOvHubMasterDB", "1020", "pACCESS", "sINSTANCE", "sHMDBNAME", "HubMasterr", true, "pEXECACCESS"),
        row(HistoryDB, false, "HistoryDB", "historydb", "historydb_log", "HistoryDB", "sHistoryConnection", "856",
            "NLOvHubMasterHistoryDB", "1020", "pACCESS", "sINSTANCE", "sHISTDBNAME", "HistoryDB", true,
            "pEXECACCESS"),
        row(CacheDB, false, "CacheDB", "cachedb", "cachedb_log", "CacheDB", "sCacheConnection", "859",
            "NLOvHubMasterCacheDB", "1020", "pACCESS", "sINSTANCE", "sCACHEDBNAME", "CacheDB", false, "pEXECACCESS"),
        row(ResourceMgrDB, false, "ResourceMgrDB", "resourcemgrdb", "resourcemgrdb_log", "ResourceMgrDB",
            "sResourceMgrConnection", "857", "NLOvResourceMgrDB", "1020", "pACCESS", "sINSTANCE", "sRMDBNAME",
            "ResourceMgrDB", false, "pEXECACCESS"),
        row(AppStudioDB, false, "AppStudioDB", "appstudiodb", "appstudiodb_log", "AppStudioDB",
            "sAppStudioConnection", "861", "NLOvHubmasterAppStudioDB", "1020", "pACCESS", "sINSTANCE",
            "sAPPSDBNAME", "AppStudioDB", true, "pEXECACCESS"),
        row(DM2, false, "DM2", "dm2", "dm2_log", "DM2WebService", "sDM2CONNECTION", "852", "NLOvDM2WebServicesDB",
            "1174", "pDM2ACCESS", "sDM2INSTANCE", "sDM2DBNAME", "DM2", true, "pDM2EXECACCESS"),
        row(NLCloud, false, "NLCloud", "NLCloud", "NLCloud", "NLCloud", "sCLOUDCONNECTION", "855", "NLOvNLCloudDB",
            "1177", "pCLOUDACCESS", "sCLOUDINSTANCE", "sCLOUDDBNAME", "NLCloud", true, "pCLOUDEXECACCESS"),
        row(WFEngine, false, "WFEngine", "wfengine", "wfengine_log", "WFEngine", "sWFCONNECTION", "854",
            "NLOvWorkflowEngineDB", "1023", "pWFACCESS", "sWFINSTANCE", "sWFDBNAME", "WFEngine", true,
            "pWFEXECACCESS"),
    };
    return rows;
}

// Legacy rows carry legacy=true, and their index comes from legacyIdx, which restarts at 0.
// AuditDB and HubMastr therefore both have index 0, so callers must check legacy as well to tell
// rows apart.
const std::vector<DbDef>& NLDB_LEGACY() {
    static const std::vector<DbDef> rows = {
        row(AuditDB, true, "AuditDB", "auditdb", "auditdb_log", "AuditDB", "sAuditConnection", "858",
            "NLOvHubmasterAuditDB", "1020", "pACCESS", "sINSTANCE", "sAUDITDBNAME", "AuditDB", false, "pEXECACCESS"),
        row(TemplateDB, true, "TemplateDB", "templatedb", "templatedb_log", "TemplateDB", "sTemplateConnection",
            "860", "NLOvHubmasterTemplateDB", "1020", "pACCESS", "sINSTANCE", "sTEMPDBNAME", "TemplateDB", false,
            "pEXECACCESS"),
    };
    return rows;
}

namespace {

// The first match wins and is returned as a copy. Because the main list is searched first, a key
// present in both lists would resolve to the main row.
template <class Pred>
std::optional<DbDef> find(Pred pred, bool withLegacy) {
    for (const auto& d : NLDB())
        if (pred(d)) return d;
    if (withLegacy)
        for (const auto& d : NLDB_LEGACY())
            if (pred(d)) return d;
    return std::nullopt;
}

}  // namespace

std::optional<DbDef> dbByName(std::string_view name, bool withLegacy) {
    // Matching is exact and case-sensitive. For example, "historydb" finds nothing because the
    // row's name is "HistoryDB".
    return find([&](const DbDef& d) { return d.name == name; }, withLegacy);
}

std::optional<DbDef> dbForPackage(std::string_view pkgid, bool withLegacy) {
    // "858" is found only when withLegacy is true, since only the legacy AuditDB row has that
    // package. Here withLegacy defaults to true, but for isDatabasePackage it defaults to false.
    return find([&](const DbDef& d) { return d.pkgid == pkgid; }, withLegacy);
}

bool isDatabasePackage(std::string_view pkgid, bool withLegacy) {
    // With the default withLegacy=false, isDatabasePackage("858") is false, while
    // dbForPackage("858") returns AuditDB.
    return dbForPackage(pkgid, withLegacy).has_value();
}

// Legacy rows are always included here, whatever the caller wants for other lookups. The output
// follows table order, not pkgIds order: {"852","851"} gives HubMastr and then DM2. Each row is
// visited once, so repeated ids in pkgIds add nothing.
std::vector<DbDef> databasesOwnedByPackages(const std::vector<std::string>& pkgIds) {
    std::vector<DbDef> out;
    auto owned = [&](const DbDef& d) { return std::find(pkgIds.begin(), pkgIds.end(), d.pkgid) != pkgIds.end(); };
    for (const auto& d : NLDB())
        if (owned(d)) out.push_back(d);
    for (const auto& d : NLDB_LEGACY())
        if (owned(d)) out.push_back(d);
    return out;
}

// Only the main list is searched. "1020" yields five rows: HubMastr, HistoryDB, CacheDB,
// ResourceMgrDB and AppStudioDB. The legacy rows also name "1020" but are not returned.
std::vector<DbDef> databasesUsedByPackage(std::string_view usedByPkg) {
    std::vector<DbDef> out;
    for (const auto& d : NLDB())
        if (d.used_by_pkg == usedByPkg) out.push_back(d);
    return out;
}

// Keeps the caller's order and drops repeats by a linear search of out. For example,
// {"851","999","851"} gives {"851"}.
std::vector<std::string> databasePackagesAmong(const std::vector<std::string>& pkgIds, bool withLegacy) {
    std::vector<std::string> out;
    for (const auto& p : pkgIds)
        if (isDatabasePackage(p, withLegacy) && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    return out;
}

const std::vector<std::string>& managementCompanions() {
    static const std::vector<std::string> names = {"HubMastr_Capture", "HubMastr_Merge", "HubMastr_Convert"};
    return names;
}

const std::vector<ObjectType>& objectTypes() {
    // The fields are flag, number, dropKind, tracked and movedAside. Flags and numbers are unique,
    // so both lookups below match at most one kind. Triggers are tracked but not moved aside.
    static const std::vector<ObjectType> types = {
        {"procedures", 1, "PROCEDURE", true, true},
        {"TblScript", 2, "", false, false},
        {"triggers", 3, "TRIGGER", true, false},
        {"views", 4, "VIEW", true, true},
        {"functions", 5, "FUNCTION", true, true},
        {"Upgrade", 6, "", false, false},
        {"FZMTblScript", 7, "", true, true},
        {"FZMUpgrade", 8, "", true, true},
    };
    return types;
}

std::optional<ObjectType> objectTypeByFlag(std::string_view flag) {
    for (const auto& t : objectTypes())
        if (t.flag == flag) return t;
    return std::nullopt;
}

std::optional<ObjectType> objectTypeByNumber(int number) {
    for (const auto& t : objectTypes())
        if (t.number == number) return t;
    return std::nullopt;
}

// No input is checked. backupName("spFoo","12") gives "spFoo_NLupdate_12", and an empty update
// number leaves the name ending in "_NLupdate_".
std::string backupName(std::string_view object, std::string_view updateNumber) {
    return std::string(object) + "_NLupdate_" + std::string(updateNumber);
}

}  // namespace dzv::hmdef
