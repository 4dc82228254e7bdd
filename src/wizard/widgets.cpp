/*
 * Lays out and draws a tree of text-terminal widgets into a CellGrid and routes key presses
 * through it. renderTree clears the grid and the cursor, then asks the root to render into the
 * whole grid; each container splits its Rect among its children, clipping with sub(), and passes
 * focus down only to its focused child. A focused input leaf sets grid.cursor, so the last focused
 * leaf drawn decides where the cursor shows. Keys go to the focused child first; a container moves
 * focus with the arrow keys only when the child returns false. PagedList rebuilds an inner Pile on
 * every page change, so button callbacks can replace the very widget that is handling the key.
 */
#include "wizard/widgets.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace dzv::tui {

namespace {

int clampNonNeg(int v) { return v < 0 ? 0 : v; }

// When the content is as wide as the space or wider, the offset is 0, so any overflow is cut on
// the right. For example, Center with avail 10 and used 3 gives 3, and Right gives 7.
int alignOffset(Align align, int avail, int used) {
    if (used >= avail) return 0;
    switch (align) {
        case Align::Center:
            return (avail - used) / 2;
        case Align::Right:
            return avail - used;
        default:
            return 0;
    }
}

// Height of a child in a container, clipped to what is left.
Rect sub(const Rect& area, int dy, int dx, int height, int width) {
    Rect r{area.top + dy, area.left + dx, width, height};
    // Both clips stop at the container's bottom and right edges, and clampNonNeg keeps a child
    // that starts past an edge at size 0 rather than negative.
    if (r.top + r.height > area.top + area.height) r.height = clampNonNeg(area.top + area.height - r.top);
    if (r.left + r.width > area.left + area.width) r.width = clampNonNeg(area.left + area.width - r.left);
    return r;
}

}  // namespace

void renderTree(Widget& root, CellGrid& grid, StyleId style) {
    // The cursor is cleared first, so only a focused leaf that renders this frame can place it.
    // Otherwise the cursor stays hidden.
    grid.cursor.reset();
    Rect all{0, 0, grid.cols(), grid.rows()};
    grid.fill(all, U' ', style);
    // The root is always rendered as focused, so focus flows down from here through each
    // container's focused child.
    root.render(grid, all, style, true);
}

// ---- Text ----

Text::Text(std::string text, Align align) : text_(std::move(text)), align_(align) {}

void Text::set_text(std::string text) { text_ = std::move(text); }

void Text::set_style(std::string style) {
    // An empty name drops the override, and render then uses the style handed down by its parent.
    if (style.empty())
        style_.reset();
    else
        style_ = styleId(style);
}

std::vector<std::u32string> Text::lines(int width) const {
    std::vector<std::u32string> out;
    // Widths of zero or less are treated as 1, so wrapping always moves forward.
    if (width <= 0) width = 1;
    std::u32string all = utf8ToU32(text_);
    std::size_t start = 0;
    while (true) {
        std::size_t nl = all.find(U'\n', start);
        // Each '\n' starts a new paragraph that is wrapped on its own. A trailing newline yields a
        // final empty line.
        std::u32string para =
            all.substr(start, nl == std::u32string::npos ? std::u32string::npos : nl - start);
        // Word wrap: break at the last blank that fits, else hard.
        while (static_cast<int>(para.size()) > width) {
            // rfind looks for a blank at index width or before it, and the blank is dropped from
            // both pieces. For example, "hello world" at width 8 finds the blank at 5 and gives
            // "hello" and "world". A blank at index 0 or no blank at all gives a hard cut at
            // width.
            std::size_t cut = para.rfind(U' ', width);
            if (cut == std::u32string::npos || cut == 0) {
                out.push_back(para.substr(0, width));
                para.erase(0, width);
            } else {
                out.push_back(para.substr(0, cut));
                para.erase(0, cut + 1);
            }
        }
        // The leftover of each paragraph is pushed even when empty, so an empty text still gives
        // one line and rows() is never 0.
        out.push_back(para);
        if (nl == std::u32string::npos) break;
        start = nl + 1;
    }
    return out;
}

