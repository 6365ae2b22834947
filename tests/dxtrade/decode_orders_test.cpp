// Completion of decoded orders: account from the envelope, instrument, side, tif and the two times.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode_helpers.h"

namespace quillon::dxtrade {
namespace {

using testing::decode;
using M = DxTradeMessage;
using Opt = std::optional<std::string>;

// Checks what a decoded order looks like once the fields it lacks have been derived from other
// parts of the message. The first test wraps one order per table row in an envelope, decodes it
// and compares the six fields held here; the second decodes a list of two orders to show that each
// is completed from its own members and keeps its place. Both go through the shared decode helper,
// which also reports a failure when the two decoding paths give different results.
struct Expected {
    Opt account, instrument, side, tif, issueTime, transactionTime;
};

// All six fields are compared for every row, so a row that expects one derived value also proves
// that the other five stay absent.
TEST(DecodeOrders, NormalizationFillsOnlyAbsentFields) {
    // Absent is not the same as empty text: the row with an accountId of "" expects no account,
    // not an account of "".
    const Opt none;
    struct Case {
        const char* name;
        // The text is pasted in as it stands, so it must bring its own trailing comma; "" leaves
        // the JSON valid without the member.
        const char* account_member;  // the envelope's accountId member, or "" for none
        const char* order;
        // Values are given by position, in the order in which Expected declares its fields.
        Expected want;
    } cases[] = {
        {"no account id leaves account absent", "", R"({})", {none, none, none, none, none, none}},
        {"account id text", R"("accountId":"ACC",)", R"({})", {"ACC", none, none, none, none, none}},
        {"numeric account id", R"("accountId":12345,)", R"({})", {"12345", none, none, none, none, none}},
        {"empty account id", R"("accountId":"",)", R"({})", {none, none, none, none, none, none}},
        {"own account kept", R"("accountId":"ACC",)", R"({"account":"MINE"})", {"MINE", none, none, none, none, none}},
        {"smallest instrument key", "", R"({"instruments":{"b":1,"a":{"x":2}}})", {none, "a", none, none, none, none}},
        {"byte order puts upper case first",
         "",
         R"({"instruments":{"alpha":1,"Zeta":2}})",
         {none, "Zeta", none, none, none, none}},
        {"escaped smallest key is unescaped",
         "",
         R"({"instruments":{"z":1,"a\"b\u0001":2}})",
         {none, "a\"b\x01", none, none, none, none}},
        {"non-ASCII key in byte order", "", R"({"instruments":{"é":1,"z":2}})", {none, "z", none, none, none, none}},
        {"repeated key", "", R"({"instruments":{"b":1,"b":2}})", {none, "b", none, none, none, none}},
        {"empty instruments object", "", R"({"instruments":{}})", {none, none, none, none, none, none}},
        {"instruments not an object", "", R"({"instruments":["a"]})", {none, none, none, none, none, none}},
        {"own instrument kept",
         "",
         R"({"instrument":"IBM","instruments":{"a":1}})",
         {none, "IBM", none, none, none, none}},
        {"negative quantity sells", "", R"({"quantity":-5})", {none, none, "SELL", none, none, none}},
        {"zero quantity buys", "", R"({"quantity":0})", {none, none, "BUY", none, none, none}},
        {"positive quantity buys", "", R"({"quantity":2.5})", {none, none, "BUY", none, none, none}},
        {"quantity as text is no quantity", "", R"({"quantity":"-5"})", {none, none, none, none, none, none}},
        {"own side kept", "", R"({"quantity":-5,"side":"BUY"})", {none, none, "BUY", none, none, none}},
        {"tif from timeInForce", "", R"({"timeInForce":"GTC"})", {none, none, none, "GTC", none, none}},
        {"own tif kept", "", R"({"tif":"DAY","timeInForce":"GTC"})", {none, none, none, "DAY", none, none}},
        {"issue time from createdTime",
         "",
         R"({"createdTime":1500})",
         {none, none, none, none, "1970-01-01T00:00:01Z", none}},
        {"own issue time kept",
         "",
         R"({"issueTime":"T0","createdTime":1700000000000})",
         {none, none, none, none, "T0", none}},
        {"last fill time wins over modified",
         "",
         R"({"lastFillTime":1700000000000,"modifiedTime":0})",
         {none, none, none, none, none, "2023-11-14T22:13:20Z"}},
        {"modified time otherwise",
         "",
         R"({"modifiedTime":0})",
         {none, none, none, none, none, "1970-01-01T00:00:00Z"}},
        {"own transaction time kept",
         "",
         R"({"transactionTime":"T1","lastFillTime":0})",
         {none, none, none, none, none, "T1"}},
    };
    // Doubled braces are fmt's way to write literal ones, so only two places are filled. The
    // numeric row becomes {"type":"ORDERS","accountId":12345,"body":[{}]}.
    for (const auto& c : cases) {
        auto m = decode(fmt::format(R"({{"type":"ORDERS",{}"body":[{}]}})", c.account_member, c.order));
        ASSERT_TRUE(m.is<M::Orders>()) << c.name;
        // An ASSERT here ends the whole table, because orders[0] below needs an element; the
        // EXPECT lines let the remaining rows run.
        ASSERT_EQ(m.as<M::Orders>().orders.size(), 1u) << c.name;
        const Order& o = m.as<M::Orders>().orders[0];
        EXPECT_EQ(o.account, c.want.account) << c.name;
        // Keys compare as bytes: "Zeta" (0x5A) precedes "alpha" (0x61), and "é", whose first UTF-8
        // byte is 0xC3, follows "z" (0x7A).
        EXPECT_EQ(o.instrument, c.want.instrument) << c.name;
        EXPECT_EQ(o.side, c.want.side) << c.name;
        EXPECT_EQ(o.tif, c.want.tif) << c.name;
        // Times arrive in milliseconds and lose their fraction: 1500 becomes second 1 of 1970.
        EXPECT_EQ(o.issueTime, c.want.issueTime) << c.name;
        // A stamp of 0 counts as a time, so modifiedTime 0 gives the start of 1970 and not an
        // absent field.
        EXPECT_EQ(o.transactionTime, c.want.transactionTime) << c.name;
    }
}

