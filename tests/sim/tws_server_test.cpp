// The simulated TWS spoken to with hand-written bytes: the handshake, replies checked against
// byte fixtures of the protocol reference, order book changes, and the fault switches.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/tws_raw_client.h"
#include "tws/tws_scenario_json.h"
#include "tws/tws_server.h"

namespace {

using namespace quillon::sim::tws;
using namespace quillon::sim::tws::raw;

// Each test starts its own simulated server from a scenario, talks to it through a raw client, and
// checks what arrives and, where it matters, in which order. A plain read takes the next frame,
// while a read by message id skips frames until that id turns up. Server state is inspected or
// changed mid-test through the server object. This first test fixes the framing: a 4-byte
// big-endian length, then fields that each end in a NUL. The handshake, the start-up burst and one
// position request are compared down to the byte or field.
TEST(TwsServer, HandshakeAndStartUpBurstMatchTheReferenceBytes) {
    Started sim(aapl_scenario());
    RawClient c(sim.server.port());
    c.write(hello("v100..176"));
    // The length prefix 0x1a is 26: "176" and its NUL take 4 bytes, the 21-character time and its
    // NUL take 22. With the prefix itself that makes 30, which must be passed explicitly, because
    // a string built from a plain literal would stop at the first NUL. The literal is cut into
    // pieces so that digits after an escape, such as 176 after \x1a, are not read as part of it.
    EXPECT_EQ(c.raw_frame(), std::string("\x00\x00\x00\x1a"
                                         "176"
                                         "\0"
                                         "20250101 12:00:00 EST"
                                         "\0",
                                         30));
    c.send({"71", "2", "2001", ""});
    EXPECT_EQ(c.raw_frame(), std::string("\x00\x00\x00\x0f"
                                         "15"
                                         "\0"
                                         "1"
                                         "\0"
                                         "DU1234567"
                                         "\0",
                                         19));
    EXPECT_EQ(c.raw_frame(), frame({"9", "1", "43"}));  // next id follows the scenario's highest order
    EXPECT_EQ(c.raw_frame(), std::string("\x00\x00\x00\x36"
                                         "4"
                                         "\0"
                                         "2"
                                         "\0"
                                         "-1"
                                         "\0"
                                         "2104"
                                         "\0"
                                         "Market data farm connection is OK:usfarm"
                                         "\0"
                                         "\0",
                                         58));
    EXPECT_EQ(c.next(), (Fields{"4", "2", "-1", "2106", "HMDS data farm connection is OK:ushmds", ""}));
    EXPECT_EQ(c.next(), (Fields{"4", "2", "-1", "2158", "Sec-def data farm connection is OK:secdefnj", ""}));

    // One request, one reply: the reference's position example, byte for byte.
    c.send({"61", "1"});
    // Empty fields still cost one byte each, their NUL, so they count towards the length: 0x43 is
    // 67 payload bytes, plus 4 for the prefix gives 71. A field dropped or added would shift the
    // ones behind it for a client that reads by position.
    EXPECT_EQ(c.raw_frame(), std::string("\x00\x00\x00\x43"
                                         "61"
                                         "\0"
                                         "3"
                                         "\0"
                                         "DU1234567"
                                         "\0"
                                         "265598"
                                         "\0"
                                         "AAPL"
                                         "\0"
                                         "STK"
                                         "\0"
                                         "\0"
                                         "0"
                                         "\0"
                                         "\0"
                                         "\0"
                                         "NASDAQ"
                                         "\0"
                                         "USD"
                                         "\0"
                                         "AAPL"
                                         "\0"
                                         "NMS"
                                         "\0"
                                         "100"
                                         "\0"
                                         "150.25"
                                         "\0",
                                         71));
    EXPECT_EQ(c.raw_frame(), std::string("\x00\x00\x00\x05"
                                         "62"
                                         "\0"
                                         "1"
                                         "\0",
                                         9));

    ASSERT_TRUE(sim.server.wait_for_message(61, 2s));
    // Three entries are expected because the handshake is logged too, under its own message id,
    // ahead of startApi and reqPositions. Fields are kept as received, including the empty last
    // one of startApi.
    const auto log = sim.server.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].message_id, kHandshakeMessageId);
    EXPECT_EQ(log[0].fields, (Fields{"API", "v100..176"}));
    EXPECT_EQ(log[1].client_id, 2001);
    EXPECT_EQ(log[1].fields, (Fields{"71", "2", "2001", ""}));
    EXPECT_EQ(log[2].fields, (Fields{"61", "1"}));
    EXPECT_EQ(log[2].connection, 1);
}

