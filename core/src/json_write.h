// Writing an Order as JSON: the 23 fixed keys in their fixed order, null for absent values,
// doubles in shortest round-trip form (100.0), non-finite numbers as null.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "types.h"

namespace quillon {

nlohmann::ordered_json order_to_json(const Order& order);

// indent < 0 writes compact text; otherwise one member per line with that many blanks per level.
std::string write_order(const Order& order, int indent = -1);

}  // namespace quillon
