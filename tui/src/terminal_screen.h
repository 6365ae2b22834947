// The ncurses layer of the terminal front end: takes the terminal over (wide-character ncurses),
// draws view-model frames row by row (only the rows that changed), reads keys (Alt+key included)
// and gives the terminal back as it was. One thread; one screen per process at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "key_chord.h"
#include "view_model.h"

namespace quillon::tui {

// "dark", "light" or "mono"; colour is off with "mono" and when NO_COLOR is set.
enum class Theme { Dark, Light, Mono };
// The theme a configuration names: empty or "dark", "light", "mono"; anything else is empty.
std::optional<Theme> parse_theme(const std::optional<std::string>& name);

class TerminalScreen {
public:
    // Starts the screen (initscr); empty when the terminal cannot be used.
    static std::unique_ptr<TerminalScreen> open(Theme theme);
    // Gives the terminal back (endwin): also on an exception unwinding past it.
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    int width() const;
    int height() const;
    // Draws the rows that differ from the last frame drawn (all of them after a resize).
    void draw(const Frame& frame);
    // The next key, waiting at most `wait`; Key::kResize after the terminal changed size.
    std::optional<Key> read_key(std::chrono::milliseconds wait);

private:
    explicit TerminalScreen(bool colour, Theme theme);
    void close();

    bool colour_ = false;
    Theme theme_ = Theme::Dark;
    bool open_ = true;
    Frame last_;
    int last_width_ = -1;
};

// Gives the terminal back from anywhere (the error paths); harmless when no screen is open.
void restore_terminal();

}  // namespace quillon::tui
