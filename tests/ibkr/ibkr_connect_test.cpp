// connect against the simulated TWS: account selection and paper flags, the snapshot (positions,
// open orders with their statuses, account values), client ids, connection hints, the live
// account guard, and release of the connection on failure.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diag.h"
#include "ibkr/connection.h"
#include "ibkr/handle.h"
#include "ibkr/ibkr.h"
#include "ibkr/snapshot.h"
#include "support/matchers.h"
#include "support/order_requests.h"
#include "tws/tws_server.h"

using quillon::test_support::HasError;

namespace quillon::ibkr {
namespace {

using namespace std::chrono_literals;
using sim::tws::StatusTiming;
using sim::tws::TwsOrder;
using sim::tws::TwsPosition;
using sim::tws::TwsScenario;
using sim::tws::TwsServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr IbkrTimeouts kTimeouts{5000ms, 3000ms};

// TWS request message ids seen in the simulator's log.
constexpr int kReqAccountUpdates = 6;
constexpr int kReqAllOpenOrders = 16;
constexpr int kReqManagedAccts = 17;
constexpr int kReqPositions = 61;
constexpr int kReqAccountSummary = 62;
constexpr int kCancelAccountSummary = 63;
constexpr int kCancelPositions = 64;
constexpr int kStartApi = 71;
constexpr int kReqPnl = 92;

TwsPosition position(std::string account, long long con_id, std::string symbol, double size, double avg_cost) {
    TwsPosition p;
    p.account = std::move(account);
    p.contract.con_id = con_id;
    p.contract.symbol = std::move(symbol);
    p.position = size;
    p.avg_cost = avg_cost;
    return p;
}

TwsOrder order(long long id, std::string account, std::string symbol, StatusTiming timing) {
    TwsOrder o;
    o.order_id = id;
    o.contract.con_id = 1000 + id;
    o.contract.symbol = std::move(symbol);
    o.action = "SELL";
    o.total_quantity = 100;
    o.order_type = "LMT";
    o.lmt_price = 187.5;
    o.tif = "GTC";
    o.account = std::move(account);
    o.status = "Submitted";
    o.filled = 40;
    o.avg_fill_price = 187.25;
    o.status_timing = timing;
    return o;
}

class Sim {
public:
    explicit Sim(TwsScenario scenario) : server_(std::move(scenario)) {
        const auto failure = server_.start(0);
        EXPECT_FALSE(failure) << *failure;
    }
    TwsServer& server() { return server_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }

    Config config(std::optional<std::string> account_id = std::nullopt, bool allow_live = false) const {
        Config c;
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = address();
        c.account.id = std::move(account_id);
        c.account.allow_live = allow_live;
        return c;
    }

