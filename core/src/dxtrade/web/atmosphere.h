// Atmosphere framing of the DXtrade push channel with message-length tracking: every message travels
// as "<length>|<message>", the length counted in UTF-16 code units (the runtime's string length).
// Several messages may share one WebSocket frame, one message may continue over the next frames, and
// the message text may hold "|". The connection's first frame is the protocol line
// "<n>|<tracking id>|<heartbeat interval>|<padding>|"; heartbeat messages (the padding text, or
// blanks) carry nothing. An AtmosphereReader belongs to one connection and to one thread at a time;
// it moves with the connection from the handshake to the stream thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/message.h"
#include "result.h"

namespace quillon::dxtrade {

// What one frame completed: the tracking id if the protocol line came in it, and the whole messages
// (heartbeats left out), in order.
struct AtmosphereParts {
    std::optional<std::string> tracking_id;
    std::vector<std::string> payloads;
};

struct AtmosphereFrame {
    std::optional<std::string> tracking_id;
    std::vector<DxTradeMessage> messages;  // in the order of the payloads they came from
};

// The number of UTF-16 code units of UTF-8 text: one per character, two for a character beyond
// U+FFFF; a byte that begins no character counts as one, as the runtime's decoder makes it U+FFFD.
std::size_t utf16_units(std::string_view utf8);

class AtmosphereReader {
public:
    // The most bytes a message may take, and so the most a message still coming may hold back.
    static constexpr std::size_t kDefaultMaxMessageBytes = 64 * 1024 * 1024;
    AtmosphereReader() = default;
    explicit AtmosphereReader(std::size_t max_message_bytes);

    // Takes one frame's text: the messages it completes (with what earlier frames left over), the rest
    // kept for the next frame. Error::WebSocket when the stream cannot be read on: "the push channel
    // sent a message length that is not a number: \"{text}\"", "the push channel announced a message
    // of {n} characters, more than the {max} bytes taken", "the push channel's message of {n}
    // characters ends inside a character"; after an error the reader takes nothing more.
    Result<AtmosphereParts> read(std::string_view frame);

    // Like read, then decodes every payload as a push envelope (decode_envelope). A payload that is not
    // an envelope is dropped; with QUILLON_DEBUG set it is reported as "[ws] Failed to parse envelope:
    // ..." (it begins with "{") or "[ws] Non-JSON message (...)".
    Result<AtmosphereFrame> read_messages(std::string_view frame);

    // Bytes of a message still coming; 0 between whole messages.
    std::size_t pending_bytes() const { return pending_.size(); }

private:
    std::size_t max_message_bytes_ = kDefaultMaxMessageBytes;
    bool protocol_line_seen_ = false;
    bool failed_ = false;
    std::string padding_ = "X";  // the heartbeat text, as the protocol line names it
    std::string pending_;        // what of the frames is not read yet: a length, or a message begun
    // While a message is begun in pending_: where its text starts, how far it has been counted, and
    // its length and the units counted so far.
    bool in_body_ = false;
    std::size_t body_start_ = 0;
    std::size_t scanned_ = 0;
    std::size_t want_units_ = 0;
    std::size_t have_units_ = 0;
};

// One frame on a fresh reader: the messages it holds whole; nothing when it cannot be read. For
// tools and tests that hold single frames; the push channel keeps one reader per connection.
AtmosphereParts split_atmosphere_frame(std::string_view text);
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

}  // namespace quillon::dxtrade
