// The terminal screen with wide-character ncurses, inside quillon-tui.so: takes the terminal over,
// draws view-model frames row by row (only the rows that changed), reads keys (Alt+key included)
// and gives the terminal back as it was.
#pragma once

#include <memory>

#include "terminal_screen.h"

namespace quillon::tui {

// Starts the screen (initscr); null when the terminal cannot be used.
std::unique_ptr<TerminalScreen> open_ncurses_screen(Theme theme);

}  // namespace quillon::tui
