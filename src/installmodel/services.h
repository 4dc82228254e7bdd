// The services of an instance, the processes that run from its install
// directory, and this machine's names.
//
// The installer never runs the product's daemons itself: every instance has
// its own service tools in <install dir>/Base (the service script, `svc_ctrl`),
// and this module drives them through the command runner with a time limit.
// It also installs the boot-time start-up script on each kind of init system,
// stops what runs from an install directory before binaries are replaced, and
// runs product commands with the instance's environment.
//
// Every program runs through the run's one command runner (foundation/process.h;
// tests put the recording runner in), the system service manager's
// registration commands (chkconfig, insserv, rc-update, mkitab, ...) too.
// ProcessControl lists processes and sends signals (a seam for the signals);
// waits sleep on the run's clock (foundation/clock.h). The fixed host paths
// are read below hostPaths().rootPrefix (foundation/utils.h).
//
// Product commands get their environment as an explicit map for the child; the
// installer's own environment is left alone (worker threads share it).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utils.h"

namespace dzv {

// ---- Seams -------------------------------------------------------------------

// Runs the system service manager's registration commands.
// The system service manager: its registration commands run through the
// command runner, each within `timeout`. A slot of the run context.
class ServiceManager {
public:
    std::chrono::milliseconds timeout{5 * 60 * 1000};
    CommandResult run(const std::vector<std::string>& argv) const;
};
ServiceManager& serviceManager();

// Lists processes and sends signals.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // Output of the process list command; nullopt when it cannot be run or fails.
    virtual std::optional<std::string> list(const std::vector<std::string>& argv) = 0;
    // 0, or the errno of kill(2).
    virtual int signal(long pid, int sig) = 0;
};

// The real one: the command runner with a time limit, kill(2).
std::shared_ptr<ProcessControl> systemProcessControl();

struct ServiceSettings {
    std::string serviceScript = "Orvane";                     // the brand's service script in Base
    std::chrono::milliseconds scriptTimeout{30 * 60 * 1000};  // start, stop, restart
    std::chrono::milliseconds queryTimeout{5 * 60 * 1000};    // -list, -status, -create, -remove
    std::chrono::milliseconds commandTimeout{0};              // other product commands (0: none)
    std::shared_ptr<ProcessControl> processControl;           // null: systemProcessControl()
};
// Process-wide; tests replace the seams and shorten the limits.
ServiceSettings& serviceSettings();

// ---- The instance worked on ----------------------------------------------------

struct InstanceDirs {
    std::string instance;
    std::string installDir;
    std::optional<std::string> appDataDir;
    std::string baseDir() const { return installDir + "/Base"; }
};
// From the answers (inputs()), else the run state's SETUP_INSTANCE with its
// registry; nullopt (logged) when the instance or its install directory is unknown.
std::optional<InstanceDirs> currentInstanceDirs();

// ---- Environment of product commands --------------------------------------------

using EnvMap = std::map<std::string, std::string>;

// The installer's current environment.
EnvMap currentEnvironment();
// Variables of <install dir>/orvane_vm: per non-empty line the text before the
// first ";", split at the first "=", double quotes removed from the value.
EnvMap exportvariables(const std::string& installDir);
// Drops empty entries and entries beginning "/tmp/.ovsetup" from the library paths.
void purifyLibPathInEnviron(EnvMap& env);
// Puts `baseDir` first on the library path(s) of the platform.
void setLibraryPath(EnvMap& env, const std::string& baseDir);
// Logs every variable sorted by name, secrets masked.
void logEnvironmentVariables(const EnvMap& env);
// The environment a product command runs with: the installer's, the instance's
// variables (always with `loadInstance`, else only when ORVANE_INST or ORVANE_VM is
// missing), cleaned library paths with Base first, ODBCSYSINI=/etc and
// ":/opt/mssql-tools/bin" appended to PATH.
EnvMap productEnvironment(const InstanceDirs& dirs, bool loadInstance = false);

// ---- Product commands ---------------------------------------------------------

