// The web session's HTTP client against the simulated terminal: failure values and their texts,
// redirects never followed, whether a failed request may have arrived, gzip, TLS trust, proxies
// ignored, header values that cannot go on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/support/canned_server.h"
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

// Builds a GET with no body at all (std::nullopt), where the POSTs below carry "{}". Headers
// default to none, so a test that passes only a URL sends no cookie and no session.
HttpRequest get(const std::string& url, HeaderList headers = {}) {
    return HttpRequest{"GET", url, std::move(headers), std::nullopt};
}

// The same failure is turned into two texts: http_error adds the answer's body, while describe
// stops at the URL and the status code.
TEST(WebHttp, FailureStatusCarriesStatusUrlAndBody) {
    WebScenario scenario = default_scenario();
    // The request is sent without logging in, so the session check is turned off; the answer is
    // then the forced 404 and not a redirect to the login page.
    scenario.check_session = false;
    scenario.forced["/api/suggest"] = ForcedAnswer{404, R"({"error":"gone"})", {}};
    SimTerminal sim(scenario);
    HttpClient http;
    // Kept whole, query included, because both expected texts repeat the URL exactly as it was
    // asked for.
    std::string url = sim.server.base_url() + "/api/suggest?text=x";

    HttpResult result = http.send(get(url));
    ASSERT_FALSE(result.ok());
    Error error = http_error(result.failure());
    EXPECT_EQ(error.kind(), Error::Kind::Http);
    EXPECT_EQ(error.to_string(), "HTTP error: HTTP 404 from " + url + R"(: {"error":"gone"})");
    EXPECT_EQ(describe(result.failure()), url + ": status code 404");
}

// A redirect is the terminal's answer, never followed: a call the terminal sends elsewhere fails,
// naming where, and the place it points to is never asked for.
TEST(WebHttp, RedirectIsAFailureNamingTheLocation) {
    WebScenario scenario = default_scenario();
    scenario.check_session = false;
    scenario.redirect_paths = {"/api/suggest"};
    SimTerminal sim(scenario);
    HttpClient http;
    const std::string base = sim.server.base_url();

    HttpResult redirected = http.send(get(base + "/api/suggest?text=a"));
    ASSERT_FALSE(redirected.ok());
    // The response is optional in a failure, so this must stop the test before the next lines
    // dereference it.
    ASSERT_TRUE(redirected.failure().response.has_value());
    EXPECT_EQ(redirected.failure().response->status, 302);
    // The asked path is shown without its query ("GET /api/suggest"), but the Location is shown as
    // the terminal sent it, with "?text=a". The describe text below keeps the full URL instead.
    EXPECT_EQ(http_error(redirected.failure()),
              Error::http("the terminal redirected GET /api/suggest to /moved/api/suggest?text=a: the session may "
                          "have expired"));
    EXPECT_EQ(describe(redirected.failure()),
              base + "/api/suggest?text=a: status code 302 (to /moved/api/suggest?text=a)");
    // The terminal's own request log is the proof: a client that followed the redirect would have
    // left an entry for the moved path.
    EXPECT_TRUE(sim.terminal.requests_to("/moved/api/suggest").empty());

    // An expired session sends every REST call to the login page, the login itself included.
    WebScenario expired = default_scenario();
    // Zero makes the session count as expired from the first request, and the session check stays
    // on here, unlike in the scenario above.
    expired.session_expires_after = 0;
    SimTerminal gone(expired);
    for (const char* path : {"/api/auth/login", "/api/orders/single"}) {
        HttpResult sent = http.send(HttpRequest{"POST", gone.server.base_url() + path, {}, "{}"});
        ASSERT_FALSE(sent.ok()) << path;
        EXPECT_EQ(http_error(sent.failure()).message(),
                  std::string("the terminal redirected POST ") + path + " to /login: the session may have expired");
        // An answer came back, so the request did reach the terminal. For an order call, a
        // redirect therefore must not be taken as proof that nothing was received.
        EXPECT_TRUE(sent.failure().may_have_arrived);
    }
    EXPECT_TRUE(gone.terminal.requests_to("/login").empty());
    CookieJar jar;
    // auth::login hands on the redirect text unchanged, with no "login" prefix of its own; that
    // prefix shows up in the timeout tests below.
    EXPECT_THAT(auth::login(http, gone.server.base_url(), "demo-user", "demo-pass", jar),
                HasError(Error::Kind::Http,
                         "the terminal redirected POST /api/auth/login to /login: the session may have expired"));
}

