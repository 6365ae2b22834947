// The TWS adapter's orders against the simulator serving examples/tws-instruments.toml, where TWS
// is less regular than a single US stock: closes of an option, a future and a euro stock on their
// own contracts, an ambiguous symbol, a notice before the first status, limit prices on the grid,
// cancels that TWS leaves pending or that this connection may not make, and an order whose
// connection drops. What reached TWS is read from the simulator's request log.
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/connection.h"
#include "ibkr/handle.h"
#include "ibkr/ibkr.h"
#include "ibkr/types.h"
#include "price_grid.h"
#include "support/order_requests.h"
#include "tool/scenario_toml.h"
#include "tws/tws_requests.h"
#include "tws/tws_server.h"

namespace quillon::ibkr::orders_test {
namespace {

using namespace std::chrono_literals;
using sim::tws::CancelAnswer;
using sim::tws::TwsScenario;
using sim::tws::TwsServer;
namespace placed_field = sim::tws::detail::place_order;

// Message ids of the TWS API as a client sends them. sent() and server.messages() use them to pick
// one kind of request out of the simulator's log.
constexpr int kPlaceOrder = 3;
constexpr int kCancelOrder = 4;
constexpr int kReqContractDetails = 9;

// Loads the example scenario afresh for each call, so a test can change its copy without touching
// another's. A scenario that does not parse is recorded as a failure and replaced by an empty one.
TwsScenario instruments() {
    std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/examples/tws-instruments.toml");
    std::ostringstream text;
    text << in.rdbuf();
    auto loaded = sim::tool::scenario_from_toml(text.str());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot compile in a
    // function that returns one.
    EXPECT_TRUE(loaded.scenario) << loaded.error;
    return loaded.scenario ? *loaded.scenario->tws : TwsScenario{};
}

// A handle on DU1234567 as API client 2001, the owner of the example's own orders.
struct Connected {
    // Starts the server, then connects to it. A failed connect only records the failure and leaves
    // handle null, since a constructor cannot abort the test; that is why each test begins with
    // ASSERT_TRUE(h.handle).
    explicit Connected(TwsScenario scenario = instruments()) : server(std::move(scenario)) {
        // Port 0 asks for any free port, so the address below can only be built from port() once
        // start() has run.
        EXPECT_FALSE(server.start(0));
        Config c;
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = "127.0.0.1:" + std::to_string(server.port());
        c.broker.client_id = 2001;
        auto session = connect(c, IbkrTimeouts{5000ms, 2000ms, 300ms});
        if (!session) {
            ADD_FAILURE() << session.error().to_string();
            return;
        }
        // The cast makes no runtime check. It rests on broker_type having been set to Ibkr above.
        handle = std::static_pointer_cast<IbkrHandle>(session->handle);
        EXPECT_EQ(handle->client_id(), 2001);
    }
    // Disconnects while the server is still up, as members are destroyed only after this body has
    // run.
    ~Connected() {
        if (handle) handle->disconnect();
    }
    IbkrHandle* operator->() { return handle.get(); }

    // The named fields of the last placeOrder TWS received.
    std::string last_placed(const char* name) const {
        // The log is empty until a first order arrives, and back() would then be undefined.
        // "(none)" makes the comparison fail with a readable value instead.
        const auto placed = server.placed_orders();
        return placed.empty() ? "(none)" : placed_field::field(placed.back(), name);
    }
    std::size_t sent(int message_id) const { return server.messages(message_id).size(); }

    // Finds the handle's position of a given security type by way of the simulator's book, which
    // knows the type. The two lists are joined on the uid, account and contract id with a dash
    // between: conId 14204 held in DU1234567 is "DU1234567-14204". The first match wins; with
    // none, the test fails and gets an empty Position.
    Position position(const char* sec_type) {
        auto positions = handle->get_positions();
        EXPECT_TRUE(positions);
        for (const Position& p : positions.value_or(std::vector<Position>{}))
            for (const auto& held : server.book().positions)
                if (held.contract.sec_type == sec_type &&
                    p.uid == held.account + "-" + std::to_string(held.contract.con_id))
                    return p;
        ADD_FAILURE() << "no " << sec_type << " position";
        return {};
    }

