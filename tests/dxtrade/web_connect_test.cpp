// connect against the simulated terminal, with the login in a credential store in memory: login, CSRF
// token, push handshake, account selection, the live-account guard, and every failure with its text.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "credential_store.h"
#include "diag.h"
#include "dxtrade/dxtrade.h"
#include "dxtrade/support/push_fixtures.h"
#include "dxtrade/tls_identity.h"
#include "dxtrade/web/auth.h"
#include "dxtrade/web_test_support.h"
#include "support/matchers.h"
#include "support/order_requests.h"

using quillon::test_support::HasError;
using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using namespace web_testing;
using sim::dxtrade::PushScenario;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Each test starts with the demo login in a store of its own and with an empty environment map.
// fast_connect() hands both to connect, so neither the keyring nor the variables of the machine
// running the test decide the login. Tests change the login through store() and env_, and the
// terminal's side through the scenario of their SimTerminal.
class WebConnectE2e : public ::testing::Test {
protected:
    void SetUp() override {
        store("username", "demo-user");
        store("password", "demo-pass");
    }
    // Short waits, the login from this test's own store and the environment in env_.
    ConnectSettings fast_connect() const {
        ConnectSettings s;
        // Enough for a switch that shows on the next connection; tests about a late or refused
        // switch raise it.
        s.switch_wait = 20ms;
        s.push = testing::fast_settings();
        s.credentials = login_;
        // The lambda holds a copy of env_ as it is now, so a test must fill env_ before it calls
        // fast_connect(); later changes do not reach these settings.
        s.environment = [env = env_](const std::string& name) -> std::optional<std::string> {
            auto found = env.find(name);
            if (found == env.end()) return std::nullopt;
            return found->second;
        };
        return s;
    }
    // A null secret removes the entry. The table test below removes entries that are already gone,
    // so that has to succeed too. A failed assertion here leaves only this helper, not the test
    // that called it.
    void store(const char* entry, std::optional<std::string> secret) {
        auto r = secret ? login_->set_secret(entry, *secret) : login_->delete_secret(entry);
        ASSERT_THAT(r, IsOk());
    }
    Config config_for(const SimTerminal& sim, std::optional<std::string> account = std::nullopt,
                      bool allow_live = false) {
        Config c;
        // The two added slashes make every connect here start from an untidy URL;
        // LogsInAndStaysOnTheCurrentAccount checks that the handle and the Origin and Referer
        // headers carry it without them.
        c.broker.base_url = sim.server.base_url() + "//";
        c.account.id = std::move(account);
        c.account.allow_live = allow_live;
        return c;
    }
    // Throws std::bad_cast if the session's handle is of another type. The reference is good only
    // as long as the session that owns the handle.
    static DxTradeHandle& dx(const BrokerSession& s) { return dynamic_cast<DxTradeHandle&>(*s.handle); }

    // The settings share this store rather than copy it, so a later store() call also changes what
    // earlier settings will read.
    std::shared_ptr<MemoryCredentialStore> login_ = std::make_shared<MemoryCredentialStore>();
    std::map<std::string, std::string> env_;
};

// The records of diag::progress while a test's sink is set.
std::vector<std::string>& progress_seen() {
    // Lives until the process ends, across tests, so a test has to clear it before it sets the
    // sink.
    static std::vector<std::string> seen;
    return seen;
}
// Stores a copy of the text, because the view need not outlive the call.
void record_progress(std::string_view text) { progress_seen().emplace_back(text); }

// A store whose every call fails, as the system one does when no Secret Service answers.
class UnreachableStore final : public CredentialStore {
public:
    // The table test below expects this text inside the notice and inside the error, so the reason
    // a store gives must reach the user unchanged.
    static constexpr const char* kText = "Cannot autolaunch D-Bus without X11 $DISPLAY";
    Result<void> set_secret(std::string_view, std::string_view) override { return Error::config(kText); }
    Result<std::string> get_secret(std::string_view) const override { return Error::config(kText); }
    Result<void> delete_secret(std::string_view) override { return Error::config(kText); }
};

