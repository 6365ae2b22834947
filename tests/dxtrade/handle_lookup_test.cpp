// Lookups, subscriptions, account switching, history and short locate against the simulated terminal.
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diag.h"
#include "dxtrade/web_test_support.h"
#include "support/matchers.h"
#include "support/order_requests.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using namespace web_testing;
using ::testing::HasSubstr;

// Drives a logged-in handle against a simulated terminal and checks both the requests it sends and
// the results it returns. Each test of the fixture gets its own terminal and handle; it forces an
// answer for a path where it needs one, calls the handle, then reads the terminal's recorded
// requests. A forced answer stays until it is replaced or cleared, and the request counts add up
// over a test, so the order of the steps matters. Two tests at the end build their own terminal to
// cover concurrent calls and debug lines.
struct HandleLookup : ::testing::Test {
    WebScenario scenario_with(std::string suggest_body) {
        WebScenario s = default_scenario();
        s.suggest_body = std::move(suggest_body);
        return s;
    }
    // Declared before the handle because the handle is created from it; members are destroyed in
    // reverse order, so the fixture lets go of the handle first.
    SimTerminal sim;
    std::shared_ptr<DxTradeHandle> handle = logged_in_handle(sim);
};

TEST_F(HandleLookup, SearchKeepsServerOrderAndConvertsIds) {
    // The adjacent raw strings join into one body. Its five entries cover a numeric id, a text id,
    // a null id, no members at all and a fractional id; the unknown members "other" and "extra"
    // must not disturb the reading.
    sim.terminal.set_forced(
        "/api/suggest",
        ForcedAnswer{
            200,
            R"({"other":1,"suggests":[{"id":1234,"name":"AAPL","description":null,"type":"STOCK","extra":[1]},)"
            R"({"id":"X1","name":"MSFT"},{"id":null},{}, {"id":1.5,"name":null}]})",
            {}});
    auto hits = handle->search_symbol("a b&c");
    ASSERT_THAT(hits, IsOk());
    ASSERT_EQ(hits->size(), 5u);
    // A null description ends up absent, just as the missing type and description of the next
    // entry do.
    EXPECT_EQ((*hits)[0], (SymbolSuggest{"1234", "AAPL", std::nullopt, "STOCK"}));
    EXPECT_EQ((*hits)[1], (SymbolSuggest{"X1", "MSFT", std::nullopt, std::nullopt}));
    // A null id and a missing id differ: null becomes empty text, while the entry {} leaves the id
    // absent. A null name, by contrast, is accepted without such a check here.
    EXPECT_EQ((*hits)[2].id, std::optional<std::string>(""));
    EXPECT_EQ((*hits)[3].id, std::nullopt);
    EXPECT_EQ((*hits)[4].id, std::optional<std::string>("1.5"));
    auto r = sim.terminal.requests_to("/api/suggest").back();
    EXPECT_EQ(r.method, "GET");
    // The search text is percent-encoded, so its "&" travels as %26 and cannot begin another query
    // parameter.
    EXPECT_EQ(r.query, "text=a%20b%26c");
}

TEST_F(HandleLookup, SearchAnswerShapes) {
    struct Case {
        const char* body;
        std::optional<std::size_t> hits;  // absent: a JSON error
    } cases[] = {
        {R"({"suggests":[]})", 0},
        {"{}", 0},
        {R"({"suggests":null})", std::nullopt},
        {R"({"suggests":[{"name":5}]})", std::nullopt},
        {R"({"suggests":[],"suggests":[]})", std::nullopt},
        {R"({"suggests":[]} trailing)", std::nullopt},
        {"not json", std::nullopt},
        {"[]", std::nullopt},
    };
    // A missing list counts as no hits, but a list that is null does not. A repeated "suggests"
    // member, text after the closing brace and a top-level array are errors too, so a lenient JSON
    // reader would fail these rows.
    for (const auto& c : cases) {
        sim.terminal.set_forced("/api/suggest", ForcedAnswer{200, c.body, {}});
        auto hits = handle->search_symbol("x");
        if (c.hits) {
            ASSERT_THAT(hits, IsOk()) << c.body;
            EXPECT_EQ(hits->size(), *c.hits);
        } else {
            // Just the prefix is fixed, which leaves the wording after it free to change.
            ASSERT_THAT(hits, HasError(Error::Kind::Io, ::testing::StartsWith("Failed to read JSON: "))) << c.body;
        }
    }
    // Refused as not logged in: the session is gone, which the error says as such.
    sim.terminal.set_forced("/api/suggest", ForcedAnswer{401, "nope", {}});
    // The kind is Login and not Http, so a caller can tell a lost session from other refusals,
    // while the text still carries the status, the address and the answer's body.
    EXPECT_THAT(handle->search_symbol("x"),
                HasError(Error::Kind::Login, "the web terminal's session expired: HTTP 401 from " +
                                                 sim.server.base_url() + "/api/suggest?text=x: nope"));
}

