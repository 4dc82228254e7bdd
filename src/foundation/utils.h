// Questions about this machine that many steps ask: which ports are reserved,
// how much space a directory has and whether it can be written, plus the
// installer's logged command runners and small helpers for names, values and
// files. Every answer is computed anew from the file system. The questions
// about installed instances (their registry values, packages, ports and
// directories) are in registry/instances.h.
//
// Key=value files are read with KvFile (foundation/kvfile.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/process.h"

namespace dzv {

// Fixed host files and directories this module reads; tests point them elsewhere.
struct HostPaths {
    std::string servicesFile = "/etc/services";
    std::string rootPrefix;  // prepended to the run-level directories ("" = the real root)
    std::string featureSwitchDir = "/tmp";
};
HostPaths& hostPaths();

// ---- Instances -------------------------------------------------------------

// True for "Instance" followed by exactly three digits.
bool isValidInstanceName(const std::string& name);

// <NLREG>/Orvane
std::string instancesRoot();
// <NLREG>/Orvane/<instance>
std::string instanceRegistryDir(const std::string& instance);

// The database agent packages among `pkgs`.
std::vector<std::string> user_selected_db_packages(const std::vector<std::string>& pkgs);
// Same, for a comma-separated text ("None" or "" is empty).
std::vector<std::string> user_selected_db_packages(const std::optional<std::string>& pkgs);

// The integer after "[TransactionID]=" in Config/update.ini three levels above `file`; 0 otherwise.
long long get_update_transid(const std::string& file);
// A helper script from the medium's update OS folder (see utils.cpp); nullopt when not found.
std::optional<std::string> get_script_from_media(const std::string& name, const std::string& updateOsId);
// First output line of NLFetchCommonDBGroup.sh -<pkg>... ; nullopt on any failure.
std::optional<std::string> get_common_unix_group(const std::vector<std::string>& dbpkgs);

// The cumulative update pack directory of `media` to use: the one named by
// HPK_NUMBER_TOBEINSTALLED when valid, else the single CU* directory, else among
// the CU* directories holding Config/CumulativeUpdatePackInstallMap.xml the one
// with the highest pack number (compared as numbers: CU10 after CU9).
// The full path, or nullopt when there is none.
std::optional<std::string> getLatestCUFolder(const std::string& media);

// ---- Ports -----------------------------------------------------------------

int getDefaultNLDPort();
int getStandByFailOverInstDefaultNLDPort();
// False for 8400-8403; else true when /etc/services names the port ("<port>/...").
bool isPortReserved(int port);

// ---- Directories and space -------------------------------------------------

std::string getDefaultInstallDirectory();
// Space available to an ordinary user on the file system of `path`, whole megabytes.
std::optional<long long> getFreeSpace(const std::string& path);

struct DirCheck {
    bool ok = false;
    std::optional<std::string> message;
};
// Creates the directory when missing, writes and removes checkdir.txt.
// With retMsg false a read-only file system answers no message.
DirCheck isDirWritable(const std::string& dir, bool retMsg = false);
// On resolved paths: 1 equal, 2 `dir` lies below `other`, 0 otherwise.
int isDirSameOrStartsWith(const std::string& dir, const std::string& other);
// True when the directory may be used (not NFS, or NFS that allows owner changes).
bool checkIfNFS(const std::string& dir);
std::string addBrandSubDirectory(const std::string& dir, const std::string& sub, bool ignoreNonEmpty = false);
// Every directory named `name` below `root` (not searching inside the ones found, not following links).
std::vector<std::string> findAllSubDirsWithName(const std::string& root, const std::string& name);
std::optional<std::string> getRunLevelDir(const std::string& level);
std::string getPackageBinaryDir();

// ---- Running commands ------------------------------------------------------

// Adds the owner's execute bit to an existing, non-executable program file.
std::pair<bool, std::string> chmodAddX(const std::string& program);

struct RunOptions {
    std::optional<std::string> cmdToLog;                    // logged instead of the command (masked secrets)
    std::optional<std::string> dirpath;                     // working directory of the child
    std::optional<std::map<std::string, std::string>> env;  // child's environment (else the installer's)
    bool outputToLog = true;
    // Output goes to tmpStdOut.txt/tmpStdErr.txt in the instance's temporary directory,
    // for programs that leave daemons holding their output open.
    bool useFilesForStdOutErr = false;
    // The directory of those files (the instance's temporary directory, see
    // instanceTempDirOfRun() in registry/instances.h); without it the program is not run.
    std::optional<std::string> outputFilesDir;
    std::chrono::milliseconds timeout{0};  // 0: no limit
    std::optional<std::string> stdinData;
    // Without `env`, the child gets the launcher's start-up environment (NL_INIT_ENV);
    // path lists are cleaned of empty, repeated and /tmp/.ovsetup entries.
    bool independent = false;
    bool ownProcessGroup = true;  // see CommandSpec::ownProcessGroup
};

// The logged run of one command description through the command runner
// (foundation/process.h): chmodAddX on argv[0], "Executing command: <shownAs or argv>",
// NL_INSTALLER_SESSION=yes on top of the environment, standard error kept apart and
// appended to `output`, "output = ..., retcode = ..." (only "retcode = ..." without
// `outputToLog`). Output files of the spec are removed after the run. Never throws.
CommandResult runLoggedCommand(CommandSpec spec, bool outputToLog = true);
// Sends the program's output to tmpStdOut.txt / tmpStdErr.txt in `dir` (the instance's
// temporary directory, instanceTempDirOfRun()); false, logged, without a directory.
bool outputThroughFiles(CommandSpec& spec, const std::optional<std::string>& dir);
// Logged program run through the command runner (runLoggedCommand): chmodAddX,
// "Executing command: ...", NL_INSTALLER_SESSION=yes, "output = ..., retcode = ...".
// The result's `output` is the standard output followed by the error output; a
// program that was not run has `started` false (see the log). Never throws.
CommandResult runInstallerCommand(const std::vector<std::string>& argv, const RunOptions& opts = {});
// runInstallerCommand with `independent` set.
CommandResult runIndependentCommand(const std::vector<std::string>& argv, const RunOptions& opts = {});
// The environment NL_INIT_ENV describes (empty map when unset).
std::map<std::string, std::string> environmentFromInitEnv(const std::string& initEnv);
void cleanPathVariables(std::map<std::string, std::string>& env);

// ---- Copying and files -----------------------------------------------------

bool CopyFile(const std::string& src, const std::string& dest, bool debug = false);
bool CopyDirectory(const std::string& src, const std::string& dest, bool debug = false,
                   bool removeDestDirIfExists = false, bool dontCopySymLinks = false);
bool moveFile(const std::string& src, const std::string& dest);
bool touchFile(const std::string& path);
std::vector<std::string> grepFile(const std::string& path, const std::string& text);
void chmodSilent(const std::string& path, unsigned mode);
void chownSilent(const std::string& path, unsigned uid, unsigned gid);

// ---- Names and values ------------------------------------------------------

std::string findinstalluser();
bool checkIfGroupExists(const std::optional<std::string>& name);
// A character outside tab, LF, CR, U+0020-U+D7FF and U+E000-U+FFFD (or bad UTF-8).
bool hasInvalidXMLChar(const std::string& text);
bool hasInvalidCharsInClientName(const std::optional<std::string>& name);
bool hasInvalidCharsInClientHostName(const std::optional<std::string>& name);
bool isValidIPV6address(const std::string& text);

enum class IpFamily { Any = 0, V4 = 1, V6 = 2 };
struct ResolvedAddress {
    IpFamily family;
    std::string address;
    bool operator==(const ResolvedAddress&) const = default;
};
struct ResolveResult {
    bool ok = false;
    std::vector<ResolvedAddress> addresses;  // IPv4 first, then IPv6; no repeats
    std::string error;
};
// preferredFamily: 0 either, 1 IPv4, 2 IPv6; any other value is an error.
ResolveResult name2IP(const std::string& name, int preferredFamily = 0);

// "20b" -> "20.2", "21" -> "21.0", unreadable -> "0.0".
std::string getSPMajorMinorVersion(const std::string& sp);
// "a.b.c" -> a*10000 + b*100 + c; nullopt when a part is not a number.
std::optional<long long> versionToNumber(const std::string& version);
// Random version-4 UUID, lower-case "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string getRandomGUID();
// 12 letters and digits from a cryptographically secure source.
std::string getRandomString();
std::vector<std::string> getUniqListItemsWithSameOrder(const std::vector<std::string>& list);
int getCPUCount();
std::string getByteOrder();
std::string getSOType();

}  // namespace dzv
