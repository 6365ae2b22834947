// Executions as TWS writes them: execDetails and commissionReport decoded from their bytes, their
// records as Fill records merged by execution id, and execution times in the zones TWS writes them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/fills.h"
#include "ibkr/tws/executions.h"
#include "ibkr/tws/messages.h"

namespace quillon::ibkr {
namespace {

using tws::OtherOrderMessage;

// One message's payload: every field followed by its NUL.
std::string exec_payload(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += f;
        out += '\0';
    }
    return out;
}

OtherOrderMessage passed_through(const std::vector<std::string>& fields) {
    auto decoded = tws::decode_message(176, exec_payload(fields));
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().message());
    if (!decoded || !std::holds_alternative<OtherOrderMessage>(*decoded)) return {};
    return std::get<OtherOrderMessage>(*decoded);
}

// execDetails of a partial fill as TWS sends it at server version 176 (31 fields, no version field).
std::vector<std::string> exec_fields() {
    return {"11",
            "-1",
            "42",
            "265598",
            "AAPL",
            "STK",
            "",
            "0",
            "",
            "",
            "ISLAND",
            "USD",
            "AAPL",
            "NMS",
            "0000e0d5.6789.01.01",
            "20250101 10:30:00 US/Eastern",
            "DU1234567",
            "ISLAND",
            "BOT",
            "40",
            "185.4",
            "1880001234",
            "2001",
            "0",
            "40",
            "185.4",
            "",
            "",
            "",
            "",
            "2"};
}

TEST(TwsExecutions, ExecDetailsAndCommissionReportBecomeOneFill) {
    auto execution = tws::decode_execution(passed_through(exec_fields()));
    ASSERT_TRUE(execution) << execution.error().message();
    EXPECT_EQ(execution->req_id, -1);
    EXPECT_EQ(execution->contract.con_id, 265598);
    EXPECT_EQ(execution->perm_id, 1880001234);
    EXPECT_EQ(execution->client_id, 2001);
    EXPECT_EQ(execution->cum_qty, 40);

    Fill fill = fill_from_execution(*execution);
    Fill expected;
    expected.execution_id = "0000e0d5.6789.01.01";
    expected.order_id = "42";
    expected.account = "DU1234567";
    expected.symbol = "AAPL";
    expected.side = "BUY";
    expected.quantity = 40;
    expected.price = 185.4;
    expected.time = 1735745400000;  // 2025-01-01T15:30:00Z
    EXPECT_EQ(fill, expected);

    // The commission comes apart; realizedPNL is TWS's "no value" marker for an opening fill.
    auto report = tws::decode_commission_report(passed_through(
        {"59", "1", "0000e0d5.6789.01.01", "1.25", "USD", "1.7976931348623157E308", "1.7976931348623157E308", ""}));
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_FALSE(report->realized_pnl);
    FillBook book;
    ASSERT_TRUE(book.add(fill));
    auto merged = book.add(fill_from_commission(*report));
    ASSERT_TRUE(merged);
    expected.commission = 1.25;
    expected.commission_currency = "USD";
    EXPECT_EQ(*merged, expected);
    EXPECT_FALSE(book.add(fill)) << "told again (reqExecutions after the push): no change";
    EXPECT_EQ(book.of_account("DU1234567"), (std::vector<Fill>{expected}));

    // A sale, an order entered in TWS (order id 0: named by its permanent id), a commission that
    // came first and is held until its execution says whose it is.
    auto sold = exec_fields();
    sold[2] = "0";
    sold[14] = "0000e0d5.6790.01.01";
    sold[18] = "SLD";
    FillBook early;
    EXPECT_FALSE(early.add(fill_from_commission(
        *tws::decode_commission_report(passed_through({"59", "1", "0000e0d5.6790.01.01", "1", "USD", "", "", ""})))));
    auto sale = early.add(fill_from_execution(*tws::decode_execution(passed_through(sold))));
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->side, "SELL");
    EXPECT_EQ(sale->order_id, "1880001234");
    EXPECT_EQ(sale->commission, 1.0);

    // No figure: neither a commission nor its currency.
    auto none = tws::decode_commission_report(
        passed_through({"59", "1", "0000e0d5.6790.01.01", "1.7976931348623157E308", "USD", "", "", ""}));
    ASSERT_TRUE(none);
    EXPECT_FALSE(fill_from_commission(*none).commission);
    EXPECT_FALSE(fill_from_commission(*none).commission_currency);

    auto end = tws::decode_executions_end(passed_through({"55", "1", "1073741830"}));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 1073741830);
}

