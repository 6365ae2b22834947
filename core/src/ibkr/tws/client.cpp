/*
 * Speaks the TWS socket protocol behind Client, a thin front over one Core. Core::open connects,
 * shakes hands, starts the reader thread and waits for the first order id and account list. From
 * then on callers write requests under write_mutex_, while the reader decodes frames and route
 * hands each message to the feeds registered under mutex_. A feed is finished by an end marker, an
 * error notice or close, which fails whatever is still registered. shutdown stops the reader
 * before it closes the descriptor.
 */
#include "ibkr/tws/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ibkr/tws/messages.h"
#include "ibkr/tws/notice_codes.h"
#include "ibkr/tws/wire.h"
#include "thread_spawn.h"

namespace quillon::ibkr::tws {

namespace {

using Clock = std::chrono::steady_clock;

// Request ids live far above order ids so an errMsg id tells them apart.
constexpr int32_t kFirstRequestId = 1 << 30;

// Used when recv returns 0, the orderly end of the stream from the other side; read_hello appends
// that it happened during the handshake.
constexpr const char* kClosedByTws = "connection closed by TWS: failed to fill whole buffer";
constexpr const char* kClosedByClient = "connection closed by client";

std::string os_error_text(int err) { return std::system_category().message(err); }

Error tws_error(const ErrorNotice& n) { return Error::io(fmt::format("TWS error {}: {}", n.code, n.message)); }

// The time left in the form poll takes. A passed deadline gives 0, a check without waiting,
// because poll reads a negative timeout as "wait forever". The cap of 1 << 30 ms (about 12 days)
// keeps the cast to int in range.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

namespace detail {

// The connection and its shared state. It has to be owned by a shared_ptr: the subscriptions reach
// it through weak_from_this, so a release that runs after the core is gone finds nothing and does
// nothing.
class Core : public std::enable_shared_from_this<Core> {
public:
    // Covers an open that failed half-way, too. shutdown may run twice: it checks the thread and
    // the descriptor before touching them, and close returns at once the second time.
    ~Core() { shutdown(); }

    Result<void> open(const ConnectOptions& options);
    void shutdown();

    // These three are read without a lock: open writes them before the reader thread starts, and
    // they do not change afterwards.
    int server_version() const { return server_version_; }
    const std::string& connection_time() const { return connection_time_; }
    int32_t client_id() const { return client_id_; }
    bool is_connected() const {
        std::lock_guard lock(mutex_);
        return !closed_;
    }
    // Empty while the connection is open; close sets it together with closed_, under the same
    // lock.
    std::optional<Error> close_reason() const {
        std::lock_guard lock(mutex_);
        return close_reason_;
    }

    // Takes the encoder's Result as it is, so that an encoding error is returned before anything
    // is written.
    Result<void> send(const Result<std::string>& bytes);

    Result<std::vector<std::string>> managed_accounts(std::chrono::milliseconds timeout);
    Result<int32_t> request_next_valid_id(std::chrono::milliseconds timeout);
    // Counts locally, without asking TWS; each call uses up one id.
    int32_t next_order_id() {
        std::lock_guard lock(mutex_);
        return next_order_id_++;
    }

