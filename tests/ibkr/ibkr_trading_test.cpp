// IbkrHandle's trading operations against the simulated TWS: the orders placeOrder carries,
// refused order types, cancellation (id parsing, confirmation, TWS refusing it), symbol search,
// contract details, the queries after switch_account, and every operation after disconnect.
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/handle.h"
#include "ibkr/ibkr.h"
#include "support/matchers.h"
#include "support/order_requests.h"
#include "tws/tws_server.h"

using quillon::test_support::HasError;

namespace quillon::ibkr {
namespace {

using namespace std::chrono_literals;
using sim::tws::CancelRefusalCodes;
using sim::tws::TwsContractDetails;
using sim::tws::TwsOrder;
using sim::tws::TwsPosition;
using sim::tws::TwsScenario;
using sim::tws::TwsServer;
using sim::tws::TwsSymbolSample;

// Message ids under which the simulator keeps what it receives. server.messages(id) lists those
// requests in arrival order, so a test can count them or read their fields. The same ids in
// faults.ignore_requests make the simulator record a request but leave it unanswered.
constexpr int kPlaceOrder = 3;
constexpr int kCancelOrder = 4;
constexpr int kReqContractDetails = 9;
constexpr int kReqMatchingSymbols = 81;

// A connected handle on a fresh simulator; the streams are not started.
struct Connected {
    // A constructor cannot use the ASSERT macros, so a failed start or connect is recorded and
    // handle stays null. That is why each test checks h.handle before its first call. The two
    // timeouts bound how long the handle waits for replies; tests that expect silence pass shorter
    // ones, since they wait the whole time.
    explicit Connected(TwsScenario scenario, std::chrono::milliseconds request = 2000ms,
                       std::chrono::milliseconds order_answer = 2000ms)
        : server(std::move(scenario)) {
        // start gives a value that is false on success. Port 0 lets the system pick a free port,
        // so parallel runs do not collide; the gateway address below must therefore be built after
        // this call.
        EXPECT_FALSE(server.start(0));
        Config c;
        c.broker.broker_type = BrokerType::Ibkr;
        c.broker.gateway_address = "127.0.0.1:" + std::to_string(server.port());
        auto session = connect(c, IbkrTimeouts{5000ms, request, order_answer});
        if (!session) {
            ADD_FAILURE() << session.error().to_string();
            return;
        }
        // The cast is unchecked and relies on connect returning an IbkrHandle for the broker type
        // set above.
        handle = std::static_pointer_cast<IbkrHandle>(session->handle);
    }
    // The destructor body runs before the members go, so the handle disconnects while the
    // simulator is still up. handle is null when connecting failed, and a test may already have
    // disconnected, so disconnect has to bear being called again.
    ~Connected() {
        if (handle) handle->disconnect();
    }
    IbkrHandle& operator*() { return *handle; }
    IbkrHandle* operator->() { return handle.get(); }

    // Answers the one unanswered request of `message_id` (whose request id is field `id_field`)
    // with an error notice, while `call` waits for its reply.
    template <class F>
    auto answer_with_error(int message_id, std::size_t id_field, F call) {
        // The count is taken before the call starts, so an earlier request of the same kind is not
        // mistaken for the new one: with three already recorded, the wait below is for the fourth.
        const std::size_t before = server.messages(message_id).size();
        // The call blocks until its reply comes, so it needs a thread of its own while this one
        // plays TWS. With a deferred launch it would start only at get(), and the wait below would
        // time out.
        auto pending = std::async(std::launch::async, call);
        EXPECT_TRUE(server.wait_for_message(message_id, 5s, before + 1));
        const auto request = server.messages(message_id).back();
        // An error frame: message id, version, request id, code, text and an empty last field.
        // Copying the request id out of the request is what ties the notice to the waiting call.
        server.push_raw({"4", "2", request.fields.at(id_field), "321", "Error validating request", ""});
        return pending.get();
    }

    // Makes the handle's client the owner of every order in the book: only the owner may cancel one.
    void own_orders() {
        // The scenario is written before the handle connects, so its client id is known only now.
        // An order put into the book after this call keeps its own owner.
        const int id = handle->client().value()->client_id();
        server.update([id](TwsScenario& book) {
            for (auto& o : book.open_orders) o.client_id = id;
        });
    }

