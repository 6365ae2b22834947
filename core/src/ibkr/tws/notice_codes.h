// What the codes of TWS error notices (errMsg) mean to us: which are warnings, which refuse an order
// or its cancellation, which confirm a cancellation. The one list both the client and the handle
// read. Constants and pure predicates; any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quillon::ibkr::tws {

// "Order Canceled": TWS confirms a cancellation.
inline constexpr std::int32_t kOrderCanceled = 202;

// Cancellation refused: the order id is unknown (current code, legacy code), or the order is in a
// state that cannot be cancelled (current code, legacy code).
inline constexpr std::int32_t kCancelUnknownOrder = 10147;
inline constexpr std::int32_t kCancelUnknownOrderLegacy = 135;
inline constexpr std::int32_t kCancelNotCancellable = 10148;
inline constexpr std::int32_t kCancelNotCancellableLegacy = 161;

// "No security definition has been found for the request": an empty answer to contract details,
// and the refusal of an order for a contract TWS does not know.
inline constexpr std::int32_t kNoSecurityDefinition = 200;

// "The price does not conform to the minimum price variation for this contract."
inline constexpr std::int32_t kPriceOffTick = 110;
// "Order TIF was set to DAY based on order preset.": the account's order preset changed the order.
inline constexpr std::int32_t kTifSetByPreset = 10349;

// Notices (id -1) about TWS's own connection to IB's servers: lost; restored with market data
// lost (subscriptions must be made again); restored with data kept; and "connectivity between
// TWS and server is broken, it will be restored automatically". The API socket stays open
// through all of them.
inline constexpr std::int32_t kConnectivityLost = 1100;
inline constexpr std::int32_t kConnectivityRestoredDataLost = 1101;
inline constexpr std::int32_t kConnectivityRestored = 1102;
inline constexpr std::int32_t kConnectivityBroken = 2110;

constexpr bool is_connectivity_notice(std::int32_t code) {
    return code == kConnectivityLost || code == kConnectivityRestoredDataLost || code == kConnectivityRestored ||
           code == kConnectivityBroken;
}

// "Maximum number of account summary requests exceeded": TWS keeps two summary subscriptions.
inline constexpr std::int32_t kTooManySummaries = 322;

// Codes 2100..2199 are warnings (farm connection notices, 2109 "outside regular trading hours"
// ignored, and the like): they never fail a request.
constexpr bool is_warning(std::int32_t code) { return code >= 2100 && code < 2200; }

// Informational notices about an order that leave it standing, beside the 2100s: 165 (a query
// message), 399 (order message warning), 404 (shares for a short sale being located while the
// order is held), 434 and 492 (messages public clients treat as informational), 10167 (delayed
// market data shown instead) and 10349 (time in force set by the order preset). These are the
// informational codes that public TWS clients grade as warnings; 105, 110, 321 and 329, which they
// also list because a modification survives them, refuse a new order and are not here.
inline constexpr std::int32_t kOrderWarningCodes[] = {165, 399, 404, 434, 492, 10167, kTifSetByPreset};

constexpr bool is_order_warning(std::int32_t code) {
    return is_warning(code) || std::find(std::begin(kOrderWarningCodes), std::end(kOrderWarningCodes), code) !=
                                   std::end(kOrderWarningCodes);
}

// The codes of IB's message list with which TWS refuses a new order: nothing of it works. 103
// duplicate order id, 104-107 cannot modify / transmit, 109 and 163 price outside the preset
// percentage, 110 price off the minimum tick, 111 and 113 time in force not allowed, 114-126 and 129
// order kinds or routes not allowed, 131-134 order attributes refused, submit or modify failed, 154
// halted security, 200 no security definition, 201 rejected, 203 security not allowed for the
// account, 321 and 322 request not valid, 382-383 and 388 size refused, 387 order type not
// supported, 392 contract expired. Any other code does not decide the order's fate.
inline constexpr std::int32_t kOrderRefusalCodes[] = {
    103, 104, 105, 106, 107, 109, kPriceOffTick, 111, 113, 114, 115, 116, 117, 118, 119,
    120, 121, 122, 123, 124, 125, 126,           129, 131, 132, 133, 134, 154, 163, kNoSecurityDefinition,
    201, 203, 321, 322, 382, 383, 387,           388, 392};

constexpr bool is_order_refusal(std::int32_t code) {
    return std::find(std::begin(kOrderRefusalCodes), std::end(kOrderRefusalCodes), code) !=
           std::end(kOrderRefusalCodes);
}

// True for the codes with which TWS refuses to cancel an order.
constexpr bool is_cancel_refusal(std::int32_t code) {
    return code == kCancelUnknownOrder || code == kCancelNotCancellable || code == kCancelUnknownOrderLegacy ||
           code == kCancelNotCancellableLegacy;
}

}  // namespace quillon::ibkr::tws
