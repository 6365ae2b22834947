#include "dxtrade/push_server.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace quillon::sim::dxtrade {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;

struct PushServer::State {
    Options options;
    asio::io_context ioc;
    std::optional<ssl::context> tls;
    // Built from ioc, which therefore has to be declared before it.
    tcp::acceptor acceptor{ioc};
    std::uint16_t port = 0;
    std::thread thread;
    std::future<void> finished;  // ready when the I/O thread has run out of work
    bool stopped = false;

    // Only touched on the I/O thread: how to cut every live connection at stop.
    std::map<std::uint64_t, std::function<void()>> closers;
    // Likewise: how to send one more text message on every live connection.
    std::map<std::uint64_t, std::function<void(const std::string&)>> pushers;
    // Likewise: how to close every live connection with a close message.
    std::map<std::uint64_t, std::function<void(std::uint16_t, const std::string&)>> enders;
    // Frozen connections, kept (with their open sockets) until they are cut at stop.
    std::map<std::uint64_t, std::shared_ptr<void>> frozen;
    std::uint64_t next_closer = 0;

    mutable std::mutex mutex;  // guards everything below
    mutable std::condition_variable changed;
    PushScenario scenario;
    std::deque<PushScenario> queued;
    HttpHandler http_handler;
    std::vector<PushConnectionRecord> records;  // the latest kKeptConnections
    std::size_t accepted = 0;                   // upgrades taken, counted; the number of the latest record

    // Runs f on the record of connection `number`, unless it was dropped as too old.
    template <class F>
    void update(std::size_t number, F&& f) {
        {
            std::lock_guard lock(mutex);
            const std::size_t first = accepted - records.size() + 1;
            if (number >= first) f(records[number - first]);
        }
        changed.notify_all();
    }
};

namespace {

using StatePtr = std::shared_ptr<PushServer::State>;

// Splits at the first '?', which belongs to neither part: "/a?b=1?c" gives "/a" and "b=1?c".
// Without one the query is empty.
std::pair<std::string, std::string> split_target(std::string_view target) {
    std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {std::string(target), {}};
    return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

template <class Fields>
HeaderList headers_of(const Fields& fields) {
    HeaderList out;
    for (const auto& field : fields) out.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return out;
}

http::response<http::string_body> make_response(const SimHttpResponse& reply, unsigned version, bool keep_alive) {
    http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
    // insert adds a field where set would replace it, so a header name given twice, such as
    // Set-Cookie, goes out twice.
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    res.body() = reply.body;
    res.keep_alive(keep_alive);
    // Derives the Content-Length from the body, so it has to come after the body is set.
    res.prepare_payload();
    return res;
}

// One upgraded connection running its scenario; reads the client's messages at the same time.
template <class Stream>
class PushSession : public std::enable_shared_from_this<PushSession<Stream>> {
public:
    PushSession(StatePtr state, Stream&& stream, std::size_t record, PushScenario scenario, std::string tracking_id)
        : state_(std::move(state)),
          ws_(std::move(stream)),
          timer_(state_->ioc),
          idle_timer_(state_->ioc),
          heartbeat_timer_(state_->ioc),
          record_(record),
          heartbeat_(scenario.heartbeat),
          idle_close_(scenario.idle_close),
          send_handshake_frame_(scenario.send_handshake_frame),
          steps_(std::make_move_iterator(scenario.steps.begin()), std::make_move_iterator(scenario.steps.end())),
          tracking_id_(std::move(tracking_id)),
          scenario_steps_(steps_.size()) {}

    void run(http::request<http::string_body> request) {
        closer_ = state_->next_closer++;
        state_->closers[closer_] = [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) self->cut();
        };
        state_->pushers[closer_] = [weak = this->weak_from_this()](const std::string& text) {
            if (auto self = weak.lock()) self->push(text);
        };
        state_->enders[closer_] = [weak = this->weak_from_this()](std::uint16_t code, const std::string& reason) {
            if (auto self = weak.lock()) self->end_with(code, reason);
        };
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "quillon-sim-dxtrade"); }));
        // Whatever the client sends, control frames included, is traffic to an idle deadline.
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { last_traffic_ = Clock::now(); });
        ws_.async_accept(request, [self = this->shared_from_this()](error_code ec) {
            if (ec) return self->finish();
            self->last_traffic_ = Clock::now();
            self->read();
            if (self->send_handshake_frame_) {
                self->steps_.emplace_front(
                    push::SendText{atmosphere_handshake_frame(self->tracking_id_, self->heartbeat_)});
                ++self->scenario_steps_;
            }
            self->next_step();
            if (self->idle_close_.count() > 0) self->watch_idle(self->idle_close_);
            if (self->heartbeat_.count() > 0) self->beat();
        });
    }

