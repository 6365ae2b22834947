/*
 * Reads the trade log's JSON answer into Fills, and works out the request target and the start of
 * a UTC day. The body is parsed whole, then each row is judged by itself: a row that shows no
 * fill, or has nothing to identify it, is dropped without failing the others. Values are looked up
 * under several keys in order of preference, and one of an unexpected type counts as absent. Times
 * are plain integer arithmetic in UTC, independent of the system's time zone.
 */
#include "dxtrade/trade_log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "internal/json_text.h"

namespace quillon::dxtrade {

namespace {

using Json = nlohmann::json;

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// The first key with a non-null value wins: {"tradeId": null, "id": 7} gives 7. The pointer leads
// into row and lives no longer than it.
const Json* member(const Json& row, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = row.find(key);
        if (it != row.end() && !it->is_null()) return &*it;
    }
    return nullptr;
}

// Integer ids become decimal text, 42 as "42"; a fraction or a boolean counts as absent, and later
// keys are not tried.
std::optional<std::string> text_at(const Json& row, std::initializer_list<const char*> keys) {
    const Json* v = member(row, keys);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    return std::nullopt;
}

std::optional<double> number_at(const Json& row, std::initializer_list<const char*> keys) {
    const Json* v = member(row, keys);
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years start in March here, so January and February belong to the year before and a leap day
    // falls at the year's end.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2024-03-01, era is 5, yoe 24, doy 0 and doe 8766: 730485 + 8766 - 719468 = 19783.
    return era * 146097 + doe - 719468;
}

// "YYYY-MM-DDTHH:MM:SS[.fff][Z]" (UTC) as epoch ms; digits alone as epoch ms.
std::optional<std::int64_t> time_of(const Json& row) {
    const Json* v = member(row, {"time", "executionTime", "tradeTime"});
    if (!v) return std::nullopt;
    if (v->is_number()) return static_cast<std::int64_t>(v->get<double>());
    if (!v->is_string()) return std::nullopt;
    const std::string text = v->get<std::string>();
    // At most 18 digits fit the 64-bit result, so stoll cannot throw; longer runs fail the pattern
    // below.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 19)
        return std::stoll(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, consumed = 0;
    // %n does not count towards the 6, and leaves in consumed where the seconds ended.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6)
        return std::nullopt;
    // Second 60 is let through for leap seconds and runs into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::int64_t ms = 0;
    if (static_cast<std::size_t>(consumed) < text.size() && text[static_cast<std::size_t>(consumed)] == '.') {
        // Scale falls 100, 10, 1, 0, so digits past the third add nothing: ".5" gives 500 and
        // ".1234" gives 123.
        int scale = 100;
        for (std::size_t i = static_cast<std::size_t>(consumed) + 1;
             i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
            ms += (text[i] - '0') * scale;
    }
    const std::int64_t days = days_from_civil(y, mo, d);
    return ((days * 24 + h) * 60 + mi) * 60000 + s * 1000LL + ms;
}

bool filled_status(const std::optional<std::string>& status) {
    constexpr std::array<std::string_view, 3> kFilled{"COMPLETED", "FILLED", "PARTIALLY_FILLED"};
    return status && std::find(kFilled.begin(), kFilled.end(), *status) != kFilled.end();
}

}  // namespace

std::string trade_log_target(std::int64_t from_ms, std::int64_t to_ms) {
    return fmt::format("/api/history?from={}&to={}&orderId=", from_ms, to_ms);
}

std::int64_t utc_day_start(std::int64_t epoch_ms) {
    std::int64_t day = epoch_ms / kDayMs;
    // Division rounds towards zero, so times before 1970 need one day less: -1 gives -86400000,
    // not 0.
    if (epoch_ms % kDayMs < 0) --day;
    return day * kDayMs;
}

Result<std::vector<Fill>> read_trade_log(std::string_view body, const std::string& account) {
    auto parsed = parse_json(body);
    if (!parsed) return Error::io(fmt::format("Failed to read JSON: {}", parsed.error().message()));
    if (!parsed->is_array()) return Error::io("Failed to read JSON: the trade log is not an array");
    std::vector<Fill> out;
    for (const Json& row : *parsed) {
        if (!row.is_object()) continue;
        const std::optional<double> ordered = number_at(row, {"quantity"});
        std::optional<double> filled = number_at(row, {"filledQuantity", "executedQuantity"});
        // The ordered quantity stands in only when no filled quantity is given; an explicit 0
        // drops the row below, whatever its status.
        if (!filled && filled_status(text_at(row, {"status"}))) filled = ordered;
        if (!filled || *filled == 0) continue;
        Fill fill;
        fill.order_id = text_at(row, {"orderId", "orderChainId"});
        if (auto id = text_at(row, {"tradeId", "executionId", "id"}))
            fill.execution_id = *id;
        else if (fill.order_id)
            fill.execution_id = "order " + *fill.order_id;
        else
            continue;  // nothing to tell it from another
        fill.account = account;
        fill.symbol = text_at(row, {"instrument", "symbol"});
        fill.side = text_at(row, {"side"});
        // Either quantity may hold the sign: filled 2 of ordered -2 is a sell. It matters only for
        // a row without a side.
        const double sign = *filled < 0 || (ordered && *ordered < 0) ? -1 : 1;
        if (!fill.side) fill.side = sign < 0 ? "SELL" : "BUY";
        fill.quantity = std::abs(*filled);
        fill.price = number_at(row, {"averagePrice", "price", "fillPrice"});
        fill.commission = number_at(row, {"commission", "fee"});
        if (fill.commission) fill.commission_currency = text_at(row, {"commissionCurrency", "currency"});
        fill.time = time_of(row);
        out.push_back(std::move(fill));
    }
    return out;
}

}  // namespace quillon::dxtrade