// The plain path with no account configured: page, login, one push handshake, snapshot, trade log.
// The counts of requests and connections are exact, so an extra round trip fails the test as much
// as a missing one.
TEST_F(WebConnectE2e, LogsInAndStaysOnTheCurrentAccount) {
    SimTerminal sim;
    auto session = connect(config_for(sim), fast_connect());
    ASSERT_THAT(session, IsOk());
    const std::string base = sim.server.base_url();

    // The state the push channel built.
    const AppState& state = session->state;
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.accounts.size(), 3u);
    // No account was configured, so the one the terminal is on, 1001, is kept.
    EXPECT_EQ(state.current_account_id(), std::optional<std::string>("1001"));
    ASSERT_TRUE(state.metrics.has_value());
    EXPECT_EQ(state.metrics->equity, std::optional<double>(25000.5));
    ASSERT_EQ(state.positions.size(), 1u);
    EXPECT_EQ(state.positions[0].symbol, std::optional<std::string>("AAPL"));
    ASSERT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.orders[0].orderId, std::optional<std::string>("o1"));

    // The handle.
    DxTradeHandle& h = dx(*session);
    EXPECT_EQ(h.base_url(), base);
    EXPECT_EQ(h.csrf_token(), "sim-csrf-token");
    EXPECT_EQ(h.account_id(), std::optional<std::string>("1001"));
    EXPECT_FALSE(h.allow_live());
    auto pushes = sim.server.connections();
    ASSERT_EQ(pushes.size(), 1u);  // the same account: no second handshake
    EXPECT_EQ(h.tracking_id(), pushes[0].tracking_id);
    ASSERT_NE(session->streamer, nullptr);

    // The requests, in order: page, login and today's trade log; the terminal is on the account
    // already, so no switch.
    auto requests = sim.terminal.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].path, "/api/history");
    const auto& page = requests[0];
    EXPECT_EQ(page.method, "GET");
    EXPECT_EQ(page.target, "/");
    // Only the header names are compared, against the list the product's own builder makes; the
    // values that matter are checked one by one below.
    EXPECT_EQ(sent_header_names(page), names_of(auth::page_headers()));

    const auto& login = requests[1];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.target, "/api/auth/login");
    // Compared as text, so the order of the members counts: password comes before username.
    EXPECT_EQ(login.body, R"({"password":"demo-pass","username":"demo-user"})");
    // The arguments are empty because only the names of the built headers are used.
    EXPECT_EQ(sent_header_names(login), names_of(auth::login_headers("", "")));
    EXPECT_EQ(header_of(login, "Origin"), base);
    EXPECT_EQ(header_of(login, "Referer"), base + "/");
    auto login_cookies = sim::dxtrade::parse_cookie_header(header_of(login, "Cookie"));
    // The whole map is compared: at this point the client holds just the page's two cookies, and
    // DXSESSION must not appear before the login answer has set it.
    EXPECT_EQ(login_cookies,
              (std::map<std::string, std::string>{{"JSESSIONID", "sim-page-session"}, {"DXT_LOCALE", "en"}}));

    // The push connection carried the page and login cookies.
    auto push_cookies =
        sim::dxtrade::parse_cookie_header(sim::dxtrade::header_value(pushes[0].headers, "Cookie").value_or(""));
    // at() throws when the cookie is absent, so a handshake without a Cookie header fails here as
    // well.
    EXPECT_EQ(push_cookies.at("DXSESSION"), "sim-login-session");
    EXPECT_EQ(push_cookies.at("JSESSIONID"), "sim-page-session");

    // Operations go out with the session's values.
    ASSERT_THAT(h.search_symbol("AAPL"), IsOk());
    EXPECT_EQ(header_of(sim.terminal.requests().back(), "X-Atmosphere-tracking-id"), pushes[0].tracking_id);
}

// With an account other than the current one, connect handshakes on 1001, asks for the switch,
// closes that channel and opens a second one, whose snapshot becomes the session's state. The
// checks follow that order.
TEST_F(WebConnectE2e, ConfiguredAccountSwitchesAndReopensThePushChannel) {
    SimTerminal sim;
    auto session = connect(config_for(sim, "1002"), fast_connect());
    ASSERT_THAT(session, IsOk());
    auto switches = sim.terminal.requests_to("/api/accounts/switch");
    ASSERT_EQ(switches.size(), 1u);
    const auto& sw = switches[0];
    EXPECT_EQ(sw.target, "/api/accounts/switch?accountId=1002");
    EXPECT_EQ(sent_header_names(sw), names_of(auth::switch_headers("", "", "")));
    EXPECT_EQ(header_of(sw, "X-CSRF-Token"), "sim-csrf-token");
    // The switch has to carry the session cookie that the login answer set, not just the page's
    // cookies.
    EXPECT_EQ(sim::dxtrade::parse_cookie_header(header_of(sw, "Cookie")).at("DXSESSION"), "sim-login-session");
    // DXACCOUNT comes from the switch answer, so its presence shows that answers after the login
    // still feed the jar the handle sends from.
    EXPECT_THAT(dx(*session).cookie_header(), HasSubstr("DXACCOUNT=1002"));

    auto pushes = sim.server.connections();
    ASSERT_EQ(pushes.size(), 2u);
    // The channel opened on 1001 must be closed by the client; left open, it would go on receiving
    // pushes for the wrong account.
    EXPECT_TRUE(pushes[0].client_closed);
    EXPECT_EQ(session->state.current_account_id(), std::optional<std::string>("1002"));
    // 1001 has an equity of 25000.5 and one position. 500.0 and an empty list therefore show that
    // nothing of the first snapshot was carried into the second.
    EXPECT_EQ(session->state.metrics->equity, std::optional<double>(500.0));
    EXPECT_TRUE(session->state.positions.empty());
    EXPECT_EQ(dx(*session).account_id(), std::optional<std::string>("1002"));
    // The id must be the second connection's: operations send it as a header, and the first
    // connection is closed.
    EXPECT_EQ(dx(*session).tracking_id(), pushes[1].tracking_id);
    // The second handshake sends the jar as it stands after the switch.
    auto cookies =
        sim::dxtrade::parse_cookie_header(sim::dxtrade::header_value(pushes[1].headers, "Cookie").value_or(""));
    EXPECT_EQ(cookies.at("DXACCOUNT"), "1002");
}