    // Waits until the simulator has no open connection left (the adapter released its client).
    bool wait_closed() {
        for (int i = 0; i < 200 && server_.open_connections() > 0; ++i) std::this_thread::sleep_for(10ms);
        return server_.open_connections() == 0;
    }

private:
    TwsServer server_;
};

TEST(IbkrConnectE2e, LoadsAccountsPositionsOrdersAndValuesOfTheConfiguredAccount) {
    TwsScenario s;
    s.managed_accounts = {"DU111", "DU222", "U333", "du444"};
    s.positions = {
        position("DU222", 265598, "AAPL", 10, 150),
        position("DU111", 4815747, "NVDA", 5, 400),  // other account: left out
        position("DU222", 272093, "MSFT", 0, 300),   // closed: left out
        position("DU222", 76792991, "TSLA", -100, 50),
    };
    s.open_orders = {
        order(7, "DU222", "AAPL", StatusTiming::BeforeOpenOrder),
        order(8, "DU222", "MSFT", StatusTiming::AfterOpenOrder),
        order(9, "DU111", "NVDA", StatusTiming::Never),  // other account: left out, as its positions are
    };
    s.open_orders[2].status = "PreSubmitted";
    s.account_summary = {
        {"DU222", "AccountType", "INDIVIDUAL", ""},  // not a number: skipped
        {"DU222", "NetLiquidation", "100000.00", "USD"},
        {"DU111", "TotalCashValue", "5.00", "USD"},  // other account: skipped
        {"DU222", "BuyingPower", "400000", "USD"},
        {"DU222", "AvailableFunds", "n/a", "USD"},  // not a number: skipped
        {"DU222", "BuyingPower", "399000", "USD"},  // a later row of the same tag wins
    };
    Sim sim(s);

    auto session = connect(sim.config("DU222"), kTimeouts);
    ASSERT_TRUE(session) << session.error().to_string();
    const AppState& state = session->state;

    ASSERT_EQ(state.accounts.size(), 4u);
    const bool paper[] = {true, true, false, false};  // "du" in lower case is live
    for (std::size_t i = 0; i < 4; ++i) {
        const Account& a = state.accounts[i];
        EXPECT_EQ(a.id, s.managed_accounts[i]);
        EXPECT_EQ(a.accountCode, s.managed_accounts[i]);
        EXPECT_EQ(a.currency, "USD");
        EXPECT_FALSE(a.cashType);
        EXPECT_FALSE(a.tradeAssetTypes);
        EXPECT_EQ(a.paperMoney, paper[i]) << a.id;
    }
    ASSERT_TRUE(state.current_account);
    EXPECT_EQ(state.current_account->id, "DU222");

    ASSERT_EQ(state.positions.size(), 2u);
    Position aapl;
    aapl.uid = "DU222-265598";
    aapl.accountId = "DU222";
    aapl.positionKey = PositionKey{"265598", "AAPL"};
    aapl.quantity = 10;
    aapl.cost = 1500;
    aapl.costBasis = 150;
    aapl.symbol = "AAPL";
    aapl.currency = "USD";
    aapl.multiplier = 1;
    // TWS's own valuation, from the account updates (the simulator prices it at its cost).
    aapl.marketValue = 1500;
    aapl.openPl = 0;
    EXPECT_EQ(state.positions[0], aapl);
    EXPECT_EQ(state.positions[1].uid, "DU222-76792991");
    EXPECT_EQ(state.positions[1].quantity, -100.0);
    EXPECT_EQ(state.positions[1].cost, 5000.0);
    EXPECT_EQ(state.positions[1].costBasis, 50.0);

    ASSERT_EQ(state.orders.size(), 2u);
    const Order& before = state.orders[0];
    EXPECT_EQ(before.orderId, "7");
    EXPECT_EQ(before.orderChainId, "7");
    EXPECT_EQ(before.instrument, "AAPL");
    EXPECT_EQ(before.side, "SELL");
    EXPECT_EQ(before.type, "LIMIT");
    EXPECT_EQ(before.tif, "GTC");
    EXPECT_EQ(before.quantity, 100.0);
    EXPECT_EQ(before.limitPrice, 187.5);
    EXPECT_EQ(before.status, "WORKING");
    EXPECT_EQ(before.filledQuantity, 40.0) << "a status that came before its openOrder is used";
    EXPECT_EQ(before.remainingQuantity, 60.0);
    EXPECT_EQ(before.averagePrice, 187.25);
    const Order& after = state.orders[1];
    EXPECT_EQ(after.orderId, "8");
    EXPECT_EQ(after.status, "WORKING");
    EXPECT_EQ(after.filledQuantity, 40.0) << "a status that came after its openOrder is used, as TWS sends it";
    EXPECT_EQ(after.remainingQuantity, 60.0);
    EXPECT_EQ(after.averagePrice, 187.25);
    // Placed by API client 0, not this connection's: listed, with its owner, and not cancellable here.
    EXPECT_EQ(after.clientId, 0);
    EXPECT_EQ(after.cancellable, false);

    AccountMetrics metrics;
    metrics.netLiquidation = 100000.0;
    metrics.stockBuyingPower = 399000.0;
    EXPECT_EQ(state.metrics, metrics);
    EXPECT_EQ(state.metrics_cache.at("DU222"), metrics);

    // What reached TWS: the 31 tags for group All in one summary left open for its updates, the
    // positions cancel, the account updates and P&L for the chosen account.
    auto& server = sim.server();
    const auto summary = server.messages(kReqAccountSummary);
    ASSERT_EQ(summary.size(), 1u);
    ASSERT_GE(summary[0].fields.size(), 5u);
    EXPECT_EQ(summary[0].fields[3], "All");
    EXPECT_EQ(summary[0].fields[4], kAccountSummaryTags);
    EXPECT_EQ(std::count(summary[0].fields[4].begin(), summary[0].fields[4].end(), ','), 30);
    EXPECT_FALSE(server.wait_for_message(kCancelAccountSummary, 200ms));
    const auto updates = server.messages(kReqAccountUpdates);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].fields, (std::vector<std::string>{"6", "2", "1", "DU222"}));
    EXPECT_TRUE(server.wait_for_message(kCancelPositions, 2s));
    ASSERT_TRUE(server.wait_for_message(kReqPnl, 2s));
    const auto pnl = server.messages(kReqPnl);
    ASSERT_GE(pnl[0].fields.size(), 4u);
    EXPECT_EQ(pnl[0].fields[2], "DU222");
    EXPECT_EQ(pnl[0].fields[3], "");

