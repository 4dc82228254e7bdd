// Post-install per package: the work each package needs once its files are in
// place (postinstall), and the package scripts run after every kind of run
// (handlePackageScripts), one function per package found through a table
// keyed by the package ids of media/packageids.h.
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
#include "install/postinstall_agents.h"
#include "install/postinstallwork.h"
#include "installmodel/services.h"
#include "media/filehandler.h"
#include "media/installmedia.h"
#include "media/packageids.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"

namespace dzv {

using namespace postinstallwork;

namespace {

// ---- Per-package work -------------------------------------------------------------------

Outcome failure(std::string message) {
    // Logs the message as an error and returns a failed Outcome carrying the same text, so every
    // package-step failure is both logged and shown.
    getLog().error(message);
    return Outcome{false, std::move(message)};
}

bool createService(const std::string& name, const std::string& binary) {
    // Every package step registers its services through createOrvaneServices by way of this
    // function.
    return createOrvaneServices(name, binary);
}

void registerWithAppFirewall(const InstanceDirs& d) {
    const std::string fw = "/usr/libexec/ApplicationFirewall/socketfilterfw";
    const std::string plist = "/System/Library/LaunchDaemons/com.apple.alf.agent.plist";
    // Without the socketfilterfw tool nothing is done and no error is raised.
    if (!pathExists(fw)) return;
    RunOptions how = toolRun();
    auto state = run({fw, "--getglobalstate"}, how);
    // The firewall counts as enabled only when the tool started and its output mentions "enabled".
    // Only then is it switched off and its launch agent unloaded around the changes, and both are
    // restored afterwards in reverse order.
    bool enabled = state.started && contains(state.output, "enabled");
    if (enabled) {
        run({fw, "--setglobalstate", "off"}, how);
        run({"/bin/launchctl", "unload", plist}, how);
    }
    for (const char* prog : {"nld", "nlfwd", "NlSyncProxy", "CLDBEngine", "ClntMgrS"}) {
        std::string path = d.baseDir() + "/" + prog;
        // Each program is removed before it is added, so an entry left from an earlier install is
        // replaced by one for the current path; these results are not checked.
        run({fw, "--remove", path}, how);
        run({fw, "--add", path}, how);
    }
    if (enabled) {
        run({"/bin/launchctl", "load", plist}, how);
        run({fw, "--setglobalstate", "on"}, how);
    }
}

bool setupAdminConsole(const InstanceDirs& d) {
    // Skipped with success when the hideApps answer is true; on systems other than macOS there is
    // nothing to do.
    if (isTrue(answer("hideApps"))) {
        getLog().info("User decided to have no apps so we are not setting up Admin console");
        return true;
    }
    if (facts().is_darwin) {
        const std::string app = "/Applications/Process Manager.app";
        if (!pathExists(app)) {
            // A dangling symbolic link fails the existence check but still occupies the name, so
            // it is removed before the new link is made; an existing application is left
            // untouched.
            if (isLink(app)) removePath(app);
            return linkPath(d.baseDir() + "/Process Manager.app", app);
        }
    }
    return true;
}

void cleanupNLSBF(const InstanceDirs& d) {
    const std::string marker = "nlpkgdd_unlock_zorbitdeletion";
    // The driver is deleted only when the marker file exists in the marker directory or, failing
    // that, at the media location.
    bool present = featureSwitchOn(postInstallSettings().markerTmpDir + "/" + marker);
    if (!present && facts().MEDIA_LOCATION) present = pathExists(*facts().MEDIA_LOCATION + "/" + marker);
    if (!present) return;
    // Any instance that still has the ZORBIT package keeps the driver; if the instance list cannot
    // be read, deletion goes ahead.
    if (auto instances = getInstalledInstances()) {
        for (const auto& inst : *instances)
            if (isPackageInstalled(ZORBIT_PKG, inst)) return;
    }
    std::vector<std::string> argv = {dBaseHome(d) + "/unix_drv.sh", "-d", SNAP_DRIVER};
    getLog().info("Deleting driver {} with command = {}", SNAP_DRIVER, join(argv, " "));
    run(argv);
}

void createNLBFSnapPartition() {
    auto part = registryValue("FileSystemAgent", "sNLBFSNAPPART");
    // Nothing happens without the registry value or when creatableDir gives no directory; only a
    // failed creation is logged.
    if (!part || part->empty()) return;
    auto dir = creatableDir(*part);
    if (dir && !makeDir(*dir)) getLog().error("Failed to create {}", *dir);
}

bool linkNfsLibrary(const InstanceDirs& d) {
    std::string lib = d.baseDir() + "/libnfs.so";
    // No library means nothing to link, which counts as success. Anything already at libnfs.so.4,
    // file or link, is removed first, since the link cannot be made over it.
    if (!pathExists(lib)) return true;
    std::string link = lib + ".4";
    if (anythingAt(link) && !removePath(link)) return false;
    return linkPath(lib, link);
}

void aixDeviceMethods(const InstanceDirs& d) {
    // When package 1301 is installed on another instance, the device setup is left alone and this
    // step makes no changes.
    if (isPackageInstalledOnOtherInstances("1301", d.instance)) {
        getLog().info("MediaAgent package is already installed on another instance");
        return;
    }
    RunOptions how = toolRun();
    // A file that cannot be copied is only warned about; the device definitions are still added.
    for (const auto& f : AIX_DEVICE_FILES_LIST)
        if (!CopyFile(d.installDir + "/MediaAgent/" + f, std::string(AIX_OS_DEVICES_DIR_PATH) + "/" + f))
            getLog().warning("Could not copy {} to {}", f, AIX_OS_DEVICES_DIR_PATH);
    RunOptions opts;
    opts.env = currentEnvironment();
    (*opts.env)["ODMDIR"] = AIX_DEVICES_ODMDIR;
    opts.timeout = postInstallSettings().toolTimeout;
    auto r = runInstallerCommand({"/usr/bin/odmadd", d.installDir + "/MediaAgent/gnode.PdDv"}, opts);
    if (!succeeded(r)) {
        getLog().error("Failed to add predefined device definitions with error: {}", r.output);
        return;
    }
    getLog().info("Detecting media changer devices by running cfgmgr. Might take sometime.");
    // cfgmgr runs only after odmadd succeeded, and its result is not checked.
    runInstallerCommand({"cfgmgr"}, opts);
}

void hpuxDeviceNodes() {
    RunOptions how = toolRun();
    // lsdev runs once and every driver in HP_DEVICE_SCSI_DRV_LIST must appear in its output; a
    // failed lsdev counts as the first driver missing, and that driver is logged.
    auto r = run({"lsdev"}, how);
    for (const auto& drv : HP_DEVICE_SCSI_DRV_LIST) {
        if (!succeeded(r) || !contains(r.output, drv)) {
            getLog().error("Device driver {} not present", drv);
            return;
        }
    }
    if (!succeeded(run({"/usr/sbin/insf", "-e", "-d", "stape"}, how))) {
        getLog().error("Failed to create device nodes for tape drives.");
        return;
    }
    // Changer nodes are made only after the tape nodes succeeded; a failure here is only logged.
    if (!succeeded(run({"/usr/sbin/insf", "-e", "-d", "schgr"}, how)))
        getLog().error("Failed to create device nodes for arm changers");
}

std::string sapMaxDbBackintConf(const std::string& dir) {
    // Each {0} takes the directory, e.g. dir "/opt/a/SapMaxDbAgent" gives the line "BACKINT
    // /opt/a/SapMaxDbAgent/backint".
    return fmt::format(
        "BACKINT {0}/backint\nINPUT {0}/in\nOUTPUT {0}/out\nERROROUTPUT {0}/err\nPARAMETERFILE {0}/param\n"
        "TIMEOUT_SUCCESS 300\nTIMEOUT_FAILURE 300\n",
        dir);
}

// A value written into a line-based file: no line breaks or control characters.
bool lineSafe(const std::string& what, const std::string& value) {
    // Refuses any byte below 0x20 or equal to 0x7f, naming the value in the log without printing
    // it.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) {
            getLog().error("Refusing {}: it holds a control character", what);
            return false;
        }
    return true;
}

bool writeSapMaxDbFiles(const InstanceDirs& d) {
    std::string dir = d.installDir + "/SapMaxDbAgent";
    std::string client = answerStr("clientName").value_or("");
    // The client name becomes a line of the param file, so a control character in it fails the
    // step before anything is written.
    if (!lineSafe("the client name", client)) return false;
    TransferReport report;
    try {
        // Only a failed directory creation answers false; a write that throws is logged, and the
        // function still answers true.
        if (!makeDir(dir)) return false;
        stringToFile(dir + "/backint.conf", sapMaxDbBackintConf(dir), report);
        getLog().info("backint.conf file is created at {}", dir + "/backint.conf");
        stringToFile(
            dir + "/param",
            join({"numstreams", "1", "NlInstanceName", d.instance, "NlClientName", client}, "\n") + "\n",
            report);
        getLog().info("Created param file at {}", dir + "/param");
    } catch (const std::exception& e) {
        getLog().error(e.what());
    }
    // The report collected so far is applied even after an exception.
    applyToRun(report);
    return true;
}

void writeSapHanaParam(const InstanceDirs& d) {
    std::string path = d.installDir + "/AppAgent/param";
    TransferReport report;
    try {
        // Failure to make AppAgent ends the work quietly; postinstallSapHana succeeds either way.
        if (!makeDir(d.installDir + "/AppAgent")) return;
        // The file holds two lines: NlInstanceName, then the instance name.
        stringToFile(path, "NlInstanceName\n" + d.instance + "\n", report);
        getLog().info("Created SAP Hana param file at {}", path);
    } catch (const std::exception& e) {
        getLog().error(e.what());
    }
    applyToRun(report);
}

Outcome configureCdr(const InstanceDirs& d) {
    // Load the drivers.
    std::string input = d.baseDir() + "/input.xml";
    // The input file asks unixsetup, focused on the instance, to load both the DC and FSF drivers
    // through one "do" element with loadDC and loadFSF set to 1.
    xml::Element root("NLUnixSetup", {});
    root.set("Focus", d.instance);
    xml::Element* todo = root.appendNew("do");
    todo->set("loadDC", "1");
    todo->set("loadFSF", "1");
    xml::SerializeOptions so;
    so.declaration = true;
    // The declaration is written with standalone="no", and a newline follows the document.
    so.declarationText = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)";
    TransferReport report;
    try {
        stringToFile(input, xml::toString(root, so) + "\n", report);
        applyToRun(report);
    } catch (const std::exception& e) {
        // A write failure stops the package step before unixsetup runs.
        return failure(e.what());
    }
    if (!succeeded(run({d.baseDir() + "/unixsetup", "-in", input})))
        return failure("Unable to load CDR drivers");
    getLog().info("CDR drivers loaded");

