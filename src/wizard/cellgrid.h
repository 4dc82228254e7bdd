// An in-memory grid of character cells: what the console views draw into.
//
// Widgets render into a CellGrid; a terminal back end copies the grid to the
// screen, and tests read it back as text and styles without a terminal.
// Every cell holds one character (a Unicode code point, one column wide) and
// a style, named as in the palettes ("body bg", "edit active", ...) and kept
// as a small interned number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dzv {

using StyleId = std::uint16_t;

// The number of a style name (interned once; thread-safe). Style 0 is "".
StyleId styleId(std::string_view name);
// The name of an interned style.
std::string styleName(StyleId id);

// UTF-8 <-> code points. Malformed bytes become U+FFFD.
std::u32string utf8ToU32(std::string_view text);
std::string u32ToUtf8(std::u32string_view text);

struct Cell {
    char32_t ch = U' ';
    StyleId style = 0;
    bool operator==(const Cell&) const = default;
};

struct Rect {
    int top = 0;
    int left = 0;
    int width = 0;
    int height = 0;
};

class CellGrid {
public:
    CellGrid() = default;
    CellGrid(int rows, int cols);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Resizes and clears to blanks of style 0.
    void resize(int rows, int cols);

    // Out-of-grid positions are ignored (writes) or answer a blank (reads).
    const Cell& at(int row, int col) const;
    void set(int row, int col, Cell cell);
    // Writes text from (row, col), clipped to `maxWidth` columns (and the grid);
    // answers the number of columns written.
    int put(int row, int col, std::u32string_view text, StyleId style, int maxWidth = -1);
    int put(int row, int col, std::string_view utf8, StyleId style, int maxWidth = -1);
    // Fills a rectangle (clipped to the grid).
    void fill(const Rect& r, char32_t ch, StyleId style);

    // One row as UTF-8 text (trailing blanks kept), and the whole grid joined by "\n".
    std::string rowText(int row) const;
    std::string text() const;
    // The style name of one cell.
    std::string styleAt(int row, int col) const;
    // Position (row, column) of the first occurrence of `needle` (UTF-8), if any.
    std::optional<std::pair<int, int>> find(std::string_view needle) const;
    // True when some row holds `needle`.
    bool contains(std::string_view needle) const { return find(needle).has_value(); }

    // The cursor the focused edit asks for, if any.
    std::optional<std::pair<int, int>> cursor;

private:
    int rows_ = 0;
    int cols_ = 0;
    std::vector<Cell> cells_;
};

}  // namespace dzv