// TCP keeps no message boundaries, so the server must buffer partial frames and also split several
// frames out of one read. The same bytes are sent both ways to one server and must give the same
// answers.
TEST(TwsServer, ReassemblesSplitAndCoalescedBytes) {
    Started sim(aapl_scenario());
    const std::string bytes = hello("v100..176") + frame({"71", "2", "5", ""}) + frame({"17", "1"});
    for (const bool one_by_one : {false, true}) {
        SCOPED_TRACE(one_by_one ? "one byte per write" : "everything in one write");
        RawClient c(sim.server.port());
        if (one_by_one)
            for (char b : bytes) c.write(std::string(1, b));
        else
            c.write(bytes);
        EXPECT_EQ(c.next().value().at(0), "176");
        EXPECT_EQ(c.next().value().at(0), "15");                       // the start-up burst
        // The burst goes on with the next valid id and three notices after its own "15". Reading
        // by id skips those and stops at the second "15", which answers message 17.
        EXPECT_EQ(c.next_of("15"), (Fields{"15", "1", "DU1234567"}));  // the answer to reqManagedAccts
        c.send({"64", "1"});  // keep the connection busy until the server has seen it all
        // The log outlives a connection, so the second round has to wait for two messages with id
        // 64. Waiting for one would be satisfied at once by the entry of the first round.
        ASSERT_TRUE(sim.server.wait_for_message(64, 2s, one_by_one ? 2 : 1));
        sim.server.close_connections();  // frees client id 5 for the next round
        EXPECT_FALSE(c.next());
    }
}

TEST(TwsServer, NegotiatesTheLowerOfBothMaximaAndShapesMessagesByVersion) {
    struct Case {
        int server_version;
        std::string client;
        int negotiated;
        std::size_t open_order_fields;  // with the delta-neutral block TWS always sends
        std::size_t error_fields;
    };
    for (const auto& k :
         {Case{176, "v100..176", 176, 136, 6}, Case{176, "v100..193", 176, 136, 6}, Case{176, "v100..169", 169, 131, 6},
          Case{165, "v100..176", 165, 131, 5}, Case{176, "v170", 170, 136, 6}}) {
        SCOPED_TRACE(k.client + " against " + std::to_string(k.server_version));
        auto s = aapl_scenario();
        s.server_version = k.server_version;
        Started sim(s);
        RawClient c(sim.server.port());
        EXPECT_EQ(c.start(2001, k.client), k.negotiated);
        c.send({"16", "1"});
        auto open = c.next_of("5");
        ASSERT_TRUE(open);
        EXPECT_EQ(open->size(), k.open_order_fields);
        EXPECT_EQ((*open)[1], "42");
        // The same index holds for all the versions tested, so the five fields that newer versions
        // add to openOrder must not shift the status.
        EXPECT_EQ((*open)[94], "Submitted");  // orderState.status behind the delta-neutral block
        EXPECT_EQ(c.next_of("3").value().at(2), "Submitted");
        EXPECT_EQ(c.next_of("53"), (Fields{"53", "1"}));  // the filled order 41 is not listed
        // No order 777 exists, so this cancel is a simple way to provoke an error message and
        // count its fields.
        c.send({"4", "1", "777", ""});
        EXPECT_EQ(c.next_of("4")->size(), k.error_fields);
    }
}

