/*
 * Runs the loopback port and the threads around it. The accept thread wraps a new socket in a
 * TwsSession and gives it a thread in serve(), which takes off the opening hello, cuts the rest
 * into frames, records each message and then hands it to the session. A ticker thread pushes
 * scheduled fills and P&L, and a clock thread sends timed notices and does the restart. desk_.mu
 * guards the book and the session lists, log_mu_ the log, tick_mu_ the stop flag. Pushes copy what
 * they need under desk_.mu and send after releasing it, because a send can block on a slow client.
 */
#include "tws/tws_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tws/tws_messages.h"
#include "tws/tws_wire.h"

namespace quillon::sim::tws {

using namespace detail;

TwsServer::TwsServer(TwsScenario scenario) : desk_(std::move(scenario)) {}

TwsServer::~TwsServer() { stop(); }

// Every failure leaves listen_fd_ at -1. With `listen` false the port is only bound and no accept
// thread starts.
std::optional<std::string> TwsServer::open_listener(uint16_t port, bool listen) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return std::string("socket: ") + std::strerror(errno);
    // Lets restart() bind the same port again at once, although connections from before may still
    // linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        std::string err = std::string("bind 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return err;
    }
    // Port 0 lets the kernel choose, so the real number is read back here; restart() later binds
    // this port_ again.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // A bound socket that does not listen makes the kernel refuse connections to its port,
    // while keeping the port ours.
    if (listen) {
        if (::listen(listen_fd_, 16) < 0) {
            std::string err = std::string("listen: ") + std::strerror(errno);
            ::close(listen_fd_);
            listen_fd_ = -1;
            return err;
        }
        // Assigning to a std::thread that is still joinable ends the process, so an earlier accept
        // thread must have been joined, as stop() and restart() do.
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    return std::nullopt;
}

std::optional<std::string> TwsServer::start(uint16_t port) {
    // started_ is set last, so a start that failed to bind can simply be tried again.
    if (started_) return std::string("already started");
    bool refuse = false;
    {
        std::lock_guard lk(desk_.mu);
        refuse = desk_.book.scenario().faults.refuse_connections;
    }
    if (auto err = open_listener(port, !refuse)) return err;
    {
        std::lock_guard lk(tick_mu_);
        // Cleared before the threads exist: after an earlier stop() they would otherwise see the
        // old flag and return at once.
        stopping_ = false;
    }
    ticker_thread_ = std::thread([this] { ticker_loop(); });
    clock_thread_ = std::thread([this] { clock_loop(); });
    started_ = true;
    return std::nullopt;
}

void TwsServer::stop() {
    if (!started_) return;
    started_ = false;
    {
        std::lock_guard lk(tick_mu_);
        stopping_ = true;
    }
    tick_cv_.notify_all();
    if (clock_thread_.joinable()) clock_thread_.join();  // before the listener, which a restart replaces
    ::shutdown(listen_fd_, SHUT_RDWR);                   // wakes a blocked accept()
    if (accept_thread_.joinable()) accept_thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    if (ticker_thread_.joinable()) ticker_thread_.join();
    // With the accept thread joined, conns_ no longer grows. The joins run on a copy without
    // desk_.mu, because each connection thread still takes that lock in session.end() and would
    // otherwise never finish.
    std::vector<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard lk(desk_.mu);
        conns = conns_;
    }
    // Closing shuts the sockets down, which wakes the threads blocked in recv(). All are closed
    // before the first join, so they wind down side by side.
    for (auto& c : conns) c->session->close();
    for (auto& c : conns)
        if (c->thread.joinable()) c->thread.join();
}

void TwsServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listening socket was shut down
        }
        // Sends small frames at once instead of letting the kernel hold them back to merge with
        // later ones.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool reset = false;
        {
            // Read anew for each connection, so update() can switch the fault while the server
            // runs.
            std::lock_guard lk(desk_.mu);
            reset = desk_.book.scenario().faults.reset_on_accept;
        }
        if (reset) {
            linger lg{1, 0};  // close with RST instead of FIN
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            ::close(fd);
            // A reset connection gets no number, since connection_count_ moves only further down.
            continue;
        }
        auto conn = std::make_shared<Connection>();
        std::vector<std::shared_ptr<Connection>> done;
        {
            std::lock_guard lk(desk_.mu);
            // From here the session owns fd and closes it in its destructor.
            conn->session = std::make_shared<TwsSession>(desk_, ++connection_count_, fd);
            // Forget connections that have ended, so a long-running server does not pile up sockets.
            auto ended =
                std::stable_partition(conns_.begin(), conns_.end(), [](const auto& c) { return !c->finished.load(); });
            // The partition moved the running connections to the front in their old order; the
            // ended ones leave the list here and are joined below, outside the lock.
            done.assign(ended, conns_.end());
            conns_.erase(ended, conns_.end());
            conns_.push_back(conn);
            // Rebuilt from conns_, so the desk drops ended sessions and knows the new one before
            // its thread reads a byte.
            desk_.sessions.clear();
            for (const auto& c : conns_) desk_.sessions.push_back(c->session);
        }
        for (auto& c : done)
            if (c->thread.joinable()) c->thread.join();
        // The lambda's own reference keeps the connection alive until the thread is through.
        // `finished` is set after serve() returns, so a later join on it waits only briefly.
        conn->thread = std::thread([this, conn] {
            serve(*conn->session);
            conn->finished = true;
        });
    }
}

// Takes desk_.mu and log_mu_ one after the other, never together, so the log adds no lock order to
// respect.
void TwsServer::record(const TwsSession& session, int message_id, std::vector<std::string> fields) {
    int client_id = -1;
    {
        std::lock_guard lk(desk_.mu);
        client_id = session.client_id;
    }
    // startApi is recorded before the session handles it, when session.client_id is still -1, so
    // the id comes from the message: fields[2] of "7" logs 7, a missing or unreadable one logs -1.
    if (message_id == in::kStartApi)
        client_id = static_cast<int>(parse_int(fields.size() > 2 ? fields[2] : std::string()).value_or(-1));
    {
        std::lock_guard lk(log_mu_);
        log_.push(TwsLogEntry{session.number(), client_id, message_id, std::move(fields)});
    }
    log_cv_.notify_all();
}