int Text::rows(int width) const { return static_cast<int>(lines(width).size()); }

void Text::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    StyleId s = style_.value_or(style);
    grid.fill(area, U' ', s);
    auto ls = lines(area.width);
    // Lines beyond the area's height are dropped. Each line is aligned within the full area width.
    for (int i = 0; i < static_cast<int>(ls.size()) && i < area.height; ++i) {
        int w = static_cast<int>(ls[i].size());
        grid.put(area.top + i, area.left + alignOffset(align_, area.width, w), ls[i], s, area.width);
    }
}

// ---- Edit ----

Edit::Edit(std::string caption, std::string text, char32_t mask) : caption_(std::move(caption)), mask_(mask) {
    set_edit_text(text);
}

void Edit::set_caption(std::string caption) { caption_ = std::move(caption); }

void Edit::set_edit_text(const std::string& text) {
    text_ = utf8ToU32(text);
    // Setting the text puts the cursor at its end.
    pos_ = text_.size();
}

std::string Edit::edit_text() const { return u32ToUtf8(text_); }

void Edit::set_edit_pos(std::size_t pos) { pos_ = std::min(pos, text_.size()); }

void Edit::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    if (area.height <= 0 || area.width <= 0) return;
    std::u32string cap = utf8ToU32(caption_);
    // The caption is drawn first, and put's result is used as the columns it took. The text gets
    // whatever width is left.
    int capW = grid.put(area.top, area.left, cap, style, area.width);
    int avail = area.width - capW;
    if (avail <= 0) return;
    // With a mask, each character is drawn as the mask character, so the shown length matches the
    // text and the cursor arithmetic below still holds.
    std::u32string shown = mask_ ? std::u32string(text_.size(), mask_) : text_;
    // Scroll so that the cursor (which may sit after the last character) is visible.
    int offset = 0;
    // For example, with avail 5 and pos_ 7, offset is 3, so characters 3 to 6 are shown and the
    // cursor lands on the last column, capW + 4.
    if (static_cast<int>(pos_) >= avail) offset = static_cast<int>(pos_) - avail + 1;
    grid.put(area.top, area.left + capW,
             std::u32string_view(shown).substr(std::min<std::size_t>(offset, shown.size())), style, avail);
    if (focus) grid.cursor = std::make_pair(area.top, area.left + capW + static_cast<int>(pos_) - offset);
}

// Keys this edit cannot use return false. For example, LEFT at position 0 or RIGHT at the end lets
// an enclosing Columns or Pile move focus instead.
bool Edit::keypress(Key key) {
    if (keys::printable(key)) {
        char32_t ch = static_cast<char32_t>(key);
        // A character refused by validChar is reported as unhandled.
        if (!validChar(ch)) return false;
        text_.insert(text_.begin() + pos_, ch);
        ++pos_;
        // afterInsert is a hook run only after a typed character, not after deletions or
        // set_edit_text.
        afterInsert();
        return true;
    }
    switch (key) {
        case keys::BACKSPACE:
            if (pos_ == 0) return false;
            text_.erase(pos_ - 1, 1);
            --pos_;
            return true;
        case keys::DELETE:
            if (pos_ >= text_.size()) return false;
            text_.erase(pos_, 1);
            return true;
        case keys::LEFT:
            if (pos_ == 0) return false;
            --pos_;
            return true;
        case keys::RIGHT:
            if (pos_ >= text_.size()) return false;
            ++pos_;
            return true;
        case keys::HOME:
            pos_ = 0;
            return true;
        case keys::END:
            pos_ = text_.size();
            return true;
        default:
            return false;
    }
}

// ---- IntEdit ----

IntEdit::IntEdit(std::string caption, std::string text) : Edit(std::move(caption)) {
    // The initial text keeps only characters accepted by validChar, and the cursor goes to the
    // end. afterInsert is not run here, so leading zeros in the initial text stay.
    std::u32string digits;
    for (char32_t c : utf8ToU32(text))
        if (validChar(c)) digits.push_back(c);
    text_ = digits;
    pos_ = text_.size();
}

