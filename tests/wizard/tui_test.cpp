// The console views on a terminal-less screen: screens are built through the
// render object and the view registry, keys are fed to the main window, and
// the drawn cell grid is read back.
#include "wizard/tui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "support/testsupport.h"
#include "wizard/render.h"

namespace dzv {
namespace {

using namespace std::chrono_literals;
namespace keys = tui::keys;

// The shipped English texts (button labels, ...).
class ShippedTexts {
public:
    ShippedTexts() {
        facts().LOCALIZED_STRING_LOCATION = DZV_SOURCE_DIR "/resources/locale/UnixInstallerMessages.%s";
        facts().ENABLE_LOCALIZATION = false;
        resetLocalizedStrings();
    }
    ~ShippedTexts() {
        run_.restore();
        resetLocalizedStrings();
    }

private:
    test::ScopedRun run_;
};

class ConsoleViews : public ::testing::Test {
protected:
    void SetUp() override {
        Render::reset_main_window();
        viewRegistry().clear();
        registerConsoleViews(viewRegistry());
        viewRegistry().main_window([this] {
            auto s = std::make_unique<tui::HeadlessScreen>(rows, cols);
            screen = s.get();
            return std::make_shared<ConsoleMainWindow>(std::move(s));
        });
    }
    void TearDown() override {
        Render::reset_main_window();
        viewRegistry().clear();
        run_.restore();
    }

    test::ScopedRun run_;

    ConsoleMainWindow& window() { return dynamic_cast<ConsoleMainWindow&>(*Render::main_window()); }
    CellGrid grid() { return window().grid(); }
    void type(const std::string& text) {
        for (char c : text) window().handleKey(static_cast<unsigned char>(c));
    }
    // The grid row holding `needle` (-1 when none).
    int rowOf(const std::string& needle) {
        auto p = grid().find(needle);
        return p ? p->first : -1;
    }

    // A screen of one label and a radio list of n entries "Option 01".."Option nn".
    std::unique_ptr<Render> radioScreen(int n) {
        auto r = std::make_unique<Render>("Choose an instance");
        r->add(std::make_shared<SimpleText>("Pick one of the instances below."));
        list = r->add(std::make_shared<ExclusiveOptionList>());
        for (int i = 1; i <= n; ++i)
            list->add_option(std::string("Option ") + (i < 10 ? "0" : "") + std::to_string(i));
        r->update_main_window();
        return r;
    }
    std::shared_ptr<tui::PagedList> paged() {
        return dynamic_cast<ConsoleExclusiveList&>(*list->widgetRef).pagedList();
    }

