// The time window of the history probe: from US Eastern midnight of the local calendar date
// to now, as epoch milliseconds, plus the two display texts the probe prints.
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

// local_zone is an IANA zone name. Error::Config when a zone is unknown or Eastern midnight of that
// date is not exactly one instant ("failed to compute midnight ET").
Result<HistoryWindow> history_window(std::chrono::system_clock::time_point now, std::string_view local_zone);

// The process's local zone: TZ when it names a zone, else the system's configured zone.
std::string local_zone_name();

}  // namespace quillon::cli
