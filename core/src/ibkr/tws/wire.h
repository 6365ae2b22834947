// TWS API wire format: length-prefixed frames of NUL-terminated text fields, and the value
// rules for numbers, booleans and the "unset" markers. Pure functions over string_view.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace quillon::ibkr::tws {

// The default for the largest message we accept from TWS (ConnectOptions::max_message_bytes).
// TWS's own messages stay far below it; a larger length prefix means a broken or hostile peer.
inline constexpr uint32_t kDefaultMaxMessageBytes = 16u << 20;

// Complete frames found at the start of a byte buffer.
struct FrameSplit {
    std::vector<std::string_view> payloads;  // views into the input, in order
    size_t consumed = 0;                     // bytes used; the rest starts an incomplete frame
    std::optional<Error> error;              // Error::io on an oversized length: stop reading
};
// A length prefix above `max_length` is an error as soon as the prefix is seen ("message of N
// bytes from TWS exceeds the limit of M bytes"), before any of its payload is waited for.
FrameSplit split_frames(std::string_view bytes, uint32_t max_length = kDefaultMaxMessageBytes);
// The same into `out`, whose payload list keeps its capacity from one read to the next.
void split_frames(std::string_view bytes, uint32_t max_length, FrameSplit& out);

// 4-byte big-endian length, then the payload.
std::string frame(std::string_view payload);

// The client's first bytes: "API\0", then the framed "v<min>..<max>" (no NUL).
std::string handshake_bytes(int min_version, int max_version);

// The fields of one payload; every field ends with a NUL, so the text after the last NUL
// must be empty. Error::io when it is not.
Result<std::vector<std::string_view>> split_fields(std::string_view payload);
// The check split_fields makes, without building the list: the error, or none for a payload
// whose fields FieldReader can read.
std::optional<Error> payload_error(std::string_view payload);

// Turns each "\uXXXX" escape (TWS escapes non-ASCII text from server version 153) into UTF-8.
std::string unescape_unicode(std::string_view text);

// Builds one outgoing message. Text must be printable ASCII (TWS refuses anything else and a
// NUL would break the framing) and numbers finite; the first offending field makes finish()
// an Error::config.
class FieldWriter {
public:
    FieldWriter& str(std::string_view value);
    FieldWriter& i64(int64_t value);
    FieldWriter& opt_i64(std::optional<int64_t> value);  // none -> empty field
    FieldWriter& dbl(double value);                      // shortest round-trip text
    FieldWriter& opt_dbl(std::optional<double> value);   // none -> empty field
    FieldWriter& boolean(bool value);                    // "1" / "0"
    FieldWriter& empty();

    // The framed message, or the text error.
    Result<std::string> finish() const;

private:
    std::string payload_;
    std::optional<Error> error_;
};

// Integer text as TWS writes it: an optional '-' and decimal digits, the whole text, in range;
// otherwise none (the rules of std::from_chars over the whole text).
std::optional<int32_t> parse_int32(std::string_view text);

// Where the first NUL of `text` is, or text.size(). Fields are short: eight bytes at a time,
// without a library call.
inline size_t nul_offset(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            // The lowest set bit marks the first zero byte (later bytes may be false hits).
            uint64_t zeros = (word - kOnes) & ~word & kHighs;
            if (zeros != 0) return i + static_cast<size_t>(std::countr_zero(zeros)) / 8;
        }
    }
    while (i < n && p[i] != '\0') ++i;
    return i;
}

// Reads the fields of one incoming message in order, straight from the payload (no copy of it,
// no list of its fields). The first missing or malformed field makes every later read return a
// default and sets error(), whose text names the message, the field number and the field name.
class FieldReader {
public:
    // `payload` passed payload_error(); it and `message_name` must outlive the reader.
    FieldReader(std::string_view payload, std::string_view message_name)
        : rest_(payload), message_name_(message_name) {}

    std::string str(const char* name);
    void str(std::string& out, const char* name);         // into a record's string, no temporary
    std::string_view view(const char* name);              // the field's text, pointing into the payload
    int64_t i64(const char* name);                        // empty -> 0
    int32_t i32(const char* name);                        // empty -> 0; out of 32-bit range is an error
    std::optional<int32_t> opt_i32(const char* name);     // empty or 2147483647 -> none
    double dbl(const char* name);                         // empty -> 0
    std::optional<double> opt_dbl(const char* name);      // empty or >= max double -> none
    double decimal(const char* name);                     // ',' removed; empty -> 0
    std::optional<double> opt_decimal(const char* name);  // empty or an unset marker -> none
    bool boolean(const char* name);                       // integer != 0; empty -> false
    void skip(const char* name, int count = 1);
    // Marks the message as undecodable with the given reason (first reason wins).
    void reject(std::string_view reason);

    bool at_end() const { return rest_.empty(); }
    size_t position() const { return pos_; }
    const std::optional<Error>& error() const { return error_; }

private:
    std::optional<std::string_view> take(const char* name) {
        if (error_) return std::nullopt;
        if (rest_.empty()) {
            fail(name, "missing", "");
            return std::nullopt;
        }
        size_t length = nul_offset(rest_);
        const bool ends = length < rest_.size();
        std::string_view field = rest_.substr(0, length);
        rest_.remove_prefix(ends ? length + 1 : length);
        ++pos_;
        return field;
    }
    void fail(const char* name, std::string_view what, std::string_view text);

    std::string_view rest_;  // the fields not read yet
    std::string_view message_name_;
    size_t pos_ = 0;
    std::optional<Error> error_;
};

}  // namespace quillon::ibkr::tws
