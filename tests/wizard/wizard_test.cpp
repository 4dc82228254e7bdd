// The wizard application: silent runs, screen wiring with a scripted window,
// progress screens, quitting, the restart-services offer and the silent exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "support/testsupport.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace dzv {
namespace {

using namespace std::chrono_literals;

// A window driven by a script: run() plays the scripted steps (after any
// pending afterRenderProcess calls) until the loop is stopped.
class ScriptedWindow : public MainWindow {
public:
    using Step = std::function<void(ScriptedWindow&)>;

    // Copies the screen and takes each button's hidden state from its disable flags, so every new
    // screen resets Next, Back and Quit. The title is appended rather than replaced, so a step
    // checks the current screen with titles.back() and a test can check the whole order of
    // screens.
    void setScreen(const ScreenContent& c) override {
        std::lock_guard lk(mu);
        screen = c;
        nextHidden = c.disable_next;
        prevHidden = c.disable_prev;
        quitHidden = c.disable_quit;
        titles.push_back(c.title);
    }
    void update() override {}
    // Only the latest alert is kept; a new one overwrites the old text.
    void alert(const std::string& t) override {
        std::lock_guard lk(mu);
        alertText = t;
    }
    // Every message is appended, empty ones included, so a test can read each frame of an
    // animation and the final clearing in order.
    void message(const std::string& t) override {
        std::lock_guard lk(mu);
        messages.push_back(t);
    }
    // The button flags are written under mu through set(), matching the locked reads in press()
    // and is_next_button_disabled().
    void disable_buttons() override { set(buttonsOff, true); }
    void enable_buttons() override { set(buttonsOff, false); }
    void disable_next_button() override { set(nextHidden, true); }
    void enable_next_button() override { set(nextHidden, false); }
    void disable_prev_button() override { set(prevHidden, true); }
    void enable_prev_button() override { set(prevHidden, false); }
    void disable_quit_button() override { set(quitHidden, true); }
    void enable_quit_button() override { set(quitHidden, false); }
    bool is_next_button_disabled() const override {
        std::lock_guard lk(mu);
        return nextHidden;
    }
    // Labels are not recorded; no test reads them.
    void set_next_button_label(const std::string&) override {}
    void set_previous_button_label(const std::string&) override {}
    void set_quit_button_label(const std::string&) override {}
    // Callbacks are stored under the lock, and press() reads them under the same lock.
    void add_next_callback(Action f) override { bind(onNext, std::move(f)); }
    void add_previous_callback(Action f) override { bind(onPrev, std::move(f)); }
    void add_quit_callback(Action f) override { bind(onQuit, std::move(f)); }
    // After this, a press does nothing until the wizard binds new callbacks for the next screen.
    void clear_callbacks() override {
        std::lock_guard lk(mu);
        onNext = onPrev = onQuit = nullptr;
    }
    // Each pass runs one queued afterRenderProcess action if there is one, and otherwise one
    // scripted step. stopped is checked again after each of these, so work the wizard defers is
    // done before the next simulated user input. The loop ends when stop() or a step sets stopped.
    void run() override {
        ++runs;
        while (!stopped) {
            Action a;
            if (!after.empty()) {
                a = after.front();
                after.pop_front();
                a();
                continue;
            }
            // The script ran out while the loop still runs, so the wizard wants more input than
            // the test scripted. Reporting a failure and returning keeps the test from spinning
            // forever.
            if (script.empty()) {
                ADD_FAILURE() << "the wizard waits for input after the script ended";
                return;
            }
            // The step is popped before it is called. The buttons it presses run wizard callbacks
            // that can render the next screen.
            auto s = script.front();
            script.pop_front();
            s(*this);
        }
    }
    // Only sets the flag. run() notices it once the current action or step has returned.
    void stop() override { stopped = true; }
    // The action is queued and not called here. run() calls it before the next scripted step.
    void afterRenderProcess(Action f) override {
        std::lock_guard lk(mu);
        after.push_back(std::move(f));
    }
    void updateOEM(std::optional<std::string>) override {}