TEST(WebHttp, GzipBodyIsDecoded) {
    WebScenario scenario = default_scenario();
    scenario.check_session = false;
    scenario.gzip_paths = {"/api/suggest"};
    SimTerminal sim(scenario);
    HttpClient http;
    // The caller sets Accept-Encoding itself, and the body must still be decoded: decoding may not
    // depend on the client having added that header.
    HttpResult result =
        http.send(get(sim.server.base_url() + "/api/suggest?text=a", {{"Accept-Encoding", "gzip, deflate, br, zstd"}}));
    ASSERT_TRUE(result.ok());
    // Compared with the plain text of an untouched scenario, so a body left compressed would fail
    // here.
    EXPECT_EQ(result.response().body, default_scenario().suggest_body);
    EXPECT_EQ(header_of(sim.terminal.requests().back(), "Accept-Encoding"), "gzip, deflate, br, zstd");
}

TEST(WebHttp, TransportFailureUsesTheClientsOwnText) {
    // A port that was just free: nothing listens there.
    std::string url;
    {
        // The server lives just long enough to be given a port; the closing brace destroys it and
        // leaves a URL that refuses connections.
        PushServer gone;
        url = gone.base_url() + "/";
    }
    HttpClient http;
    HttpResult result = http.send(get(url));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.failure().response.has_value());
    Error error = http_error(result.failure());
    EXPECT_EQ(error.kind(), Error::Kind::Http);
    // This is libcurl's standard text for a refused connection, so the test looks for it inside
    // the message rather than comparing the whole.
    EXPECT_NE(error.message().find("Couldn't connect to server"), std::string::npos) << error.message();
    // With no response there is no status or body to tell apart, so both texts come out the same.
    EXPECT_EQ(describe(result.failure()), error.message());
}

TEST(WebHttp, ServerThatNeverAnswersEndsTheCallAtTheBound) {
    // With hold set, the empty answer leaves the connection open and silent, so the client's own
    // time limit has to end the call. With hold false, as used further down, the server closes
    // instead.
    testing::CannedServer silent("", /*hold=*/true);
    HttpClientOptions options;
    options.request_timeout = std::chrono::milliseconds(300);
    HttpClient http(options);
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/api/auth/login";
    const auto start = std::chrono::steady_clock::now();
    HttpResult result = http.send(get(url));
    // A loose upper limit: the bound is 300 ms, and the spare seconds are for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().timeout, HttpFailure::Timeout::Answer);
    EXPECT_EQ(http_error(result.failure()), Error::http("no answer from " + url + " within 0.3 s"));
    // The second argument names the step and puts "login timed out: " before the same text; 300 ms
    // is shown as 0.3 s.
    EXPECT_EQ(http_error(result.failure(), "login"),
              Error::http("login timed out: no answer from " + url + " within 0.3 s"));
}

// A hostile terminal that drips its answer a byte at a time: the call ends at its bound with a
// clear text.
TEST(WebHttp, DrippingAnswerEndsAtTheRequestBound) {
    // The answer is 39 bytes of head and 64 of body, 103 in all, so at 50 ms a byte it takes about
    // 5 s, ten times the 500 ms bound. Bytes keep arriving all the while, so a limit on silence
    // alone would not end this call; the bound has to cover the whole request.
    testing::CannedServer drip("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'x'),
                               testing::CannedServer::Drip{std::chrono::milliseconds(50)});
    HttpClientOptions options;
    options.request_timeout = std::chrono::milliseconds(500);
    HttpClient http(options);
    const std::string url = "http://127.0.0.1:" + std::to_string(drip.port()) + "/";
    const auto start = std::chrono::steady_clock::now();
    HttpResult result = http.send(get(url));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(450));  // libcurl's timer may fire a little early
    EXPECT_LT(took, std::chrono::seconds(5));
    ASSERT_FALSE(result.ok());
    // An answer that has begun but is not complete counts as no answer, with the same timeout kind
    // as a silent server.
    EXPECT_EQ(result.failure().timeout, HttpFailure::Timeout::Answer);
    EXPECT_EQ(http_error(result.failure(), "login"),
              Error::http("login timed out: no answer from " + url + " within 0.5 s"));
}