    // Cache directories.
    auto cache = answerStr("cdrCacheDir");
    // Without a cdrCacheDir answer no cache directories are made, and the service change below
    // still runs.
    if (cache) {
        getLog().info("Creating {}", *cache);
        auto root_ = creatableDir(*cache);
        if (!root_) return failure(fmt::format("Failed to create {}", *cache));
        // DB, RawBuffer and RolCache are required: the first one that cannot be made fails the
        // step. SnapMount below is made when possible, and its failure is ignored.
        for (const char* sub : {"DB", "RawBuffer", "RolCache"}) {
            std::string p = *root_ + "/" + sub;
            if (!makeDir(p)) return failure(fmt::format("Failed to create {}", p));
            setFilePermissionsInCurrentMode(p);
        }
        std::string snap = *root_ + "/SnapMount";
        if (makeDir(snap)) setFilePermissionsInCurrentMode(snap);
    }

    // Replace the data-collection service.
    getLog().info("Removing DC service");
    // The old DcSvc service is removed before NlRepSvc is created; a failed removal stops the
    // step, reporting exit code -1 when svc_ctrl did not start.
    auto r = runBaseCommand({d.baseDir() + "/svc_ctrl", "-focus", d.instance, "-remove", "DcSvc"});
    if (!r.ok())
        return failure(fmt::format("Retcode:{} and Output:{}", r.started ? r.exitCode : -1, r.output));
    getLog().info("Creating NlRepSvc service");
    // If NlRepSvc cannot be created the step fails with DcSvc already removed.
    if (!createService("NlRepSvc", d.baseDir() + "/NlRepSvc"))
        return failure("Failed to create NlRepSvc service");
    return {};
}


