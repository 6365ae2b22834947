#include "dxtrade/push_handshake.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "diag.h"
#include "dxtrade/web/atmosphere.h"
#include "seconds_text.h"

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

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A request target may carry visible ASCII only.
bool valid_url(std::string_view url) {
    for (char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

// A header value may carry visible characters, blanks and tabs; no other control characters.
bool valid_header_value(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

enum class Collected { Done, DeadlinePassed, Ended, Unreadable };

// Reads frames into the push state until `done` holds after a frame, the deadline passes, or the
// connection ends. No read waits past the deadline (nor longer than the read cap), so a quiet server
// costs no more than the window. `take_every_id`: later tracking ids replace earlier ones.
// Whatever the outcome, the connection is left with the read cap as its timeout, not with the
// remainder of a window that happened to be the last one set.
// `unreadable` takes the framing's error when the outcome is Unreadable.
template <class Done>
Collected collect(HandshakeResult& push, Clock::time_point deadline, const PushSettings& settings, bool take_every_id,
                  std::optional<Error>& unreadable, Done&& done) {
    struct RestoreCap {
        WebSocketConnection& connection;
        std::chrono::milliseconds cap;
        ~RestoreCap() { connection.set_read_timeout(cap); }
    } restore{push.connection, settings.handshake_read_timeout};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Collected::DeadlinePassed;
        push.connection.set_read_timeout(std::min(left, settings.handshake_read_timeout));
        WsRead read = push.connection.read();
        switch (read.kind) {
            case WsRead::Kind::Text: {
                Result<AtmosphereFrame> frame = push.reader.read_messages(read.data);
                if (!frame) {
                    unreadable = frame.error();
                    return Collected::Unreadable;
                }
                if (frame->tracking_id && (take_every_id || push.tracking_id.empty())) {
                    if (push.tracking_id.empty()) push.heartbeat = handshake_heartbeat(read.data, *frame->tracking_id);
                    push.tracking_id = std::move(*frame->tracking_id);
                }
                bool accounts = false;
                for (DxTradeMessage& message : frame->messages) {
                    accounts = accounts || message.is<DxTradeMessage::Accounts>();
                    apply_message(push.state, push.arrived, std::move(message));
                }
                if (done(accounts)) return Collected::Done;
                break;
            }
            case WsRead::Kind::Binary:
            case WsRead::Kind::Ping:
            case WsRead::Kind::Pong:
            case WsRead::Kind::TimedOut: break;
            case WsRead::Kind::Close:
            case WsRead::Kind::Error: return Collected::Ended;
        }
    }
}

// "positions", "positions and no metrics", "positions, no orders and no metrics".
std::string join_no(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += i + 1 == parts.size() ? " and no " : ", no ";
        out += parts[i];
    }
    return out;
}

}  // namespace

std::chrono::milliseconds handshake_heartbeat(std::string_view frame, std::string_view tracking_id) {
    const std::size_t id = frame.find(tracking_id);
    if (tracking_id.empty() || id == std::string_view::npos) return {};
    std::string_view rest = frame.substr(id + tracking_id.size());
    if (!rest.starts_with('|')) return {};
    rest.remove_prefix(1);
    const std::size_t bar = rest.find('|');
    const std::string_view digits = rest.substr(0, bar);
    // The padding character follows: a size prefix followed by a message is no heartbeat.
    const std::string_view padding =
        bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1, rest.find('|', bar + 1) - bar - 1);
    if (padding.size() != 1 || digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    long value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value >= 1000 ? std::chrono::milliseconds(value) : std::chrono::seconds(value);
}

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
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_value(value))
            return Error::websocket("Failed to build WS request: failed to parse header value");
        // The WebSocket client cannot carry a longer field (it would throw inside the handshake):
        // a terminal that sets browser-sized cookies by the dozen must fail the connect, not the process.
        if (value.size() > kMaxUpgradeHeaderValue)
            return Error::websocket(
                fmt::format("Failed to build WS request: the {} header is {} bytes, more than the {} "
                            "the WebSocket client can send",
                            name, value.size(), kMaxUpgradeHeaderValue));
    }
    return request;
}

Result<HandshakeResult> open_push(std::string_view base_url, std::string_view cookie_header,
                                  const PushSettings& settings) {
    Result<UpgradeRequest> request = build_upgrade_request(base_url, cookie_header);
    QUILLON_TRY(request);
    Result<WebSocketConnection> connected = WebSocketConnection::connect(*request, settings.connection);
    QUILLON_TRY(connected);

    HandshakeResult push{AppState{}, std::string{}, std::move(connected).value(), SnapshotArrivals{},
                         AtmosphereReader(settings.connection.max_message_bytes)};
    std::optional<Error> unreadable;
    switch (collect(push, Clock::now() + settings.accounts_window, settings, true, unreadable,
                    [](bool accounts) { return accounts; })) {
        case Collected::Done: return push;
        case Collected::Unreadable: return std::move(*unreadable);
        case Collected::DeadlinePassed:
            return Error::websocket(fmt::format("no account list received from the push channel within {}",
                                                seconds_text(settings.accounts_window)));
        case Collected::Ended: break;
    }
    return Error::websocket("push channel closed before the account list arrived");
}

Result<void> collect_snapshot(HandshakeResult& push, const PushSettings& settings) {
    auto missing = [&push] {
        auto current = push.state.current_account_id();
        return current ? push.arrived.missing(*current) : std::vector<std::string_view>{};
    };
    if (!missing().empty()) {
        std::optional<Error> unreadable;
        Collected how = collect(push, Clock::now() + settings.snapshot_window, settings, false, unreadable,
                                [&missing](bool) { return missing().empty(); });
        if (how == Collected::Unreadable) return std::move(*unreadable);
        // The account may have changed on the way (another session switching the login).
        const std::string account = push.state.current_account_id().value_or("");
        if (how == Collected::Ended && !missing().empty())
            return Error::websocket(
                fmt::format("push channel closed before the positions, orders and metrics of {} arrived", account));
        // The terminal sends an empty list for an account without positions or orders, so a part
        // still missing is one that did not come: what arrived is not the account's picture.
        if (how == Collected::DeadlinePassed && !missing().empty())
            return Error::websocket(
                fmt::format("the terminal sent no {} for {} within {}; try again, or raise [broker] snapshot_timeout_s",
                            join_no(missing()), account, seconds_text(settings.snapshot_window)));
    }
    push.state.connected = true;
    push.state.status = "Connected";
    return {};
}

Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie_header,
                                  const PushSettings& settings) {
    Result<HandshakeResult> push = open_push(base_url, cookie_header, settings);
    if (!push) return push;
    QUILLON_TRY(collect_snapshot(*push, settings));
    return push;
}

void apply_message(AppState& state, DxTradeMessage message) {
    for (BrokerEvent& event : std::move(message).into_broker_events()) state.apply(std::move(event));
}

void apply_message(AppState& state, SnapshotArrivals& arrived, DxTradeMessage message) {
    for (BrokerEvent& event : arrived.events_of(std::move(message))) state.apply(std::move(event));
}

}  // namespace quillon::dxtrade