void IntEdit::afterInsert() {
    // After each typed character, leading zeros are stripped and the cursor is moved back by one
    // for each, so it stays on the same digit. Typing 0 into an empty field therefore leaves it
    // empty.
    while (pos_ > 0 && !text_.empty() && text_[0] == U'0') {
        text_.erase(0, 1);
        --pos_;
    }
}

long long IntEdit::value() const {
    std::string s = edit_text();
    // An empty field reads as 0.
    if (s.empty()) return 0;
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too large for long long gives LLONG_MAX. Any other parse failure, or characters
    // left after the number, gives 0.
    if (ec == std::errc::result_out_of_range) return LLONG_MAX;
    if (ec != std::errc() || p != s.data() + s.size()) return 0;
    return v;
}

// ---- CheckBox ----

CheckBox::CheckBox(std::string label, bool state, Callback onChange)
    : onChange(std::move(onChange)), label_(std::move(label)), state_(state) {}

// The label wraps in the width left after the four-column "[X] " prefix, with at least 1 column.
int CheckBox::rows(int width) const { return Text(label_).rows(std::max(1, width - 4)); }

void CheckBox::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    if (area.height <= 0) return;
    grid.put(area.top, area.left, std::string(state_ ? "[X] " : "[ ] "), style, area.width);
    if (area.width > 4) Text(label_).render(grid, sub(area, 0, 4, area.height, area.width - 4), style, false);
    // The cursor sits on the mark column between the brackets.
    if (focus) grid.cursor = std::make_pair(area.top, area.left + 1);
}

bool CheckBox::keypress(Key key) {
    // Only Enter and space toggle. Any other key returns false, so it reaches the enclosing
    // container.
    if (key != keys::ENTER && key != U' ') return false;
    toggle_state();
    return true;
}

void CheckBox::set_state(bool state, bool doCallback) {
    // While ignore_ is set, or when the state would not change, nothing happens and no callback
    // runs.
    if (ignore_ || state == state_) return;
    state_ = state;
    if (doCallback && onChange) onChange(*this, state);
}

void CheckBox::set_label(std::string label) { label_ = std::move(label); }

// ---- RadioButton ----

std::optional<std::size_t> RadioGroup::selected() const {
    // The first button that is on, in the order the buttons joined the group, or none.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i]->state()) return i;
    return std::nullopt;
}

RadioButton::RadioButton(RadioGroupPtr group, std::string label, bool state, Callback onChange)
    : onChange(std::move(onChange)), group_(std::move(group)), label_(std::move(label)) {
    // Each button registers itself in the shared group and removes itself in the destructor. The
    // group's list therefore holds only live buttons.
    group_->buttons.push_back(this);
    // An initial true state switches the group's other buttons off without calling any callbacks.
    if (state) set_state(true, false);
}

RadioButton::~RadioButton() {
    auto& b = group_->buttons;
    b.erase(std::remove(b.begin(), b.end(), this), b.end());
}

int RadioButton::rows(int width) const { return Text(label_).rows(std::max(1, width - 4)); }

void RadioButton::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    if (area.height <= 0) return;
    grid.put(area.top, area.left, std::string(state_ ? "(X) " : "( ) "), style, area.width);
    if (area.width > 4) Text(label_).render(grid, sub(area, 0, 4, area.height, area.width - 4), style, false);
    if (focus) grid.cursor = std::make_pair(area.top, area.left + 1);
}

bool RadioButton::keypress(Key key) {
    if (key != keys::ENTER && key != U' ') return false;
    // A keypress only ever turns a button on. It is switched off only when another button in the
    // group is chosen.
    set_state(true);
    return true;
}

void RadioButton::set_state(bool state, bool doCallback) {
    if (state == state_) return;
    // state_ is set before the loop, so when the other buttons are switched off they do not reach
    // this button again. Their off callbacks run before this button's on callback, and the early
    // return means only buttons that were on actually change.
    state_ = state;
    if (state)
        for (RadioButton* other : group_->buttons)
            if (other != this) other->set_state(false, doCallback);
    if (doCallback && onChange) onChange(*this, state);
}

