/*
 * Checks that prices are recognised as on or off a tick's grid, rounded onto it and written as
 * plain decimals. Each table row is rounded once and the result printed twice, by fmt and by
 * price_decimal_text, and both must give the same text. A tick of 0 means there is no grid, so
 * such a price passes.
 */
#include "price_grid.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(PriceGrid, OnTheGridRoundedAndWrittenAsDecimals) {
    EXPECT_TRUE(on_price_grid(10.05, 0.01));
    EXPECT_TRUE(on_price_grid(10.03 + 0.02, 0.01));  // float noise is no step off the grid
    EXPECT_FALSE(on_price_grid(10.049, 0.01));
    EXPECT_TRUE(on_price_grid(4123.25, 0.25));
    EXPECT_FALSE(on_price_grid(4123.1, 0.25));
    EXPECT_TRUE(on_price_grid(1.23456789, 0));  // no tick, no grid

    const struct {
        double price, tick;
        GridRounding rounding;
        std::string text;
    } cases[] = {
        {10.03 + 0.02, 0.01, GridRounding::Down, "10.05"},
        {10.049, 0.01, GridRounding::Down, "10.04"},
        {10.041, 0.01, GridRounding::Up, "10.05"},
        {4123.1, 0.25, GridRounding::Nearest, "4123"},
        {4123.2, 0.25, GridRounding::Nearest, "4123.25"},
        {1.085123, 0.00005, GridRounding::Up, "1.08515"},
        {187, 5, GridRounding::Down, "185"},
    };
    for (const auto& c : cases) {
        const double rounded = round_to_price_grid(c.price, c.tick, c.rounding);
        // "{}" prints the shortest text that reads back as the same double, so leftover noise in
        // the rounded value itself would show. For example, 4123.1 / 0.25 is 16492.4, the nearest
        // step is 16492, and the text is "4123".
        EXPECT_EQ(fmt::format("{}", rounded), c.text) << c.price << " on " << c.tick;
        EXPECT_EQ(price_decimal_text(rounded, c.tick), c.text);
    }
    EXPECT_EQ(price_decimal_text(185.5, 0.01), "185.5");
    EXPECT_EQ(price_decimal_text(10.049999999999999), "10.049999999999999");  // no tick: exactly as it is
    EXPECT_EQ(off_grid_text(10.049, 0.01, "AAPL"), "price 10.049 is not on the price grid of AAPL (tick 0.01)");
}

}  // namespace
}  // namespace quillon
