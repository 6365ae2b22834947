#include "dxtrade/atmosphere.h"

#include <cstdio>

#include <fmt/format.h>

#include "dxtrade/types.h"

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

}  // namespace

namespace detail {

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Count lead bytes only; continuation bytes (10xxxxxx) belong to the character before.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

}  // namespace detail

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
        if (!debug_enabled()) continue;
        std::string line;
        if (part.front() == '{') {
            line = fmt::format("[ws] Failed to parse envelope: {} | raw: {}\n", decoded.error().message(),
                               detail::first_chars(part, kEnvelopeRawLimit));
        } else {
            line = fmt::format("[ws] Non-JSON frame part ({} chars): {}\n", part.size(),
                               detail::first_chars(part, kNonJsonRawLimit));
        }
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return frame;
}

}  // namespace quillon::dxtrade
