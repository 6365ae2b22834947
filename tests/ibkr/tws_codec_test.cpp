// Byte fixtures for the TWS wire format, request encoders and message decoders.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/support/tws_fixtures.h"
#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"
#include "support/matchers.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::ibkr::tws {
namespace {

using namespace std::string_literals;
using test_support::open_order_fields_164;

// A payload written as its fields: each field followed by a NUL.
std::string fields(std::initializer_list<std::string_view> list) {
    std::string out;
    // An empty string still contributes its NUL, so {"92", "5", ""} becomes "92", NUL, "5", NUL,
    // NUL. That is how the tests spell an empty field that holds its place.
    for (auto f : list) {
        out.append(f);
        out.push_back('\0');
    }
    return out;
}

// Takes an encoder's output apart again, so a request can be compared field by field instead of as
// one byte string. The input must be exactly one frame with no bytes left over.
std::vector<std::string> field_list(std::string_view framed) {
    auto split = split_frames(framed);
    EXPECT_EQ(split.payloads.size(), 1u);
    EXPECT_EQ(split.consumed, framed.size());
    // at(0) throws when there is no payload, so a bad frame ends the test instead of reading past
    // an empty vector.
    auto f = split_fields(split.payloads.at(0));
    EXPECT_THAT(f, IsOk());
    // Copied into owned strings so that the result does not depend on the lifetime of the split or
    // of the framed bytes.
    return std::vector<std::string>(f->begin(), f->end());
}

// Decodes one unframed payload at server version sv and returns the alternative T. The checks are
// EXPECT because gtest's ASSERT macros need a function returning void. On a wrong alternative
// std::get throws, so the caller never goes on with a made-up value.
template <class T>
T decode_as(int sv, std::string_view payload) {
    auto m = decode_message(sv, payload);
    EXPECT_THAT(m, IsOk());
    EXPECT_TRUE(std::holds_alternative<T>(*m));
    return std::get<T>(*m);
}

// ---- Worked example, server version 176 ----

TEST(TwsWire, HandshakeAndStartApiAreTheReferenceBytes) {
    // The four-byte big-endian length covers only the version text, not the "API" marker and its
    // NUL: "v100..176" is 9 characters. The literals carry the s suffix because a plain C string
    // would stop at the first NUL. They are split into pieces because an escape would otherwise
    // swallow the digits after it, as "\x0b" directly followed by "71" would.
    EXPECT_EQ(handshake_bytes(100, 176),
              "API\0"s
              "\x00\x00\x00\x09"s
              "v100..176"s);
    // With equal minimum and maximum the range collapses to the single version "v176", 4
    // characters, with no dots.
    EXPECT_EQ(handshake_bytes(176, 176),
              "API\0"s
              "\x00\x00\x00\x04"s
              "v176"s);
    // The length 0x0b is 11: 3 bytes for "71", 2 for "2", 5 for "2001" and 1 for the empty last
    // field, each counted with its NUL.
    EXPECT_EQ(encode_start_api(2001).value(),
              "\x00\x00\x00\x0b"s
              "71\0"s
              "2\0"s
              "2001\0"s
              "\0"s);
}

// Feeds five messages as one buffer, as a socket read may deliver them, and follows them from
// framing through to typed messages.
TEST(TwsWire, ServerReplyAndStartUpBurstDecode) {
    // Each prefix counts the NULs of its payload but not its own four bytes. The first is 0x1a,
    // 26: 4 bytes for "176" and 22 for the time. Changing any text here means recomputing the
    // prefix before it.
    std::string bytes =
        "\x00\x00\x00\x1a"s
        "176\0"s
        "20250101 12:00:00 EST\0"s
        "\x00\x00\x00\x0f"s
        "15\0"s
        "1\0"s
        "DU1234567\0"s
        "\x00\x00\x00\x06"s
        "9\0"s
        "1\0"s
        "1\0"s
        "\x00\x00\x00\x36"s
        "4\0"s
        "2\0"s
        "-1\0"s
        "2104\0"s
        "Market data farm connection is OK:usfarm\0"s
        "\0"s
        "\x00\x00\x00\x05"s
        "62\0"s
        "1\0"s;
    auto split = split_frames(bytes);
    ASSERT_FALSE(split.error);
    // ASSERT rather than EXPECT, because the lines below index the payloads up to 4.
    ASSERT_EQ(split.payloads.size(), 5u);
    EXPECT_EQ(split.consumed, bytes.size());

    // The server's first reply has no message id in front: its field 0 is the server version. It
    // therefore has its own decoder, and only the payloads after it go through decode_message.
    auto hello = decode_server_hello(split.payloads[0]);
    ASSERT_THAT(hello, IsOk());
    EXPECT_EQ(hello->server_version, 176);
    EXPECT_EQ(hello->connection_time, "20250101 12:00:00 EST");

    EXPECT_EQ(decode_as<ManagedAccounts>(176, split.payloads[1]).accounts, std::vector<std::string>{"DU1234567"});
    EXPECT_EQ(decode_as<NextValidId>(176, split.payloads[2]).order_id, 1);
    auto notice = decode_as<ErrorNotice>(176, split.payloads[3]);
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // macro argument separators. The notice has an empty sixth field, which gives the empty last
    // member.
    EXPECT_EQ(notice, (ErrorNotice{-1, 2104, "Market data farm connection is OK:usfarm", ""}));
    // The message has no content to compare, so the checks inside decode_as are the whole test.
    decode_as<PositionEnd>(176, split.payloads[4]);
}

TEST(TwsWire, PositionFixtureDecodes) {
    std::string bytes =
        "\x00\x00\x00\x43"s
        "61\0"s
        "3\0"s
        "DU1234567\0"s
        "265598\0"s
        "AAPL\0"s
        "STK\0"s
        "\0"s
        "0\0"s
        "\0"s
        "\0"s
        "NASDAQ\0"s
        "USD\0"s
        "AAPL\0"s
        "NMS\0"s
        "100\0"s
        "150.25\0"s;
    // Guards the hand-written fixture itself: the prefix 0x43 announces 67 payload bytes, and 4
    // more for the prefix make 71.
    ASSERT_EQ(bytes.size(), 71u);
    auto split = split_frames(bytes);
    ASSERT_EQ(split.payloads.size(), 1u);
    auto p = decode_as<Position>(176, split.payloads[0]);
    // The empty fields in the middle of the fixture must be counted like the others. Losing one
    // would move the exchange, currency and trading class checked below.
    EXPECT_EQ(p.account, "DU1234567");
    EXPECT_EQ(p.contract.con_id, 265598);
    EXPECT_EQ(p.contract.symbol, "AAPL");
    EXPECT_EQ(p.contract.sec_type, "STK");
    EXPECT_EQ(p.contract.strike, 0.0);
    EXPECT_EQ(p.contract.exchange, "NASDAQ");
    EXPECT_EQ(p.contract.currency, "USD");
    EXPECT_EQ(p.contract.local_symbol, "AAPL");
    EXPECT_EQ(p.contract.trading_class, "NMS");
    EXPECT_EQ(p.position, 100);
    // Exact comparison is fine here because 150.25 has an exact binary form.
    EXPECT_EQ(p.avg_cost, 150.25);
}

// ---- Framing ----

TEST(TwsWire, PartialFramesWaitForMoreBytes) {
    // The first frame is 9 bytes, 4 of prefix and 5 of payload, and the second is 10, so the
    // stream is 19 bytes long.
    std::string one = frame(fields({"62", "1"}));
    std::string two = frame(fields({"9", "1", "7"}));
    std::string stream = one + two;
    // Cuts the stream at every position, both ends included, so a break inside a length prefix is
    // covered as well as one inside a payload.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        auto split = split_frames(std::string_view(stream).substr(0, cut));
        ASSERT_FALSE(split.error);
        // Cuts 0 to 8 give no payload, 9 to 18 give one, and only 19 gives both.
        size_t expect = cut < one.size() ? 0 : (cut < stream.size() ? 1 : 2);
        EXPECT_EQ(split.payloads.size(), expect) << "cut " << cut;
        // consumed stops at the end of the last complete frame. A caller can drop that many bytes
        // and keep the rest until more arrive.
        EXPECT_EQ(split.consumed, expect == 0 ? 0 : (expect == 1 ? one.size() : stream.size()));
    }
}