private:
    using Clock = std::chrono::steady_clock;

    void read() {
        ws_.async_read(in_, [self = this->shared_from_this()](error_code ec, std::size_t) {
            // A frozen connection reads nothing more; its socket stays open.
            if (self->frozen_) return;
            if (ec == websocket::error::closed) {
                auto code = self->ws_.reason().code;
                self->state_->update(self->record_, [&](PushConnectionRecord& r) {
                    r.client_closed = !self->server_closing_;
                    if (r.client_closed && code != websocket::close_code::none)
                        r.client_close_code = static_cast<std::uint16_t>(code);
                });
                return self->finish();
            }
            if (ec) return self->finish();
            self->last_traffic_ = Clock::now();
            std::string text = beast::buffers_to_string(self->in_.data());
            self->in_.consume(self->in_.size());
            self->state_->update(self->record_, [&](PushConnectionRecord& r) {
                r.received.push_back(std::move(text));
                if (r.received.size() > PushServer::kKeptReceived) r.received.erase(r.received.begin());
                ++r.received_total;
            });
            self->read();
        });
    }

    // Sends one more text message after whatever the scenario is still doing. A client that stops
    // reading while pushes keep coming is cut once they add up to more than the server's bound.
    void push(const std::string& text) {
        if (over_ || frozen_) return;
        pending_push_bytes_ += text.size();
        if (pending_push_bytes_ > state_->options.max_pending_push_bytes) return cut();
        steps_.emplace_back(push::SendText{text});
        if (idle_) {
            idle_ = false;
            next_step();
        }
    }

    // Ends the step in progress, if any (it is done with, its text written), and starts the next.
    // Only the steps still to come are kept, so a connection that pushes for hours holds no more
    // than what its client has yet to read.
    void next_step() {
        if (over_ || frozen_) return;
        if (in_progress_) {
            // The scenario's own steps come first; every later one is a push (or a close after them).
            if (scenario_steps_ > 0)
                --scenario_steps_;
            else if (const auto* text = std::get_if<push::SendText>(&steps_.front()))
                pending_push_bytes_ -= text->text.size();
            steps_.pop_front();
            in_progress_ = false;
        }
        if (steps_.empty()) {
            idle_ = true;
            return;
        }
        in_progress_ = true;
        auto self = this->shared_from_this();
        auto after_write = [self](error_code ec, std::size_t = 0) {
            if (ec) return self->finish();
            self->next_step();
        };
        PushStep& step = steps_.front();
        if (auto* s = std::get_if<push::SendText>(&step)) {
            ws_.text(true);
            ws_.async_write(asio::buffer(s->text), after_write);
        } else if (auto* b = std::get_if<push::SendBinary>(&step)) {
            ws_.binary(true);
            ws_.async_write(asio::buffer(b->bytes), after_write);
        } else if (auto* p = std::get_if<push::SendPing>(&step)) {
            ws_.async_ping(websocket::ping_data(p->payload.substr(0, 125)), [self](error_code ec) {
                if (ec) return self->finish();
                self->next_step();
            });
        } else if (auto* w = std::get_if<push::Wait>(&step)) {
            timer_.expires_after(w->duration);
            timer_.async_wait([self](error_code ec) {
                if (ec) return;
                self->next_step();
            });
        } else if (auto* c = std::get_if<push::Close>(&step)) {
            server_closing_ = true;
            websocket::close_reason reason(static_cast<websocket::close_code>(c->code), c->reason);
            ws_.async_close(reason, [self](error_code) { self->finish(); });
        } else if (std::holds_alternative<push::Drop>(step)) {
            cut();
        } else if (std::holds_alternative<push::Silent>(step)) {
            // No further scenario steps; only later pushes are sent. The reader keeps answering the client.
            steps_.clear();
            in_progress_ = false;
            scenario_steps_ = 0;
            pending_push_bytes_ = 0;
            idle_ = true;
        } else if (std::holds_alternative<push::Freeze>(step)) {
            freeze();
        }
    }

    // Closes with a close message once what is under way has gone out (a session that expired).
    void end_with(std::uint16_t code, const std::string& reason) {
        if (over_ || frozen_) return;
        steps_.emplace_back(push::Close{code, reason});
        if (idle_) {
            idle_ = false;
            next_step();
        }
    }

    // Cuts the connection once the client has been quiet for `wait` (checked again when it was not).
    void watch_idle(Clock::duration wait) {
        idle_timer_.expires_after(wait);
        idle_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec || self->over_ || self->frozen_) return;
            const auto quiet = Clock::now() - self->last_traffic_;
            if (quiet >= self->idle_close_) return self->cut();
            self->watch_idle(self->idle_close_ - quiet);
        });
    }

    // The server's heartbeat, queued behind whatever is being sent.
    void beat() {
        heartbeat_timer_.expires_after(heartbeat_);
        heartbeat_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec || self->over_ || self->frozen_) return;
            self->push(std::string(kHeartbeatPadding));
            self->beat();
        });
    }

    // Stops sending and reading, the socket left open: the pending read is cancelled so that no
    // ping is answered, and the session is kept by the server until stop cuts it.
    void freeze() {
        frozen_ = true;
        in_progress_ = false;
        steps_.clear();
        timer_.cancel();
        idle_timer_.cancel();
        heartbeat_timer_.cancel();
        beast::get_lowest_layer(ws_).cancel();
        state_->pushers.erase(closer_);
        state_->enders.erase(closer_);
        state_->frozen[closer_] = this->shared_from_this();
    }

    // Ends the connection at once, without a close message.
    void cut() {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        timer_.cancel();
        frozen_ = false;
        finish();
    }

    void finish() {
        if (over_ || frozen_) return;
        over_ = true;
        timer_.cancel();
        idle_timer_.cancel();
        heartbeat_timer_.cancel();
        state_->closers.erase(closer_);
        state_->pushers.erase(closer_);
        state_->enders.erase(closer_);
        // Last: this may be what keeps the session alive.
        auto keep = this->shared_from_this();
        state_->frozen.erase(closer_);
        state_->update(record_, [](PushConnectionRecord& r) { r.ended = true; });
    }

    StatePtr state_;
    // Built without permessage-deflate, which the server never offers (Beast's default): the
    // extension's code would only cost compile time.
    websocket::stream<Stream, false> ws_;
    asio::steady_timer timer_;
    asio::steady_timer idle_timer_;
    asio::steady_timer heartbeat_timer_;
    beast::flat_buffer in_;
    std::size_t record_;
    std::chrono::seconds heartbeat_;
    std::chrono::milliseconds idle_close_;
    Clock::time_point last_traffic_ = Clock::now();
    bool frozen_ = false;
    bool send_handshake_frame_;
    // The step in progress (the front one, while in_progress_) and those still to come. A deque: a
    // write in flight refers to the front step's text, which pushes added behind it never move.
    std::deque<PushStep> steps_;
    std::string tracking_id_;
    bool in_progress_ = false;
    std::size_t scenario_steps_ = 0;      // how many of steps_ (at its front) the scenario made
    std::size_t pending_push_bytes_ = 0;  // the text of the pushes behind them
    bool over_ = false;
    bool idle_ = false;  // every step so far has been carried out
    bool server_closing_ = false;
    std::uint64_t closer_ = 0;
};

