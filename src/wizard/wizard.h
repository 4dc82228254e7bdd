// The wizard application: runs one wizard family from its first controller to
// its end. Its protocol decides for each controller whether the screen is
// shown or only processed, wires Next, Back and Quit, runs task queues behind
// progress screens, and turns a failure of a silent run into an orderly end
// with a push-job status (SilentInstallExitException).
//
// Interactive runs draw on the main window of the selected view set and wait
// in its event loop. Silent runs never create a window and never wait for
// input: every controller is processed in order, task queues run inline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wizard/command.h"
#include "wizard/controller.h"
#include "wizard/render.h"
#include "wizard/view.h"

namespace dzv {

// Ends a silent run in an orderly way. With a status-code name, the push-job
// status (runState().PUSH_JOB_STATUS) becomes that code of QINSTALL_CODES; if
// it is then still 0 it becomes QUPDATE_FAILED for a service-pack install and
// QINSTALL_FAILED otherwise. Logs "JOB_ID = %s, errorCode = %s".
class SilentInstallExitException : public std::runtime_error {
public:
    explicit SilentInstallExitException(std::optional<std::string> statusCode = std::nullopt);
    std::int64_t status() const { return status_; }

private:
    std::int64_t status_;
};

// A failure that ends an interactive run (an action-only screen that fails
// without an error handler).
class WizardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seams to the parts of the installer that the wizard calls at its end.
struct WizardHooks {
    // Quit: mark the controller's navigator node incomplete, save the navigator
    // document and close its file. Unset: saveInstallNavigatorOnQuit.
    std::function<void(Controller* current)> saveNavigatorOnQuit;
    // Quit: true when the restart-services screen must be offered, beyond the
    // run-state conditions the wizard checks itself (the instance is not new,
    // the answers allow starting services, the base package is installed and
    // not all services are up). Default: false.
    std::function<bool()> servicesNeedRestart;
    // The restart-services screen's "yes": apply permissions if still needed and
    // start the services. Default: nothing.
    std::function<void()> restartServices;
};
WizardHooks& wizardHooks();
// Quit's save of the install navigator (when there is one): the controller's
// node marked incomplete, the document saved and closed. Used when no
// saveNavigatorOnQuit hook is set.
void saveInstallNavigatorOnQuit(Controller* current);

class WizardApplication;

class WizardProtocol {
public:
    explicit WizardProtocol(WizardApplication& factory);
    ~WizardProtocol();

    void start(std::shared_ptr<Controller> controller);
    void process_state(std::shared_ptr<Controller> controller);
    void show();
    // The Next, Back and Quit actions.
    void next();
    void previous();
    void quit();
    // Next and Back on a finished progress screen.
    void progressBarNext();
    void progressBarBack();
    // Replaces the current screen's render object and redraws.
    void reset_widgets(std::unique_ptr<Render> render);
    // Runs the pending task entries (`commands`).
    void process_task_queue(const std::string& title, bool noReturn, const std::string& stepName = "",
                            bool showUI = true, bool autoNext = false);
    // Ends the run: quit, then close the window.
    void stop(int status);

    WizardApplication& factory;
    std::shared_ptr<Controller> current_controller;
    std::unique_ptr<Render> current_render;
    std::vector<TaskEntry> commands;
    std::shared_ptr<MainWindow> main_window;
    bool autoNext = false;

private:
    void takeCommand(Controller& c);
    void runControllerQueue(const std::string& title, bool display);
    void keep(const std::shared_ptr<Controller>& c);
    void bindButtons();
    void closeWindow();
    bool restartServicesOffered() const;
    std::string traceArgs(const Values& values) const;

    bool quitting_ = false;
    std::shared_ptr<Controller> progressController_;
    std::vector<std::shared_ptr<Controller>> seen_;  // every controller of the run stays alive to its end
};

class WizardApplication {
public:
    explicit WizardApplication(std::shared_ptr<Controller> first_controller);
    ~WizardApplication();
    WizardApplication(const WizardApplication&) = delete;
    WizardApplication& operator=(const WizardApplication&) = delete;

    // Selects the view set by name ("tui": the console views); false when unknown.
    bool set_view(const std::string& view);
    // Runs the wizard. A SilentInstallExitException ends it through stop(-1) and
    // run() returns normally; other failures propagate to the caller.
    void run();
    void stop(int status);

    // A silent run: no window, no waiting, task queues inline. Defaults to
    // runState().SILENT_INSTALL || runState().SILENT_UNINSTALL at construction.
    bool silent = false;
    // Time between two calls of a progress poller (tests make it short).
    std::chrono::milliseconds pollInterval{1000};
    // Status given to stop() by a silent-run exit (-1), nullopt while running normally.
    std::optional<int> stopStatus;

    std::shared_ptr<Controller> controller;
    std::string view;
    std::unique_ptr<WizardProtocol> protocol;
};

// The application most recently constructed (null when none lives).
WizardApplication* current_wizard_app();

// The thread that runs the wizard's event loop and controllers (the thread that
// constructed the current application; the main thread before that).
bool onConsoleThread();

// Sets (or with nullopt removes) an environment variable. The environment is
// changed only on the console thread while no executor worker runs; anything
// else throws std::logic_error.
void changeEnvironment(const std::string& name, const std::optional<std::string>& value);

// The animated waiting message around synchronous work inside a screen's
// processing: a thread of its own hides the button row and shows, every
// interval, the message followed by "", " .", " . ." and " . . ." in turn;
// the destructor stops the thread and waits for it, which then shows the
// button row again and clears the message line. With `silent`, or without a
// window, nothing is shown.
class ShowProgress {
public:
    explicit ShowProgress(std::string msg, bool silent = false,
                          std::chrono::milliseconds interval = std::chrono::seconds(1));
    ~ShowProgress();
    ShowProgress(const ShowProgress&) = delete;
    ShowProgress& operator=(const ShowProgress&) = delete;

private:
    void loop(std::shared_ptr<MainWindow> window);
    std::string msg_;
    std::chrono::milliseconds interval_;
    std::string last_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

// The restart-services screen offered on Quit.
class RestartService : public Controller {
public:
    RestartService();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

}  // namespace dzv