TEST_F(WebConnectE2e, SwitchNotYetShownIsRetriedWithinTheWait) {
    SimTerminal sim;
    // The first connection after the switch still shows the old account, as a terminal that has not
    // carried the switch out yet would.
    sim.server.queue_scenario(sim.terminal.push_scenario());
    // Both scenarios are taken while the terminal is still on 1001. The first serves the handshake
    // before the switch, the second the one right after it; the third connection finds the queue
    // empty and sees 1002.
    sim.server.queue_scenario(sim.terminal.push_scenario());
    ConnectSettings settings = fast_connect();
    // The 20 ms of fast_connect() could run out before the extra handshake; two seconds leave room
    // for the retry.
    settings.switch_wait = 2s;
    auto session = connect(config_for(sim, "1002"), settings);
    ASSERT_THAT(session, IsOk());
    auto pushes = sim.server.connections();
    ASSERT_EQ(pushes.size(), 3u);
    // The attempt that still showed 1001 is closed before the next one is opened, so retries do
    // not pile up connections.
    EXPECT_TRUE(pushes[1].client_closed);
    EXPECT_EQ(session->state.current_account_id(), std::optional<std::string>("1002"));
    EXPECT_EQ(dx(*session).tracking_id(), pushes[2].tracking_id);
}

TEST_F(WebConnectE2e, TerminalOnAnotherAccountThanConfiguredFails) {
    // A refused switch is tolerated as a request, but the terminal stays on its account: the run must
    // not show that one as the configured account.
    SimTerminal sim;
    // Refuses the switch request itself, which leaves the terminal on 1001 for every later
    // handshake.
    sim.terminal.set_forced("/api/accounts/switch", ForcedAnswer{403, "denied", {}});
    ConnectSettings settings = fast_connect();
    settings.switch_wait = 400ms;
    ::testing::internal::CaptureStderr();
    // Times the whole connect, because the test also checks that the wait is used in full and then
    // ends.
    const auto start = std::chrono::steady_clock::now();
    auto refused = connect(config_for(sim, "1002"), settings);
    const auto took = std::chrono::steady_clock::now() - start;
    std::string err = ::testing::internal::GetCapturedStderr();
    // The refusal of the request is only reported as a line; what ends the connect is the account
    // the terminal goes on showing.
    EXPECT_THAT(err, HasSubstr("[auth] switch_account got 403 for account 1002: denied\n"));
    ASSERT_FALSE(refused.has_value());
    // The error names the account that was seen, 1001, not the configured 1002.
    EXPECT_EQ(refused.error(), Error::login("the terminal switched to 1001 while connecting; another session may be "
                                            "using this login"));
    // A connect that gave up at the first wrong account would come back sooner than switch_wait;
    // the upper limit shows that the retries end.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
    // One handshake before the switch and at least two after it.
    EXPECT_GE(sim.server.connections().size(), 3u) << "new connections were tried within the wait";

    // Another session switching the login while this one reads its snapshot.
    SimTerminal raced;
    // The first ACCOUNTS message shows 1001, the configured account, so connect sees no need to
    // switch. The second names 1002 before the metrics, positions and orders arrive, so the
    // account changes in the middle of the snapshot. silent() adds no further message after them.
    raced.server.set_scenario(
        PushScenario{}
            .message(testing::kAccountsEnvelope)
            .message(
                R"({"type":"ACCOUNTS","accountId":null,"body":{"currentAccount":{"id":"1002","paperMoney":true},"availableAccounts":[{"id":1001,"paperMoney":true},{"id":"1002","paperMoney":true}]}})")
            .messages({testing::kMetricsEnvelope, testing::kPositionsEnvelope, testing::kOrdersEnvelope})
            .silent());
    // The configured account matched at the start, so this error can come only from checking the
    // account again after the snapshot has been read.
    auto moved = connect(config_for(raced, "1001"), fast_connect());
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().message(),
              "the terminal switched to 1002 while connecting; another session may be "
              "using this login");
}

TEST_F(WebConnectE2e, ConfiguredAccountMustBeListed) {
    SimTerminal sim;
    // allow_live is on, so the live guard cannot be what refuses this; an unlisted account is an
    // error of its own.
    auto refused = connect(config_for(sim, "9999", true), fast_connect());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::config("account 9999 is not among the accounts of this login: 1001 (Paper), "
                                             "1002 (Paper), 2001 (Live)"));
    // The list is checked before the switch, so the terminal is never asked for an account it did
    // not offer.
    EXPECT_TRUE(sim.terminal.requests_to("/api/accounts/switch").empty());
}