// One accepted TCP connection until it upgrades: the TLS handshake, then HTTP requests.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(StatePtr state, Stream&& stream) : state_(std::move(state)), stream_(std::move(stream)) {}

    // Registers a closer first, so that stop can also end a connection in its TLS handshake or
    // waiting for a request. Closing the socket makes the pending operation fail, and its handler
    // then calls done.
    void run() {
        closer_ = state_->next_closer++;
        state_->closers[closer_] = [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) {
                error_code ignored;
                beast::get_lowest_layer(self->stream_).socket().close(ignored);
            }
        };
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            read_request();
        } else {
            stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
                if (ec) return self->done();
                self->read_request();
            });
        }
    }

private:
    void read_request() {
        // A Beast parser handles a single message, so each request gets a new one. buffer_ stays,
        // as it may already hold the start of the next request.
        parser_.emplace();
        // 16 MiB; a larger body fails the read and ends the connection without an answer.
        parser_->body_limit(16 * 1024 * 1024);
        http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->done();
            self->on_request(self->parser_->release());
        });
    }

    void on_request(http::request<http::string_body> req) {
        auto [path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
        // Upgrades never reach the HTTP handler: a wrong path is answered 404 and the connection
        // closed.
        if (websocket::is_upgrade(req)) {
            if (path != state_->options.connector_path)
                return respond(req, SimHttpResponse{404, {}, "Not Found"}, false);
            return upgrade(std::move(req), std::move(path), std::move(query));
        }
        HttpHandler handler;
        {
            // Copied under the lock but called outside it, so a handler may use server methods
            // that take the mutex. It runs on the I/O thread, so a slow handler holds up all
            // connections.
            std::lock_guard lock(state_->mutex);
            handler = state_->http_handler;
        }
        SimHttpRequest request{std::string(req.method_string()),
                               std::string(req.target()),
                               std::move(path),
                               std::move(query),
                               headers_of(req),
                               req.body()};
        // The answer when no handler is installed.
        SimHttpResponse reply{404, {}, "Not Found"};
        try {
            if (handler) reply = handler(request);
        } catch (const std::exception& e) {
            // A request the handler did not foresee must not take the whole simulator down.
            reply = SimHttpResponse{500, {{"Content-Type", "text/plain"}}, std::string("simulator error: ") + e.what()};
        }
        // A hung request: wait for more from the client, which ends the session when it gives up.
        if (reply.never_answer) return read_request();
        if (reply.drop_connection) {
            error_code ignored;
            beast::get_lowest_layer(stream_).socket().close(ignored);
            return done();
        }
        respond(req, reply, req.keep_alive());
    }

    void respond(const http::request<http::string_body>& req, const SimHttpResponse& reply, bool keep_alive) {
        // Shared with the completion handler because the response has to exist until the
        // asynchronous write is done.
        auto res = std::make_shared<http::response<http::string_body>>(make_response(reply, req.version(), keep_alive));
        http::async_write(
            stream_, *res, [self = this->shared_from_this(), res, keep_alive](error_code ec, std::size_t) {
                if (ec || !keep_alive) {
                    error_code ignored;
                    // Reached after the whole response is written; ending the sending side tells
                    // the client that no more follows.
                    beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
                    return self->done();
                }
                // The next request is read only after this answer is out, so answers keep the
                // order of the requests.
                self->read_request();
            });
    }

    void upgrade(http::request<http::string_body> req, std::string path, std::string query) {
        std::string tracking_id = make_tracking_id();
        PushScenario scenario;
        std::size_t record = 0;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->queued.empty()) {
                scenario = std::move(state_->queued.front());
                state_->queued.pop_front();
            } else {
                scenario = state_->scenario;
            }
            PushConnectionRecord r;
            r.number = ++state_->accepted;
            r.path = std::move(path);
            r.query = std::move(query);
            r.headers = headers_of(req);
            r.tracking_id = tracking_id;
            state_->records.push_back(std::move(r));
            if (state_->records.size() > PushServer::kKeptConnections) state_->records.erase(state_->records.begin());
            record = state_->accepted;
        }
        state_->changed.notify_all();
        if (scenario.reject_status) {
            state_->update(record, [](PushConnectionRecord& r) { r.ended = true; });
            return respond(req, SimHttpResponse{*scenario.reject_status, {}, "Upgrade refused"}, false);
        }
        done();
        auto session = std::make_shared<PushSession<Stream>>(state_, std::move(stream_), record, std::move(scenario),
                                                             std::move(tracking_id));
        session->run(std::move(req));
    }

    // Only forgets the closer. The socket closes when the last handler releases the session.
    void done() { state_->closers.erase(closer_); }

    StatePtr state_;
    Stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::uint64_t closer_ = 0;
};