    // Presses a button as a user can: only a shown button of an enabled row acts.
    void press(Action ScriptedWindow::*which, bool ScriptedWindow::*hidden) {
        // The callback is copied out under the lock and called after the lock is released. It
        // re-enters the window through setScreen, alert and clear_callbacks, which lock the
        // non-recursive mu again.
        Action a;
        {
            std::lock_guard lk(mu);
            // A disabled button row or a hidden button swallows the press, as a real user could
            // not reach it. Tests rely on this when they press a hidden Next or Back and expect
            // nothing to happen.
            if (buttonsOff || this->*hidden) return;
            a = this->*which;
        }
        // A slot left empty, for instance by clear_callbacks, makes the press a no-op.
        if (a) a();
    }
    // Pointers to members pair each callback with its own hidden flag, so one press() serves all
    // three buttons.
    void next() { press(&ScriptedWindow::onNext, &ScriptedWindow::nextHidden); }
    void back() { press(&ScriptedWindow::onPrev, &ScriptedWindow::prevHidden); }
    void quit() { press(&ScriptedWindow::onQuit, &ScriptedWindow::quitHidden); }
    // Sets the value of the view at that index on the current screen. at() throws
    // std::out_of_range for a bad index. The reference dynamic_cast throws std::bad_cast unless
    // the view is a PlainView, which SetUp registers for each option type except CommandExecutor.
    void type(std::size_t widget, Value v) { dynamic_cast<PlainView&>(*screen.widgets.at(widget)).set_value(v); }

