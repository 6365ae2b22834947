#include "tui_module.h"

#include <fmt/format.h>

#include "module_loader.h"

namespace quillon::tui {

namespace {

bool call_entry(TuiModuleEntry entry, Theme theme, std::unique_ptr<TerminalScreen>* out) {
    return entry(theme, out, sizeof(Line), sizeof(Span), sizeof(Key));
}

}  // namespace

std::unique_ptr<TerminalScreen> ScreenOpener::open(Theme theme) const {
    std::unique_ptr<TerminalScreen> screen;
    if (!call_entry(entry_, theme, &screen)) return nullptr;
    return screen;
}

Result<ScreenOpener> load_tui_module() {
    static const Result<void*> found = front::load_module_entry(kTuiModuleFile, kTuiModuleEntry, "terminal module");
    if (!found) return found.error();
    const auto entry = reinterpret_cast<TuiModuleEntry>(found.value());
    if (!call_entry(entry, Theme::Dark, nullptr))
        return Error::config(
            fmt::format("the terminal module {} was built from other sources than quillon-cli", kTuiModuleFile));
    return ScreenOpener(entry);
}

}  // namespace quillon::tui
