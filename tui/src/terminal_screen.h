// The screen the terminal front end draws on, as quillon-cli sees it: an interface whose one
// implementation (ncurses, tui/module/ncurses_screen.cpp) lives in quillon-tui.so (tui_module.h), so
// that only `quillon-cli tui` loads the curses libraries. One thread; one screen per process at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "frame.h"
#include "key_chord.h"

namespace quillon::tui {

// "dark", "light" or "mono"; colour is off with "mono" and when NO_COLOR is set.
enum class Theme { Dark, Light, Mono };
// The theme a configuration names: empty or "dark", "light", "mono"; anything else is empty.
std::optional<Theme> parse_theme(const std::optional<std::string>& name);

// A terminal taken over. Only virtual calls and plain data (frames, keys) cross between quillon-cli
// and the module (which shares the program's C++ runtime); none of these throws.
class TerminalScreen {
public:
    // Gives the terminal back as it was (main screen, cursor shown, bracketed paste off): also on
    // an exception unwinding past it. While it is open, a crash (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
    // SIGILL) gives the terminal back too before the process ends as the signal would end it.
    virtual ~TerminalScreen() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // Draws the rows that differ from the last frame drawn (all of them after a resize).
    virtual void draw(const Frame& frame) = 0;
    // The next key, waiting at most `wait`; Key::kResize after the terminal changed size,
    // Key::kPasteBegin and Key::kPasteEnd around pasted text (bracketed paste mode is on while the
    // screen is). Escape sequences the terminal does not define as keys are swallowed whole, so
    // their letters never act as keys.
    virtual std::optional<Key> read_key(std::chrono::milliseconds wait) = 0;
    // Drops every key typed but not read yet (a question was just asked: none of them answers it).
    virtual void discard_typeahead() = 0;
};

}  // namespace quillon::tui
