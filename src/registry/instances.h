// Questions about the installed instances, answered from their registry trees
// (facts().NLREG) and the file system: one value of an instance's registry,
// which instances exist and what the next one is called, which packages they
// have, which ports and directories they use, whether a directory may be used
// for a new one, the platform an instance was installed for, and the
// temporary directory of the run's instance. Every answer is computed anew.
//
// Instance names and registry paths (isValidInstanceName, instanceRegistryDir)
// are in foundation/utils.h.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/platforminfo.h"

namespace dzv {

// ---- Registry values -------------------------------------------------------
// Reads one value of an instance's registry (`.properties` of <instance>/<keyPath>):
// the last line whose first word is `name`, the remaining words joined by one blank.
// nullopt when the file or the name is missing.
// Reads through UnixRegistryHelper; a name the registry refuses reads as not set.
std::optional<std::string> readInstanceRegistryValue(const std::string& instance, const std::string& keyPath,
                                                     const std::string& name);

// ---- Instances -------------------------------------------------------------

// The instance directories under <NLREG>/Orvane, sorted by name. Only valid
// instance names are listed; files and temporary names are ignored.
// nullopt when the registry root does not exist or Orvane cannot be listed;
// an empty list when Orvane exists but holds no instance.
std::optional<std::vector<std::string>> getInstalledInstances();

struct NewInstance {
    std::string name;    // "Instance002"
    std::string number;  // "2"
};
// The first InstanceNNN (NNN from `start` to 998) without a registry directory;
// nullopt when all are taken or `start` is above 998.
std::optional<NewInstance> getNewInstance(int start = 1);

// HubMaster/sHMHOSTNAME of the instance; nullopt without a registry directory or value.
std::optional<std::string> getInstanceDetails(const std::string& instance);
// The path of the instance's install.xml (the resume file) when it exists.
std::optional<std::string> checkUnfinishedInstallation(const std::string& instance);
// Installer/Subsystems/<package>/nINSTALL is "1".
bool isPackageInstalled(const std::string& package, const std::string& instance);
// Another instance has the package (nINSTALL "1", or without nINSTALL an sPKGINFO naming an existing file).
bool isPackageInstalledOnOtherInstances(const std::string& package, const std::string& instance);
// The first other instance that has the management-server package 1020.
std::optional<std::string> getHMInstalledInstance(const std::string& instance);
// The instance's top-level sIsDCLoaded is "true".
bool isDCLoaded(const std::string& instance);

// ---- Ports -----------------------------------------------------------------

// Session/nNLDPORT, IndexingServer/nPort, IndexGateway/nPort of every installed instance (texts).
std::vector<std::string> getUsedPortNumsByInstances();

struct PortResult {
    std::optional<int> port;  // set on success
    std::string error;        // English reason otherwise
    explicit operator bool() const { return port.has_value(); }
};
// The first port from `port` on, stepping by `incrementBy`, that no instance uses
// and that is not reserved. An error for a port that is not a number in 1..65535,
// a step below 1, or when the search would pass 65535.
PortResult getNextAvailablePort(const std::string& port, int incrementBy = 5);
PortResult getNextAvailablePort(int port, int incrementBy = 5);
bool isPortNumberInUse(int port);

// ---- Directories -----------------------------------------------------------

// (1 or 2, instance) for the first directory of another instance that `dir` equals
// or lies below; (0, nullopt) otherwise.
std::pair<int, std::optional<std::string>> isDirectoryUsed(const std::string& dir);
// (code, localized message): see the table in instances.cpp.
std::pair<int, std::optional<std::string>> checkDir(const std::string& dir,
                                                    std::optional<long long> requiredSpace = std::nullopt,
                                                    bool allowExist = false);

// The temporary directory for the output files of a command run
// (RunOptions::outputFilesDir): Base/dORVANETEMPDIR of the run's instance
// (runState().SETUP_INSTANCE, else $ORVANE_INST or $ORVANE_VM), created when
// missing; nullopt without an instance, without the value or when it cannot
// be created.
std::optional<std::string> instanceTempDirOfRun();

// ---- Platform ----------------------------------------------------------------

// Fills platform(): without an instance from the environment (a missing variable
// reads as ""), with one from the instance registry's top level. Logs the values.
const Platform& initializePlatform(const std::optional<std::string>& instance = std::nullopt);

}  // namespace dzv
