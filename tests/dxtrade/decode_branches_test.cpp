// Decoding of every push message type into its DxTradeMessage, and every undecodable body into Unhandled.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode_helpers.h"

namespace quillon::dxtrade {
namespace {

using testing::decode;
using testing::unhandled;
using M = DxTradeMessage;

// The type must be a string, while the account id and body may be any JSON and are kept as they
// came. Unknown keys are ignored, but a repeated key or text after the object makes the envelope
// unreadable.
TEST(DecodeEnvelope, ReadsTypeAccountAndBodyAndRejectsBadEnvelopes) {
    auto env = parse_envelope(R"( {"type":"X","accountId":7,"body":{"a":[1,"b"]},"extra":true} )");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->msg_type, "X");
    EXPECT_EQ(env->account_id, Json(7));
    EXPECT_EQ(env->body, Json::parse(R"({"a":[1,"b"]})"));

    // Missing members read as null instead of failing, so later decoding sees the same null body
    // whether the key was absent or null.
    auto bare = parse_envelope(R"({"type":"X"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->account_id.is_null());
    EXPECT_TRUE(bare->body.is_null());

    // Covers a type that is absent or not a string, JSON that is no object, a repeated key,
    // trailing text, and input that is cut short, empty or not JSON. Each must fail in
    // parse_envelope with a Json error that has a message, and in decode_envelope too.
    for (std::string_view bad :
         {R"({"accountId":1,"body":[]})", R"({"type":5})", R"({"type":null})", R"([1,2])", R"("ORDERS")",
          R"({"type":"X","type":"Y"})", R"({"type":"X"} trailing)", "{", "", "abc"}) {
        auto r = parse_envelope(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), Error::Kind::Json) << bad;
        EXPECT_FALSE(r.error().message().empty()) << bad;
        EXPECT_FALSE(decode_envelope(bad)) << bad;
    }
}

// Strings lose their quotes, null becomes empty text, and other kinds are written as compact JSON,
// so "[1, \"a\"]" loses its space. Null and an empty string therefore give the same text. The
// largest unsigned 64-bit number must keep all its digits, which a detour through double would
// lose.
TEST(DecodeValueToString, TextOfEveryJsonKind) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"null", ""},
        {"12345", "12345"},
        {"-7", "-7"},
        {"1.5", "1.5"},
        {"0.1", "0.1"},
        {"18446744073709551615", "18446744073709551615"},
        {"\"A-1\"", "A-1"},
        {"\"\"", ""},
        {"true", "true"},
        {"[1, \"a\"]", "[1,\"a\"]"},
        {"{\"k\": 1}", "{\"k\":1}"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_to_string(Json::parse(c.json)), c.text) << c.json;
}

// An account id keeps its JSON kind, number 123 or string "B2", and the account id on the envelope
// has no part in the result.
TEST(DecodeBranches, AccountsWithCurrentAndAvailable) {
    auto m = decode(R"({"type":"ACCOUNTS","accountId":"ignored","body":{
        "currentAccount":{"id":123,"accountCode":"ACC1","paperMoney":true,"currency":"USD"},
        "availableAccounts":[{"id":123,"accountCode":"ACC1","paperMoney":true,"currency":"USD"},
                             {"id":"B2","cashType":"MARGIN","tradeAssetTypes":["STOCK","OPTION"],"paperMoney":null}]}})");
    ASSERT_TRUE(m.is<M::Accounts>());
    const auto& a = m.as<M::Accounts>();
    ASSERT_TRUE(a.current);
    EXPECT_EQ(a.current->id, Json(123));
    EXPECT_EQ(a.current->paperMoney, true);
    ASSERT_EQ(a.available.size(), 2u);
    EXPECT_EQ(a.available[1].id, Json("B2"));
    EXPECT_EQ(a.available[1].cashType, "MARGIN");
    EXPECT_EQ(a.available[1].tradeAssetTypes, (std::vector<std::string>{"STOCK", "OPTION"}));
    // A null flag reads as unset, not as false.
    EXPECT_EQ(a.available[1].paperMoney, std::nullopt);

    // An absent list is simply empty, so {} is still an Accounts message. An explicit null for
    // availableAccounts is not accepted, as the table of undecodable bodies below shows.
    auto empty = decode(R"({"type":"ACCOUNTS","body":{}})");
    EXPECT_EQ(empty, M(M::Accounts{}));
    // The positional form of each record: current account as an array of its six fields.
    auto positional = decode(R"({"type":"ACCOUNTS","body":[[null,"C",false,null,null,"EUR"],[]]})");
    // The body is positional as well: its first element is the current account and its second the
    // list of available ones. Within the record the third place is paperMoney and the sixth
    // currency.
    ASSERT_TRUE(positional.is<M::Accounts>());
    ASSERT_TRUE(positional.as<M::Accounts>().current);
    // A null id is accepted where a record without any id is not: {"accountCode":"X"} makes the
    // whole message Unhandled in the table below.
    EXPECT_TRUE(positional.as<M::Accounts>().current->id.is_null());
    EXPECT_EQ(positional.as<M::Accounts>().current->currency, "EUR");
    EXPECT_EQ(positional.as<M::Accounts>().current->paperMoney, false);
}