// Reads until the client leaves, the session closes or the stream cannot be framed. Each of these
// exits reaches session.end(), which drops the subscriptions and frees the client id.
void TwsServer::serve(TwsSession& session) {
    std::string hello_buf;
    bool hello_done = false;
    bool silent = false;  // no_handshake_reply: record what comes, answer nothing
    FrameSplitter frames;
    char buf[8192];
    for (;;) {
        const auto n = ::recv(session.fd(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!hello_done) {
            hello_buf.append(buf, static_cast<std::size_t>(n));
            const auto r = parse_hello(hello_buf);
            // The hello may arrive in pieces; hello_buf keeps growing until parse_hello can judge
            // it.
            if (r.status == HelloStatus::NeedMore) continue;
            if (r.status == HelloStatus::Bad) {
                record(session, kHandshakeMessageId, {"?", r.problem});
                break;
            }
            hello_done = true;
            record(session, kHandshakeMessageId, {"API", r.hello.raw});
            // One recv() may carry the hello and the first frames together: with 40 bytes read and
            // 15 consumed, the other 25 go to the splitter and are handled in this same pass.
            frames.feed(std::string_view(hello_buf).substr(r.consumed));
            const auto answer = session.on_hello(r.hello);
            if (answer == TwsSession::HelloAnswer::Close) break;
            silent = answer == TwsSession::HelloAnswer::Silent;
        } else {
            frames.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        while (auto payload = frames.next()) {
            auto fields = split_fields(*payload);
            const int id = fields.empty() ? 0 : static_cast<int>(parse_int(fields[0]).value_or(0));
            if (silent) {
                record(session, id, std::move(fields));
                continue;
            }
            // Recorded before it is handled, so once a client sees an answer, its request is
            // already in the log. The fields are copied here because handle() still needs them.
            record(session, id, fields);
            session.handle(id, fields);
            // Frames that already arrived behind the closing request are dropped, neither recorded
            // nor answered.
            if (!session.is_open()) break;
        }
        if (frames.oversize() || !session.is_open()) break;
    }
    session.end();
}

// Sleeps until the next P&L tick or scheduled fill, whichever is earlier. It takes desk_.mu while
// holding tick_mu_, so no code may take tick_mu_ while holding desk_.mu.
void TwsServer::ticker_loop() {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();  // scheduled fills count from here
    auto last = started;
    for (;;) {
        // The period is read under tick_mu_ so a change announced by update() cannot slip by.
        std::unique_lock lk(tick_mu_);
        if (stopping_) return;
        std::chrono::milliseconds interval{0};
        std::optional<std::chrono::milliseconds> fill_due;
        {
            std::lock_guard book_lk(desk_.mu);
            interval = desk_.book.scenario().pnl_interval;
            fill_due = desk_.book.next_fill_due();
        }
        std::optional<Clock::time_point> wake;
        if (interval.count() > 0) wake = last + interval;
        // Example: a period of 1000 ms, the last tick at 3.0 s and a fill due at 3.4 s give a wake
        // at 3.4 s. That pass pushes the fill alone, and the P&L still follows at 4.0 s.
        if (fill_due) wake = wake ? std::min(*wake, started + *fill_due) : started + *fill_due;
        // With no period and no fill pending, only update() or stop() can give the thread work,
        // and both notify.
        if (!wake) {
            tick_cv_.wait(lk);
            continue;
        }
        if (tick_cv_.wait_until(lk, *wake) == std::cv_status::timeout) {
            // Released before pushing, since a send may block and stop() and update() need this
            // lock.
            lk.unlock();
            const auto now = Clock::now();
            if (fill_due && now >= started + *fill_due)
                push_due_fills(desk_, std::chrono::duration_cast<std::chrono::milliseconds>(now - started));
            if (interval.count() > 0 && now >= last + interval) {
                // Counts from now, not from the planned time, so a late tick is not followed by a
                // burst to catch up.
                last = now;
                push_pnl();
            }
        }
    }
}

// `restarted` is local to the thread, so there is at most one restart per start().
void TwsServer::clock_loop() {
    const auto began = std::chrono::steady_clock::now();
    bool restarted = false;
    for (;;) {
        {
            std::unique_lock lk(tick_mu_);
            // The predicate sends the thread back to waiting when update() notifies the shared
            // condition; only stopping_ ends the wait early.
            if (tick_cv_.wait_for(lk, std::chrono::milliseconds(25), [this] { return stopping_; })) return;
        }
        TwsFaults faults;
        std::vector<std::shared_ptr<TwsSession>> sessions;
        {
            std::lock_guard lk(desk_.mu);
            faults = desk_.book.scenario().faults;
            sessions = desk_.sessions;
        }
        for (auto& s : sessions) push_due(desk_, *s);
        if (!restarted && faults.restart_after && !faults.refuse_connections &&
            std::chrono::steady_clock::now() >= began + *faults.restart_after) {
            restarted = true;
            restart(faults.restart_down);
        }
    }
}

void TwsServer::restart(std::chrono::milliseconds down) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Joined before the descriptor is closed, so accept4() cannot run on a number the kernel has
    // reused, and no new session can slip in after close_connections().
    if (accept_thread_.joinable()) accept_thread_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
    close_connections();
    {
        std::unique_lock lk(tick_mu_);
        // stop() is then waiting to join this thread, so the port is not opened again.
        if (tick_cv_.wait_for(lk, down, [this] { return stopping_; })) return;
    }
    // The port is the one clients know; should it be taken meanwhile, the server stays closed.
    if (open_listener(port_, true)) listen_fd_ = -1;
}

void TwsServer::push_pnl() { tws::push_pnl(desk_); }

// Without a client id the bytes go to every started session.
void TwsServer::send_to_started(const std::string& bytes, std::optional<int> client_id) {
    for (auto& s : started_sessions(desk_)) {
        int cid = 0;
        {
            std::lock_guard lk(desk_.mu);
            cid = s->client_id;
        }
        if (!client_id || *client_id == cid) s->send(bytes);
    }
}

bool TwsServer::push_order(int64_t order_id) {
    auto o = order(order_id);
    if (!o) return false;
    for (auto& s : order_receivers(desk_, *o)) s->send_order(*o);
    return true;
}

bool TwsServer::push_order_status(int64_t order_id) {
    auto o = order(order_id);
    if (!o) return false;
    for (auto& s : order_receivers(desk_, *o)) s->send(order_status_msg(*o));
    return true;
}

bool TwsServer::push_open_order(int64_t order_id) {
    auto o = order(order_id);
    if (!o) return false;
    for (auto& s : order_receivers(desk_, *o)) {
        // The openOrder layout depends on the negotiated version, so it is built per session,
        // unlike the orderStatus above.
        int sv = 0;
        {
            std::lock_guard lk(desk_.mu);
            sv = s->version;
        }
        s->send(open_order_msg(sv, *o));
    }
    return true;
}

bool TwsServer::fill_order(int64_t order_id, double quantity, double price) {
    return push_fill(desk_, order_id, quantity, price);
}

void TwsServer::push_raw(const std::vector<std::string>& fields, std::optional<int> client_id) {
    Fields f;
    for (const auto& x : fields) f.add(x);
    send_to_started(f.framed(), client_id);
}

// Only shuts the sockets down; each connection's own thread then notices and cleans up through
// session.end().
void TwsServer::close_connections() {
    std::vector<std::shared_ptr<TwsSession>> sessions;
    {
        std::lock_guard lk(desk_.mu);
        sessions = desk_.sessions;
    }
    for (auto& s : sessions) s->close();
}

int TwsServer::open_connections() const {
    std::vector<std::shared_ptr<TwsSession>> sessions;
    {
        std::lock_guard lk(desk_.mu);
        sessions = desk_.sessions;
    }
    int n = 0;
    for (auto& s : sessions) n += s->is_open() ? 1 : 0;
    return n;
}

int TwsServer::last_negotiated_version() const {
    std::lock_guard lk(desk_.mu);
    return desk_.last_version;
}

std::vector<TwsLogEntry> TwsServer::log() const {
    std::lock_guard lk(log_mu_);
    return log_.kept_copy();
}

LogSlice<TwsLogEntry> TwsServer::log_since(std::size_t from) const {
    std::lock_guard lk(log_mu_);
    return log_.since(from);
}

std::vector<TwsLogEntry> TwsServer::messages(int message_id) const {
    std::vector<TwsLogEntry> out;
    std::lock_guard lk(log_mu_);
    for (const auto& e : log_.kept())
        if (e.message_id == message_id) out.push_back(e);
    return out;
}

// Counts all kept entries, including those logged before the call. To wait for a new message,
// clear the log first or raise `count`.
bool TwsServer::wait_for_message(int message_id, std::chrono::milliseconds timeout, std::size_t count) const {
    std::unique_lock lk(log_mu_);
    return log_cv_.wait_for(lk, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(log_.kept().begin(), log_.kept().end(),
                                 [&](const TwsLogEntry& e) { return e.message_id == message_id; })) >= count;
    });
}

