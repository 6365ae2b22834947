// Reading the normalized records from broker JSON text, with the strict and lenient field rules.
// Each call parses with a per-thread parser; the result owns all its data.
#pragma once

#include <string_view>
#include <vector>

#include "result.h"
#include "types.h"

namespace quillon {

// T is one of Order, OrderLeg, Position, PositionKey, Instrument, AccountMetrics,
// or a std::vector of one of them (read from a JSON array). Failures are Error::Json.
template <class T>
Result<T> read_json(std::string_view text);

}  // namespace quillon
