// What the simulated DXtrade push channel does on one WebSocket connection: an ordered list of steps
// (send a frame, wait, ping, close, drop, go silent), run after the Atmosphere handshake frame.
// Plain values: tests and the simulator tool build them; the server copies one per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon::sim::dxtrade {

namespace push {
struct SendText {  // one WebSocket text message, sent exactly as given
    std::string text;
};
struct SendBinary {
    std::string bytes;
};
struct SendPing {
    std::string payload;
};
struct Wait {
    std::chrono::milliseconds duration;
};
struct Close {  // the server starts the closing handshake
    std::uint16_t code = 1000;
    std::string reason;
};
struct Drop {};    // the TCP connection is cut without a close message
struct Silent {};  // nothing more is sent; the connection stays open until the client closes it
// A half-open connection: from here on nothing is sent and nothing is read (pings go unanswered,
// later pushes are dropped), and the socket stays open until the server stops.
struct Freeze {};
}  // namespace push

using PushStep = std::variant<push::SendText, push::SendBinary, push::SendPing, push::Wait, push::Close, push::Drop,
                              push::Silent, push::Freeze>;

struct PushScenario {
    // Answer the upgrade with this HTTP status instead of 101 (e.g. 403 for an expired session).
    std::optional<int> reject_status;
    // Send the Atmosphere handshake frame ("36|<tracking id>|0|X|") right after the upgrade.
    bool send_handshake_frame = true;
    // Run in order after the handshake frame. After the last step the connection stays open and silent.
    std::vector<PushStep> steps;
    // Announced in the handshake frame as the heartbeat interval; the server then sends its
    // heartbeat (the padding "X") at this period. Zero: none announced, none sent.
    std::chrono::seconds heartbeat{0};
    // The connection is cut (no close message) once the client has sent nothing, not even a ping
    // or a pong, for this long, as a proxy in front of a terminal does with an idle WebSocket
    // (commonly 100 s). Zero: never.
    std::chrono::milliseconds idle_close{0};

    // Builders, each appending one step.
    PushScenario& message(std::string_view envelope_json);              // one "<length>|<json>" frame
    PushScenario& messages(const std::vector<std::string>& envelopes);  // several in one frame
    PushScenario& frame(std::string text);                              // any text, malformed included
    PushScenario& wait(std::chrono::milliseconds duration);
    PushScenario& ping(std::string payload = {});
    PushScenario& binary(std::string bytes);
    PushScenario& close(std::uint16_t code = 1000, std::string reason = {});
    PushScenario& drop();
    PushScenario& silent();
    PushScenario& freeze();
};

// How the text messages of a push connection are cut into WebSocket frames, as a real terminal's
// runtime does under load: several messages in one frame, one message over several frames, heartbeat
// messages between them. The messages themselves stay the same.
struct PushFraming {
    bool batch = false;       // the messages sent together go in one frame
    std::size_t split = 0;    // every frame is cut into this many frames (0 or 1: not cut)
    bool heartbeats = false;  // a heartbeat message ("1|X") goes before every frame
};

// The frames of `texts` (each one frame's text) as the framing cuts them.
std::vector<std::string> framed_texts(std::vector<std::string> texts, const PushFraming& framing);
// The scenario with every run of text steps framed so; other steps stay where they are.
PushScenario framed(PushScenario scenario, const PushFraming& framing);

// "<length>|<json>": Atmosphere's message-size tracking, the length in UTF-16 code units like the
// server-side strings it counts.
std::string atmosphere_message(std::string_view json);

// Several tracked messages in one frame, "<length>|<json>|<length>|<json>".
std::string atmosphere_messages(const std::vector<std::string>& jsons);

// The first frame of a connection: "36|<tracking id>|<heartbeat>|X|" (id length, id, the heartbeat
// interval in seconds, 0 for none, and the heartbeat's padding character).
std::string atmosphere_handshake_frame(std::string_view tracking_id, std::chrono::seconds heartbeat = {});

// The server's heartbeat message: the padding character the handshake frame announced.
inline constexpr std::string_view kHeartbeatPadding = "X";

// A fresh random UUID (version 4) in its 36-character text form.
std::string make_tracking_id();

}  // namespace quillon::sim::dxtrade