// This type does not fall back to Unhandled for any of these bodies. Whenever the body is no
// object or its accountId is no string, the result is an AccountSwitched with an empty id, and the
// id on the envelope is not used instead. Code that acts on the message has to expect the empty
// id.
TEST(DecodeBranches, AccountSwitchedTakesOnlyAStringMemberOfTheBody) {
    struct Case {
        const char* envelope;
        const char* id;
    } cases[] = {
        {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A1"}})", "A1"},
        {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":42}})", ""},
        {R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":null}})", ""},
        {R"({"type":"ACCOUNT_SWITCHED","accountId":"ENV","body":{}})", ""},
        {R"({"type":"ACCOUNT_SWITCHED","body":["A1"]})", ""},
        {R"({"type":"ACCOUNT_SWITCHED","body":"A1"})", ""},
        {R"({"type":"ACCOUNT_SWITCHED"})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.envelope), M(M::AccountSwitched{c.id})) << c.envelope;
}

TEST(DecodeBranches, AccountMetricsCarryTheEnvelopeAccountIdText) {
    auto m =
        decode(R"({"type":"ACCOUNT_METRICS","accountId":12345,"body":{"allMetrics":{"equity":1000.5,"openPl":-3}}})");
    AccountMetrics expected;
    expected.equity = 1000.5;
    expected.openPl = -3.0;
    // The numeric envelope id arrives as the text "12345", and the integer -3 is read as the
    // double -3.0.
    EXPECT_EQ(m, M(M::AccountMetrics{expected, "12345"}));

    // An allMetrics object that is present but empty still counts as an update with every figure
    // unset; only an absent or null one makes the message Unhandled.
    EXPECT_EQ(decode(R"({"type":"ACCOUNT_METRICS","accountId":"ACC","body":{"allMetrics":{}}})"),
              M(M::AccountMetrics{AccountMetrics{}, "ACC"}));
    // No figures at all is not a metrics update.
    EXPECT_EQ(decode(R"({"type":"ACCOUNT_METRICS","body":{}})"), unhandled("ACCOUNT_METRICS", "{}"));
    EXPECT_EQ(decode(R"({"type":"ACCOUNT_METRICS","body":{"allMetrics":null}})"),
              unhandled("ACCOUNT_METRICS", R"({"allMetrics":null})"));
}

// One figure the terminal writes as text, or that is not a number at all, must not stop the rest.
TEST(DecodeBranches, AccountMetricsAreReadFigureByFigure) {
    // Text is read as a number once the blanks around it are gone, so " 25000.50 " gives 25000.5
    // and "1e3" gives 1000. "n/a" and true leave their own figure unset and do not disturb the
    // others.
    auto m = decode(R"({"type":"ACCOUNT_METRICS","accountId":"ACC","body":{"allMetrics":{
        "equity":" 25000.50 ","availableFunds":"n/a","openPl":true,"cashBalance":-12.5,
        "creditLimit":"1e3","marginCallLevel":80,"currency":"USD","balance":null}}})");
    ASSERT_TRUE(m.is<M::AccountMetrics>());
    const AccountMetrics& got = m.as<M::AccountMetrics>().metrics;
    EXPECT_EQ(got.equity, 25000.5);
    EXPECT_EQ(got.availableFunds, std::nullopt);
    EXPECT_EQ(got.openPl, std::nullopt);
    EXPECT_EQ(got.cashBalance, -12.5);
    // Numeric members without a field of their own are collected here under the name they were
    // sent with. currency and balance give no number, so neither appears.
    EXPECT_EQ(got.otherFigures, (std::map<std::string, double>{{"creditLimit", 1000.0}, {"marginCallLevel", 80.0}}));
}