TEST(WebHttp, ARedirectAnywhereIsNeverFollowed) {
    // Not to a local file, not to another host: the redirect itself is the failing answer.
    for (const char* location : {"file:///etc/hostname", "http://192.0.2.1/elsewhere", "/again"}) {
        // The empty body and the closed connection make the 302 complete in itself, so the failure
        // can come only from the redirect and not from a cut-off answer.
        testing::CannedServer redirect(std::string("HTTP/1.1 302 Found\r\nLocation: ") + location +
                                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        HttpClient http;
        HttpResult result = http.send(get("http://127.0.0.1:" + std::to_string(redirect.port()) + "/api/x?y=1"));
        ASSERT_FALSE(result.ok()) << location;
        ASSERT_TRUE(result.failure().response.has_value()) << location;
        EXPECT_EQ(http_error(result.failure()).message(),
                  std::string("the terminal redirected GET /api/x to ") + location + ": the session may have expired");
    }
    HttpClient http;
    // The same file URL asked for directly is refused too. No connection is made, so there is no
    // response and the request cannot have arrived.
    HttpResult direct = http.send(get("file:///etc/hostname"));
    ASSERT_FALSE(direct.ok());
    EXPECT_FALSE(direct.failure().response.has_value());
    EXPECT_FALSE(direct.failure().may_have_arrived);
}

// Which failures may have reached the server: only those before a connection surely did not.
TEST(WebHttp, FailuresSayWhetherTheRequestMayHaveArrived) {
    std::string url;
    {
        PushServer gone;
        url = gone.base_url() + "/api/orders/single";
    }
    HttpClient http;
    // The connection is refused, so the POST cannot have been received. Method and URL are still
    // filled in, since error texts need them when there is no response.
    HttpResult refused = http.send(HttpRequest{"POST", url, {}, "{}"});
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.failure().may_have_arrived);
    EXPECT_EQ(refused.failure().method, "POST");
    EXPECT_EQ(refused.failure().url, url);

    // The line breaks make the header value unusable, so the request fails before anything is
    // written.
    HttpResult bad_header = http.send(get(url, {{"X-Bad", "a\r\nb"}}));
    ASSERT_FALSE(bad_header.ok());
    EXPECT_FALSE(bad_header.failure().may_have_arrived);

    testing::CannedServer dies("", /*hold=*/false);  // takes the request, closes without a word
    HttpResult dropped =
        http.send(HttpRequest{"POST", "http://127.0.0.1:" + std::to_string(dies.port()) + "/", {}, "{}"});
    ASSERT_FALSE(dropped.ok());
    EXPECT_FALSE(dropped.failure().response.has_value());
    // The connection stood and the request may have been read before the close, so the client has
    // to report that it may have arrived. A caller must treat the outcome as unknown.
    EXPECT_TRUE(dropped.failure().may_have_arrived);
}

TEST(WebHttp, ShownBodiesHideSecretsAndStayShort) {
    // Key names match in any case and as part of a longer name (Passwd, clientSecret), and the
    // escaped quote in "x\"y" does not end the value early. Spacing is kept, a form value ends at
    // the next &, and a body without secrets comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"username":"u","password":"hunter2","Passwd":"x\"y","clientSecret":"s3"})",
         R"({"username":"u","password":"***","Passwd":"***","clientSecret":"***"})"},
        {"{\n  \"password\": \"p\"\n}", "{\n  \"password\": \"***\"\n}"},
        {"echo: username=u&password=hunter2&x=1", "echo: username=u&password=***&x=1"},
        {R"({"error":"rejected"})", R"({"error":"rejected"})"},
    };
    for (const auto& [body, shown] : cases) EXPECT_EQ(shown_body(body), shown) << body;

    // A long body is cut, and a secret just past the cut does not show in part.
    const std::string filler(kShownBodyLimit - 20, 'a');
    // The opening {"password":" is 13 characters, so the secret starts 7 before the limit. Cutting
    // first would leave "0123456" with no closing quote to match on, so masking has to come before
    // the cut.
    const std::string long_body = filler + R"({"password":"0123456789abcdefghijklmnopqrstuvwxyz"})";
    const std::string cut = shown_body(long_body);
    EXPECT_EQ(cut.find("0123"), std::string::npos) << cut;
    // The size given is that of the original body, not of the masked or cut text.
    EXPECT_TRUE(cut.ends_with("... (" + std::to_string(long_body.size()) + " bytes in all)")) << cut;

    HttpResponse echoed;
    echoed.status = 400;
    echoed.url = "https://t.example/api/auth/login";
    echoed.body = R"({"password":"hunter2"})";
    // Built by hand, with no server: masking must also apply when a body is shown through
    // http_error.
    EXPECT_EQ(http_error(HttpFailure{"", echoed}),
              Error::http(R"(HTTP 400 from https://t.example/api/auth/login: {"password":"***"})"));
}

