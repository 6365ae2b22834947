// IbkrHandle: the Interactive Brokers BrokerHandle. Shared (std::shared_ptr) by the session's
// caller, the streamer and the event threads; every method may be called from any thread.
// Guards: a mutex around the client slot, a reader-writer lock around the account id, an atomic
// shutdown flag shared with the streamer. No method holds two of them at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "broker.h"
#include "ibkr/timeouts.h"
#include "ibkr/tws/client.h"

namespace quillon::ibkr {

namespace detail {
// What placeOrder carries for one of our stock orders; the order id is set when it is sent.
struct StockOrder {
    tws::Contract contract;
    tws::Order order;
};
}  // namespace detail

class IbkrHandle : public BrokerHandle {
public:
    // `timeouts`: the request and snapshot bounds of its queries, and how long place_order waits
    // for TWS's first answer about the order.
    IbkrHandle(std::shared_ptr<tws::Client> client, std::string account_id, std::shared_ptr<std::atomic<bool>> shutdown,
               const IbkrTimeouts& timeouts = {});

    // A new reference to the client, or Error::Config "IBKR client disconnected" after disconnect.
    Result<std::shared_ptr<tws::Client>> client() const;
    // A copy of the account the handle works on.
    std::string account_id() const;
    // The flag the event threads poll; set once, by disconnect.
    const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }
    bool is_shut_down() const { return shutdown_->load(); }
    std::chrono::milliseconds request_timeout() const { return timeouts_.request; }
    const IbkrTimeouts& timeouts() const { return timeouts_; }

    // A stock order (STK, SMART, USD) for the handle's account under the client's next order id,
    // sent once; then waits up to `order_answer` for TWS's first answer about it: Placed on a
    // working status, Refused on a refusing notice or a final status without fill, NotConfirmed on
    // silence. Error::Config (nothing sent) for an order the handle cannot send.
    Result<OrderOutcome> place_order(const OrderRequest& order) override;
    // Cancels the order and waits for TWS's replies: Cancelled on a cancelled status or the 202
    // notice, Refused on 10147, 10148, 135, 161, NotConfirmed otherwise.
    Result<OrderOutcome> cancel_order(const Order& order) override;
    // The opposite market order for the request's quantity of the position.
    Result<OrderOutcome> close_position(const PositionCloseRequest& close) override;
    // The placeOrder place_order would send now, in one line (detail::place_order_text, the order id
    // shown as "(next)": the client's counter is not advanced), or place_order's errors before
    // sending. Nothing is sent.
    Result<std::string> preview_order(const OrderRequest& order) override;
    // "cancelOrder orderId={id}", or cancel_order's errors before sending.
    Result<std::string> preview_cancel(const Order& order) override;
    Result<std::string> preview_close(const PositionCloseRequest& close) override;
    // reqMatchingSymbols: one suggestion per description, in reply order; empty when no reply
    // came. Error::Config "Symbol search failed: ..." when TWS or the client refuses.
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    // The first contract details record of the stock contract. Error::Config "Contract details
    // failed: ..." or "No contract found for {symbol}".
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    // Replaces the account id; no check, no request, no event.
    Result<void> switch_account(std::string_view account_id) override;
    // fetch_positions for the current account id (its error when the query fails).
    Result<std::vector<Position>> get_positions() override;
    // fetch_open_orders: the open orders of every account of the connection.
    Result<std::vector<Order>> get_orders() override;
    std::string broker_name() const override { return "ibkr"; }
    // No market data, no short locates; a position is closed by an opposite market order; an
    // order's answer waits for TWS's first status of it.
    BrokerCapabilities capabilities() const override;
    // Sets the shutdown flag and gives up the handle's client reference; harmless twice.
    void disconnect() override;

private:
    // Sends one built order and waits for TWS's first word on it.
    Result<OrderOutcome> send_order(detail::StockOrder built);
    Result<std::string> preview_built(const detail::StockOrder& built) const;

    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::Client> client_;  // empty after disconnect
    mutable std::shared_mutex account_mutex_;
    std::string account_id_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
    IbkrTimeouts timeouts_;
};

namespace detail {
// The order place_order and preview_order send: STK/SMART/USD contract; MKT, or LMT with the
// limit price; the time in force given, DAY when none. Error::Config "Limit price required for LIMIT
// orders", "Unsupported order type: {type}", "Unsupported side: {side}", "Unsupported time in force: {tif}".
Result<StockOrder> stock_order(const OrderRequest& request, std::string account);
// The opposite market order (DAY) for `close.quantity` of the position, in its account.
Result<StockOrder> closing_order(const PositionCloseRequest& close, std::string fallback_account);
// "placeOrder orderId=(next) contract: secType=.. symbol=.. exchange=.. currency=.. order: action=..
// totalQuantity=.. orderType=.. [lmtPrice=..] tif=.. account=..", numbers in their shortest form.
std::string place_order_text(const StockOrder& order);
// A signed 32-bit decimal: optional '+' or '-', then digits only; none otherwise or out of range.
std::optional<std::int32_t> parse_order_id(std::string_view text);
// A contract multiplier text as a number; none when empty or not a number.
std::optional<double> parse_multiplier(std::string_view text);
SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& sample);
Instrument instrument_from_ibkr(const tws::ContractDetails& details);
}  // namespace detail

}  // namespace quillon::ibkr
