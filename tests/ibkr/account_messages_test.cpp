// The account side of the TWS client and adapter without a server: the account updates messages
// and currentTime as bytes, the two requests, the connectivity notice table, and the account
// picture that merges the summary, the account values and the P&L.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/account_values.h"
#include "ibkr/health.h"
#include "ibkr/tws/messages.h"
#include "ibkr/tws/wire.h"
#include "ibkr/types.h"
#include "support/matchers.h"

using quillon::test_support::IsOk;

namespace quillon::ibkr {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Builds a payload by ending every field with a NUL, the last one too, so fields({"49", "1"}) is
// the five bytes 4, 9, NUL, 1, NUL. An empty field would still add its lone NUL, which keeps the
// later fields in their places.
std::string fields(std::initializer_list<std::string_view> list) {
    std::string out;
    for (auto f : list) {
        out.append(f);
        out.push_back('\0');
    }
    return out;
}

// T has to be one of the alternatives of the decoded variant and default constructible. A wrong or
// failed decode is recorded as a test failure and an empty T goes back, because gtest's fatal
// ASSERT macros cannot be used in a function that returns a value.
template <class T>
T decode_as(std::string_view payload) {
    auto m = tws::decode_message(176, payload);
    EXPECT_THAT(m, IsOk());
    // The error check comes first: only a successful result has a variant to look into.
    if (!m || !std::holds_alternative<T>(*m)) {
        ADD_FAILURE() << "not the expected record";
        return T{};
    }
    return std::get<T>(*m);
}

// Feeds whole payloads through decode_as and compares the records. The two leading fields of each
// payload are not part of the record: the AccountValue here starts at its third field.
TEST(TwsAccountMessages, AccountUpdatesAndCurrentTimeDecode) {
    EXPECT_EQ(decode_as<tws::AccountValue>(fields({"6", "2", "CashBalance", "27500.00", "USD", "DF1234567"})),
              (tws::AccountValue{"CashBalance", "27500.00", "USD", "DF1234567"}));

    // An option: averageCost per contract (10.50 a share x 100), TWS's value in the contract's currency.
    const auto option =
        decode_as<tws::PortfolioValue>(fields({"7",   "8",        "600100200", "SPY",  "OPT",  "20270115",
                                               "500", "C",        "100",       "AMEX", "USD",  "SPY   270115C00500000",
                                               "SPY", "2",        "12.5",      "2500", "1050", "400",
                                               "0",   "DF1234567"}));
    EXPECT_EQ(option.contract.con_id, 600100200);
    EXPECT_EQ(option.contract.sec_type, "OPT");
    EXPECT_EQ(option.contract.multiplier, "100");
    EXPECT_EQ(option.contract.primary_exchange, "AMEX");
    EXPECT_EQ(option.contract.currency, "USD");
    EXPECT_EQ(option.contract.local_symbol, "SPY   270115C00500000");
    EXPECT_EQ(option.contract.trading_class, "SPY");
    EXPECT_EQ(option.position, 2);
    EXPECT_EQ(option.market_price, 12.5);
    // The figures of this row agree with each other: 2 contracts x 12.5 x 100 = 2500, the cost is
    // 2 x 1050 = 2100, and the difference is the 400 of unrealized profit.
    EXPECT_EQ(option.market_value, 2500);
    EXPECT_EQ(option.average_cost, 1050);
    EXPECT_EQ(option.unrealized_pnl, 400);
    EXPECT_EQ(option.realized_pnl, 0);
    EXPECT_EQ(option.account, "DF1234567");

    EXPECT_EQ(decode_as<tws::AccountTime>(fields({"8", "1", "15:42"})).time, "15:42");
    EXPECT_EQ(decode_as<tws::AccountDownloadEnd>(fields({"54", "1", "DF1234567"})).account, "DF1234567");
    EXPECT_EQ(decode_as<tws::CurrentTime>(fields({"49", "1", "1798761600"})).epoch_seconds, 1798761600);

    // A portfolio row cut short, an old layout, or a time that is no number: undecodable, named.
    for (const std::string& bad :
         {fields({"7", "8", "600100200", "SPY", "OPT"}), fields({"7", "6", "1", "SPY"}), fields({"49", "1", "soon"})}) {
        // The complete row above has 20 fields; the first bad one stops after 5, and the second
        // carries 6 where the good row has 8.
        auto m = tws::decode_message(176, bad);
        // Fatal, since the next line reads the error, which a successful decode would not have.
        ASSERT_FALSE(m);
        EXPECT_TRUE(m.error().message().starts_with("bad ")) << m.error().message();
    }
}

TEST(TwsAccountMessages, RequestsAreExactBytes) {
    // Puts the payload's length in front as four bytes, highest first, not counting those four.
    // The currentTime request is 5 bytes long, so its frame starts with 0, 0, 0, 5.
    auto framed = [](std::string_view payload) {
        const auto n = static_cast<std::uint32_t>(payload.size());
        // The braces make a string of exactly four chars, zeros included; built from a C string it
        // would end at the first zero byte.
        std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                        static_cast<char>(n)};
        return out + std::string(payload);
    };
    // Starting and stopping the updates differ in the third field alone, 1 or 0.
    EXPECT_EQ(*tws::encode_req_account_updates(true, "DF1234567"), framed(fields({"6", "2", "1", "DF1234567"})));
    EXPECT_EQ(*tws::encode_req_account_updates(false, "DF1234567"), framed(fields({"6", "2", "0", "DF1234567"})));
    EXPECT_EQ(*tws::encode_req_current_time(), framed(fields({"49", "1"})));
}

