// Writing an Order as JSON: the 23 fixed keys in their fixed order, null for absent values,
// doubles in shortest round-trip form (100.0), non-finite numbers as null.
#pragma once

#include <string>

#include "types.h"

namespace quillon {

// indent < 0 writes compact text; otherwise one member per line with that many blanks per level.
std::string write_order(const Order& order, int indent = -1);

}  // namespace quillon