TEST(TwsWire, BrokenFramesAndPayloadsAreErrors) {
    // 16 MiB is the default limit: a prefix of exactly that much waits for its payload, one byte
    // more is an error at once; a smaller limit is taken as given.
    auto at_limit = split_frames(
        "\x01\x00\x00\x00"s
        "x"s);
    EXPECT_FALSE(at_limit.error);
    // The prefix 0x01000000 is 16777216. With only one payload byte present nothing is consumed,
    // so the prefix will be read again on the next attempt.
    EXPECT_EQ(at_limit.consumed, 0u);
    auto oversize = split_frames(
        "\x01\x00\x00\x01"s
        "x"s);
    // The error comes from the prefix alone. Waiting for the payload first would mean buffering as
    // much as the peer cares to announce.
    ASSERT_TRUE(oversize.error);
    EXPECT_EQ(oversize.error->kind(), Error::Kind::Io);
    EXPECT_EQ(oversize.error->message(), "message of 16777217 bytes from TWS exceeds the limit of 16777216 bytes");
    // The limit is inclusive and counts payload bytes without the prefix: 4 bytes pass a limit of
    // 4 and 5 do not. The texts hold no NUL, which framing does not mind, since only the field
    // level looks for terminators.
    auto small = split_frames(frame("1234") + frame("12345"), 4);
    EXPECT_EQ(small.payloads.size(), 1u);
    ASSERT_TRUE(small.error);
    EXPECT_EQ(small.error->message(), "message of 5 bytes from TWS exceeds the limit of 4 bytes");
    // Frames before the broken one are still handed out.
    auto mixed = split_frames(frame(fields({"62", "1"})) + "\xff\xff\xff\xff"s);
    // Payloads and error can be set together, so a caller has to look at both: an error does not
    // mean there is nothing to process.
    EXPECT_EQ(mixed.payloads.size(), 1u);
    EXPECT_TRUE(mixed.error);

    // The last field "1" lacks its NUL. The s suffix on the second literal applies to the joined
    // whole, so the NUL after "62" is kept in the payload.
    auto no_nul = decode_message(176,
                                 "62\0"
                                 "1"s);
    ASSERT_FALSE(no_nul.has_value());
    EXPECT_EQ(no_nul.error().message(), "bad message from TWS: payload does not end with a NUL");
    // The message id is parsed before a layout can be chosen, so this error names no message type,
    // unlike the two below.
    auto bad_id = decode_message(176, fields({"x9", "1"}));
    ASSERT_FALSE(bad_id.has_value());
    EXPECT_EQ(bad_id.error().message(), "bad message from TWS: message id \"x9\" is not a number");
    auto bad_int = decode_message(176, fields({"9", "1", "12a"}));
    ASSERT_FALSE(bad_int.has_value());
    // Field numbers in errors count from 0 with the message id as field 0, so "12a" is field 2.
    // The number must fill the whole field: the leading 12 is not accepted on its own.
    EXPECT_EQ(bad_int.error().message(),
              "bad nextValidId message from TWS: field 2 (orderId) is not a 32-bit integer: \"12a\"");
    auto short_msg = decode_message(176, fields({"63", "1", "9001", "DU1"}));
    ASSERT_FALSE(short_msg.has_value());
    // The payload ends after field 3, "DU1", so the first field the decoder misses is number 4.
    EXPECT_EQ(short_msg.error().message(), "bad accountSummary message from TWS: field 4 (tag) is missing");
    // An id without a message type of its own is not an error. It decodes to Unhandled, which
    // keeps the id, so such traffic does not break the stream.
    EXPECT_EQ(decode_as<Unhandled>(176, fields({"1", "6", "1", "2", "150.0"})).message_id, 1);
}

