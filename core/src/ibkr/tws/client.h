// Our TWS API client: one socket to TWS / IB Gateway, a reader thread that routes each
// incoming message to the request that owns it, and the operations the adapter needs.
// Share it as std::shared_ptr<Client>; every method may be called from any thread.
// Releasing the last reference closes the socket, joins the reader thread and ends every
// open subscription with the error "connection closed by client".
//
// Errors: Error::config for a server version below 164 ("TWS/Gateway API version N is too
// old; update TWS/IB Gateway ...") or above 176 ("unsupported server version N ...") and for
// request values TWS cannot take (non-ASCII text, non-finite numbers, order types with field
// groups we never write). Error::io for everything else: connect failures
// with the OS text ("connect to H:P failed: Connection refused"), TWS closing the connection
// ("connection closed by TWS: failed to fill whole buffer"), a reset ("connection reset by
// peer"), an undecodable message ("bad <message> message from TWS: ..."), an oversized one
// ("message of N bytes from TWS exceeds the limit of M bytes"), an answer with too many rows
// ("the positions answer from TWS exceeds the limit of N rows"), timeouts ("timed out after N
// ms ..."), and error notices about a request ("TWS error <code>: <text>").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/messages.h"
#include "ibkr/tws/records.h"
#include "ibkr/tws/subscription.h"
#include "ibkr/tws/wire.h"
#include "result.h"

namespace quillon::ibkr::tws {

// The range we advertise ("v100..176") and the lowest negotiated version we accept.
inline constexpr int kMinClientVersion = 100;
inline constexpr int kMaxClientVersion = 176;
inline constexpr int kMinServerVersion = 164;

struct ConnectOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 4002;
    int32_t client_id = 2001;
    // Bounds the TCP connect, the handshake and the wait for nextValidId + managedAccounts.
    std::chrono::milliseconds timeout{10000};
    // The largest message accepted from TWS. A larger length prefix closes the connection with
    // "message of N bytes from TWS exceeds the limit of M bytes"; the announced size is never
    // allocated (the read buffer only holds bytes that arrived).
    uint32_t max_message_bytes = kDefaultMaxMessageBytes;
    // The most rows one answer that collects a list may bring (positions, open orders, account
    // summary, contract details). One more row fails that answer's subscriptions with "the
    // <query> answer from TWS exceeds the limit of N rows" and drops its rows, so a peer that
    // floods an answer cannot fill memory. Real answers stay far below the default: an account
    // holds some thousands of positions or open orders at most, an account summary is some
    // tens of rows per account and currency.
    size_t max_answer_rows = 100000;
};

namespace detail {
class Core;
}

class Client {
public:
    // Connects, handshakes, sends startApi and waits until TWS has sent nextValidId and
    // managedAccounts. Fails with Error::io (socket / closed / timeout / duplicate client id
    // notice 326 included in the text) or Error::config (server version out of range).
    static Result<std::shared_ptr<Client>> connect(const ConnectOptions& options);

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int server_version() const;
    const std::string& connection_time() const;  // the server's "yyyyMMdd HH:mm:ss zone" text
    int32_t client_id() const;
    // False once the connection has closed (by TWS, a read error or a bad message).
    bool is_connected() const;
    // Why the connection closed (the error every open subscription ended with), if it has.
    std::optional<Error> close_reason() const;

    // reqManagedAccts: the comma-separated reply split into ids (empty pieces dropped).
    Result<std::vector<std::string>> managed_accounts(std::chrono::milliseconds timeout);

    // reqAccountSummary with a fresh request id; rows, then Ended at accountSummaryEnd (later
    // updates are not delivered). Release sends cancelAccountSummary.
    Result<Subscription<AccountSummaryRow>> account_summary(std::string_view group, std::string_view tags);

    // reqAccountSummary kept open: rows, the first answer's AccountSummaryEnd, then the rows TWS
    // sends again by itself (about every 3 minutes) until released (cancelAccountSummary). An
    // error notice for its id (322: too many summary subscriptions) fails it after the rows that
    // came. TWS allows two open summaries per connection.
    Result<Subscription<SummaryUpdate>> standing_account_summary(std::string_view group, std::string_view tags);

