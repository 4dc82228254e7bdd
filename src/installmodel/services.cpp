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

extern char** environ;

namespace dzv {

namespace fs = std::filesystem;

namespace {

const char* const LIB_PATH_VARS[] = {"LD_LIBRARY_PATH", "LIBPATH", "SHLIB_PATH", "LD_LIBRARY64_PATH",
                                     "LD_LIBRARYN32_PATH"};

std::optional<std::string> envVar(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// A host path below the settable root.
std::string host(const std::string& path) { return hostPaths().rootPrefix + path; }

class SystemServiceManager : public ServiceManager {
public:
    CommandResult run(const std::vector<std::string>& argv) override {
        RunOptions opts;
        opts.timeout = std::chrono::minutes(5);
        return runInstallerCommand(argv, opts);
    }
};

class SystemProcessControl : public ProcessControl {
public:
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
    int signal(long pid, int sig) override { return ::kill(static_cast<pid_t>(pid), sig) == 0 ? 0 : errno; }
    void sleep(std::chrono::seconds s) override { std::this_thread::sleep_for(s); }
};

ServiceManager& serviceManager() {
    auto& s = serviceSettings();
    if (!s.serviceManager) s.serviceManager = systemServiceManager();
    return *s.serviceManager;
}

ProcessControl& processControl() {
    auto& s = serviceSettings();
    if (!s.processControl) s.processControl = systemProcessControl();
    return *s.processControl;
}

std::string serviceScript(const InstanceDirs& dirs) {
    return dirs.baseDir() + "/" + serviceSettings().serviceScript;
}

bool packageInstalled(const std::string& pkg, const std::string& instance) {
    try {
        return isPackageInstalled(pkg, instance);
    } catch (const std::exception&) {
        return false;
    }
}

// Runs one call of the instance's service tools.
CommandResult runServiceTool(const InstanceDirs& dirs, const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout, bool independent = false) {
    BaseCommandOptions o;
    o.loadInstance = true;
    o.timeout = timeout;
    o.independent = independent;
    if (independent && facts().is_linux && packageInstalled(IBMi_FS_PKG, dirs.instance)) o.useFiles = true;
    return runBaseCommand(argv, o);
}

std::string codeText(const CommandResult& r) {
    if (!r.started) return "False";
    if (r.timedOut) return fmt::format("{} (time limit reached)", r.exitCode);
    return std::to_string(r.exitCode);
}

// Disables the product's own ODBC library once the database drivers are installed.
void disableNLOdbc(const InstanceDirs& dirs) {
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
        return isTrue(inputs().get("dotNotStartServices"));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::shared_ptr<ServiceManager> systemServiceManager() { return std::make_shared<SystemServiceManager>(); }
std::shared_ptr<ProcessControl> systemProcessControl() { return std::make_shared<SystemProcessControl>(); }

ServiceSettings& serviceSettings() { return runContext().part<ServiceSettings>(); }

// ---- The instance worked on ----------------------------------------------------

std::optional<InstanceDirs> currentInstanceDirs() {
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

// ---- Environment ------------------------------------------------------------------

EnvMap currentEnvironment() {
    EnvMap env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return env;
}

EnvMap exportvariables(const std::string& installDir) {
    EnvMap vars;
    auto text = readFile(installDir + "/orvane_vm");
    if (!text) return vars;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty()) continue;
        std::string assignment = trim(line.substr(0, line.find(';')));
        auto eq = assignment.find('=');
        if (eq == std::string::npos) continue;
        std::string name = trim(assignment.substr(0, eq));
        if (name.empty()) continue;
        vars[name] = replaceAll(trim(assignment.substr(eq + 1)), "\"", "");
    }
    return vars;
}

void purifyLibPathInEnviron(EnvMap& env) {
    for (const char* var : LIB_PATH_VARS) {
        auto it = env.find(var);
        if (it == env.end()) continue;
        std::vector<std::string> kept;
        for (auto& entry : split(it->second, ":"))
            if (!entry.empty() && !startsWith(entry, "/tmp/.ovsetup")) kept.push_back(entry);
        it->second = join(kept, ":");
    }
}

void setLibraryPath(EnvMap& env, const std::string& baseDir) {
    std::vector<const char*> vars;
    if (facts().is_linux)
        vars = {"LD_LIBRARY_PATH"};
    else
        vars = {"LD_LIBRARYN32_PATH", "LD_LIBRARY_PATH", "SHLIB_PATH", "LIBPATH"};
    for (const char* var : vars) {
        std::vector<std::string> entries{baseDir};
        if (auto it = env.find(var); it != env.end())
            for (auto& e : split(it->second, ":"))
                if (!e.empty() && e != baseDir) entries.push_back(e);
        env[var] = join(entries, ":");
    }
}

void logEnvironmentVariables(const EnvMap& env) {
    std::string text = "\n\n****DUMP OF ENVIROMENT VARIABLES STARTS*****\n\n";
    for (const auto& [name, value] : env)
        text += fmt::format("{} = {}\n", name, isSecretName(name) ? "******" : value);
    text += "\n\n****DUMP OF ENVIROMENT VARIABLES ENDS*****\n\n";
    getLog().debug(text);
}

EnvMap productEnvironment(const InstanceDirs& dirs, bool loadInstance) {
    EnvMap env = currentEnvironment();
    if (loadInstance || !env.count("ORVANE_INST") || !env.count("ORVANE_VM"))
        for (auto& [name, value] : exportvariables(dirs.installDir)) env[name] = value;
    purifyLibPathInEnviron(env);
    if (fs::is_directory(dirs.baseDir()) || facts().is_darwin) setLibraryPath(env, dirs.baseDir());
    env["ODBCSYSINI"] = "/etc";
    auto path = env.find("PATH");
    env["PATH"] = (path == env.end() ? std::string() : path->second) + ":/opt/mssql-tools/bin";
    return env;
}

// ---- Product commands ---------------------------------------------------------

CommandResult runBaseCommand(const std::vector<std::string>& argv, const BaseCommandOptions& opts) {
    CommandResult result;
    const std::string shown = opts.cmdToLog.value_or(maskedCommandLineText(argv));
    if (argv.empty()) {
        getLog().error("Exception raised while running command:  \n Exception: empty command");
        return result;
    }
    auto [xok, xmsg] = chmodAddX(argv[0]);
    if (!xok) {
        getLog().error(xmsg);
        result.output = xmsg;
        return result;
    }
    EnvMap env;
    if (auto dirs = currentInstanceDirs()) {
        env = productEnvironment(*dirs, opts.loadInstance);
    } else {
        env = currentEnvironment();
        purifyLibPathInEnviron(env);
        env["ODBCSYSINI"] = "/etc";
        env["PATH"] += ":/opt/mssql-tools/bin";
    }
    if (opts.independent) {
        // Started from the launcher's environment, with the instance's settings on top.
        if (auto init = envVar("NL_INIT_ENV"); init && !init->empty()) {
            EnvMap start = environmentFromInitEnv(*init);
            for (const auto& [name, value] : env)
                if (!start.count(name) && (startsWith(name, "ORVANE") || name == "ODBCSYSINI"))
                    start[name] = value;
            for (const char* var : LIB_PATH_VARS)
                if (env.count(var)) start[var] = env[var];
            env = std::move(start);
        }
        cleanPathVariables(env);
    }
    getLog().info(opts.cmdToLog ? *opts.cmdToLog : fmt::format("Executing command:{}", shown));

    RunOptions ro;
    ro.cmdToLog = shown;
    ro.dirpath = opts.dirpath;
    ro.env = std::move(env);
    ro.outputToLog = false;
    ro.useFilesForStdOutErr = opts.useFiles;
    if (opts.useFiles) ro.outputFilesDir = instanceTempDirOfRun();
    ro.timeout = opts.timeout.value_or(serviceSettings().commandTimeout);
    ro.ownProcessGroup = opts.ownProcessGroup;
    CommandResult out = runInstallerCommand(argv, ro);
    if (!out.started) {
        getLog().error("Exception raised while running command: {} \n Exception: {}", shown,
                                   out.output.empty() ? "could not be started" : out.output);
        return result;
    }
    result.started = true;
    result.exitCode = out.exitCode;
    result.timedOut = out.timedOut;
    result.output = out.output;
    if (out.timedOut) {
        getLog().error("Command {} did not end within {} seconds and was stopped", shown,
                                   std::chrono::duration_cast<std::chrono::seconds>(ro.timeout).count());
        if (result.exitCode == 0) result.exitCode = -1;
    }
    if (!opts.doNotLog) getLog().info("Retcode:{} Output:{}", result.exitCode, result.output);
    return result;
}

// ---- Services -------------------------------------------------------------------

bool startServiceSuppressed() { return iequals(envVar("NL_START_SERVICE").value_or(""), "no"); }
bool stopServiceSuppressed() { return iequals(envVar("NL_STOP_SERVICE").value_or(""), "no"); }

std::vector<ServiceRow> parseServiceTable(const std::string& text) {
    std::vector<ServiceRow> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!startsWith(line, "|") || contains(line, "PID")) continue;
        auto fields = split(line, "|");
        if (fields.size() < 3) continue;
        ServiceRow row;
        row.name = trim(fields[1]);
        std::string pid = trim(fields[2]);
        if (!pid.empty() && pid != "N/A") row.pid = pid;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<ServiceRow>> readServiceTable(const InstanceDirs& dirs) {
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
    std::string first = trim(output.substr(0, output.find('\n')));
    auto n = parseInt(first);
    if (!n || *n < 0 || *n > 100) return -1;
    return static_cast<int>(*n);
}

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
    auto r = runServiceTool(dirs, {serviceScript(dirs), "-instance", dirs.instance, action},
                            serviceSettings().scriptTimeout, true);
    if (!r.ok()) {
        getLog().error(fmt::format(fmt::runtime(failureFormat), codeText(r), r.output));
        return false;
    }
    return true;
}

const std::string& romValue(std::string_view name) {
    static const std::string none;
    const RomStatus* s = romStatusByName(name);
    return s ? s->value : none;
}

}  // namespace

bool startServices() {
    auto dirs = currentInstanceDirs();
    if (dirs) disableNLOdbc(*dirs);
    if (startServiceSuppressed() || dontStartFromAnswers()) {
        getLog().info("User specified not to start Nerolith service.");
        return true;
    }
    if (!dirs) return false;
    if (serviceUpRate() == 100) {
        getLog().info("Nerolith service is already fully started. Skip starting again.");
        return true;
    }
    getLog().info("Starting services");
    bool ok = runServiceScript(*dirs, "start", "Start services return code is {} and output is {}");
    updateRomStatus(dirs->instance, romValue("ROM_REGISTER_HM"));
    return ok;
}

bool restartServices() {
    auto dirs = currentInstanceDirs();
    if (dirs) disableNLOdbc(*dirs);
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
        runState().PUSH_JOB_STATUS = QUPDATE_FAILED_TO_STOP_PROCESS;
        return false;
    };
    // The console's Java interface.
    if (auto lines = findProcessLines("nl.jar")) {
        for (const auto& line : *lines) {
            auto f = splitWords(line);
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
        auto lines = findProcessLines(dirs->installDir + "/");
        if (!lines) return std::nullopt;
        for (const auto& line : *lines)
            for (const auto& name : SIDB_PROCESS_NAMES_LIST)
                if (contains(line, name)) return true;
        return false;
    };
    auto running = sidbRunning();
    if (running.value_or(false)) {
        auto rows = readServiceTable(*dirs);
        if (!rows) return failStop("SIDB process did not stop in time.");
        for (const auto& row : *rows)
            if (contains(row.name, "nld") && row.pid)
                if (auto pid = parseInt(*row.pid); pid && *pid > 1) pc.signal(*pid, SIGKILL);
        for (int i = 0; i < 30 && running.value_or(false); ++i) {
            pc.sleep(std::chrono::seconds(30));
            running = sidbRunning();
        }
        if (running.value_or(true)) return failStop("SIDB process did not stop in time.");
    }
    if (runState().PKG_UNINSTALL) waitProcessDown("NLODS");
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
    if (facts().ROM || !isValidInstanceName(instance)) return;
    try {
        UnixRegistryHelper reg(instance);
        if (!reg.getRegistry(NLREG_ROLES_MANAGER, "nRolesProgressStatus")) return;
        std::vector<RegistryEntry> values{RegistryEntry{"nRolesProgressStatus", status}};
        if (status == romValue("ROM_DONE"))
            values.push_back(
                RegistryEntry{"nRolesInstallExitCode", std::to_string(runState().PUSH_JOB_STATUS)});
        reg.setRegistryValues(NLREG_ROLES_MANAGER, values);
    } catch (const std::exception& e) {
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
    if (daemons == 1 || daemons == 2) return JOB_STATUS_JOBS_NOT_RUNNING;
    auto chatter = readInstanceRegistryValue(dirs->instance, "Session", "nChatterFlag");
    if (chatter && trim(*chatter) == "1" &&
        !readInstanceRegistryValue(dirs->instance, "HubMaster", "sHMHOSTNAME")) {
        getLog().info("This is a decoupled install. Skip checking for running jobs.");
        return JOB_STATUS_JOBS_NOT_RUNNING;
    }
    const std::string tool = dirs->baseDir() + "/clientjobstatus";
    if (!existsNoFollow(tool)) return JOB_STATUS_JOBS_NOT_RUNNING;
    BaseCommandOptions o;
    o.loadInstance = true;
    o.timeout = serviceSettings().queryTimeout;
    auto r = runBaseCommand({tool}, o);
    if (!r.started || r.timedOut) return JOB_STATUS_JOBS_NOT_RUNNING;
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

// ---- Processes -----------------------------------------------------------------

std::vector<std::string> processListCommand() {
    const RunFacts& f = facts();
    if (f.is_freebsd || f.is_darwin) return {"ps", "-ax"};
    if (f.is_solaris && existsNoFollow(host("/etc/zones/index"))) {
        CommandSpec spec;
        spec.argv = {"zonename"};
        spec.timeout = std::chrono::seconds(30);
        CommandResult r = runCommand(spec);
        if (r.ok()) return {"ps", "-z", trim(r.output), "-f"};
        getLog().info("zonename command not found");
    }
    return {"ps", "-aef"};
}

namespace {

std::string resolved(const std::string& path) {
    std::error_code ec;
    auto p = fs::weakly_canonical(path, ec);
    if (ec) return path;
    std::string s = p.string();
    if (endsWith(path, "/") && !endsWith(s, "/")) s += "/";
    return s;
}

}  // namespace

std::optional<std::vector<std::string>> findProcessLines(const std::string& name) {
    auto text = processControl().list(processListCommand());
    if (!text) return std::nullopt;
    const std::string real = resolved(name);
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (contains(line, name) || contains(line, real)) lines.push_back(line);
    return lines;
}

bool isProcessRunning(const std::string& name) {
    auto lines = findProcessLines(name);
    return lines && !lines->empty();
}

bool waitProcessDown(const std::string& process, int timeout, int interval) {
    std::string name = process;
    if (!startsWith(name, "/"))
        if (auto dirs = currentInstanceDirs()) name = dirs->baseDir() + "/" + name;
    getLog().info("Waiting process {} to stop for 1 minute...", name);
    if (interval < 1) interval = 1;
    const int rounds = std::max(1, timeout / interval);
    for (int i = 0; i < rounds; ++i) {
        auto lines = findProcessLines(name);
        if (lines && lines->empty()) {
            getLog().info("processes {} are stopped.", name);
            return true;
        }
        processControl().sleep(std::chrono::seconds(interval));
    }
    getLog().error("processes {} did not stop in time.", name);
    return false;
}

bool killProcesses(const std::string& path, const std::vector<std::string>& doNotKillList, int sig) {
    const std::string given = path;
    const std::string real = resolved(path);
    ProcessControl& pc = processControl();
    const bool pidFirst = facts().is_freebsd || facts().is_darwin;

    std::optional<std::string> text = pc.list(processListCommand());
    // Wait (at most 600 seconds) while a driver build runs.
    for (int waited = 0; text && contains(*text, "linux_drv -i") && waited < 600; waited += 30) {
        getLog().info("Driver build in progress; waiting for it to end");
        pc.sleep(std::chrono::seconds(30));
        text = pc.list(processListCommand());
    }
    if (!text) return false;

    std::string javaPath = resolved(path);
    if (!endsWith(javaPath, "/")) javaPath += "/";
    javaPath += "jre/bin/java";

    std::vector<long> pids;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (trim(line).empty()) continue;
        std::string rest = replaceAll(replaceAll(line, real, ""), given, "");
        bool spared = std::any_of(doNotKillList.begin(), doNotKillList.end(),
                                  [&](const std::string& n) { return !n.empty() && contains(rest, n); });
        if (spared && !contains(line, javaPath)) {
            getLog().info("Excluding killing of {} ", line);
            continue;
        }
        if (!contains(line, real) && !contains(line, given)) continue;
        auto fields = splitWords(line);
        std::size_t idx = pidFirst ? 0 : 1;
        std::optional<long long> pid;
        if (fields.size() > idx) pid = parseInt(fields[idx]);
        if (!pid || *pid < 0) {
            getLog().error("Unable to get process ID out of the line {}", line);
            return false;
        }
        // Never the installer itself, nor a process group (0) or init (1).
        if (*pid <= 1 || *pid == ::getpid()) {
            getLog().info("Excluding killing of {} ", line);
            continue;
        }
        getLog().info(
            "Adding process with PID = [{}] in the list to be killed, process details = [{}]", *pid, line);
        pids.push_back(static_cast<long>(*pid));
    }
    bool killed = false;
    for (long pid : pids) {
        int err = pc.signal(pid, sig);
        if (err == ESRCH) continue;
        if (err != 0) {
            getLog().error("Unable to kill {}", pid);
            return false;
        }
        killed = true;
    }
    if (killed) {
        getLog().info("Process killed. Waiting for 10 secs.");
        pc.sleep(std::chrono::seconds(15));
    }
    return true;
}

// ---- Boot-time start-up ------------------------------------------------------------

std::optional<std::vector<std::string>> guessDefaultRunLevels() {
    const RunFacts& f = facts();
    if (f.is_ubuntu) return std::vector<std::string>{"2"};
    if (f.is_linux) return std::vector<std::string>{"3", "5"};
    std::vector<std::string> levels;
    if (auto inittab = readFile(host("/etc/inittab"))) {
        std::istringstream in(*inittab);
        for (std::string line; std::getline(in, line);) {
            if (!contains(line, "initdefault")) continue;
            auto fields = split(line, ":");
            if (fields.size() > 1 && !trim(fields[1]).empty()) levels.push_back(trim(fields[1]));
        }
    }
    if (!levels.empty()) return levels;
    auto dot = f.platformId.find('.');
    if (dot != std::string::npos) {
        std::string rel = f.platformId.substr(dot + 1);
        rel = rel.substr(0, rel.find('-'));
        if (auto n = parseInt(rel); n && *n >= 10) return std::vector<std::string>{"3"};
    }
    getLog().error("Unable to guess default run level");
    return std::nullopt;
}

bool createOrvaneStartupFile(const std::string& src, const std::string& dest) {
    auto text = readFile(src);
    if (!text) {
        getLog().error("Unable to read {}", src);
        return false;
    }
    const bool debian = existsNoFollow(host("/etc/debian_version"));
    std::string out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (startsWith(line, "# Default-Start:") && debian)
            line = replaceAll(line, "# Default-Start: 3 5", "# Default-Start: 2 3 5");
        else if (startsWith(line, "INST_ARG="))
            line = replaceAll(line, "INST_ARG=", "INST_ARG=all");
        else if (startsWith(line, "STARTUP_SCRIPT=no"))
            line = replaceAll(line, "STARTUP_SCRIPT=no", "STARTUP_SCRIPT=yes");
        out += line;
        out += '\n';
    }
    std::string dir = fs::path(dest).parent_path().string();
    if (!dir.empty() && !fs::is_directory(dir))
        if (auto r = guarded::makedirs(dir); !r) {
            getLog().error(r.error);
            return false;
        }
    if (auto r = guarded::writeFileAtomic(dest, out, 0755); !r) {
        getLog().error(r.error);
        return false;
    }
    return true;
}

namespace {

// Replaces `target` (a host path) with a copy of the start-up file.
bool placeScript(const std::string& startup, const std::string& target, mode_t mode) {
    const std::string t = host(target);
    if (existsNoFollow(t)) guarded::remove(t);
    auto text = readFile(startup);
    if (!text) {
        getLog().error("Unable to read {}", startup);
        return false;
    }
    std::string dir = fs::path(t).parent_path().string();
    if (!fs::is_directory(dir)) guarded::makedirs(dir);
    if (auto r = guarded::writeFileAtomic(t, *text, mode); !r) {
        getLog().error(r.error);
        return false;
    }
    guarded::chmod(t, mode);
    return true;
}

// A registration command: only a command that cannot be run counts as failing.
bool runRegistration(const std::vector<std::string>& argv, const char* failure) {
    CommandResult r = serviceManager().run(argv);
    if (!r.started) {
        getLog().error(failure);
        return false;
    }
    if (r.exitCode != 0)
        getLog().warning("{} returned {}: {}", join(argv, " "), r.exitCode, r.output);
    return true;
}

const char* const GENTOO_SCRIPT =
    "#!/sbin/runscript\n\n"
    "start() {\n"
    "    ebegin \"Starting ${SVCNAME}\"\n"
    "    /etc/init.d/Orvane start\n"
    "    eend $?\n"
    "}\n\n"
    "stop() {\n"
    "    ebegin \"Stopping ${SVCNAME}\"\n"
    "    /etc/init.d/Orvane stop\n"
    "    eend $?\n"
    "}\n";

}  // namespace

bool addStartupScript() {
    const RunFacts& f = facts();
    if (f.is_linux && startServiceSuppressed()) {
        getLog().info("User specified not to start service after install. Skipping...");
        return true;
    }
    if (!f.IS_ROOT_USER) {
        getLog().info("Non root user installation. Not adding any startup script");
        return true;
    }
    auto dirs = currentInstanceDirs();
    if (!dirs) return false;
    bool silClient = runState().IS_SIL_CLIENT;
    try {
        silClient = silClient || isTrue(inputs().get("isSILClient"));
    } catch (const std::exception&) {
    }
    const std::string startDir =
        (silClient && dirs->appDataDir) ? *dirs->appDataDir + "/Temp" : dirs->baseDir();
    const std::string startup = startDir + "/Orvane.startup";
    if (!createOrvaneStartupFile(serviceScript(*dirs), startup)) return false;

    // Forget the start-up files of an earlier install.
    const std::string listFile = startDir + "/startup_scripts";
    if (auto old = readFile(listFile)) {
        std::istringstream in(*old);
        for (std::string line; std::getline(in, line);) {
            line = trim(line);
            if (!line.empty() && startsWith(line, "/") && existsNoFollow(host(line)))
                guarded::remove(host(line));
        }
        guarded::remove(listFile);
    }
    std::vector<std::string> installed;
    auto writeList = [&]() {
        if (installed.empty()) return true;
        if (auto r = guarded::writeFileAtomic(listFile, join(installed, "\n") + "\n", 0644); !r) {
            getLog().error(r.error);
            return false;
        }
        return true;
    };

    if (f.is_redhat) {
        if (!placeScript(startup, "/etc/init.d/Orvane", 0754)) return false;
        runRegistration({"/sbin/chkconfig", "--del", "Orvane"}, "Failed to remove the Orvane startup script");
        CommandResult r = serviceManager().run({"/sbin/chkconfig", "--add", "Orvane"});
        if (!r.started || r.exitCode != 0) getLog().error("Failed to add the Orvane startup script");
        return true;
    }
    if (f.is_aix) {
        runRegistration({"rmitab", "nl_orvane"}, "Failed to remove the nl_orvane entry");
        runRegistration({"mkitab", "nl_orvane:2:wait:/etc/rc.orvane start"},
                        "Failed to add the nl_orvane entry");
        return placeScript(startup, "/etc/rc.orvane", 0755);
    }
    if (f.is_darwin) return true;
    if (f.is_freebsd) {
        if (!placeScript(startup, "/usr/local/etc/rc.d/Orvane.sh", 0755)) return false;
        installed.push_back("/usr/local/etc/rc.d/Orvane.sh");
        return writeList();
    }
    const bool insserv = existsNoFollow(host("/etc/insserv.conf")) &&
                         !existsNoFollow(host("/etc/init.d/.legacy-bootordering"));
    if (f.is_linux && (insserv || f.is_gentoo || f.is_ubuntu)) {
        for (const char* p : {"/etc/init.d/Orvane", "/etc/runlevels/default/Orvane"})
            if (existsNoFollow(host(p))) guarded::remove(host(p));
        if (!placeScript(startup, "/etc/init.d/Orvane", 0755)) return false;
        if (!f.is_gentoo) {
            std::vector<std::string> argv{"insserv", "Orvane"};
            if (f.is_ubuntu && existsNoFollow(host("/usr/lib/insserv/insserv")))
                argv[0] = "/usr/lib/insserv/insserv";
            if (!runRegistration(argv, "Failed to add startup scripts")) return false;
        }
        installed.push_back("/etc/init.d/Orvane");
        if (f.is_gentoo) {
            if (auto r = guarded::writeFileAtomic(host("/etc/init.d/orvane"), GENTOO_SCRIPT, 0755); !r) {
                getLog().error(r.error);
                return false;
            }
            if (!runRegistration({"rc-update", "add", "orvane"},
                                 "Could not add orvane script using rc-update"))
                return false;
            installed.push_back("/etc/init.d/orvane");
        }
        return writeList();
    }
    // System V run-level directories.
    auto levels = guessDefaultRunLevels();
    if (!levels) return false;
    std::vector<std::string> paths;
    if (f.is_linux) {
        for (const char* lvl : {"0", "6"})
            if (auto d = getRunLevelDir(lvl)) paths.push_back(*d + "/K01Orvane");
        for (const char* lvl : {"2", "4"})
            if (auto d = getRunLevelDir(lvl)) paths.push_back(*d + "/S99Orvane");
    }
    for (const auto& lvl : *levels) {
        auto d = getRunLevelDir(lvl);
        if (!d) {
            if (f.is_linux) continue;
            getLog().error("Unable to find directory for startup script run level : {}", lvl);
            return false;
        }
        paths.push_back(*d + "/S99Orvane");
        paths.push_back(*d + "/K99Orvane");
    }
    for (const auto& p : paths) {
        if (std::find(installed.begin(), installed.end(), p) != installed.end()) continue;
        if (!placeScript(startup, p, 0755)) return false;
        installed.push_back(p);
    }
    return writeList();
}

// ---- Names and interfaces ----------------------------------------------------------

namespace {

std::optional<std::string> canonicalName(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    std::optional<std::string> out;
    if (res->ai_canonname && *res->ai_canonname) out = std::string(res->ai_canonname);
    ::freeaddrinfo(res);
    return out;
}

std::optional<std::string> reverseName(const std::string& address) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        len = sizeof(sockaddr_in6);
    } else {
        return canonicalName(address);
    }
    char hostBuf[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, hostBuf, sizeof hostBuf, nullptr, 0,
                      NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(hostBuf);
}

std::string systemHostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

std::optional<std::string> hostnameCommand() {
    CommandSpec spec;
    spec.argv = {"hostname"};
    spec.timeout = std::chrono::seconds(30);
    spec.mergeStderr = false;
    CommandResult r = runCommand(spec);
    if (!r.ok()) return std::nullopt;
    std::string s = trim(r.output);
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::string> answerText(const char* name) {
    try {
        return inputs().text(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

HostNameSource& hostNameSource() {
    return runContext().part<HostNameSource>(
        [] { return HostNameSource{systemHostName, canonicalName, reverseName, hostnameCommand}; });
}

std::string getClientName() {
    if (facts().is_darwin) {
        CommandSpec spec;
        spec.argv = {"scutil", "--get", "LocalHostName"};
        spec.timeout = std::chrono::seconds(30);
        spec.mergeStderr = false;
        CommandResult r = runCommand(spec);
        if (r.ok() && !trim(r.output).empty()) return trim(r.output);
    }
    std::string name = hostNameSource().systemHostName();
    return name.substr(0, name.find('.'));
}

std::string getHostname() {
    auto& src = hostNameSource();
    auto laptop = answerText("configLaptop");
    if (laptop && (iequals(*laptop, "true") || *laptop == "1" || iequals(*laptop, "yes")))
        if (auto h = src.hostnameCommand(); h && !h->empty()) return *h;
    if (auto f = src.fqdn(src.systemHostName()); f && !f->empty()) return *f;
    if (auto h = src.hostnameCommand(); h && !h->empty()) return *h;
    getLog().error("Could not determine client host name");
    return "";
}

int isHostNameLoopBack(const std::string& name) {
    ResolveResult r = name2IP(name);
    if (!r.ok) {
        getLog().info("Unable determine if {} is resolves to localhost", name);
        return -1;
    }
    for (const auto& a : r.addresses) {
        if (a.family == IpFamily::V4 && startsWith(a.address, "127.")) return 1;
        if (a.family == IpFamily::V6 && startsWith(a.address, "::1")) return 1;
    }
    return 0;
}

std::optional<std::string> getClientHostName(const std::optional<std::string>& ip) {
    auto& src = hostNameSource();
    if (ip && !ip->empty()) {
        if (!src.addrName(*ip)) getLog().info("Given IP address doesnt resolve to a name");
        return *ip;
    }
    auto name = src.fqdn(src.systemHostName());
    if (!name || name->empty()) name = src.systemHostName();
    if (isHostNameLoopBack(*name) != 0) {
        getLog().info("hostname resolves to loop back address");
        return std::nullopt;
    }
    return name;
}

std::pair<std::string, std::string> setInterfaceFamily() {
    auto force = envVar("force_ipv4");
    auto suffix = envVar("ip_suffix");
    if (force && suffix) return {*force, *suffix};
    std::pair<std::string, std::string> out{"0", ""};
    auto fam = answerText("preferredIPFamily");
    if (fam && trim(*fam) == "1") out = {"1", "4"};
    if (fam && trim(*fam) == "2") out = {"2", "6"};
    ::setenv("force_ipv4", out.first.c_str(), 1);
    ::setenv("ip_suffix", out.second.c_str(), 1);
    return out;
}

namespace {

std::optional<std::vector<std::string>> interfaceAddresses(const std::string& program) {
    RunOptions o;
    o.dirpath = getPackageBinaryDir();
    EnvMap env = currentEnvironment();
    env["LC_MESSAGES"] = "C";
    o.env = env;
    o.timeout = std::chrono::minutes(2);
    CommandResult r = runInstallerCommand({"./" + program}, o);
    if (!r.started || r.timedOut || r.exitCode != 0 || contains(r.output, "ERR")) {
        getLog().error("Could not determine interfaces.");
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (auto& word :
         splitWords(replaceAll(replaceAll(replaceAll(r.output, "OK", " "), "\n", " "), "\r", " ")))
        if (!startsWith(toLower(word), "fe80")) out.push_back(word);
    return out;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> getListofInterfaces() {
    auto [force, suffix] = setInterfaceFamily();
    auto addrs = interfaceAddresses("get_iflist" + suffix);
    if (!addrs) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : *addrs) {
        auto name = hostNameSource().addrName(a);
        if (!name) getLog().info("Unable to resolve {} to a name", a);
        out.emplace_back(a, (name && *name != a) ? *name : "");
    }
    return out;
}

bool hasIPV6() {
    auto addrs = interfaceAddresses("get_iflist6");
    return addrs && !addrs->empty();
}

bool isThisFirstInstance() {
    auto instances = getInstalledInstances();
    if (!instances) return true;
    std::optional<std::string> mine = inputs().instance();
    for (const auto& i : *instances)
        if (!mine || i != *mine) return false;
    return true;
}

bool isLastInstance() { return isThisFirstInstance(); }

}  // namespace dzv
