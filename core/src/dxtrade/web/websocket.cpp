/*
 * Implements the blocking client by starting Beast and Asio operations asynchronously and pumping
 * a private io_context on the calling thread until a flag set by the handler turns true.
 * WebSocketConnection::connect parses the URL, picks the TLS or the plain stream, and runs
 * resolve, TCP connect, optional TLS handshake and upgrade against one shared deadline. After
 * that, read() keeps at most one message read in flight across calls, while ping, send_text and
 * close pump the same context and may thereby complete that read or queue control frames. Handlers
 * write to stack variables and members, so an operation that misses its deadline is aborted and
 * waited for before its caller returns.
 */
#include "dxtrade/web/websocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <deque>
#include <optional>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "seconds_text.h"
#include "text.h"

namespace quillon::dxtrade {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

namespace detail {

struct WsUrl {
    bool tls = false;
    std::string host;  // without brackets for IPv6
    std::string port;
    std::string target;  // path and query
};

// Folds ASCII letters only and independently of the locale, so "WSS" matches "wss" while other
// bytes pass through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Splits a "ws://" or "wss://" URL. The error is the detail text of "URL error: {}".
std::variant<WsUrl, std::string> parse_ws_url(std::string_view url) {
    WsUrl out;
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string("relative URL without a base");
    std::string scheme = lower(url.substr(0, scheme_end));
    if (scheme == "ws") {
        out.tls = false;
    } else if (scheme == "wss") {
        out.tls = true;
    } else {
        return std::string("URL scheme not supported");
    }
    std::string_view rest = url.substr(scheme_end + 3);
    std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // User information before the last '@' is dropped here; it reaches neither the host nor a
    // header.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    std::string_view host = authority;
    std::string_view port;
    // An IPv6 literal has to be unwrapped before looking for a port, since its own colons would be
    // taken for the port separator. "[::1]:8443" gives host "::1" and port "8443"; after the
    // bracket only nothing or a colon is accepted.
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::string("invalid IPv6 address");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::string("invalid authority");
            port = after.substr(1);
        }
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::string("No host name in the URL");
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::string("invalid port number");
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Checking after each digit keeps the value from overflowing however long the text is:
            // it is at most 65535 before the next digit is added. "65536" goes 6, 65, 655, 6553,
            // 65536 and fails on the last digit.
            if (value > 65535) return std::string("invalid port number");
        }
    }
    out.host = std::string(host);
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);

    // A fragment is never sent to a server, so it is cut off. The path must start with a slash: an
    // empty tail becomes "/" and "?a=1#x" becomes "/?a=1".
    std::string_view target = tail.substr(0, tail.find('#'));
    if (target.empty() || target.front() == '?')
        out.target = "/" + std::string(target);
    else
        out.target = std::string(target);
    return out;
}

// Expects the host without brackets, as WsUrl holds it. The answer decides in connect() whether
// the certificate is checked against an address or a name, and whether a server name is sent.
bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The text of every transport failure, in one place.
std::string describe(const error_code& ec, SSL* ssl_handle = nullptr) {
    if (ec == websocket::error::closed) return "Connection closed normally";
    if (ec.category() == asio::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category()) {
        std::string text = "TLS error: " + ec.message();
        if (ssl_handle) {
            // A failed handshake alone says little more than that verification failed; the verify
            // result adds the reason, such as an expired certificate. Callers without a TLS handle
            // get the plain text.
            long verify = SSL_get_verify_result(ssl_handle);
            if (verify != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
        }
        return text;
    }
    // The category is taken from a sample error code of the same enum, so all of Beast's WebSocket
    // errors match here; the normal close was already handled above.
    if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
        return "WebSocket protocol error: " + ec.message();
    }
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
        // A server that hangs up before sending any response is a lost connection rather than
        // malformed HTTP, so it is worded like an end of file at the socket level.
        if (ec == http::error::end_of_stream)
            return "IO error: " + asio::error::make_error_code(asio::error::eof).message();
        return "HTTP format error: " + ec.message();
    }
    // Beast has its own timeout code; mapping it to the system's wording gives timeouts one text.
    if (ec == beast::error::timeout)
        return "IO error: " + asio::error::make_error_code(asio::error::timed_out).message();
    return "IO error: " + ec.message();
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The connection state shared by both transports; the stream itself lives in the derived class.