// Three cases: a live account refused, the same account let through by allow_live, and an account
// whose kind is unknown refused like a live one.
TEST_F(WebConnectE2e, LiveAccountGuard) {
    {
        SimTerminal sim;
        // 2001 is listed, so the check of the account list passes and the guard is what stops the
        // connect.
        auto refused = connect(config_for(sim, "2001"), fast_connect());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), Error::Kind::LiveAccountGuard);
        EXPECT_EQ(refused.error().to_string(),
                  "live account guard: account 2001 is not a paper account (paperMoney=Some(false)). Set allow_live = "
                  "true to trade on live accounts.");
    }
    {
        SimTerminal sim;
        auto allowed = connect(config_for(sim, "2001", true), fast_connect());
        ASSERT_THAT(allowed, IsOk());
        EXPECT_EQ(allowed->state.current_account_id(), std::optional<std::string>("2001"));
        EXPECT_TRUE(dx(*allowed).allow_live());
    }
    {
        // An account that does not say whether it is paper counts as live.
        WebScenario s = default_scenario();
        // The first account is 1001, the one the terminal is on, so no switch is involved in this
        // case.
        s.accounts[0].paper_money = std::nullopt;
        SimTerminal sim(s);
        auto refused = connect(config_for(sim), fast_connect());
        ASSERT_FALSE(refused.has_value());
        // For this kind of error message() holds just the account id; to_string() builds the
        // sentence around it.
        EXPECT_EQ(refused.error().message(), "1001");
        // A listed account without the flag is reported as false, the same as a live one. The flag
        // stays empty only when there is no current account at all, as in the next test.
        EXPECT_EQ(refused.error().paper_money(), std::optional<bool>(false));
    }
}

// The terminal lists its accounts but names none as current. Without allow_live the guard refuses,
// since nothing says the account is paper; with it the connect succeeds and the session has no
// account id.
TEST_F(WebConnectE2e, NoCurrentAccountSkipsTheSwitch) {
    WebScenario s = default_scenario();
    s.current_account = std::nullopt;
    {
        SimTerminal sim(s);
        auto refused = connect(config_for(sim), fast_connect());
        ASSERT_FALSE(refused.has_value());
        // Neither an id nor a flag is known, so the text says "unknown" and None where the guard
        // otherwise shows the id and Some(false).
        EXPECT_EQ(refused.error().to_string(),
                  "live account guard: account unknown is not a paper account (paperMoney=None). Set allow_live = "
                  "true to trade on live accounts.");
        EXPECT_TRUE(sim.terminal.requests_to("/api/accounts/switch").empty());
    }
    {
        SimTerminal sim(s);
        auto allowed = connect(config_for(sim, std::nullopt, true), fast_connect());
        ASSERT_THAT(allowed, IsOk());
        EXPECT_EQ(dx(*allowed).account_id(), std::nullopt);
        // The list still reaches the state, so a missing current account does not discard the rest
        // of the ACCOUNTS message.
        EXPECT_EQ(allowed->state.accounts.size(), 3u);
        EXPECT_TRUE(sim.terminal.requests_to("/api/accounts/switch").empty());
    }
}

TEST_F(WebConnectE2e, PageWithoutTokenSendsAnEmptyCsrfHeader) {
    WebScenario s = default_scenario();
    s.check_session = false;
    // The meta tag is there but has no content attribute, so there is no token to read. connect
    // goes on with an empty one instead of failing.
    s.page = R"(<html><head><meta name="csrf"></head></html>)";
    SimTerminal sim(s);
    // Account 1002 is configured so that a switch is sent: that is the request whose CSRF header
    // is checked.
    auto session = connect(config_for(sim, "1002"), fast_connect());
    ASSERT_THAT(session, IsOk());
    EXPECT_EQ(dx(*session).csrf_token(), "");
    EXPECT_EQ(header_of(sim.terminal.requests_to("/api/accounts/switch").at(0), "X-CSRF-Token"), "");
    EXPECT_EQ(sim.terminal.requests_to("/api/auth/login").size(), 1u);
}

TEST_F(WebConnectE2e, BaseUrlMustBeHttpOrHttps) {
    // Two other schemes and an address with no scheme at all. No simulator runs, as the refusal
    // depends on the text of the URL alone, which the error quotes as it was given.
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "127.0.0.1:8080"}) {
        Config c;
        c.broker.base_url = url;
        auto r = connect(c, fast_connect());
        ASSERT_FALSE(r.has_value()) << url;
        EXPECT_EQ(r.error(),
                  Error::config(std::string("base_url must begin with https:// or http:// (it is \"") + url + "\")"));
    }
}

TEST_F(WebConnectE2e, PlainHttpGoesOnlyToThisMachineUnlessAllowed) {
    // A configuration made in code, which Config::load never checked, is refused before the login is read.
    Config remote;
    remote.broker.base_url = "http://dx.example.com";
    EXPECT_THAT(connect(remote, fast_connect()),
                HasError(Error::Kind::Config,
                         "base_url http://dx.example.com would send the login unencrypted to another machine: use "
                         "https://, or set allow_insecure_http = true in [broker] to send it anyway"));
    // The simulated terminal by the name of this machine.
    SimTerminal sim(default_scenario());
    Config local = config_for(sim);
    const std::string ip = "127.0.0.1";
    // Puts the name in place of the address and keeps the port. If the URL did not hold the
    // address, find would give npos and replace would throw, so the test cannot go on with an
    // unchanged URL by mistake.
    local.broker.base_url.replace(local.broker.base_url.find(ip), ip.size(), "localhost");
    EXPECT_THAT(connect(local, fast_connect()), IsOk());
}