TEST(TwsWire, UnsetMarkersAndNumberForms) {
    // pnl: max double in both spellings and empty are unset.
    auto p = decode_as<PnL>(176, fields({"94", "9003", "1.7976931348623157E308", "-12.5", ""}));
    // The three values after the request id are read separately: an unset one leaves its own
    // member empty and does not disturb its neighbours.
    EXPECT_EQ(p, (PnL{9003, std::nullopt, -12.5, std::nullopt}));
    p = decode_as<PnL>(176, fields({"94", "9003", "10", "1.7976931348623157e+308", "1.0E-4"}));
    EXPECT_EQ(p, (PnL{9003, 10.0, std::nullopt, 0.0001}));
    // Quantities with thousands separators; an empty plain number is 0.
    auto s = decode_as<OrderStatus>(
        176, fields({"3", "42", "Submitted", "1,000", "", "0.0", "1234567890123", "0", "", "2001", "", "0"}));
    // The separator is accepted for quantities only as a rule of that reader: the plain double
    // reader rejects "1,5" in the test below.
    EXPECT_EQ(s.filled, 1000);
    EXPECT_EQ(s.remaining, 0);
    // The value is above the 32-bit range, so this fails if the id is ever read or stored as an
    // int32_t.
    EXPECT_EQ(s.perm_id, 1234567890123);
    EXPECT_EQ(s.client_id, 2001);
}

// Numbers are read with the rules of std::from_chars over the whole field (a leading '+' allowed
// for doubles), whichever way the reader takes to get there: the same value to the bit, or an
// error where from_chars has none.
TEST(TwsWire, NumbersReadAsFromCharsReadsThem) {
    // The reference the reader is measured against. It removes one leading '+', which from_chars
    // itself does not accept, and then demands that the whole text is used. As a result "+-1.5" is
    // a valid -1.5, while "--1", "1.2.3" and "0x10" have no value.
    auto from_chars_double = [](std::string_view t) -> std::optional<double> {
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        double v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
        return v;
    };
    // The texts sit around the limits of what a shortcut for short decimals could read exactly: 15
    // and 16 digits, long fractions and many leading zeros. 9007199254740993 is 2^53 + 1, which no
    // double holds, so it must round as from_chars rounds it. "1e400" is out of range and must
    // fail, while "inf" and "nan" are values to from_chars.
    for (std::string_view text : {"0",
                                  "-0",
                                  "5",
                                  "1.",
                                  ".5",
                                  "-.5",
                                  "150.25",
                                  "0.1",
                                  "0.3",
                                  "-12.5",
                                  "+1.5",
                                  "+-1.5",
                                  "--1",
                                  "1.2.3",
                                  "1e5",
                                  "1.5E-3",
                                  "0.0001",
                                  "123456789012345",
                                  "1234567890123456",
                                  "9007199254740993",
                                  "1.000000000000001",
                                  "0.123456789012345",
                                  "0.30000000000000004",
                                  "999999999999999.9",
                                  "00000000000000001.5",
                                  "-99999.99999",
                                  "1.7976931348623157E308",
                                  "1e400",
                                  "abc",
                                  "1 ",
                                  " 1",
                                  "0x10",
                                  "inf",
                                  "nan",
                                  "1,5"}) {
        // Names the text in every failure below, since the same lines run for each entry.
        SCOPED_TRACE(std::string(text));
        std::string payload = std::string(text) + '\0';
        FieldReader r(payload, "test");
        double got = r.dbl("value");
        auto want = from_chars_double(text);
        // Checks that both sides agree on whether the text is a number at all. The value means
        // something only when both accept it.
        ASSERT_EQ(!r.error(), want.has_value());
        if (want) {
            // Comparing bits tells -0 from 0, which == calls equal, and lets the NaN case match,
            // which == never would.
            EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(*want));
        }
    }
    // The parameter v does two jobs: its type selects the width to parse, and its storage receives
    // the result. No '+' is removed here, so "+5" is an error for integers although "+1.5" is fine
    // for doubles.
    auto from_chars_int = [](std::string_view t, auto v) -> std::optional<decltype(v)> {
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
        return v;
    };
    // Holds the last value inside and the first outside of both widths on both sides of zero.
    // 2147483648, for example, must fail as 32-bit and succeed as 64-bit, and 9223372036854775808
    // must fail as both.
    for (std::string_view text : {"0",
                                  "-0",
                                  "007",
                                  "42",
                                  "-1",
                                  "2147483647",
                                  "2147483648",
                                  "-2147483648",
                                  "-2147483649",
                                  "123456789012345678",
                                  "-123456789012345678",
                                  "1234567890123456789",
                                  "9223372036854775807",
                                  "9223372036854775808",
                                  "-9223372036854775808",
                                  "-9223372036854775809",
                                  "99999999999999999999",
                                  "+5",
                                  "-",
                                  "1.0",
                                  "12a",
                                  "1 "}) {
        SCOPED_TRACE(std::string(text));
        std::string payload = std::string(text) + '\0' + std::string(text) + '\0';
        FieldReader r(payload, "test");
        int32_t got32 = r.i32("small");
        auto want32 = from_chars_int(text, int32_t{});
        EXPECT_EQ(!r.error(), want32.has_value());
        if (want32) {
            EXPECT_EQ(got32, *want32);
        }
        // A second reader starts again at the first field and without an error. Text that is too
        // large for 32 bits has already put the first reader into its error state.
        FieldReader r64(payload, "test");
        int64_t got64 = r64.i64("large");
        auto want64 = from_chars_int(text, int64_t{});
        EXPECT_EQ(!r64.error(), want64.has_value());
        if (want64) {
            EXPECT_EQ(got64, *want64);
        }
    }
}