TEST(IbkrHealth, ConnectivityNoticesAndOnlyThoseBecomeConnectionNotices) {
    struct Case {
        std::int32_t code;
        // Empty when the code must give no connection notice.
        std::optional<ConnectionState> state;
    };
    const Case cases[] = {
        {1100, ConnectionState::Lost},
        {1101, ConnectionState::RestoredDataLost},
        {1102, ConnectionState::Restored},
        {2110, ConnectionState::Lost},
        {2104, std::nullopt},  // a farm is fine: nothing about the connection
        {2103, std::nullopt},
        {326, std::nullopt},
        {0, std::nullopt},
    };
    for (const Case& c : cases) {
        // The text contains the code, so a notice that carried another case's text would show up
        // below.
        const auto notice =
            connection_notice_from_ibkr(tws::ErrorNotice{-1, c.code, "text of " + std::to_string(c.code), ""});
        // From here on the notice and the expected state are either both present or both empty, so
        // reading *c.state after the skip is valid.
        ASSERT_EQ(notice.has_value(), c.state.has_value()) << c.code;
        if (!notice) continue;
        EXPECT_EQ(notice->state, *c.state) << c.code;
        EXPECT_EQ(notice->code, c.code);
        EXPECT_EQ(notice->text, "text of " + std::to_string(c.code));
    }
    // A bound of whole seconds is written in seconds, 15000 ms as 15 s; 1500 ms would lose its
    // half second and stays in milliseconds.
    EXPECT_EQ(no_reply_text(15000ms), "TWS stopped answering: no reply within 15 s");
    EXPECT_EQ(no_reply_text(1500ms), "TWS stopped answering: no reply within 1500 ms");
}

TEST(IbkrAccountValues, PaperIdsMultipliersAndPerUnitCost) {
    // The prefix must be DU or DF in capitals. Everything else, a lone D and an empty id included,
    // counts as live, the side on which connect's live account guard applies.
    const std::pair<const char*, bool> ids[] = {{"DU1234567", true},  {"DF1234567", true},  {"U1234567", false},
                                                {"F1234567", false},  {"du1234567", false}, {"D", false},
                                                {"DI1234567", false}, {"", false}};
    for (const auto& [id, paper] : ids) {
        EXPECT_EQ(is_paper_account_id(id), paper) << id;
        EXPECT_EQ(account_from_ibkr(id).paperMoney, paper) << id;
    }
    EXPECT_FALSE(account_from_ibkr("DU1").currency) << "the currency is TWS's to say";

    // The whole text must be a positive number; otherwise the multiplier is 1. So 100x gives 1 and
    // not 100, and a zero never becomes a divisor of the per-share cost.
    const std::pair<const char*, double> multipliers[] = {{"", 1},  {"100", 100}, {"50", 50}, {"0.1", 0.1},
                                                          {"0", 1}, {"-5", 1},    {"x", 1},   {"100x", 1}};
    for (const auto& [text, value] : multipliers) {
        tws::Contract c;
        c.multiplier = text;
        EXPECT_EQ(contract_multiplier(c), value) << text;
    }

    tws::Position option;
    option.account = "DU1";
    option.contract.con_id = 7;
    option.contract.symbol = "SPY";
    option.contract.sec_type = "OPT";
    option.contract.local_symbol = "SPY   270115C00500000";
    option.contract.multiplier = "100";
    option.contract.currency = "USD";
    // A short position: the sign must not reach the cost checked below.
    option.position = -2;
    option.avg_cost = 1050;
    const Position p = position_from_ibkr(option);
    // 1050 per contract / 100 shares = 10.5.
    EXPECT_EQ(p.costBasis, 10.5) << "per share, not per contract";
    // The size counts without its sign: 2 x 1050 = 2100.
    EXPECT_EQ(p.cost, 2100) << "what the two contracts cost";
    EXPECT_EQ(p.multiplier, 100);
    EXPECT_EQ(p.currency, "USD");
    // The run of spaces that pads the root in TWS's local symbol shrinks to one.
    EXPECT_EQ(p.symbol, "SPY 270115C00500000");
}

