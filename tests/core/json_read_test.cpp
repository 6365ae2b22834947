// Reading records from broker JSON: absent vs null vs wrong type vs duplicate keys,
// lenient numbers and text-or-number fields.
#include <gtest/gtest.h>

#include "internal/json_reader.h"
#include "json_read.h"
#include "support/matchers.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon {
namespace {

// read_json<T> turns JSON text into one record or into an Error::Json that names the offending
// field. An absent or null field leaves its optional empty, and in the strict fields a wrong type
// fails the whole record. Two kinds of field are more forgiving: an order's quantity becomes empty
// when it is not a number, and ids take any JSON value as text. Nested values that are kept raw
// are stored as one canonical text, and the later tests compare that text with nlohmann's dump.
TEST(OrderJson, EmptyObjectHasEveryFieldAbsent) {
    auto order = read_json<Order>("{}");
    ASSERT_THAT(order, IsOk());
    EXPECT_EQ(*order, Order{});
}

TEST(OrderJson, LenientQuantity) {
    struct Case {
        const char* json;
        std::optional<double> expected;
    };
    // Anything but a JSON number gives an empty quantity and the order still loads, even for "5",
    // which looks like a number. A position treats the same text as an error, as the strict table
    // below shows.
    const Case cases[] = {
        {R"({"quantity": 5})", 5.0},
        {R"({"quantity": 2.5})", 2.5},
        {R"({"quantity": "5"})", std::nullopt},
        {R"({"quantity": "NaN"})", std::nullopt},
        {R"({"quantity": null})", std::nullopt},
        {R"({"quantity": true})", std::nullopt},
        {R"({"quantity": [1]})", std::nullopt},
        {R"({"quantity": {"a": 1}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto order = read_json<Order>(c.json);
        ASSERT_THAT(order, IsOk()) << c.json;
        EXPECT_EQ(order->quantity, c.expected) << c.json;
    }
}

TEST(OrderJson, TextOrNumberIds) {
    struct Case {
        const char* json;
        std::optional<std::string> expected;
    };
    // Ids are compared as text, so numbers must keep their digits: 18446744073709551615 is the
    // largest unsigned 64-bit integer, and a detour through double would round it up to ...616.
    // Arrays and objects become compact text with sorted keys. null is the exception and counts as
    // absent, not as the text "null".
    const Case cases[] = {
        {R"({"orderId": "A-1"})", "A-1"},
        {R"({"orderId": 123})", "123"},
        {R"({"orderId": 1.5})", "1.5"},
        {R"({"orderId": 18446744073709551615})", "18446744073709551615"},
        {R"({"orderId": true})", "true"},
        {R"({"orderId": [1, 2]})", "[1,2]"},
        {R"({"orderId": {"b": 1, "a": "x"}})", R"({"a":"x","b":1})"},
        {R"({"orderId": null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto order = read_json<Order>(c.json);
        ASSERT_THAT(order, IsOk()) << c.json;
        EXPECT_EQ(order->orderId, c.expected) << c.json;
    }
}

TEST(RecordJson, StrictFieldsRejectWrongTypesAndDuplicates) {
    struct Case {
        const char* what;
        // A plain function pointer lets one table drive four record types. The lambdas below
        // convert to it because they capture nothing; each drops the record it read and passes on
        // just success or the error.
        Result<bool> (*read)(std::string_view);
        const char* json;
        const char* error;  // expected Error::Json payload, or nullptr for success
    };
    auto order = [](std::string_view t) -> Result<bool> {
        auto r = read_json<Order>(t);
        if (!r) return std::move(r).error();
        return true;
    };
    auto instrument = [](std::string_view t) -> Result<bool> {
        auto r = read_json<Instrument>(t);
        if (!r) return std::move(r).error();
        return true;
    };
    auto position = [](std::string_view t) -> Result<bool> {
        auto r = read_json<Position>(t);
        if (!r) return std::move(r).error();
        return true;
    };
    auto metrics = [](std::string_view t) -> Result<bool> {
        auto r = read_json<AccountMetrics>(t);
        if (!r) return std::move(r).error();
        return true;
    };
    // The messages separate two failures: "invalid type" is the wrong kind of value, "invalid
    // value" an integer that does not fit. 9223372036854775808 is one more than an i64 can hold,
    // and 2147483648 one more than an i32. Duplicates are refused even for keys the record does
    // not know, although such a key on its own is ignored. An error inside a leg names the inner
    // field, while one inside additionalFields gives the path to it.
    const Case cases[] = {
        {"duplicate known key", order, R"({"status": "A", "status": "B"})", "duplicate field `status` in Order"},
        {"duplicate unknown key", order, R"({"zz": 1, "zz": 2})", "duplicate field `zz` in Order"},
        {"text as number", order, R"({"status": 5})",
         "invalid type for field `status`: integer `5`, expected a string"},
        {"fractional i64", order, R"({"version": 1.5})",
         "invalid type for field `version`: floating point `1.5`, expected i64"},
        {"i64 beyond range", order, R"({"version": 9223372036854775808})",
         "invalid value for field `version`: integer `9223372036854775808`, expected i64"},
        {"bool as text", order, R"({"finalStatus": "true"})",
         "invalid type for field `finalStatus`: string \"true\", expected a boolean"},
        {"bad leg fails the order", order, R"({"legs": [{"instrument": 1}]})",
         "invalid type for field `instrument`: integer `1`, expected a string"},
        {"unknown key ignored", order, R"({"somethingElse": [1, {"x": null}]})", nullptr},
        {"fractional i32", instrument, R"({"currencyPrecision": 2.5})",
         "invalid type for field `currencyPrecision`: floating point `2.5`, expected i32"},
        {"i32 beyond range", instrument, R"({"precision": 2147483648})",
         "invalid value for field `precision`: integer `2147483648`, expected i32"},
        {"numeric additional field", instrument, R"({"additionalFields": {"a": "x", "b": 1}})",
         "invalid type for field `additionalFields.b`: integer `1`, expected a string"},
        {"additional fields null", instrument, R"({"additionalFields": null})", nullptr},
        {"additional fields not object", instrument, R"({"additionalFields": []})",
         "invalid type for field `additionalFields`: array, expected a map of strings"},
        {"position quantity text", position, R"({"quantity": "5"})",
         "invalid type for field `quantity`: string \"5\", expected f64"},
        {"position integer quantity", position, R"({"quantity": 5})", nullptr},
        {"metrics text", metrics, R"({"equity": "1000"})",
         "invalid type for field `equity`: string \"1000\", expected f64"},
        {"not an object", metrics, R"([1])", "invalid type: array, expected AccountMetrics object"},
    };
    for (const auto& c : cases) {
        auto r = c.read(c.json);
        if (c.error) {
            // The text is part of the match, so the quoting and the naming of types in the
            // messages are fixed here too.
            ASSERT_THAT(r, HasError(Error::Kind::Json, c.error)) << c.what;
        } else {
            EXPECT_THAT(r, IsOk()) << c.what << ": " << r.error().to_string();
        }
    }
}

TEST(PositionJson, OneBadPositionFailsTheWholeList) {
    // The second position has no quantity, which is fine because the field may be absent. Below,
    // the same place holds a quantity of the wrong type, and the good first position is not
    // returned either.
    auto ok = read_json<std::vector<Position>>(R"([{"uid": "p1", "quantity": 3}, {"uid": "p2"}])");
    ASSERT_THAT(ok, IsOk());
    EXPECT_EQ(ok->size(), 2u);
    auto bad = read_json<std::vector<Position>>(R"([{"uid": "p1", "quantity": 3}, {"quantity": "3"}])");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), Error::Kind::Json);
}

TEST(PositionJson, ReadsNestedKeyAndRawValues) {
    // The record mixes the kinds of field: a numeric id that becomes text, an object kept raw, a
    // null, an integer time and an integer quantity that is read as a double.
    auto p = read_json<Position>(R"({"uid": "u", "positionKey": {"instrumentId": 42, "positionCode": "PC"},
        "takeProfit": {"price": 1.5}, "stopLoss": null, "time": 1700000000000, "quantity": -2})");
    ASSERT_THAT(p, IsOk());
    ASSERT_TRUE(p->positionKey.has_value());
    EXPECT_EQ(p->positionKey->instrumentId, "42");
    EXPECT_EQ(p->positionKey->positionCode, "PC");
    ASSERT_TRUE(p->takeProfit.has_value());
    EXPECT_EQ(p->takeProfit->text(), R"({"price":1.5})");
    // A null raw value counts as absent. It is not kept as the text "null".
    EXPECT_FALSE(p->stopLoss.has_value());
    // The value is far beyond 32 bits, so the field has to be a 64-bit integer.
    EXPECT_EQ(p->time, 1700000000000);
    EXPECT_EQ(p->quantity, -2.0);
}

