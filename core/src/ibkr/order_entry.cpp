/*
 * Turns a library request into the contract and order fields of one placeOrder, or into a config
 * error that says why not. order_to_send does the building: it runs check_request, then fills the
 * fields, and closing_order reaches it with a market request made from a position. position_con_id
 * reads the id that names a position's contract. The two text functions only format a built order;
 * nothing here sends or keeps state.
 */
#include "ibkr/order_entry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "price_grid.h"

namespace quillon::ibkr::detail {

namespace {

bool positive(double x) { return std::isfinite(x) && x > 0; }

// Used for error texts only, so it has to yield something: the symbol, else the position code,
// else "?".
std::string symbol_of(const Position& p) {
    return p.symbol.value_or(p.positionKey ? p.positionKey->positionCode.value_or("?") : "?");
}

// The contract a placeOrder names: everything contract details said of it but the primary
// exchange, which a directed or SMART order does not need and which could only disagree.
tws::Contract order_contract(const KnownContract& known) {
    tws::Contract c = known.contract;
    c.primary_exchange.clear();
    c.description.clear();
    c.issuer_id.clear();
    return c;
}

}  // namespace

// The first failing check decides the error. Words are matched exactly, so "buy" is refused, and a
// limit price on a MARKET order is not looked at.
Result<void> check_request(const OrderRequest& request) {
    if (request.side != "BUY" && request.side != "SELL")
        return Error::config(fmt::format("Unsupported side: {}", request.side));
    if (request.order_type != "MARKET" && request.order_type != "LIMIT")
        return Error::config(fmt::format("Unsupported order type: {}", request.order_type));
    if (request.order_type == "LIMIT") {
        if (!request.limit_price) return Error::config("Limit price required for LIMIT orders");
        if (!positive(*request.limit_price))
            return Error::config(fmt::format("Limit price must be a positive number: {}", *request.limit_price));
    }
    if (request.time_in_force && *request.time_in_force != "DAY" && *request.time_in_force != "GTC" &&
        *request.time_in_force != "IOC")
        return Error::config(fmt::format("Unsupported time in force: {}", *request.time_in_force));
    if (!positive(request.quantity))
        return Error::config(fmt::format("Quantity must be a positive number: {}", request.quantity));
    return {};
}

Result<OrderToSend> order_to_send(const OrderRequest& request, const KnownContract& known, std::string account) {
    // Checked here even if the caller has done so: the dereference of limit_price below relies on
    // a LIMIT order having one.
    QUILLON_TRY(check_request(request));
    OrderToSend built{order_contract(known), {}};
    tws::Order& order = built.order;
    order.action = request.side;
    order.total_quantity = request.quantity;
    order.tif = request.time_in_force.value_or("DAY");
    order.account = std::move(account);
    if (request.order_type == "MARKET") {
        order.order_type = "MKT";
    } else {
        const double price = *request.limit_price;
        // A price off the grid is refused, not rounded, so the order never carries a price the
        // user did not ask for.
        if (!on_price_grid(price, known.min_tick))
            return Error::config(off_grid_text(price, known.min_tick, known.contract.symbol));
        order.order_type = "LMT";
        // The double nearest the decimal grid price: the wire writes its shortest text, which is
        // that decimal ("10.05", never "10.049999999999999").
        order.lmt_price = std::strtod(price_decimal_text(price, known.min_tick).c_str(), nullptr);
    }
    return built;
}

Result<std::int64_t> position_con_id(const Position& position) {
    const std::string id = position.positionKey ? position.positionKey->instrumentId.value_or("") : "";
    std::int64_t con_id = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), con_id);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end pointer is compared too: "265598x" fails here. Overflow shows up in ec.
    if (id.empty() || ec != std::errc() || end != id.data() + id.size() || con_id <= 0)
        return Error::config(fmt::format("the position in {} carries no contract id", symbol_of(position)));
    return con_id;
}

// The caller must pass the position's own contract as known; the two are not compared here.
Result<OrderToSend> closing_order(const PositionCloseRequest& close, const KnownContract& known) {
    const Position& p = close.position;
    // A missing quantity counts as flat, and so does NaN or infinity through the check below.
    const double size = p.quantity.value_or(0);
    if (size == 0 || !std::isfinite(size))
        return Error::config(fmt::format("the position in {} is flat", symbol_of(p)));
    // The small relative margin forgives floating point noise: for a size of -100, a quantity of
    // 100.0000001 passes and 101 is refused.
    if (!positive(close.quantity) || close.quantity > std::fabs(size) * (1 + 1e-9))
        return Error::config(fmt::format("close quantity {} is not between 0 and the position's size {}",
                                         close.quantity, std::fabs(size)));
    if (!p.accountId || p.accountId->empty())
        return Error::config(fmt::format("the position in {} carries no account", symbol_of(p)));
    OrderRequest request;
    request.symbol = known.contract.symbol;
    // The side carries the direction and the quantity stays positive: closing 40 of a position of
    // -100 gives BUY 40.
    request.side = size > 0 ? "SELL" : "BUY";
    request.quantity = close.quantity;
    request.order_type = "MARKET";
    request.time_in_force = "DAY";
    return order_to_send(request, known, *p.accountId);
}

std::string place_order_text(const OrderToSend& built) {
    const tws::Contract& c = built.contract;
    const tws::Order& o = built.order;
    std::string text = fmt::format("placeOrder orderId=(next) contract: conId={} secType={} symbol={}", c.con_id,
                                   c.sec_type, c.symbol);
    if (!c.last_trade_date_or_contract_month.empty()) text += " expiry=" + c.last_trade_date_or_contract_month;
    if (c.strike && *c.strike != 0) text += fmt::format(" strike={}", *c.strike);
    // A right of "?" counts as not set, like an empty one.
    if (!c.right.empty() && c.right != "?") text += " right=" + c.right;
    if (!c.multiplier.empty()) text += " multiplier=" + c.multiplier;
    if (!c.local_symbol.empty() && c.local_symbol != c.symbol)
        text += fmt::format(" localSymbol=\"{}\"", c.local_symbol);
    text += fmt::format(" exchange={} currency={} order: action={} totalQuantity={} orderType={}", c.exchange,
                        c.currency, o.action, o.total_quantity, o.order_type);
    if (o.lmt_price) text += fmt::format(" lmtPrice={}", *o.lmt_price);
    text += fmt::format(" tif={} account={}", o.tif, o.account);
    return text;
}

std::string sent_text(std::int32_t order_id, const OrderToSend& built) {
    const tws::Contract& c = built.contract;
    const tws::Order& o = built.order;
    // The local symbol is preferred when it differs, as it tells apart contracts that share a
    // symbol, such as two expiries of one future.
    const std::string name = c.local_symbol.empty() || c.local_symbol == c.symbol ? c.symbol : c.local_symbol;
    std::string text = fmt::format("placeOrder {}: {} {} {} ({}) {}", order_id, o.action, o.total_quantity, name,
                                   c.con_id, o.order_type);
    if (o.lmt_price) text += fmt::format(" {}", *o.lmt_price);
    text += fmt::format(" {} on {}", o.tif, o.account);
    return text;
}

}  // namespace quillon::ibkr::detail
