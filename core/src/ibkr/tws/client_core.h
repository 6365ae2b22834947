// detail::Core: the state behind one Client, one per connection: the socket, the reader thread and
// the requests waiting for their replies. client_connection.cpp holds the byte side (socket,
// handshake, sending, the reader loop, closing), client_requests.cpp the message side (opening
// requests, routing each decoded message to the request that owns it); client.cpp is the Client on
// top. Private to the TWS client. Any thread may call the operations; the reader thread routes under
// mutex_, and sends take write_mutex_.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ibkr/tws/client.h"
#include "ibkr/tws/executions.h"
#include "ibkr/tws/messages.h"
#include "ibkr/tws/records.h"
#include "ibkr/tws/subscription.h"
#include "ibkr/tws/wire.h"
#include "result.h"

namespace quillon::ibkr::tws::detail {

using Clock = std::chrono::steady_clock;

// Request ids live far above order ids so an errMsg id tells them apart.
inline constexpr int32_t kFirstRequestId = 1 << 30;

// Milliseconds left until the deadline, for poll and timed waits: 0 once it has passed.
inline int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

class Core : public std::enable_shared_from_this<Core> {
public:
    ~Core() { shutdown(); }

    Result<void> open(const ConnectOptions& options);
    void shutdown();
    // Closes the connection from our side with `reason` (every subscription fails with it), as
    // when TWS is given up; the reader thread ends on the dead socket.
    void abandon(Error reason) {
        close(std::move(reason));
        kill_socket();
    }

    int server_version() const { return server_version_; }
    const std::string& connection_time() const { return connection_time_; }
    int32_t client_id() const { return client_id_; }
    bool is_connected() const {
        std::lock_guard lock(mutex_);
        return !closed_;
    }
    std::optional<Error> close_reason() const {
        std::lock_guard lock(mutex_);
        return close_reason_;
    }

    Result<void> send(const Result<std::string>& bytes);

    Result<std::vector<std::string>> managed_accounts(std::chrono::milliseconds timeout);
    Result<int32_t> request_next_valid_id(std::chrono::milliseconds timeout);
    int32_t next_order_id() {
        std::lock_guard lock(mutex_);
        return next_order_id_++;
    }

    Result<Subscription<AccountSummaryRow>> account_summary(std::string_view group, std::string_view tags);
    Result<Subscription<Position>> positions();
    Result<Subscription<OrderUpdate>> all_open_orders();
    Result<Subscription<OrderUpdate>> order_updates();
    Result<Subscription<OrderUpdate>> executions(std::string_view account);
    Result<Subscription<PnL>> pnl(std::string_view account, std::string_view model_code);
    Result<Subscription<SummaryUpdate>> standing_account_summary(std::string_view group, std::string_view tags);
    Result<Subscription<AccountUpdate>> account_updates(std::string_view account);
    Result<Subscription<ErrorNotice>> connection_notices();
    Result<void> request_current_time();
    uint64_t current_time_replies() const {
        std::lock_guard lock(mutex_);
        return current_time_gen_;
    }
    Result<Subscription<OrderUpdate>> cancel_order(int32_t order_id);
    Result<std::optional<std::vector<ContractDescription>>> matching_symbols(std::string_view pattern,
                                                                             std::chrono::milliseconds timeout);
    Result<std::vector<ContractDetails>> contract_details(const Contract& contract, std::chrono::milliseconds timeout);

private:
    // A request answered by rows and an end marker that carry no request id (reqPositions,
    // reqAllOpenOrders). One answer is in flight at a time: a subscription opened meanwhile
    // joins it (rows so far are replayed) instead of sending a second request whose end
    // marker could not be told apart from the first one's. An answer whose last subscription
    // is released before its end marker is given up, so that a later query sends a new request
    // instead of waiting on an answer TWS may never finish.
    template <class T>
    struct Batch {
        size_t max_rows = 0;  // rows kept for joiners; each feed fails itself past the same limit
        bool in_flight = false;
        std::vector<T> rows;
        std::map<int32_t, std::shared_ptr<Feed<T>>> feeds;  // waiting for the end marker
        int live = 0;                                       // unreleased subscriptions
        // Returns true when the caller must send the request.
        bool join(int32_t token, const std::shared_ptr<Feed<T>>& feed) {
            ++live;
            feeds[token] = feed;
            if (in_flight) {
                for (const auto& r : rows) feed->push(r);
                return false;
            }
            in_flight = true;
            rows.clear();
            return true;
        }
        void row(const T& r) {
            if (!in_flight) return;
            if (rows.size() < max_rows) rows.push_back(r);
            for (auto& [token, feed] : feeds) feed->push(r);
        }
        void end() {
            for (auto& [token, feed] : feeds) feed->end();
            feeds.clear();
            rows.clear();
            in_flight = false;
        }
        // A subscription is released. Returns true when it was the last one (the answer in
        // flight, if any, is then given up).
        bool leave(int32_t token) {
            feeds.erase(token);
            if (--live > 0) return false;
            rows.clear();
            in_flight = false;
            return true;
        }
    };

