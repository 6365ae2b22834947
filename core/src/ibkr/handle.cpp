#include "ibkr/handle.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "diag.h"
#include "ibkr/snapshot.h"
#include "ibkr/tws/messages.h"
#include "ibkr/tws/notice_codes.h"
#include "ibkr/types.h"

namespace quillon::ibkr {

namespace {

// TWS's first answer about an order just placed.
struct FirstAnswer {
    OrderOutcome::Kind kind = OrderOutcome::Kind::Placed;
    std::string status;
    std::string text;  // why, when refused
};

// What `update` says about our order `order_id`; none when it is about something else (another
// order, another client's order of the same id) or is a mere warning.
std::optional<FirstAnswer> answer_about(const tws::OrderUpdate& update, std::int32_t order_id, std::int32_t client_id) {
    if (const auto* notice = std::get_if<tws::ErrorNotice>(&update)) {
        if (notice->id != order_id || !tws::is_order_refusal(notice->code)) return std::nullopt;
        return FirstAnswer{OrderOutcome::Kind::Refused, "",
                           fmt::format("TWS error {}: {}", notice->code, notice->message)};
    }
    std::string status;
    bool traded = false;
    if (const auto* s = std::get_if<tws::OrderStatus>(&update);
        s && s->order_id == order_id && s->client_id == client_id) {
        status = s->status;
        traded = s->filled > 0;
    } else if (const auto* o = std::get_if<tws::OpenOrder>(&update);
               o && o->order_id == order_id && o->order.client_id == client_id) {
        status = o->state.status;
    } else {
        return std::nullopt;
    }
    // An order cancelled after part of it traded (an IOC order, say) was not refused.
    if (status == "Inactive" || (status == "Cancelled" && !traded))
        return FirstAnswer{OrderOutcome::Kind::Refused, status, fmt::format("TWS reported the order as {}", status)};
    return FirstAnswer{OrderOutcome::Kind::Placed, status, ""};
}

tws::Contract stock_contract(std::string_view symbol) {
    tws::Contract contract;
    contract.sec_type = "STK";
    contract.symbol = std::string(symbol);
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

}  // namespace

namespace detail {

std::optional<std::int32_t> parse_order_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<double> parse_multiplier(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<StockOrder> stock_order(const OrderRequest& request, std::string account) {
    StockOrder built{stock_contract(request.symbol), {}};
    tws::Order& order = built.order;
    if (request.order_type == "MARKET") {
        order.order_type = "MKT";
    } else if (request.order_type == "LIMIT") {
        if (!request.limit_price) return Error::config("Limit price required for LIMIT orders");
        order.order_type = "LMT";
        order.lmt_price = request.limit_price;
    } else {
        return Error::config(fmt::format("Unsupported order type: {}", request.order_type));
    }
    if (request.side != "BUY" && request.side != "SELL")
        return Error::config(fmt::format("Unsupported side: {}", request.side));
    order.action = request.side;
    order.total_quantity = request.quantity;
    const std::string tif = request.time_in_force.value_or("DAY");
    if (tif != "DAY" && tif != "GTC" && tif != "IOC")
        return Error::config(fmt::format("Unsupported time in force: {}", tif));
    order.tif = tif;
    order.account = std::move(account);
    return built;
}

Result<StockOrder> closing_order(const PositionCloseRequest& close, std::string fallback_account) {
    OrderRequest request;
    request.symbol = close.position.symbol.value_or("");
    request.side = close.position.quantity.value_or(0) > 0 ? "SELL" : "BUY";
    request.quantity = close.quantity;
    request.order_type = "MARKET";
    request.time_in_force = "DAY";
    return stock_order(request, close.position.accountId.value_or(std::move(fallback_account)));
}

std::string place_order_text(const StockOrder& built) {
    const tws::Contract& c = built.contract;
    const tws::Order& o = built.order;
    std::string text = fmt::format(
        "placeOrder orderId=(next) contract: secType={} symbol={} exchange={} currency={} order: action={} "
        "totalQuantity={} orderType={}",
        c.sec_type, c.symbol, c.exchange, c.currency, o.action, o.total_quantity, o.order_type);
    if (o.lmt_price) text += fmt::format(" lmtPrice={}", *o.lmt_price);
    text += fmt::format(" tif={} account={}", o.tif, o.account);
    return text;
}

SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& sample) {
    SymbolSuggest s;
    s.id = std::to_string(sample.contract.con_id);
    s.name = sample.contract.symbol;
    if (!sample.contract.description.empty()) s.description = sample.contract.description;
    s.type = security_type_word(sample.contract.sec_type);
    return s;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
    const tws::Contract& c = details.contract;
    Instrument i;
    i.id = std::to_string(c.con_id);
    i.symbol = c.symbol;
    i.description = c.description.empty() ? details.long_name : c.description;
    i.type = security_type_word(c.sec_type);
    i.currency = c.currency;
    if (details.min_tick > 0) i.priceIncrement = details.min_tick;
    i.multiplier = parse_multiplier(c.multiplier);
    const auto hours = tws::trading_hours_entries(details.trading_hours);
    if (!hours.empty()) i.tradingHours = fmt::format("{}", fmt::join(hours, "; "));
    return i;
}

}  // namespace detail

IbkrHandle::IbkrHandle(std::shared_ptr<tws::Client> client, std::string account_id,
                       std::shared_ptr<std::atomic<bool>> shutdown, const IbkrTimeouts& timeouts)
    : client_(std::move(client)),
      account_id_(std::move(account_id)),
      shutdown_(std::move(shutdown)),
      timeouts_(timeouts) {}

Result<std::shared_ptr<tws::Client>> IbkrHandle::client() const {
    std::shared_ptr<tws::Client> copy;
    {
        std::lock_guard lock(client_mutex_);
        copy = client_;
    }
    if (!copy) return Error::config("IBKR client disconnected");
    return copy;
}

std::string IbkrHandle::account_id() const {
    std::shared_lock lock(account_mutex_);
    return account_id_;
}

Result<OrderOutcome> IbkrHandle::send_order(detail::StockOrder built) {
    const tws::Contract& contract = built.contract;
    tws::Order& order = built.order;
    auto client = this->client();
    QUILLON_TRY(client);
    // Listening starts before the order goes out, so an answer TWS sends at once cannot pass by.
    auto answers = (*client)->order_updates();
    if (!answers) return Error::config(fmt::format("Failed to place order: {}", answers.error().message()));
    const std::int32_t order_id = (*client)->next_order_id();
    order.order_id = order_id;
    if (auto sent = (*client)->place_order(order_id, contract, order); !sent)
        return Error::config(fmt::format("Failed to place order: {}", sent.error().message()));

    OrderOutcome outcome;
    outcome.order_id = std::to_string(order_id);
    outcome.sent = fmt::format("placeOrder {}: {} {} {} {}", order_id, order.action, order.total_quantity,
                               contract.symbol, order.order_type);
    // Silence (or a connection that ends) within the wait leaves the order not confirmed: it is
    // never sent again.
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.order_answer;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto update = answers->next(left);
        if (!update.has_item()) break;
        const auto answer = answer_about(update.item(), order_id, (*client)->client_id());
        if (!answer) continue;
        outcome.kind = answer->kind;
        outcome.status = answer->status;
        outcome.broker_text = answer->text;
        return outcome;
    }
    outcome.kind = OrderOutcome::Kind::NotConfirmed;
    return outcome;
}

Result<OrderOutcome> IbkrHandle::place_order(const OrderRequest& request) {
    // Type checks come first: a refused order type never touches the connection.
    auto built = detail::stock_order(request, account_id());
    QUILLON_TRY(built);
    return send_order(std::move(*built));
}

Result<OrderOutcome> IbkrHandle::close_position(const PositionCloseRequest& close) {
    auto built = detail::closing_order(close, account_id());
    QUILLON_TRY(built);
    return send_order(std::move(*built));
}

Result<OrderOutcome> IbkrHandle::cancel_order(const Order& target) {
    const std::string id_text = target.orderId.value_or(target.orderChainId.value_or(""));
    const auto order_id = detail::parse_order_id(id_text);
    if (!order_id) return Error::config(fmt::format("Invalid order ID: {}", id_text));

    auto client = this->client();
    QUILLON_TRY(client);
    auto replies = (*client)->cancel_order(*order_id);
    if (!replies) return Error::config(fmt::format("Failed to cancel order: {}", replies.error().message()));

    OrderOutcome outcome;
    outcome.order_id = std::to_string(*order_id);
    outcome.sent = fmt::format("cancelOrder {}", *order_id);
    outcome.kind = OrderOutcome::Kind::NotConfirmed;
    // Wait until TWS confirms, refuses, or says nothing more. Only a cancelled status or TWS's
    // notice says the order is gone; anything else leaves it possibly working.
    for (;;) {
        auto reply = replies->next(timeouts_.request);
        if (!reply.has_item()) break;  // no more replies, the client's error, or silence
        if (const auto* status = std::get_if<tws::OrderStatus>(&reply.item())) {
            outcome.status = status->status;
            outcome.broker_text = fmt::format("TWS reported the order as {}", status->status);
            if (status->status == "Cancelled" || status->status == "ApiCancelled") {
                outcome.kind = OrderOutcome::Kind::Cancelled;
                break;
            }
        } else if (const auto* notice = std::get_if<tws::ErrorNotice>(&reply.item())) {
            outcome.broker_text = fmt::format("TWS error {}: {}", notice->code, notice->message);
            if (tws::is_cancel_refusal(notice->code)) {
                outcome.kind = OrderOutcome::Kind::Refused;
                break;
            }
            if (notice->code == tws::kOrderCanceled) {
                outcome.kind = OrderOutcome::Kind::Cancelled;
                break;
            }
        }
    }
    return outcome;
}

Result<std::string> IbkrHandle::preview_built(const detail::StockOrder& built) const {
    auto client = this->client();
    QUILLON_TRY(client);
    // Encoded as it would be sent, so that a value TWS cannot be sent (a quantity that is not a
    // number) fails here as in place_order; the order id counter is left alone.
    if (auto encoded = tws::encode_place_order((*client)->server_version(), 0, built.contract, built.order); !encoded)
        return Error::config(fmt::format("Failed to place order: {}", encoded.error().message()));
    return detail::place_order_text(built);
}

Result<std::string> IbkrHandle::preview_order(const OrderRequest& request) {
    auto built = detail::stock_order(request, account_id());
    QUILLON_TRY(built);
    return preview_built(*built);
}

Result<std::string> IbkrHandle::preview_close(const PositionCloseRequest& close) {
    auto built = detail::closing_order(close, account_id());
    QUILLON_TRY(built);
    return preview_built(*built);
}

Result<std::string> IbkrHandle::preview_cancel(const Order& target) {
    const std::string id_text = target.orderId.value_or(target.orderChainId.value_or(""));
    const auto order_id = detail::parse_order_id(id_text);
    if (!order_id) return Error::config(fmt::format("Invalid order ID: {}", id_text));
    QUILLON_TRY(client());
    return fmt::format("cancelOrder orderId={}", *order_id);
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(std::string_view text) {
    auto client = this->client();
    QUILLON_TRY(client);
    auto reply = (*client)->matching_symbols(text, timeouts_.request);
    if (!reply) return Error::config(fmt::format("Symbol search failed: {}", reply.error().message()));
    std::vector<SymbolSuggest> suggestions;
    if (!*reply) return suggestions;  // no reply came
    suggestions.reserve((*reply)->size());
    for (const tws::ContractDescription& sample : **reply) suggestions.push_back(detail::suggest_from_ibkr(sample));
    return suggestions;
}

Result<Instrument> IbkrHandle::get_instrument_info(std::string_view symbol) {
    auto client = this->client();
    QUILLON_TRY(client);
    auto details = (*client)->contract_details(stock_contract(symbol), timeouts_.request);
    if (!details) return Error::config(fmt::format("Contract details failed: {}", details.error().message()));
    if (details->empty()) return Error::config(fmt::format("No contract found for {}", symbol));
    return detail::instrument_from_ibkr(details->front());
}

BrokerCapabilities IbkrHandle::capabilities() const {
    BrokerCapabilities caps;
    caps.quotes = false;
    caps.position_close = BrokerCapabilities::PositionClose::ByOppositeOrder;
    caps.order_outcome_on_stream = false;
    caps.short_locates = false;
    caps.order_types = {"MARKET", "LIMIT"};
    caps.times_in_force = {"DAY", "GTC", "IOC"};
    caps.default_time_in_force = {{"MARKET", "DAY"}, {"LIMIT", "DAY"}};
    // The words normalize_order_status gives.
    using Phase = BrokerCapabilities::OrderPhase;
    caps.order_statuses = {{"PENDING", Phase::Unsettled}, {"WORKING", Phase::Working},
                           {"FILLED", Phase::Filled},     {"CANCELLED", Phase::Ended},
                           {"REJECTED", Phase::Refused},  {"PENDINGCANCEL", Phase::Working},
                           {"INACTIVE", Phase::Refused}};
    return caps;
}

Result<void> IbkrHandle::switch_account(std::string_view account_id) {
    std::unique_lock lock(account_mutex_);
    account_id_ = std::string(account_id);
    return {};
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto client = this->client();
    QUILLON_TRY(client);
    return fetch_positions(*client, account_id(), timeouts_);
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
    auto client = this->client();
    QUILLON_TRY(client);
    return fetch_open_orders(*client, timeouts_);
}

void IbkrHandle::disconnect() {
    diag::line("ibkr", "disconnect: setting shutdown flag");
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mutex_);
        taken = std::move(client_);
        client_.reset();
    }
    // The reference is released outside the lock: closing the connection joins the reader thread.
    if (taken) {
        taken.reset();
        diag::line("ibkr", "disconnect: client dropped, subscriptions will unblock");
    } else {
        diag::line("ibkr", "disconnect: client already gone");
    }
}

}  // namespace quillon::ibkr