class WebSocketConnection::Impl {
public:
    // Takes the context, null for a plain connection, so that it exists before the derived class
    // builds its stream from it.
    explicit Impl(std::unique_ptr<ssl::context> tls_context) : tls_context_(std::move(tls_context)) {}
    // Virtual because WebSocketConnection destroys the stream through a pointer to this base.
    virtual ~Impl() = default;
    virtual WsRead read() = 0;
    virtual bool ping(std::string_view payload) = 0;
    virtual bool send_text(std::string_view text) = 0;
    virtual void close() = 0;
    virtual bool secure() const = 0;

    // Zero means no limit. The value is looked at when a read starts, so a change applies from the
    // next read() on.
    std::chrono::milliseconds read_timeout{0};
    // Has to be assigned before connect() runs, which takes its timeout and message limit from
    // here.
    WebSocketOptions options;

protected:
    // Runs handlers until `done` or the deadline; false when the deadline passed first.
    bool drive(const bool& done, Clock::time_point deadline) {
        // The flag is a reference because a handler run below sets it. It is tested before the
        // clock, so an operation that has finished counts as a success even if the deadline has
        // passed meanwhile.
        while (!done) {
            auto now = Clock::now();
            if (now >= deadline) return false;
            // An io_context that ran out of work stays stopped, and its run functions then return
            // at once without running a handler, so it must be restarted before it can be pumped
            // again.
            if (ioc_.stopped()) ioc_.restart();
            ioc_.run_one_for(deadline - now);
        }
        return true;
    }
    // Runs handlers until `done`, however long it takes.
    void drive(const bool& done) {
        while (!done) {
            if (ioc_.stopped()) ioc_.restart();
            // The hour is only the length of one wait; the loop goes on until the flag is set.
            // Callers must make sure the awaited operation will end, for example by closing the
            // socket first.
            ioc_.run_one_for(std::chrono::hours(1));
        }
    }

    // Lives in the base so that it is constructed before the stream and resolver that use it and
    // destroyed after them.
    asio::io_context ioc_;
    std::unique_ptr<ssl::context> tls_context_;  // before the stream that refers to it
};

namespace {

// The push channel never negotiates permessage-deflate (Beast leaves it off unless asked), so the
// streams are built without its code: a third less to compile, nothing different on the wire.
constexpr bool kDeflateSupported = false;

// Selects the stream type at compile time, so that StreamImpl can be written once for both
// transports.
template <bool kTls>
struct StreamTraits;

template <>
struct StreamTraits<false> {
    using type = websocket::stream<beast::tcp_stream, kDeflateSupported>;
    // The context parameter is unused and null here; it is present so that both versions are
    // called alike.
    static type make(asio::io_context& ioc, ssl::context*) { return type(ioc); }
};

template <>
struct StreamTraits<true> {
    using type = websocket::stream<beast::ssl_stream<beast::tcp_stream>, kDeflateSupported>;
    // Dereferences the context, so it must not be null; make_context() supplies one whenever kTls
    // is true.
    static type make(asio::io_context& ioc, ssl::context* ctx) { return type(ioc, *ctx); }
};

template <bool kTls>
class StreamImpl final : public WebSocketConnection::Impl {
public:
    using Stream = typename StreamTraits<kTls>::type;

    // Delegates so that the context is created first and can be handed to the base before ws_ is
    // built from it.
    StreamImpl() : StreamImpl(make_context()) {}

