// The TWS client over a real loopback socket: connect, routing of replies to their requests,
// subscriptions (take / next / end / cancel on release) and how failures reach the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ibkr/support/tws_fixtures.h"
#include "ibkr/support/tws_loopback.h"
#include "ibkr/tws/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "support/matchers.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::ibkr::tws {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackTws;
using Conn = LoopbackTws::Conn;

// An upper bound on a wait, not a delay: a correct exchange returns as soon as the message
// arrives, and a broken one fails after five seconds instead of hanging the run. It equals the
// default read limit of the loopback peer.
constexpr auto kWait = 5s;

// The port can be read right away because the LoopbackTws constructor binds and listens before it
// starts its thread, so a connect made before accept simply queues. Client id 2001 is the value
// the start-up test expects back in the startApi frame.
ConnectOptions options_for(const LoopbackTws& server, std::chrono::milliseconds timeout = 5s) {
    ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.client_id = 2001;
    o.timeout = timeout;
    return o;
}

// Returns nullptr after recording a non-fatal failure, since a fatal gtest assertion cannot be
// used in a function that returns a value. Callers therefore check the pointer with ASSERT_TRUE
// before they use it.
std::shared_ptr<Client> connect_ok(const LoopbackTws& server) {
    auto c = Client::connect(options_for(server));
    EXPECT_THAT(c, IsOk()) << (c.has_value() ? "" : c.error().message());
    return c.has_value() ? *c : nullptr;
}

// Collects items until the first outcome that carries none. A clean end is the expected stop; an
// error or an empty wait records a test failure but still returns the rows gathered so far, so the
// caller's size check reports too. The wait applies to one item at a time, not to the whole
// answer.
template <class T>
std::vector<T> drain(Subscription<T>& sub) {
    std::vector<T> out;
    while (true) {
        auto o = sub.next(kWait);
        if (!o.has_item()) {
            EXPECT_TRUE(o.ended()) << (o.failed() ? o.error().message() : "nothing within the wait");
            return out;
        }
        out.push_back(std::move(o.item()));
    }
}

// ---- connect ----

