// The dispatcher's calls into the rest of the installer, gathered in one place.
//
// Each function here is the single point where the dispatcher reaches a
// wizard family, a tool or a shared table. Where that piece is not part of
// this build yet, the function throws FeatureUnavailable (or returns the
// neutral value documented below), so a run that needs it ends with a logged
// failure and a failure exit status, never with a silent success.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/answervalue.h"
#include "installmodel/silentxml.h"

namespace dzv {

// A wizard family or tool that is not available in this build.
class FeatureUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The silent-install arguments as named fields (answer file fields and the
// command-line overrides).
using SilentFields = std::map<std::string, AnswerValue>;

// The silent-install arguments record of the answer file reader.
using SilentArgs = SilentInstallArgs;

// A field of the record; none when never set.
inline AnswerValue fieldOf(const SilentArgs& args, const std::string& name) {
    auto it = args.fields.find(name);
    return it == args.fields.end() ? AnswerValue{} : it->second;
}

// Arguments of a custom-package build, handed to the custom-package screens.
struct CustomPackageArgs {
    long long oemid = 1;
    long long type = 7;
    std::string stagingdirectory;
    std::vector<std::string> packages;
    std::string custompkgname;
    std::string baseos;
    std::vector<std::string> binarysetids;
    bool rom = false;
    std::optional<std::string> ansxml;
    bool noimage = false;
    std::string instance = "1";
};

// ---- Start-up ----------------------------------------------------------------
void initFacts();
void initProcessLogFor(const std::vector<std::string>& argv);
void registerSecret(const std::string& value);

// ---- Shared tables -----------------------------------------------------------
long long defaultOemId();
std::vector<std::string> dockerizedPackages();

// ---- Change list -------------------------------------------------------------
void changeListDisable();
void changeListExit();

// ---- Answer files and answers --------------------------------------------------
// False when the file is not well-formed XML.
bool answerFileIsWellFormed(const std::string& path);
SilentArgs readAnswerFile(const std::string& path);
SilentArgs silentDefaults();
// The answers object of the instance being worked on.
bool answersExist();
AnswerValue answersField(const std::string& name);
void initializeAnswers(const std::optional<std::string>& instance);
void discardAnswers();

// ---- Screens' silent settings ---------------------------------------------------
void setInstallScreensMode(bool silent, bool semiSilent, const std::optional<SilentArgs>& args);
void setInstallScreensCustomPackage(long long oemid);
void setCustomPackageScreens(const CustomPackageArgs& args);
// The custom-package arguments recorded for the builder.
const std::optional<CustomPackageArgs>& customPackageArgs();
void setUninstallScreensMode(bool silent, const std::optional<SilentArgs>& args);
// SilentUninstallArgs(instance).getSilentArgs().
SilentArgs silentUninstallArgs(const std::string& instance);
void setPackageConfigScreens(const std::optional<std::string>& instance,
                             const std::map<std::string, std::string>& args, bool silent);

// ---- Wizard families (each returns when its wizard ends) --------------------------
void runInstallWizard();
void runUninstallWizard();
void runInstallUpdatesWizard(bool skipDbPatch);
void installUpdatesSilently(bool removeIntersectingDiagUpdates,
                            const std::optional<std::string>& mediaLocation);
void runUninstallUpdatesWizard(bool skipDbPatch);
void uninstallUpdatesSilently(const std::optional<std::string>& pushConfigFilePath, const std::string& form);
// Job id read from a push removal's answer file.
std::optional<std::string> pushConfigJobId(const std::string& path);
bool updateJobStatus(const std::string& jobId);
void runPackageConfigWizard();

// ---- Registration, services, tools ------------------------------------------------
bool reportStatus2Pusher();
// Stops the stand-alone network daemon of a firewall configuration (NLFWD_PID)
// and clears its environment.
void stopStandAloneNetworkDaemon();
int serviceUpRate();
void setPermissionsOnFailureIfRequired();
bool startServices();
bool restartServices();
// (result, output) of a product command run with the instance's environment.
std::pair<int, std::string> runBaseCommand(const std::vector<std::string>& argv);
void recordRomProgress(const std::string& instance, const std::string& progress);
// Installed packages of an instance's registry; nullopt when it cannot be read.
std::optional<std::vector<std::string>> installedPackages(const std::string& instance);
// The native-package map file: instances of all lines whose id equals `id`;
// nullopt when the file does not exist.
std::optional<std::vector<std::string>> nativePackageInstances(const std::string& id);
void removeNativePackageId(const std::string& id);
// (code, output lines) of the checksum verification.
std::pair<int, std::vector<std::string>> runChecksumVerification(const std::string& instance,
                                                                 const std::vector<std::string>& packages);
// The command-line upgrade/recovery; ends the process itself.
[[noreturn]] void runCommandLineUpgrade(const std::vector<std::string>& args);
std::string sampleRegistrationRequest(const std::optional<std::string>& instance,
                                      const std::optional<std::string>& pkgids);
void printDatabaseLogins(const std::string& instance);

}  // namespace dzv