TEST_F(HandleLookup, InstrumentInfo) {
    auto info = handle->get_instrument_info("AAPL");
    ASSERT_THAT(info, IsOk());
    EXPECT_EQ(info->id, std::optional<std::string>("1234"));
    EXPECT_EQ(info->currency, std::optional<std::string>("USD"));
    EXPECT_EQ(info->precision, std::optional<std::int32_t>(2));
    // The caller passes a symbol alone; the time zone offset and the dividend flag are added by
    // the handle.
    EXPECT_EQ(sim.terminal.requests_to("/api/instruments/info").back().query,
              "symbol=AAPL&timezoneOffset=-300&withExDividends=true");

    auto unknown = handle->get_instrument_info("ZZZ/X");
    ASSERT_THAT(unknown, HasError(Error::Kind::Http, HasSubstr("HTTP 404 from ")));
    // The slash in the symbol is sent as %2F, so it stays inside the parameter's value.
    EXPECT_THAT(unknown.error().message(), HasSubstr("symbol=ZZZ%2FX"));

    // The details of a symbol are asked for once in a session; unreadable ones are not kept.
    sim.terminal.set_forced("/api/instruments/info", ForcedAnswer{200, R"({"precision":"two"})", {}});
    // The unreadable answer is already in force for this path, so success here means that the
    // details came from the earlier call and not from a new request.
    ASSERT_THAT(handle->get_instrument_info("AAPL"), IsOk());
    EXPECT_EQ(sim.terminal.requests_to("/api/instruments/info").size(), 2u);  // AAPL once, ZZZ/X once
    // Both calls must fail and both must reach the server, which takes the count from 2 to 4.
    // Keeping a failed reading would leave it at 3 and block a later retry.
    for (int i = 0; i < 2; ++i) {
        auto bad = handle->get_instrument_info("MSFT");
        ASSERT_THAT(bad, HasError(Error::Kind::Io, ::testing::StartsWith("Failed to read JSON: ")));
    }
    EXPECT_EQ(sim.terminal.requests_to("/api/instruments/info").size(), 4u);
}

TEST_F(HandleLookup, SwitchFollowsOnlyAnAcceptedSwitch) {
    ASSERT_THAT(handle->switch_account("1002"), IsOk());
    // The account is checked in three places that must agree: the handle, the terminal and the
    // DXACCOUNT cookie.
    EXPECT_EQ(handle->account_id(), std::optional<std::string>("1002"));
    EXPECT_EQ(sim.terminal.current_account(), std::optional<std::string>("1002"));
    EXPECT_THAT(handle->cookie_header(), HasSubstr("DXACCOUNT=1002"));
    auto r = sim.terminal.requests_to("/api/accounts/switch").back();
    EXPECT_EQ(r.query, "accountId=1002");
    // The whole list is compared, so adding, dropping or reordering a header in the switch request
    // fails the test.
    EXPECT_EQ(sent_header_names(r),
              (std::vector<std::string>{"Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                                        "X-Requested-With", "X-CSRF-Token", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                                        "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site",
                                        "Origin", "Referer", "Cookie"}));

    // A refused switch is an error and the handle stays where the server is; its cookies still count.
    sim.terminal.set_forced("/api/accounts/switch", ForcedAnswer{403, "not yours", {"REFUSED=1"}});
    // Opened after the accepted switch, so the empty text expected at the end speaks for the
    // refused one: even with debug lines on, it writes nothing.
    diag::Capture capture(diag::Capture::Debug::On);
    auto refused = handle->switch_account("9999");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "HTTP error: HTTP 403 from " + sim.server.base_url() + "/api/accounts/switch?accountId=9999: not yours");
    // 1002 comes from the accepted switch above; neither the refused 9999 nor the starting account
    // may show up.
    EXPECT_EQ(handle->account_id(), std::optional<std::string>("1002"));
    EXPECT_THAT(handle->cookie_header(), HasSubstr("REFUSED=1"));
    EXPECT_EQ(capture.text(), "");
}