TEST(TwsServer, ClosesWithoutReplyWhenTheClientOnlySpeaksNewerVersions) {
    Started sim(aapl_scenario());
    RawClient c(sim.server.port());
    c.write(hello("v177..193"));
    // An empty read alone could also be a timeout. The end-of-stream check that follows proves
    // that the server closed the connection.
    EXPECT_FALSE(c.next());
    EXPECT_TRUE(c.eof());
}

TEST(TwsServer, PlaceAndCancelChangeTheBookAndAnswerLikeTws) {
    auto s = aapl_scenario();
    TwsContractDetails d;
    d.contract.con_id = 265598;
    d.contract.symbol = "AAPL";
    // placeOrder looks the contract up here. The order below leaves its contract id empty and
    // names the symbol, and the openOrder reply must carry 265598, taken from these details.
    s.contract_details = {d};
    Started sim(s);
    RawClient c(sim.server.port());
    c.start();

    // The message is positional: 115 fields, all empty at first, with values set by index. The
    // same vector is sent again later, once unchanged and once with another id and symbol.
    Fields place(115, "");
    place[0] = "3";
    place[1] = "43";
    place[3] = "AAPL";
    place[4] = "STK";
    place[9] = "SMART";
    place[11] = "USD";
    place[16] = "SELL";
    place[17] = "7";
    place[18] = "LMT";
    place[19] = "151.5";
    place[21] = "DAY";
    place[23] = "DU1234567";
    c.send(place);
    auto open = c.next_of("5");
    ASSERT_TRUE(open);
    EXPECT_EQ((Fields{(*open)[1], (*open)[2], (*open)[13], (*open)[14], (*open)[15], (*open)[16], (*open)[18],
                      (*open)[20], (*open)[24]}),
              (Fields{"43", "265598", "SELL", "7", "LMT", "151.5", "DAY", "DU1234567", "2001"}));
    // Nothing is filled yet, so filled is 0 and remaining is 7. The permanent id is assigned by
    // the server, so it is taken from the openOrder just read, and the two messages must agree on
    // it.
    EXPECT_EQ(c.next_of("3"), (Fields{"3", "43", "Submitted", "0", "7", "0", (*open)[25], "0", "0", "2001", "", "0"}));
    ASSERT_TRUE(sim.server.order(43));
    EXPECT_EQ(sim.server.order(43).value().status, "Submitted");

    struct Case {
        std::string id;
        CancelRefusalCodes codes;
        std::vector<Fields> answer;
    };
    // The permanent id of order 41 is read from the book, since the legacy refusal text ends with
    // it.
    const auto perm41 = std::to_string(sim.server.order(41).value().perm_id);
    // The order of the cases matters. The first cancels 43, which brings the status and then
    // notice 202, and the second relies on that to be refused by state. Order 99 was never placed
    // and 41 is already filled, so with the legacy codes they give 135 and 161, where the current
    // codes have 10147 for an unknown order and 10148 for a wrong state.
    for (const auto& k : {
             Case{"43",
                  CancelRefusalCodes::Current,
                  {{"3", "43", "Cancelled", "0", "7", "0", (*open)[25], "0", "0", "2001", "", "0"},
                   {"4", "2", "43", "202", "Order Canceled - reason:", ""}}},
             Case{"43",
                  CancelRefusalCodes::Current,
                  {{"4", "2", "43", "10148",
                    "OrderId 43 that needs to be cancelled cannot be cancelled, state: Cancelled.", ""}}},
             Case{"99",
                  CancelRefusalCodes::Current,
                  {{"4", "2", "99", "10147", "OrderId 99 that needs to be cancelled is not found.", ""}}},
             Case{"99", CancelRefusalCodes::Legacy, {{"4", "2", "99", "135", "Can't find order with ID = 99", ""}}},
             Case{"41",
                  CancelRefusalCodes::Legacy,
                  {{"4", "2", "41", "161",
                    "Cancel attempted when order is not in a cancellable state. Order permId =" + perm41, ""}}},
         }) {
        SCOPED_TRACE("cancel " + k.id);
        sim.server.update([&](TwsScenario& b) { b.cancel_refusal = k.codes; });
        c.send({"4", "1", k.id, ""});
        // Plain reads are used here, so an extra or reordered frame in one case makes that case or
        // a later read fail.
        for (const auto& f : k.answer) EXPECT_EQ(c.next(), f);
    }
    // The refused second cancel must leave the status as the first one set it.
    EXPECT_EQ(sim.server.order(43).value().status, "Cancelled");

    // A cancelled order stays in the book and keeps its id taken, so the id cannot be used for a
    // new order.
    c.send(place);  // the id of a finished order again
    EXPECT_EQ(c.next_of("4"), (Fields{"4", "2", "43", "103", "Duplicate order ID", ""}));

    // A symbol the scenario refuses: rejected at once, nothing booked.
    sim.server.update([](TwsScenario& b) { b.reject_symbols = {{"GME", "Trading in GME is restricted"}}; });
    // GME has no contract details in this scenario, yet the answer is 201 and not the 200 of an
    // unknown contract, so the refusal by symbol takes precedence.
    place[1] = "44";
    place[3] = "GME";
    c.send(place);
    EXPECT_EQ(c.next_of("4"),
              (Fields{"4", "2", "44", "201", "Order rejected - reason:Trading in GME is restricted", ""}));
    EXPECT_FALSE(sim.server.order(44));
}