    auto& handle = *session->handle;
    EXPECT_EQ(handle.broker_name(), "ibkr");
    EXPECT_EQ(static_cast<IbkrHandle&>(handle).account_id(), "DU222");
    auto again = handle.get_positions();
    ASSERT_TRUE(again);
    auto unvalued = state.positions;  // reqPositions alone carries no valuation
    for (Position& p : unvalued) {
        p.marketValue.reset();
        p.openPl.reset();
    }
    EXPECT_EQ(*again, unvalued);
}

TEST(IbkrConnectE2e, UnknownConfiguredAccountIsRefusedAndEmptyAnswersApplyNothing) {
    TwsScenario s;
    s.managed_accounts = {"DU111", "U222"};
    s.account_summary = {
        {"DU111", "AccountType", "INDIVIDUAL", ""},
        {"U222", "NetLiquidation", "5.00", "USD"},  // only the other account has numbers
    };
    Sim sim(s);

    // A configured account the login does not have is never replaced by another one.
    testing::internal::CaptureStderr();
    auto unknown = connect(sim.config("DU999", true), kTimeouts);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              Error::config("account DU999 is not among the accounts of this login: DU111 (Paper), U222 (Live)"));
    EXPECT_TRUE(sim.server().messages(kReqPositions).empty());

    testing::internal::CaptureStderr();
    auto session = connect(sim.config("DU111"), kTimeouts);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_EQ(session->state.current_account->id, "DU111");
    EXPECT_TRUE(session->state.positions.empty());
    EXPECT_TRUE(session->state.orders.empty());
    EXPECT_FALSE(session->state.metrics) << "no AccountMetrics event without numeric rows";
    EXPECT_TRUE(session->state.metrics_cache.empty());
    // The queries did run.
    EXPECT_EQ(sim.server().messages(kReqPositions).size(), 1u);
    EXPECT_EQ(sim.server().messages(kReqAllOpenOrders).size(), 1u);
    EXPECT_EQ(sim.server().messages(kReqAccountSummary).size(), 1u);
}

TEST(IbkrConnectE2e, LedgerRowsPerCurrencyGiveTheMetricsOfTheBaseRow) {
    // $LEDGER:ALL repeats its tags per currency and adds a BASE row, in no fixed order.
    TwsScenario s;
    s.managed_accounts = {"DU111"};
    s.account_summary = {
        {"DU111", "NetLiquidation", "100000", "USD"}, {"DU111", "UnrealizedPnL", "900", "BASE"},
        {"DU111", "UnrealizedPnL", "500", "USD"},     {"DU111", "UnrealizedPnL", "370", "EUR"},
        {"DU111", "RealizedPnL", "-12", "USD"},       {"DU111", "RealizedPnL", "-40", "BASE"},
        {"DU111", "RealizedPnL", "-25", "EUR"},       {"DU111", "TotalCashValue", "48000", "USD"},
        {"DU111", "AvailableFunds", "7", "EUR"},  // not in the base currency: left out
    };
    Sim sim(s);
    auto session = connect(sim.config(), kTimeouts);
    ASSERT_TRUE(session) << session.error().to_string();
    AccountMetrics expected;
    expected.netLiquidation = 100000.0;
    expected.openPl = 900.0;
    expected.dayClosedPl = -40.0;
    expected.cashWithoutLoan = 48000.0;
    expected.cashBalance = 48000.0;
    EXPECT_EQ(session->state.metrics, expected);

    // Without NetLiquidation the base currency is unknown: a tag in one currency only still counts.
    const std::vector<tws::AccountSummaryRow> rows = {
        {0, "DU111", "AvailableFunds", "10", "CHF"},
        {0, "DU111", "UnrealizedPnL", "1", "USD"},
        {0, "DU111", "UnrealizedPnL", "2", "EUR"},
        {0, "DU111", "Cushion", "0.5", ""},
    };
    EXPECT_EQ(detail::summary_values(rows, "DU111"),
              (std::map<std::string, double>{{"AvailableFunds", 10}, {"Cushion", 0.5}}));
}

