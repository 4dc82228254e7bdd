/*
 * Answers questions about installed instances by reading each instance's registry through
 * UnixRegistryHelper and by checking the file system, recomputing everything on each call.
 * getInstalledInstances feeds most answers: the port list, directory use, package checks on other
 * instances and the management-server lookup all walk its sorted list. They read values through
 * readInstanceRegistryValue, which turns a refused name into "not set". checkDir chains
 * isDirectoryUsed with emptiness, location, write, file-system and space checks into one numbered
 * verdict. getNextAvailablePort combines the instances' ports with isPortReserved, and
 * initializePlatform replaces the shared platform() record.
 */
#include "registry/instances.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "registry/libregistry.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// An unset variable becomes "", so initializePlatform cannot tell unset from empty.
std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

// ---- Registry values -------------------------------------------------------

std::optional<std::string> readInstanceRegistryValue(const std::string& instance, const std::string& keyPath,
                                                     const std::string& name) {
    // Only RegistryError is caught; any other exception from the helper reaches the caller.
    try {
        return UnixRegistryHelper(instance).getRegistry(keyPath, name);
    } catch (const RegistryError& e) {
        // A name read from the tree that is not a valid instance or key name: treated as not set.
        getLog().debug("Registry value {}/{}/{} not read: {}", instance, keyPath, name, e.what());
        return std::nullopt;
    }
}

// ---- Instances -------------------------------------------------------------

std::optional<std::vector<std::string>> getInstalledInstances() {
    std::error_code ec;
    // An empty or missing NLREG gives nullopt rather than an empty list, so callers can tell "no
    // registry root" from "no instances".
    if (facts().NLREG.empty() || !fs::exists(facts().NLREG, ec)) return std::nullopt;
    fs::directory_iterator it(instancesRoot(), ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    // Any error while stepping through entries abandons the listing with nullopt rather than
    // returning a partial list.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::string name = it->path().filename().string();
        if (!isValidInstanceName(name)) continue;
        std::error_code dec;
        // A failing is_directory check reads as false and only skips that entry.
        if (!it->is_directory(dec)) continue;
        names.push_back(std::move(name));
    }
    // Sorted so callers that stop at the first match, such as getHMInstalledInstance and
    // isDirectoryUsed, do so in name order.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<NewInstance> getNewInstance(int start) {
    // Starts at 1 even for a lower start and zero-pads to three digits. Example: start 2 with no
    // Instance002 directory gives {"Instance002", "2"}.
    for (int n = std::max(start, 1); n <= 998; ++n) {
        std::string name = fmt::format("Instance{:03d}", n);
        std::error_code ec;
        // A name whose existence check errors is passed over, not handed out.
        if (!fs::exists(instanceRegistryDir(name), ec) && !ec) return NewInstance{name, std::to_string(n)};
    }
    return std::nullopt;
}

std::optional<std::string> getInstanceDetails(const std::string& instance) {
    getLog().info("Getting information for instance = {} from registryRoot = {}", instance, facts().NLREG);
    // Invalid names are refused before a path is built from them.
    if (!isValidInstanceName(instance) || !isDir(instanceRegistryDir(instance))) return std::nullopt;
    return readInstanceRegistryValue(instance, "HubMaster", "sHMHOSTNAME");
}

