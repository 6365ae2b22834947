// The simulated DXtrade web terminal's HTTP side: the terminal page with its CSRF meta tag and session
// cookies, the login, the account switch and every REST endpoint the adapter calls, with forced
// statuses, redirects and gzip bodies on demand, a session that expires, and requests carried out but
// never answered. It records the latest requests it is given. Orders, cancels, closes and short
// locates change one AccountBook per account and push what changed; an order or close whose
// requestId the session has taken before is refused.
// handle() answers on the caller's thread (any thread); attach() serves it on a PushServer's port and
// keeps the server's push scenario in step with the account the web session is on.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bounded_log.h"
#include "dxtrade/account_book.h"
#include "dxtrade/push_scenario.h"
#include "dxtrade/push_server.h"

namespace quillon::sim::dxtrade {

// An answer forced on one path, whatever the request.
struct ForcedAnswer {
    ForcedAnswer(int status_code = 500, std::string body_text = {}, std::vector<std::string> cookies = {},
                 HeaderList header_list = {})
        : status(status_code),
          body(std::move(body_text)),
          set_cookies(std::move(cookies)),
          headers(std::move(header_list)) {}

    int status = 500;
    std::string body;
    std::vector<std::string> set_cookies;
    HeaderList headers;  // further answer headers, e.g. a Content-Encoding that does not match the body
    bool drop = false;   // close the connection without answering instead
};

struct WebScenario {
    std::string username = "demo-user";
    std::string password = "demo-pass";
    std::string csrf_token = "sim-csrf-token";
    std::optional<std::string> page;  // the whole page text instead of the default one
    std::vector<std::string> page_set_cookies = {"JSESSIONID=sim-page-session; Path=/; HttpOnly",
                                                 "DXT_LOCALE=en; Path=/"};
    std::vector<std::string> login_set_cookies = {"DXSESSION=sim-login-session; Path=/; Secure; HttpOnly"};
    // Set-Cookie values of a successful switch; "{}" is replaced by the account id.
    std::vector<std::string> switch_set_cookies = {"DXACCOUNT={}; Path=/"};
    std::vector<WebAccount> accounts;
    std::optional<std::string> current_account;  // the account the session starts on; none: no currentAccount
    // REST endpoints refuse requests without the login cookie (401) or with a wrong X-CSRF-Token (403).
    bool check_session = true;
    std::map<std::string, ForcedAnswer> forced;  // by path
    std::set<std::string> gzip_paths;            // answers sent gzip-compressed
    // Requests to these paths are redirected (302) to "/moved" + path + query; "/moved/..." is served as
    // the path without the prefix (forced answers match the path as requested).
    std::set<std::string> redirect_paths;
    // Requests to these paths are carried out as usual (an order is placed and pushed) and then never
    // answered, or answered by closing the connection: a terminal that took an order and went away.
    std::set<std::string> take_and_hang_paths;
    std::set<std::string> take_and_drop_paths;
    // The session expires after this many REST calls (paths under /api/, the login included): every
    // later one is redirected (302) to login_path, as a terminal does once its session cookie has
    // expired, the open push connections are closed (1008 "session expired") and new ones refused
    // (403) as push_scenario() says. A login after
    // that starts a new session, which expires the same way. None: it never expires. login_path
    // always answers 200 with an HTML login page.
    std::optional<std::size_t> session_expires_after;
    std::string login_path = "/login";
    // What every push connection gets: the heartbeat interval announced in its handshake frame (and
    // the server's heartbeat at that period), and the idle deadline after which it is cut when its
    // client sent nothing (see PushScenario).
    std::chrono::seconds push_heartbeat{0};
    std::chrono::milliseconds push_idle_close{0};
    std::string suggest_body = R"({"suggests":[{"id":1234,"name":"AAPL","description":"Apple Inc.","type":"STOCK"}]})";
    // GET /api/instruments/info answers by symbol; unknown symbols get 404. A priceIncrement in an
    // answer is the grid a limit price of that symbol must lie on.
    std::map<std::string, std::string> instruments = {
        {"AAPL",
         R"({"id":1234,"symbol":"AAPL","description":"Apple Inc.","type":"STOCK","currency":"USD","precision":2,"priceIncrement":0.01,"lotSize":1.0,"open":true})"}};
    std::string precheck_body = R"({"margin":{"initialMargin":100.0}})";
    // Quotes the account books trade at; pushed after each account snapshot and on every move.
    std::vector<MarketQuote> quotes;
    // Short-locate destinations announced after each account snapshot (none: no announcement), and
    // what the desk offers to lend by symbol (other symbols are refused).
    std::vector<std::string> locate_destinations;
    std::map<std::string, LocateOffer> locate_offers;
    // The snapshot carries an INSTRUMENTS message (the instruments' bodies) before the positions, as
    // a terminal does whose positions name their instrument only by id.
    bool push_instruments = false;
    // How the pushes after a change are cut into frames (the envelopes of one change sent together).
    PushFraming push_framing;
};

class WebTerminal {
public:
    explicit WebTerminal(WebScenario scenario);

