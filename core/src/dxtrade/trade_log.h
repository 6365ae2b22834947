// The web terminal's trade log (POST /api/history?from=&to=&orderId=): the account's executions of a
// period, read into Fills. Pure functions over the answer's text; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "types.h"

namespace quillon::dxtrade {

// The request target of the trade log between two times (epoch ms).
std::string trade_log_target(std::int64_t from_ms, std::int64_t to_ms);

// The fills of a trade log answer (a JSON array of rows), in its order. A row is a fill when it shows
// a filled quantity (filledQuantity, else quantity of a row whose status is COMPLETED, FILLED or
// PARTIALLY_FILLED). Its execution id is the row's tradeId, executionId or id; a row without one is
// named by its order, "order {orderId}", as one fill at the order's average price. Quantities are
// unsigned, the side from "side" or the quantity's sign; the price is averagePrice, else price;
// commission from commission or fee, its currency from commissionCurrency or currency; time as
// epoch ms, or ISO-8601 UTC text. `account` is set on every fill. Error::Io "Failed to read JSON: {}"
// when the answer is not an array.
Result<std::vector<Fill>> read_trade_log(std::string_view body, const std::string& account);

// The start of the UTC day that contains `epoch_ms`.
std::int64_t utc_day_start(std::int64_t epoch_ms);

}  // namespace quillon::dxtrade