TEST(WebHttp, BodiesPastTheLimitAreUnreadableBeforeAndAfterDecoding) {
    HttpClientOptions options;
    // 64 * 1024 is the 65536 named in both expected texts; the plain body of 100000 bytes is over
    // it as sent.
    options.max_body_bytes = 64 * 1024;
    HttpClient http(options);
    const std::string plain = std::string(100000, 'x');
    // 8 MiB of zeros: a few kilobytes on the wire.
    const std::string bomb = sim::dxtrade::gzip(std::string(8 * 1024 * 1024, '\0'));
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(plain.size()) + "\r\n\r\n" + plain,
         "the answer is larger than 65536 bytes"},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" +
             bomb,
         "the answer is larger than 65536 bytes once decoded"},
    };
    for (const auto& [answer, error] : cases) {
        testing::CannedServer server(answer);
        HttpResult result = http.send(get("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
        // The request itself succeeds with its status 200; the size error appears when the body is
        // read through text().
        ASSERT_TRUE(result.ok()) << error;
        EXPECT_EQ(result.response().text().error(), Error::io(error));
    }
}

TEST(WebHttp, SendsUserAgentAndEmptyHeaderValuesAndIgnoresProxyVariables) {
    SimTerminal sim;
    // Set before the client is built and kept until the end of the test, so the variables would be
    // seen whether they are read at construction or on sending. A client that used this proxy
    // would not reach the terminal.
    ScopedEnv proxy("http_proxy", std::string("http://127.0.0.1:9"));
    ScopedEnv all_proxy("ALL_PROXY", std::string("http://127.0.0.1:9"));
    HttpClient http;
    // libcurl drops a header written as "Name:" with nothing after it, so empty values need its
    // special form to go out.
    HttpResult result = http.send(get(sim.server.base_url(), {{"Cookie", ""}, {"X-CSRF-Token", ""}}));
    ASSERT_TRUE(result.ok()) << describe(result.failure());
    const SimHttpRequest seen = sim.terminal.requests().back();  // a copy: requests() returns a temporary
    EXPECT_EQ(header_of(seen, "User-Agent"), std::string(kUserAgent));
    // The comparison above follows the constant wherever it goes; this one fails when an edit
    // changes its length.
    EXPECT_EQ(kUserAgent.size(), 101u);
    EXPECT_EQ(header_of(seen, "Cookie"), "");
    EXPECT_EQ(header_of(seen, "X-CSRF-Token"), "");
}

TEST(WebHttp, HeaderValueWithALineBreakIsRefusedBeforeSending) {
    SimTerminal sim;
    HttpClient http;
    // Sent as it stands, this value would end its own line and add an X-Evil header. The whole
    // request is refused rather than the value being trimmed.
    HttpResult result = http.send(get(sim.server.base_url(), {{"X-CSRF-Token", "abc\r\nX-Evil: 1"}}));
    ASSERT_FALSE(result.ok());
    // The text names the header but leaves out its value, which may be a session token.
    EXPECT_EQ(http_error(result.failure()).message(), "builder error: invalid value for header X-CSRF-Token");
    EXPECT_TRUE(sim.terminal.requests().empty());
}

TEST(WebHttp, TlsTrustsOnlyVerifiedCertificates) {
    sim::dxtrade::TlsIdentity id = sim::dxtrade::make_tls_identity();
    PushServer::Options options;
    options.tls = id;
    SimTerminal sim(default_scenario(), options);
    const std::string base = sim.server.base_url();
    // rfind with position 0 is a prefix test: the server must really speak TLS, or the checks
    // below would show nothing.
    ASSERT_EQ(base.rfind("https://", 0), 0u);

    {
        // Clears any setting from the surrounding environment, so the test's own CA cannot be
        // trusted by chance.
        ScopedEnv none("SSL_CERT_FILE", std::nullopt);
        HttpClient http;
        HttpResult result = http.send(get(base));
        ASSERT_FALSE(result.ok());
        EXPECT_NE(http_error(result.failure()).message().find("SSL certificate problem"), std::string::npos)
            << http_error(result.failure()).message();
    }
    // Declared outside the block so that the file still exists while the client reads it.
    TempFile ca(id.ca_cert_pem);
    {
        ScopedEnv trusted("SSL_CERT_FILE", ca.path());
        // A new client is built after the variable is set, so nothing is carried over from the one
        // that refused the certificate.
        HttpClient http;
        HttpResult result = http.send(get(base));
        ASSERT_TRUE(result.ok()) << describe(result.failure());
        EXPECT_NE(result.response().body.find("name=\"csrf\""), std::string::npos);
    }
}

TEST(WebHttp, TlsChecksTheHostName) {
    // Trusted CA, but the certificate names another host.
    sim::dxtrade::TlsIdentity id = sim::dxtrade::make_tls_identity({"elsewhere.test"}, {});
    PushServer::Options options;
    options.tls = id;
    SimTerminal sim(default_scenario(), options);
    TempFile ca(id.ca_cert_pem);
    ScopedEnv trusted("SSL_CERT_FILE", ca.path());
    HttpClient http;
    HttpResult result = http.send(get(sim.server.base_url()));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.failure().response.has_value());
    // The handshake fails first, so no HTTP request, nor any header in it, reaches the terminal.
    EXPECT_TRUE(sim.terminal.requests().empty());
}

