/*
 * Implements the terminal view set. It provides a console lock shared by all widgets, built-in
 * colour palettes, a poll-based event loop woken through a self-pipe, the ConsoleMainWindow that
 * lays out a screen and dispatches keys, and one console view per option model type. Controller
 * code reaches the window through setScreen and the button and callback setters; each takes the
 * recursive console lock, redoes the layout or the buttons, and redraws. run drives the loop on
 * the calling thread: input becomes keys, each key is handled under the lock, and button callbacks
 * and checkbox listeners queued during a key run only afterwards, outside the lock. Other threads
 * wake the loop through the pipe, and stop and afterRenderProcess schedule work on it with timers.
 */
#include "wizard/tui.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include "foundation/localization.h"
#include "foundation/runcontext.h"

namespace dzv {

// Recursive, so a thread already holding it, such as one handling a key, can call methods that
// lock it again, for example setScreen calling changed and drawLocked.
std::recursive_mutex& consoleMutex() {
    // Never destroyed: the main window may be released by a static destructor at exit.
    static auto* mu = new std::recursive_mutex;
    return *mu;
}

ConsoleHeaderSource& consoleHeaderSource() { return runContext().part<ConsoleHeaderSource>(); }

namespace tui {

// ---- palettes ----

const PaletteEntry* Palette::find(const std::string& style) const {
    // Linear search by style name; returns null when no entry has that name.
    for (const auto& e : entries)
        if (e.name == style) return &e;
    return nullptr;
}

namespace {

struct StyleRow {
    const char* name;
    const char* mono;
    // fg, bg for each palette in cycle order
    const char* colours[5][2];
};

// clang-format off
const StyleRow kStyles[] = {
    {"body", "standout", {{"black", "light gray"}, {"default", "white"}, {"default", "black"}, {"dark blue", "light gray"}, {"default", "default"}}},
    {"bg 1", "standout", {{"light green", "black"}, {"white", "white"}, {"black", "black"}, {"yellow", "dark blue"}, {"default", "default"}}},
    {"header", "bold", {{"dark green", "black"}, {"black", "white"}, {"white", "black"}, {"yellow", "dark red"}, {"default", "default"}}},
    {"title", "bold", {{"light green", "black"}, {"black", "black"}, {"black", "black"}, {"yellow", "dark blue"}, {"default", "default"}}},
    {"intro", "", {{"dark green", "black"}, {"black", "white"}, {"white", "black"}, {"yellow", "dark blue"}, {"default", "default"}}},
    {"background main", "standout", {{"white", "black"}, {"white", "white"}, {"black", "black"}, {"yellow", "dark blue"}, {"default", "default"}}},
    {"body bg", "standout", {{"light green", "dark gray"}, {"black", "white"}, {"white", "black"}, {"yellow", "dark gray"}, {"default", "default"}}},
    {"edit", "", {{"light green", "dark gray"}, {"black", "white"}, {"white", "black"}, {"yellow", "dark gray"}, {"default", "default"}}},
    {"edit active", "bold", {{"white", "black"}, {"white", "black"}, {"black", "white"}, {"white", "dark gray"}, {"default", "default"}}},
    {"active", "bold", {{"white", "dark gray"}, {"black", "white"}, {"white", "black"}, {"white", "dark gray"}, {"default", "default"}}},
    {"button normal", "standout", {{"dark green", "light gray"}, {"black", "white"}, {"white", "black"}, {"yellow", "dark blue"}, {"default", "default"}}},
    {"button select", "bold", {{"black", "light gray"}, {"black", "white"}, {"white", "black"}, {"white", "dark blue"}, {"default", "default"}}},
    {"popbg", "bold", {{"light green", "black"}, {"white", "white"}, {"black", "black"}, {"white", "dark blue"}, {"default", "default"}}},
    {"pb normal", "", {{"dark green", "black"}, {"black", "white"}, {"white", "black"}, {"yellow", "dark red"}, {"default", "default"}}},
    {"pb complete", "", {{"black", "dark green"}, {"white", "black"}, {"black", "white"}, {"dark blue", "yellow"}, {"default", "default"}}},
    {"alert message", "bold", {{"light red", "dark gray"}, {"black", "white"}, {"white", "black"}, {"light red", "dark gray"}, {"default", "default"}}},
    {"normal message", "bold", {{"light green", "dark gray"}, {"black", "white"}, {"white", "black"}, {"light green", "dark gray"}, {"default", "default"}}},
    {"line", "standout", {{"light green", "dark gray"}, {"black", "white"}, {"white", "black"}, {"yellow", "dark gray"}, {"default", "default"}}},
};
// clang-format on

const char* const kPaletteNames[5] = {"default", "white-on-white", "black-on-black", "blue", "terminal"};

}  // namespace

// Builds five palettes once. Palette p takes column p of each kStyles row for its foreground and
// background, and the row's monochrome attribute is shared by every palette.
const std::vector<Palette>& builtinPalettes() {
    static const std::vector<Palette> palettes = [] {
        std::vector<Palette> out;
        for (int p = 0; p < 5; ++p) {
            Palette pal{kPaletteNames[p], {}};
            for (const auto& row : kStyles)
                pal.entries.push_back({row.name, row.colours[p][0], row.colours[p][1], row.mono});
            out.push_back(std::move(pal));
        }
        return out;
    }();
    return palettes;
}

// ---- event loop ----

EventLoop::EventLoop() {
    // Self-pipe: a byte written to the write end makes the read end readable, which ends a poll
    // wait started on another thread.
    if (::pipe(pipe_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    // Both ends are non-blocking so that wake never blocks on a full pipe and the drain loop stops
    // once the pipe is empty. Close-on-exec keeps them out of programs started with exec.
    for (int fd : pipe_) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

EventLoop::~EventLoop() {
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void EventLoop::wake() {
    char c = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] auto n = ::write(pipe_[1], &c, 1);
}

void EventLoop::alarm(std::chrono::milliseconds delay, std::function<void()> f) {
    {
        std::lock_guard lk(mu_);
        // timers_ is ordered by due time, with begin() the earliest. The wake makes a waiting poll
        // return and recompute its timeout from the new earliest timer.
        timers_.emplace(Clock::now() + delay, std::move(f));
    }
    wake();
}

void EventLoop::exitLoop() {
    exit_ = true;
    wake();
}

bool EventLoop::runOnce(std::chrono::milliseconds timeout, int inputFd, const std::function<void()>& onInput,
                        const std::function<void()>& onWake) {
    {
        std::lock_guard lk(mu_);
        if (!timers_.empty()) {
            // With a timeout of 1000 ms and the earliest timer due in 40 ms, poll waits 41 ms. An
            // overdue timer gives a wait of 0.
            auto due =
                std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
            if (due.count() < 0) due = std::chrono::milliseconds(0);
            // Round up so that a timer is never polled for just before it is due.
            if (due < timeout) timeout = due + std::chrono::milliseconds(due.count() > 0 ? 1 : 0);
        }
    }
    pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {inputFd, POLLIN, 0}};
    // Once the input descriptor is negative, for example after dropInput, only the pipe is polled.
    int n = ::poll(fds, inputFd >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(0, timeout.count())));
    bool woken = false;
    if (n < 0 && errno == EINTR) {
        // A signal (a terminal resize, an interrupt): let the input side look.
        if (onInput) onInput();
    } else if (n > 0) {
        if (fds[0].revents & POLLIN) {
            char buf[64];
            // Drains every pending wake byte, so several wakes collapse into one onWake call.
            while (::read(pipe_[0], buf, sizeof buf) > 0) {
            }
            woken = true;
        }
        // A hang-up or error also goes to onInput, which then detects the end of input itself.
        if (inputFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && onInput) onInput();
    }
    if (woken && onWake) onWake();
    // Due timers, each taken out before it runs (a timer may add timers).
    while (true) {
        std::function<void()> f;
        {
            std::lock_guard lk(mu_);
            // Stops as soon as the earliest remaining timer lies in the future.
            if (timers_.empty() || timers_.begin()->first > Clock::now()) break;
            f = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
        }
        if (f) f();
        // An exit request stops timer processing for this pass; timers still due stay queued for a
        // later run.
        if (exit_) break;
    }
    return woken;
}

void EventLoop::run(int inputFd, const std::function<void()>& onInput, const std::function<void()>& onWake) {
    // An exit asked for before the loop got here still counts (another thread may
    // ask as soon as the screen is up); the request is used up when the loop ends.
    input_ = inputFd;
    while (!exit_) runOnce(std::chrono::milliseconds(1000), input_.load(), onInput, onWake);
    // Clearing after the loop means a later run starts fresh unless an exit is requested again.
    exit_ = false;
}

// Clears a stale exit request before a new run begins.
void EventLoop::rearm() { exit_ = false; }

}  // namespace tui

// ---- main window ----

using namespace tui;

namespace {

// A place in a pile whose widget can be replaced without rebuilding the pile.
class Slot : public Widget {
public:
    explicit Slot(WidgetPtr child) : child(std::move(child)) {}
    bool selectable() const override { return child->selectable(); }
    int rows(int width) const override { return child->rows(width); }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override {
        // Holds its own reference, so the child stays alive even if the call replaces child, as
        // rebuildButtons does with the button row.
        auto keep = child;
        keep->render(grid, area, style, focus);
    }
    bool keypress(Key key) override {
        auto keep = child;
        return keep->keypress(key);
    }
    WidgetPtr child;
};

// The interrupt signal, turned into a Ctrl-C key by the running loop.
std::atomic<int> gSigWakeFd{-1};
volatile std::sig_atomic_t gInterrupted = 0;

// Does only signal-safe work: it sets the flag and writes a byte to the loop's wake pipe. The
// loop's onWake then sees the flag and handles the interrupt as Ctrl-C.
extern "C" void onInterruptSignal(int) {
    gInterrupted = 1;
    int fd = gSigWakeFd.load();
    if (fd >= 0) {
        char c = 2;
        [[maybe_unused]] auto n = ::write(fd, &c, 1);
    }
}

// The actions of the key being handled on this thread (null when none).
thread_local std::vector<std::function<void()>>* tlAfterKey = nullptr;

void afterConsoleKey(std::function<void()> f) {
    // During handleKey the action is queued until the key is finished; with no key in progress it
    // runs at once.
    if (tlAfterKey)
        tlAfterKey->push_back(std::move(f));
    else
        f();
}

// Readable but nothing to read: the end of the input (a hang-up, or no terminal).
bool inputEnded(int fd) {
    // A negative descriptor, as left after dropInput, is not reported as ended.
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Nothing ready, or a poll error, counts as not ended.
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    int pending = 0;
    // A descriptor that cannot tell what is pending (/dev/null, a file) has nothing more.
    return (p.revents & POLLIN) && (::ioctl(fd, FIONREAD, &pending) != 0 || pending == 0);
}

}  // namespace

ConsoleMainWindow::ConsoleMainWindow(std::unique_ptr<Screen> screen) : screen_(std::move(screen)) {
    // With no screen given, the window uses the terminal.
    if (!screen_) screen_ = makeTerminalScreen();
    for (const auto& p : builtinPalettes()) palettes_.push_back(p);
    nextLabel_ = getLocalizedString("NEXT_BUTTON_TEXT");
    backLabel_ = getLocalizedString("BACK_BUTTON_TEXT");
    quitLabel_ = getLocalizedString("QUIT_BUTTON_TEXT");
    recordBox_ = std::make_shared<CheckBox>(getLocalizedString("SHOW_RECORD_LABEL"), false);
    alertLine_ = std::make_shared<Text>("");
    alertMap_ = std::make_shared<AttrMap>(alertLine_, alertStyle_);
    std::lock_guard lk(consoleMutex());
    layout();
}

ConsoleMainWindow::~ConsoleMainWindow() {
    std::lock_guard lk(consoleMutex());
    if (screen_ && screen_->started()) screen_->stop();
}

WidgetPtr ConsoleMainWindow::buildHeader() const {
    auto cols = std::make_shared<Columns>(
        std::vector<Columns::Column>{{std::make_shared<Text>("  " + brand_), 0},
                                     {std::make_shared<Text>("  " + mediaVersion_ + "  ", Align::Center), 0},
                                     {std::make_shared<Text>(""), 0}},
        1);
    return std::make_shared<AttrMap>(cols, "header");
}

// Rows left for a paged list: terminal rows minus 13, minus each other item's rows plus one blank
// line each, minus one more, and never below 1. For example, 40 terminal rows and two other
// one-row items give 40 − 13 − (4 + 1) = 22.
int ConsoleMainWindow::pagedRows(std::size_t widgetIndex, int termRows, int termCols) const {
    int others = 0;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (i != widgetIndex) others += items_[i].widget->rows(termCols) + 1;
    return std::max(1, termRows - 13 - (others + 1));
}

void ConsoleMainWindow::layout() {
    auto [termRows, termCols] = screen_->size();
    // The media version is refreshed on every layout when a source for it is set.
    if (consoleHeaderSource().mediaVersion) mediaVersion_ = consoleHeaderSource().mediaVersion();
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].paged) items_[i].paged->setPageRows(pagedRows(i, termRows, termCols));