// Both messages filter their lists element by element: one that names no position, or is not about
// an order, is left out while the rest are kept in order.
TEST(DecodeBranches, PositionMetricsAndTradeLogNotes) {
    auto figures = decode(R"({"type":"POSITION_METRICS","accountId":"ACC","body":[
        {"positionCode":"AAPL","openPl":"12.5","marketValue":19005,"margin":950.25,"currentPrice":190.05},
        {"positionCode":50000001,"openPl":-3},{"openPl":1}]})");
    ASSERT_TRUE(figures.is<M::PositionMetrics>());
    const auto& f = figures.as<M::PositionMetrics>().figures;
    ASSERT_EQ(f.size(), 2u);  // the element without a code names no position
    EXPECT_EQ(f[0], (PositionFigures{"AAPL", 12.5, 19005.0, 950.25}));
    // A numeric position code becomes text, and figures that were not sent stay unset instead of
    // turning into zero.
    EXPECT_EQ(f[1], (PositionFigures{"50000001", -3.0, std::nullopt, std::nullopt}));

    auto notes = decode(R"({"type":"MESSAGE","accountId":"ACC","body":[
        {"messageCategory":"TRADE_LOG","messageType":"ORDER","parametersTO":{"orderKey":1004,"orderStatus":"REJECTED",
         "rejectReason":{"key":"Not enough margin | need 1500","parameters":["AAPL",10],"errorCode":3}}},
        {"messageCategory":"NOTIFICATION","messageType":"INSTRUMENT_ACTIVATED","parametersTO":{"symbol":"AAPL"}},
        {"messageType":"ORDER","parametersTO":{"orderKey":"1005","orderStatus":"PLACED","rejectReason":null}}]})");
    ASSERT_TRUE(notes.is<M::OrderNotes>());
    // The reason is the key, then ": " and the parameters joined with ", ", so the key with AAPL
    // and 10 ends in ": AAPL, 10"; the error code is not carried over. The instrument notification
    // is dropped, while the third entry counts although it has no category. A null reason stays
    // unset.
    EXPECT_EQ(notes.as<M::OrderNotes>().notes,
              (std::vector<OrderNote>{{"1004", "REJECTED", "Not enough margin | need 1500: AAPL, 10"},
                                      {"1005", "PLACED", std::nullopt}}));
}

// The account id is kept once, on the message, and not copied into each position, so whoever takes
// a single position out of the list must carry the account along.
TEST(DecodeBranches, PositionsAndInstrumentsAsRead) {
    auto p = decode(R"({"type":"POSITIONS","accountId":"ACC","body":[
        {"uid":"u1","positionKey":{"instrumentId":77,"positionCode":"P"},"quantity":-10,"cost":5.5}]})");
    ASSERT_TRUE(p.is<M::Positions>());
    EXPECT_EQ(p.as<M::Positions>().account_id, "ACC");
    ASSERT_EQ(p.as<M::Positions>().positions.size(), 1u);
    const Position& pos = p.as<M::Positions>().positions[0];
    // The number 77 is read into a text field, as is the instrument id 1 further down.
    EXPECT_EQ(pos.positionKey->instrumentId, "77");
    EXPECT_EQ(pos.quantity, -10.0);
    EXPECT_EQ(pos.symbol, std::nullopt);
    EXPECT_EQ(pos.accountId, std::nullopt) << "positions are not completed with the envelope's account";

    // An empty list is a real snapshot with no positions, not an undecodable body, and a missing
    // account id becomes empty text.
    EXPECT_EQ(decode(R"({"type":"POSITIONS","body":[]})"), M(M::Positions{"", {}}));

    auto i =
        decode(R"({"type":"INSTRUMENTS","body":[{"id":1,"symbol":"AAPL","currencyPrecision":2},{"symbol":"MSFT"}]})");
    ASSERT_TRUE(i.is<M::Instruments>());
    ASSERT_EQ(i.as<M::Instruments>().instruments.size(), 2u);
    EXPECT_EQ(i.as<M::Instruments>().instruments[0].id, "1");
    EXPECT_EQ(i.as<M::Instruments>().instruments[1].symbol, "MSFT");
}

