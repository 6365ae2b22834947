// IbkrHandle: the Interactive Brokers BrokerHandle. Shared (std::shared_ptr) by the session's
// caller, the streamer and the event threads; every method may be called from any thread.
// Guards: a mutex around the client slot, a reader-writer lock around the account id, an atomic
// shutdown flag shared with the streamer. No method holds two of them at once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "broker.h"
#include "ibkr/tws/client.h"

namespace quillon::ibkr {

class IbkrHandle : public BrokerHandle {
public:
    IbkrHandle(std::shared_ptr<tws::Client> client, std::string account_id,
               std::shared_ptr<std::atomic<bool>> shutdown,
               std::chrono::milliseconds request_timeout = std::chrono::milliseconds(10000));

    // A new reference to the client, or Error::Config "IBKR client disconnected" after disconnect.
    Result<std::shared_ptr<tws::Client>> client() const;
    // A copy of the account the handle works on.
    std::string account_id() const;
    // The flag the event threads poll; set once, by disconnect.
    const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }
    bool is_shut_down() const { return shutdown_->load(); }
    std::chrono::milliseconds request_timeout() const { return request_timeout_; }

    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view order_type, std::optional<double> limit_price,
                                    std::string_view time_in_force, std::optional<std::string_view> position_effect,
                                    std::optional<std::string_view> instrument_id) override;
    Result<std::string> cancel_order(std::string_view account_id, std::string_view order_chain_id) override;
    // Always Error::Config "Use close_symbol_position for {symbol} instead"; nothing is sent.
    Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view text) override;
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    // Replaces the account id; no check, no request, no event.
    Result<void> switch_account(std::string_view account_id) override;
    // fetch_positions for the current account id (empty when the query fails).
    Result<std::vector<Position>> get_positions() override;
    // fetch_open_orders: the open orders of every account of the connection.
    Result<std::vector<Order>> get_orders() override;
    std::string broker_name() const override { return "ibkr"; }
    // Sets the shutdown flag and gives up the handle's client reference; harmless twice.
    void disconnect() override;

private:
    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::Client> client_;  // empty after disconnect
    mutable std::shared_mutex account_mutex_;
    std::string account_id_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
    std::chrono::milliseconds request_timeout_;
};

}  // namespace quillon::ibkr