// Order 42 buys 100 shares and is filled in two parts, 40 and then 60, on top of a position of 100
// at 150.25. The pushed messages must come in a fixed order, because most of them are read without
// skipping.
TEST(TwsServer, FillPushesExecutionCommissionStatusAndMovesThePosition) {
    Started sim(aapl_scenario());
    RawClient c(sim.server.port());
    c.start();
    // This request also subscribes to position changes. Reading up to "62" drains the initial
    // list, so that a later "61" can only be a change pushed by a fill.
    c.send({"61", "1"});
    c.next_of("62");

    ASSERT_TRUE(sim.server.fill_order(42, 40, 150));
    auto exec = c.next_of("11");
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->size(), 31u);
    EXPECT_EQ((Fields{(*exec)[1], (*exec)[2], (*exec)[3], (*exec)[16], (*exec)[18], (*exec)[19], (*exec)[20]}),
              (Fields{"-1", "42", "265598", "DU1234567", "BOT", "40", "150"}));
    // As TWS: the execution, the order's openOrder and orderStatus, then its commission.
    EXPECT_EQ(c.next().value().at(0), "5");
    auto status = c.next().value();
    EXPECT_EQ((Fields{status[0], status[2], status[3], status[4], status[5]}),
              (Fields{"3", "Submitted", "40", "60", "150"}));
    auto commission = c.next().value();
    // The commission report names its execution by the execution id, which is field 14 of the
    // execution message and field 2 here.
    EXPECT_EQ((Fields{commission[0], commission[2], commission[4]}), (Fields{"59", (*exec)[14], "USD"}));
    auto position = c.next().value();
    EXPECT_EQ(position[0], "61");
    EXPECT_EQ(position[14], "140");
    // A fill that adds to the position moves the average cost to the weighted mean: (15025 + 6000)
    // / 140, about 150.18.
    EXPECT_DOUBLE_EQ(std::stod(position[15]), (100 * 150.25 + 40 * 150.0) / 140);

    // The remaining 60 complete the order, so the status becomes Filled and the position goes from
    // 140 to 200.
    ASSERT_TRUE(sim.server.fill_order(42, 60, 151));
    EXPECT_EQ(c.next_of("3").value().at(2), "Filled");
    EXPECT_EQ(c.next().value().at(0), "59");
    EXPECT_EQ(c.next().value().at(14), "200");
    // A fill for an unknown order returns false and sends nothing. The plain read after the next
    // request would otherwise find a stray message before "53".
    EXPECT_FALSE(sim.server.fill_order(999, 1, 1));
    c.send({"16", "1"});
    EXPECT_EQ(c.next(), (Fields{"53", "1"}));  // a filled order is no longer open
}

