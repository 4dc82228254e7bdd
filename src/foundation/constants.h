// Process-wide values: facts of the host and the run computed once at start
// (RunFacts, reached through facts()), and the fixed tables of the installer.
//
// The fixed tables are defined in constants_tables.cpp; being namespace-scope
// objects with dynamic initialisation, they must not be read from another
// translation unit's static initialiser.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/answervalue.h"
#include "foundation/process.h"

namespace dzv {

using StringList = std::vector<std::string>;

// A table of named values that keeps its own order: iteration, keys() and key()
// follow the order in which the entries were given.
template <class V>
class OrderedMap {
public:
    using value_type = std::pair<std::string, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    // Builds the table through set(), so a name given twice keeps the position of its first entry
    // and the value of its last: {{"a",1},{"b",2},{"a",3}} yields two entries, a then b, with a
    // holding 3.
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& item : items) set(item.first, item.second);
    }

    // Linear scan comparing each stored name with the view, so a lookup costs one string
    // comparison per entry; the pointer it returns points into items_ and stops being valid once
    // set() appends and the vector grows.
    const V* find(std::string_view name) const {
        for (const auto& item : items_)
            if (item.first == name) return &item.second;
        return nullptr;
    }
    // Same scan as the const overload; set() relies on it to decide between replacing in place and
    // appending.
    V* find(std::string_view name) {
        for (auto& item : items_)
            if (item.first == name) return &item.second;
        return nullptr;
    }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Throws std::out_of_range naming the missing entry.
    const V& at(std::string_view name) const {
        // find() does the search; std::string(name) below is needed because a string literal plus
        // std::string cannot take a string_view operand directly, so at("x") throws with the text
        // "no entry named 'x'".
        if (const V* v = find(name)) return *v;
        throw std::out_of_range("no entry named '" + std::string(name) + "'");
    }
    // Replaces the value in place, or appends a new entry at the end.
    void set(const std::string& name, V value) {
        // Replacing keeps the entry where it was: on a table [a, b], set("a", v) leaves the order
        // a, b, while set("c", v) makes it a, b, c.
        if (V* v = find(name)) {
            *v = std::move(value);
            return;
        }
        // The name is copied into the new pair; set() is the only member that adds entries, and it
        // searches first, so names stay unique.
        items_.emplace_back(name, std::move(value));
    }
    // Returns a fresh copy of every name in entry order; reserve() sizes the vector once so the
    // loop never reallocates.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(items_.size());
        for (const auto& item : items_) out.push_back(item.first);
        return out;
    }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Iteration yields std::pair<std::string, V>, which is what lets key() and range-for loops
    // unpack each entry as [name, value].
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    // Compares items_ as vectors, so order counts: two tables with the same entries given in a
    // different order are not equal.
    bool operator==(const OrderedMap&) const = default;

private:
    // Entries in insertion order with unique names; a vector is used instead of a hashed or sorted
    // map so that order survives.
    std::vector<value_type> items_;
};

// Reverse lookup: the first name (in the table's own order) whose value equals
// `value`, or "" when there is none. Works with OrderedMap, std::map and any
// range of (name, value) pairs.
template <class Table, class V>
std::string key(const Table& table, const V& value) {
    // Structured bindings need each element to be pair-like; on a std::map iteration runs in key
    // order, so with {{"a",1},{"b",1}} the answer for 1 is "a", while an OrderedMap answers with
    // the name that was set first.
    for (const auto& [name, v] : table)
        if (v == value) return std::string(name);
    // No entry holds the value, so the result is an empty string.
    return {};
}

// ---- Host description ------------------------------------------------------

// Everything the start-up facts are computed from. currentHost() describes this
// machine; tests build a fake one (see rootProbeAt) to compute the facts of any
// host without touching the real system.
struct HostProbe {
    std::string platformId;  // "linux", "sunos5", "aix7", "hp-ux11", "darwin", "freebsd12"
    std::string systemName;  // uname sysname ("Linux", "SunOS", "FreeBSD", ...)
    // The uname fields of the probe have counterparts of the same names in RunFacts, where they
    // record the host the flags were computed from.
    std::string nodeName;
    std::string release;
    std::string version;
    std::string machine;
    std::string processor;  // "sparc" on SPARC Solaris; elsewhere the machine name
    // 0 is the super-user id; rootProbeAt hands this uid to featureSwitchOn as the second accepted
    // owner of a switch file, so a fake probe should set it before that call.
    uid_t uid = 0;          // real user id
    // RunFacts keeps the process id as text (PID), not as pid_t.
    pid_t pid = 0;
    std::string home;  // home directory of the running user
    std::string cwd;   // working directory at start
    // Environment lookup: nullopt when the variable is not set.
    std::function<std::optional<std::string>(const std::string&)> getEnv;
    // File tests on absolute host paths ("/etc/os-release").
    std::function<bool(const std::string&)> fileExists;
    // An optional result lets a fake host report a file as unreadable without throwing;
    // readDistribution tries the release files through these callbacks in the order its comment
    // gives.
    std::function<std::optional<std::string>(const std::string&)> readFile;
    // Whether a feature switch file ("/tmp/nlpkgadd_...") counts as present.
    std::function<bool(const std::string&)> switchOn;
    // Runs a probe command (argument vector, no shell).
    std::function<CommandResult(const std::vector<std::string>&)> run;
};

// This machine: uname, getuid, getpid, $HOME (or the password entry), the
// working directory, the process environment, real files, featureSwitchOn and
// runCommand with a time limit.
HostProbe currentHost();

// Points the probe's file callbacks at a directory tree standing in for "/":
// "/etc/os-release" is read from <root>/etc/os-release and a switch file
// "/tmp/x" counts when featureSwitchOn(<root>/tmp/x, probe.uid) says so.
void rootProbeAt(HostProbe& probe, const std::string& root);

// A feature switch counts only when lstat shows a regular file (not a symbolic
// link, not a directory) owned by root or by `runningUid`. Everyone may create
// files under /tmp, so anything else is ignored.
bool featureSwitchOn(const std::string& path, uid_t runningUid);
// Same, for the real user id of this process.
bool featureSwitchOn(const std::string& path);

// Runs `isainfo -b` (Solaris), `getconf KERNEL_BITS` (HP-UX) or
// `getconf KERNEL_BITMODE` (AIX) and answers whether the trimmed output is 64;
// false without running anything on other systems. Throws std::runtime_error
// "Could not determine if system is 32bit or 64bit. Output:<out> and ReturnCode:<rc>"
// when the command fails or its output is not a number.
bool is64BitMachine(const HostProbe& host);
// Same test for this machine; computeRunFacts and initRunFacts let its std::runtime_error pass
// through, so a failing probe command stops start-up.
bool is64BitMachine();

// Distribution name and version as the release files report them: the
// "<name> release <version>" line of /etc/redhat-release (the only place that
// carries the minor version on some releases), else NAME and VERSION_ID of
// /etc/os-release, else DISTRIB_ID and DISTRIB_RELEASE of /etc/lsb-release.
// Empty strings when none is readable.
struct Distribution {
    // Distribution name as reported by whichever release file was read first.
    std::string name;
    // Version text as written in the release file; versionMajorMinor turns "7.6.1810" into (7, 6)
    // and "8" into (8, 0).
    std::string version;
};
// Takes the host as a parameter so a probe pointed at a fake root by rootProbeAt yields that
// tree's distribution.
Distribution readDistribution(const HostProbe& host);

// Major and minor number of a version text ("7.6.1810" -> 7, 6; "8" -> 8, 0);
// nullopt when it does not start with a number.
std::optional<std::pair<int, int>> versionMajorMinor(std::string_view version);

// ---- Facts computed at start -------------------------------------------------

// A script run by a package's post-install step: "" means the package has a step
// of its own without a script; nullopt means no script on this platform.
using PackageScriptsTable = OrderedMap<std::optional<std::string>>;

// Facts computed at start-up. A few of them are re-pointed for a while by later
// steps (MEDIA_LOCATION by the dispatcher, NLREG by shared-location and staging
// runs; ORIG_NLREG keeps the start value), so the object is mutable.
struct RunFacts {
    // Values of a host without switch files, before initRunFacts(): the
    // platform-independent tables are filled, the paths are empty.
    RunFacts();

    // Host description the flags were computed from.
    std::string platformId;  // "linux", "sunos5", "aix7", "hp-ux11", "darwin", "freebsd12"
    // The uname fields below mirror those of HostProbe.
    std::string systemName;  // uname sysname
    std::string nodeName;    // uname nodename
    std::string release;     // uname release
    std::string version;     // uname version
    std::string machine;     // uname machine
    std::string processor;
    // Filled from readDistribution; empty when no release file could be read.
    std::string distroName;
    std::string distroVersion;

    // Platform flags.
    bool is_linux = false, is_linux_64 = false, is_linux_32 = false, is_linux_arm64 = false;
    // Distribution flags; more than one family flag may matter to callers, so each is tested on
    // its own rather than through a single enumeration.
    bool is_ubuntu = false, is_suse = false, is_debian = false, is_redhat = false, is_gentoo = false;
    bool is_zlinux_64 = false, is_zlinux_32 = false, is_linux_ppc64 = false, is_linux_ppc64_le = false;
    bool is_freebsd = false, is_freebsd_32 = false, is_freebsd_64 = false;
    bool is_darwin = false, is_darwin_64 = false;
    bool is_solaris = false, is_solaris_sparc = false, is_solaris_x86 = false;
    bool is_solaris10 = false, is_solaris11 = false;
    bool is_aix = false, is_hp = false, is_hp_ia64 = false;
    bool is_solaris_64 = false, is_hp_64 = false, is_aix_64 = false;
    // Result of the 64-bit probe; is64BitMachine answers false without running anything on systems
    // other than Solaris, HP-UX and AIX.
    bool is_64_machine = false;
    bool is_mssql_supported = false, is_at_least_redhat8_or_centos8 = false,
         is_rpmdb_update_supported = false;

    // Run identity.
    bool IS_ROOT_USER = false;
    // Text form of the process id, ready for joining into names and messages.
    std::string PID;
    // buildDefaults() picks between RTM_BUILD and NON_RTM_BUILD by this flag; the default true
    // selects RTM_BUILD.
    bool IS_RTM_BUILD = true;
    std::string HOME;

    // NL_USE_ROOT_REG: when the environment variable's value is "yes" (in any
    // letter case), a run by a user other than the super-user uses the system
    // registry root "/etc/NeroLithRegistry" (with its NLGLOBALPROPS and
    // NPKGREGFILE) instead of the one in the home directory. Any other value,
    // or a super-user run, changes nothing. Every Part that chooses between the
    // system and the home location for registry-related files tests this flag
    // (or simply reads NLREG).
    bool USE_ROOT_REG = false;

