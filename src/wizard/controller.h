// The controller of one wizard screen, and the registry of controller
// factories by action name ("group.ClassName").
//
// The wizard (wizard.h) shows a controller's render(), hands the values the
// user gave to process(), and on success asks next() for the following
// controller. A controller whose render() answers null is processed without
// display. The attributes below are read by the wizard.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wizard/command.h"
#include "wizard/core.h"
#include "wizard/render.h"

namespace dzv {

namespace xml {
class Element;
}

class Controller : public std::enable_shared_from_this<Controller> {
public:
    Controller();
    virtual ~Controller();

    // The screen, or null for a screen without display.
    virtual std::unique_ptr<Render> render();
    // Validates and applies the values of Render::get_user_input(); true to go
    // on, false to stay (after calling alert() with the reason).
    virtual bool process(const Values& values);
    // The following controller, or null when the wizard ends.
    virtual std::shared_ptr<Controller> next();
    // The previous controller (default: prevController), or null.
    virtual std::shared_ptr<Controller> previous();
    // The tasks of a progress step; nullopt when the screen has none.
    virtual std::optional<TaskEntry> command();
    // Called when processing of an action-only screen fails. Answers false when
    // the controller has no such handler (the default).
    virtual bool on_process_error();

    // Name used in traces (the class name by default, see setName).
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // The window's alert line, given by the wizard while the screen is shown;
    // without a window the text goes to the install log.
    void alert(const std::string& text);
    void message(const std::string& text);
    std::function<void(const std::string&)> alertHook;
    std::function<void(const std::string&)> messageHook;

    bool ActionOnly = false;    // process without showing the screen
    bool AutoNext = false;      // after showing, press Next at once
    bool dummyShow = false;     // draw the screen, then press Next by itself
    bool noBack = false;        // the screen after this one may not go back to it
    bool callQuit = true;       // without next(): quit (true) or only close the window
    std::optional<bool> showProgress;  // set: runs a task queue; true shows a progress screen
    bool noReturn = false;      // the progress screen has no way back
    std::string stepName;       // name of a progress step ("UpgradeBinaries")
    std::vector<std::size_t> hide_args;  // processing argument positions not to trace
    std::weak_ptr<Controller> prevController;
    std::shared_ptr<Controller> nextController;
    xml::Element* node = nullptr;  // the screen's navigator node (install family)

private:
    std::string name_ = "Controller";
};

using ControllerFactory = std::function<std::shared_ptr<Controller>()>;

// Controller factories by action name, a screen group and the class name joined
// by a dot ("installui.InstancePageController", "upgrade.ui.UpgradeBkupDir").
// One process-wide instance. Families register their controllers explicitly at
// start-up (the library is static: a registration left to static initialisers
// in an unreferenced file would be dropped by the linker).
class ControllerRegistry {
public:
    // A second factory for the same name throws WizardRegistryError.
    void add(const std::string& name, ControllerFactory factory);
    template <class C>
    void add(const std::string& name) {
        add(name, [] { return std::make_shared<C>(); });
    }
    bool contains(const std::string& name) const;
    // Constructs the controller (its name set to `name`); an unknown name throws
    // WizardRegistryError "There is no controller registered for %s".
    std::shared_ptr<Controller> create(const std::string& name) const;
    void clear();

private:
    std::map<std::string, ControllerFactory> factories_;
};

ControllerRegistry& controllerRegistry();

}  // namespace dzv