// Each cookie is of a size a browser would take, but together they make a Cookie header too long
// for the handshake. That has to come back as an error from connect, not as an exception that ends
// the process.
TEST_F(WebConnectE2e, BrowserSizedCookiesFailTheConnectNotTheProcess) {
    WebScenario s = default_scenario();
    s.check_session = false;
    // 18 values of 4000 characters make 72,000 characters before names and separators are added,
    // while the number of cookies stays far below the jar's limit.
    for (int i = 0; i < 18; ++i)
        s.login_set_cookies.push_back("BIG" + std::to_string(i) + "=" + std::string(4000, 'v') + "; Path=/");
    SimTerminal sim(s);
    auto r = connect(config_for(sim), fast_connect());
    ASSERT_THAT(r, HasError(Error::Kind::WebSocket,
                            ::testing::StartsWith("Failed to build WS request: the Cookie header is ")));
    // The header is measured while the request is being built, so no connection was opened.
    EXPECT_TRUE(sim.server.connections().empty());
}

TEST_F(WebConnectE2e, MoreCookiesThanTheJarTakesFailTheConnect) {
    // The page sets two cookies, the login one more and 150 of its own: past the default of 150.
    WebScenario s = default_scenario();
    // Every name is different, so each cookie adds an entry; a repeated name and path would
    // replace the earlier one. With the three others the total is 153.
    for (int i = 0; i < 150; ++i) s.login_set_cookies.push_back("C" + std::to_string(i) + "=v; Path=/");
    SimTerminal sim(s);
    auto r = connect(config_for(sim), fast_connect());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::http("the web terminal set more than 150 cookies"));
    EXPECT_TRUE(sim.server.connections().empty());
}

// Takes away one entry at a time. The environment map is empty, so nothing can stand in for it,
// and the error has to name the entry that is missing.
TEST_F(WebConnectE2e, MissingCredentials) {
    const std::string hint =
        "; run `quillon-cli login` to store the login, or set QUILLON_USERNAME and QUILLON_PASSWORD";
    SimTerminal sim;
    store("username", std::nullopt);
    auto no_user = connect(config_for(sim), fast_connect());
    ASSERT_FALSE(no_user.has_value());
    EXPECT_EQ(no_user.error().to_string(),
              "config error: Failed to load username from keyring: No matching entry found in secure storage" + hint);

    // The user name is put back first, so that the second error can only be about the password.
    store("username", "demo-user");
    store("password", std::nullopt);
    auto no_password = connect(config_for(sim), fast_connect());
    ASSERT_FALSE(no_password.has_value());
    EXPECT_EQ(no_password.error().to_string(),
              "config error: Failed to load password from keyring: No matching entry found in secure storage" + hint);
    // Covers both attempts, as they share the simulator: the login is read before the first
    // request, and a connect that cannot log in does not even load the page.
    EXPECT_TRUE(sim.terminal.requests().empty());
}