    // Paths and locations.
    std::string RUNDIR;
    // initRunFacts creates this directory with its parents and throws std::runtime_error when it
    // cannot; computeRunFacts only computes the path.
    std::string NL_TMP_DIR;
    // Registry root currently in use; may be re-pointed during shared-location and staging runs,
    // so code that must return to the start value reads ORIG_NLREG.
    std::string NLREG;
    std::string ORIG_NLREG;
    std::string NLGLOBALPROPS;
    std::string NPKGREGFILE;
    std::string LOGS_LOCATION;
    // Fixed default; not derived from the host.
    std::string DEBUGFILE = "/tmp/nldbg";
    std::string INSTALLTEMPLATEXMLLOCATION;
    // The one "%s" must be formatted with the start time in seconds before the path is used;
    // formatting it with no argument or with two is undefined for printf-style functions.
    std::string INSTALLXMLLOCATION;  // contains one "%s" for the start time in seconds
    std::string OEM_DIR;
    // The trailing ".%s" takes a language extension, so a formatted path ends in a dot followed by
    // that extension.
    std::string LOCALIZED_STRING_LOCATION;  // ends in ".%s", the language extension placeholder
    std::string BRANDING_INFO_TXT;
    // Optional because there may be no media location until a later step sets it; the dispatcher
    // re-points it during the run.
    std::optional<std::string> MEDIA_LOCATION;
    std::optional<std::string> CUSTOM_OEM_PATH;
    std::string USR_SBIN_LOCATION = "/usr/sbin";
    // Default applies to every platform except macOS, where the run uses "/usr/local/bin";
    // DARWIN_OLD_USR_BIN_LOCATION keeps the old value for comparison.
    std::string USR_BIN_LOCATION = "/usr/bin";  // "/usr/local/bin" on macOS

    // ROM (roles-driven install) mode.
    bool ROM = false;
    // NL_START_ROM is exactly "yes".
    bool START_ROM = false;
    // Every screen hidden (boolean false); with START_ROM, "welcome",
    // "pkgSelection" and "summary" hold the text "False" instead (still hidden).
    OrderedMap<AnswerValue> ROM_DIALOG;

    // Feature switches (files under /tmp, checked once at start).
    bool ENABLE_SIL = false;
    // Like the other switches here, read once at start through featureSwitchOn; creating or
    // removing the file later in the run has no effect on the value.
    bool ENABLE_SIL_INSTANCE_RECORDING = false;
    bool ENABLE_DOCKER_CUSTOM_PKG = false;
    bool ENABLE_LOCALIZATION = false;
    bool HIDE_USER_APPS = false;
    bool ENABLE_CLIENT_CERT = false;
    bool USE_FILE_FOR_PASSPHRASE_RPMSIGN = false;
    // Start value of runState().INSTALL32ON64 (switch file on 64-bit x86 Linux).
    bool INSTALL32ON64 = false;
    // The run's list: SUPPORTED_NON_ROOT_PACKGES_BASE, changed by the nonroot_ma switch file when
    // that counts as present.
    std::vector<std::string> SUPPORTED_NON_ROOT_PACKGES;
    std::vector<std::string> LINUX_RPM_REQUIRES_LIST;

    // Platform-dependent tables.
    std::optional<std::string> PLATFORM_SCRIPT;  // script of package 1002; none off Linux and macOS
    // The run's copy of packageScriptsList(PLATFORM_SCRIPT); an entry holding "" means a
    // post-install step without a script and nullopt means no script on this platform.
    PackageScriptsTable PACKAGE_SCRIPTS_LIST;
};

// The single process-wide RunFacts, returned by mutable reference; until initRunFacts() runs it
// holds the defaults of RunFacts().
RunFacts& facts();

// The facts of the given host; no side effect (NL_TMP_DIR is not created).
// Throws what is64BitMachine throws.
RunFacts computeRunFacts(const HostProbe& host);

// Computes the facts of this machine into facts(), creates NL_TMP_DIR (with
// its parents) and seeds the run state from the switch files. Called once at
// start, before anything else. Throws std::runtime_error when NL_TMP_DIR
// cannot be created or the 64-bit probe fails.
void initRunFacts();

// The build defaults chosen by facts().IS_RTM_BUILD.
struct BuildDefaults;
// BuildDefaults is only declared at this point, so this header can return a reference but a caller
// needs the full definition further down to read any field.
const BuildDefaults& buildDefaults();

// ---- Built-in settings -----------------------------------------------------

// The two built-in values are settings, never source text: the environment
// variable (NL_SIM_CALL_WRAPPER_PWD, NL_INSTALL_KEY) if set, else the key
// ("simCallWrapperPwd", "installKey") of <RUNDIR>/resources/config/settings.json;
// nullopt when neither has it. A value of the wrong shape, or a settings file
// that is not a JSON object, throws std::runtime_error.
// SIM_CALL_WRAPPER_PWD: letters and digits (the registration call tool's -enc value).
std::optional<std::string> simCallWrapperPwd();
// INSTALL_KEY: 32 printable ASCII characters (the install-time encryption key).
std::optional<std::string> installKey();
// The same lookups with an explicit environment and run directory.
std::optional<std::string> simCallWrapperPwd(
    const std::function<std::optional<std::string>(const std::string&)>& getEnv, const std::string& rundir);
// Environment first, then the settings file under rundir; a value of the wrong shape throws rather
// than falling through, so a bad environment value is not replaced by the file's value.
std::optional<std::string> installKey(
    const std::function<std::optional<std::string>(const std::string&)>& getEnv, const std::string& rundir);
// Relative to RUNDIR; joined as <RUNDIR>/resources/config/settings.json by the lookups above.
inline constexpr const char* SETTINGS_FILE_RELPATH = "resources/config/settings.json";

// ---- Status codes ------------------------------------------------------------

