// The order handling of the simulated TWS on the wire, as a real TWS does it: contract lookups with
// several matches or none, placeOrder refusing unknown contracts and off-grid prices, notices before
// the first status, the request log's fields, order ownership by client id, cancel answers, and who
// hears of executions.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/tws_raw_client.h"
#include "tool/request_log.h"
#include "tws/tws_requests.h"
#include "tws/tws_server.h"

namespace {

using namespace quillon::sim::tws;
using namespace quillon::sim::tws::raw;

Fields place_order(int64_t id, int64_t con_id, const std::string& symbol, const std::string& sec_type,
                   const std::string& type, const std::string& limit) {
    Fields f(115, "");
    f[0] = "3";
    f[1] = std::to_string(id);
    f[2] = std::to_string(con_id);
    f[3] = symbol;
    f[4] = sec_type;
    f[9] = "SMART";
    f[16] = "BUY";
    f[17] = "2";
    f[18] = type;
    f[19] = limit;
    f[21] = "DAY";
    f[23] = "DU1234567";
    return f;
}

TwsScenario instruments_scenario() {
    TwsScenario s;
    s.next_valid_id = 100;
    const auto details = [](int64_t id, const char* exchange, const char* currency, const char* valid) {
        TwsContractDetails d;
        d.contract.con_id = id;
        d.contract.symbol = "SAP";
        d.contract.exchange = exchange;
        d.contract.primary_exchange = exchange;
        d.contract.currency = currency;
        d.valid_exchanges = valid;
        d.min_tick = 0.01;
        d.market_rule_ids = id == 14204 ? "1" : "26";
        return d;
    };
    TwsContractDetails es;
    es.contract.con_id = 495512563;
    es.contract.symbol = "ES";
    es.contract.sec_type = "FUT";
    es.contract.exchange = "CME";
    es.contract.multiplier = "50";
    es.contract.local_symbol = "ESH7";
    es.valid_exchanges = "CME";
    es.min_tick = 0.25;
    s.contract_details = {details(14204, "IBIS", "EUR", "IBIS,SMART"), details(19859, "NYSE", "USD", "NYSE,SMART"), es};
    s.order_notices["SAP"] = {{10349, "Order TIF was set to DAY based on order preset."}};
    s.placed_statuses["SAP"] = "PreSubmitted";
    return s;
}

TEST(TwsServer, ContractDetailsAnswerEveryMatchOrError200) {
    Started sim(instruments_scenario());
    RawClient c(sim.server.port());
    c.start();
    // reqContractDetails: id, version, reqId, conId, symbol, secType, expiry, strike, right,
    // multiplier, exchange, primaryExch, currency, localSymbol, tradingClass, includeExpired, ...
    c.send({"9", "8", "7001", "0", "SAP", "STK", "", "0", "", "", "SMART", "", "", "", "", "0", "", "", ""});
    std::vector<Fields> answers;
    for (auto f = c.next(); f && (*f)[0] == "10"; f = c.next()) answers.push_back(*f);
    ASSERT_EQ(answers.size(), 2u) << "the ambiguous symbol gives both contracts, then the end";
    EXPECT_EQ((Fields{answers[0][7], answers[0][8], answers[0][12], answers[0][13], answers[0][20]}),
              (Fields{"SMART", "EUR", "14204", "0.01", "IBIS"}));  // exchange, currency, conId, minTick, primary
    EXPECT_EQ(answers[1][12], "19859");
    EXPECT_EQ(answers[0][answers[0].size() - 6], "1");  // marketRuleIds
    c.send({"9", "8", "7002", "495512563", "", "", "", "0", "", "", "", "", "", "", "", "0", "", "", ""});
    auto es = c.next();
    ASSERT_TRUE(es);
    EXPECT_EQ((Fields{(*es)[0], (*es)[3], (*es)[7], (*es)[9], (*es)[13], (*es)[14]}),
              (Fields{"10", "FUT", "CME", "ESH7", "0.25", "50"}));
    EXPECT_EQ(c.next(), (Fields{"52", "1", "7002"}));
    c.send({"9", "8", "7003", "0", "SAP", "STK", "", "0", "", "", "SMART", "", "CHF", "", "", "0", "", "", ""});
    EXPECT_EQ(c.next(), (Fields{"4", "2", "7003", "200", "No security definition has been found for the request", ""}));
}

TEST(TwsServer, PlaceOrderRefusesUnknownContractsAndOffGridPricesAndSendsNoticesFirst) {
    Started sim(instruments_scenario());
    RawClient c(sim.server.port());
    c.start();
    c.send(place_order(100, 999, "SAP", "STK", "LMT", "10"));
    EXPECT_EQ(c.next(), (Fields{"4", "2", "100", "200", "No security definition has been found for the request", ""}));
    c.send(place_order(101, 495512563, "ES", "FUT", "LMT", "5000.1"));
    EXPECT_EQ(c.next(), (Fields{"4", "2", "101", "110",
                                "The price does not conform to the minimum price variation for this contract.", ""}));
    EXPECT_FALSE(sim.server.order(100) || sim.server.order(101));

    c.send(place_order(102, 14204, "SAP", "STK", "LMT", "10.05"));
    EXPECT_EQ(c.next(), (Fields{"4", "2", "102", "10349", "Order TIF was set to DAY based on order preset.", ""}));
    auto open = c.next();
    ASSERT_TRUE(open);
    EXPECT_EQ((Fields{(*open)[0], (*open)[1], (*open)[94]}), (Fields{"5", "102", "PreSubmitted"}));
    EXPECT_EQ(c.next().value().at(2), "PreSubmitted");
    // The request log keeps the fields as received, the price as the client wrote it, and the
    // --log file shows them by name.
    const auto placed = sim.server.placed_orders();
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(detail::place_order::field(placed[2], "lmtPrice"), "10.05");
    EXPECT_EQ(detail::place_order::field(placed[2], "conId"), "14204");
    const std::string path = ::testing::TempDir() + "tws_request_log.jsonl";
    std::remove(path.c_str());
    {
        quillon::sim::tool::RequestLog log(path);
        log.flush(&sim.server, nullptr, nullptr);
    }
    std::ifstream in(path);
    std::string line, last_place;
    while (std::getline(in, line))
        if (line.find(R"("message_id":3,)") != std::string::npos) last_place = line;
    EXPECT_NE(last_place.find(R"("order":{"orderId":"102","conId":"14204","symbol":"SAP","secType":"STK",)"),
              std::string::npos)
        << last_place;
    EXPECT_NE(last_place.find(R"("orderType":"LMT","lmtPrice":"10.05","auxPrice":"","tif":"DAY",)"), std::string::npos)
        << last_place;
    EXPECT_NE(last_place.find(R"("account":"DU1234567",)"), std::string::npos) << last_place;
}

TEST(TwsServer, OrderUpdatesReachTheOwnerAndTheMasterClientOnly) {
    auto s = instruments_scenario();
    s.master_client_id = 9;
    TwsOrder by_hand;  // entered in TWS by hand: client 0, order id 0
    by_hand.contract = s.contract_details[0].contract;
    by_hand.total_quantity = 1;
    by_hand.lmt_price = 100;
    by_hand.account = "DU7654321";
    by_hand.perm_id = 5550001;
    s.open_orders = {by_hand};
    Started sim(s);
    RawClient owner(sim.server.port()), other(sim.server.port()), master(sim.server.port()), tws(sim.server.port());
    owner.start(7);
    other.start(2001);
    master.start(9);
    tws.start(0);

    owner.send(place_order(100, 19859, "SAP", "STK", "MKT", ""));
    EXPECT_EQ(owner.next_of("5").value().at(1), "100");
    auto seen = master.next_of("5");
    ASSERT_TRUE(seen);
    EXPECT_EQ((Fields{(*seen)[1], (*seen)[24]}), (Fields{"100", "7"}));  // with its owner's client id
    ASSERT_TRUE(sim.server.push_order(0));                               // the order entered in TWS
    EXPECT_EQ(tws.next_of("5").value().at(25), "5550001");
    EXPECT_EQ(master.next_of("5").value().at(24), "0");
    EXPECT_FALSE(other.next(300ms)) << "client 2001 hears of neither";
    EXPECT_EQ(owner.next_of("3").value().at(1), "100");
    EXPECT_FALSE(owner.next(50ms)) << "the owner of order 100 hears nothing of the order entered in TWS";

    // reqAllOpenOrders lists every client's orders, each with its owner.
    other.send({"16", "1"});
    std::vector<Fields> listed;
    for (auto f = other.next_of("5"); f; f = other.next_of("5")) {
        listed.push_back({(*f)[1], (*f)[20], (*f)[24]});
        if (listed.size() == 2) break;
    }
    EXPECT_EQ(listed, (std::vector<Fields>{{"0", "DU7654321", "0"}, {"100", "DU1234567", "7"}}));
    EXPECT_EQ(other.next_of("53"), (Fields{"53", "1"}));

    // Only the owner may cancel: to anyone else the order does not exist.
    for (RawClient* c : {&other, &master}) {
        c->send({"4", "1", "100", ""});
        EXPECT_EQ(c->next_of("4"),
                  (Fields{"4", "2", "100", "10147", "OrderId 100 that needs to be cancelled is not found.", ""}));
    }
    EXPECT_EQ(sim.server.order(100).value().status, "PreSubmitted");
}

TEST(TwsServer, CancelIsAnsweredAsTheScenarioSays) {
    struct Case {
        CancelAnswer answer;
        std::vector<std::string> statuses;  // the orderStatus texts, then whether 202 came
        bool notice_202;
        const char* book_status;
    };
    for (const auto& k : {Case{CancelAnswer::Cancelled, {"Cancelled"}, true, "Cancelled"},
                          Case{CancelAnswer::PendingCancel, {"PendingCancel"}, false, "PendingCancel"},
                          Case{CancelAnswer::Silent, {}, false, "Submitted"}}) {
        SCOPED_TRACE(k.book_status);
        auto s = aapl_scenario();
        s.cancel_answer = k.answer;
        s.master_client_id = 9;
        Started sim(s);
        RawClient c(sim.server.port()), master(sim.server.port());
        c.start();
        master.start(9);
        c.send({"4", "1", "42", ""});
        std::vector<std::string> statuses;
        bool notice = false;
        while (auto f = c.next(300ms)) {
            if ((*f)[0] == "3") statuses.push_back((*f)[2]);
            notice = notice || ((*f)[0] == "4" && (*f)[3] == "202");
        }
        EXPECT_EQ(statuses, k.statuses);
        EXPECT_EQ(notice, k.notice_202);
        EXPECT_EQ(sim.server.order(42).value().status, k.book_status);
        if (!k.statuses.empty()) {
            EXPECT_EQ(master.next().value().at(2), k.statuses.back());  // the master hears it
        }
    }
}

}  // namespace

