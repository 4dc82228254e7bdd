// The product environment of an instance and runBaseCommand, which runs the
// product's own commands in it.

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
#include "installmodel/services_detail.h"

// The POSIX process environment, read entry by entry by currentEnvironment.
extern char** environ;

namespace dzv {

namespace fs = std::filesystem;
using namespace services_detail;

namespace {

// Library search path variables of the various Unix loaders. Each is cleaned of setup temp entries
// and, in independent runs, carried into the launcher's environment.
const char* const LIB_PATH_VARS[] = {"LD_LIBRARY_PATH", "LIBPATH", "SHLIB_PATH", "LD_LIBRARY64_PATH",
                                     "LD_LIBRARYN32_PATH"};

}  // namespace

// ---- Environment ------------------------------------------------------------------

EnvMap currentEnvironment() {
    // Each entry is split at its first '=', so values may themselves contain '='. Entries without
    // '=' or with an empty name are dropped, and emplace keeps the first of any duplicate names.
    EnvMap env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return env;
}

// Parses the instance's orvane_vm file of shell-style assignments. For example,
// `ORVANE_VM="Inst001"; export ORVANE_VM` gives ORVANE_VM → Inst001: the text after the first ';'
// is dropped, the name and value are trimmed and every double quote is removed. Lines without '='
// or without a name are skipped, and a later assignment of the same name wins. A missing file
// gives an empty map.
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

// Only variables already present are touched. For example, "/tmp/.ovsetup1/lib::/usr/lib" becomes
// "/usr/lib". A variable left with no entries stays set, as an empty string.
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

// Puts baseDir first in each platform loader variable and drops empty entries and other copies of
// baseDir. For example, "/usr/lib:/opt/b" with baseDir "/opt/b" becomes "/opt/b:/usr/lib". A
// variable that was unset ends up holding baseDir alone.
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
    // The orvane_vm variables overwrite the inherited ones when the caller asks for it, or when
    // ORVANE_INST or ORVANE_VM is missing.
    EnvMap env = currentEnvironment();
    if (loadInstance || !env.count("ORVANE_INST") || !env.count("ORVANE_VM"))
        for (auto& [name, value] : exportvariables(dirs.installDir)) env[name] = value;
    // Cleaning comes before the prepend, so the base directory added next is kept. On macOS it is
    // added even when the directory does not exist.
    purifyLibPathInEnviron(env);
    if (fs::is_directory(dirs.baseDir()) || facts().is_darwin) setLibraryPath(env, dirs.baseDir());
    env["ODBCSYSINI"] = "/etc";
    auto path = env.find("PATH");
    // An absent PATH yields just ":/opt/mssql-tools/bin".
    env["PATH"] = (path == env.end() ? std::string() : path->second) + ":/opt/mssql-tools/bin";
    return env;
}

// ---- Product commands ---------------------------------------------------------

CommandResult runBaseCommand(CommandSpec spec, const BaseCommandOptions& opts) {
    // A default result (started false) is returned for an empty argv, a failed chmod (output then
    // holds the message) or a launch failure; otherwise the result carries the exit code, timeout
    // flag and output. The environment is the instance's product environment, or the cleaned
    // current one when no instance is known.
    CommandResult result;
    const bool shownGiven = spec.shownAs.has_value();
    // A caller-given shownAs is logged verbatim, without the "Executing command:" prefix;
    // otherwise the masked form of argv is logged. Either form is also passed on as shownAs.
    const std::string shown = spec.shownAs.value_or(maskedCommandLineText(spec.argv));
    if (spec.argv.empty()) {
        getLog().error("Exception raised while running command:  \n Exception: empty command");
        return result;
    }
    // Gives the program execute permission before it is run.
    auto [xok, xmsg] = chmodAddX(spec.argv[0]);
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
        // If PATH is unset, operator[] creates it empty first.
        env["PATH"] += ":/opt/mssql-tools/bin";
    }
    // When NL_INIT_ENV is set and non-empty, the environment is rebuilt from it. Of the computed
    // variables, only ORVANE* names and ODBCSYSINI that it lacks are added, while library path
    // variables always take the computed values. Path variables are cleaned in every independent
    // run.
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
    getLog().info(shownGiven ? shown : fmt::format("Executing command:{}", shown));

    spec.shownAs = shown;
    spec.env = std::move(env);
    // Zero means "use the configured commandTimeout", so this call has no way to request an
    // unlimited run.
    if (spec.timeout.count() == 0) spec.timeout = serviceSettings().commandTimeout;
    // Kept because spec is moved into the next call.
    const auto timeout = spec.timeout;
    CommandResult out = runLoggedCommand(std::move(spec), /*outputToLog=*/false);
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
                       std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
        // A timed-out run that reported exit code 0 gets -1, so callers checking the exit code do
        // not take it as success.
        if (result.exitCode == 0) result.exitCode = -1;
    }
    if (opts.logOutput) getLog().info("Retcode:{} Output:{}", result.exitCode, result.output);
    return result;
}

// The spec's timeout stays zero, so the configured command timeout applies.
CommandResult runBaseCommand(const std::vector<std::string>& argv, const BaseCommandOptions& opts) {
    CommandSpec spec;
    spec.argv = argv;
    return runBaseCommand(std::move(spec), opts);
}

}  // namespace dzv