// Keeps one accept pending: each accepted socket gets its session, then the next accept starts.
void accept_next(const StatePtr& state) {
    state->acceptor.async_accept(state->ioc, [state](error_code ec, tcp::socket socket) {
        if (ec) return;  // the listener was closed
        error_code ignored;
        // Turns off Nagle's algorithm, so small frames leave at once instead of waiting to be
        // merged.
        socket.set_option(tcp::no_delay(true), ignored);
        if (state->tls) {
            using Stream = beast::ssl_stream<beast::tcp_stream>;
            std::make_shared<HttpSession<Stream>>(state, Stream(beast::tcp_stream(std::move(socket)), *state->tls))
                ->run();
        } else {
            std::make_shared<HttpSession<beast::tcp_stream>>(state, beast::tcp_stream(std::move(socket)))->run();
        }
        accept_next(state);
    });
}

}  // namespace

PushServer::PushServer() : PushServer(Options{}) {}

// Sets up TLS if given, listens and starts the I/O thread. Failures throw std::runtime_error
// before the thread exists, so there is nothing to join. Each listen step runs only if the one
// before it succeeded, and ec keeps the first error.
PushServer::PushServer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    if (state_->options.tls) {
        state_->tls.emplace(ssl::context::tls_server);
        const TlsIdentity& id = *state_->options.tls;
        error_code ec;
        state_->tls->use_certificate_chain(asio::buffer(id.server_cert_pem), ec);
        // Loaded after the certificate, so OpenSSL can report a key that does not belong to it.
        if (!ec) state_->tls->use_private_key(asio::buffer(id.server_key_pem), ssl::context::pem, ec);
        if (ec) throw std::runtime_error("push server TLS setup: " + ec.message());
    }
    error_code ec;
    // Bound to loopback, so other machines cannot connect. With port 0 the system picks a free
    // one, which is why the port is read back after listening.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), state_->options.port);
    state_->acceptor.open(endpoint.protocol(), ec);
    // A simulator started again on a fixed port listens at once, while the connections the last
    // one cut are still closing.
    if (!ec) state_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) state_->acceptor.bind(endpoint, ec);
    if (!ec) state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("push server listen: " + ec.message());
    state_->port = state_->acceptor.local_endpoint().port();
    // Has to come before the thread starts: run() returns at once when the io_context has no work.
    accept_next(state_);
    std::promise<void> finished;
    state_->finished = finished.get_future();
    // A plain pointer is enough here because stop joins the thread before the server gives up its
    // State.
    state_->thread = std::thread([state = state_.get(), finished = std::move(finished)]() mutable {
        state->ioc.run();
        finished.set_value();
    });
}