// The two orders take opposite routes: the first needs its account and side derived, the second
// brings an account of its own.
TEST(DecodeOrders, EveryOrderOfTheListIsCompletedInOrder) {
    auto m = decode(R"({"type":"ORDERS","accountId":"ACC","body":[
        {"orderId":1,"quantity":-1,"instruments":{"Y":1,"X":2}},
        {"orderId":"2","quantity":3,"account":"OTHER","timeInForce":"DAY","raw":{"ignored":true},
         "status":"REJECTED","statusDescription":"Price 10.049 does not match the price increment 0.01"}]})");
    ASSERT_TRUE(m.is<M::Orders>());
    const auto& orders = m.as<M::Orders>();
    EXPECT_EQ(orders.account_id, "ACC");
    ASSERT_EQ(orders.orders.size(), 2u);
    // A numeric orderId is turned into text, so 1 and "1" would read the same.
    EXPECT_EQ(orders.orders[0].orderId, "1");
    EXPECT_EQ(orders.orders[0].side, "SELL");
    // X is chosen although Y stands first in the text.
    EXPECT_EQ(orders.orders[0].instrument, "X");
    EXPECT_EQ(orders.orders[0].account, "ACC");
    EXPECT_EQ(orders.orders[1].account, "OTHER");
    EXPECT_EQ(orders.orders[1].tif, "DAY");
    EXPECT_EQ(orders.orders[1].statusDescription, "Price 10.049 does not match the price increment 0.01");
    EXPECT_EQ(orders.orders[0].statusDescription, std::nullopt);

    // An empty list is still an Orders message, not an Unhandled one, and keeps the envelope's
    // account.
    EXPECT_EQ(decode(R"({"type":"ORDERS","accountId":"ACC","body":[]})"), M(M::Orders{"ACC", {}}));
}

}  // namespace
}  // namespace quillon::dxtrade