    // Declared before handle so that it is built first and destroyed last.
    TwsServer server;
    std::shared_ptr<IbkrHandle> handle;
};

// Unwraps a result the test expects to succeed. An error is recorded without stopping the test,
// which goes on with a default T, so check a field before dereferencing anything in it.
template <class T>
T ok(Result<T> result) {
    if (result) return std::move(result).value();
    ADD_FAILURE() << result.error().to_string();
    return T{};
}

TEST(IbkrOrdersE2e, ClosesCarryThePositionsOwnContract) {
    Connected h;
    ASSERT_TRUE(h.handle);
    struct Case {
        const char* sec_type;
        double quantity;
        const char* status;  // AAPL's orders get the scenario's notice and PreSubmitted
        // What placeOrder carried: conId, secType, localSymbol, exchange, currency, multiplier, action.
        std::vector<std::string> carried;
    };
    const Case cases[] = {
        {"OPT",
         1,
         "PreSubmitted",
         {"712565973", "OPT", "AAPL  270115C00200000", "SMART", "USD", "100", "SELL"}},    // 1 of the 2 held
        {"FUT", 1, "Submitted", {"495512563", "FUT", "ESH7", "CME", "USD", "50", "BUY"}},  // a short future
        {"STK", 30, "Submitted", {"14204", "STK", "SAP", "IBIS", "EUR", "", "SELL"}},      // in euros on IBIS
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sec_type);
        PositionCloseRequest close{h.position(k.sec_type), k.quantity};
        // The log grows over the whole loop, so the preview is judged against the count before it:
        // 0 in the first pass, 2 in the third.
        const std::size_t before = h.sent(kPlaceOrder);
        const std::string preview = ok(h->preview_close(close));
        EXPECT_EQ(h.sent(kPlaceOrder), before) << "a preview sends no order";
        const auto outcome = ok(h->close_position(close));
        EXPECT_EQ(outcome.kind, OrderOutcome::Kind::Placed) << outcome.broker_text;
        EXPECT_EQ(outcome.status, k.status);
        std::vector<std::string> carried;
        // Same order as Case::carried, since the two vectors are compared element by element; the
        // checks below also rely on conId at index 0 and exchange at 3.
        for (const char* name : {"conId", "secType", "localSymbol", "exchange", "currency", "multiplier", "action"})
            carried.push_back(h.last_placed(name));
        EXPECT_EQ(carried, k.carried);
        EXPECT_EQ(h.last_placed("orderType"), "MKT");
        EXPECT_EQ(h.last_placed("totalQuantity"), k.quantity == 1 ? "1" : "30");
        EXPECT_EQ(h.last_placed("account"), "DU1234567");
        EXPECT_NE(preview.find("conId=" + k.carried[0]), std::string::npos) << preview;
        EXPECT_NE(preview.find("exchange=" + k.carried[3]), std::string::npos) << preview;
        EXPECT_NE(outcome.sent.find("(" + k.carried[0] + ") MKT DAY on DU1234567"), std::string::npos) << outcome.sent;
    }
    // Each contract was looked up once, by its id; a second close of the option asks TWS nothing new.
    const std::size_t lookups = h.sent(kReqContractDetails);
    // Three passes each preview and close, six uses of a contract in all, yet only three lookups:
    // the close reuses what its preview fetched.
    EXPECT_EQ(lookups, 3u);
    ASSERT_TRUE(h->close_position(PositionCloseRequest{h.position("OPT"), 1}));
    EXPECT_EQ(h.sent(kReqContractDetails), lookups);
    // The option is the first case, so the first lookup in the log is its own.
    EXPECT_EQ(h.server.messages(kReqContractDetails).front().fields.at(3), "712565973");

