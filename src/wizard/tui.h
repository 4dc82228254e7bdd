// The console views: the wizard drawn full-screen on a text terminal.
//
// One main window (ConsoleMainWindow) holds a header, a framed body with the
// current screen's option views and an alert line, and a row of Back, Next
// and Quit buttons. Each option model has one console view; the command
// executor's view is a caption and a progress bar. registerConsoleViews()
// puts them into a view registry; the view set is named "tui".
//
// Layers: widgets.h draws into an in-memory cell grid; a Screen copies the
// grid to the terminal (ncurses) or keeps it (HeadlessScreen, for tests); an
// EventLoop waits for keys, timers and wake-ups from other threads.
//
// Threads: one lock (consoleMutex()) serialises every console call: widget
// changes, layout, drawing and terminal input. Any thread may change the
// window (the command executor's worker updates the progress view while the
// console thread waits for it): the change is drawn at once and the event
// loop is woken. Button actions, afterRenderProcess() functions and timers run
// on the event loop's thread outside the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wizard/cellgrid.h"
#include "wizard/command.h"
#include "wizard/model.h"
#include "wizard/view.h"
#include "wizard/widgets.h"

namespace dzv {

// The lock that serialises every console call (recursive: a check box's change
// listener may call back into the window).
std::recursive_mutex& consoleMutex();

namespace tui {

// ---- palettes ----

struct PaletteEntry {
    std::string name;  // the style
    std::string fg;    // "black", "dark red", ..., "white", "default"
    std::string bg;
    std::string mono;  // "", "bold", "standout"
};

struct Palette {
    std::string name;
    std::vector<PaletteEntry> entries;
    const PaletteEntry* find(const std::string& style) const;
};

// The five palettes in cycle order: "default", "white-on-white",
// "black-on-black", "blue", "terminal".
const std::vector<Palette>& builtinPalettes();

// ---- terminal back ends ----

class Screen {
public:
    virtual ~Screen() = default;
    // Takes over the terminal (idempotent); throws std::runtime_error when it cannot.
    virtual void start() = 0;
    // Gives the terminal back as it was (idempotent).
    virtual void stop() = 0;
    virtual bool started() const = 0;
    // (rows, columns)
    virtual std::pair<int, int> size() = 0;
    virtual void setPalette(const Palette& palette) = 0;
    virtual void draw(const CellGrid& grid) = 0;
    // The descriptor to wait on for input (-1 when none) and the keys read without waiting.
    virtual int inputFd() const { return -1; }
    virtual std::vector<Key> readKeys() { return {}; }
    virtual void setMouseTracking(bool on) {}
};

// A screen without a terminal: keeps the last grid drawn.
class HeadlessScreen : public Screen {
public:
    HeadlessScreen(int rows = 24, int cols = 80) : rows_(rows), cols_(cols) {}
    void start() override { started_ = true; }
    void stop() override { started_ = false; }
    bool started() const override { return started_; }
    std::pair<int, int> size() override { return {rows_, cols_}; }
    void setPalette(const Palette& palette) override { paletteName = palette.name; }
    void draw(const CellGrid& grid) override {
        last = grid;
        ++draws;
    }
    void setSize(int rows, int cols) {
        rows_ = rows;
        cols_ = cols;
    }

    CellGrid last;
    int draws = 0;
    std::string paletteName;

private:
    int rows_, cols_;
    bool started_ = false;
};

// The terminal through ncursesw (wide characters, colours when the terminal has them).
std::unique_ptr<Screen> makeTerminalScreen();

// ---- event loop ----

// Waits for input, timers and wake-ups. wake(), post(), alarm() and exitLoop()
// may be called from any thread; wake() also from a signal handler. The wake
// channel is a self-pipe.
class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void wake();
    int wakeFd() const { return pipe_[0]; }
    // The end a signal handler writes a byte to.
    int wakeWriteFd() const { return pipe_[1]; }
    // Calls f from the loop after `delay`.
    void alarm(std::chrono::milliseconds delay, std::function<void()> f);
    void exitLoop();
    // Forgets an exit asked for before the next run().
    void rearm();
    bool exiting() const { return exit_.load(); }

    // Runs until exitLoop(): onInput when inputFd is readable (or a signal
    // interrupted the wait), onWake after a wake-up, timers when due.
    // Exceptions of the callbacks leave run().
    void run(int inputFd, const std::function<void()>& onInput, const std::function<void()>& onWake);
    // Stops watching the input descriptor (its end was reached) for the rest of run().
    void dropInput() { input_ = -1; }
    // One round, waiting at most `timeout`; answers true when a wake-up was taken.
    bool runOnce(std::chrono::milliseconds timeout, int inputFd = -1,
                 const std::function<void()>& onInput = {}, const std::function<void()>& onWake = {});

private:
    std::mutex mu_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    std::atomic<bool> exit_{false};
    std::atomic<int> input_{-1};
    int pipe_[2] = {-1, -1};
};

}  // namespace tui