// ---- Button ----

Button::Button(std::string label, Callback onClick) : onClick(std::move(onClick)), label_(std::move(label)) {}

void Button::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    Text(label_, Align::Center).render(grid, area, style, false);
    if (focus && area.height > 0) {
        int w = static_cast<int>(utf8ToU32(label_).size());
        // The cursor goes on the first character of the centred label, using the same offset the
        // Text draw used.
        grid.cursor = std::make_pair(area.top, area.left + alignOffset(Align::Center, area.width, w));
    }
}

bool Button::keypress(Key key) {
    if (key != keys::ENTER && key != U' ') return false;
    if (onClick) onClick(*this);
    return true;
}

// ---- ProgressBar ----

ProgressBar::ProgressBar(std::string normalStyle, std::string completeStyle, double current, double done)
    : normal_(styleId(normalStyle)), complete_(styleId(completeStyle)), current_(current), done_(done) {}

// The value is kept between 0 and done_.
void ProgressBar::set_completion(double current) { current_ = std::clamp(current, 0.0, done_); }

void ProgressBar::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', normal_);
    if (area.height <= 0 || area.width <= 0) return;
    // A done_ of 0 or less shows 0 %.
    double frac = done_ > 0 ? std::clamp(current_ / done_, 0.0, 1.0) : 0.0;
    // For example, current 3 of done 8 on 20 columns gives frac 0.375, 8 filled cells (lround of
    // 7.5), and the label "38 %".
    int full = static_cast<int>(std::lround(frac * area.width));
    grid.fill(Rect{area.top, area.left, full, 1}, U' ', complete_);
    std::string label = std::to_string(static_cast<int>(std::lround(frac * 100))) + " %";
    int off = alignOffset(Align::Center, area.width, static_cast<int>(label.size()));
    for (int i = 0; i < static_cast<int>(label.size()) && off + i < area.width; ++i) {
        int x = area.left + off + i;
        // Each label character keeps the style of the cell under it, so the part over the filled
        // run shows in the complete style.
        grid.set(area.top, x, Cell{static_cast<char32_t>(label[i]), grid.at(area.top, x).style});
    }
}

// ---- Divider, SolidFill ----

void Divider::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    // Only the top row of the area gets the divider character. Any rows below stay blank.
    if (area.height > 0) grid.fill(Rect{area.top, area.left, area.width, 1}, ch_, style);
}

void SolidFill::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, ch_, style);
}

// ---- AttrMap ----

AttrMap::AttrMap(WidgetPtr child, std::string style, std::string focusStyle)
    : child_(std::move(child)), style_(styleId(style)) {
    if (!focusStyle.empty()) focusStyle_ = styleId(focusStyle);
}

void AttrMap::set_style(std::string style) { style_ = styleId(style); }

void AttrMap::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    // The focus style is used only while focused, and only when one was given. The chosen style
    // replaces the parent's for the whole subtree.
    StyleId s = (focus && focusStyle_) ? *focusStyle_ : style_;
    grid.fill(area, U' ', s);
    child_->render(grid, area, s, focus);
}

// ---- Padding ----

Padding::Padding(WidgetPtr child, Align align, int width, int left, int right)
    : child_(std::move(child)), align_(align), width_(width), left_(left), right_(right) {}

Rect Padding::inner(const Rect& area) const {
    int avail = clampNonNeg(area.width - left_ - right_);
    // A negative width_ means the child takes all the width left between the margins. For example,
    // a width of 40 with margins 2 and 2 and width_ 20 centred gives avail 36, w 20 and a left
    // edge at area.left + 10.
    int w = width_ < 0 ? avail : std::min(width_, avail);
    return Rect{area.top, area.left + left_ + alignOffset(align_, avail, w), w, area.height};
}

// The row count is taken at the inner width, since that is what the child wraps in.
int Padding::rows(int width) const { return child_->rows(inner(Rect{0, 0, width, 0}).width); }

