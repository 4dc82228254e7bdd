/*
 * Post-install steps that run once the package files are in place: sub-system directories, command
 * tools in the system's bin directories, desktop and browser links, profile lines, the Redis
 * server, web console scripts, certificate import, driver add and delete, copies driven by the
 * multi-destination XML configuration, the MongoDB administrator and event prepopulation. The
 * postinstallwork helpers read answers, find the current instance's directories and registry, and
 * run programs with time limits taken from PostInstallSettings. Flags in runState() (install,
 * upgrade, uninstall, update, service pack and the patched flags) pick the branch each step takes,
 * and some steps write results back into it. Hooks held in the settings (copyBrandFiles,
 * updateDetectScript, runDatabaseQuery) must be set by the program, or the steps that use them log
 * an error.
 */
#include "install/postinstall.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/platforminfo.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "install/recordinputs.h"
#include "installmodel/answers.h"
#include "installmodel/passwords.h"
#include "installmodel/permissions.h"
#include "install/postinstallwork.h"
#include "installmodel/services.h"
#include "media/filehandler.h"
#include "media/installmedia.h"
#include "media/packageids.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "foundation/runcontext.h"

namespace fs = std::filesystem;

namespace dzv {

// The settings live as one part of the run context, so every step sees the same timeouts, home
// directory and hooks.
PostInstallSettings& postInstallSettings() { return runContext().part<PostInstallSettings>(); }

namespace postinstallwork {

// ---- Small helpers ------------------------------------------------------------------

// Something stands at the path (also a dangling link).
bool anythingAt(const std::string& path) { return pathExists(path) || isLink(path); }
// Uses access(2), so a missing path also counts as not writable.
bool writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// A flag missing from PATCHED_FLAGS counts as not patched; only a present flag set to true returns
// true.
bool patched(const std::string& flag) {
    const auto& flags = runState().PATCHED_FLAGS;
    auto it = flags.find(flag);
    return it != flags.end() && it->second;
}

// Any exception from inputs().get turns into a none value, so an unknown answer name reads the
// same as an unset one.
AnswerValue answer(const std::string& name) {
    try {
        return inputs().get(name);
    } catch (const std::exception&) {
        return answerNone();
    }
}
std::optional<std::string> answerStr(const std::string& name) {
    auto v = answer(name);
    if (isNone(v)) return std::nullopt;
    std::string t = toText(v);
    // The text "None" is treated like an empty answer, so both give nullopt.
    if (t.empty() || t == "None") return std::nullopt;
    return t;
}
// A list answer, or a comma-separated text, as trimmed package ids.
std::vector<std::string> answerIds(const std::string& name) {
    std::vector<std::string> out;
    auto v = answer(name);
    std::vector<std::string> items;
    // A list answer is used as it is; a text is split on commas, so "1002, 1003,None" gives
    // ["1002", "1003"].
    if (auto l = asList(v))
        items = *l;
    else if (auto t = asString(v))
        items = split(*t, ",");
    for (auto& i : items) {
        std::string id = trim(i);
        if (!id.empty() && id != "None") out.push_back(id);
    }
    return out;
}
bool hasItem(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Gives nullopt when no instance is current; each step below decides whether that means failure or
// skipping.
std::optional<InstanceDirs> instanceDirs() { return currentInstanceDirs(); }

std::optional<std::string> registryValue(const std::string& key, const std::string& name) {
    auto d = instanceDirs();
    if (!d) return std::nullopt;
    return readInstanceRegistryValue(d->instance, key, name);
}

std::vector<std::string> installedPackages() {
    auto d = instanceDirs();
    if (!d) return {};
    try {
        // A missing list from the registry helper is treated as no installed packages.
        auto pkgs = UnixRegistryHelper(d->instance).getListOfInstalledPackages();
        return pkgs ? *pkgs : std::vector<std::string>{};
    } catch (const RegistryError& e) {
        // Registry errors are logged and yield an empty list, so steps driven by the installed
        // packages do nothing.
        getLog().error("Cannot list the installed packages: {}", e.what());
        return {};
    }
}
bool packageInstalled(const std::string& pkg) { return hasItem(installedPackages(), pkg); }

std::string dBaseHome(const InstanceDirs& d) {
    auto v = readInstanceRegistryValue(d.instance, "Base", "dBASEHOME");
    // A non-empty dBASEHOME value in the instance registry wins; otherwise the instance's base
    // directory is used.
    return v && !v->empty() ? *v : d.baseDir();
}

bool perTypeMode() {
    // Per-type mode is on when the run state counter is above zero or the
    // fileTypePermissionsEnabled answer is true.
    return runState().ENABLE_FILETYPE_PERMISSIONS > 0 || isTrue(answer("fileTypePermissionsEnabled"));
}

// A path from the answers or the registry that the installer will create:
// absolute, normalised and not a system directory.
std::optional<std::string> creatableDir(const std::string& path) {
    // Relative paths such as "opt/x" and the empty path are refused before any normalising.
    if (path.empty() || path[0] != '/') {
        getLog().error("Refusing to create {}: not an absolute path", path);
        return std::nullopt;
    }
    // lexically_normal folds "." and ".." parts, and the loop strips trailing slashes except for
    // "/" itself, so "/opt/a/../b/" becomes "/opt/b" before the system directory check.
    std::string norm = fs::path(path).lexically_normal().string();
    while (norm.size() > 1 && norm.back() == '/') norm.pop_back();
    if (isSystemDirectory(norm)) {
        getLog().error("Refusing to create {}: a system directory", norm);
        return std::nullopt;
    }
    return norm;
}

// Makes a directory when missing; false (logged) on failure.
bool makeDir(const std::string& path) {
    // An existing directory counts as success without calling nlMakeDirs.
    if (isDir(path)) return true;
    try {
        nlMakeDirs(path);
    } catch (const std::exception& e) {
        getLog().error(e.what());
        return false;
    }
    // Success is judged by checking the directory again, not by the absence of an exception.
    return isDir(path);
}

bool makeDirFromAnswer(const std::string& field) {
    auto v = answerStr(field);
    // An unset answer is not a failure: there is simply nothing to create.
    if (!v) return true;
    auto dir = creatableDir(*v);
    return dir && makeDir(*dir);
}

// ---- Running programs -------------------------------------------------------------------

bool succeeded(const CommandResult& o) { return o.ok(); }
// Reports -1 for a program that never started, since exitCode has no meaning then.
std::string codeOf(const CommandResult& o) { return std::to_string(o.started ? o.exitCode : -1); }

// Package scripts run with the script time limit, the product's tools with the tool time limit.
RunOptions scriptRun(bool independent) {
    RunOptions how;
    // Package scripts get the script time limit; callers that run product tools replace it
    // afterwards.
    how.timeout = postInstallSettings().scriptTimeout;
    how.independent = independent;
    return how;
}
RunOptions toolRun() {
    RunOptions how;
    how.timeout = postInstallSettings().toolTimeout;
    return how;
}
// Starts from the script options, so the time limit is the script one unless the caller overrides
// it, as redisCommand does.
RunOptions inDir(const std::string& dir, bool independent) {
    RunOptions how = scriptRun(independent);
    how.dirpath = dir;
    return how;
}

CommandResult run(const std::vector<std::string>& argv, const RunOptions& how) {
    return runInstallerCommand(argv, how);
}

// The argument vector of a shell script run through <install>/ksh when that exists.
std::vector<std::string> throughKsh(const InstanceDirs& d, const std::string& script,
                                    const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    std::string ksh = d.installDir + "/ksh";
    // ksh is put in front only when the file exists; otherwise the script runs directly and must
    // be executable itself.
    if (pathExists(ksh)) argv.push_back(ksh);
    argv.push_back(script);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string platformName() {
    const auto& f = facts();
    if (f.is_aix) return "aix";
    if (f.is_linux) return "linux";
    if (f.is_darwin) return "darwin";
    if (f.is_solaris) return "solaris";
    if (f.is_hp) return "hpux";
    // An unknown platform yields an empty name, for which the driver table holds no entry.
    return "";
}

std::optional<std::string> brandScriptName() {
    auto oem = answerStr("oemId");
    if (!oem) return std::nullopt;
    try {
        auto details = installMedia().getDetailsForOEM(*oem);
        if (!details) return std::nullopt;
        // Only a non-empty BRAND_SSCRIPT value counts; a lookup exception is logged as a warning
        // and gives nullopt.
        if (const std::string* s = details->find("BRAND_SSCRIPT"); s && !s->empty()) return *s;
    } catch (const std::exception& e) {
        getLog().warning("Cannot read the brand of OEM {}: {}", *oem, e.what());
    }
    return std::nullopt;
}

std::string homeDir() {
    // Lookup order: the settings' home directory, then the platform facts' HOME, then the
    // environment's HOME, else an empty string.
    if (!postInstallSettings().homeDir.empty()) return postInstallSettings().homeDir;
    if (!facts().HOME.empty()) return facts().HOME;
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

// Removes a link or file; false (logged) on failure.
bool removePath(const std::string& path) {
    auto r = guarded::remove(path);
    // A failed removal is only a warning; most callers ignore the returned value.
    if (!r) getLog().warning("Could not remove {}: {}", path, r.error);
    return r.ok;
}

bool linkPath(const std::string& target, const std::string& link) {
    auto r = guarded::symlink(target, link);
    if (!r) getLog().error("Could not link {} to {}: {}", link, target, r.error);
    return r.ok;
}

// Copies a program to a command directory with mode 0755.
bool copyTool(const std::string& src, const std::string& dest) {
    if (!CopyFile(src, dest)) {
        getLog().error("Failed to copy {} to {}", src, dest);
        return false;
    }
    // A failed chmod is only a warning: the copy still counts as done.
    auto r = guarded::chmod(dest, 0755);
    if (!r) getLog().warning("Could not set the mode of {}: {}", dest, r.error);
    return true;
}

bool callHook(const std::function<bool(const std::string&)>& hook, const std::string& what,
              const std::string& arg) {
    // A hook the program has not set is an error named by what, and the step reports false.
    if (!hook) {
        getLog().error("{} failed: the program does not connect this step", what);
        return false;
    }
    return hook(arg);
}

}  // namespace postinstallwork

using namespace postinstallwork;

// ---- Sub-system directories ----------------------------------------------------------------

bool createSubSysDirectories(const std::string& pkgid) {
    // The id is trimmed before it is checked, while the log shows the text as it was given.
    std::string id = trim(pkgid);
    if (!isValidPackageId(id)) {
        getLog().error("Invalid package id [{}]", pkgid);
        return false;
    }
    auto n = parseInt(id);
    std::vector<std::string> subdirs;
    // Packages with no sub-system directories return true before the instance lookup, so only ids
    // in this switch can fail.
    switch (n.value_or(-1)) {
        case pkg::FILESYSTEM_CORE:
            subdirs = {"AppAgent/FileSystemAgent"};
            break;
        case pkg::HM:
        case pkg::WEBCONSOLE:
        case pkg::WEB_SERVER:
            subdirs = {"Reports"};
            break;
        case pkg::MONGODB:
            subdirs = {"MongoDB/Data"};
            break;
        default:
            return true;
    }
    auto d = instanceDirs();
    // A missing instance fails only for packages that have directories to create.
    if (!d) return false;
    bool ok = true;
    for (const auto& sub : subdirs) {
        std::string path = d->installDir + "/" + sub;
        // A failed directory does not stop the loop: the rest are still tried and the result
        // becomes false.
        if (!makeDir(path)) {
            getLog().error("Failed to create {}", path);
            ok = false;
        }
    }
    return ok;
}

bool createSubSysDirectoriesOfInstalledPackages() {
    bool ok = true;
    // The call comes before && ok so that every package is still handled after an earlier failure.
    for (const auto& p : installedPackages()) ok = createSubSysDirectories(p) && ok;
    return ok;
}

// ---- Tools in the system's command directories ------------------------------------------------

bool copyUSRFiles() {
    auto dirs = instanceDirs();
    if (!dirs) return false;
    const auto& f = facts();
    const std::string usrBin = f.USR_BIN_LOCATION;
    // On macOS the user bin directory is created, or its mode reset to 0755, for every user before
    // the root check.
    if (f.is_darwin) {
        if (isDir(usrBin))
            guarded::chmod(usrBin, 0755);
        else
            guarded::makedirs(usrBin, 0755);
    }
    std::string brand = brandScriptName().value_or("");
    getLog().info("Branding script name:{}", brand);
    auto& s = postInstallSettings();
    // The detect script is refreshed whenever the installer is patched, for root and non-root runs
    // alike.
    if (patched("INSTALLER_PATCHED"))
        callHook(s.updateDetectScript, "Refreshing the detect script",
                 dirs->installDir + "/installer/dodaziveva");
    // Non-root runs only install the brand's scripts through the hook; the tools are not copied
    // and the step succeeds.
    if (!f.IS_ROOT_USER) {
        if (!brand.empty()) callHook(s.copyBrandFiles, "Installing the brand's scripts", brand);
        return true;
    }
    // An unwritable command directory is logged as information and is not a failure.
    if (!writable(usrBin)) {
        getLog().info("Since {} is not writable, common scripts such as {} can only be executed from "
                        "installation directory",
                        usrBin, brand);
        return true;
    }
    // A SIL client, known from the run state or the answers, gets both the brand scripts and the
    // tools even when no patch flag is set.
    bool silClient = runState().IS_SIL_CLIENT || isTrue(answer("isSILClient"));
    if ((patched("IS_ORVANE_PATCHED") || silClient) && !brand.empty())
        callHook(s.copyBrandFiles, "Installing the brand's scripts", brand);
    if (patched("USR_FILES_PATCHED") || silClient) {
        for (const char* name : {"nlpkgrm", "nlpkgcheck", "nlpkgchg"}) {
            getLog().info("Updating {}/{}", usrBin, name);
            // The first failed tool copy stops the remaining copies and fails the step.
            if (!copyTool(dirs->baseDir() + "/" + name, usrBin + "/" + name)) return false;
        }
    }
    return true;
}

bool removeUSRFiles() {
    const auto& f = facts();
    if (!f.IS_ROOT_USER) return true;
    // Removal covers the fixed USR_BINARIES names plus the brand's script when one is configured.
    std::vector<std::string> names(USR_BINARIES.begin(), USR_BINARIES.end());
    if (auto brand = brandScriptName()) names.push_back(*brand);
    auto removeFrom = [&](const std::string& dir) {
        // Directories that cannot be written are skipped without a message.
        if (!writable(dir)) return;
        for (const auto& n : names)
            if (anythingAt(dir + "/" + n)) removePath(dir + "/" + n);
    };
    removeFrom(f.USR_SBIN_LOCATION);
    // macOS also clears the older bin location.
    if (f.is_darwin) removeFrom(DARWIN_OLD_USR_BIN_LOCATION);
    return true;
}

bool linkLaunchBrowser() {
    auto dirs = instanceDirs();
    if (!dirs) return false;
    const auto& d = *dirs;
    const auto& f = facts();
    const std::string home = homeDir();

    // The console's desktop entry and link.
    std::string link, target;
    // macOS links the app bundle under /Applications; other systems use a Desktop directory under
    // the home directory, or nothing when no home directory is known.
    if (f.is_darwin) {
        link = "/Applications/Administrative Console.app";
        target = d.installDir + "/GUI/Administrative Console.app";
    } else if (!home.empty()) {
        std::string desktop = home + "/Desktop";
        // The desktop entry is written only when the Desktop directory exists or was just made and
        // is_mssql_supported is set; a write error is a warning, and the report is applied either
        // way.
        if (makeDir(desktop) && f.is_mssql_supported) {
            std::string entry = fmt::format(
                "[Desktop Entry]\nType=Application\nTerminal=false\nExec={}/console\nName=FleetZoneConsole\n"
                "Icon={}/Base64/BackupMonitor.png\n",
                d.baseDir(), d.installDir);
            TransferReport report;
            try {
                stringToFile(desktop + "/FleetZoneConsole.desktop", entry, report);
            } catch (const std::exception& e) {
                getLog().warning(e.what());
            }
            applyToRun(report);
        }
        link = desktop + "/Administrative Console";
    }
    // Only a symbolic link is removed, on every platform, but a new one is made only on macOS and
    // only when the target exists.
    if (!link.empty() && isLink(link)) removePath(link);
    if (f.is_darwin && pathExists(target)) linkPath(target, link);

    const std::string usrBin = f.USR_BIN_LOCATION;
    // The remaining work needs root and a writable command directory; otherwise the step ends
    // successfully.
    if (!f.IS_ROOT_USER || !writable(usrBin)) return true;

    std::string browser = usrBin + "/LaunchBrowser";
    // Only a link is removed here; anything else at that path is left in place.
    if (isLink(browser)) removePath(browser);
    if (pathExists(d.installDir + "/GUI/LaunchBrowser"))
        linkPath(d.installDir + "/GUI/LaunchBrowser", browser);

    // After the instance lookup, a failed console copy is the only way this step returns false.
    if (!CopyFile(d.baseDir() + "/console", usrBin + "/console")) {
        getLog().error("Failed to copy {} to {}", d.baseDir() + "/console", usrBin + "/console");
        return false;
    }
    guarded::chmod(usrBin + "/console", 0755);

    const std::string& sbinConsole = postInstallSettings().usrSbinConsole;
    // Any old console under the sbin path is removed, whether link or file.
    if (anythingAt(sbinConsole)) removePath(sbinConsole);
    if (f.is_darwin && writable("/usr/bin")) {
        if (isLink("/usr/bin/LaunchBrowser")) removePath("/usr/bin/LaunchBrowser");
        if (anythingAt("/usr/bin/console")) removePath("/usr/bin/console");
    }
    return true;
}

bool updateUserProfile() {
    auto dirs = instanceDirs();
    if (!dirs) return true;
    std::string vm = dirs->installDir + "/orvane_vm";
    if (!pathExists(vm)) {
        getLog().info("orvane_vm could not be found to add into .profile");
        return true;
    }
    std::string home = homeDir();
    if (home.empty()) return true;
    // The added text is a newline, a line that sources orvane_vm, and a line that appends the base
    // directory to PATH.
    std::string lines = "\n. " + vm + "\n export PATH=$PATH:" + dirs->baseDir();
    // Both profile files receive the lines; one that does not exist yet is created holding only
    // these lines.
    for (const char* name : {".profile", ".bash_profile"}) {
        std::string profile = home + "/" + name;
        std::string text;
        if (pathExists(profile)) {
            std::ifstream in(profile, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The old text plus the new lines is written atomically with mode 0644, so a failed write
        // leaves the previous profile; it is only a warning.
        auto r = guarded::writeFileAtomic(profile, text + lines, 0644);
        if (r)
            getLog().info("Added {} into {}", vm, profile);
        else
            getLog().warning("Could not update {}: {}", profile, r.error);
    }
    // Profile updates never fail the step.
    return true;
}

// ---- Cache server, web console, certificates ---------------------------------------------------

namespace {

// missingMsg is formatted at run time with the program path; failMsg with the exit code and the
// output, in that order.
std::pair<bool, std::string> redisCommand(const std::string& program, const std::vector<std::string>& args,
                                          const char* missingMsg, const char* failMsg) {
    auto dirs = instanceDirs();
    if (!dirs) return {false, "The instance is not known"};
    std::string dir = dirs->installDir + "/Redis";
    std::string path = dir + "/" + program;
    if (!pathExists(path)) {
        std::string msg = fmt::format(fmt::runtime(missingMsg), path);
        getLog().error(msg);
        return {false, msg};
    }
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program runs inside the Redis directory as an independent process, with the tool time
    // limit instead of the script one.
    RunOptions how = inDir(dir, true);
    how.timeout = postInstallSettings().toolTimeout;
    auto r = run(argv, how);
    if (!succeeded(r)) {
        getLog().error(fmt::format(fmt::runtime(failMsg), codeOf(r), r.output));
        return {false, r.output};
    }
    return {true, r.output};
}

}  // namespace

std::pair<bool, std::string> stopRedisServer() {
    return redisCommand("redis-cli", {"shutdown"}, "Cannot stop Redis server as the file {} does not exists",
                        "Shutting redis server failed with error {}:{}");
}

std::pair<bool, std::string> startRedisServer() {
    return redisCommand("redis-server", {"--daemonize", "yes"},
                        "Cannot start Redis server as the file {} does not exists",
                        "Starting of redis server failed with error {}:{}");
}

std::pair<bool, std::string> restartRedisServer() {
    auto stopped = stopRedisServer();
    // The start is tried even when the stop failed; the result is true only when both succeeded,
    // and the outputs are joined with stop first.
    auto started = startRedisServer();
    return {stopped.first && started.first, stopped.second + started.second};
}

bool runWebConsoleScripts() {
    auto dirs = instanceDirs();
    if (!dirs) return false;
    const auto& rs = runState();
    const std::string base = dirs->baseDir();
    auto script = [&](const std::string& name, std::vector<std::string> args) {
        std::vector<std::string> argv = {base + "/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, inDir(base, true));
    };
    auto logged = [&](const CommandResult& r) {
        getLog().info("Retcode:{}, Output:{}", codeOf(r), r.output);
    };
    // Service pack and upgrade runs go through a fixed sequence in which the first failing script
    // fails the step.
    if (rs.SERVICEPACK_INSTALL || rs.PKG_UPGRADE) {
        auto pkgs = installedPackages();
        std::vector<std::pair<std::string, std::vector<std::string>>> list;
        // The metrics upgrade runs only when package 1135 is installed; language packs are applied
        // only when 1174 is not.
        if (hasItem(pkgs, "1135")) list.push_back({"nlMetricsUpgrade.sh", {}});
        if (!hasItem(pkgs, "1174")) list.push_back({"nlApplyLanguagePacks", {"-aw", "-vm", dirs->instance}});
        list.push_back({WEBCONSOLE_SETUPWEBCONSOLE, {"UPDATE"}});
        list.push_back({WEBCONSOLE_CLEANLIBRARIES, {}});
        for (const auto& [name, args] : list) {
            auto r = script(name, args);
            if (!succeeded(r)) {
                getLog().error("{} failed with return code {}", base + "/" + name, codeOf(r));
                return false;
            }
        }
        return true;
    }
    // Update runs start only the scripts whose patched flags are set and just log their results.
    if (rs.UPDATE_INSTALL || rs.UPDATE_UNINSTALL) {
        if (patched("WEBCONSOLE_CLEANLIBRARIES_PATCHED")) logged(script(WEBCONSOLE_CLEANLIBRARIES, {}));
        if (patched("WEBCONSOLE_SETUPCONSOLE_PATCHED"))
            logged(script(WEBCONSOLE_SETUPWEBCONSOLE, {"UPDATE"}));
        return true;
    }
    // Uninstall runs both scripts and logs their results; runs of any other kind do nothing.
    if (rs.PKG_UNINSTALL) {
        logged(script(WEBCONSOLE_SETUPWEBCONSOLE, {"UNINSTALL"}));
        logged(script(WEBCONSOLE_CLEANLIBRARIES, {}));
    }
    return true;
}

bool invokeImportCertScript() {
    auto& rs = runState();
    // The import is needed only when the JRE binary existed before the upgrade and has been
    // patched; in every other case the step does nothing.
    if (!rs.NLJRE_BINARY_EXISTED_BEFORE_UPGRADE || !patched("IS_NLJRE_BINARY_PATCHED")) return true;
    auto dirs = instanceDirs();
    if (!dirs) return true;
    std::string dir = dirs->installDir + "/certificates";
    std::string script = dir + "/" + IMPORT_CERT_SCRIPT;
    getLog().info("Call {} as {} is patched", script, NLJRE_FILE);
    if (pathExists(script)) {
        auto r = run({script}, inDir(dir, true));
        if (!succeeded(r)) {
            rs.IMPORT_CERT_SCRIPT_FAILED = true;
            getLog().error("Import certificate script {} failed with error code {} : {}", script,
                                       codeOf(r), r.output);
        }
    } else {
        getLog().error("Not running {} as the file does not exists", script);
        rs.IMPORT_CERT_SCRIPT_FAILED = true;
    }
    // A failure changes the push job status only for push jobs that are not seed jobs; the step
    // itself still returns true.
    if (rs.IMPORT_CERT_SCRIPT_FAILED && rs.IS_PUSH_PACKAGE_JOB && !rs.SEED_JOB)
        rs.PUSH_JOB_STATUS = QUPDATE_FAILED_IMPORT_JRE_CERTIFICATES;
    return true;
}
// ---- Drivers ------------------------------------------------------------------------------------

DriverOutcome handleDriverOperation(const std::string& pkgId) {
    DriverOutcome out;
    // Non-root runs return the default outcome without touching drivers.
    if (!facts().IS_ROOT_USER) return out;
    auto dirs = instanceDirs();
    // With no known instance the outcome is built from two false values.
    if (!dirs) return DriverOutcome{false, false};
    const std::string platform = platformName();
    const StringList* drivers = nullptr;
    // PF_DRIVER_LIST is keyed first by platform name, then by package id.
    if (const auto* byPkg = PF_DRIVER_LIST.find(platform)) drivers = byPkg->find(pkgId);
    if (!drivers || drivers->empty()) {
        getLog().info("No drivers for platform = {} and package = {}", platform, pkgId);
        return out;
    }
    const auto& rs = runState();
    const std::string tool = dBaseHome(*dirs) + "/unix_drv.sh";
    auto drv = [&](const char* op, const std::string& name) {
        std::vector<std::string> argv = {tool, op, name};
        getLog().debug("Running driver command: {}", join(argv, " "));
        // Driver commands run with default run options rather than the script or tool time limits.
        return run(argv);
    };
    for (const auto& name : *drivers) {
        // "-c" checks whether the driver is loaded: upgrade and recovery refresh only loaded
        // drivers, plain installs add, uninstalls delete, and updates refresh only drivers that
        // are both patched and loaded.
        if (rs.PKG_UPGRADE || rs.PKG_RECOVER) {
            if (!succeeded(drv("-c", name))) {
                getLog().info("Driver {} is not loaded. Skip refreshing it on upgrade", name);
                continue;
            }
            getLog().info(
                "Driver {} is loaded. Refreshing it by deleting the old one and adding the new one", name);
            if (auto r = drv("-d", name); !succeeded(r)) {
                getLog().error("Deletion of driver {} failed with error code {}", name, codeOf(r));
                out.ok = false;
            }
            if (auto r = drv("-a", name); !succeeded(r)) {
                getLog().error("Adding of driver {} failed with error code {}", name, codeOf(r));
                out.ok = false;
            }
        } else if (rs.PKG_INSTALL && !rs.SERVICEPACK_INSTALL) {
            if (auto r = drv("-a", name); !succeeded(r)) {
                getLog().error("Adding of driver {} failed with error code {}", name, codeOf(r));
                out.ok = false;
            }
        } else if (rs.PKG_UNINSTALL) {
            if (auto r = drv("-d", name); !succeeded(r)) {
                getLog().error("Deletion of driver {} failed with error code {}", name, codeOf(r));
                out.ok = false;
            }
        } else if (rs.UPDATE_INSTALL || rs.UPDATE_UNINSTALL || rs.SERVICEPACK_INSTALL) {
            auto it = rs.IS_DRIVER_BINARY_PATCHED.find(name);
            if (it == rs.IS_DRIVER_BINARY_PATCHED.end() || !it->second) continue;
            if (!succeeded(drv("-c", name))) {
                getLog().info("Driver {} is not loaded", name);
                continue;
            }
            getLog().info("Driver {} is loaded", name);
            // In the update branch a failed delete is only logged; only a failed add marks the
            // outcome and sets driverError.
            if (auto r = drv("-d", name); !succeeded(r))
                getLog().error("{} driver delete failed with error code {}", name, codeOf(r));
            if (auto r = drv("-a", name); !succeeded(r)) {
                getLog().error("{} driver addition failed with error code {}", name, codeOf(r));
                out.ok = false;
                out.driverError = true;
            }
        }
    }
    return out;
}

bool driverOperations() {
    if (!facts().IS_ROOT_USER) return true;
    std::vector<std::string> pkgs =
        runState().IS_SIL_SERVER ? std::vector<std::string>{"1003", "1002"} : installedPackages();
    // The outcomes are discarded, so this step always returns true.
    for (const auto& p : pkgs) handleDriverOperation(p);
    return true;
}

// ---- Files for further destinations ------------------------------------------------------------

namespace {

void collectFilesElements(xml::Element* e, std::vector<xml::Element*>& out, std::size_t depth = 0) {
    // The depth limit bounds the recursion on deeply nested documents.
    if (depth > xml::MAX_DEPTH) return;
    if (e->tag() == "Files") out.push_back(e);
    for (auto* c : e->children()) collectFilesElements(c, out, depth + 1);
}

std::vector<std::string> applicablePackages(const xml::Element& file) {
    std::vector<std::string> out;
    // An ApplicablePackages value of "1002, 1003," gives ["1002", "1003"]; a missing attribute
    // gives an empty list.
    for (auto& p : split(file.get("ApplicablePackages", ""), ",")) {
        std::string id = trim(p);
        if (!id.empty()) out.push_back(id);
    }
    return out;
}

// A relative directory of the configuration: "" (the install directory itself)
// or a path without "..", absolute names or empty components.
bool safeRelativeDir(const std::string& rel) { return rel.empty() || rel == "." || isSafeMemberName(rel); }
bool safeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    // Control characters, including DEL, make the name invalid.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::optional<NLFileType> recordedType(const std::string& path) {
    const auto& rec = runState().installedBinariesFileType;
    // Recorded types are keyed by the normalised path; the first element of the stored pair holds
    // the type value.
    auto it = rec.find(fs::path(path).lexically_normal().string());
    if (it == rec.end()) return std::nullopt;
    return nlFileTypeFromValue(it->second.first);
}

// The file type of a multi-destination source (see CopyFilesForMultipleDestinations).
std::optional<NLFileType> multiDestFileType(const InstanceDirs& d, const xml::Element& file,
                                            const std::string& src) {
    // An explicit FileType attribute wins; otherwise a type is looked for only in per-type mode,
    // first under the source path itself.
    if (auto t = file.get("FileType"); t && !t->empty()) return nlFileTypeFromValue(*t);
    if (!perTypeMode()) return std::nullopt;
    if (auto t = recordedType(src)) return t;
    std::string source = normalizeMemberName(file.get("Source", ""));
    auto slash = source.find('/');
    std::string first = source.substr(0, slash);
    if (first.empty()) return std::nullopt;
    std::string firstPath = d.installDir + "/" + first;
    // When the first Source part is a link to a directory, the type is looked up under its real
    // name: Source "lib/x" with lib pointing to lib64 checks <install>/lib64/x/<Name>.
    if (!isLink(firstPath) || !isDir(firstPath)) return std::nullopt;
    std::error_code ec;
    std::string real = fs::canonical(firstPath, ec).filename().string();
    // A failed canonical lookup, or a link whose target has the same name, ends the search with no
    // type.
    if (ec || real == first) return std::nullopt;
    std::string rest = slash == std::string::npos ? "" : source.substr(slash);
    std::string alt = d.installDir + "/" + real + rest + "/" + file.get("Name", "");
    auto t = recordedType(alt);
    getLog().info("MultiDestFileCopy : File type for [{}] = [{}]", src,
                              t ? std::string(nlFileTypeValue(*t)) : "None");
    return t;
}

TransferSettings multiDestTransferSettings(const InstanceDirs& d) {
    TransferSettings ts;
    ts.installDir = d.installDir;
    ts.instance = d.instance;
    ts.registryRoot = facts().NLREG;
    ts.logDir = answerStr("logDir").value_or("");
    ts.serviceScript = brandScriptName().value_or("");
    return ts;
}

}  // namespace

bool CopyFilesForMultipleDestinations() {
    auto dirs = instanceDirs();
    if (!dirs) return false;
    const auto& d = *dirs;
    auto& rs = runState();
    const std::string config = d.baseDir() + "/" + MULTIDESTCONFIGFILENAME;
    if (!pathExists(config)) {
        getLog().info("NlMultiDestFileConfig.xml doesnt exist");
        return true;
    }
    // Outside a package install, a copy already marked as done is not repeated.
    if (!rs.PKG_INSTALL && rs.IS_MULTI_DEST_FILE_COPY_DONE) {
        getLog().info("File copy based on NlMultiDestFileConfig.xml is already done");
        return true;
    }
    auto installed = installedPackages();
    // With no installed packages there is nothing to match, so the configuration is not even read.
    if (installed.empty()) return true;
    auto doc = xml::parseFile(config);
    if (!doc) {
        getLog().error("Cannot read {}: {}", config, doc.error);
        return false;
    }
    std::vector<xml::Element*> filesElements;
    collectFilesElements(doc.root.get(), filesElements);
    // What the unpacks below change in the run, applied once on the way out.
    TransferReport unpacked;
    // The destructor applies what the unpacks changed on every return below, failed ones included.
    struct ApplyOnExit {
        TransferReport& report;
        ~ApplyOnExit() { applyToRun(report); }
    } applyOnExit{unpacked};

    bool anyInstalled = false;
    // Entries from every Files element are checked, so a package of any binary set counts here.
    for (auto* files : filesElements)
        for (auto* file : files->children())
            if (file->tag() == "File")
                for (const auto& p : applicablePackages(*file))
                    anyInstalled = anyInstalled || hasItem(installed, p);
    if (!anyInstalled) {
        getLog().info("Packages part of NlMultiDestFileConfig.xml are not installed");
        return true;
    }

    std::string binarySet = platform().BinarySetID;
    // The binary set comes from the platform, or else from the registry's sBinarySetID; the first
    // Files element whose trimmed BinarySetID matches is used, and an empty set matches none.
    if (binarySet.empty()) binarySet = registryValue("", "sBinarySetID").value_or("");
    xml::Element* chosen = nullptr;
    for (auto* files : filesElements)
        if (!binarySet.empty() && trim(files->get("BinarySetID", "")) == binarySet) {
            chosen = files;
            break;
        }
    if (!chosen) {
        getLog().info("Platform not supported for multi destination files");
        return true;
    }

    const auto beingInstalled = answerIds("pkgsSelectedForInstall");
    for (auto* file : chosen->children()) {
        if (file->tag() != "File") continue;
        auto pkgs = applicablePackages(*file);
        if (std::none_of(pkgs.begin(), pkgs.end(),
                         [&](const std::string& p) { return hasItem(installed, p); }))
            continue;
        const std::string name = file->get("Name", "");
        const std::string source = file->get("Source", "");
        const std::string installPath = file->get("InstallPath", "");
        // One unsafe entry fails the whole step, although entries before it have already been
        // copied.
        if (!safeFileName(name) || !safeRelativeDir(source) || !safeRelativeDir(installPath)) {
            getLog().error("Refusing the multi destination entry Name=[{}] Source=[{}] InstallPath=[{}]: "
                            "a name or directory leaves the install directory",
                            name, source, installPath);
            return false;
        }
        auto under = [&](const std::string& rel) {
            std::string n = normalizeMemberName(rel);
            // An empty normalised directory means the install directory itself.
            return n.empty() ? d.installDir : d.installDir + "/" + n;
        };
        const std::string src = under(source) + "/" + name;
        const std::string destDir = under(installPath);
        auto type = multiDestFileType(d, *file, src);

        if (endsWith(name, ".tar")) {
            // An archive of this run unpacked straight from the medium is read there.
            const auto streamed = pathExists(src) ? std::nullopt : unpackedStraightFrom(src);
            if (pathExists(src) || streamed) {
                if (!isDir(destDir) && !makeDir(destDir)) return false;
                if (!extractTarFileFrom(streamed.value_or(src), src, destDir, std::nullopt,
                                        multiDestTransferSettings(d), unpacked)) {
                    getLog().error("Failed to extract the file:{}", src);
                    return false;
                }
                getLog().info("MultiDestFileCopy : Extracted {} to {}", src, destDir);
                continue;
            }
            // A missing archive with a saved tar info file, and not on the delete list, is copied
            // through that info file only when a package being added in this run needs it;
            // otherwise it is skipped with a log line.
            auto info = getSaveTarInfoFilePath(src);
            if (info && !hasItem(rs.TAR_FILES_DELETE_LIST, src)) {
                bool adding = rs.PKG_ADD && std::any_of(pkgs.begin(), pkgs.end(), [&](const std::string& p) {
                                  return hasItem(beingInstalled, p);
                              });
                if (adding) {
                    if (!copyUsingTarInfoFile(*info, destDir)) {
                        getLog().error("Unable to copy multi destination tar file {} to {} using tar info "
                                        "file {}",
                                        src, destDir, *info);
                        return false;
                    }
                } else {
                    getLog().info("Ignoring non existing tar source file {} for multi destination copy "
                                    "for package with id's {}.",
                                    src, join(pkgs, ","));
                }
                continue;
            }
            // A missing archive with no usable info file fails the step.
            getLog().error("Multi destination source file {} does not exists, cannot copy it to "
                            "destination {}",
                            src, destDir);
            return false;
        }

        // A failed directory creation is not checked here; the copy then fails and is only logged,
        // and copy failures do not fail the step.
        if (!isDir(destDir)) makeDir(destDir);
        TransferReport report;
        const bool copied = nlCopyFile(src, destDir + "/" + name, report, type, true);
        applyToRun(report);
        if (!copied)
            getLog().error("Failed to copy {} to {} as part of MultiDestFileCopy", src, destDir);
        else
            getLog().info("MultiDestFileCopy: Copied {} to {}", src, destDir);
    }
    // The done mark is set only for service pack installs that are not update uninstalls, so other
    // runs copy again next time.
    if (rs.SERVICEPACK_INSTALL && !rs.UPDATE_UNINSTALL) rs.IS_MULTI_DEST_FILE_COPY_DONE = true;
    return true;
}

// ---- Databases --------------------------------------------------------------------------------------

bool configureMongoDB() {
    if (!packageInstalled(MONGODB_PKG)) {
        getLog().info("MongoDB is not selected for install");
        return true;
    }
    auto dirs = instanceDirs();
    if (!dirs) return false;
    const auto& d = *dirs;
    // A resumed install finds the administrator made by the interrupted run:
    // a new password would no longer match the stored one.
    try {
        // A registry read error is only a warning, and the administrator is then created again.
        if (auto stored = UnixRegistryHelper(d.instance).getRegistry("Database", "pMongoAccess");
            stored && !stored->empty()) {
            getLog().info("The document database administrator exists already");
            return true;
        }
    } catch (const std::exception& e) {
        getLog().warning("Cannot read the document database access value: {}", e.what());
    }
    // A fresh GUID is the password, with a random string when the GUID is empty; it is passed to
    // registerSecretValue before it reaches any command.
    std::string password = getRandomGUID();
    if (password.empty()) password = getRandomString();
    registerSecretValue(password);
    const std::string data = d.installDir + "/MongoDB/Data";
    if (!makeDir(data)) return false;
    const std::string bin = d.installDir + "/MongoDB/Server/Latest/bin";
    const std::string logDir = answerStr("logDir").value_or(d.installDir + "/Log_Files");
    // The host comes from the client host name, else the clientHostName answer, else empty, which
    // leaves "localhost," as the bind list.
    std::string host = getClientHostName().value_or(answerStr("clientHostName").value_or(""));
    RunOptions how = toolRun();

    // The server starts without authentication on the default port so that the first administrator
    // can be created.
    auto started =
        run({bin + "/mongod", "--fork", "--port", DEFAULT_MONGODB_PORT, "--dbpath", data, "--logpath",
             logDir + "/installMongoDB.log", "--logappend", "--bind_ip", "localhost," + host, "--noauth"},
            how);
    if (!succeeded(started)) {
        getLog().error("Fail to start MongoDB service for user creation. Please check installMongoDB.log");
        return false;
    }
    getLog().info("Started MongoDB to create user");

    // The script goes through standard input so that the password never shows in a process list.
    const std::string script = fmt::format(
        "db = db.getSiblingDB('admin');\n"
        "db.createUser({{user: '{}', pwd: '{}', roles: [{{role: 'root', db: 'admin'}}]}});\nquit();\n",
        MONGO_ADMIN_USER, password);
    RunOptions create = toolRun();
    create.stdinData = script;
    std::vector<std::string> argv = {bin + "/mongo", "--port", DEFAULT_MONGODB_PORT,
                                     "--authenticationDatabase", "admin"};
    create.cmdToLog =
        join(argv, " ") + " < (script creating user " + MONGO_ADMIN_USER + " with password *****)";
    auto created = run(argv, create);
    // Success needs a started, timely run that read all of its input, with exit code 0 or 252.
    bool ok = created.started && !created.timedOut && !created.inputUnread &&
              (created.exitCode == 0 || created.exitCode == 252);
    if (ok)
        getLog().info("MongoDB user created");
    else if (!created.error.empty())
        getLog().error("Fail to create user for MongoDB: " + created.error);
    else
        getLog().error("Fail to create user for MongoDB");

    // The server is stopped even when user creation failed; a failure of either one fails the
    // step.
    auto stopped = run({bin + "/mongod", "--shutdown", "--dbpath", data}, how);
    if (!succeeded(stopped)) {
        getLog().error("Fail to stop MongoDB during user creation");
        ok = false;
    } else {
        getLog().info("Stopped MongoDB process after creating user");
    }
    if (!ok) return false;

    // The access value is derived from the user and the password and stored under Database in the
    // instance registry.
    auto access = get_client_DB_passwd(MONGO_ADMIN_USER, password);
    if (!access) {
        getLog().error("Could not generate client password for mongoDB user");
        return false;
    }
    try {
        UnixRegistryHelper(d.instance).setRegistry("Database", ACCESS_REGKEY_MONGO_USER, *access);
    } catch (const RegistryError& e) {
        getLog().error("Could not store the MongoDB access value: {}", e.what());
        return false;
    }
    return true;
}

namespace {
// A text literal of the database engine: single quotes doubled.
std::string sqlText(const std::string& s) { return "N'" + replaceAll(s, "'", "''") + "'"; }
}  // namespace

bool prePopultaEvents() {
    // Runs only when the event CSV files were patched; otherwise the step succeeds at once.
    if (!patched("IS_PREPOPULATEEVENTS_FILES_PATCHED")) return true;
    getLog().info("Event csv files are patched, trying to execute stored proc EvPrePopulateEventsBulk");
    auto dirs = instanceDirs();
    if (!dirs) return false;
    const std::string dir = dirs->installDir + "/" + PREPOPULATEEVENTS_FILES_PATH;
    const std::string msgs = dir + "/EvLocaleMsgs.csv";
    const std::string args = dir + "/EvLocaleMsgArgInfo.csv";
    // If either CSV file is missing, the procedure is skipped and the step still succeeds.
    for (const auto& f : {msgs, args}) {
        if (!pathExists(f)) {
            getLog().info("File {} does not exists, not executing stored proc EvPrePopulateEventsBulk", f);
            return true;
        }
    }
    const std::string statement = "EXEC EvPrePopulateEventsBulk " + sqlText(msgs) + ", " + sqlText(args);
    auto& runner = postInstallSettings().runDatabaseQuery;
    DatabaseQueryResult r;
    // Without a query runner hook the result carries an error, and the step fails.
    if (runner)
        r = runner("HubMastr", statement);
    else
        r.error = "no database query runner";
    if (!r.ok) {
        getLog().error("Failed to execute stored proc EvPrePopulateEventsBulk with error {}", r.error);
        return false;
    }
    getLog().info("Successfully executed EvPrePopulateEventsBulk");
    return true;
}

}  // namespace dzv