// Status codes reported to the management server: 0x44000000 plus 107..582,
// in value order. Each code is also a named constant (QINSTALL_FAILED, ...).
#define DZV_QINSTALL_CODE_LIST(X)                                       \
    X(QUPDATE_TOBEDONE, 1140850795)                                     \
    X(QUPDATE_ALREADY_UPTODATE, 1140850796)                             \
    X(QUPDATE_JOBS_RUNNING, 1140850797)                                 \
    X(QUPDATE_LOW_CACHE_SPACE, 1140850798)                              \
    X(QUPDATE_UNREACHABLE_CLIENT, 1140850799)                           \
    X(QUPDATE_UPLOAD_INPROGRESS, 1140850800)                            \
    X(QUPDATE_UPDATE_INPROGRESS, 1140850801)                            \
    X(QUPDATE_SUCCESS, 1140850802)                                      \
    X(QUPDATE_FAILED, 1140850803)                                       \
    X(QUPDATE_NO_STATUS, 1140850804)                                    \
    X(QUPDATE_SKIPPED_FOR_REBOOT, 1140850805)                           \
    X(QUPDATE_HM_AT_LOWER_SP, 1140850806)                               \
    X(QUPDATE_DB_UPDATEFAIL, 1140850807)                                \
    X(QUPDATE_VIRTUAL_NODE_SKIPPED, 1140850808)                         \
    X(QUPDATE_REPORTS_RUNNING, 1140850809)                              \
    X(QUPDATE_MA_RESERVED, 1140850810)                                  \
    X(QUPDATE_VTJOBS_RUNNING, 1140850811)                               \
    X(QUPDATE_SNMP_RUNNING, 1140850812)                                 \
    X(QUPDATE_ORACLE_RUNNING, 1140850813)                               \
    X(QUPDATE_PARTIALLY_UPGRADED, 1140850814)                           \
    X(QUPDATE_CONFLICTING_DIAG_UPDATE, 1140850815)                      \
    X(QUPDATE_PREIMAGED_CLIENT, 1140850816)                             \
    X(QUPDATE_RAC_CLIENT, 1140850817)                                   \
    X(QUPDATE_SERVICES_COULD_NOT_BE_STOPPED, 1140850818)                \
    X(QUPDATE_SERVICES_COULD_NOT_BE_STARTED, 1140850819)                \
    X(QUPDATE_FILE_IN_USE, 1140850820)                                  \
    X(QUPDATE_NEWER_FILE_CONFLICT, 1140850821)                          \
    X(QUPDATE_SUCCESS_RESTART_IIS, 1140850822)                          \
    X(QUPDATE_DBUPDATE_INSTALL_FAILED, 1140850823)                      \
    X(QUPDATE_SUCCESS_REBOOT_NEEDED, 1140850824)                        \
    X(QUPDATE_REMOTE_CACHE_SYNC_FAILED, 1140850825)                     \
    X(QUPDATE_PACKAGE_MISMATCH, 1140850826)                             \
    X(QUPDATE_SP_INTEGRITY_CHECK_FAILED, 1140850827)                    \
    X(QUPDATE_NETWORK_FILE_TRANSFER_ERROR, 1140850828)                  \
    X(QUPDATE_BUILDNO_MISMATCH, 1140850829)                             \
    X(QUPDATE_PASSIVE_HM_NODE, 1140850830)                              \
    X(QUPGRADE_SUCCESS, 1140850831)                                     \
    X(QUPGRADE_FAILED, 1140850832)                                      \
    X(QUPGRADE_SKIPPED, 1140850833)                                     \
    X(QUPGRADE_SKIPPED_REBOOT_NEEDED, 1140850834)                       \
    X(QUPGRADE_SUCCESS_REBOOT_NEEDED, 1140850835)                       \
    X(QUPGRADE_SUCCESS_UPDATE_FAILED, 1140850836)                       \
    X(QUPGRADE_SUCCESS_REBOOTING, 1140850837)                           \
    X(QINSTALL_SUCCESS, 1140850838)                                     \
    X(QINSTALL_FAILED, 1140850839)                                      \
    X(QINSTALL_UPLOAD_IN_PROGRESS, 1140850840)                          \
    X(QINSTALL_INSTALL_IN_PROGRESS, 1140850841)                         \
    X(QINSTALL_FAILED_TO_LAUNCH_INSTALLER, 1140850842)                  \
    X(QINSTALL_SKIPPED, 1140850843)                                     \
    X(QINSTALL_SKIPPED_REBOOT_NEEDED, 1140850844)                       \
    X(QINSTALL_SUCCESS_REBOOT_NEEDED, 1140850845)                       \
    X(QINSTALL_ALDREADY_UPTODATE, 1140850846)                           \
    X(QINSTALL_PARTIAL_SUCCESS, 1140850847)                             \
    X(QINSTALL_DISCOVER_STATUS_UNKNOW, 1140850848)                      \
    X(QINSTALL_DISCOVER_STATUS_UREACHABLE_CLIENT, 1140850849)           \
    X(QINSTALL_DISCOVER_STATUS_REACHABLE_NO_NLD, 1140850850)            \
    X(QINSTALL_DISCOVER_STATUS_SEED_INSTALLED, 1140850851)              \
    X(QINSTALL_DISCOVER_STATUS_BASE_INSTALLED, 1140850852)              \
    X(QINSTALL_PART_OF_ANOTHER_FLEETZONE, 1140850853)                   \
    X(QINSTALL_FAILED_TO_TRANSFER_PACKAGES, 1140850854)                 \
    X(QINSTALL_FAILED_REBOOT_NEEDED, 1140850855)                        \
    X(QINSTALL_AGENTLESS_SRM_SKIPPED, 1140850856)                       \
    X(QINSTALL_SUCCESS_UPDATE_FAILED, 1140850857)                       \
    X(QINSTALL_SUCCESS_REBOOTING, 1140850858)                           \
    X(QINSTALL_CHECK_STATUS_TIMED_OUT, 1140850859)                      \
    X(QINSTALL_ERROR_SCHED_SERVICE, 1140850860)                         \
    X(QINSTALL_ERROR_REG_SERVICE, 1140850861)                           \
    X(QINSTALL_ERROR_CREATE_TASK, 1140850862)                           \
    X(QINSTALL_ERROR_CPU_TYPE, 1140850863)                              \
    X(QINSTALL_ERROR_LOGON, 1140850864)                                 \
    X(QINSTALL_ERROR_IMPERSONATE, 1140850865)                           \
    X(QINSTALL_ERROR_TIMEOUT, 1140850866)                               \
    X(QINSTALL_ERROR_VALIDATE_PACKAGE, 1140850867)                      \
    X(QINSTALL_ERROR_GET_PACKAGE_INFO, 1140850868)                      \
    X(QINSTALL_ERROR_CREATE_BAT_FILE, 1140850869)                       \
    X(QINSTALL_ERROR_ACCESS_REMOTE_REG, 1140850870)                     \
    X(QINSTALL_CONFLICTING_VERSION_FOUND, 1140850871)                   \
    X(QINSTALL_BASE_PACKAGE_FAILED, 1140850872)                         \
    X(QINSTALL_BASE_PACKAGE_SUCCESS, 1140850873)                        \
    X(QINSTALL_LOW_DISK_SPACE, 1140850874)                              \
    X(QINSTALL_BASE_INSTALLED_REBOOTING, 1140850875)                    \
    X(QINSTALL_SUCCESS_SP_MISSING, 1140850876)                          \
    X(QINSTALL_SUCCESS_COMPUTE_UPDATES_FAILED, 1140850877)              \
    X(QINSTALL_ERROR_DOMAIN_USER_NAME_WRONG_FORMAT, 1140850878)         \
    X(QINSTALL_FILES_MISSING_IN_CACHE, 1140850879)                      \
    X(QINSTALL_OS_PACKAGES_MISSING, 1140850880)                         \
    X(QINSTALL_APPLICABLE_PACKAGES_INSTALLED, 1140850881)               \
    X(QINSTALL_USER_FLEETZONE_PRIVILIGE_INSUFFICIENT, 1140850882)       \
    X(QINSTALL_USER_CLIENT_PRIVILEGE_INSUFFICIENT, 1140850883)          \
    X(QINSTALL_ERROR_BASE_PACKAGE_ALREADY_INSTALLED, 1140850884)        \
    X(QINSTALL_SSH_NOT_ENABLED_ON_CLIENT, 1140850885)                   \
    X(QINSTALL_SKIPPED_NOT_PACKAGES_APPLICABLE, 1140850886)             \
    X(QINSTALL_REMOTE_CACHE_SYNCHUP_IN_PROGRESS, 1140850887)            \
    X(QINSTALL_ORACLE_SERVICES_RUNNING_ON_CLIENT, 1140850888)           \
    X(QINSTALL_ERROR_ANOTHER_INSTALL_RUNNING, 1140850889)               \
    X(QINSTALL_CLIENTNAME_CONFLICT, 1140850890)                         \
    X(QINSTALL_NO_SRM_SERVER, 1140850891)                               \
    X(QINSTALL_BASE_INSTALL_REQUIRES_REBOOT, 1140850893)                \
    X(QINSTALL_UNKNOWN_HM, 1140850894)                                  \
    X(QINSTALL_INSTALL_FOLDER_NOT_EMPTY, 1140850895)                    \
    X(QINSTALL_CLIENTNAME_ALREADY_IN_USE, 1140850896)                   \
    X(QINSTALL_HOSTNAME_ALREADY_IN_USE, 1140850897)                     \
    X(QINSTALL_AUTO_REBOOT_FAILED, 1140850898)                          \
    X(QUPDATE_UNDO_UPDATES_INPROGRESS, 1140850899)                      \
    X(QUPDATE_UNDO_UPDATES_FAILED, 1140850900)                          \
    X(QUPDATE_UNDO_UPDATES_SUCCESS, 1140850901)                         \
    X(QUPDATE_UNDO_UPDATES_NA, 1140850902)                              \
    X(QUPDATE_UNDO_UPDATES_NOT_SUPPORTED, 1140850903)                   \
    X(QUNINSTALL_FAILED, 1140850904)                                    \
    X(QUNINSTALL_SUCCESS, 1140850905)                                   \
    X(QUNINSTALL_SUCCESS_REBOOT_NEEDED, 1140850906)                     \
    X(QUNINSTALL_SKIPPED, 1140850907)                                   \
    X(QUNINSTALL_FOUND_DEPENDENT_PACKAGES, 1140850908)                  \
    X(QUNINSTALL_SUCCESS_REBOOTING, 1140850909)                         \
    X(QUNINSTALL_ERROR_ANOTHER_INSTALL_RUNNING, 1140850910)             \
    X(QGENERIC_TO_BE_DONE, 1140850911)                                  \
    X(QGENERIC_FAILED_TO_CONNECT, 1140850912)                           \
    X(QGENERIC_EXCLUDE_HUBMASTER, 1140850913)                           \
    X(QGENERIC_EXCLUDE_SRM_MINI_AGENT, 1140850914)                      \
    X(QGENERIC_NETWARE_CLIENT_SKIPPED, 1140850915)                      \
    X(QGENERIC_RAC_CLIENT_SKIPPED, 1140850916)                          \
    X(QGENERIC_NAS_CLIENT_SKIPPED, 1140850917)                          \
    X(QGENERIC_VIRTUAL_CLIENT_SKIPPED, 1140850918)                      \
    X(QGENERIC_PRECONFIGURED_CLIENT_SKIPPED, 1140850919)                \
    X(QINSTALL_CLIENT_CONFIGURED_WITH_DIFFERENT_HOSTNAME, 1140850939)   \
    X(QINSTALL_USER_CREDENTIALS_EMPTY, 1140850940)                      \
    X(QINSTALL_FAILED_SYNC_PACKAGE_WITH_CLIENT, 1140850941)             \
    X(QINSTALL_SUCCESS_UPDATES_SKIPPED_FOR_REBOOT, 1140850942)          \
    X(QINSTALL_UNFINISHED_INTERACTIVE_INSTALL_DETECTED, 1140850948)     \
    X(QINSTALL_DOCK_CLIENT_SUCCESS, 1140850949)                         \
    X(QINSTALL_DOCK_CLIENT_FAILED, 1140850950)                          \
    X(QINSTALL_PLATFORMS_NOT_ALLOWED, 1140850951)                       \
    X(QUNINSTALL_LOCAL_UNINSTALL, 1140850952)                           \
    X(QUNINSTALL_FORCE_UNINSTALL_SUCCESS, 1140850953)                   \
    X(QUNINSTALL_FORCE_UNINSTALL_FAILED, 1140850954)                    \
    X(QINSTALL_DBAPA_INSTALL_FAILED, 1140850955)                        \
    X(QUNINSTALL_IN_PROGRESS, 1140850958)                               \
    X(QINSTALL_UNFINISHED_INSTALL_DETECTED, 1140850960)                 \
    X(QINSTALL_SKIP_FLEETZONE_CLIENT, 1140850961)                       \
    X(QUNINSTALL_UNFINISHED_INTERACTIVE_INSTALL_DETECTED, 1140850962)   \
    X(QINSTALL_DISCOVER_COULDNOT_RESOLVE, 1140850963)                   \
    X(QGENERIC_CLIENT_IS_PART_OF_ANOTHER_JOB, 1140850964)               \
    X(QINSTALL_FAILED_STOP_ORACLE_SERVICES, 1140850967)                 \
    X(QUPGRADE_OS_KERNEL_NOT_SUPPORTED, 1140850968)                     \
    X(QINSTALL_ADDITIONAL_PKG_ONLY, 1140850971)                         \
    X(QINSTALL_ADDITIONAL_PKG_INSTALL_IN_PROGRESS, 1140850972)          \
    X(QINSTALL_ADDITIONAL_PKG_FILES_MISSING, 1140850973)                \
    X(QINSTALL_ADDITIONAL_PKG_INFO_MISSING, 1140850974)                 \
    X(QINSTALL_ADDITIONAL_PKG_LAUNCH_FAILED, 1140850975)                \
    X(QUPGRADE_CLIENT_NOT_AT_PATCH_LEVEL, 1140850976)                   \
    X(QUNINSTALL_CLUSTER_VM_DETECTED, 1140850977)                       \
    X(QUPDATE_PENDING_FILEOP_SYSREBT_REQD, 1140850989)                  \
    X(QUNINSTALL_PACKAGE_UNINSTALL_SUCCESS, 1140850990)                 \
    X(QUNINSTALL_UNINSTALL_NEXT_PACKAGE, 1140850991)                    \
    X(QINSTALL_BASE_INSTALL_IN_PROGRESS, 1140850992)                    \
    X(QUPDATE_UNDO_SKIPPED_FOR_REBOOT, 1140850993)                      \
    X(QINSTALL_REMOTECACHE_NOT_SYNCWITHHM, 1140850994)                  \
    X(QUPDATE_UNDO_UPDATES_ALL_EXPIRED_UPDATES, 1140850995)             \
    X(QINSTALL_SWCACHE_LOCKED, 1140850997)                              \
    X(QUPDATE_SKIP_OLD_SHAREPOINT_ARCHIVER, 1140850998)                 \
    X(QUPDATE_NO_PERMISSION_ON_TEMP, 1140850999)                        \
    X(QUPDATE_UNDO_NO_PERMISSION_ON_TEMP, 1140851000)                   \
    X(QINSTALL_NO_PERMISSION_ON_TEMP, 1140851001)                       \
    X(QUPDATE_SWCACHE_REACHED_MAXCLIENTCOUNT, 1140851002)               \
    X(QGENERIC_GRCMIGRATED_CLIENT_SKIPPED, 1140851003)                  \
    X(QUPDATE_CONFLICTING_HOTFIX, 1140851004)                           \
    X(QUPDATE_HOTFIXUPDATE_SERVICEPACK_MISSING, 1140851005)             \
    X(QUNINSTALL_FAILED_MULTIPLE_PKG_HM, 1140851006)                    \
    X(QUNINSTALL_FAILED_HM_PKG, 1140851007)                             \
    X(QINSTALL_FAILED_INVALID_PORTNO, 1140851009)                       \
    X(QUPGRADE_NOT_SUPPORTED, 1140851010)                               \
    X(QUPDATE_FAILED_ANOTHER_INSTANCE_RUNNING, 1140851012)              \
    X(QUPDATE_SPECIAL_PROCESS_RUNNING, 1140851013)                      \
    X(QUPDATE_SPECIAL_PROCESS_FAILURE, 1140851014)                      \
    X(QUPDATE_HM_AT_LOWER_PATCHLEVEL, 1140851015)                       \
    X(QUPGRADE_PLATFORM_NOT_ALLOWED, 1140851016)                        \
    X(QUPGRADE_OS_NOT_SUPPORTED, 1140851017)                            \
    X(QINSTALL_REMOTECACHE_DISABLED, 1140851018)                        \
    X(QINSTALL_PKG_INFO_MISSING, 1140851019)                            \
    X(QINSTALL_POSTINSTCMD_FAILED, 1140851025)                          \
    X(QUNINSTALL_DECONFIGURE_FAILED, 1140851026)                        \
    X(QUPDATE_SUCCESS_REBOOTING_MACHINE, 1140851027)                    \
    X(QUPDATE_UNDO_SUCCESS_REBOOTING_MACHINE, 1140851028)               \
    X(QUPDATE_PENDING_FILEOP_REBOOTING_MACHINE, 1140851031)             \
    X(QUPDATE_UNDO_PENDING_FILEOP_REBOOTING_MACHINE, 1140851032)        \
    X(QUPDATE_FILECOPY_FAILED_FILES_LOCKED, 1140851033)                 \
    X(QUPDATE_SUCCESS_FAILED_UTILITY_EXECUTION, 1140851034)             \
    X(QUPDATE_SUCCESS_FAILED_JAR_EXTRACTION, 1140851035)                \
    X(QUPDATE_SUCCESS_FAILED_STORED_PROC_EXECUTION, 1140851036)         \
    X(QUPDATE_MISSING_REQUIRED_UPDATES, 1140851037)                     \
    X(QUPDATE_UNDO_SUCCESS_FAILED_UTILITY_EXECUTION, 1140851038)        \
    X(QUPDATE_UNDO_SUCCESS_FAILED_JAR_EXTRACTION, 1140851039)           \
    X(QUPDATE_UNDO_SUCCESS_FAILED_STORED_PROC_EXECUTION, 1140851040)    \
    X(QUPDATE_SUCCESS_SERVICES_NOT_STOPPED_PROPERLY, 1140851041)        \
    X(QUPDATE_UNDO_SUCCESS_SERVICES_NOT_STOPPED_PROPERLY, 1140851042)   \
    X(QINSTALL_FAILED_INSTALL_REQUIREMENTS, 1140851043)                 \
    X(QUPDATE_FAILED_TO_UNZIP_UPDATEFILES, 1140851044)                  \
    X(QUPGRADE_FAILED_GET_OSINFO, 1140851045)                           \
    X(QUPDATE_CACHE_CONTENTS_MISMTACH, 1140851048)                      \
    X(QGENERIC_JOB_INTERRUPTED, 1140851052)                             \
    X(QGENERIC_PKG_PARTIAL_SUCCESS, 1140851053)                         \
    X(QINSTALL_INSTALL_DRIVE_NOT_FOUND, 1140851054)                     \
    X(QUPGRADE_FILECOPY_COMPLETED_LAUNCH_INSTALLER, 1140851056)         \
    X(QUNINSTALL_NOT_SUPPORTED, 1140851057)                             \
    X(QUPDATE_MISSING_UPDATE_INSTALL_XML_FILE, 1140851058)              \
    X(QUPDATE_BAD_UPDATE_INSTALL_XML_FILE, 1140851059)                  \
    X(QUPDATE_MISSING_SP_INSTALL_XML_FILE, 1140851060)                  \
    X(QUPDATE_BAD_SP_INSTALL_XML_FILE, 1140851061)                      \
    X(QUPDATE_FAILED_TO_STOP_PROCESS, 1140851062)                       \
    X(QUPDATE_UNDO_FAILED_TO_STOP_PROCESS, 1140851063)                  \
    X(QUPGRADE_REQUEST_REJECTED_BY_THE_SERVER, 1140851064)              \
    X(QINSTALL_PKG_SERVICEPACK_MISSING, 1140851065)                     \
    X(QINSTALL_FAILED_CLIENT_CONNECTIVITY, 1140851066)                  \
    X(QINSTALL_FAILED_CREATE_APPLICATION, 1140851067)                   \
    X(QINSTALL_FAILED_ENABLE_AUTHENTICATION_WEBALIAS, 1140851068)       \
    X(QUNINSTALL_SEARCH_ENGINE_FAILED_CLOUD_PRESENT, 1140851069)        \
    X(QUPGRADE_PKG_DEPRECATED, 1140851070)                              \
    X(QINSTALL_FAILED_USE_ALLOW_MULTI_INSTANCES, 1140851071)            \
    X(QUPDATE_FAILED_MISSING_INSTALLUPDATE_FILE, 1140851072)            \
    X(QUPDATE_UNREACHABLE_DECONFIGURED_CLIENT, 1140851073)              \
    X(QUPGRADE_NOT_ALLOWED_CURRENTLY, 1140851078)                       \
    X(QUPGRADE_FAILED_REQUIREMENT_CHECK, 1140851079)                    \
    X(QUPDATE_WAITING_FOR_REMOTE_CACHE_UPDATE, 1140851080)              \
    X(QUPGRADE_OLDER_RELEASE_REMOTE_CACHE, 1140851081)                  \
    X(QINSTALL_FAILED_START_SERVICES, 1140851082)                       \
    X(QINSTALL_REMOTE_CACHE_LOCKED, 1140851083)                         \
    X(QINSTALL_NO_PACKAGES_SELECTED, 1140851084)                        \
    X(QINSTALL_REMOTECACHE_WAITING_FORSYNCUP, 1140851085)               \
    X(QINSTALL_OTHERPKG_REBOOTED_MACHINE, 1140851086)                   \
    X(QUPGRADE_NOREAD_PERMISSON_FOROTHERS, 1140851087)                  \
    X(QINSTALL_REBOOT_IN_PROGRESS, 1140851088)                          \
    X(QINSTALL_LOW_MEMORY, 1140851089)                                  \
    X(QUPGRADE_VSAJOBS_RUNNING, 1140851090)                             \
    X(QUPDATE_CONFLICTING_DIAG_UPDATE_FOR_10, 1140851091)               \
    X(QUNINSTALL_NOT_SUPPORTED_ON_HUBMASTER, 1140851094)                \
    X(QUPGRADE_JOBS_RUNNING, 1140851095)                                \
    X(QUNINSTALL_COMPLETED_SUCCESS_REBOOT_NEEDED, 1140851096)           \
    X(QINSTALL_UNREACHABLE_CLIENT, 1140851097)                          \
    X(QUPGRADE_UNREACHABLE_CLIENT, 1140851098)                          \
    X(QUNINSTALL_UNREACHABLE_CLIENT, 1140851099)                        \
    X(QUPDATE_UNDO_UNREACHABLE_CLIENT, 1140851100)                      \
    X(QUPGRADE_OUTLOOK_ADDIN_NOT_SUPPORTED, 1140851101)                 \
    X(QUPGRADE_VSA_BLOCKED_SUBCLIENT_CONFIGURED, 1140851102)            \
    X(QUPGRADE_VSA_BLOCKED_ESX_CONFIGURED, 1140851103)                  \
    X(QUPGRADE_VSA_BLOCKED_XEN_CONFIGURED, 1140851104)                  \
    X(QUPGRADE_BLOCKED_BY_SIM, 1140851105)                              \
    X(QINSTALL_SKIPPED_FOR_REBOOT, 1140851109)                          \
    X(QUPGRADE_SKIPPED_FOR_REBOOT, 1140851110)                          \
    X(QINSTALL_SWCACHE_PACKAGES_MISSING, 1140851111)                    \
    X(QINSTALL_SWCACHE_PKGSYNCUP_DISABLED, 1140851112)                  \
    X(QINSTALL_SWCACHE_REQOS_NOTCONFIGURED, 1140851113)                 \
    X(QINSTALL_SWCACHE_REQPKGS_NOTCONFIGURED, 1140851114)               \
    X(QUPGRADE_SWCACHE_PKGSYNCUP_DISABLED, 1140851115)                  \
    X(QUNINSTALL_USER_CLIENT_PRIVILEGE_INSUFFICIENT, 1140851116)        \
    X(QUPGRADE_NEED_ORACLE_SERVICE_RESTART, 1140851119)                 \
    X(QUPGRADE_NEED_DB2_SERVICE_RESTART, 1140851120)                    \
    X(QINSTALL_SUCCESS_FAILED_TO_START_ORACLE_SERVICES, 1140851121)     \
    X(QINSTALL_SUCCESS_FAILED_TO_START_DB2_SERVICES, 1140851122)        \
    X(QUPGRADE_SUCCESS_FAILED_TO_START_ORACLE_SERVICES, 1140851123)     \
    X(QUPGRADE_SUCCESS_FAILED_TO_START_DB2_SERVICES, 1140851124)        \
    X(QINSTALL_SUCCESS_FAILED_TO_STOP_ORACLE_SERVICES, 1140851125)      \
    X(QINSTALL_SUCCESS_FAILED_TO_STOP_DB2_SERVICES, 1140851126)         \
    X(QUPGRADE_FAILED_FAILED_TO_STOP_ORACLE_SERVICES, 1140851127)       \
    X(QUPGRADE_FAILED_FAILED_TO_STOP_DB2_SERVICES, 1140851128)          \
    X(QUPGRADE_NEED_DB2_SERVICE_STOP, 1140851129)                       \
    X(QUPDATE_CLIENT_SUCCESS_KESTREL_PATCH_IN_PROGRESS, 1140851130)     \
    X(QUPDATE_CLIENT_SUCCESS_KESTREL_PATCH_FAILED, 1140851131)          \
    X(QUPDATE_CLIENT_SUCCESS_KESTREL_PATCH_SUCCESS, 1140851132)         \
    X(QUPDATE_HM_SUCCESS_KESTREL_PATCH_IN_PROGRESS, 1140851133)         \
    X(QUPDATE_HM_SUCCESS_KESTREL_PATCH_FAILED, 1140851134)              \
    X(QUPDATE_HM_SUCCESS_KESTREL_PATCH_SUCCESS, 1140851135)             \
    X(QINSTALL_FAILED_SEARCH_INDEX_LOCATION_PATH_NOT_VALID, 1140851137) \
    X(QINSTALL_FAILED_INVALID_SEARCH_ENGINE_PORT, 1140851138)           \
    X(QUPDATE_MINOR_SP_INSTALL_NOT_ALLOWED, 1140851139)                 \
    X(QUPDATE_SUCCESS_NLBLK_NLBF_DRIVER_LOADUNLOAD_FAIL, 1140851141)    \
    X(QUPDATE_FAILED_APPS_FILE_LOCKING_REQ_REBOOT, 1140851142)          \
    X(QINSTALL_HMCACHE_CORRUPT, 1140851144)                             \
    X(QUNINSTALL_SKIPPED_FOR_DB_PACKAGES, 1140851156)                   \
    X(QUPDATE_DB_MAINTENANCE_WARNING, 1140851157)                       \
    X(QINSTALL_NOT_SUPPORTED, 1140851158)                               \
    X(QINSTALL_DOWNLOADJOB_RUNNING, 1140851163)                         \
    X(QUPGRADE_NEED_DOMINO_SERVER_SHUTDOWN, 1140851166)                 \
    X(QINSTALL_MULTIPLE_INSTANCES_OF_PACKAGE_NOT_ALLOWED, 1140851192)   \
    X(QINSTALL_FAILED_INVALID_GROUP_NAME, 1140851247)                   \
    X(QUPDATE_FAILED_IMPORT_JRE_CERTIFICATES, 1140851263)               \
    X(QINSTALL_FAILED_LONGER_CLIENT_NAME, 1140851267)                   \
    X(QUNINSTALL_FAILED_PRODUCTIONDATA_CLEANUP, 1140851270)

