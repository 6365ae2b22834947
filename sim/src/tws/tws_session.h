// One client connection of a simulated TWS: its socket writes, the handshake answer, and a handler
// per request message id, answering from the book all sessions of a server share (TwsDesk). The
// server reads the socket, logs each request and hands it to the session on the connection's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tws/tws_book.h"
#include "tws/tws_scenario.h"
#include "tws/tws_wire.h"

namespace quillon::sim::tws {

class TwsSession;

// What the sessions of one server share, under one lock: the book, the sessions themselves (for
// pushes and the client id check) and the version negotiated last.
struct TwsDesk {
    explicit TwsDesk(TwsScenario scenario) : book(std::move(scenario)) {}

    mutable std::mutex mu;  // guards everything here and the subscription state of every session
    TwsBook book;
    std::vector<std::shared_ptr<TwsSession>> sessions;
    int last_version = 0;
};

class TwsSession {
public:
    TwsSession(TwsDesk& desk, int number, int fd);
    ~TwsSession();  // closes the socket
    TwsSession(const TwsSession&) = delete;
    TwsSession& operator=(const TwsSession&) = delete;

    int number() const { return number_; }
    int fd() const { return fd_; }

    // Writes one whole message; false once the connection is gone. While the session is frozen
    // (TwsFaults::freeze_after) the bytes are dropped as if written.
    bool send(const std::string& bytes);
    // Shuts the socket down (which also frees a send() blocked on a client that stopped reading).
    void close();
    bool is_open();

    // How the session goes on after the client's opening bytes.
    enum class HelloAnswer { Serve, Silent, Close };
    // Negotiates the version and answers the hello as the scenario's faults say (Silent: record
    // requests, answer nothing; Close: close now, the reply if any sent).
    HelloAnswer on_hello(const detail::ClientHello& hello);
    // Answers one request (fields[0] is the message id `message_id`) as the faults allow.
    void handle(int message_id, const std::vector<std::string>& fields);
    // The connection ended: the session is no longer started and its subscriptions end.
    void end();

    // openOrder and orderStatus of one order, in its status_timing order.
    void send_order(const TwsOrder& o);

    // Guarded by the desk's mu.
    int client_id = -1;  // from startApi
    bool started = false;
    int version = 0;
    bool positions = false;                                 // subscribed to reqPositions
    std::map<int64_t, std::string> pnl;                     // reqPnL subscriptions: reqId -> account
    std::map<int64_t, std::vector<std::string>> summaries;  // open reqAccountSummary ids -> their tags
    std::string account_updates;                            // the account of reqAccountUpdates; empty: none
    std::chrono::steady_clock::time_point started_at;       // when startApi was served
    std::chrono::steady_clock::time_point last_summary;     // when the summary rows last went out
    std::set<std::size_t> notices_sent;                     // indexes of connection_notices sent

private:
    using Request = std::vector<std::string>;
    using Handler = void (TwsSession::*)(const Request&);
    static const std::map<int, Handler> kHandlers;

    int negotiated_version();
    void on_start_api(const Request& f);
    void on_req_ids(const Request& f);
    void on_managed_accounts(const Request& f);
    void on_account_summary(const Request& f);
    void on_cancel_account_summary(const Request& f);
    void on_positions(const Request& f);
    void on_cancel_positions(const Request& f);
    void on_all_open_orders(const Request& f);
    void on_pnl(const Request& f);
    void on_cancel_pnl(const Request& f);
    void on_matching_symbols(const Request& f);
    void on_contract_details(const Request& f);
    void on_place_order(const Request& f);
    void on_cancel_order(const Request& f);
    void on_req_executions(const Request& f);
    void on_account_updates(const Request& f);
    void on_current_time(const Request& f);
    // Answers reqPositions as TwsFaults::positions_fault says (never with positionEnd).
    void serve_broken_positions(const TwsFaults& faults);

    TwsDesk& desk_;
    const int number_;
    const int fd_;
    std::mutex write_mu_;
    bool open_ = true;  // guarded by write_mu_
    // The frozen stretch of time, when the faults ask for one (guarded by write_mu_).
    std::optional<std::chrono::steady_clock::time_point> frozen_from_;
    std::optional<std::chrono::steady_clock::time_point> frozen_until_;
};

// The timed pushes of one started session, when due: connectivity notices, and the summary rows
// and account updates again once account_summary_interval has passed since they last went out.
void push_due(TwsDesk& desk, TwsSession& session);

// Fills an order of the desk's book and pushes execDetails, commissionReport, orderStatus and openOrder
// (and the position to its reqPositions subscribers) to the order's receivers, then P&L when a closing
// fill realized some. False for an unknown order.
bool push_fill(TwsDesk& desk, int64_t order_id, double quantity, double price);
// Makes the scheduled fills due `elapsed` after the start and pushes each as push_fill does.
void push_due_fills(TwsDesk& desk, std::chrono::milliseconds elapsed);
// One P&L update for every open reqPnL subscription of every started session.
void push_pnl(TwsDesk& desk);
// The started sessions.
std::vector<std::shared_ptr<TwsSession>> started_sessions(TwsDesk& desk);
// The started sessions that hear about `order`: its owner's and the master client's (TwsBook::reaches).
std::vector<std::shared_ptr<TwsSession>> order_receivers(TwsDesk& desk, const TwsOrder& order);

}  // namespace quillon::sim::tws