// Fields of every length up to a few words, so that each NUL position within a word is found.
TEST(TwsWire, FieldReaderFindsEveryFieldEnd) {
    std::string payload;
    std::vector<std::string> want;
    // Lengths 0 to 20 give 21 fields, each filled with its own letter, so a field cut at the wrong
    // place differs in content as well as in length.
    for (size_t n = 0; n <= 20; ++n) {
        want.push_back(std::string(n, static_cast<char>('a' + n)));
        payload += want.back() + '\0';
    }
    // Bytes with the high bit set next to the NUL must not count as a NUL.
    want.push_back("\x80\xff\x01");
    payload += want.back() + '\0';
    FieldReader r(payload, "test");
    for (const auto& w : want) EXPECT_EQ(r.view("field"), w);
    // Reading the last field brings the reader to the end without an error; the error appears only
    // when one more field is asked for.
    EXPECT_TRUE(r.at_end());
    EXPECT_FALSE(r.error());
    r.view("past the end");
    ASSERT_TRUE(r.error());
    // The 21 letter fields and the one with high bytes are numbers 0 to 21, so the missing one is
    // 22. The name in parentheses is the one passed to view().
    EXPECT_EQ(r.error()->message(), "bad test message from TWS: field 22 (past the end) is missing");
    auto split = split_fields(payload);
    ASSERT_THAT(split, IsOk());
    // split_fields must agree with the reader. The empty first field counts, and the final NUL
    // closes the last field without opening another empty one.
    EXPECT_EQ(std::vector<std::string>(split->begin(), split->end()), want);
}

TEST(TwsWire, UnicodeEscapesAndOutgoingText) {
    // The hex digits are accepted in either case, and the result is UTF-8: code point e9 becomes
    // the two bytes c3 a9.
    EXPECT_EQ(unescape_unicode("Soci\\u00e9t\\u00e9 G\\u00E9n\\u00e9rale"),
              "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale");
    // Two surrogate escapes form one character: d83d and de00 combine to code point 1f600, which
    // is four bytes in UTF-8. Encoding each half on its own would give invalid UTF-8.
    EXPECT_EQ(unescape_unicode("\\ud83d\\ude00 \\u20ac"), "\xf0\x9f\x98\x80 \xe2\x82\xac");
    // A backslash and u without four hex digits after them are left as they are, so ordinary text
    // such as a path comes through unchanged.
    EXPECT_EQ(unescape_unicode("C:\\users \\u12 \\uZZZZ"), "C:\\users \\u12 \\uZZZZ");

    // Outgoing text is not escaped in return. Bytes outside printable ASCII are refused, and the
    // error names the first of them, with kind Config rather than the Io used for a broken
    // incoming frame.
    auto bad = encode_req_matching_symbols(9001, "Soci\xc3\xa9t\xc3\xa9");
    ASSERT_THAT(bad, HasError(Error::Kind::Config,
                              "text for TWS must be printable ASCII, got byte 0xc3 in \"Soci\xc3\xa9t\xc3\xa9\""));
    // A NUL inside a value would end the field early and shift every field after it, so it must be
    // refused before anything is sent.
    auto nul = encode_req_pnl(9001, "DU1\0x"s, "");
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind(), Error::Kind::Config);
}

// ---- Requests ----