    // mutable so the const is_next_button_disabled can lock it. Steps that read messages written
    // from the animation thread take it as well.
    mutable std::mutex mu;
    ScreenContent screen;
    std::vector<std::string> titles;
    std::vector<std::string> messages;
    std::string alertText;
    // All flags start false: every button is shown and enabled until a screen or a call says
    // otherwise.
    bool nextHidden = false, prevHidden = false, quitHidden = false, buttonsOff = false, stopped = false;
    int runs = 0;
    Action onNext, onPrev, onQuit;
    // Both queues are consumed from the front. after is filled by the wizard, script by the test
    // before run().
    std::deque<Action> after;
    std::deque<Step> script;

private:
    // Each helper does a single write under the lock.
    void set(bool& flag, bool v) {
        std::lock_guard lk(mu);
        flag = v;
    }
    void bind(Action& slot, Action f) {
        std::lock_guard lk(mu);
        slot = std::move(f);
    }
};

// The progress view: becomes the executor's delegate and records the captions.
struct ProgressView : OptionView, ExecutorDelegate {
    // Static, so the test body can read the captions after the wizard has destroyed the view.
    // SetUp clears it for each test.
    static inline std::vector<std::string> captions;
    // Registering as delegate at construction routes the executor's notifications to this view as
    // soon as the wizard renders it.
    explicit ProgressView(CommandExecutor& ex) { ex.setDelegate(this); }
    void on_execution_started(CommandExecutor&) override {}
    void on_execution_ended(CommandExecutor&) override {}
    // Records each command's description in the order the commands start. When the second of three
    // commands fails, the list ends as {"ONE", "TWO"} because the third never starts.
    void on_command_start(const Command& t) override { captions.push_back(t.description); }
    void on_command_running(const std::string&, const std::string&) override {}
    void on_command_end(const Command&, std::size_t total, std::size_t done) override {}
};

// A screen for tests: records its processing in a journal shared by the chain.
struct Screen : Controller {
    // journal refers to the fixture's vector, so all screens write one shared log and the fixture
    // must outlive them. With shown false, render() returns null.
    Screen(std::string id, std::vector<std::string>& journal, bool shown = true) : id(id), journal(journal) {
        setName(id);
        this->shown = shown;
    }
    // With withField, the screen has one text field defaulting to "<id>-default". The journal then
    // shows whether a typed value or the default reached process().
    std::unique_ptr<Render> render() override {
        if (!shown) return nullptr;
        auto r = std::make_unique<Render>(id);
        if (withField) r->add(std::make_shared<TextOption>("Field", id + "-default"));
        return r;
    }
    // Journals "process <id>" followed by the text of each value, e.g. "process a typed". With
    // fails set it raises the alert "<id> failed" and returns false, so the wizard stays on the
    // screen or, when silent, reports the error.
    bool process(const Values& v) override {
        std::string line = "process " + id;
        for (const auto& x : v) line += " " + x.toText();
        journal.push_back(line);
        if (!fails) return true;
        alert(id + " failed");
        return false;
    }
    // Links the following screen back to this one before returning it, which gives Back its
    // target. A null following ends the chain.
    std::shared_ptr<Controller> next() override {
        if (following) following->prevController = shared_from_this();
        return following;
    }
    // An empty task list means no command. Otherwise the lambda holds its own copy, so the
    // commands it yields do not depend on tasks changing afterwards.
    std::optional<TaskEntry> command() override {
        if (tasks.empty()) return std::nullopt;
        auto copy = tasks;
        return TaskEntry(std::function<std::vector<Command>()>([copy] { return copy; }));
    }
    // Declines unless handlesError is set. When it handles the error, it journals "error handled
    // <id>", after which a silent run goes on to the next screen.
    bool on_process_error() override {
        if (!handlesError) return false;
        journal.push_back("error handled " + id);
        return true;
    }
    std::string id;
    std::vector<std::string>& journal;
    bool shown = true;
    bool withField = false;
    bool fails = false;
    bool handlesError = false;
    std::vector<Command> tasks;
    // Set by chain(); next() returns it.
    std::shared_ptr<Controller> following;
};

class Wizard : public ::testing::Test {
protected:
    // Resets the global run state, hooks, main window and view registry so no test sees another's
    // leftovers. Every option type renders as a PlainView, so ScriptedWindow::type can set values.
    void SetUp() override {
        setLog(std::make_shared<UnixInstallLogger>(dir.path(), "install.log", "DEBUG"));
        runState() = RunState();
        wizardHooks() = WizardHooks();
        Render::reset_main_window();
        viewRegistry().clear();
        for (const char* type : {"TextOption", "PasswordTextOption", "NumericOption", "BoolOption",
                                 "ExclusiveOptionList", "SimpleText", "LongListBox"})
            viewRegistry().renders(type, [](OptionModel& m, MainWindow*) { return std::make_unique<PlainView>(m); });
        // A CommandExecutor renders as a ProgressView, which hooks itself in as the executor's
        // delegate.
        viewRegistry().renders("CommandExecutor", [](OptionModel& m, MainWindow*) {
            return std::make_unique<ProgressView>(dynamic_cast<CommandExecutor&>(m));
        });
        window = std::make_shared<ScriptedWindow>();
        windowsMade = 0;
        // The factory returns whatever window currently holds and counts its calls. A test that
        // replaces window after reset_main_window gets the new one, and silent tests check that
        // the count stays 0.
        viewRegistry().main_window([this] {
            ++windowsMade;
            return window;
        });
        ProgressView::captions.clear();
    }
    // Undoes the global changes so the next test starts with no main window, no registered views
    // and no navigator.
    void TearDown() override {
        Render::reset_main_window();
        viewRegistry().clear();
        run_.restore();
        setInstallNavigator(nullptr);
    }
    test::ScopedRun run_;
    std::shared_ptr<Screen> screen(std::string id, bool shown = true) {
        return std::make_shared<Screen>(id, journal, shown);
    }
    // Links each screen to the next in list order. The last one keeps a null following, so leaving
    // it ends the wizard; a list of zero or one screen links nothing.
    static void chain(std::initializer_list<std::shared_ptr<Screen>> screens) {
        std::shared_ptr<Screen> prev;
        for (const auto& s : screens) {
            if (prev) prev->following = s;
            prev = s;
        }
    }
    WizardApplication app(std::shared_ptr<Controller> first) {
        return WizardApplication(std::move(first));
    }

