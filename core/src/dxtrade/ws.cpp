/*
 * Brings up a WebSocket push session in two phases that share one connection. In the first, the
 * upgrade request is built and checked, the socket opened, and frames are folded into an AppState
 * on the caller's thread until a time window closes. In the second, the connection moves into a
 * worker thread that forwards events through a channel. Both phases decode text frames the same
 * way, into messages and then broker events; they differ in whether the events are applied or
 * sent. The handshake must come first, since the stream's events build on the state it returns.
 */
#include "dxtrade/ws.h"

#include <system_error>
#include <utility>

#include "dxtrade/atmosphere.h"

namespace quillon::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

// The Atmosphere connector query, parameters in this order and values as written (the Content-Type
// value is already percent-encoded).
constexpr std::string_view kConnectorQuery =
    "X-Atmosphere-tracking-id=0"
    "&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket"
    "&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8"
    "&X-atmo-protocol=true"
    "&sessionState=dx-new"
    "&guest-mode=false";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A request target may carry visible ASCII only.
bool valid_url(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

// A header value may carry visible characters, blanks and tabs; no other control characters.
bool valid_header_value(std::string_view value) {
    // The unsigned type lets bytes from 0x80 up pass, such as UTF-8 text in a cookie; as negative
    // chars they would fall below 0x20 and be refused.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

enum class Collected { AccountsSeen, DeadlinePassed, Ended };

// Reads frames into the state until the deadline passes (tested before each read), the connection
// ends, or (in the accounts window) a frame brings the account list.
Collected collect(WebSocketConnection& connection, AppState& state, std::string& tracking_id,
                  Clock::time_point deadline, bool accounts_window) {
    for (;;) {
        // A quiet connection gets back to this test only through a read that times out, so a
        // window can overrun by about one read timeout.
        if (Clock::now() > deadline) return Collected::DeadlinePassed;
        WsRead read = connection.read();
        switch (read.kind) {
            case WsRead::Kind::Text: {
                AtmosphereFrame frame = parse_atmosphere_frame(read.data);
                // The first window takes every id; later only the first one counts.
                if (frame.tracking_id && (accounts_window || tracking_id.empty()))
                    tracking_id = std::move(*frame.tracking_id);
                bool accounts = false;
                for (DxTradeMessage& message : frame.messages) {
                    // The type is tested before the message is moved from on the next line.
                    accounts = accounts || message.is<DxTradeMessage::Accounts>();
                    apply_message(state, std::move(message));
                }
                // Checked after the whole frame is applied, so messages that follow the account
                // list in the same frame still reach the state.
                if (accounts_window && accounts) return Collected::AccountsSeen;
                break;
            }
            case WsRead::Kind::Binary:
            case WsRead::Kind::Ping:
            case WsRead::Kind::Pong:
            case WsRead::Kind::TimedOut:
                break;
            case WsRead::Kind::Close:
            case WsRead::Kind::Error:
                return Collected::Ended;
        }
    }
}

void run_stream(WebSocketConnection& connection, const EventSender& sender) {
    for (;;) {
        WsRead read = connection.read();
        switch (read.kind) {
            case WsRead::Kind::Text: {
                // A tracking id seen now is of no use: the session keeps the handshake's.
                AtmosphereFrame frame = parse_atmosphere_frame(read.data);
                for (DxTradeMessage& message : frame.messages) {
                    // A failed send means the receiver is gone, so the rest of the frame is
                    // dropped and the thread can finish.
                    for (BrokerEvent& event : std::move(message).into_broker_events())
                        if (!sender.send(std::move(event))) return;
                }
                break;
            }
            case WsRead::Kind::TimedOut:
                // The Tick also probes the channel: on a silent connection it is the send that
                // reveals a dropped receiver and lets the thread end.
                if (!sender.send(BrokerEvent::Tick{})) return;
                break;
            case WsRead::Kind::Binary:
            case WsRead::Kind::Ping:
            case WsRead::Kind::Pong:
                break;
            case WsRead::Kind::Close:
            case WsRead::Kind::Error:
                return;
        }
    }
}

}  // namespace

std::string push_url(std::string_view base_url) {
    std::string base(base_url);
    replace_all(base, "https://", "wss://");
    replace_all(base, "http://", "ws://");
    base += kConnectorPath;
    base += '?';
    base += kConnectorQuery;
    return base;
}

std::string push_host(std::string_view base_url) {
    std::string_view rest = base_url;
    // Without a scheme the whole text is searched for the slash, so host:8443/app gives host:8443
    // either way.
    if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

Result<UpgradeRequest> build_upgrade_request(std::string_view base_url, std::string_view cookie_header) {
    UpgradeRequest request;
    request.url = push_url(base_url);
    if (!valid_url(request.url)) return Error::websocket("Failed to build WS request: invalid uri character");
    request.headers = {
        {"Host", push_host(base_url)},
        {"Cookie", std::string(cookie_header)},
        {"Origin", std::string(base_url)},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        // The client fills in its own fresh key here (16 random bytes, Base64).
        {"Sec-WebSocket-Key", ""},
    };
    // Runs over the finished list, so Host and Origin, both derived from the base URL, are checked
    // along with the cookie. A line break in a value would otherwise end its header early.
    for (const auto& [name, value] : request.headers)
        if (!valid_header_value(value)) return Error::websocket("Failed to build WS request: failed to parse header value");
    return request;
}

Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const PushSettings& settings) {
    Result<UpgradeRequest> request = build_upgrade_request(base_url, cookie_header);
    if (!request) return std::move(request).error();
    Result<WebSocketConnection> connected = WebSocketConnection::connect(*request, settings.connection);
    if (!connected) return std::move(connected).error();

    HandshakeResult result{AppState{}, std::string{}, std::move(connected).value()};
    // Must precede the collecting below, whose deadlines are tested only between reads.
    set_read_timeout(result.connection, settings.handshake_read_timeout);

    Collected first = collect(result.connection, result.state, result.tracking_id,
                              Clock::now() + settings.accounts_window, true);
    if (first == Collected::AccountsSeen) {
        // This window is counted from the arrival of the account list, not from the start of the
        // handshake, so time left over from the first window is not carried over.
        collect(result.connection, result.state, result.tracking_id, Clock::now() + settings.snapshot_window,
                false);
    }
    result.state.connected = true;
    result.state.status = "Connected";
    return result;
}

void set_read_timeout(WebSocketConnection& connection, std::chrono::milliseconds timeout) {
    connection.set_read_timeout(timeout);
}

void apply_message(AppState& state, DxTradeMessage message) {
    // Goes through the same event conversion as the stream thread, so a message means the same to
    // the state before and after the handover.
    for (BrokerEvent& event : std::move(message).into_broker_events()) state.apply(std::move(event));
}

std::thread stream(WebSocketConnection connection, EventSender sender) {
    // Mutable because reading and closing change the captured connection. Each way out of
    // run_stream leads to the close call.
    return std::thread([connection = std::move(connection), sender = std::move(sender)]() mutable {
        run_stream(connection, sender);
        connection.close();
        // The connection and the sender go with the thread; the receiver then sees the channel end.
    });
}

DxTradeStreamer::DxTradeStreamer(WebSocketConnection connection, PushSettings settings)
    : connection_(std::move(connection)), settings_(std::move(settings)) {}

Result<BrokerStreamer::Started> DxTradeStreamer::start() && {
    if (!connection_) return Error::io("the push stream was already started");
    // Replaces the handshake's timeout and sets the pace of the Ticks. It has to happen before the
    // move, after which the connection belongs to the worker.
    set_read_timeout(*connection_, settings_.stream_read_timeout);
    auto [sender, receiver] = make_event_channel();
    try {
        std::thread worker = stream(std::move(*connection_), std::move(sender));
        // A moved-from optional still counts as filled; emptying it is what makes a second start
        // fail at the check above.
        connection_.reset();
        return Started{std::move(receiver), std::move(worker)};
    } catch (const std::system_error& e) {
        return Error::io(e.what());
    }
}

}  // namespace quillon::dxtrade
