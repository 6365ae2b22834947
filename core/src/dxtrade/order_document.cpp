#include "dxtrade/order_document.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "internal/json_text.h"
#include "price_grid.h"

namespace quillon::dxtrade::order {

namespace {

std::array<unsigned char, 16> random_bytes() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::fputs("fatal: the random source failed\n", stderr);
        std::abort();
    }
    return b;
}

// The double nearest the decimal of `v` to ten places: what JSON then writes as that decimal
// (0.1 + 0.2 goes out as 0.3, not 0.30000000000000004).
double decimal(double v) {
    const std::string text = price_decimal_text(v, 1e-10);
    return std::strtod(text.c_str(), nullptr);
}

// A quantity as the terminal's clients send one: a whole number without a fraction.
nlohmann::json quantity_value(double q) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::trunc(q) == q && std::fabs(q) < kLimit) return static_cast<std::int64_t>(q);
    return decimal(q);
}

bool listed(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string amount_text(double v) { return price_decimal_text(decimal(v)); }

}  // namespace

std::optional<double> price_tick(const Instrument& instrument) {
    if (instrument.priceIncrement && *instrument.priceIncrement > 0 && std::isfinite(*instrument.priceIncrement))
        return *instrument.priceIncrement;
    if (instrument.precision && *instrument.precision >= 0 && *instrument.precision <= 10)
        return std::pow(10.0, -*instrument.precision);
    return std::nullopt;
}

Result<OrderDocument> checked_order(const OrderRequest& request, const BrokerCapabilities& caps,
                                    std::optional<double> tick, std::optional<std::int64_t> instrument_id) {
    if (request.side != "BUY" && request.side != "SELL")
        return Error::config(fmt::format("Unsupported side: {}", request.side));
    if (!listed(caps.order_types, request.order_type))
        return Error::config(fmt::format("Unsupported order type: {}", request.order_type));
    const std::string tif = request.time_in_force
                                ? *request.time_in_force
                                : default_time_in_force(caps, request.order_type).value_or(std::string());
    if (!listed(caps.times_in_force, tif)) return Error::config(fmt::format("Unsupported time in force: {}", tif));
    if (!(request.quantity > 0) || !std::isfinite(request.quantity))
        return Error::config(fmt::format("Order quantity must be a positive number: {}", request.quantity));
    if (request.stop_price) return Error::config("Stop prices cannot be sent to the web terminal");

    OrderDocument doc{request.symbol, request.side, request.quantity, request.order_type,
                      std::nullopt,   tif,          instrument_id};
    if (request.order_type == "LIMIT") {
        if (!request.limit_price) return Error::config("Limit price required for LIMIT orders");
        const double limit = *request.limit_price;
        if (!(limit > 0) || !std::isfinite(limit))
            return Error::config(fmt::format("Limit price must be a positive number: {}", limit));
        if (tick && !on_price_grid(limit, *tick)) return Error::config(off_grid_text(limit, *tick, request.symbol));
        doc.limit_price = tick ? round_to_price_grid(limit, *tick, GridRounding::Nearest) : decimal(limit);
    }
    return doc;
}

Result<CloseDocument> checked_close(const PositionCloseRequest& request) {
    const Position& p = request.position;
    const std::string symbol = p.symbol.value_or(p.positionKey ? p.positionKey->positionCode.value_or("") : "");
    CloseDocument doc;
    doc.symbol = symbol;
    if (p.positionKey && p.positionKey->positionCode) doc.position_code = *p.positionKey->positionCode;
    if (doc.position_code.empty()) return Error::config("the position has no position code to close it by");
    if (p.positionKey && p.positionKey->instrumentId)
        doc.instrument_id = parse_instrument_id(*p.positionKey->instrumentId);
    const double held = p.quantity.value_or(0);
    if (held == 0 || !std::isfinite(held))
        return Error::config(fmt::format("the position in {} holds nothing to close", symbol));
    if (!(request.quantity > 0) || !std::isfinite(request.quantity))
        return Error::config(fmt::format("Close quantity must be a positive number: {}", request.quantity));
    // A hair over the size (float arithmetic on a fraction of it) is all of it.
    if (request.quantity > std::fabs(held) * (1 + 1e-9))
        return Error::config(fmt::format("Close quantity {} is more than the {} the position in {} holds",
                                         amount_text(request.quantity), amount_text(std::fabs(held)), symbol));
    const double quantity = std::min(request.quantity, std::fabs(held));
    doc.quantity = held > 0 ? -quantity : quantity;
    return doc;
}

