// The history probe's window from a module: history_window needs the IANA time-zone library
// (libdate-tz, and with it the shared C++ library), which only probe-history uses, so quillon-cli
// loads quillon-tz.so from its own folder when that command runs. The module exports one C function,
// declared here for both sides.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "history_window.h"
#include "result.h"

namespace quillon::cli {

inline constexpr const char* kTzModuleFile = "quillon-tz.so";
// history_window(now, local_offset) emplaced into *out; false (and *out left empty) when the caller
// was built with another HistoryWindow.
inline constexpr const char* kTzModuleEntry = "quillon_history_window_v1";
using TzModuleEntry = bool (*)(std::int64_t now_ns, std::int64_t local_offset_s,
                               std::optional<Result<HistoryWindow>>* out, std::size_t window_size);

// Loads the module (once per process) and computes the window with it. Error::Config when the
// module is missing or unusable, naming its path.
Result<HistoryWindow> history_window_in_module(std::chrono::system_clock::time_point now,
                                               std::chrono::seconds local_offset);

}  // namespace quillon::cli
