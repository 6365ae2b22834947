/*
 * Reaches the screen module through its single entry function, passing the sizes of the shared
 * types on every call. load_tui_module() makes a sizes-only call before it hands out a
 * ScreenOpener, so a mismatched module is refused before the terminal is touched.
 */
#include "tui_module.h"

#include <fmt/format.h>

#include "module_loader.h"

namespace quillon::tui {

namespace {

bool call_entry(TuiModuleEntry entry, Theme theme, std::unique_ptr<TerminalScreen>* out, std::string* problem) {
    return entry(theme, out, problem, sizeof(Line), sizeof(Span), sizeof(Key));
}

}  // namespace

std::string ScreenOpener::terminal_problem() const {
    std::string problem;
    if (!call_entry(entry_, Theme::Dark, nullptr, &problem)) return "the terminal module does not match quillon-cli";
    return problem;
}

std::unique_ptr<TerminalScreen> ScreenOpener::open(Theme theme) const {
    std::unique_ptr<TerminalScreen> screen;
    if (!call_entry(entry_, theme, &screen, nullptr)) return nullptr;
    return screen;
}

Result<ScreenOpener> load_tui_module() {
    // Static, so a failed load is remembered too: later calls return the same error without trying
    // again.
    static const Result<void*> found = front::load_module_entry(kTuiModuleFile, kTuiModuleEntry, "terminal module");
    if (!found) return found.error();
    const auto entry = reinterpret_cast<TuiModuleEntry>(found.value());
    if (!call_entry(entry, Theme::Dark, nullptr, nullptr))
        return Error::config(
            fmt::format("the terminal module {} was built from other sources than quillon-cli", kTuiModuleFile));
    return ScreenOpener(entry);
}

}  // namespace quillon::tui
