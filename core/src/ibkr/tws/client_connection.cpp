// The byte side of the TWS client's Core: the socket connect, the handshake, startApi and the wait for
// the start-up burst, sending, the reader thread's loop (frames in, decoded messages to route) and
// closing, which ends every open subscription.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "ibkr/tws/client_core.h"
#include "thread_spawn.h"

namespace quillon::ibkr::tws::detail {

namespace {

constexpr const char* kClosedByTws = "connection closed by TWS: failed to fill whole buffer";
constexpr const char* kClosedByClient = "connection closed by client";

std::string os_error_text(int err) { return std::system_category().message(err); }

}  // namespace

// Tries the resolved addresses in turn until one connects, all against the same deadline. fd_ is
// set only on success and a failed attempt closes its own descriptor, so after an error the caller
// has no socket to clean up.
Result<void> Core::connect_socket(const ConnectOptions& options, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string port = std::to_string(options.port);
    int rc = ::getaddrinfo(options.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the cause is in errno; the other codes have their text in gai_strerror.
        std::string why = rc == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(rc);
        return Error::io(fmt::format("cannot resolve host \"{}\": {}", options.host, why));
    }
    std::string last_error = "no address";
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // Non-blocking for the connect only: connect then returns EINPROGRESS at once, and the
        // poll below can bound the wait.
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
                    // The remaining time is computed again on each turn, so interrupting signals
                    // cannot stretch the wait.
                    n = ::poll(&p, 1, remaining_ms(deadline));
                } while (n < 0 && errno == EINTR);
                // The deadline is shared, so once it has passed there is no time left for the
                // other addresses and the loop ends.
                if (n == 0) {
                    ::close(fd);
                    last_error = fmt::format("timed out after {} ms", options.timeout.count());
                    break;
                }
                // A socket also becomes writable when its connect has failed; SO_ERROR tells the
                // two apart, with 0 for connected.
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
        // The timeout is split into whole seconds and microseconds: 2500 ms gives 2 s and 500000
        // us.
        tv.tv_sec = static_cast<time_t>(options.timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((options.timeout.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Kept for the text of the error send returns when this limit is hit.
        send_timeout_ = options.timeout;
        fd_ = fd;
        ::freeaddrinfo(list);
        return {};
    }
    ::freeaddrinfo(list);
    // Only the failure of the last address tried is reported.
    return Error::io(fmt::format("connect to {}:{} failed: {}", options.host, options.port, last_error));
}

// Reads until the server's version frame; returns the bytes after it.
Result<std::string> Core::read_hello(Clock::time_point deadline) {
    std::string buffer;
    char chunk[4096];
    while (true) {
        // The whole buffer is split again after each read, so a version frame that arrives in
        // pieces is decoded once its last byte is in.
        auto split = split_frames(buffer, max_message_bytes_);
        if (split.error) return *split.error;
        size_t used = 0;
        for (auto payload : split.payloads) {
            // A frame is a 4-byte length and its payload. A 30-byte hello makes used 34, and the
            // bytes from 34 on, which may already belong to the next messages, go back to the
            // caller for the reader thread.
            used += 4 + payload.size();
            auto hello = decode_server_hello(payload);
            QUILLON_TRY(hello);
            server_version_ = hello->server_version;
            connection_time_ = hello->connection_time;
            return buffer.substr(used);
        }
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR) continue;
        // open recognises this error by its leading "timed out" and replaces it with a text that
        // gives the milliseconds; change the two together.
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

// Runs connect, handshake, version check, startApi and the wait for the start-up burst, in that
// order. Once the socket exists, every failure goes through fail, which stops the reader if it
// runs and closes the socket.
Result<void> Core::open(const ConnectOptions& options) {
    client_id_ = options.client_id;
    max_message_bytes_ = options.max_message_bytes;
    max_answer_rows_ = options.max_answer_rows;
    positions_.max_rows = options.max_answer_rows;
    open_orders_.max_rows = options.max_answer_rows;
    // One deadline covers all the steps: with 10000 ms, a connect and handshake that take 4000 ms
    // leave 6000 ms for the burst.
    Clock::time_point deadline = Clock::now() + options.timeout;
    QUILLON_TRY(connect_socket(options, deadline));

    auto fail = [&](Error e) -> Result<void> {
        shutdown();
        return e;
    };
    std::string handshake = handshake_bytes(kMinClientVersion, kMaxClientVersion);
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process. A short write counts as a failure too.
    if (::send(fd_, handshake.data(), handshake.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(handshake.size())) {
        return fail(Error::io(fmt::format("send to TWS failed: {}", os_error_text(errno))));
    }
    auto rest = read_hello(deadline);
    if (!rest) {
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
    if (server_version_ > kMaxClientVersion) {
        return fail(Error::config(fmt::format("unsupported server version {} (this client needs {} to {})",
                                              server_version_, kMinServerVersion, kMaxClientVersion)));
    }
    auto start = encode_start_api(options.client_id);
    std::string leftover = std::move(rest).value();
    // The reader gets the bytes that came with the hello, as they may hold the start of the next
    // messages. It must run before the wait below, since it is what routes the burst.
    reader_ = spawn_or_abort("ibkr", "TWS reader",
                             [this, leftover = std::move(leftover)]() mutable { reader_loop(std::move(leftover)); });
    if (auto r = send(start); !r) return fail(r.error());

    std::unique_lock lock(mutex_);
    // Both nextValidId and managedAccounts must have come, in either order. closed_ is part of the
    // condition so that a refused connection ends the wait at once, not at the deadline.
    bool done = cv_.wait_until(lock, deadline, [&] { return closed_ || (valid_id_gen_ > 0 && accounts_gen_ > 0); });
    if (done && !closed_) {
        ready_ = true;
        return {};
    }
    Error error = Error::io(fmt::format("timed out after {} ms waiting for TWS to send nextValidId and managedAccounts",
                                        options.timeout.count()));
    // If the connection closed, its own reason replaces the timeout text.
    if (closed_ && close_reason_) error = *close_reason_;
    // A refusal TWS explained (e.g. 326, client id in use) leads the text.
    if (startup_notice_) {
        error = Error::io(
            fmt::format("TWS error {}: {} ({})", startup_notice_->code, startup_notice_->message, error.message()));
    }
    // fail calls shutdown, which joins the reader and takes mutex_ in close; with the lock still
    // held here, neither could finish.
    lock.unlock();
    return fail(error);
}

// Only shuts the socket down, which wakes a blocked recv. The descriptor stays open, so its number
// cannot be reused while the reader still reads from it. Taking write_mutex_ means waiting for a
// send in progress.
void Core::kill_socket() {
    std::lock_guard lock(write_mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Core::shutdown() {
    // Set before the socket goes down, so that the reader reports the end as closed by the client
    // and not by TWS.
    client_closing_ = true;
    kill_socket();
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    // Does nothing if the reader has already closed the connection: the first reason stands.
    close(Error::io(kClosedByClient));
    std::lock_guard lock(write_mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        // With fd_ at -1 a later send fails cleanly and a second shutdown does not close the
        // descriptor twice.
        fd_ = -1;
    }
}

// Ends the open subscriptions with one reason. Only the first call has an effect, so the original
// cause is not overwritten by errors that follow from it.
void Core::close(Error reason) {
    std::vector<std::function<void()>> fails;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // Set under the mutex under which new feeds are registered after a check of closed_, so
        // none can slip in after the tables are emptied and wait forever.
        closed_ = true;
        close_reason_ = reason;
        // The lambda holds its own copy of the feed pointer, which keeps the feed alive after the
        // tables are cleared.
        auto add = [&](auto& feed) { fails.push_back([feed, reason] { feed->fail(reason); }); };
        for (auto& [id, f] : summaries_) add(f);
        for (auto& [id, f] : pnls_) add(f);
        for (auto& [id, f] : symbol_searches_) add(f);
        for (auto& [id, f] : details_) add(f);
        for (auto& [id, f] : positions_.feeds) add(f);
        for (auto& [id, f] : open_orders_.feeds) add(f);
        for (auto& [id, f] : order_streams_) add(f);
        for (auto& [id, tf] : cancels_) add(tf.second);
        for (auto& [id, f] : standing_summaries_) add(f);
        for (auto& [id, f] : account_streams_) add(f);
        for (auto& [id, f] : notice_streams_) add(f);
        standing_summaries_.clear();
        account_streams_.clear();
        notice_streams_.clear();
        summaries_.clear();
        pnls_.clear();
        symbol_searches_.clear();
        details_.clear();
        positions_.feeds.clear();
        open_orders_.feeds.clear();
        order_streams_.clear();
        cancels_.clear();
    }
    // The feeds are failed with mutex_ released, so that whatever this sets off can take the lock.
    for (auto& f : fails) f();
    cv_.notify_all();
}

// Reads close_reason_, so the caller must hold mutex_.
Error Core::not_connected_error() const {
    return Error::io(fmt::format("not connected to TWS: {}", close_reason_ ? close_reason_->message() : "closed"));
}

// Takes the encoder's result as it is: an encoding error is returned and nothing is written. May
// be called from several threads, but not with mutex_ held.
Result<void> Core::send(const Result<std::string>& bytes) {
    QUILLON_TRY(bytes);
    {
        std::lock_guard lock(mutex_);
        if (closed_) return not_connected_error();
    }
    // Held until the whole message is out, so that messages from two threads cannot mix. mutex_ is
    // already free, so a slow write does not stop the reader from routing.
    std::lock_guard lock(write_mutex_);
    if (fd_ < 0) return Error::io(std::string("not connected to TWS: ") + kClosedByClient);
    const std::string& data = *bytes;
    size_t sent = 0;
    while (sent < data.size()) {
        // The socket may take only part: if 60 of 100 bytes go out, the next turn sends the 40
        // from offset 60.
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        // Apart from an interruption, a failure ends the connection: part of the message may be
        // out, and TWS would read the next one as its remainder.
        if (n < 0) {
            int err = errno;
            if (err == EINTR) continue;
            // The reader thread sees the shut-down socket and ends every subscription.
            ::shutdown(fd_, SHUT_RDWR);
            if (err == ECONNRESET || err == EPIPE) return Error::io("send to TWS failed: connection reset by peer");
            // On this blocking socket these codes mean that SO_SNDTIMEO ran out.
            if (err == EAGAIN || err == EWOULDBLOCK) {
                return Error::io(fmt::format("send to TWS timed out after {} ms", send_timeout_.count()));
            }
            return Error::io(fmt::format("send to TWS failed: {}", os_error_text(err)));
        }
        sent += static_cast<size_t>(n);
    }
    return {};
}

void Core::reader_loop(std::string buffer) {
    // Reads land straight after the bytes kept (`filled`); once the complete frames are decoded,
    // the incomplete one left is moved to the front. The buffer only grows: reads reuse it.
    constexpr size_t kReadSize = 65536;
    size_t filled = buffer.size();
    FrameSplit split;
    bool first = true;
    while (true) {
        // Shutting the socket down does not stop a Linux TCP socket from receiving: a server that
        // keeps sending would keep this loop (and the client's release, which joins it) busy.
        if (client_closing_) {
            close(Error::io(kClosedByClient));
            return;
        }
        // The first pass decodes what the handshake left over without reading: those bytes may
        // already hold complete messages, and recv could wait long for more.
        if (!first) {
            // The buffer's size is the room it has, filled the part in use. With 65536 bytes of
            // room and 20 kept, only 65516 are free, so it grows to 65556.
            if (buffer.size() - filled < kReadSize) buffer.resize(filled + kReadSize);
            ssize_t n = ::recv(fd_, buffer.data() + filled, kReadSize, 0);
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
        // Only the filled part is split; what lies behind it is unused room or old bytes.
        split_frames(std::string_view(buffer.data(), filled), max_message_bytes_, split);
        for (auto payload : split.payloads) {
            auto message = decode_message(server_version_, payload);
            if (!message) {
                // One undecodable message ends the connection. close comes first, so the
                // subscriptions get this error without waiting for a sender that holds
                // write_mutex_.
                close(message.error());
                kill_socket();
                return;
            }
            route(std::move(message).value());
        }
        // Checked after the loop, so that complete messages ahead of the bad frame are still
        // routed.
        if (split.error) {
            close(*split.error);
            kill_socket();
            return;
        }
        if (split.consumed > 0) {
            // Done only after the payloads are routed, as it overwrites their bytes. With 210
            // bytes filled and 180 consumed, the last 30 move to the front; the ranges can
            // overlap, hence memmove.
            std::memmove(buffer.data(), buffer.data() + split.consumed, filled - split.consumed);
            filled -= split.consumed;
        }
    }
}

}  // namespace quillon::ibkr::tws::detail