// ---- postinstall per package -------------------------------------------------------------

Outcome postinstallBase(const InstanceDirs& d) {
    const auto& f = facts();
    if (f.is_darwin) registerWithAppFirewall(d);
    // Failures here are only logged, so this step always succeeds; removeUSRFiles runs after the
    // copy, and its result is not used.
    if (!addStartupScript()) getLog().error("Failed to add startup scripts");
    if (!copyUSRFiles()) getLog().error("Failed to add USRBIN files");
    removeUSRFiles();
    return {};
}

Outcome postinstallFileSystemCore(const InstanceDirs& d) {
    const auto& f = facts();
    const bool root = f.IS_ROOT_USER;
    // A missing job results directory is only logged, but each of the three services must be
    // created or the step fails at the first one that is not.
    if (!makeDirFromAnswer("jobResultsDir"))
        getLog().error("Failed to create the job results directory");
    for (const char* name : {"nllaunchd", "nld", "nlfwd"}) {
        if (!createService(name, d.baseDir() + "/" + name))
            return failure(fmt::format("Failed to create {} service", name));
    }
    // On macOS the super-user gets ClntMgrS here; on other systems the FILESYSTEM step registers
    // it instead.
    if (root && f.is_darwin && !createService("ClntMgrS", d.baseDir() + "/ClntMgrS"))
        return failure("Failed to create ClntMgrs service");
    if (!setupAdminConsole(d)) return failure("Failed to set up the administrative console");
    return {};
}

Outcome postinstallFileSystemAgent(const InstanceDirs& d) {
    const auto& f = facts();
    const bool root = f.IS_ROOT_USER;
    if (root && !f.is_darwin) {
        if (!createService("ClntMgrS", d.baseDir() + "/ClntMgrS"))
            return failure("Failed to create ClntMgrs service");
        // On Linux the snapshot driver may also be removed, subject to cleanupNLSBF's marker and
        // instance checks.
        if (f.is_linux) cleanupNLSBF(d);
    }
    if (f.is_aix || f.is_linux) createNLBFSnapPartition();
    return {};
}

Outcome postinstallHubMaster(const InstanceDirs& d) {
    try {
        UnixRegistryHelper reg(d.instance);
        PackageRecordInputs in = packageRecordInputsFromRun();
        // The inputs taken from the run are completed with this module's service creator and the
        // instance's install directory when they lack them; a thrown error becomes a failure.
        if (!in.createService) in.createService = createOrvaneServices;
        if (in.installDir.empty()) in.installDir = d.installDir;
        if (!PackageRegistry(reg, in).createHubmasterService())
            return failure("Failed to create the management server services");
    } catch (const std::exception& e) {
        return failure(fmt::format("Failed to create the management server services: {}", e.what()));
    }
    return {};
}

Outcome postinstallMediaAgent(const InstanceDirs& d) {
    const auto& f = facts();
    // The index cache directory is optional here, but the NlMountd service and, on Linux, the
    // libnfs link must succeed; the AIX and HP-UX device work only logs its problems.
    if (!makeDirFromAnswer("indexCacheDir"))
        getLog().error("Failed to create the index cache directory");
    if (!createService("NlMountd", d.installDir + "/MediaAgent/NlMountd"))
        return failure("Failed to create NlMountd service");
    if (f.is_linux && !linkNfsLibrary(d))
        return failure("Failed to create symbolic link for libnfs.so");
    if (f.is_aix) aixDeviceMethods(d);
    if (f.is_hp_ia64) hpuxDeviceNodes();
    return {};
}

Outcome postinstallFleetzoneConsole(const InstanceDirs& d) {
    // The command tools are copied only when package 1002 is not installed; a failed copy or
    // console link stops the step.
    if (!packageInstalled("1002")) {
        if (!copyUSRFiles()) return failure("Failed to add USRBIN files");
    }
    if (!linkLaunchBrowser()) return failure("Failed to link the console");
    return {};
}

Outcome postinstallOracle(const InstanceDirs& d) {
    const auto& f = facts();
    if (f.is_solaris) {
        getLog().info("Configuring runtime linking environment by running crle");
        // crle updates the 64-bit runtime linker's library path with the database home; its result
        // is not checked.
        run({"crle", "-64", "-u", "-l", dBaseHome(d)}, toolRun());
    }
    return {};
}

Outcome postinstallSapMaxDb(const InstanceDirs& d) {
    if (!writeSapMaxDbFiles(d)) return failure("Failed to write the SAP MaxDB configuration");
    return {};
}

Outcome postinstallSapHana(const InstanceDirs& d) {
    writeSapHanaParam(d);
    return {};
}

Outcome postinstallCdr(const InstanceDirs& d) {
    return configureCdr(d);
}

Outcome postinstallScsiDriver(const InstanceDirs& d) {
    const auto& f = facts();
    const bool root = f.IS_ROOT_USER;
    if (root) {
        // Drivers of package 1105 are handled only for the super-user. A driver error is logged
        // ahead of a general failure, and neither stops the install.
        auto r = handleDriverOperation("1105");
        if (r.driverError)
            getLog().error("Error...Driver Unloading failed");
        else if (!r.ok)
            getLog().warning("Warning, some driver operations failed");
    }
    return {};
}