void Padding::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    child_->render(grid, inner(area), style, focus);
}

// ---- Filler, BoxAdapter, LineBox ----

void Filler::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    // The child gets its own row count at the top of the area, capped by the area's height.
    int h = std::min(child_->rows(area.width), area.height);
    child_->render(grid, Rect{area.top, area.left, area.width, h}, style, focus);
}

void BoxAdapter::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    // The child gets a fixed height_ rows, capped by the area, whatever its own row count is.
    child_->render(grid, Rect{area.top, area.left, area.width, std::min(height_, area.height)}, style, focus);
}

void LineBox::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    // An area smaller than 2 by 2 cannot hold a border, so neither the border nor the child is
    // drawn.
    if (area.width < 2 || area.height < 2) return;
    int r = area.left + area.width - 1, b = area.top + area.height - 1;
    for (int x = area.left + 1; x < r; ++x) {
        grid.set(area.top, x, {chars_.t, style});
        grid.set(b, x, {chars_.b, style});
    }
    for (int y = area.top + 1; y < b; ++y) {
        grid.set(y, area.left, {chars_.l, style});
        grid.set(y, r, {chars_.r, style});
    }
    // Corners are drawn after the edges so they are not overwritten.
    grid.set(area.top, area.left, {chars_.tl, style});
    grid.set(area.top, r, {chars_.tr, style});
    grid.set(b, area.left, {chars_.bl, style});
    grid.set(b, r, {chars_.br, style});
    child_->render(grid, Rect{area.top + 1, area.left + 1, area.width - 2, area.height - 2}, style, focus);
}

// ---- Pile ----

Pile::Pile(std::vector<WidgetPtr> children) : children_(std::move(children)) { fixFocus(); }

void Pile::add(WidgetPtr child) {
    children_.push_back(std::move(child));
    fixFocus();
}

void Pile::fixFocus() {
    // Focus is kept when it still points at a selectable child. Otherwise it moves to the first
    // selectable child, or to -1 when there is none. render and keypress both call this, because a
    // child's selectability can change after it is added.
    if (focus_ >= 0 && focus_ < static_cast<int>(children_.size()) && children_[focus_]->selectable()) return;
    focus_ = -1;
    for (int i = 0; i < static_cast<int>(children_.size()); ++i)
        if (children_[i]->selectable()) {
            focus_ = i;
            return;
        }
}

bool Pile::selectable() const {
    return std::any_of(children_.begin(), children_.end(),
                       [](const WidgetPtr& w) { return w->selectable(); });
}

int Pile::rows(int width) const {
    int n = 0;
    for (const auto& c : children_) n += c->rows(width);
    return n;
}

void Pile::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    fixFocus();
    grid.fill(area, U' ', style);
    std::vector<int> heights;
    int total = 0;
    for (const auto& c : children_) {
        heights.push_back(c->rows(area.width));
        total += heights.back();
    }
    // When everything does not fit, skip whole children from the top until the focused one shows.
    std::size_t first = 0;
    // For example, with heights 3, 4 and 5, an area 8 rows high and focus_ 2, the first two
    // children are skipped (12 goes to 9 and then 5). The focused child is then drawn from the
    // top.
    if (total > area.height && focus_ >= 0) {
        int upToFocus = 0;
        for (int i = 0; i <= focus_; ++i) upToFocus += heights[i];
        while (upToFocus > area.height && static_cast<int>(first) < focus_) upToFocus -= heights[first++];
    }
    int y = 0;
    // Children that start below the area are not drawn. A child that crosses the bottom edge is
    // clipped by sub.
    for (std::size_t i = first; i < children_.size() && y < area.height; ++i) {
        Rect r = sub(area, y, 0, heights[i], area.width);
        children_[i]->render(grid, r, style, focus && static_cast<int>(i) == focus_);
        y += heights[i];
    }
}

