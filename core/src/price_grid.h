// An instrument's price grid (its tick or price increment): whether a price lies on it, the grid
// price next to a price, and the decimal text a price is sent as. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace quillon {

enum class GridRounding { Down, Up, Nearest };

// Whether `price` is a whole number of ticks (within a millionth of a tick). A tick that is not
// positive has no grid: every price lies on it.
bool on_price_grid(double price, double tick);

// `price` moved to the grid in the given direction, as the nearest double to the decimal grid
// price (10.03 + 0.02 on a 0.01 grid is 10.05, not 10.049999999999999).
double round_to_price_grid(double price, double tick, GridRounding rounding);

// The shortest decimal text of `price` as sent to a broker: as many decimals as the tick has
// (at most 10), trailing zeros dropped: "10.05", "185.5", "4123.25". Without a tick, the shortest
// text that reads back as the same double.
std::string price_decimal_text(double price, std::optional<double> tick = std::nullopt);

// "price 10.049 is not on the price grid of AAPL (tick 0.01)": why a price was refused.
std::string off_grid_text(double price, double tick, const std::string& symbol);

}  // namespace quillon