// Raw values keep one canonical text, so equal values compare equal however the broker spaced and
// ordered them.
TEST(PositionJson, RawValuesAreCanonicalCompactText) {
    struct Case {
        const char* raw;
        const char* text;
    };
    const Case cases[] = {
        {R"({ "b" : 1, "a" : { "d" : null, "c" : [true, 2.50, "x"] } })",
         R"({"a":{"c":[true,2.5,"x"],"d":null},"b":1})"},
        {R"({"Zeta": 1, "alpha": 2, "Alpha": 3})", R"({"Alpha":3,"Zeta":1,"alpha":2})"},
        {R"({"k": 1, "k": 2})", R"({"k":2})"},
        {R"(["\u00e9\n\"", 1e3, 18446744073709551615, -7])", R"(["é\n\"",1000.0,18446744073709551615,-7])"},
        {R"("text")", R"("text")"},
        {"0.1", "0.1"},
    };
    for (const auto& c : cases) {
        // The raw value becomes the takeProfit field of a position, so the text passes through the
        // same reader as a broker's record.
        auto p = read_json<Position>(std::string(R"({"takeProfit": )") + c.raw + "}");
        ASSERT_THAT(p, IsOk()) << c.raw;
        ASSERT_TRUE(p->takeProfit.has_value()) << c.raw;
        EXPECT_EQ(p->takeProfit->text(), c.text) << c.raw;
    }
    auto a = read_json<Order>(R"({"instruments": {"b": [1, 2], "a": {}}})");
    auto b = read_json<Order>(R"({"instruments":{"a":{},"b":[1,2]}})");
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    // The two orders differ just in spacing and key order within a raw field, so comparing whole
    // records works only because that field holds canonical text.
    EXPECT_EQ(*a, *b);
}

