/*
 * Summary and completion screens, plus the elapsed-time line. The summary lists the instance, the
 * install and log directories and the selected packages. Its processing calls
 * applySummaryDecisions() and records an empty answer. Completion marks its node complete and
 * moves the install record under INSTALLER_SUBDIR of the base directory: the app-data directory
 * for a shared-location install, otherwise the install directory. It then sets a success job
 * status and logs the elapsed time, also printing it in action-only runs.
 */
#include "install/installui_finish.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "foundation/access.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/installui_support.h"
#include "installmodel/permissions.h"
#include "installmodel/runcatalogue.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "registry/instances.h"
#include "wizard/controller.h"
#include "wizard/render.h"
#include "wizard/tui.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {

using namespace installui_detail;

// Negative times count as zero. Example: 1500 s gives "{green}25{end} minutes and {green}0{end}
// seconds", since the tripled braces produce literal tag braces.
std::string installationTimeLine(long long elapsedSeconds) {
    if (elapsedSeconds < 0) elapsedSeconds = 0;
    const char* colour = elapsedSeconds > 20 * 60 ? "green" : "yellow";
    return fmt::format("Installation completed in {{{}}}{}{{end}} minutes and {{{}}}{}{{end}} seconds.",
                       colour, elapsedSeconds / 60, colour, elapsedSeconds % 60);
}
// ---- summary and completion ---------------------------------------------------------------

SummaryController::SummaryController() {
    if (isSilent())
        ActionOnly = true;
    else
        dummyShow = true;
}

std::unique_ptr<Render> SummaryController::render() {
    Answers& a = inputs();
    auto r = std::make_unique<Render>(getLocalizedString("SUMMARY_PAGE_TITLE"));
    std::string text = formatLocalizedString(
        "SUMMARY_MESSAGE", {a.text("instance").value_or(""), a.text("installDir").value_or(""),
                            a.text("logDir").value_or(""), join(proc().selectedPkgDetails, ", ")});
    r->add(std::make_shared<SimpleText>(text));
    return r;
}

bool SummaryController::process(const Values&) {
    InstallerProcess& p = proc();
    p.applySummaryDecisions();
    p.recordAnswer(node, "");
    return true;
}

InstallationCompleteController::InstallationCompleteController() {
    // Going back is shut off: there is nothing to return to after installing.
    allowBack = false;
    noBack = true;
    // The last screen: the wizard ends without the quit sequence, which would
    // mark the finished document incomplete again.
    callQuit = false;
    // Unattended for silent runs and for push-package jobs that install roles.
    if (isSilent() || (!proc().rolesToInstall.empty() && runState().IS_PUSH_PACKAGE_JOB)) ActionOnly = true;
}

std::unique_ptr<Render> InstallationCompleteController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("COMPLETE_PAGE_TITLE"));
    r->add(std::make_shared<SimpleText>(formatLocalizedString("COMPLETE_PAGE_MESSAGE", {productName()})));
    if (runState().IMPORT_CERT_SCRIPT_FAILED)
        r->add(std::make_shared<SimpleText>(getLocalizedString("IMPORT_CERT_FAILED_NOTE")));
    r->disable_prev_button();
    r->disable_quit_button();
    r->set_next_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
    return r;
}

bool InstallationCompleteController::process(const Values&) {
    InstallerProcess& p = proc();
    Answers& a = inputs();
    RunState& rs = runState();
    // The node may be absent; the rest still runs.
    if (node) {
        node->set(NAV_ATTR_ANSWER, "Complete");
        node->set(NAV_ATTR_COMPLETE, NAV_TRUE);
    }
    std::string base = (p.isSILServer || p.isSILClient) ? a.text("appDataDir").value_or("")
                                                        : a.text("installDir").value_or("");
    if (hasInstallNavigator() && !base.empty()) {
        const std::string installerDir = (fs::path(base) / INSTALLER_SUBDIR).string();
        // A failure to create the directory is only a warning; the move is still tried and reports
        // its own error.
        if (auto made = guarded::makedirs(installerDir); !made) getLog().warning(made.error);
        auto moved = installNavigator().moveToInstallRecord(installerDir);
        if (!moved)
            getLog().error("Cannot keep the install record: " + moved.error);
        else
            getLog().info("Install record: " + moved.path);
    }
    // A warning status already set is kept. Otherwise the success code depends on a service-pack
    // install, a seed job, or a plain install, checked in that order.
    if (!isInstallWarningCode(rs.PUSH_JOB_STATUS)) {
        if (rs.SERVICEPACK_INSTALL)
            rs.PUSH_JOB_STATUS = QUPDATE_SUCCESS;
        else if (rs.SEED_JOB)
            rs.PUSH_JOB_STATUS = QINSTALL_BASE_PACKAGE_SUCCESS;
        else
            rs.PUSH_JOB_STATUS = QINSTALL_SUCCESS;
    }
    // The time is reported only when a start time was recorded.
    if (rs.INSTALL_START_TIME > 0) {
        const auto now = wallSeconds();
        std::string line = installationTimeLine(now - rs.INSTALL_START_TIME);
        getLog().info(line);
        if (ActionOnly) {
            // Colours only on a terminal; a job's captured output stays plain.
            const bool tty = ::isatty(STDOUT_FILENO) != 0;
            // On a terminal the colour tags become ANSI codes; otherwise they are removed.
            std::string shown = replaceAll(replaceAll(replaceAll(line, "{green}", tty ? "\033[92m" : ""), "{yellow}",
                                                      tty ? "\033[93m" : ""),
                                           "{end}", tty ? "\033[0m" : "");
            std::cout << shown << std::endl;
        }
    }
    return true;
}

}  // namespace dzv
