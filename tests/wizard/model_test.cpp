// Option models, render objects, the view registry and the controller registry.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/localization.h"
#include "wizard/controller.h"
#include "wizard/model.h"
#include "wizard/render.h"
#include "wizard/view.h"

namespace dzv {
namespace {

// The view registry and the main window are process-wide. Resetting them around each test stops
// registrations or a built window from leaking between tests.
class Models : public ::testing::Test {
protected:
    void SetUp() override {
        viewRegistry().clear();
        registerPlainViews(viewRegistry());
        Render::reset_main_window();
    }
    void TearDown() override {
        viewRegistry().clear();
        Render::reset_main_window();
    }
};

TEST_F(Models, LabelsAreNoInputAndValuesComeInScreenOrder) {
    Render r("Screen");
    r.add(std::make_shared<SimpleText>("one"));
    // add() returns the model it was given, so the test can reach the model's widgetRef after the
    // build.
    auto first = r.add(std::make_shared<TextOption>("First", "a"));
    r.add(std::make_shared<SimpleText>("two"));
    auto second = r.add(std::make_shared<PasswordTextOption>("Second", std::nullopt));
    r.add(std::make_shared<SimpleText>("three"));
    auto widgets = r.get_widgets();
    ASSERT_EQ(widgets.size(), 5u);
    // get_widgets() builds one view per model in add order and sets each model's widgetRef. Labels
    // get views too, which is why there are five widgets.
    EXPECT_EQ(first->widgetRef, widgets[1]);
    // The cast is valid because registerPlainViews gives every model here a PlainView.
    static_cast<PlainView*>(second->widgetRef)->set_value(Value("secret"));
    // Only input models give values, so the three labels drop out and the values follow screen
    // order.
    EXPECT_EQ(r.get_user_input(), (Values{Value("a"), Value("secret")}));
}

TEST_F(Models, ExclusiveListSelectionBeforeBuildAndNoSelection) {
    Render r;
    auto chosen = r.add(std::make_shared<ExclusiveOptionList>());
    for (auto name : {"a", "b", "c", "d"}) chosen->add_option(name);
    // A selection made before the build is kept in the model, and setup_widgets hands it to the
    // view.
    chosen->select_option(2);
    auto none = r.add(std::make_shared<ExclusiveOptionList>(std::vector<OptionRecord>{{"x"}, {"y"}}));
    // On a two-entry list, index 2 is past the end and throws instead of being stored.
    EXPECT_THROW(none->select_option(2), std::out_of_range);
    r.setup_widgets();
    // A list with nothing selected yields None.
    EXPECT_EQ(r.get_user_input(), (Values{Value(2), Value()}));
    // After the build, a selection goes to the view.
    chosen->select_option(0);
    EXPECT_EQ(r.get_user_input()[0], Value(0));
}

TEST_F(Models, NumericFieldValues) {
    Render r;
    auto empty = r.add(std::make_shared<NumericOption>("Port", std::nullopt));
    auto given = r.add(std::make_shared<NumericOption>("Count", 8400));
    r.setup_widgets();
    // An absent default becomes an empty text, and an empty field reads back as 0.
    EXPECT_EQ(empty->defaultVal, "");
    EXPECT_EQ(r.get_user_input(), (Values{Value(0), Value(8400)}));
    static_cast<PlainView*>(given->widgetRef)->set_value(Value("007"));
    // The field's text is read as a number, so "007" gives 7.
    EXPECT_EQ(r.get_user_input()[1], Value(7));
}

TEST_F(Models, BoolOptionChangesAndListener) {
    std::vector<std::pair<bool, std::string>> calls;
    auto listener = [&](BoolOption&, bool state, const std::string& data) { calls.emplace_back(state, data); };
    BoolOption box("Start services", "svc", "", false, listener);
    // nullopt changes nothing and fires no listener.
    box.changeVal(std::nullopt);
    EXPECT_FALSE(box.selected);
    EXPECT_TRUE(calls.empty());
    box.changeVal(true);
    // A second argument of false sets the value without calling the listener, so only the true
    // change is recorded.
    box.changeVal(false, false);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(true, std::string("svc")));