    ShippedTexts texts;
    int rows = 24, cols = 80;
    tui::HeadlessScreen* screen = nullptr;
    std::shared_ptr<ExclusiveOptionList> list;
    const std::string next = getLocalizedString("NEXT_BUTTON_TEXT");
    const std::string back = getLocalizedString("BACK_BUTTON_TEXT");
    const std::string quit = getLocalizedString("QUIT_BUTTON_TEXT");
};

TEST_F(ConsoleViews, LayoutHeaderTitleBodyAlertAndButtons) {
    consoleHeaderSource().mediaVersion = [] { return "11.36.12"; };
    consoleHeaderSource().brandName = [](const std::string& oem) { return oem == "1" ? "Orvane" : "Other"; };
    Render r("Install Directory");
    r.add(std::make_shared<TextOption>("Directory", "/opt"));
    r.update_main_window();
    window().updateOEM("1");
    window().alert("Not enough space");
    auto g = grid();
    EXPECT_TRUE(g.rowText(0).starts_with("  Orvane"));
    EXPECT_TRUE(g.contains("  11.36.12  "));
    EXPECT_EQ(g.styleAt(0, 0), "header");
    int title = rowOf("Install Directory");
    EXPECT_EQ(title, 2);  // header, the body box's blank border, the title
    EXPECT_EQ(rowOf("______"), title + 1);
    EXPECT_EQ(g.styleAt(title + 1, 40), "line");
    EXPECT_EQ(rowOf("Directory: /opt"), title + 3);
    int alert = rowOf("Not enough space");
    EXPECT_EQ(alert, title + 5);
    EXPECT_EQ(g.styleAt(alert, g.find("Not enough space")->second), "alert message");
    int buttons = rowOf(next);
    EXPECT_EQ(buttons, alert + 2);
    EXPECT_EQ(rowOf(back), buttons);
    EXPECT_EQ(rowOf(quit), buttons);
    EXPECT_LT(g.find(back)->second, g.find(next)->second);
    EXPECT_LT(g.find(next)->second, g.find(quit)->second);
    EXPECT_EQ(g.styleAt(buttons, g.find(next)->second), "button normal");
    // The body is 90 columns centred: on an 80-column terminal it takes it all;
    // the area below the box is the frame's background.
    EXPECT_EQ(g.styleAt(title, 0), "body bg");
    EXPECT_EQ(g.styleAt(23, 0), "background main");

    window().message("Checking");
    g = grid();
    EXPECT_FALSE(g.contains("Not enough space"));
    EXPECT_EQ(g.styleAt(alert, g.find("Checking")->second), "normal message");
    window().alert("");
    EXPECT_FALSE(grid().contains("Checking"));
}

TEST_F(ConsoleViews, TwentyFourRowsTwelveRadioEntriesPageOneOfTwo) {
    auto r = radioScreen(12);
    auto p = paged();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pageRows(), 24 - 13 - 3);
    auto g = grid();
    EXPECT_TRUE(g.contains("Option 08"));
    EXPECT_FALSE(g.contains("Option 09"));
    int ind = rowOf("  1 / 2  ");
    ASSERT_GT(ind, 0);
    std::string line = g.rowText(ind);
    EXPECT_NE(line.find(next), std::string::npos);  // forward only
    EXPECT_EQ(line.find(back), std::string::npos);
    EXPECT_EQ(ind, rowOf("Option 08") + 2);
    // Everything, the button row included, fits into the 24 rows.
    EXPECT_GT(rowOf(quit), ind);
    EXPECT_LT(rowOf(quit), 24);
}

TEST_F(ConsoleViews, ThreeRadioEntriesArePlainFourArePaged) {
    auto r3 = radioScreen(3);
    EXPECT_FALSE(paged());
    EXPECT_EQ(r3->get_user_input(), (Values{Value()}));  // nothing chosen: none

    auto r4 = radioScreen(4);
    ASSERT_TRUE(paged());
    EXPECT_FALSE(paged()->paged());  // four entries fit on 24 rows: shown as a plain list
    EXPECT_FALSE(grid().contains(" / "));
    // On a small terminal the four entries are paged.
    screen->setSize(17, 80);
    window().onResize();
    EXPECT_EQ(paged()->pageRows(), 1);
    EXPECT_TRUE(grid().contains("  1 / 4  "));
}

TEST_F(ConsoleViews, ResizeRecomputesRowsAndStartsAtTheFirstPage) {
    auto r = radioScreen(12);
    paged()->nextPage();
    EXPECT_TRUE(grid().contains("Option 01"));  // not redrawn yet
    window().redraw();
    EXPECT_TRUE(grid().contains("  2 / 2  "));
    screen->setSize(26, 100);
    window().handleKey(keys::RESIZE);
    EXPECT_EQ(paged()->pageRows(), 10);
    auto g = grid();
    EXPECT_EQ(g.rows(), 26);
    EXPECT_EQ(g.cols(), 100);
    EXPECT_TRUE(g.contains("  1 / 2  "));
    EXPECT_TRUE(g.contains("Option 10"));
    // Taller: everything fits, a plain list.
    screen->setSize(40, 100);
    window().handleKey(keys::RESIZE);
    EXPECT_TRUE(grid().contains("Option 12"));
    EXPECT_FALSE(grid().contains(" / "));
    // The body stays 90 columns wide, centred in 100.
    EXPECT_EQ(grid().styleAt(rowOf("Choose an instance"), 4), "background main");
    EXPECT_EQ(grid().styleAt(rowOf("Choose an instance"), 5), "body bg");
}

TEST_F(ConsoleViews, SelectedRadioValueAndSelectOptionOnABuiltScreen) {
    auto r = radioScreen(5);
    list->select_option(2);
    EXPECT_EQ(r->get_user_input(), (Values{Value(2)}));
    // The user moves down two entries and chooses.
    window().handleKey(keys::DOWN);
    window().handleKey(keys::DOWN);
    window().handleKey(keys::DOWN);
    window().handleKey(U' ');
    EXPECT_EQ(r->get_user_input(), (Values{Value(3)}));
    EXPECT_TRUE(list->records[3].selected);
    EXPECT_FALSE(list->records[2].selected);
}

TEST_F(ConsoleViews, F2CyclesFivePalettesBackToTheDefault) {
    Render r("Palettes");
    r.add(std::make_shared<TextOption>("Name"));
    r.update_main_window();
    EXPECT_EQ(window().paletteName(), "default");
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        window().handleKey(keys::F2);
        seen.push_back(screen->paletteName);  // registered again with the terminal
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"white-on-white", "black-on-black", "blue", "terminal", "default"}));
    EXPECT_EQ(window().paletteName(), "default");
    // F2 is a key the edit does not use: nothing was typed.
    EXPECT_EQ(r.get_user_input(), (Values{Value("")}));
    // Every style the views use has an entry in every palette.
    for (const auto& p : tui::builtinPalettes())
        for (const char* style : {"body bg", "edit", "edit active", "active", "button normal",
                                  "button select", "pb normal", "pb complete", "alert message",
                                  "normal message", "line", "header", "title", "background main", "bg 1"})
            EXPECT_NE(p.find(style), nullptr) << p.name << " " << style;
}

