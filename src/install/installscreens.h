// What every install screen shares: the run's screen mode (silent,
// semi-silent, the answer file's settings), the one error routine, the
// semi-silent "show this screen?" rule, and the base class that binds a
// screen to its navigator node and walks the navigator to the next one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "installmodel/silentxml.h"
#include "wizard/controller.h"

namespace dzv {

class ControllerRegistry;

struct InstallScreensMode {
    bool silent = false;      // silent_install
    bool semiSilent = false;  // semi_silent_install
    std::optional<SilentInstallArgs> args;  // silent_install_args
    std::optional<long long> customPackageOemId;
};
InstallScreensMode& installScreensMode();

// A setting of the answer file as text; nullopt when there is no answer file,
// the setting is missing, none, "None" or blank.
std::optional<std::string> silentArg(const std::string& name);
// The raw value of a setting (none when there is no answer file).
AnswerValue silentValue(const std::string& name);

// Semi-silent runs only: true when the answer file's dialog map shows the
// node's screen or does not mention it, false when it hides it. nullopt
// outside a semi-silent run.
std::optional<bool> showToUser(const xml::Element* node);

// The error routine of the install screens: logs the message at error level;
// silent: ends the run (SilentInstallExitException with the status code name
// when given, else with the status already set); otherwise shows the message
// on the screen's alert line. Answers false (for "return errorMessage(...)").
bool errorMessage(Controller& controller, bool silent, const std::string& message,
                  const std::optional<std::string>& statusCode = std::nullopt);

// Base of the install screens. At construction it binds to the navigator's
// current node and decides ActionOnly from the mode: silent runs process every
// screen without display, semi-silent runs those the answer file hides. next()
// asks the navigator for the next action once, constructs that controller and
// links it back; initialize() is called on the new controller so its defaults
// can follow earlier answers.
class InstallScreen : public Controller {
public:
    InstallScreen();
    std::shared_ptr<Controller> next() override;
    // Re-reads defaults that depend on earlier screens (called by the screen
    // before it, right after constructing it).
    virtual void initialize() {}

protected:
    // The node's recorded answer ("" when none).
    std::string previousAnswer() const;
    // Call before recording `answer`: when it differs from the recorded one
    // and a next screen was already made, the walk re-opens from this node.
    void answerChanging(const std::string& answer);
    // errorMessage(*this, ActionOnly, ...)
    bool fail(const std::string& message, const std::optional<std::string>& statusCode = std::nullopt);
    // When false, next() leaves prevController empty (no way back).
    bool allowBack = true;
};

// Registers every install screen in the controller registry (once per process).
void registerInstallControllers();
// The screens of the instance, package and directory part, and of the network
// and registration part; each registers its own classes.
void registerInstallUiControllers(ControllerRegistry& registry);
// Connects the console window's header (brand name, version, container image
// flag) to the answers and the medium.
void connectConsoleHeaderSource();
void registerNetworkControllers(ControllerRegistry& registry);
// The installation screen (installer process).
void registerInstallationControllers(ControllerRegistry& registry);

}  // namespace dzv