TEST(IbkrAccountValues, BaseCurrencyFromNetLiquidationElseTheOneCurrencyNamed) {
    using Row = tws::AccountSummaryRow;
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::optional<std::string> currency;
    };
    // In the first case NetLiquidation's currency wins although a Currency row precedes it.
    // Without it the Currency rows decide by their values: BASE is passed over, a single remaining
    // name is the answer, and two different names, EUR and USD, give none.
    const Case cases[] = {
        {"net liquidation first", {{0, "A", "Currency", "EUR", "EUR"}, {0, "A", "NetLiquidation", "1", "USD"}}, "USD"},
        {"net liquidation", {{0, "A", "NetLiquidation", "1", "CHF"}}, "CHF"},
        {"one currency named", {{0, "A", "Currency", "BASE", "BASE"}, {0, "A", "Currency", "EUR", "BASE"}}, "EUR"},
        {"ledger currencies are no answer",
         {{0, "A", "Currency", "EUR", "EUR"}, {0, "A", "Currency", "USD", "USD"}},
         std::nullopt},
        {"BASE is no currency",
         {{0, "A", "Currency", "BASE", "BASE"}, {0, "A", "NetLiquidation", "1", "BASE"}},
         std::nullopt},
        {"other account", {{0, "B", "Currency", "EUR", "EUR"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(base_currency(c.rows, "A"), c.currency) << c.name;
}

// The summary's figures stand; the account values fill in what it lacks (all of it when TWS
// refused the summary); the P&L lies on top; a repeated row changes nothing.
TEST(IbkrAccountValues, PictureMergesSummaryAccountValuesAndPnl) {
    // The picture belongs to one account, and until a figure arrives it has no metrics at all.
    AccountPicture picture("DF1");
    EXPECT_FALSE(picture.metrics());

    // The result tells whether the picture changed: true for a new row, false for another
    // account's row or an exact repeat.
    EXPECT_TRUE(picture.take_account_value({"NetLiquidation", "250000", "EUR", "DF1"}));
    EXPECT_TRUE(picture.take_account_value({"CashBalance", "27500", "USD", "DF1"}));
    EXPECT_TRUE(picture.take_account_value({"CashBalance", "120000", "BASE", "DF1"}));
    EXPECT_TRUE(picture.take_account_value({"Currency", "EUR", "BASE", "DF1"}));
    EXPECT_FALSE(picture.take_account_value({"NetLiquidation", "9", "EUR", "OTHER"}));
    EXPECT_FALSE(picture.take_account_value({"NetLiquidation", "250000", "EUR", "DF1"})) << "unchanged";
    auto from_values = picture.metrics();
    ASSERT_TRUE(from_values);
    EXPECT_EQ(from_values->netLiquidation, 250000);
    EXPECT_EQ(from_values->cashBalance, 120000) << "the BASE row, not the dollars";
    EXPECT_EQ(picture.currency(), "EUR");

    // These rows arrive after the account values, and their figures replace 250000 and 120000 in
    // the metrics.
    EXPECT_TRUE(picture.take_summary_row({1, "DF1", "NetLiquidation", "251000", "EUR"}));
    EXPECT_TRUE(picture.take_summary_row({1, "DF1", "TotalCashValue", "119000", "EUR"}));
    // The last figure, the realized one, is left out here; dayClosedPl below still comes out as 0.
    picture.take_pnl(tws::PnL{2, 150, 1250, std::nullopt});
    auto merged = picture.metrics();
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->netLiquidation, 251000) << "the summary's figure wins";
    EXPECT_EQ(merged->cashBalance, 119000) << "TotalCashValue before the ledger's CashBalance";
    EXPECT_EQ(merged->cashWithoutLoan, 119000);
    EXPECT_EQ(merged->dayNetPl, 150);
    EXPECT_EQ(merged->openPl, 1250);
    EXPECT_EQ(merged->dayClosedPl, 0);
    EXPECT_FALSE(merged->otherFigures);
}

}  // namespace
}  // namespace quillon::ibkr