TEST(IbkrConnectE2e, LiveAccountRefusedBeforeAnySnapshotRequest) {
    TwsScenario s;
    s.managed_accounts = {"U7654321", "DU111"};
    s.positions = {position("U7654321", 265598, "AAPL", 10, 150)};
    Sim sim(s);

    auto refused = connect(sim.config(), kTimeouts);
    ASSERT_FALSE(refused);
    // The error carries the login's paper accounts, for the command line to suggest.
    EXPECT_EQ(refused.error(), Error::live_account_guard("U7654321", false, {"DU111"}));
    EXPECT_TRUE(sim.wait_closed()) << "the connection is released";
    EXPECT_EQ(sim.server().messages(kReqManagedAccts).size(), 1u);
    for (int id : {kReqPositions, kReqAllOpenOrders, kReqAccountSummary, kReqPnl})
        EXPECT_TRUE(sim.server().messages(id).empty()) << "message " << id << " reached TWS";

    // A lower-case "du" prefix is no paper account either.
    sim.server().update([](TwsScenario& book) { book.managed_accounts = {"du111"}; });
    auto lower = connect(sim.config(), kTimeouts);
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().kind(), Error::Kind::LiveAccountGuard);

    // Allowed, the same live account connects and gets its snapshot.
    sim.server().update([](TwsScenario& book) { book.managed_accounts = {"U7654321", "DU111"}; });
    auto allowed = connect(sim.config(std::nullopt, true), kTimeouts);
    ASSERT_TRUE(allowed) << allowed.error().to_string();
    EXPECT_EQ(allowed->state.current_account->paperMoney, false);
    EXPECT_EQ(allowed->state.positions.size(), 1u);
}

// A reconnect (after a TWS restart, say) must keep its client id: TWS gives each id its own orders.
TEST(IbkrConnectE2e, ReconnectsKeepTheClientIdAndOnlyATakenIdMovesOn) {
    detail::forget_client_ids();  // as at program start

    // No address and no client id: the defaults, said in the connecting line. Whatever listens
    // on the default port (normally nothing), the line and the id are what we check.
    Config defaults;
    defaults.broker.broker_type = BrokerType::Ibkr;
    testing::internal::CaptureStderr();
    auto first = connect(defaults, IbkrTimeouts{1000ms, 1000ms});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\n"));
    if (!first) {
        EXPECT_THAT(first.error().message(),
                    HasSubstr("Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): "));
    }

    Sim sim(TwsScenario{});
    auto start_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& m : sim.server().messages(kStartApi)) ids.push_back(m.fields.at(2));
        return ids;
    };
    for (int round = 0; round < 3; ++round) {
        auto session = connect(sim.config(), kTimeouts);
        ASSERT_TRUE(session) << session.error().to_string();
        EXPECT_EQ(std::static_pointer_cast<IbkrHandle>(session->handle)->client_id(), 2001);
        session->handle->disconnect();
    }
    ASSERT_TRUE(sim.server().wait_for_message(kStartApi, 2s, 3));
    EXPECT_EQ(start_ids(), (std::vector<std::string>{"2001", "2001", "2001"}));

    // While another connection holds the id, TWS refuses it (326): then, and only then, the next
    // connect takes the next id, as a line says; later connects of that configuration keep it.
    auto holder = connect(sim.config(), kTimeouts);
    ASSERT_TRUE(holder) << holder.error().to_string();
    diag::Capture lines;
    auto refused = connect(sim.config(), kTimeouts);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_client_id_in_use(refused.error())) << refused.error().to_string();
    EXPECT_THAT(lines.text(),
                HasSubstr("[ibkr] client id 2001 is in use (TWS error 326); the next connect takes client_id=2002\n"));
    auto second = connect(sim.config(), kTimeouts);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(std::static_pointer_cast<IbkrHandle>(second->handle)->client_id(), 2002);
    second->handle->disconnect();
    holder->handle->disconnect();
    auto again = connect(sim.config(), kTimeouts);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(std::static_pointer_cast<IbkrHandle>(again->handle)->client_id(), 2002);

    // A configured id is its own configuration.
    Config seven = sim.config();
    seven.broker.client_id = 7;
    auto third = connect(seven, kTimeouts);
    ASSERT_TRUE(third) << third.error().to_string();
    EXPECT_EQ(std::static_pointer_cast<IbkrHandle>(third->handle)->client_id(), 7);
}