    Result<Subscription<AccountSummaryRow>> account_summary(std::string_view group, std::string_view tags);
    Result<Subscription<Position>> positions();
    Result<Subscription<OrderUpdate>> all_open_orders();
    Result<Subscription<OrderUpdate>> order_updates();
    Result<Subscription<PnL>> pnl(std::string_view account, std::string_view model_code);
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
        // Set by the first join, cleared by the end marker or the last leave. Rows that arrive
        // while it is false belong to nobody and are dropped.
        bool in_flight = false;
        std::vector<T> rows;
        std::map<int32_t, std::shared_ptr<Feed<T>>> feeds;  // waiting for the end marker
        // The end marker empties `feeds` but leaves this count alone, so leave can still tell who
        // is last after the answer is complete.
        int live = 0;                                       // unreleased subscriptions
        // Returns true when the caller must send the request.
        bool join(int32_t token, const std::shared_ptr<Feed<T>>& feed) {
            ++live;
            feeds[token] = feed;
            if (in_flight) {
                // The caller holds mutex_, which the reader needs to deliver a row, so nothing
                // slips in between: with 3 rows kept, the joiner gets those 3 first and then the
                // fourth together with everyone else.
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
            // Without an answer in flight there are no feeds, and a stray end marker changes
            // nothing.
            for (auto& [token, feed] : feeds) feed->end();
            feeds.clear();
            rows.clear();
            in_flight = false;
        }
        // A subscription is released. Returns true when it was the last one (the answer in
        // flight, if any, is then given up).
        bool leave(int32_t token) {
            // Erases nothing when the end marker or close has already taken the feed, but the
            // count must still drop. With two subscriptions the first leave goes from 2 to 1 and
            // gives false, the second reaches 0 and gives true.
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
    // Caller holds mutex_. One counter serves request ids and the tokens of batches, order streams
    // and cancels, so no two registrations share a number.
    int32_t allocate_id_locked() { return next_request_id_++; }
    // A feed for an answer that collects a list, bounded by max_answer_rows_.
    template <class T>
    std::shared_ptr<Feed<T>> list_feed(std::string_view answer) const {
        // The error is prepared here, where the name of the answer is known; the feed itself only
        // counts rows against the limit.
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

    int fd_ = -1;
    int server_version_ = 0;
    std::string connection_time_;
    int32_t client_id_ = 0;
    uint32_t max_message_bytes_ = kDefaultMaxMessageBytes;
    size_t max_answer_rows_ = 0;
    std::chrono::milliseconds send_timeout_{0};
    std::thread reader_;
    // Lets the reader tell a close of our own from one by TWS.
    std::atomic<bool> client_closing_{false};
    std::mutex write_mutex_;  // one writer at a time; guards fd_ against close

    // Guards the fields below. It is not held together with write_mutex_, so a sender blocked on a
    // full socket does not keep the reader from routing messages.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool closed_ = false;
    std::optional<Error> close_reason_;
    // Set when start-up is complete. Until then an error notice without an id is remembered as the
    // likely reason for a failing open.
    bool ready_ = false;
    std::optional<ErrorNotice> startup_notice_;
    std::vector<std::string> accounts_;
    // Counts the managedAccounts messages, so that a waiter can tell a fresh reply from the list
    // it already had even when both are equal. valid_id_gen_ does the same for nextValidId.
    uint64_t accounts_gen_ = 0;
    int32_t next_order_id_ = 0;
    uint64_t valid_id_gen_ = 0;
    int32_t next_request_id_ = kFirstRequestId;

    // Keyed by request id. An entry goes with its final message, an error notice, the release of
    // its subscription or close; erasing by key again later is harmless.
    std::map<int32_t, std::shared_ptr<Feed<AccountSummaryRow>>> summaries_;
    std::map<int32_t, std::shared_ptr<Feed<PnL>>> pnls_;
    std::map<int32_t, std::shared_ptr<Feed<std::vector<ContractDescription>>>> symbol_searches_;
    std::map<int32_t, std::shared_ptr<Feed<ContractDetails>>> details_;
    Batch<Position> positions_;
    Batch<OrderUpdate> open_orders_;
    std::map<int32_t, std::shared_ptr<Feed<OrderUpdate>>> order_streams_;
    // A multimap, because several cancels of one order can be waiting at once; the token tells
    // them apart on release.
    std::multimap<int32_t, std::pair<int32_t, std::shared_ptr<Feed<OrderUpdate>>>>
        cancels_;  // order id -> (token, feed)
};

// ---- connection ----

Result<void> Core::connect_socket(const ConnectOptions& options, Clock::time_point deadline) {
    // Tries the resolved addresses in turn until one accepts. They share one deadline: an address
    // that refuses at once leaves the remaining time to the next, so "localhost" can fail on ::1
    // and still connect on 127.0.0.1.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string port = std::to_string(options.port);
    int rc = ::getaddrinfo(options.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means that the actual reason is in errno; the other codes have texts of their
        // own.
        std::string why = rc == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(rc);
        return Error::io(fmt::format("cannot resolve host \"{}\": {}", options.host, why));
    }
    // Holds the failure of the address tried last, which is the one reported when none works.
    std::string last_error = "no address";
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // Non-blocking, so that connect returns with EINPROGRESS and the wait for it can be
        // bounded by poll.
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last_error = os_error_text(errno);
            continue;
        }
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int n;
                do {
                    n = ::poll(&p, 1, remaining_ms(deadline));
                } while (n < 0 && errno == EINTR);
                if (n == 0) {
                    ::close(fd);
                    last_error = fmt::format("timed out after {} ms", options.timeout.count());
                    // The shared deadline is used up, so the remaining addresses would get no
                    // time.
                    break;
                }
                // poll only tells that the attempt is over, not how it went. SO_ERROR holds the
                // outcome, 0 when the connection stands.
                socklen_t len = sizeof err;
                err = 0;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (err != 0) {
            last_error = os_error_text(err);
            ::close(fd);
            continue;
        }
        // Blocking from here on; small request/response messages must not wait for Nagle.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A peer that stops reading must not block a sender forever.
        timeval tv{};
        // The option wants seconds and microseconds apart: 2500 ms becomes 2 s and 500000 us. A
        // value of zero would mean no limit.
        tv.tv_sec = static_cast<time_t>(options.timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((options.timeout.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Kept only for the text of a send that times out.
        send_timeout_ = options.timeout;
        // Assigned on success only; up to here each failed attempt has closed its own descriptor.
        fd_ = fd;
        ::freeaddrinfo(list);
        return {};
    }
    ::freeaddrinfo(list);
    return Error::io(fmt::format("connect to {}:{} failed: {}", options.host, options.port, last_error));
}

// Reads until the server's version frame; returns the bytes after it.
Result<std::string> Core::read_hello(Clock::time_point deadline) {
    // One read can bring more than the hello. What follows it goes back to open, which gives it to
    // the reader thread as its first bytes; dropping it would lose messages and the frame
    // boundaries.
    std::string buffer;
    char chunk[4096];
    while (true) {
        auto split = split_frames(buffer, max_message_bytes_);
        if (split.error) return *split.error;
        size_t used = 0;
        for (auto payload : split.payloads) {
            // A frame is a 4-byte length and its payload: a hello of 20 bytes uses 24, so of 100
            // bytes in the buffer the last 76 are returned.
            used += 4 + payload.size();
            auto hello = decode_server_hello(payload);
            QUILLON_TRY(hello);
            server_version_ = hello->server_version;
            connection_time_ = hello->connection_time;
            return buffer.substr(used);
        }
        pollfd p{fd_, POLLIN, 0};
        // Each turn measures against the same deadline, so a reply that trickles in does not
        // extend the handshake.
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return Error::io("timed out waiting for the TWS handshake reply");
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got == 0) return Error::io(fmt::format("{} (during the handshake)", kClosedByTws));
        if (got < 0) {
            int err = errno;
            if (err == EINTR) continue;
            if (err == ECONNRESET) return Error::io("connection reset by peer (during the handshake)");
            return Error::io(fmt::format("read from TWS failed: {}", os_error_text(err)));
        }
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

// One deadline covers the connect, the handshake and the start-up messages. The fields set first
// need no lock, as no other thread exists yet. After a failure that reached shutdown the core
// cannot be opened again, because closed_ stays true.
Result<void> Core::open(const ConnectOptions& options) {
    client_id_ = options.client_id;
    max_message_bytes_ = options.max_message_bytes;
    max_answer_rows_ = options.max_answer_rows;
    positions_.max_rows = options.max_answer_rows;
    open_orders_.max_rows = options.max_answer_rows;
    Clock::time_point deadline = Clock::now() + options.timeout;
    QUILLON_TRY(connect_socket(options, deadline));

    // Must be called without mutex_: shutdown takes that lock itself and joins a reader that may
    // be waiting for it.
    auto fail = [&](Error e) -> Result<void> {
        shutdown();
        return e;
    };
    std::string handshake = handshake_bytes(kMinClientVersion, kMaxClientVersion);
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    if (::send(fd_, handshake.data(), handshake.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(handshake.size())) {
        return fail(Error::io(fmt::format("send to TWS failed: {}", os_error_text(errno))));
    }
    auto rest = read_hello(deadline);
    if (!rest) {
        // read_hello does not know the full timeout, so its text is recognised by how it starts
        // and replaced with one that names the milliseconds. A change of that wording has to be
        // made here as well.
        if (rest.error().message().rfind("timed out", 0) == 0) {
            return fail(Error::io(
                fmt::format("timed out after {} ms waiting for the TWS handshake reply", options.timeout.count())));
        }
        return fail(rest.error());
    }
    // An older TWS is the common case and the user can fix it: say so in words they can act on.
    if (server_version_ < kMinServerVersion) {
        return fail(Error::config(
            fmt::format("TWS/Gateway API version {} is too old; update TWS/IB Gateway (this client needs {} or later)",
                        server_version_, kMinServerVersion)));
    }
    // Messages are decoded according to server_version_, so a version above the offered range is
    // turned away before the reader starts.
    if (server_version_ > kMaxClientVersion) {
        return fail(Error::config(fmt::format("unsupported server version {} (this client needs {} to {})",
                                              server_version_, kMinServerVersion, kMaxClientVersion)));
    }
    auto start = encode_start_api(options.client_id);
    std::string leftover = std::move(rest).value();
    // The thread gets a plain pointer to the core: a shared one would keep the core alive for as
    // long as the loop runs. The pointer stays good because shutdown joins the thread before the
    // core is destroyed.
    reader_ = spawn_or_abort("ibkr", "TWS reader",
                             [this, leftover = std::move(leftover)]() mutable { reader_loop(std::move(leftover)); });
    if (auto r = send(start); !r) return fail(r.error());

    std::unique_lock lock(mutex_);
    // The two messages may come in either order. Their counters start at 0, so above 0 means
    // received; closed_ ends the wait early when the reader has given up.
    bool done = cv_.wait_until(lock, deadline, [&] { return closed_ || (valid_id_gen_ > 0 && accounts_gen_ > 0); });
    if (done && !closed_) {
        ready_ = true;
        return {};
    }
    // The timeout is the default explanation, and the recorded close reason replaces it when the
    // connection ended before the deadline.
    Error error = Error::io(fmt::format("timed out after {} ms waiting for TWS to send nextValidId and managedAccounts",
                                        options.timeout.count()));
    if (closed_ && close_reason_) error = *close_reason_;
    // A refusal TWS explained (e.g. 326, client id in use) leads the text.
    if (startup_notice_) {
        error = Error::io(
            fmt::format("TWS error {}: {} ({})", startup_notice_->code, startup_notice_->message, error.message()));
    }
    // shutdown, called by fail, would deadlock on this lock.
    lock.unlock();
    return fail(error);
}

// Ends the traffic but keeps the descriptor. A reader blocked in recv wakes up, and the number
// cannot be given to another file while that thread may still use it.
void Core::kill_socket() {
    std::lock_guard lock(write_mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Core::shutdown() {
    // Set before the socket is shut down, so that the reader, woken by that, already sees whose
    // close it is.
    client_closing_ = true;
    kill_socket();
    if (reader_.joinable()) {
        // A thread cannot join itself, so when shutdown runs on the reader thread, the thread is
        // detached instead.
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    // Usually the reader has already closed with its own reason, and this changes nothing. It
    // matters when open failed before the reader was started.
    close(Error::io(kClosedByClient));
    // The descriptor is closed after the join: its number could otherwise be reused while the
    // reader still calls recv on it. The lock keeps a sender from using it meanwhile.
    std::lock_guard lock(write_mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Ends the connection for everyone who waits on it. The feeds are collected under the lock and
// failed after it is let go, so that a consumer who wakes up and calls the core does not find it
// locked.
void Core::close(Error reason) {
    std::vector<std::function<void()>> fails;
    {
        std::lock_guard lock(mutex_);
        // The first reason stays: a read error is not overwritten by the "closed by client" of a
        // later shutdown.
        if (closed_) return;
        // New registrations check this flag under the same lock, so none can be added that the
        // pass below misses.
        closed_ = true;
        close_reason_ = reason;
        // Each entry copies the shared_ptr, since the maps are cleared before the failures are
        // delivered.
        auto add = [&](auto& feed) { fails.push_back([feed, reason] { feed->fail(reason); }); };
        for (auto& [id, f] : summaries_) add(f);
        for (auto& [id, f] : pnls_) add(f);
        for (auto& [id, f] : symbol_searches_) add(f);
        for (auto& [id, f] : details_) add(f);
        // Only the feeds of the two batches are taken. Their counts stay, because every open
        // subscription still leaves when it is released.
        for (auto& [id, f] : positions_.feeds) add(f);
        for (auto& [id, f] : open_orders_.feeds) add(f);
        for (auto& [id, f] : order_streams_) add(f);
        for (auto& [id, tf] : cancels_) add(tf.second);
        summaries_.clear();
        pnls_.clear();
        symbol_searches_.clear();
        details_.clear();
        positions_.feeds.clear();
        open_orders_.feeds.clear();
        order_streams_.clear();
        cancels_.clear();
    }
    for (auto& f : fails) f();
    // Wakes open, managed_accounts and request_next_valid_id, whose wait conditions also look at
    // closed_.
    cv_.notify_all();
}

Error Core::not_connected_error() const {
    return Error::io(fmt::format("not connected to TWS: {}", close_reason_ ? close_reason_->message() : "closed"));
}

Result<void> Core::send(const Result<std::string>& bytes) {
    QUILLON_TRY(bytes);
    {
        // This check supplies the close reason for the error. The connection can still end right
        // after it, which the descriptor check and the send itself then report.
        std::lock_guard lock(mutex_);
        if (closed_) return not_connected_error();
    }
    // Held for the whole message, so that the bytes of two callers do not mix inside one frame.
    std::lock_guard lock(write_mutex_);
    if (fd_ < 0) return Error::io(std::string("not connected to TWS: ") + kClosedByClient);
    const std::string& data = *bytes;
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            // Part of the frame may already be on its way, and whatever is sent next would be read
            // as the rest of it. The connection is therefore given up after any error but EINTR.
            int err = errno;
            if (err == EINTR) continue;
            // The reader thread sees the shut-down socket and ends every subscription.
            ::shutdown(fd_, SHUT_RDWR);
            if (err == ECONNRESET || err == EPIPE) return Error::io("send to TWS failed: connection reset by peer");
            // On a blocking socket this means that the send timeout set in connect_socket has run
            // out.
            if (err == EAGAIN || err == EWOULDBLOCK) {
                return Error::io(fmt::format("send to TWS timed out after {} ms", send_timeout_.count()));
            }
            return Error::io(fmt::format("send to TWS failed: {}", os_error_text(err)));
        }
        // send may take fewer bytes than offered: after 3000 of 5000 the next turn offers the
        // remaining 2000.
        sent += static_cast<size_t>(n);
    }
    return {};
}

void Core::reader_loop(std::string buffer) {
    // Reads land straight after the bytes kept (`filled`); once the complete frames are decoded,
    // the incomplete one left is moved to the front. The buffer only grows: reads reuse it.
    constexpr size_t kReadSize = 65536;
    // buffer.size() is the room available, `filled` how much of it holds data; only the first
    // `filled` bytes may be parsed.
    size_t filled = buffer.size();
    FrameSplit split;
    // The first turn skips recv and works through what read_hello left over. It may hold complete
    // messages that open is waiting for, and TWS need not send anything more before they are
    // handled.
    bool first = true;
    while (true) {
        // Shutting the socket down does not stop a Linux TCP socket from receiving: a server that
        // keeps sending would keep this loop (and the client's release, which joins it) busy.
        if (client_closing_) {
            close(Error::io(kClosedByClient));
            return;
        }
        if (!first) {
            // With 1000 bytes kept in a buffer of 65536 there are 64536 free, too few for a full
            // read, so it grows to 66536.
            if (buffer.size() - filled < kReadSize) buffer.resize(filled + kReadSize);
            ssize_t n = ::recv(fd_, buffer.data() + filled, kReadSize, 0);
            // recv also returns 0 after our own shutdown of the socket, hence the look at the
            // flag.
            if (n == 0) {
                close(Error::io(client_closing_ ? kClosedByClient : kClosedByTws));
                return;
            }
            if (n < 0) {
                int err = errno;
                if (err == EINTR) continue;
                if (client_closing_) {
                    close(Error::io(kClosedByClient));
                } else if (err == ECONNRESET) {
                    close(Error::io("connection reset by peer"));
                } else {
                    close(Error::io(fmt::format("read from TWS failed: {}", os_error_text(err))));
                }
                return;
            }
            filled += static_cast<size_t>(n);
        }
        first = false;
        split_frames(std::string_view(buffer.data(), filled), max_message_bytes_, split);
        for (auto payload : split.payloads) {
            auto message = decode_message(server_version_, payload);
            if (!message) {
                // A message that cannot be decoded ends the connection. close comes first so that
                // the decoding error is on record as the reason before the socket goes down.
                close(message.error());
                kill_socket();
                return;
            }
            route(std::move(message).value());
        }
        // Looked at only after the loop, so the complete frames ahead of a bad one are still
        // delivered.
        if (split.error) {
            close(*split.error);
            kill_socket();
            return;
        }
        if (split.consumed > 0) {
            // memmove, because source and target can overlap: with 100 bytes filled and 30
            // consumed, bytes 30 to 99 move to 0 to 69.
            std::memmove(buffer.data(), buffer.data() + split.consumed, filled - split.consumed);
            filled -= split.consumed;
        }
    }
}

// ---- routing (reader thread) ----

void Core::route_order_message(const OrderUpdate& update) {
    // Caller holds mutex_.
    for (auto& [token, feed] : order_streams_) feed->push(update);
    // Order messages do not say which request they answer, so each goes to the standing streams
    // and also to an open orders answer in flight. A live change during a snapshot therefore shows
    // up in both.
    open_orders_.row(update);
}

// Finds out whom a notice concerns. One that belongs to a request stops there; one about a cancel
// is delivered to it and then goes on to the order streams, as do all the others.
void Core::route_notice(const ErrorNotice& n) {
    // Caller holds mutex_.
    if (!ready_ && n.id == -1 && !is_warning(n.code) && !startup_notice_) startup_notice_ = n;
    // True when the id is one of this map's requests, also for a warning, which is dropped and
    // leaves the request running. An error fails the feed and removes it.
    auto fail_request = [&](auto& map) {
        auto it = map.find(n.id);
        if (it == map.end()) return false;
        if (!is_warning(n.code)) {
            it->second->fail(tws_error(n));
            map.erase(it);
        }
        return true;
    };
    if (n.id != -1) {
        if (auto it = details_.find(n.id); it != details_.end() && n.code == kNoSecurityDefinition) {
            // "No security definition has been found": an empty answer, not a failure.
            it->second->end();
            details_.erase(it);
            return;
        }
        if (fail_request(summaries_) || fail_request(pnls_) || fail_request(symbol_searches_) ||
            fail_request(details_)) {
            return;
        }
        auto [lo, hi] = cancels_.equal_range(n.id);
        // Steps on either by ++it or with the iterator that erase returns, because an erased
        // iterator must not be advanced.
        for (auto it = lo; it != hi;) {
            auto& feed = it->second.second;
            // Pushed before the feed may end or fail, so that the waiting caller can still read
            // the notice itself.
            feed->push(n);
            // TWS reports a successful cancel through an error notice too, so this code ends the
            // feed normally. A refusal fails it, and other notices leave it waiting for the
            // outcome.
            if (n.code == kOrderCanceled) {
                feed->end();
            } else if (is_cancel_refusal(n.code)) {
                feed->fail(tws_error(n));
            } else {
                ++it;
                continue;
            }
            it = cancels_.erase(it);
        }
    }
    route_order_message(n);
}

// Runs on the reader thread and holds mutex_ for the whole message, so a registration, a release
// or close sees it handled either completely or not at all.
void Core::route(Incoming&& message) {
    std::unique_lock lock(mutex_);
    std::visit(
        [&](auto&& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, NextValidId>) {
                // The counter never moves back, which would hand out used ids again: at 15, a
                // message with 12 changes nothing and one with 20 moves it to 20.
                next_order_id_ = std::max(next_order_id_, m.order_id);
                ++valid_id_gen_;
                cv_.notify_all();
            } else if constexpr (std::is_same_v<M, ManagedAccounts>) {
                accounts_ = std::move(m.accounts);
                ++accounts_gen_;
                cv_.notify_all();
            } else if constexpr (std::is_same_v<M, ErrorNotice>) {
                route_notice(m);
            } else if constexpr (std::is_same_v<M, OpenOrder> || std::is_same_v<M, OtherOrderMessage>) {
                route_order_message(std::forward<decltype(m)>(m));
            } else if constexpr (std::is_same_v<M, OrderStatus>) {
                auto [lo, hi] = cancels_.equal_range(m.order_id);
                for (auto it = lo; it != hi;) {
                    it->second.second->push(m);
                    // Other states leave the entry in place, since the cancel may still succeed or
                    // be refused.
                    if (m.status == "Cancelled" || m.status == "ApiCancelled") {
                        it->second.second->end();
                        it = cancels_.erase(it);
                    } else {
                        ++it;
                    }
                }
                route_order_message(std::forward<decltype(m)>(m));
            } else if constexpr (std::is_same_v<M, OpenOrderEnd>) {
                // For the standing streams the marker is one more item and they run on; only the
                // feeds of the snapshot end with it.
                for (auto& [token, feed] : order_streams_) feed->push(m);
                open_orders_.end();
            } else if constexpr (std::is_same_v<M, Position>) {
                positions_.row(m);
            } else if constexpr (std::is_same_v<M, PositionEnd>) {
                positions_.end();
            } else if constexpr (std::is_same_v<M, AccountSummaryRow>) {
                // A row whose request has been released or has failed finds no entry and is
                // dropped. The other lookups by request id work the same way.
                if (auto it = summaries_.find(m.req_id); it != summaries_.end()) it->second->push(m);
            } else if constexpr (std::is_same_v<M, AccountSummaryEnd>) {
                if (auto it = summaries_.find(m.req_id); it != summaries_.end()) {
                    it->second->end();
                    summaries_.erase(it);
                }
            } else if constexpr (std::is_same_v<M, PnL>) {
                // Nothing marks the end of P&L updates, so the entry stays until it is released,
                // refused or closed.
                if (auto it = pnls_.find(m.req_id); it != pnls_.end()) it->second->push(m);
            } else if constexpr (std::is_same_v<M, SymbolSamples>) {
                if (auto it = symbol_searches_.find(m.req_id); it != symbol_searches_.end()) {
                    // The whole answer is one message: the feed gets the list as a single item and
                    // ends.
                    it->second->push(std::move(m.descriptions));
                    it->second->end();
                    symbol_searches_.erase(it);
                }
            } else if constexpr (std::is_same_v<M, ContractDetailsMsg>) {
                if (auto it = details_.find(m.req_id); it != details_.end()) it->second->push(std::move(m.details));
            } else if constexpr (std::is_same_v<M, ContractDetailsEnd>) {
                if (auto it = details_.find(m.req_id); it != details_.end()) {
                    it->second->end();
                    details_.erase(it);
                }
            }
            // Unhandled: skipped.
        },
        std::move(message));
}

// ---- operations ----

Result<std::vector<std::string>> Core::managed_accounts(std::chrono::milliseconds timeout) {
    uint64_t gen;
    {
        std::lock_guard lock(mutex_);
        // Read before the request goes out. Taken afterwards, it could already include a quick
        // reply, and the wait would run into its timeout.
        gen = accounts_gen_;
    }
    QUILLON_TRY(send(encode_req_managed_accts()));
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || accounts_gen_ != gen; });
    // Checked before closed_, so a reply that came just ahead of the end of the connection is
    // still returned.
    if (accounts_gen_ != gen) return accounts_;
    if (closed_) return not_connected_error();
    return Error::io(fmt::format("timed out after {} ms waiting for managedAccounts", timeout.count()));
}

Result<int32_t> Core::request_next_valid_id(std::chrono::milliseconds timeout) {
    uint64_t gen;
    {
        std::lock_guard lock(mutex_);
        gen = valid_id_gen_;
    }
    QUILLON_TRY(send(encode_req_ids()));
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || valid_id_gen_ != gen; });
    // Gives the counter, which can be above the number in the message when ids were already handed
    // out. It does not use the id up: next_order_id starts from the same value.
    if (valid_id_gen_ != gen) return next_order_id_;
    if (closed_) return not_connected_error();
    return Error::io(fmt::format("timed out after {} ms waiting for nextValidId", timeout.count()));
}

template <class T, class Enter, class Leave, class Request>
Result<Subscription<T>> Core::open_request(std::shared_ptr<Feed<T>> feed, std::optional<int32_t> subscription_id,
                                           Enter enter, Leave leave, CancelEncoder cancel, Request request,
                                           OnFailedSend on_failed_send) {
    int32_t id;
    bool must_send;
    {
        std::lock_guard lock(mutex_);
        // Check and registration share one lock, so close either finds the new entry and fails it,
        // or makes this call fail.
        if (closed_) return not_connected_error();
        id = allocate_id_locked();
        // Registered before the request is sent, because the reader can receive the first row
        // before send returns.
        must_send = enter(id);
    }
    std::weak_ptr<Core> weak = weak_from_this();
    // Runs long after this call, so it copies `leave`, which must not capture the caller's locals
    // by reference. `enter` and `request` run only inside this call and may.
    auto release = [weak, id, leave, cancel] {
        if (auto core = weak.lock()) {
            {
                std::lock_guard lock(core->mutex_);
                // leave stands first so that it runs on a closed connection as well and the batch
                // counts stay right; only the cancel message is skipped then.
                if (!leave(*core, id) || core->closed_) return;
            }
            (void)core->send(cancel(id));
        }
    };
    // In this branch the subscription is created after a successful send, so a failure cannot set
    // off its release and no cancel is sent for a request that was not taken.
    if (on_failed_send == OnFailedSend::Unregister) {
        if (must_send) {
            if (auto r = send(request(id)); !r) {
                std::lock_guard lock(mutex_);
                leave(*this, id);
                return r.error();
            }
        }
        return Subscription<T>(std::move(feed), subscription_id.value_or(id), std::move(release));
    }
    // The subscription exists before the send, so a failed send releases it on the way out.
    Subscription<T> sub(std::move(feed), subscription_id.value_or(id), std::move(release));
    if (!must_send) return sub;
    if (auto r = send(request(id)); !r) return r.error();
    return sub;
}

Result<Subscription<AccountSummaryRow>> Core::account_summary(std::string_view group, std::string_view tags) {
    auto feed = list_feed<AccountSummaryRow>("account summary");
    return open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            summaries_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            // The end marker may have removed the entry already. The cancel is sent even so, as
            // TWS keeps updating an account summary until it is cancelled.
            core.summaries_.erase(id);
            return true;
        },
        encode_cancel_account_summary, [&](int32_t id) { return encode_req_account_summary(id, group, tags); },
        OnFailedSend::Unregister);
}

Result<Subscription<Position>> Core::positions() {
    auto feed = list_feed<Position>("positions");
    // The subscription carries -1, since position rows have no request id; the number taken by
    // open_request serves only as the token in the batch.
    return open_request(
        feed, -1, [&](int32_t token) { return positions_.join(token, feed); },
        // TWS has one positions subscription per connection: cancel it with the last user.
        [](Core& core, int32_t token) { return core.positions_.leave(token); },
        [](int32_t) { return encode_cancel_positions(); }, [](int32_t) { return encode_req_positions(); },
        OnFailedSend::Release);
}

Result<Subscription<OrderUpdate>> Core::all_open_orders() {
    auto feed = list_feed<OrderUpdate>("open orders");
    return open_request(
        feed, -1, [&](int32_t token) { return open_orders_.join(token, feed); },
        [](Core& core, int32_t token) {
            core.open_orders_.leave(token);
            // TWS has no message that cancels this request. Returning false also keeps release
            // from calling the null encoder passed below.
            return false;
        },
        nullptr, [](int32_t) { return encode_req_all_open_orders(); }, OnFailedSend::Release);
}

// Only listens: no request is sent, so open_request is not needed. The stream starts with the next
// message after registration, and earlier ones are not replayed.
Result<Subscription<OrderUpdate>> Core::order_updates() {
    auto feed = std::make_shared<Feed<OrderUpdate>>();
    int32_t token;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return not_connected_error();
        token = allocate_id_locked();
        order_streams_[token] = feed;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    auto release = [weak, token] {
        if (auto core = weak.lock()) {
            std::lock_guard lock(core->mutex_);
            core->order_streams_.erase(token);
        }
    };
    return Subscription<OrderUpdate>(feed, -1, release);
}

Result<Subscription<PnL>> Core::pnl(std::string_view account, std::string_view model_code) {
    // Made without a row limit, unlike the list feeds, because updates go on for as long as the
    // subscription lives.
    auto feed = std::make_shared<Feed<PnL>>();
    return open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            pnls_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            core.pnls_.erase(id);
            return true;
        },
        encode_cancel_pnl, [&](int32_t id) { return encode_req_pnl(id, account, model_code); },
        OnFailedSend::Unregister);
}

// Sends the cancel and returns a subscription that carries the order id and follows the outcome.
// Every call adds its own entry and sends its own message, also when a cancel of that order is
// already waiting.
Result<Subscription<OrderUpdate>> Core::cancel_order(int32_t order_id) {
    auto feed = std::make_shared<Feed<OrderUpdate>>();
    return open_request(
        feed, order_id,
        [&](int32_t token) {
            cancels_.emplace(order_id, std::make_pair(token, feed));
            return true;
        },
        [order_id](Core& core, int32_t token) {
            auto [lo, hi] = core.cancels_.equal_range(order_id);
            for (auto it = lo; it != hi; ++it) {
                // Removes this subscription's entry only, so another cancel of the same order goes
                // on waiting. After the final answer there is no match left, and nothing happens.
                if (it->second.first == token) {
                    core.cancels_.erase(it);
                    break;
                }
            }
            return false;
        },
        nullptr, [&](int32_t) { return encode_cancel_order(server_version_, order_id); }, OnFailedSend::Release);
}

// An empty list means that TWS answered without a match; nullopt means that no answer came,
// because the time ran out or the connection closed during the wait. A failed send or an error
// notice for the search is returned as an error.
Result<std::optional<std::vector<ContractDescription>>> Core::matching_symbols(std::string_view pattern,
                                                                               std::chrono::milliseconds timeout) {
    auto feed = std::make_shared<Feed<std::vector<ContractDescription>>>();
    auto sub = open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            symbol_searches_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            core.symbol_searches_.erase(id);
            return false;
        },
        nullptr, [&](int32_t id) { return encode_req_matching_symbols(id, pattern); }, OnFailedSend::Release);
    QUILLON_TRY(sub);
    auto outcome = sub->next(timeout);
    if (outcome.has_item()) return std::optional<std::vector<ContractDescription>>(std::move(outcome.item()));
    if (outcome.failed()) {
        // The same failed outcome can come from a notice or from close. Only the former is
        // returned as an error, and closed_, read under its lock, tells which it was.
        std::lock_guard lock(mutex_);
        if (!closed_) return outcome.error();
    }
    return std::optional<std::vector<ContractDescription>>();
}

Result<std::vector<ContractDetails>> Core::contract_details(const Contract& contract,
                                                            std::chrono::milliseconds timeout) {
    auto feed = list_feed<ContractDetails>("contract details");
    auto sub = open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            details_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            core.details_.erase(id);
            return false;
        },
        nullptr, [&](int32_t id) { return encode_req_contract_details(server_version_, id, contract); },
        OnFailedSend::Release);
    QUILLON_TRY(sub);
    std::vector<ContractDetails> out;
    // Bounds the whole answer rather than each gap: with 10000 ms and a row after 4000, the next
    // wait lasts 6000 at most.
    Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        auto outcome = sub->next(std::chrono::milliseconds(remaining_ms(deadline)));
        if (outcome.has_item()) {
            out.push_back(std::move(outcome.item()));
        } else if (outcome.ended()) {
            // Also reached with no rows, when TWS knows no such contract and route_notice ends the
            // feed.
            return out;
        } else if (outcome.failed()) {
            return outcome.error();
        } else {
            // The rows collected so far are dropped, so a caller does not take part of a list for
            // all of it.
            return Error::io(fmt::format("timed out after {} ms waiting for contractDetailsEnd", timeout.count()));
        }
    }
}

}  // namespace detail