bool Pile::set_focus(int i) {
    // An index out of range, or a child that cannot take focus, leaves focus unchanged and returns
    // false.
    if (i < 0 || i >= static_cast<int>(children_.size()) || !children_[i]->selectable()) return false;
    focus_ = i;
    return true;
}

bool Pile::focus_next() {
    // Unselectable children are skipped. At the last selectable child this returns false, so an
    // enclosing container can use the key.
    for (int i = focus_ + 1; i < static_cast<int>(children_.size()); ++i)
        if (set_focus(i)) return true;
    return false;
}

bool Pile::focus_previous() {
    for (int i = focus_ - 1; i >= 0; --i)
        if (set_focus(i)) return true;
    return false;
}

bool Pile::keypress(Key key) {
    fixFocus();
    if (focus_ < 0) return false;
    // The focused child gets the key first. UP and DOWN move focus only when the child does not
    // use them.
    if (children_[focus_]->keypress(key)) return true;
    if (key == keys::DOWN) return focus_next();
    if (key == keys::UP) return focus_previous();
    return false;
}

// ---- Columns ----

Columns::Columns(std::vector<Column> columns, int gap) : columns_(std::move(columns)), gap_(gap) {
    // Focus starts on the first selectable column.
    for (int i = 0; i < static_cast<int>(columns_.size()); ++i)
        if (columns_[i].widget->selectable()) {
            focus_ = i;
            break;
        }
}

bool Columns::selectable() const {
    return std::any_of(columns_.begin(), columns_.end(),
                       [](const Column& c) { return c.widget->selectable(); });
}

std::vector<int> Columns::widths(int total) const {
    std::vector<int> w(columns_.size(), 0);
    if (columns_.empty()) return w;
    int fixed = 0, weights = 0;
    for (const auto& c : columns_) {
        if (c.width > 0)
            fixed += c.width;
        else
            ++weights;
    }
    // Fixed columns and the gaps are taken first, and weighted columns share the rest. The last
    // weighted column also takes the remainder. For example, a total of 31 with one fixed column
    // of 6, two weighted columns and gap 1 gives rest 23, split 11 and 12.
    int rest = clampNonNeg(total - fixed - gap_ * static_cast<int>(columns_.size() - 1));
    int given = 0, seen = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].width > 0) {
            w[i] = columns_[i].width;
        } else {
            ++seen;
            int share = seen == weights ? rest - given : rest / weights;
            w[i] = share;
            given += share;
        }
    }
    return w;
}

int Columns::rows(int width) const {
    auto w = widths(width);
    // The row count is at least 1, and each column wraps in its own width, with at least 1 column.
    int n = 1;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        n = std::max(n, columns_[i].widget->rows(std::max(1, w[i])));
    return n;
}

void Columns::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    auto w = widths(area.width);
    int x = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // Columns that would start past the right edge are not drawn. A column crossing the edge
        // is clipped by sub.
        if (x >= area.width) break;
        columns_[i].widget->render(grid, sub(area, 0, x, area.height, w[i]), style,
                                   focus && static_cast<int>(i) == focus_);
        x += w[i] + gap_;
    }
}

bool Columns::set_focus(int i) {
    if (i < 0 || i >= static_cast<int>(columns_.size()) || !columns_[i].widget->selectable()) return false;
    focus_ = i;
    return true;
}

bool Columns::keypress(Key key) {
    if (focus_ < 0) return false;
    if (columns_[focus_].widget->keypress(key)) return true;
    // LEFT and RIGHT move to the nearest selectable column, and only when the focused column did
    // not use the key.
    if (key == keys::RIGHT) {
        for (int i = focus_ + 1; i < static_cast<int>(columns_.size()); ++i)
            if (set_focus(i)) return true;
    } else if (key == keys::LEFT) {
        for (int i = focus_ - 1; i >= 0; --i)
            if (set_focus(i)) return true;
    }
    return false;
}

// ---- GridFlow ----

