// The fixed tables of the installer.
#include <algorithm>

#include "foundation/constants.h"

namespace dzv {

// ---- Status codes ------------------------------------------------------------

const OrderedMap<std::int64_t> QINSTALL_CODES = {
#define DZV_QINSTALL_CODE_ENTRY(name, value) {#name, value},
    DZV_QINSTALL_CODE_LIST(DZV_QINSTALL_CODE_ENTRY)
#undef DZV_QINSTALL_CODE_ENTRY
};

// Codes that count as a plain install success. isInstallSuccessCode also accepts every code in the
// warning list below, so callers that need to tell the two apart must also ask
// isInstallWarningCode.
const std::vector<std::int64_t> INSTALL_SUCCESS_CODES = {QUPDATE_SUCCESS, QINSTALL_SUCCESS};
// Codes that end an install with a warning but still count as success. Each code here is accepted
// by both isInstallSuccessCode and isInstallWarningCode.
const std::vector<std::int64_t> INSTALL_SUCCESS_WITH_WARNING_CODES = {QUPDATE_FAILED_IMPORT_JRE_CERTIFICATES};

// True when the code is in either the success list or the warning list. Both lists are scanned
// linearly with std::find, which is fine because they hold only a few entries. A code missing from
// both lists, including any unknown or negative value, gives false.
bool isInstallSuccessCode(std::int64_t code) {
    // Captures the code by value, so the same lambda can test both lists.
    auto has = [code](const std::vector<std::int64_t>& list) {
        return std::find(list.begin(), list.end(), code) != list.end();
    };
    // The order of the two tests does not change the result; the second list is scanned only when
    // the first has no match.
    return has(INSTALL_SUCCESS_CODES) || has(INSTALL_SUCCESS_WITH_WARNING_CODES);
}

// True only for codes in the warning list. A plain success code such as QINSTALL_SUCCESS gives
// false here, although isInstallSuccessCode gives true for it.
bool isInstallWarningCode(std::int64_t code) {
    // A reference to the global list, so nothing is copied on each call.
    const auto& list = INSTALL_SUCCESS_WITH_WARNING_CODES;
    return std::find(list.begin(), list.end(), code) != list.end();
}

// ---- Roles manager -----------------------------------------------------------

const std::vector<RomStatus> ROM_STATUS = {
    {"ROM_TRIGGER_HM", "0", "0:14", "ROM_TRIGGER_HM", 300, "ROM_ERR_TIMEOUT_TRIGGER_HM"},
    {"ROM_RCV_FILES", "1140850840", "15:24", "ROM_RCV_FILES", 1200, "ROM_ERR_TIMEOUT_RCV_FILES"},
    {"ROM_INIT_INSTALL", "1140850841", "25:29", "ROM_INIT_INSTALL", std::nullopt, std::nullopt},
    {"ROM_STOP_SVC", "2020", "30:39", "ROM_STOP_SVC", std::nullopt, std::nullopt},
    {"ROM_INSTALL", "2030", "40:59", "ROM_INSTALL", std::nullopt, std::nullopt},
    {"ROM_CONFIGURE", "2040", "60:69", "ROM_CONFIGURE", std::nullopt, std::nullopt},
    {"ROM_START_SVC", "2050", "70:79", "ROM_START_SVC", std::nullopt, std::nullopt},
    {"ROM_REGISTER_HM", "2060", "80:99", "ROM_REGISTER_HM", std::nullopt, std::nullopt},
    {"ROM_DONE", "2070", "100", "ROM_DONE", std::nullopt, std::nullopt},
    {"ROM_ERR_START_INSTALLER", "1140850842", "ERR", "ROM_ERR_START_INSTALLER", std::nullopt, std::nullopt},
    {"ROM_ERR_NETWORK", "1140850828", "ERR", "ROM_ERR_NETWORK", std::nullopt, std::nullopt},
    {"ROM_ERR_LOW_DISK_SPACE", "1140850874", "ERR", "ROM_ERR_LOW_DISK_SPACE", std::nullopt, std::nullopt},
    {"ROM_ERR_TIMEOUT_TRIGGER_HM", "901", "ERR", "ROM_ERR_TIMEOUT_TRIGGER_HM", std::nullopt, std::nullopt},
    {"ROM_ERR_TIMEOUT_RCV_FILES", "902", "ERR", "ROM_ERR_TIMEOUT_RCV_FILES", std::nullopt, std::nullopt},
    {"ROM_ERR_VUVOVUDIZURERA", "903", "ERR", "ROM_ERR_VUVOVUDIZURERA", std::nullopt, std::nullopt},
    {"ROM_ERR_ROLES_STATUS", "904", "ERR", "ROM_ERR_ROLES_STATUS", std::nullopt, std::nullopt},
    {"ROM_ERR_FAILED_INSTALL", "999", "ERR", "ROM_ERR_FAILED_INSTALL", std::nullopt, std::nullopt},
};

// Linear search on the first column of ROM_STATUS. It returns the first row whose name matches
// exactly (case-sensitive) and nullptr when none does. The pointer refers to an element of a
// namespace-scope const vector, so it stays valid for the rest of the program. In every row the
// first and fourth columns hold the same string.
const RomStatus* romStatusByName(std::string_view name) {
    // Returns on the first match, so a duplicated name would only ever resolve to its earliest
    // row.
    for (const auto& row : ROM_STATUS)
        if (row.name == name) return &row;
    // Callers must check for nullptr before dereferencing; an empty or unknown name ends up here.
    return nullptr;
}

// Same scan as romStatusByName, but on the second column, which is compared as a string and never
// parsed as a number. For example, "2030" finds the ROM_INSTALL row, and "902" finds
// ROM_ERR_TIMEOUT_RCV_FILES, which is the row named in the sixth column of ROM_RCV_FILES.
const RomStatus* romStatusByValue(std::string_view value) {
    // Compares the whole string, so "02030" or "2030 " gives no match.
    for (const auto& row : ROM_STATUS)
        if (row.value == value) return &row;
    // Returned for any value not in the table, including an empty string.
    return nullptr;
}

// Group IDs kept as strings, so callers compare them as text rather than as numbers.
const StringList HM_ROLES_GROUP_IDS = {"33", "34"};

// ---- Registration ------------------------------------------------------------

const OrderedMap<std::int64_t> SIM_CODES = {
    {"SIM_CN_FOUND_HN_NOT_FOUND_2", SIM_CN_FOUND_HN_NOT_FOUND_2},
    {"SIM_CN_NOT_FOUND_HN_FOUND_2", SIM_CN_NOT_FOUND_HN_FOUND_2},
    {"SIM_CN_FOUND_HN_FOUND_2", SIM_CN_FOUND_HN_FOUND_2},
    {"SIM_AUTHENTICATION_WARNING", SIM_AUTHENTICATION_WARNING},
    {"SIM_AUTHENTICATION_LOGIN_FAILED", SIM_AUTHENTICATION_LOGIN_FAILED},
    {"SIM_AUTHENTICATION_NOT_CAPABLE", SIM_AUTHENTICATION_NOT_CAPABLE},
    {"SIM_CLUSTER_INFO_CHANGED", SIM_CLUSTER_INFO_CHANGED},
    {"SIM_SC_COONECTFAILED", SIM_SC_COONECTFAILED},
};

// ---- Packages ------------------------------------------------------------------

const std::vector<int> NLPKG_INDEPENDENT = {1110, 1118};

// True when pkgId equals the decimal text of one of the NLPKG_INDEPENDENT numbers. Each int is
// turned into a string with std::to_string and compared exactly. So "1110" matches, but "01110" or
// " 1110" do not, and neither does an empty view.
bool isIndependentPackage(std::string_view pkgId) {
    // Builds a temporary string for each entry on every call; the list has only two entries.
    for (int id : NLPKG_INDEPENDENT)
        if (std::to_string(id) == pkgId) return true;
    // Reached for every ID that is not listed, including an empty one.
    return false;
}

// Package IDs kept as strings, matching how the other package lists here hold them.
const StringList SQL_DB_PKGS = {"851", "852", "853", "854", "855", "856", "857", "859", "861"};

// Order in which package IDs are laid out for selection. It holds the same IDs as
// PKG_DEPENDENCY_OREDER, but some sit in other places. For example, 1113 and 1112 come right after
// 1004 in the dependency order, but much later here.
const StringList PKG_MENU_ORDER = {
    "1903", "1902", "1020", "1003", "1002", "1004", "1101", "1301", "1305", "1174", "1118", "1105",
    "1126", "1204", "1205", "1210", "1211", "1206", "1201", "1202", "1207", "1208", "1209", "1051",
    "1052", "1053", "1103", "1108", "1109", "1113", "1114", "1401", "1104", "1351", "1115", "1119",
    "1122", "1121", "1124", "1112", "1129", "1128", "1130", "1131", "1132", "1110", "1133", "1134",
    "1102", "1302", "1303", "1304", "1306", "1307", "1123", "1125", "1135", "1136", "1137", "1138",
    "1139", "1140", "1153", "1154", "1155", "1156", "1212", "1520"};

// Sequence used where packages must be handled in dependency order. It starts with the same six
// IDs as PKG_MENU_ORDER, then differs: 1113 and 1112 are moved ahead of 1101, and 1135 comes right
// after 1134.
const StringList PKG_DEPENDENCY_OREDER = {
    "1903", "1902", "1020", "1003", "1002", "1004", "1113", "1112", "1101", "1301", "1305", "1174",
    "1118", "1105", "1126", "1204", "1205", "1210", "1211", "1206", "1201", "1202", "1207", "1208",
    "1209", "1051", "1052", "1053", "1103", "1108", "1109", "1114", "1401", "1104", "1351", "1115",
    "1119", "1122", "1121", "1124", "1129", "1128", "1130", "1131", "1132", "1110", "1133", "1134",
    "1135", "1102", "1302", "1303", "1304", "1306", "1307", "1123", "1125", "1136", "1137", "1138",
    "1139", "1140", "1153", "1154", "1155", "1156", "1212", "1520"};

// Package IDs that appear only in this base list; callers may add to a copy of it.
const StringList SUPPORTED_NON_ROOT_PACKGES_BASE = {"1002", "1003", "1207", "1101", "1204",
                                                    "1118", "1154", "1155", "1156", "1305"};
// Membership list only, so the order of the IDs here carries no meaning in this code.
const StringList NLDBAGENTPKGS = {"1207", "1208", "1204", "1205", "1210", "1211",
                                  "1206", "1201", "1202", "1209", "1126", "1129"};
// Package IDs listed for overriding the normal uninstall rules; they are compared as strings like
// the other lists.
const StringList OVERRIDE_UNINSTALLABLE_PACKAGES = {"1401", "1109", "1104", "1110", "1903", "1103",
                                                    "1125", "1303", "1302", "1102", "1121"};
// A one-element list, still kept as a StringList so it can be searched the same way as the others.
const StringList NO_DECOUPLED_SUPPORT = {"1135"};
// Some of these IDs, such as 1023 and 1177, do not appear in PKG_MENU_ORDER.
const StringList PACKAGES_NOT_SUPPORTED_ON_MULTIPLE_INSTANCES = {"1139", "1020", "1023",
                                                                 "1174", "1177", "1135"};
// Package IDs listed as needing authentication, kept as strings.
const StringList AUTH_REQ_PKGS = {"1129", "1020", "1174", "1177", "1023"};
// Overlaps with other lists: 1135 and 1020 also appear in
// PACKAGES_NOT_SUPPORTED_ON_MULTIPLE_INSTANCES.
const StringList PKGIDS_REQUIRING_MANDATORY_INPUTS = {"1207", "1135", "1020"};
// Includes 1173 and 1602, which do not appear in the menu order.
const StringList NL_CLEAN_LIB_PKGS = {"1135", "1173", "1602", "1174"};
// Both IDs here also appear in NL_CLEAN_LIB_PKGS.
const StringList NL_SETUP_WEBCONSOLE_SCRIPT_PKGS = {"1135", "1174"};
// Each ID here has a matching short name in DOCKER_PKG_SHORT_NAME just below. The two tables must
// be kept in step when a package is added.
const StringList DOCKERIZED_PACKAGES = {"1301", "1140", "1208", "1209", "1136", "1305", "1153"};
// Keyed by package ID string. Every key is also in DOCKERIZED_PACKAGES, so a lookup for any listed
// dockerized package finds a name.
const OrderedMap<std::string> DOCKER_PKG_SHORT_NAME = {
    {"1301", "ma"},         {"1140", "cloudapp"},   {"1208", "mysql"}, {"1209", "pgsql"},
    {"1136", "virtualsvr"}, {"1305", "storageacc"}, {"1153", "ta"},
};

// Returns a new table on every call rather than a global, because the 1002 entry takes the
// caller's platformScript, which is passed in as given and may be std::nullopt. Each other entry
// maps a package ID to a fixed relative script path. For 1135 and 1020 that path is an empty
// string, which callers must tell apart from an absent entry.
PackageScriptsTable packageScriptsList(const std::optional<std::string>& platformScript) {
    return PackageScriptsTable{
        {"1051", "Base/NotesPostInstall"},
        {"1052", "Base/NotesPostInstall"},
        {"1053", "Base/NotesPostInstall"},
        {"1201", "AppAgent/Ifx_install.sh"},
        {"1002", platformScript},
        {"1119", "Base/Kestrel_install"},
        {"1207", "Base/db2_add_utils"},
        {"1139", "MediaAgent/GlusterInstaller"},
        {"1129", "Base/saparchive_install"},
        {"1211", "Base/nlCassandra_install.py"},
        {"1108", "ContentAnalyzer/bin/NlContentAnalyzer_install"},
        {"1520", "Base/NlEnterpriseAppsConfig"},
        {"1156", "IndexGateway/NlIndexGatewayInstaller.sh"},
        {"1154", "pythonsdk/setup.py"},
        {"1135", ""},
        {"1020", ""},
        {"1174", "CustomReportsEngine/WEB-INF/cleanup.sh"},
        {"1301", "MediaAgent/nlsecurity.py"},
        {"1023", "WFEngine/nlworkflowcleanup.sh"},
        {"1153", "Automation/nlautomationmask/setup.py"},
    };
}

// ---- Dialog tables -------------------------------------------------------------

OrderedMap<AnswerValue> makeRomDialog(bool startRom) {
    // Only the keys listed here are placed in the dialog table. Each starts as the bool false, and
    // the startRom branch then overrides three of them.
    static const char* const keys[] = {
        "unixGroupSelection",
        "configLaptop",
        "unixGroup",
        "decoupledInstall",
        "ConfigureClientGroup",
        "FleetzoneAuthInput",
        "instance",
        "FirewallConfig",
        "decideNewGroup",
        "createCustom",
        "nldbRecommend",
        "welcome",
        "configure",
        "logDirectory",
        "HubMasterrSelection",
        "nldPort",
        "ConfigurePlan",
        "perClientCertLoc",
        "oem",
        "ConfigureStoragePolicy",
        "pkgSelection",
        "hubmasterrPreClientCertificate",
        "unixPermissions",
        "ConfigureSubClientPolicy",
        "summary",
        "installDirectory",
        "restoreOnlyAgents",
        "indexCacheDirectory",
        "SAPExeDirectory",
        "cassandraVersion",
        "DominoInput",
        "DominoAskAnotherPartition",
        "CheckLVM",
        "HeadCDRInput",
        "CDRCacheDirectoryInput",
        "CDRCacheSizeInput",
        "CheckUDEV",
        "TASLoginInput",
    };
    // Filled from scratch on every call, so each caller gets its own copy to change.
    OrderedMap<AnswerValue> table;
    // Every listed key gets the bool false, whatever the value of startRom.
    for (const char* k : keys) table.set(k, AnswerValue{false});
    // When startRom is true, welcome, pkgSelection and summary are set again. Their new value is
    // the string "False", not the bool false, so code reading these keys sees a different
    // alternative of AnswerValue in the two modes.
    if (startRom) {
        for (const char* k : {"welcome", "pkgSelection", "summary"})
            table.set(k, AnswerValue{std::string("False")});
    }
    // With startRom false, the result holds only bool false values.
    return table;
}

namespace {

// Rows of the failover and standby tables: key, failover value, standby value
// (0 false, 1 true, -1 absent).
struct DialogRow {
    // Dialog key, inserted into the result under this exact spelling.
    const char* key;
    // Tri-state flag used by serverDialog(false); any value below zero drops the key.
    int failover;
    // Tri-state flag used by serverDialog(true), with the same encoding as the failover column.
    int standby;
};

// Table order is the order keys are added by serverDialog. A key with -1 in a column is simply
// absent from that table. For example, getHmdbPath is missing from the failover table and true in
// the standby one.
constexpr DialogRow kServerDialogRows[] = {
    {"unixGroupSelection", 1, 1},
    {"configLaptop", 0, 0},
    {"unixGroup", 1, 1},
    {"decoupledInstall", 0, 0},
    {"ConfigureClientGroup", 1, 0},
    {"FleetzoneAuthInput", 1, 0},
    {"addUserToGroup", 0, 0},
    {"instance", 0, 0},
    {"decideNewGroup", 1, 1},
    {"fwHttpProxy", 1, 0},
    {"createCustom", 0, 0},
    {"nldbRecommend", 0, 0},
    {"welcome", 1, 0},
    {"configure", 0, 0},
    {"logDirectory", 1, 1},
    {"fwHttpProxyConfig", 1, 0},
    {"ServerSelection", 1, 0},
    {"nldPort", 1, 0},
    {"ConfigurePlan", 1, 0},
    {"perClientCertLoc", 0, 0},
    {"oem", 0, 0},
    {"ConfigureStoragePolicy", 1, 0},
    {"pkgSelection", 0, 0},
    {"hubmasterrPreClientCertificate", 0, 0},
    {"unixPermissions", 1, 1},
    {"overrideClientInfo", 0, 0},
    {"ConfigureSubClientPolicy", 1, 0},
    {"summary", 1, 0},
    {"installDirectory", 1, 1},
    {"restoreOnlyAgents", 0, 0},
    {"indexCacheDirectory", -1, 1},
    {"getNerolithID", -1, 0},
    {"webCacheDirectory", -1, 0},
    {"getHmdbDump", -1, 0},
    {"getHmdbPath", -1, 1},
    {"getHmDRPath", -1, 1},
    {"getSaPassword", -1, 1},
    {"RolesGroupsSelection", 0, 0},
    {"RolesGroupsPkgSelection", 0, 0},
    {"AgentsForRestoreOnly", 0, 0},
};

// Picks the standby or the failover column and adds one bool entry per row whose value is not
// negative. Here 1 gives true and 0 gives false. For example, welcome is {1, 0}, so it is true in
// the failover table and false in the standby one. Six rows have -1 as their failover value, so
// the failover table has six fewer keys than the standby one.
OrderedMap<AnswerValue> serverDialog(bool standby) {
    OrderedMap<AnswerValue> table;
    for (const auto& row : kServerDialogRows) {
        // Chooses the column once per row; the check below then decides whether the key is added
        // at all.
        int v = standby ? row.standby : row.failover;
        // v == 1 gives the bool. Any other value that is not negative would give false, though the
        // table holds only 0, 1 and -1.
        if (v >= 0) table.set(row.key, AnswerValue{v == 1});
    }
    // Returned by value, so each call builds an independent table.
    return table;
}

}  // namespace

// Built during static initialization from the constexpr row array, so it does not depend on other
// globals being set up first.
const OrderedMap<AnswerValue> HMFAILOVER_DIALOG = serverDialog(false);
// Same rows as HMFAILOVER_DIALOG, read through the standby column.
const OrderedMap<AnswerValue> STANDBYHM_DIALOG = serverDialog(true);

// ---- Silent-install defaults ---------------------------------------------------

namespace {

// Starts by adding every listed key with a default-constructed AnswerValue. It then overwrites a
// few keys with concrete defaults, so the result always has the full key set even when a key has
// no default. insdir, instance, logdir, oemid, pkgs, recommend, updateHMDB, selectedRolesGroup and
// selectedRoles are set twice: first to the empty value, then to their real default.
OrderedMap<AnswerValue> makeSilentDefault() {
    // Every key here must be present for set below to replace an existing entry rather than add a
    // new one.
    static const char* const keys[] = {
        "allowMultipleInstances",
        "allowNewerHubmaster",
        "appDataDir",
        "arestoreonly",
        "authcode",
        "autoRegister",
        "cassandraVersion",
        "cdr_cache_size",
        "cdrlogdir",
        "certificatePath",
        "clientCertificate",
        "clientgroupname",
        "clienthostname",
        "clientname",
        "clientProxyInfo",
        "fleetzone_domainName",
        "fleetzone_encPwd",
        "fleetzone_plainTextPwd",
        "fleetzone_pwd",
        "fleetzone_user",
        "configlaptop",
        "createStoragePolicy",
        "hmhostname",
        "hmname",
        "currentShareName",
        "nldport",
        "nlidAccess",
        "nlidEmail",
        "nlidPassword",
        "nlidUser",
        "db2_archive",
        "db2_audit",
        "db2_retrieve",
        "dbPath",
        "dc_cache_dir",
        "decideconfig",
        "dialogDict",
        "doNotPatchDB",
        "dotNotStartServices",
        "drPath",
        "edgeEndpoint",
        "edgePwd",
        "edgeUser",
        "enablefiletypepermissions",
        "enableFirewallConfig",
        "failOverInstallType",
        "firewallConfigFile",
        "firewallConnectionType",
        "forceIPV4",
        "orvanegroup",
        "globalfilters",
        "groupperm",
        "groupwisedb_pwd",
        "groupwisedb_user",
        "hideApps",
        "HPKNumberToBeInstalled",
        "httpProxyHostName",
        "httpProxyPortNumber",
        "indexcachedir",
        "insdir",
        "install32bit",
        "instance",
        "isSILClient",
        "isSILServer",
        "jobdir",
        "JobID",
        "jumpstartdir",
        "launchProcessManager",
        "libraryName",
        "lndbmap",
        "lndmmap",
        "lndocmap",
        "loadWA",
        "logdir",
        "mountPath",
        "numofstreams",
        "oemid",
        "oes_pwd",
        "oes_user",
        "otherperm",
        "overrideClientInfo",
        "overrideUnixGroupAndPermissions",
        "patchStandByHM",
        "pkgs",
        "plan",
        "portNumber",
        "postGresInstallDir",
        "preferredIPFamily",
        "proxyClientName",
        "proxyHostName",
        "recommend",
        "removeIntersectingDiag",
        "saAccess",
        "saPassword",
        "sapexepath",
        "scpid",
        "scpname",
        "selectedRoles",
        "selectedRolesGroup",
        "silMountPath",
        "silShareName",
        "silType",
        "spid",
        "spname",
        "tomCatWebServicePort",
        "tomCatWebServiceURL",
        "unixTempDirectory",
        "updateHMDB",
        "useexistingSPpolicy",
        "web_cache_dir",
        "web_server_client_name",
        "web_server_host_name",
        "web_server_port",
    };
    // Local table, so each call builds a new one; only the single global copy is kept.
    OrderedMap<AnswerValue> table;
    // AnswerValue{} is the value a key holds when it has no explicit default below.
    for (const char* k : keys) table.set(k, AnswerValue{});
    // These path defaults match the first and third strings of RTM_BUILD.
    table.set("insdir", AnswerValue{std::string("/opt")});
    table.set("instance", AnswerValue{std::string("Instance001")});
    table.set("logdir", AnswerValue{std::string("/var/log")});
    // Stored as a long long, not a string, although VALID_OEMID holds IDs as strings. Code
    // comparing the two must convert one side.
    table.set("oemid", AnswerValue{1LL});
    // The default package selection is a one-element list holding 1101.
    table.set("pkgs", AnswerValue{AnswerList{"1101"}});
    table.set("recommend", AnswerValue{false});
    table.set("updateHMDB", AnswerValue{false});
    // Empty lists rather than the empty AnswerValue, so these keys always hold a list even when
    // nothing is selected.
    table.set("selectedRolesGroup", AnswerValue{AnswerList{}});
    table.set("selectedRoles", AnswerValue{AnswerList{}});
    return table;
}

}  // namespace

// Built once during static initialization; because it is const, callers that need to change it
// must copy it.
const OrderedMap<AnswerValue> SILENT_DEFAULT = makeSilentDefault();

// ---- Build defaults ------------------------------------------------------------

const BuildDefaults RTM_BUILD = {"/opt", "/var/log/.ovsetup", "/var/log", "", 8400, 8402, 8403,
                                 8403,   "/opt/ibm/lotus",    8405};
// Differs from RTM_BUILD only in the fourth string ("_CN" instead of "") and the first two port
// numbers (8600 and 8602 instead of 8400 and 8402). The remaining fields are identical.
const BuildDefaults NON_RTM_BUILD = {"/opt", "/var/log/.ovsetup", "/var/log", "_CN", 8600, 8602, 8403,
                                     8403,   "/opt/ibm/lotus",    8405};

// OEM IDs as strings, to be compared with the string form of the numeric oemid default.
const StringList VALID_OEMID = {"1",   "14",  "16",  "101", "105", "106", "107",
                                "108", "110", "111", "112", "113", "114", "115"};
// Brand names written in lower case, so callers compare them against text in the same case.
const StringList NLLT_BRAND_NAMES = {"nerolith", "torvale"};
// Major version numbers only, held as strings, so a caller must first take the part of a version
// before its first dot.
const StringList SUPPORTED_CASSANDRA_MAJOR_VERSIONS = {"2", "3"};

// ---- Languages -------------------------------------------------------------------

const OrderedMap<std::string> languageExtdict = {
    {"en_US", "tab"}, {"zh_CN", "chn"}, {"zh_TW", "cht"}, {"fr_FR", "frn"}, {"fr_CA", "fra"},
    {"de_DE", "ger"}, {"it_IT", "ita"}, {"ja_JP", "jpn"}, {"ko_KR", "kor"}, {"pt_BR", "por"},
    {"ru_RU", "rus"}, {"es_ES", "spa"}, {"es_MX", "mex"},
};

// Derived from languageExtdict, so the two tables always share the same locale keys, each mapped
// to "utf-8". This relies on languageExtdict being defined above in the same translation unit,
// which makes it initialized first. Moving either table to another file would break that order.
const OrderedMap<std::string> encodingDict = [] {
    // Filled inside an immediately invoked lambda so the global can stay const.
    OrderedMap<std::string> table;
    // Only the locale key is used; the extension part of each pair is ignored.
    for (const auto& [locale, ext] : languageExtdict) table.set(locale, "utf-8");
    return table;
}();

// ---- File types and permissions ---------------------------------------------------

namespace {

// One row of the mapping between NLFileType and its string form.
struct FileTypeName {
    // Enum value on the enum side of the mapping.
    NLFileType type;
    // String form of the type. The same strings are used as keys in kPermissionRows, so the two
    // tables must use matching spellings.
    std::string_view value;
};

// Scanned both ways by nlFileTypeValue and nlFileTypeFromValue. Each enum value and each string
// should appear once, because lookups return the first match.
constexpr FileTypeName kFileTypeNames[] = {
    {NLFileType::TEXT, "TEXT"},
    {NLFileType::LIBRARY, "LIB"},
    {NLFileType::EXECUTABLE, "EXEC"},
    {NLFileType::TEXTSCRIPT, "TEXTEXEC"},
    {NLFileType::DIRECTORY, "DIR"},
    {NLFileType::REGISTRY, "REG"},
    {NLFileType::LOGFILE, "LOG"},
    {NLFileType::MAC_DIR, "MAC_DIR"},
    {NLFileType::MAC_DIR_WITHGRP, "MAC_DIR_WITHGRP"},
    {NLFileType::MAC_REG_DIR, "MAC_REG_DIR"},
    {NLFileType::MAC_REG_DIR_LAPTOP, "MAC_REG_DIR_LAPTOP"},
    {NLFileType::MAC_REG_FILES, "MAC_REG_FILES"},
    {NLFileType::MAC_REG_FILES_LAPTOP, "MAC_REG_FILES_LAPTOP"},
    {NLFileType::MAC_INSTALL_DIR, "MAC_INSTALL_DIR"},
    {NLFileType::MAC_INSTALL_DIR_LAPTOP, "MAC_INSTALL_DIR_LAPTOP"},
    {NLFileType::MAC_TEMPDIR, "MAC_TEMPDIR"},
    {NLFileType::MAC_TEMPDIR_LAPTOP, "MAC_TEMPDIR_LAPTOP"},
    {NLFileType::MAC_LOG_DIR, "MAC_LOG_DIR"},
    {NLFileType::MAC_LOG_DIR_LAPTOP, "MAC_LOG_DIR_LAPTOP"},
    {NLFileType::MAC_LOG_FILES, "MAC_LOG_FILES"},
    {NLFileType::MAC_LOG_FILES_LAPTOP, "MAC_LOG_FILES_LAPTOP"},
    {NLFileType::REG_NON_INSTANCE_DIR, "REG_NON_INSTANCE_DIR"},
};

// One row of the mapping between NLInstallUserType and its string name.
struct UserTypeName {
    // Enum value on the enum side of the mapping.
    NLInstallUserType type;
    // String form, which matches the enum name exactly.
    std::string_view name;
};

// Scanned both ways by nlInstallUserTypeName and nlInstallUserTypeFromName.
constexpr UserTypeName kUserTypeNames[] = {
    {NLInstallUserType::ROOT, "ROOT"},
    {NLInstallUserType::ROOT_NLGROUP, "ROOT_NLGROUP"},
    {NLInstallUserType::ROOT_NONLGROUP_DBPKGS, "ROOT_NONLGROUP_DBPKGS"},
    {NLInstallUserType::NONROOT, "NONROOT"},
    {NLInstallUserType::MAC_ROOT, "MAC_ROOT"},
    {NLInstallUserType::MAC_ROOT_NLGROUP, "MAC_ROOT_NLGROUP"},
};

// File type value, then the modes for ROOT/ROOT_NLGROUP, ROOT_NONLGROUP_DBPKGS,
// NONROOT, MAC_ROOT, MAC_ROOT_NLGROUP ("" where the type has no entry).
struct PermissionRow {
    // String form of the file type as in kFileTypeNames, or UMASK, which has no NLFileType.
    const char* type;
    // Five mode columns; permissionColumn picks one of them by index from 0 to 4.
    const char* modes[5];
};

// Modes are octal permission strings, kept as text. The UMASK row has a value in all five columns,
// so it appears in every user type's map. The MAC_* rows are empty in the first three columns, so
// those types are missing from the maps built from them.
constexpr PermissionRow kPermissionRows[] = {
    {"TEXT", {"640", "644", "640", "644", "660"}},
    {"LIB", {"750", "755", "750", "755", "750"}},
    {"EXEC", {"750", "755", "750", "755", "750"}},
    {"TEXTEXEC", {"750", "755", "750", "755", "750"}},
    {"DIR", {"770", "777", "750", "770", "750"}},
    {"REG", {"660", "666", "660", "660", "660"}},
    {"LOG", {"660", "660", "660", "660", "660"}},
    {"MAC_DIR", {"777", "777", "777", "", ""}},
    {"MAC_DIR_WITHGRP", {"770", "770", "770", "", ""}},
    {"MAC_REG_DIR", {"", "", "", "755", "750"}},
    {"MAC_REG_DIR_LAPTOP", {"", "", "", "777", "770"}},
    {"MAC_REG_FILES", {"", "", "", "644", "640"}},
    {"MAC_REG_FILES_LAPTOP", {"", "", "", "666", "660"}},
    {"MAC_INSTALL_DIR", {"", "", "", "755", "750"}},
    {"MAC_INSTALL_DIR_LAPTOP", {"", "", "", "755", "770"}},
    {"MAC_TEMPDIR", {"", "", "", "755", "750"}},
    {"MAC_TEMPDIR_LAPTOP", {"", "", "", "777", "770"}},
    {"MAC_LOG_DIR", {"", "", "", "755", "750"}},
    {"MAC_LOG_DIR_LAPTOP", {"", "", "", "777", "770"}},
    {"MAC_LOG_FILES", {"", "", "", "644", "640"}},
    {"MAC_LOG_FILES_LAPTOP", {"", "", "", "666", "660"}},
    {"REG_NON_INSTANCE_DIR", {"777", "777", "777", "777", "777"}},
    {"UMASK", {"0007", "0000", "0002", "0000", "0000"}},
};

// Builds the file-type-to-mode map for one column, skipping rows whose mode is empty. The column
// must be from 0 to 4, because nothing checks the index. For example, permissionColumn(3) holds
// LIB as "755" but has no MAC_DIR entry, while permissionColumn(0) has MAC_DIR as "777" but no
// MAC_REG_DIR.
OrderedMap<std::string> permissionColumn(int column) {
    OrderedMap<std::string> table;
    for (const auto& row : kPermissionRows)
        if (row.modes[column][0] != '\0') table.set(row.type, row.modes[column]);
    // Keys come in kPermissionRows order.
    return table;
}

}  // namespace

// Returns the string form of t, or an empty view when t has no row. Callers cannot tell an unknown
// type from one whose string is empty, though no row here has an empty string. The view points
// into static storage, so it can be kept.
std::string_view nlFileTypeValue(NLFileType t) {
    for (const auto& entry : kFileTypeNames)
        if (entry.type == t) return entry.value;
    // Empty view, reached only for an enum value missing from kFileTypeNames.
    return {};
}

// Reverse lookup by exact, case-sensitive match. "LIB" gives LIBRARY, while "UMASK", "lib" or an
// empty view give std::nullopt.
std::optional<NLFileType> nlFileTypeFromValue(std::string_view value) {
    for (const auto& entry : kFileTypeNames)
        if (entry.value == value) return entry.type;
    // Returned for any string not in kFileTypeNames, including "UMASK".
    return std::nullopt;
}

// Same pattern as nlFileTypeValue, over kUserTypeNames; it gives an empty view for an unknown
// value.
std::string_view nlInstallUserTypeName(NLInstallUserType t) {
    for (const auto& entry : kUserTypeNames)
        if (entry.type == t) return entry.name;
    // Empty view, reached only for an enum value missing from kUserTypeNames.
    return {};
}

// Reverse lookup by exact name; it gives std::nullopt for unknown text.
std::optional<NLInstallUserType> nlInstallUserTypeFromName(std::string_view name) {
    for (const auto& entry : kUserTypeNames)
        if (entry.name == name) return entry.type;
    // Returned for any name not in kUserTypeNames, including an empty one.
    return std::nullopt;
}

// Maps each install user type to its column of kPermissionRows. ROOT and ROOT_NLGROUP both use
// column 0, so the two get separate but identical maps. The others use columns 1 to 4 in order.
// Each map is keyed by the string forms from kFileTypeNames plus UMASK.
const std::map<NLInstallUserType, OrderedMap<std::string>> FILE_PERMISSIONS_MATRIX = {
    {NLInstallUserType::ROOT, permissionColumn(0)},
    {NLInstallUserType::ROOT_NLGROUP, permissionColumn(0)},
    {NLInstallUserType::ROOT_NONLGROUP_DBPKGS, permissionColumn(1)},
    {NLInstallUserType::NONROOT, permissionColumn(2)},
    {NLInstallUserType::MAC_ROOT, permissionColumn(3)},
    {NLInstallUserType::MAC_ROOT_NLGROUP, permissionColumn(4)},
};

// Maps exact file names to a type, independent of the extension lists below; how the two are
// weighed against each other is up to the caller.
const OrderedMap<NLFileType> CUSTOM_FILE_TYPES = {
    {"java", NLFileType::EXECUTABLE},
    {"ksh", NLFileType::EXECUTABLE},
    {"nlzip", NLFileType::EXECUTABLE},
    {"createdump", NLFileType::EXECUTABLE},
    {"dotnet", NLFileType::EXECUTABLE},
    {"python3.6", NLFileType::EXECUTABLE},
    {"python3.6m", NLFileType::EXECUTABLE},
    {"EdgeMonitor", NLFileType::EXECUTABLE},
    {"EdgeMonitorHelper", NLFileType::EXECUTABLE},
    {"EdgeMonitorShortcut", NLFileType::EXECUTABLE},
    {"phantomjs", NLFileType::EXECUTABLE},
    {"wkhtmltopdf", NLFileType::EXECUTABLE},
    {"orvane_vm", NLFileType::TEXTSCRIPT},
    {"branding", NLFileType::TEXTSCRIPT},
    {"is_nfs", NLFileType::TEXTSCRIPT},
};

// Extensions listed without a leading dot and compared case-sensitively, which is why gif and GIF
// are both present.
const StringList TEXT_FILE_EXTENSIONS = {
    "tar",      "gz",     "bz2",      "tgz",     "see",  "xml",    "conf",   "xsd", "txt",  "properties",
    "cfg",      "rules",  "ov",       "example", "dat",  "rc",     "fc",     "png", "te",   "h",
    "ssh",      "sig",    "json",     "savf",    "jsn",  "access", "jsp",    "svg", "BSD",  "nlsignore",
    "eot",      "gif",    "GIF",      "gzip",    "htm",  "html",   "ico",    "ini", "jpeg", "jpg",
    "keystore", "less",   "markdown", "md",      "meta", "mod",    "policy", "rst", "sass", "scss",
    "service",  "sha256", "tld",      "ttf",     "UTF8", "vm",     "woff2",  "xsl", "sock"};
// Extensions for library files, listed without a leading dot.
const StringList LIBRARY_FILE_EXTENSIONS = {"so",      "dll", "jar", "a",    "dylb", "SL",
                                            "javalib", "war", "lib", "PdDv", "PdAt"};
// Extensions for executable files, listed without a leading dot.
const StringList EXECUTABLE_FILE_EXTENSIONS = {"ko",  "bin",   "app", "rpm", "langpack", "devlink",
                                               "pkg", "nlsbf", "exe", "cmd", "swf"};
// Extensions for text scripts. Most are listed without a dot, so the spelling of each entry
// decides what it matches.
const StringList TEXTSCRIPT_FILE_EXTENSIONS = {"sh", "tmpl",  "sql", "ksh",      "COM",     ".s",
                                               "pm", "input", "pl",  "raw",      "command", "ps1",
                                               "js", "bat",   "py",  "template", "ts",      "yml"};
// Subdirectory names rather than paths, unlike the lists below.
const StringList JOBRESULT_EXCLUDESUBDIRS_FOR_PERMISSIONS = {"DDB_SNAPSHOTS"};
// Absolute system directories, written without a trailing slash.
const StringList EXCLUDE_SYS_DIRS = {"/",      "/var", "/bin", "/boot", "/etc",  "/home", "/lib", "/lib64",
                                     "/lib32", "/mnt", "/opt", "/proc", "/sbin", "/sys",  "/usr"};
// Copies EXCLUDE_SYS_DIRS and adds three more paths under /usr. It depends on EXCLUDE_SYS_DIRS
// being defined above in this same translation unit, so that it is initialized first.
const StringList EXCLUDE_SYS_DIRS_PERMISSIONS = [] {
    // A copy, so the base list stays unchanged.
    StringList list = EXCLUDE_SYS_DIRS;
    // Added at the end, so the order of the base list is kept.
    list.insert(list.end(), {"/usr/bin", "/usr/local", "/usr/local/bin"});
    return list;
}();

// ---- Drivers ------------------------------------------------------------------------

const StringList DRIVER_LIST = {FSF_DRIVER, BLK_DRIVER, BF_DRIVER, SNAP_DRIVER, WA_DRIVER, FIBREMA_DRIVER};

// Platform, then package ID, then driver names. Each driver name here is a key in
// DRIVER_BINARY_LIST, so a caller can go from platform and package to the files to install.
// Platform keys are lower case.
const OrderedMap<OrderedMap<StringList>> PF_DRIVER_LIST = {
    {"aix", {{"1101", {"nlfsf", "nlblk", "nlbf"}}, {"1401", {"nlsbf"}}}},
    {"linux", {{"1101", {"nlfsf", "nlblk", "nlbf"}}, {"1401", {"nlsbf"}}}},
    {"darwin", {{"1003", {"nlfsf"}}}},
    {"hpux", {{"1101", {"nlfsf"}}, {"1401", {"nlsbf"}}}},
    {"solaris", {{"1101", {"nlfsf", "nlblk", "nlbf"}}, {"1401", {"nlsbf"}}, {"1105", {"wa"}}}},
};

// Driver name to the files that make up that driver. fibrema has files here but is not named for
// any platform in PF_DRIVER_LIST.
const OrderedMap<StringList> DRIVER_BINARY_LIST = {
    {"nlfsf",
     {"cdr-linux-drv.tar.gz", "cfgflr", "flr.PdDv", "flrdd", "flrdd.conf", "fsdm.PdDv", "fsdmdd.conf",
      "fsfdd.conf", "ucfgflr", "undflr", "nlfsf"}},
    {"nlblk",
     {"nlblk-linux-drv.tar.gz", "ucfgnlblk", "undnlblk", "cfgnlblk", "nlblk", "nlblk.conf", "nlblk.PdDv"}},
    {"nlbf", {"nlbf-linux-drv.tar.gz", "nlbf", "ucfgnlbf", "nlbf.conf", "nlbf.PdDv", "cfgnlbf"}},
    {"nlsbf",
     {"nlsbf-linux-drv.tar.gz", "nlsbf-bootscript1.rc.example", "nlsbf-bootscript2.rc.example", "nlsbf",
      "nlsbf.conf", "nlsbf.PdDv", "nlsbfdd.conf", "ucfgnlsbf", "undnlsbf", "cfgnlsbf", "rc.nlsbf", "nlsnap"}},
    {"wa", {"wa", "wa.conf"}},
    {"fibrema",
     {"scst-2.6.32-71.el6.x86_64.ko", "SCST.pm", "scst_session-2.6.32-71.el6.x86_64.ko",
      "buffer-2.6.32-71.el6.x86_64.ko", "qla2x00tgt-2.6.32-71.el6.x86_64.ko",
      "qla2xxx_scst-2.6.32-71.el6.x86_64.ko"}},
};

// Device file names kept as a separate list from the driver tables.
const StringList AIX_DEVICE_FILES_LIST = {"cfggnode", "ucfggnode"};
// Driver names kept as a separate list from the driver tables.
const StringList HP_DEVICE_SCSI_DRV_LIST = {"schgr", "stape", "sctl"};

// ---- Processes and names --------------------------------------------------------------

const StringList NO_KILL_PROCESSES = {"Process Manager.app", "nlpkgadd",      "nlpkgrm", "silent_install",
                                      "InstallUpdates",      "RemoveUpdates", "install", "dodaziveva",
                                      "linux_drv",           "unix_drv.sh"};
// Process names listed as exact strings.
const StringList SIDB_PROCESS_NAMES_LIST = {"sidb", "sidb2", "sidb_80", "sidb2_80"};
// Binary names listed as exact strings.
const StringList USR_BINARIES = {"detect", "nlpkgrm", "nlpkgcheck", "nlpkgchg"};
// Holds plain binaries and also two nlsecurity files that are not executables.
const StringList SELINUX_MA_TARGET_BINARIES = {"nld",       "NLODS",          "NLDiskPerf",   "NLDiskEraser",
                                               "auxCopy",   "NlMountd",       "IdxLabelUtil", "3dnfsd",
                                               "clRestore", "nlsecurity.cfg", "nlsecurity.py"};
// Mixes tool names, shared libraries and an archive.
const StringList EXCLUSIONLIST_CRCCHECKER = {"nl_vcs_fetch_info", "nl_vcs_notify.raw", "nl_vcs_sc_update",
                                             "nl_vcs_util",       "libgcc_s.so.1",     "libstdc++.so.6",
                                             "nljre.tar.gz"};

// ---- Archive handling ---------------------------------------------------------------

const StringList OVERWRITE_TAR_FILES = {
    "NLDrill.tar",          "NlApacheTomcat.tar",        "nl-base-tools.tar",   "NlZookeeperService.tar",
    "NLMetricsScripts.tar", "NLCustomReportsEngine.tar", "NlCustomDataset.tar", "NLCustomReports.tar",
    "NLCRELibraries.tar",   "nlmssql-drivers.tar",       "nlmssql.tar.gz",      "NLAzureSDKWrapper.tar"};
// Shell-style patterns with * in them, kept apart from the exact names in OVERWRITE_TAR_FILES.
const StringList OVERWRITE_TAR_PATTERNS = {"wc-*.tar", "nl-ac-*.tar", "nl-sa-*.tar", "sa-*.tar",
                                           "dotnet-centos-*.tar.gz"};
// Directory names, some with a subpath.
const StringList OVERWRITE_FILES_IN_DIRECTORIES = {"ContentAnalyzer", "NLCIEngine", "Base64/DBUpgrade",
                                                   "Base64/mssql"};
// mono.tgz and ntfs3g.tar.gz are also in DONOT_DELETE_TAR_FILES_LIST, so both lists apply to them.
const StringList DONOT_UNTAR_LIST = {"nloem.tar", "syslib.tgz", "uefi_files.tgz", "mono.tgz",
                                     "ntfs3g.tar.gz"};
// Includes doubly compressed names such as mono.tgz.gz alongside mono.tgz.
const StringList DONOT_DELETE_TAR_FILES_LIST = {"mono.tgz", "mono.tgz.gz", "gluster_rpms.tar",
                                                "ObjectServer.tar", "ntfs3g.tar.gz"};
// Each archive is listed with and without an extra .gz suffix.
const StringList DOTNET_BINARIES = {"dotnet-centos-x64.tar.gz", "dotnet-rhel-x64.tar.gz",
                                    "dotnet-centos-x64.tar.gz.gz", "dotnet-rhel-x64.tar.gz.gz",
                                    "NL-dotnet-rhel-x64-dependencies.tar.gz"};
// One-element list holding an exact archive name.
const StringList ANACONDA_TAR = {"NlAnaconda2-4.2.0-Linux.tar.gz"};
// One-element list holding an exact archive name.
const StringList TORCH_TAR = {"NlTorch.tar.gz"};
// One-element list holding an exact archive name.
const StringList MAC_EXPLORER_PLUGIN = {"NlExplorerPlugin.tar"};
// One-element list holding an exact archive name.
const StringList MAC_FSFDRIVER_BINARIESLIST = {"NlMacfsf.tar"};
// One-element list holding an exact archive name.
const StringList BACKUP_MONITOR = {"BackupMonitor.tar"};
// One-element list holding an exact template file name.
const StringList DARWIN_INSTALL_SCRIPT = {"darwin_install.tmpl"};
// One-element list holding an exact archive name.
const StringList PROCESS_MANAGER = {"ProcessManager.tar"};
// One-element list holding an exact archive name.
const StringList EDGE_MONITOR = {"EdgeMonitorMacApp.tar"};
// One-element list holding an exact archive name.
const StringList FINDER_SYNC_TOOL = {"NlFinderSyncTool.tar"};
// One-element list holding an exact archive name.
const StringList LAUNCH_BACKUP_MONITOR = {"LaunchBackupMonitor.tar"};
// gluster_rpms.tar is also in DONOT_DELETE_TAR_FILES_LIST.
const StringList WEBSCALE_STORAGE_TAR = {"gluster_rpms.tar"};
// nlCassandra_install.py is also the script packageScriptsList gives for package 1211, under
// Base/.
const StringList CASSANDRA_CONF = {"nlCassandra_install.py", "nlawscredential.properties",
                                   "nllog4j.properties", "nlPriam.properties"};
// One-element list holding an exact package file name.
const StringList OSXFUSE_PKG = {"TP_FUSE_for_macOS.pkg"};
// ObjectServer.tar is also in DONOT_DELETE_TAR_FILES_LIST.
const StringList SAP_ARCHIVE_TAR = {"ObjectServer.tar"};
// File names of the language pack archives.
const StringList COMMAND_CENTER_LANG_PACK_FILES = {"nlAdminConsoleLangPack.tar", "nlWebConsoleLangPack.tar"};
// One-element list holding an exact archive name.
const StringList DEVPYSDK_POSTINSTALL_FILES = {"nlpysdk.tar"};
// File names of the archives in this list.
const StringList TESTAUTOMATION_POSTINSTALL_FILES = {"nlautomationmask.tar", "nlautomation_coreutils.tar"};
// One-element list holding an exact archive name.
const StringList REPORTS_LANG_PACK_FILES = {"nlReportsLangPack.tar"};
// The same name is also in NO_KILL_PROCESSES.
const StringList INSTALLER = {"dodaziveva"};
// Exact names of CSV files.
const StringList PREPOPULATEEVENTS_FILES = {"EvLocaleMsgs.csv", "EvLocaleMsgArgInfo.csv"};
// Exact names of DLL files.
const StringList HMDB_CLR_DLL = {"nl_dbclr_safe.dll", "nl_dbclr_timezone_safe.dll"};
// One-element list holding an exact DLL name.
const StringList DM2_CLR_DLL = {"nl_dm2_dbclr_safe.dll"};

// ---- Enumerations, custom package targets, update OS ids ----------------------------

const std::vector<int> STAGED_CUSTOM_PACKAGES = {6, 7, 2, 3};

// OS family name to numeric target IDs. Its six keys are the same names as in SUPPORTED_RPM_OS,
// but in another order.
const OrderedMap<std::vector<int>> CUSTOM_PACKAGE_TARGET_OS_DICT = {
    {"Linux", {17, 18, 26, 29, 41}},
    {"Solaris", {10, 11}},
    {"FreeBSD", {28, 30}},
    {"AIX", {39}},
    {"HP-UX", {14}},
    {"Darwin", {21, 40}},
};
// Spelled exactly like the keys of CUSTOM_PACKAGE_TARGET_OS_DICT, so one can be checked against
// the other.
const StringList SUPPORTED_RPM_OS = {"Linux", "Solaris", "AIX", "HP-UX", "Darwin", "FreeBSD"};
// The second element, sol-x8664, is an update OS ID that has a row in kUpdateOsRows.
const std::pair<std::string, std::string> SOLARIS_INTEL = {"11", "sol-x8664"};
// The second element, sol-sparc, is likewise an update OS ID that has a row in kUpdateOsRows.
const std::pair<std::string, std::string> SOLARIS_SPARC = {"10", "sol-sparc"};

namespace {

// One row per update OS ID, turned into separate maps by updateOsColumn.
struct UpdateOsRow {
    // Key of every map built from this table.
    const char* osId;
    // Value used by updateOsColumn for column 0.
    const char* arch;
    // Value used by updateOsColumn for column 1.
    const char* os;
    // Value used by updateOsColumn for column 2.
    const char* vendor;
    const char* debArch;  // "" when none
};

// Only the linux-* rows have a Debian architecture, so DEBIAN_MAPUPDATEOSIDTOARCH holds only those
// six IDs. The three RPM maps hold every row, because no arch, os or vendor field is empty.
constexpr UpdateOsRow kUpdateOsRows[] = {
    {"aix-ppc", "ppc", "aix6.1", "IBM", ""},
    {"aix-ppc-32", "ppc", "aix6.1", "IBM", ""},
    {"dwn-x86", "i386", "macosx", "Apple", ""},
    {"fbsd-x86", "i386", "FreeBSD", "FreeBSD", ""},
    {"fbsd-x8664", "x86_64", "FreeBSD", "FreeBSD", ""},
    {"hp-ia64", "ia64", "hpux10", "HP", ""},
    {"linux-ppc64", "ppc", "Linux", "EL", "ppc64"},
    {"linux-ppc64-le", "ppc64le", "Linux", "EL", "ppc64le"},
    {"linux-s390", "s390", "Linux", "EL", "s390x"},
    {"linux-s390-31", "s390", "Linux", "EL", "s390"},
    {"linux-x86", "i386", "Linux", "EL", "i386"},
    {"linux-x8664", "x86_64", "Linux", "EL", "amd64"},
    {"sol-sparc", "sparc", "solaris", "Oracle", ""},
    {"sol-sparc-x86", "sparc", "solaris", "Oracle", ""},
    {"sol-x86", "i386", "solaris", "Oracle", ""},
    {"sol-x8664", "x86_64", "solaris", "Oracle", ""},
};

// Chooses a field by index: 0 gives the architecture, 1 the OS, 2 the vendor, and any other value
// the Debian architecture. Rows with an empty value are skipped. For example, linux-x8664 gives
// x86_64 for column 0 and amd64 for column 3, while aix-ppc is absent from column 3.
OrderedMap<std::string> updateOsColumn(int column) {
    OrderedMap<std::string> table;
    for (const auto& row : kUpdateOsRows) {
        // Any column index other than 0 to 2 falls through to the Debian field rather than
        // failing.
        const char* v = column == 0   ? row.arch
                        : column == 1 ? row.os
                        : column == 2 ? row.vendor
                                      : row.debArch;
        // Checking the first character acts as an empty-string test on the chosen C string.
        if (v[0] != '\0') table.set(row.osId, v);
    }
    return table;
}

}  // namespace

// Every update OS ID in kUpdateOsRows has an entry here.
const OrderedMap<std::string> RPM_MAPUPDATEOSIDTOARCHITECHTURE = updateOsColumn(0);
const OrderedMap<std::string> RPM_MAPUPDATEOSIDTOOS = updateOsColumn(1);
const OrderedMap<std::string> RPM_MAPUPDATEOSIDTOVENDOR = updateOsColumn(2);
// Column 3, so only the linux-* IDs are present.
const OrderedMap<std::string> DEBIAN_MAPUPDATEOSIDTOARCH = updateOsColumn(3);
const StringList RPM_32BIT_UPDATEOSID_LIST = {"aix-ppc-32", "aix52-32",      "dwn-x86", "fbsd-x86",
                                              "linux-x86",  "sol-sparc-x86", "sol-x86"};

// One-element list holding a configuration name.
const StringList HMDB_CFG_LIST = {"ConfigureWebConsole"};

// ---- File names --------------------------------------------------------------------------

const StringList SKIP_OVERWRITING_FILES = {"FwConfigLocal.txt"};
// Suffixes with the leading dot, unlike the extension lists above.
const StringList VALID_TAR_FILE_EXTENSIONS = {".tgz", ".tar", ".tar.gz"};
// Directory names listed as exact strings.
const StringList STALE_DIRECTORIES = {"NLJREHOME"};

// Copies the pattern and replaces every <INSTANCE> and then every <PKGID> marker with the given
// values. For example, "<INSTANCE>/<PKGID>.reg" with "Instance001" and "1101" gives
// "Instance001/1101.reg". A pattern without a marker comes back unchanged.
std::string registryRecordPath(std::string_view pattern, std::string_view instance, std::string_view pkgId) {
    // Works on a copy; the caller's pattern is never changed.
    std::string out(pattern);
    // Each new search starts after the text just inserted, so a value that itself contains the
    // marker is not replaced again and the loop cannot run forever. An empty value is fine,
    // because the marker has then been removed.
    auto replace = [&out](std::string_view marker, std::string_view value) {
        for (auto pos = out.find(marker); pos != std::string::npos;
             pos = out.find(marker, pos + value.size()))
            out.replace(pos, marker.size(), value);
    };
    // Instance markers are replaced first, so an instance value that contains <PKGID> will have
    // that text replaced in the next step.
    replace("<INSTANCE>", instance);
    replace("<PKGID>", pkgId);
    // Returned by value; the caller owns the result.
    return out;
}

// ---- Native package lists ------------------------------------------------------------------

const StringList LINUX_RPM_REQUIRES_DEFAULT = {"glibc"};
// Bare soname requirements with the 64-bit suffix used in RPM dependency strings.
const StringList LINUX_RPM_REQUIRES_LEGACY = {
    "libc.so.6()(64bit)",   "libdevmapper.so.1.02()(64bit)", "libdl.so.2()(64bit)",
    "libacl.so.1()(64bit)", "libncurses.so.5()(64bit)",      "libnsl.so.1()(64bit)",
    "libz.so.1()(64bit)",   "libbz2.so.1()(64bit)",          "libpthread.so.0()(64bit)",
    "librt.so.1()(64bit)",  "libuuid.so.1()(64bit)"};
// The same libraries as LINUX_RPM_REQUIRES_LEGACY, in the same order. Each is written as a
// parenthesized "or" of two soname versions, which is the RPM rich-dependency syntax.
const StringList LINUX_RPM_REQUIRES_FUTURE = {
    "(libc.so.6()(64bit) or libc.so.7()(64bit))",
    "(libdevmapper.so.1.02()(64bit) or libdevmapper.so.1.03()(64bit))",
    "(libdl.so.2()(64bit) or libdl.so.3()(64bit))",
    "(libacl.so.1()(64bit) or libacl.so.2()(64bit))",
    "(libncurses.so.5()(64bit) or libncurses.so.6()(64bit))",
    "(libnsl.so.1()(64bit) or libnsl.so.2()(64bit))",
    "(libz.so.1()(64bit) or libz.so.2()(64bit))",
    "(libbz2.so.1()(64bit) or libbz2.so.2()(64bit))",
    "(libpthread.so.0()(64bit) or libpthread.so.1()(64bit))",
    "(librt.so.1()(64bit) or librt.so.2()(64bit))",
    "(libuuid.so.1()(64bit) or libuuid.so.2()(64bit))"};
// One-element Debian dependency list.
const StringList LINUX_DEB_DEPENDS_LIST = {"libc6"};
// Most libraries are listed both with and without the ()(64bit) suffix, so both forms are declared
// as provided.
const StringList SUSE_EXTRA_PROVIDES_LIST = {
    "libNLRemoteFile.so",       "libNLRemoteFile.so()(64bit)",     "libNl3DCacheManager.so()(64bit)",
    "libNlCassandra.so",        "libNlCassandra.so()(64bit)",      "libNlJsonLib.so",
    "libNlJsonLib.so()(64bit)", "libPostgresFsBackup.so()(64bit)", "libLREPUtils.so()(64bit)"};

}  // namespace dzv