// The sale brings in 40 x 160 = 6400, so AvailableFunds goes from 1000.00 to 7400.00. The other
// rows must stay as they are: a value that is not a number, NetLiquidation, and the funds of
// another account.
TEST(TwsServer, FillsMoveCashAndAClosingFillIsRealized) {
    TwsScenario s = aapl_scenario();
    s.account_summary = {{"DU1234567", "AvailableFunds", "1000.00", "USD"},
                         {"DU1234567", "TotalCashValue", "n/a", "USD"},
                         {"DU1234567", "NetLiquidation", "5000.00", "USD"},
                         {"DU7654321", "AvailableFunds", "1000.00", "USD"}};
    // Index 1 is order 42, a buy in the base scenario. As a sale it reduces the position held,
    // which is what realizes a profit.
    s.open_orders[1].action = "SELL";
    Started sim(s);
    // Selling 40 of the 100 held at 150.25 for 160 realizes 40 x 9.75.
    ASSERT_TRUE(sim.server.fill_order(42, 40, 160));
    TwsScenario book = sim.server.book();
    EXPECT_EQ(book.account_summary[0].value, "7400.00");
    EXPECT_EQ(book.account_summary[1].value, "n/a");
    EXPECT_EQ(book.account_summary[2].value, "5000.00");
    EXPECT_EQ(book.account_summary[3].value, "1000.00");
    // The profit of 390 is added to both the realized and the daily figure, which start at -3 and
    // 12.5. The unrealized value was unset and stays unset, and reducing a position leaves its
    // average cost alone.
    EXPECT_DOUBLE_EQ(*book.pnl.at("DU1234567").realized, -3.0 + 390.0);
    EXPECT_DOUBLE_EQ(*book.pnl.at("DU1234567").daily, 12.5 + 390.0);
    EXPECT_FALSE(book.pnl.at("DU1234567").unrealized);
    EXPECT_DOUBLE_EQ(book.positions[0].avg_cost, 150.25);
}

TEST(TwsServer, PnlComesAtOnceThenOnTheTimerWithMissingValuesAsMaxDouble) {
    Started sim(aapl_scenario());
    RawClient c(sim.server.port());
    c.start();
    c.send({"92", "9100", "DU1234567", ""});
    // The scenario sets no unrealized value, and the protocol marks a missing number with the
    // largest double. The second identical message shows that the timer repeats the values even
    // when nothing changed.
    const Fields expected{"94", "9100", "12.5", "1.7976931348623157E308", "-3"};
    EXPECT_EQ(c.next_of("94"), expected);
    EXPECT_EQ(c.next_of("94"), expected);
    // The subscription reads the scenario at each tick, so a change made here reaches the client
    // without a new request.
    sim.server.update([](TwsScenario& b) { b.pnl["DU1234567"].daily = 20; });
    bool changed = false;
    for (int i = 0; i < 5 && !changed; ++i) changed = c.next_of("94").value().at(2) == "20";  // one may be on its way
    EXPECT_TRUE(changed);
}