Outcome postinstallIndexGateway(const InstanceDirs& d) {
    const auto& f = facts();
    const bool root = f.IS_ROOT_USER;
    // Non-root installs skip the service registration and succeed.
    if (root && !createService("IndexGateway", d.installDir + "/IndexGateway/NlIndexGateway"))
        return failure("Failed to create Indexing Server service");
    return {};
}

Outcome postinstallWebServer(const InstanceDirs& d) {
    const auto& f = facts();
    const bool root = f.IS_ROOT_USER;
    if (root && !createService("WebServerCore", d.installDir + "/WebServerCore/NLWebServerCore.sh"))
        return failure("Failed to create WebServerCore service");
    return {};
}

Outcome postinstallFusion(const InstanceDirs& d) {
    getLog().info("Registering fusion service to systemd");
    std::string dir = d.baseDir() + "/fusion/3.0.0/init/systemd";
    // install.sh runs from its own directory; a failure is logged and the step still succeeds.
    auto r = run({dir + "/install.sh"}, inDir(dir));
    if (!succeeded(r)) getLog().error("result:{}, output:{}", codeOf(r), r.output);
    getLog().info("Registering Fusion client to cloud");
    return {};
}

Outcome postinstallWebConsole(const InstanceDirs& d) {
    const auto& f = facts();
    // The firewall hook is called only where is_rpmdb_update_supported holds; a missing or failing
    // hook is logged and the step still succeeds.
    if (f.is_rpmdb_update_supported) {
        auto& hook = postInstallSettings().configureWebConsoleFirewall;
        if (!hook)
            getLog().error(
                "The web console's firewall configuration is not connected in this program");
        else if (!hook())
            getLog().error("The web console's firewall configuration failed");
    }
    return {};
}

// The post-install work of one package.
struct PackageStep {
    // Compared with the parsed package id.
    int pkg;
    // The package's configuration; a failed Outcome stops postinstall.
    Outcome (*configure)(const InstanceDirs& d);
};

// One entry per package. postinstall runs the first entry whose number matches, and a package
// without an entry gets only its sub-system directories.
const PackageStep POSTINSTALL_STEPS[] = {
    {pkg::BASE0, postinstallBase},
    {pkg::FILESYSTEM_CORE, postinstallFileSystemCore},
    {pkg::FILESYSTEM, postinstallFileSystemAgent},
    {pkg::HM, postinstallHubMaster},
    {pkg::MEDIAAGENT, postinstallMediaAgent},
    {pkg::FLEETZONE_CONSOLE, postinstallFleetzoneConsole},
    {pkg::ORACLE, postinstallOracle},
    {pkg::SAP_MAXDB, postinstallSapMaxDb},
    {pkg::SAP_HANA, postinstallSapHana},
    {pkg::CDR, postinstallCdr},
    {pkg::ZORBIT, postinstallSnapshot},
    {pkg::SCSI_DRIVER, postinstallScsiDriver},
    {pkg::INDEX_GATEWAY, postinstallIndexGateway},
    {pkg::WEB_SERVER, postinstallWebServer},
    {pkg::FUSION, postinstallFusion},
    {pkg::WEBCONSOLE, postinstallWebConsole},
};

}  // namespace

// ---- postinstall ---------------------------------------------------------------------------

Outcome postinstall(const std::string& pkgid, xml::Element* node) {
    getLog().info("performing postinstall for pkgid : " + pkgid);
    // The trimmed id must pass isValidPackageId before it is parsed and matched against
    // POSTINSTALL_STEPS.
    std::string id = trim(pkgid);
    if (!isValidPackageId(id)) return failure(fmt::format("Invalid package id [{}]", pkgid));
    auto dirs = instanceDirs();
    if (!dirs) return failure("The instance to configure is not known");
    const InstanceDirs& d = *dirs;
    const int number = static_cast<int>(parseInt(id).value_or(0));

    for (const auto& step : POSTINSTALL_STEPS) {
        if (step.pkg != number) continue;
        // A failed step returns at once: no sub-system directories are made and node is not marked
        // complete.
        if (auto r = step.configure(d); !r) return r;
        break;
    }

    // Sub-system directories are made for every valid package, and their failure is only logged.
    if (!createSubSysDirectories(id))
        getLog().error("Failed to create the directories of {}", id);
    if (node) node->set("stepComplete", "True");
    return {};
}

// ---- Package scripts ----------------------------------------------------------------------------

namespace {

// The outcome of one package's rule: whether it failed in a way that stops the step.
struct ScriptRule {
    // True when the failure should stop handlePackageScripts; the default is to carry on.
    bool stop = false;
};

// A script's outcome as one line of the log; true when it ran and exited 0.
bool runLogged(const std::vector<std::string>& argv, const RunOptions& how, const char* failFmt) {
    auto r = run(argv, how);
    if (succeeded(r)) return true;
    // failFmt must take two arguments, the exit code and then the output.
    getLog().error(fmt::format(fmt::runtime(failFmt), codeOf(r), r.output));
    return false;
}

// Runs commands in turn; the first failure ends the list. True when all succeeded.
bool runList(const std::string& script, const std::vector<std::vector<std::string>>& commands,
             const RunOptions& how, bool logOutput = false) {
    for (const auto& args : commands) {
        std::vector<std::string> argv = {script};
        // Each argument list is appended after the script path, e.g. {"2", "a,b"} runs script 2
        // a,b; with logOutput set, the output is logged even for a failing command.
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv, how);
        if (logOutput) getLog().info("Script output = {}", r.output);
        if (!succeeded(r)) {
            getLog().error("Command {} failed with return code {}", join(argv, " "), codeOf(r));
            return false;
        }
    }
    return true;
}

