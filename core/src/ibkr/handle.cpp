/*
 * Carries out a broker handle's calls on one shared TWS connection: placing, closing, previewing
 * and cancelling orders, and looking up symbols, positions and open orders. A call that needs the
 * connection takes its own reference through client(), so disconnect can drop the handle's
 * reference while requests are still running. Orders and closes are first built and checked, then
 * either sent or only rendered as text, so a preview passes the same building steps as the real
 * order. After sending, the answer stream is read until the rules are settled, the stream ends or
 * the time is up.
 */
#include "ibkr/handle.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "diag.h"
#include "ibkr/outcome_rules.h"
#include "ibkr/snapshot.h"
#include "ibkr/tws/messages.h"
#include "ibkr/types.h"

namespace quillon::ibkr {

namespace {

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

// Accepts one optional sign and then digits only; blanks, a second sign or an empty text give
// none.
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
        // Stopping above 2^31 keeps value far from overflow however long the text is. 2147483648
        // itself must pass, because with a minus it is the smallest 32-bit number; without one the
        // range check below refuses it.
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
        // from_chars takes no plus but does take a minus, so +-5 would read as -5 without this
        // check.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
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

// client_id_ is read from the member, since the parameter has been moved from; client_ must
// therefore be declared before it. The id is kept so that orders can still be matched against it
// when the client is gone; without a client it is 0.
IbkrHandle::IbkrHandle(std::shared_ptr<tws::Client> client, std::string account_id,
                       std::shared_ptr<std::atomic<bool>> shutdown, const IbkrTimeouts& timeouts)
    : client_(std::move(client)),
      account_id_(std::move(account_id)),
      shutdown_(std::move(shutdown)),
      timeouts_(timeouts),
      client_id_(client_ ? client_->client_id() : 0) {}

// The copy keeps the client alive for the caller's whole request, even when disconnect runs
// meanwhile; the lock covers only the copying.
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

namespace {

// Waits until `rules` settle or `bound` has passed, feeding them what `updates` brings. Silence, a
// stream that ends or fails (the connection dropping) end the wait early with what was said.
template <class Rules>
void wait_for_answer(tws::Subscription<tws::OrderUpdate>& updates, Rules& rules, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!rules.settled()) {
        // The time left is worked out anew for each update, so a steady flow of them cannot
        // stretch the wait beyond bound. Less than a full millisecond counts as none.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        auto update = updates.next(left);
        if (!update.has_item()) {
            if (update.failed()) diag::line("ibkr", "order answer stream ended: " + update.error().message());
            return;
        }
        rules.take(update.item());
    }
}

// The id TWS knows an order by (the record's order id); none for a record without one.
std::optional<std::int32_t> api_order_id(const Order& order) {
    return detail::parse_order_id(order.orderId.value_or(order.orderChainId.value_or("")));
}

}  // namespace

Result<OrderOutcome> IbkrHandle::send_order(detail::OrderToSend built) {
    const tws::Contract& contract = built.contract;
    tws::Order& order = built.order;
    auto client = this->client();
    QUILLON_TRY(client);
    // Listening starts before the order goes out, so an answer TWS sends at once cannot pass by.
    auto answers = (*client)->order_updates();
    if (!answers) return Error::config(fmt::format("Failed to place order: {}", answers.error().message()));
    const std::int32_t order_id = (*client)->next_order_id();
    // The same id goes into the record, the call to place_order and the outcome, which is why
    // built is taken by value and changed here.
    order.order_id = order_id;
    if (auto sent = (*client)->place_order(order_id, contract, order); !sent)
        return Error::config(fmt::format("Failed to place order: {}", sent.error().message()));

    // From here on the order is out: whatever happens, the outcome is returned, never an Error.
    detail::PlacementRules rules(order_id, (*client)->client_id());
    wait_for_answer(*answers, rules, timeouts_.order_answer);
    OrderOutcome outcome;
    outcome.order_id = std::to_string(order_id);
    outcome.sent = detail::sent_text(order_id, built);
    rules.decide(outcome);
    return outcome;
}

Result<detail::OrderToSend> IbkrHandle::build_order(const OrderRequest& request) {
    // The request's own checks come first: a refused request never touches the connection.
    QUILLON_TRY(detail::check_request(request));
    auto client = this->client();
    QUILLON_TRY(client);
    // The contract may need a request to TWS the first time; later orders for the same symbol,
    // exchange and currency take it from contracts_.
    auto known = contracts_.stock(**client, request.symbol, request.exchange, request.currency, timeouts_.request);
    QUILLON_TRY(known);
    // The account is read at this point; a switch_account after the order is built does not
    // redirect it.
    return detail::order_to_send(request, *known, account_id());
}

Result<detail::OrderToSend> IbkrHandle::build_close(const PositionCloseRequest& close) {
    auto con_id = detail::position_con_id(close.position);
    QUILLON_TRY(con_id);
    auto client = this->client();
    QUILLON_TRY(client);
    // Looked up by id, not by symbol, so the close names the very instrument held even where the
    // symbol has several listings.
    auto known = contracts_.by_con_id(**client, *con_id, timeouts_.request);
    QUILLON_TRY(known);
    // The handle's current account is not passed on: the close is built from the request with its
    // position and the contract alone.
    return detail::closing_order(close, *known);
}

Result<OrderOutcome> IbkrHandle::place_order(const OrderRequest& request) {
    auto built = build_order(request);
    QUILLON_TRY(built);
    return send_order(std::move(*built));
}

Result<OrderOutcome> IbkrHandle::close_position(const PositionCloseRequest& close) {
    auto built = build_close(close);
    QUILLON_TRY(built);
    return send_order(std::move(*built));
}

// Decides without the connection whether an order can be cancelled from here, and gives the reason
// when not. A field the order does not carry skips its check, so an order with no account or
// client id is not refused for that. cancel_order and preview_cancel both ask here first and then
// use the parsed id without testing it, which the last check makes possible.
std::optional<Error> IbkrHandle::cancel_refusal(const Order& order) const {
    const std::string id = order.orderId.value_or(order.orderChainId.value_or("?"));
    const std::string account = account_id();
    if (order.account && *order.account != account)
        return Error::config(fmt::format("order {} belongs to account {}, not {}", id, *order.account, account));
    // TWS lets only the API client that placed an order cancel it (client 0 for orders entered in TWS).
    if (order.clientId && *order.clientId != client_id_)
        return Error::config(
            fmt::format("order {} belongs to API client {}: TWS lets only that client cancel it", id, *order.clientId));
    if (order.cancellable && !*order.cancellable)
        return Error::config(fmt::format("order {} was entered in TWS and has no API order id to cancel it by", id));
    if (!api_order_id(order)) return Error::config(fmt::format("Invalid order ID: {}", id));
    return std::nullopt;
}

Result<OrderOutcome> IbkrHandle::cancel_order(const Order& target) {
    if (auto refused = cancel_refusal(target)) return std::move(*refused);
    const std::int32_t order_id = *api_order_id(target);
    auto client = this->client();
    QUILLON_TRY(client);
    // The replies come from the call itself; no listening has to start beforehand as it does when
    // placing.
    auto replies = (*client)->cancel_order(order_id);
    if (!replies) return Error::config(fmt::format("Failed to cancel order: {}", replies.error().message()));

    detail::CancelRules rules(order_id);
    wait_for_answer(*replies, rules, timeouts_.order_answer);
    OrderOutcome outcome;
    outcome.order_id = std::to_string(order_id);
    outcome.sent = fmt::format("cancelOrder {}", order_id);
    rules.decide(outcome);
    return outcome;
}

Result<std::string> IbkrHandle::preview_built(const detail::OrderToSend& built) const {
    auto client = this->client();
    QUILLON_TRY(client);
    // Encoded as it would be sent, so that a value TWS cannot be sent fails here as in place_order;
    // the order id counter is left alone.
    if (auto encoded = tws::encode_place_order((*client)->server_version(), 0, built.contract, built.order); !encoded)
        return Error::config(fmt::format("Failed to place order: {}", encoded.error().message()));
    return detail::place_order_text(built);
}

// May ask TWS for the contract, through build_order, but sends no order; the contract then stays
// in the cache for the real one.
Result<std::string> IbkrHandle::preview_order(const OrderRequest& request) {
    auto built = build_order(request);
    QUILLON_TRY(built);
    return preview_built(*built);
}

Result<std::string> IbkrHandle::preview_close(const PositionCloseRequest& close) {
    auto built = build_close(close);
    QUILLON_TRY(built);
    return preview_built(*built);
}

Result<std::string> IbkrHandle::preview_cancel(const Order& target) {
    if (auto refused = cancel_refusal(target)) return std::move(*refused);
    // The client is not used, only required: without a connection the preview fails as
    // cancel_order would.
    QUILLON_TRY(client());
    return fmt::format("cancelOrder orderId={}", *api_order_id(target));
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
    // Several matches are not an error here, as they are when ordering: the first one is
    // described. The lookup is fixed to SMART and USD and bypasses contracts_, so each call asks
    // TWS.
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
    caps.order_statuses = order_status_phases();
    return caps;
}

Result<void> IbkrHandle::switch_account(std::string_view account_id) {
    // Exclusive, against the shared lock in account_id(). The id is stored as given, without
    // asking TWS; calls that have already read the old one finish with it.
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
    // The fetch takes no account, so its orders are narrowed to the current one afterwards.
    auto orders = fetch_open_orders(*client, timeouts_);
    QUILLON_TRY(orders);
    return detail::orders_of_account(std::move(*orders), account_id(), client_id_);
}

void IbkrHandle::disconnect() {
    diag::debug("ibkr", "disconnect: setting shutdown flag");
    // Set before the client goes, so a thread whose stream ends because of that already finds the
    // flag true. shutdown_ must not be null.
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mutex_);
        taken = std::move(client_);
        client_.reset();
    }
    // The reference is released outside the lock: closing the connection joins the reader thread.
    if (taken) {
        // Gives up this handle's reference only: a request still holding its copy from client()
        // keeps the client alive, and it is destroyed when the last holder lets go.
        taken.reset();
        diag::debug("ibkr", "disconnect: client dropped, subscriptions will unblock");
    } else {
        diag::debug("ibkr", "disconnect: client already gone");
    }
}

}  // namespace quillon::ibkr
