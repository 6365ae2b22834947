#include "dxtrade/web/atmosphere.h"

#include <fmt/format.h>

#include "diag.h"
#include "dxtrade/types.h"
#include "text.h"

namespace quillon::dxtrade {

namespace {

constexpr char kDelimiter = '|';
constexpr std::size_t kTrackingIdLength = 36;
// More digits than any length the reader takes can have: a longer run is no length.
constexpr std::size_t kMaxLengthDigits = 12;
constexpr std::size_t kEnvelopeRawLimit = 300;
constexpr std::size_t kNonJsonRawLimit = 200;
constexpr std::size_t kShownLengthLimit = 40;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool all_blank(std::string_view text) {
    for (char c : text)
        if (!is_blank(c)) return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool looks_like_tracking_id(std::string_view text) {
    if (text.size() != kTrackingIdLength) return false;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The character at `at`: its bytes and UTF-16 units; 0 bytes when its sequence is cut off by the end
// of the text (the rest is still to come). A byte that begins no well-formed sequence stands alone.
struct Step {
    std::size_t bytes;
    std::size_t units;
};
Step step_at(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= text.size()) return {0, 0};
        if (!is_continuation(static_cast<unsigned char>(text[at + i]))) return {1, 1};
    }
    return {length, length == 4 ? 2u : 1u};
}

Error framing_error(std::string text) { return Error::websocket(std::move(text)); }

Error not_a_number(std::string_view length_text) {
    return framing_error(fmt::format("the push channel sent a message length that is not a number: \"{}\"",
                                     first_chars(trimmed(length_text), kShownLengthLimit)));
}

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        Step s = step_at(utf8, at);
        if (s.bytes == 0) s = {1, 1};  // a sequence cut off at the end counts byte by byte
        units += s.units;
        at += s.bytes;
    }
    return units;
}

AtmosphereReader::AtmosphereReader(std::size_t max_message_bytes) : max_message_bytes_(max_message_bytes) {}