    test::TempDir dir;
    std::vector<std::string> journal;
    std::shared_ptr<ScriptedWindow> window;
    int windowsMade = 0;
};

// Only a and b are journaled: progress screen c runs its tasks instead of a process call. No
// window is ever made, and the run ends with status 0 and no stopStatus.
TEST_F(Wizard, SilentRunProcessesEveryScreenWithoutAWindow) {
    runState().SILENT_INSTALL = true;
    auto a = screen("a"), b = screen("b"), c = screen("c");
    b->ActionOnly = true;
    c->showProgress = true;  // a progress screen runs inline in a silent run
    int polls = 0;
    // polls++ yields 0 on the first call and 1 on the second, so progress goes 0 then 100 and the
    // poll runs exactly twice.
    c->tasks = {Command("poll", [&](const Values&) { return taskProgress("m", polls++ ? 100 : 0); })};
    chain({a, b, c});
    WizardApplication w(a);
    // A 1 ms poll keeps the two polls fast.
    w.pollInterval = 1ms;
    w.run();
    EXPECT_EQ(journal, (std::vector<std::string>{"process a", "process b"}));
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(windowsMade, 0);
    EXPECT_EQ(runState().PUSH_JOB_STATUS, 0);
    EXPECT_FALSE(w.stopStatus);
}

// b fails with no handler, so the run returns after b with stopStatus -1 and QINSTALL_FAILED, and
// c is never processed.
TEST_F(Wizard, SilentScreenFailingWithoutHandlerEndsTheRun) {
    runState().SILENT_INSTALL = true;
    auto a = screen("a"), b = screen("b"), c = screen("c");
    b->fails = true;
    chain({a, b, c});
    WizardApplication w(a);
    w.run();  // returns: no endless reprocessing of b
    EXPECT_EQ(journal, (std::vector<std::string>{"process a", "process b"}));
    EXPECT_EQ(w.stopStatus, -1);
    EXPECT_EQ(runState().PUSH_JOB_STATUS, QINSTALL_FAILED);

    // With a handler the run goes on.
    journal.clear();
    // Cleared so the second run's status is judged on its own.
    runState().PUSH_JOB_STATUS = 0;
    b->handlesError = true;
    // The same screens are reused; chain's links from a to b to c still stand.
    WizardApplication again(a);
    again.run();
    EXPECT_EQ(journal, (std::vector<std::string>{"process a", "process b", "error handled b", "process c"}));
    EXPECT_FALSE(again.stopStatus);
}

// The failing task of a ends the run before any process call is journaled. Because
// SERVICEPACK_INSTALL is set, the status is QUPDATE_FAILED rather than QINSTALL_FAILED.
TEST_F(Wizard, SilentTaskFailureEndsTheRunWithStatus) {
    runState().SILENT_INSTALL = true;
    runState().SERVICEPACK_INSTALL = true;
    auto a = screen("a"), b = screen("b");
    a->showProgress = false;
    a->tasks = {Command("bad", [](const Values&) { return taskFailure("x"); })};
    chain({a, b});
    WizardApplication w(a);
    w.run();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(runState().PUSH_JOB_STATUS, QUPDATE_FAILED);
}

// Cases: a known name gives its own code; no name gives QINSTALL_FAILED, or QUPDATE_FAILED for a
// service pack; an earlier nonzero PUSH_JOB_STATUS is kept; an unknown name falls back to
// QINSTALL_FAILED. Each result is also written to PUSH_JOB_STATUS.
TEST(SilentExit, StatusCodes) {
    test::TempDir dir;
    setLog(std::make_shared<UnixInstallLogger>(dir.path(), "install.log", "DEBUG"));
    struct Case {
        std::optional<std::string> name;
        bool servicePack;
        std::int64_t before;
        std::int64_t expected;
    };
    for (const auto& c : std::vector<Case>{
             {"QINSTALL_LOW_DISK_SPACE", false, 0, QINSTALL_LOW_DISK_SPACE},
             {std::nullopt, false, 0, QINSTALL_FAILED},
             {std::nullopt, true, 0, QUPDATE_FAILED},
             {std::nullopt, false, QINSTALL_CLIENTNAME_CONFLICT, QINSTALL_CLIENTNAME_CONFLICT},
             {"NO_SUCH_CODE", false, 0, QINSTALL_FAILED},
         }) {
        // Each case starts from a fresh RunState, so one case's PUSH_JOB_STATUS cannot carry over.
        runState() = RunState();
        runState().SERVICEPACK_INSTALL = c.servicePack;
        runState().PUSH_JOB_STATUS = c.before;
        SilentInstallExitException e(c.name);
        EXPECT_EQ(e.status(), c.expected);
        EXPECT_EQ(runState().PUSH_JOB_STATUS, c.expected);
    }
    // The log must hold the exit as a JOB_ID line with this error code.
    EXPECT_NE(test::readText(getLog().getLogFilePath()).find("JOB_ID = ###, errorCode = 1140850839"),
              std::string::npos);
    // This plain TEST has no fixture TearDown, so it resets the global state itself.
    runState() = RunState();
}

// Trace: a's typed value is processed, then the action-only screen runs without being shown and b
// appears. Back skips the hidden screen and reopens a with its default, so the second pass
// journals "a-default". c's Next ends the wizard, and one window serves the whole run.
TEST_F(Wizard, NextBackAndValues) {
    auto a = screen("a"), hidden = screen("hidden"), b = screen("b"), c = screen("c");
    a->withField = b->withField = true;
    hidden->ActionOnly = true;
    chain({a, hidden, b, c});
    window->script = {
        [](ScriptedWindow& w) {
            EXPECT_TRUE(w.prevHidden);  // first screen: no way back
            w.type(0, Value("typed"));
            w.next();
        },
        [](ScriptedWindow& w) {
            EXPECT_EQ(w.titles.back(), "b");
            EXPECT_FALSE(w.prevHidden);
            w.back();  // past the action-only screen, back to a
        },
        [](ScriptedWindow& w) {
            EXPECT_EQ(w.titles.back(), "a");
            w.next();
        },
        [](ScriptedWindow& w) { w.next(); },
        [](ScriptedWindow& w) {
            EXPECT_EQ(w.titles.back(), "c");
            w.next();  // last screen: the wizard ends
        },
    };
    WizardApplication w(a);
    w.run();
    EXPECT_EQ(journal, (std::vector<std::string>{"process a typed", "process hidden", "process a a-default",
                                                 "process hidden", "process b b-default", "process c"}));
    EXPECT_TRUE(window->stopped);
    EXPECT_EQ(windowsMade, 1);
}

// x (action-only) and y (AutoNext) are processed without being shown. shown therefore has no
// earlier screen to return to, Back is hidden, and press() ignores the back().
TEST_F(Wizard, BackHiddenWhenEveryEarlierScreenIsActionOnlyOrNoBack) {
    auto x = screen("x"), y = screen("y"), shown = screen("shown");
    x->ActionOnly = true;
    y->AutoNext = true;
    chain({x, y, shown});
    window->script = {[](ScriptedWindow& w) {
        EXPECT_EQ(w.titles.back(), "shown");
        EXPECT_TRUE(w.prevHidden);
        w.back();  // impossible: nothing happens
        EXPECT_EQ(w.titles.back(), "shown");
        w.quit();
    }};
    WizardApplication(x).run();
    EXPECT_EQ(journal, (std::vector<std::string>{"process x", "process y"}));

    // A noBack screen right before hides Back too.
    journal.clear();
    // Dropping the main window makes the factory hand out the new window on the next run.
    Render::reset_main_window();
    window = std::make_shared<ScriptedWindow>();
    auto p = screen("p"), q = screen("q");
    p->noBack = true;
    chain({p, q});
    window->script = {[](ScriptedWindow& w) { w.next(); },
                      [](ScriptedWindow& w) {
                          EXPECT_TRUE(w.prevHidden);
                          w.quit();
                      }};
    WizardApplication(p).run();
}

// The failed processing leaves a on screen with its alert. The second step clears fails through
// the captured pointer, so the retried Next reaches b.
TEST_F(Wizard, FailedProcessingKeepsTheScreenWithItsAlert) {
    auto a = screen("a"), b = screen("b");
    a->fails = true;
    chain({a, b});
    window->script = {[](ScriptedWindow& w) { w.next(); },
                      [&](ScriptedWindow& w) {
                          EXPECT_EQ(w.alertText, "a failed");
                          EXPECT_EQ(w.titles.back(), "a");
                          a->fails = false;
                          w.next();
                      },
                      [](ScriptedWindow& w) { w.quit(); }};
    WizardApplication(a).run();
    EXPECT_EQ(window->titles.back(), "b");
}

// The second command fails. The third never runs, "after" is never shown, and only Quit stays
// usable while Next and Back are hidden.
TEST_F(Wizard, ProgressScreenSecondTaskFailsLeavesOnlyQuit) {
    auto a = screen("a"), work = screen("work"), after = screen("after");
    work->ActionOnly = true;
    work->showProgress = true;
    work->AutoNext = true;
    bool thirdRan = false;
    work->tasks = {Command("one", [](const Values&) { return taskSuccess(); }, {}, "ONE"),
                   Command("two", [](const Values&) { return taskFailure("cannot copy"); }, {}, "TWO"),
                   Command("three", [&](const Values&) {
                       thirdRan = true;
                       return Value();
                   })};
    chain({a, work, after});
    window->script = {[](ScriptedWindow& w) { w.next(); },
                      [](ScriptedWindow& w) {
                          EXPECT_EQ(w.alertText, "cannot copy");
                          EXPECT_TRUE(w.nextHidden);
                          EXPECT_TRUE(w.prevHidden);
                          EXPECT_FALSE(w.quitHidden);
                          EXPECT_FALSE(w.buttonsOff);
                          w.next();  // hidden: nothing happens
                          w.quit();
                      }};
    WizardApplication w(a);
    w.run();
    EXPECT_FALSE(thirdRan);
    EXPECT_EQ(ProgressView::captions, (std::vector<std::string>{"ONE", "TWO"}));
    EXPECT_NE(window->titles.back(), "after");
    EXPECT_TRUE(window->stopped);
}

// Whatever the user does after a failed task, the run's end must not report success.
TEST_F(Wizard, ProgressScreenTaskFailureMarksTheRunFailed) {
    // Without an earlier failure the run ends with exit status 1 and the failure code for its kind
    // of install. An exit status of 3 with QINSTALL_LOW_DISK_SPACE already set is kept as is.
    struct Case {
        bool servicePack;
        int exitBefore;
        std::int64_t statusBefore;
        int exitAfter;
        std::int64_t statusAfter;
    };
    for (const Case& c : std::vector<Case>{
             {false, 0, 0, 1, QINSTALL_FAILED},
             {true, 0, 0, 1, QUPDATE_FAILED},
             {false, 3, QINSTALL_LOW_DISK_SPACE, 3, QINSTALL_LOW_DISK_SPACE},
         }) {
        runState() = RunState();
        runState().SERVICEPACK_INSTALL = c.servicePack;
        runState().EXIT_STATUS = c.exitBefore;
        runState().PUSH_JOB_STATUS = c.statusBefore;
        // Each case gets a fresh window, since the previous one is stopped and its script is used
        // up.
        Render::reset_main_window();
        window = std::make_shared<ScriptedWindow>();
        auto a = screen("a"), work = screen("work");
        work->ActionOnly = true;
        work->showProgress = true;
        work->tasks = {Command("bad", [](const Values&) { return taskFailure("cannot copy"); }, {}, "BAD")};
        chain({a, work});
        window->script = {[](ScriptedWindow& w) { w.next(); },
                          [](ScriptedWindow& w) {
                              EXPECT_EQ(w.alertText, "cannot copy");
                              w.quit();
                          }};
        WizardApplication w(a);
        // A windowed run, so the failure goes through the progress screen rather than the silent
        // path.
        ASSERT_FALSE(w.silent);
        w.run();
        EXPECT_EQ(runState().EXIT_STATUS, c.exitAfter) << c.servicePack << " " << c.exitBefore;
        EXPECT_EQ(runState().PUSH_JOB_STATUS, c.statusAfter) << c.servicePack << " " << c.exitBefore;
    }
}

// After success the progress screen's last caption is the finish message, and all buttons are
// usable. Back from "after" leads to a, the progress screen's own way back.
TEST_F(Wizard, ProgressScreenFinishesAndGoesOn) {
    auto a = screen("a"), work = screen("work"), after = screen("after");
    work->ActionOnly = true;
    work->showProgress = true;
    work->tasks = {Command("one", [](const Values&) { return taskSuccess(); }, {}, "ONE")};
    chain({a, work, after});
    window->script = {[](ScriptedWindow& w) { w.next(); },
                      [](ScriptedWindow& w) {
                          EXPECT_EQ(ProgressView::captions.back(), "INSTALLATION_FINISH_MESSAGE");
                          EXPECT_FALSE(w.buttonsOff);
                          EXPECT_FALSE(w.prevHidden);  // back to a
                          w.next();
                      },
                      [](ScriptedWindow& w) {
                          EXPECT_EQ(w.titles.back(), "after");
                          w.back();  // the progress screen's way back
                      },
                      [](ScriptedWindow& w) {
                          EXPECT_EQ(w.titles.back(), "a");
                          w.quit();
                      }};
    WizardApplication(a).run();
}

// With noReturn and the step name UpgradeBinaries, the wizard moves to "after" without a press on
// the progress screen. It adds the UPGRADE_BINARIES_DONE caption after the command's own, and Back
// is hidden on "after".
TEST_F(Wizard, UpgradeStepFinishesWithItsCaptionAndAdvances) {
    auto a = screen("a"), step = screen("step"), after = screen("after");
    step->ActionOnly = true;
    step->showProgress = true;
    step->noReturn = true;
    step->stepName = "UpgradeBinaries";
    step->tasks = {Command("upgrade_binaries", [](const Values&) { return taskSuccess(); }, {}, "COPY")};
    chain({a, step, after});
    window->script = {[](ScriptedWindow& w) { w.next(); },
                      [](ScriptedWindow& w) {
                          EXPECT_EQ(w.titles.back(), "after");
                          EXPECT_TRUE(w.prevHidden);  // no return to the step
                          w.quit();
                      }};
    WizardApplication(a).run();
    EXPECT_EQ(ProgressView::captions, (std::vector<std::string>{"COPY", "UPGRADE_BINARIES_DONE"}));
}

TEST_F(Wizard, QuitMarksTheScreenIncompleteInTheSavedNavigator) {
    std::string path = dir / "nav.xml";
    test::writeText(path, R"(<install><s1 stepComplete="True"/><s2 stepComplete="True"/><s3 stepComplete="True"/></install>)");
    auto nav = std::make_unique<XMLHandler>(path);
    ASSERT_TRUE(nav->useExistingInstanceXml(path));
    // The raw pointer stays valid after the move, because moving a unique_ptr does not move the
    // object it owns.
    auto* third = nav->findNode("s3");
    setInstallNavigator(std::move(nav));
    auto a = screen("a"), b = screen("b"), c = screen("c");
    // Binding c to s3 makes quitting on c rewrite only s3 as incomplete in the saved file, while
    // s2 keeps stepComplete="True".
    c->node = third;
    chain({a, b, c});
    window->script = {[](ScriptedWindow& w) { w.next(); }, [](ScriptedWindow& w) { w.next(); },
                      [](ScriptedWindow& w) { w.quit(); }};
    WizardApplication(a).run();
    auto saved = test::readText(path);
    EXPECT_NE(saved.find(R"(<s3 stepComplete="False")"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"(<s2 stepComplete="True")"), std::string::npos) << saved;
}

// With UPDATE_INSTALL set and the hook reporting a needed restart, Quit opens a restart screen
// without Back or Quit. Choosing 0 there and pressing Next calls restartServices once, then stops
// the window.
TEST_F(Wizard, QuitOffersRestartOfServicesOnlyForAnExistingInstance) {
    int restarts = 0;
    wizardHooks().servicesNeedRestart = [] { return true; };
    wizardHooks().restartServices = [&] { ++restarts; };
    runState().UPDATE_INSTALL = true;
    auto a = screen("a");
    window->script = {[](ScriptedWindow& w) { w.quit(); },
                      [](ScriptedWindow& w) {
                          EXPECT_EQ(w.titles.back(), getLocalizedString("RESTART_SERVICES_TITLE"));
                          EXPECT_TRUE(w.prevHidden);
                          EXPECT_TRUE(w.quitHidden);
                          ASSERT_EQ(w.screen.widgets.size(), 2u);
                          EXPECT_EQ(w.screen.widgets[1]->get_value(), Value(1));  // "no" preselected
                          // Replaces the preselected 1 with 0 before confirming.
                          w.type(1, Value(0));
                          w.next();
                      }};
    WizardApplication(a).run();
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(window->stopped);

    // A new instance is never offered the restart.
    Render::reset_main_window();
    window = std::make_shared<ScriptedWindow>();
    // With NEW_INSTANCE set, Quit ends at once: only "b" is ever shown, and the restart count
    // stays 1.
    runState().NEW_INSTANCE = true;
    window->script = {[](ScriptedWindow& w) { w.quit(); }};
    WizardApplication(screen("b")).run();
    EXPECT_EQ(window->titles, std::vector<std::string>{"b"});
    EXPECT_EQ(restarts, 1);
}

// The animation adds " ." per tick to the base text. Leaving the scope of waiting ends its thread
// and clears the message, which shows up as a final empty entry. The step sets stopped itself, so
// run() returns without a Quit.
TEST_F(Wizard, AnimatedMessageRunsOnItsOwnThreadAndIsJoined) {
    auto a = screen("a");
    window->script = {[](ScriptedWindow& w) {
        {
            ShowProgress waiting("Starting services", false, 5ms);
            // Wait for the ticks rather than a fixed time: a loaded machine may
            // give the animation thread fewer turns than the interval suggests.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            for (;;) {
                {
                    std::lock_guard lk(w.mu);
                    if (w.messages.size() >= 5u) break;
                }
                // The 10 s deadline bounds the wait if the animation never reaches five messages.
                // The ASSERT below then reports the failure.
                if (std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(5ms);
            }
        }
        // Locked like the wait above, since the messages were written from the animation thread.
        std::lock_guard lk(w.mu);
        ASSERT_GE(w.messages.size(), 5u);
        EXPECT_EQ(w.messages[0], "Starting services");
        EXPECT_EQ(w.messages[1], "Starting services .");
        EXPECT_EQ(w.messages[3], "Starting services . . .");
        EXPECT_EQ(w.messages.back(), "");  // cleared after the thread ended
        EXPECT_FALSE(w.buttonsOff);
        w.stopped = true;
    }};
    WizardApplication(a).run();
}

// changeEnvironment works on the test's own thread and unsets the variable when given
// std::nullopt. It throws std::logic_error on a plain std::thread and inside a command run by a
// CommandExecutor.
TEST_F(Wizard, EnvironmentChangesOnlyOnTheConsoleThread) {
    WizardApplication w(screen("a"));
    changeEnvironment("DZV_WIZARD_TEST_VAR", "1");
    EXPECT_STREQ(std::getenv("DZV_WIZARD_TEST_VAR"), "1");
    std::thread other([] { EXPECT_THROW(changeEnvironment("DZV_WIZARD_TEST_VAR", "2"), std::logic_error); });
    other.join();
    CommandExecutor ex;
    ex.add_command("env", [](const Values&) {
        EXPECT_THROW(changeEnvironment("DZV_WIZARD_TEST_VAR", std::nullopt), std::logic_error);
        return Value();
    });
    // join() waits for the command, so its EXPECT_THROW has run before the checks below.
    ex.start();
    ex.join();
    // Unset here so the variable does not leak into later tests.
    changeEnvironment("DZV_WIZARD_TEST_VAR", std::nullopt);
    EXPECT_EQ(std::getenv("DZV_WIZARD_TEST_VAR"), nullptr);
}

}  // namespace
}  // namespace dzv
