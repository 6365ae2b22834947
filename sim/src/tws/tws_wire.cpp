/*
 * Builds outgoing messages field by field and takes incoming bytes apart again. On the way out,
 * values become text in Fields, whose framed() puts the length header in front. On the way in,
 * parse_hello reads the opening handshake from the start of the stream and reports how many bytes
 * it used; FrameSplitter then cuts later bytes into payloads, split_fields cuts a payload into
 * texts, and parse_int and parse_double turn those into numbers. Incomplete input is reported as
 * "need more" or none, so the caller can add bytes and ask again.
 */
#include "tws/tws_wire.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdio>

namespace quillon::sim::tws::detail {

// The NUL is the separator, so text must not contain one: it would read back as two fields while
// count_ grew by one.
Fields& Fields::add(std::string_view text) {
    payload_.append(text);
    payload_.push_back('\0');
    ++count_;
    return *this;
}

Fields& Fields::add_int(int64_t value) { return add(std::to_string(value)); }

Fields& Fields::add_double(double value) { return add(double_text(value)); }

// None and DBL_MAX stay distinct on the wire: none sends an empty field, DBL_MAX sends the
// kUnsetDouble text.
Fields& Fields::add_double(std::optional<double> value) { return value ? add_double(*value) : add_empty(); }

Fields& Fields::add_empty(int count) {
    for (int i = 0; i < count; ++i) add(std::string_view());
    return *this;
}

// The header counts payload bytes, not itself: fields "71" and "2" give 5 payload bytes, so the
// frame is 00 00 00 05 plus those 5. The payload is left in place.
std::string Fields::framed() const {
    const auto n = static_cast<uint32_t>(payload_.size());
    std::string out;
    out.reserve(4 + payload_.size());
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    out.append(payload_);
    return out;
}

std::string double_text(double value) {
    if (value == DBL_MAX) return std::string(kUnsetDouble);
    // Also catches negative zero, which to_chars would write as "-0".
    if (value == 0) return "0";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

std::string escape_non_ascii(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; a broken one is passed through byte by byte.
        uint32_t cp = 0;
        std::size_t len = 0;
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        }
        // len is still 0 for a stray continuation byte or an impossible lead byte; the second test
        // stops a sequence cut off by the end of the text.
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(static_cast<char>(c));
            // Moves on by one byte, not len, so a valid character right after a broken lead byte
            // is still recognised.
            ++i;
            continue;
        }
        auto put = [&out](uint32_t unit) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
            out.append(buf);
        };
        if (cp >= 0x10000) {  // outside the BMP: a surrogate pair, as Java strings hold it
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
        i += len;
    }
    return out;
}

std::optional<int64_t> parse_int(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used up, so "12x" gives none instead of 12.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Commas are dropped before parsing, so "1,234.5" gives 1234.5; text made of commas alone gives
// none.
std::optional<double> parse_double(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string cleaned;
    for (char c : text)
        if (c != ',') cleaned.push_back(c);
    double v = 0;
    auto [end, ec] = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), v);
    if (ec != std::errc() || end != cleaned.data() + cleaned.size()) return std::nullopt;
    if (v == DBL_MAX) return std::nullopt;
    return v;
}

// Neighbouring NULs give empty fields, keeping later positions right: "a", NUL, NUL, "b", NUL
// gives "a", "", "b". A final NUL adds no extra field.
std::vector<std::string> split_fields(std::string_view payload) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < payload.size()) {
        const auto nul = payload.find('\0', start);
        if (nul == std::string_view::npos) {
            out.emplace_back(payload.substr(start));  // unterminated tail: keep it visible
            break;
        }
        out.emplace_back(payload.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

namespace {
// Needs at least four bytes. The uint8_t casts keep bytes above 0x7F from being sign-extended
// where char is signed.
uint32_t be32(std::string_view b) {
    return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) | (uint32_t(uint8_t(b[2])) << 8) |
           uint32_t(uint8_t(b[3]));
}
}  // namespace

// Example: the prefix, length 9 and "v100..176" give min 100, max 176 and consumed 17. While the
// status is NeedMore, consumed stays 0, so call again with the same bytes plus the new ones.
HelloResult parse_hello(std::string_view bytes) {
    HelloResult r;
    constexpr std::string_view kPrefix("API\0", 4);
    // Compares just what has arrived, so a wrong first byte is rejected at once and a partial
    // prefix keeps waiting.
    const auto have = std::min(bytes.size(), kPrefix.size());
    if (bytes.substr(0, have) != kPrefix.substr(0, have)) {
        r.status = HelloStatus::Bad;
        r.problem = "missing API prefix";
        return r;
    }
    if (bytes.size() < 8) return r;
    const uint32_t len = be32(bytes.substr(4, 4));
    if (len == 0 || len > 1024) {
        r.status = HelloStatus::Bad;
        r.problem = "bad version string length " + std::to_string(len);
        return r;
    }
    if (bytes.size() < 8 + len) return r;
    std::string text(bytes.substr(8, len));
    r.hello.raw = text;
    r.consumed = 8 + len;
    std::string_view v = text;
    if (const auto sp = v.find(' '); sp != std::string_view::npos) v = v.substr(0, sp);  // connect options
    bool ok = !v.empty() && v.front() == 'v';
    if (ok) {
        v.remove_prefix(1);
        const auto dots = v.find("..");
        const auto lo = parse_int(v.substr(0, dots));
        // A single version such as "v100" serves as both ends of the range.
        const auto hi = dots == std::string_view::npos ? lo : parse_int(v.substr(dots + 2));
        // The upper bound also keeps the casts to int below in range.
        ok = lo && hi && *lo > 0 && *lo <= *hi && *hi < 100000;
        if (ok) {
            r.hello.min_version = static_cast<int>(*lo);
            r.hello.max_version = static_cast<int>(*hi);
        }
    }
    if (!ok) {
        r.status = HelloStatus::Bad;
        r.problem = "bad version string \"" + text + "\"";
        return r;
    }
    r.status = HelloStatus::Done;
    return r;
}

// One feed may complete several frames, so call until it returns none. A zero length gives an
// empty payload, which is not the same as none.
std::optional<std::string> FrameSplitter::next() {
    if (oversize_ || buffer_.size() < 4) return std::nullopt;
    const uint32_t len = be32(std::string_view(buffer_).substr(0, 4));
    if (len > kMaxFrameLength) {
        // Stays set, and the buffer is kept, so later calls return none as well.
        oversize_ = true;
        return std::nullopt;
    }
    if (buffer_.size() < 4 + std::size_t(len)) return std::nullopt;
    std::string payload = buffer_.substr(4, len);
    buffer_.erase(0, 4 + std::size_t(len));
    return payload;
}

std::string FrameSplitter::take_rest() {
    std::string rest;
    rest.swap(buffer_);
    return rest;
}

}  // namespace quillon::sim::tws::detail