void TwsServer::clear_log() {
    std::lock_guard lk(log_mu_);
    log_.clear();
}

// `change` runs while desk_.mu is held, so it must not call server methods that lock it, such as
// book() or order(): the mutex is not recursive and the thread would block itself.
void TwsServer::update(const std::function<void(TwsScenario&)>& change) {
    {
        std::lock_guard lk(desk_.mu);
        desk_.book.change(change);
    }
    {
        // Holding tick_mu_ for a moment means the ticker either has yet to read the book or is
        // already waiting; without it the notify could fall between the two and be lost.
        std::lock_guard lk(tick_mu_);  // the P&L period may have changed
    }
    tick_cv_.notify_all();
}

TwsScenario TwsServer::book() const {
    std::lock_guard lk(desk_.mu);
    return desk_.book.scenario();
}

// Taken from the log, so it also has orders the book refused, and loses what clear_log() or the
// size limit dropped.
std::vector<std::vector<std::string>> TwsServer::placed_orders() const {
    std::vector<std::vector<std::string>> out;
    for (auto& e : messages(in::kPlaceOrder)) out.push_back(std::move(e.fields));
    return out;
}

std::optional<TwsOrder> TwsServer::order(int64_t order_id) const {
    std::lock_guard lk(desk_.mu);
    return desk_.book.order(order_id);
}

}  // namespace quillon::sim::tws