    // The n-th order TWS received (1-based) once it is in the simulator's book.
    std::optional<TwsOrder> placed(std::size_t n) {
        // n counts from 1 because it is also the number of messages to wait for; the n-th message
        // is then at index n - 1. Field 1 of placeOrder is the order id.
        if (!server.wait_for_message(kPlaceOrder, 5s, n)) return std::nullopt;
        const long long id = std::stoll(server.messages(kPlaceOrder).at(n - 1).fields.at(1));
        // Receiving the message and booking the order are separate moments in the simulator, so
        // the book is polled: 500 tries of 10 ms, about 5 seconds at most.
        for (int i = 0; i < 500; ++i) {
            if (auto order = server.order(id)) return order;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // Declared before handle, so it is destroyed after it.
    TwsServer server;
    std::shared_ptr<IbkrHandle> handle;
};

// The value of a result that must have succeeded (a default value, and a test failure, if not).
// An outcome in a few words: "placed 42 Submitted", "refused: TWS error 201: ...", "cancelled 42",
// "not confirmed", or "error: <display text>" when nothing was sent.
std::string said(const Result<OrderOutcome>& r) {
    if (!r) return "error: " + r.error().to_string();
    switch (r->kind) {
        case OrderOutcome::Kind::Placed:
            // A missing order id shows as "placed ?", which fails the comparison visibly, where
            // value() would throw. The status and the space before it are left out when the status
            // is empty.
            return "placed " + r->order_id.value_or("?") + (r->status.empty() ? "" : " " + r->status);
        case OrderOutcome::Kind::Cancelled: return "cancelled " + r->order_id.value_or("?");
        case OrderOutcome::Kind::Refused: return "refused: " + r->broker_text;
        case OrderOutcome::Kind::NotConfirmed: return "not confirmed";
    }
    // Reached only by a value outside the four kinds. The switch has no default label, so the
    // compiler can warn when a new kind gets no case.
    return "?";
}

// Takes the result by value so that the content can be moved out. On an error it records a failure
// and returns T{}, so the test runs on with an empty string or list; T has to be
// default-constructible.
template <class T>
T ok(Result<T> result) {
    if (result) return std::move(result).value();
    ADD_FAILURE() << result.error().to_string();
    return T{};
}

// The US stocks the tests trade, as contract details (SMART among their exchanges, tick 0.01).
TwsScenario stocks_scenario() {
    // Only the identifying fields are set. Security type, currency, exchanges and tick come from
    // the defaults of TwsContractDetails, and the order tests rely on them when they expect STK,
    // USD and SMART.
    TwsScenario s;
    // The first pair spells out its type so that the element type of the list can be deduced; the
    // others convert to it.
    for (const auto& [id, symbol] :
         {std::pair<int64_t, const char*>{265598, "AAPL"}, {272093, "MSFT"}, {4815747, "NVDA"}, {36285627, "GME"}}) {
        TwsContractDetails d;
        d.contract.con_id = id;
        d.contract.symbol = symbol;
        d.contract.primary_exchange = "NASDAQ";
        s.contract_details.push_back(d);
    }
    return s;
}

// The handle starts on the first managed account: orders carry DU111 until
// switch_account("DU222"). Scenarios that leave the list alone use the simulator's default
// account, DU1234567.
TwsScenario accounts_scenario() {
    TwsScenario s = stocks_scenario();
    s.managed_accounts = {"DU111", "DU222"};
    return s;
}

// Compares the request with what the simulator booked, not with what the handle reports. sent
// counts the orders that should have reached TWS; it picks the next one to read and later proves
// that refused requests added none.
TEST(IbkrTradingE2e, PlaceOrderSendsAStockOrderAsTwsRecordsIt) {
    Connected h(accounts_scenario());
    ASSERT_TRUE(h.handle);

    // The first four fields go into the request; the last four are what the booked order must
    // hold.
    struct Case {
        const char* side;
        const char* type;
        std::optional<double> limit;
        const char* tif;
        const char* action;
        const char* tws_type;
        std::optional<double> tws_limit;
        const char* tws_tif;
    };
    const Case cases[] = {
        {"BUY", "LIMIT", 101.25, "GTC", "BUY", "LMT", 101.25, "GTC"},
        {"SELL", "MARKET", 99.0, "IOC", "SELL", "MKT", std::nullopt, "IOC"},     // no price on a market order
        {"BUY", "MARKET", std::nullopt, "", "BUY", "MKT", std::nullopt, "DAY"},  // no time in force: DAY
    };
    std::size_t sent = 0;
    std::optional<long long> previous_id;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " " + c.type + " " + c.tif);
        // A fractional quantity would expose any rounding to whole shares. 12.5 and 101.25 are
        // exact in binary, so the comparisons below need no tolerance.
        auto placed = h->place_order(order_request("AAPL", c.side, 12.5, c.type, c.limit, c.tif));
        ASSERT_TRUE(placed) << placed.error().to_string();
        const auto order = h.placed(++sent);
        ASSERT_TRUE(order);
        EXPECT_EQ(said(placed), "placed " + std::to_string(order->order_id) + " Submitted");
        // Ids must rise by exactly one per order. The first id is not checked, because this
        // scenario does not fix where the counter starts.
        if (previous_id) {
            EXPECT_EQ(order->order_id, *previous_id + 1);
        }
        previous_id = order->order_id;

        EXPECT_EQ(order->contract.con_id, 265598);
        EXPECT_EQ(order->contract.symbol, "AAPL");
        EXPECT_EQ(order->contract.sec_type, "STK");
        EXPECT_EQ(order->contract.exchange, "SMART");
        EXPECT_EQ(order->contract.currency, "USD");
        EXPECT_EQ(order->action, c.action);
        EXPECT_EQ(order->total_quantity, 12.5);
        EXPECT_EQ(order->order_type, c.tws_type);
        // Both sides are optional: a market order must carry no price at all, which differs from a
        // price of 0. The SELL case passes 99.0 and still expects nullopt.
        EXPECT_EQ(order->lmt_price, c.tws_limit);
        EXPECT_EQ(order->tif, c.tws_tif);
        EXPECT_EQ(order->account, "DU111");
    }

