/*
 * Turns an Order into an nlohmann ordered_json tree and dumps that tree as text. Helpers map each
 * optional to its value or null, so a key is present even when its field is empty, and legs are
 * converted one at a time into a nested array. The tree keeps insertion order, so the sequence of
 * assignments fixes the order of the keys in the output.
 */
#include "json_write.h"

#include <cmath>

#include "internal/json_text.h"

namespace quillon {

namespace {

using OJson = nlohmann::ordered_json;

template <class T>
OJson opt(const std::optional<T>& value) {
    return value ? OJson(*value) : OJson(nullptr);
}

// NaN and infinity have no JSON form, so they are written like an absent value and can't be told
// from one afterwards.
OJson opt_number(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? OJson(*value) : OJson(nullptr);
}

OJson leg_to_json(const OrderLeg& leg) {
    OJson out = OJson::object();
    out["instrument"] = opt(leg.instrument);
    out["positionEffect"] = opt(leg.positionEffect);
    out["price"] = opt_number(leg.price);
    out["legRatio"] = opt_number(leg.legRatio);
    out["quantity"] = opt_number(leg.quantity);
    out["filledQuantity"] = opt_number(leg.filledQuantity);
    out["remainingQuantity"] = opt_number(leg.remainingQuantity);
    out["averagePrice"] = opt_number(leg.averagePrice);
    return out;
}

OJson order_to_json(const Order& o) {
    OJson out = OJson::object();
    out["account"] = opt(o.account);
    out["orderId"] = opt(o.orderId);
    out["orderCode"] = opt(o.orderCode);
    out["version"] = opt(o.version);
    out["clientOrderId"] = opt(o.clientOrderId);
    out["actionCode"] = opt(o.actionCode);
    out["legCount"] = opt(o.legCount);
    out["type"] = opt(o.type);
    out["instrument"] = opt(o.instrument);
    out["status"] = opt(o.status);
    out["finalStatus"] = opt(o.finalStatus);
    out["side"] = opt(o.side);
    out["tif"] = opt(o.tif);
    // An order with no legs value gets null, while one with an empty list gets [], so the
    // difference survives in the text.
    if (o.legs) {
        OJson legs = OJson::array();
        for (const auto& leg : *o.legs) legs.push_back(leg_to_json(leg));
        out["legs"] = std::move(legs);
    } else {
        out["legs"] = nullptr;
    }
    out["issueTime"] = opt(o.issueTime);
    out["transactionTime"] = opt(o.transactionTime);
    out["orderChainId"] = opt(o.orderChainId);
    out["quantity"] = opt_number(o.quantity);
    out["limitPrice"] = opt_number(o.limitPrice);
    out["averagePrice"] = opt_number(o.averagePrice);
    out["filledQuantity"] = opt_number(o.filledQuantity);
    out["remainingQuantity"] = opt_number(o.remainingQuantity);
    out["timeInForce"] = opt(o.timeInForce);
    return out;
}

}  // namespace

std::string write_order(const Order& order, int indent) {
    // Broker texts may hold invalid UTF-8; replace it rather than fail the dump.
    return dump_json(order_to_json(order), indent);
}

}  // namespace quillon