    // The previous focus is restored only if the rebuilt pile has the same number of entries;
    // setScreen resets pile_ so that a new screen never inherits it.
    int oldFocus = pile_ ? pile_->focus_position() : -1;
    std::size_t oldCount = pile_ ? pile_->contents().size() : 0;

    std::vector<WidgetPtr> body;
    body.push_back(std::make_shared<Text>(title_, Align::Center));
    body.push_back(std::make_shared<AttrMap>(std::make_shared<Divider>(U'_'), "line"));
    body.push_back(std::make_shared<Text>(""));
    for (const auto& item : items_) {
        body.push_back(item.widget);
        body.push_back(std::make_shared<Text>(""));
    }
    bool container =
        consoleHeaderSource().makingContainerImage && consoleHeaderSource().makingContainerImage();
    // The record checkbox is left out while a container image is being made.
    if (showRecord_ && !container) body.push_back(std::make_shared<AttrMap>(recordBox_, "edit", "active"));
    body.push_back(alertMap_);
    body.push_back(std::make_shared<Text>(""));
    buttonSlot_ = std::make_shared<Slot>(std::make_shared<Text>(""));
    // Recorded before the push, so it is the slot's index in the pile; focusButtonRow focuses that
    // row.
    buttonRowIndex_ = static_cast<int>(body.size());
    body.push_back(buttonSlot_);
    body.push_back(std::make_shared<Text>(""));
    pile_ = std::make_shared<Pile>(body);
    // Must run after buttonSlot_ is created, because rebuildButtons fills that slot.
    rebuildButtons();
    if (oldFocus >= 0 && oldCount == body.size()) pile_->set_focus(oldFocus);