    ~StreamImpl() override {
        // Abort whatever is still pending and let the handlers see it before the members go.
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        resolver_.cancel();
        // Polling a stopped context would run nothing. With the socket closed, the aborted
        // handlers are ready, and poll() runs them without blocking while the members they write
        // to still exist.
        ioc_.restart();
        ioc_.poll();
    }

    // Empty on success, otherwise the client's error text.
    std::string connect(const detail::WsUrl& url, const UpgradeRequest& request) {
        // One deadline for all steps together: with a 10 s timeout, 4 s spent resolving leave 6 s
        // for TCP, TLS and the upgrade.
        auto deadline = Clock::now() + options.connect_timeout;
        ws_.read_message_max(options.max_message_bytes);
        error_code ec;
        // Both variables are shared by all steps below and captured by reference. Each step must
        // clear the flag before starting and may not return until its handler has run, which
        // finish() guarantees.
        bool done = false;

        tcp::resolver::results_type endpoints;
        resolver_.async_resolve(url.host, url.port, [&](error_code e, tcp::resolver::results_type r) {
            ec = e;
            endpoints = std::move(r);
            done = true;
        });
        if (!finish(done, deadline)) return timed_out(url);
        if (ec) return detail::describe(ec);

        error_code ignored;
        done = false;
        // Tries the resolved endpoints in turn until one accepts; the error that remains is
        // reported only if none did.
        asio::async_connect(beast::get_lowest_layer(ws_).socket(), endpoints, [&](error_code e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
        if (!finish(done, deadline)) return timed_out(url);
        if (ec) return detail::describe(ec);
        // Small messages should go out without waiting to be merged. A failure to set this is
        // ignored, because the connection works without it.
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
        set_keepalive(beast::get_lowest_layer(ws_).socket());

        if constexpr (kTls) {
            auto& tls = ws_.next_layer();
            // Server name indication is defined for host names, not for literal addresses.
            if (!detail::is_ip_address(url.host)) {
                // Server name indication, so a server with several names picks the right certificate.
                // (What OpenSSL's SSL_set_tlsext_host_name macro expands to, without its C cast.)
                if (!SSL_ctrl(tls.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              const_cast<char*>(url.host.c_str())))
                    return "TLS error: cannot set the server name";
            }
            tls.set_verify_mode(ssl::verify_peer);
            // OpenSSL's own name check, so a mismatch is reported as such ("hostname mismatch").
            X509_VERIFY_PARAM* param = SSL_get0_param(tls.native_handle());
            // These checks must be installed before the handshake, which applies them. An address
            // is compared with the certificate's IP entries and a name with its DNS names; without
            // this step a valid certificate for a different host would pass.
            if (detail::is_ip_address(url.host)) {
                if (!X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()))
                    return "TLS error: cannot check the server address";
            } else {
                // Accepts a wildcard only as a whole label: "*.example.com" can match,
                // "w*.example.com" cannot.
                X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                if (!SSL_set1_host(tls.native_handle(), url.host.c_str()))
                    return "TLS error: cannot check the server name";
            }
            done = false;
            tls.async_handshake(ssl::stream_base::client, [&](error_code e) {
                ec = e;
                done = true;
            });
            if (!finish(done, deadline)) return timed_out(url);
            if (ec) return detail::describe(ec, tls.native_handle());
        }

        // Runs inside async_handshake, once Beast has filled in its default request. The request
        // is captured by reference, which holds because connect() does not return before the
        // handshake handler has run.
        ws_.set_option(websocket::stream_base::decorator([&request](websocket::request_type& req) {
            // Send exactly the prepared headers, in their order; the key stays the stream's own.
            std::string key(req[http::field::sec_websocket_key]);
            // This removes Beast's own Host, Upgrade, Connection and version fields too, so
            // request.headers must supply them.
            for (auto it = req.begin(); it != req.end();) it = req.erase(it);
            bool key_placed = false;
            for (const auto& [name, value] : request.headers) {
                if (iequals(name, "Sec-WebSocket-Key")) {
                    req.insert(name, key);
                    key_placed = true;
                } else {
                    // Inserting, unlike setting, keeps repeated names as separate entries in the
                    // given order.
                    req.insert(name, value);
                }
            }
            if (!key_placed) req.insert("Sec-WebSocket-Key", key);
        }));
        // Called by Beast while a read is being processed. Pings are answered by Beast itself and
        // are queued here only to be reported. The payload is copied because the view ends with
        // the callback. Close frames are left out since they surface as the result of the read.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) control_.push_back({WsRead::Kind::Ping, std::string(payload)});
            if (kind == websocket::frame_type::pong) control_.push_back({WsRead::Kind::Pong, std::string(payload)});
        });

