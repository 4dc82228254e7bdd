/*
 * Runs a silent removal of loose updates. It reads the optional push configuration file, settles
 * the instance, and picks one thing to remove: listed entries, a time step, a form, or everything.
 * It then stops services and hands the choice to updates::uninstallUpdatesSilently. Along the way
 * it sets JOB_ID, SETUP_INSTANCE and EXIT_STATUS in runState(). Failures are logged and thrown as
 * std::runtime_error.
 */
#include "app/removeupdates.h"

#include "foundation/constants.h"
#include "foundation/exitstatus.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "installmodel/answers.h"
#include "installmodel/services.h"
#include "registry/libregistry.h"
#include "updates/updateremoval.h"

namespace dzv {

namespace {

// The instance of a removal: the configuration file's, else the answers', else the run's.
std::string removalInstance(const std::optional<updates::PushConfig>& config) {
    // A config instance of "2" wins even when the answers name "1"; an empty config instance falls
    // through to the answers, then to SETUP_INSTANCE, else empty.
    if (config && !config->instance.empty()) return config->instance;
    if (answersExist() && inputs().instance()) return *inputs().instance();
    return runState().SETUP_INSTANCE.value_or("");
}

}  // namespace

void uninstallUpdatesSilently(const std::optional<std::string>& pushConfigFilePath, const std::string& form) {
    RunState& rs = runState();
    getLog().info("Uninstalling loose updates. Please check UpdateInfo.log for more information.");
    std::optional<updates::PushConfig> config;
    if (pushConfigFilePath) {
        config = updates::parsePushConfigFile(*pushConfigFilePath);
        // A path that is given but unreadable ends the run here, before any instance, answers or
        // services are touched.
        if (!config)
            throw std::runtime_error(fmt::format(
                "The file {} does not exist or is not accessible, unable to proceed with update uninstallation",
                *pushConfigFilePath));
        if (!config->jobId.empty()) rs.JOB_ID = config->jobId;
    }
    updates::SilentRemoval what;
    what.instance = removalInstance(config);
    if (!isValidInstanceName(what.instance))
        throw std::runtime_error(fmt::format("The instance \"{}\" of the update removal is not valid", what.instance));
    // Answers are opened for the chosen instance only when none exist yet, so answers already
    // loaded for this run are kept.
    if (!answersExist()) initializeAnswers(what.instance);
    rs.SETUP_INSTANCE = what.instance;
    // Only one selection is used, in this order: config entries, then config time step, then the
    // form, else all updates.
    if (config && !config->entries.empty()) {
        what.entries = config->entries;
    } else if (config && !config->timeStep.empty()) {
        what.timeStep = config->timeStep;
    } else if (!form.empty()) {
        what.form = form;
    } else {
        what.all = true;
    }
    getLog().info("Using the following initial values, timeStep = {}, updatesToBeRemoved = {}, jobID = {}, instance = {}",
                  what.timeStep, join(what.entries, ","), config ? config->jobId : "", what.instance);
    // A failure to stop services is only logged; the removal still goes ahead.
    if (!stopServices()) getLog().warning("The services could not all be stopped before the update removal");
    std::vector<std::string> removed;
    Outcome result = updates::uninstallUpdatesSilently(what, &removed);
    // EXIT_STATUS is set to EXIT_FAILED before the throw, so the status holds even if a caller
    // catches the exception.
    if (!result) {
        getLog().error("Unable to finish uninstallUpdatesSilently() successfully: {}", result.message);
        rs.EXIT_STATUS = EXIT_FAILED;
        throw std::runtime_error(result.message);
    }
    getLog().info("Removed updates: {}", join(removed, ","));
    rs.EXIT_STATUS = EXIT_OK;
}

std::optional<std::string> pushConfigJobId(const std::string& path) {
    auto config = updates::parsePushConfigFile(path);
    // An unreadable file and an empty job id both give nullopt.
    if (!config || config->jobId.empty()) return std::nullopt;
    return config->jobId;
}

}  // namespace dzv
