#include "dxtrade/atmosphere.h"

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

// Dash positions are not looked at: 36 characters from the set are enough.
bool looks_like_tracking_id(std::string_view part) {
    if (part.size() != kTrackingIdLength) return false;
    for (char c : part) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

AtmosphereParts split_atmosphere_frame(std::string_view text) {
    AtmosphereParts parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(kPartSeparator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        start = end + 1;

        if (part.empty() || all_digits(part)) continue;
        if (!parts.tracking_id && looks_like_tracking_id(part)) {
            parts.tracking_id = part;
            continue;
        }
        parts.payloads.push_back(part);
    }
    return parts;
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
    AtmosphereParts parts = split_atmosphere_frame(text);
    AtmosphereFrame frame;
    if (parts.tracking_id) frame.tracking_id = std::string(*parts.tracking_id);
    frame.messages.reserve(parts.payloads.size());
    for (std::string_view part : parts.payloads) {
        // decode_envelope writes the "[ws] Got message" line itself on success.
        Result<DxTradeMessage> decoded = decode_envelope(part);
        if (decoded) {
            frame.messages.push_back(std::move(decoded).value());
            continue;
        }
        if (!diag::debug_on()) continue;
        if (part.front() == '{') {
            diag::debug("ws", fmt::format("Failed to parse envelope: {} | raw: {}", decoded.error().message(),
                                          first_chars(part, kEnvelopeRawLimit)));
        } else {
            diag::debug("ws", fmt::format("Non-JSON frame part ({} chars): {}", part.size(),
                                          first_chars(part, kNonJsonRawLimit)));
        }
    }
    return frame;
}

}  // namespace quillon::dxtrade
