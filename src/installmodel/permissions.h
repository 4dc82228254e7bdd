// Install user, install group and file permissions of an instance.
//
// Every file and directory the installer creates or changes belongs to the
// install user and the instance's group and gets a mode the installer decides,
// in one of two modes chosen per instance by the answers'
// `fileTypePermissionsEnabled`:
//   - global mode: the instance's permission string ("775") for every file and
//     directory, and the matching umask;
//   - per-type mode: FILE_PERMISSIONS_MATRIX gives the mode of each file type
//     for the install-user type, and the umask.
//
// The functions work on the process-wide answers (inputs()), the instance's
// registry and the run state. Owner and mode changes never fail an install: a
// refusal is logged and the pass goes on. Tree passes
//   - never follow a symbolic link (directories are opened with O_NOFOLLOW and
//     entries changed relative to their parent's descriptor, so a link planted
//     in a group-writable tree cannot redirect them; a link itself only gets
//     its owner changed);
//   - never change a system directory (permissionSettings().systemDirs) or
//     anything below one when the tree root is one;
//   - leave private files alone: a regular file without any group or other
//     permission bit (the 0600 files that hold secrets: navigator documents,
//     recorded answer files, request files) keeps its owner and mode;
//   - go through the change list's path filter (pathFilterAllows).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/constants.h"
#include "media/transferreport.h"