    auto box = std::make_shared<AttrMap>(std::make_shared<LineBox>(pile_, BorderChars::blank()), "body bg");
    // The body box is centred at 90 columns inside a frame whose header shows the brand and media
    // version.
    auto centred = std::make_shared<Padding>(box, Align::Center, 90);
    auto frame = std::make_shared<Frame>(std::make_shared<Filler>(centred), buildHeader());
    root_ = std::make_shared<AttrMap>(frame, "background main");
}

void ConsoleMainWindow::rebuildButtons() {
    // This cast relies on buttonSlot_ always holding the Slot created in layout.
    auto* slot = static_cast<Slot*>(buttonSlot_.get());
    buttonGrid_.reset();
    // With input disabled the row is blank and buttonGrid_ stays null, so focusButtonRow does
    // nothing.
    if (inputDisabled_) {
        slot->child = std::make_shared<Text>("");
        return;
    }
    auto make = [this](const std::string& label, Action ConsoleMainWindow::*cb) -> WidgetPtr {
        // Pressing a button defers the callback through afterConsoleKey, so it runs after the key,
        // outside the console lock. The member pointer is read at press time, so a callback set
        // after the buttons were built still takes effect.
        auto button = std::make_shared<Button>(label, [this, cb](Button&) { defer(this->*cb); });
        return std::make_shared<AttrMap>(button, "button normal", "button select");
    };
    std::vector<WidgetPtr> cells;
    if (!disablePrev_) cells.push_back(make(backLabel_, &ConsoleMainWindow::prevCb_));
    if (!disableNext_) cells.push_back(make(nextLabel_, &ConsoleMainWindow::nextCb_));
    if (!disableQuit_) cells.push_back(make(quitLabel_, &ConsoleMainWindow::quitCb_));
    // The spacer is as wide as the quit label in code points.
    auto spacer = std::make_shared<Text>(std::string(utf8ToU32(quitLabel_).size(), ' '));
    cells.push_back(std::make_shared<AttrMap>(spacer, "bg 1"));
    buttonGrid_ = std::make_shared<GridFlow>(cells, 10, 2, 2, Align::Center);
    slot->child = buttonGrid_;
}

