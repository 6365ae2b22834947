/*
 * Turns TWS's execution and commission records into fills and joins the two halves of an execution
 * by its id, whichever comes first. Each conversion sets only the fields its record knows, and the
 * merge relies on that: an unset field never erases a known one. Execution times are converted
 * with a small built-in zone table and daylight rules instead of the system's time zone data, and
 * text that does not fit gives no time rather than an error.
 */
#include "ibkr/fills.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "ibkr/types.h"

namespace quillon::ibkr {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end and needs no special case.
    // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
    // - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Day of the month of the n-th Sunday (n = 1..4) of a month, or of its last one (n = 0).
unsigned sunday_of(std::int64_t y, unsigned m, int n) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const auto weekday = [&](unsigned d) {  // 0 = Sunday
        // Day 0 was a Thursday, 4 when Sunday is 0, hence 11 = 4 + 7; the extra 7 keeps the
        // negative remainder of a day before 1970 from going below zero.
        return static_cast<unsigned>(((days_from_civil(y, m, d) % 7) + 11) % 7);
    };
    // March 2024 begins on a Friday (5): the first Sunday is 1 + 2 = 3 and the second, n = 2, is
    // the 10th.
    if (n > 0) return 1 + (7 - weekday(1)) % 7 + 7 * static_cast<unsigned>(n - 1);
    const unsigned last = kDays[m - 1];
    // 31 October 2024 is a Thursday (4), so the last Sunday is 31 - 4 = 27.
    return last - weekday(last);
}

enum class Rule { None, UnitedStates, Europe };
struct Zone {
    std::string_view name;
    int standard_minutes;  // east of UTC
    Rule rule;
};
// Names are matched exactly, case included. EDT already has the daylight hour in its offset, so it
// carries no rule.
constexpr Zone kZones[] = {
    {"UTC", 0, Rule::None},
    {"GMT", 0, Rule::None},
    {"Etc/UTC", 0, Rule::None},
    {"EST", -300, Rule::None},
    {"EDT", -240, Rule::None},
    {"US/Eastern", -300, Rule::UnitedStates},
    {"America/New_York", -300, Rule::UnitedStates},
    {"EST5EDT", -300, Rule::UnitedStates},
    {"US/Central", -360, Rule::UnitedStates},
    {"America/Chicago", -360, Rule::UnitedStates},
    {"US/Mountain", -420, Rule::UnitedStates},
    {"America/Denver", -420, Rule::UnitedStates},
    {"US/Pacific", -480, Rule::UnitedStates},
    {"America/Los_Angeles", -480, Rule::UnitedStates},
    {"Europe/London", 0, Rule::Europe},
    {"GB", 0, Rule::Europe},
    {"Europe/Dublin", 0, Rule::Europe},
    {"Europe/Berlin", 60, Rule::Europe},
    {"Europe/Paris", 60, Rule::Europe},
    {"Europe/Zurich", 60, Rule::Europe},
    {"Europe/Amsterdam", 60, Rule::Europe},
    {"MET", 60, Rule::Europe},
    {"CET", 60, Rule::Europe},
    {"Asia/Hong_Kong", 480, Rule::None},
    {"Hongkong", 480, Rule::None},
    {"Asia/Tokyo", 540, Rule::None},
    {"Japan", 540, Rule::None},
};

// Whether daylight saving time holds at a local standard time of the zone (seconds since the epoch
// as if the zone's standard time were UTC).
bool daylight(const Zone& zone, std::int64_t y, std::int64_t local_standard) {
    constexpr std::int64_t kHour = 3600;
    const auto at = [&](unsigned m, unsigned d) { return days_from_civil(y, m, d) * 86400; };
    switch (zone.rule) {
        case Rule::None: return false;
        case Rule::UnitedStates:  // second Sunday of March 02:00 to first Sunday of November 02:00 daylight
            // The end is 02:00 daylight time, which is 01:00 standard, hence one kHour there and
            // two at the start.
            return local_standard >= at(3, sunday_of(y, 3, 2)) + 2 * kHour &&
                   local_standard < at(11, sunday_of(y, 11, 1)) + kHour;
        case Rule::Europe: {  // last Sunday of March to last Sunday of October, 01:00 UTC
            const std::int64_t utc = local_standard - zone.standard_minutes * 60;
            return utc >= at(3, sunday_of(y, 3, 0)) + kHour && utc < at(10, sunday_of(y, 10, 0)) + kHour;
        }
    }
    return false;
}