TEST(TwsRequests, SimpleRequestsAreExactBytes) {
    // Pairs an encoder's result with the payload it should hold. The expected side is unframed,
    // and the loop below frames it before comparing.
    struct Case {
        Result<std::string> bytes;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({encode_req_ids(), fields({"8", "1", "1"})});
    cases.push_back({encode_req_managed_accts(), fields({"17", "1"})});
    cases.push_back({encode_req_account_summary(1073741824, "All", "NetLiquidation,$LEDGER:ALL"),
                     fields({"62", "1", "1073741824", "All", "NetLiquidation,$LEDGER:ALL"})});
    cases.push_back({encode_cancel_account_summary(7), fields({"63", "1", "7"})});
    cases.push_back({encode_req_positions(), fields({"61", "1"})});
    cases.push_back({encode_cancel_positions(), fields({"64", "1"})});
    cases.push_back({encode_req_all_open_orders(), fields({"16", "1"})});
    // These requests carry no version field after the message id, unlike the ones above: the
    // request id follows directly. The empty last argument is still written as a field.
    cases.push_back({encode_req_pnl(5, "DU1234567", ""), fields({"92", "5", "DU1234567", ""})});
    cases.push_back({encode_cancel_pnl(5), fields({"93", "5"})});
    cases.push_back({encode_req_matching_symbols(6, "app"), fields({"81", "6", "app"})});
    // From 168 to 169 the cancel request gains one empty field at the end, and the two versions
    // pin that boundary.
    cases.push_back({encode_cancel_order(168, 42), fields({"4", "1", "42"})});
    cases.push_back({encode_cancel_order(169, 42), fields({"4", "1", "42", ""})});
    for (size_t i = 0; i < cases.size(); ++i) {
        // Must be an ASSERT, since the next line dereferences the result.
        ASSERT_THAT(cases[i].bytes, IsOk()) << i;
        EXPECT_EQ(*cases[i].bytes, frame(cases[i].expected)) << "case " << i;
    }
}

TEST(TwsRequests, ContractDetailsRequestFollowsTheVersion) {
    Contract c;
    c.symbol = "AAPL";
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    // Contract members left at their defaults still take up their places, mostly as empty fields,
    // because the receiver knows a field only by its position.
    std::vector<std::string> expected175 = {"9", "8",     "9004", "",    "AAPL", "STK", "",  "", "",
                                            "",  "SMART", "",     "USD", "",     "",    "0", "", ""};
    EXPECT_EQ(field_list(encode_req_contract_details(175, 9004, c).value()), expected175);
    // Version 176 adds one field at the end and changes nothing before it, so the list is derived
    // from the older one instead of being typed again.
    auto expected176 = expected175;
    expected176.push_back("");  // issuerId
    EXPECT_EQ(field_list(encode_req_contract_details(176, 9004, c).value()), expected176);
}

// Our simple stock order: BUY 100 AAPL LMT 150.25 GTC for DU1234567.
TEST(TwsRequests, PlaceOrderWritesEveryFieldForEachVersion) {
    Contract c;
    c.symbol = "AAPL";
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    Order o;
    o.action = "BUY";
    o.total_quantity = 100;
    o.order_type = "LMT";
    o.lmt_price = 150.25;
    o.tif = "GTC";
    o.account = "DU1234567";

    // The order id comes from the argument, 45, not from the Order. The numbers beside the rows
    // are field positions, and the market order checks below rely on them: 16 is the action, 18
    // the type, 19 the limit price and 21 the time in force.
    const std::vector<std::string> at164 = {
        "3",   "45",                                                                               // 0-1
        "",    "AAPL", "STK", "",       "",  "",    "",  "SMART",     "",  "USD", "", "", "", "",  // 2-15 contract
        "BUY", "100",  "LMT", "150.25", "",  "GTC", "",  "DU1234567", "",  "0",                    // 16-25
        "",    "1",    "0",   "0",      "0", "",    "0", "0",         "0", "",                     // 26-35
        "",    "",     "",    "",       "",  "",    "",  "",          "0", "",                     // 36-45
        "-1",  "0",    "",    "",       "0", "",    "",  "0",         "0", "",                     // 46-55
        "0",   "",     "",    "",       "",  "",    "0", "",          "",  "",                     // 56-65
        "",    "0",    "",    "",       "",  "",    "",  "",          "",  "",                     // 66-75
        "",    "",     "0",   "",       "",  "0",   "0", "",          "",  "0",                    // 76-85
        "",    "0",    "0",   "0",      "0", "",    "",  "",          "",  "",                     // 86-95
        "",    "0",    "",    "",       "",  "",    "",  "",          "",  "",                     // 96-105
        "0",   "0",    "0",   "",       "",  "",    "0",                                           // 106-112
    };
    // Checks the typed table before it is used, so a slip in a row shows up here as a wrong count
    // and not as a confusing mismatch against the encoder.
    ASSERT_EQ(at164.size(), 113u);
    EXPECT_EQ(field_list(encode_place_order(164, 45, c, o).value()), at164);
    // Each newer layout tested here is the previous one plus an empty field at the end: 113 fields
    // at 164, 114 at 166 and 115 at 176.
    auto at166 = at164;
    at166.push_back("");
    EXPECT_EQ(field_list(encode_place_order(166, 45, c, o).value()), at166);
    auto at176 = at166;
    at176.push_back("");
    EXPECT_EQ(field_list(encode_place_order(176, 45, c, o).value()), at176);

    // A market order: no limit price; DAY; SELL.
    o.order_type = "MKT";
    // An unset price is written as an empty field 19, not left out. The time in force therefore
    // stays at 21 and the count at 115.
    o.lmt_price.reset();
    o.tif = "DAY";
    o.action = "SELL";
    auto mkt = field_list(encode_place_order(176, 46, c, o).value());
    EXPECT_EQ(mkt[1], "46");
    EXPECT_EQ(mkt[16], "SELL");
    EXPECT_EQ(mkt[18], "MKT");
    EXPECT_EQ(mkt[19], "");
    EXPECT_EQ(mkt[21], "DAY");
    EXPECT_EQ(mkt.size(), 115u);

    // A quantity that is not finite has no form on the wire, so the encoder returns an error in
    // place of bytes.
    o.total_quantity = std::nan("");
    auto nan_qty = encode_place_order(176, 47, c, o);
    ASSERT_FALSE(nan_qty.has_value());
    EXPECT_EQ(nan_qty.error().message(), "number for TWS must be finite, got nan");
    // Put back to a valid number so that the refusal below can come only from the order type.
    o.total_quantity = 100;

    o.order_type = "PEG BENCH";
    auto refused = encode_place_order(176, 47, c, o);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), Error::Kind::Config);
}

