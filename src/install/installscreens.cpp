/*
 * Implements the shared install screen machinery. The run's screen mode lives as a part of the run
 * context, and the answer-file lookups, the semi-silent show rule and the error routine all read
 * it. InstallScreen binds to the navigator's current node when it is constructed and builds its
 * successor lazily in next(). answerChanging drops that successor when a different answer is about
 * to be recorded. registerInstallControllers fills the controller registry once for the process.
 */
#include "install/installscreens.h"

#include "install/installui_flows.h"

#include <mutex>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"
#include "foundation/runcontext.h"

namespace dzv {

InstallScreensMode& installScreensMode() { return runContext().part<InstallScreensMode>(); }

AnswerValue silentValue(const std::string& name) {
    const auto& args = installScreensMode().args;
    if (!args) return AnswerValue{};
    return args->get(name);
}

std::optional<std::string> silentArg(const std::string& name) {
    AnswerValue v = silentValue(name);
    if (isNone(v)) return std::nullopt;
    std::string t = trim(toText(v));
    // Text that is only whitespace, or the literal "None", counts as unset, the same as a missing
    // setting.
    if (t.empty() || t == "None") return std::nullopt;
    return t;
}

std::optional<bool> showToUser(const xml::Element* node) {
    const auto& mode = installScreensMode();
    if (!mode.semiSilent || node == nullptr) return std::nullopt;
    // With no answer file, or no dialog-map entry for the node's tag, the screen is shown.
    if (!mode.args) return true;
    auto it = mode.args->dialogDict.find(node->tag());
    if (it == mode.args->dialogDict.end()) return true;
    return it->second;
}

bool errorMessage(Controller& controller, bool silent, const std::string& message,
                  const std::optional<std::string>& statusCode) {
    getLog().error(message);
    // Silent runs end here by exception, so the status push and the alert below happen only in
    // interactive runs.
    if (silent) throw SilentInstallExitException(statusCode);
    if (statusCode) {
        // Interactive runs keep the status for the end of the run as well.
        if (const auto* code = QINSTALL_CODES.find(*statusCode)) runState().PUSH_JOB_STATUS = *code;
    }
    controller.alert(message);
    return false;
}

// ---- InstallScreen -----------------------------------------------------------

InstallScreen::InstallScreen() {
    if (hasInstallNavigator()) node = installNavigator().currentNode();
    const auto& mode = installScreensMode();
    // Silent runs never display a screen. In a semi-silent run a null node gives nullopt, and
    // value_or(false) then makes the screen action-only. A screen the dialog map omits is shown.
    // Outside both modes ActionOnly keeps its default.
    if (mode.silent)
        ActionOnly = true;
    else if (mode.semiSilent)
        ActionOnly = !showToUser(node).value_or(false);
}

std::shared_ptr<Controller> InstallScreen::next() {
    // The successor is built once and cached. answerChanging resets it, so the navigator is asked
    // again.
    if (!nextController) {
        auto action = installNavigator().getNextAction();
        // When the navigator has no next action, the walk ends with nullptr.
        if (!action) return nullptr;
        auto c = controllerRegistry().create(*action);
        if (allowBack) c->prevController = shared_from_this();
        nextController = c;
        // initialize runs only on install screens, after the back link is set, so their defaults
        // can read the answers recorded so far.
        if (auto* s = dynamic_cast<InstallScreen*>(c.get())) s->initialize();
    }
    return nextController;
}

std::string InstallScreen::previousAnswer() const {
    return node ? node->get(NAV_ATTR_ANSWER, "") : std::string();
}

void InstallScreen::answerChanging(const std::string& answer) {
    if (!node) return;
    // An unchanged answer, or one given before any next screen exists, leaves the nodes below
    // intact.
    if (node->get(NAV_ATTR_ANSWER, "") != answer && nextController) {
        installNavigator().setBelowNodeAsIncomplete(node);
        nextController.reset();
    }
}

bool InstallScreen::fail(const std::string& message, const std::optional<std::string>& statusCode) {
    return errorMessage(*this, ActionOnly, message, statusCode);
}

void registerInstallControllers() {
    static std::once_flag once;
    // call_once means a second call does not run the four register routines again.
    std::call_once(once, [] {
        auto& reg = controllerRegistry();
        registerInstallUiControllers(reg);
        registerNetworkControllers(reg);
        registerInstallationControllers(reg);
        registerFlowControllers(reg);
    });
}

}  // namespace dzv
