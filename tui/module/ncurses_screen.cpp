/*
 * Paints frames onto a curses terminal and turns its input into Key values. Opening sets up the
 * terminal modes and the colour pairs, and has to succeed before anything is drawn or read;
 * destroying the returned object gives the terminal back. The curses screen is held in one
 * process-wide pointer, so one screen can be open at a time. Drawing compares each row with the
 * previous frame and rewrites just those that differ. Reading waits for a limited time and returns
 * nothing when no usable key arrives.
 */
#include "ncurses_screen.h"

#include <clocale>
#include <cstdlib>

#include <curses.h>

namespace quillon::tui {

namespace {

// The one screen of the process; null while none is open.
SCREEN* open_screen = nullptr;

// Colour pairs, one per Style (Style's value + 1).
constexpr short kPairBase = 1;

// A colour of -1 stands for the terminal's own default, which curses accepts after
// use_default_colors.
struct Look {
    int fg;
    int bg;
    attr_t attrs;
};

Look look_of(Style style, Theme theme) {
    const bool dark = theme == Theme::Dark;
    const short text = dark ? COLOR_WHITE : COLOR_BLACK;
    switch (style) {
        case Style::Title: return {dark ? COLOR_CYAN : COLOR_BLUE, -1, A_BOLD};
        case Style::ColumnHeader: return {text, -1, A_UNDERLINE};
        case Style::Selected: return {COLOR_BLACK, COLOR_CYAN, A_NORMAL};
        case Style::Live: return {COLOR_WHITE, COLOR_RED, A_BOLD};
        case Style::Paper: return {COLOR_BLACK, COLOR_GREEN, A_NORMAL};
        case Style::Positive: return {COLOR_GREEN, -1, A_NORMAL};
        case Style::Negative: return {COLOR_RED, -1, A_NORMAL};
        case Style::Error: return {COLOR_RED, -1, A_BOLD};
        case Style::Stale: return {COLOR_YELLOW, -1, A_DIM};
        case Style::Status: return {text, -1, A_NORMAL};
        case Style::Normal: break;
    }
    return {-1, -1, A_NORMAL};
}

// Without colour the styles still differ: reverse for what needs attention.
attr_t mono_attrs(Style style) {
    // Used in place of look_of when colour is off, so these attributes are never combined with a
    // colour pair.
    switch (style) {
        case Style::Title: return A_BOLD;
        case Style::ColumnHeader: return A_UNDERLINE;
        case Style::Selected: return A_REVERSE;
        case Style::Live: return A_REVERSE | A_BOLD;
        case Style::Error: return A_BOLD;
        case Style::Stale: return A_DIM;
        default: return A_NORMAL;
    }
}

// Gives the terminal back; harmless when no screen is open.
void restore_terminal() {
    // Clearing the pointer at the end is what makes a second call do nothing. endwin must come
    // before delscreen, as it still needs the screen.
    if (open_screen == nullptr) return;
    endwin();
    delscreen(open_screen);
    open_screen = nullptr;
}

class NcursesScreen final : public TerminalScreen {
public:
    NcursesScreen(bool colour, Theme theme) : colour_(colour), theme_(theme) {}
    ~NcursesScreen() override { restore_terminal(); }
    // A copy's destructor would close the screen while the original was still using it.
    NcursesScreen(const NcursesScreen&) = delete;
    NcursesScreen& operator=(const NcursesScreen&) = delete;