std::vector<std::vector<std::string>> darwinCommands() {
    const auto& rs = runState();
    std::vector<std::vector<std::string>> cmds;
    // The media path goes in as one argument that includes literal double quotes.
    std::string media = "\"" + facts().MEDIA_LOCATION.value_or("") + "\"";
    auto payloadCommands = [&](const std::string& op, bool withFinderSync) {
        auto files = [](const StringList& l) {
            // A list's files are joined with commas into a single argument.
            return join(std::vector<std::string>(l.begin(), l.end()), ",");
        };
        if (patched("ISMAC_FSFDRIVER_PATCHED")) cmds.push_back({op, files(MAC_FSFDRIVER_BINARIESLIST)});
        if (patched("IS_EXPLORER_PLUGIN_PATCHED"))
            cmds.push_back({op, files(MAC_EXPLORER_PLUGIN), rs.RESTART_MAC_FINDER ? "1" : "0"});
        const std::pair<const char*, const StringList*> payloads[] = {
            {"IS_BACKUP_MONITOR_PATCHED", &BACKUP_MONITOR},
            {"IS_PROCESS_MANAGER_PATCHED", &PROCESS_MANAGER},
            {"IS_LAUNCH_BACKUP_MONITOR_PATCHED", &LAUNCH_BACKUP_MONITOR},
            {"IS_EDGE_MONITOR_PATCHED", &EDGE_MONITOR},
            {"IS_FINDER_SYNC_TOOL_PATCHED", &FINDER_SYNC_TOOL},
            {"IS_OSXFUSE_PKG_PATCHED", &OSXFUSE_PKG},
        };
        for (const auto& [flag, list] : payloads) {
            // An update removal (op "3") leaves out the finder sync tool; an update install
            // includes it.
            if (!withFinderSync && list == &FINDER_SYNC_TOOL) continue;
            if (patched(flag)) cmds.push_back({op, files(*list)});
        }
        if (patched("IS_DARWIN_INSTALL_SCRIPT_PATCHED")) cmds.push_back({op});
    };
    // The first set flag decides, in this order: upgrade "0" with the media, install "1" with the
    // media, update install "2" and update removal "3" per patched payload, removal "4". No flag
    // gives an empty list.
    if (rs.FR_UPGRADE)
        cmds.push_back({"0", media});
    else if (rs.PKG_INSTALL)
        cmds.push_back({"1", media});
    else if (rs.UPDATE_INSTALL)
        payloadCommands("2", true);
    else if (rs.UPDATE_UNINSTALL)
        payloadCommands("3", false);
    else if (rs.PKG_UNINSTALL)
        cmds.push_back({"4"});
    return cmds;
}


// What a package's script rule works with: the package, its script, the kind
// of run and the ways a script runs.
struct ScriptCall {
    // The reference members point at packageScriptRule's arguments and locals, so a ScriptCall
    // must not outlive that call.
    const std::string& pkg;
    const InstanceDirs& d;
    const std::string& script;
    bool spInstall;
    bool releaseUpgrade;
    bool update;
    // False when the script path is empty or nothing is there.
    bool exists;
    // plain and detached come from scriptRun() and scriptRun(true); own runs in the script's own
    // directory.
    RunOptions plain;
    RunOptions detached;
    RunOptions own;

    // fmtText takes one placeholder for the script path; the message is logged as info, and the
    // caller carries on without stopping.
    void missing(const char* fmtText) const { getLog().info(fmt::format(fmt::runtime(fmtText), script)); }

    // A script that must run in a service-pack install, or in an update that
    // patched it: missing or failing, it stops the step.
    ScriptRule requiredScript(const char* flag) const {
        // Outside a service-pack install, and outside an update that patched flag, the rule does
        // nothing and does not stop.
        if (!(spInstall || (update && patched(flag)))) return {};
        if (!exists) {
            getLog().error("Post install script {} does not exist", script);
            return {true};
        }
        // The script runs with no arguments from its own directory; a missing script, a failure to
        // run or a non-zero exit stops the step.
        auto r = run({script}, own);
        if (!succeeded(r)) {
            getLog().error("{} failed with return code {}", script, codeOf(r));
            return {true};
        }
        return {};
    }
};

ScriptRule scriptsOfWebServer(const ScriptCall& c) {
    return c.requiredScript("IS_CUSTOM_REPORTS_PATCHED");
}

ScriptRule scriptsOfWebConsole(const ScriptCall& c) {
    const auto& rs = runState();
    // A removal stops the cache server; otherwise it is restarted only when the Redis payload was
    // patched or in a package upgrade. Results are not checked, and this rule never stops.
    if (rs.PKG_UNINSTALL)
        stopRedisServer();
    else if (patched("IS_REDIS_SERVER_PATCHED") || rs.PKG_UPGRADE)
        restartRedisServer();
    return {};
}

ScriptRule scriptsOfDomino(const ScriptCall& c) {
    const auto& rs = runState();
    const std::string& pkg = c.pkg;
    const std::string& script = c.script;
    const bool exists = c.exists;
    const RunOptions& plain = c.plain;
    if (rs.PKG_UNINSTALL) return {};
    if (!exists) return c.missing("script file {} does not exists"), ScriptRule{};
    // The package id is the script's only argument; all three Domino packages share this rule, and
    // its result is ignored.
    run({script, pkg}, plain);
    return {};
}

ScriptRule scriptsOfInformix(const ScriptCall& c) {
    const InstanceDirs& d = c.d;
    const std::string& script = c.script;
    const bool releaseUpgrade = c.releaseUpgrade;
    const bool update = c.update;
    const bool exists = c.exists;
    const RunOptions& plain = c.plain;
    if (!(update || releaseUpgrade)) {
        getLog().info(
            "Informix script needs to be invoked only during update install or uninstall or release "
            "upgrade");
        return {};
    }
    if (!exists) return c.missing("script file {} does not exists"), ScriptRule{};
    // throughKsh passes -U in a release upgrade (PKG_UPGRADE with UPGRADE_TYPE 1) and -p in an
    // update; the result is ignored.
    run(throughKsh(d, script, {releaseUpgrade ? "-U" : "-p"}), plain);
    return {};
}

