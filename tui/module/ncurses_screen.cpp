#include "ncurses_screen.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <curses.h>
#include <term.h>

namespace quillon::tui {

namespace {

// The one screen of the process; null while none is open.
SCREEN* open_screen = nullptr;

// What the terminal needs to be given back after a crash, prepared while the screen opens so that
// the signal handler only calls write(2) and tcsetattr(3), which are safe in a handler.
struct CrashRestore {
    std::array<char, 512> bytes{};  // bracketed paste off, cursor shown, main screen back
    std::size_t size = 0;
    struct termios modes {};  // the terminal's modes before the screen took it
    bool have_modes = false;
};
CrashRestore crash_restore;
volatile sig_atomic_t crash_restore_armed = 0;

// The signals a crash ends the process with; the previous handlers come back when the screen closes.
constexpr std::array<int, 5> kCrashSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
std::array<struct sigaction, kCrashSignals.size()> previous_crash_actions{};
// A stack for the handler, so that a stack overflow can still give the terminal back.
std::array<char, 64 * 1024> crash_stack{};
bool own_crash_stack = false;

// Bracketed paste: what the terminal sends around a paste, and how to turn the mode on and off.
struct PasteSequences {
    std::string on, off, begin, end;
};
PasteSequences paste_sequences;
int paste_begin_code = 0;
int paste_end_code = 0;

void give_back_after_crash(int signal_number) {
    if (crash_restore_armed) {
        const CrashRestore& r = crash_restore;
        std::size_t done = 0;
        while (done < r.size) {
            const ssize_t n = ::write(STDOUT_FILENO, r.bytes.data() + done, r.size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (r.have_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &r.modes);
    }
    // SA_RESETHAND put the default action back and SA_NODEFER lets it through at once: the
    // process ends as the signal would have ended it (a core dump included).
    ::raise(signal_number);
}

// A terminfo string capability without its padding ("$<5>"); empty when the terminal has none.
std::string capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    std::string out;
    for (const char* p = value; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* close = std::strchr(p, '>');
            if (close) {
                p = close;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

// The terminal's own bracketed paste strings, else xterm's on a terminal that speaks ANSI
// sequences (its cursor addressing starts with CSI); none on any other terminal.
PasteSequences find_paste_sequences() {
    PasteSequences p{capability("BE"), capability("BD"), capability("PS"), capability("PE")};
    const bool ansi = capability("cup").rfind("\x1b[", 0) == 0;
    if (p.on.empty() && ansi) p.on = "\x1b[?2004h";
    if (p.on.empty()) return {};
    if (p.off.empty()) p.off = "\x1b[?2004l";
    if (p.begin.empty()) p.begin = "\x1b[200~";
    if (p.end.empty()) p.end = "\x1b[201~";
    return p;
}

// A key code ncurses has no sequence for yet, from `from` on.
int free_key_code(int from) {
    for (int code = from; code < from + 4096; ++code) {
        char* bound = keybound(code, 0);
        if (bound == nullptr) return code;
        std::free(bound);
    }
    return 0;
}

void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void arm_crash_restore(const struct termios* modes) {
    const std::string bytes = paste_sequences.off + capability("cnorm") + capability("rmcup") + capability("sgr0");
    crash_restore.size = std::min(bytes.size(), crash_restore.bytes.size());
    std::memcpy(crash_restore.bytes.data(), bytes.data(), crash_restore.size);
    crash_restore.have_modes = modes != nullptr;
    if (modes) crash_restore.modes = *modes;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t mine{};
        mine.ss_sp = crash_stack.data();
        mine.ss_size = crash_stack.size();
        own_crash_stack = ::sigaltstack(&mine, nullptr) == 0;
    }
    struct sigaction action {};
    action.sa_handler = &give_back_after_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        ::sigaction(kCrashSignals[i], &action, &previous_crash_actions[i]);
    crash_restore_armed = 1;
}

void disarm_crash_restore() {
    crash_restore_armed = 0;
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        ::sigaction(kCrashSignals[i], &previous_crash_actions[i], nullptr);
    if (own_crash_stack) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        own_crash_stack = false;
    }
}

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
    if (open_screen == nullptr) return;
    disarm_crash_restore();
    // The frame drawn last is out already (refresh writes it all): the mode goes off after it.
    write_all(paste_sequences.off);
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
    void discard_typeahead() override { flushinp(); }

private:
    // After Escape: Alt with the next key, or a whole escape sequence ncurses did not know.
    std::optional<Key> after_escape();

    bool colour_ = false;
    Theme theme_ = Theme::Dark;
    // The frame drawn last, compared row by row to decide what to repaint.
    Frame last_;
    // No real width is -1, so the first draw takes the path that clears the screen.
    int last_width_ = -1;
};

}  // namespace

std::string terminal_type_problem() {
    const std::string fix = "run with TERM=xterm-256color (or another terminal type with cursor addressing)";
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') return "TERM is not set: " + fix;
    const std::string named = std::string("TERM=") + type;
    TERMINAL* before = cur_term;
    int status = 0;
    if (setupterm(type, STDOUT_FILENO, &status) != OK) {
        set_curterm(before);
        return named + " is not a terminal type this system knows: " + fix;
    }
    // A printing terminal or a generic type ("dumb") has no cursor to move: the screen would be
    // written out line after line, garbled.
    const bool usable = !capability("cup").empty() && tigetflag("hc") <= 0 && tigetflag("gn") <= 0;
    del_curterm(set_curterm(before));
    if (!usable) return named + " cannot show the screen: " + fix;
    return {};
}

std::unique_ptr<TerminalScreen> open_ncurses_screen(Theme theme) {
    std::setlocale(LC_ALL, "");
    struct termios modes {};
    const bool have_modes = ::tcgetattr(STDIN_FILENO, &modes) == 0;
    // newterm, unlike initscr, returns on a terminal it does not know instead of ending the
    // process, so the caller can say so and close its connection.
    open_screen = newterm(nullptr, stdout, stdin);
    if (open_screen == nullptr) return nullptr;
    set_term(open_screen);
    paste_sequences = find_paste_sequences();
    arm_crash_restore(have_modes ? &modes : nullptr);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    if (!paste_sequences.on.empty()) {
        // Pasted text comes between two markers, so it can be told from typed keys.
        if (!paste_begin_code) paste_begin_code = free_key_code(KEY_MAX + 1);
        if (!paste_end_code) paste_end_code = free_key_code(paste_begin_code + 1);
        if (paste_begin_code) define_key(paste_sequences.begin.c_str(), paste_begin_code);
        if (paste_end_code) define_key(paste_sequences.end.c_str(), paste_end_code);
        write_all(paste_sequences.on);
    }
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour = theme != Theme::Mono && !(no_color && *no_color) && has_colors();
    if (colour) {
        start_color();
        use_default_colors();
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
                if (paste_begin_code && static_cast<int>(ch) == paste_begin_code) return Key{Key::kPasteBegin};
                if (paste_end_code && static_cast<int>(ch) == paste_end_code) return Key{Key::kPasteEnd};
                if (ch >= KEY_F(1) && ch <= KEY_F(24)) return Key{Key::kF1 - static_cast<int>(ch - KEY_F(1))};
                return std::nullopt;
        }
    }
    int code = static_cast<int>(ch);
    if (code == '\r') code = Key::kEnter;
    if (code == 127 || code == 8) return Key{Key::kBackspace};
    if (code != Key::kEscape) return Key{code};
    return after_escape();
}

std::optional<Key> NcursesScreen::after_escape() {
    // What follows an Escape at once belongs to it.
    timeout(30);
    wint_t next = 0;
    int r = get_wch(&next);
    if (r == ERR) return Key{Key::kEscape};
    if (r == KEY_CODE_YES) return std::nullopt;
    if (next == '[') {
        // CSI: parameters, then one final byte. Unknown ones (Ctrl+Right on a terminal whose
        // description lacks it, focus reports) are swallowed: their last letter must not act as
        // a key ("ESC[1;5C" would otherwise be Shift+C). A paste marker ncurses did not match is
        // recognised here too.
        std::string params;
        for (int i = 0; i < 32; ++i) {
            wint_t c = 0;
            if (get_wch(&c) != OK) return std::nullopt;
            if (c >= 0x40 && c <= 0x7e) {
                if (c == '~' && params == "200") return Key{Key::kPasteBegin};
                if (c == '~' && params == "201") return Key{Key::kPasteEnd};
                return std::nullopt;
            }
            params += static_cast<char>(c);
        }
        return std::nullopt;
    }
    if (next == 'O') {
        // SS3 and one letter (a function key ncurses did not know); alone it is Alt+O.
        wint_t c = 0;
        if (get_wch(&c) == ERR) return Key{'O', true};
        return std::nullopt;
    }
    return Key{static_cast<int>(next) == '\r' ? Key::kEnter : static_cast<int>(next), true};
}

}  // namespace quillon::tui