TEST(TwsClientConnect, HandshakeStartApiAndReadyState) {
    // The script runs on the server's thread. A failed ASSERT inside it leaves just the lambda,
    // after which the peer closes the connection and the client side of the test sees that as a
    // lost connection.
    LoopbackTws server([](Conn& c) {
        // The length must be given because the literal contains NULs, which would otherwise cut it
        // at "API". The 17 bytes are "API" and its NUL (4), a big-endian length of 9 (4), and the
        // 9 characters of "v100..176".
        EXPECT_EQ(c.read_handshake(), std::string("API\0\0\0\0\x09v100..176", 17));
        c.send({"176", "20250101 12:00:00 EST"});
        auto start = c.read_message();
        ASSERT_TRUE(start);
        // The third field is the client id from options_for. The empty string at the end is a real
        // field: read_message adds one at each NUL, so a trailing empty value shows up in the
        // comparison.
        EXPECT_EQ(*start, (std::vector<std::string>{"71", "2", "2001", ""}));
        // nextValidId before managedAccounts: the order is not fixed.
        c.send({"9", "1", "45"});
        // Id -1 ties the notice to no request. It arrives while the client is still waiting for
        // managedAccounts, so connect has to carry on past it instead of taking it for a failure.
        c.send({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
        c.send({"15", "1", "DU111,DU222"});
        // The reply to this request has one account more than the start-up list. The three-account
        // check below thus proves that managed_accounts asks the peer again and does not hand back
        // what came during connect.
        auto req = c.await("17");
        c.send({"15", "1", "DU111,DU222,DU333"});
        // Keeps the socket open until the client goes away. This is why the test resets the client
        // before joining: in the other order the script would sit here until its wait limit.
        c.wait_for_eof();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->server_version(), 176);
    EXPECT_EQ(client->connection_time(), "20250101 12:00:00 EST");
    EXPECT_EQ(client->client_id(), 2001);
    EXPECT_TRUE(client->is_connected());
    // The first call gives the number sent in nextValidId and the second counts on from it
    // locally; the script sends no second id between them.
    EXPECT_EQ(client->next_order_id(), 45);
    EXPECT_EQ(client->next_order_id(), 46);
    auto accounts = client->managed_accounts(kWait);
    ASSERT_THAT(accounts, IsOk());
    EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111", "DU222", "DU333"}));
    client.reset();  // closes: the server sees EOF and its script ends
    server.join();
}

// Runs a table of broken start-ups against a new peer per case. Scripts that end with wait_for_eof
// leave the socket open, so the error must come from the client's own checks or timer; scripts
// that return early make the peer close, so the client meets the end of the stream. Version
// problems are reported as Config, connection problems as Io.
TEST(TwsClientConnect, FailuresCarryClearErrors) {
    struct Case {
        const char* name;
        std::function<void(Conn&)> script;
        // Short (300 ms) where the case is about the timeout itself, and also part of the expected
        // text; elsewhere 5 s, long enough that the timer does not hide the error under test.
        std::chrono::milliseconds timeout;
        Error::Kind kind;
        std::string message;
    };
    const std::string dup = "Unable to connect as the client id is already in use. Retry with a unique client id.";
    std::vector<Case> cases = {
        {"below minimum",
         [](Conn& c) {
             c.read_handshake();
             // One below the lowest accepted version, 164, so this pins the lower edge of the
             // range. Its message asks for an update, while a version that is too high gets a
             // different text.
             c.send({"163", "20250101 12:00:00 EST"});
             c.wait_for_eof();
         },
         5s, Error::Kind::Config,
         "TWS/Gateway API version 163 is too old; update TWS/IB Gateway (this client needs 164 or later)"},
        {"above maximum",
         [](Conn& c) {
             c.read_handshake();
             c.send({"178", "20250101 12:00:00 EST"});
             c.wait_for_eof();
         },
         5s, Error::Kind::Config, "unsupported server version 178 (this client needs 164 to 176)"},
        {"closed during handshake", [](Conn& c) { c.read_handshake(); }, 5s, Error::Kind::Io,
         "connection closed by TWS: failed to fill whole buffer (during the handshake)"},
        {"duplicate client id with notice",
         [dup](Conn& c) {
             c.read_handshake();
             c.send({"176", "20250101 12:00:00 EST"});
             c.read_message();
             // The script returns right after this notice, so the client gets the notice and then
             // the end of the stream. The expected text leads with the notice, which explains the
             // failure, and puts the close in parentheses.
             c.send({"4", "2", "-1", "326", dup, ""});
         },
         5s, Error::Kind::Io, "TWS error 326: " + dup + " (connection closed by TWS: failed to fill whole buffer)"},
        {"duplicate client id, socket left open",
         [dup](Conn& c) {
             c.read_handshake();
             c.send({"176", "20250101 12:00:00 EST"});
             c.read_message();
             // Same notice, but the socket stays open. The notice alone does not end the connect:
             // the 300 ms run out first, and the timeout text takes the place of the close text in
             // the parentheses.
             c.send({"4", "2", "-1", "326", dup, ""});
             c.wait_for_eof();
         },
         300ms, Error::Kind::Io,
         "TWS error 326: " + dup + " (timed out after 300 ms waiting for TWS to send nextValidId and managedAccounts)"},
        {"closed after startApi without notice",
         [](Conn& c) {
             c.read_handshake();
             c.send({"176", "20250101 12:00:00 EST"});
             c.read_message();
         },
         5s, Error::Kind::Io, "connection closed by TWS: failed to fill whole buffer"},
        {"no nextValidId",
         [](Conn& c) {
             c.read_handshake();
             c.send({"176", "20250101 12:00:00 EST"});
             c.read_message();
             // Half of the start-up pair: the accounts arrive but the order id does not. The
             // client must hold out for both, and the timeout text names both even though one has
             // been received.
             c.send({"15", "1", "DU1"});
             c.wait_for_eof();
         },
         300ms, Error::Kind::Io, "timed out after 300 ms waiting for TWS to send nextValidId and managedAccounts"},
        {"no handshake reply",
         [](Conn& c) {
             c.read_handshake();
             c.wait_for_eof();
         },
         300ms, Error::Kind::Io, "timed out after 300 ms waiting for the TWS handshake reply"},
        {"garbage frame",
         [](Conn& c) {
             c.read_handshake();
             c.send({"176", "20250101 12:00:00 EST"});
             c.read_message();
             // Read as an unsigned big-endian length this is 4294967295, above the default limit
             // of 16777216. No payload follows, so the client has to refuse on the prefix alone;
             // waiting for the body would end in a timeout error instead.
             c.send_raw(std::string("\xff\xff\xff\xff", 4));
             c.wait_for_eof();
         },
         5s, Error::Kind::Io, "message of 4294967295 bytes from TWS exceeds the limit of 16777216 bytes"},
    };
    for (auto& tc : cases) {
        LoopbackTws server(tc.script);
        auto c = Client::connect(options_for(server, tc.timeout));
        ASSERT_THAT(c, HasError(tc.kind, tc.message)) << tc.name;
        server.join();  // the client closed its socket: every script above ends
    }
}

// Binding to port 0 makes the kernel pick a free port. Once the socket is closed nothing listens
// there, so the connect is refused at once and no timeout is involved.
TEST(TwsClientConnect, RefusedConnectCarriesTheOsText) {
    // A port that was just free: bind, read it back, close.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    ConnectOptions o;
    o.port = ntohs(addr.sin_port);
    auto refused = Client::connect(o);
    ASSERT_THAT(refused, HasError(Error::Kind::Io,
                                  "connect to 127.0.0.1:" + std::to_string(o.port) + " failed: Connection refused"));
}

// ---- requests and routing ----

TEST(TwsClientRequests, SnapshotQueriesRouteRepliesAndCancelOnRelease) {
    // Declared before the server because the script uses it by reference: locals are destroyed in
    // reverse order, and the server's destructor joins the script's thread before the promise goes
    // away.
    std::promise<void> summary_done;
    LoopbackTws server([&](Conn& c) {
        c.accept_session();
        // Account summary: rows for the request id, an unrelated id, then the end marker.
        auto req = c.await("62");
        ASSERT_TRUE(req);
        EXPECT_EQ((*req)[3], "All");
        EXPECT_EQ((*req)[4], "NetLiquidation,AccountType");
        std::string id = (*req)[2];
        c.send({"63", "1", id, "DU1234567", "NetLiquidation", "100000.00", "USD"});
        // A row for request 77, which this test did not open. It must be dropped without
        // disturbing the running answer; if it leaked through, the drained list would have three
        // rows instead of two.
        c.send({"63", "1", "77", "DU1234567", "NetLiquidation", "1", "USD"});
        c.send({"63", "1", id, "DU1234567", "AccountType", "INDIVIDUAL", ""});
        c.send({"64", "1", id});
        // Message ids depend on the direction. 63 from the peer is a summary row, while 63 from
        // the client cancels the summary, with the request id again in field 2.
        auto cancel = c.await("63");
        ASSERT_TRUE(cancel);
        EXPECT_EQ((*cancel)[2], id);
        summary_done.set_value();

        // Positions.
        c.await("61");
        // Position messages carry no request id, so the client can route them by message type
        // alone. The same holds for the end marker 62 below, which is just an id and a version.
        c.send({"61", "3", "DU1234567", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD", "AAPL", "NMS", "100",
                "150.25"});
        c.send({"61", "3", "DU9", "8314", "IBM", "STK", "", "0", "", "", "NYSE", "USD", "IBM", "IBM", "-5", "120"});
        c.send({"62", "1"});
        c.await("64");

        // All open orders: a status before its openOrder, a notice in between, the end marker.
        c.await("16");
        // The status comes before the openOrder it belongs to. The client must deliver it as it
        // arrives, without waiting for the order or reordering the two, and the notice in between
        // becomes an item of its own.
        c.send({"3", "42", "Submitted", "0", "100", "0", "1234567890", "0", "0", "2001", "", "0"});
        c.send({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
        c.send(test_support::open_order_fields_176("42", "AAPL", "BUY", "100", "LMT", "150.25", "GTC", "DU1234567",
                                                   "Submitted"));
        c.send({"53", "1"});
        c.wait_for_eof();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);

    {
        auto sub = client->account_summary("All", "NetLiquidation,AccountType");
        ASSERT_THAT(sub, IsOk());
        auto rows = drain(*sub);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].tag, "NetLiquidation");
        EXPECT_EQ(rows[0].value, "100000.00");
        EXPECT_EQ(rows[1].tag, "AccountType");
        EXPECT_EQ(rows[1].currency, "");
        // take does not wait. Asking again after the end marker must repeat the end, not report
        // that nothing has come yet.
        EXPECT_TRUE(sub->take().ended());  // stays ended
    }                                      // release -> cancelAccountSummary
    // Waits until the script has seen the cancel, before the next request is made. This shows that
    // leaving the scope sent it, not some later call or the closing of the client.
    ASSERT_EQ(summary_done.get_future().wait_for(kWait), std::future_status::ready);

    {
        auto sub = client->positions();
        ASSERT_THAT(sub, IsOk());
        auto rows = drain(*sub);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].contract.symbol, "AAPL");
        EXPECT_EQ(rows[0].position, 100);
        EXPECT_EQ(rows[1].account, "DU9");
        EXPECT_EQ(rows[1].position, -5);
    }  // release -> cancelPositions

    auto orders = client->all_open_orders();
    ASSERT_THAT(orders, IsOk());
    auto items = drain(*orders);
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<OrderStatus>(items[0]));
    EXPECT_EQ(std::get<OrderStatus>(items[0]).remaining, 100);
    EXPECT_TRUE(std::holds_alternative<ErrorNotice>(items[1]));
    ASSERT_TRUE(std::holds_alternative<OpenOrder>(items[2]));
    EXPECT_EQ(std::get<OpenOrder>(items[2]).order.lmt_price, 150.25);

    // The open orders subscription is still alive here, so it outlives the client handle.
    client.reset();
    server.join();
    auto ids = server.received_ids();
    // startApi, then summary and its cancel, positions and their cancel, then open orders. Nothing
    // follows the 16: open orders have no cancel message. Reading the ids after join guarantees
    // that the list is complete.
    EXPECT_EQ(ids, (std::vector<std::string>{"71", "62", "63", "61", "64", "16"}));
}

// Position replies cannot be told apart by request, so two queries open at the same time share one
// request on the wire. The two promises force the order: row A, then the second query, then row B
// and the end marker.
TEST(TwsClientRequests, OverlappingPositionQueriesShareOneAnswer) {
    std::promise<void> first_row_sent;
    std::promise<void> second_opened;
    LoopbackTws server([&](Conn& c) {
        c.accept_session();
        c.await("61");
        c.send({"61", "3", "DU1", "1", "A", "STK", "", "0", "", "", "NYSE", "USD", "A", "A", "1", "10"});
        first_row_sent.set_value();
        // Holds back row B until the second query is open. Without this pause the answer could
        // finish first, and the second query would then not overlap the first.
        second_opened.get_future().wait_for(kWait);
        c.send({"61", "3", "DU1", "2", "B", "STK", "", "0", "", "", "NYSE", "USD", "B", "B", "2", "20"});
        c.send({"62", "1"});
        c.await("64");
        c.wait_for_eof();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);
    auto first = client->positions();
    ASSERT_THAT(first, IsOk());
    ASSERT_EQ(first_row_sent.get_future().wait_for(kWait), std::future_status::ready);
    // Takes row A from the first query before the second one opens, so the second can get A only
    // by replay. It also explains why one row is left for the first query below.
    ASSERT_TRUE(first->next(kWait).has_item());  // row A has been routed
    auto second = client->positions();
    ASSERT_THAT(second, IsOk());
    second_opened.set_value();
    EXPECT_EQ(drain(*first).size(), 1u);           // B
    EXPECT_EQ(drain(*second).size(), 2u);          // A replayed, then B
    { auto released = std::move(first).value(); }  // another user left: no cancel yet
    { auto released = std::move(second).value(); }
    client.reset();
    server.join();
    // Two queries and two releases, but one request 61 and one cancel 64: the cancel goes out when
    // the last user leaves.
    EXPECT_EQ(server.received_ids(), (std::vector<std::string>{"71", "61", "64"}));
}

// Covers a shared answer that is abandoned before its end marker. When its last query is released
// the client must forget it, so that the next query sends a new request and starts with no old
// rows.
TEST(TwsClientRequests, AnAnswerWithoutEndMarkerIsGivenUpWithItsLastQuery) {
    const std::vector<std::string> position = {"61", "3", "DU1",  "1",   "A", "STK", "",  "0",
                                               "",   "",  "NYSE", "USD", "A", "A",   "1", "10"};
    const auto open_order =
        test_support::open_order_fields_176("42", "AAPL", "BUY", "100", "LMT", "150.25", "GTC", "DU1", "Submitted");
    LoopbackTws server([&](Conn& c) {
        c.accept_session();
        // Each kind: a first answer that never ends, then a complete one to the next request.
        for (const auto& [request, row, end] : {std::tuple{"61", position, std::vector<std::string>{"62", "1"}},
                                                std::tuple{"16", open_order, std::vector<std::string>{"53", "1"}}}) {
            // await skips messages with other ids, so the 64 sent when a positions query is
            // released is recorded and passed over here or in the await below.
            c.await(request);
            c.send(row);
            if (!c.await(request)) return;  // the client joined the dead answer instead
            c.send(row);
            c.send(end);
        }
        c.wait_for_eof();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);
    // Takes the query as a callable so that one body can test both kinds. The inner scope matters:
    // it releases the first query before the second opens, since two live queries would share the
    // answer and no new request would be sent.
    auto check = [](const char* name, auto open) {
        SCOPED_TRACE(name);
        {
            auto first = open();
            ASSERT_THAT(first, IsOk());
            EXPECT_TRUE(first->next(kWait).has_item());
            EXPECT_TRUE(first->next(200ms).nothing_yet());  // no end marker comes
        }
        auto second = open();
        ASSERT_THAT(second, IsOk());
        // The peer sent the same row twice, once per request. A count of two would mean that the
        // row of the abandoned answer was replayed.
        EXPECT_EQ(drain(*second).size(), 1u);  // the new request's row, then its end marker
    };
    check("positions", [&] { return client->positions(); });
    check("all open orders", [&] { return client->all_open_orders(); });
    client.reset();
    server.join();
    // A released positions query sends 64; a released open orders query sends nothing, hence the
    // two 16s in a row.
    EXPECT_EQ(server.received_ids(), (std::vector<std::string>{"71", "61", "64", "61", "64", "16", "16"}));
}

// One session with several streams open together: order updates, PnL, a placed order and two
// cancels. The script answers in a fixed order, so the client calls below must follow the same
// order.
TEST(TwsClientRequests, OrderStreamPnLAndOrderEntry) {
    LoopbackTws server([](Conn& c) {
        c.accept_session("176", "DU1234567", "45");
        auto pnl = c.await("92");
        ASSERT_TRUE(pnl);
        EXPECT_EQ((*pnl)[2], "DU1234567");
        EXPECT_EQ((*pnl)[3], "");
        std::string pnl_id = (*pnl)[1];
        // The request id sits in field 1 because these messages have no version field. The second
        // amount is the largest double, which TWS uses for "not set", and must reach the caller as
        // an empty optional, not as a number.
        c.send({"94", pnl_id, "12.5", "1.7976931348623157E308", "3"});

        auto place = c.await("3");
        ASSERT_TRUE(place);
        EXPECT_EQ(place->size(), 115u);
        EXPECT_EQ((*place)[1], "45");
        EXPECT_EQ((*place)[3], "AAPL");
        EXPECT_EQ((*place)[16], "BUY");
        EXPECT_EQ((*place)[18], "LMT");
        EXPECT_EQ((*place)[19], "150.25");
        EXPECT_EQ((*place)[23], "DU1234567");
        c.send(test_support::open_order_fields_176("45", "AAPL", "BUY", "100", "LMT", "150.25", "GTC", "DU1234567",
                                                   "PreSubmitted"));
        c.send({"3", "45", "PreSubmitted", "0", "100", "0", "99", "0", "0", "2001", "", "0"});
        c.send({"11", "-1", "45", "265598", "AAPL"});  // execDetails (passed through undecoded)
        c.send({"4", "2", "45", "399", "Order message error", ""});

        // Cancel: refused for an unknown id, then a successful one.
        auto cancel_unknown = c.await("4");
        ASSERT_TRUE(cancel_unknown);
        // From the client, 4 is a cancel request with the order id in field 2; from the peer, 4 is
        // a notice, also with the id in field 2. The refusal below must repeat the 7 to reach the
        // right cancel.
        EXPECT_EQ(*cancel_unknown, (std::vector<std::string>{"4", "1", "7", ""}));
        c.send({"4", "2", "7", "10147", "OrderId 7 that needs to be cancelled is not found.", ""});
        auto cancel = c.await("4");
        c.send({"3", "45", "PendingCancel", "0", "100", "0", "99", "0", "0", "2001", "", "0"});
        c.send({"4", "2", "45", "202", "Order Canceled - reason:", ""});
        c.send({"3", "45", "Cancelled", "0", "100", "0", "99", "0", "0", "2001", "", "0"});

        c.await("93");
        c.wait_for_eof();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);
    auto updates = client->order_updates();
    ASSERT_THAT(updates, IsOk());
    // Nothing is waiting because accept_session sends its farm notice before the two start-up
    // messages, so it was routed before connect returned. Sent later, it could land in this stream
    // and shift the four updates checked below.
    EXPECT_TRUE(updates->take().nothing_yet());

    auto pnl = client->pnl("DU1234567", "");
    ASSERT_THAT(pnl, IsOk());
    auto first = pnl->next(kWait);
    ASSERT_TRUE(first.has_item());
    EXPECT_EQ(first.item().daily_pnl, 12.5);
    EXPECT_EQ(first.item().unrealized_pnl, std::nullopt);
    EXPECT_EQ(first.item().realized_pnl, 3.0);
    // PnL is a running stream: one update does not end it, so the next wait runs out empty.
    EXPECT_TRUE(pnl->next(20ms).nothing_yet());

    Contract contract;
    contract.symbol = "AAPL";
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    Order order;
    order.action = "BUY";
    order.total_quantity = 100;
    order.order_type = "LMT";
    order.lmt_price = 150.25;
    order.tif = "GTC";
    order.account = "DU1234567";
    int32_t id = client->next_order_id();
    EXPECT_EQ(id, 45);
    ASSERT_THAT(client->place_order(id, contract, order), IsOk());

    // The stream sees the farm notice of the start-up burst only if it was open then; from now on
    // every order message arrives in order.
    std::vector<OrderUpdate> seen;
    // Any outcome without an item fails the assertion and leaves the test, so the loop cannot spin
    // on an ended stream.
    while (seen.size() < 4) {
        auto o = updates->next(kWait);
        ASSERT_TRUE(o.has_item());
        seen.push_back(o.item());
    }
    ASSERT_TRUE(std::holds_alternative<OpenOrder>(seen[0]));
    EXPECT_EQ(std::get<OpenOrder>(seen[0]).state.status, "PreSubmitted");
    ASSERT_TRUE(std::holds_alternative<OrderStatus>(seen[1]));
    ASSERT_TRUE(std::holds_alternative<OtherOrderMessage>(seen[2]));
    EXPECT_EQ(std::get<OtherOrderMessage>(seen[2]).message_id, 11);
    ASSERT_TRUE(std::holds_alternative<ErrorNotice>(seen[3]));
    EXPECT_EQ(std::get<ErrorNotice>(seen[3]).code, 399);

    {
        // Success here means just that the request went out. The refusal comes through the
        // subscription in two steps: the notice as an item, then a failure made from the same
        // notice.
        auto refused = client->cancel_order(7);
        ASSERT_THAT(refused, IsOk());
        auto notice = refused->next(kWait);
        ASSERT_TRUE(notice.has_item());
        EXPECT_EQ(std::get<ErrorNotice>(notice.item()).code, 10147);
        auto end = refused->next(kWait);
        ASSERT_TRUE(end.failed());
        EXPECT_EQ(end.error().message(), "TWS error 10147: OrderId 7 that needs to be cancelled is not found.");
    }
    {
        auto cancel = client->cancel_order(45);
        ASSERT_THAT(cancel, IsOk());
        auto items = drain(*cancel);
        // PendingCancel, then notice 202 ends the wait (the later Cancelled status is not needed).
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(std::get<OrderStatus>(items[0]).status, "PendingCancel");
        EXPECT_EQ(std::get<ErrorNotice>(items[1]).code, 202);
    }
    // Read before the release below, which moves the subscription out of pnl.
    std::string pnl_id = std::to_string(pnl->request_id());
    { auto released = std::move(pnl).value(); }  // release -> cancelPnL
    client.reset();
    server.join();
    EXPECT_EQ(server.received().back(), (std::vector<std::string>{"93", pnl_id}));
}

// A symbol lookup has three results: a list, an error, or an empty optional when no reply comes in
// time. Contract details treat notice 200 as "no match" and return an empty list, while notice 321
// on a symbol search is an error.
TEST(TwsClientRequests, LookupsEndOnTheirRepliesErrorsAndTimeouts) {
    LoopbackTws server([](Conn& c) {
        c.accept_session();
        auto search = c.await("81");
        ASSERT_TRUE(search);
        EXPECT_EQ((*search)[2], "app");
        // The first "1" after the request id counts the contracts and the second counts the
        // derivative types. OPT is therefore that single type, and the field after it is the
        // description checked below.
        c.send({"79", (*search)[1], "1", "265598", "AAPL", "STK", "NASDAQ", "USD", "1", "OPT", "APPLE INC", ""});
        auto failing = c.await("81");
        c.send({"4", "2", (*failing)[1], "321", "Error validating request", ""});
        c.await("81");  // never answered

        auto details = c.await("9");
        ASSERT_TRUE(details);
        EXPECT_EQ(details->size(), 19u);
        std::vector<std::string> f = {"10",
                                      (*details)[2],
                                      "AAPL",
                                      "STK",
                                      "",
                                      "0",
                                      "",
                                      "SMART",
                                      "USD",
                                      "AAPL",
                                      "NMS",
                                      "NMS",
                                      "265598",
                                      "0.01",
                                      "",
                                      "LMT,MKT",
                                      "SMART,NASDAQ",
                                      "1",
                                      "0",
                                      "APPLE INC",
                                      "NASDAQ",
                                      "",
                                      "Technology",
                                      "Computers",
                                      "Computers",
                                      "US/Eastern",
                                      "20250101:0400-20250101:2000",
                                      "20250101:0930-20250101:1600",
                                      "",
                                      "",
                                      "0",
                                      "1",
                                      "",
                                      "",
                                      "26",
                                      "",
                                      "COMMON",
                                      "0.0001",
                                      "0.0001",
                                      "100"};
        c.send(f);
        // The details row has the request id in field 1, but this end marker carries a version
        // first and the id in field 2. The lookup needs the marker to know that the list is
        // complete.
        c.send({"52", "1", (*details)[2]});
        auto missing = c.await("9");
        c.send({"4", "2", (*missing)[2], "200", "No security definition has been found for the request", ""});
        c.wait_for_eof();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);

    auto found = client->matching_symbols("app", kWait);
    ASSERT_THAT(found, IsOk());
    ASSERT_TRUE(found->has_value());
    ASSERT_EQ((*found)->size(), 1u);
    EXPECT_EQ((**found)[0].contract.description, "APPLE INC");

    auto refused = client->matching_symbols("app", kWait);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "TWS error 321: Error validating request");

    // A silent peer is not an error: the call succeeds and its optional is empty. The connection
    // must also stay usable, as the contract lookups after it show.
    auto silent = client->matching_symbols("app", 100ms);
    ASSERT_THAT(silent, IsOk());
    EXPECT_FALSE(silent->has_value());

    Contract stock;
    stock.symbol = "AAPL";
    stock.sec_type = "STK";
    stock.exchange = "SMART";
    stock.currency = "USD";
    auto details = client->contract_details(stock, kWait);
    ASSERT_THAT(details, IsOk());
    ASSERT_EQ(details->size(), 1u);
    EXPECT_EQ((*details)[0].long_name, "APPLE INC");
    EXPECT_EQ((*details)[0].min_tick, 0.01);

    stock.symbol = "NOPE";
    auto none = client->contract_details(stock, kWait);
    ASSERT_THAT(none, IsOk());
    EXPECT_TRUE(none->empty());

    client.reset();
    server.join();
}

// ---- failures after connect ----

// The reader keeps the bytes of an unfinished frame across reads: a frame far larger than one read
// arrives in pieces, and one write may end in the middle of the next frame's length prefix.
TEST(TwsClientRequests, FramesSpanningAndSharingReadsArriveWhole) {
    const std::string big_value(200000, 'x');  // about three of the reader's 64 KiB reads
    // Builds frames as strings instead of sending them, because the test joins several and cuts
    // the result at places that are not frame borders; Conn::send would write whole frames.
    auto framed = [](const std::vector<std::string>& fields) {
        std::string body;
        for (const auto& f : fields) body += f + '\0';
        uint32_t n = static_cast<uint32_t>(body.size());
        return std::string{char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)} + body;
    };
    LoopbackTws server([&](Conn& c) {
        c.accept_session();
        auto req = c.await("62");
        ASSERT_TRUE(req);
        const std::string id = (*req)[2];
        const std::string big = framed({"63", "1", id, "DU1234567", "Big", big_value, "USD"});
        std::string bytes = big;
        for (int i = 1; i <= 5; ++i) bytes += framed({"63", "1", id, "DU1234567", "Row" + std::to_string(i), "1", ""});
        bytes += framed({"64", "1", id});
        // Cuts inside the big payload, inside the next frame's length prefix and inside a small payload.
        size_t at = 0;
        // big.size() + 2 stops after two of the four length bytes of the next frame, so the reader
        // must keep half a prefix until the rest arrives. The last cut is the full size, so the
        // pieces add up to the whole string.
        for (size_t cut : {size_t{70001}, size_t{140003}, big.size() + 2, big.size() + 30, bytes.size()}) {
            c.send_raw(bytes.substr(at, cut - at));
            at = cut;
            // Makes it likely that the pieces reach the client in separate reads; the expected
            // rows are the same if the kernel joins them.
            std::this_thread::sleep_for(5ms);
        }
        c.wait_for_eof();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);
    auto sub = client->account_summary("All", "NetLiquidation");
    ASSERT_THAT(sub, IsOk());
    auto rows = drain(*sub);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].tag, "Big");
    EXPECT_EQ(rows[0].value, big_value);
    EXPECT_EQ(rows[0].currency, "USD");
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].tag, "Row" + std::to_string(i));
    client.reset();
    server.join();
}