namespace {

// Executions reach the clients that hear of their order, as the fills themselves do: reqExecutions
// answers a client its own orders' executions (the master client every one), each with its commission,
// then execDetailsEnd; a fill scheduled for later happens by itself and is pushed to the same clients.
TEST(TwsOrders, ExecutionsGoToTheOrdersOwnerAndTheMasterOnly) {
    TwsScenario s = aapl_scenario();
    s.open_orders[1].fills = {{std::chrono::milliseconds(0), 40, 185.4}};  // order 42, this client's
    TwsOrder other = s.open_orders[1];
    other.order_id = 7;
    other.client_id = 9;
    other.fills = {{std::chrono::milliseconds(0), 10, 186}, {std::chrono::milliseconds(1000), 5, 187}};
    s.open_orders.push_back(other);
    s.master_client_id = 5;
    Started sim(s);

    struct Seen {
        std::vector<std::string> orders;  // of the execDetails answered
        int commissions = 0;
    };
    auto executions = [&](int client_id) {
        RawClient c(sim.server.port());
        c.start(client_id);
        c.send({"7", "3", "77", "0", "", "", "", "", "", ""});
        Seen seen;
        for (auto f = c.next(); f && !f->empty() && (*f)[0] != "55"; f = c.next()) {
            if ((*f)[0] == "11") {
                EXPECT_EQ((*f)[1], "77");
                seen.orders.push_back((*f)[2]);
            }
            seen.commissions += (*f)[0] == "59" ? 1 : 0;
        }
        return seen;
    };
    const Seen own = executions(2001);
    EXPECT_EQ(own.orders, (std::vector<std::string>{"42"}));
    EXPECT_EQ(own.commissions, 1);
    const Seen master = executions(5);
    EXPECT_EQ(master.orders, (std::vector<std::string>{"42", "7"}));
    EXPECT_EQ(master.commissions, 2);

    // Order 7's second part fills by itself: its owner hears of it, this client does not.
    RawClient owner(sim.server.port());
    owner.start(9);
    RawClient bystander(sim.server.port());
    bystander.start(2001);
    auto pushed = owner.next_of("11");
    ASSERT_TRUE(pushed);
    EXPECT_EQ((Fields{(*pushed)[1], (*pushed)[2], (*pushed)[19], (*pushed)[24]}), (Fields{"-1", "7", "5", "15"}));
    EXPECT_FALSE(bystander.next(500ms));
    EXPECT_EQ(sim.server.order(7)->filled, 15);
}

}  // namespace
