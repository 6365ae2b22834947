// The time window of the history probe: from the last US Eastern midnight at or before now (the
// broker's trading day) to now, as epoch milliseconds, plus the two display texts the probe prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace quillon::cli {

struct HistoryWindow {
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
    std::string from_text;  // Eastern wall time with zone abbreviation, e.g. "2026-12-15 00:00:00 EST"
    std::string to_text;    // local wall time with numeric offset, e.g. "2026-12-15 09:30:00.123 +01:00"
};

// local_offset: the local zone's offset from UTC at `now` (only the display of now uses it).
Result<HistoryWindow> history_window(std::chrono::system_clock::time_point now, std::chrono::seconds local_offset);

// The same with the local zone named (IANA); Error::Config "unknown time zone {}" for other names.
Result<HistoryWindow> history_window(std::chrono::system_clock::time_point now, std::string_view local_zone);

// The process's offset from UTC at `now` as the C library sees it: TZ as a zone name (with or without
// ":"), a path to a zone file, a POSIX rule such as "JST-9", empty for UTC, or unset for the system's.
std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point now);

}  // namespace quillon::cli
