// What the codes of TWS error notices (errMsg) mean to us: which are warnings, which refuse an order
// or its cancellation, which confirm a cancellation. The one list both the client and the handle
// read. Constants and pure predicates; any thread.
#pragma once

#include <cstdint>

namespace quillon::ibkr::tws {

// "Order Canceled": TWS confirms a cancellation.
inline constexpr std::int32_t kOrderCanceled = 202;

// Cancellation refused: the order id is unknown (current code, legacy code), or the order is in a
// state that cannot be cancelled (current code, legacy code).
inline constexpr std::int32_t kCancelUnknownOrder = 10147;
inline constexpr std::int32_t kCancelUnknownOrderLegacy = 135;
inline constexpr std::int32_t kCancelNotCancellable = 10148;
inline constexpr std::int32_t kCancelNotCancellableLegacy = 161;

// "No security definition has been found for the request": an empty answer to contract details.
inline constexpr std::int32_t kNoSecurityDefinition = 200;

// Notices about an order that leave it standing: 399 (order message warning) and 404 (shares for a
// short sale being located while the order is held).
inline constexpr std::int32_t kOrderMessageWarning = 399;
inline constexpr std::int32_t kShortSaleLocating = 404;

// Codes 2100..2199 are warnings (farm connection notices, 2109 "outside regular trading hours"
// ignored, and the like): they never fail a request.
constexpr bool is_warning(std::int32_t code) { return code >= 2100 && code < 2200; }

// True for the codes with which TWS refuses to cancel an order.
constexpr bool is_cancel_refusal(std::int32_t code) {
    return code == kCancelUnknownOrder || code == kCancelNotCancellable || code == kCancelUnknownOrderLegacy ||
           code == kCancelNotCancellableLegacy;
}

// True when a notice about an order just placed refuses it: every code but the warnings, 399 and
// 404 (201 rejected, 103 duplicate id, 110 price increment, 321 read-only API, ...).
constexpr bool is_order_refusal(std::int32_t code) {
    return !is_warning(code) && code != kOrderMessageWarning && code != kShortSaleLocating;
}

}  // namespace quillon::ibkr::tws