// Each case sets what the store and the environment offer, then checks which login was sent, or
// that none was, and the one line that tells the user where it came from.
TEST_F(WebConnectE2e, LoginFromTheEnvironmentOnlyWhenTheStoreGivesNone) {
    const std::string hint =
        "; run `quillon-cli login` to store the login, or set QUILLON_USERNAME and QUILLON_PASSWORD";
    const std::map<std::string, std::string> both{{"QUILLON_USERNAME", "env-user"}, {"QUILLON_PASSWORD", "env-pass"}};
    const std::string env_login = R"({"password":"env-pass","username":"env-user"})";
    struct Case {
        const char* name;
        bool stored;     // the store holds demo-user / demo-pass
        bool reachable;  // false: every call of the store fails
        std::map<std::string, std::string> env;
        std::string sent;    // the login body, or empty when connect fails before any request
        std::string notice;  // the line written, or the error's text when nothing is sent
    };
    // The rules in the order of the cases: a stored login wins over the variables; an empty store
    // and one that fails both fall back to them, each with its own notice; and the variables count
    // only as a pair, with neither missing nor empty. When they do not count, the error gives the
    // store's reason for the user name, which is read first.
    const std::vector<Case> cases{
        {"stored login wins", true, true, both, R"({"password":"demo-pass","username":"demo-user"})", ""},
        {"empty store", false, true, both, env_login,
         "using the login from QUILLON_USERNAME and QUILLON_PASSWORD (no login in the system keyring)\n"},
        {"store out of reach", false, false, both, env_login,
         std::string("using the login from QUILLON_USERNAME and QUILLON_PASSWORD (the system keyring cannot be "
                     "reached: ") +
             UnreachableStore::kText + ")\n"},
        {"only the user name",
         false,
         true,
         {{"QUILLON_USERNAME", "env-user"}},
         "",
         "Failed to load username from keyring: No matching entry found in secure storage" + hint},
        {"an empty password",
         false,
         false,
         {{"QUILLON_USERNAME", "env-user"}, {"QUILLON_PASSWORD", ""}},
         "",
         std::string("Failed to load username from keyring: ") + UnreachableStore::kText + hint},
        {"nothing anywhere",
         false,
         true,
         {},
         "",
         "Failed to load username from keyring: No matching entry found in secure storage" + hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebScenario scenario = default_scenario();  // takes only the login the case expects
        // The simulator accepts just one pair, so sending the stored login where the environment's
        // is expected, or the reverse, fails the connect as well as the comparison of the body.
        if (!c.stored) {
            scenario.username = "env-user";
            scenario.password = "env-pass";
        }
        SimTerminal sim(scenario);
        // Both entries are set or removed in every round, since the store is shared by all cases
        // and would otherwise keep what the previous one left.
        store("username", c.stored ? std::optional<std::string>("demo-user") : std::nullopt);
        store("password", c.stored ? std::optional<std::string>("demo-pass") : std::nullopt);
        env_ = c.env;
        // Built after env_ is set, as the settings copy the map.
        ConnectSettings settings = fast_connect();
        if (!c.reachable) settings.credentials = std::make_shared<UnreachableStore>();
        // Debug lines are left out so that the text can be compared as a whole: an empty notice
        // means that nothing at all was written.
        diag::Capture lines(diag::Capture::Debug::Off);
        auto session = connect(config_for(sim), settings);
        // An empty body marks a case in which no login could be found; for these the notice holds
        // the error's text, and no request may have gone out.
        if (c.sent.empty()) {
            ASSERT_FALSE(session.has_value());
            EXPECT_EQ(session.error(), Error::config(c.notice));
            EXPECT_TRUE(sim.terminal.requests().empty());
            continue;
        }
        ASSERT_THAT(session, IsOk());
        auto logins = sim.terminal.requests_to("/api/auth/login");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].body, c.sent);
        EXPECT_EQ(lines.text(), c.notice);
        // Kept apart from the comparison above as a rule of its own: the password must not appear
        // in what is written, whatever the wording of the notice.
        EXPECT_EQ(lines.text().find("env-pass"), std::string::npos);
        session->handle->disconnect();
    }
}

TEST_F(WebConnectE2e, ConnectReportsItsLongSteps) {
    SimTerminal sim;
    // The list outlives each test, so records from an earlier run in the same process would be
    // counted here.
    progress_seen().clear();
    diag::Capture lines;  // a line reaching standard error would take the progress away first
    diag::set_progress_sink(record_progress);
    // A configured account other than the current one is used so that the switching step is
    // reported too.
    auto session = connect(config_for(sim, "1002"), fast_connect());
    // Unset before the assertion, which may leave the test; the sink would otherwise stay set for
    // the tests that follow.
    diag::set_progress_sink(nullptr);
    ASSERT_THAT(session, IsOk());
    // Left shown at the end (the program takes it away): unsetting the sink took it away here.
    EXPECT_EQ(progress_seen(), (std::vector<std::string>{"logging in", "opening the push channel", "switching to 1002",
                                                         "waiting for the account snapshot", ""}));
}

// Failures up to and including the login. Each must carry its own kind and text, and none may lead
// to a push connection.
TEST_F(WebConnectE2e, PageAndLoginFailures) {
    struct Case {
        const char* name;
        std::string path;
        ForcedAnswer answer;
        Error::Kind kind;
        std::string message;  // "{base}" stands for the base URL
    };
    // The error prints the terminal's whole answer as JSON indented by two spaces, so the user
    // sees the reason the terminal gave.
    const std::string pretty_refusal =
        "Login failed: {\n  \"loginInfoTO\": {\n    \"message\": \"Invalid username or password\",\n"
        "    \"successful\": false\n  }\n}";
    // A status other than 200 is an Http error with the URL and the body. A 200 answer is judged
    // by its content: the text "true" is not the boolean true, and an array has no loginInfoTO, so
    // both are refused logins that show the answer.
    std::vector<Case> cases{
        {"page 500", "/", {500, "page down", {}}, Error::Kind::Http, "HTTP 500 from {base}/: page down"},
        {"login 401",
         "/api/auth/login",
         {401, "who?", {}},
         Error::Kind::Http,
         "HTTP 401 from {base}/api/auth/login: who?"},
        {"login string true",
         "/api/auth/login",
         {200, R"({"loginInfoTO":{"successful":"true"}})", {}},
         Error::Kind::Login,
         "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}"},
        {"login without member", "/api/auth/login", {200, "[1]", {}}, Error::Kind::Login, "Login failed: [\n  1\n]"},
    };
    for (const auto& c : cases) {
        // A new simulator for each case, so a forced answer does not reach the next one and the
        // connection count starts at zero.
        SimTerminal sim;
        sim.terminal.set_forced(c.path, c.answer);
        auto r = connect(config_for(sim), fast_connect());
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        std::string expected = c.message;
        // The port is known only once the simulator runs, so the table holds a mark that is filled
        // in here; 6 is the length of "{base}".
        if (auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, sim.server.base_url());
        EXPECT_EQ(r.error().message(), expected) << c.name;
        EXPECT_TRUE(sim.server.connections().empty()) << c.name;
    }
    {
        SimTerminal sim;
        // No answer is forced here: the simulator itself checks the password and refuses, so the
        // text comes from its real reply.
        store("password", "wrong");
        auto r = connect(config_for(sim), fast_connect());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_string(), "login failed: " + pretty_refusal);
    }
    {
        SimTerminal sim;
        // Status 200 with a body that is not JSON is a reading error of kind Io, not a refused
        // login: the terminal gave no verdict.
        sim.terminal.set_forced("/api/auth/login", ForcedAnswer{200, "<html>oops</html>", {}});
        auto r = connect(config_for(sim), fast_connect());
        ASSERT_THAT(r, HasError(Error::Kind::Io, ::testing::StartsWith("Failed to read JSON: ")));
    }
}