GridFlow::GridFlow(std::vector<WidgetPtr> cells, int cellWidth, int hSep, int vSep, Align align)
    : cells_(std::move(cells)), cellWidth_(cellWidth), hSep_(hSep), vSep_(vSep), align_(align) {
    for (int i = 0; i < static_cast<int>(cells_.size()); ++i)
        if (cells_[i]->selectable()) {
            focus_ = i;
            break;
        }
}

bool GridFlow::selectable() const {
    return std::any_of(cells_.begin(), cells_.end(), [](const WidgetPtr& w) { return w->selectable(); });
}

// Each cell after the first needs its width plus hSep, hence the extra hSep in the numerator. For
// example, a width of 20 with cells of 9 and hSep 2 gives 22 / 11 = 2 cells per line, and always
// at least 1.
int GridFlow::perRow(int width) const { return std::max(1, (width + hSep_) / (cellWidth_ + hSep_)); }

int GridFlow::rows(int width) const {
    if (cells_.empty()) return 1;
    int n = perRow(width);
    int lines = (static_cast<int>(cells_.size()) + n - 1) / n;
    // For example, 5 cells at 2 per line with vSep 1 give 3 lines and 2 separator rows, so 5 rows.
    return lines + (lines - 1) * vSep_;
}

void GridFlow::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    int n = perRow(area.width);
    int count = static_cast<int>(cells_.size());
    for (int line = 0; line * n < count; ++line) {
        // Each line is aligned on its own, so a shorter last line can sit right or centre while
        // the full lines span the width.
        int inLine = std::min(n, count - line * n);
        int used = inLine * cellWidth_ + (inLine - 1) * hSep_;
        int x = alignOffset(align_, area.width, used);
        int y = line * (1 + vSep_);
        if (y >= area.height) break;
        for (int k = 0; k < inLine; ++k) {
            int i = line * n + k;
            // Each cell is one row high and cellWidth_ columns wide.
            cells_[i]->render(grid, sub(area, y, x, 1, cellWidth_), style, focus && i == focus_);
            x += cellWidth_ + hSep_;
        }
    }
}

bool GridFlow::set_focus(int i) {
    if (i < 0 || i >= static_cast<int>(cells_.size()) || !cells_[i]->selectable()) return false;
    focus_ = i;
    return true;
}

bool GridFlow::keypress(Key key) {
    if (focus_ < 0) return false;
    if (cells_[focus_]->keypress(key)) return true;
    if (key == keys::RIGHT) {
        for (int i = focus_ + 1; i < static_cast<int>(cells_.size()); ++i)
            if (set_focus(i)) return true;
    } else if (key == keys::LEFT) {
        for (int i = focus_ - 1; i >= 0; --i)
            if (set_focus(i)) return true;
    }
    return false;
}

// ---- Frame ----

Frame::Frame(WidgetPtr body, WidgetPtr header, WidgetPtr footer)
    : body_(std::move(body)), header_(std::move(header)), footer_(std::move(footer)) {}

void Frame::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    grid.fill(area, U' ', style);
    int top = 0, bottom = 0;
    if (header_) {
        // The header takes its rows first, the footer gets what is left, and the body gets the
        // rest. Only the body can receive focus.
        top = std::min(header_->rows(area.width), area.height);
        header_->render(grid, Rect{area.top, area.left, area.width, top}, style, false);
    }
    if (footer_) {
        bottom = std::min(footer_->rows(area.width), area.height - top);
        footer_->render(grid, Rect{area.top + area.height - bottom, area.left, area.width, bottom}, style,
                        false);
    }
    if (body_)
        body_->render(grid,
                      Rect{area.top + top, area.left, area.width, clampNonNeg(area.height - top - bottom)},
                      style, focus);
}

// ---- PagedList ----

PagedList::PagedList(std::vector<WidgetPtr> entries, std::string backLabel, std::string nextLabel,
                     std::string buttonStyle, std::string buttonFocusStyle)
    : entries_(std::move(entries)),
      backLabel_(std::move(backLabel)),
      nextLabel_(std::move(nextLabel)),
      buttonStyle_(std::move(buttonStyle)),
      buttonFocusStyle_(std::move(buttonFocusStyle)) {
    // The inner pile is built at once, so render and keypress always have one to use.
    rebuild(false);
}