TEST(TwsExecutions, BrokenRecordsAreErrorsNamingTheField) {
    auto cut = exec_fields();
    cut.resize(20);  // up to the shares
    auto bad_shares = exec_fields();
    bad_shares[19] = "forty";
    auto no_id = exec_fields();
    no_id[14] = "";
    auto big_order = exec_fields();
    big_order[2] = "2147483648";
    const struct {
        std::vector<std::string> fields;
        const char* error;
    } kCases[] = {
        {cut, "bad execDetails message from TWS: field 20 (price) is missing"},
        {bad_shares, "bad execDetails message from TWS: field 19 (shares) is not a number"},
        {no_id, "bad execDetails message from TWS: field 14 (execId) is empty"},
        {big_order, "bad execDetails message from TWS: field 2 (orderId) is out of range"},
        {{"59", "1", "x", "1.0", "USD", "", "", ""},
         "bad execDetails message from TWS: field 0 (message id) is not 11"},
    };
    for (const auto& c : kCases) {
        auto decoded = tws::decode_execution(passed_through(c.fields));
        ASSERT_FALSE(decoded) << c.error;
        EXPECT_EQ(decoded.error().message(), c.error);
    }
    auto report = tws::decode_commission_report(passed_through({"59", "1", "", "1.0", "USD", "", "", ""}));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "bad commissionReport message from TWS: field 2 (execId) is empty");
    EXPECT_FALSE(tws::decode_commission_report(passed_through({"59", "1", "e", "one", "USD"})));
}

TEST(TwsExecutions, ExecutionTimesInTheZonesTwsWrites) {
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } kCases[] = {
        {"20250101 10:30:00 US/Eastern", 1735745400000},        // EST
        {"20250701 10:30:00 America/New_York", 1751380200000},  // EDT
        {"20250309 01:59:59 US/Eastern", 1741503599000},        // the last second before daylight time
        {"20250309 03:00:00 US/Eastern", 1741503600000},        // the first after
        {"20251102 00:59:59 US/Eastern", 1762059599000},        // still daylight time
        {"20251102 02:00:00 US/Eastern", 1762066800000},        // standard again
        {"20250701 10:30:00 US/Pacific", 1751391000000},
        {"20250101 10:30:00 UTC", 1735727400000},
        {"20250101-10:30:00", 1735727400000},  // TWS's UTC form
        {"20250701 10:30:00 Europe/London", 1751362200000},
        {"20250330 01:59:59 Europe/Berlin", 1743296399000},
        {"20250330 03:00:00 Europe/Berlin", 1743296400000},
        {"20250101 10:30:00 Asia/Tokyo", 1735695000000},
        // Never guessed: TWS's local time without a zone, a zone we do not know, broken dates.
        {"20250101  10:30:00", std::nullopt},
        {"20250101 10:30:00 Mars/Olympus", std::nullopt},
        {"20250101 10:30:00", std::nullopt},
        {"20251301 10:30:00 UTC", std::nullopt},
        {"20250101 25:30:00 UTC", std::nullopt},
        {"2025-01-01 10:30:00 UTC", std::nullopt},
        {"20250101-10:30:00 UTC", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kCases) EXPECT_EQ(execution_time_ms(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace quillon::ibkr