namespace dzv {

class UnixInstallLogger;
namespace xml {
class Element;
}

// ---- Settings --------------------------------------------------------------

struct PermissionSettings {
    // Directories no pass ever changes (compared as resolved paths, no trailing "/").
    std::vector<std::string> systemDirs = EXCLUDE_SYS_DIRS_PERMISSIONS;
    // Group creation tools are looked up here first, then in PATH.
    std::vector<std::string> toolDirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
};
PermissionSettings& permissionSettings();

// ---- Install user and group ------------------------------------------------

// The install user's name: while staging files, or for a new instance, the
// running user (findinstalluser); for an existing instance ORVANE_USER of
// <install dir>/orvane_vm, else the running user.
std::string getInstalledUserName();
// The install user's id; nullopt when the user is unknown.
std::optional<unsigned> getInstallUserID();
// The answers' unixGroup; nullopt for none, "" and "None".
std::optional<std::string> getInstallGroupName();
// (group, instance) of the first other installed instance with a group; (none, none) otherwise.
std::pair<std::optional<std::string>, std::optional<std::string>> checkUnixGroupInOtherInstances();
// BRAND_ORVGROUP of the answers' OEM; nullopt when unknown.
std::optional<std::string> getOrvaneGroup();
// The primary group of user "oracle", or "dba" when there is no such user.
std::string getDefaultOracleGroup();
// A database agent package (NLDBAGENTPKGS) is installed or selected for install.
bool isDBPackagesInstalled();
// The install-user type of the answers' instance.
NLInstallUserType getInstalledUserType();
// Sets nlInstInstallUserType, nlInstallUserID and nlInstallGroupID of the run
// state. Throws std::runtime_error when the install user or the install group
// is unknown to the system.
void setNLInstallUserType();
// setNLInstallUserType(), then in per-type mode the umask of the matrix
// ("0000" on macOS or for a laptop configuration): stored in Base/sUmask and
// applied to the installer process.
void setNLInstallUserTypeInfo();
// The three run-state fields are set (setNLInstallUserType when any is not).
void ensureInstallUserTypeKnown();

// A group name that may be handed to the system's tools: a letter or "_"
// first, then letters, digits, ".", "_" or "-", at most 32 characters.
bool isValidGroupName(std::string_view name);

// The outcome of checking an install group: ok, or the message key (and the
// localized message) to show.
struct GroupCheck {
    bool ok = false;
    bool created = false;
    std::string messageKey;  // "INPUT_GROUP_EMPTY_ERR", "GROUP_NOTFOUND_ERR", "GROUP_CREATE_ERR"
    std::string message;     // localized text of messageKey, filled with the group name
    explicit operator bool() const { return ok; }
};
// An empty name fails with INPUT_GROUP_EMPTY_ERR; an unknown group fails with
// GROUP_NOTFOUND_ERR unless `createWhenMissing`, in which case it is created
// (createUnixGroup) or fails with GROUP_CREATE_ERR.
GroupCheck validateInstallGroup(const std::string& name, bool createWhenMissing = false);
// Creates a local group with the platform's tool (groupadd; mkgroup on AIX;
// pw groupadd on FreeBSD; dseditgroup on macOS), run from an argument vector.
// False (logged) for a name that fails isValidGroupName or a failed tool.
bool createUnixGroup(const std::string& name);

// ---- Umask -----------------------------------------------------------------

// "775" -> "0002": the permission string subtracted from 777 as decimal
// numbers, zero-filled to four digits. nullopt for anything but three octal digits.
std::optional<std::string> umaskForPermissions(std::string_view permissions);
// The umask for child processes: per-type mode Base/sUmask read as octal;
// global mode the complement of the permission string (answers, else
// Base/sPermissions). nullopt when there is none.
std::optional<mode_t> setUmask();
// Applies setUmask() to the calling process when there is one (for code that
// runs in a child before the command starts).
void preExecFunction();

// ---- Classification --------------------------------------------------------

// The file type by name and content: extension lists, ".so." in the name,
// else TEXT, or TEXTEXEC for a regular file whose first line starts with "#!/".
NLFileType identifyFileType(const std::string& path);
// The file type of a path in per-type mode (recorded type, log directory,
// registry root, CUSTOM_FILE_TYPES, identifyFileType with bin directories).
NLFileType getNLFileType(const std::string& path);
// DIR, or on macOS the directory type of the log, temporary, install or registry tree.
NLFileType getNLDirectoryType(const std::string& path, const std::string& tempDir);
// The matrix mode of a file type for an install-user type; nullopt when the
// matrix has no entry.
std::optional<mode_t> matrixMode(NLInstallUserType userType, NLFileType fileType);

// ---- Lists of paths --------------------------------------------------------

// Paths no pass changes (resolved, without trailing "/").
std::vector<std::string> getAllNLExlcudeFileList();
// The trees of the instance that the full pass covers.
std::vector<std::string> getAllNLDirForPermissions();
// <registry root>/Orvane/<answers' instance>; "" without instance.
std::string instanceRegistryPath();
// Base/dORVANETEMPDIR, else <app data dir>/Base/Temp, else <install dir>/Base/Temp.
std::string instanceTempDir();

// ---- Passes ----------------------------------------------------------------

// Owner and matrix mode of one path (the type from identifyFileType when none).
void applyPermissionOnFile(const std::string& path, std::optional<NLFileType> type = std::nullopt);
// One tree in global mode (also whenever owner, group or mode is given): the
// user is the install user unless given, the group the given one, else the
// install group, else the user's primary group; the mode the given octal digits,
// else the answers' permission string. `exclude` adds to the instance's list.
bool setFilePermissions(const std::string& path, std::optional<unsigned> uid = std::nullopt,
                        std::optional<unsigned> gid = std::nullopt,
                        std::optional<std::string> mode = std::nullopt,
                        const std::vector<std::string>& exclude = {});
// One tree in per-type mode.
bool setFilePermissionsOnDirByFileType(const std::string& path);
// The tree pass in the instance's current mode.
bool setFilePermissionsInCurrentMode(const std::string& path);
// Records the file types of the binaries of the installed and selected packages.
void recordInstalledBinariesFileTypes();
// Per-type pass over every tree of the instance.
void setPermissionsByFileType();
// Global pass over every tree of the instance, then the installer's umask.
void setGlobalPermissions();
// The registry root and the global properties directory.
void setPermissionOnNLRegistryRoot();
// The full pass of the instance; sets stepComplete "True" on `node` and
// IS_NL_PERMISSION_APPLIED. Always true.
bool setPermissions(xml::Element* node = nullptr);
// The pass over the install directory only.
bool setFilePermissionsOnInstallDir();

// ---- Defaults and appliance nodes -------------------------------------------

void checkAndSetDefaultPermissions();
void updateMonolithNodePermission();
// After a failed run: the full pass when binaries were replaced but permissions not applied.
void setPermissionsOnFailureIfRequired();

// ---- Log -------------------------------------------------------------------

// nlfilePermisions.log (debug level, no debug companion) in the answers' log
// directory, opened once; the main log for a custom package build or without
// a log directory.
UnixInstallLogger& getFilePermissionsLogger();
// Forgets the opened permissions log (a new log directory; tests).
void resetFilePermissionsLogger();

// ---- Creating files with their modes ----------------------------------------

// Creates a directory chain; in per-type mode each new directory under
// `applyPermissionsFromPath` (default the install directory) gets DIR. Throws
// std::runtime_error "Failed to create directory with error [%s]".
bool nlMakeDirs(const std::string& path, std::optional<std::string> applyPermissionsFromPath = std::nullopt);
// The file creators below never change the run state: in per-type mode they record
// the file's type in `report` (fileTypes) for the later pass, and the caller applies
// the report to the run (applyToRun, media/transferreport.h) once its files are made.
//
// Copies a file and gives it its type's mode (per-type mode: recorded in the report;
// global mode: at once). False (logged) when the copy fails.
bool nlCopyFile(const std::string& src, const std::string& dest, TransferReport& report,
                std::optional<NLFileType> type = std::nullopt, bool isExtraFile = false);
// Write a file whole and give it its type's mode. Throw std::runtime_error when
// the file cannot be written.
void stringToFile(const std::string& path, std::string_view content, TransferReport& report,
                  NLFileType type = NLFileType::TEXT, bool special = true);
void stringListToFile(const std::string& path, const std::vector<std::string>& lines, TransferReport& report,
                      NLFileType type = NLFileType::TEXT, bool special = true);
void writeETObjectToFile(const std::string& path, const xml::Element& root, TransferReport& report,
                         NLFileType type = NLFileType::TEXT, bool special = true);

}  // namespace dzv