// ---- openOrder ----

std::string join(const std::vector<std::string>& list) {
    // Gives the same wire form as fields(), but from a vector, so that a test can append, replace
    // or drop entries before encoding them.
    std::string out;
    for (const auto& f : list) {
        out += f;
        out.push_back('\0');
    }
    return out;
}

// The expectations shared by every version of the plain fixture: the layouts differ, but the
// decoded order must not. gtest reports a failure at the line in this helper, not at the call.
void expect_plain_open_order(const OpenOrder& oo) {
    EXPECT_EQ(oo.order_id, 42);
    // The id arrives once in the message but must be found both on the message and on the order
    // inside it.
    EXPECT_EQ(oo.order.order_id, 42);
    EXPECT_EQ(oo.contract.con_id, 265598);
    EXPECT_EQ(oo.contract.symbol, "AAPL");
    EXPECT_EQ(oo.contract.right, "?");
    EXPECT_EQ(oo.contract.trading_class, "NMS");
    EXPECT_EQ(oo.order.action, "BUY");
    EXPECT_EQ(oo.order.total_quantity, 100);
    EXPECT_EQ(oo.order.order_type, "LMT");
    EXPECT_EQ(oo.order.lmt_price, 150.25);
    // A zero on the wire is a value and decodes as 0.0. It must stay distinct from an unset field,
    // which gives nullopt as for the display size below.
    EXPECT_EQ(oo.order.aux_price, 0.0);
    EXPECT_EQ(oo.order.tif, "GTC");
    EXPECT_EQ(oo.order.account, "DU1234567");
    EXPECT_EQ(oo.order.client_id, 2001);
    EXPECT_EQ(oo.order.perm_id, 1234567890);
    EXPECT_EQ(oo.order.display_size, std::nullopt);
    EXPECT_EQ(oo.order.oca_type, 3);
    EXPECT_EQ(oo.order.clearing_intent, "IB");
    EXPECT_EQ(oo.order.adjusted_order_type, "None");
    EXPECT_EQ(oo.order.cash_qty, 0.0);
    EXPECT_EQ(oo.state.status, "Submitted");
    EXPECT_EQ(oo.state.commission, std::nullopt);
    EXPECT_EQ(oo.state.max_commission, std::nullopt);
}

TEST(TwsOpenOrder, DecodesAtTheLowestAndHighestVersion) {
    auto f164 = open_order_fields_164();
    ASSERT_EQ(f164.size(), 131u);
    expect_plain_open_order(decode_as<OpenOrder>(164, join(f164)));
    // The same 131 fields must decode at 169 as well, which shows that the layout is still the one
    // of 164 there.
    expect_plain_open_order(decode_as<OpenOrder>(169, join(f164)));

    auto f176 = f164;
    for (const char* f : {"", "", "", "", ""}) f176.push_back(f);  // minTradeQty .. midOffsetAtHalf
    // The first of the five added fields, at index 131, gets the largest 32-bit integer. That is
    // the unset marker for integers, so the member must come out empty and not as 2147483647.
    f176[f176.size() - 5] = "2147483647";
    ASSERT_EQ(f176.size(), 136u);
    auto oo = decode_as<OpenOrder>(176, join(f176));
    expect_plain_open_order(oo);
    EXPECT_EQ(oo.order.min_trade_qty, std::nullopt);

    // Each layout read at the other version is short or its fields shift: never silently accepted
    // as the short one.
    auto short_read = decode_message(170, join(f164));
    ASSERT_FALSE(short_read.has_value());
    // The fixture's fields are numbered 0 to 130, so the first one that version 170 expects beyond
    // them is 131.
    EXPECT_EQ(short_read.error().message(), "bad openOrder message from TWS: field 131 (minTradeQty) is missing");
}

