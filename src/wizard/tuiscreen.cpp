// The terminal back end of the console views: copies a CellGrid to the
// terminal through ncursesw and reads keys. Kept in a file of its own because
// the curses header defines macros (timeout, refresh, move, ...) that would
// clash with ordinary names elsewhere.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

#include <clocale>
#include <cstdio>
#include <stdexcept>

#include "wizard/tui.h"

namespace dzv::tui {

namespace {

// A palette colour resolved to a curses colour number; bright variants share the number of their
// dark colour and are told apart by the flag.
struct Colour {
    short index;  // -1: the terminal's own colour
    bool bright;
};

// Looks a palette colour name up in a fixed table. Names not in it, "default" among them, give -1,
// which after use_default_colors() means the terminal's own colour.
Colour colourFor(const std::string& name) {
    static const struct {
        const char* name;
        short index;
        bool bright;
    } table[] = {
        {"black", COLOR_BLACK, false},      {"dark red", COLOR_RED, false},
        {"dark green", COLOR_GREEN, false}, {"brown", COLOR_YELLOW, false},
        {"dark blue", COLOR_BLUE, false},   {"dark magenta", COLOR_MAGENTA, false},
        {"dark cyan", COLOR_CYAN, false},   {"light gray", COLOR_WHITE, false},
        {"dark gray", COLOR_BLACK, true},   {"light red", COLOR_RED, true},
        {"light green", COLOR_GREEN, true}, {"yellow", COLOR_YELLOW, true},
        {"light blue", COLOR_BLUE, true},   {"light magenta", COLOR_MAGENTA, true},
        {"light cyan", COLOR_CYAN, true},   {"white", COLOR_WHITE, true},
    };
    for (const auto& t : table)
        if (name == t.name) return {t.index, t.bright};
    return {-1, false};
}

// The attribute for a palette entry's mono setting; "" and any other word give A_NORMAL.
attr_t monoAttr(const std::string& mono) {
    if (mono == "bold") return A_BOLD;
    if (mono == "standout") return A_STANDOUT;
    return A_NORMAL;
}

// Turns one get_wch() result into a Key; 0 means the key has no meaning here and readKeys() drops
// it.
Key translate(int rc, wint_t ch) {
    // With KEY_CODE_YES, ch is a curses key code, not a character.
    if (rc == KEY_CODE_YES) {
        switch (ch) {
            case KEY_UP:
                return keys::UP;
            case KEY_DOWN:
                return keys::DOWN;
            case KEY_LEFT:
                return keys::LEFT;
            case KEY_RIGHT:
                return keys::RIGHT;
            case KEY_HOME:
                return keys::HOME;
            case KEY_END:
                return keys::END;
            case KEY_BACKSPACE:
                return keys::BACKSPACE;
            case KEY_DC:
                return keys::DELETE;
            case KEY_NPAGE:
                return keys::PAGE_DOWN;
            case KEY_PPAGE:
                return keys::PAGE_UP;
            case KEY_ENTER:
                return keys::ENTER;
            case KEY_RESIZE:
                return keys::RESIZE;
            default:
                // Function keys F1 to F12 become keys::function(1) to keys::function(12); for
                // example, KEY_F(5) minus KEY_F(1) plus 1 gives 5.
                if (ch >= static_cast<wint_t>(KEY_F(1)) && ch <= static_cast<wint_t>(KEY_F(12)))
                    return keys::function(static_cast<int>(ch - KEY_F(1)) + 1);
                return 0;
        }
    }
    // Plain characters. Because of raw(), Ctrl-B and Ctrl-C arrive as bytes 2 and 3. Because of
    // nonl(), Enter may come as 13 as well as 10.
    switch (ch) {
        case 2:
            return keys::CTRL_B;
        case 3:
            return keys::CTRL_C;
        case 9:
            return keys::TAB;
        case 10:
        case 13:
            return keys::ENTER;
        case 27:
            return keys::ESC;
        case 8:
        case 127:
            return keys::BACKSPACE;
        default:
            return keys::printable(static_cast<Key>(ch)) ? static_cast<Key>(ch) : 0;
    }
}

// Holds at most one curses SCREEN. start() and stop() may be called again and again, and the
// palette is kept across them.
class TerminalScreen : public Screen {
public:
    ~TerminalScreen() override { stop(); }

    void start() override {
        if (screen_) return;
        // Takes the character type from the environment, so that get_wch() and add_wch() handle
        // multibyte characters.
        std::setlocale(LC_CTYPE, "");
        screen_ = newterm(nullptr, stdout, stdin);
        if (!screen_) throw std::runtime_error("cannot use the terminal (TERM not set or unknown)");
        set_term(screen_);
        raw();  // Ctrl-C and Ctrl-B arrive as keys
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        // get_wch() answers ERR at once when no key is waiting. readKeys() relies on this to read
        // without blocking after the event loop has seen stdin become readable.
        nodelay(stdscr, TRUE);
        // A lone Esc is reported after 25 ms instead of curses' longer wait for an escape
        // sequence.
        set_escdelay(25);
        colours_ = has_colors();
        if (colours_) {
            start_color();
            use_default_colors();
        }
        curs_set(0);
        // A palette set before start() is turned into colour pairs only now, because colour pairs
        // need a started screen.
        if (palette_) applyPalette();
    }