// What a product command adds to a command description: the rest (working directory,
// time limit, shown text, output files, process group) is the CommandSpec's.
struct BaseCommandOptions {
    bool loadInstance = false;  // always load the instance's variables
    bool independent = false;   // start from the launcher's environment (NL_INIT_ENV)
    bool logOutput = true;      // "Retcode:... Output:..." in the log (off for outputs holding secrets)
};
// Runs a product program with the instance's environment (productEnvironment, which
// replaces `spec.env`) through the logged runner (runLoggedCommand); logs
// "Executing command:%s" (or `spec.shownAs` as it stands) and "Retcode:%s Output:%s".
// A `spec.timeout` of 0 takes the product's default, serviceSettings().commandTimeout.
CommandResult runBaseCommand(CommandSpec spec, const BaseCommandOptions& opts = {});
CommandResult runBaseCommand(const std::vector<std::string>& argv, const BaseCommandOptions& opts = {});

// ---- Services -------------------------------------------------------------------

// NL_START_SERVICE / NL_STOP_SERVICE set to "no" (any case).
bool startServiceSuppressed();
bool stopServiceSuppressed();

struct ServiceRow {
    std::string name;
    std::optional<std::string> pid;  // none for "N/A" (not running)
};
// Rows of the service table ("|"-lines without the "PID" header).
std::vector<ServiceRow> parseServiceTable(const std::string& text);
// The service table of the instance; nullopt when it cannot be read.
std::optional<std::vector<ServiceRow>> readServiceTable(const InstanceDirs& dirs);
// The first line of `svc_ctrl -status` as a number 0..100; -1 for any failure.
int parseUpRate(const std::string& output);

bool startServices();
bool restartServices();
bool stopOrvane();
bool stopServices();
int serviceUpRate();
// 0: at least one service runs; 2: none runs; 1: the table could not be read.
int CheckIfDaemonsRunning();
bool isOrvaneServiceUp(const std::string& name);
bool createOrvaneServices(const std::string& name, const std::string& binary);
bool removeOrvaneServices(const std::string& name);
bool createNLFWDService();

// Records a roles-manager status value ("2060") in RolesManager/nRolesProgressStatus
// when not in ROM mode and the instance already has that value; for ROM_DONE also
// nRolesInstallExitCode = PUSH_JOB_STATUS.
void updateRomStatus(const std::string& instance, const std::string& status);
void updateRomStatus(const std::string& status);

// 0 no job runs (or it cannot matter), 1 cannot tell, 2 jobs run.
int checkForRunningJobs();

// ---- Processes -----------------------------------------------------------------

std::vector<std::string> processListCommand();
// Process lines containing `name` (as given or resolved); nullopt when the list fails.
std::optional<std::vector<std::string>> findProcessLines(const std::string& name);
bool isProcessRunning(const std::string& name);
bool waitProcessDown(const std::string& process, int timeout = 60, int interval = 3);
// Sends `sig` to every process running from `path`, sparing the names of
// `doNotKillList` (unless the line is the instance's Java).
bool killProcesses(const std::string& path, const std::vector<std::string>& doNotKillList = {}, int sig = 9);

// ---- Boot-time start-up ------------------------------------------------------------

std::optional<std::vector<std::string>> guessDefaultRunLevels();
// Copies the service script to `dest` with the start-up edits.
bool createOrvaneStartupFile(const std::string& src, const std::string& dest);
bool addStartupScript();

// ---- Names and interfaces ----------------------------------------------------------

// Where the names come from (the system's name and resolver calls), a slot of
// the run context; tests replace them. The `hostname` program runs through the
// command runner like every other.
struct HostNameSource {
    std::function<std::string()> systemHostName;                             // gethostname
    std::function<std::optional<std::string>(const std::string&)> fqdn;      // canonical name of a host
    std::function<std::optional<std::string>(const std::string&)> addrName;  // reverse lookup
};
HostNameSource& hostNameSource();

std::string getClientName();
std::string getHostname();
std::optional<std::string> getClientHostName(const std::optional<std::string>& ip = std::nullopt);
// 1 loop-back, 0 not, -1 cannot be resolved.
int isHostNameLoopBack(const std::string& name);
// (force_ipv4, ip_suffix), also stored in the answers' environment record.
std::pair<std::string, std::string> setInterfaceFamily();
// Address -> fully qualified name ("" when unresolved); nullopt when unknown.
std::optional<std::vector<std::pair<std::string, std::string>>> getListofInterfaces();
bool hasIPV6();
bool isThisFirstInstance();
bool isLastInstance();

}  // namespace dzv
