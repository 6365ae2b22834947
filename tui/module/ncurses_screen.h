// The terminal screen with wide-character ncurses, inside quillon-tui.so: takes the terminal over,
// draws view-model frames row by row (only the rows that changed), reads keys (Alt+key included)
// and gives the terminal back as it was.
#pragma once

#include <memory>
#include <string>

#include "terminal_screen.h"

namespace quillon::tui {

// Starts the screen (newterm); null when the terminal cannot be used.
std::unique_ptr<TerminalScreen> open_ncurses_screen(Theme theme);

// Why $TERM cannot show the screen (unset, unknown to terminfo, or without cursor addressing, as
// "dumb"), with a TERM that can; empty when it can. Opens no screen.
std::string terminal_type_problem();

}  // namespace quillon::tui