// ---- Client ----

Result<std::shared_ptr<Client>> Client::connect(const ConnectOptions& options) {
    // If open fails, the core is destroyed on return, and its destructor cleans up what was
    // started.
    auto core = std::make_shared<detail::Core>();
    QUILLON_TRY(core->open(options));
    return std::shared_ptr<Client>(new Client(std::move(core)));
}

Client::Client(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

// Called outright rather than left to ~Core, because a release on another thread can hold the core
// a moment longer. Subscriptions that outlive the client fail instead of waiting on.
Client::~Client() { core_->shutdown(); }

int Client::server_version() const { return core_->server_version(); }
const std::string& Client::connection_time() const { return core_->connection_time(); }
int32_t Client::client_id() const { return core_->client_id(); }
bool Client::is_connected() const { return core_->is_connected(); }
std::optional<Error> Client::close_reason() const { return core_->close_reason(); }

Result<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds timeout) {
    return core_->managed_accounts(timeout);
}
Result<Subscription<AccountSummaryRow>> Client::account_summary(std::string_view group, std::string_view tags) {
    return core_->account_summary(group, tags);
}
Result<Subscription<Position>> Client::positions() { return core_->positions(); }
Result<Subscription<OrderUpdate>> Client::all_open_orders() { return core_->all_open_orders(); }
Result<Subscription<OrderUpdate>> Client::order_updates() { return core_->order_updates(); }
Result<Subscription<PnL>> Client::pnl(std::string_view account, std::string_view model_code) {
    return core_->pnl(account, model_code);
}
int32_t Client::next_order_id() { return core_->next_order_id(); }
Result<int32_t> Client::request_next_valid_id(std::chrono::milliseconds timeout) {
    return core_->request_next_valid_id(timeout);
}
Result<void> Client::place_order(int32_t order_id, const Contract& contract, const Order& order) {
    // Success means only that the message was written to the socket. What TWS makes of the order
    // arrives later, through the order streams.
    return core_->send(encode_place_order(core_->server_version(), order_id, contract, order));
}
Result<Subscription<OrderUpdate>> Client::cancel_order(int32_t order_id) { return core_->cancel_order(order_id); }
Result<std::optional<std::vector<ContractDescription>>> Client::matching_symbols(std::string_view pattern,
                                                                                 std::chrono::milliseconds timeout) {
    return core_->matching_symbols(pattern, timeout);
}
Result<std::vector<ContractDetails>> Client::contract_details(const Contract& contract,
                                                              std::chrono::milliseconds timeout) {
    return core_->contract_details(contract, timeout);
}

}  // namespace quillon::ibkr::tws