TEST_F(ConsoleViews, EnterPressesNextOrBackWhenOnlyBackIsShown) {
    int nexts = 0, backs = 0;
    Render r("Summary");
    r.add(std::make_shared<TextOption>("Name"));
    r.update_main_window();
    window().add_next_callback([&] { ++nexts; });
    window().add_previous_callback([&] { ++backs; });
    window().handleKey(keys::ENTER);  // in the edit: Enter is not used there
    EXPECT_EQ(nexts, 1);

    Render only("Finished");
    only.add(std::make_shared<TextOption>("Name"));  // the focus is in the edit, not on a button
    only.disable_next_button();
    only.disable_quit_button();
    only.update_main_window();
    auto g = grid();
    EXPECT_FALSE(g.contains(next));
    EXPECT_FALSE(g.contains(quit));
    EXPECT_TRUE(g.contains(back));
    window().handleKey(keys::ENTER);
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(nexts, 1);

    // Next hidden but Quit shown: Enter does nothing.
    window().enable_quit_button();
    window().handleKey(keys::ENTER);
    EXPECT_EQ(backs + nexts, 2);
    // Input disabled: no button row, Enter and Ctrl-B do nothing.
    window().enable_next_button();
    window().disable_buttons();
    EXPECT_FALSE(grid().contains(next));
    window().handleKey(keys::ENTER);
    window().handleKey(keys::CTRL_B);
    EXPECT_EQ(backs + nexts, 2);
    window().enable_buttons();
    window().handleKey(keys::CTRL_B);
    EXPECT_EQ(backs, 2);
}

TEST_F(ConsoleViews, NumericFieldTakesDigitsAndDropsLeadingZeros) {
    Render r("Port");
    r.add(std::make_shared<NumericOption>("Port", std::nullopt));
    r.update_main_window();
    type("0x07");
    EXPECT_TRUE(grid().contains("Port: 7"));
    EXPECT_EQ(r.get_user_input(), (Values{Value(7)}));
    window().handleKey(keys::BACKSPACE);
    EXPECT_EQ(r.get_user_input(), (Values{Value(0)}));  // empty field
}