void ConsoleMainWindow::drawLocked() {
    // Once run has ended (closed_), nothing is drawn.
    if (closed_) return;
    if (!screen_->started()) {
        // The first draw starts the screen and applies the palette at the front of the rotation.
        screen_->start();
        screen_->setPalette(palettes_.front());
    }
    auto [rows, cols] = screen_->size();
    if (grid_.rows() != rows || grid_.cols() != cols) grid_.resize(rows, cols);
    renderTree(*root_, grid_, styleId("background main"));
    screen_->draw(grid_);
}

void ConsoleMainWindow::redraw() {
    std::lock_guard lk(consoleMutex());
    drawLocked();
}

void ConsoleMainWindow::changed() {
    drawLocked();
    // Only a change made on another thread wakes the loop's poll; the loop thread itself is not
    // waiting in poll while it handles a key.
    if (looping_ && std::this_thread::get_id() != loopThread_) loop_.wake();
}

CellGrid ConsoleMainWindow::grid() const {
    std::lock_guard lk(consoleMutex());
    return grid_;
}

std::string ConsoleMainWindow::paletteName() const {
    std::lock_guard lk(consoleMutex());
    return palettes_.front().name;
}

void ConsoleMainWindow::setScreen(const ScreenContent& content) {
    std::lock_guard lk(consoleMutex());
    title_ = content.title;
    intro_ = content.intro;
    disableNext_ = content.disable_next;
    disablePrev_ = content.disable_prev;
    disableQuit_ = content.disable_quit;
    nextLabel_ = content.next_Text;
    backLabel_ = content.prev_Text;
    quitLabel_ = content.quit_Text;
    items_.clear();
    // Views that are not console views are skipped, so they contribute nothing to the screen.
    for (OptionView* view : content.widgets) {
        auto* cv = dynamic_cast<ConsoleView*>(view);
        if (!cv) continue;
        items_.push_back({cv->accept(), cv->pagedList(), cv->isInput()});
    }
    pile_.reset();  // a new screen: the focus starts at its first input
    layout();
    changed();
}

void ConsoleMainWindow::update() {
    std::lock_guard lk(consoleMutex());
    layout();
    changed();
}

void ConsoleMainWindow::onResize() {
    std::lock_guard lk(consoleMutex());
    layout();
    changed();
}

void ConsoleMainWindow::alert(const std::string& text) {
    std::lock_guard lk(consoleMutex());
    alertText_ = text;
    alertStyle_ = "alert message";
    // alert and message differ only in the style given to the shared alert line.
    alertLine_->set_text(text);
    alertMap_->set_style(alertStyle_);
    changed();
}

void ConsoleMainWindow::message(const std::string& text) {
    std::lock_guard lk(consoleMutex());
    alertText_ = text;
    alertStyle_ = "normal message";
    alertLine_->set_text(text);
    alertMap_->set_style(alertStyle_);
    changed();
}

// Each generated setter changes one flag under the lock, rebuilds the button row and redraws.
#define DZV_BUTTON_STATE(fn, field, value)  \
    void ConsoleMainWindow::fn() {          \
        std::lock_guard lk(consoleMutex()); \
        field = value;                      \
        rebuildButtons();                   \
        changed();                          \
    }
DZV_BUTTON_STATE(disable_buttons, inputDisabled_, true)
DZV_BUTTON_STATE(enable_buttons, inputDisabled_, false)
DZV_BUTTON_STATE(disable_next_button, disableNext_, true)
DZV_BUTTON_STATE(enable_next_button, disableNext_, false)
DZV_BUTTON_STATE(disable_prev_button, disablePrev_, true)
DZV_BUTTON_STATE(enable_prev_button, disablePrev_, false)
DZV_BUTTON_STATE(disable_quit_button, disableQuit_, true)
DZV_BUTTON_STATE(enable_quit_button, disableQuit_, false)
#undef DZV_BUTTON_STATE

