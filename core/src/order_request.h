// What a caller asks a broker to do with orders, in the library's words: the order to place
// (OrderRequest) and a part of a position to close (PositionCloseRequest). The adapters turn them
// into their broker's requests; front ends fill them from what the user typed. Plain values.
#pragma once

#include <optional>
#include <string>

#include "types.h"

namespace quillon {

struct OrderRequest {
    std::string symbol;
    std::string side;                   // "BUY" or "SELL"; any other text is refused
    double quantity = 0;                // positive
    std::string order_type = "MARKET";  // one of the handle's capabilities().order_types
    std::optional<double> limit_price;  // LIMIT (and STOP_LIMIT): must lie on the instrument's price grid
    std::optional<double> stop_price;
    // One of capabilities().times_in_force; none: the broker's default for the order type
    // (capabilities().default_time_in_force).
    std::optional<std::string> time_in_force;
    // Narrow the symbol to one listing where a broker knows several (TWS: exchange and currency).
    std::optional<std::string> exchange;
    std::optional<std::string> currency;
};

// Closes `quantity` (positive, at most the position's size) of an open position, as the adapter
// reported it: the adapter takes the instrument, account and position code from the record itself.
struct PositionCloseRequest {
    Position position;
    double quantity = 0;
};

}  // namespace quillon