TEST_F(ConsoleViews, PasswordIsMaskedAndTextInputsRelabel) {
    Render r("Credentials");
    auto user = r.add(std::make_shared<TextOption>("User", "admin"));
    r.add(std::make_shared<PasswordTextOption>("Password"));
    r.update_main_window();
    EXPECT_TRUE(grid().contains("User: admin"));
    window().handleKey(keys::TAB);  // two inputs: Tab moves down like the down arrow
    type("Se cret");
    auto g = grid();
    EXPECT_TRUE(g.contains("Password: *******"));
    EXPECT_FALSE(g.contains("Se cret"));
    EXPECT_EQ(g.styleAt(rowOf("Password"), g.find("Password")->second), "edit active");
    user->changeLabel("Account", "root");
    EXPECT_TRUE(grid().contains("Account: root"));
    EXPECT_EQ(r.get_user_input(), (Values{Value("root"), Value("Se cret")}));
}

TEST_F(ConsoleViews, CheckBoxCallsItsListenerAndIgnoresChangesWhileDisabled) {
    struct Call {
        bool state;
        std::string data;
    };
    std::vector<Call> calls;
    Render r("Options");
    auto opt = r.add(std::make_shared<BoolOption>("Start services", "startSvc", "", false,
                                                  [&](BoolOption&, bool s, const std::string& d) {
                                                      calls.push_back({s, d});
                                                  }));
    r.update_main_window();
    EXPECT_TRUE(grid().contains("[ ] Start services"));
    auto at = grid().find("[ ] Start services");
    EXPECT_EQ(grid().styleAt(at->first, at->second), "active");  // focused
    window().handleKey(U' ');
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].state);
    EXPECT_EQ(calls[0].data, "startSvc");
    EXPECT_TRUE(grid().contains("[X] Start services"));
    EXPECT_EQ(r.get_user_input(), (Values{Value(true)}));

    opt->changeVal(false, false);  // set without the callback
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(opt->selected);

    opt->disableOption();
    window().handleKey(U' ');
    opt->changeVal(true);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(r.get_user_input(), (Values{Value(false)}));
    EXPECT_FALSE(opt->selected);  // the model follows the box

    opt->enableOption();
    window().handleKey(keys::ENTER);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[1].state);
    EXPECT_EQ(r.get_user_input(), (Values{Value(true)}));
}

TEST_F(ConsoleViews, ListenerRunsOutsideTheConsoleLock) {
    // A listener that waits for another thread drawing on the window (an animated
    // message, say) must not hold the lock that thread needs.
    bool drawn = false;
    Render r("Options");
    r.add(std::make_shared<BoolOption>("Verbose", "", "", false, [&](BoolOption&, bool, const std::string&) {
        auto f = std::async(std::launch::async, [&] { window().message("working"); });
        drawn = f.wait_for(5s) == std::future_status::ready;
    }));
    r.update_main_window();
    window().handleKey(U' ');
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(grid().contains("working"));
}

TEST_F(ConsoleViews, TabWithOneInputGoesToTheButtonRow) {
    int nexts = 0, backs = 0, quits = 0;
    Render r("Name");
    r.add(std::make_shared<SimpleText>("Text"));
    r.add(std::make_shared<TextOption>("Name"));
    r.update_main_window();
    window().add_next_callback([&] { ++nexts; });
    window().add_previous_callback([&] { ++backs; });
    window().add_quit_callback([&] { ++quits; });
    window().handleKey(keys::TAB);
    window().handleKey(keys::ENTER);  // on the Back button now
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(nexts, 0);
    window().handleKey(keys::RIGHT);
    window().handleKey(U' ');
    EXPECT_EQ(nexts, 1);
    // Back hidden: Tab goes to the second cell of the row.
    window().disable_prev_button();
    window().handleKey(keys::TAB);
    window().handleKey(keys::ENTER);
    EXPECT_EQ(quits, 1);
    // j and k move like the arrows; Ctrl-C is Quit.
    window().handleKey(U'k');  // from the button row up to the edit, which then takes letters
    type("kx");
    EXPECT_EQ(r.get_user_input(), (Values{Value("kx")}));
    window().handleKey(keys::CTRL_C);
    EXPECT_EQ(quits, 2);
}