ScriptRule scriptsOfFileSystemCore(const ScriptCall& c) {
    const auto& rs = runState();
    const auto& f = facts();
    const std::string& script = c.script;
    const bool exists = c.exists;
    const RunOptions& plain = c.plain;
    // On macOS the commands from darwinCommands run until one fails, with output logged; on Linux
    // only install ("1") and removal ("4") call the script. Neither path stops the step.
    if (f.is_darwin) {
        if (!exists) return c.missing("script file {} does not exists"), ScriptRule{};
        runList(script, darwinCommands(), plain, true);
    } else if (f.is_linux) {
        if (!exists) return c.missing("script file {} does not exist"), ScriptRule{};
        if (rs.PKG_INSTALL)
            run({script, "1"}, plain);
        else if (rs.PKG_UNINSTALL)
            run({script, "4"}, plain);
    }
    return {};
}

ScriptRule scriptsOfKestrel(const ScriptCall& c) {
    const auto& rs = runState();
    const std::string& script = c.script;
    const bool spInstall = c.spInstall;
    const bool update = c.update;
    const bool exists = c.exists;
    const RunOptions& detached = c.detached;
    std::optional<std::string> arg;
    // An upgrade wins over an install and gives "4". A service-pack install gives "2". A plain
    // install gives "1" only when the user chose package 1119; otherwise nothing runs. An update
    // gives "2" and a removal gives "3".
    if (rs.PKG_UPGRADE)
        arg = "4";
    else if (rs.PKG_INSTALL) {
        if (spInstall)
            arg = "2";
        else if (hasItem(answerIds("userSelectedPackages"), "1119"))
            arg = "1";
    } else if (update)
        arg = "2";
    else if (rs.PKG_UNINSTALL)
        arg = "3";
    if (!arg) return {};
    if (!exists) return c.missing("script file {} does not exist"), ScriptRule{};
    // A failed run stops handlePackageScripts.
    return {!runLogged({script, *arg}, detached, "RetCode:{} and output:{}")};
}

ScriptRule scriptsOfDb2(const ScriptCall& c) {
    const auto& rs = runState();
    const InstanceDirs& d = c.d;
    const std::string& script = c.script;
    const bool exists = c.exists;
    const RunOptions& plain = c.plain;
    // UPGRADE_TYPE 1 or 3 counts as an upgrade here, which is wider than releaseUpgrade (type 1
    // only).
    const bool upgrade13 = rs.PKG_UPGRADE && (rs.UPGRADE_TYPE == 1 || rs.UPGRADE_TYPE == 3);
    if (!(rs.PKG_INSTALL || upgrade13)) {
        getLog().info(
            "DB2 script needs to be invoked only during fresh install or release upgrade or repair");
        return {};
    }
    if (!exists) return c.missing("script file {} does not exists"), ScriptRule{};
    // The arguments are the instance's registry directory, the registry's sPhysicalNodeName (empty
    // when absent) and the database home; "all" is appended unless UPGRADE_TYPE is 1 or 3.
    std::vector<std::string> args = {instanceRegistryDir(d.instance),
                                     registryValue("", "sPhysicalNodeName").value_or(""),
                                     dBaseHome(d)};
    if (!(rs.UPGRADE_TYPE == 1 || rs.UPGRADE_TYPE == 3)) args.push_back("all");
    run(throughKsh(d, script, args), plain);
    return {};
}

ScriptRule scriptsOfStoragePool(const ScriptCall& c) {
    const auto& rs = runState();
    const InstanceDirs& d = c.d;
    const std::string& script = c.script;
    const bool spInstall = c.spInstall;
    const bool exists = c.exists;
    const RunOptions& detached = c.detached;
    std::string tar = d.installDir + "/MediaAgent/gluster_rpms.tar";
    // Without gluster_rpms.tar under MediaAgent, the script is never run, whatever the run kind.
    if (!pathExists(tar)) {
        getLog().info(
            "gluster_rpms.tar file is not present at {}, not invoking the script {}", tar, script);
        return {};
    }
    std::optional<std::string> arg;
    // These are independent ifs, so a later flag overrides an earlier one: with PKG_INSTALL and
    // UPDATE_INSTALL both set the argument is "4", and PKG_UNINSTALL overrides all.
    if (rs.PKG_UPGRADE) arg = "3";
    if (rs.PKG_INSTALL) {
        if (spInstall)
            arg = "4";
        else if (hasItem(answerIds("userSelectedPackages"), "1139"))
            arg = "1";
    }
    if (rs.UPDATE_INSTALL) arg = "4";
    if (rs.UPDATE_UNINSTALL) arg = "5";
    if (rs.PKG_UNINSTALL) arg = "2";
    if (!arg) return {};
    if (!exists) return c.missing("script file {} does not exist"), ScriptRule{};
    return {!runLogged({script, *arg}, detached, "RetCode:{} and output:{}")};
}

ScriptRule scriptsOfSapArchive(const ScriptCall& c) {
    const auto& rs = runState();
    const std::string& script = c.script;
    const bool spInstall = c.spInstall;
    const bool exists = c.exists;
    const RunOptions& plain = c.plain;
    std::optional<std::string> arg;
    // An upgrade or service-pack install passes "5"; otherwise only an update that patched the
    // archive tar runs the script, with "3" to install and "4" to remove. A missing or failing
    // script is logged but never stops.
    if (rs.PKG_UPGRADE || spInstall)
        arg = "5";
    else if (patched("IS_SAP_ARCHIVE_TAR_PATCHED")) {
        if (rs.UPDATE_INSTALL)
            arg = "3";
        else if (rs.UPDATE_UNINSTALL)
            arg = "4";
    }
    if (!arg) return {};
    if (!exists) {
        getLog().error("script file {} does not exist", script);
        return {};
    }
    runLogged({script, *arg}, plain, "RetCode:{} and output:{}");
    return {};
}