TEST(IbkrConnectE2e, ConnectionFailuresCarryTheHintChosenFromTheErrorText) {
    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
        "Check that TWS is running and API connections are enabled.";
    const std::string not_running = " \u2014 is TWS/Gateway running and accepting API connections?";

    struct Case {
        const char* name;
        sim::tws::TwsFaults faults;
        std::string hint;
        std::string text;  // the client's text when the case fixes it; empty: any
    };
    std::vector<Case> cases(3);
    cases[0] = {"refused", {}, not_running, ""};
    cases[0].faults.refuse_connections = true;
    cases[1] = {"closed after handshake", {}, rejected, ""};
    cases[1].faults.close_after_handshake = true;
    cases[2] = {"server version too old",
                {},
                "",
                "TWS/Gateway API version 150 is too old; update TWS/IB Gateway (this client needs 164 or later)"};
    cases[2].faults.force_server_version = 150;

    for (const Case& c : cases) {
        TwsScenario s;
        s.faults = c.faults;
        Sim sim(s);
        Config config = sim.config();
        config.broker.client_id = 100;
        auto result = connect(config, kTimeouts);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), Error::Kind::Config) << c.name;
        const std::string& message = result.error().message();
        const std::string prefix = "Failed to connect to TWS/Gateway at " + sim.address() + " (client_id=100): ";
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << c.name << ": " << message;
        EXPECT_TRUE(message.ends_with(c.hint)) << c.name << ": " << message;
        if (c.hint.empty()) {
            EXPECT_THAT(message, Not(HasSubstr("\u2014"))) << c.name << ": " << message;
        }
        EXPECT_GT(message.size(), prefix.size() + c.hint.size()) << "the client's own text is kept";
        if (!c.text.empty()) {
            EXPECT_EQ(message, prefix + c.text + c.hint) << c.name;
        }
    }

    // A client id already in use: TWS sends error 326 and closes; the rejected hint applies.
    Sim sim(TwsScenario{});
    sim.server().update([](TwsScenario& book) { book.faults.taken_client_ids = {500}; });
    Config duplicate = sim.config();
    duplicate.broker.client_id = 500;
    auto refused = connect(duplicate, kTimeouts);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("(client_id=500): "));
    EXPECT_THAT(refused.error().message(), HasSubstr("326"));
    EXPECT_TRUE(refused.error().message().ends_with(rejected)) << refused.error().message();
}

std::vector<std::string>& progress_seen() {
    static std::vector<std::string> seen;
    return seen;
}
void record_progress(std::string_view text) { progress_seen().emplace_back(text); }

TEST(IbkrConnectE2e, ConnectReportsItsLongSteps) {
    Sim sim(TwsScenario{});
    progress_seen().clear();
    diag::Capture lines;  // a line reaching standard error would take the progress away first
    diag::set_progress_sink(record_progress);
    auto session = connect(sim.config(), kTimeouts);
    diag::set_progress_sink(nullptr);
    ASSERT_TRUE(session) << session.error().to_string();
    // Left shown at the end (the program takes it away): unsetting the sink took it away here.
    EXPECT_EQ(progress_seen(),
              (std::vector<std::string>{"connecting to " + sim.address(), "waiting for the account snapshot", ""}));
}