// Three numbers here are out of range: 100000000000000000000 is above the 64-bit unsigned maximum
// of about 1.8e19, 1e400 is above what a double holds, and -9223372036854775809 is one below the
// signed minimum. Each must cost its own field only, so both orders still come through.
TEST(DecodeBranches, NumbersPastSixtyFourBitsCostOnlyTheirField) {
    // One such number used to make the whole envelope unreadable, dropping a whole ORDERS snapshot.
    auto o = decode(R"({"type":"ORDERS","accountId":"ACC","body":[
        {"orderId":"o1","orderChainId":"c1","quantity":100000000000000000000,"limitPrice":1e400,"status":"WORKING"},
        {"orderId":"o2","orderChainId":-9223372036854775809,"quantity":-5,"status":"WORKING","instrument":"A|\"1e400\""}]})");
    ASSERT_TRUE(o.is<M::Orders>());
    const auto& orders = o.as<M::Orders>().orders;
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].orderId, "o1");
    EXPECT_EQ(orders[0].quantity, std::nullopt);
    EXPECT_EQ(orders[0].limitPrice, std::nullopt);
    // The chain id of this order is the number out of range, and the quantity after it is still
    // read.
    EXPECT_EQ(orders[1].quantity, -5.0);
    EXPECT_EQ(orders[1].instrument, "A|\"1e400\"") << "numbers inside strings are left alone";
    // Numbers that fit stay as they are.
    auto p = decode(
        R"({"type":"POSITIONS","body":[{"uid":"u","quantity":18446744073709551615,"cost":-9223372036854775808}]})");
    ASSERT_TRUE(p.is<M::Positions>());
    // A double cannot hold this value exactly. The decoded number and the literal both round to 2
    // to the power 64, so the comparison holds.
    EXPECT_EQ(p.as<M::Positions>().positions.at(0).quantity, 18446744073709551615.0);
}

// An element without a symbol is dropped and the rest are kept, but a symbol of the wrong kind,
// such as 5, makes the whole message Unhandled in the table below.
TEST(DecodeBranches, QuotesAndTradesDropElementsWithoutSymbol) {
    auto q = decode(R"({"type":"QUOTE","body":[
        {"symbol":"AAPL","bid":189.5,"ask":189.7,"markPrice":189.6,"date":1700000000000},
        {"bid":1.0,"ask":2.0},
        ["MSFT",null,411,null,5],
        {"symbol":"IBM"}]})");
    // Three quotes come from four elements. The positional one reads as symbol, bid, ask, mark
    // price and date, with null for an unset field, so 411 is the ask and 5 the date.
    EXPECT_EQ(q, M(M::Quotes{{PriceQuote{"AAPL", 189.5, 189.7, 189.6, 1700000000000},
                              PriceQuote{"MSFT", std::nullopt, 411.0, std::nullopt, 5},
                              PriceQuote{"IBM", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}));

    auto t = decode(R"({"type":"TRADE","body":[
        {"symbol":"AAPL","last":190.25,"volume":1000,"quantity":5,"time":1700000000001,"lastDirection":-1},
        {"last":1.0}]})");
    // A trade is carried in the same record as a quote: last fills the fourth member, where a
    // quote has its mark price, and time the fifth. Bid and ask stay unset, and volume, quantity
    // and direction are not carried.
    EXPECT_EQ(t, M(M::Trades{{PriceQuote{"AAPL", std::nullopt, std::nullopt, 190.25, 1700000000001}}}));

    EXPECT_EQ(decode(R"({"type":"QUOTE","body":[]})"), M(M::Quotes{}));
}