std::optional<std::string> checkUnfinishedInstallation(const std::string& instance) {
    if (!isValidInstanceName(instance)) return std::nullopt;
    // Only a regular file counts; a directory named install.xml does not.
    std::string path = instanceRegistryDir(instance) + "/install.xml";
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

bool isPackageInstalled(const std::string& package, const std::string& instance) {
    if (!isValidInstanceName(instance) || !isDir(instanceRegistryDir(instance))) return false;
    auto v = readInstanceRegistryValue(instance, "Installer/Subsystems/" + package, "nINSTALL");
    // Surrounding whitespace is ignored, so " 1\n" counts, while "0" or "yes" do not.
    return v && trim(*v) == "1";
}

bool isPackageInstalledOnOtherInstances(const std::string& package, const std::string& instance) {
    auto instances = getInstalledInstances();
    if (!instances) return false;
    for (const auto& other : *instances) {
        if (other == instance) continue;
        auto v = readInstanceRegistryValue(other, "Installer/Subsystems/" + package, "nINSTALL");
        // When nINSTALL exists, its value alone decides, and sPKGINFO is not consulted even when
        // the value is not "1".
        if (v) {
            if (trim(*v) == "1") return true;
            continue;
        }
        // An instance of an older release records only the package's information file.
        auto info = readInstanceRegistryValue(other, "Installer/Subsystems/" + package, "sPKGINFO");
        if (info && !info->empty() && existsNoFollow(*info)) return true;
    }
    return false;
}

std::optional<std::string> getHMInstalledInstance(const std::string& instance) {
    auto instances = getInstalledInstances();
    if (!instances) return std::nullopt;
    for (const auto& other : *instances)
        if (other != instance && isPackageInstalled("1020", other)) return other;
    return std::nullopt;
}

bool isDCLoaded(const std::string& instance) {
    if (!isValidInstanceName(instance)) return false;
    // Read from the instance's top-level key (empty keyPath). Only "true" after trimming counts,
    // so "True" or "1" do not.
    auto v = readInstanceRegistryValue(instance, "", "sIsDCLoaded");
    return v && trim(*v) == "true";
}

// ---- Ports -----------------------------------------------------------------

std::vector<std::string> getUsedPortNumsByInstances() {
    // Values are trimmed and kept in instance, then key, order. Duplicates stay, and they are not
    // checked to be numbers here.
    std::vector<std::string> ports;
    auto instances = getInstalledInstances();
    if (!instances) return ports;
    for (const auto& inst : *instances) {
        for (auto [key, name] : {std::pair{"Session", "nNLDPORT"}, std::pair{"IndexingServer", "nPort"},
                                 std::pair{"IndexGateway", "nPort"}}) {
            auto v = readInstanceRegistryValue(inst, key, name);
            if (v && !trim(*v).empty()) ports.push_back(trim(*v));
        }
    }
    return ports;
}

namespace {

// A used value that does not parse as an integer never matches, so it is ignored rather than
// reported.
bool portUsedByInstance(int port, const std::vector<std::string>& used) {
    for (const auto& u : used) {
        auto n = parseInt(u);
        if (n && *n == port) return true;
    }
    return false;
}

}  // namespace

// Example: port 8400, step 5, with 8400 used by an instance and 8405 reserved, returns 8410.
PortResult getNextAvailablePort(int port, int incrementBy) {
    PortResult r;
    if (port < 1 || port > PORT_HIGH_RANGE_NUMBER) {
        r.error = fmt::format("Port number {} is not between 1 and {}", port, PORT_HIGH_RANGE_NUMBER);
        return r;
    }
    if (incrementBy < 1) {
        r.error = fmt::format("Port increment {} is not a positive number", incrementBy);
        return r;
    }
    // The instances' ports are read once before the search, while isPortReserved is asked per
    // candidate.
    auto used = getUsedPortNumsByInstances();
    // p is long long, so adding a large step near PORT_HIGH_RANGE_NUMBER cannot overflow int
    // before the bound check ends the loop.
    for (long long p = port; p <= PORT_HIGH_RANGE_NUMBER; p += incrementBy) {
        int candidate = static_cast<int>(p);
        if (portUsedByInstance(candidate, used) || isPortReserved(candidate)) continue;
        getLog().info("Next availabl port number for {} is {}", port, candidate);
        r.port = candidate;
        return r;
    }
    r.error = fmt::format("No free port number from {} up to {} in steps of {}", port, PORT_HIGH_RANGE_NUMBER,
                          incrementBy);
    getLog().error(r.error);
    return r;
}

// Leading and trailing whitespace is accepted. The range is checked here so the error quotes the
// text as given.
PortResult getNextAvailablePort(const std::string& port, int incrementBy) {
    auto n = parseInt(trim(port));
    if (!n || *n < 1 || *n > PORT_HIGH_RANGE_NUMBER) {
        PortResult r;
        r.error =
            fmt::format("Port number '{}' is not a number between 1 and {}", port, PORT_HIGH_RANGE_NUMBER);
        return r;
    }
    return getNextAvailablePort(static_cast<int>(*n), incrementBy);
}

// Instance use is checked before reservation, so a port that is both is logged as in use. No range
// check is made.
bool isPortNumberInUse(int port) {
    if (portUsedByInstance(port, getUsedPortNumsByInstances())) {
        getLog().info("The port number {} is already in use", port);
        return true;
    }
    if (isPortReserved(port)) {
        getLog().info("The port number {} is already reserved", port);
        return true;
    }
    getLog().info("The port number {} is not in use", port);
    return false;
}

// ---- Directories -----------------------------------------------------------

std::pair<int, std::optional<std::string>> isDirectoryUsed(const std::string& dir) {
    auto instances = getInstalledInstances();
    if (!instances) return {0, std::nullopt};
    // The run's own instance is skipped so its existing directories are not reported against
    // itself.
    const auto& current = runState().SETUP_INSTANCE;
    for (const auto& inst : *instances) {
        if (current && *current == inst) continue;
        std::vector<std::string> used;
        // Per instance, the directories collected are Base/dORVANEHOME, the parent of
        // EventManager/dEVLOGDIR, and each machine's dJOBRESULTSDIR and dFSINDEXCACHE.
        if (auto v = readInstanceRegistryValue(inst, "Base", "dORVANEHOME")) used.push_back(*v);
        if (auto v = readInstanceRegistryValue(inst, "EventManager", "dEVLOGDIR"))
            used.push_back(fs::path(*v).parent_path().string());
        for (const auto& machine : listDir(instanceRegistryDir(inst) + "/Machines")) {
            // .properties holds the Machines key's own values, and atomic temporary names are
            // leftovers; neither is a machine.
            if (machine == ".properties" || isAtomicTempName(machine)) continue;
            for (const char* name : {"dJOBRESULTSDIR", "dFSINDEXCACHE"})
                if (auto v = readInstanceRegistryValue(inst, "Machines/" + machine, name)) used.push_back(*v);
        }
        for (const auto& u : used) {
            if (trim(u).empty()) continue;
            // Blank values are skipped so they never match. The first non-zero
            // isDirSameOrStartsWith code ends the search and is returned with its instance.
            int code = isDirSameOrStartsWith(dir, trim(u));
            if (code != 0) return {code, inst};
        }
    }
    return {0, std::nullopt};
}

namespace {

// A directory (not a link) whose whole tree holds directories only.
bool holdsOnlyDirectories(const std::string& path) {
    // lstat makes a link to a directory fail the test instead of being followed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::error_code ec;
    // The walk does not enter linked directories, and any link or non-directory found makes the
    // answer false. An empty directory passes.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; it != end;
         it.increment(ec)) {
        if (ec) return false;
        if (!it->is_directory(ec) || it->is_symlink(ec)) return false;
    }
    // An error left by the last increment fails the test, so an unreadable subtree never counts as
    // holding no data.
    return !ec;
}

}  // namespace