// compact_text writes the text straight from the parsed value; it must be the text nlohmann's dump of
// the same value gives (RawJson's canonical form): key order, repeated keys, escapes, number forms.
TEST(JsonReader, CompactTextIsTheNlohmannDump) {
    // The documents aim at places where two writers could part ways: keys repeated at several
    // depths, empty and non-ASCII keys, control characters and escapes, numbers at the edges of
    // the integer and double ranges, empty containers, and an object of twenty descending keys
    // with two of them repeated at the end.
    const char* const documents[] = {
        R"({ "b" : 1, "a" : { "d" : null, "c" : [true, 2.50, "x"] } })",
        R"({"a": 1, "a": 2, "a": 3})",
        R"({"k": {"z": 1, "z": 2}, "k": [1], "a": 1, "a": {"q": 1, "q": [2]}, "b": false})",
        R"({"é": 1, "z": 2, "Z": 3, "": 4, "\u00ff": 5, "a\u0000b": 6, "a": 7, "\ud83d\ude00": 8})",
        R"(["\u0000\u0001\u001f\u007f\b\f\n\r\t\"\\\/", "é✓\ud83d\ude00", "plain", ""])",
        R"({"\"q\"": "\\", "tab\tkey": "\u0010"})",
        R"([0, -0, 0.0, -0.0, 1e16, 1e15, 1.5e-7, 123456789.125, 1e300, -1e-300, 5e-324,
            1.7976931348623157e308, 9223372036854775807, -9223372036854775808, 18446744073709551615,
            0.1, 100, 100.0, 1E2, 2.5e+3, 1e999, 123456789012345678901234567890])",
        R"([[[[{"a": [{}, []]}]]], {}, [], null, true, false])",
        R"({"t": 20, "s": 19, "r": 18, "q": 17, "p": 16, "o": 15, "n": 14, "m": 13, "l": 12, "k": 11, "j": 10,
            "i": 9, "h": 8, "g": 7, "f": 6, "e": 5, "d": 4, "c": 3, "b": 2, "a": 1, "j": "again", "a": {"y": 1, "x": 2}})",
        R"("text")",
        "0.1",
        "null",
    };
    for (const char* document : documents) {
        auto root = json::parse(document);
        ASSERT_THAT(root, IsOk()) << document;
        // Both texts come from the same parsed value, so a difference lies in the writing or in
        // the conversion by to_json, not in how the document was read.
        EXPECT_EQ(json::compact_text(*root), dump_json(json::to_json(*root))) << document;
    }
}

TEST(InstrumentJson, ReadsEveryKind) {
    // The id and lotSize are both written as integers but end up differently: the id becomes the
    // text "7" and lotSize the double 1.0.
    auto i = read_json<Instrument>(R"({"id": 7, "symbol": "AAPL", "currencyPrecision": 2, "lotSize": 1,
        "open": true, "additionalFields": {"shortable": "yes"}})");
    ASSERT_THAT(i, IsOk());
    EXPECT_EQ(i->id, "7");
    EXPECT_EQ(i->symbol, "AAPL");
    EXPECT_EQ(i->currencyPrecision, 2);
    EXPECT_EQ(i->lotSize, 1.0);
    EXPECT_EQ(i->open, true);
    ASSERT_TRUE(i->additionalFields.has_value());
    EXPECT_EQ(i->additionalFields->at("shortable"), "yes");
}

TEST(JsonReader, BadTextIsAJsonError) {
    // The text stops after the colon, so parsing fails before a field is read. The wording comes
    // from the parser, so the test asks only for the error kind and a message that is not empty.
    auto r = read_json<Order>(R"({"status": )");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Error::Kind::Json);
    EXPECT_FALSE(r.error().message().empty());
}

}  // namespace
}  // namespace quillon