    // On a built screen the view acts; a disabled box ignores changes.
    Render r;
    auto model = r.add(std::make_shared<BoolOption>("Other", "o", "", true, listener));
    r.setup_widgets();
    // While the box is disabled, changeVal is ignored, so the built view still reports the
    // original true.
    model->disableOption();
    model->changeVal(false);
    EXPECT_EQ(r.get_user_input(), (Values{Value(true)}));
    model->enableOption();
    model->changeVal(false);
    EXPECT_EQ(r.get_user_input(), (Values{Value(false)}));
    // Once the box is enabled again, the change goes through and the listener gets the model's own
    // data string.
    EXPECT_EQ(calls.back(), std::make_pair(false, std::string("o")));
}

TEST_F(Models, LongListBoxHandsTheInnerValues) {
    Render r;
    auto inner1 = std::make_shared<TextOption>("a", "1");
    auto label = std::make_shared<SimpleText>("l");
    auto inner2 = std::make_shared<BoolOption>("b", "", "", true);
    r.add(std::make_shared<LongListBox>(std::vector<std::shared_ptr<OptionModel>>{inner1, label, inner2}));
    r.setup_widgets();
    // A long list box gives one list value holding its inner inputs' values in order, with the
    // label skipped.
    EXPECT_EQ(r.get_user_input(), (Values{Value(Value::List{Value("1"), Value(true)})}));
}

TEST_F(Models, SimpleTextChangeAnswersTheOldText) {
    SimpleText t("old");
    EXPECT_EQ(t.changeText("new"), "old");
    EXPECT_EQ(t.text, "new");
}

TEST_F(Models, RegistryErrors) {
    try {
        // A second view for a model name already registered is refused with a registry error.
        viewRegistry().renders("TextOption", [](OptionModel& m, MainWindow*) { return std::make_unique<PlainView>(m); });
        FAIL() << "second view accepted";
    } catch (const WizardRegistryError& e) {
        EXPECT_STREQ(e.what(), "A view is already registered for this model: TextOption");
    }
    viewRegistry().clear();
    Render r;
    r.add(std::make_shared<SimpleText>("x"));
    try {
        // After clear(), building fails at the first model that has no view.
        r.setup_widgets();
        FAIL() << "built without a view";
    } catch (const WizardRegistryError& e) {
        EXPECT_STREQ(e.what(), "There is no view registered for SimpleText");
    }
    // With no main-window factory registered, asking for the window throws.
    EXPECT_THROW(Render::main_window(), WizardRegistryError);
}

// `made` counts constructions across instances. `oem` starts as "unset", so a later nullopt shows
// that updateOEM really ran.
struct CountingWindow : MainWindow {
    static inline int made = 0;
    std::optional<std::string> oem = "unset";
    ScreenContent screen;
    CountingWindow() { ++made; }
    void setScreen(const ScreenContent& c) override { screen = c; }
    void update() override {}
    void alert(const std::string&) override {}
    void message(const std::string&) override {}
    void disable_buttons() override {}
    void enable_buttons() override {}
    void disable_next_button() override {}
    void enable_next_button() override {}
    void disable_prev_button() override {}
    void enable_prev_button() override {}
    void disable_quit_button() override {}
    void enable_quit_button() override {}
    bool is_next_button_disabled() const override { return false; }
    void set_next_button_label(const std::string&) override {}
    void set_previous_button_label(const std::string&) override {}
    void set_quit_button_label(const std::string&) override {}
    void add_next_callback(Action) override {}
    void add_previous_callback(Action) override {}
    void add_quit_callback(Action) override {}
    void clear_callbacks() override {}
    void run() override {}
    void stop() override {}
    void afterRenderProcess(Action) override {}
    void updateOEM(std::optional<std::string> id) override { oem = id; }
};

TEST_F(Models, OneMainWindowSharedByAllScreens) {
    // The static counter survives between tests, so it is reset here.
    CountingWindow::made = 0;
    viewRegistry().main_window([] { return std::make_shared<CountingWindow>(); });
    Render a("A");
    a.add(std::make_shared<TextOption>("t"));
    a.disable_prev_button();
    a.set_next_button_label("Go");
    a.update_main_window();
    Render b("B");
    b.update_main_window();
    // The window is created on the first update_main_window and then shared by every render.
    EXPECT_EQ(CountingWindow::made, 1);
    auto* w = static_cast<CountingWindow*>(Render::main_window().get());
    EXPECT_EQ(w->oem, std::nullopt);  // no brand chosen yet
    // The window shows whichever render updated it last. B set no labels, so its Next button keeps
    // the localized default.
    EXPECT_EQ(w->screen.title, "B");
    EXPECT_EQ(w->screen.next_Text, getLocalizedString("NEXT_BUTTON_TEXT"));
    // Updating from A again brings back A's one widget, its disabled Back button and its custom
    // Next label.
    a.update_main_window();
    EXPECT_EQ(w->screen.widgets.size(), 1u);
    EXPECT_TRUE(w->screen.disable_prev);
    EXPECT_EQ(w->screen.next_Text, "Go");
}

struct Probe : Controller {
    int tag = 7;
};

TEST(ControllerRegistryTest, LookupByNameAndUnknownName) {
    ControllerRegistry reg;
    reg.add<Probe>("installui.Probe");
    auto c = reg.create("installui.Probe");
    // create() constructs the registered type and gives it the registered name.
    ASSERT_TRUE(std::dynamic_pointer_cast<Probe>(c));
    EXPECT_EQ(c->name(), "installui.Probe");
    EXPECT_NE(reg.create("installui.Probe"), c);  // constructed anew each time
    // Adding the same name twice is refused.
    EXPECT_THROW(reg.add<Probe>("installui.Probe"), WizardRegistryError);
    try {
        reg.create("installui.Missing");
        FAIL() << "unknown name constructed";
    } catch (const WizardRegistryError& e) {
        EXPECT_STREQ(e.what(), "There is no controller registered for installui.Missing");
    }
}

TEST(ValueText, PrintableForms) {
    EXPECT_EQ(Value().toText(), "None");
    EXPECT_EQ(Value(false).toText(), "False");
    EXPECT_EQ(Value(42).toText(), "42");
    EXPECT_EQ(Value::tuple({false, "msg", Value()}).toText(), "(False, 'msg', None)");
    // A one-element tuple prints with a trailing comma, as in Python.
    EXPECT_EQ(Value::tuple({1}).toText(), "(1,)");
}

}  // namespace
}  // namespace dzv