TEST_F(WebConnectE2e, LoginCookiesReachThePushChannel) {
    // A login answer of status 200 sets a cookie even when forced; the handshake must send it.
    SimTerminal sim;
    // The value differs from the simulator's usual "sim-login-session", so finding it in the
    // handshake shows that it came from this answer.
    sim.terminal.set_forced("/api/auth/login",
                            ForcedAnswer{200, R"({"loginInfoTO":{"successful":true}})", {"DXSESSION=forced; Path=/"}});
    auto session = connect(config_for(sim), fast_connect());
    // The switch is refused (401: the session cookie is not the one the terminal issued) but tolerated.
    ASSERT_THAT(session, IsOk());
    auto cookies = sim::dxtrade::parse_cookie_header(
        sim::dxtrade::header_value(sim.server.connections().at(0).headers, "Cookie").value_or(""));
    EXPECT_EQ(cookies.at("DXSESSION"), "forced");
}

TEST_F(WebConnectE2e, UntrustedCertificateFailsWithATlsError) {
    PushServer::Options options;
    // The certificate is made for this test and its authority is not handed to the client, so
    // verification has to fail.
    options.tls = sim::dxtrade::make_tls_identity();
    SimTerminal sim(default_scenario(), options);
    // Clears the variable for this test, so that a value set on the machine does not change which
    // authorities the client uses.
    ScopedEnv none("SSL_CERT_FILE", std::nullopt);
    auto r = connect(config_for(sim), fast_connect());
    ASSERT_THAT(r, HasError(Error::Kind::Http, HasSubstr("SSL certificate problem")));
    // The TLS handshake fails before any HTTP is exchanged, so the login never leaves the client.
    EXPECT_TRUE(sim.terminal.requests().empty());
}

// The counterpart of the test above: the same kind of identity, but with its authority named in
// SSL_CERT_FILE. The HTTP requests and the push channel both have to accept it.
TEST_F(WebConnectE2e, TrustedCertificateConnectsOverHttpsAndWss) {
    sim::dxtrade::TlsIdentity id = sim::dxtrade::make_tls_identity();
    PushServer::Options options;
    options.tls = id;
    SimTerminal sim(default_scenario(), options);
    TempFile ca(id.ca_cert_pem);
    // Declared after the file, so it is destroyed before it: the variable does not outlast the
    // file it names.
    ScopedEnv trusted("SSL_CERT_FILE", ca.path());
    // Switching to 1002 makes the run cover the login, the switch request and two push handshakes
    // over TLS.
    auto session = connect(config_for(sim, "1002"), fast_connect());
    ASSERT_THAT(session, IsOk());
    EXPECT_EQ(session->state.current_account_id(), std::optional<std::string>("1002"));
    EXPECT_EQ(sim.server.connections().size(), 2u);
}