        websocket::response_type response;
        done = false;
        // The host given here only fills the default Host field that the decorator then erases;
        // the one sent comes from the request's headers. The target is used as it stands.
        ws_.async_handshake(response, url.host, url.target, [&](error_code e) {
            ec = e;
            done = true;
        });
        if (!finish(done, deadline)) return timed_out(url);
        // Any answer other than a switch of protocols ends up here, for example as "HTTP error:
        // 403 Forbidden". It is tested before describe(), which would hide the status.
        if (ec == websocket::error::upgrade_declined) {
            return fmt::format("HTTP error: {} {}", response.result_int(), std::string(response.reason()));
        }
        if (ec) return detail::describe(ec);
        return {};
    }

    WsRead read() override {
        // Once the connection has closed or failed, further reads keep returning this error and no
        // longer touch the stream.
        if (over_) return {WsRead::Kind::Error, "Trying to work with closed connection"};
        if (!control_.empty()) return take_control();
        // A read left over from a call that timed out, or that returned a control frame, is picked
        // up again. Starting a second one beside it would break Beast's rule of one read at a
        // time.
        if (!read_pending_) start_read();

        const bool limited = read_timeout.count() > 0;
        const auto deadline = Clock::now() + read_timeout;
        // Ends on a finished message read or a queued control frame, whichever comes first. Either
        // may also have happened earlier, while ping() or send_text() was pumping the context.
        while (!read_done_ && control_.empty()) {
            if (ioc_.stopped()) ioc_.restart();
            if (!limited) {
                ioc_.run_one_for(std::chrono::hours(1));
                continue;
            }
            auto now = Clock::now();
            // The pending read is not cancelled, so the bytes received so far stay with the stream
            // and buffer_, and the next call goes on from there.
            if (now >= deadline) return {WsRead::Kind::TimedOut, {}};
            ioc_.run_one_for(deadline - now);
        }
        // Control frames go first. If the message read finished in the same round, its flags stay
        // set and a later call returns it without waiting.
        if (!control_.empty()) return take_control();

        read_pending_ = false;
        read_done_ = false;
        if (read_ec_ == websocket::error::closed) {
            over_ = true;
            const auto& reason = ws_.reason();
            std::optional<std::uint16_t> code;
            // A close frame may carry no status; the field is then left empty instead of reporting
            // a made-up code.
            if (reason.code != websocket::close_code::none) code = static_cast<std::uint16_t>(reason.code);
            return {WsRead::Kind::Close, std::string(reason.reason.data(), reason.reason.size()), code};
        }
        if (read_ec_) {
            over_ = true;
            return {WsRead::Kind::Error, detail::describe(read_ec_)};
        }
        WsRead message{ws_.got_text() ? WsRead::Kind::Text : WsRead::Kind::Binary,
                       beast::buffers_to_string(buffer_.data())};
        // The next read appends to this buffer, so a message left in it would become the start of
        // the following one.
        buffer_.consume(buffer_.size());
        return message;
    }

    bool ping(std::string_view payload) override {
        if (over_) return false;
        bool done = false;
        error_code ec;
        // The protocol allows at most 125 bytes of payload in a control frame; a longer payload is
        // cut, not refused.
        const std::string_view kept = payload.substr(0, 125);
        ws_.async_ping(websocket::ping_data(kept.data(), kept.size()), [&](error_code e) {
            ec = e;
            done = true;
        });
        return finish_write(done, ec);
    }