// Each X(name, value) entry of the list expands into one inline constexpr constant; for example
// X(QUPDATE_TOBEDONE, 1140850795) becomes QUPDATE_TOBEDONE = 1140850795, which is 0x44000000
// (1140850688) plus 107, and the last entry is 0x44000000 plus 582.
#define DZV_DEFINE_QINSTALL_CODE(name, value) inline constexpr std::int64_t name = value;
// Expands the list once; the helper macro is undefined right after, so the same list can be
// expanded again with a different X without a name clash.
DZV_QINSTALL_CODE_LIST(DZV_DEFINE_QINSTALL_CODE)
#undef DZV_DEFINE_QINSTALL_CODE

extern const OrderedMap<std::int64_t> QINSTALL_CODES;
// Codes counted as plain success; isInstallSuccessCode also accepts the warning list below, while
// isInstallWarningCode accepts only that list.
extern const std::vector<std::int64_t> INSTALL_SUCCESS_CODES;
extern const std::vector<std::int64_t> INSTALL_SUCCESS_WITH_WARNING_CODES;
// In either list above.
bool isInstallSuccessCode(std::int64_t code);
// In INSTALL_SUCCESS_WITH_WARNING_CODES only.
bool isInstallWarningCode(std::int64_t code);

// ---- Roles manager -----------------------------------------------------------