bool ConsoleMainWindow::is_next_button_disabled() const {
    std::lock_guard lk(consoleMutex());
    return disableNext_;
}

void ConsoleMainWindow::set_next_button_label(const std::string& text) {
    std::lock_guard lk(consoleMutex());
    nextLabel_ = text;
    rebuildButtons();
    changed();
}

void ConsoleMainWindow::set_previous_button_label(const std::string& text) {
    std::lock_guard lk(consoleMutex());
    backLabel_ = text;
    rebuildButtons();
    changed();
}

void ConsoleMainWindow::set_quit_button_label(const std::string& text) {
    std::lock_guard lk(consoleMutex());
    quitLabel_ = text;
    rebuildButtons();
    changed();
}

void ConsoleMainWindow::add_next_callback(Action func) {
    std::lock_guard lk(consoleMutex());
    nextCb_ = std::move(func);
}

void ConsoleMainWindow::add_previous_callback(Action func) {
    std::lock_guard lk(consoleMutex());
    prevCb_ = std::move(func);
}

void ConsoleMainWindow::add_quit_callback(Action func) {
    std::lock_guard lk(consoleMutex());
    quitCb_ = std::move(func);
}

void ConsoleMainWindow::clear_callbacks() {
    std::lock_guard lk(consoleMutex());
    nextCb_ = nullptr;
    prevCb_ = nullptr;
    quitCb_ = nullptr;
}

void ConsoleMainWindow::setShowRecord(bool show) {
    std::lock_guard lk(consoleMutex());
    showRecord_ = show;
    layout();
    changed();
}

bool ConsoleMainWindow::hidePageOption() const {
    std::lock_guard lk(consoleMutex());
    // Reports the state of the record checkbox shown below the items.
    return recordBox_->state();
}

void ConsoleMainWindow::updateOEM(std::optional<std::string> oemid) {
    std::lock_guard lk(consoleMutex());
    brand_.clear();
    // The brand is filled only when an id is given and a brand source exists; nullopt leaves the
    // brand empty.
    if (oemid && consoleHeaderSource().brandName) brand_ = consoleHeaderSource().brandName(*oemid);
    layout();
    // Redraws only once the screen is started, because drawLocked would otherwise start the
    // terminal.
    if (screen_->started()) changed();
}

void ConsoleMainWindow::defer(const Action& action) {
    if (action) afterConsoleKey(action);
}

void ConsoleMainWindow::focusButtonRow() {
    // Does nothing when there are no buttons or the pile cannot focus the button row.
    if (!buttonGrid_ || !pile_->set_focus(buttonRowIndex_)) return;
    // The first cell is focused when Back is shown. Otherwise the second cell is tried, then the
    // first.
    if (!disablePrev_) {
        buttonGrid_->set_focus(0);
    } else if (!buttonGrid_->set_focus(1)) {
        buttonGrid_->set_focus(0);
    }
}

void ConsoleMainWindow::unhandledKey(Key key) {
    switch (key) {
        case keys::F2:
            // F2 rotates the palettes: the front one moves to the back and the new front is
            // applied.
            palettes_.push_back(palettes_.front());
            palettes_.pop_front();
            screen_->setPalette(palettes_.front());
            return;
        case keys::ENTER:
            if (inputDisabled_) return;
            // Enter means Next. If Next is disabled, it means Back, but only when Quit is also
            // disabled and Back is enabled; otherwise Enter does nothing.
            if (!disableNext_)
                defer(nextCb_);
            else if (disableQuit_ && !disablePrev_)
                defer(prevCb_);
            return;
        case keys::CTRL_B:
            if (!inputDisabled_ && !disablePrev_) defer(prevCb_);
            return;
        case keys::TAB: {
            int inputs = static_cast<int>(
                std::count_if(items_.begin(), items_.end(), [](const Item& i) { return i.input; }));
            // With more than one input, Tab moves down like the arrow key; otherwise it jumps to
            // the button row when any button is enabled.
            if (inputs > 1) {
                root_->keypress(keys::DOWN);
            } else if (!inputDisabled_ && !(disableNext_ && disablePrev_ && disableQuit_)) {
                focusButtonRow();
            }
            return;
        }
        case keys::ESC:
        case U'j':
            root_->keypress(keys::DOWN);
            return;
        case U'k':
            root_->keypress(keys::UP);
            return;
        default:
            return;
    }
}

