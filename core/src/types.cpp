#include "types.h"

#include <chrono>

#include <date/date.h>

namespace quillon {

const char* to_string(ShortLocateStatus status) {
    switch (status) {
        case ShortLocateStatus::Pending: return "Pending";
        case ShortLocateStatus::Quoted: return "Quoted";
        case ShortLocateStatus::Accepted: return "Accepted";
        case ShortLocateStatus::Declined: return "Declined";
        case ShortLocateStatus::Expired: return "Expired";
        case ShortLocateStatus::Failed: return "Failed";
    }
    return "Pending";
}

std::string epoch_ms_to_iso(std::int64_t ms) {
    // Floor to the second so instants before 1970 name the second they fall in.
    std::int64_t seconds = ms / 1000;
    if (ms % 1000 < 0) --seconds;
    // Four-digit years only: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
    constexpr std::int64_t kMin = -62167219200;  // 0000-01-01
    constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59
    if (seconds < kMin || seconds > kMax) return {};
    date::sys_seconds t{std::chrono::seconds(seconds)};
    return date::format("%Y-%m-%dT%H:%M:%SZ", t);
}

}  // namespace quillon
