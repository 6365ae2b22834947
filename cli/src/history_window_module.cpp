/*
 * Gets the history window through one C entry point of a module loaded at run time, and reads the
 * local zone's UTC offset with the C library alone.
 */
#include "history_window_module.h"

#include <ctime>

#include <fmt/format.h>

#include "module_loader.h"

namespace quillon::cli {

Result<HistoryWindow> history_window_in_module(std::chrono::system_clock::time_point now,
                                               std::chrono::seconds local_offset) {
    // Kept for the life of the process, a failed load included, so a later call returns the same
    // error without loading again.
    static const Result<void*> found = front::load_module_entry(kTzModuleFile, kTzModuleEntry, "time zone module");
    if (!found) return found.error();
    const auto entry = reinterpret_cast<TzModuleEntry>(found.value());
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    std::optional<Result<HistoryWindow>> window;
    // The size lets the module refuse a caller whose HistoryWindow has another layout; an unfilled
    // window counts as a mismatch too.
    if (!entry(now_ns, local_offset.count(), &window, sizeof(HistoryWindow)) || !window)
        return Error::config(
            fmt::format("the time zone module {} was built from other sources than quillon-cli", kTzModuleFile));
    return std::move(*window);
}

// Here rather than beside history_window: it needs only the C library, and quillon-cli calls it itself.
std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point now) {
    ::tzset();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return std::chrono::seconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace quillon::cli