    // reqAccountUpdates(true, account): the account's values, portfolio rows, time stamps and
    // accountDownloadEnd, as TWS repeats them, until released (reqAccountUpdates false). TWS
    // streams one account per connection: a second subscription takes the stream over.
    Result<Subscription<AccountUpdate>> account_updates(std::string_view account);

    // No request: the notices with id -1 about TWS's own connectivity to IB (1100, 1101, 1102,
    // 2110; see is_connectivity_notice) from now on. Fails when the connection closes.
    Result<Subscription<ErrorNotice>> connection_notices();

    // Gives the connection up: it closes with Error::io(reason), which every subscription fails
    // with and close_reason() gives; the socket is shut down. Later requests fail.
    void abandon(std::string_view reason);

    // reqCurrentTime, only sent: the cheapest request TWS answers (currentTime). A liveness probe
    // compares current_time_replies() before and after.
    Result<void> request_current_time();
    std::uint64_t current_time_replies() const;

    // reqPositions; rows, then Ended at positionEnd. Opened while an earlier answer is still
    // coming, it joins that answer (rows so far replayed) and sends nothing. Releasing the last
    // positions subscription sends cancelPositions and gives up an answer that has not ended,
    // so the next query sends a new request.
    Result<Subscription<Position>> positions();

    // reqAllOpenOrders; OpenOrder / OrderStatus / ErrorNotice (order ids and -1) / other order
    // messages as they come, then Ended at openOrderEnd. Joins an answer in flight and gives
    // up an unended one with its last subscription like positions(). Nothing to cancel.
    Result<Subscription<OrderUpdate>> all_open_orders();

    // No request: every order message TWS pushes on this connection from now on (openOrder,
    // orderStatus, openOrderEnd, execDetails, commissionReport, error notices with id -1 or an
    // id that is not one of our request ids). Never Ended by TWS; fails when the connection closes.
    Result<Subscription<OrderUpdate>> order_updates();

    // reqExecutions for `account` (every client's executions TWS lets this one see, of today):
    // its execDetails and the commission reports that come meanwhile (OtherOrderMessage), then
    // Ended at execDetailsEnd. An execDetails with this request id goes nowhere else.
    Result<Subscription<OrderUpdate>> executions(std::string_view account);

    // reqPnL (account, model code); updates until released (sends cancelPnL) or the
    // connection closes.
    Result<Subscription<PnL>> pnl(std::string_view account, std::string_view model_code);

    // The next order id: a per-connection counter seeded by TWS's nextValidId (raised by any
    // later nextValidId) and advanced by 1 on every call. No I/O.
    int32_t next_order_id();
    // reqIds round trip: waits for nextValidId, raises the counter to it and returns the counter.
    Result<int32_t> request_next_valid_id(std::chrono::milliseconds timeout);

    // placeOrder with the order id, contract and order (the order's own order_id is ignored).
    // Only sends; replies arrive on the order update stream.
    Result<void> place_order(int32_t order_id, const Contract& contract, const Order& order);

    // cancelOrder; the replies about that order id: OrderStatus items and ErrorNotice items.
    // Ended after a status "Cancelled"/"ApiCancelled" or notice 202 (both delivered first);
    // fails (after delivering the notice) on notices 10147, 10148, 161, 135 (not cancellable).
    Result<Subscription<OrderUpdate>> cancel_order(int32_t order_id);

    // reqMatchingSymbols: the descriptions of the one symbolSamples reply. nullopt when no
    // reply came within `timeout` or the connection closed first; an Error when TWS answered
    // the request with an error notice.
    Result<std::optional<std::vector<ContractDescription>>> matching_symbols(std::string_view pattern,
                                                                             std::chrono::milliseconds timeout);

    // reqContractDetails: every contractDetails record up to contractDetailsEnd. Error notice
    // 200 ("No security definition has been found for the request") gives an empty list; any
    // other error notice for the request, a timeout or a closed connection is an Error.
    Result<std::vector<ContractDetails>> contract_details(const Contract& contract, std::chrono::milliseconds timeout);

private:
    explicit Client(std::shared_ptr<detail::Core> core);
    std::shared_ptr<detail::Core> core_;
};

}  // namespace quillon::ibkr::tws