// Each block has its own server and clients, so one fault cannot leak into the next. A read that
// returns nothing is paired with an end-of-stream check where it matters, to tell a closed
// connection from a silent one.
TEST(TwsServer, FaultSwitches) {
    {
        SCOPED_TRACE("duplicate client id: 326, then the connection closes");
        Started sim(aapl_scenario());
        RawClient first(sim.server.port());
        // This client must stay connected while the others try, since the id counts as in use only
        // as long as its connection lives.
        first.start(7);
        RawClient second(sim.server.port());
        second.write(hello("v100..176"));
        EXPECT_EQ(second.next().value().at(0), "176");
        second.send({"71", "2", "7", ""});
        EXPECT_EQ(second.next(),
                  (Fields{"4", "2", "-1", "326",
                          "Unable to connect as the client id is already in use. Retry with a unique client id.", ""}));
        EXPECT_FALSE(second.next());
        EXPECT_TRUE(second.eof());
        // With the switch off the second user of the id is still turned away, but without error
        // 326 beforehand.
        sim.server.update([](TwsScenario& b) { b.faults.duplicate_client_id_error = false; });
        RawClient third(sim.server.port());
        third.write(hello("v100..176"));
        third.next();
        third.send({"71", "2", "7", ""});
        EXPECT_FALSE(third.next());
        EXPECT_TRUE(third.eof());
        // The refused startApi is logged all the same, with the client id it asked for.
        EXPECT_EQ(sim.server.messages(71).back().client_id, 7);
    }
    {
        SCOPED_TRACE("refused");
        auto s = aapl_scenario();
        s.faults.refuse_connections = true;
        Started sim(s);
        RawClient c(sim.server.port());
        EXPECT_FALSE(c.connected());
        EXPECT_EQ(c.connect_errno(), ECONNREFUSED);
    }
    {
        SCOPED_TRACE("reset right after accept");
        auto s = aapl_scenario();
        s.faults.reset_on_accept = true;
        Started sim(s);
        RawClient c(sim.server.port());
        c.try_write(hello("v100..176"));  // may already fail with the reset
        EXPECT_FALSE(c.next());
        EXPECT_TRUE(c.eof());
        // The reset comes before the handshake is read, so not even that reaches the log.
        EXPECT_TRUE(sim.server.log().empty());
    }
    {
        SCOPED_TRACE("closed after the handshake reply");
        auto s = aapl_scenario();
        s.faults.close_after_handshake = true;
        Started sim(s);
        RawClient c(sim.server.port());
        c.write(hello("v100..176"));
        EXPECT_EQ(c.next().value().at(0), "176");
        EXPECT_FALSE(c.next());
        EXPECT_TRUE(c.eof());
    }
    {
        SCOPED_TRACE("closed after managedAccounts, before nextValidId");
        auto s = aapl_scenario();
        s.faults.close_after_managed_accounts = true;
        Started sim(s);
        RawClient c(sim.server.port());
        c.write(hello("v100..176"));
        c.next();
        c.send({"71", "2", "1", ""});
        // The burst stops after its first message. The next read finds the end of the stream
        // instead of the next valid id.
        EXPECT_EQ(c.next().value().at(0), "15");
        EXPECT_FALSE(c.next());
        EXPECT_TRUE(c.eof());
    }
    {
        SCOPED_TRACE("garbage instead of the version reply; silence; close on a request");
        auto s = aapl_scenario();
        s.faults.garbage = GarbageMode::InsteadOfHandshakeReply;
        s.faults.ignore_requests = {61};
        s.faults.close_on_request = {16};
        Started sim(s);
        RawClient c(sim.server.port());
        c.write(hello("v100..176"));
        // The garbage still arrives as a well-formed frame, so it can be read as a field, but it
        // holds no version number. The server carries on afterwards and accepts startApi.
        EXPECT_EQ(c.next().value().at(0), "garbage");
        c.send({"71", "2", "1", ""});
        // The five frames of the start-up burst are read off here: managed accounts, next id and
        // three notices. Left unread, they would break the check for silence below.
        for (int i = 0; i < 5; ++i) c.next();
        c.send({"61", "1"});
        EXPECT_FALSE(c.next(200ms));
        // An ignored request leaves the connection open, so the read above ended by its timeout.
        EXPECT_FALSE(c.eof());
        c.send({"16", "1"});
        EXPECT_FALSE(c.next());
        EXPECT_TRUE(c.eof());
        // The request that triggers the close is logged before the connection goes down.
        EXPECT_EQ(sim.server.messages(16).size(), 1u);
    }
    {
        SCOPED_TRACE("no handshake reply; slow replies switched on at run time");
        auto s = aapl_scenario();
        s.faults.no_handshake_reply = true;
        Started sim(s);
        RawClient mute(sim.server.port());
        mute.write(hello("v100..176"));
        EXPECT_FALSE(mute.next(200ms));
        EXPECT_FALSE(mute.eof());
        // Assigning a fresh value clears all the fault switches at once, so the next client can
        // complete its handshake on the same server.
        sim.server.update([](TwsScenario& b) { b.faults = TwsFaults{}; });
        RawClient c(sim.server.port());
        c.start();
        // The delay is set after the start-up is done, so it affects just the request below:
        // nothing within 50 ms, then the reply once the 300 ms have passed.
        sim.server.update([](TwsScenario& b) { b.faults.reply_delay = 300ms; });
        c.send({"17", "1"});
        EXPECT_FALSE(c.next(50ms));
        EXPECT_EQ(c.next().value().at(0), "15");
    }
}

