// Short-locate bodies to ShortLocateRequest: identity, quantity, the quote part, times and the status table.
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode_helpers.h"

namespace quillon::dxtrade {
namespace {

using testing::decode;
using M = DxTradeMessage;

// Turns short-locate bodies into requests and checks which of several competing members wins, when
// a quote is attached and how status texts are mapped. Most tests go through request_of, which
// wraps a body in an envelope for account ACC, decodes it on both paths and hands back the request
// inside. Where the clock or a failed conversion matters, the tests call to_short_locate_request
// directly on a hand-built body, because that lets them pass a fixed time or see the nullopt
// result.
ShortLocateRequest request_of(std::string_view body, std::string_view type = "SHORT_LOCATE_UPDATE") {
    auto m = decode(fmt::format(R"({{"type":"{}","accountId":"ACC","body":{}}})", type, body));
    if (!m.is<M::ShortLocateUpdate>()) {
        ADD_FAILURE() << "not a short-locate update: " << body;
        return {};
    }
    return m.as<M::ShortLocateUpdate>().request;
}

// The body fills competing members with different values, so the result shows which one is
// preferred, and the four type names must lead to the same request.
TEST(DecodeShortLocate, AllFourTypesAndAFullBody) {
    for (const char* type :
         {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS", "SHORT_LOCATE_REQUEST"}) {
        auto r = request_of(R"({"id":"L1","requestId":"R1","symbol":"GME","requestedQuantity":200,"quantity":100,
            "destination":"LOC1","status":"QUOTED","availableQuantity":150,"rate":0.01,"ratePerShare":0.02,
            "totalCost":3.5,"expiresAt":"2024-01-01T10:00:00Z","expirationTime":0,"createdTime":1700000000000,
            "message":"hello"})",
                            type);
        ShortLocateRequest want;
        want.id = "L1";
        want.symbol = "GME";
        want.destination = "LOC1";
        // requestedQuantity (200) is preferred to quantity (100).
        want.quantity = 200;
        want.status = ShortLocateStatus::Quoted;
        want.createdAt = "2023-11-14T22:13:20Z";
        // The expiry text wins over expirationTime, ratePerShare (0.02) over rate (0.01), and the
        // given total of 3.5 is kept although 150 * 0.02 would be 3.0.
        want.quote = ShortLocateQuote{"2024-01-01T10:00:00Z", 150, 0.02, 3.5};
        EXPECT_EQ(r, want) << type;
    }
}

// A quote exists once an available quantity or a rate is present; a total cost or an expiry alone
// does not make one. Without availableQuantity the requested quantity stands in, and a missing
// total is quantity times rate: 40 * 0.25 = 10.0. With neither quantity given, both the available
// quantity and the total are 0.
TEST(DecodeShortLocate, IdentityQuantityAndQuotePart) {
    using Q = std::optional<ShortLocateQuote>;
    struct Case {
        const char* name;
        const char* body;
        const char* id;
        std::int64_t quantity;
        Q quote;
    } cases[] = {
        {"requestId when no id", R"({"requestId":"R1"})", "R1", 0, std::nullopt},
        {"quantity when no requestedQuantity", R"({"id":"L","quantity":70})", "L", 70, std::nullopt},
        {"computed total cost", R"({"id":"L","availableQuantity":100,"rate":0.05})", "L", 0,
         ShortLocateQuote{"", 100, 0.05, 5.0}},
        {"ratePerShare over rate", R"({"id":"L","rate":0.05,"ratePerShare":0.5,"requestedQuantity":10})", "L", 10,
         ShortLocateQuote{"", 10, 0.5, 5.0}},
        {"rate alone makes the quote; quantity stands in", R"({"id":"L","quantity":40,"rate":0.25})", "L", 40,
         ShortLocateQuote{"", 40, 0.25, 10.0}},
        {"available alone, rate zero", R"({"id":"L","availableQuantity":9})", "L", 0,
         ShortLocateQuote{"", 9, 0.0, 0.0}},
        {"given total cost kept", R"({"id":"L","availableQuantity":100,"rate":0.05,"totalCost":7.25})", "L", 0,
         ShortLocateQuote{"", 100, 0.05, 7.25}},
        {"expiry from epoch time", R"({"id":"L","rate":1,"expirationTime":1500})", "L", 0,
         ShortLocateQuote{"1970-01-01T00:00:01Z", 0, 1.0, 0.0}},
        {"total cost alone is no quote", R"({"id":"L","totalCost":12.5,"expiresAt":"x"})", "L", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = request_of(c.body);
        EXPECT_EQ(r.id, c.id) << c.name;
        EXPECT_EQ(r.quantity, c.quantity) << c.name;
        EXPECT_EQ(r.quote, c.quote) << c.name;
        EXPECT_EQ(r.symbol, "") << c.name;
        EXPECT_EQ(r.destination, "") << c.name;
    }
}

// REJECTED maps to Failed but REJECTED_BY_USER to Declined, so matching by prefix would break the
// table. Unknown, empty, lower-case or space-padded texts fall back to Pending.
TEST(DecodeShortLocate, StatusTableIsExactAndCaseSensitive) {
    struct Case {
        const char* status;
        ShortLocateStatus want;
    } cases[] = {
        {"PENDING", ShortLocateStatus::Pending},
        {"SUBMITTED", ShortLocateStatus::Pending},
        {"PROCESSING", ShortLocateStatus::Pending},
        {"QUOTED", ShortLocateStatus::Quoted},
        {"OFFER", ShortLocateStatus::Quoted},
        {"AVAILABLE", ShortLocateStatus::Quoted},
        {"ACCEPTED", ShortLocateStatus::Accepted},
        {"FILLED", ShortLocateStatus::Accepted},
        {"CONFIRMED", ShortLocateStatus::Accepted},
        {"DECLINED", ShortLocateStatus::Declined},
        {"REJECTED_BY_USER", ShortLocateStatus::Declined},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"TIMEOUT", ShortLocateStatus::Expired},
        {"FAILED", ShortLocateStatus::Failed},
        {"REJECTED", ShortLocateStatus::Failed},
        {"ERROR", ShortLocateStatus::Failed},
        {"quoted", ShortLocateStatus::Pending},
        {"QUOTED ", ShortLocateStatus::Pending},
        {"", ShortLocateStatus::Pending},
        {"CANCELLED", ShortLocateStatus::Pending},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(short_locate_status(std::string(c.status)), c.want) << c.status;
        // Runs the same text through the whole decoder, so the table and its use in decoding
        // cannot drift apart.
        EXPECT_EQ(request_of(fmt::format(R"({{"id":"L","status":"{}"}})", c.status)).status, c.want) << c.status;
    }
    EXPECT_EQ(short_locate_status(std::nullopt), ShortLocateStatus::Pending);
}

TEST(DecodeShortLocate, CreatedAtFromCreatedTimeOrTheClock) {
    // Zero is a real time, not a sign that createdTime is absent.
    EXPECT_EQ(request_of(R"({"id":"L","createdTime":0})").createdAt, "1970-01-01T00:00:00Z");

    ShortLocateUpdateBody body;
    body.id = "L";
    // The 999 milliseconds are dropped, not rounded up to the next second.
    auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000999));
    EXPECT_EQ(to_short_locate_request(body, at)->createdAt, "2023-11-14T22:13:20Z");

    // Without createdTime the decoder stamps the current UTC time.
    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // decode copies its result before it clears createdAt for the comparison, so the stamp is
    // still there to check.
    std::string stamped = request_of(R"({"id":"L"})").createdAt;
    auto after = std::chrono::system_clock::now();
    // Generic because before counts whole seconds while after has the clock's own precision.
    auto text_of = [](auto tp) {
        return epoch_ms_to_iso(std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count());
    };
    // Timestamps of this fixed-width form sort as text in time order, so plain string comparison
    // is enough to bound the stamp.
    EXPECT_GE(stamped, text_of(before));
    EXPECT_LE(stamped, text_of(after));
    EXPECT_EQ(stamped.size(), 20u);
}

// Symbol and quantity cannot replace an identity: with neither id nor requestId the conversion
// gives nullopt.
TEST(DecodeShortLocate, NoIdentityIsAConversionFailure) {
    ShortLocateUpdateBody body;
    body.symbol = "GME";
    body.availableQuantity = 5;
    EXPECT_EQ(to_short_locate_request(body), std::nullopt);
    // An empty id is still an id.
    EXPECT_EQ(request_of(R"({"id":""})").id, "");
}

}  // namespace
}  // namespace quillon::dxtrade