    // A side or a time in force the handle does not know is refused, never mapped to another.
    EXPECT_EQ(said(h->place_order(order_request("AAPL", "buy", 1, "MARKET"))),
              "error: config error: Unsupported side: buy");
    EXPECT_EQ(said(h->place_order(order_request("AAPL", "SHORT", 1, "MARKET"))),
              "error: config error: Unsupported side: SHORT");
    EXPECT_EQ(said(h->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "FOK"))),
              "error: config error: Unsupported time in force: FOK");
    // The three refusals were decided before sending, so the count is still 3.
    EXPECT_EQ(h.server.messages(kPlaceOrder).size(), sent);

    // The account is read when an order is built, so the switch affects the next order on the same
    // connection.
    ASSERT_TRUE(h->switch_account("DU222"));
    auto placed = h->place_order(order_request("MSFT", "BUY", 1, "MARKET", std::nullopt, "DAY"));
    ASSERT_TRUE(placed) << placed.error().to_string();
    const auto switched = h.placed(++sent);
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->account, "DU222");
}

// A preview shows the placeOrder that the order then carries (as the simulator books it), sends
// nothing and leaves the order id counter alone.
TEST(IbkrTradingE2e, PreviewShowsThePlaceOrderTheOrderCarriesAndSendsNothing) {
    TwsScenario s = accounts_scenario();
    // A known start makes the ids predictable: the three orders below must get 100, 101 and 102,
    // however many previews come between them.
    s.next_valid_id = 100;
    Connected h(s);
    ASSERT_TRUE(h.handle);

    // The wording is spelled out in full here; the loop below checks further orders through
    // place_order_text. The id is shown as (next) because a preview does not take one.
    EXPECT_EQ(ok(h->preview_order(order_request("AAPL", "BUY", 10, "LIMIT", 185.5, "GTC"))),
              "placeOrder orderId=(next) contract: conId=265598 secType=STK symbol=AAPL exchange=SMART currency=USD "
              "order: action=BUY totalQuantity=10 orderType=LMT lmtPrice=185.5 tif=GTC account=DU111");

    struct Case {
        const char* symbol;
        const char* side;
        double quantity;
        const char* type;
        std::optional<double> limit;
        const char* tif;
    };
    // The second case gives a market order a limit of 99.0, so the preview has to drop the price
    // just as the order does.
    const Case cases[] = {
        {"AAPL", "BUY", 10, "MARKET", std::nullopt, "DAY"},
        {"MSFT", "SELL", 2.5, "MARKET", 99.0, "IOC"},
        {"NVDA", "BUY", 3, "LIMIT", 101.25, "GTC"},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " " + c.type);
        const std::string preview =
            ok(h->preview_order(order_request(c.symbol, c.side, c.quantity, c.type, c.limit, c.tif)));
        // A second preview of the same order must read the same, which shows that the first left
        // nothing behind that alters the text.
        EXPECT_EQ(preview, ok(h->preview_order(order_request(c.symbol, c.side, c.quantity, c.type, c.limit, c.tif))));
        ASSERT_TRUE(h->place_order(order_request(c.symbol, c.side, c.quantity, c.type, c.limit, c.tif)));
        const auto order = h.placed(++sent);
        ASSERT_TRUE(order);
        // With sent at 1 this is 100 + 1 - 1 = 100. A preview that used up an id would shift every
        // later one.
        EXPECT_EQ(order->order_id, 100 + static_cast<long long>(sent) - 1) << "previews take no order id";

        // Rebuilt from the simulator's book, so the preview is compared with what arrived. The
        // order id is left unset because the preview text does not contain it.
        detail::OrderToSend received;
        received.contract.con_id = order->contract.con_id;
        received.contract.sec_type = order->contract.sec_type;
        received.contract.symbol = order->contract.symbol;
        received.contract.exchange = order->contract.exchange;
        received.contract.currency = order->contract.currency;
        received.order.action = order->action;
        received.order.total_quantity = order->total_quantity;
        received.order.order_type = order->order_type;
        received.order.lmt_price = order->lmt_price;
        received.order.tif = order->tif;
        received.order.account = order->account;
        EXPECT_EQ(preview, detail::place_order_text(received));
    }
    // TWS reads the connection in order: a request sent by a preview would have come before the last order.
    EXPECT_EQ(h.server.messages(kPlaceOrder).size(), sent);
}