    // Records the request and answers it.
    SimHttpResponse handle(const SimHttpRequest& request);

    // Installs handle() as the server's HTTP handler and the current account's push scenario as the
    // scenario of its later connections; a switch replaces that scenario, and book changes and history
    // requests are pushed on the open push connections. The server calls into this terminal from its
    // threads: stop (or destroy) the server before the terminal goes.
    void attach(PushServer& server);
    // Where pushes for the open push connections go (book changes, the history answer, quote moves).
    void set_push_sink(std::function<void(const std::string& frame)> sink);

    // How the open push connections are closed when the session expires (attach sets the server's).
    // close_all only posts to the server's thread, so it is called under the terminal's lock.
    void set_push_closer(std::function<void(std::uint16_t code, const std::string& reason)> closer);

    // The push connection of the current account: ACCOUNTS, ACCOUNT_METRICS, POSITIONS, ORDERS, then
    // SHORT_LOCATE_DESTINATIONS and QUOTE when the scenario has them.
    PushScenario push_scenario() const;

    // Moves each quote by steps[i] ticks (missing steps: no move; a move that would take the bid to zero
    // or below is skipped), then pushes the QUOTE message and what the new prices fill.
    void move_quotes(const std::vector<int>& steps);
    // The QUOTE envelope of the current prices.
    std::string quotes_envelope() const;

    // The latest kKeptRequests requests received, oldest first; older ones are dropped, so a
    // terminal serving for hours keeps a bounded history.
    static constexpr std::size_t kKeptRequests = 10000;
    std::vector<SimHttpRequest> requests() const;
    // The kept requests numbered `from` and on (counted from 0 since the start), for a reader that
    // takes what came since its last look.
    LogSlice<SimHttpRequest> requests_since(std::size_t from) const;
    // The kept requests to one path (as requested), in order.
    std::vector<SimHttpRequest> requests_to(std::string_view path) const;
    std::optional<std::string> current_account() const;
    void set_forced(std::string path, ForcedAnswer answer);
    void clear_forced(const std::string& path);

private:
    // Answers one request; envelopes to push after the answer go to `pushes`.
    SimHttpResponse answer(const SimHttpRequest& request, std::string_view path, std::vector<std::string>& pushes);
    // Places an order (POST /api/orders/single) or closes a position (POST /api/positions/close).
    SimHttpResponse order_answer(const SimHttpRequest& request, std::string_view path,
                                 std::vector<std::string>& pushes);
    // The book a request names by account id, the current one for an empty id; null when unknown.
    AccountBook* book_for(std::string_view account_id);
    const AccountBook* find_book(std::string_view id) const;
    PushScenario push_scenario_locked() const;
    std::string quotes_envelope_locked() const;
    void send_pushes(const std::vector<std::string>& envelopes);

    mutable std::mutex mutex_;
    WebScenario scenario_;
    std::vector<AccountBook> books_;  // one per scenario account, in its order
    BookIds ids_;
    BoundedLog<SimHttpRequest> requests_{kKeptRequests};
    std::size_t rest_calls_ = 0;         // of the current session
    bool expired_ = false;               // the current session has expired
    std::set<std::string> request_ids_;  // of the orders and closes taken so far
    PriceIncrements price_increments_;
    std::optional<std::string> current_;
    std::string page_session_;
    std::string login_session_;
    PushServer* server_ = nullptr;
    std::function<void(const std::string&)> push_sink_;
    std::function<void(std::uint16_t, const std::string&)> push_closer_;
};

// The value of a query parameter, percent-decoded ("+" stays "+"); absent when missing or not UTF-8.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
// The value of a request header (first match, case-insensitive name).
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name);
// The cookies of a "Cookie" header value.
std::map<std::string, std::string> parse_cookie_header(std::string_view value);
// Gzip-compresses a body.
std::string gzip(std::string_view body);

}  // namespace quillon::sim::dxtrade
