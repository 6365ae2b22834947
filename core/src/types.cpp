#include "types.h"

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

const char* to_string(ConnectionState state) {
    switch (state) {
        case ConnectionState::Lost: return "lost";
        case ConnectionState::Restored: return "restored";
        case ConnectionState::RestoredDataLost: return "restored_data_lost";
        case ConnectionState::Reconnecting: return "reconnecting";
        case ConnectionState::Reconnected: return "reconnected";
    }
    return "lost";
}

namespace {

// Writes `value` (0 to 10^width - 1) as `width` decimal digits ending just before `end`, zero-padded;
// two digits a step, in 32-bit arithmetic.
void put_digits(char* end, int width, std::int64_t value) {
    auto rest = static_cast<std::uint32_t>(value);
    for (; width >= 2; width -= 2) {
        const std::uint32_t pair = rest % 100;
        rest /= 100;
        *--end = static_cast<char>('0' + pair % 10);
        *--end = static_cast<char>('0' + pair / 10);
    }
    if (width > 0) *--end = static_cast<char>('0' + rest % 10);
}

}  // namespace

std::string epoch_ms_to_iso(std::int64_t ms) {
    // Floor to the second so instants before 1970 name the second they fall in.
    std::int64_t seconds = ms / 1000;
    if (ms % 1000 < 0) --seconds;
    // Four-digit years only: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
    constexpr std::int64_t kMin = -62167219200;  // 0000-01-01
    constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59
    if (seconds < kMin || seconds > kMax) return {};
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = seconds / kDay;
    std::int64_t second_of_day = seconds % kDay;
    if (second_of_day < 0) {
        second_of_day += kDay;
        --days;
    }
    // Days since 1970-01-01 to a proleptic Gregorian date, counting in 400-year eras that start on
    // 0000-03-01 so that the leap day ends each year.
    const std::int64_t from_era_start = days + 719468;
    const std::int64_t era = (from_era_start >= 0 ? from_era_start : from_era_start - 146096) / 146097;
    const std::int64_t day_of_era = from_era_start - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    std::string text = "0000-00-00T00:00:00Z";
    char* p = text.data();
    put_digits(p + 4, 4, year);
    put_digits(p + 7, 2, month);
    put_digits(p + 10, 2, day);
    put_digits(p + 13, 2, second_of_day / 3600);
    put_digits(p + 16, 2, second_of_day / 60 % 60);
    put_digits(p + 19, 2, second_of_day % 60);
    return text;
}

}  // namespace quillon
