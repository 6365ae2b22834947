// Atmosphere frames cut into parts: size prefixes, the tracking id, envelopes and what is dropped.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "diag.h"
#include "dxtrade/web/atmosphere.h"

namespace quillon::dxtrade {
namespace {

constexpr std::string_view kId = "3f2b8c1e-9d4a-4b7e-8c21-a0b1c2d3e4f5";
constexpr std::string_view kOtherId = "ABCDEF01-2345-6789-abcd-ef0123456789";
const std::string kQuote = R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5,"ask":1.75}]})";
const std::string kTrade = R"({"type":"TRADE","body":[{"symbol":"MSFT","last":420.0}]})";

struct SplitCase {
    const char* name;
    std::string frame;
    std::optional<std::string> tracking_id;
    std::vector<std::string> payloads;
};

TEST(AtmosphereSplit, PartsOfFrames) {
    const std::string digits36(36, '7');
    const std::vector<SplitCase> cases = {
        {"handshake frame", fmt::format("36|{}|0|X|", kId), std::string(kId), {"X"}},
        {"size prefix and envelope", "63|" + kQuote, std::nullopt, {kQuote}},
        {"two prefixes, two envelopes", fmt::format("63|{}|55|{}", kQuote, kTrade), std::nullopt, {kQuote, kTrade}},
        {"id only once per frame", fmt::format("{}|{}|", kId, kOtherId), std::string(kId), {std::string(kOtherId)}},
        {"36 digits are a number", digits36 + "|" + std::string(kId), std::string(kId), {}},
        {"empty parts", "||12||", std::nullopt, {}},
        {"no separator", "{}", std::nullopt, {"{}"}},
        {"35 characters are no id", std::string(kId.substr(1)), std::nullopt, {std::string(kId.substr(1))}},
        {"a non-hex letter is no id",
         "g" + std::string(kId.substr(1)),
         std::nullopt,
         {"g" + std::string(kId.substr(1))}},
        {"JSON cut at its |", R"(20|{"type":"X","body":"a|b"})", std::nullopt, {R"({"type":"X","body":"a)", R"(b"})"}},
        {"empty frame", "", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        AtmosphereParts parts = split_atmosphere_frame(c.frame);
        std::optional<std::string> id;
        if (parts.tracking_id) id = std::string(*parts.tracking_id);
        EXPECT_EQ(id, c.tracking_id) << c.name;
        EXPECT_EQ(std::vector<std::string>(parts.payloads.begin(), parts.payloads.end()), c.payloads) << c.name;
    }
}

TEST(AtmosphereParse, HandshakeFrameGivesIdAndNoMessage) {
    AtmosphereFrame frame = parse_atmosphere_frame(fmt::format("36|{}|0|X|", kId));
    EXPECT_EQ(frame.tracking_id, std::string(kId));
    EXPECT_TRUE(frame.messages.empty());
}

TEST(AtmosphereParse, EnvelopesDecodeInFrameOrder) {
    AtmosphereFrame one = parse_atmosphere_frame("63|" + kQuote);
    ASSERT_EQ(one.messages.size(), 1u);
    EXPECT_TRUE(one.messages[0].is<DxTradeMessage::Quotes>());
    EXPECT_FALSE(one.tracking_id);

    AtmosphereFrame two = parse_atmosphere_frame(fmt::format("63|{}|55|{}", kQuote, kTrade));
    ASSERT_EQ(two.messages.size(), 2u);
    EXPECT_EQ(two.messages[0].as<DxTradeMessage::Quotes>().quotes.at(0).symbol, "AAPL");
    EXPECT_EQ(two.messages[1].as<DxTradeMessage::Trades>().trades.at(0).symbol, "MSFT");

    // White space around the envelope is allowed.
    EXPECT_EQ(parse_atmosphere_frame("  " + kQuote + "\n").messages.size(), 1u);
}

TEST(AtmosphereParse, BadPartsAreDroppedAndTheRestKept) {
    // A "|" inside the JSON text cuts it; both pieces fail and are dropped, the next envelope survives.
    AtmosphereFrame cut = parse_atmosphere_frame(R"(30|{"type":"NEWS","body":"a|b"}|55|)" + kTrade);
    ASSERT_EQ(cut.messages.size(), 1u);
    EXPECT_TRUE(cut.messages[0].is<DxTradeMessage::Trades>());

    // A second id-shaped part is decoded as JSON, fails and is dropped; the first id stays.
    AtmosphereFrame twice = parse_atmosphere_frame(fmt::format("{}|{}|63|{}", kId, kOtherId, kQuote));
    EXPECT_EQ(twice.tracking_id, std::string(kId));
    ASSERT_EQ(twice.messages.size(), 1u);

    // Not an envelope: no "type", not an object, trailing text.
    for (const char* bad : {R"({"body":1})", "[1,2]", R"({"type":"QUOTE","body":[]} x)", "{", "abc"})
        EXPECT_TRUE(parse_atmosphere_frame(bad).messages.empty()) << bad;
}

// The "[ws]" lines of the frame parser, captured in-process with debug lines forced on or off.
std::string long_json_part() { return R"({"type":)" + std::string(400, 'x'); }

std::string frame_lines(diag::Capture::Debug debug) {
    diag::Capture capture(debug);
    (void)parse_atmosphere_frame("{|abc|");
    (void)parse_atmosphere_frame(R"(40|{"type":"SUMMARY","accountId":"A1","body":[]})");
    (void)parse_atmosphere_frame(long_json_part() + "|" + std::string(250, 'y'));
    return capture.text();
}

TEST(AtmosphereParse, DebugLinesOnlyWithTheSwitch) {
    std::string out = frame_lines(diag::Capture::Debug::On);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; start < out.size(); start = end + 1) {
        end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 5u) << out;
    // The JSON reader's own text sits between the prefix and " | raw: ".
    EXPECT_TRUE(lines[0].starts_with("[ws] Failed to parse envelope: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" | raw: {")) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("[ws] Failed to parse envelope:  | raw: {").size());
    EXPECT_EQ(lines[1], "[ws] Non-JSON frame part (3 chars): abc");
    EXPECT_EQ(lines[2], R"([ws] Got message type=SUMMARY accountId="A1")");
    EXPECT_EQ(lines[3].substr(lines[3].find(" | raw: ")), " | raw: " + long_json_part().substr(0, 300));
    EXPECT_EQ(lines[4], "[ws] Non-JSON frame part (250 chars): " + std::string(200, 'y'));

    EXPECT_EQ(frame_lines(diag::Capture::Debug::Off), "");
}

}  // namespace
}  // namespace quillon::dxtrade