// One close must reach a reader already waiting, a stream that nobody was reading, and calls made
// afterwards. The first two get the plain reason; a later request gets it behind "not connected to
// TWS".
TEST(TwsClientFailures, ClosedConnectionEndsEverySubscriptionWithItsError) {
    std::promise<void> go;
    auto go_future = go.get_future();
    LoopbackTws server([&](Conn& c) {
        c.accept_session();
        c.await("92");
        go_future.wait_for(kWait);
        // Closing marks the descriptor as gone, so the close that the server thread makes after
        // the script does nothing.
        c.close();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);
    auto updates = client->order_updates();
    auto pnl = client->pnl("DU1234567", "");
    ASSERT_TRUE(updates.has_value() && pnl.has_value());
    auto blocked = std::async(std::launch::async, [&] { return pnl->next(kWait); });
    // Released after the reader is launched. Whether that thread is already inside next or just
    // about to enter it, the outcome must be the same error.
    go.set_value();
    auto outcome = blocked.get();
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error().kind(), Error::Kind::Io);
    EXPECT_EQ(outcome.error().message(), "connection closed by TWS: failed to fill whole buffer");
    auto taken = updates->next(kWait);
    ASSERT_TRUE(taken.failed());
    EXPECT_EQ(taken.error().message(), "connection closed by TWS: failed to fill whole buffer");
    EXPECT_FALSE(client->is_connected());

    auto later = client->positions();
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message(), "not connected to TWS: connection closed by TWS: failed to fill whole buffer");
    auto accounts = client->managed_accounts(kWait);
    ASSERT_FALSE(accounts.has_value());
    server.join();
}

