// Writing an Order: fixed key order, nulls for absent values, number forms.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <date/date.h>
#include <gtest/gtest.h>

#include "json_read.h"
#include "json_write.h"
#include "support/matchers.h"
#include "types.h"

using quillon::test_support::IsOk;

namespace quillon {
namespace {

// The comparison is of the exact text, so adding, dropping, renaming or reordering any of the 23
// keys fails here and in the full fixture below. An unset field must still appear as null rather
// than be left out.
TEST(OrderWrite, EmptyOrderWritesAllKeysAsNull) {
    EXPECT_EQ(write_order(Order{}),
              R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
              R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
              R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,"transactionTime":null,)"
              R"("orderChainId":null,"quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
              R"("remainingQuantity":null,"timeInForce":null})");
}

// Set and unset fields are mixed, so one text pins every value form at once: strings, integers,
// booleans, doubles, a nested leg and null.
TEST(OrderWrite, FullOrderFixture) {
    Order o;
    o.account = "ACC-1";
    o.orderId = "123";
    o.version = 3;
    o.legCount = 1;
    o.type = "LIMIT";
    // The inner quote must come out escaped, as AA\"PL, or the text would stop being valid JSON.
    o.instrument = "AA\"PL";
    o.finalStatus = false;
    o.side = "BUY";
    // The leg has two routes to null: filledQuantity is absent, while averagePrice is infinite,
    // which JSON has no number for. Whole doubles keep their fraction, so 100.0 is written as
    // 100.0 and not 100.
    o.legs = std::vector<OrderLeg>{
        OrderLeg{"AAPL", "OPENING", 100.0, 1.0, 10.0, std::nullopt, 10.0, std::numeric_limits<double>::infinity()}};
    o.orderChainId = "55";
    o.quantity = 10.0;
    // NaN has no JSON form either, so a field that is set can still be written as null.
    o.limitPrice = std::nan("");
    o.averagePrice = 0.1;
    // A large magnitude switches to exponent form with an explicit plus sign: 1e+21.
    o.filledQuantity = 1e21;
    // This field and createdTime are set but have no key in the expected text, which pins that
    // write_order leaves them out.
    o.instruments = RawJson(R"({"x":1})");
    o.createdTime = 1;
    EXPECT_EQ(write_order(o),
              R"({"account":"ACC-1","orderId":"123","orderCode":null,"version":3,"clientOrderId":null,)"
              R"("actionCode":null,"legCount":1,"type":"LIMIT","instrument":"AA\"PL","status":null,)"
              R"("finalStatus":false,"side":"BUY","tif":null,"legs":[{"instrument":"AAPL","positionEffect":"OPENING",)"
              R"("price":100.0,"legRatio":1.0,"quantity":10.0,"filledQuantity":null,"remainingQuantity":10.0,)"
              R"("averagePrice":null}],"issueTime":null,"transactionTime":null,"orderChainId":"55","quantity":10.0,)"
              R"("limitPrice":null,"averagePrice":0.1,"filledQuantity":1e+21,"remainingQuantity":null,)"
              R"("timeInForce":null})");
}

// The second argument is the indent width. An empty but present legs list is written as [], unlike
// the null of an absent one.
TEST(OrderWrite, PrettyFormHasTwoSpaceIndent) {
    Order o;
    o.legs = std::vector<OrderLeg>{};
    const std::string text = write_order(o, 2);
    // The 22 characters are the brace and newline (2), the indented account entry with its comma
    // (18), a newline and the first space of the next indent.
    EXPECT_EQ(text.substr(0, 22), "{\n  \"account\": null,\n ");
    EXPECT_NE(text.find("\"legs\": [],"), std::string::npos);
}

// The input gives orderId as a bare number, and reading must accept that. Equality is checked
// between the two parsed orders, not between texts, since writing adds all the null keys.
TEST(OrderWrite, ReadBackKeepsValues) {
    auto order = read_json<Order>(R"({"orderId": 7, "quantity": 2.25, "legs": [{"price": 3}]})");
    ASSERT_THAT(order, IsOk());
    auto again = read_json<Order>(write_order(*order));
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(*again, *order);
}

// Milliseconds are rounded down to whole seconds, not towards zero: -1500 becomes -2 s and so
// 23:59:58, where truncation would give 23:59:59. Times outside the years 0000 to 9999 give an
// empty string.
TEST(EpochToIso, Table) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1500, "1970-01-01T00:00:01Z"},
        {999, "1970-01-01T00:00:00Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {-1500, "1969-12-31T23:59:58Z"},
        {1700000000123, "2023-11-14T22:13:20Z"},
        {1734000000037, "2024-12-12T10:40:00Z"},
        {-86400000, "1969-12-31T00:00:00Z"},
        {-86400001, "1969-12-30T23:59:59Z"},
        // Leap days: every fourth year, not 1900 or 2100, but 2000 and the year 0.
        {951782400000, "2000-02-29T00:00:00Z"},
        {951868799999, "2000-02-29T23:59:59Z"},
        {1709251199999, "2024-02-29T23:59:59Z"},
        {1709251200000, "2024-03-01T00:00:00Z"},
        {-2203891200000, "1900-03-01T00:00:00Z"},
        {-2203977600001, "1900-02-27T23:59:59Z"},
        {4107542399999, "2100-02-28T23:59:59Z"},
        {4107542400000, "2100-03-01T00:00:00Z"},
        {-62162035201000, "0000-02-29T23:59:59Z"},
        {-62162035200000, "0000-03-01T00:00:00Z"},
        {1735689599999, "2024-12-31T23:59:59Z"},
        {1735689600000, "2025-01-01T00:00:00Z"},
        // Years below 1000 keep four digits.
        {-30610224000000, "1000-01-01T00:00:00Z"},
        {-30610224000001, "0999-12-31T23:59:59Z"},
        {-62135596800000, "0001-01-01T00:00:00Z"},
        // The ends of the range, to the millisecond.
        {-62167219200000, "0000-01-01T00:00:00Z"},
        {-62167219199001, "0000-01-01T00:00:00Z"},
        {-62167219200001, ""},
        {-62198841600000, ""},
        {253402300799999, "9999-12-31T23:59:59Z"},
        {253402300800000, ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
        {std::numeric_limits<std::int64_t>::max(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(epoch_ms_to_iso(c.ms), c.text) << c.ms;
}

// The calendar library's formatting as an independent reference across the whole range, at a
// stride that lands on every month, day and time of day over the run.
TEST(EpochToIso, AgreesWithCalendarLibrary) {
    constexpr std::int64_t kMin = -62167219200;   // 0000-01-01T00:00:00Z
    constexpr std::int64_t kMax = 253402300799;   // 9999-12-31T23:59:59Z
    constexpr std::int64_t kStride = 10'000'019;  // a prime number of seconds, about 116 days
    // The run takes 31,557 steps. Each moves the clock by 115 days, 17:46:59, so the time of day
    // shifts along with the date.
    for (std::int64_t s = kMin; s <= kMax; s += kStride) {
        const std::string want = date::format("%Y-%m-%dT%H:%M:%SZ", date::sys_seconds{std::chrono::seconds(s)});
        // ASSERT stops at the first mismatch, which keeps a systematic error from printing
        // thousands of failures.
        ASSERT_EQ(epoch_ms_to_iso(s * 1000), want) << s;
        // The last millisecond of a second must give the same text as its first, before 1970 too:
        // for s = -1 the inputs are -1000 and -1, both 23:59:59.
        ASSERT_EQ(epoch_ms_to_iso(s * 1000 + 999), want) << s;
    }
}

}  // namespace
}  // namespace quillon
