// The simulator's own TWS wire layer: NUL-terminated text fields in frames with a 4-byte
// big-endian length, the value spellings a real TWS uses, and an incremental frame splitter.
// Pure functions and a plain buffer class; no sockets. Written independently of any client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sim::tws::detail {

// Largest payload either side accepts; longer frames mean a broken peer.
inline constexpr std::size_t kMaxFrameLength = 0xFFFFFF;
// Highest server version whose message layouts the simulator writes.
inline constexpr int kMaxServerVersion = 176;
// Lowest server version whose layouts the simulator writes exactly; below it the 164 layouts go out.
inline constexpr int kMinServerVersion = 164;
inline constexpr std::string_view kUnsetDouble = "1.7976931348623157E308";
inline constexpr std::string_view kUnsetInt = "2147483647";

// Fields in order, each becoming "<text>\0"; framed() adds the length header.
class Fields {
public:
    Fields& add(std::string_view text);
    Fields& add(const char* text) { return add(std::string_view(text)); }
    Fields& add(const std::string& text) { return add(std::string_view(text)); }
    Fields& add(int value) { return add_int(value); }
    Fields& add(int64_t value) { return add_int(value); }
    Fields& add_int(int64_t value);
    Fields& add_double(double value);                 // shortest round-trip text; DBL_MAX as TWS spells it
    Fields& add_double(std::optional<double> value);  // none -> empty field
    Fields& add_bool(bool value) { return add(value ? "1" : "0"); }
    Fields& add_empty(int count = 1);

    std::size_t size() const { return count_; }
    const std::string& payload() const { return payload_; }
    std::string framed() const;

private:
    std::string payload_;
    std::size_t count_ = 0;
};

// Double as TWS writes it: "150.25", "100", "0"; the max double becomes kUnsetDouble.
std::string double_text(double value);

// Non-ASCII UTF-8 text rewritten as \uXXXX escapes, as TWS does for error texts and long names.
std::string escape_non_ascii(std::string_view utf8);

// Parsing of client-sent values; empty or unparsable text gives none.
std::optional<int64_t> parse_int(std::string_view text);
std::optional<double> parse_double(std::string_view text);  // the unset markers give none too

// Splits the payload of one frame into its fields (the piece after the last NUL is dropped).
std::vector<std::string> split_fields(std::string_view payload);

// The client's opening "API\0" + length + "v<min>[..<max>][ options]".
struct ClientHello {
    int min_version = 0;
    int max_version = 0;
    std::string raw;  // the version text as sent
};
enum class HelloStatus { NeedMore, Done, Bad };
struct HelloResult {
    HelloStatus status = HelloStatus::NeedMore;
    ClientHello hello;
    std::size_t consumed = 0;
    std::string problem;
};
HelloResult parse_hello(std::string_view bytes);

// Accumulates stream bytes and hands out whole frame payloads.
class FrameSplitter {
public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole payload, none when more bytes are needed. Sets oversize() and returns none
    // for a header above kMaxFrameLength.
    std::optional<std::string> next();
    bool oversize() const { return oversize_; }
    std::string take_rest();

private:
    std::string buffer_;
    bool oversize_ = false;
};

}  // namespace quillon::sim::tws::detail