// The preview's error must equal the error of the operation itself, so a check added to one and
// not to the other fails here.
TEST(IbkrTradingE2e, PreviewRefusesWhatTheOperationRefuses) {
    Connected h(stocks_scenario());
    ASSERT_TRUE(h.handle);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* type;
        std::optional<double> limit;
        double quantity;
    };
    // The fields are type, limit and quantity: NaN is tried as a quantity and infinity as a limit
    // price. Lower-case "limit" is refused because types are matched exactly.
    for (const Case& c : {Case{"STOP", 10.0, 1}, Case{"limit", 10.0, 1}, Case{"LIMIT", std::nullopt, 1},
                          Case{"MARKET", std::nullopt, nan}, Case{"LIMIT", inf, 1}}) {
        SCOPED_TRACE(c.type);
        const auto preview = h->preview_order(order_request("AAPL", "BUY", c.quantity, c.type, c.limit, "DAY"));
        // This has to stop the test: reading error() of a preview that succeeded would not be
        // valid.
        ASSERT_FALSE(preview) << *preview;
        EXPECT_EQ(preview.error(),
                  h->place_order(order_request("AAPL", "BUY", c.quantity, c.type, c.limit, "DAY")).error());
    }
    EXPECT_EQ(h->preview_order(order_request("AAPL", "BUY", 1, "LIMIT", std::nullopt, "DAY")).error(),
              Error::config("Limit price required for LIMIT orders"));

    // The scenario adds no order 42, so the preview only parses the id and does not ask whether
    // the order exists. The sign is gone from the text because the parsed number is printed.
    EXPECT_EQ(ok(h->preview_cancel(order_with_id("+42", "DU1234567"))), "cancelOrder orderId=42");
    EXPECT_EQ(h->preview_cancel(order_with_id("4 2", "DU1234567")).error(), Error::config("Invalid order ID: 4 2"));
    // A short position of -3 is closed by buying 3. The close goes out as a DAY market order on
    // the position's own account.
    auto close = position_close("AAPL", "AAPL", -3, 3, "265598");
    close.position.accountId = "DU1234567";
    EXPECT_EQ(ok(h->preview_close(close)),
              "placeOrder orderId=(next) contract: conId=265598 secType=STK symbol=AAPL exchange=SMART currency=USD "
              "order: action=BUY totalQuantity=3 orderType=MKT tif=DAY account=DU1234567");

    // A cancel answered by TWS after the previews: a request of theirs would have arrived before it.
    EXPECT_EQ(said(h->cancel_order(order_with_id("7", "DU1234567"))).rfind("refused: TWS error 10147", 0), 0u);
    EXPECT_EQ(h.server.messages(kCancelOrder).size(), 1u);
    EXPECT_TRUE(h.server.messages(kPlaceOrder).empty());

    // Both previews below would succeed on a live connection. Although they send nothing, they
    // must report the disconnect as the real operations do.
    h->disconnect();
    EXPECT_EQ(h->preview_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY")).error(),
              Error::config("IBKR client disconnected"));
    EXPECT_EQ(h->preview_cancel(order_with_id("42", "DU1234567")).error(), Error::config("IBKR client disconnected"));
}

TEST(IbkrTradingE2e, OrderRefusedAtOnceFailsThePlacement) {
    TwsScenario s = stocks_scenario();
    s.reject_symbols = {{"GME", "Trading in GME is restricted"}};
    Connected h(s);
    ASSERT_TRUE(h.handle);
    auto place = [&](const char* symbol) {
        return h->place_order(order_request(symbol, "BUY", 1, "MARKET", std::nullopt, "DAY"));
    };

    // The simulator's refusals: a symbol, every order, and an order it books as Inactive.
    EXPECT_EQ(said(place("GME")), "refused: TWS error 201: Order rejected - reason:Trading in GME is restricted");
    EXPECT_EQ(said(place("AAPL")).rfind("placed ", 0), 0u) << "other symbols are accepted";
    // update changes the running simulator's scenario, so the connected handle meets the new rule
    // with its next order.
    h.server.update([](TwsScenario& book) { book.reject_orders = "margin"; });
    EXPECT_EQ(said(place("AAPL")), "refused: TWS error 201: Order rejected - reason:margin");
    h.server.update([](TwsScenario& book) {
        // The general rejection has to be lifted first, or the next order would be refused with
        // error 201 and never be booked as Inactive.
        book.reject_orders.reset();
        book.placed_order_status = "Inactive";
    });
    // No error notice comes with this one; the status alone makes it a refusal, so the text names
    // the status.
    EXPECT_EQ(said(place("AAPL")), "refused: TWS reported the order as Inactive");
    // The four are GME and three times AAPL. A refused order must not be sent again.
    EXPECT_EQ(h.server.messages(kPlaceOrder).size(), 4u) << "each order is sent exactly once";
}