void ConsoleMainWindow::handleKey(Key key) {
    std::vector<std::function<void()>> todo;
    // A key may be handled while another one is being handled; the outer key's queue is kept so
    // the actions can be passed to it.
    auto* outer = tlAfterKey;
    {
        std::lock_guard lk(consoleMutex());
        // Restore puts back the previous queue pointer even if handling the key throws.
        struct Restore {
            std::vector<std::function<void()>>* outer;
            ~Restore() { tlAfterKey = outer; }
        } restore{outer};
        tlAfterKey = &todo;
        if (key == keys::RESIZE) {
            layout();
        } else if (key == keys::CTRL_C) {
            // Without a quit callback, Ctrl-C ends the loop directly.
            if (quitCb_)
                defer(quitCb_);
            else
                loop_.exitLoop();
        } else if (!root_->keypress(key)) {
            unhandledKey(key);
        }
        // The screen is drawn once after each key.
        drawLocked();
    }
    if (outer) {
        // A key handled inside another one: its actions wait for the outer key.
        for (auto& f : todo) outer->push_back(std::move(f));
        return;
    }
    // Queued actions run in order, after the console lock has been released.
    for (auto& f : todo) f();
}

void ConsoleMainWindow::run() {
    {
        std::lock_guard lk(consoleMutex());
        loop_.rearm();  // before the screen is up: a key handled from then on is never lost
        closed_ = false;
        layout();
        drawLocked();
        loopThread_ = std::this_thread::get_id();
        looping_ = true;
    }
    gInterrupted = 0;
    // Lets the signal handler write into this loop's wake pipe.
    gSigWakeFd = loop_.wakeWriteFd();
    struct sigaction sa {
    }, old{};
    sa.sa_handler = onInterruptSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old);
    // Restores the previous SIGINT handler, marks the window closed so later draws do nothing, and
    // stops the screen.
    auto teardown = [&] {
        ::sigaction(SIGINT, &old, nullptr);
        gSigWakeFd = -1;
        std::lock_guard lk(consoleMutex());
        looping_ = false;
        closed_ = true;
        screen_->setMouseTracking(false);
        screen_->stop();
    };
    // Teardown runs on both the normal and the exceptional path; an exception is rethrown after
    // it.
    try {
        loop_.run(
            screen_->inputFd(),
            [this] {
                std::vector<Key> keys;
                bool gone = false;
                {
                    std::lock_guard lk(consoleMutex());
                    keys = screen_->readKeys();
                    // End of input is checked only when the read produced no keys.
                    gone = keys.empty() && inputEnded(screen_->inputFd());
                }
                if (gone) {
                    // The terminal hung up (or input is at its end): stop reading
                    // instead of spinning, and quit as on an interrupt.
                    loop_.dropInput();
                    handleKey(keys::CTRL_C);
                    return;
                }
                for (Key k : keys) {
                    // Stops handling the remaining keys once an exit has been requested.
                    if (loop_.exiting()) break;
                    handleKey(k);
                }
            },
            [this] {
                // onWake turns the flag set by the signal handler into a Ctrl-C key.
                if (gInterrupted) {
                    gInterrupted = 0;
                    handleKey(keys::CTRL_C);
                }
            });
    } catch (...) {
        teardown();
        throw;
    }
    teardown();
}

void ConsoleMainWindow::stop() {
    {
        std::lock_guard lk(consoleMutex());
        screen_->setMouseTracking(false);
    }
    // Returns at once: mouse tracking is switched off now, and the loop exits when the 500 ms
    // timer fires.
    loop_.alarm(std::chrono::milliseconds(500), [this] { loop_.exitLoop(); });
}

void ConsoleMainWindow::afterRenderProcess(Action func) {
    // Runs func on the loop thread about 10 ms later, outside any key handling.
    loop_.alarm(std::chrono::milliseconds(10), std::move(func));
}

// ---- option views ----

void ConsoleView::redraw() {
    // Redraws only when the window is a console main window; a null or other window does nothing.
    if (auto* w = dynamic_cast<ConsoleMainWindow*>(window)) w->redraw();
}

ConsoleTextLabel::ConsoleTextLabel(SimpleText& model, MainWindow* window)
    : ConsoleView(model, window), text_(std::make_shared<Text>(model.text)) {}

void ConsoleTextLabel::change(const std::string& newText) {
    {
        std::lock_guard lk(consoleMutex());
        text_->set_text(newText);
    }
    redraw();
}

ConsoleTextInput::ConsoleTextInput(TextOption& model, MainWindow* window, char32_t mask)
    : ConsoleView(model, window), edit_(std::make_shared<Edit>(model.name + ": ", model.defaultVal, mask)) {
    widget_ = std::make_shared<AttrMap>(edit_, "edit active");
}

Value ConsoleTextInput::get_value() const {
    std::lock_guard lk(consoleMutex());
    return Value(edit_->edit_text());
}

void ConsoleTextInput::changelabel(const std::string& newLabel, const std::string& defaultVal) {
    {
        std::lock_guard lk(consoleMutex());
        edit_->set_caption(newLabel + ": ");
        edit_->set_edit_text(defaultVal);
    }
    redraw();
}

ConsoleNumericInput::ConsoleNumericInput(NumericOption& model, MainWindow* window)
    : ConsoleView(model, window), edit_(std::make_shared<IntEdit>(model.name + ": ", model.defaultVal)) {
    widget_ = std::make_shared<AttrMap>(edit_, "edit active");
}

Value ConsoleNumericInput::get_value() const {
    std::lock_guard lk(consoleMutex());
    return Value(edit_->value());
}