    // What a close cannot be: more than is held, nothing, or a position without its contract id.
    auto too_much = PositionCloseRequest{h.position("OPT"), 3};
    // The two option closes sent above have not reduced the reported holding: it is still 2, so 3
    // is too many.
    EXPECT_EQ(h->close_position(too_much).error(),
              Error::config("close quantity 3 is not between 0 and the position's size 2"));
    auto nameless = PositionCloseRequest{h.position("FUT"), 1};
    // Only the id is removed. The refusal can still name ESH7, but the symbol is not used to look
    // the contract up instead.
    nameless.position.positionKey->instrumentId.reset();
    EXPECT_EQ(h->preview_close(nameless).error(), Error::config("the position in ESH7 carries no contract id"));
}

TEST(IbkrOrdersE2e, SymbolsBecomeOneContractOrAreRefusedNamingTheCandidates) {
    Connected h;
    ASSERT_TRUE(h.handle);
    auto request = order_request("SAP", "BUY", 5, "LIMIT", 180.5, "DAY");
    EXPECT_EQ(h->place_order(request).error(),
              Error::config("SAP matches several contracts: conId 14204 SMART EUR (primary IBIS), conId 19859 "
                            "SMART USD (primary NYSE); add --exchange or --currency to pick one"));
    // Preview and placement must refuse alike, so a preview never promises an order that placing
    // would turn down.
    EXPECT_EQ(h->preview_order(request).error(), h->place_order(request).error());
    EXPECT_EQ(h->place_order(order_request("ZZZZ", "BUY", 1, "MARKET")).error(),
              Error::config("No contract found for ZZZZ"));
    EXPECT_EQ(h.sent(kPlaceOrder), 0u);

    struct Case {
        std::optional<std::string> exchange, currency;
        std::string con_id, sent_exchange, sent_currency;
    };
    // A currency alone picks the contract and leaves the order on SMART. A named exchange does two
    // jobs: it matches the candidate's primary exchange and becomes the exchange the order is sent
    // to.
    for (const auto& k :
         {Case{std::nullopt, "EUR", "14204", "SMART", "EUR"}, Case{"IBIS", std::nullopt, "14204", "IBIS", "EUR"},
          Case{"NYSE", "USD", "19859", "NYSE", "USD"}}) {
        SCOPED_TRACE(k.con_id + " " + k.sent_exchange);
        // Both fields are overwritten in every pass, so nothing carries over from the case before.
        // After the loop the request still holds the last case, NYSE and USD, which the repeat
        // below uses.
        request.exchange = k.exchange;
        request.currency = k.currency;
        const auto outcome = ok(h->place_order(request));
        EXPECT_EQ(outcome.kind, OrderOutcome::Kind::Placed) << outcome.broker_text;
        EXPECT_EQ(h.last_placed("conId"), k.con_id);
        EXPECT_EQ(h.last_placed("exchange"), k.sent_exchange);
        EXPECT_EQ(h.last_placed("currency"), k.sent_currency);
        EXPECT_EQ(h.last_placed("lmtPrice"), "180.5");
    }
    // The lookups are kept: the same request again asks TWS nothing.
    const std::size_t lookups = h.sent(kReqContractDetails);
    ASSERT_TRUE(h->place_order(request));
    EXPECT_EQ(h.sent(kReqContractDetails), lookups);
}

TEST(IbkrOrdersE2e, NoticeThenPreSubmittedIsPlacedWithTheWarning) {
    Connected h;
    ASSERT_TRUE(h.handle);
    const auto outcome = ok(h->place_order(order_request("AAPL", "BUY", 10, "LIMIT", 185.5, "GTC")));
    EXPECT_EQ(outcome.kind, OrderOutcome::Kind::Placed);
    EXPECT_EQ(outcome.status, "PreSubmitted");
    // The notice arrives before any status and must not be taken for a refusal: it ends up in
    // warnings, while broker_text stays empty.
    EXPECT_EQ(outcome.warnings,
              std::vector<std::string>{"TWS notice 10349: Order TIF was set to DAY based on order preset."});
    EXPECT_EQ(outcome.broker_text, "");
    // The first order on a fresh connection gets this id in the scenario, so the value depends on
    // no order being placed earlier in the test. It is an order id, though the API client id
    // happens to be the same number.
    EXPECT_EQ(outcome.order_id, "2001");
    // Still GTC although the notice speaks of DAY: the text records what was sent, not what TWS
    // made of it.
    EXPECT_EQ(outcome.sent, "placeOrder 2001: BUY 10 AAPL (265598) LMT 185.5 GTC on DU1234567");
}

TEST(IbkrOrdersE2e, LimitsOffTheGridAreRefusedAndPricesGoOutAsDecimalText) {
    Connected h;
    ASSERT_TRUE(h.handle);
    // On a grid of 0.01 these are half a step off, a tenth of a step off, and less than one whole
    // step. None may be rounded to a neighbour.
    for (double off : {185.555, 185.001, 0.005}) {
        SCOPED_TRACE(off);
        const auto request = order_request("AAPL", "BUY", 1, "LIMIT", off);
        const auto refused = h->place_order(request);
        // Fatal, because the next lines read error(), which only a refused result has.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), Error::config(off_grid_text(off, 0.01, "AAPL")));
        EXPECT_EQ(h->preview_order(request).error(), refused.error());
    }
    EXPECT_EQ(h.sent(kPlaceOrder), 0u) << "an off-grid price never reaches TWS";

    // A price a computation left a hair off the grid is on it, and goes out as the grid's decimal.
    const double computed = 10.03 + 0.02;  // 10.049999999999999 as a double
    const auto outcome = ok(h->place_order(order_request("AAPL", "SELL", 1, "LIMIT", computed)));
    EXPECT_EQ(outcome.kind, OrderOutcome::Kind::Placed) << outcome.broker_text;
    EXPECT_EQ(h.last_placed("lmtPrice"), "10.05");
    // The space after the price is part of the match, so a longer decimal such as 10.0500001 would
    // not pass.
    EXPECT_NE(ok(h->preview_order(order_request("AAPL", "SELL", 1, "LIMIT", computed))).find("lmtPrice=10.05 "),
              std::string::npos);
}

TEST(IbkrOrdersE2e, CancelsTwsLeavesPendingOrSilentAreNotConfirmed) {
    Connected h;
    ASSERT_TRUE(h.handle);
    struct Case {
        CancelAnswer answer;
        OrderOutcome::Kind kind;
        std::string status, broker_text;
    };
    for (const auto& k : {Case{CancelAnswer::PendingCancel, OrderOutcome::Kind::NotConfirmed, "PendingCancel",
                               "TWS reported the order as PendingCancel"},
                          Case{CancelAnswer::Silent, OrderOutcome::Kind::NotConfirmed, "", ""},
                          Case{CancelAnswer::Cancelled, OrderOutcome::Kind::Cancelled, "Cancelled", ""}}) {
        SCOPED_TRACE(k.status);
        // Changes the running simulator's scenario, so it must come before the cancel it is meant
        // for. The connection stays the same across the cases; each one places a new order.
        h.server.update([&](TwsScenario& book) { book.cancel_answer = k.answer; });
        const auto placed = ok(h->place_order(order_request("MSFT", "BUY", 1, "LIMIT", 300.0)));
        // Fatal, because order_id is dereferenced below.
        ASSERT_EQ(placed.kind, OrderOutcome::Kind::Placed);
        const auto outcome = ok(h->cancel_order(order_with_id(*placed.order_id, "DU1234567")));
        // Only a Cancelled status confirms a cancel. With PendingCancel the order may still fill,
        // and after silence nothing is known, so both are NotConfirmed.
        EXPECT_EQ(outcome.kind, k.kind);
        EXPECT_EQ(outcome.status, k.status);
        EXPECT_EQ(outcome.broker_text, k.broker_text);
        // Filled in even when TWS gave no answer, so the caller can tell that a request went out.
        EXPECT_EQ(outcome.sent, "cancelOrder " + *placed.order_id);
    }
}

TEST(IbkrOrdersE2e, OrdersThisConnectionMayNotCancelAreRefusedBeforeSending) {
    Connected h;
    ASSERT_TRUE(h.handle);
    // The account's orders only, each with its owner: its own 1001, client 7's 1003, one entered in TWS.
    const auto orders = ok(h->get_orders());
    ASSERT_EQ(orders.size(), 3u);
    // Returns a copy in both branches; an unknown id fails the test and gives an empty Order.
    const auto find = [&](const std::string& id) {
        for (const Order& o : orders)
            if (o.orderId == id) return o;
        ADD_FAILURE() << "no order " << id;
        return Order{};
    };
    EXPECT_EQ(find("1001").clientId, 2001);
    EXPECT_EQ(find("1001").cancellable, true);
    EXPECT_EQ(find("1003").clientId, 7);
    EXPECT_EQ(find("1003").cancellable, false);
    EXPECT_EQ(find("1880005678").cancellable, false);

    EXPECT_EQ(h->cancel_order(find("1003")).error(),
              Error::config("order 1003 belongs to API client 7: TWS lets only that client cancel it"));
    EXPECT_EQ(h->preview_cancel(find("1003")).error(), h->cancel_order(find("1003")).error());
    // An order entered in TWS itself is reported under API client 0, so the same ownership rule
    // refuses it to client 2001.
    EXPECT_EQ(h->cancel_order(find("1880005678")).error(),
              Error::config("order 1880005678 belongs to API client 0: TWS lets only that client cancel it"));
    // The other account's order, as the handle reported it there.
    ASSERT_TRUE(h->switch_account("DU7654321"));
    const auto theirs = ok(h->get_orders());
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].cancellable, true) << "placed by this client";
    // Needed for the refusal below: the order belongs to this client, and only the handle's
    // current account differs from the order's.
    ASSERT_TRUE(h->switch_account("DU1234567"));
    EXPECT_EQ(h->cancel_order(theirs[0]).error(),
              Error::config("order 1002 belongs to account DU7654321, not DU1234567"));
    // Checked before the cancel of 1001, which does send a request.
    EXPECT_EQ(h.sent(kCancelOrder), 0u) << "nothing reached TWS";

    // Shows that the refusals above come from ownership and account, as the same call works for
    // this client's own order.
    const auto own = ok(h->cancel_order(find("1001")));
    EXPECT_EQ(own.kind, OrderOutcome::Kind::Cancelled);
}

