// What the dispatcher reaches for but this build does not have yet.
//
// Each function stands for a wizard family, a tool or a screen set of a later
// subsystem (updates, uninstall, upgrade, custom packages, package
// configuration, the database). A refusal throws FeatureUnavailable naming
// what is missing, so a run that needs it ends with a logged failure and a
// failure exit status, never with a silent success; the few settings of
// screens that are not built are recorded (or dropped) here until their
// module takes them over. Everything that is built is called directly.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "installmodel/silentxml.h"

namespace dzv {

// A wizard family or tool that is not available in this build.
class FeatureUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Screens of the later subsystems ----------------------------------------------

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
// Records the arguments for the custom-package builder (kept in the run
// context until the builder reads them).
void setCustomPackageScreens(const CustomPackageArgs& args);
const std::optional<CustomPackageArgs>& customPackageArgs();


// ---- Refusals: each throws FeatureUnavailable --------------------------------------

bool reportStatus2Pusher();                                  // the job status report
// The command-line upgrade/recovery; would end the process itself.
[[noreturn]] void runCommandLineUpgrade(const std::vector<std::string>& args);
void printDatabaseLogins(const std::string& instance);       // the database login listing

}  // namespace dzv