// A caller may retry with another client id only when TWS said the id is taken.
TEST(IbkrConnectE2e, ClientIdInUseIsRecognizedFromTheConnectError) {
    struct Case {
        const char* name;
        sim::tws::TwsFaults faults;
        bool in_use;
    };
    std::vector<Case> cases(2);
    cases[0] = {"id taken", {}, true};
    cases[0].faults.taken_client_ids = {321};
    cases[1] = {"port closed", {}, false};
    cases[1].faults.refuse_connections = true;
    for (const Case& c : cases) {
        TwsScenario s;
        s.faults = c.faults;
        Sim sim(s);
        Config config = sim.config();
        config.broker.client_id = 321;
        auto result = connect(config, kTimeouts);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(is_client_id_in_use(result.error()), c.in_use) << c.name << ": " << result.error().to_string();
    }
}

TEST(IbkrConnectE2e, HintTable) {
    const std::string rejected =
        " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
        "Check that TWS is running and API connections are enabled.";
    const std::string not_running = " \u2014 is TWS/Gateway running and accepting API connections?";
    const std::pair<const char*, std::string> cases[] = {
        {"failed to fill whole buffer", rejected},
        {"connection reset by peer", rejected},
        {"Connection refused and failed to fill whole buffer", rejected},  // first rule wins
        {"Connection refused", not_running},
        {"No connection could be made", not_running},
        {"connection refused", ""},  // case-sensitive
        {"Connection Reset", ""},
        {"timed out", ""},
        {"", ""},
    };
    for (const auto& [text, hint] : cases) EXPECT_EQ(detail::connection_hint(text), hint) << text;
}

TEST(IbkrConnectE2e, GatewayAddressForms) {
    using Split = std::optional<std::pair<std::string, std::uint16_t>>;
    EXPECT_EQ(detail::split_address("127.0.0.1:4002"), Split({"127.0.0.1", 4002}));
    EXPECT_EQ(detail::split_address("gw.example:7497"), Split({"gw.example", 7497}));
    EXPECT_EQ(detail::split_address("[::1]:4001"), Split({"::1", 4001}));
    for (const char* bad : {"localhost", "localhost:", ":4002", "host:70000", "host:40x2", "host:-1"})
        EXPECT_EQ(detail::split_address(bad), std::nullopt) << bad;

    // A host name resolves; a malformed address fails like any other connection failure.
    Sim sim(TwsScenario{});
    Config named = sim.config();
    named.broker.gateway_address = "localhost:" + std::to_string(sim.server().port());
    auto session = connect(named, kTimeouts);
    EXPECT_TRUE(session) << session.error().to_string();

    Config malformed = sim.config();
    malformed.broker.gateway_address = "localhost";
    malformed.broker.client_id = 300;
    auto failed = connect(malformed, kTimeouts);
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        failed.error(),
        Error::config(
            "Failed to connect to TWS/Gateway at localhost (client_id=300): invalid address (expected host:port)"));
}

TEST(IbkrConnectE2e, FailureAfterConnectingReleasesTheConnection) {
    // No managed accounts at all.
    TwsScenario none;
    none.managed_accounts = {};
    Sim empty(none);
    auto no_accounts = connect(empty.config(), kTimeouts);
    ASSERT_FALSE(no_accounts);
    EXPECT_EQ(no_accounts.error(), Error::config("No managed accounts returned by TWS"));
    EXPECT_TRUE(empty.wait_closed());

    // The managed accounts request goes unanswered.
    TwsScenario silent;
    silent.faults.ignore_requests = {kReqManagedAccts};
    Sim quiet(silent);
    auto unanswered = connect(quiet.config(), IbkrTimeouts{5000ms, 300ms});
    ASSERT_FALSE(unanswered);
    EXPECT_THAT(unanswered, HasError(Error::Kind::Config, testing::StartsWith("Failed to get managed accounts: ")));
    EXPECT_TRUE(quiet.wait_closed());

    // TWS drops the connection at the positions request: the connect fails with that, rather
    // than going on with an account shown empty.
    TwsScenario dropping;
    dropping.positions = {position("DU1234567", 265598, "AAPL", 10, 150)};
    dropping.faults.close_on_request = {kReqPositions};
    Sim drop(dropping);
    auto dropped = connect(drop.config(), kTimeouts);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(),
              Error::config("Failed to fetch positions: connection closed by TWS: failed to fill whole buffer"));
    EXPECT_TRUE(drop.server().messages(kReqAllOpenOrders).empty());
}