// checkDir answers (code, message), checked in this order:
//   1 while recording answers: the path is /tmp or below it (any other path: 0 at once)
//   2 the path is a directory used by another instance
//   7 the path lies below a directory used by another instance
//   3 the path exists (allowExist false, no .skip_exist_check) with entries other than .ovsetup, seed and
//     directories that hold nothing but directories
//   1 the path is /tmp or below it
//   1 the path is not absolute
//   4 the directory cannot be created or written (the system's error text)
//   5 the directory is on NFS and cannot be used
//   6 less free space than requiredSpace megabytes (PUSH_JOB_STATUS = QINSTALL_LOW_DISK_SPACE)
//   0 otherwise
std::pair<int, std::optional<std::string>> checkDir(const std::string& dir,
                                                    std::optional<long long> requiredSpace, bool allowExist) {
    // Computed once: used at once while recording answers, and otherwise only after the use and
    // emptiness checks.
    const bool underTmp = isSameOrBelow(fs::path(dir), fs::path("/tmp"));
    // While recording answers, the directory is not looked at; only the /tmp test applies.
    if (runState().RECORD_ANSWERS) {
        if (underTmp) {
            getLog().error("Cannot use /tmp as directory");
            return {1, getLocalizedString("TMP_DIR_WARN")};
        }
        return {0, std::nullopt};
    }
    auto [usedCode, usedBy] = isDirectoryUsed(dir);
    if (usedCode == 1) {
        getLog().error("{} is used in instance {}", dir, *usedBy);
        return {2, formatLocalizedString("DIR_USED_ANOTHER_INST", {dir, *usedBy})};
    }
    if (usedCode == 2) {
        getLog().error("{} starts with directory used in instance {}", dir, *usedBy);
        return {7, formatLocalizedString("DIR_USED_ANOTHER_INST", {dir, *usedBy})};
    }
    // A .skip_exist_check entry inside dir turns the emptiness check off entirely.
    if (!allowExist && isDir(dir) && !existsNoFollow(dir + "/.skip_exist_check")) {
        for (const auto& name : listDir(dir)) {
            if (name == ".ovsetup" || name == "seed") continue;
            // Directories that hold nothing but directories (what the directory
            // checks of an interrupted earlier run created) hold no data.
            if (holdsOnlyDirectories(dir + "/" + name)) continue;
            getLog().error("{} is not empty", dir);
            return {3, formatLocalizedString("DIR_NOT_EMPTY", {dir})};
        }
    }
    if (underTmp) {
        getLog().error("Cannot use /tmp as directory");
        return {1, getLocalizedString("TMP_DIR_WARN")};
    }
    if (!startsWith(dir, "/")) {
        getLog().error("Path [{}] does not start with root(/), please prvoide absolute path names "
                        "starting with root(/).",
                        dir);
        return {1, formatLocalizedString("NO_RELATIVE_PATH_WARN", {dir})};
    }
    auto writable = isDirWritable(dir, true);
    // Code 4 carries the message from isDirWritable when it gives one, else a generic English
    // text.
    if (!writable.ok) return {4, writable.message.value_or(fmt::format("Directory {} is not writable", dir))};
    if (!checkIfNFS(dir)) {
        getLog().error("{} is NFS directory and cannot be used", dir);
        return {5, getLocalizedString("NFS_DIR_WARNING")};
    }
    if (requiredSpace) {
        // A free-space figure that cannot be read counts as 0, so any positive requirement then
        // fails. Example: requiredSpace 500 and free 300 give code 6 and set PUSH_JOB_STATUS.
        long long free = getFreeSpace(dir).value_or(0);
        if (*requiredSpace > free) {
            runState().PUSH_JOB_STATUS = QINSTALL_LOW_DISK_SPACE;
            getLog().error("Insufficient space. Available space on {} is {} MB. Please make sure "
                            "atleast {} MB is available.",
                            dir, free, *requiredSpace);
            return {6, formatLocalizedString("MAKE_FREE_SPACE",
                                             {dir, std::to_string(free), std::to_string(*requiredSpace)})};
        }
    }
    return {0, std::nullopt};
}

