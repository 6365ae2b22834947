#include "dxtrade/web/atmosphere.h"

#include <fmt/format.h>

#include "diag.h"
#include "dxtrade/types.h"
#include "text.h"

namespace quillon::dxtrade {

namespace {

constexpr char kPartSeparator = '|';
constexpr std::size_t kTrackingIdLength = 36;
constexpr std::size_t kEnvelopeRawLimit = 300;
constexpr std::size_t kNonJsonRawLimit = 200;

bool all_digits(std::string_view part) {
    for (char c : part)
        if (c < '0' || c > '9') return false;
    return true;
}

bool looks_like_tracking_id(std::string_view part) {
    if (part.size() != kTrackingIdLength) return false;
    for (char c : part) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Calls on_tracking_id(part) for the tracking id and on_payload(part) for every payload, in frame order.
template <class OnTrackingId, class OnPayload>
void for_each_part(std::string_view text, OnTrackingId&& on_tracking_id, OnPayload&& on_payload) {
    bool tracking_id_seen = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(kPartSeparator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        start = end + 1;

        if (part.empty() || all_digits(part)) continue;
        if (!tracking_id_seen && looks_like_tracking_id(part)) {
            tracking_id_seen = true;
            on_tracking_id(part);
            continue;
        }
        on_payload(part);
    }
}

}  // namespace

AtmosphereParts split_atmosphere_frame(std::string_view text) {
    AtmosphereParts parts;
    for_each_part(
        text, [&parts](std::string_view part) { parts.tracking_id = part; },
        [&parts](std::string_view part) { parts.payloads.push_back(part); });
    return parts;
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
    AtmosphereFrame frame;
    // Decoded as the parts are found: no list of parts is built first.
    for_each_part(
        text, [&frame](std::string_view part) { frame.tracking_id = std::string(part); },
        [&frame](std::string_view part) {
            // decode_envelope writes the "[ws] Got message" line itself on success.
            Result<DxTradeMessage> decoded = decode_envelope(part);
            if (decoded) {
                frame.messages.push_back(std::move(decoded).value());
                return;
            }
            if (!diag::debug_on()) return;
            if (part.front() == '{') {
                diag::debug("ws", fmt::format("Failed to parse envelope: {} | raw: {}", decoded.error().message(),
                                              first_chars(part, kEnvelopeRawLimit)));
            } else {
                diag::debug("ws", fmt::format("Non-JSON frame part ({} chars): {}", part.size(),
                                              first_chars(part, kNonJsonRawLimit)));
            }
        });
    return frame;
}

}  // namespace quillon::dxtrade