// Some fields of this message announce how many others follow. This builds a message in which such
// groups are present and then reads values placed behind them, which come out right only if every
// group was given its proper length.
TEST(TwsOpenOrder, OptionalGroupsMoveTheFollowingFields) {
    auto base = open_order_fields_164();
    // Without G1 (empty deltaNeutralOrderType), with one combo leg, one smart routing param,
    // scale fields, a hedge param, a delta-neutral contract, algo params and one condition.
    std::vector<std::string> f(base.begin(), base.begin() + 62);
    // The copied part is fields 0 to 61, so this is field 62. Being empty, it tells the decoder
    // that the group depending on it is absent, and the next group follows straight after the
    // price.
    f.push_back("");  // deltaNeutralOrderType
    f.push_back("");  // deltaNeutralAuxPrice
    for (const char* x : {"0", "0", "", "", "", "", "combo"}) f.push_back(x);
    // The leading "1" is the number of legs, and the eight values after it are that leg.
    for (const char* x : {"1", "111", "1", "BUY", "SMART", "0", "0", "", "-1"}) f.push_back(x);  // 1 leg
    for (const char* x : {"1", "1.5"}) f.push_back(x);                                           // order leg price
    // A count again, here followed by a name and a value for each parameter.
    for (const char* x : {"1", "NonGuaranteed", "1"}) f.push_back(x);                            // smart param
    for (const char* x : {"100", "50", "0.05", "", "", "", "0", "", "", "0"}) f.push_back(x);    // scale + G5
    for (const char* x : {"D", "0.5"}) f.push_back(x);                                           // hedge
    for (const char* x : {"0", "", "IB", "0"}) f.push_back(x);
    // The leading "1" is a flag for presence, and the three values of the contract follow it.
    for (const char* x : {"1", "12345", "0.5", "101.5"}) f.push_back(x);                   // dn contract
    // The strategy name comes first, then the number of parameters, then one name and value pair.
    for (const char* x : {"Adaptive", "1", "adaptivePriority", "Normal"}) f.push_back(x);  // algo
    for (const char* x : {"0", "0", "PreSubmitted", "", "", "", "", "", "", "", "", "", "1.7976931348623157E308", "",
                          "", "", "warn", "0", "0"})
        f.push_back(x);
    // The first "1" is the number of conditions and the second is the type of the condition. The
    // type decides how many fields belong to it.
    for (const char* x : {"1", "1", "a", "1", "150.5", "265598", "SMART", "0", "0", "1"}) f.push_back(x);  // condition
    for (const char* x : {"None", "", "", "", "", "", "", "0", "", "", "", "", "1", "0", "0", "0", "", "", "0"})
        f.push_back(x);
    auto oo = decode_as<OpenOrder>(164, join(f));
    // The values checked are spread over the message. The status and warning lie behind the legs,
    // hedge and algo groups, and the adjusted order type lies behind the condition, so one group
    // of the wrong size shows up as a shifted value in a later check.
    EXPECT_EQ(oo.contract.combo_legs_description, "combo");
    EXPECT_EQ(oo.order.hedge_type, "D");
    EXPECT_EQ(oo.order.algo_strategy, "Adaptive");
    EXPECT_EQ(oo.order.algo_params, (std::vector<std::pair<std::string, std::string>>{{"adaptivePriority", "Normal"}}));
    EXPECT_EQ(oo.state.status, "PreSubmitted");
    EXPECT_EQ(oo.state.warning_text, "warn");
    EXPECT_EQ(oo.order.adjusted_order_type, "None");
    // The field is empty here, so the member is unset. The plain fixture decodes to 0.0 for the
    // same member.
    EXPECT_EQ(oo.order.cash_qty, std::nullopt);

    // A condition type we cannot size is an error, not a guess.
    auto bad = f;
    // Finds the start of the condition by its count, type and "a" and changes only the type. If
    // the pattern were not found the message would stay valid and the assertion below would fail.
    // Adding 2 to i, instead of subtracting it from the size, avoids unsigned wrap-around.
    for (size_t i = 0; i + 2 < bad.size(); ++i) {
        if (bad[i] == "1" && bad[i + 1] == "1" && bad[i + 2] == "a") {
            bad[i + 1] = "9";
            break;
        }
    }
    auto err = decode_message(164, join(bad));
    ASSERT_FALSE(err.has_value());
    // Without a known type the length of the condition is unknown, and so is the position of every
    // field after it.
    EXPECT_EQ(err.error().message(), "bad openOrder message from TWS: unknown order condition type 9");
}

// ---- Other incoming messages ----

TEST(TwsMessages, ErrMsgFormsFollowTheVersion) {
    auto at165 = decode_as<ErrorNotice>(165, fields({"4", "2", "42", "201", "Order rejected - reason:no \\u00e9"}));
    // At 165 the message ends with the text, so the last member is empty. The escape in the text
    // is decoded to UTF-8.
    EXPECT_EQ(at165, (ErrorNotice{42, 201, "Order rejected - reason:no \xc3\xa9", ""}));
    auto at176 = decode_as<ErrorNotice>(176, fields({"4", "2", "42", "201", "Order rejected", "{\"k\":\"\\u00e9\"}"}));
    // At 176 a sixth field follows, and its escapes are decoded as well.
    EXPECT_EQ(at176, (ErrorNotice{42, 201, "Order rejected", "{\"k\":\"\xc3\xa9\"}"}));
    // The second field, the message's own version, selects this form even on a 176 server. It
    // carries only text, so the decoder supplies -1 as id and 0 as code.
    auto old_form = decode_as<ErrorNotice>(176, fields({"4", "1", "something old"}));
    EXPECT_EQ(old_form, (ErrorNotice{-1, 0, "something old", ""}));
}