struct RomStatus {
    // Name used by romStatusByName; ROM_STATUS keeps the entries in a fixed order.
    std::string name;   // "ROM_TRIGGER_HM"
    // Value matched by romStatusByValue against the progress status read from the
    // NLREG_ROLES_MANAGER key.
    std::string value;  // value of RolesManager/nRolesProgressStatus
    std::string range;  // "0:14", "100" or "ERR"
    std::string messageKey;
    // Optional: entries without a time limit leave this and timeoutMessageKey unset.
    std::optional<int> timeoutSeconds;
    std::optional<std::string> timeoutMessageKey;
};
extern const std::vector<RomStatus> ROM_STATUS;
// Looks up an entry by its name field; the result is a pointer into ROM_STATUS, so it stays valid
// for the whole run.
const RomStatus* romStatusByName(std::string_view name);
const RomStatus* romStatusByValue(std::string_view value);
// Registry key whose nRolesProgressStatus value is compared with RomStatus::value.
inline constexpr const char* NLREG_ROLES_MANAGER = "RolesManager";

// Group kinds for a new or an existing hub master; the values 1 and 2 are only meaningful within
// this pair.
inline constexpr int ROLES_GROUPS_NEW_HM = 1;
inline constexpr int ROLES_GROUPS_EXISTING_HM = 2;
extern const StringList HM_ROLES_GROUP_IDS;
// Group id kept as text, the form of the ids in HM_ROLES_GROUP_IDS.
inline constexpr const char* FAIL_OVER_ROLES_GROUP_ID = "43";
inline constexpr bool SHOW_ROLES_GROUP_PAGE = false;
// Start values of the run flags of the same names (runState()).
inline constexpr const char* CUSTOM_ROLES_PROPERTY = "";
// "0" here is text, not a number or boolean; it seeds runState() flags of the same name.
inline constexpr const char* CLIENT_ROLE_REMOTE_CACHE = "0";
inline constexpr const char* CLIENT_ROLE_GATEWAY = "0";

// ---- Registration ------------------------------------------------------------

inline constexpr int SIM_OPTYPE_INSTALL_CLIENT = 0;
inline constexpr int SIM_OPTYPE_INSTALL_REQUIREMENTS = 1;
inline constexpr int SIM_OPTYPE_READ_REQUEST = 2;
inline constexpr int SIM_OPTYPE_UNINSTALL_REQUIREMENTS = 5;
inline constexpr int SIM_OPTYPE_UNINSTALL_CLIENT = 6;
inline constexpr int SIM_OPTYPE_JOB_STATUS = 31;
inline constexpr int SIM_OPTYPE_PATCH_INFO = 33;
inline constexpr int SIM_OPTYPE_ENCRYPT = 100;
inline constexpr int SIM_OPTYPE_DECRYPT = 101;
inline constexpr int SIM_OPTYPE_CONVERT_ALL_REG_FROM_V3_TO_V8 = 102;
inline constexpr int SIM_OPTYPE_ADJUST_CUSTOMER_DB = 105;
// Retry count and pause for job-status polling, kept together so callers read both from the same
// place.
inline constexpr int SIM_JOBSTATUS_RETRY_COUNT = 10;
inline constexpr int SIM_JOBSTATUS_SLEEP_TIME = 60;
// Auto-registration states 0 to 6, one number per stage; the order of the values is the order of
// the names.
inline constexpr int SIM_AUTOREG_DONE = 0;
inline constexpr int SIM_AUTOREG_UPDATE_FZ_INFO = 1;
inline constexpr int SIM_AUTOREG_REQ_SENT = 2;
inline constexpr int SIM_AUTOREG_FAILED_ON_HM = 3;
inline constexpr int SIM_AUTOREG_FAILED_ON_FZ = 4;
inline constexpr int SIM_AUTOREG_UPDATE_SP = 5;
inline constexpr int SIM_AUTOREG_REGISTERED = 6;
// Registration result codes; key(SIM_CODES, code) gives the name of any code listed in SIM_CODES,
// or an empty string.
inline constexpr std::int64_t SIM_CN_FOUND_HN_NOT_FOUND_2 = 67109504;
inline constexpr std::int64_t SIM_CN_NOT_FOUND_HN_FOUND_2 = 67109505;
inline constexpr std::int64_t SIM_CN_FOUND_HN_FOUND_2 = 67109506;
inline constexpr std::int64_t SIM_AUTHENTICATION_WARNING = 67109511;
inline constexpr std::int64_t SIM_AUTHENTICATION_LOGIN_FAILED = 67109512;
inline constexpr std::int64_t SIM_AUTHENTICATION_NOT_CAPABLE = 67109513;
inline constexpr std::int64_t SIM_CLUSTER_INFO_CHANGED = 67109518;
inline constexpr std::int64_t SIM_SC_COONECTFAILED = 67109051;
// Name-to-code table for the registration results; OrderedMap keeps the order its entries were
// given in.
extern const OrderedMap<std::int64_t> SIM_CODES;
inline constexpr std::int64_t NL_REQUEST_MIN_XML_VALIDATION = 8388608;
inline constexpr bool SIM_DO_NOT_LOG_PWD_UPG = false;

// Job-status answers 0 to 2; 1 means the state could not be found out, which is neither "running"
// nor "not running".
inline constexpr int JOB_STATUS_JOBS_NOT_RUNNING = 0;
inline constexpr int JOB_STATUS_NOT_KNOWN = 1;
inline constexpr int JOB_STATUS_JOBS_RUNNING = 2;
// Shares the value 1 with JOB_STATUS_NOT_KNOWN, so these numbers only make sense where they are
// used.
inline constexpr int UPDATE_INSTALL_JOB = 1;

// ---- Package identifiers -------------------------------------------------------

inline const std::string HMDB_PKG = "851";
inline const std::string DM2DB_PKG = "852";
inline const std::string LGSVRDB_PKG = "853";
inline const std::string WFENGINEDB_PKG = "854";
inline const std::string NLCLOUDDB_PKG = "855";
inline const std::string HISTDB_PKG = "856";
inline const std::string RSCMGRDB_PKG = "857";
inline const std::string AUDITDB_PKG = "858";
inline const std::string CACHEDB_PKG = "859";
inline const std::string TEMPLATEDB_PKG = "860";
inline const std::string APPSTUDIODB_PKG = "861";
// Package whose post-install script is PLATFORM_SCRIPT, per the comment on that field.
inline const std::string FILESYSTEM_CORE_PKG = "1002";
inline const std::string BASE0_PKG = "1003";
inline const std::string APPBASE_PKG = "1004";
inline const std::string HM_PKG = "1020";
inline const std::string WFENGINE_PKG = "1023";
inline const std::string HM_FAILOVER_PKG = "1024";
inline const std::string DOMINO_DATABASE_PKG = "1051";
inline const std::string DOMINO_DOCUMENT_PKG = "1052";
inline const std::string DOMINO_MAILBOX_PKG = "1053";
inline const std::string FILESYSTEM_PKG = "1101";
inline const std::string PROXY_FILESYSTEM_PKG = "1102";
inline const std::string SERVERLESS_DATA_MANAGER_PKG = "1103";
inline const std::string IMAGE_LEVEL_PKG = "1104";
inline const std::string SCSI_DRIVER_PKG = "1105";
inline const std::string CONTENT_ANALYZER_PKG = "1108";
inline const std::string FILE_ARCHIVER_PKG = "1109";
inline const std::string MEDIA_EXPLORER_PKG = "1110";
inline const std::string CDR_PKG = "1114";
inline const std::string FLEETZONE_CONSOLE_PKG = "1118";
inline const std::string KESTREL_PKG = "1119";
inline const std::string NOVELL_OES_FS_PKG = "1121";
inline const std::string IMAGE_LEVEL_PROXY_PKG = "1125";
inline const std::string DOCUMENTUM_PKG = "1126";
inline const std::string EDC_PKG = "1128";
inline const std::string SAP_ARCHIVE_PKG = "1129";
inline const std::string RESOURCE_PACK_PKG = "1130";
inline const std::string WEBCONSOLE_PKG = "1135";
inline const std::string VIRTUAL_SERVER_PKG = "1136";
inline const std::string IBMi_FS_PKG = "1137";
inline const std::string OPENVMS_FS_PKG = "1138";
inline const std::string STORAGE_POOL_PKG = "1139";
inline const std::string CLOUD_CONNECTOR_PKG = "1140";
inline const std::string TESTAUTOMATION_PKG = "1153";
inline const std::string NLPYSDK_PKG = "1154";
inline const std::string FUSION_PKG = "1155";
inline const std::string INDEX_GATEWAY_PKG = "1156";
inline const std::string HIGH_AVAILABILITY_COMPUTING_PKG = "1157";
inline const std::string CONTENT_EXTRACTOR_PKG = "1173";
inline const std::string WEB_SERVER_PKG = "1174";
inline const std::string METRICS_SERVER_PKG = "1177";
inline const std::string CLOUD_SERVICE_PKG = "1178";
inline const std::string INFORMIX_PKG = "1201";
inline const std::string SYBASE_PKG = "1202";
inline const std::string ORACLE_PKG = "1204";
inline const std::string SAP_ORACLE_PKG = "1205";
inline const std::string SAP_MAXDB_PKG = "1206";
inline const std::string DB2_PKG = "1207";
inline const std::string MYSQL_PKG = "1208";
inline const std::string POSTGRESQL_PKG = "1209";
inline const std::string SAP_HANA_PKG = "1210";
inline const std::string CASSANDRA_PKG = "1211";
inline const std::string SQL_SERVER_PKG = "1212";
inline const std::string MONGODB_APA_PKG = "1281";
inline const std::string HADOOP_PKG = "1282";
inline const std::string MEDIAAGENT_PKG = "1301";
inline const std::string NDMP_REMOTE_SERVER_PKG = "1302";
inline const std::string NAS_RESTORE_ENABLER_PKG = "1303";
inline const std::string SAN_STORAGE_SERVER_PKG = "1304";
inline const std::string MEDIAAGENT_CORE_PKG = "1305";
inline const std::string INDEXSTORE_PKG = "1306";
inline const std::string NETWORK_STORAGER_SERVER_PKG = "1307";
inline const std::string ZORBIT_PKG = "1401";
inline const std::string ENTERPRISE_APPS_PKG = "1520";
inline const std::string DATA_ANALYSIS_TOOLKIT_PKG = "1601";
inline const std::string MESSAGE_QUEUE_PKG = "1602";
inline const std::string MONGODB_PKG = "1604";
inline const std::string DVDROOT_PKG = "1902";
inline const std::string OSSSPEC_PKG = "1903";

