// Decoded push messages to BrokerEvents, and the server's account record to the shared Account.
#include <gtest/gtest.h>

#include "decode_helpers.h"

namespace quillon::dxtrade {
namespace {

using testing::decode;
using M = DxTradeMessage;
using E = BrokerEvent;

// Converts decoded push messages into broker events and checks how many come out, of which kind
// and with what data. events_of runs the chain from envelope text through decode to
// into_broker_events, so a test sees the effect of both steps. List messages such as orders or
// accounts become a single event even when the list is empty, whereas quotes and trades are split
// into one price update per usable element. Bodies that cannot be decoded end in an empty event
// list, not in an error.
std::vector<BrokerEvent> events_of(std::string_view envelope) { return decode(envelope).into_broker_events(); }

// An account record carrying only its id, every optional field absent.
DxTradeAccount account_with_id(Json id) {
    DxTradeAccount account;
    account.id = std::move(id);
    return account;
}

// A text id is used without its JSON quotes and null becomes an empty string. Other values become
// compact JSON text, with object keys sorted: {"b":1,"a":[true]} turns into {"a":[true],"b":1}.
TEST(EventsMapping, AccountIdsAndFieldsOfNormalizedAccounts) {
    struct Case {
        const char* id_json;
        const char* id_text;
    } cases[] = {{"123456", "123456"},
                 {"\"A-1\"", "A-1"},
                 {"null", ""},
                 {"{\"b\":1,\"a\":[true]}", "{\"a\":[true],\"b\":1}"},
                 {"1.25", "1.25"}};
    for (const auto& c : cases) {
        EXPECT_EQ(account_with_id(Json::parse(c.id_json)).into_normalized().id, c.id_text) << c.id_json;
    }

    // The paper flag is the third field here but the last one of Account, so both initializers
    // must follow their own struct's field order.
    DxTradeAccount full{Json(7), "CODE", false, "CASH", std::vector<std::string>{"STOCK", "FX"}, "USD"};
    EXPECT_EQ(std::move(full).into_normalized(),
              (Account{"7", "CODE", "CASH", std::vector<std::string>{"STOCK", "FX"}, "USD", false}));
    // Nothing is defaulted: an account that does not say whether it is paper stays unknown.
    Account bare = account_with_id(Json("X")).into_normalized();
    EXPECT_EQ(bare, (Account{"X", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // is_paper gives false for an unknown flag, so the comparison above is what tells unknown from
    // an explicit false.
    EXPECT_FALSE(bare.is_paper());
}

// The current account is carried beside the list and does not change it: the list keeps its order,
// 1 then 2, although 2 is current. Without currentAccount the event's current stays empty.
TEST(EventsMapping, AccountsBecomeOneEvent) {
    auto events = events_of(R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":2,"paperMoney":true},
        "availableAccounts":[{"id":1},{"id":2,"paperMoney":true}]}})");
    ASSERT_EQ(events.size(), 1u);
    const auto& a = events[0].as<E::Accounts>();
    ASSERT_EQ(a.accounts.size(), 2u);
    EXPECT_EQ(a.accounts[0].id, "1");
    EXPECT_EQ(a.accounts[1].paperMoney, true);
    ASSERT_TRUE(a.current);
    EXPECT_EQ(a.current->id, "2");

    auto empty = events_of(R"({"type":"ACCOUNTS","body":{"availableAccounts":[]}})");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].as<E::Accounts>().accounts.empty());
    EXPECT_FALSE(empty[0].as<E::Accounts>().current);
}

// An account switch without an accountId still yields its event. The numbers are positions in the
// variant, so reordering the alternatives of BrokerEvent breaks this table.
TEST(EventsMapping, OneEventPerMessageEvenForEmptyLists) {
    struct Case {
        const char* envelope;
        std::size_t event_index;  // BrokerEvent variant
    } cases[] = {
        {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})", 1},
        {R"({"type":"ACCOUNT_SWITCHED","body":{}})", 1},
        {R"({"type":"ACCOUNT_METRICS","accountId":"A","body":{"allMetrics":{"equity":5}}})", 2},
        {R"({"type":"ORDERS","accountId":"A","body":[]})", 3},
        {R"({"type":"POSITIONS","accountId":"A","body":[]})", 4},
        {R"({"type":"INSTRUMENTS","body":[]})", 5},
        {R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":[]}})", 7},
        {R"({"type":"SHORT_LOCATE_STATUS","body":{"id":"L","status":"EXPIRED","createdTime":0}})", 8},
    };
    for (const auto& c : cases) {
        auto events = events_of(c.envelope);
        // Reading events[0] below needs exactly one event.
        ASSERT_EQ(events.size(), 1u) << c.envelope;
        EXPECT_EQ(events[0].index(), c.event_index) << c.envelope;
    }
}