// Reading gives either a scenario or an error text. Unknown keys are errors, so that a misspelt
// setting cannot be silently ignored, and the text gives the path to the place.
TEST(TwsScenarioJson, ReadsValuesAndNamesUnknownKeys) {
    auto ok = scenario_from_json(R"({"server_version": 170, "managed_accounts": ["DU1", "U2"],
        "open_orders": [{"order_id": 5, "lmt_price": 1.5, "status_timing": "before", "contract": {"symbol": "X"}}],
        "pnl": {"DU1": {"daily": 1}}, "reject_symbols": {"GME": "restricted"},
        "faults": {"close_on_request": [17], "garbage": "oversize_after_start"}})");
    ASSERT_TRUE(ok.scenario) << ok.error;
    EXPECT_EQ(ok.scenario->server_version, 170);
    EXPECT_EQ(ok.scenario->managed_accounts, (std::vector<std::string>{"DU1", "U2"}));
    EXPECT_EQ(ok.scenario->open_orders.at(0).lmt_price, 1.5);
    EXPECT_EQ(ok.scenario->open_orders.at(0).status_timing, StatusTiming::BeforeOpenOrder);
    // The contract in the JSON names just a symbol, so this checks that keys left out keep their
    // defaults. In the same way the absent unrealized value stays unset and does not become 0.
    EXPECT_EQ(ok.scenario->open_orders.at(0).contract.sec_type, "STK");
    EXPECT_FALSE(ok.scenario->pnl.at("DU1").unrealized);
    EXPECT_EQ(ok.scenario->faults.garbage, GarbageMode::OversizeAfterStart);
    EXPECT_EQ(ok.scenario->reject_symbols.at("GME"), "restricted");

    auto orders = scenario_from_json(R"({"cancel_answer": "pending_cancel", "master_client_id": 9,
        "order_notices": {"SAP": [{"code": 10349, "text": "Order TIF was set to DAY based on order preset."}]},
        "placed_statuses": {"SAP": ""}})");
    ASSERT_TRUE(orders.scenario) << orders.error;
    EXPECT_EQ(orders.scenario->cancel_answer, CancelAnswer::PendingCancel);
    EXPECT_EQ(orders.scenario->master_client_id, 9);
    EXPECT_EQ(orders.scenario->order_notices.at("SAP").at(0).code, 10349);
    EXPECT_EQ(orders.scenario->placed_statuses.at("SAP"), "");
    // For a setting with fixed choices, the error names the key and lists the values it accepts.
    EXPECT_EQ(scenario_from_json(R"({"cancel_answer": "later"})").error,
              R"(cancel_answer: expected "cancelled", "pending_cancel" or "silent")");
    // The path includes map keys and array positions, so the first notice under SAP is reported as
    // order_notices.SAP[0].
    EXPECT_EQ(scenario_from_json(R"({"order_notices": {"SAP": [{"cod": 1}]}})").error,
              R"(order_notices.SAP[0]: unknown key "cod")");

    EXPECT_EQ(scenario_from_json(R"({"positions": [{"acount": "DU1"}]})").error,
              R"(positions[0]: unknown key "acount")");
    // Text that is not valid JSON gives no scenario.
    EXPECT_FALSE(scenario_from_json("{").scenario);
}

}  // namespace