std::optional<std::string> instanceTempDirOfRun() {
    std::optional<std::string> inst = runState().SETUP_INSTANCE;
    if (!inst || inst->empty()) {
        // SETUP_INSTANCE wins. Otherwise ORVANE_INST is tried before ORVANE_VM, and an empty
        // variable is skipped.
        for (const char* var : {"ORVANE_INST", "ORVANE_VM"}) {
            const char* v = std::getenv(var);
            if (v && *v) {
                inst = v;
                break;
            }
        }
    }
    // The name is validated before it is used as a registry path.
    if (!inst || !isValidInstanceName(*inst)) return std::nullopt;
    auto dir = readInstanceRegistryValue(*inst, "Base", "dORVANETEMPDIR");
    if (!dir || dir->empty()) return std::nullopt;
    std::error_code ec;
    // create_directories reports no error when the directory already exists, so an existing
    // directory is returned as is.
    fs::create_directories(*dir, ec);
    if (ec) return std::nullopt;
    return dir;
}

// ---- Platform ----------------------------------------------------------------

const Platform& initializePlatform(const std::optional<std::string>& instance) {
    // Starts from a default Platform on each call, so fields not set below are reset rather than
    // kept from an earlier call.
    Platform p;
    if (!instance) {
        p.PACKPLAT_ID = envOrEmpty("PACKPLAT_ID");
        p.PLATFORM_ID = envOrEmpty("PLATFORM_ID");
        p.REALPLAT_ID = envOrEmpty("REALPLAT_ID");
        p.BinarySetID = envOrEmpty("BINARYSET_ID");
        p.UpdateOSID = envOrEmpty("UPDATEOS_ID");
        p.PFBits = envOrEmpty("PLATFORM_BIT");
    } else {
        auto top = [&](const char* name) {
            return readInstanceRegistryValue(*instance, "", name).value_or("");
        };
        p.PACKPLAT_ID = top("sCompatPlatformID");
        p.PLATFORM_ID = top("sMappedPlatformID");
        p.REALPLAT_ID = top("sRealPlatformID");
        p.BinarySetID = top("sBinarySetID");
        p.UpdateOSID = top("sUpdateOSID");
        std::string client = top("sPhysicalNodeName");
        // PFBits is read from Installer/Machines/<client>/Subsystems/NLOvNull/nBITS only when
        // sPhysicalNodeName is set; otherwise it stays "".
        if (!client.empty())
            p.PFBits = readInstanceRegistryValue(
                           *instance, "Installer/Machines/" + client + "/Subsystems/NLOvNull", "nBITS")
                           .value_or("");
    }
    // Replaces the shared platform() record wholesale; the returned reference is to that record,
    // not to the local.
    platform() = p;
    getLog().info("[Platform ID] Client:{} Driver:{} Compatible:{} BinarySet:{} Directory:{}",
                              p.REALPLAT_ID, p.PLATFORM_ID, p.PACKPLAT_ID, p.BinarySetID, p.UpdateOSID);
    return platform();
}

}  // namespace dzv