TEST_F(HandleLookup, SwitchWithoutAnswerKeepsTheAccount) {
    // The server is started just to obtain an address. Leaving the block destroys it, so the
    // switch below finds nobody to answer.
    std::string base;
    {
        PushServer gone;
        base = gone.base_url();
    }
    // Built directly, since there is no terminal to log in to; "1001" is the account it must still
    // hold afterwards.
    DxTradeHandle offline(base, "t", kTrackingId, std::make_shared<const HttpClient>(), CookieJar{}, "1001", false);
    auto r = offline.switch_account("1002");
    ASSERT_FALSE(r.has_value());
    // No answer at all has the same kind as an HTTP refusal, so the kind alone does not tell a
    // caller which of the two happened.
    EXPECT_EQ(r.error().kind(), Error::Kind::Http);
    EXPECT_EQ(offline.account_id(), std::optional<std::string>("1001"));
}

TEST_F(HandleLookup, SubscribeSendsBothRequestsAndReportsTheFirstFailure) {
    ASSERT_THAT(handle->subscribe_quotes({"AAPL", "MSFT"}), IsOk());
    EXPECT_EQ(sim.terminal.requests_to("/api/instruments/subscribeInstrumentSymbols").back().body,
              R"({"instruments":["AAPL","MSFT"]})");
    EXPECT_EQ(sim.terminal.requests_to("/api/marketdata").back().body,
              R"({"symbolsToAdd":["AAPL","MSFT"],"symbolsToRemove":[]})");
    EXPECT_EQ(sim.terminal.requests_to("/api/marketdata").back().method, "PUT");

    // An empty list is not a shortcut: both requests still go out, with empty arrays.
    ASSERT_THAT(handle->subscribe_quotes({}), IsOk());
    EXPECT_EQ(sim.terminal.requests_to("/api/instruments/subscribeInstrumentSymbols").back().body,
              R"({"instruments":[]})");
    EXPECT_EQ(sim.terminal.requests_to("/api/marketdata").back().body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");

    // The two answers differ in status and body, so the error text shows which request it came
    // from.
    sim.terminal.set_forced("/api/instruments/subscribeInstrumentSymbols", ForcedAnswer{500, "first", {}});
    sim.terminal.set_forced("/api/marketdata", ForcedAnswer{503, "second", {}});
    auto both = handle->subscribe_quotes({"AAPL"});
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message(),
              "HTTP 500 from " + sim.server.base_url() + "/api/instruments/subscribeInstrumentSymbols: first");
    // Three calls, three market data requests: the second request is sent even when the first has
    // failed, and its own failure is then left out of the result.
    EXPECT_EQ(sim.terminal.requests_to("/api/marketdata").size(), 3u);

    // The 503 for market data stays in force, so the next error can come from the second request
    // alone.
    sim.terminal.clear_forced("/api/instruments/subscribeInstrumentSymbols");
    auto second = handle->subscribe_quotes({"AAPL"});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), "HTTP 503 from " + sim.server.base_url() + "/api/marketdata: second");
}