// A hostile or broken TWS during the snapshot: every way it can keep an answer from ending fails
// the connect with its own error within its bound, never with part of the answer as the whole.
TEST(IbkrConnectE2e, BrokenSnapshotAnswersFailTheConnectWithinTheirBounds) {
    using sim::tws::PositionsFault;
    struct Case {
        const char* name;
        PositionsFault fault;
        std::chrono::milliseconds interval;
        IbkrTimeouts timeouts;
        std::string message_start;
        std::chrono::milliseconds at_least, below;
    };
    const std::vector<Case> cases = {
        // Rows without end at full speed: the row limit stops it, the rows are dropped. (A small
        // limit keeps the case quick under the sanitizers; the default is checked through quillon-cli.)
        {"flood", PositionsFault::Flood, 0ms, IbkrTimeouts{5000ms, 3000ms, 2000ms, 30000ms, 2000},
         "Failed to fetch positions: the positions answer from TWS exceeds the limit of 2000 rows", 0ms, 25s},
        // A row every 100 ms, each within the 1 s gap: only the overall bound ends it.
        {"trickle", PositionsFault::Trickle, 100ms, IbkrTimeouts{5000ms, 1000ms, 2000ms, 1500ms},
         "Failed to fetch positions: timed out after 1500 ms waiting for the end of the positions answer (", 1500ms,
         10s},
        // One row, then nothing: the gap after it fails the query.
        {"stall", PositionsFault::Trickle, 60s, IbkrTimeouts{5000ms, 300ms},
         "Failed to fetch positions: timed out after 300 ms waiting for the next row of the positions answer (1 row "
         "so far)",
         300ms, 10s},
        // One row, then the connection closes.
        {"cut", PositionsFault::Cut, 0ms, kTimeouts,
         "Failed to fetch positions: connection closed by TWS: failed to fill whole buffer", 0ms, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwsScenario s;
        s.faults.positions_fault = c.fault;
        s.faults.positions_fault_interval = c.interval;
        Sim sim(s);
        const auto start = std::chrono::steady_clock::now();
        auto connected = connect(sim.config(), c.timeouts);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(connected);
        EXPECT_THAT(connected, HasError(Error::Kind::Config, testing::StartsWith(c.message_start)));
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_TRUE(sim.server().messages(kReqAllOpenOrders).empty());
        EXPECT_TRUE(sim.wait_closed());
    }
}

TEST(IbkrConnectE2e, HandleAfterDisconnect) {
    Sim sim(TwsScenario{});
    auto session = connect(sim.config(), kTimeouts);
    ASSERT_TRUE(session) << session.error().to_string();
    auto handle = std::static_pointer_cast<IbkrHandle>(session->handle);
    ASSERT_TRUE(handle->client());

    ASSERT_TRUE(handle->switch_account("DU999"));
    EXPECT_EQ(handle->account_id(), "DU999");

    session->streamer.reset();  // the streams go with the streamer
    // What disconnecting does is a debug line: a run's output ends with its answer.
    diag::Capture lines(diag::Capture::Debug::On);
    handle->disconnect();
    handle->disconnect();
    const std::string err = lines.text();
    EXPECT_EQ(err,
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client already gone\n");
    EXPECT_TRUE(handle->is_shut_down());
    EXPECT_TRUE(sim.wait_closed());

    const Error gone = Error::config("IBKR client disconnected");
    EXPECT_EQ(handle->client().error(), gone);
    EXPECT_EQ(handle->get_positions().error(), gone);
    EXPECT_EQ(handle->get_orders().error(), gone);
    EXPECT_EQ(handle->close_position(position_close("AAPL", "AAPL", 10, 10, "265598")).error(), gone);
    EXPECT_EQ(handle->request_short_locate("AAPL", 100).error(), Error::http("Short locate not supported"));
}

}  // namespace
}  // namespace quillon::ibkr