// The price "x1" cannot be parsed, and the client gives up the whole connection instead of
// skipping the message. The bad order is sent in place of the accounts reply, so the waiting
// managed_accounts call must be ended by the failure, not by its own timeout.
TEST(TwsClientFailures, UndecodableMessageClosesTheConnection) {
    LoopbackTws server([](Conn& c) {
        c.accept_session();
        c.await("17");
        auto f =
            test_support::open_order_fields_176("42", "AAPL", "BUY", "100", "LMT", "x1", "GTC", "DU1", "Submitted");
        c.send(f);
        c.wait_for_eof();
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);
    auto updates = client->order_updates();
    ASSERT_THAT(updates, IsOk());
    // A blocking wait in progress ends with the same error.
    auto accounts = client->managed_accounts(kWait);
    ASSERT_FALSE(accounts.has_value());
    EXPECT_EQ(accounts.error().message(),
              "not connected to TWS: bad openOrder message from TWS: field 16 (lmtPrice) is not a number: \"x1\"");
    auto o = updates->next(kWait);
    ASSERT_TRUE(o.failed());
    EXPECT_EQ(o.error().message(), "bad openOrder message from TWS: field 16 (lmtPrice) is not a number: \"x1\"");
    server.join();  // the client shut its socket: the server saw EOF
    EXPECT_FALSE(client->is_connected());
}

// A peer that sends more rows than an answer may have: each list answer fails with the limit's
// error (never a list that stops short), the rows are dropped, and the connection stays usable.
TEST(TwsClientFailures, AnswersPastTheRowLimitFail) {
    // One more than the limit of 10 set below. The script sends no end markers, so it is the
    // eleventh row, not the end of the answer, that makes the query fail.
    constexpr int kRows = 11;
    LoopbackTws server([&](Conn& c) {
        c.accept_session();
        c.await("61");
        for (int i = 0; i < kRows; ++i)
            c.send({"61", "3", "DU1234567", std::to_string(1000 + i), "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD",
                    "AAPL", "NMS", "100", "150.25"});
        c.await("16");
        for (int i = 0; i < kRows; ++i)
            c.send(
                {"3", std::to_string(42 + i), "Submitted", "0", "100", "0", "1234567890", "0", "0", "2001", "", "0"});
        auto req = c.await("62");
        ASSERT_TRUE(req);
        for (int i = 0; i < kRows; ++i)
            c.send({"63", "1", (*req)[2], "DU1234567", "Tag" + std::to_string(i), "1", "USD"});
        c.wait_for_eof();
    });
    ConnectOptions options = options_for(server);
    options.max_answer_rows = kRows - 1;
    auto client = Client::connect(options);
    ASSERT_THAT(client, IsOk());

    // Takes the subscription by value, so it is released when the helper returns and the next
    // query starts with the failed one gone.
    auto fails_after_at_most_the_limit = [](auto sub, const std::string& text) {
        ASSERT_THAT(sub, IsOk());
        int items = 0;
        for (;;) {
            auto o = sub->next(kWait);
            if (o.has_item()) {
                ++items;
                continue;
            }
            ASSERT_TRUE(o.failed()) << text;
            EXPECT_EQ(o.error().kind(), Error::Kind::Io);
            EXPECT_EQ(o.error().message(), text);
            break;
        }
        // At most, not exactly, ten: the reader may take all ten rows before the eleventh arrives,
        // or fewer if the failure comes first and the waiting rows are dropped.
        EXPECT_LE(items, kRows - 1) << text;
    };
    fails_after_at_most_the_limit((*client)->positions(), "the positions answer from TWS exceeds the limit of 10 rows");
    fails_after_at_most_the_limit((*client)->all_open_orders(),
                                  "the open orders answer from TWS exceeds the limit of 10 rows");
    fails_after_at_most_the_limit((*client)->account_summary("All", "NetLiquidation"),
                                  "the account summary answer from TWS exceeds the limit of 10 rows");
    // Unlike a message that cannot be decoded, too many rows fail just the query. On return the
    // client is destroyed before the server, which gives the script its end of stream and lets the
    // destructor join.
    EXPECT_TRUE((*client)->is_connected());
}

// A length prefix above the limit closes the connection as soon as the 4 bytes are in: the
// client neither waits for nor allocates the announced payload.
TEST(TwsClientFailures, LengthPrefixAboveTheLimitClosesAtOnce) {
    std::promise<void> done;
    auto done_future = done.get_future();
    LoopbackTws server([&](Conn& c) {
        c.accept_session();
        c.await("61");
        // The prefix is 2147483647, the largest value that is still positive as a signed 32-bit
        // number, so the size check is tested without relying on a wrap-around.
        c.send_raw(std::string("\x7f\xff\xff\xff", 4) + "only a few bytes of it");
        done_future.wait_for(kWait);  // the connection stays open: only the prefix can end the read
    });
    ConnectOptions options = options_for(server);
    // Small, but the start-up messages still have to fit: the longest, the farm notice, has a
    // payload of 54 bytes.
    options.max_message_bytes = 100;
    auto client = Client::connect(options);
    ASSERT_THAT(client, IsOk());
    auto positions = (*client)->positions();
    ASSERT_THAT(positions, IsOk());
    const auto start = std::chrono::steady_clock::now();
    auto o = positions->next(kWait);
    // Two seconds is well below both the 5 s wait of next and the 5 s for which the script holds
    // the socket, so passing means that the prefix itself ended the read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(o.failed());
    EXPECT_EQ(o.error().message(), "message of 2147483647 bytes from TWS exceeds the limit of 100 bytes");
    EXPECT_FALSE((*client)->is_connected());
    ASSERT_TRUE((*client)->close_reason());
    EXPECT_EQ((*client)->close_reason()->message(),
              "message of 2147483647 bytes from TWS exceeds the limit of 100 bytes");
    // Lets the script return; otherwise the server's destructor would wait out the script's full
    // five seconds.
    done.set_value();
}

// Destroying the client while another thread waits in next must wake that thread with an error
// that names the client, not TWS, as the side that closed. The promise brings the peer's view of
// the close back to the test.
TEST(TwsClientFailures, ReleasingTheClientUnblocksReadersAndClosesTheSocket) {
    std::promise<bool> eof;
    LoopbackTws server([&](Conn& c) {
        c.accept_session();
        c.await("92");
        eof.set_value(c.wait_for_eof());
    });
    auto client = connect_ok(server);
    ASSERT_TRUE(client);
    auto pnl = client->pnl("DU1234567", "");
    ASSERT_THAT(pnl, IsOk());
    auto blocked = std::async(std::launch::async, [&] { return pnl->next(kWait); });
    // Gives the other thread time to enter next, so that the reset most likely meets a reader that
    // is really blocked.
    std::this_thread::sleep_for(20ms);
    client.reset();
    auto outcome = blocked.get();
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error().message(), "connection closed by client");
    EXPECT_TRUE(eof.get_future().get());
    // Releasing the subscription afterwards sends nothing and does not crash.
    { auto released = std::move(pnl).value(); }
    server.join();
    auto ids = server.received_ids();
    // There is no 93 after the 92: the subscription was released once the connection was gone, so
    // no cancel could be sent.
    EXPECT_EQ(ids, (std::vector<std::string>{"71", "92"}));
}

}  // namespace
}  // namespace quillon::ibkr::tws