std::optional<unsigned> digits(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over after the number refuses it, so a field must be digits throughout; for an
    // unsigned value from_chars takes neither a sign nor leading blanks.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> execution_time_ms(std::string_view text) {
    // "yyyyMMdd HH:mm:ss" is 17 characters; the separator is ' ' (a zone follows) or '-' (UTC).
    if (text.size() < 17 || text[11] != ':' || text[14] != ':') return std::nullopt;
    const char separator = text[8];
    const auto y = digits(text.substr(0, 4));
    const auto mo = digits(text.substr(4, 2));
    const auto d = digits(text.substr(6, 2));
    const auto h = digits(text.substr(9, 2));
    const auto mi = digits(text.substr(12, 2));
    const auto s = digits(text.substr(15, 2));
    if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 ||
        *s > 60)
        return std::nullopt;
    const std::int64_t local = days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
    if (separator == '-') return text.size() == 17 ? std::optional<std::int64_t>(local * 1000) : std::nullopt;
    if (separator != ' ' || text.size() < 19 || text[17] != ' ') return std::nullopt;
    const std::string_view name = text.substr(18);
    for (const Zone& zone : kZones) {
        if (zone.name != name) continue;
        std::int64_t offset = zone.standard_minutes * 60;
        // local is the wall clock, so in the autumn hour shown twice daylight answers false and
        // the time is read as standard. 20240710 09:30:00 US/Eastern has offset -18000 + 3600 =
        // -14400 and gives 13:30 UTC.
        if (daylight(zone, *y, local)) offset += 3600;
        return (local - offset) * 1000;
    }
    return std::nullopt;
}

Fill fill_from_execution(const tws::Execution& e) {
    Fill f;
    f.execution_id = e.exec_id;
    // Orders entered by hand in TWS all have order id 0: their permanent id names them.
    f.order_id = std::to_string(e.order_id == 0 && e.perm_id != 0 ? e.perm_id : std::int64_t{e.order_id});
    // Left unset when empty, which makes FillBook::add hold the fill back.
    if (!e.account.empty()) f.account = e.account;
    f.symbol = display_symbol(e.contract);
    f.side = e.side == "BOT" ? "BUY" : "SELL";
    f.quantity = e.shares;
    f.price = e.price;
    f.time = execution_time_ms(e.time);
    return f;
}

Fill fill_from_commission(const tws::CommissionReport& r) {
    Fill f;
    f.execution_id = r.exec_id;
    f.commission = r.commission;
    if (r.commission && !r.currency.empty()) f.commission_currency = r.currency;
    return f;
}

std::optional<Fill> FillBook::add(const Fill& fill) {
    auto at =
        std::find_if(fills_.begin(), fills_.end(), [&](const Fill& f) { return f.execution_id == fill.execution_id; });
    std::optional<Fill> before;
    // A copy, because the record itself is overwritten below and compared with this at the end.
    if (at != fills_.end()) before = *at;
    if (at == fills_.end()) {
        fills_.push_back(fill);
        at = std::prev(fills_.end());
    } else {
        const auto take = [](auto& field, const auto& later) {
            if (later) field = later;
        };
        take(at->order_id, fill.order_id);
        take(at->account, fill.account);
        take(at->symbol, fill.symbol);
        take(at->side, fill.side);
        take(at->quantity, fill.quantity);
        take(at->price, fill.price);
        take(at->commission, fill.commission);
        take(at->commission_currency, fill.commission_currency);
        take(at->time, fill.time);
    }
    // A new record has no before and so counts as changed. When the commission came first, the
    // execution adds the account and the joined fill is returned then.
    if (!at->account || (before && *before == *at)) return std::nullopt;
    return *at;
}

std::vector<Fill> FillBook::of_account(std::string_view account) const {
    std::vector<Fill> out;
    for (const Fill& f : fills_)
        if (f.account && *f.account == account) out.push_back(f);
    return out;
}

}  // namespace quillon::ibkr
