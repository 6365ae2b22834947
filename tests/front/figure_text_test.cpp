/*
 * Pins the exact strings returned by price_text, quantity_text and iso_time_ms.
 */
#include "figure_text.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quillon::front {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FigureText, PricesQuantitiesAndTimes) {
    // Prices keep at least two decimals (10 gives 10.00) and more where the value needs them;
    // negative zero loses its sign.
    const std::vector<std::pair<double, std::string>> prices = {
        {185.5, "185.50"},
        {1.08525, "1.08525"},
        {10, "10.00"},
        {-0.0, "0.00"},
        {1e-7, "0.0000001"},
        {1e-30, "1e-30"},
        {0.1 + 0.2, "0.30000000000000004"},
        {kNaN, "NaN"},
        {-kInf, "-inf"},
    };
    for (const auto& [value, text] : prices) EXPECT_EQ(price_text(value), text);
    const std::vector<std::pair<double, std::string>> quantities = {
        {10, "10"}, {2.5, "2.5"}, {-25000, "-25000"}, {0.001, "0.001"}, {-0.0, "0"}};
    for (const auto& [value, text] : quantities) EXPECT_EQ(quantity_text(value), text);
    // One millisecond before the epoch must fall in 1969 with .999, so negative times round down,
    // not toward zero.
    EXPECT_EQ(iso_time_ms(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(iso_time_ms(1765854005123), "2025-12-16T03:00:05.123Z");
    // A time this large yields an empty string instead of a date.
    EXPECT_EQ(iso_time_ms(std::numeric_limits<std::int64_t>::max()), "");
}

}  // namespace
}  // namespace quillon::front
