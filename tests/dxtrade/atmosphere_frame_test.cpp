// The push channel's message framing, fed as the terminal's frames come: the protocol line, messages
// whose length counts UTF-16 units, several per frame, one over several frames, "|" in a message,
// heartbeats, and lengths that cannot be right.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "diag.h"
#include "dxtrade/web/atmosphere.h"
#include "support/matchers.h"

using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

constexpr std::string_view kId = "3f2b8c1e-9d4a-4b7e-8c21-a0b1c2d3e4f5";
// "€" is 3 bytes and 1 unit; the emoji 4 bytes and 2 units (a surrogate pair); "é" 2 bytes, 1 unit.
const std::string kEuro = R"({"type":"MESSAGE","body":"5 €|10 €"})";
const std::string kEmoji = "{\"type\":\"NEWS\",\"body\":\"up \xF0\x9F\x9A\x80 caf\xC3\xA9\"}";

std::string tracked(const std::string& text) { return std::to_string(utf16_units(text)) + "|" + text; }

TEST(AtmosphereFraming, LengthsCountUtf16Units) {
    EXPECT_EQ(utf16_units("abc"), 3u);
    EXPECT_EQ(utf16_units("\xE2\x82\xAC"), 1u);      // €
    EXPECT_EQ(utf16_units("\xF0\x9F\x9A\x80"), 2u);  // one emoji, two units
    EXPECT_EQ(utf16_units("\xC3\xA9"), 1u);          // é
    EXPECT_EQ(utf16_units("\xFF\x80"), 2u);          // bytes that begin no character count one each
    EXPECT_EQ(kEuro.size() - utf16_units(kEuro), 4u);
    EXPECT_EQ(kEmoji.size() - utf16_units(kEmoji), 3u);
}