TEST(EventsMapping, DataMovesIntoEventsUnchanged) {
    auto m = decode(R"({"type":"ORDERS","accountId":"A","body":[{"orderId":"1","quantity":-2},{"orderId":"2"}]})");
    // Copied before the message is moved from, since m must not be read after into_broker_events.
    auto orders = m.as<M::Orders>().orders;
    auto events = std::move(m).into_broker_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].as<E::Orders>().account_id, "A");
    EXPECT_EQ(events[0].as<E::Orders>().orders, orders);

    auto metrics =
        events_of(R"({"type":"ACCOUNT_METRICS","accountId":9,"body":{"allMetrics":{"equity":5,"openPl":-1}}})");
    // The envelope's numeric account id 9 arrives as text.
    EXPECT_EQ(metrics[0].as<E::AccountMetrics>().account_id, "9");
    EXPECT_EQ(metrics[0].as<E::AccountMetrics>().metrics.openPl, -1.0);

    auto sl = events_of(R"({"type":"SHORT_LOCATE_STATUS","body":{"id":"L","status":"EXPIRED","createdTime":0}})");
    EXPECT_EQ(sl[0].as<E::ShortLocateUpdate>().request.status, ShortLocateStatus::Expired);
    EXPECT_EQ(
        events_of(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})")[0].as<E::AccountSwitched>().account_id,
        "B");
}

// The element without a symbol is skipped and its neighbours keep their order, so four elements
// give three events. Price members that are absent stay nullopt instead of becoming zero.
TEST(EventsMapping, OnePriceUpdatePerQuoteInBodyOrder) {
    auto events = events_of(R"({"type":"QUOTE","body":[{"symbol":"A","bid":1},{"bid":9},{"symbol":"B","ask":2},
                                                        {"symbol":"C","markPrice":3,"date":4}]})");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].as<E::PriceUpdate>().quote, (PriceQuote{"A", 1.0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(events[1].as<E::PriceUpdate>().quote.symbol, "B");
    EXPECT_EQ(events[2].as<E::PriceUpdate>().quote, (PriceQuote{"C", std::nullopt, std::nullopt, 3.0, 4}));

    auto trades = events_of(R"({"type":"TRADE","body":[{"symbol":"T","last":5}]})");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].as<E::PriceUpdate>().quote.last, 5.0);

    // A list whose only element has no symbol gives no event at all, and a summary gives none even
    // with a symbol.
    EXPECT_TRUE(events_of(R"({"type":"QUOTE","body":[{"bid":1}]})").empty());
    EXPECT_TRUE(events_of(R"({"type":"SUMMARY","body":[{"symbol":"A","dayHigh":1}]})").empty());
}

// Covers a type with no mapping, an ORDERS body that is not a list, metrics without allMetrics and
// a short locate without an identity. In the QUOTE body the text bid of B fails the whole list, so
// A gives no event either.
TEST(EventsMapping, UnhandledAndFailedBodiesGiveNoEvent) {
    for (const char* envelope :
         {R"({"type":"NEWS","body":{"x":1}})", R"({"type":"ORDERS","body":{}})",
          R"({"type":"ACCOUNT_METRICS","body":{}})", R"({"type":"SHORT_LOCATE_UPDATE","body":{}})",
          R"({"type":"QUOTE","body":[{"symbol":"A"},{"symbol":"B","bid":"x"}]})"}) {
        EXPECT_TRUE(events_of(envelope).empty()) << envelope;
    }
}

}  // namespace
}  // namespace quillon::dxtrade