TEST_F(ConsoleViews, LongListBoxShowsInnerViewsAndCollectsTheirValues) {
    Render r("Packages");
    std::vector<std::shared_ptr<OptionModel>> inner;
    for (int i = 0; i < 12; ++i)
        inner.push_back(std::make_shared<BoolOption>("Package " + std::to_string(i)));
    inner.push_back(std::make_shared<SimpleText>("note"));
    auto box = r.add(std::make_shared<LongListBox>(inner));
    r.update_main_window();
    auto& view = dynamic_cast<ConsoleLongListBox&>(*box->widgetRef);
    EXPECT_EQ(view.pagedList()->pageRows(), 24 - 13 - 1);
    EXPECT_TRUE(grid().contains("  1 / 2  "));
    window().handleKey(U' ');
    auto values = r.get_user_input();
    ASSERT_EQ(values.size(), 1u);
    ASSERT_EQ(values[0].list().size(), 12u);  // the label gives no value
    EXPECT_EQ(values[0].list()[0], Value(true));
    EXPECT_EQ(values[0].list()[1], Value(false));
}

TEST_F(ConsoleViews, RecordingCheckBoxIsReadBack) {
    Render r("Record");
    r.update_main_window();
    const std::string label = getLocalizedString("SHOW_RECORD_LABEL");
    EXPECT_FALSE(grid().contains(label));
    window().setShowRecord(true);
    EXPECT_TRUE(grid().contains("[ ] " + label));
    EXPECT_FALSE(window().hidePageOption());
    window().handleKey(U' ');
    EXPECT_TRUE(window().hidePageOption());
    consoleHeaderSource().makingContainerImage = [] { return true; };
    window().update();
    EXPECT_FALSE(grid().contains(label));
}

TEST_F(ConsoleViews, ProgressNotifications) {
    Render r("Installing");
    auto exec = r.add(std::make_shared<CommandExecutor>());
    r.update_main_window();
    auto* view = dynamic_cast<ConsoleCommandExecutorView*>(exec->widgetRef);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(exec->delegate(), view);

    view->notify("caption:Copying the pb files*pb:55");
    EXPECT_EQ(view->caption(), "Copying the pb files");
    EXPECT_EQ(view->completion(), 55);
    auto g = grid();
    int cap = rowOf("Copying the pb files");
    EXPECT_EQ(rowOf("55 %"), cap + 2);
    // At 100 the rest of the notification is not handled.
    view->notify("pb:100*caption:never shown");
    EXPECT_EQ(view->caption(), "Copying the pb files");
    EXPECT_EQ(view->completion(), 100);
    // Segments that are not of the protocol change nothing.
    view->notify("pb:lots*no colon**");
    EXPECT_EQ(view->completion(), 100);
    // A task count of zero cannot divide.
    view->on_command_end(Command("t", [](const Values&) { return taskSuccess(); }), 0, 0);
    EXPECT_EQ(view->completion(), 100);
}

TEST_F(ConsoleViews, ProgressDrawnFromTheExecutorsWorker) {
    Render r("Installing");
    auto exec = r.add(std::make_shared<CommandExecutor>());
    r.update_main_window();
    auto* view = dynamic_cast<ConsoleCommandExecutorView*>(exec->widgetRef);
    std::thread::id worker;
    exec->execute_all({Command(
                           "a", [](const Values&) { return taskSuccess(); }, {}, "First step"),
                       Command(
                           "b",
                           [&](const Values&) {
                               worker = std::this_thread::get_id();
                               return taskSuccess();
                           },
                           {}, "Second step")});
    int before = screen->draws;
    exec->start();
    exec->join();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(view->caption(), "Second step");
    EXPECT_EQ(view->completion(), 100);
    EXPECT_GE(screen->draws - before, 5);  // started, 2 x (caption, end), ended
    EXPECT_TRUE(grid().contains("100 %"));
}

