// IbkrHandle: the Interactive Brokers BrokerHandle. Shared (std::shared_ptr) by the session's
// caller, the streamer and the event threads; every method may be called from any thread.
// Guards: a mutex around the client slot, a reader-writer lock around the account id, an atomic
// shutdown flag shared with the streamer, the contract cache's own mutex. No method holds two of
// them at once.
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
#include "ibkr/contract_cache.h"
#include "ibkr/order_entry.h"
#include "ibkr/timeouts.h"
#include "ibkr/tws/client.h"

namespace quillon::ibkr {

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

    // The API client id of the connection (TWS counts order ids and owns orders per client id).
    std::int32_t client_id() const { return client_id_; }

    // One order on the exact contract of the request's symbol (detail::ContractCache::stock: the
    // request's exchange or SMART, its currency or any), under the client's next order id, sent
    // once; then waits up to `timeouts.order_answer` for what TWS says of it (detail::PlacementRules:
    // Placed, Refused or NotConfirmed, never sent again). Error (nothing sent): the request's own
    // checks (detail::check_request), the contract lookup's errors (none, several candidates), a
    // limit price off the contract's grid (off_grid_text), the client() error, "Failed to place
    // order: ..." when the message cannot be sent.
    Result<OrderOutcome> place_order(const OrderRequest& order) override;
    // Cancels an order this handle reported and waits up to `timeouts.order_answer` for TWS's
    // replies (detail::CancelRules: Cancelled, Refused, or NotConfirmed as for PendingCancel or
    // silence). Refused before sending (Error::Config): an order of another account ("order 43
    // belongs to account DU1234567, not DU7654321"), of another API client ("order 42 belongs to
    // API client 7: TWS lets only that client cancel it"), entered in TWS without an API order id,
    // an id that is not a 32-bit decimal ("Invalid order ID: ..."); the client() error.
    Result<OrderOutcome> cancel_order(const Order& order) override;
    // The opposite market order (DAY) for the request's quantity on the position's own contract
    // (looked up by its contract id, cached) in the position's account; answered like place_order.
    // Error (nothing sent): detail::closing_order's and position_con_id's, the lookup's, client()'s.
    Result<OrderOutcome> close_position(const PositionCloseRequest& close) override;
    // The placeOrder place_order or close_position would send now, in one line
    // (detail::place_order_text, the order id shown as "(next)": the client's counter is not
    // advanced), after the same lookups and with the same errors. No order is sent.
    Result<std::string> preview_order(const OrderRequest& order) override;
    Result<std::string> preview_close(const PositionCloseRequest& close) override;
    // "cancelOrder orderId={id}", or cancel_order's errors before sending.
    Result<std::string> preview_cancel(const Order& order) override;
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
    // The open orders of the current account id (TWS lists those of every account and client),
    // each with its clientId and cancellable by this connection or not (orders_of_account).
    Result<std::vector<Order>> get_orders() override;
    std::string broker_name() const override { return "ibkr"; }
    // No market data, no short locates; a position is closed by an opposite market order; an
    // order's answer waits for TWS's first status of it.
    BrokerCapabilities capabilities() const override;
    // Sets the shutdown flag and gives up the handle's client reference; harmless twice.
    void disconnect() override;

private:
    // Sends one built order and waits for what TWS says of it.
    Result<OrderOutcome> send_order(detail::OrderToSend built);
    Result<std::string> preview_built(const detail::OrderToSend& built) const;
    // The order place_order or close_position sends, after their lookups.
    Result<detail::OrderToSend> build_order(const OrderRequest& request);
    Result<detail::OrderToSend> build_close(const PositionCloseRequest& close);
    // Why this connection may not cancel `order`, when it may not.
    std::optional<Error> cancel_refusal(const Order& order) const;

    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::Client> client_;  // empty after disconnect
    mutable std::shared_mutex account_mutex_;
    std::string account_id_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
    IbkrTimeouts timeouts_;
    std::int32_t client_id_ = 0;
    detail::ContractCache contracts_;
};

namespace detail {
// A signed 32-bit decimal: optional '+' or '-', then digits only; none otherwise or out of range.
std::optional<std::int32_t> parse_order_id(std::string_view text);
// A contract multiplier text as a number; none when empty or not a number.
std::optional<double> parse_multiplier(std::string_view text);
SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& sample);
Instrument instrument_from_ibkr(const tws::ContractDetails& details);
}  // namespace detail

}  // namespace quillon::ibkr