ScriptRule scriptsOfCassandra(const ScriptCall& c) {
    const auto& rs = runState();
    const InstanceDirs& d = c.d;
    const std::string& script = c.script;
    const bool exists = c.exists;
    const RunOptions& plain = c.plain;
    // Runs only when NEED_CONFIG_CASSANDRA is set in the run state; a missing script is logged as
    // an error but does not stop.
    if (!rs.NEED_CONFIG_CASSANDRA) {
        getLog().info(
            "No change found in {}, skipping Cassandra post processing.",
            join(std::vector<std::string>(CASSANDRA_CONF.begin(), CASSANDRA_CONF.end()), ","));
        return {};
    }
    if (!exists) {
        getLog().error("script file {} does not exist", script);
        return {};
    }
    // The arguments are the database home, the cassandraVersion answer and the EventManager
    // dEVLOGDIR registry value, each empty when absent.
    std::vector<std::string> argv = {script, dBaseHome(d), answerStr("cassandraVersion").value_or(""),
                                     registryValue("EventManager", "dEVLOGDIR").value_or("")};
    auto r = run(argv, plain);
    // A script that could not start and one that exited non-zero are logged differently; neither
    // stops.
    if (!r.started)
        getLog().error("Exception detected from running script {}.", script);
    else if (!succeeded(r))
        getLog().error("RetCode:{} and output:{}", codeOf(r), r.output);
    return {};
}

ScriptRule scriptsOfContentAnalyzer(const ScriptCall& c) {
    const auto& rs = runState();
    const std::string& script = c.script;
    const bool exists = c.exists;
    const RunOptions& plain = c.plain;
    std::vector<std::vector<std::string>> cmds;
    auto payload = [&](const std::string& op) {
        auto files = [](const StringList& l) {
            return join(std::vector<std::string>(l.begin(), l.end()), ",");
        };
        if (patched("IS_ANACONDA_PATCHED")) cmds.push_back({op, files(ANACONDA_TAR)});
        if (patched("IS_TORCH_PATCHED")) cmds.push_back({op, files(TORCH_TAR)});
    };
    // Install "1" and removal "4" are single commands. An update install "2" or removal "3" gets
    // one command per patched archive, so an update with neither archive patched runs nothing and
    // does not check the script.
    if (rs.PKG_INSTALL)
        cmds.push_back({"1"});
    else if (rs.UPDATE_INSTALL)
        payload("2");
    else if (rs.UPDATE_UNINSTALL)
        payload("3");
    else if (rs.PKG_UNINSTALL)
        cmds.push_back({"4"});
    if (cmds.empty()) return {};
    if (!exists) return c.missing("script file {} does not exists"), ScriptRule{};
    // The first failing command stops handlePackageScripts.
    return {!runList(script, cmds, plain)};
}

ScriptRule scriptsOfEnterpriseApps(const ScriptCall& c) {
    const auto& rs = runState();
    const std::string& script = c.script;
    const bool exists = c.exists;
    const RunOptions& plain = c.plain;
    std::optional<std::string> arg;
    // The run kind is passed as a word; a failure is logged but never stops.
    if (rs.PKG_INSTALL)
        arg = "install";
    else if (rs.UPDATE_INSTALL)
        arg = "update";
    else if (rs.UPDATE_UNINSTALL)
        arg = "updateUninstall";
    else if (rs.PKG_UNINSTALL)
        arg = "uninstall";
    if (!arg) return {};
    if (!exists) return c.missing("script file {} does not exists"), ScriptRule{};
    runLogged({script, *arg}, plain, "RetCode:{} and output:{}");
    return {};
}

ScriptRule scriptsOfPythonSdk(const ScriptCall& c) {
    const InstanceDirs& d = c.d;
    const std::string& script = c.script;
    const RunOptions& own = c.own;
    if (!patched("IS_NLPYSDK_PATCHED")) return {};
    // The script is named by its base name only, since own starts python3 in the script's
    // directory; a failure stops the step.
    std::vector<std::string> argv = {d.installDir + "/python/bin/python3", baseName(script),
                                     "install", "--force"};
    return {!runLogged(argv, own, "Retcode:{} and output:{}")};
}

ScriptRule scriptsOfTestAutomation(const ScriptCall& c) {
    const auto& rs = runState();
    const InstanceDirs& d = c.d;
    const std::string& script = c.script;
    const bool spInstall = c.spInstall;
    const bool update = c.update;
    const bool exists = c.exists;
    const RunOptions& detached = c.detached;
    // Runs on a package install, a service-pack install, or an update that patched the
    // post-install file; a missing script is only noted, but a failing one stops.
    if (!(rs.PKG_INSTALL || spInstall ||
          (update && patched("IS_TESTAUTOMATION_POSTINSTALL_FILE_PATCHED"))))
        return {};
    if (!exists) {
        getLog().info("Post install script {} does not exist", script);
        return {};
    }
    return {!runLogged({d.installDir + "/python/bin/python3", script, "install"}, detached,
                       "Retcode:{} and output:{}")};
}

ScriptRule scriptsOfMediaAgent(const ScriptCall& c) {
    const auto& rs = runState();
    const auto& f = facts();
    const InstanceDirs& d = c.d;
    const std::string& script = c.script;
    const bool spInstall = c.spInstall;
    const bool update = c.update;
    const bool exists = c.exists;
    const RunOptions& detached = c.detached;
    if (!f.is_linux) return {};
    // Only the presence of the registry value is tested, not what it holds.
    if (!registryValue("MediaAgent", "sSELinuxSecurityEnabled")) {
        getLog().info("sSELinuxSecurityEnabled is not set, skipping calling nlsecurity.py");
        return {};
    }
    std::optional<std::string> op;
    // An upgrade, a service-pack install or an update that patched the SELinux payload reloads the
    // policy; a removal removes it. Unlike most rules, a missing script stops here.
    if (rs.PKG_UPGRADE || spInstall || (update && patched("IS_SELINUX_MA_PATCHED")))
        op = "reload_nl_policy";
    else if (rs.PKG_UNINSTALL)
        op = "remove_nl_policy";
    if (!op) return {};
    if (!exists) {
        getLog().error("script file {} does not exist", script);
        return {true};
    }
    // The arguments are the operation, then -i and the instance name; a failure stops.
    return {!runLogged({script, *op, "-i", d.instance}, detached, "Retcode:{} and output:{}")};
}