TEST_F(HandleLookup, HistoryRequestIsAnsweredByAnOrdersPush) {
    std::vector<std::string> pushed;
    // The sink collects the frames the terminal pushes, because the history does not come back as
    // the call's result.
    sim.terminal.set_push_sink([&](const std::string& frame) { pushed.push_back(frame); });
    diag::Capture quiet(diag::Capture::Debug::Off);
    // A negative start is passed on unchanged and not raised to zero.
    ASSERT_THAT(handle->request_order_history(-5, 1734000000000), IsOk());
    EXPECT_EQ(quiet.text(), "");
    auto r = sim.terminal.requests_to("/api/orders/historyToOrders").back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.query, "from=-5&to=1734000000000");
    EXPECT_EQ(r.body, "");
    // Nothing waits here, so the simulated push has to be delivered by the time the call returns.
    // The ASSERT also protects the pushed[0] reads below.
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_THAT(pushed[0], HasSubstr(R"("type":"ORDERS","accountId":"1001")"));
    EXPECT_THAT(pushed[0], HasSubstr(R"("orderId":"h1")"));

    sim.terminal.set_forced("/api/orders/historyToOrders", ForcedAnswer{500, "down", {}});
    auto refused = handle->request_order_history(1, 2);
    // The capture opened above is still running, so this covers the refused request as well: with
    // debug lines off the error is returned but not printed.
    EXPECT_EQ(quiet.text(), "");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "HTTP 500 from " + sim.server.base_url() + "/api/orders/historyToOrders?from=1&to=2: down");
}

TEST_F(HandleLookup, ShortLocate) {
    // What is sent, whatever the simulated desk would make of these requests.
    for (auto path : {"/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"})
        sim.terminal.set_forced(path, ForcedAnswer{200, "{}", {}});
    diag::Capture quiet(diag::Capture::Debug::Off);
    // The space must be encoded and the sign of the quantity kept; neither is rejected before
    // sending.
    ASSERT_THAT(handle->request_short_locate("BRK B", -5), IsOk());
    ASSERT_THAT(handle->accept_short_locate("sl-1"), IsOk());
    ASSERT_THAT(handle->decline_short_locate("sl 2"), IsOk());
    EXPECT_EQ(quiet.text(), "");
    EXPECT_EQ(sim.terminal.requests_to("/api/shortlocate/issue").back().query,
              "accountId=1001&symbol=BRK%20B&quantity=-5");
    EXPECT_EQ(sim.terminal.requests_to("/api/shortlocate/accept").back().query, "accountId=1001&locateId=sl-1");
    EXPECT_EQ(sim.terminal.requests_to("/api/shortlocate/decline").back().query, "accountId=1001&locateId=sl%202");
    // All three requests carry their parameters in the query and leave the body empty.
    for (auto path : {"/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"}) {
        EXPECT_EQ(sim.terminal.requests_to(path).back().method, "POST");
        EXPECT_EQ(sim.terminal.requests_to(path).back().body, "");
    }

    // The issue answer is never parsed.
    sim.terminal.set_forced("/api/shortlocate/issue", ForcedAnswer{200, "not json at all", {}});
    EXPECT_THAT(handle->request_short_locate("X", 1), IsOk());

    const std::string base = sim.server.base_url();
    // The exact messages expected below do not contain this body, so they prove that short locate
    // errors leave the answer's text out, unlike the errors of the switch, subscribe and history
    // calls.
    sim.terminal.set_forced("/api/shortlocate/issue", ForcedAnswer{500, "secret body", {}});
    sim.terminal.set_forced("/api/shortlocate/accept", ForcedAnswer{409, "secret body", {}});
    sim.terminal.set_forced("/api/shortlocate/decline", ForcedAnswer{410, "secret body", {}});
    // Each result is checked for failure before its error is read, as error() on a success would
    // not be valid.
    auto issue = handle->request_short_locate("X", 1);
    auto accept = handle->accept_short_locate("sl-1");
    auto decline = handle->decline_short_locate("sl-1");
    ASSERT_FALSE(issue.has_value());
    ASSERT_FALSE(accept.has_value());
    ASSERT_FALSE(decline.has_value());
    // to_string() puts the kind, "HTTP error: ", in front of the message; the next two checks
    // compare message() and so lack it.
    EXPECT_EQ(issue.error().to_string(),
              "HTTP error: Short locate issue failed: " + base +
                  "/api/shortlocate/issue?accountId=1001&symbol=X&quantity=1: status code 500");
    EXPECT_EQ(accept.error().message(), "Short locate accept failed: " + base +
                                            "/api/shortlocate/accept?accountId=1001&locateId=sl-1: status code 409");
    EXPECT_EQ(decline.error().message(), "Short locate decline failed: " + base +
                                             "/api/shortlocate/decline?accountId=1001&locateId=sl-1: status code 410");

    // Without an account the request is still sent, with accountId present but empty.
    auto no_account = logged_in_handle(sim, std::nullopt);
    // Replaces the 409 forced above, which would otherwise still answer this call.
    sim.terminal.set_forced("/api/shortlocate/accept", ForcedAnswer{200, "{}", {}});
    ASSERT_THAT(no_account->accept_short_locate("q"), IsOk());
    EXPECT_EQ(sim.terminal.requests_to("/api/shortlocate/accept").back().query, "accountId=&locateId=q");
}

