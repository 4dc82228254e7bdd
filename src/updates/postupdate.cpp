/*
 * Runs the tasks that follow an update and records what the patched files require.
 * notePatchedFiles gathers the copy flags of each destination into one report and applies it to
 * the run state. postUpdate then reads that run state (the patched flags and the staging, install
 * and upgrade modes) to choose its tasks, so notePatchedFiles must run first for the start script
 * to be reinstalled.
 */
#include "updates/postupdate.h"

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "install/postinstall.h"
#include "installmodel/permissions.h"
#include "installmodel/services.h"
#include "media/binarycopy.h"
#include "media/transferreport.h"

namespace dzv::updates {

namespace {

// A flag counts only when it is present in PATCHED_FLAGS and set to true; a missing entry reads as
// not patched.
bool patched(const char* flag) {
    const auto& flags = runState().PATCHED_FLAGS;
    auto it = flags.find(flag);
    return it != flags.end() && it->second;
}

}  // namespace

void notePatchedFiles(const std::vector<std::string>& destinations) {
    TransferReport report;
    for (const std::string& d : destinations) setCopyFlags(d, report);
    // binariesPatched is set only when there is at least one destination; an empty list still
    // applies an empty report.
    if (!destinations.empty()) report.binariesPatched = true;
    applyToRun(report);
}

Outcome postUpdate() {
    RunState& rs = runState();
    if (!rs.STAGE_FILES) {
        // As root the user commands go to the system's command directory again
        // (a patched tool is refreshed there). An ordinary user's install put
        // its brand's scripts in place itself; the update leaves them.
        if (facts().IS_ROOT_USER && !copyUSRFiles()) return Outcome::refuse("Failed to copy the product's user commands");
        if (patched("IS_ORVANE_PATCHED")) {
            if (facts().IS_ROOT_USER) {
                if (!addStartupScript()) {
                    getLog().error("Message from ovlibrary.postUpdate: function call addStartupScript failed");
                    return Outcome::refuse("Failed to install the patched start script");
                }
            } else {
                getLog().info("Non root user installation. Not copying Orvane script");
            }
        }
        // A failure here is only logged and does not refuse the outcome, unlike the user commands
        // and the start script.
        if (!rs.IS_MULTI_DEST_FILE_COPY_DONE && !CopyFilesForMultipleDestinations())
            getLog().error("Failed to copy multi destination files");
    }
    if (!rs.SERVICEPACK_INSTALL && !rs.PKG_INSTALL && !rs.PKG_UPGRADE && !rs.STAGE_FILES) {
        getLog().info("Started final post update tasks");
        // A permission failure is only logged, and the package scripts still run; only their
        // failure refuses the outcome.
        if (!setPermissions()) getLog().error("Setting the permissions after the update failed");
        if (!handlePackageScripts()) return Outcome::refuse("The package scripts failed after the update");
        getLog().info("Completed final post update tasks");
    }
    return Outcome::accept();
}

}  // namespace dzv::updates
