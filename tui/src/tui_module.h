// The terminal front end's screen from a module: the ncurses layer needs libncursesw and libtinfo,
// which only `quillon-cli tui` uses, so quillon-cli loads quillon-tui.so from its own folder when
// that command runs. The module exports one C function, declared here for both sides.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "result.h"
#include "terminal_screen.h"

namespace quillon::tui {

// The module's file, looked for beside the running executable.
inline constexpr const char* kTuiModuleFile = "quillon-tui.so";
// The exported entry point. With `out` set: takes the terminal over with `theme` and puts the
// screen in *out (left empty when the terminal cannot be used). With `out` null and `problem` set:
// only checks whether the terminal type ($TERM) can show the screen, putting the reason it cannot in
// *problem (left empty when it can). With both null it only checks the sizes. Both sides are built
// from the same headers; the sizes of what crosses (a frame's line and span, a key) let the module
// refuse a caller built from other ones (returns false and does nothing else).
inline constexpr const char* kTuiModuleEntry = "quillon_tui_open_screen_v2";
using TuiModuleEntry = bool (*)(Theme theme, std::unique_ptr<TerminalScreen>* out, std::string* problem,
                                std::size_t line_size, std::size_t span_size, std::size_t key_size);

// Opens screens with the module's entry.
class ScreenOpener {
public:
    explicit ScreenOpener(TuiModuleEntry entry) : entry_(entry) {}
    // Why the terminal type cannot show the screen (no cursor addressing, as TERM=dumb, or a type
    // the system does not know), naming a TERM that can; empty when it can. Opens nothing.
    std::string terminal_problem() const;
    // Takes the terminal over; null when it cannot be used.
    std::unique_ptr<TerminalScreen> open(Theme theme) const;

private:
    TuiModuleEntry entry_;
};

// Loads the module (once per process) and checks that it was built with this quillon-cli.
// Error::Config when the module is missing or unusable, naming its path.
Result<ScreenOpener> load_tui_module();

}  // namespace quillon::tui
