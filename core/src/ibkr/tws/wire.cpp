/*
 * Converts between a byte stream and TWS messages: a four-byte length, then text fields that each
 * end in a NUL. Incoming bytes go through split_frames, which yields views of whole payloads;
 * split_fields or a FieldReader then takes the fields, using the number parsers near the top.
 * Outgoing values are appended by a FieldWriter and framed by finish(). Reader and writer both
 * keep their first error and carry on, so a caller can make a run of calls and check once at the
 * end. Payload and field views point into the caller's buffer, which must outlive them.
 */
#include "ibkr/tws/wire.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace quillon::ibkr::tws {

namespace {

// Big-endian, so 00 00 01 02 reads as 258. The caller must pass at least four bytes. Without the
// cast through unsigned char, a byte of 0x80 or more could sign-extend and set the bits of the
// higher bytes.
uint32_t read_be32(std::string_view bytes) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Inverse of read_be32: the most significant byte goes first.
void append_be32(std::string& out, uint32_t n) {
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Picks the length by code point: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC. Four bytes are
// needed from 0x10000 up, which unescape_unicode reaches by joining a surrogate pair.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Four hex digits at text[at..at+4), or -1.
int32_t read_hex4(std::string_view text, size_t at) {
    // The bounds check comes first, so callers may pass a position past the end of the text.
    if (at + 4 > text.size()) return -1;
    int32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        int h = hex_value(text[at + i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// The rules of std::from_chars over the whole text. Up to 18 digits (what TWS sends) are read
// here without overflow; longer text goes to from_chars.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    // An empty text or a lone "-" has no digits left here and goes on to from_chars, which refuses
    // it. 18 digits stay below 10^18, well within uint64_t.
    if (p != end && end - p <= 18) {
        uint64_t magnitude = 0;
        for (; p != end; ++p) {
            // Unsigned subtraction wraps for characters below '0', so one comparison refuses
            // everything but digits, a leading '+' included.
            unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
            if (digit > 9) return std::nullopt;
            magnitude = magnitude * 10 + digit;
        }
        if (negative) {
            // The negative limit is one larger than the positive one. For int32_t the right side
            // is 2147483648, so "-2147483648" passes and "-2147483649" does not. Working in
            // unsigned avoids negating the minimum, which would overflow.
            if (magnitude > uint64_t{0} - static_cast<uint64_t>(std::numeric_limits<T>::min())) return std::nullopt;
            return static_cast<T>(uint64_t{0} - magnitude);
        }
        if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(magnitude);
    }
    T value{};
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use, so text such as a number with
    // a trailing letter has to be refused by checking where it stopped.
    if (ec != std::errc() || stop != text.data() + text.size()) return std::nullopt;
    return value;
}

// Plain decimals ("-123.45", at most 15 digits) as an exact integer divided by an exact power of
// ten: one correctly rounded division gives what from_chars gives. Anything else: none.
std::optional<double> parse_plain_decimal(std::string_view text) {
    // Indexed by the count of decimals. Up to 15 digits stay below 2^53, so the mantissa converts
    // to double without rounding. "-123.45" gives mantissa 12345 and 2 decimals: 12345 / 100, then
    // negated.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = text.data();
    const char* end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    uint64_t mantissa = 0;
    int digits = 0;
    int decimals = 0;
    const char* int_start = p;
    for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p, ++digits)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    // Forms such as ".5", and "5." below, are left to from_chars in parse_double.
    if (p == int_start) return std::nullopt;
    if (p != end && *p == '.') {
        ++p;
        const char* frac_start = p;
        for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p, ++digits)
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        decimals = static_cast<int>(p - frac_start);
        if (decimals == 0) return std::nullopt;
    }
    // Must precede the table lookup: it bounds decimals to 15, the last index. A longer text may
    // have wrapped the mantissa, but that value is dropped here.
    if (p != end || digits > 15) return std::nullopt;
    double value = static_cast<double>(mantissa) / kPowers[decimals];
    return negative ? -value : value;
}

std::optional<double> parse_double(std::string_view text) {
    // from_chars does not take a leading '+'.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // None here means only that the text is not in the plain form, not that it is malformed;
    // exponents and long mantissas are tried below.
    if (auto plain = parse_plain_decimal(text)) return plain;
    // TWS's "no value" marker, in the spelling it sends (the largest double, as from_chars reads it).
    if (text == "1.7976931348623157E308") return std::numeric_limits<double>::max();
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow and underflow count as malformed, so the FieldReader methods report an error for
    // them instead of a clamped value.
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

constexpr double kUnsetDouble = std::numeric_limits<double>::max();
// Held as int64_t although it is the 32-bit maximum, so opt_i32 can compare both integer markers
// with its 64-bit value.
constexpr int64_t kUnsetInt = std::numeric_limits<int32_t>::max();
constexpr int64_t kUnsetLong = std::numeric_limits<int64_t>::max();

}  // namespace

void split_frames(std::string_view bytes, uint32_t max_length, FrameSplit& out) {
    // Results of an earlier call are cleared, so one FrameSplit can be reused from read to read.
    out.payloads.clear();
    out.error.reset();
    size_t pos = 0;
    // pos never passes the end of the buffer, so the unsigned subtraction cannot wrap.
    while (bytes.size() - pos >= 4) {
        uint32_t length = read_be32(bytes.substr(pos, 4));
        // Checked before waiting for the body; otherwise a corrupt length would look like a
        // message still arriving. Payloads found before it stay in out.
        if (length > max_length) {
            out.error = Error::io(
                fmt::format("message of {} bytes from TWS exceeds the limit of {} bytes", length, max_length));
            break;
        }
        // The body is incomplete: pos stays on its length prefix, so the same frame is tried again
        // once more bytes are there.
        if (bytes.size() - pos - 4 < length) break;
        out.payloads.push_back(bytes.substr(pos + 4, length));
        pos += 4 + length;
    }
    // The caller drops this many bytes and keeps the rest. With 10 bytes buffered and a first
    // length of 3, consumed is 7 and the last 3 bytes wait for the rest of their prefix.
    out.consumed = pos;
}

std::optional<int32_t> parse_int32(std::string_view text) { return parse_integer<int32_t>(text); }

FrameSplit split_frames(std::string_view bytes, uint32_t max_length) {
    FrameSplit out;
    split_frames(bytes, max_length, out);
    return out;
}

// The length counts the payload alone, not its own four bytes, and must fit in 32 bits.
std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    append_be32(out, static_cast<uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string handshake_bytes(int min_version, int max_version) {
    std::string version =
        min_version == max_version ? fmt::format("v{}", min_version) : fmt::format("v{}..{}", min_version, max_version);
    // The explicit size keeps the NUL, which a plain C string conversion would drop. These four
    // bytes stand outside the frame, and the version text has no NUL of its own: "v164..176" is
    // framed with length 9, 17 bytes in all.
    std::string out("API\0", 4);
    out += frame(version);
    return out;
}

// The closing NUL is what lets split_fields search for a terminator without handling a failed
// search.
std::optional<Error> payload_error(std::string_view payload) {
    if (payload.empty()) return Error::io("bad message from TWS: empty payload");
    if (payload.back() != '\0') return Error::io("bad message from TWS: payload does not end with a NUL");
    return std::nullopt;
}

Result<std::vector<std::string_view>> split_fields(std::string_view payload) {
    if (auto error = payload_error(payload)) return *error;
    std::vector<std::string_view> fields;
    // Each NUL ends exactly one field, so this count is the final size.
    fields.reserve(static_cast<size_t>(std::count(payload.begin(), payload.end(), '\0')));
    size_t start = 0;
    while (start < payload.size()) {
        size_t nul = payload.find('\0', start);
        // Two NULs in a row give an empty field, which must be kept because fields are known by
        // position.
        fields.push_back(payload.substr(start, nul - start));
        start = nul + 1;
    }
    return fields;
}

std::string unescape_unicode(std::string_view text) {
    // Most text has no escape at all: one copy.
    if (text.find("\\u") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
            int32_t cp = read_hex4(text, i + 2);
            // A malformed escape is no error: the backslash is copied below and the characters
            // after it follow as ordinary text.
            if (cp >= 0) {
                size_t used = 6;
                // A surrogate pair written as two escapes.
                if (cp >= 0xD800 && cp < 0xDC00 && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
                    int32_t low = read_hex4(text, i + 8);
                    if (low >= 0xDC00 && low < 0xE000) {
                        // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600, and both escapes, 12 characters, are consumed.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        used = 12;
                    }
                }
                append_utf8(out, static_cast<uint32_t>(cp));
                i += used;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// ---- FieldWriter ----

FieldWriter& FieldWriter::str(std::string_view value) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        // This also refuses a NUL inside the text, which would end the field early and shift those
        // after it.
        if (u < 32 || u > 126) {
            if (!error_) {
                error_ = Error::config(
                    fmt::format("text for TWS must be printable ASCII, got byte 0x{:02x} in \"{}\"", u, value));
            }
            break;
        }
    }
    // Appended even after an error; finish() then returns the error and the payload is not sent.
    payload_.append(value);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::i64(int64_t value) {
    payload_ += std::to_string(value);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::opt_i64(std::optional<int64_t> value) { return value ? i64(*value) : empty(); }

FieldWriter& FieldWriter::dbl(double value) {
    if (!std::isfinite(value) && !error_) {
        error_ = Error::config(fmt::format("number for TWS must be finite, got {}", value));
    }
    char buf[64];
    // Gives the shortest text that reads back as the same double, independent of locale: 0.1 is
    // written as "0.1".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;  // 64 bytes always hold the shortest form of a double
    payload_.append(buf, end);
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::opt_dbl(std::optional<double> value) { return value ? dbl(*value) : empty(); }

FieldWriter& FieldWriter::boolean(bool value) {
    payload_.append(value ? "1" : "0");
    payload_.push_back('\0');
    return *this;
}

FieldWriter& FieldWriter::empty() {
    payload_.push_back('\0');
    return *this;
}

// Leaves the payload unframed in the writer, so calling it again gives the same bytes.
Result<std::string> FieldWriter::finish() const {
    if (error_) return *error_;
    return frame(payload_);
}

// ---- FieldReader ----

void FieldReader::fail(const char* name, std::string_view what, std::string_view text) {
    // Later failures may only follow from the first one, so they do not replace it.
    if (error_) return;
    // The word "missing" selects this form. A missing field is numbered pos_, while one that was
    // read lies just behind it at pos_ - 1.
    if (what == "missing") {
        error_ = Error::io(fmt::format("bad {} message from TWS: field {} ({}) is missing", message_name_, pos_, name));
    } else {
        error_ = Error::io(fmt::format("bad {} message from TWS: field {} ({}) is {}: \"{}\"", message_name_, pos_ - 1,
                                       name, what, text));
    }
}

std::string FieldReader::str(const char* name) {
    auto f = take(name);
    return f ? std::string(*f) : std::string();
}

// The view points into the payload; a missing field looks the same as an empty one here and
// differs only by the recorded error.
std::string_view FieldReader::view(const char* name) { return take(name).value_or(std::string_view()); }

void FieldReader::str(std::string& out, const char* name) {
    std::string_view text = view(name);
    // A record's strings start empty: appending skips the general replace.
    if (out.empty()) {
        out.append(text.data(), text.size());
    } else {
        out.assign(text.data(), text.size());
    }
}

int64_t FieldReader::i64(const char* name) {
    auto f = take(name);
    // Missing, empty and malformed all yield 0; the reader's error tells them apart.
    if (!f || f->empty()) return 0;
    auto v = parse_integer<int64_t>(*f);
    if (!v) {
        fail(name, "not an integer", *f);
        return 0;
    }
    return *v;
}

int32_t FieldReader::i32(const char* name) {
    auto f = take(name);
    if (!f || f->empty()) return 0;
    // Parsed at 32 bits, so 2147483648 is an error instead of being truncated, while 2147483647
    // comes back as an ordinary number. Fields that may be unset belong to opt_i32.
    auto v = parse_integer<int32_t>(*f);
    if (!v) {
        fail(name, "not a 32-bit integer", *f);
        return 0;
    }
    return *v;
}

std::optional<int32_t> FieldReader::opt_i32(const char* name) {
    auto f = take(name);
    if (!f || f->empty()) return std::nullopt;
    // Read at 64 bits because the 64-bit marker must be recognised before the range check, which
    // would report it as an error.
    auto v = parse_integer<int64_t>(*f);
    if (!v) {
        fail(name, "not an integer", *f);
        return std::nullopt;
    }
    if (*v == kUnsetInt || *v == kUnsetLong) return std::nullopt;
    if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
        fail(name, "not a 32-bit integer", *f);
        return std::nullopt;
    }
    return static_cast<int32_t>(*v);
}

double FieldReader::dbl(const char* name) {
    auto f = take(name);
    if (!f || f->empty()) return 0;
    auto v = parse_double(*f);
    if (!v) {
        fail(name, "not a number", *f);
        return 0;
    }
    return *v;
}

std::optional<double> FieldReader::opt_dbl(const char* name) {
    auto f = take(name);
    if (!f || f->empty()) return std::nullopt;
    auto v = parse_double(*f);
    if (!v) {
        fail(name, "not a number", *f);
        return std::nullopt;
    }
    // The largest double is the marker; >= also treats infinity as unset.
    if (*v >= kUnsetDouble) return std::nullopt;
    return *v;
}

namespace {
// TWS may group a decimal's digits with ','. Calls `use` with the text without them; only text
// that has commas is copied.
template <class Use>
auto without_commas(std::string_view text, Use use) {
    if (text.find(',') == std::string_view::npos) return use(text);
    // Local to this call, so the result of `use` must not keep a view of the text. "1,234.5" is
    // passed on as "1234.5".
    std::string bare;
    bare.reserve(text.size());
    for (char c : text)
        if (c != ',') bare.push_back(c);
    return use(std::string_view(bare));
}
}  // namespace

double FieldReader::decimal(const char* name) {
    auto f = take(name);
    if (!f || f->empty()) return 0;
    auto v = without_commas(*f, parse_double);
    if (!v) {
        fail(name, "not a decimal", *f);
        return 0;
    }
    return *v;
}

std::optional<double> FieldReader::opt_decimal(const char* name) {
    auto f = take(name);
    if (!f || f->empty()) return std::nullopt;
    // The lambda returns none both for a marker and for malformed text; this flag keeps the first
    // from being reported as an error.
    bool unset_marker = false;
    auto v = without_commas(*f, [&](std::string_view text) -> std::optional<double> {
        // Compared as text, since the 64-bit marker has no exact double. The commas are gone by
        // now, so a grouped marker matches too.
        if (text == "2147483647" || text == "9223372036854775807") {
            unset_marker = true;
            return std::nullopt;
        }
        return parse_double(text);
    });
    if (unset_marker) return std::nullopt;
    if (!v) {
        fail(name, "not a decimal", *f);
        return std::nullopt;
    }
    if (*v >= kUnsetDouble) return std::nullopt;
    return *v;
}

bool FieldReader::boolean(const char* name) {
    auto f = take(name);
    if (!f || f->empty()) return false;
    auto v = parse_integer<int64_t>(*f);
    if (!v) {
        fail(name, "not a boolean", *f);
        return false;
    }
    // Any non-zero integer is true; a word such as "true" is refused above.
    return *v != 0;
}

void FieldReader::skip(const char* name, int count) {
    // Goes through the same take() as the typed reads, so skipped fields move the position like
    // the others. A count of zero or less reads nothing.
    for (int i = 0; i < count; ++i) take(name);
}

void FieldReader::reject(std::string_view reason) {
    // For faults that concern the message and not one field's text; an earlier field error is
    // kept.
    if (!error_) error_ = Error::io(fmt::format("bad {} message from TWS: {}", message_name_, reason));
}

}  // namespace quillon::ibkr::tws