std::string order_payload(std::string_view account_id, const OrderDocument& order, std::string_view request_id) {
    nlohmann::json leg = nlohmann::json::object();
    if (order.instrument_id) leg["instrumentId"] = *order.instrument_id;
    leg["positionEffect"] = "OPENING";
    leg["ratioQuantity"] = 1;
    leg["symbol"] = order.symbol;

    nlohmann::json doc = nlohmann::json::object();
    doc["accountId"] = std::string(account_id);
    doc["directExchange"] = false;
    doc["legs"] = nlohmann::json::array({leg});
    if (order.limit_price) doc["limitPrice"] = *order.limit_price;
    doc["orderSide"] = order.side;
    doc["orderType"] = order.order_type;
    doc["quantity"] = quantity_value(order.side == "SELL" ? -order.quantity : order.quantity);
    doc["requestId"] = std::string(request_id);
    doc["timeInForce"] = order.time_in_force;
    auto text = dump_json_strict(doc);
    return text ? std::move(*text) : fmt::format("<serialize error: {}>", text.error().message());
}

std::string close_payload(const std::optional<std::string>& account_id, const CloseDocument& close,
                          std::string_view request_id) {
    nlohmann::json leg = nlohmann::json::object();
    if (close.instrument_id) leg["instrumentId"] = *close.instrument_id;
    leg["positionCode"] = close.position_code;
    leg["positionEffect"] = "CLOSING";
    leg["ratioQuantity"] = 1;
    leg["symbol"] = close.symbol;

    nlohmann::json doc = nlohmann::json::object();
    if (account_id) doc["accountId"] = *account_id;
    doc["legs"] = nlohmann::json::array({leg});
    doc["limitPrice"] = 0;
    doc["orderType"] = "MARKET";
    doc["quantity"] = quantity_value(close.quantity);
    doc["requestId"] = std::string(request_id);
    doc["timeInForce"] = "GTC";
    auto text = dump_json_strict(doc);
    return text ? std::move(*text) : fmt::format("<serialize error: {}>", text.error().message());
}

std::string order_terms(const OrderDocument& order) {
    std::string text =
        fmt::format("{} {} {} {}", order.side, amount_text(order.quantity), order.symbol, order.order_type);
    if (order.limit_price) text += " " + price_decimal_text(*order.limit_price);
    return text + " " + order.time_in_force;
}

std::string close_terms(const CloseDocument& close) {
    return fmt::format("{} {} {} MARKET GTC closing position {}", close.quantity < 0 ? "SELL" : "BUY",
                       amount_text(std::fabs(close.quantity)), close.symbol, close.position_code);
}

std::string random_uuid() {
    auto b = random_bytes();
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string hex;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) hex.push_back('-');
        hex.push_back(kHex[b[i] >> 4]);
        hex.push_back(kHex[b[i] & 15]);
    }
    return hex;
}

std::string request_id() {
    const auto b = random_bytes();
    const unsigned number = (static_cast<unsigned>(b[0]) << 8 | b[1]) % 9000 + 1000;
    return fmt::format("gwt-uid-{}-{}", number, random_uuid());
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Accumulate towards the sign so that the most negative value still fits.
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
            value = value * 10 - d;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
            value = value * 10 + d;
        }
    }
    return value;
}

}  // namespace quillon::dxtrade::order