// The body is still checked, although two good elements give the same empty result as none. An
// object in place of the list, or a dayHigh that is text, makes the message Unhandled.
TEST(DecodeBranches, SummariesAreDecodedButAlwaysEmpty) {
    EXPECT_EQ(decode(R"({"type":"SUMMARY","body":[{"symbol":"AAPL","dayHigh":1,"dayLow":0.5,"openInterest":3},
                                                   {"symbol":"MSFT","prevDayClose":2}]})"),
              M(M::Summaries{}));
    EXPECT_EQ(decode(R"({"type":"SUMMARY","body":[]})"), M(M::Summaries{}));
    EXPECT_EQ(decode(R"({"type":"SUMMARY","body":{"symbol":"AAPL"}})"), unhandled("SUMMARY", R"({"symbol":"AAPL"})"));
}

TEST(DecodeBranches, ShortLocateDestinations) {
    EXPECT_EQ(decode(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{"destinationCodes":["LOC1","LOC2"]}})"),
              M(M::ShortLocateDestinations{{"LOC1", "LOC2"}}));
    EXPECT_EQ(decode(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":{}})"), M(M::ShortLocateDestinations{}));
    // This is the positional form: the outer array is the body with its single member, and the
    // inner one is the list of codes.
    EXPECT_EQ(decode(R"({"type":"SHORT_LOCATE_DESTINATIONS","body":[["X"]]})"), M(M::ShortLocateDestinations{{"X"}}));
}

// Types are matched exactly, so lower-case "accounts" is unknown although its body would decode.
// The type is not checked for being empty either: "" passes through with a null body.
TEST(DecodeBranches, UnknownTypesAreUnhandledWithTheirBody) {
    EXPECT_EQ(decode(R"({"type":"accounts","body":{"availableAccounts":[]}})"),
              unhandled("accounts", R"({"availableAccounts":[]})"));
    EXPECT_EQ(decode(R"({"type":"NEWS","accountId":1,"body":[1,{"x":"y"}]})"), unhandled("NEWS", R"([1,{"x":"y"}])"));
    EXPECT_EQ(decode(R"({"type":""})"), unhandled("", "null"));
}

