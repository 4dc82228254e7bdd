/*
 * Refuses three calls (the job status report, the command-line upgrade and the database login
 * listing) by throwing FeatureUnavailable, each naming what is missing. Keeps the custom-package
 * arguments in the run context until customPackageArgs() reads them back.
 */
#include "app/notbuilt.h"

#include "foundation/runcontext.h"
#include "foundation/runstate.h"

namespace dzv {

namespace {

[[noreturn]] void unavailable(const std::string& what) {
    throw FeatureUnavailable(what + " is not available in this build");
}

// The slot lives in the run context, so every set and read call shares one value per context; it
// stays empty until setCustomPackageScreens runs.
std::optional<CustomPackageArgs>& customPackageSlot() {
    return runContext().part<std::optional<CustomPackageArgs>>();
}

}  // namespace

// ---- Screens of the later subsystems ----------------------------------------------

void setCustomPackageScreens(const CustomPackageArgs& args) { customPackageSlot() = args; }
const std::optional<CustomPackageArgs>& customPackageArgs() { return customPackageSlot(); }




// ---- Refusals ---------------------------------------------------------------------

bool reportStatus2Pusher() { unavailable("job status report"); }
void runCommandLineUpgrade(const std::vector<std::string>&) { unavailable("command-line upgrade"); }
void printDatabaseLogins(const std::string&) { unavailable("database login listing"); }

}  // namespace dzv