TEST(TwsMessages, SymbolSamplesGainDescriptionAt176) {
    // The counts are nested: 2 descriptions, each with five contract fields and then its own count
    // of derivative types. The first has 2, "OPT" and "WAR"; the second has 0 and ends right
    // there.
    auto at175 = decode_as<SymbolSamples>(175, fields({"79", "9005", "2", "265598", "AAPL", "STK", "NASDAQ", "USD", "2",
                                                       "OPT", "WAR", "38708077", "APC", "STK", "IBIS", "EUR", "0"}));
    EXPECT_EQ(at175.req_id, 9005);
    ASSERT_EQ(at175.descriptions.size(), 2u);
    EXPECT_EQ(at175.descriptions[0].contract.con_id, 265598);
    EXPECT_EQ(at175.descriptions[0].contract.primary_exchange, "NASDAQ");
    EXPECT_EQ(at175.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
    EXPECT_EQ(at175.descriptions[1].contract.symbol, "APC");
    EXPECT_EQ(at175.descriptions[1].contract.currency, "EUR");

    auto at176 = decode_as<SymbolSamples>(
        176, fields({"79", "9005", "1", "265598", "AAPL", "STK", "NASDAQ", "USD", "0", "APPLE INC", "e1"}));
    ASSERT_EQ(at176.descriptions.size(), 1u);
    // The two added fields belong to each description and come after its derivative types, which
    // number 0 here. "APPLE INC" therefore follows the count directly.
    EXPECT_EQ(at176.descriptions[0].contract.description, "APPLE INC");
    EXPECT_EQ(at176.descriptions[0].contract.issuer_id, "e1");

    auto none = decode_as<SymbolSamples>(176, fields({"79", "9005", "0"}));
    EXPECT_TRUE(none.descriptions.empty());
}

TEST(TwsMessages, ContractDetailsDecodeEveryField) {
    std::vector<std::string> f = {"10",
                                  "9004",
                                  "AAPL",
                                  "STK",
                                  "20250321 16:00 US/Eastern",
                                  "0",
                                  "",
                                  "SMART",
                                  "USD",
                                  "AAPL",
                                  "NMS",
                                  "NMS",
                                  "265598",
                                  "0.01",
                                  "",
                                  "ACTIVETIM,AD,LMT,MKT",
                                  "SMART,AMEX,NASDAQ",
                                  "1",
                                  "0",
                                  "APPLE INC \\u00e9",
                                  "NASDAQ",
                                  "",
                                  "Technology",
                                  "Computers",
                                  "Computers",
                                  "US/Eastern",
                                  "20250101:0400-20250101:2000;20250102:CLOSED",
                                  "20250101:0930-20250101:1600",
                                  "",
                                  "",
                                  "1",
                                  "ISIN",
                                  "US0378331005",
                                  "1",
                                  "",
                                  "",
                                  "26,26",
                                  "",
                                  "COMMON",
                                  "0.0001",
                                  "0.0001",
                                  "100"};
    // Field 41 is the last one, and the short message below depends on this count.
    ASSERT_EQ(f.size(), 42u);
    auto m = decode_as<ContractDetailsMsg>(176, join(f));
    const ContractDetails& d = m.details;
    EXPECT_EQ(m.req_id, 9004);
    EXPECT_EQ(d.contract.symbol, "AAPL");
    // One wire field, "20250321 16:00 US/Eastern", fills two members: the date goes to the
    // contract and the time to the details.
    EXPECT_EQ(d.contract.last_trade_date_or_contract_month, "20250321");
    EXPECT_EQ(d.last_trade_time, "16:00");
    EXPECT_EQ(d.contract.con_id, 265598);
    EXPECT_EQ(d.contract.exchange, "SMART");
    EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
    EXPECT_EQ(d.contract.multiplier, "");
    EXPECT_EQ(d.market_name, "NMS");
    EXPECT_EQ(d.min_tick, 0.01);
    EXPECT_EQ(d.long_name, "APPLE INC \xc3\xa9");
    EXPECT_EQ(d.industry, "Technology");
    EXPECT_EQ(d.time_zone_id, "US/Eastern");
    // The details keep the hours as the text received. Splitting at ';' is a separate step done by
    // trading_hours_entries.
    EXPECT_EQ(trading_hours_entries(d.trading_hours),
              (std::vector<std::string>{"20250101:0400-20250101:2000", "20250102:CLOSED"}));
    // Empty means unset for this number, while the empty contract multiplier above is text and
    // simply stays empty.
    EXPECT_EQ(d.ev_multiplier, std::nullopt);
    // Decoded from a count of 1 followed by a name and a value.
    EXPECT_EQ(d.sec_id_list, (std::vector<std::pair<std::string, std::string>>{{"ISIN", "US0378331005"}}));
    EXPECT_EQ(d.agg_group, 1);
    EXPECT_EQ(d.market_rule_ids, "26,26");
    EXPECT_EQ(d.stock_type, "COMMON");
    EXPECT_EQ(d.min_size, 0.0001);
    EXPECT_EQ(d.suggested_size_increment, 100.0);

    // One field short: an error naming the last field.
    f.pop_back();
    // With the last entry removed, 41 fields remain, numbered 0 to 40.
    auto err = decode_message(176, join(f));
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().message(),
              "bad contractDetails message from TWS: field 41 (suggestedSizeIncrement) is missing");

    EXPECT_EQ(decode_as<ContractDetailsEnd>(176, fields({"52", "1", "9004"})).req_id, 9004);
    EXPECT_TRUE(trading_hours_entries("").empty());
    // Empty entries are dropped wherever they stand, at the start, doubled in the middle or at the
    // end.
    EXPECT_EQ(trading_hours_entries(";a;;b;"), (std::vector<std::string>{"a", "b"}));
}

TEST(TwsMessages, AccountSummaryAndOrderTrafficDecode) {
    auto row = decode_as<AccountSummaryRow>(
        176, fields({"63", "1", "9001", "DU1234567", "NetLiquidation", "100000.00", "USD"}));
    // The amount stays text, "100000.00", exactly as received, with both decimals.
    EXPECT_EQ(row, (AccountSummaryRow{9001, "DU1234567", "NetLiquidation", "100000.00", "USD"}));
    EXPECT_EQ(decode_as<AccountSummaryEnd>(176, fields({"64", "1", "9001"})).req_id, 9001);
    decode_as<OpenOrderEnd>(176, fields({"53", "1"}));
    // Empty names from doubled or trailing commas are dropped, so each entry left is a real
    // account name.
    EXPECT_EQ(decode_as<ManagedAccounts>(176, fields({"15", "1", "DU1,,DU2,"})).accounts,
              (std::vector<std::string>{"DU1", "DU2"}));
    auto exec = decode_as<OtherOrderMessage>(176, fields({"59", "1", "0001.01", "1.0", "USD", "", "", ""}));
    EXPECT_EQ(exec.message_id, 59);
    // The raw fields are kept in full, with the message id and the version counted among the eight
    // and the empty ones at the end preserved.
    EXPECT_EQ(exec.fields.size(), 8u);
}

}  // namespace
}  // namespace quillon::ibkr::tws
