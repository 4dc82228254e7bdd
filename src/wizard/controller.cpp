/*
 * Gives the base screen controller its default behaviour and implements the name-keyed factory
 * registry. The defaults describe a screen that has no display, accepts any values, ends the
 * wizard and has no tasks. previous() follows the weak prevController link. alert and message send
 * text to a hook set by the wizard, or else to the install log. The registry keeps one factory per
 * name and gives each controller it creates that name.
 */
#include "wizard/controller.h"

#include <fmt/format.h>

#include "foundation/logger.h"

namespace dzv {

Controller::Controller() = default;
Controller::~Controller() = default;

std::unique_ptr<Render> Controller::render() { return nullptr; }
bool Controller::process(const Values&) { return true; }
std::shared_ptr<Controller> Controller::next() { return nullptr; }
// The link is weak, so this answers null once nothing else owns the previous controller.
std::shared_ptr<Controller> Controller::previous() { return prevController.lock(); }
std::optional<TaskEntry> Controller::command() { return std::nullopt; }
bool Controller::on_process_error() { return false; }

void Controller::alert(const std::string& text) {
    // A set hook gets even empty text; only the log fallback skips it.
    if (alertHook)
        alertHook(text);
    else if (!text.empty())
        getLog().error(text);
}

void Controller::message(const std::string& text) {
    if (messageHook)
        messageHook(text);
    else if (!text.empty())
        getLog().info(text);
}

void ControllerRegistry::add(const std::string& name, ControllerFactory factory) {
    // This check keeps the first registration, since the assignment below would replace it
    // silently.
    if (factories_.count(name))
        throw WizardRegistryError(fmt::format("A controller is already registered for {}", name));
    factories_[name] = std::move(factory);
}

bool ControllerRegistry::contains(const std::string& name) const { return factories_.count(name) != 0; }

std::shared_ptr<Controller> ControllerRegistry::create(const std::string& name) const {
    auto it = factories_.find(name);
    if (it == factories_.end()) throw WizardRegistryError(fmt::format("There is no controller registered for {}", name));
    auto c = it->second();
    if (!c) throw WizardRegistryError(fmt::format("The factory for {} made no controller", name));
    // This overrides any name set by the constructor, so traces show the registry key.
    c->setName(name);
    return c;
}

void ControllerRegistry::clear() { factories_.clear(); }

ControllerRegistry& controllerRegistry() {
    static ControllerRegistry registry;
    return registry;
}

}  // namespace dzv