// A body that fails to decode never yields a partial list: the whole message is Unhandled with the body as sent.
TEST(DecodeBranches, UndecodableBodiesBecomeUnhandled) {
    // Several rows put a good element before the bad one, to show that the good one is not kept.
    // Text such as "5" is refused for a position's quantity, unlike in the metrics messages. A
    // positional quote needs exactly five members, so three and six both fail. The date
    // 9223372036854775808 fits 64 unsigned bits but not a signed date, so it fails the message
    // instead of costing one field.
    struct Case {
        const char* type;
        const char* body;  // JSON text; "missing" leaves the key out
    } cases[] = {
        {"ORDERS", R"({"orderId":"1"})"},
        {"ORDERS", "null"},
        {"ORDERS", "missing"},
        {"ORDERS", R"([{"orderId":"1","quantity":5},{"orderId":"2","createdTime":1.5}])"},
        {"ORDERS", R"([{"orderId":"1","side":"BUY","side":"SELL"}])"},
        {"POSITIONS", R"([{"uid":"a","quantity":1},{"uid":"b","quantity":"5"}])"},
        {"POSITIONS", R"({})"},
        {"QUOTE", R"([{"symbol":"A","bid":1},{"symbol":"B","bid":"1.0"}])"},
        {"QUOTE", R"([{"symbol":"A","date":1.5}])"},
        {"QUOTE", R"([{"symbol":"A","date":9223372036854775808}])"},
        {"QUOTE", R"([{"symbol":5}])"},
        {"QUOTE", R"([["A",1,2]])"},
        {"QUOTE", R"([["A",1,2,3,4,5]])"},
        {"QUOTE", R"([7])"},
        {"QUOTE", R"({"symbol":"A"})"},
        {"TRADE", R"([{"symbol":"A","volume":1.5}])"},
        {"TRADE", "null"},
        {"SUMMARY", R"([{"symbol":"A","dayHigh":"x"}])"},
        {"SUMMARY", "missing"},
        {"INSTRUMENTS", R"([{"symbol":"A","currencyPrecision":2.5}])"},
        {"INSTRUMENTS", R"([{"symbol":"A","additionalFields":{"k":1}}])"},
        {"ACCOUNTS", R"({"availableAccounts":null})"},
        {"ACCOUNTS", R"({"availableAccounts":[{"id":1},{"accountCode":"X"}]})"},
        {"ACCOUNTS", R"({"currentAccount":{"id":1,"paperMoney":"true"}})"},
        {"ACCOUNTS", R"({"availableAccounts":[{"id":1,"tradeAssetTypes":[1]}]})"},
        {"ACCOUNTS", R"({"availableAccounts":[],"availableAccounts":[]})"},
        {"ACCOUNTS", R"("text")"},
        {"ACCOUNTS", "null"},
        {"ACCOUNT_METRICS", "42"},
        {"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})"},
        {"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["A",1]})"},
        {"SHORT_LOCATE_UPDATE", R"({"id":7,"symbol":"AAPL"})"},
        {"SHORT_LOCATE_QUOTE", R"({"symbol":"AAPL","availableQuantity":100})"},
        {"SHORT_LOCATE_STATUS", "null"},
        {"SHORT_LOCATE_REQUEST", R"({"requestId":"R","quantity":1.5})"},
    };
    for (const auto& c : cases) {
        // The marker is not valid JSON, so it cannot be confused with a real body in the table.
        bool missing = std::string_view(c.body) == "missing";
        // Doubled braces are literal ones to fmt, and the body is pasted in unquoted because it is
        // already JSON text. The envelope without a body carries no account id either.
        std::string envelope = missing ? fmt::format(R"({{"type":"{}"}})", c.type)
                                       : fmt::format(R"({{"type":"{}","accountId":"ACC","body":{}}})", c.type, c.body);
        auto m = decode(envelope);
        // The raw value keeps one member per key, so a repeated key compares against its parsed form.
        Json body = missing ? Json() : parse_envelope(envelope)->body;
        // The type and the body must both survive, so a receiver can still look at what was sent;
        // for a missing body that is null.
        EXPECT_EQ(m, M(M::Unhandled{c.type, body})) << envelope;
    }
}

// An envelope built by hand (no source text) decodes from its raw body to the same message.
TEST(DecodeBranches, HandBuiltEnvelopesDecodeFromTheRawBody) {
    // The list mixes bodies that decode with bodies that end as Unhandled, since both routes must
    // agree on failures as well. It includes the largest signed date, 9223372036854775807, and the
    // value one above it.
    for (const char* text : {
             R"({"type":"ORDERS","accountId":5,"body":[{"orderId":"1","quantity":-1,"createdTime":0}]})",
             R"({"type":"QUOTE","body":[{"symbol":"A","bid":1,"date":9223372036854775807},{"bid":2}]})",
             R"({"type":"QUOTE","body":[{"symbol":"A","date":9223372036854775808}]})",
             R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":1.5}]}})",
             R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"Z"}})",
             R"({"type":"SHORT_LOCATE_UPDATE","body":{"id":"L","createdTime":0,"rate":0.5}})",
             R"({"type":"INSTRUMENTS","body":{"symbol":"A"}})",
             R"({"type":"SUMMARY"})",
         }) {
        // Dereferencing without a check relies on each text above being a readable envelope, so a
        // new entry must be one too. Clearing the source is what leaves only the parsed body to
        // decode from.
        WsEnvelope envelope = *parse_envelope(text);
        envelope.source.clear();
        // into_message is called on an rvalue and may use the envelope up, which is why each round
        // parses a fresh one.
        EXPECT_EQ(std::move(envelope).into_message(), decode(text)) << text;
    }
    // Here the envelope never had a text: the members are given in the order type, account id,
    // body and source.
    WsEnvelope built{"POSITIONS", Json("ACC"), Json::parse(R"([{"uid":"u","quantity":2}])"), ""};
    auto m = std::move(built).into_message();
    ASSERT_TRUE(m.is<M::Positions>());
    EXPECT_EQ(m.as<M::Positions>().account_id, "ACC");
    EXPECT_EQ(m.as<M::Positions>().positions.at(0).quantity, 2.0);
}

}  // namespace
}  // namespace quillon::dxtrade
