// Atmosphere framing of the DXtrade push channel: one WebSocket text message is cut at "|" into parts;
// digit-only parts (size prefixes) are skipped, the first UUID-shaped part is the tracking id, every
// other part is one JSON push envelope. Pure functions over the text; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/message.h"

namespace quillon::dxtrade {

// The parts of one frame before decoding, as views into the frame's text.
struct AtmosphereParts {
    std::optional<std::string_view> tracking_id;  // exactly 36 characters of hex digits and "-"
    std::vector<std::string_view> payloads;       // candidate envelopes, in frame order
};

// Cuts a frame into parts: empty and digit-only parts are skipped; a 36-byte part of hex digits and
// "-" is the tracking id (once per frame: a second one is a payload); everything else is a payload.
AtmosphereParts split_atmosphere_frame(std::string_view text);

struct AtmosphereFrame {
    std::optional<std::string> tracking_id;
    std::vector<DxTradeMessage> messages;  // in the order of the parts they came from
};

// Splits the frame and decodes every payload as a push envelope (into_message). A payload that is not
// an envelope is dropped; with QUILLON_DEBUG set it is reported as "[ws] Failed to parse envelope: ..."
// (it begins with "{") or "[ws] Non-JSON frame part (...)". Never fails.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

}  // namespace quillon::dxtrade
