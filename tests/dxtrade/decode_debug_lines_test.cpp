// The "[ws]" diagnostic lines of decoding and event mapping, captured in-process.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "diag.h"
#include "dxtrade/types.h"

namespace quillon::dxtrade {
namespace {

// Drives decoding and event mapping with a fixed series of messages and compares the debug lines
// written, one by one and in order. decode_lines runs the series under a capture and splits the
// text into lines; the test calls it with the switch on, then off. Long bodies check where a line
// is cut. The expected list depends on the order of the inputs, so a new input needs its lines at
// the matching place.
std::string long_body() {
    std::string text(250, 'x');
    return fmt::format(R"({{"type":"NEWS","body":"{}"}})", text);
}

// Decodes a set of parts with debug lines forced on or off and returns the lines written.
std::vector<std::string> decode_lines(diag::Capture::Debug debug) {
    // Must exist before the first decode and until the text has been read.
    diag::Capture capture(debug);
    const char* parts[] = {
        R"({"type":"ORDERS","accountId":"ACC","body":[{"quantity":1}]})",
        R"({"type":"ORDERS","body":{"x":1}})",
        R"({"type":"ACCOUNT_SWITCHED","accountId":42,"body":{"accountId":"A1"}})",
        R"({"type":"SHORT_LOCATE_QUOTE","body":{"symbol":"X"}})",
        R"({"type":"SHORT_LOCATE_STATUS","body":{"id":7}})",
        R"({"type":"ACCOUNT_METRICS","body":{}})",
        R"({"type":"POSITIONS","body":[]})",
    };
    for (const char* part : parts) {
        auto m = decode_envelope(part);
        // The events are discarded, but the call is needed: the "Unhandled message" lines are
        // written during this mapping, not during decoding. The QUOTE below stops at into_message
        // and accordingly has no such line.
        if (m) (void)std::move(*m).into_broker_events();
    }
    // The two-step path writes the same decoding lines, without the "Got message" line.
    (void)std::move(*parse_envelope(R"({"type":"QUOTE","body":[{"symbol":"A","bid":"1"}]})")).into_message();
    (void)std::move(*decode_envelope(long_body())).into_broker_events();
    // The body is cut after 200 characters, not bytes: "é" is two bytes.
    std::string accented;
    // 210 characters in 420 bytes, so a cut by bytes would show half as many as a cut by
    // characters.
    for (int i = 0; i < 210; ++i) accented += "\xc3\xa9";
    (void)DxTradeMessage(DxTradeMessage::Unhandled{"X", Json(accented)}).into_broker_events();

    const std::string out = capture.text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            // ASSERT macros return without a value and cannot be used in a function that returns a
            // vector, so the failure is recorded and the loop left by hand.
            ADD_FAILURE() << "unterminated line: " << out.substr(start);
            break;
        }
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(DecodeDebugLines, WrittenOnlyWithTheSwitch) {
    // The opening quote of the JSON string counts as one of the 200 characters, which leaves room
    // for 199 letters. The NEWS line is cut in the same way.
    std::string accented_cut = "\"";
    for (int i = 0; i < 199; ++i) accented_cut += "\xc3\xa9";
    // A trailing '*' marks a line whose end is the JSON reader's own error text.
    std::vector<std::string> want = {
        R"([ws] Got message type=ORDERS accountId="ACC")",
        R"([ws] ORDERS raw body: [{"quantity":1}])",
        R"([ws] Got message type=ORDERS accountId=null)",
        R"([ws] ORDERS raw body: {"x":1})",
        "[ws] Failed to parse ORDERS body: *",
        R"([ws] Unhandled message type=ORDERS body={"x":1})",
        R"([ws] Got message type=ACCOUNT_SWITCHED accountId=42)",
        "[ws] ACCOUNT_SWITCHED to A1",
        R"([ws] Got message type=SHORT_LOCATE_QUOTE accountId=null)",
        R"([ws] SHORT_LOCATE_QUOTE raw body: {"symbol":"X"})",
        "[ws] Failed to convert SHORT_LOCATE_QUOTE body to ShortLocateRequest",
        R"([ws] Unhandled message type=SHORT_LOCATE_QUOTE body={"symbol":"X"})",
        R"([ws] Got message type=SHORT_LOCATE_STATUS accountId=null)",
        R"([ws] SHORT_LOCATE_STATUS raw body: {"id":7})",
        "[ws] Failed to parse SHORT_LOCATE_STATUS body: *",
        R"([ws] Unhandled message type=SHORT_LOCATE_STATUS body={"id":7})",
        R"([ws] Got message type=ACCOUNT_METRICS accountId=null)",
        "[ws] Unhandled message type=ACCOUNT_METRICS body={}",
        R"([ws] Got message type=POSITIONS accountId=null)",
        "[ws] POSITIONS raw body: []",
        "[ws] Failed to parse QUOTE body: *",
        R"([ws] Got message type=NEWS accountId=null)",
        "[ws] Unhandled message type=NEWS body=\"" + std::string(199, 'x'),
        "[ws] Unhandled message type=X body=" + accented_cut,
    };
    auto got = decode_lines(diag::Capture::Debug::On);
    // Stops here if the counts differ, since the loop indexes both lists with the same i. With the
    // switch on, 24 lines are expected.
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The SHORT_LOCATE_QUOTE failure has no star: its body can be read but not converted, and
        // that line has a fixed text.
        if (want[i].back() == '*') {
            std::string prefix = want[i].substr(0, want[i].size() - 1);
            EXPECT_EQ(got[i].substr(0, prefix.size()), prefix) << i;
            // The reader's wording is left open, but it must not be empty.
            EXPECT_GT(got[i].size(), prefix.size()) << "no reader error text in line " << i;
        } else {
            EXPECT_EQ(got[i], want[i]) << i;
        }
    }
    // The same inputs, failures included, must write nothing with the switch off.
    EXPECT_TRUE(decode_lines(diag::Capture::Debug::Off).empty());
}

}  // namespace
}  // namespace quillon::dxtrade
