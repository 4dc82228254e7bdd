/*
 * Drives the console wizard through a chain of Controller screens. WizardProtocol processes
 * action-only screens (and every screen in a silent run) without showing them, renders the others
 * into the main window and binds its Next, Back and Quit buttons to its own methods. Commands
 * taken from screens are run as a task queue, either silently or under a ProgressController screen
 * whose finishing task rebinds the buttons to progressBarNext and progressBarBack.
 * WizardApplication claims the console thread and registers itself as the current app.
 * ShowProgress animates a waiting message on its own thread, and RestartService is the screen
 * quit() may offer before ending.
 */
#include "wizard/wizard.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "foundation/constants.h"
#include "foundation/exitstatus.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "wizard/tui.h"
#include "wizard/xmlhandler.h"
#include "foundation/runcontext.h"

namespace dzv {

namespace {

// The application that ShowProgress looks up. Each WizardApplication constructor sets it; its
// destructor clears it only while it still points to that instance.
std::atomic<WizardApplication*> g_currentApp{nullptr};
// Captured during static initialisation, so the console thread starts as that thread until a
// WizardApplication constructor claims it.
const std::thread::id g_mainThread = std::this_thread::get_id();
// Guards g_consoleThread, which the WizardApplication constructor writes and onConsoleThread reads
// from any thread.
std::mutex g_consoleMu;
std::thread::id g_consoleThread = g_mainThread;

void trace(const std::string& what) { getLog().debug(what); }

// The screen of a running task queue: the title and the executor's progress view.
class ProgressController : public Controller {
public:
    // render() shows the title with the executor as its only option. next() hands back
    // nextController, which process_task_queue sets to the owning screen's next screen.
    ProgressController(std::string title, std::shared_ptr<CommandExecutor> executor)
        : title_(std::move(title)), executor_(std::move(executor)) {
        setName("ProgressController");
    }
    std::unique_ptr<Render> render() override {
        auto r = std::make_unique<Render>(title_);
        r->options.push_back(executor_);
        return r;
    }
    std::shared_ptr<Controller> next() override { return nextController; }

private:
    std::string title_;
    std::shared_ptr<CommandExecutor> executor_;
};

// Maps a step name to a localisation key by dropping its first seven characters and upper-casing
// the rest. For example, "upgradeCore" gives "UPGRADE_CORE_DONE", a name of seven characters or
// fewer gives "UPGRADE__DONE", and an empty name gives the installation message.
std::string finishingCaption(const std::string& stepName) {
    if (stepName.empty()) return "INSTALLATION_FINISH_MESSAGE";
    std::string rest = stepName.size() > 7 ? stepName.substr(7) : std::string();
    return "UPGRADE_" + toUpper(rest) + "_DONE";
}

}  // namespace

// ---- silent-run exit ----

SilentInstallExitException::SilentInstallExitException(std::optional<std::string> statusCode)
    : std::runtime_error("silent install exit") {
    // A known code name sets PUSH_JOB_STATUS, while an unknown name is only logged. Either way a
    // status still at 0 becomes the failed code for a service pack or an install, so the exception
    // never carries status 0.
    auto& rs = runState();
    if (statusCode) {
        if (const auto* code = QINSTALL_CODES.find(*statusCode))
            rs.PUSH_JOB_STATUS = *code;
        else
            getLog().warning("Unknown job status code name {}", *statusCode);
    }
    if (rs.PUSH_JOB_STATUS == 0) rs.PUSH_JOB_STATUS = rs.SERVICEPACK_INSTALL ? QUPDATE_FAILED : QINSTALL_FAILED;
    status_ = rs.PUSH_JOB_STATUS;
    getLog().info("JOB_ID = {}, errorCode = {}", rs.JOB_ID, rs.PUSH_JOB_STATUS);
}

// ---- hooks and threads ----

void saveInstallNavigatorOnQuit(Controller* current) {
    if (!hasInstallNavigator()) return;
    auto& nav = installNavigator();
    // The current screen's navigator node is marked incomplete before the navigator is saved and
    // closed. A failed save is only logged, and the navigator is closed anyway.
    if (current && current->node) current->node->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    if (auto saved = nav.updateXml(); !saved)
        getLog().warning("Could not save the install navigator: {}", saved.error);
    nav.close();
}

WizardHooks& wizardHooks() { return runContext().part<WizardHooks>(); }

WizardApplication* current_wizard_app() { return g_currentApp.load(); }

// The lock pairs with the write in the WizardApplication constructor, so any thread may ask.
bool onConsoleThread() {
    std::lock_guard lk(g_consoleMu);
    return std::this_thread::get_id() == g_consoleThread;
}

// setenv and unsetenv change process-wide state. They are allowed only on the console thread and
// only while no task-queue worker runs; otherwise a logic_error is thrown.
void changeEnvironment(const std::string& name, const std::optional<std::string>& value) {
    if (!onConsoleThread())
        throw std::logic_error(fmt::format("environment variable {} changed outside the console thread", name));
    if (CommandExecutor::runningWorkers() != 0)
        throw std::logic_error(fmt::format("environment variable {} changed while a task queue runs", name));
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// ---- protocol ----

WizardProtocol::WizardProtocol(WizardApplication& factory) : factory(factory) {}
WizardProtocol::~WizardProtocol() = default;

// seen_ keeps strong references to every controller reached, so weak prevController links stay
// valid, and its size bounds the back-walk in show(). A controller already held, compared by
// pointer, is not added twice.
void WizardProtocol::keep(const std::shared_ptr<Controller>& c) {
    if (c && std::find(seen_.begin(), seen_.end(), c) == seen_.end()) seen_.push_back(c);
}

void WizardProtocol::start(std::shared_ptr<Controller> controller) {
    trace(fmt::format("WizardProtocol.start {}", controller ? controller->name() : "None"));
    process_state(std::move(controller));
    // show() may already have quit, for example when the chain ends during a silent run, so the
    // window runs only if it did not.
    if (main_window && !quitting_) main_window->run();
}

void WizardProtocol::process_state(std::shared_ptr<Controller> controller) {
    trace(fmt::format("WizardProtocol.process_state {}", controller ? controller->name() : "None"));
    keep(controller);
    current_controller = std::move(controller);
    show();
}

// A screen's command replaces the pending commands rather than adding to them. A screen without
// one leaves the earlier commands for the next task queue.
void WizardProtocol::takeCommand(Controller& c) {
    if (auto entry = c.command()) {
        commands.clear();
        commands.push_back(std::move(*entry));
    }
}

void WizardProtocol::show() {
    trace(fmt::format("WizardProtocol.show {}", current_controller ? current_controller->name() : "None"));
    // Screens processed without display. In a silent run every screen is.
    while (current_controller && (current_controller->ActionOnly || factory.silent)) {
        auto c = current_controller;
        takeCommand(*c);
        if (c->showProgress) {
            auto r = c->render();
            std::string title = r ? r->title : std::string();
            if (*c->showProgress && !factory.silent) {
                process_task_queue(title, c->noReturn, c->stepName, true, c->AutoNext);
                return;
            }
            process_task_queue(title, c->noReturn, c->stepName, false, false);
        } else if (!c->process({})) {
            if (!c->on_process_error()) {
                // A screen that keeps failing would be processed again and again:
                // the run ends instead.
                getLog().error("Processing of the screen {} failed", c->name());
                if (factory.silent) throw SilentInstallExitException();
                throw WizardError(fmt::format("Processing of the screen {} failed", c->name()));
            }
        }
        auto n = c->next();
        // A screen with no next screen ends the loop: quit() when callQuit is set, otherwise the
        // window just closes.
        if (!n) {
            if (c->callQuit)
                quit();
            else
                closeWindow();
            return;
        }
        keep(n);
        current_controller = n;
    }
    auto c = current_controller;
    if (!c) {
        quit();
        return;
    }
    current_render = c->render();
    // A screen that renders nothing is skipped as if Next had been pressed.
    if (!current_render) {
        next();
        return;
    }
    if (!main_window) main_window = Render::main_window();
    // Callbacks are cleared before bindButtons, so lambdas bound for the previous screen stop
    // firing.
    main_window->clear_callbacks();
    main_window->alert("");
    current_render->update_main_window();

    // Back: to the nearest earlier screen that is shown, unless a screen on the
    // way forbids it. The walk is bounded by the controllers of the run.
    std::shared_ptr<Controller> back = c->prevController.lock();
    bool hideBack = false;
    // The walk skips screens that are ActionOnly or AutoNext. Back is hidden when the chain runs
    // out or meets a noBack screen. The step bound ends a cycle: with three controllers seen, at
    // most four links are examined before Back is hidden.
    for (std::size_t steps = 0;; ++steps) {
        if (!back || back->noBack || steps > seen_.size()) {
            hideBack = true;
            break;
        }
        if (!(back->ActionOnly || back->AutoNext)) break;
        back = back->prevController.lock();
    }
    if (hideBack) {
        main_window->disable_prev_button();
    } else {
        // The resolved target is stored so previous() lands on a shown screen directly.
        c->prevController = back;
        if (!current_render->disable_prev) main_window->enable_prev_button();
    }

    // The hooks hold the window weakly, so a controller kept in seen_ does not keep a replaced
    // window alive.
    std::weak_ptr<MainWindow> weak = main_window;
    c->alertHook = [weak](const std::string& text) {
        if (auto w = weak.lock()) w->alert(text);
    };
    c->messageHook = [weak](const std::string& text) {
        if (auto w = weak.lock()) w->message(text);
    };
    bindButtons();

    // AutoNext screens move on at once after being set up; dummyShow screens move on after the
    // window has finished rendering.
    if (c->AutoNext)
        next();
    else if (c->dummyShow)
        main_window->afterRenderProcess([this] { next(); });
}

void WizardProtocol::bindButtons() {
    main_window->add_next_callback([this] { next(); });
    main_window->add_previous_callback([this] { previous(); });
    main_window->add_quit_callback([this] { quit(); });
}

std::string WizardProtocol::traceArgs(const Values& values) const {
    std::string out;
    // Values whose positions the current screen lists in hide_args are traced as "*****" and never
    // reach the debug log.
    const auto& hidden = current_controller ? current_controller->hide_args : std::vector<std::size_t>{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::find(hidden.begin(), hidden.end(), i) != hidden.end() ? "*****" : values[i].toText();
    }
    return out;
}

void WizardProtocol::next() {
    auto c = current_controller;
    Values values = current_render ? current_render->get_user_input() : Values{};
    trace(fmt::format("WizardProtocol.next {} ({})", c ? c->name() : "None", traceArgs(values)));
    if (!c) {
        quit();
        return;
    }
    // A failed process() leaves the same screen shown with its input, so the user can correct it.
    if (!c->process(values)) return;
    auto n = c->next();
    if (n) {
        // An action-only next screen is processed (or its task queue run) by show().
        process_state(n);
        return;
    }
    if (c->callQuit)
        quit();
    else
        closeWindow();
}

void WizardProtocol::previous() {
    auto c = current_controller;
    trace(fmt::format("WizardProtocol.previous {}", c ? c->name() : "None"));
    std::shared_ptr<Controller> p = c ? c->previous() : nullptr;
    // Only one ActionOnly or AutoNext screen is skipped here; a second one in a row would be
    // shown.
    if (p && (p->ActionOnly || p->AutoNext)) p = p->previous();
    if (p)
        process_state(p);
    else
        quit();
}

bool WizardProtocol::restartServicesOffered() const {
    if (!main_window) return false;
    // The restart screen is never offered from itself, so its own quit ends the run instead of
    // looping back to it.
    if (dynamic_cast<RestartService*>(current_controller.get())) return false;
    const auto& rs = runState();
    if (rs.CUSTOM_PACKAGE || rs.RECORD_ANSWERS || rs.PKG_CONFIG || facts().ROM) return false;
    if (!(rs.PKG_INSTALL || rs.SERVICEPACK_INSTALL || rs.UPDATE_INSTALL || rs.UPDATE_UNINSTALL)) return false;
    if (rs.NEW_INSTANCE) return false;
    const auto& hook = wizardHooks().servicesNeedRestart;
    return hook && hook();
}

void WizardProtocol::quit() {
    auto c = current_controller;
    trace(fmt::format("WizardProtocol.quit {}", c ? c->name() : "None"));
    // quitting_ makes repeated quits no-ops. When the restart screen is offered, quitting_ stays
    // false so that screen can still be shown and quit.
    if (quitting_) return;
    if (wizardHooks().saveNavigatorOnQuit)
        wizardHooks().saveNavigatorOnQuit(c.get());
    else
        saveInstallNavigatorOnQuit(c.get());
    if (restartServicesOffered()) {
        process_state(std::make_shared<RestartService>());
        return;
    }
    quitting_ = true;
    closeWindow();
}

void WizardProtocol::closeWindow() {
    // quitting_ is also set here, so a direct close likewise keeps start() from running the
    // window.
    quitting_ = true;
    if (main_window) main_window->stop();
}

void WizardProtocol::stop(int status) {
    trace(fmt::format("WizardProtocol.stop {}", status));
    // The status is recorded before quitting. The extra closeWindow stops the window even when
    // quit() diverted to the restart screen or had already run.
    factory.stopStatus = status;
    quit();
    closeWindow();
}

void WizardProtocol::progressBarNext() {
    trace("WizardProtocol.progressBarNext");
    auto pc = progressController_;
    auto n = pc ? pc->nextController : nullptr;
    if (!n) {
        quit();
        return;
    }
    // The next screen inherits the progress screen's back link, so Back from it skips the finished
    // queue.
    n->prevController = pc->prevController;
    // The queue is over: input comes back for the screens that follow (an
    // upgrade step goes on without ever showing its own button row).
    if (main_window) main_window->enable_buttons();
    process_state(n);
}

void WizardProtocol::progressBarBack() {
    trace("WizardProtocol.progressBarBack");
    // A queue started with noReturn has no back link, so Back from its progress screen quits.
    auto p = progressController_ ? progressController_->prevController.lock() : nullptr;
    if (p)
        process_state(p);
    else
        quit();
}

void WizardProtocol::reset_widgets(std::unique_ptr<Render> render) {
    trace(fmt::format("WizardProtocol.reset_widgets {}", current_controller ? current_controller->name() : "None"));
    current_render = std::move(render);
    if (current_render && main_window) current_render->update_main_window();
}

void WizardProtocol::process_task_queue(const std::string& title, bool noReturn, const std::string& stepName,
                                        bool showUI, bool autoNext) {
    trace(fmt::format("WizardProtocol.process_task_queue {} {}", title, stepName));
    if (main_window) main_window->disable_buttons();
    xml::Element* node = hasInstallNavigator() ? installNavigator().currentNode() : nullptr;

    std::vector<Command> tasks;
    for (const auto& entry : commands)
        for (auto& t : entry.expand()) tasks.push_back(std::move(t));
    // Commands are expanded into tasks and cleared, so each command runs in only one queue.
    commands.clear();

    if (!showUI || factory.silent) {
        bool ok = runTasksSilently(tasks, factory.pollInterval);
        // A silent failure throws, and WizardApplication::run catches it and stops with status -1.
        if (!ok) throw SilentInstallExitException();
        if (main_window) main_window->enable_buttons();
        return;
    }

    auto window = Render::main_window();
    main_window = window;
    window->disable_buttons();
    auto executor = std::make_shared<CommandExecutor>();
    executor->setPollInterval(factory.pollInterval);
    auto owner = current_controller;
    auto pc = std::make_shared<ProgressController>(title, executor);
    if (!noReturn) pc->prevController = owner;
    // The owner's next screen is decided now, before its tasks run, and is kept in seen_.
    pc->nextController = owner ? owner->next() : nullptr;
    keep(pc->nextController);
    progressController_ = pc;

    // Queued last, this task enables the buttons only for queues without a step name. It rebinds
    // Next and Back to the progress handlers and marks the navigator node complete.
    tasks.emplace_back(
        "finish",
        [this, window, node, stepName](const Values&) -> Value {
            if (stepName.empty()) window->enable_buttons();
            window->add_next_callback([this] { progressBarNext(); });
            window->add_previous_callback([this] { progressBarBack(); });
            if (node) node->set(NAV_ATTR_COMPLETE, NAV_TRUE);
            return taskSuccess();
        },
        Values{}, finishingCaption(stepName));

    this->autoNext = autoNext;
    executor->setErrorCallback([this, window](const Command& task, const std::string& errorMessage,
                                              bool isException) {
        // A failure cancels autoNext and leaves only Quit usable, so the user cannot move past the
        // failed queue.
        this->autoNext = false;
        window->disable_next_button();
        window->disable_prev_button();
        window->enable_quit_button();
        window->enable_buttons();
        std::string message = errorMessage.empty()
                                  ? formatLocalizedString("FATAL_ERROR_GENERIC", {getLog().getLogFilePath()})
                                  : errorMessage;
        getLog().error("Failed function call : {} ", task.repr());
        // The run has failed, whatever the user does next: the end of the run
        // must not report it as a success.
        RunState& rs = runState();
        // Only statuses still at their success or zero values are overwritten, so an earlier, more
        // specific failure code is kept.
        if (rs.EXIT_STATUS == EXIT_OK) rs.EXIT_STATUS = EXIT_FAILED;
        if (rs.PUSH_JOB_STATUS == 0) rs.PUSH_JOB_STATUS = rs.SERVICEPACK_INSTALL ? QUPDATE_FAILED : QINSTALL_FAILED;
        if (isException) {
            getLog().error("Exception in ovlibrary.ui.CommandExecutor while calling {}", task.repr());
            getLog().error(errorMessage);
        }
        window->alert(message);
    });

    // The node stays incomplete while the queue runs; the finishing task sets it back to complete.
    if (node) node->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    process_state(pc);
    // show() may have enabled the Back button while switching to the progress screen, so the
    // buttons are disabled again before the tasks start.
    window->disable_buttons();
    executor->execute_all(std::move(tasks));
    executor->start();
    // join() blocks until the whole queue has run, so the checks below see its final state.
    executor->join();

    // An upgrade step goes straight on when nothing failed and Next is enabled. Otherwise autoNext
    // advances after the next render. The error callback clears autoNext, so a failed queue stays
    // on its screen.
    if (!stepName.empty() && !executor->failed() && !window->is_next_button_disabled()) {
        progressBarNext();
        return;
    }
    if (this->autoNext && !executor->failed()) window->afterRenderProcess([this] { progressBarNext(); });
}

// ---- application ----

WizardApplication::WizardApplication(std::shared_ptr<Controller> first_controller)
    : silent(runState().SILENT_INSTALL || runState().SILENT_UNINSTALL),
      controller(std::move(first_controller)),
      protocol(std::make_unique<WizardProtocol>(*this)) {
    {
        // The thread constructing the application becomes the console thread that
        // changeEnvironment requires.
        std::lock_guard lk(g_consoleMu);
        g_consoleThread = std::this_thread::get_id();
    }
    g_currentApp = this;
}

WizardApplication::~WizardApplication() {
    WizardApplication* self = this;
    // The compare-exchange clears the global only if it still points to this instance, so a newer
    // application stays registered.
    g_currentApp.compare_exchange_strong(self, nullptr);
}

bool WizardApplication::set_view(const std::string& name) {
    view = name;
    // "tui" registers the console view set before it is selected; the answer comes from
    // selectViewSet.
    if (name == "tui") addConsoleViewSet();
    return selectViewSet(name);
}

void WizardApplication::run() {
    try {
        protocol->start(controller);
    } catch (const SilentInstallExitException& e) {
        getLog().info("The run ends with job status {}", e.status());
        stop(-1);
    }
}

void WizardApplication::stop(int status) { protocol->stop(status); }

// ---- animated waiting message ----

ShowProgress::ShowProgress(std::string msg, bool silent, std::chrono::milliseconds interval)
    : msg_(std::move(msg)), interval_(interval), last_(msg_) {
    // The animation thread starts only when the run is not silent and a current application
    // already has a main window; otherwise only the debug lines are written.
    getLog().debug(last_ + " started.");
    if (silent) return;
    auto* app = current_wizard_app();
    std::shared_ptr<MainWindow> window = app && app->protocol ? app->protocol->main_window : nullptr;
    if (!window) return;
    thread_ = std::thread([this, window] { loop(window); });
}

ShowProgress::~ShowProgress() {
    {
        // stop_ is set under the lock, so the loop cannot miss it between checking it and waiting.
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    getLog().debug(last_ + " finished.");
}

void ShowProgress::loop(std::shared_ptr<MainWindow> window) {
    static const char* const dots[] = {"", " .", " . .", " . . ."};
    window->disable_buttons();
    std::unique_lock lk(mu_);
    // Each interval appends the next of four dot suffixes, for example "Working", "Working .",
    // "Working . .", "Working . . .". The window is updated with the lock released, so the
    // destructor can set stop_ meanwhile.
    for (std::size_t i = 0; !stop_; ++i) {
        last_ = msg_ + dots[i % 4];
        std::string shown = last_;
        lk.unlock();
        window->message(shown);
        lk.lock();
        // The predicate ends the wait as soon as stop_ is set, so the destructor does not wait a
        // full interval.
        cv_.wait_for(lk, interval_, [this] { return stop_; });
    }
    // The buttons are enabled again and the message cleared on the animation thread, before the
    // destructor's join returns.
    lk.unlock();
    window->enable_buttons();
    window->message("");
}

// ---- restart-services screen ----

RestartService::RestartService() {
    setName("RestartService");
    callQuit = false;
}

std::unique_ptr<Render> RestartService::render() {
    // Back and Quit are disabled and Next is labelled as Finish, so the only way out is through
    // process().
    auto r = std::make_unique<Render>(getLocalizedString("RESTART_SERVICES_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("RESTART_SERVICES_MESSAGE")));
    auto choice = r->add(std::make_shared<ExclusiveOptionList>());
    choice->add_option(getLocalizedString("ACCEPT_YES"));
    choice->add_option(getLocalizedString("ACCEPT_NO"), true);
    r->disable_prev_button();
    r->disable_quit_button();
    r->set_next_button_label(getLocalizedString("FINISH_BUTTON_TEXT"));
    return r;
}

bool RestartService::process(const Values& values) {
    // Only an integer 0, the index of the first option, counts as yes. Empty input or any other
    // value counts as no, and the screen always succeeds.
    bool yes = !values.empty() && values[0].isInt() && values[0].integer() == 0;
    if (yes && wizardHooks().restartServices) {
        // The waiting message animates for as long as the restart hook runs; its destructor stops
        // the animation.
        ShowProgress waiting(getLocalizedString("RESTART_SERVICES_TITLE"));
        wizardHooks().restartServices();
    }
    return true;
}

}  // namespace dzv