TEST(IbkrTradingE2e, FirstAnswerAboutTheOrderDecidesItsPlacement) {
    TwsScenario s = stocks_scenario();
    s.faults.ignore_requests = {kPlaceOrder};  // each case answers by hand
    // Four of the cases end in "not confirmed" and use up the whole answer timeout. At 300 ms they
    // take about 1.2 seconds together instead of 8.
    Connected h(s, 2000ms, 300ms);
    ASSERT_TRUE(h.handle);

    const std::string unknown = "not confirmed";
    struct Case {
        const char* name;
        // Frames sent after the order arrived, with {id} and {client} replaced.
        std::vector<std::vector<std::string>> answers;
        std::string result;  // "placed {id} STATUS", "refused: ..." or "not confirmed"
    };
    // An orderStatus frame. The helper below overwrites the fields that decide the outcome: 2 is
    // the status word, 3 the filled quantity and 9 the client id.
    const std::vector<std::string> submitted = {"3", "{id}", "Submitted", "0",        "1", "0",
                                                "9", "0",    "0",         "{client}", "",  "0"};
    auto status = [&](const char* word, const char* filled, const char* client = "{client}") {
        auto f = submitted;
        f[2] = word;
        f[3] = filled;
        f[9] = client;
        return f;
    };
    auto notice = [](const char* code, const char* text) {
        return std::vector<std::string>{"4", "2", "{id}", code, text, ""};
    };
    // The first frame that settles the order decides. In the warning case, notices 2109 and 399
    // are passed over, PreSubmitted makes it placed, and the 201 sent afterwards must not turn it
    // into a refusal. Cancelled is a refusal with 0 filled but a placement with 1 filled, because
    // something traded.
    const std::vector<Case> cases = {
        {"rejected",
         {notice("201", "Order rejected - reason:No trading permissions")},
         "refused: TWS error 201: Order rejected - reason:No trading permissions"},
        {"duplicate id", {notice("103", "Duplicate order ID")}, "refused: TWS error 103: Duplicate order ID"},
        {"price increment",
         {notice("110", "The price does not conform to the minimum price variation for this contract.")},
         "refused: TWS error 110: The price does not conform to the minimum price variation for this contract."},
        {"read-only API",
         {notice("321", "Error validating request:-'bN' : cause - The API interface is currently in Read-Only mode.")},
         "refused: TWS error 321: Error validating request:-'bN' : cause - The API interface is currently in "
         "Read-Only mode."},
        {"cancelled at once", {status("Cancelled", "0")}, "refused: TWS reported the order as Cancelled"},
        {"warning, then working",
         {notice("2109",
                 "Order Event Warning: Attribute 'Outside Regular Trading Hours' is "
                 "ignored"),
          notice("399",
                 "Order Message: Warning: your order will not be placed at the exchange "
                 "until 2025-01-02 09:30:00 US/Eastern"),
          status("PreSubmitted", "0"), notice("201", "Order rejected - reason:later")},
         "placed {id} PreSubmitted"},
        {"held for a locate, then silence",
         {notice("404",
                 "Shares for this order are not immediately available for "
                 "short sale. The order will be held while we attempt to "
                 "locate the shares.")},
         unknown},
        {"a code nobody documented, then silence", {notice("9999", "Something new")}, unknown},
        {"partly filled, then cancelled", {status("Cancelled", "1")}, "placed {id} Cancelled"},
        {"another client's order of the same id", {status("Inactive", "0", "1")}, unknown},
        {"silence", {}, unknown},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // place_order blocks until an answer or the timeout, so the frames come from this thread.
        // If an assertion below ends the test early, the future's destructor still waits for the
        // call, so the handle is not destroyed under it.
        auto placed = std::async(std::launch::async, [&] {
            return h->place_order(order_request("AAPL", "SELL", 1, "MARKET", std::nullopt, "DAY"));
        });
        // The answers need the order's id and client id, which are known only once the order has
        // arrived.
        ASSERT_TRUE(h.server.wait_for_message(kPlaceOrder, 5s, ++sent));
        const auto order = h.server.messages(kPlaceOrder).back();
        // Each frame is a copy, since the placeholders are filled in place and the table is const.
        // Only a field that consists entirely of a placeholder is replaced.
        for (auto frame : c.answers) {
            for (auto& field : frame) {
                if (field == "{id}") field = order.fields.at(1);
                if (field == "{client}") field = std::to_string(order.client_id);
            }
            h.server.push_raw(frame);
        }
        std::string expected = c.result;
        // 4 is the length of "{id}". Refusals and "not confirmed" contain no placeholder and stay
        // as they are.
        if (const auto at = expected.find("{id}"); at != std::string::npos) expected.replace(at, 4, order.fields.at(1));
        EXPECT_EQ(said(placed.get()), expected);
    }
    EXPECT_EQ(h.server.messages(kPlaceOrder).size(), cases.size()) << "each order is sent exactly once";
}