ConsoleBoolInput::ConsoleBoolInput(BoolOption& model, MainWindow* window)
    : ConsoleView(model, window), bool_(model), box_(std::make_shared<CheckBox>(model.name, model.selected)) {
    // The box's listener keeps the model in step with the box.
    box_->onChange = callback();
    // A disabled model starts with its listener detached and its box ignoring changes.
    if (model.disabled) disable(true);
    widget_ = std::make_shared<AttrMap>(box_, "edit", "active");
}

ConsoleBoolInput::~ConsoleBoolInput() {
    std::lock_guard lk(consoleMutex());
    // The box is shared with the window's layout and may outlive this view, so its listener, which
    // captures this view, is removed under the lock.
    box_->onChange = nullptr;
}

CheckBox::Callback ConsoleBoolInput::callback() {
    // The listener is controller code: it runs after the key, outside the console lock.
    return [this](CheckBox&, bool state) {
        // The model's flag is set right away; only the notification waits for the end of the key.
        bool_.selected = state;
        afterConsoleKey([model = &bool_, state] { model->notifyChanged(state); });
    };
}

Value ConsoleBoolInput::get_value() const {
    std::lock_guard lk(consoleMutex());
    return Value(box_->state());
}

void ConsoleBoolInput::change(bool newVal, bool doCallBack) {
    bool changed = false;
    {
        std::lock_guard lk(consoleMutex());
        bool before = box_->state();
        box_->set_state(newVal, false);
        // The change is measured on the box itself, so a box that ignores changes reports none and
        // fires no listener.
        changed = box_->state() != before;
        // The model follows the box (a disabled box keeps its state).
        bool_.selected = box_->state();
    }
    redraw();
    // Listeners hear only a real change, and only when doCallBack is set.
    if (changed && doCallBack && !box_->ignoresChanges()) bool_.notifyChanged(newVal);
}

void ConsoleBoolInput::disable(bool flag) {
    {
        std::lock_guard lk(consoleMutex());
        // Disabling detaches the listener and makes the box ignore changes; enabling installs a
        // fresh listener.
        box_->onChange = flag ? nullptr : callback();
        box_->setIgnoreChanges(flag);
    }
    redraw();
}

ConsoleExclusiveList::ConsoleExclusiveList(ExclusiveOptionList& model, MainWindow* window)
    : ConsoleView(model, window), group_(std::make_shared<RadioGroup>()) {
    std::vector<WidgetPtr> entries;
    for (std::size_t i = 0; i < model.records.size(); ++i) {
        const auto& rec = model.records[i];
        auto button = std::make_shared<RadioButton>(group_, rec.name, rec.selected);
        // Each radio button writes its selected flag into its record by index; the bound check
        // covers a list of records that has since shrunk.
        button->onChange = [&model, i](RadioButton&, bool state) {
            if (i < model.records.size()) model.records[i].selected = state;
        };
        buttons_.push_back(button);
        entries.push_back(std::make_shared<AttrMap>(button, "edit", "active"));
    }
    // More than three entries go into a paged list with Back and Next labels. The window gets it
    // through pagedList, and layout sizes it with pagedRows.
    if (entries.size() > 3) {
        paged_ = std::make_shared<PagedList>(entries, getLocalizedString("BACK_BUTTON_TEXT"),
                                             getLocalizedString("NEXT_BUTTON_TEXT"));
        widget_ = paged_;
    } else {
        widget_ = std::make_shared<Pile>(entries);
    }
}

ConsoleExclusiveList::~ConsoleExclusiveList() {
    std::lock_guard lk(consoleMutex());
    // Detached for the same reason as in the bool view: the buttons may outlive this view.
    for (auto& b : buttons_) b->onChange = nullptr;
}

Value ConsoleExclusiveList::get_value() const {
    std::lock_guard lk(consoleMutex());
    auto i = group_->selected();
    // No selection gives an empty Value.
    return i ? Value(*i) : Value();
}

void ConsoleExclusiveList::selectOption(std::size_t n) {
    {
        std::lock_guard lk(consoleMutex());
        // An out-of-range index is ignored.
        if (n < buttons_.size()) buttons_[n]->set_state(true);
    }
    redraw();
}

ConsoleLongListBox::ConsoleLongListBox(LongListBox& model, MainWindow* window)
    : ConsoleView(model, window), list_(model) {
    std::vector<WidgetPtr> entries;
    for (auto& m : model.pileList) {
        // Null models are skipped and get no inner view.
        if (!m) continue;
        const auto& entry = viewRegistry().get_view(m->modelType());
        auto view = entry.factory(*m, window);
        view->configure();
        view->show();
        m->widgetRef = view.get();
        // Inner views that are not console views are built but contribute no widget.
        if (auto* cv = dynamic_cast<ConsoleView*>(view.get())) entries.push_back(cv->accept());
        inner_.push_back(std::move(view));
    }
    paged_ = std::make_shared<PagedList>(entries, getLocalizedString("BACK_BUTTON_TEXT"),
                                         getLocalizedString("NEXT_BUTTON_TEXT"));
}

ConsoleLongListBox::~ConsoleLongListBox() {
    for (auto& m : list_.pileList)
        for (auto& v : inner_)
            if (m && m->widgetRef == v.get()) m->widgetRef = nullptr;
}