// What the handle does shows up in the state through the push channel, as a front end sees it: the
// simulator's book fills, works, cancels and closes orders and quotes short locates.
TEST_F(WebConnectE2e, TradingThroughTheHandleReachesTheStateByPush) {
    WebScenario scenario = default_scenario();
    // The book trades against this quote: buys fill at the ask of 190.05 and sells at the bid of
    // 189.95, which give the prices, funds and closed P&L checked below.
    scenario.quotes = {{"AAPL", 189.95, 190.05, 0.01}};
    // Offers fewer shares, 300, than the 500 asked for below, so the quoted quantity can be told
    // from the requested one.
    scenario.locate_offers["GME"] = sim::dxtrade::LocateOffer{300, 0.05, std::chrono::seconds(60), "SIM-LOCATE"};
    SimTerminal sim(scenario);
    auto session = connect(config_for(sim), fast_connect());
    ASSERT_THAT(session, IsOk());
    // A copy to apply the pushed events to, as a front end would; the session's own state stays at
    // the snapshot.
    AppState state = session->state;
    DxTradeHandle& h = dx(*session);
    // start() is called on an rvalue, so the streamer is spent afterwards; events come from what
    // it returns.
    auto started = std::move(*session->streamer).start();
    ASSERT_THAT(started, IsOk());
    // Applies pushed events until the state shows what is awaited.
    auto await = [&](const char* what, auto&& done) {
        // Every wait has five seconds of its own, so a slow step does not shorten the ones after
        // it.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // The state is checked before the first receive, because an event applied in an earlier
        // wait may already have brought what this one looks for.
        while (!done(state)) {
            auto got = started->events.recv_until(deadline);
            if (!got.item) {
                // Marks the test as failed and names the step, but the return leaves only the
                // lambda; the test goes on to the next line.
                ADD_FAILURE() << "never saw: " << what;
                return;
            }
            state.apply(std::move(*got.item));
        }
    };
    // Gives the first order with the status, in the given chain if there is one, or null. The
    // pointer leads into the state's own lists, so it must not be kept across an apply().
    auto order_with_status = [](const AppState& s, const char* status,
                                std::optional<std::string> chain = {}) -> const Order* {
        // Both lists are searched because an order that has ended moves from orders to
        // finished_orders.
        for (const auto* list : {&s.orders, &s.finished_orders})
            for (const auto& o : *list)
                if (o.status == std::optional<std::string>(status) && (!chain || o.orderChainId == chain)) return &o;
        return nullptr;
    };
    ::testing::internal::CaptureStderr();  // the order lines

    ASSERT_THAT(h.place_order(order_request("AAPL", "BUY", 10, "MARKET", std::nullopt, "DAY")), IsOk());
    await("the market buy filled", [&](const AppState& s) { return order_with_status(s, "COMPLETED") != nullptr; });
    // The 10 shares of the snapshot and the 10 just bought.
    await("the position grown",
          [](const AppState& s) { return !s.positions.empty() && s.positions[0].quantity == 20.0; });
    // 10 shares at 190.05 cost 1900.5, which leaves 18099.5 of the 20000 the account started with.
    await("the funds spent", [](const AppState& s) { return s.metrics && s.metrics->availableFunds == 18099.5; });
    EXPECT_EQ(order_with_status(state, "COMPLETED")->averagePrice, std::optional<double>(190.05));

    // A limit of 150 lies well below the ask of 190.05, so the order rests in the book and can be
    // cancelled.
    auto placed = h.place_order(order_request("AAPL", "BUY", 5, "LIMIT", 150.0, "GTC"));
    ASSERT_THAT(placed, IsOk());
    ASSERT_TRUE(placed->order_id);
    std::string chain;
    // Found by the order id that placing it returned. The chain id is picked up on the way, since
    // cancelling and the later checks go by the chain.
    await("the limit order working", [&](const AppState& s) {
        for (const Order& o : s.orders)
            if (o.orderId == placed->order_id && o.status == std::optional<std::string>("WORKING")) {
                chain = o.orderChainId.value_or("");
                return true;
            }
        return false;
    });
    ASSERT_THAT(h.cancel_order(order_with_id(chain, "1001")), IsOk());
    // The chain is given so that no other cancelled order could satisfy the wait.
    await("the limit order cancelled",
          [&](const AppState& s) { return order_with_status(s, "CANCELED", chain) != nullptr; });
    // Cancelling a second time is not an error of the call: the result holds a value whose kind is
    // Refused, with the broker's status and text as they came.
    auto again = h.cancel_order(order_with_id(chain, "1001"));
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->kind, OrderOutcome::Kind::Refused);
    EXPECT_EQ(again->broker_text, R"(HTTP 409: {"description":"Order )" + chain + R"( is already CANCELED"})");

    // Closes all 20 shares, so the position has to leave the state rather than shrink.
    ASSERT_THAT(h.close_position(position_close("PC1", "AAPL", 20, 20)), IsOk());
    await("the position closed", [](const AppState& s) { return s.positions.empty(); });
    // Waited for separately, because the metrics may arrive in a later event than the one that
    // removed the position.
    await("the closed P&L", [](const AppState& s) { return s.metrics && s.metrics->dayClosedPl.has_value(); });
    // 20 times (189.95 - 190.05) is -2.0.
    EXPECT_DOUBLE_EQ(*state.metrics->dayClosedPl, -2.0);  // 20 bought at 190.05, sold at 189.95

    ASSERT_THAT(h.request_short_locate("GME", 500), IsOk());
    await("the locate quoted", [](const AppState& s) {
        return !s.short_locates.empty() && s.short_locates[0].status == ShortLocateStatus::Quoted;
    });
    ASSERT_TRUE(state.short_locates[0].quote.has_value());
    // The quote shows what the offer holds, 300, not the 500 requested.
    EXPECT_EQ(state.short_locates[0].quote->availableQuantity, 300);
    // Accepting goes by the id of the entry that the push channel brought into the state, as a
    // front end would do it.
    ASSERT_THAT(h.accept_short_locate(state.short_locates[0].id), IsOk());
    await("the locate accepted",
          [](const AppState& s) { return s.short_locates[0].status == ShortLocateStatus::Accepted; });
    ::testing::internal::GetCapturedStderr();

    session->handle->disconnect();
    { EventReceiver gone = std::move(started->events); }  // the stream thread ends at its next send
    // Joined last: with the receiver gone the thread can end, while joining before that could wait
    // forever.
    started->worker.join();
}

}  // namespace
}  // namespace quillon::dxtrade