    int width() const override { return COLS; }
    int height() const override { return LINES; }
    void draw(const Frame& frame) override;
    std::optional<Key> read_key(std::chrono::milliseconds wait) override;

private:
    bool colour_ = false;
    Theme theme_ = Theme::Dark;
    // The frame drawn last, compared row by row to decide what to repaint.
    Frame last_;
    // No real width is -1, so the first draw takes the path that clears the screen.
    int last_width_ = -1;
};

}  // namespace

std::unique_ptr<TerminalScreen> open_ncurses_screen(Theme theme) {
    // Has to run before curses starts, so that curses reads and writes characters in the user's
    // encoding.
    std::setlocale(LC_ALL, "");
    // newterm, unlike initscr, returns on a terminal it does not know instead of ending the
    // process, so the caller can say so and close its connection.
    open_screen = newterm(nullptr, stdout, stdin);
    if (open_screen == nullptr) return nullptr;
    set_term(open_screen);
    cbreak();
    noecho();
    // Enter then arrives as a carriage return, which read_key turns into kEnter.
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    // An empty NO_COLOR counts as not set; any other value turns colour off.
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour = theme != Theme::Mono && !(no_color && *no_color) && has_colors();
    if (colour) {
        start_color();
        use_default_colors();
        // Sets up a pair for each style up to Status. draw picks pairs by the same sum, so a style
        // numbered after Status would have none. Pair 0 is reserved by curses, hence the base of
        // 1.
        for (int s = 0; s <= static_cast<int>(Style::Status); ++s) {
            const Look l = look_of(static_cast<Style>(s), theme);
            init_pair(static_cast<short>(kPairBase + s), static_cast<short>(l.fg), static_cast<short>(l.bg));
        }
    }
    return std::make_unique<NcursesScreen>(colour, theme);
}

void NcursesScreen::draw(const Frame& frame) {
    // After a resize the old rows say nothing about what is on the terminal, so they are forgotten
    // and the next refresh repaints everything.
    if (last_width_ != COLS || last_.size() != frame.size()) {
        last_.clear();
        clearok(stdscr, TRUE);
    }
    last_width_ = COLS;
    for (std::size_t row = 0; row < frame.size() && static_cast<int>(row) < LINES; ++row) {
        if (row < last_.size() && last_[row] == frame[row]) continue;
        move(static_cast<int>(row), 0);
        for (const auto& span : frame[row].spans) {
            const int s = static_cast<int>(span.style);
            const attr_t attrs =
                colour_ ? (look_of(span.style, theme_).attrs | COLOR_PAIR(kPairBase + s)) : mono_attrs(span.style);
            attrset(static_cast<int>(attrs));
            // The last cell of the screen is left alone: writing it would scroll some terminals.
            std::string text = span.text;
            const bool last_row = static_cast<int>(row) == LINES - 1;
            if (last_row && &span == &frame[row].spans.back() && !text.empty()) {
                while (text.size() > 1 && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
                text.pop_back();  // the whole last character, however many bytes it has
            }
            addnstr(text.c_str(), static_cast<int>(text.size()));
        }
        attrset(A_NORMAL);
    }
    last_ = frame;
    refresh();
}

std::optional<Key> NcursesScreen::read_key(std::chrono::milliseconds wait) {
    // Set on each call, because the Escape branch below leaves a timeout of its own behind.
    timeout(static_cast<int>(wait.count()));
    wint_t ch = 0;
    int r = get_wch(&ch);
    if (r == ERR) return std::nullopt;
    if (r == KEY_CODE_YES) {
        switch (ch) {
            case KEY_UP: return Key{Key::kUp};
            case KEY_DOWN: return Key{Key::kDown};
            case KEY_LEFT: return Key{Key::kLeft};
            case KEY_RIGHT: return Key{Key::kRight};
            case KEY_PPAGE: return Key{Key::kPageUp};
            case KEY_NPAGE: return Key{Key::kPageDown};
            case KEY_HOME: return Key{Key::kHome};
            case KEY_END: return Key{Key::kEnd};
            case KEY_BACKSPACE: return Key{Key::kBackspace};
            case KEY_DC: return Key{Key::kDelete};
            case KEY_ENTER: return Key{Key::kEnter};
            case KEY_RESIZE: return Key{Key::kResize};
            default:
                // Counts down from kF1, as parse_chord does: F5 gives kF1 - 4, so a configured
                // chord matches the key pressed.
                if (ch >= KEY_F(1) && ch <= KEY_F(24)) return Key{Key::kF1 - static_cast<int>(ch - KEY_F(1))};
                return std::nullopt;
        }
    }
    int code = static_cast<int>(ch);
    if (code == '\r') code = Key::kEnter;
    // Terminals send either code for Backspace, so Ctrl+H, which is code 8, reads as Backspace
    // too.
    if (code == 127 || code == 8) return Key{Key::kBackspace};
    if (code != Key::kEscape) return Key{code};
    // Escape followed at once by a key is that key with Alt held.
    timeout(30);
    wint_t next = 0;
    r = get_wch(&next);
    // Alt with Enter needs the same translation of the carriage return as a plain Enter. If
    // nothing follows in time, the key was Escape itself.
    if (r == OK) return Key{static_cast<int>(next) == '\r' ? Key::kEnter : static_cast<int>(next), true};
    return Key{Key::kEscape};
}

}  // namespace quillon::tui