// Integers, not strings: packages that run without the product's services.
extern const std::vector<int> NLPKG_INDEPENDENT;
// Takes the text id used by the *_PKG constants while NLPKG_INDEPENDENT holds integers, so the
// text has to be turned into a number before it can be compared.
bool isIndependentPackage(std::string_view pkgId);
extern const StringList SQL_DB_PKGS;

// Order in which packages appear in the menu; PKG_DEPENDENCY_OREDER is a separate order for
// dependencies, and the two need not agree.
extern const StringList PKG_MENU_ORDER;
extern const StringList PKG_DEPENDENCY_OREDER;
// Without the nonroot_ma switch; facts().SUPPORTED_NON_ROOT_PACKGES is the list of the run.
extern const StringList SUPPORTED_NON_ROOT_PACKGES_BASE;
extern const StringList NLDBAGENTPKGS;
extern const StringList OVERRIDE_UNINSTALLABLE_PACKAGES;
extern const StringList NO_DECOUPLED_SUPPORT;
extern const StringList PACKAGES_NOT_SUPPORTED_ON_MULTIPLE_INSTANCES;
extern const StringList AUTH_REQ_PKGS;
extern const StringList PKGIDS_REQUIRING_MANDATORY_INPUTS;
extern const StringList NL_CLEAN_LIB_PKGS;
// Script run for the packages in NL_CLEAN_LIB_PKGS; NL_SETUP_WEBCONSOLE_SCRIPT_PKGS pairs with
// WEBCONSOLE_SETUPWEBCONSOLE in the same way.
inline constexpr const char* WEBCONSOLE_CLEANLIBRARIES = "nlCleanLibraries.sh";
extern const StringList NL_SETUP_WEBCONSOLE_SCRIPT_PKGS;
inline constexpr const char* WEBCONSOLE_SETUPWEBCONSOLE = "nlSetupWebConsole.sh";
extern const StringList DOCKERIZED_PACKAGES;
// Package id to short name; key(DOCKER_PKG_SHORT_NAME, shortName) gives the id back.
extern const OrderedMap<std::string> DOCKER_PKG_SHORT_NAME;

// The package scripts table for a given PLATFORM_SCRIPT (the run's table is
// facts().PACKAGE_SCRIPTS_LIST).
PackageScriptsTable packageScriptsList(const std::optional<std::string>& platformScript);
// Passing this to packageScriptsList gives the Linux table; DARWIN_PLATFORM_SCRIPT gives the macOS
// one, and nullopt gives the table for every other platform.
inline constexpr const char* LINUX_PLATFORM_SCRIPT = "Base/linux_install";
inline constexpr const char* DARWIN_PLATFORM_SCRIPT = "Base/darwin_install";

// ---- Dialog tables -------------------------------------------------------------

// ROM_DIALOG for the given NL_START_ROM decision (the run's table is facts().ROM_DIALOG).
OrderedMap<AnswerValue> makeRomDialog(bool startRom);
// Boolean values; written into request documents as "True"/"False".
extern const OrderedMap<AnswerValue> HMFAILOVER_DIALOG;
// Boolean values like HMFAILOVER_DIALOG; a true value is written as "True" in request documents.
extern const OrderedMap<AnswerValue> STANDBYHM_DIALOG;

// ---- Silent-install defaults ---------------------------------------------------

extern const OrderedMap<AnswerValue> SILENT_DEFAULT;

// ---- Build defaults and ports --------------------------------------------------

struct BuildDefaults {
    // Plain aggregate with no default member values: the int ports are only set where an object is
    // initialised in full, as RTM_BUILD and NON_RTM_BUILD are.
    std::string INSTALL_DIR;
    std::string TEMP_LOG_DIR;
    std::string LOG_DIR;
    // Text appended to a client name; whether it is empty depends on the chosen build.
    std::string CLIENT_NAME_EXT;
    int DEFAULT_NLD_PORT;
    int DEFAULT_EVTMGRC_PORT;
    int DEFAULT_HMTUNNEL_PORT;
    int DEFAULT_CLIENT_TUNNEL_PORT;
    std::string DEFAULT_DOMINOHOME_DIR;
    int DEFAULT_FAILOVER_INSTANCE_PORT;
};
// One of the two build tables buildDefaults() returns; code that needs the table of the run should
// call buildDefaults() rather than name one directly.
extern const BuildDefaults RTM_BUILD;
extern const BuildDefaults NON_RTM_BUILD;

// Some defaults are text and others int; text ones can go into answer values unchanged, int ones
// need conversion before being placed in text.
inline constexpr const char* DEFAULT_TUNNEL_PORT = "8403";
inline constexpr const char* PKG_SERVER_DEFAULT_PORT = "9001";
inline constexpr int DEFAULT_INDEXGATEWAY_PORT = 81;
inline constexpr const char* DEFAULT_INDEXGATEWAY_WEB_ALIAS_NAME = "IndexGateway";
inline constexpr const char* DEFAULT_APACHE_PORT = "80";
inline constexpr const char* DEFAULT_WEBSERVER_PORT = "5000";
inline constexpr const char* DEFAULT_MONGODB_PORT = "27017";
// Largest port number a 16-bit port field can hold; a port check should refuse anything above it.
inline constexpr int PORT_HIGH_RANGE_NUMBER = 65535;
inline constexpr int DEFAULT_INSTANCE_NUMBER = 1;
// DEFAULT_OEMID is an int while VALID_OEMID holds text, so a check of the default against the list
// needs a conversion.
inline constexpr int DEFAULT_OEMID = 1;
extern const StringList VALID_OEMID;
// Text, not a number, unlike APPDATA_DIR_SIZE and HMDB_REQ_SPACE below.
inline constexpr const char* LOG_DIR_SIZE = "100";
inline constexpr int APPDATA_DIR_SIZE = 1024;
inline constexpr int HMDB_REQ_SPACE = 1024;
inline constexpr const char* GLOBAL_FILTERS = "2";
inline constexpr int CDR_CACHE_SIZE = 3072;
inline constexpr int DEST_CDR_CACHE_SIZE = 1024;
inline constexpr int CONTENT_STORE_CACHE_SIZE = 10240;
inline constexpr const char* SAP_HANA_DEFAULT_GROUP_NAME = "sapsys";
inline constexpr const char* HMDB_UNIX_GROUP = "nerolith";
inline constexpr const char* DEFAULT_DOCKER_BASEIMAGE = "centos:7";
inline constexpr const char* PROTOCOL_TYPE = "https";
inline constexpr const char* DUMMY_NAME = "_Node";
// Markers in firewall templates replaced by the hub master and gateway names before use.
inline constexpr const char* FW_HUBMASTER_MACRO = "@@HUBMASTER@@";
inline constexpr const char* FW_GATEWAY_MACRO = "@@GATEWAY@@";
inline constexpr const char* NL_ENV_VARIABLE_SEP = "@@NL_ENVIRONMENT_VARIABLE_SEPRATOR@@";
// A text split on "|" would also break every "|#|" apart, so a field list must be split on
// INPUT_FIELD_VALUE_SEP first and on this separator after.
inline constexpr const char* INPUT_FIELD_NAME_SEP = "|";
inline constexpr const char* INPUT_FIELD_VALUE_SEP = "|#|";
inline constexpr const char* TAG_INPUT_IDLIST = "inputidlist";
extern const StringList NLLT_BRAND_NAMES;
// Retry counts and waits used by loops elsewhere; changing a count changes how long a failing step
// blocks before giving up.
inline constexpr int WAIT_INTERVAL_CHILD_FINISH = 5;
inline constexpr int SLEEP_QFAILURE = 30;
inline constexpr int COUNT_RETRY_NLLOGIN = 3;
inline constexpr int COUNT_RETRY_NLLOGOUT = 3;
inline constexpr int COUNT_RETRY_CREATELIBRARY = 7;
// Retry count and pause for updating the SIL configuration file;
// NLREG_KEYNAME_SILCONFIG_FILE_UPDATE_RETRY_COUNT and _SLEEP_SECONDS name registry keys for the
// same two settings.
inline constexpr int SIL_CONFIF_FILE_UPDATE_RETRY_COUNT = 10;
inline constexpr int SIL_CONFIG_FILE_UPDATE_SLEEP_SECONDS = 30;
extern const StringList SUPPORTED_CASSANDRA_MAJOR_VERSIONS;
// Name-length limits for native packages: 32 for Solaris SVR4, 64 for HP-UX, and a minimum of 2
// for Debian.
inline constexpr int SOLARIS_SVR4_PKGNAME_LENGTH = 32;
inline constexpr int HPUX_PKGNAME_LENGTH = 64;
inline constexpr int DEBIAN_PKGNAME_MIN_LENGTH = 2;

// ---- Languages -------------------------------------------------------------------

extern const OrderedMap<std::string> languageExtdict;
// Language to text encoding; kept apart from languageExtdict, so a language missing from one may
// still be in the other.
extern const OrderedMap<std::string> encodingDict;

// ---- File types, install-user types and permissions ------------------------------

