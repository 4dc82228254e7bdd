#include "app/notbuilt.h"

#include "foundation/runcontext.h"
#include "foundation/runstate.h"

namespace dzv {

namespace {

[[noreturn]] void unavailable(const std::string& what) {
    throw FeatureUnavailable(what + " is not available in this build");
}

std::optional<CustomPackageArgs>& customPackageSlot() {
    return runContext().part<std::optional<CustomPackageArgs>>();
}

}  // namespace

// ---- Screens of the later subsystems ----------------------------------------------

void setCustomPackageScreens(const CustomPackageArgs& args) { customPackageSlot() = args; }
const std::optional<CustomPackageArgs>& customPackageArgs() { return customPackageSlot(); }

void setUninstallScreensMode(bool, const std::optional<SilentInstallArgs>&) {}

SilentInstallArgs silentUninstallArgs(const std::string& instance) {
    runState().SETUP_INSTANCE = instance;
    SilentInstallArgs a;
    auto& f = a.fields;
    f["JobID"] = answerText("0");
    f["instance"] = answerText(instance);
    f["remove_all"] = answerBool(true);
    return a;
}

void setPackageConfigScreens(const std::optional<std::string>&, const std::map<std::string, std::string>&,
                             bool) {}

// ---- Refusals ---------------------------------------------------------------------

void runUninstallWizard() { unavailable("uninstall wizard"); }
bool updateJobStatus(const std::string&) { unavailable("update job status report"); }
void runPackageConfigWizard() { unavailable("package configuration wizard"); }
bool reportStatus2Pusher() { unavailable("job status report"); }
void runCommandLineUpgrade(const std::vector<std::string>&) { unavailable("command-line upgrade"); }
void printDatabaseLogins(const std::string&) { unavailable("database login listing"); }

}  // namespace dzv
