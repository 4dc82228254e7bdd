// The interface between the wizard framework and a view set (the console views,
// or views without a terminal).
//
// A view set provides
//   - one OptionView class per model type (model.h, plus "CommandExecutor",
//     whose view is the progress display: see ExecutorDelegate in command.h),
//   - one MainWindow class: the single window every screen is drawn in,
// and registers them in the process-wide ViewRegistry. The wizard application
// (wizard.h) drives the window only through MainWindow below.
//
// Threads: the window's operations are called from the console thread (the
// thread that runs run()), from the command executor's worker while a progress
// screen runs, and from the animated waiting message's thread. An
// implementation serialises them under one lock and may redraw from any of
// these threads. Callbacks bound to the buttons and afterRenderProcess()
// functions run on the console thread; an exception thrown by one ends run()
// (the window is torn down first) and propagates to run()'s caller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wizard/core.h"
#include "wizard/model.h"

namespace dzv {

class MainWindow;

// A view built for one option model. Views are owned by the Render that built
// them; the model's widgetRef points to its view while that Render lives.
class OptionView {
public:
    virtual ~OptionView() = default;
    virtual void configure() {}
    virtual void show() {}
    // The user's value: text, integer, truth value, index (none when nothing
    // is chosen), or a list of values. A view that is no input answers none.
    virtual Value get_value() const { return Value(); }

    // Changes forwarded by the models (each view type acts on the ones that fit it):
    // SimpleText::changeText.
    virtual void change(const std::string& newText) {}
    // TextOption::changeLabel: new caption and new text.
    virtual void changelabel(const std::string& newLabel, const std::string& defaultVal) {}
    // BoolOption::changeVal: set the check box, calling the model's listener when doCallBack.
    virtual void changeState(bool newVal, bool doCallBack) {}
    // BoolOption::disableOption/enableOption.
    virtual void disable(bool flag) {}
    // ExclusiveOptionList::select_option on a built screen.
    virtual void selectOption(std::size_t n) {}
};

// What a screen puts on the window (Render::update_main_window fills it).
struct ScreenContent {
    std::string title;
    std::string intro;
    std::vector<OptionView*> widgets;  // the screen's views in order, owned by the Render
    bool disable_next = false;
    bool disable_prev = false;
    bool disable_quit = false;
    std::string next_Text;
    std::string prev_Text;
    std::string quit_Text;
};

// The single main window of a run.
class MainWindow {
public:
    using Action = std::function<void()>;
    virtual ~MainWindow() = default;

    // Takes the screen's content and redraws (Render::update_main_window).
    // The widget pointers stay valid until the next setScreen or the window's end.
    virtual void setScreen(const ScreenContent& content) = 0;
    // Rebuilds the body from the current content and redraws.
    virtual void update() = 0;

    // The alert line: alert() in the alert style, message() in the normal
    // style; an empty text clears it.
    virtual void alert(const std::string& text) = 0;
    virtual void message(const std::string& text) = 0;

    // The whole button row (input disabled) and each button.
    virtual void disable_buttons() = 0;
    virtual void enable_buttons() = 0;
    virtual void disable_next_button() = 0;
    virtual void enable_next_button() = 0;
    virtual void disable_prev_button() = 0;
    virtual void enable_prev_button() = 0;
    virtual void disable_quit_button() = 0;
    virtual void enable_quit_button() = 0;
    // True while the Next button is hidden (disable_next_button or the screen's flag).
    virtual bool is_next_button_disabled() const = 0;
    virtual void set_next_button_label(const std::string& text) = 0;
    virtual void set_previous_button_label(const std::string& text) = 0;
    virtual void set_quit_button_label(const std::string& text) = 0;

    // Button actions: each call binds (replaces) the button's one action; the
    // action runs on the console thread. The Quit action is also bound to the
    // interrupt key (Ctrl-C). A hidden button's action is not run.
    virtual void add_next_callback(Action func) = 0;
    virtual void add_previous_callback(Action func) = 0;
    virtual void add_quit_callback(Action func) = 0;
    virtual void clear_callbacks() = 0;

    // Runs the event loop; returns when the loop ends (after stop()).
    virtual void run() = 0;
    // Ends the event loop (the console view: mouse tracking off, end 0.5 s later).
    // May be called before run(), from a callback, or from another thread.
    virtual void stop() = 0;
    // Calls func from the event loop right after the next redraw (about 0.01 s later).
    virtual void afterRenderProcess(Action func) = 0;
    // Sets the header's brand name for an OEM id, or clears it without one.
    virtual void updateOEM(std::optional<std::string> oemid = std::nullopt) = 0;

    // The custom-package recording check box: shown while setShowRecord(true);
    // hidePageOption() answers its state.
    virtual void setShowRecord(bool show) {}
    virtual bool hidePageOption() const { return false; }
};

// Builds a view for a model, belonging to a main window (null when there is none).
using ViewFactory = std::function<std::unique_ptr<OptionView>(OptionModel& model, MainWindow* window)>;
using MainWindowFactory = std::function<std::shared_ptr<MainWindow>()>;

// Model type to view class, and the main-window class. One process-wide instance.
class ViewRegistry {
public:
    struct Entry {
        ViewFactory factory;
        bool process = true;  // the model type's input flag, copied at registration
    };

    // Registers the view for a model type; a second view for the same type
    // throws WizardRegistryError "A view is already registered for this model: %s".
    void renders(const std::string& modelType, ViewFactory factory);
    // The view for a model type; WizardRegistryError "There is no view registered for %s".
    const Entry& get_view(const std::string& modelType) const;
    bool has_view(const std::string& modelType) const;
    void main_window(MainWindowFactory factory);
    // The main-window class; WizardRegistryError "There is no main window registered" without one.
    const MainWindowFactory& get_main_window() const;
    // Forgets every registration (a view set is selected once per run; tests reset).
    void clear();

private:
    std::map<std::string, Entry> views_;
    MainWindowFactory mainWindow_;
};

ViewRegistry& viewRegistry();

// View sets by name ("tui"): a function that registers the set's views and
// main window. WizardApplication::set_view(name) calls it once.
using ViewSetRegistration = std::function<void(ViewRegistry&)>;
void addViewSet(const std::string& name, ViewSetRegistration registration);
// Registers the named set into viewRegistry() (clearing it first); false when unknown.
bool selectViewSet(const std::string& name);

}  // namespace dzv