TEST_F(HandleLookup, NameAndInterfaceDefaults) {
    EXPECT_EQ(handle->broker_name(), "dxtrade");
    // Both calls succeed with empty lists, so an empty result here is not a sign of failure.
    auto positions = handle->get_positions();
    auto orders = handle->get_orders();
    ASSERT_THAT(positions, IsOk());
    ASSERT_THAT(orders, IsOk());
    EXPECT_TRUE(positions->empty());
    EXPECT_TRUE(orders->empty());
    // Disconnecting does not end the session for lookups, as the search after it shows.
    handle->disconnect();
    EXPECT_THAT(handle->search_symbol("AAPL"), IsOk());  // still usable
}

}  // namespace
}  // namespace quillon::dxtrade

namespace quillon::dxtrade {
namespace {

using namespace web_testing;

// Switches, orders and lookups from several threads at once: no deadlock, every call answered, and
// every order names one of the accounts the handle was switched to.
TEST(HandleConcurrency, OperationsFromSeveralThreads) {
    SimTerminal sim;
    auto handle = logged_in_handle(sim);
    // Atomic because four threads may raise it at the same moment.
    std::atomic<int> failures{0};
    diag::Capture quiet;  // the "[order]" lines of every order
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run. The rest is held by
        // reference, which is sound because the threads are joined before those locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                bool ok = true;
                // Adding the thread number staggers the work: at i = 0 threads 0 and 3 switch,
                // thread 1 places an order and thread 2 searches. The 40 calls come to 14
                // switches, 13 orders and 13 searches.
                switch ((t + i) % 3) {
                    // Odd rounds switch to 1001 and even ones to 1002, so the account keeps
                    // changing while orders are placed.
                    case 0: ok = handle->switch_account(i % 2 ? "1001" : "1002").has_value(); break;
                    case 1:
                        ok = handle->place_order(order_request("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY"))
                                 .has_value();
                        break;
                    default: ok = handle->search_symbol("A").has_value(); break;
                }
                if (!ok) ++failures;
            }
        });
    }
    // Joining first makes the failure count final and lets the recorded requests be read without
    // calls still running.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Which account an order gets depends on timing, so either is accepted; an empty or mixed-up
    // one is not.
    for (const auto& r : sim.terminal.requests_to("/api/orders/single")) {
        std::string account = nlohmann::json::parse(r.body)["accountId"];
        EXPECT_TRUE(account == "1001" || account == "1002") << account;
    }
}

}  // namespace
}  // namespace quillon::dxtrade