// Where the header's texts come from (set by the parts of the installer that
// know them); unset functions give empty texts.
struct ConsoleHeaderSource {
    // The answers' feature-release version when answers exist, else the medium's.
    std::function<std::string()> mediaVersion;
    // The brand name (BRAND_OI_NAME) of an OEM id.
    std::function<std::string(const std::string& oemid)> brandName;
    // True while a container image is being built (hides the recording check box).
    std::function<bool()> makingContainerImage;
};
ConsoleHeaderSource& consoleHeaderSource();

// The base of every console view: the widget it puts on the screen.
class ConsoleView : public OptionView {
public:
    ConsoleView(OptionModel& model, MainWindow* window) : model(model), window(window) {}
    virtual tui::WidgetPtr accept() = 0;
    // The paged list the view shows, if any (the window sets its rows).
    virtual std::shared_ptr<tui::PagedList> pagedList() const { return nullptr; }
    bool isInput() const { return model.isInput(); }

    OptionModel& model;
    MainWindow* window;

protected:
    // Redraws the window this view belongs to (when it is a console window).
    void redraw();
};

class ConsoleMainWindow : public MainWindow {
public:
    // Without a screen, the terminal (ncurses) is used; it is taken over at the first draw.
    explicit ConsoleMainWindow(std::unique_ptr<tui::Screen> screen = nullptr);
    ~ConsoleMainWindow() override;

    void setScreen(const ScreenContent& content) override;
    void update() override;
    void alert(const std::string& text) override;
    void message(const std::string& text) override;
    void disable_buttons() override;
    void enable_buttons() override;
    void disable_next_button() override;
    void enable_next_button() override;
    void disable_prev_button() override;
    void enable_prev_button() override;
    void disable_quit_button() override;
    void enable_quit_button() override;
    bool is_next_button_disabled() const override;
    void set_next_button_label(const std::string& text) override;
    void set_previous_button_label(const std::string& text) override;
    void set_quit_button_label(const std::string& text) override;
    void add_next_callback(Action func) override;
    void add_previous_callback(Action func) override;
    void add_quit_callback(Action func) override;
    void clear_callbacks() override;
    void run() override;
    void stop() override;
    void afterRenderProcess(Action func) override;
    void updateOEM(std::optional<std::string> oemid = std::nullopt) override;
    void setShowRecord(bool show) override;
    bool hidePageOption() const override;

    // ---- for the views and for tests ----
    // Draws the current layout (nothing before the screen can be started).
    void redraw();
    // Handles one key as the event loop would (then runs the actions it triggered).
    void handleKey(tui::Key key);
    // The terminal changed size: re-layout (paged lists start again) and redraw.
    void onResize();
    // The grid last drawn.
    CellGrid grid() const;
    std::string paletteName() const;
    const std::string& alertText() const { return alertText_; }
    bool inputDisabled() const { return inputDisabled_; }
    tui::EventLoop& loop() { return loop_; }
    tui::Screen& screen() { return *screen_; }
    // Rows a paged list gets on the current screen (see layout()).
    int pagedRows(std::size_t widgetIndex, int termRows, int termCols) const;

private:
    struct Item {
        tui::WidgetPtr widget;
        std::shared_ptr<tui::PagedList> paged;
        bool input = false;
    };
    void layout();          // rebuilds header and body from the fields
    void rebuildButtons();  // the button row only
    tui::WidgetPtr buildHeader() const;
    void unhandledKey(tui::Key key);
    void defer(const Action& action);
    void focusButtonRow();
    void drawLocked();
    void changed();  // redraw, and wake the loop when called off its thread

    std::unique_ptr<tui::Screen> screen_;
    tui::EventLoop loop_;
    std::atomic<bool> looping_{false};
    bool closed_ = false;  // run() ended: the terminal was given back and is not taken again
    std::thread::id loopThread_;
    CellGrid grid_;

    std::string title_, intro_, brand_, mediaVersion_;
    std::vector<Item> items_;
    bool showRecord_ = false;
    std::shared_ptr<tui::CheckBox> recordBox_;
    std::string alertText_;
    std::string alertStyle_ = "normal message";
    std::shared_ptr<tui::Text> alertLine_;
    std::shared_ptr<tui::AttrMap> alertMap_;
    std::string nextLabel_, backLabel_, quitLabel_;
    bool inputDisabled_ = false, disableNext_ = false, disablePrev_ = false, disableQuit_ = false;
    Action nextCb_, prevCb_, quitCb_;
    std::deque<tui::Palette> palettes_;

    std::shared_ptr<tui::Widget> root_;
    std::shared_ptr<tui::Pile> pile_;
    std::shared_ptr<tui::Widget> buttonSlot_;
    int buttonRowIndex_ = -1;
    std::shared_ptr<tui::GridFlow> buttonGrid_;
};

// ---- option views ----