PushServer::~PushServer() { stop(); }

// Needs no lock: the port is written in the constructor and does not change afterwards.
std::uint16_t PushServer::port() const { return state_->port; }

std::string PushServer::base_url() const {
    return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

// Applies to later upgrades; running connections keep the scenario they took.
void PushServer::set_scenario(PushScenario scenario) {
    std::lock_guard lock(state_->mutex);
    state_->scenario = std::move(scenario);
}

void PushServer::queue_scenario(PushScenario scenario) {
    std::lock_guard lock(state_->mutex);
    state_->queued.push_back(std::move(scenario));
}

void PushServer::set_http_handler(HttpHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->http_handler = std::move(handler);
}

// Returns a copy, so the caller can inspect it while connections go on changing the records.
std::vector<PushConnectionRecord> PushServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

// The predicate is tested at once and after each change, and a timeout returns its last result. It
// runs with the mutex held, so it must use the records passed in and not call connections(), which
// would lock again.
bool PushServer::wait_until(const std::function<bool(const std::vector<PushConnectionRecord>&)>& predicate,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return predicate(state_->records); });
}

// Returns before anything is sent. The text goes to the connections registered when the posted
// function runs, including those still upgrading; later ones do not get it.
void PushServer::push_text(std::string text) {
    asio::post(state_->ioc, [state = state_, text = std::move(text)] {
        auto pushers = state->pushers;  // a push may end its connection and change the map
        for (auto& [id, push] : pushers) push(text);
    });
}

void PushServer::close_all(std::uint16_t code, std::string reason) {
    asio::post(state_->ioc, [state = state_, code, reason = std::move(reason)] {
        auto enders = state->enders;  // closing changes the map
        for (auto& [id, end] : enders) end(code, reason);
    });
}

// Must not be called from the HTTP handler: it waits for work posted to the I/O thread, which
// would then be waiting for itself. A second call returns at once, so the destructor may follow an
// explicit stop.
void PushServer::stop() {
    if (state_->stopped) return;
    state_->stopped = true;
    std::promise<void> cut;
    // cut is captured by reference, which works because stop waits for it below.
    asio::post(state_->ioc, [state = state_, &cut] {
        error_code ignored;
        state->acceptor.close(ignored);
        // Moved out first because closing a push session erases its entry from the map, which
        // would upset the loop.
        auto closers = std::move(state->closers);
        for (auto& [id, close] : closers) close();
        cut.set_value();
    });
    cut.get_future().wait();
    // With every socket closed the pending operations end by themselves and run() returns; a
    // stuck one is abandoned after a grace period.
    if (state_->finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) state_->ioc.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace quillon::sim::dxtrade