namespace quillon::dxtrade {
namespace {

using namespace web_testing;

// The lines written only while debug lines are on.
TEST(HandleDebugLines, WrittenWhenSwitchedOn) {
    SimTerminal sim;
    auto handle = logged_in_handle(sim);
    const std::string base = sim.server.base_url();
    // A known body is forced because the issue answer is written out word for word in the debug
    // lines.
    sim.terminal.set_forced("/api/shortlocate/issue", ForcedAnswer{200, R"({"id":"sl-1","status":"PENDING"})", {}});
    for (auto path : {"/api/shortlocate/accept", "/api/shortlocate/decline"})
        sim.terminal.set_forced(path, ForcedAnswer{200, "{}", {}});

    {
        // The capture starts after the login, which keeps the login's output out of it, and the
        // block ends it before the failing round opens its own.
        diag::Capture succeeding(diag::Capture::Debug::On);
        ASSERT_THAT(handle->subscribe_quotes({"AAPL"}), IsOk());
        ASSERT_THAT(handle->request_order_history(1, 2), IsOk());
        ASSERT_THAT(handle->request_short_locate("X", 5), IsOk());
        ASSERT_THAT(handle->accept_short_locate("a"), IsOk());
        ASSERT_THAT(handle->decline_short_locate("d"), IsOk());
        // The complete text is compared, so the order of the lines counts and an extra line fails
        // the test. Accept and decline write their request line and no response line.
        EXPECT_EQ(succeeding.text(), "[instruments] PUT " + base +
                                         R"(/api/instruments/subscribeInstrumentSymbols body={"instruments":["AAPL"]})"
                                         "\n"
                                         "[instruments] subscribe response: {}\n"
                                         "[quotes] PUT " +
                                         base +
                                         R"(/api/marketdata body={"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})"
                                         "\n"
                                         "[quotes] marketdata subscribe response: {}\n"
                                         "[orders] POST " +
                                         base +
                                         "/api/orders/historyToOrders?from=1&to=2\n"
                                         "[orders] historyToOrders request accepted\n"
                                         "[sls] POST " +
                                         base +
                                         "/api/shortlocate/issue?accountId=1001&symbol=X&quantity=5\n"
                                         R"([sls] issue response: {"id":"sl-1","status":"PENDING"})"
                                         "\n"
                                         "[sls] POST " +
                                         base +
                                         "/api/shortlocate/accept?accountId=1001&locateId=a (accept)\n"
                                         "[sls] POST " +
                                         base + "/api/shortlocate/decline?accountId=1001&locateId=d (decline)\n");
    }

    // Every path used below now answers 500, which replaces the successful short locate answers
    // set earlier.
    for (auto path : {"/api/instruments/subscribeInstrumentSymbols", "/api/marketdata", "/api/orders/historyToOrders",
                      "/api/shortlocate/issue", "/api/shortlocate/accept", "/api/shortlocate/decline"})
        sim.terminal.set_forced(path, ForcedAnswer{500, "x", {}});
    // The returned errors are dropped on purpose, since this round looks at the printed lines.
    diag::Capture failing(diag::Capture::Debug::On);
    (void)handle->subscribe_quotes({});
    (void)handle->request_order_history(1, 2);
    (void)handle->request_short_locate("X", 5);
    (void)handle->accept_short_locate("a");
    (void)handle->decline_short_locate("d");
    const std::string err = failing.text();
    // Each failure line is searched for separately, so other lines may stand between them and
    // their order is not checked. The whole output is shown when one is not found.
    for (const std::string& line :
         {"[instruments] subscribe failed: " + base + "/api/instruments/subscribeInstrumentSymbols: status code 500\n",
          "[quotes] marketdata subscribe failed: " + base + "/api/marketdata: status code 500\n",
          "[orders] historyToOrders failed: " + base + "/api/orders/historyToOrders?from=1&to=2: status code 500\n",
          "[sls] issue failed: " + base +
              "/api/shortlocate/issue?accountId=1001&symbol=X&quantity=5: status code 500\n",
          "[sls] accept failed: " + base + "/api/shortlocate/accept?accountId=1001&locateId=a: status code 500\n",
          "[sls] decline failed: " + base + "/api/shortlocate/decline?accountId=1001&locateId=d: status code 500\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "in:\n" << err;
}

}  // namespace
}  // namespace quillon::dxtrade