// Every way the same stream of messages can come: each one applies, in order, whatever the frames.
TEST(AtmosphereFraming, SameMessagesWhateverTheFrames) {
    const std::string protocol = fmt::format("41|{}|0|X|", kId);
    const std::string stream = protocol + tracked(kEuro) + "1|X" + tracked(kEmoji) + tracked(R"({"type":"A"})");
    const std::vector<std::string> expected{kEuro, kEmoji, R"({"type":"A"})"};
    struct Case {
        const char* name;
        std::vector<std::size_t> cuts;  // byte offsets where a new frame begins
    };
    const std::size_t euro_at = protocol.size() + 3;    // inside kEuro's text
    const std::size_t length_at = protocol.size() + 1;  // between the two digits of a length
    const std::vector<Case> cases = {
        {"one frame", {}},
        {"each message a frame", {protocol.size(), protocol.size() + tracked(kEuro).size()}},
        {"a message over two frames", {euro_at}},
        {"a message over three frames", {euro_at, euro_at + 10}},
        {"a length cut in two", {length_at}},
        {"cut right after the length's bar", {protocol.size() + 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtmosphereReader reader;
        std::vector<std::string> got;
        std::optional<std::string> id;
        std::size_t from = 0;
        std::vector<std::size_t> cuts = c.cuts;
        cuts.push_back(stream.size());
        for (std::size_t cut : cuts) {
            auto parts = reader.read(std::string_view(stream).substr(from, cut - from));
            ASSERT_THAT(parts, IsOk());
            if (parts->tracking_id) id = parts->tracking_id;
            got.insert(got.end(), parts->payloads.begin(), parts->payloads.end());
            from = cut;
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(id, std::string(kId));
        EXPECT_EQ(reader.pending_bytes(), 0u);
    }
}

TEST(AtmosphereFraming, ProtocolLineHeartbeatsAndTrackingIds) {
    // The protocol line names the padding; that text, blanks and empty messages are heartbeats.
    AtmosphereReader reader;
    auto first = reader.read(fmt::format("36|{}|30000|.|", kId));
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(first->tracking_id, std::string(kId));
    EXPECT_TRUE(first->payloads.empty());
    auto beats = reader.read("1|.1| 0||3|abc");
    ASSERT_THAT(beats, IsOk());
    EXPECT_EQ(beats->payloads, std::vector<std::string>{"abc"});
    // Some servers send the heartbeat bare, as a frame of its own or between messages.
    const std::pair<const char*, std::vector<std::string>> bare[] = {
        {".", {}}, {"..", {}}, {"3|abc.3|def", {"abc", "def"}}, {".3|a.c", {"a.c"}}};
    for (const auto& [frame, payloads] : bare) {
        SCOPED_TRACE(frame);
        auto got = reader.read(frame);
        ASSERT_THAT(got, IsOk());
        EXPECT_EQ(got->payloads, payloads);
    }

    // Without a protocol line the messages are read all the same; a message that is an id is one.
    AtmosphereReader plain;
    auto parts = plain.read(fmt::format("36|{}{}", kId, tracked("X")));
    ASSERT_THAT(parts, IsOk());
    EXPECT_EQ(parts->tracking_id, std::string(kId));
    EXPECT_TRUE(parts->payloads.empty());  // "X", the default padding
}

TEST(AtmosphereFraming, LengthsThatCannotBeRightStopTheReader) {
    struct Case {
        const char* name;
        std::string frame;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"JSON without a length", R"({"type":"QUOTE"})",
         R"(the push channel sent a message length that is not a number: "{"type":"QUOTE"}")"},
        {"a length that is not digits", "1x|abc",
         R"(the push channel sent a message length that is not a number: "1x")"},
        {"a length past the bound", "1025|" + std::string(10, 'a'),
         "the push channel announced a message of 1025 characters, more than the 1024 bytes taken"},
        {"too many digits", "0000000000001|a",
         R"(the push channel sent a message length that is not a number: "0000000000001")"},
        {"a length ending inside a surrogate pair", "1|\xF0\x9F\x9A\x80",
         "the push channel's message of 1 characters ends inside a character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtmosphereReader reader(1024);
        auto parts = reader.read(c.frame);
        ASSERT_FALSE(parts.has_value());
        EXPECT_EQ(parts.error(), Error::websocket(c.error));
        // Nothing after a broken frame is read: the next message could not be found.
        EXPECT_FALSE(reader.read("3|abc").has_value());
    }

    // A message that keeps coming past the bound is cut off too, not held for ever.
    AtmosphereReader reader(1024);
    ASSERT_THAT(reader.read("1000|" + std::string(600, 'a')), IsOk());
    EXPECT_EQ(reader.pending_bytes(), 605u);
    auto over = reader.read(std::string(600, 'b'));
    EXPECT_FALSE(over.has_value());
}

TEST(AtmosphereParse, EnvelopesDecodeAndOthersAreDropped) {
    const std::string quote = R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5,"ask":1.75}]})";
    // A "|" inside the text stays in it; a message that is no envelope is dropped, the rest kept.
    const std::string reason = R"({"type":"NEWS","body":"a|b"})";
    AtmosphereFrame frame = parse_atmosphere_frame(tracked(reason) + tracked("[1,2]") + tracked(quote));
    ASSERT_EQ(frame.messages.size(), 2u);
    EXPECT_EQ(frame.messages[0].as<DxTradeMessage::Unhandled>().body, Json("a|b"));
    EXPECT_EQ(frame.messages[1].as<DxTradeMessage::Quotes>().quotes.at(0).symbol, "AAPL");
}

std::string frame_lines(diag::Capture::Debug debug) {
    diag::Capture capture(debug);
    (void)parse_atmosphere_frame("1|{3|abc");
    (void)parse_atmosphere_frame(tracked(R"({"type":"SUMMARY","accountId":"A1","body":[]})"));
    return capture.text();
}

TEST(AtmosphereParse, DebugLinesOnlyWithTheSwitch) {
    const std::string out = frame_lines(diag::Capture::Debug::On);
    EXPECT_TRUE(out.starts_with("[ws] Failed to parse envelope: ")) << out;
    EXPECT_NE(out.find(" | raw: {\n[ws] Non-JSON message (3 chars): abc\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("[ws] Got message type=SUMMARY accountId=\"A1\"\n")) << out;
    EXPECT_EQ(frame_lines(diag::Capture::Debug::Off), "");
}

}  // namespace
}  // namespace quillon::dxtrade
