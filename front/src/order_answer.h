// What a broker's answer to an order request says about the order it made: read in one place for
// every front end. Pure function over the answer text.
#pragma once

#include <optional>
#include <string>

namespace quillon::front {

// The order id in a web terminal's answer to an order or a close ({"orderId":1001,...}); none when
// the answer names none.
std::optional<std::string> answered_order_id(const std::string& answer);

}  // namespace quillon::front