TEST(IbkrTradingE2e, RefusedOrderTypesNeverReachTwsEvenAfterDisconnect) {
    Connected h(TwsScenario{});
    ASSERT_TRUE(h.handle);
    // The second round gives the same errors without a connection, so these checks come before the
    // connection is looked at. The scenario has no contract for AAPL either, so they also come
    // before any contract lookup.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "connected" : "disconnected");
        EXPECT_EQ(h->place_order(order_request("AAPL", "BUY", 1, "STOP", 10.0, "DAY")).error(),
                  Error::config("Unsupported order type: STOP"));
        EXPECT_EQ(h->place_order(order_request("AAPL", "BUY", 1, "STOP_LIMIT", 10.0, "DAY")).error(),
                  Error::config("Unsupported order type: STOP_LIMIT"));
        EXPECT_EQ(h->place_order(order_request("AAPL", "BUY", 1, "limit", 10.0, "DAY")).error(),
                  Error::config("Unsupported order type: limit"));
        EXPECT_EQ(h->place_order(order_request("AAPL", "BUY", 1, "LIMIT", std::nullopt, "DAY")).error(),
                  Error::config("Limit price required for LIMIT orders"));
        // Ends the first round by disconnecting; in the second round it is a repeated call, which
        // must do no harm.
        h->disconnect();
    }
    EXPECT_TRUE(h.server.messages(kPlaceOrder).empty());
}