TEST(IbkrOrdersE2e, AConnectionThatDropsAfterTheOrderLeavesItNotConfirmed) {
    TwsScenario s = instruments();
    // Set before Connected takes its copy of the scenario. The server hangs up on receiving
    // placeOrder, but still logs it, as the count at the end shows.
    s.faults.close_on_request = {kPlaceOrder};
    Connected h(s);
    ASSERT_TRUE(h.handle);
    // ok() expects a result here: a drop after sending is an outcome, not an error, because TWS
    // may already hold the order.
    const auto outcome = ok(h->place_order(order_request("AAPL", "BUY", 1, "MARKET")));
    EXPECT_EQ(outcome.kind, OrderOutcome::Kind::NotConfirmed);
    // The id survives the drop, so the order can be looked for later.
    EXPECT_EQ(outcome.order_id, "2001");
    // Exactly one: the order is not sent again, which could buy twice.
    EXPECT_EQ(h.sent(kPlaceOrder), 1u);
}

TEST(IbkrOrdersE2e, CapabilitiesSayWhatTheAdapterDoes) {
    Connected h;
    ASSERT_TRUE(h.handle);
    const auto caps = h->capabilities();
    EXPECT_EQ(caps.order_types, (std::vector<std::string>{"MARKET", "LIMIT"}));
    EXPECT_EQ(caps.times_in_force, (std::vector<std::string>{"DAY", "GTC", "IOC"}));
    EXPECT_EQ(default_time_in_force(caps, "MARKET"), "DAY");
    EXPECT_EQ(default_time_in_force(caps, "LIMIT"), "DAY");
    using Phase = BrokerCapabilities::OrderPhase;
    struct Row {
        const char* tws;
        Phase phase;
    };
    // Each TWS status word as the adapter reports it, and what it means.
    for (const auto& r :
         {Row{"PreSubmitted", Phase::Unsettled}, Row{"ApiPending", Phase::Unsettled}, Row{"Submitted", Phase::Working},
          Row{"PendingCancel", Phase::Working}, Row{"Filled", Phase::Filled}, Row{"ApiCancelled", Phase::Ended},
          Row{"Cancelled", Phase::Ended}, Row{"Inactive", Phase::Refused}})
        EXPECT_EQ(order_phase(caps, normalize_order_status(r.tws)), r.phase) << r.tws;
}

}  // namespace
}  // namespace quillon::ibkr::orders_test
