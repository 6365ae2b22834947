#include "figure_text.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "types.h"

namespace quillon::front {

namespace {

// The shortest fixed-point text of `value` with at least `min_decimals` decimals that reads back
// as the same double.
std::string fixed_round_trip(double value, int min_decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0) value = 0;  // negative zero reads as zero
    for (int decimals = min_decimals; decimals <= 20; ++decimals) {
        std::string text = fmt::format("{:.{}f}", value, decimals);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        if (back == value) return text;
    }
    // Too small for 20 decimals: the shortest text that reads back, in exponent form.
    return fmt::format("{}", value);
}

}  // namespace

std::string price_text(double value) { return fixed_round_trip(value, 2); }
std::string quantity_text(double value) { return fixed_round_trip(value, 0); }

std::string iso_time_ms(std::int64_t epoch_ms) {
    std::string text = epoch_ms_to_iso(epoch_ms);
    if (text.empty()) return text;
    std::int64_t millis = epoch_ms % 1000;
    if (millis < 0) millis += 1000;
    text.insert(text.size() - 1, fmt::format(".{:03}", millis));
    return text;
}

}  // namespace quillon::front