TEST(IbkrTradingE2e, CancelParsesTheIdStrictly) {
    TwsScenario s;
    TwsOrder o;
    o.order_id = 42;
    o.contract.symbol = "AAPL";
    o.total_quantity = 10;
    o.lmt_price = 100;
    o.account = "DU1234567";
    s.open_orders = {o};
    Connected h(s);
    ASSERT_TRUE(h.handle);
    // Without this the simulator would not let the handle cancel order 42, and the valid id at the
    // end would fail for the wrong reason.
    h.own_orders();

    // The whole text must be one decimal number within 32 bits: 2147483648 and -2147483649 are
    // each one step outside. At most one sign is allowed, and no spaces, letters or hex prefix.
    for (const char* bad : {"42a", "", "2147483648", "-2147483649", "+", "+-1", " 42", "4 2", "0x2A"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(h->cancel_order(order_with_id(bad, "DU1234567")).error(),
                  Error::config(std::string("Invalid order ID: ") + bad));
    }
    EXPECT_TRUE(h.server.messages(kCancelOrder).empty());

    auto cancelled = h->cancel_order(order_with_id("+42", "DU1234567"));
    ASSERT_TRUE(cancelled) << cancelled.error().to_string();
    EXPECT_EQ(said(cancelled), "cancelled 42");
    // Field 2 of cancelOrder is the id. It goes out as the parsed number, without the plus sign.
    EXPECT_EQ(h.server.messages(kCancelOrder).at(0).fields.at(2), "42");
    EXPECT_EQ(h.server.order(42)->status, "Cancelled");

    // Written as a subtraction because 2147483648 does not fit an int, so the smallest value has
    // no direct int literal.
    EXPECT_EQ(detail::parse_order_id("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(detail::parse_order_id("2147483647"), 2147483647);
    // Leading zeros are accepted and the number is still read as decimal.
    EXPECT_EQ(detail::parse_order_id("007"), 7);
}

TEST(IbkrTradingE2e, CancelRefusedByTwsIsAnError) {
    // The same three cancels run against both sets of codes: 10148 and 10147, or 161 and 135. Each
    // set must lead to a refusal that keeps the text TWS sent.
    for (const auto codes : {CancelRefusalCodes::Current, CancelRefusalCodes::Legacy}) {
        const bool current = codes == CancelRefusalCodes::Current;
        SCOPED_TRACE(current ? "current codes" : "legacy codes");
        TwsScenario s;
        s.cancel_refusal = codes;
        s.pending_cancel_first = true;  // PendingCancel is passed over on the way to Cancelled
        TwsOrder o;
        o.order_id = 5;
        o.contract.symbol = "AAPL";
        o.total_quantity = 10;
        o.account = "DU1234567";
        // A copy of the open order, filled to its total of 10, so the two differ only in id and
        // fill state.
        TwsOrder filled = o;
        filled.order_id = 6;
        filled.status = "Filled";
        filled.filled = 10;
        s.open_orders = {o, filled};
        Connected h(s);
        ASSERT_TRUE(h.handle);
        // Both orders belong to the handle, so the refusal of order 6 comes from its state and not
        // from its owner.
        h.own_orders();

        auto first = h->cancel_order(order_with_id("5", "DU1234567"));
        ASSERT_TRUE(first) << first.error().to_string();
        EXPECT_EQ(said(first), "cancelled 5");

        // Filled: not in a cancellable state.
        EXPECT_THAT(said(h->cancel_order(order_with_id("6", "DU1234567"))),
                    testing::StartsWith(current ? "refused: TWS error 10148: OrderId 6 that needs to be "
                                                  "cancelled cannot be cancelled, state: Filled."
                                                : "refused: TWS error 161: Cancel attempted when order "
                                                  "is not in a cancellable state."));

        // Unknown to TWS.
        EXPECT_EQ(said(h->cancel_order(order_with_id("99", "DU1234567"))),
                  current ? "refused: TWS error 10147: OrderId 99 that needs to be cancelled is not found."
                          : "refused: TWS error 135: Can't find order with ID = 99");
    }
}

TEST(IbkrTradingE2e, CancelWithoutAConfirmationIsNotConfirmed) {
    TwsScenario s;
    // The cancel is received but never answered, so only the timeout ends the wait.
    s.faults.ignore_requests = {kCancelOrder};
    Connected h(s, 300ms, 300ms);
    ASSERT_TRUE(h.handle);
    EXPECT_EQ(said(h->cancel_order(order_with_id("77", "DU1234567"))), "not confirmed");

    // Another notice about the order is no refusal, and no confirmation either.
    auto cancelled = std::async(std::launch::async, [&] { return h->cancel_order(order_with_id("78", "DU1234567")); });
    // The cancel of 77 was the first message, so 78 is the second. Waiting for it makes sure that
    // the notice arrives while the call is listening.
    ASSERT_TRUE(h.server.wait_for_message(kCancelOrder, 5s, 2));
    h.server.push_raw({"4", "2", "78", "399", "Order message: warning", ""});
    const auto outcome = cancelled.get();
    EXPECT_EQ(said(outcome), "not confirmed");
    // The notice settles nothing, but its text is kept so that the caller can see the last thing
    // TWS said.
    EXPECT_EQ(outcome->broker_text, "TWS error 399: Order message: warning");
}

TEST(IbkrTradingE2e, SearchSymbolConvertsSamplesInReplyOrder) {
    TwsScenario s;
    TwsSymbolSample apple;
    apple.contract.con_id = 265598;
    apple.contract.symbol = "AAPL";
    apple.description = "APPLE INC";
    TwsSymbolSample bare;  // no description
    bare.contract.con_id = 38708077;
    bare.contract.symbol = "AAPL.OLD";
    // A type the adapter has no name for is passed on as Other("WEIRD"), not dropped. The
    // derivative type below does not show up in the result.
    bare.contract.sec_type = "WEIRD";
    bare.derivative_sec_types = {"OPT"};
    s.symbol_samples = {apple, bare};
    Connected h(s, 500ms);
    ASSERT_TRUE(h.handle);

    auto found = h->search_symbol("AAP");
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0], (SymbolSuggest{"265598", "AAPL", "APPLE INC", "Stock"}));
    EXPECT_EQ((*found)[1], (SymbolSuggest{"38708077", "AAPL.OLD", std::nullopt, "Other(\"WEIRD\")"}));
    EXPECT_TRUE(ok(h->search_symbol("ZZZ")).empty());

    h.server.update([](TwsScenario& book) { book.faults.ignore_requests = {kReqMatchingSymbols}; });
    EXPECT_TRUE(ok(h->search_symbol("AAP")).empty());  // no reply at all
    // Silence gives an empty list, but an error notice gives an error. The request id is field 1
    // here; for contract details it is field 2.
    const auto refused = h.answer_with_error(kReqMatchingSymbols, 1, [&] { return h->search_symbol("AAP"); });
    EXPECT_EQ(refused.error(), Error::config("Symbol search failed: TWS error 321: Error validating request"));
}

TEST(IbkrTradingE2e, InstrumentInfoFromTheFirstContractDetails) {
    TwsScenario s;
    TwsContractDetails plain;
    plain.contract.con_id = 265598;
    plain.contract.symbol = "AAPL";
    plain.long_name = "APPLE INC";
    // A zero tick and an empty multiplier mean that the values are not known. expected below sets
    // neither, so both have to stay at their defaults.
    plain.min_tick = 0;
    plain.contract.multiplier = "";
    // The doubled semicolon leaves an empty part, which is dropped; the two remaining parts are
    // joined with "; ".
    plain.trading_hours = "20250101:0930-20250101:1600;;20250102:CLOSED";
    TwsContractDetails second = plain;  // a second listing of the same symbol is ignored
    second.contract.con_id = 999;
    TwsContractDetails fund;
    fund.contract.con_id = 756733;
    fund.contract.symbol = "SPY";
    fund.contract.multiplier = "100";
    fund.min_tick = 0.01;
    // Empty hours become an absent value, unlike the description, which is present and empty.
    fund.trading_hours = "";
    s.contract_details = {plain, second, fund};
    Connected h(s, 500ms);
    ASSERT_TRUE(h.handle);

    auto apple = h->get_instrument_info("AAPL");
    ASSERT_TRUE(apple) << apple.error().to_string();
    Instrument expected;
    expected.id = "265598";
    expected.symbol = "AAPL";
    expected.description = "APPLE INC";
    expected.type = "Stock";
    expected.currency = "USD";
    expected.tradingHours = "20250101:0930-20250101:1600; 20250102:CLOSED";
    EXPECT_EQ(*apple, expected);

    auto spy = h->get_instrument_info("SPY");
    ASSERT_TRUE(spy) << spy.error().to_string();
    EXPECT_EQ(spy->description, "");  // neither description nor long name: present and empty
    EXPECT_EQ(spy->priceIncrement, 0.01);
    EXPECT_EQ(spy->multiplier, 100);
    EXPECT_FALSE(spy->tradingHours);

    // The request TWS got: the stock contract.
    const auto request = h.server.messages(kReqContractDetails).back().fields;
    EXPECT_THAT(request, testing::Contains("SPY"));
    EXPECT_THAT(request, testing::Contains("STK"));
    EXPECT_THAT(request, testing::Contains("SMART"));

    EXPECT_EQ(h->get_instrument_info("ZZZZ").error(), Error::config("No contract found for ZZZZ"));
    h.server.update([](TwsScenario& book) { book.faults.ignore_requests = {kReqContractDetails}; });
    const auto refused = h.answer_with_error(kReqContractDetails, 2, [&] { return h->get_instrument_info("AAPL"); });
    EXPECT_EQ(refused.error(), Error::config("Contract details failed: TWS error 321: Error validating request"));

    // A single leading plus is accepted. Other text or a double sign gives no value, not a partly
    // read number.
    EXPECT_EQ(detail::parse_multiplier("+2.5"), 2.5);
    EXPECT_FALSE(detail::parse_multiplier("x100"));
    EXPECT_FALSE(detail::parse_multiplier("+-1"));
}

TEST(IbkrTradingE2e, QueriesFollowSwitchAccountAndEverythingFailsAfterDisconnect) {
    TwsScenario s = accounts_scenario();
    TwsPosition mine;
    mine.account = "DU111";
    mine.contract.con_id = 1;
    mine.contract.symbol = "AAPL";
    mine.position = 3;
    // The copies differ in account and symbol, so a position from the wrong account shows up by
    // its symbol.
    TwsPosition theirs = mine;
    theirs.account = "DU222";
    theirs.contract.symbol = "MSFT";
    s.positions = {mine, theirs};
    TwsOrder a;
    a.order_id = 1;
    a.contract.symbol = "AAPL";
    a.account = "DU111";
    TwsOrder b = a;
    b.order_id = 2;
    b.account = "DU222";
    s.open_orders = {a, b};
    Connected h(s);
    ASSERT_TRUE(h.handle);
    EXPECT_EQ(h->broker_name(), "ibkr");
    // The streams were not started, yet both requests must be accepted.
    EXPECT_TRUE(h->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(h->request_order_history(0, 1));

    ASSERT_TRUE(h->switch_account("DU222"));
    auto positions = h->get_positions();
    ASSERT_TRUE(positions);
    // Stops the test before the first element is read from a list that may be empty.
    ASSERT_EQ(positions->size(), 1u);
    EXPECT_EQ((*positions)[0].symbol, "MSFT");
    // Only the orders of the account the handle is on, though TWS lists every account's.
    const auto orders = ok(h->get_orders());
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].account, "DU222");

    h->disconnect();
    const Error gone = Error::config("IBKR client disconnected");
    // Every request here is well formed, so the lost connection is the only reason left to fail.
    EXPECT_EQ(h->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY")).error(), gone);
    EXPECT_EQ(h->cancel_order(order_with_id("1", "DU222")).error(), gone);
    EXPECT_EQ(h->search_symbol("AAPL").error(), gone);
    EXPECT_EQ(h->get_instrument_info("AAPL").error(), gone);
    EXPECT_EQ(h->get_positions().error(), gone);
    EXPECT_EQ(h->cancel_order(order_with_id("x", "DU222")).error(),
              Error::config("Invalid order ID: x"));  // parsing comes first
    // Choosing the account and naming the broker need no connection, so both still work.
    EXPECT_TRUE(h->switch_account("DU111"));
    EXPECT_EQ(h->broker_name(), "ibkr");
}

}  // namespace
}  // namespace quillon::ibkr
