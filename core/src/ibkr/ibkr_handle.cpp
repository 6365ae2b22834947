/*
 * Shares one TWS client and one account id between threads. A query first takes its own client
 * reference through client(), then a copy of the account id if it needs one, and sends its request
 * with neither lock held, so a slow answer holds up neither disconnect nor switch_account. Once
 * disconnect has emptied the client slot, queries return client()'s error. Order entry and lookups
 * return an error without touching the connection.
 */
#include "ibkr/ibkr_handle.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "ibkr/ibkr.h"

namespace quillon::ibkr {

namespace {

// Order entry and lookups over TWS are not built yet; say so plainly instead of pretending.
Error not_available(std::string_view operation) {
    return Error::config(fmt::format("IBKR {} is not available yet", operation));
}

}  // namespace

IbkrHandle::IbkrHandle(std::shared_ptr<tws::Client> client, std::string account_id,
                       std::shared_ptr<std::atomic<bool>> shutdown, std::chrono::milliseconds request_timeout)
    : client_(std::move(client)),
      account_id_(std::move(account_id)),
      shutdown_(std::move(shutdown)),
      request_timeout_(request_timeout) {}

Result<std::shared_ptr<tws::Client>> IbkrHandle::client() const {
    std::shared_ptr<tws::Client> copy;
    {
        // disconnect may empty the slot from another thread; the copy made here keeps the client
        // alive for the caller even after that.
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

Result<std::string> IbkrHandle::place_order(std::string_view, std::string_view, double, std::string_view,
                                            std::optional<double>, std::string_view,
                                            std::optional<std::string_view>, std::optional<std::string_view>) {
    return not_available("order placement");
}

Result<std::string> IbkrHandle::cancel_order(std::string_view, std::string_view) {
    return not_available("order cancellation");
}

Result<std::string> IbkrHandle::close_position(std::string_view, std::string_view symbol) {
    return Error::config(fmt::format("Use close_symbol_position for {} instead", symbol));
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(std::string_view) {
    return not_available("symbol search");
}

Result<Instrument> IbkrHandle::get_instrument_info(std::string_view) {
    return not_available("instrument lookup");
}

Result<void> IbkrHandle::switch_account(std::string_view account_id) {
    std::unique_lock lock(account_mutex_);
    account_id_ = std::string(account_id);
    return {};
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto client = this->client();
    if (!client) return std::move(client).error();
    // The account id is read once, here: a switch_account during the request affects the next
    // query, not this one.
    return fetch_positions(*client, account_id(), request_timeout_);
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
    auto client = this->client();
    if (!client) return std::move(client).error();
    return fetch_open_orders(*client, request_timeout_);
}

void IbkrHandle::disconnect() {
    std::fputs("[ibkr] disconnect: setting shutdown flag\n", stderr);
    // Set before the slot is emptied, so a thread whose client() fails because of disconnect
    // already finds is_shut_down() true.
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mutex_);
        // Taking the reference under the lock lets just one of two concurrent calls get it; the
        // other finds the slot empty and only logs.
        taken = std::move(client_);
        client_.reset();
    }
    // The reference is released outside the lock: closing the connection joins the reader thread.
    if (taken) {
        // Gives up the handle's reference only: a query still holding a copy from client() keeps
        // the client alive until it returns.
        taken.reset();
        std::fputs("[ibkr] disconnect: client dropped, subscriptions will unblock\n", stderr);
    } else {
        std::fputs("[ibkr] disconnect: client already gone\n", stderr);
    }
}

}  // namespace quillon::ibkr