enum class NLFileType {
    TEXT,
    LIBRARY,
    EXECUTABLE,
    TEXTSCRIPT,
    DIRECTORY,
    REGISTRY,
    LOGFILE,
    MAC_DIR,
    MAC_DIR_WITHGRP,
    MAC_REG_DIR,
    MAC_REG_DIR_LAPTOP,
    MAC_REG_FILES,
    MAC_REG_FILES_LAPTOP,
    MAC_INSTALL_DIR,
    MAC_INSTALL_DIR_LAPTOP,
    MAC_TEMPDIR,
    MAC_TEMPDIR_LAPTOP,
    MAC_LOG_DIR,
    MAC_LOG_DIR_LAPTOP,
    MAC_LOG_FILES,
    MAC_LOG_FILES_LAPTOP,
    REG_NON_INSTANCE_DIR,
};
// The member's value: "TEXT", "LIB", "EXEC", "TEXTEXEC", "DIR", "REG", "LOG", or the member's name.
std::string_view nlFileTypeValue(NLFileType t);
// Inverse of nlFileTypeValue: "LIB" gives LIBRARY and "MAC_DIR" gives MAC_DIR; text matching no
// value gives nullopt, which equals UNKNOWN_FILETYPE.
std::optional<NLFileType> nlFileTypeFromValue(std::string_view value);
// No rule matched.
inline constexpr std::nullopt_t UNKNOWN_FILETYPE = std::nullopt;

// Explicit values 1 to 6, so the numbers stay fixed if members are reordered; the MAC_ members are
// the macOS counterparts of the first two.
enum class NLInstallUserType {
    ROOT = 1,
    ROOT_NLGROUP = 2,
    ROOT_NONLGROUP_DBPKGS = 3,
    NONROOT = 4,
    MAC_ROOT = 5,
    MAC_ROOT_NLGROUP = 6,
};
// Name of the member as text; nlInstallUserTypeFromName gives nullopt for a name that is not a
// member.
std::string_view nlInstallUserTypeName(NLInstallUserType t);
std::optional<NLInstallUserType> nlInstallUserTypeFromName(std::string_view name);

// Install-user type -> (file type value or "UMASK") -> octal digits ("640", "0007").
extern const std::map<NLInstallUserType, OrderedMap<std::string>> FILE_PERMISSIONS_MATRIX;

// Names mapped straight to a file type, ahead of the extension lists below.
extern const OrderedMap<NLFileType> CUSTOM_FILE_TYPES;
// Extension lists for telling files apart by suffix; a name that matches none of them and no entry
// of CUSTOM_FILE_TYPES is left as UNKNOWN_FILETYPE.
extern const StringList TEXT_FILE_EXTENSIONS;
extern const StringList LIBRARY_FILE_EXTENSIONS;
extern const StringList EXECUTABLE_FILE_EXTENSIONS;
extern const StringList TEXTSCRIPT_FILE_EXTENSIONS;
extern const StringList JOBRESULT_EXCLUDESUBDIRS_FOR_PERMISSIONS;
// System directories to leave alone; EXCLUDE_SYS_DIRS_PERMISSIONS is the separate list for
// permission changes.
extern const StringList EXCLUDE_SYS_DIRS;
extern const StringList EXCLUDE_SYS_DIRS_PERMISSIONS;

// ---- Drivers ------------------------------------------------------------------------

inline constexpr const char* FSF_DRIVER = "nlfsf";
inline constexpr const char* BLK_DRIVER = "nlblk";
inline constexpr const char* BF_DRIVER = "nlbf";
inline constexpr const char* SNAP_DRIVER = "nlsbf";
inline constexpr const char* WA_DRIVER = "wa";
inline constexpr const char* FIBREMA_DRIVER = "fibrema";
extern const StringList DRIVER_LIST;
// Platform ("aix", "linux", "darwin", "hpux", "solaris") -> package id -> drivers.
extern const OrderedMap<OrderedMap<StringList>> PF_DRIVER_LIST;
// Driver name to the binaries that belong to it.
extern const OrderedMap<StringList> DRIVER_BINARY_LIST;
extern const StringList AIX_DEVICE_FILES_LIST;
// AIX paths used together with AIX_DEVICE_FILES_LIST.
inline constexpr const char* AIX_OS_DEVICES_DIR_PATH = "/usr/lib/methods";
inline constexpr const char* AIX_DEVICES_ODMDIR = "/etc/objrepos";
extern const StringList HP_DEVICE_SCSI_DRV_LIST;

// ---- Processes and names --------------------------------------------------------------

extern const StringList NO_KILL_PROCESSES;
extern const StringList SIDB_PROCESS_NAMES_LIST;
extern const StringList USR_BINARIES;
extern const StringList SELINUX_MA_TARGET_BINARIES;
extern const StringList EXCLUSIONLIST_CRCCHECKER;
// Characters refused in client host names (28) and client names (the same plus ':').
inline constexpr std::string_view INVALID_CHARS_CLIENT_HOSTNAME = "\\|`~!@#$%^&*()+=<>/?,[]{};'\"";
// The host-name set plus ':', 29 characters in all.
inline constexpr std::string_view INVALID_CHARS_CLIENT_NAME = "\\|`~!@#$%^&*()+=<>/?,[]{};'\":";
// Only the 22 hex digit characters; the separators '.' and ':' are not among them, so a whole
// address must be checked with those allowed as well.
inline constexpr std::string_view VALID_IP_ADDRESS_CHARS = "0123456789ABCDEFabcdef";

// ---- Archive handling ---------------------------------------------------------------

extern const StringList OVERWRITE_TAR_FILES;
extern const StringList OVERWRITE_TAR_PATTERNS;
extern const StringList OVERWRITE_FILES_IN_DIRECTORIES;
// Archives that are not unpacked; DONOT_DELETE_TAR_FILES_LIST is the separate list of archives
// kept after unpacking.
extern const StringList DONOT_UNTAR_LIST;
extern const StringList DONOT_DELETE_TAR_FILES_LIST;
extern const StringList DOTNET_BINARIES;
inline constexpr const char* REDIS_SERVER_TAR = "nl-weblibrary-redis.tar";
inline constexpr const char* NLMETRICS_TAR = "NLMetricsScripts.tar";
// Relative path inside the install tree where NLMETRICS_TAR is unpacked; it has no leading slash.
inline constexpr const char* NLMETRICS_TAR_EXTRACT_LOC = "WebConsole/survey/scripts";
inline constexpr const char* WORKFLOW_ENGINE_BINARY = "NLWorkflowEngine.tar";
inline constexpr const char* CUSTOM_REPORTS_ENGINE_BINARY = "NLCRELibraries.tar";
extern const StringList ANACONDA_TAR;
extern const StringList TORCH_TAR;
extern const StringList MAC_EXPLORER_PLUGIN;
extern const StringList MAC_FSFDRIVER_BINARIESLIST;
extern const StringList BACKUP_MONITOR;
extern const StringList DARWIN_INSTALL_SCRIPT;
extern const StringList PROCESS_MANAGER;
extern const StringList EDGE_MONITOR;
extern const StringList FINDER_SYNC_TOOL;
extern const StringList LAUNCH_BACKUP_MONITOR;
extern const StringList WEBSCALE_STORAGE_TAR;
extern const StringList CASSANDRA_CONF;
extern const StringList OSXFUSE_PKG;
extern const StringList SAP_ARCHIVE_TAR;
extern const StringList COMMAND_CENTER_LANG_PACK_FILES;
extern const StringList DEVPYSDK_POSTINSTALL_FILES;
extern const StringList TESTAUTOMATION_POSTINSTALL_FILES;
extern const StringList REPORTS_LANG_PACK_FILES;
extern const StringList INSTALLER;
extern const StringList PREPOPULATEEVENTS_FILES;
// Media-relative path of the PREPOPULATEEVENTS_FILES.
inline constexpr const char* PREPOPULATEEVENTS_FILES_PATH = "Base/DBUpgrade/HubMasterr";
extern const StringList HMDB_CLR_DLL;
extern const StringList DM2_CLR_DLL;

// ---- Enumerations ---------------------------------------------------------------------

namespace updateType {
// Update kinds 1 to 4 in their own namespace, so the names do not clash with other constants of
// the same value.
inline constexpr int Official = 1;
inline constexpr int Friendly = 2;
inline constexpr int HotFix = 3;
inline constexpr int HotFixFriendly = 4;
}  // namespace updateType
// Several groups below reuse the same small numbers (RESTART_SERVICES and APPSTORE_UPDATE are both
// 1), so a value only means something within its own group.
inline constexpr int RESTART_SERVICES = 1;
inline constexpr int AUTO_UPDATE = 2;
inline constexpr int MANUAL_UPDATE = 3;
inline constexpr int APPSTORE_UPDATE = 1;
inline constexpr int REGULAR_UPDATE = 2;
inline constexpr int ALL_UPDATES = 3;
inline constexpr int DB_UPDATE = 4;
inline constexpr bool REMOVE_INTERSECT_DIAG = true;
// Results of comparing the installed level with the media level, 0 to 8; each value is one named
// case, not a bit flag.
inline constexpr int INSTALLED_SP_SAME_AS_MEDIA_SP = 0;
inline constexpr int INSTALLED_SP_HIGHER_THAN_MEDIA_SP = 1;
inline constexpr int INSTALLED_SP_LOWER_THAN_MEDIA_SP = 2;
inline constexpr int INSTALLED_RECUT_SAME_AS_MEDIA_RECUT = 3;
inline constexpr int INSTALLED_RECUT_HIGHER_THAN_MEDIA_RECUT = 4;
inline constexpr int INSTALLED_RECUT_LOWER_THAN_MEDIA_RECUT = 5;
inline constexpr int MEDIA_HAS_UPDATES_FOR_SAME_RECUT_MEDIA = 6;
inline constexpr int INSTALLED_HPK_HIGHER_THAN_MEDIA_HPK = 7;
inline constexpr int INSTALLED_BUILD_HIGHER_THAN_MEDIA_BUILD = 8;
// CDR roles: source, destination, or both.
inline constexpr int CDR_TYPE_SOURCE = 0;
inline constexpr int CDR_TYPE_DESTINATION = 1;
inline constexpr int CDR_TYPE_SOURCE_AND_DESTINATION = 2;
// Node roles for fail-over and hub master, 0 to 3.
inline constexpr int FAILOVER_ON_ACTIVENODE = 0;
inline constexpr int FAILOVER_ON_STANDBYNODE = 1;
inline constexpr int HM_ON_ACTIVENODE = 2;
inline constexpr int HM_ON_STANDBYNODE = 3;
// Custom package formats 1 to 7; STAGED_CUSTOM_PACKAGES holds ints, the type of these numbers.
inline constexpr int CUSTOM_PKG_NON_NATIVE = 1;
inline constexpr int CUSTOM_PKG_RPM = 2;
inline constexpr int CUSTOM_PKG_DEBIAN = 3;
inline constexpr int CUSTOM_PKG_SOLARIS_SVR = 4;
inline constexpr int CUSTOM_PKG_HPUX = 5;
inline constexpr int CUSTOM_PKG_SOLARIS_IPS = 6;
inline constexpr int CUSTOM_PKG_DOCKER = 7;
extern const std::vector<int> STAGED_CUSTOM_PACKAGES;
// Start values of the run flags of the same names (runState()).
inline constexpr bool CUSTOM_PKG_SOLARIS = false;
inline constexpr bool IS_MAKING_DOCKER_IMG = false;

