/*
 * Compares and rounds prices as a count of ticks, then goes through decimal text to shed binary
 * rounding error. The tick's number of decimals controls both the rounded price and the text form.
 * Without a finite positive tick, a price counts as on the grid and is left unrounded.
 */
#include "price_grid.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace quillon {

namespace {

// How many decimals the tick has (0.25 -> 2, 0.0001 -> 4, 5 -> 0), at most 10.
int tick_decimals(double tick) {
    // Tries ever larger powers of ten until the tick becomes whole: 0.25 gives 0.25, 2.5, then 25,
    // so 2. The tolerance grows with the scaled value to absorb floating-point error.
    for (int decimals = 0; decimals < 10; ++decimals) {
        const double scaled = tick * std::pow(10.0, decimals);
        if (scaled >= 0.5 && std::fabs(scaled - std::round(scaled)) < 1e-9 * scaled) return decimals;
    }
    return 10;
}

std::string trimmed(std::string text) {
    // Without a point the zeros are significant: "100" must not become "1".
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

bool on_price_grid(double price, double tick) {
    // Written as a negation so that a NaN tick is caught too.
    if (!(tick > 0) || !std::isfinite(tick)) return true;
    const double ticks = price / tick;
    // 10.049 on a 0.01 tick is about 1004.9 ticks, a tenth from whole, so it is off the grid.
    return std::fabs(ticks - std::round(ticks)) < 1e-6;
}

double round_to_price_grid(double price, double tick, GridRounding rounding) {
    if (!(tick > 0) || !std::isfinite(tick) || !std::isfinite(price)) return price;
    double ticks = price / tick;
    // A price a hair off the grid (float arithmetic) is on it, whatever the direction.
    const double nearest = std::round(ticks);
    if (std::fabs(ticks - nearest) < 1e-6)
        ticks = nearest;
    else if (rounding == GridRounding::Down)
        ticks = std::floor(ticks);
    else if (rounding == GridRounding::Up)
        ticks = std::ceil(ticks);
    else
        ticks = nearest;
    // Through the decimal text, so the result is the double nearest the decimal grid price.
    const std::string text = fmt::format("{:.{}f}", ticks * tick, tick_decimals(tick));
    return std::strtod(text.c_str(), nullptr);
}

std::string price_decimal_text(double price, std::optional<double> tick) {
    if (!std::isfinite(price)) return fmt::format("{}", price);
    if (tick && *tick > 0 && std::isfinite(*tick)) return trimmed(fmt::format("{:.{}f}", price, tick_decimals(*tick)));
    return fmt::format("{}", price);
}

std::string off_grid_text(double price, double tick, const std::string& symbol) {
    return fmt::format("price {} is not on the price grid of {} (tick {})", price_decimal_text(price), symbol,
                       price_decimal_text(tick));
}

}  // namespace quillon
