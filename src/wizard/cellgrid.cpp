/*
 * Holds a process-wide table of style names, a UTF-8 converter pair and CellGrid, which stores
 * Cells row-major in one vector. Writes go through set, which drops positions outside the grid.
 * put converts text to code points and fills one cell per code point. rowText, text and find read
 * cells back through at, which answers a shared blank outside the grid.
 */
#include "wizard/cellgrid.h"

#include <mutex>
#include <stdexcept>

namespace dzv {

namespace {
// One mutex guards the names vector for both styleId and styleName.
std::mutex& styleMu() {
    static std::mutex mu;
    return mu;
}
std::vector<std::string>& styleNames() {
    // Index 0 is filled in advance, so the default Cell style 0 names "".
    static std::vector<std::string> names{""};
    return names;
}
}  // namespace

StyleId styleId(std::string_view name) {
    std::lock_guard lk(styleMu());
    auto& names = styleNames();
    // The search is linear. The first call with a name appends it, and later calls answer the same
    // index.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<StyleId>(i);
    // The table is capped at 0xFFFF entries, so the largest index, 0xFFFE, fits a StyleId.
    if (names.size() >= 0xFFFF) throw std::length_error("too many console styles");
    names.emplace_back(name);
    return static_cast<StyleId>(names.size() - 1);
}

std::string styleName(StyleId id) {
    std::lock_guard lk(styleMu());
    auto& names = styleNames();
    // An unknown id answers "", the same as style 0.
    return id < names.size() ? names[id] : std::string();
}

std::u32string utf8ToU32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The sequence length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is
        // 3 and 11110xxx is 4; anything else gives 0. For example, 0xC3 >> 5 is 6, so it starts a
        // 2-byte sequence.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A bad lead byte or a truncated sequence yields one U+FFFD and advances a single byte, so
        // the following bytes are examined again.
        if (len == 0 || i + len > s.size()) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) {
                ok = false;
                break;
            }
            // C3 A9 builds (0x03 << 6) | 0x29 = 0xE9, which is "é".
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Values above U+10FFFF and surrogates also become one U+FFFD per lead byte.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string u32ToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC gives 0xE2, then 0x80 | 0x02 = 0x82, then 0x80 | 0x2C = 0xAC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

CellGrid::CellGrid(int rows, int cols) { resize(rows, cols); }

void CellGrid::resize(int rows, int cols) {
    // Negative sizes clamp to 0. Resizing drops all content and the cursor.
    rows_ = rows < 0 ? 0 : rows;
    cols_ = cols < 0 ? 0 : cols;
    cells_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), Cell{});
    cursor.reset();
}

const Cell& CellGrid::at(int row, int col) const {
    // One static blank is shared, so the returned reference stays valid for the program's
    // lifetime.
    static const Cell blank{};
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return blank;
    // Row-major indexing: with 3 columns, (1, 2) is cell 5.
    return cells_[static_cast<std::size_t>(row) * cols_ + col];
}

void CellGrid::set(int row, int col, Cell cell) {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return;
    cells_[static_cast<std::size_t>(row) * cols_ + col] = cell;
}

int CellGrid::put(int row, int col, std::u32string_view text, StyleId style, int maxWidth) {
    int n = 0;
    for (char32_t ch : text) {
        // A negative maxWidth means no limit. n also counts characters that fall beyond the grid
        // edge, because set drops them silently.
        if (maxWidth >= 0 && n >= maxWidth) break;
        // Control characters never reach the terminal.
        if (ch < 0x20 || ch == 0x7F) ch = U' ';
        set(row, col + n, Cell{ch, style});
        ++n;
    }
    return n;
}

int CellGrid::put(int row, int col, std::string_view utf8, StyleId style, int maxWidth) {
    return put(row, col, utf8ToU32(utf8), style, maxWidth);
}

// A zero or negative width or height writes nothing, and cells outside the grid are dropped by
// set.
void CellGrid::fill(const Rect& r, char32_t ch, StyleId style) {
    for (int y = r.top; y < r.top + r.height; ++y)
        for (int x = r.left; x < r.left + r.width; ++x) set(y, x, Cell{ch, style});
}

std::string CellGrid::rowText(int row) const {
    std::u32string line;
    for (int c = 0; c < cols_; ++c) line.push_back(at(row, c).ch);
    return u32ToUtf8(line);
}

std::string CellGrid::text() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) {
        // Rows are joined by "\n" with no trailing newline.
        if (r) out += "\n";
        out += rowText(r);
    }
    return out;
}

std::string CellGrid::styleAt(int row, int col) const { return styleName(at(row, col).style); }

std::optional<std::pair<int, int>> CellGrid::find(std::string_view needle) const {
    std::u32string n = utf8ToU32(needle);
    // An empty needle finds nothing. Matches never span rows, and the first match from the top,
    // leftmost in its row, is answered.
    if (n.empty()) return std::nullopt;
    for (int r = 0; r < rows_; ++r) {
        std::u32string line;
        for (int c = 0; c < cols_; ++c) line.push_back(at(r, c).ch);
        auto pos = line.find(n);
        // Each cell holds one code point, so the index in the line is also the column.
        if (pos != std::u32string::npos) return std::make_pair(r, static_cast<int>(pos));
    }
    return std::nullopt;
}

}  // namespace dzv