// ---- the event loop ----

TEST(ConsoleEventLoop, WakeFromAnotherThreadEndsTheWait) {
    tui::EventLoop loop;
    auto t0 = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        loop.wake();
    });
    EXPECT_TRUE(loop.runOnce(10s));
    other.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // Nothing pending: the wait times out.
    EXPECT_FALSE(loop.runOnce(10ms));
}

TEST(ConsoleEventLoop, TimersRunInOrderOnTheLoop) {
    tui::EventLoop loop;
    std::vector<int> order;
    loop.alarm(30ms, [&] { order.push_back(2); });
    loop.alarm(0ms, [&] { order.push_back(1); });
    loop.alarm(60ms, [&] { loop.exitLoop(); });
    loop.run(-1, {}, {});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

class ConsoleLoop : public ::testing::Test {
protected:
    ConsoleLoop() {
        auto s = std::make_unique<tui::HeadlessScreen>();
        screen = s.get();
        window = std::make_shared<ConsoleMainWindow>(std::move(s));
    }
    void startLoop() {
        runner = std::thread([this] {
            try {
                window->run();
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        for (int i = 0; i < 200 && !screen->started(); ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(screen->started());
    }
    ~ConsoleLoop() override {
        if (runner.joinable()) {
            window->stop();
            runner.join();
        }
    }
    tui::HeadlessScreen* screen;
    std::shared_ptr<ConsoleMainWindow> window;
    std::thread runner;
    std::string error;
};

TEST_F(ConsoleLoop, RequestFromAnotherThreadWakesTheRunningLoop) {
    startLoop();
    std::promise<std::thread::id> ran;
    auto t0 = std::chrono::steady_clock::now();
    // The loop waits up to a second between rounds; the wake-up cuts that short.
    std::thread other(
        [&] { window->afterRenderProcess([&] { ran.set_value(std::this_thread::get_id()); }); });
    other.join();
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(f.get(), runner.get_id());  // run on the loop's thread

    // A change from another thread is drawn at once.
    std::thread([&] { window->alert("from the worker"); }).join();
    EXPECT_TRUE(screen->last.contains("from the worker"));

    window->stop();
    runner.join();
    EXPECT_FALSE(screen->started());  // the terminal is given back
    window->alert("after the end");
    EXPECT_FALSE(screen->started());  // and not taken again
}

TEST_F(ConsoleLoop, ExceptionInACallbackEndsRunAfterTeardown) {
    startLoop();
    window->afterRenderProcess([] { throw std::runtime_error("screen failed"); });
    runner.join();
    EXPECT_EQ(error, "screen failed");
    EXPECT_FALSE(screen->started());
}

// Input that has reached its end (a hung-up terminal): readable, nothing to read.
class EndedInputScreen : public tui::HeadlessScreen {
public:
    EndedInputScreen() : fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}
    ~EndedInputScreen() override { ::close(fd_); }
    int inputFd() const override { return fd_; }

private:
    int fd_;
};

TEST(ConsoleHangUp, InputAtItsEndQuitsInsteadOfSpinning) {
    auto s = std::make_unique<EndedInputScreen>();
    auto* screen = s.get();
    ConsoleMainWindow w(std::move(s));
    int quits = 0;
    w.add_quit_callback([&] {
        ++quits;
        w.stop();
    });
    auto f = std::async(std::launch::async, [&] { w.run(); });
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    f.get();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(screen->started());
}

TEST_F(ConsoleLoop, InterruptWithoutQuitActionEndsTheLoop) {
    startLoop();
    window->handleKey(keys::CTRL_C);
    runner.join();
    EXPECT_FALSE(screen->started());
}

}  // namespace
}  // namespace dzv
