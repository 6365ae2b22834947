// The one function quillon-tui.so exports (tui/src/tui_module.h): the ncurses screen behind a C
// name, for quillon-cli to find with dlsym.
#include "ncurses_screen.h"
#include "tui_module.h"

extern "C" __attribute__((visibility("default"))) bool quillon_tui_open_screen_v1(
    quillon::tui::Theme theme, std::unique_ptr<quillon::tui::TerminalScreen>* out, std::size_t line_size,
    std::size_t span_size, std::size_t key_size) {
    if (line_size != sizeof(quillon::tui::Line) || span_size != sizeof(quillon::tui::Span) ||
        key_size != sizeof(quillon::tui::Key))
        return false;
    if (out) *out = quillon::tui::open_ncurses_screen(theme);
    return true;
}

// quillon-cli finds the entry by the header's name: a rename on one side alone fails to compile here.
static_assert(std::string_view(quillon::tui::kTuiModuleEntry) == "quillon_tui_open_screen_v1");