void PagedList::setPageRows(int rows) {
    pageRows_ = std::max(1, rows);
    // A new page size goes back to the first page.
    first_ = 0;
    rebuild(false);
}

// This equals first_ / pageRows_ + 1, since first_ only ever moves in whole pages from 0.
int PagedList::currentPage() const { return static_cast<int>((first_ + 1 + pageRows_ - 1) / pageRows_); }

int PagedList::pageCount() const {
    return static_cast<int>((entries_.size() + static_cast<std::size_t>(pageRows_) - 1) / pageRows_);
}

std::string PagedList::indicator() const {
    return "  " + std::to_string(currentPage()) + " / " + std::to_string(pageCount()) + "  ";
}

void PagedList::nextPage() {
    // On the last page the start stays where it is. The inner pile is still rebuilt, with focus on
    // the buttons.
    if (first_ + pageRows_ < entries_.size()) first_ += pageRows_;
    rebuild(true);
}

void PagedList::previousPage() {
    first_ = first_ >= static_cast<std::size_t>(pageRows_) ? first_ - pageRows_ : 0;
    rebuild(true);
}

void PagedList::rebuild(bool focusButtons) {
    if (!paged()) {
        // Without paging, all entries go in one plain pile with no buttons or indicator.
        inner_ = std::make_shared<Pile>(entries_);
        return;
    }
    std::vector<WidgetPtr> shown(entries_.begin() + first_,
                                 entries_.begin() + std::min(entries_.size(), first_ + pageRows_));
    // The page's pile is boxed to pageRows_ rows, so the button line stays at the same height on a
    // short last page.
    auto box = std::make_shared<BoxAdapter>(std::make_shared<Pile>(shown), pageRows_);
    std::vector<WidgetPtr> buttons;
    bool first = first_ == 0;
    // Back is offered except on the first page, and Next except on the last.
    bool last = first_ + pageRows_ >= entries_.size();
    if (!first)
        buttons.push_back(std::make_shared<AttrMap>(
            std::make_shared<Button>(backLabel_, [this](Button&) { previousPage(); }), buttonStyle_,
            buttonFocusStyle_));
    if (!last)
        buttons.push_back(
            std::make_shared<AttrMap>(std::make_shared<Button>(nextLabel_, [this](Button&) { nextPage(); }),
                                      buttonStyle_, buttonFocusStyle_));
    std::string ind = indicator();
    // The buttons are 9 columns wide with 2 columns between them, aligned right. When only one
    // button is present, the GridFlow constructor already focuses it.
    auto grid = std::make_shared<GridFlow>(buttons, 9, 2, 0, Align::Right);
    // Stay on the button that was pressed when it is still there.
    if (focusButtons && buttons.size() == 2) grid->set_focus(1);
    auto line = std::make_shared<Columns>(
        std::vector<Columns::Column>{{std::make_shared<Text>(ind), static_cast<int>(utf8ToU32(ind).size())},
                                     {grid, 0}},
        0);
    // Focus goes to the button column. When the grid has no selectable button this fails and the
    // constructor's choice stays.
    line->set_focus(1);
    inner_ = std::make_shared<Pile>(std::vector<WidgetPtr>{box, std::make_shared<Text>(""), line});
    // After a page change, or when the page's entries cannot take focus, focus goes to the button
    // line rather than the entries.
    if (focusButtons || !box->selectable()) inner_->set_focus(2);
}

bool PagedList::keypress(Key key) {
    // A page button's click replaces the inner pile while it is still handling the key.
    auto keep = inner_;
    // The copy keeps the pile whose button is running alive until the key has been fully handled,
    // even if rebuild replaces inner_ meanwhile.
    return keep->keypress(key);
}

void PagedList::render(CellGrid& grid, const Rect& area, StyleId style, bool focus) {
    // Keep the pile alive while a page button's click replaces it.
    auto keep = inner_;
    keep->render(grid, area, style, focus);
}

}  // namespace dzv::tui
