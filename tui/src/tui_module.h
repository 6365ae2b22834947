// The terminal front end's screen from a module: the ncurses layer needs libncursesw and libtinfo,
// which only `quillon-cli tui` uses, so quillon-cli loads quillon-tui.so from its own folder when
// that command runs. The module exports one C function, declared here for both sides.
#pragma once

#include <cstddef>
#include <memory>

#include "result.h"
#include "terminal_screen.h"

namespace quillon::tui {

// The module's file, looked for beside the running executable.
inline constexpr const char* kTuiModuleFile = "quillon-tui.so";
// The exported entry point: takes the terminal over with `theme` and puts the screen in *out (left
// empty when the terminal cannot be used); with out null it only checks the sizes. Both sides are
// built from the same headers; the sizes of what crosses (a frame's line and span, a key) let the
// module refuse a caller built from other ones (returns false and opens nothing).
inline constexpr const char* kTuiModuleEntry = "quillon_tui_open_screen_v1";
using TuiModuleEntry = bool (*)(Theme theme, std::unique_ptr<TerminalScreen>* out, std::size_t line_size,
                                std::size_t span_size, std::size_t key_size);

// Opens screens with the module's entry.
class ScreenOpener {
public:
    explicit ScreenOpener(TuiModuleEntry entry) : entry_(entry) {}
    // Takes the terminal over; null when it cannot be used.
    std::unique_ptr<TerminalScreen> open(Theme theme) const;

private:
    TuiModuleEntry entry_;
};

// Loads the module (once per process) and checks that it was built with this quillon-cli.
// Error::Config when the module is missing or unusable, naming its path.
Result<ScreenOpener> load_tui_module();

}  // namespace quillon::tui
