// A small retained widget layer for the console views.
//
// Widgets form a tree; the tree renders into a CellGrid (cellgrid.h) and
// takes key presses along its focus path. Nothing here touches a terminal, so
// screens can be built and driven in tests; tui.h copies the grid to the
// terminal. Widgets are not thread-safe: the console views call them under the
// console lock.
//
// Every widget can render into any rectangle. "Flow" widgets (text, edits,
// piles, ...) answer how many rows they need at a width; "box" widgets
// (Filler, SolidFill, Frame) fill whatever they are given and are put into a
// pile through a BoxAdapter of fixed height. A widget fills the part of its
// rectangle it does not use with blanks of the style it was given; AttrMap
// changes that style for its subtree (and to a focus style while focused).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wizard/cellgrid.h"

namespace dzv::tui {

// A key: a Unicode code point for a printable character, or one of the names below.
using Key = int;
namespace keys {
inline constexpr Key ENTER = 0x110001;
inline constexpr Key TAB = 0x110002;
inline constexpr Key ESC = 0x110003;
inline constexpr Key UP = 0x110004;
inline constexpr Key DOWN = 0x110005;
inline constexpr Key LEFT = 0x110006;
inline constexpr Key RIGHT = 0x110007;
inline constexpr Key HOME = 0x110008;
inline constexpr Key END = 0x110009;
inline constexpr Key BACKSPACE = 0x11000A;
inline constexpr Key DELETE = 0x11000B;
inline constexpr Key PAGE_UP = 0x11000C;
inline constexpr Key PAGE_DOWN = 0x11000D;
inline constexpr Key CTRL_B = 0x11000E;
inline constexpr Key CTRL_C = 0x11000F;
inline constexpr Key RESIZE = 0x110010;
inline constexpr Key F1 = 0x110101;  // F1 + n - 1 is Fn
inline constexpr Key F2 = 0x110102;
constexpr Key function(int n) { return F1 + n - 1; }
// A printable character (not a named key, not a control character).
constexpr bool printable(Key k) { return k >= 0x20 && k < 0x110000 && k != 0x7F && !(k >= 0x80 && k < 0xA0); }
}  // namespace keys

enum class Align { Left, Center, Right };

class Widget {
public:
    virtual ~Widget() = default;
    // Whether the widget takes the focus (and key presses).
    virtual bool selectable() const { return false; }
    // Rows the widget needs at this width.
    virtual int rows(int width) const { return 1; }
    // Draws into `area`. `style` is the inherited style; `focus` is true on the focus path.
    virtual void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) = 0;
    // Handles a key; answers false when the key is not used.
    virtual bool keypress(Key key) { return false; }
};
using WidgetPtr = std::shared_ptr<Widget>;

// Draws a whole tree into a grid of the grid's size (focus path on).
void renderTree(Widget& root, CellGrid& grid, StyleId style = 0);

// ---- leaves ----

// Text, word-wrapped to the width ("\n" starts a new line), aligned.
class Text : public Widget {
public:
    explicit Text(std::string text = {}, Align align = Align::Left);
    void set_text(std::string text);
    const std::string& text() const { return text_; }
    // A style of its own; empty to inherit.
    void set_style(std::string style);
    int rows(int width) const override;
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    // The wrapped lines at a width.
    std::vector<std::u32string> lines(int width) const;

private:
    std::string text_;
    Align align_;
    std::optional<StyleId> style_;
};

// A one-line edit: caption then the text, the cursor inside the text. With a
// mask character every character of the text is drawn as the mask. The text
// scrolls sideways to keep the cursor visible.
class Edit : public Widget {
public:
    explicit Edit(std::string caption = {}, std::string text = {}, char32_t mask = 0);
    bool selectable() const override { return true; }
    int rows(int width) const override { return 1; }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override;

    void set_caption(std::string caption);
    const std::string& caption() const { return caption_; }
    // Sets the text and puts the cursor at its end.
    void set_edit_text(const std::string& text);
    std::string edit_text() const;
    std::size_t edit_pos() const { return pos_; }
    void set_edit_pos(std::size_t pos);
    char32_t mask() const { return mask_; }

protected:
    virtual bool validChar(char32_t ch) const { return true; }
    virtual void afterInsert() {}
    std::u32string text_;
    std::size_t pos_ = 0;

private:
    std::string caption_;
    char32_t mask_;
};

// An edit for a non-negative integer: digits only; leading zeros are dropped
// while typing ("007" becomes "7").
class IntEdit : public Edit {
public:
    explicit IntEdit(std::string caption = {}, std::string text = {});
    // The number; 0 when empty; a number too large for 64 bits is the largest one.
    long long value() const;

protected:
    bool validChar(char32_t ch) const override { return ch >= U'0' && ch <= U'9'; }
    void afterInsert() override;
};

