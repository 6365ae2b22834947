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
    // Gives the terminal back as it was: also on an exception unwinding past it.
    virtual ~TerminalScreen() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // Draws the rows that differ from the last frame drawn (all of them after a resize).
    virtual void draw(const Frame& frame) = 0;
    // The next key, waiting at most `wait`; Key::kResize after the terminal changed size.
    virtual std::optional<Key> read_key(std::chrono::milliseconds wait) = 0;
};

}  // namespace quillon::tui