    Result<void> connect_socket(const ConnectOptions& options, Clock::time_point deadline);
    Result<std::string> read_hello(Clock::time_point deadline);
    void reader_loop(std::string buffer);
    void close(Error reason);
    void kill_socket();
    Error not_connected_error() const;  // caller holds mutex_
    int32_t allocate_id_locked() { return next_request_id_++; }
    // A feed for an answer that collects a list, bounded by max_answer_rows_.
    template <class T>
    std::shared_ptr<Feed<T>> list_feed(std::string_view answer) const {
        auto feed = std::make_shared<Feed<T>>();
        feed->limit(max_answer_rows_, Error::io(fmt::format("the {} answer from TWS exceeds the limit of {} rows",
                                                            answer, max_answer_rows_)));
        return feed;
    }

    // What a failed send of a request undoes: only its registration (TWS has not taken the
    // request, so there is nothing to cancel), or all that releasing its subscription does.
    enum class OnFailedSend { Unregister, Release };
    using CancelEncoder = Result<std::string> (*)(int32_t id);

    // The steps every request shares. Under mutex_: fails with not_connected_error() once the
    // connection is closed, else takes a new id and registers the request with `enter(id)`, which
    // returns whether the request must be sent (false: it joined an answer already in flight).
    // The subscription carries `subscription_id` (nullopt: the new id); its release runs
    // `leave(core, id)` under mutex_ and, when that returns true and the connection is still open,
    // sends `cancel(id)` after letting the lock go. Then `request(id)` is sent; a failed send is
    // undone as `on_failed_send` says and its error returned.
    template <class T, class Enter, class Leave, class Request>
    Result<Subscription<T>> open_request(std::shared_ptr<Feed<T>> feed, std::optional<int32_t> subscription_id,
                                         Enter enter, Leave leave, CancelEncoder cancel, Request request,
                                         OnFailedSend on_failed_send);

    void route(Incoming&& message);
    void route_notice(const ErrorNotice& n);
    void route_order_message(const OrderUpdate& update);
    void route_execution_message(const OtherOrderMessage& m);
    // The account updates stream, standing summaries, currentTime and connectivity notices
    // (client_account.cpp). Caller holds mutex_; true when the message was one of these.
    bool route_account_message(Incoming& message);
    void route_connectivity_notice(const ErrorNotice& n);

    int fd_ = -1;
    int server_version_ = 0;
    std::string connection_time_;
    int32_t client_id_ = 0;
    uint32_t max_message_bytes_ = kDefaultMaxMessageBytes;
    size_t max_answer_rows_ = 0;
    std::chrono::milliseconds send_timeout_{0};
    std::thread reader_;
    std::atomic<bool> client_closing_{false};
    std::mutex write_mutex_;  // one writer at a time; guards fd_ against close

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool closed_ = false;
    std::optional<Error> close_reason_;
    bool ready_ = false;
    std::optional<ErrorNotice> startup_notice_;
    std::vector<std::string> accounts_;
    uint64_t accounts_gen_ = 0;
    int32_t next_order_id_ = 0;
    uint64_t valid_id_gen_ = 0;
    int32_t next_request_id_ = kFirstRequestId;

    std::map<int32_t, std::shared_ptr<Feed<AccountSummaryRow>>> summaries_;
    std::map<int32_t, std::shared_ptr<Feed<PnL>>> pnls_;
    std::map<int32_t, std::shared_ptr<Feed<SummaryUpdate>>> standing_summaries_;
    std::map<int32_t, std::shared_ptr<Feed<AccountUpdate>>> account_streams_;  // TWS streams one account
    std::map<int32_t, std::shared_ptr<Feed<ErrorNotice>>> notice_streams_;
    uint64_t current_time_gen_ = 0;  // currentTime answers received
    std::map<int32_t, std::shared_ptr<Feed<std::vector<ContractDescription>>>> symbol_searches_;
    std::map<int32_t, std::shared_ptr<Feed<ContractDetails>>> details_;
    std::map<int32_t, std::shared_ptr<Feed<OrderUpdate>>> executions_;  // reqExecutions answers
    Batch<Position> positions_;
    Batch<OrderUpdate> open_orders_;
    std::map<int32_t, std::shared_ptr<Feed<OrderUpdate>>> order_streams_;
    std::multimap<int32_t, std::pair<int32_t, std::shared_ptr<Feed<OrderUpdate>>>>
        cancels_;  // order id -> (token, feed)
};

}  // namespace quillon::ibkr::tws::detail
