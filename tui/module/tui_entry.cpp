// The one function quillon-tui.so exports (tui/src/tui_module.h): the ncurses screen behind a C
// name, for quillon-cli to find with dlsym.
#include "ncurses_screen.h"
#include "tui_module.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) bool quillon_tui_open_screen_v2(
    quillon::tui::Theme theme, std::unique_ptr<quillon::tui::TerminalScreen>* out, std::string* problem,
    std::size_t line_size, std::size_t span_size, std::size_t key_size) {
    if (line_size != sizeof(quillon::tui::Line) || span_size != sizeof(quillon::tui::Span) ||
        key_size != sizeof(quillon::tui::Key))
        return false;
    if (out)
        *out = quillon::tui::open_ncurses_screen(theme);
    else if (problem)
        *problem = quillon::tui::terminal_type_problem();
    return true;
}

// quillon-cli finds the entry by the header's name: a rename on one side alone fails to compile here.
static_assert(std::string_view(quillon::tui::kTuiModuleEntry) == "quillon_tui_open_screen_v2");
// And calls it through this type: a change of its parameters on one side alone fails here too.
static_assert(std::is_same_v<decltype(&quillon_tui_open_screen_v2), quillon::tui::TuiModuleEntry>);