ScriptRule scriptsOfWorkflowEngine(const ScriptCall& c) {
    return c.requiredScript("IS_WFENGINE_PATCHED");
}

// The package scripts' rule of one package.
struct ScriptStep {
    int pkg;
    ScriptRule (*run)(const ScriptCall& call);
};

// The first matching entry answers; the three Domino ids share one rule.
const ScriptStep SCRIPT_RULES[] = {
    {pkg::WEB_SERVER, scriptsOfWebServer},
    {pkg::WEBCONSOLE, scriptsOfWebConsole},
    {pkg::DOMINO_DATABASE, scriptsOfDomino},
    {pkg::DOMINO_DOCUMENT, scriptsOfDomino},
    {pkg::DOMINO_MAILBOX, scriptsOfDomino},
    {pkg::INFORMIX, scriptsOfInformix},
    {pkg::FILESYSTEM_CORE, scriptsOfFileSystemCore},
    {pkg::KESTREL, scriptsOfKestrel},
    {pkg::DB2, scriptsOfDb2},
    {pkg::STORAGE_POOL, scriptsOfStoragePool},
    {pkg::SAP_ARCHIVE, scriptsOfSapArchive},
    {pkg::CASSANDRA, scriptsOfCassandra},
    {pkg::CONTENT_ANALYZER, scriptsOfContentAnalyzer},
    {pkg::ENTERPRISE_APPS, scriptsOfEnterpriseApps},
    {pkg::NLPYSDK, scriptsOfPythonSdk},
    {pkg::TESTAUTOMATION, scriptsOfTestAutomation},
    {pkg::MEDIAAGENT, scriptsOfMediaAgent},
    {pkg::WFENGINE, scriptsOfWorkflowEngine},
};

// Computes the shared run flags and run options once and hands them to the package's rule; a
// package without a rule never stops the run.
ScriptRule packageScriptRule(const std::string& pkg, const InstanceDirs& d, const std::string& script) {
    const auto& rs = runState();
    const bool spInstall = rs.SERVICEPACK_INSTALL;
    // releaseUpgrade means an upgrade of UPGRADE_TYPE 1; update covers both update install and
    // update removal.
    const bool releaseUpgrade = rs.PKG_UPGRADE && rs.UPGRADE_TYPE == 1;
    const bool update = rs.UPDATE_INSTALL || rs.UPDATE_UNINSTALL;
    // An empty path, from a package listed with no script, never counts as existing.
    const bool exists = !script.empty() && pathExists(script);
    RunOptions plain = scriptRun();
    RunOptions detached = scriptRun(true);
    RunOptions own = inDir(dirName(script), true);
    const ScriptCall call{pkg, d, script, spInstall, releaseUpgrade, update, exists, plain, detached, own};
    const int id = static_cast<int>(parseInt(pkg).value_or(0));
    for (const auto& rule : SCRIPT_RULES)
        if (rule.pkg == id) return rule.run(call);
    return {};
}

}  // namespace

bool handlePackageScripts(bool uninstallAllPkgs) {
    auto dirs = instanceDirs();
    // With no known instance the step fails before any script runs.
    if (!dirs) return false;
    const auto& rs = runState();
    bool ignoreFailures = false;
    std::vector<std::string> pkgs;
    // A removal works on the packages being removed. Otherwise the ids "1003" and "1002" are used
    // when IS_SIL_SERVER is set, and every installed package when it is not.
    if (rs.PKG_UNINSTALL) {
        pkgs = answerIds("uninstallPackages");
        if (uninstallAllPkgs) {
            // Stopping failures are ignored only when every package is being removed, so each
            // package is still handled.
            ignoreFailures = true;
            getLog().info(
                "Uninstalling all packages, any errors while executing package specific scrpts will be "
                "ignored");
        }
    } else if (rs.IS_SIL_SERVER) {
        pkgs = {"1003", "1002"};
    } else {
        pkgs = installedPackages();
    }

    bool webConsoleDone = false;
    for (const auto& pkg : pkgs) {
        const auto* entry = facts().PACKAGE_SCRIPTS_LIST.find(pkg);
        // Packages absent from PACKAGE_SCRIPTS_LIST are skipped. An entry with no script name, or
        // an empty one, still reaches its rule with an empty path, which counts as missing.
        if (!entry) continue;
        if (!isValidPackageId(pkg)) {
            getLog().error("Invalid package id [{}]", pkg);
            continue;
        }
        getLog().info("Executing post install scripts for package:{}", pkg);
        std::string script = entry->has_value() && !(*entry)->empty() ? dirs->installDir + "/" + **entry : "";
        bool stop = false;
        // The web console's scripts run once, at whichever of 1174 and 1135 comes first; if they
        // fail, that package's own rule is not run.
        if ((pkg == "1174" || pkg == "1135") && !webConsoleDone) {
            webConsoleDone = true;
            stop = !runWebConsoleScripts();
        }
        if (!stop) stop = packageScriptRule(pkg, *dirs, script).stop;
        // A stop ends the loop at once, so the packages after this one get no scripts and the
        // certificate import is skipped.
        if (stop && !ignoreFailures) {
            getLog().error("Package scripts stopped at package {}", pkg);
            return false;
        }
    }
    // Except in a package removal, the certificate import runs after all packages; it always
    // answers true.
    if (!rs.PKG_UNINSTALL) invokeImportCertScript();
    return true;
}

}  // namespace dzv