    void stop() override {
        if (!screen_) return;
        // Turns mouse reporting off and shows the cursor again before endwin(), so the terminal is
        // left usable.
        mousemask(0, nullptr);
        curs_set(1);
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        std::fflush(stdout);
    }

    bool started() const override { return screen_ != nullptr; }

    std::pair<int, int> size() override {
        // Before start() the size is a fixed 24 rows by 80 columns.
        if (!screen_) return {24, 80};
        int r = 0, c = 0;
        getmaxyx(stdscr, r, c);
        return {r, c};
    }

    void setPalette(const Palette& palette) override {
        palette_ = palette;
        if (screen_) applyPalette();
    }

    void draw(const CellGrid& grid) override {
        if (!screen_) return;
        for (int r = 0; r < grid.rows(); ++r)
            for (int c = 0; c < grid.cols(); ++c) {
                const Cell& cell = grid.at(r, c);
                wchar_t wc[2] = {static_cast<wchar_t>(cell.ch), 0};
                cchar_t cc;
                // A style the palette does not name is drawn with A_NORMAL and colour pair 0.
                auto it = attrs_.find(cell.style);
                attr_t a = it != attrs_.end() ? it->second.first : A_NORMAL;
                short pair = it != attrs_.end() ? it->second.second : 0;
                setcchar(&cc, wc, a, pair, nullptr);
                mvadd_wch(r, c, &cc);  // the bottom-right cell answers ERR but is drawn
            }
        if (grid.cursor) {
            curs_set(1);
            move(grid.cursor->first, grid.cursor->second);
        } else {
            curs_set(0);
        }
        refresh();
    }

    // Descriptor 0 is stdin, the input given to newterm().
    int inputFd() const override { return screen_ ? 0 : -1; }

    std::vector<Key> readKeys() override {
        std::vector<Key> out;
        if (!screen_) return out;
        // At most 256 keys per call, so that a flood of input cannot hold the loop. Keys left over
        // stay queued in curses for the next call.
        for (int i = 0; i < 256; ++i) {
            wint_t ch = 0;
            int rc = get_wch(&ch);
            if (rc == ERR) break;
            Key k = translate(rc, ch);
            if (k) out.push_back(k);
        }
        return out;
    }

    void setMouseTracking(bool on) override {
        // The mask is not remembered, so a call made before start() has no effect.
        if (screen_) mousemask(on ? (BUTTON1_CLICKED | BUTTON1_PRESSED) : 0, nullptr);
    }

private:
    void applyPalette() {
        attrs_.clear();
        // Colour pair 0 is curses' default pair, so numbering starts at 1.
        short next = 1;
        for (const auto& e : palette_->entries) {
            StyleId id = styleId(e.name);
            bool bothDefault = e.fg == "default" && e.bg == "default";
            // Without colour support, or for an entry whose colours are both default, only the
            // mono attribute is used and no pair is made. Entries that do get a pair ignore their
            // mono setting.
            if (!colours_ || bothDefault) {
                attrs_[id] = {monoAttr(e.mono), 0};
                continue;
            }
            // Once the terminal's pairs run out, the remaining entries get no attributes and
            // draw() shows them as A_NORMAL.
            if (next >= COLOR_PAIRS) break;
            Colour fg = colourFor(e.fg), bg = colourFor(e.bg);
            attr_t a = A_NORMAL;
            short f = fg.index, b = bg.index;
            // With 16 colours or more, a bright colour is its dark number plus 8; for example,
            // "light red" becomes COLOR_RED + 8. With fewer colours, only a bright foreground is
            // kept, as bold.
            if (COLORS >= 16) {
                if (fg.bright && f >= 0) f = static_cast<short>(f + 8);
                if (bg.bright && b >= 0) b = static_cast<short>(b + 8);
            } else if (fg.bright) {
                a |= A_BOLD;
            }
            init_pair(next, f, b);
            attrs_[id] = {a, next};
            ++next;
        }
    }

    SCREEN* screen_ = nullptr;
    bool colours_ = false;
    std::optional<Palette> palette_;
    // Maps each style to its attribute and colour pair number; it is filled by applyPalette().
    std::map<StyleId, std::pair<attr_t, short>> attrs_;
};

}  // namespace

// The screen starts unstarted; the terminal is taken only when start() is called.
std::unique_ptr<Screen> makeTerminalScreen() { return std::make_unique<TerminalScreen>(); }

}  // namespace dzv::tui