// Upgrade kinds 1 to 4.
inline constexpr int UPGRADE_TYPE_RELEASE = 1;
inline constexpr int UPGRADE_TYPE_BUILD = 2;
inline constexpr int UPGRADE_TYPE_REPAIR = 3;
inline constexpr int UPGRADE_TYPE_RECOVER = 4;

// ---- Custom package targets and update OS ids ----------------------------------------

extern const OrderedMap<std::vector<int>> CUSTOM_PACKAGE_TARGET_OS_DICT;
extern const StringList SUPPORTED_RPM_OS;
// Pairs of two strings each, kept as std::pair rather than a table because there is exactly one
// pair per Solaris architecture.
extern const std::pair<std::string, std::string> SOLARIS_INTEL;
extern const std::pair<std::string, std::string> SOLARIS_SPARC;
// Lookups keyed by update OS id text; an id missing from one map can be present in another, so
// each map is checked on its own.
extern const OrderedMap<std::string> RPM_MAPUPDATEOSIDTOARCHITECHTURE;
extern const OrderedMap<std::string> RPM_MAPUPDATEOSIDTOOS;
extern const OrderedMap<std::string> RPM_MAPUPDATEOSIDTOVENDOR;
extern const OrderedMap<std::string> DEBIAN_MAPUPDATEOSIDTOARCH;
// Update OS ids whose RPMs are 32-bit.
extern const StringList RPM_32BIT_UPDATEOSID_LIST;

// ---- Management-server database ------------------------------------------------------

inline constexpr const char* MSSQL_USER_SA = "sa";
// Database account names; ACCESS_REGKEY_* below name the registry keys that go with these
// accounts.
inline constexpr const char* MSSQL_USER_ADMIN = "sqladmin_nl";
inline constexpr const char* MSSQL_USER_EXEC = "sqlexec_nl";
inline constexpr const char* MONGO_ADMIN_USER = "mongoadminnl";
inline constexpr const char* ACCESS_REGKEY_USER_SA = "sSQLAccess";
inline constexpr const char* ACCESS_REGKEY_USER_EXEC = "pEXECACCESS";
inline constexpr const char* ACCESS_REGKEY_MONGO_USER = "pMongoAccess";
// Key names of the management-server database settings; HMDB_CFG_LIST holds the configuration
// names read with them.
inline constexpr const char* HMDB_DATABASE_KEY = "Database";
inline constexpr const char* HMDB_HUBMASTER_KEY = "HubMaster";
extern const StringList HMDB_CFG_LIST;

// Archive-package login test: fmt templates; the user name and password must be
// XML-escaped by the caller, the host checked as a host name.
inline constexpr const char* SAP_ARCHIVE_LOGINTEST_XMLTEMPLATE =
    "<DM2ContentIndexing_CheckCredentialReq mode=\"webconsole\" username=\"{}\" password=\"{}\" />";
// fmt template with one "{}" for the host; the port and path are fixed in the text.
inline constexpr const char* SAP_ARCHIVE_URL_TEMPLATE = "http://{}:81/SearchSvc/nlwebservice.svc/login";
// JSON field names read from the login-test reply to find the error code and message.
inline constexpr const char* SAP_ARCHIVE_ERRORCODE_STRING = "errorCode";
inline constexpr const char* SAP_ARCHIVE_ERRORMESSAGE_STRING = "errLogMessage";

// ---- File and directory names ----------------------------------------------------------

inline constexpr const char* NLREG_SYSTEM_ROOT = "/etc/NeroLithRegistry";
inline constexpr const char* NLREG_HOME_NAME = "NeroLithRegistry";
inline constexpr const char* NLGLOBALPROPS_NAME = "NerolithGlobalProps";
inline constexpr const char* LOGS_ROOT_SYSTEM = "/var/log/.ovsetup";
// No leading slash, so it is joined to another directory; LOGS_ROOT_SYSTEM is the absolute
// location.
inline constexpr const char* LOGS_ROOT_HOME = "tmp/.ovsetup_";
inline constexpr const char* INSTALLED_BRANDING_FILE = "branding";
// Number of properties expected in the installed branding file.
inline constexpr int BRANDING_PROPERTIES_COUNT = 13;
inline constexpr const char* CUSTOM_OEM_FILENAME = "OEMInfo.xml";
inline constexpr const char* CUSTOM_PKGIDSINFO_FILENAME = "pkgsinmedia.txt";
inline constexpr const char* ORVANE_LOCK_FILE = "/tmp/.lock_Orvane";
inline constexpr const char* DARWIN_OLD_USR_BIN_LOCATION = "/usr/bin";
inline constexpr const char* CU_CONFIG_FILE_NAME = "CumulativeMedia.xml";
inline constexpr const char* CU_CONFIG_INI_FILE_NAME = "NLUpdatePack_Cumulative.ini";
inline constexpr const char* SEED_DIR_NAME = "seed";
inline constexpr const char* SIL_ROOT_DIRECTORY_NAME = "SILBinaries";
inline constexpr const char* SIL_CONFIG_FILE_NAME = "SILConfig.xml";
inline constexpr const char* MULTIDESTCONFIGFILENAME = "NlMultiDestFileConfig.xml";
inline constexpr const char* NLJRE_FILE = "nljre.tar.gz";
inline constexpr const char* ORVANE_FILE_NAME = "Orvane.tmpl";
inline constexpr const char* FW_CONFIG_FILE_NAME = "FwConfig.txt";
inline constexpr const char* FW_CONFIG_INSTALL_FILE_NAME = "FwConfigInstall.txt";
// Files not overwritten when an install copies over existing ones.
extern const StringList SKIP_OVERWRITING_FILES;
inline constexpr const char* STANDBY_HM_INPUT_XML = "standbyHM-input.xml";
inline constexpr const char* ACTIVE_FAILOVER_INPUT_XML = "activeFailover-input.xml";
inline constexpr const char* STANDBY_HM_PATCH_INFO_XML = "StandbyHMPatchInfoFile.xml";
inline constexpr const char* TEMP_STDOUT_FILENAME = "tmpStdOut.txt";
inline constexpr const char* TEMP_STDERR_FILENAME = "tmpStdErr.txt";
inline constexpr const char* TAR_FILE_PERMISSIONS_FILE = "filetypes.txt";
inline constexpr const char* NLTARINFOFILE_EXTENSION = ".nltarinfo";
// Archive name endings accepted; NLTARINFOFILE_EXTENSION marks the side file that goes with an
// archive.
extern const StringList VALID_TAR_FILE_EXTENSIONS;
inline constexpr const char* MONGODB_CONF_FILENAME = "nlmongod.conf";
inline constexpr const char* IMPORT_CERT_SCRIPT = "importcert.sh";
inline constexpr const char* DEFAULT_CDR_CACHE_DIR = "/opt/flrcache";
extern const StringList STALE_DIRECTORIES;

// Registry-relative record paths; "<INSTANCE>" and "<PKGID>" are replaced.
inline constexpr const char* TRANSACTION_ID_FILE = "Orvane/<INSTANCE>/UpdateBinTransactions/.properties";
inline constexpr const char* UPDATES_REGISTRY_FILE = "Orvane/<INSTANCE>/Updates/<PKGID>/.properties";
inline constexpr const char* CUMULATIVE_UPDATES_REGISTRY_FILE =
    "Orvane/<INSTANCE>/Updates/<PKGID>/CumulativeUpdate/.properties";
inline constexpr const char* CUPACK_UPDATES_REGISTRY_FILE =
    "Orvane/<INSTANCE>/Updates/<PKGID>/UpdatePacks/.properties";
// Contains no "<PKGID>", so registryRecordPath can be called with the default empty pkgId.
inline constexpr const char* STAGING_DIRECTORY_FILE = "Orvane/<INSTANCE>/stagingDirectory";
// A record path with its markers replaced (pkgId may be empty for paths without "<PKGID>").
std::string registryRecordPath(std::string_view pattern, std::string_view instance,
                               std::string_view pkgId = {});
// Registry key names read and written alongside the record paths above.
inline constexpr const char* NLREG_UPDATEFLAGS = "UpdateFlags";
inline constexpr const char* NLREG_KEYNAME_SILCONFIG_FILE_UPDATE_RETRY_COUNT = "nSilConfigUpdateRetryCount";
inline constexpr const char* NLREG_KEYNAME_SILCONFIG_FILE_UPDATE_SLEEP_SECONDS =
    "nSilConfigUpdateSleepSeconds";
inline constexpr const char* NLREG_REFERENCE_ARCH = "ReferenceArchitecture";
inline constexpr const char* NLREG_APPLIANCE_ARCH = "MonoLith";
inline constexpr const char* CUPACK_TRANID_REG = "UP_Transaction";
inline constexpr const char* DVD_REVISION_REG = "RevisionId";
inline constexpr const char* CUPACK_FRIENDLYNAME_REG = "sCUName";

// ---- Feature switch files and native package lists --------------------------------------

inline constexpr const char* SWITCH_UNLOCK_32 = "/tmp/nlpkgadd_unlock_32";
inline constexpr const char* SWITCH_UNLOCK_NONROOT_MA = "/tmp/nlpkgadd_unlock_nonroot_ma";
inline constexpr const char* SWITCH_UNLOCK_SIL = "/tmp/nlpkgadd_unlock_sil";
inline constexpr const char* SWITCH_UNLOCK_SIL_RECORDING = "/tmp/nlpkgadd_unlock_sil_recording";
inline constexpr const char* SWITCH_UNLOCK_DOCKER = "/tmp/nlpkgadd_unlock_docker";
inline constexpr const char* SWITCH_UNLOCK_LOCALIZATION = "/tmp/nlpkgadd_unlock_localization";
inline constexpr const char* SWITCH_HIDE_APPS = "/tmp/nlpkgadd_hide_apps";
inline constexpr const char* SWITCH_UNLOCK_RPM_LEGACY = "/tmp/nlpkgadd_unlock_rpm_legacy";
inline constexpr const char* SWITCH_UNLOCK_RPM_FUTURE = "/tmp/nlpkgadd_unlock_rpm_future";
inline constexpr const char* SWITCH_UNLOCK_CLIENT_CERT = "/tmp/nlpkgadd_unlock_clientcertificate";
inline constexpr const char* SWITCH_USE_FILE_PASSPHRASE_RPMSIGN =
    "/tmp/nlpkgadd_unlock_use_file_passphrase_rpmsign";
// Same /tmp prefix as the switch files above.
inline constexpr const char* RPM_CREATION_DELAY_TMP_KEY = "/tmp/nlpkgadd_unlock_rpm_sleep_file";

// Fixed candidate lists; facts().LINUX_RPM_REQUIRES_LIST holds the list the run uses.
extern const StringList LINUX_RPM_REQUIRES_DEFAULT;
extern const StringList LINUX_RPM_REQUIRES_LEGACY;
extern const StringList LINUX_RPM_REQUIRES_FUTURE;
extern const StringList LINUX_DEB_DEPENDS_LIST;
// Extra provides entries for SUSE, kept apart from the Debian and RPM lists above.
extern const StringList SUSE_EXTRA_PROVIDES_LIST;

}  // namespace dzv