TEST(WebHttp, QueryValuesArePercentEncoded) {
    // A space becomes %20 and not +, and a real + becomes %2B, since many servers read + as a
    // space. The marks -._~ stay as they are, and é is encoded as its two UTF-8 bytes.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"AAPL", "AAPL"}, {"a b", "a%20b"}, {"x&y=z", "x%26y%3Dz"}, {"1+1", "1%2B1"}, {"-._~", "-._~"},
        {"é", "%C3%A9"},  {"", ""},         {"/?#", "%2F%3F%23"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_query_value(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillon::dxtrade

namespace quillon::dxtrade {
namespace {

using namespace web_testing;

TEST(WebHttpBody, OnlyGzipIsDecodedAndABadGzipBodyIsUnreadable) {
    SimTerminal sim;
    // Logs in first, so the cancel calls below have a session and get the forced answers; each
    // set_forced replaces the answer for the same path.
    auto handle = logged_in_handle(sim);

    sim.terminal.set_forced("/api/orders/cancel", ForcedAnswer{200, "plain", {}, {{"Content-Encoding", "deflate"}}});
    auto raw = handle->cancel_order(order_with_id("c1", "1001"));
    ASSERT_THAT(raw, IsOk());
    EXPECT_EQ(raw->kind, OrderOutcome::Kind::Cancelled);  // advertised, but left as it came: no document

    sim.terminal.set_forced("/api/orders/cancel", ForcedAnswer{200, "not gzip", {}, {{"Content-Encoding", "gzip"}}});
    auto bad = handle->cancel_order(order_with_id("c1", "1001"));
    // An unreadable answer with status 200 is an outcome, not an error: the terminal took the
    // request, so the caller gets NotConfirmed along with the reason.
    ASSERT_THAT(bad, IsOk());
    EXPECT_EQ(bad->kind, OrderOutcome::Kind::NotConfirmed);  // taken, but its answer cannot be read
    EXPECT_THAT(bad->broker_text,
                ::testing::StartsWith("the answer could not be read: error decoding response body: "));

    // A failing answer whose body cannot be read shows an empty body.
    sim.terminal.set_forced("/api/orders/cancel", ForcedAnswer{500, "not gzip", {}, {{"Content-Encoding", "gzip"}}});
    auto failed = handle->cancel_order(order_with_id("c1", "1001"));
    ASSERT_THAT(failed, IsOk());
    EXPECT_EQ(failed->kind, OrderOutcome::Kind::NotConfirmed);
    // The text ends right after the colon and space, because the undecodable body is shown as
    // empty; the raw bytes and the decoding error are both left out.
    EXPECT_EQ(failed->broker_text,
              "HTTP 500 from " + sim.server.base_url() + "/api/orders/cancel?accountId=1001&orderChainId=c1: ");
}

}  // namespace
}  // namespace quillon::dxtrade