    bool send_text(std::string_view text) override {
        if (over_) return false;
        bool done = false;
        error_code ec;
        // Marks the outgoing message as text. The caller is responsible for valid UTF-8, as
        // nothing here checks it.
        ws_.text(true);
        // The buffer only points at the caller's text. That is enough because finish_write() does
        // not return before the write has completed or been aborted.
        ws_.async_write(asio::buffer(text.data(), text.size()), [&](error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        return finish_write(done, ec);
    }

    void close() override {
        if (over_) return;
        // Set first, so that a second close() does nothing and later reads and sends are refused
        // whatever the outcome here.
        over_ = true;
        bool done = false;
        ws_.async_close(websocket::close_reason{}, [&done](error_code) { done = true; });
        if (!drive(done, Clock::now() + options.close_timeout)) {
            error_code ignored;
            // Closing the socket aborts the close operation, which guarantees that the unlimited
            // wait after it ends. The handler refers to a local variable and therefore must run
            // before this method returns.
            beast::get_lowest_layer(ws_).socket().close(ignored);
            drive(done);
        }
        // A read still in flight ends with the connection; let it finish before the stream goes.
        if (read_pending_) drive(read_done_);
    }

    bool secure() const override { return kTls; }

private:
    // The base holds ioc_ and tls_context_ and is initialised first, so both are ready when the
    // stream is made from them.
    explicit StreamImpl(std::unique_ptr<ssl::context> ctx)
        : Impl(std::move(ctx)), ws_(StreamTraits<kTls>::make(ioc_, tls_context_.get())), resolver_(ioc_) {}

    static std::unique_ptr<ssl::context> make_context() {
        if constexpr (!kTls) {
            return nullptr;
        } else {
            auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
            // An error while loading the trust store is not reported here; verification stays on,
            // so a server whose chain cannot be verified fails in the handshake.
            error_code ignored;
            // The system's trust store; OpenSSL reads SSL_CERT_FILE / SSL_CERT_DIR here.
            ctx->set_default_verify_paths(ignored);
            ctx->set_verify_mode(ssl::verify_peer);
            return ctx;
        }
    }

    // Like drive(), but on the deadline aborts the pending step and waits for it to unwind.
    bool finish(bool& done, Clock::time_point deadline) {
        if (drive(done, deadline)) return true;
        error_code ignored;
        // Closing the socket aborts a connect or handshake and cancelling the resolver aborts a
        // lookup, so whichever step is pending ends. The last drive() then waits for its handler,
        // which still writes to connect()'s local variables.
        beast::get_lowest_layer(ws_).socket().close(ignored);
        resolver_.cancel();
        drive(done);
        return false;
    }

    // Names the address and the bound, so a server that accepts and never answers is recognisable.
    std::string timed_out(const detail::WsUrl& url) const {
        // Only an IPv6 literal can contain a colon at this point. The brackets removed while
        // parsing are put back, so the text reads "[::1]:443" and not "::1:443".
        const bool v6 = url.host.find(':') != std::string::npos;
        return fmt::format("IO error: no answer from {}{}{}:{} within {}", v6 ? "[" : "", url.host, v6 ? "]" : "",
                           url.port, seconds_text(options.connect_timeout));
    }

    // Waits for a write (a read may be in flight beside it) up to the close timeout; a write that
    // cannot go out by then (a peer that stopped reading) ends the connection.
    bool finish_write(bool& done, error_code& ec) {
        // On failure over_ stays unset on purpose of read(): the closed socket makes the pending
        // or next read fail, and that read reports the reason and marks the end.
        if (!drive(done, Clock::now() + options.close_timeout)) {
            error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
            drive(done);
            return false;
        }
        return !ec;
    }

    // TCP keepalive, so that a peer gone without a word is noticed by the kernel too: probes after
    // 30 s of quiet, every 10 s, 3 unanswered ones end the connection.
    static void set_keepalive(tcp::socket& socket) {
        error_code ignored;
        socket.set_option(asio::socket_base::keep_alive(true), ignored);
        // On an idle connection a vanished peer is noticed after about 30 + 3 × 10 = 60 seconds.
        // Failures to set these values are ignored, as the connection works without them.
        const int idle = 30, interval = 10, count = 3;
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    }

    void start_read() {
        read_pending_ = true;
        read_done_ = false;
        // Completes once a whole message has arrived, not a single frame. The handler writes to
        // members, so the object must outlive it; the destructor and close() see to that.
        ws_.async_read(buffer_, [this](error_code e, std::size_t) {
            read_ec_ = e;
            read_done_ = true;
        });
    }

    // The queue must not be empty; both callers test it first. Frames come out in order of
    // arrival.
    WsRead take_control() {
        WsRead r = std::move(control_.front());
        control_.pop_front();
        return r;
    }

    Stream ws_;
    tcp::resolver resolver_;
    // Collects the message being read and has to survive between calls, since a read may continue
    // after a timeout.
    beast::flat_buffer buffer_;
    std::deque<WsRead> control_;  // pings and pongs seen while reading, not yet reported
    // True from the start of a message read until read() takes its result, so it stays set through
    // timeouts and while a finished result waits.
    bool read_pending_ = false;
    // Set by the read handler, possibly while another operation is pumping the context; read()
    // clears it when it takes the result.
    bool read_done_ = false;
    error_code read_ec_;
    bool over_ = false;  // closed by either side or failed
};

}  // namespace

Result<WebSocketConnection> WebSocketConnection::connect(const UpgradeRequest& request, WebSocketOptions options) {
    auto parsed = detail::parse_ws_url(request.url);
    // The variant holds text only when parsing failed, so no socket or TLS context is created for
    // a bad URL.
    if (auto* failure = std::get_if<std::string>(&parsed)) return Error::websocket("URL error: " + *failure);
    const auto& url = std::get<detail::WsUrl>(parsed);

    std::unique_ptr<Impl> impl;
    std::string failure;
    if (url.tls) {
        auto stream = std::make_unique<StreamImpl<true>>();
        // Must precede connect(), which reads the timeout and message limit from the stream's
        // options.
        stream->options = options;
        failure = stream->connect(url, request);
        impl = std::move(stream);
    } else {
        auto stream = std::make_unique<StreamImpl<false>>();
        stream->options = options;
        failure = stream->connect(url, request);
        impl = std::move(stream);
    }
    // On failure impl goes out of scope on return, and its destructor closes the socket and drains
    // the handlers.
    if (!failure.empty()) return Error::websocket(std::move(failure));
    return WebSocketConnection(std::move(impl));
}

WebSocketConnection::WebSocketConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The special members are defaulted here because destroying the unique_ptr needs the complete
// Impl, which the header only declares.
WebSocketConnection::WebSocketConnection(WebSocketConnection&&) noexcept = default;
WebSocketConnection& WebSocketConnection::operator=(WebSocketConnection&&) noexcept = default;
WebSocketConnection::~WebSocketConnection() = default;

// This and the calls below forward without a null check. A moved-from connection has no impl_ and
// may only be assigned to or destroyed.
WsRead WebSocketConnection::read() { return impl_->read(); }
bool WebSocketConnection::ping(std::string_view payload) { return impl_->ping(payload); }
bool WebSocketConnection::send_text(std::string_view text) { return impl_->send_text(text); }
void WebSocketConnection::set_read_timeout(std::chrono::milliseconds timeout) { impl_->read_timeout = timeout; }
std::chrono::milliseconds WebSocketConnection::read_timeout() const { return impl_->read_timeout; }
void WebSocketConnection::close() { impl_->close(); }
bool WebSocketConnection::secure() const { return impl_->secure(); }

}  // namespace quillon::dxtrade
