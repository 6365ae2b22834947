// A simulated Trader Workstation API port on 127.0.0.1: accepts connections, reads and logs what
// clients send and hands each request to the connection's TwsSession, which answers from the live
// TwsBook. One thread per connection plus an accept thread, a P&L ticker and a clock for the timed
// pushes (summary updates, connectivity notices) and the daily restart; every public method is
// thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bounded_log.h"
#include "tws/tws_scenario.h"
#include "tws/tws_session.h"

namespace quillon::sim::tws {

// Message id under which the client's opening "API" bytes are logged (fields: "API", version text).
inline constexpr int kHandshakeMessageId = -1;

// One message a client sent, in arrival order.
struct TwsLogEntry {
    int connection = 0;               // 1 for the first accepted connection, 2 for the next, ...
    int client_id = -1;               // from startApi; -1 before it
    int message_id = 0;               // field #0 as a number (kHandshakeMessageId for the opening bytes)
    std::vector<std::string> fields;  // every field as text; fields[0] is the message id
};

class TwsServer {
public:
    explicit TwsServer(TwsScenario scenario);
    ~TwsServer();  // stops the server
    TwsServer(const TwsServer&) = delete;
    TwsServer& operator=(const TwsServer&) = delete;

    // Binds 127.0.0.1:port (0 = a free port) and starts serving. Returns the failure text, or none.
    std::optional<std::string> start(uint16_t port = 0);
    // Closes the port and every connection and joins all threads. Safe to call twice.
    void stop();
    // The bound port (0 before start).
    uint16_t port() const { return port_; }

    // --- What clients sent: the latest kKeptMessages messages, oldest first (older ones are
    // dropped, so a server running for hours keeps a bounded history).
    static constexpr std::size_t kKeptMessages = 20000;
    std::vector<TwsLogEntry> log() const;
    // The kept messages numbered `from` and on (counted from 0 since the start), for a reader that
    // takes what came since its last look.
    LogSlice<TwsLogEntry> log_since(std::size_t from) const;
    std::vector<TwsLogEntry> messages(int message_id) const;  // only entries of this message id
    // Waits until at least `count` entries of `message_id` were logged; false on timeout.
    bool wait_for_message(int message_id, std::chrono::milliseconds timeout, std::size_t count = 1) const;
    void clear_log();

    // --- The live book (starts as the scenario; orders and positions change with trading).
    // Runs `change` on the book under the server's lock (P&L values, summary rows, faults, ...).
    void update(const std::function<void(TwsScenario&)>& change);
    TwsScenario book() const;
    std::optional<TwsOrder> order(int64_t order_id) const;
    // The fields of every placeOrder received, in arrival order (detail::place_order::field reads them).
    std::vector<std::vector<std::string>> placed_orders() const;

    // --- Pushes to every connection past startApi; those about an order only to the connections of
    // its owner and of the master client (TwsBook::reaches), as TWS sends them.
    // openOrder and orderStatus of a book order, in its status_timing order. False if unknown.
    bool push_order(int64_t order_id);
    // Only the orderStatus (or only the openOrder) of a book order.
    bool push_order_status(int64_t order_id);
    bool push_open_order(int64_t order_id);
    // Fills `quantity` at `price`: execDetails, commissionReport, orderStatus, openOrder; the
    // position of the order's account moves and subscribers of reqPositions get the new row. The
    // account's AvailableFunds and TotalCashValue move by the traded value, and what a closing fill
    // gains or loses is added to its realized and daily P&L (pushed at once to reqPnL subscribers).
    bool fill_order(int64_t order_id, double quantity, double price);
    // One P&L update now for every open reqPnL subscription, besides the timer.
    void push_pnl();
    // An arbitrary frame made of these fields, to every started connection (or one client id).
    void push_raw(const std::vector<std::string>& fields, std::optional<int> client_id = std::nullopt);
    // Closes every client connection (the port stays open).
    void close_connections();

    // Connections that are currently open, and the server version negotiated on the latest one.
    int open_connections() const;
    int last_negotiated_version() const;

private:
    // A session and the thread that reads its connection.
    struct Connection {
        std::shared_ptr<TwsSession> session;
        std::thread thread;
        std::atomic<bool> finished{false};  // serve() has returned; the thread only needs joining
    };
    void accept_loop();
    void serve(TwsSession& session);
    void ticker_loop();
    // Every few tens of milliseconds: each session's due pushes (push_due), and the restart the
    // faults ask for.
    void clock_loop();
    // Closes the port and every connection, refuses connections for `down`, then listens again on
    // the same port. Runs on the clock thread only.
    void restart(std::chrono::milliseconds down);
    // Binds 127.0.0.1:port and listens; the failure text, or none.
    std::optional<std::string> open_listener(uint16_t port, bool listen);
    void record(const TwsSession& session, int message_id, std::vector<std::string> fields);
    void send_to_started(const std::string& bytes, std::optional<int> client_id = std::nullopt);

    TwsDesk desk_;                                    // the book and the sessions, under desk_.mu
    std::vector<std::shared_ptr<Connection>> conns_;  // guarded by desk_.mu
    int connection_count_ = 0;                        // guarded by desk_.mu

    mutable std::mutex log_mu_;
    mutable std::condition_variable log_cv_;
    BoundedLog<TwsLogEntry> log_{kKeptMessages};

    std::mutex tick_mu_;
    std::condition_variable tick_cv_;
    bool stopping_ = false;  // guarded by tick_mu_

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    bool started_ = false;
    std::thread accept_thread_;
    std::thread ticker_thread_;
    std::thread clock_thread_;
};

}  // namespace quillon::sim::tws
