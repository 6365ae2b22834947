// TWS API wire format: length-prefixed frames of NUL-terminated text fields, and the value
// rules for numbers, booleans and the "unset" markers. Pure functions over string_view.
#pragma once

#include <cstdint>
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

// 4-byte big-endian length, then the payload.
std::string frame(std::string_view payload);

// The client's first bytes: "API\0", then the framed "v<min>..<max>" (no NUL).
std::string handshake_bytes(int min_version, int max_version);

// The fields of one payload; every field ends with a NUL, so the text after the last NUL
// must be empty. Error::io when it is not.
Result<std::vector<std::string_view>> split_fields(std::string_view payload);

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

// Reads the fields of one incoming message in order. The first missing or malformed field
// makes every later read return a default and sets error(), whose text names the message,
// the field number and the field name.
class FieldReader {
public:
    FieldReader(std::vector<std::string_view> fields, std::string_view message_name);

    std::string str(const char* name);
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

    bool at_end() const { return pos_ >= fields_.size(); }
    size_t position() const { return pos_; }
    const std::optional<Error>& error() const { return error_; }

private:
    std::optional<std::string_view> take(const char* name);
    void fail(const char* name, std::string_view what, std::string_view text);

    std::vector<std::string_view> fields_;
    std::string message_name_;
    size_t pos_ = 0;
    std::optional<Error> error_;
};

}  // namespace quillon::ibkr::tws