Value ConsoleLongListBox::get_value() const {
    Value::List values;
    // Walks inner_ and pileList side by side, up to the shorter of the two, and collects values
    // only for input models.
    for (std::size_t i = 0; i < inner_.size() && i < list_.pileList.size(); ++i)
        if (list_.pileList[i] && list_.pileList[i]->isInput()) values.push_back(inner_[i]->get_value());
    return Value(std::move(values));
}

ConsoleCommandExecutorView::ConsoleCommandExecutorView(CommandExecutor& executor, MainWindow* window)
    : ConsoleView(executor, window),
      executor_(executor),
      caption_(std::make_shared<Text>("")),
      bar_(std::make_shared<ProgressBar>("pb normal", "pb complete")) {
    widget_ = std::make_shared<Pile>(std::vector<WidgetPtr>{caption_, std::make_shared<Text>(""), bar_});
    // The executor reports progress to this view; the destructor detaches it only if it is still
    // the delegate.
    executor_.setDelegate(this);
}

ConsoleCommandExecutorView::~ConsoleCommandExecutorView() {
    if (executor_.delegate() == this) executor_.setDelegate(nullptr);
}

std::string ConsoleCommandExecutorView::caption() const {
    std::lock_guard lk(consoleMutex());
    return caption_->text();
}

double ConsoleCommandExecutorView::completion() const {
    std::lock_guard lk(consoleMutex());
    return bar_->current();
}

// Parses the notification as segments separated by '*', each of the form key:value. "pb" sets the
// bar, and any other key sets the caption to the localized value. For example,
// "caption:Copying*pb:40" sets the caption, then puts the bar at 40.
void ConsoleCommandExecutorView::notify(const std::string& notification) {
    std::unique_lock lk(consoleMutex());
    std::size_t start = 0;
    while (start <= notification.size()) {
        std::size_t star = notification.find('*', start);
        std::string segment =
            notification.substr(start, star == std::string::npos ? std::string::npos : star - start);
        // After the last segment, start passes the end and the loop ends; a trailing '*' yields an
        // empty segment, which is skipped.
        start = star == std::string::npos ? notification.size() + 1 : star + 1;
        if (segment.empty()) continue;
        std::size_t colon = segment.find(':');
        if (colon == std::string::npos) continue;  // not a segment of the protocol
        std::string key = segment.substr(0, colon);
        std::string value = segment.substr(colon + 1);
        if (key == "pb") {
            double pct = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), pct);
            if (ec != std::errc()) continue;  // not a number: the bar stays
            bar_->set_completion(pct);
            // Reaching 100 ends processing, and any later segments are ignored.
            if (pct >= 100) {
                lk.unlock();
                redraw();
                return;
            }
        } else {
            caption_->set_text(getLocalizedString(value));
        }
    }
    lk.unlock();
    redraw();
}

// The bar shows 1% as soon as execution starts.
void ConsoleCommandExecutorView::on_execution_started(CommandExecutor&) { notify("pb:1*"); }

void ConsoleCommandExecutorView::on_execution_ended(CommandExecutor&) { notify("pb:100*"); }

void ConsoleCommandExecutorView::on_command_start(const Command& task) {
    notify("caption:" + task.description);
}

void ConsoleCommandExecutorView::on_command_running(const std::string& message,
                                                    const std::string& percentage) {
    // The percentage is passed through as text; if it does not parse as a number, the bar keeps
    // its value.
    notify("caption:" + message + "*pb:" + percentage);
}

void ConsoleCommandExecutorView::on_command_end(const Command&, std::size_t total, std::size_t done) {
    if (total == 0) return;  // nothing to measure against
    // Integer percentage: 3 commands done out of 8 gives 37.
    notify("pb:" + std::to_string(done * 100 / total));
}

// ---- registration ----

namespace {
template <class View, class Model>
ViewFactory factory() {
    return [](OptionModel& m, MainWindow* w) -> std::unique_ptr<OptionView> {
        // The reference dynamic_cast throws std::bad_cast if the model does not match the type
        // name it was registered under.
        return std::make_unique<View>(dynamic_cast<Model&>(m), w);
    };
}
}  // namespace

void registerConsoleViews(ViewRegistry& registry) {
    registry.renders("SimpleText", factory<ConsoleTextLabel, SimpleText>());
    registry.renders("TextOption", factory<ConsoleTextInput, TextOption>());
    registry.renders("PasswordTextOption", factory<ConsolePasswordTextInput, PasswordTextOption>());
    registry.renders("NumericOption", factory<ConsoleNumericInput, NumericOption>());
    registry.renders("BoolOption", factory<ConsoleBoolInput, BoolOption>());
    registry.renders("ExclusiveOptionList", factory<ConsoleExclusiveList, ExclusiveOptionList>());
    registry.renders("LongListBox", factory<ConsoleLongListBox, LongListBox>());
    registry.renders("CommandExecutor", factory<ConsoleCommandExecutorView, CommandExecutor>());
    // The window is built with no screen given, so it uses the terminal.
    registry.main_window([] { return std::make_shared<ConsoleMainWindow>(); });
}

// Registered under "tui"; selecting that set clears the registry and then runs
// registerConsoleViews.
void addConsoleViewSet() { addViewSet("tui", registerConsoleViews); }

}  // namespace dzv