Result<AtmosphereParts> AtmosphereReader::read(std::string_view frame) {
    if (failed_) return framing_error("the push channel's message framing was broken earlier");
    AtmosphereParts parts;
    pending_.append(frame);
    std::size_t pos = 0;

    if (!protocol_line_seen_) {
        // Only the connection's first frame can be the protocol line.
        protocol_line_seen_ = true;
        // "<n>|<tracking id>|<heartbeat interval>|<padding>|": read by its fields, as the runtime's
        // client does; the length in front does not matter. Anything else is read as messages.
        std::size_t bars[4];
        std::size_t from = 0;
        bool whole = true;
        for (std::size_t& bar : bars) {
            bar = pending_.find(kDelimiter, from);
            if (bar == std::string::npos) {
                whole = false;
                break;
            }
            from = bar + 1;
        }
        if (whole) {
            const std::string_view text = pending_;
            const std::string_view id = text.substr(bars[0] + 1, bars[1] - bars[0] - 1);
            const std::string_view interval = text.substr(bars[1] + 1, bars[2] - bars[1] - 1);
            const std::string_view padding = text.substr(bars[2] + 1, bars[3] - bars[2] - 1);
            if (all_digits(trimmed(text.substr(0, bars[0]))) && looks_like_tracking_id(id) &&
                all_digits(trimmed(interval))) {
                parts.tracking_id = std::string(id);
                if (!padding.empty()) padding_ = std::string(padding);
                pos = bars[3] + 1;
            }
        }
    }

    for (;;) {
        if (!in_body_) {
            // The runtime's heartbeat may come bare, without a length: where a length would start,
            // the padding text (never a digit) is that heartbeat and carries nothing.
            // Blanks before it are dropped as between messages, so that how the frames cut the
            // stream never decides what is read.
            while (pos < pending_.size() && is_blank(pending_[pos])) ++pos;
            if (!padding_.empty() && !all_digits(padding_)) {
                const std::string_view at = std::string_view(pending_).substr(pos);
                if (at.starts_with(padding_)) {
                    pos += padding_.size();
                    continue;
                }
                if (!at.empty() && std::string_view(padding_).starts_with(at)) break;  // goes on in the next frame
            }
            const std::size_t bar = pending_.find(kDelimiter, pos);
            const std::string_view length_text =
                std::string_view(pending_).substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
            const std::string_view digits = trimmed(length_text);
            if (!all_digits(digits) || digits.size() > kMaxLengthDigits) {
                failed_ = true;
                return not_a_number(length_text);
            }
            if (bar == std::string::npos) {
                // Blanks between messages are dropped; a length begun goes on in the next frame.
                if (digits.empty()) pos = pending_.size();
                break;
            }
            // The runtime's client reads an empty length as 0: an empty message, which carries nothing.
            std::size_t want = 0;
            for (char c : digits) want = want * 10 + static_cast<std::size_t>(c - '0');
            if (want > max_message_bytes_) {
                failed_ = true;
                return framing_error(
                    fmt::format("the push channel announced a message of {} characters, more than the {} bytes taken",
                                want, max_message_bytes_));
            }
            in_body_ = true;
            want_units_ = want;
            have_units_ = 0;
            body_start_ = bar + 1;
            scanned_ = body_start_;
        }
        while (scanned_ < pending_.size() && have_units_ < want_units_) {
            const Step s = step_at(pending_, scanned_);
            if (s.bytes == 0) break;
            have_units_ += s.units;
            scanned_ += s.bytes;
        }
        if (have_units_ > want_units_) {
            failed_ = true;
            return framing_error(
                fmt::format("the push channel's message of {} characters ends inside a character", want_units_));
        }
        // Checked on what is counted, whole or not, so that how the frames cut a message never
        // decides whether it is taken.
        if (scanned_ - body_start_ > max_message_bytes_) {
            failed_ = true;
            return framing_error(
                fmt::format("the push channel announced a message of {} characters, more than the {} bytes taken",
                            want_units_, max_message_bytes_));
        }
        if (have_units_ < want_units_) break;  // the message goes on in the next frame
        in_body_ = false;
        const std::string_view message = std::string_view(pending_).substr(body_start_, scanned_ - body_start_);
        pos = scanned_;
        // Heartbeats and padding carry nothing.
        if (message == padding_ || all_blank(message)) continue;
        if (looks_like_tracking_id(message)) {
            parts.tracking_id = std::string(message);
            continue;
        }
        parts.payloads.emplace_back(message);
    }
    pending_.erase(0, pos);
    if (in_body_) {
        body_start_ -= pos;
        scanned_ -= pos;
    }
    return parts;
}

Result<AtmosphereFrame> AtmosphereReader::read_messages(std::string_view text) {
    Result<AtmosphereParts> parts = read(text);
    QUILLON_TRY(parts);
    AtmosphereFrame frame;
    frame.tracking_id = std::move(parts->tracking_id);
    for (const std::string& payload : parts->payloads) {
        // decode_envelope writes the "[ws] Got message" line itself on success.
        Result<DxTradeMessage> decoded = decode_envelope(payload);
        if (decoded) {
            frame.messages.push_back(std::move(decoded).value());
            continue;
        }
        if (!diag::debug_on()) continue;
        if (payload.front() == '{') {
            diag::debug("ws", fmt::format("Failed to parse envelope: {} | raw: {}", decoded.error().message(),
                                          first_chars(payload, kEnvelopeRawLimit)));
        } else {
            diag::debug("ws", fmt::format("Non-JSON message ({} chars): {}", payload.size(),
                                          first_chars(payload, kNonJsonRawLimit)));
        }
    }
    return frame;
}

AtmosphereParts split_atmosphere_frame(std::string_view text) {
    AtmosphereReader reader;
    Result<AtmosphereParts> parts = reader.read(text);
    if (!parts) return {};
    return std::move(parts).value();
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
    AtmosphereReader reader;
    Result<AtmosphereFrame> frame = reader.read_messages(text);
    if (!frame) return {};
    return std::move(frame).value();
}

}  // namespace quillon::dxtrade
