/*
 * Drives an instance's services: it works out the instance and its install directory from the
 * answers or the registry, runs the service script and svc_ctrl through runBaseCommand, and parses
 * their service table and up rate. Process listing and signalling go through a ProcessControl held
 * in the run's ServiceSettings, created as the system one on first use and otherwise replaceable.
 * Stopping combines the script with direct kills of leftover processes, and start, restart and
 * stop record roles manager progress in the instance registry afterwards. Most entry points
 * resolve the instance again on each call and give false, -1 or a not-running status when it is
 * unknown.
 */
#include "installmodel/services.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "installmodel/answers.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "foundation/runcontext.h"
#include "installmodel/services_detail.h"

namespace dzv {

namespace fs = std::filesystem;

namespace {

class SystemProcessControl : public ProcessControl {
public:
    // The listing runs with a two-minute limit and keeps stderr apart, so error text does not mix
    // into the lines callers match. Any failure is logged and gives nullopt.
    std::optional<std::string> list(const std::vector<std::string>& argv) override {
        CommandSpec spec;
        spec.argv = argv;
        spec.timeout = std::chrono::minutes(2);
        spec.mergeStderr = false;
        CommandResult r = runCommand(spec);
        if (!r.ok()) {
            getLog().error("Unable to list processes with {}: {} {}", join(argv, " "), r.error,
                                       r.errorOutput);
            return std::nullopt;
        }
        return r.output;
    }
    // errno is read right after the failed kill, so callers can tell ESRCH from other errors.
    int signal(long pid, int sig) override { return ::kill(static_cast<pid_t>(pid), sig) == 0 ? 0 : errno; }
};

}  // namespace

namespace services_detail {

// Tells an unset variable (nullopt) apart from an empty one.
std::optional<std::string> envVar(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// A host path below the settable root.
std::string host(const std::string& path) { return hostPaths().rootPrefix + path; }

// The system implementation is installed only when none is set, so a ProcessControl placed in the
// settings beforehand is kept and shared by all callers in the run.
ProcessControl& processControl() {
    auto& s = serviceSettings();
    if (!s.processControl) s.processControl = systemProcessControl();
    return *s.processControl;
}

std::string serviceScript(const InstanceDirs& dirs) {
    return dirs.baseDir() + "/" + serviceSettings().serviceScript;
}

}  // namespace services_detail

using namespace services_detail;

namespace {

bool packageInstalled(const std::string& pkg, const std::string& instance) {
    try {
        // Any std::exception from the lookup counts as not installed.
        return isPackageInstalled(pkg, instance);
    } catch (const std::exception&) {
        return false;
    }
}

// Runs one call of the instance's service tools.
CommandResult runServiceTool(const InstanceDirs& dirs, const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout, bool independent = false) {
    // For independent runs on Linux with IBMi_FS_PKG installed, output goes through files in the
    // run's temp directory. If that cannot be set up, nothing runs and a not-started result is
    // returned. The instance environment is always loaded.
    CommandSpec spec;
    spec.argv = argv;
    spec.timeout = timeout;
    if (independent && facts().is_linux && packageInstalled(IBMi_FS_PKG, dirs.instance) &&
        !outputThroughFiles(spec, instanceTempDirOfRun()))
        return {};
    BaseCommandOptions o;
    o.loadInstance = true;
    o.independent = independent;
    return runBaseCommand(std::move(spec), o);
}

std::string codeText(const CommandResult& r) {
    // Gives log text: "False" when the command never started, and the exit code with a note when
    // it timed out.
    if (!r.started) return "False";
    if (r.timedOut) return fmt::format("{} (time limit reached)", r.exitCode);
    return std::to_string(r.exitCode);
}

// Disables the product's own ODBC library once the database drivers are installed.
void disableNLOdbc(const InstanceDirs& dirs) {
    // Acts only when both the drivers' tar info file and libodbc.so exist. An older .disable file
    // is removed first so the move can take its place. Errors derived from std::exception are
    // ignored, so this step never stops the caller.
    try {
        const std::string base = dirs.baseDir();
        const std::string lib = base + "/libodbc.so";
        if (!existsNoFollow(base + "/mssql/nlmssql-drivers.tar" + NLTARINFOFILE_EXTENSION) ||
            !existsNoFollow(lib))
            return;
        const std::string disabled = lib + ".disable";
        if (existsNoFollow(disabled)) guarded::remove(disabled);
        if (guarded::move(lib, disabled)) getLog().info("NL ODBC disabled. Using MS ODBC.");
    } catch (const std::exception&) {
    }
}

bool dontStartFromAnswers() {
    try {
        // The key is spelled as the answers store it; a missing or failed read gives false.
        return isTrue(inputs().get("dotNotStartServices"));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

CommandResult ServiceManager::run(const std::vector<std::string>& argv) const {
    RunOptions opts;
    // Uses the manager's own timeout field for the installer command.
    opts.timeout = timeout;
    return runInstallerCommand(argv, opts);
}

// ServiceManager and ServiceSettings are per-run parts of the run context, so a change made by one
// caller is seen by every other.
ServiceManager& serviceManager() { return runContext().part<ServiceManager>(); }

std::shared_ptr<ProcessControl> systemProcessControl() { return std::make_shared<SystemProcessControl>(); }

ServiceSettings& serviceSettings() { return runContext().part<ServiceSettings>(); }

// ---- The instance worked on ----------------------------------------------------

std::optional<InstanceDirs> currentInstanceDirs() {
    // The instance is taken from the answers' instance, then the "instance" answer, then the run
    // state's setup instance, each accepted only when valid. The answers' installDir and
    // appDataDir are used only when the answers' own instance is the chosen one; otherwise
    // dORVANEHOME is read from the registry.
    InstanceDirs d;
    try {
        Answers& a = inputs();
        std::optional<std::string> inst = a.instance();
        if (!inst) inst = a.text("instance");
        if (!inst || !isValidInstanceName(*inst)) inst = runState().SETUP_INSTANCE;
        if (!inst || !isValidInstanceName(*inst)) {
            getLog().error("The instance to work on is not known");
            return std::nullopt;
        }
        d.instance = *inst;
        std::optional<std::string> dir;
        if (a.instance() == inst) {
            dir = a.text("installDir");
            d.appDataDir = a.text("appDataDir");
        }
        if (!dir) dir = readInstanceRegistryValue(*inst, "Base", "dORVANEHOME");
        // The install directory must be absolute.
        if (!dir || dir->empty() || (*dir)[0] != '/') {
            getLog().error("The install directory of {} is not known", *inst);
            return std::nullopt;
        }
        while (dir->size() > 1 && dir->back() == '/') dir->pop_back();
        d.installDir = *dir;
        if (d.appDataDir && d.appDataDir->empty()) d.appDataDir.reset();
    } catch (const std::exception& e) {
        getLog().error("The instance to work on is not known: {}", e.what());
        return std::nullopt;
    }
    return d;
}


// ---- Services -------------------------------------------------------------------

bool startServiceSuppressed() { return iequals(envVar("NL_START_SERVICE").value_or(""), "no"); }
// Like the start check, only the value "no", in any letter case, suppresses; an unset variable or
// any other value does not.
bool stopServiceSuppressed() { return iequals(envVar("NL_STOP_SERVICE").value_or(""), "no"); }

std::vector<ServiceRow> parseServiceTable(const std::string& text) {
    std::vector<ServiceRow> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Table rows begin with '|'. Any row containing "PID", such as the header, is dropped.
        if (!startsWith(line, "|") || contains(line, "PID")) continue;
        auto fields = split(line, "|");
        if (fields.size() < 3) continue;
        ServiceRow row;
        // Field 0 is the empty text before the leading '|'. For example, "| nlcvd | 4312 |" gives
        // the name "nlcvd" and the pid "4312", while "N/A" or an empty cell leaves the pid unset.
        row.name = trim(fields[1]);
        std::string pid = trim(fields[2]);
        if (!pid.empty() && pid != "N/A") row.pid = pid;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<ServiceRow>> readServiceTable(const InstanceDirs& dirs) {
    // Uses the query timeout; a failed or timed-out run gives nullopt.
    auto r = runServiceTool(dirs, {serviceScript(dirs), "-focus", dirs.instance, "-list"},
                            serviceSettings().queryTimeout);
    if (!r.ok()) {
        getLog().error("Unable to read the service table: return code {}, output {}", codeText(r),
                                   r.output);
        return std::nullopt;
    }
    return parseServiceTable(r.output);
}

int parseUpRate(const std::string& output) {
    // Only the first line counts, and it must be an integer from 0 to 100. For example, "75\nmore"
    // gives 75, while "101" or "n/a" gives -1.
    std::string first = trim(output.substr(0, output.find('\n')));
    auto n = parseInt(first);
    if (!n || *n < 0 || *n > 100) return -1;
    return static_cast<int>(*n);
}

// Gives -1 for an unknown instance, a failed run or unreadable output. Callers test for exactly
// 100 or exactly 0, so -1 makes them go ahead with the script.
int serviceUpRate() {
    auto dirs = currentInstanceDirs();
    if (!dirs) return -1;
    auto r = runServiceTool(*dirs, {dirs->baseDir() + "/svc_ctrl", "-focus", dirs->instance, "-status"},
                            serviceSettings().queryTimeout);
    if (!r.ok()) return -1;
    int rate = parseUpRate(r.output);
    if (rate < 0) getLog().warning("Unable to read the service up rate from: {}", r.output);
    return rate;
}

namespace {

bool runServiceScript(const InstanceDirs& dirs, const std::string& action, const char* failureFormat) {
    // Runs the script as an independent command with the script timeout. failureFormat is
    // formatted at run time and needs two {} fields, for the code text and the output.
    auto r = runServiceTool(dirs, {serviceScript(dirs), "-instance", dirs.instance, action},
                            serviceSettings().scriptTimeout, true);
    if (!r.ok()) {
        getLog().error(fmt::format(fmt::runtime(failureFormat), codeText(r), r.output));
        return false;
    }
    return true;
}

const std::string& romValue(std::string_view name) {
    // The static gives the empty fallback a lasting address, so the returned reference stays valid
    // after the call.
    static const std::string none;
    const RomStatus* s = romStatusByName(name);
    return s ? s->value : none;
}

}  // namespace

bool startServices() {
    auto dirs = currentInstanceDirs();
    // The ODBC switch comes before the suppression check, so it happens even when starting is
    // suppressed.
    if (dirs) disableNLOdbc(*dirs);
    if (startServiceSuppressed() || dontStartFromAnswers()) {
        getLog().info("User specified not to start Nerolith service.");
        return true;
    }
    if (!dirs) return false;
    // Only a rate of exactly 100 skips the script; a partial rate or -1 still runs it.
    if (serviceUpRate() == 100) {
        getLog().info("Nerolith service is already fully started. Skip starting again.");
        return true;
    }
    getLog().info("Starting services");
    bool ok = runServiceScript(*dirs, "start", "Start services return code is {} and output is {}");
    // The roles manager status is updated even when the script failed.
    updateRomStatus(dirs->instance, romValue("ROM_REGISTER_HM"));
    return ok;
}

bool restartServices() {
    auto dirs = currentInstanceDirs();
    if (dirs) disableNLOdbc(*dirs);
    // Only the environment variable is checked here, not the answers. When it suppresses starting,
    // the services are stopped instead and the stop result is returned.
    if (startServiceSuppressed()) {
        getLog().info("User specified not to start Nerolith service.");
        return stopOrvane();
    }
    if (!dirs) return false;
    getLog().info("Restarting services");
    bool ok = runServiceScript(*dirs, "restart", "Restart services return code is {} and output is {}");
    updateRomStatus(dirs->instance, romValue("ROM_REGISTER_HM"));
    return ok;
}

bool stopOrvane() {
    // Suppression is checked before the instance lookup, so it reports success even with no known
    // instance.
    if (stopServiceSuppressed()) {
        getLog().info("User specified not to stop Nerolith service.");
        return true;
    }
    auto dirs = currentInstanceDirs();
    if (!dirs) return false;
    if (serviceUpRate() == 0) {
        getLog().info("Nerolith service is already fully stopped. Skip stopping again.");
        return true;
    }
    bool ok = runServiceScript(*dirs, "stop", "Stop services return code is {} and output is {}");
    updateRomStatus(dirs->instance, romValue("ROM_INSTALL"));
    return ok;
}

// Returns 0 when any row has a PID, 2 when the table was read but no row has one (an empty table
// included), and 1 for an unknown instance or a failed read.
int CheckIfDaemonsRunning() {
    auto dirs = currentInstanceDirs();
    if (!dirs) return 1;
    auto rows = readServiceTable(*dirs);
    if (!rows) return 1;
    for (const auto& row : *rows)
        if (row.pid) return 0;
    return 2;
}

bool isOrvaneServiceUp(const std::string& name) {
    auto dirs = currentInstanceDirs();
    if (!dirs) return false;
    auto rows = readServiceTable(*dirs);
    if (!rows) return false;
    for (const auto& row : *rows)
        if (row.name == name && row.pid) return true;
    return false;
}

// The order is: kill the nl.jar Java processes, run the stop script if any daemon shows a PID,
// wait for the deduplication database processes, wait for NLODS on package uninstall, and finally
// send SIGTERM to what still runs from the install directory, except NO_KILL_PROCESSES. A failed
// stop script only warns; the later steps decide the result.
bool stopServices() {
    if (stopServiceSuppressed()) {
        getLog().info("User specified not to stop Nerolith service.");
        return true;
    }
    auto dirs = currentInstanceDirs();
    if (!dirs) return false;
    getLog().info("Stopping services");
    ProcessControl& pc = processControl();
    auto failStop = [](const char* msg) {
        getLog().error(msg);
        // Records the failure in the run state for the job status report.
        runState().PUSH_JOB_STATUS = QUPDATE_FAILED_TO_STOP_PROCESS;
        return false;
    };
    // The console's Java interface.
    if (auto lines = findProcessLines("nl.jar")) {
        for (const auto& line : *lines) {
            auto f = splitWords(line);
            // Uses the same PID column rule as killProcesses. A failed listing skips this step,
            // and signal errors are ignored.
            std::size_t idx = (facts().is_freebsd || facts().is_darwin) ? 0 : 1;
            if (f.size() > idx)
                if (auto pid = parseInt(f[idx]); pid && *pid > 1 && *pid != ::getpid())
                    pc.signal(*pid, SIGKILL);
        }
    }
    if (CheckIfDaemonsRunning() == 0 && !stopOrvane())
        getLog().warning("The service script did not stop the services");

    // Deduplication database processes.
    auto sidbRunning = [&]() -> std::optional<bool> {
        // The trailing slash limits matches to processes under the install directory.
        auto lines = findProcessLines(dirs->installDir + "/");
        if (!lines) return std::nullopt;
        for (const auto& line : *lines)
            for (const auto& name : SIDB_PROCESS_NAMES_LIST)
                if (contains(line, name)) return true;
        return false;
    };
    auto running = sidbRunning();
    // A failed listing counts as not running here.
    if (running.value_or(false)) {
        auto rows = readServiceTable(*dirs);
        if (!rows) return failStop("SIDB process did not stop in time.");
        for (const auto& row : *rows)
            if (contains(row.name, "nld") && row.pid)
                if (auto pid = parseInt(*row.pid); pid && *pid > 1) pc.signal(*pid, SIGKILL);
        // Polls at most 30 times at 30-second intervals, about 15 minutes.
        for (int i = 0; i < 30 && running.value_or(false); ++i) {
            sleepFor(std::chrono::seconds(30));
            running = sidbRunning();
        }
        // After the wait, a failed listing counts as still running.
        if (running.value_or(true)) return failStop("SIDB process did not stop in time.");
    }
    if (runState().PKG_UNINSTALL) waitProcessDown("NLODS");
    // SIGTERM is used here, unlike the SIGKILL used earlier.
    if (!killProcesses(dirs->installDir + "/", NO_KILL_PROCESSES, SIGTERM)) {
        runState().PUSH_JOB_STATUS = QUPDATE_FAILED_TO_STOP_PROCESS;
        return false;
    }
    return true;
}

bool createOrvaneServices(const std::string& name, const std::string& binary) {
    auto dirs = currentInstanceDirs();
    if (!dirs) return false;
    getLog().info("Creating {} service", name);
    // The query timeout applies to creating a service.
    auto r = runServiceTool(
        *dirs, {dirs->baseDir() + "/svc_ctrl", "-focus", dirs->instance, "-create", name, binary},
        serviceSettings().queryTimeout);
    if (!r.ok()) {
        getLog().error("Retcode:{} and Output:{}", codeText(r), r.output);
        return false;
    }
    return true;
}

bool removeOrvaneServices(const std::string& name) {
    auto dirs = currentInstanceDirs();
    if (!dirs) return false;
    getLog().info("Removing {} service", name);
    // The query timeout applies to removing a service.
    auto r = runServiceTool(*dirs, {dirs->baseDir() + "/svc_ctrl", "-focus", dirs->instance, "-remove", name},
                            serviceSettings().queryTimeout);
    if (!r.ok()) {
        getLog().error("Retcode:{} and Output:{}", codeText(r), r.output);
        return false;
    }
    return true;
}

bool createNLFWDService() {
    auto dirs = currentInstanceDirs();
    if (!dirs) return false;
    const std::string binary = dirs->baseDir() + "/nlfwd";
    // Success with nothing done when the nlfwd binary is absent.
    if (!existsNoFollow(binary)) return true;
    if (auto text = readFile(instanceRegistryDir(dirs->instance) + "/Services/.properties")) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            if (contains(line, binary)) return true;
    }
    if (!createOrvaneServices("nlfwd", binary)) {
        getLog().error("Failed to create nlfwd service");
        return false;
    }
    return true;
}

void updateRomStatus(const std::string& instance, const std::string& status) {
    // Nothing is done in ROM runs or for invalid instance names.
    if (facts().ROM || !isValidInstanceName(instance)) return;
    try {
        UnixRegistryHelper reg(instance);
        // Only an existing nRolesProgressStatus value is updated; none is created.
        if (!reg.getRegistry(NLREG_ROLES_MANAGER, "nRolesProgressStatus")) return;
        std::vector<RegistryEntry> values{RegistryEntry{"nRolesProgressStatus", status}};
        // Reaching the ROM_DONE status also records the run's PUSH_JOB_STATUS as the exit code.
        if (status == romValue("ROM_DONE"))
            values.push_back(
                RegistryEntry{"nRolesInstallExitCode", std::to_string(runState().PUSH_JOB_STATUS)});
        reg.setRegistryValues(NLREG_ROLES_MANAGER, values);
    } catch (const std::exception& e) {
        // A registry failure is only logged, so status updates never fail the caller.
        getLog().warning("Could not record the roles manager status {}: {}", status, e.what());
    }
}

void updateRomStatus(const std::string& status) {
    if (auto dirs = currentInstanceDirs()) updateRomStatus(dirs->instance, status);
}

int checkForRunningJobs() {
    auto dirs = currentInstanceDirs();
    if (!dirs) return JOB_STATUS_JOBS_NOT_RUNNING;
    int daemons = CheckIfDaemonsRunning();
    // Daemon codes 1 (unknown) and 2 (none running) both count as no jobs.
    if (daemons == 1 || daemons == 2) return JOB_STATUS_JOBS_NOT_RUNNING;
    auto chatter = readInstanceRegistryValue(dirs->instance, "Session", "nChatterFlag");
    // A chatter flag of "1" with no hub master host name is treated as a decoupled install.
    if (chatter && trim(*chatter) == "1" &&
        !readInstanceRegistryValue(dirs->instance, "HubMaster", "sHMHOSTNAME")) {
        getLog().info("This is a decoupled install. Skip checking for running jobs.");
        return JOB_STATUS_JOBS_NOT_RUNNING;
    }
    const std::string tool = dirs->baseDir() + "/clientjobstatus";
    if (!existsNoFollow(tool)) return JOB_STATUS_JOBS_NOT_RUNNING;
    CommandSpec spec;
    spec.argv = {tool};
    spec.timeout = serviceSettings().queryTimeout;
    BaseCommandOptions o;
    o.loadInstance = true;
    auto r = runBaseCommand(std::move(spec), o);
    // A run that failed to start or timed out counts as no jobs.
    if (!r.started || r.timedOut) return JOB_STATUS_JOBS_NOT_RUNNING;
    // The tool's exit code 2 means jobs running and 1 means unknown; 0 and any other code mean no
    // jobs.
    switch (r.exitCode) {
        case 2:
            getLog().info("Jobs are running for this client.");
            return JOB_STATUS_JOBS_RUNNING;
        case 1:
            getLog().info("Cannot determine if jobs are running.");
            return JOB_STATUS_NOT_KNOWN;
        case 0:
            getLog().info("Jobs are not running for this client.");
            return JOB_STATUS_JOBS_NOT_RUNNING;
        default:
            return JOB_STATUS_JOBS_NOT_RUNNING;
    }
}

}  // namespace dzv
