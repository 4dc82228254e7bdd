// The mutable state of one run: mode flags, job fields and "already done"
// markers. One process-wide object, reached through runState(); the dispatcher
// sets most fields, later steps read them and set a few.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exitstatus.h"

namespace dzv {

struct RunState {
    std::optional<std::string> SETUP_INSTANCE;
    bool PKG_INSTALL = false;
    bool PKG_UPGRADE = false;
    bool PKG_RECOVER = false;
    bool PKG_ADD = false;
    bool SERVICEPACK_INSTALL = false;
    bool FR_UPGRADE = false;
    bool PKG_UNINSTALL = false;
    bool PKG_CLEANUP = false;
    bool UPDATE_INSTALL = false;
    bool UPDATE_UNINSTALL = false;
    bool PKG_CONFIG = false;
    bool CUSTOM_PACKAGE = false;
    bool SILENT_INSTALL = false;
    bool SILENT_UNINSTALL = false;
    bool IS_PUSH_PACKAGE_JOB = false;
    std::string JOB_ID = "###";
    std::int64_t PUSH_JOB_STATUS = 0;
    std::vector<std::string> TAR_FILES_DELETE_LIST;
    std::string PUSH_JOB_STATUS_ERROR_STRING;
    int EXIT_STATUS = EXIT_OK;
    bool NEW_INSTANCE = false;
    bool ROLLBACK_INSTALL = true;
    bool IS_RESUME_INSTALL = false;
    bool RECORD_ANSWERS = false;
    bool USER_CHOICE_TO_RECORD_ANSWERS = true;
    std::optional<std::string> AUTHCODE;
    std::optional<long long> PLAN_ID;
    std::optional<std::string> PLAN_NAME;
    int UPGRADE_TYPE = 0;
    std::string NPKGID = "0";
    int DEFAULT_PREFERRED_INTERFACE = 1;
    std::int64_t INSTALL_START_TIME = 0;
    long long HPK_NUMBER_TOBEINSTALLED = 0;
    std::optional<std::vector<std::string>> PACKAGES_TO_UPDATE;
    bool IS_HIGHER_MEDIA = false;
    bool DONT_START_SERVICES = false;
    bool DONT_PATCH_DB = false;
    bool HM_STANDBY_INSTALL = false;
    bool FAILOVER_ACTIVE_INSTALL = false;
    bool PATCH_STANDBY_HM = false;
    bool IS_HM = false;
    bool HMDB_INSTALL = false;
    bool HMDB_USE_EXISTING_DB = false;
    bool REGISTERED_TO_HM = false;
    bool SHARED_INSTALLER = false;
    bool IS_SIL_SERVER = false;
    bool IS_SIL_CLIENT = false;
    bool SIL_SHARE_UPDATE_INSTALL = false;
    bool CURRENT_SILSERVER_UPDINSTALL = false;
    bool CONFIGURE_STAGED_INSTANCE = false;
    bool DECONFIGURE_STAGED_INSTANCE = false;
    bool STAGE_FILES = false;
    std::optional<long long> STAGED_INSTANCE_TYPE;
    bool SEED_JOB = false;
    bool STANDARD_PATH_FOR_NATIVEPKGS = false;
    bool DO_NOT_ADD_BRANDDIR_NL_LOG_PATH = false;
    bool RETAINLOGS_AFTERUNINSTALL = false;
    long long ENABLE_FILETYPE_PERMISSIONS = 0;
    std::vector<std::string> SUCCESSFUL_UPDATES;
    std::optional<std::string> CONSOLE_ERR_MSG;
    std::optional<std::string> SERVER_INFO;
    std::optional<std::string> SUMMARY_MESSAGE;
    std::optional<std::string> REQUEST_FLAG;
    std::optional<std::string> PRODUCTIONDATADIR;
    std::string SUMMARY_RESULT_MESSAGE = "UPDATEINSATLL_COMPLETE_MESSAGE";
    std::vector<std::string> NLREPO;

    // Install kinds and options set by the dispatcher beside the table above.
    bool INSTALL32ON64 = false;
    std::string CUSTOM_ROLES_PROPERTY;
    std::vector<std::string> ROM_SELECTED_ROLES;
    // Run flags an answer file may change (start values as the constants of the same name).
    std::string CLIENT_ROLE_REMOTE_CACHE = "0";
    std::string CLIENT_ROLE_GATEWAY = "0";
    std::string PROTOCOL_TYPE = "https";
    bool REMOVE_INTERSECT_DIAG = true;

    // Already-done / needs-doing markers.
    bool IS_NL_PERMISSION_APPLIED = false;
    bool IS_NL_BINARIES_PATCHED = false;
    bool IS_MULTI_DEST_FILE_COPY_DONE = false;
    bool IMPORT_CERT_SCRIPT_FAILED = false;
    bool NLJRE_BINARY_EXISTED_BEFORE_UPGRADE = false;
    bool NEED_CONFIG_CASSANDRA = false;
    bool RESTART_MAC_FINDER = false;
    bool FLEETZONE_CONSOLE_JAR_FILE_PATCHED = false;
    // The IS_..._PATCHED family, keyed by the flag's name; drivers keyed by driver name.
    std::map<std::string, bool> PATCHED_FLAGS;
    std::map<std::string, bool> IS_DRIVER_BINARY_PATCHED;

    std::map<std::string, bool> SHOWTO_USER;
    std::map<std::string, std::pair<std::string, bool>> installedBinariesFileType;
    // Archive path -> the medium's file it was unpacked straight from (never written at the path).
    std::map<std::string, std::string> unpackedArchiveSources;
    std::optional<unsigned> nlInstallUserID;
    std::optional<unsigned> nlInstallGroupID;
    std::optional<std::string> nlInstInstallUserType;
    std::optional<std::string> PG_PWD;
    std::string PG_DBUSER = "postgres";
    std::optional<std::string> MSSQL_CONN_IPPORT;
};

RunState& runState();

}  // namespace dzv
