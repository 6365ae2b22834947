// The simulated DXtrade web terminal's listener on 127.0.0.1 (port 0): WebSocket upgrades to the
// Atmosphere connector run a PushScenario; other HTTP requests go to a pluggable handler (404 without one).
// Runs its own I/O thread; every public method may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dxtrade/push_scenario.h"
#include "dxtrade/tls_identity.h"

namespace quillon::sim::dxtrade {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A plain HTTP request as received (not a WebSocket upgrade).
struct SimHttpRequest {
    std::string method;
    std::string target;  // as on the request line
    std::string path;    // target before "?"
    std::string query;   // target after "?", raw
    HeaderList headers;  // in the order received, names as spelled by the client
    std::string body;
};

struct SimHttpResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    bool never_answer = false;     // keep the connection open and send nothing (a hung server)
    bool drop_connection = false;  // close the connection without answering (a server that died)
};

using HttpHandler = std::function<SimHttpResponse(const SimHttpRequest&)>;

// What one push connection looked like from the server's side.
struct PushConnectionRecord {
    std::size_t number = 0;                          // 1 for the first upgrade the server took, 2 for the next, ...
    std::string path;                                // of the upgrade request
    std::string query;                               // raw, after "?"
    HeaderList headers;                              // of the upgrade request, in order, names as spelled by the client
    std::string tracking_id;                         // assigned by the server (sent in the handshake frame)
    std::vector<std::string> received;               // the latest kKeptReceived text messages from the client
    std::size_t received_total = 0;                  // every text message from the client, counted
    bool client_closed = false;                      // the client sent a close message
    std::optional<std::uint16_t> client_close_code;  // its status code; absent for an empty close message
    bool ended = false;                              // the connection is over
};

class PushServer {
public:
    struct Options {
        std::optional<TlsIdentity> tls;  // serve "https"/"wss" with this identity
        std::string connector_path = "/client/connector";
        std::uint16_t port = 0;  // 0: a free port
        // A connection whose client stops reading is cut once the pushes waiting for it add up to
        // more than this, as a server that will not buffer for ever does.
        std::size_t max_pending_push_bytes = 32 * 1024 * 1024;
    };

    // Binds 127.0.0.1 on options.port (a free one for 0) and starts serving. Throws std::runtime_error on failure.
    explicit PushServer(Options options);
    PushServer();
    ~PushServer();  // stop()
    PushServer(const PushServer&) = delete;
    PushServer& operator=(const PushServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>": what a client configures as base URL.
    std::string base_url() const;

    // The scenario of every later connection that finds the queue empty.
    void set_scenario(PushScenario scenario);
    // A scenario for exactly one later connection; queued ones are used first, in order.
    void queue_scenario(PushScenario scenario);
    void set_http_handler(HttpHandler handler);

    // The records of the latest kKeptConnections connections, oldest first, each with the latest
    // kKeptReceived messages of its client: older ones are dropped, so a server running for hours
    // (clients coming and going, pushing at fast quote rates) keeps a bounded history.
    static constexpr std::size_t kKeptConnections = 500;
    static constexpr std::size_t kKeptReceived = 500;
    std::vector<PushConnectionRecord> connections() const;
    // Waits until the predicate holds for the connection records or the timeout passes; returns whether it held.
    bool wait_until(const std::function<bool(const std::vector<PushConnectionRecord>&)>& predicate,
                    std::chrono::milliseconds timeout) const;

    // Sends one text message (a whole frame) on every open push connection, after the steps each
    // connection is still carrying out; connections that went silent send it at once. Only what a
    // connection has yet to send is kept, up to Options::max_pending_push_bytes.
    void push_text(std::string text);

    // Closes every open push connection with a close message of this code and reason, after what
    // each is still sending (a session that expired closes its push channel).
    void close_all(std::uint16_t code, std::string reason);

    // Closes the listener and every connection (without close messages) and ends the I/O thread.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillon::sim::dxtrade
