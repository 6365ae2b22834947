/*
 * Parses the answer without exceptions and gives its top-level order id as text.
 */
#include "order_answer.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace quillon::front {

std::optional<std::string> answered_order_id(const std::string& answer) {
    // Malformed text yields a discarded value, which fails the object check below.
    const auto doc = nlohmann::json::parse(answer, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find("orderId");
    if (it == doc.end()) return std::nullopt;
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

}  // namespace quillon::front