// A check box "[X] label". Enter or space toggles it. While changes are
// ignored (setIgnoreChanges) neither keys nor set_state change it.
class CheckBox : public Widget {
public:
    using Callback = std::function<void(CheckBox&, bool newState)>;
    explicit CheckBox(std::string label = {}, bool state = false, Callback onChange = {});
    bool selectable() const override { return true; }
    int rows(int width) const override;
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override;

    bool state() const { return state_; }
    // Sets the state; when it changes and doCallback is set, calls onChange.
    void set_state(bool state, bool doCallback = true);
    void toggle_state() { set_state(!state_); }
    void setIgnoreChanges(bool ignore) { ignore_ = ignore; }
    bool ignoresChanges() const { return ignore_; }
    void set_label(std::string label);
    const std::string& label() const { return label_; }

    Callback onChange;

private:
    std::string label_;
    bool state_;
    bool ignore_ = false;
};

class RadioButton;
// The buttons of one radio group: at most one is set.
struct RadioGroup {
    std::vector<RadioButton*> buttons;
    // Index of the set button, if any.
    std::optional<std::size_t> selected() const;
};
using RadioGroupPtr = std::shared_ptr<RadioGroup>;

// A radio button "(X) label" of a group. Enter or space sets it (and clears
// the others of the group).
class RadioButton : public Widget {
public:
    using Callback = std::function<void(RadioButton&, bool newState)>;
    RadioButton(RadioGroupPtr group, std::string label, bool state = false, Callback onChange = {});
    ~RadioButton() override;
    RadioButton(const RadioButton&) = delete;
    RadioButton& operator=(const RadioButton&) = delete;
    bool selectable() const override { return true; }
    int rows(int width) const override;
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override;

    bool state() const { return state_; }
    void set_state(bool state, bool doCallback = true);
    const std::string& label() const { return label_; }

    Callback onChange;

private:
    RadioGroupPtr group_;
    std::string label_;
    bool state_ = false;
};

// A button drawn as its bare label, centred in its width. Enter or space clicks it.
class Button : public Widget {
public:
    using Callback = std::function<void(Button&)>;
    explicit Button(std::string label = {}, Callback onClick = {});
    bool selectable() const override { return true; }
    int rows(int width) const override { return 1; }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override;
    void set_label(std::string label) { label_ = std::move(label); }
    const std::string& label() const { return label_; }

    Callback onClick;

private:
    std::string label_;
};

// A progress bar: the completed part in the complete style, the rest in the
// normal style, "<n> %" centred over it.
class ProgressBar : public Widget {
public:
    ProgressBar(std::string normalStyle, std::string completeStyle, double current = 0, double done = 100);
    int rows(int width) const override { return 1; }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    void set_completion(double current);
    double current() const { return current_; }

private:
    StyleId normal_;
    StyleId complete_;
    double current_;
    double done_;
};

// A row of one repeated character.
class Divider : public Widget {
public:
    explicit Divider(char32_t ch = U' ') : ch_(ch) {}
    int rows(int width) const override { return 1; }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;

private:
    char32_t ch_;
};

// A box filled with one character.
class SolidFill : public Widget {
public:
    explicit SolidFill(char32_t ch = U' ') : ch_(ch) {}
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;

private:
    char32_t ch_;
};

// ---- decorations ----

// Style for a subtree, and another while the subtree has the focus.
class AttrMap : public Widget {
public:
    AttrMap(WidgetPtr child, std::string style, std::string focusStyle = {});
    bool selectable() const override { return child_->selectable(); }
    int rows(int width) const override { return child_->rows(width); }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override { return child_->keypress(key); }
    const WidgetPtr& child() const { return child_; }
    void set_style(std::string style);
    StyleId style() const { return style_; }

private:
    WidgetPtr child_;
    StyleId style_;
    std::optional<StyleId> focusStyle_;
};

// The child at a fixed width (or the available width when smaller), aligned;
// width < 0 uses all of it. `left`/`right` are margins kept free first.
class Padding : public Widget {
public:
    Padding(WidgetPtr child, Align align = Align::Left, int width = -1, int left = 0, int right = 0);
    bool selectable() const override { return child_->selectable(); }
    int rows(int width) const override;
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override { return child_->keypress(key); }

private:
    Rect inner(const Rect& area) const;
    WidgetPtr child_;
    Align align_;
    int width_, left_, right_;
};

// A box widget showing a flow widget at the top, blanks below.
class Filler : public Widget {
public:
    explicit Filler(WidgetPtr child) : child_(std::move(child)) {}
    bool selectable() const override { return child_->selectable(); }
    int rows(int width) const override { return child_->rows(width); }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override { return child_->keypress(key); }

private:
    WidgetPtr child_;
};

// A box widget used as a flow widget of fixed height.
class BoxAdapter : public Widget {
public:
    BoxAdapter(WidgetPtr child, int height) : child_(std::move(child)), height_(height) {}
    bool selectable() const override { return child_->selectable(); }
    int rows(int width) const override { return height_; }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override { return child_->keypress(key); }
    const WidgetPtr& child() const { return child_; }

private:
    WidgetPtr child_;
    int height_;
};