class ConsoleTextLabel : public ConsoleView {
public:
    ConsoleTextLabel(SimpleText& model, MainWindow* window);
    tui::WidgetPtr accept() override { return text_; }
    void change(const std::string& newText) override;

private:
    std::shared_ptr<tui::Text> text_;
};

class ConsoleTextInput : public ConsoleView {
public:
    ConsoleTextInput(TextOption& model, MainWindow* window, char32_t mask = 0);
    tui::WidgetPtr accept() override { return widget_; }
    Value get_value() const override;
    void changelabel(const std::string& newLabel, const std::string& defaultVal) override;
    const std::shared_ptr<tui::Edit>& edit() const { return edit_; }

private:
    std::shared_ptr<tui::Edit> edit_;
    tui::WidgetPtr widget_;
};

class ConsolePasswordTextInput : public ConsoleTextInput {
public:
    ConsolePasswordTextInput(PasswordTextOption& model, MainWindow* window)
        : ConsoleTextInput(model, window, U'*') {}
};

class ConsoleNumericInput : public ConsoleView {
public:
    ConsoleNumericInput(NumericOption& model, MainWindow* window);
    tui::WidgetPtr accept() override { return widget_; }
    Value get_value() const override;
    const std::shared_ptr<tui::IntEdit>& edit() const { return edit_; }

private:
    std::shared_ptr<tui::IntEdit> edit_;
    tui::WidgetPtr widget_;
};

class ConsoleBoolInput : public ConsoleView {
public:
    ConsoleBoolInput(BoolOption& model, MainWindow* window);
    ~ConsoleBoolInput() override;
    tui::WidgetPtr accept() override { return widget_; }
    Value get_value() const override;
    // Sets the box; with doCallBack the model's listener hears of a change.
    void change(bool newVal, bool doCallBack);
    void changeState(bool newVal, bool doCallBack) override { change(newVal, doCallBack); }
    // Disabling detaches the change callback and makes the box ignore toggling
    // and setting; enabling restores both.
    void disable(bool flag) override;
    const std::shared_ptr<tui::CheckBox>& box() const { return box_; }

private:
    tui::CheckBox::Callback callback();
    BoolOption& bool_;
    std::shared_ptr<tui::CheckBox> box_;
    tui::WidgetPtr widget_;
};

class ConsoleExclusiveList : public ConsoleView {
public:
    ConsoleExclusiveList(ExclusiveOptionList& model, MainWindow* window);
    ~ConsoleExclusiveList() override;
    tui::WidgetPtr accept() override { return widget_; }
    std::shared_ptr<tui::PagedList> pagedList() const override { return paged_; }
    Value get_value() const override;
    void selectOption(std::size_t n) override;
    const std::vector<std::shared_ptr<tui::RadioButton>>& buttons() const { return buttons_; }

private:
    tui::RadioGroupPtr group_;
    std::vector<std::shared_ptr<tui::RadioButton>> buttons_;
    std::shared_ptr<tui::PagedList> paged_;
    tui::WidgetPtr widget_;
};

class ConsoleLongListBox : public ConsoleView {
public:
    ConsoleLongListBox(LongListBox& model, MainWindow* window);
    ~ConsoleLongListBox() override;
    tui::WidgetPtr accept() override { return paged_; }
    std::shared_ptr<tui::PagedList> pagedList() const override { return paged_; }
    Value get_value() const override;
    const std::vector<std::unique_ptr<OptionView>>& inner() const { return inner_; }

private:
    LongListBox& list_;
    std::vector<std::unique_ptr<OptionView>> inner_;
    std::shared_ptr<tui::PagedList> paged_;
};

// The progress display of a command executor: a caption line, an empty line
// and a progress bar. It makes itself the executor's delegate and turns each
// delegate call into a notification text of "*"-separated segments
// ("pb:<percent>", "caption:<text>").
class ConsoleCommandExecutorView : public ConsoleView, public ExecutorDelegate {
public:
    ConsoleCommandExecutorView(CommandExecutor& executor, MainWindow* window);
    ~ConsoleCommandExecutorView() override;
    tui::WidgetPtr accept() override { return widget_; }

    // Handles one notification text.
    void notify(const std::string& notification);
    std::string caption() const;
    double completion() const;

    void on_execution_started(CommandExecutor& runner) override;
    void on_execution_ended(CommandExecutor& runner) override;
    void on_command_start(const Command& task) override;
    void on_command_running(const std::string& message, const std::string& percentage) override;
    void on_command_end(const Command& task, std::size_t total, std::size_t done) override;

private:
    CommandExecutor& executor_;
    std::shared_ptr<tui::Text> caption_;
    std::shared_ptr<tui::ProgressBar> bar_;
    tui::WidgetPtr widget_;
};

// Registers the console views for every model type and ConsoleMainWindow as
// the main window.
void registerConsoleViews(ViewRegistry& registry);
// Makes the view set "tui" known to selectViewSet().
void addConsoleViewSet();

}  // namespace dzv
