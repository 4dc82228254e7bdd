// The database definition table of the management server: the product's
// databases with their files, packages and registry value names, and the
// lookups that the update and removal paths need (which database a package
// owns, which databases a set of packages owns, ...). Built in, read-only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dzv::hmdef {

// Indices into the main list (NLDB) and the legacy list (NLDB_LEGACY).
enum idx : int { HubMastr = 0, HistoryDB = 1, CacheDB = 2, ResourceMgrDB = 3, AppStudioDB = 4, DM2 = 5,
                 NLCloud = 6, WFEngine = 7 };
enum legacyIdx : int { AuditDB = 0, TemplateDB = 1 };

// One row of the table.
struct DbDef {
    std::string name;           // the database name
    std::string mdf, ldf;       // data and log file names without extension
    std::string zip;            // the shipped archive <zip>.tar under Base64/mssql
    std::string dsn_regkey;     // value names under the registry key `Database`
    std::string pkgid;          // the database package
    std::string pkgname;        // its registered name (sPKGNAME)
    std::string used_by_pkg;    // the package whose presence makes the database needed
    std::string acc_regkey;
    std::string inst_regkey;
    std::string dbn_regkey;
    std::string productname;    // passed to the database upgrade tool
    bool dumpable = false;      // offered by the dump screen
    std::string exec_acc_regkey;
    bool legacy = false;        // a row of NLDB_LEGACY (dropped by updates and repairs)
    int index = 0;              // its index in its list
};

const std::vector<DbDef>& NLDB();
const std::vector<DbDef>& NLDB_LEGACY();

// The login names.
inline constexpr const char* user_sa = "sa";
inline constexpr const char* user_admin = "sqladmin_nl";
inline constexpr const char* user_exec = "sqlexec_nl";
// The registry key holding the database values, and the engine tool's folder.
inline constexpr const char* DATABASE_KEY = "Database";
inline constexpr const char* DEFAULT_SQLCMD = "/opt/mssql-tools/bin/sqlcmd";

// The row of a database name (main list first, then, with `withLegacy`, the legacy list).
std::optional<DbDef> dbByName(std::string_view name, bool withLegacy = true);
// The row whose database package is `pkgid` (`pkgid_dbname_map`, legacy rows with `withLegacy`).
std::optional<DbDef> dbForPackage(std::string_view pkgid, bool withLegacy = true);
// True for a database package of the table (main list; legacy too with `withLegacy`).
bool isDatabasePackage(std::string_view pkgid, bool withLegacy = false);
// The databases whose database package is one of `pkgIds`, in table order (main
// list, then legacy), each once. What removing those packages drops.
std::vector<DbDef> databasesOwnedByPackages(const std::vector<std::string>& pkgIds);
// The main-list databases a product package needs (its `used_by_pkg`), in table order.
std::vector<DbDef> databasesUsedByPackage(std::string_view usedByPkg);
// The database packages among `pkgIds`, in the order given, each once.
std::vector<std::string> databasePackagesAmong(const std::vector<std::string>& pkgIds, bool withLegacy = false);

// The management database's companions, dropped together with it.
const std::vector<std::string>& managementCompanions();

// The object kinds of database update files, keyed by the file's install flag.
struct ObjectType {
    std::string flag;      // "procedures", "TblScript", ...
    int number = 0;        // the type number stored in the patched-object list
    std::string dropKind;  // "PROCEDURE", ... ("" never dropped)
    // Tracked objects (all but "Upgrade" and "TblScript") are checked for a
    // backup, listed in OVDBVersions and restored on removal.
    bool tracked = false;
    // A replaced object is moved aside under its backup name (tracked kinds
    // except triggers, whose old definition is saved as a script instead).
    bool movedAside = false;
};
const std::vector<ObjectType>& objectTypes();
std::optional<ObjectType> objectTypeByFlag(std::string_view flag);
std::optional<ObjectType> objectTypeByNumber(int number);

// The backup name of an object replaced by an update: <object>_NLupdate_<update number>.
std::string backupName(std::string_view object, std::string_view updateNumber);

}  // namespace dzv::hmdef