// A border of custom characters around the child.
struct BorderChars {
    char32_t tl = U'┌', t = U'─', tr = U'┐', l = U'│', r = U'│', bl = U'└', b = U'─', br = U'┘';
    static BorderChars blank() { return {U' ', U' ', U' ', U' ', U' ', U' ', U' ', U' '}; }
};
class LineBox : public Widget {
public:
    LineBox(WidgetPtr child, BorderChars chars = {}) : child_(std::move(child)), chars_(chars) {}
    bool selectable() const override { return child_->selectable(); }
    int rows(int width) const override { return child_->rows(width - 2) + 2; }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override { return child_->keypress(key); }

private:
    WidgetPtr child_;
    BorderChars chars_;
};

// ---- containers ----

// Children stacked top to bottom. Up and Down move the focus between the
// selectable children when the focused child does not use them.
class Pile : public Widget {
public:
    explicit Pile(std::vector<WidgetPtr> children = {});
    void add(WidgetPtr child);
    const std::vector<WidgetPtr>& contents() const { return children_; }
    bool selectable() const override;
    int rows(int width) const override;
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override;

    // Index of the focused child (-1 when none is selectable).
    int focus_position() const { return focus_; }
    // Focuses child i (answers false when it is not selectable).
    bool set_focus(int i);
    bool focus_next();
    bool focus_previous();

private:
    void fixFocus();
    std::vector<WidgetPtr> children_;
    int focus_ = -1;
};

// Children side by side, `gap` columns apart. A column has a fixed width
// (> 0) or shares the rest (0). Left and Right move the focus.
class Columns : public Widget {
public:
    struct Column {
        WidgetPtr widget;
        int width = 0;
    };
    explicit Columns(std::vector<Column> columns = {}, int gap = 0);
    bool selectable() const override;
    int rows(int width) const override;
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override;
    int focus_position() const { return focus_; }
    bool set_focus(int i);

private:
    std::vector<int> widths(int total) const;
    std::vector<Column> columns_;
    int gap_;
    int focus_ = -1;
};

// Cells of a fixed width in rows, hSep columns and vSep rows apart, each row
// aligned. Left and Right move the focus between selectable cells.
class GridFlow : public Widget {
public:
    GridFlow(std::vector<WidgetPtr> cells, int cellWidth, int hSep, int vSep, Align align);
    const std::vector<WidgetPtr>& contents() const { return cells_; }
    bool selectable() const override;
    int rows(int width) const override;
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override;
    int focus_position() const { return focus_; }
    bool set_focus(int i);

private:
    int perRow(int width) const;
    std::vector<WidgetPtr> cells_;
    int cellWidth_, hSep_, vSep_;
    Align align_;
    int focus_ = -1;
};

// Header and footer rows around a body that takes the rest; keys go to the body.
class Frame : public Widget {
public:
    Frame(WidgetPtr body, WidgetPtr header = nullptr, WidgetPtr footer = nullptr);
    bool selectable() const override { return body_ && body_->selectable(); }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override { return body_ && body_->keypress(key); }
    void set_header(WidgetPtr header) { header_ = std::move(header); }
    void set_body(WidgetPtr body) { body_ = std::move(body); }
    const WidgetPtr& body() const { return body_; }

private:
    WidgetPtr body_, header_, footer_;
};

// A list shown a page at a time when it does not fit into the rows available.
// With more entries than rows: a box of exactly `pageRows` rows showing the
// entries from the first shown one; an empty row; a line with the page
// indicator "  <page> / <pages>  " and, right-aligned in cells 9 wide and 2
// apart, the page buttons (back only off the first page, forward only before
// the last). Otherwise the entries as a plain list. Each entry takes one row.
class PagedList : public Widget {
public:
    PagedList(std::vector<WidgetPtr> entries, std::string backLabel, std::string nextLabel,
              std::string buttonStyle = "button normal", std::string buttonFocusStyle = "button select");
    // Sets the rows of a page (at least 1) and goes back to the first page.
    void setPageRows(int rows);
    int pageRows() const { return pageRows_; }
    bool paged() const { return entries_.size() > static_cast<std::size_t>(pageRows_); }
    std::size_t firstShown() const { return first_; }
    int currentPage() const;
    int pageCount() const;
    // "  1 / 2  "
    std::string indicator() const;
    void nextPage();
    void previousPage();
    const std::vector<WidgetPtr>& entries() const { return entries_; }

    bool selectable() const override { return inner_->selectable(); }
    int rows(int width) const override { return inner_->rows(width); }
    void render(CellGrid& grid, const Rect& area, StyleId style, bool focus) override;
    bool keypress(Key key) override;

private:
    void rebuild(bool focusButtons);
    std::vector<WidgetPtr> entries_;
    std::string backLabel_, nextLabel_, buttonStyle_, buttonFocusStyle_;
    int pageRows_ = 1 << 20;
    std::size_t first_ = 0;
    std::shared_ptr<Pile> inner_;
};

}  // namespace dzv::tui
