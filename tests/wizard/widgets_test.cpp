// The widget layer of the console views, drawn into a cell grid.
#include "wizard/widgets.h"

#include <gtest/gtest.h>

#include <climits>

namespace dzv::tui {
namespace {

std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Renders a widget at its own height into a grid `width` wide.
CellGrid draw(Widget& w, int width, int height = -1) {
    CellGrid g(height < 0 ? w.rows(width) : height, width);
    renderTree(w, g);
    return g;
}

void type(Widget& w, const std::string& text) {
    for (char32_t c : utf8ToU32(text)) w.keypress(static_cast<Key>(c));
}

TEST(Text, WrapsAtBlanksAndAligns) {
    Text t("alpha beta gamma", Align::Left);
    EXPECT_EQ(t.rows(11), 2);
    auto g = draw(t, 11);
    EXPECT_EQ(trimRight(g.rowText(0)), "alpha beta");
    EXPECT_EQ(trimRight(g.rowText(1)), "gamma");

    Text c("ab", Align::Center);
    EXPECT_EQ(draw(c, 6).rowText(0), "  ab  ");
    Text r("ab", Align::Right);
    EXPECT_EQ(draw(r, 6).rowText(0), "    ab");
    // A word longer than the width is cut hard; "\n" starts a line.
    EXPECT_EQ(Text("abcdefgh").rows(3), 3);
    EXPECT_EQ(Text("a\nb").rows(10), 2);
}

TEST(Edit, TypingEditingAndCursor) {
    Edit e("Name: ", "ab");
    EXPECT_EQ(e.edit_pos(), 2u);  // the cursor starts at the end of the text
    type(e, "c");
    e.keypress(keys::LEFT);
    e.keypress(keys::LEFT);
    e.keypress(keys::BACKSPACE);
    EXPECT_EQ(e.edit_text(), "bc");
    e.keypress(keys::END);
    type(e, "é");
    EXPECT_EQ(e.edit_text(), "bcé");
    auto g = draw(e, 20);
    EXPECT_EQ(trimRight(g.rowText(0)), "Name: bcé");
    ASSERT_TRUE(g.cursor);
    EXPECT_EQ(*g.cursor, std::make_pair(0, 9));
    // Keys an edit does not use are left to the containers.
    EXPECT_FALSE(e.keypress(keys::UP));
    EXPECT_FALSE(e.keypress(keys::ENTER));
    EXPECT_FALSE(e.keypress(keys::RIGHT));  // already at the end
}

TEST(Edit, MaskShowsEveryCharacterAsTheMask) {
    Edit e("Password: ", "", U'*');
    type(e, "s3cr3t!");
    EXPECT_EQ(e.edit_text(), "s3cr3t!");
    auto g = draw(e, 30);
    EXPECT_EQ(trimRight(g.rowText(0)), "Password: *******");
    EXPECT_FALSE(g.contains("s3cr3t"));
}

TEST(Edit, LongTextScrollsToKeepTheCursorVisible) {
    Edit e("> ", "0123456789abcdef");
    auto g = draw(e, 10);
    // 8 columns for the text: the cursor after "f" is the last column.
    EXPECT_EQ(g.rowText(0), "> 9abcdef ");  // the last column holds the cursor
    EXPECT_EQ(g.cursor->second, 9);
}

TEST(IntEdit, DigitsOnlyAndLeadingZerosDropped) {
    struct Case {
        std::string typed;
        std::string text;
        long long value;
    };
    const Case cases[] = {
        {"007", "7", 7},
        {"0", "", 0},
        {"", "", 0},
        {"1a2b3", "123", 123},
        {"100", "100", 100},
        {"-5", "5", 5},
        {"99999999999999999999999", "99999999999999999999999", LLONG_MAX},
    };
    for (const auto& c : cases) {
        IntEdit e("Port: ");
        type(e, c.typed);
        EXPECT_EQ(e.edit_text(), c.text) << c.typed;
        EXPECT_EQ(e.value(), c.value) << c.typed;
    }
    // An initial value is shown as given (digits only), zeros included.
    EXPECT_EQ(IntEdit("n: ", "0").edit_text(), "0");
    IntEdit z("n: ", "0");
    type(z, "5");
    EXPECT_EQ(z.edit_text(), "5");
}

TEST(CheckBox, CallbackOnChangeOnlyAndIgnoredWhileDisabled) {
    std::vector<bool> seen;
    CheckBox box("Start services", false, [&](CheckBox&, bool s) { seen.push_back(s); });
    EXPECT_EQ(trimRight(draw(box, 30).rowText(0)), "[ ] Start services");
    EXPECT_TRUE(box.keypress(U' '));
    EXPECT_TRUE(box.keypress(keys::ENTER));
    box.set_state(false);        // no change, no call
    box.set_state(true, false);  // change without the callback
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(trimRight(draw(box, 30).rowText(0)), "[X] Start services");

    box.setIgnoreChanges(true);
    box.keypress(U' ');
    box.set_state(false);
    EXPECT_TRUE(box.state());
    EXPECT_EQ(seen.size(), 2u);
}

TEST(RadioButton, OneSetPerGroup) {
    auto group = std::make_shared<RadioGroup>();
    RadioButton a(group, "a", true), b(group, "b"), c(group, "c");
    EXPECT_EQ(group->selected(), 0u);
    c.keypress(U' ');
    EXPECT_EQ(group->selected(), 2u);
    EXPECT_FALSE(a.state());
    EXPECT_EQ(trimRight(draw(c, 10).rowText(0)), "(X) c");
    // A set button stays set when pressed again.
    c.keypress(keys::ENTER);
    EXPECT_TRUE(c.state());
    {
        RadioButton d(group, "d");
        EXPECT_EQ(group->buttons.size(), 4u);
    }
    EXPECT_EQ(group->buttons.size(), 3u);
}

TEST(Pile, UpDownMoveBetweenSelectableChildren) {
    auto e1 = std::make_shared<Edit>("a: ");
    auto e2 = std::make_shared<Edit>("b: ");
    Pile p({std::make_shared<Text>("label"), e1, std::make_shared<Text>(""), e2});
    EXPECT_EQ(p.focus_position(), 1);
    EXPECT_TRUE(p.keypress(keys::DOWN));
    EXPECT_EQ(p.focus_position(), 3);
    EXPECT_FALSE(p.keypress(keys::DOWN));  // nothing below: left to the parent
    type(p, "x");
    EXPECT_EQ(e2->edit_text(), "x");
    EXPECT_TRUE(p.keypress(keys::UP));
    EXPECT_EQ(p.focus_position(), 1);
}

TEST(GridFlow, CentredCellsOfFixedWidth) {
    auto b1 = std::make_shared<Button>("Back");
    auto b2 = std::make_shared<Button>("Next");
    GridFlow g({b1, b2}, 10, 2, 2, Align::Center);
    auto grid = draw(g, 30);
    // 22 columns used, 4 free on each side; each label centred in its 10 columns.
    EXPECT_EQ(grid.rowText(0), "       Back        Next       ");
    EXPECT_EQ(g.focus_position(), 0);
    EXPECT_TRUE(g.keypress(keys::RIGHT));
    EXPECT_EQ(g.focus_position(), 1);
    // Two rows when only one cell fits a row: vSep rows between them.
    EXPECT_EQ(g.rows(12), 4);
}

TEST(ProgressBar, CompletedPartInTheCompleteStyle) {
    ProgressBar bar("pb normal", "pb complete");
    bar.set_completion(50);
    auto g = draw(bar, 20);
    EXPECT_EQ(trimRight(g.rowText(0)), "        50 %");
    EXPECT_EQ(g.styleAt(0, 0), "pb complete");
    EXPECT_EQ(g.styleAt(0, 9), "pb complete");
    EXPECT_EQ(g.styleAt(0, 10), "pb normal");
    bar.set_completion(250);
    EXPECT_EQ(bar.current(), 100);
}

TEST(AttrMap, FocusStyleOnlyOnTheFocusPath) {
    auto a = std::make_shared<AttrMap>(std::make_shared<CheckBox>("one"), "edit", "active");
    auto b = std::make_shared<AttrMap>(std::make_shared<CheckBox>("two"), "edit", "active");
    Pile p({a, b});
    auto g = draw(p, 10);
    EXPECT_EQ(g.styleAt(0, 5), "active");
    EXPECT_EQ(g.styleAt(1, 5), "edit");
}

std::vector<WidgetPtr> radioEntries(int n, RadioGroupPtr group) {
    std::vector<WidgetPtr> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(std::make_shared<RadioButton>(group, "entry " + std::to_string(i)));
    return out;
}

TEST(PagedList, PagesWithIndicatorAndButtons) {
    auto group = std::make_shared<RadioGroup>();
    PagedList list(radioEntries(12, group), "Back", "Next");
    list.setPageRows(8);
    ASSERT_TRUE(list.paged());
    EXPECT_EQ(list.indicator(), "  1 / 2  ");
    EXPECT_EQ(list.rows(60), 10);  // 8 rows, an empty row, the indicator line
    auto g = draw(list, 60);
    EXPECT_TRUE(g.contains("entry 8"));
    EXPECT_FALSE(g.contains("entry 9"));
    EXPECT_TRUE(g.rowText(9).starts_with("  1 / 2  "));
    EXPECT_TRUE(g.contains("Next"));
    EXPECT_FALSE(g.contains("Back"));  // first page: forward only

    list.nextPage();
    EXPECT_EQ(list.firstShown(), 8u);
    g = draw(list, 60);
    EXPECT_TRUE(g.contains("entry 9"));
    EXPECT_TRUE(g.contains("entry 12"));
    EXPECT_FALSE(g.contains("entry 8 "));
    EXPECT_TRUE(g.rowText(9).starts_with("  2 / 2  "));
    EXPECT_TRUE(g.contains("Back"));
    EXPECT_FALSE(g.contains("Next"));  // last page: back only
    list.nextPage();                   // no page after the last
    EXPECT_EQ(list.firstShown(), 8u);

    // A new page size starts again at the first page.
    list.setPageRows(5);
    EXPECT_EQ(list.firstShown(), 0u);
    EXPECT_EQ(list.indicator(), "  1 / 3  ");
    list.nextPage();
    g = draw(list, 60);
    EXPECT_TRUE(g.contains("Back"));
    EXPECT_TRUE(g.contains("Next"));  // a middle page has both
    // The page buttons are cells 9 wide, 2 apart, at the right edge.
    auto back = g.find("Back"), next = g.find("Next");
    ASSERT_TRUE(back && next);
    EXPECT_EQ(back->first, next->first);
    EXPECT_EQ(next->second - back->second, 11);
}

TEST(PagedList, ButtonsAreReachedByKeysAndTurnThePage) {
    auto group = std::make_shared<RadioGroup>();
    PagedList list(radioEntries(4, group), "Back", "Next");
    list.setPageRows(2);
    // Down from the first entry, past the last shown entry, to the forward button.
    EXPECT_TRUE(list.keypress(keys::DOWN));
    EXPECT_TRUE(list.keypress(keys::DOWN));
    EXPECT_TRUE(list.keypress(keys::ENTER));
    EXPECT_EQ(list.firstShown(), 2u);
    EXPECT_TRUE(list.keypress(keys::ENTER));  // focus stays on the page buttons: now Back
    EXPECT_EQ(list.firstShown(), 0u);
    // Fits: a plain list.
    list.setPageRows(4);
    EXPECT_FALSE(list.paged());
    EXPECT_EQ(list.rows(40), 4);
}

TEST(Frame, HeaderOnTopBodyFillsTheRest) {
    Frame f(std::make_shared<Filler>(std::make_shared<Text>("body")), std::make_shared<Text>("head"));
    CellGrid g(4, 10);
    renderTree(f, g);
    EXPECT_EQ(trimRight(g.rowText(0)), "head");
    EXPECT_EQ(trimRight(g.rowText(1)), "body");
}

TEST(CellGrid, ControlCharactersNeverReachTheGrid) {
    CellGrid g(1, 6);
    g.put(0, 0, std::string("a\x1b[2Jb"), 0);
    EXPECT_EQ(g.rowText(0), "a [2Jb");
}

}  // namespace
}  // namespace dzv::tui
