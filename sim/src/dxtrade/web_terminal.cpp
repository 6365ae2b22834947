/*
 * Simulates the REST side of a trading web terminal on top of in-memory account books, and builds
 * the push messages that go with it. A request enters handle, which logs it, applies session
 * expiry, redirects and forced answers, and otherwise lets answer route it to a page, a login
 * check or an AccountBook. Books return a reply plus push envelopes; these are collected while
 * mutex_ is held and handed to the push sink after it is released, because send_pushes takes the
 * same mutex. New push connections start from a snapshot of the current account's state, which is
 * rebuilt and given to the server when the account or the session state changes. Methods ending in
 * _locked, and the routing helpers answer and order_answer, rely on the caller holding mutex_.
 */
#include "dxtrade/web_terminal.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

namespace quillon::sim::dxtrade {

namespace {

// Compares ASCII text without regard to case, for header names. The casts to unsigned char are
// needed because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Turns each %XX into its byte and copies everything else, so "a%3Ab" becomes "a:b". An incomplete
// or non-hex escape such as "%4" or "%zz" stays as it is, and a plus sign is not turned into a
// space.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            // Both digits were checked above, so std::stoi cannot throw here.
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            // Skips the two digits; the loop's own increment then steps past the last of them.
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Takes name and value from a Set-Cookie text and drops the attributes: "SID=abc; Path=/" gives
// {"SID", "abc"}. The split is at the first "=", so a value may contain more of them. Without any
// "=" the whole text is the name and the value is empty.
std::pair<std::string, std::string> cookie_pair(std::string_view set_cookie) {
    std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return {std::string(pair), {}};
    return {std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1))};
}

SimHttpResponse json_answer(int status, std::string body) {
    return SimHttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The ordered JSON type keeps the members in the order they are set here. paperMoney is left out
// altogether when the account has no value for it, rather than sent as null.
std::string account_json(const WebAccount& a) {
    nlohmann::ordered_json j;
    j["id"] = a.id;
    j["accountCode"] = a.account_code;
    if (a.paper_money) j["paperMoney"] = *a.paper_money;
    j["cashType"] = "MARGIN";
    j["currency"] = "USD";
    return j.dump();
}

// A text member of a client's JSON, or the empty text when it is missing or not a string.
std::string text_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A code member (a position code, an id) as text: clients send them as strings or as numbers.
std::string code_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    return {};
}

// Takes just the body from error_reply and wraps it as a JSON answer, so errors found while
// routing have the same shape as that helper gives.
SimHttpResponse error_answer(int status, const std::string& description, const std::string& code = {}) {
    return json_answer(status, error_reply(status, description, code).body);
}

const char* const kLoginPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>Web Trader: Log in</title></head>\n"
    "<body><form method=\"post\" action=\"/api/auth/login\"><input name=\"username\">"
    "<input name=\"password\" type=\"password\"><button>Log in</button></form></body></html>\n";

// Wall-clock time in milliseconds since the Unix epoch, used for quote dates and passed to the
// books as the time of an operation.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Prices rounded to the tick, so they print the way a market shows them. Ticks that divide one
// (0.01, 0.05, 0.25) round through whole multiples, which keeps 99.5 exactly 99.5.
double on_tick(double v, double tick) {
    // Without a positive tick there is no grid to round to, so the price passes unchanged; the
    // negated test also catches NaN.
    if (!(tick > 0)) return v;
    // For tick 0.05 this is 20, so 99.52 becomes round(1990.4) / 20 = 99.5. Tick 0.03 gives 33,
    // but 33 * 0.03 is 0.99 and not 1, so it takes the general formula below: 100 becomes 3333 *
    // 0.03, about 99.99.
    const double per_unit = std::round(1.0 / tick);
    if (per_unit >= 1 && std::abs(per_unit * tick - 1.0) < 1e-12) return std::round(v * per_unit) / per_unit;
    return std::round(v / tick) * tick;
}

}  // namespace

// Finds the first item with this name and returns its decoded value. Names are compared as sent,
// without decoding. "a" and "a=" both give an empty text, while an absent name gives nullopt;
// callers here mostly fold the two together with value_or("").
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        auto eq = item.find('=');
        // With no "=" in the item, eq is npos and substr yields the whole item, so a bare name
        // still matches.
        if (item.substr(0, eq) == name) {
            std::string value = eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1));
            // The value ends up in JSON answers and in the books; bytes JSON cannot carry (not UTF-8)
            // would make every later dump of it throw, so such a value counts as missing.
            try {
                (void)nlohmann::json(value).dump();
            } catch (const nlohmann::json::type_error&) {
                // Ends the search: a later item with the same name is not tried.
                return std::nullopt;
            }
            return value;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Returns the value of the first header with this name, whatever its spelling in upper or lower
// case.
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

// Splits "a=1; b=2" into a map. Leading spaces of each item are removed, items without "=" are
// skipped, and when a name occurs twice the later value wins.
std::map<std::string, std::string> parse_cookie_header(std::string_view value) {
    std::map<std::string, std::string> out;
    while (!value.empty()) {
        auto semi = value.find(';');
        std::string_view item = value.substr(0, semi);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        auto eq = item.find('=');
        if (eq != std::string_view::npos) out[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        value.remove_prefix(semi + 1);
    }
    return out;
}

std::string gzip(std::string_view body) {
    // Zeroing the struct leaves zlib's allocator hooks null, which makes it use its default
    // allocator.
    z_stream zs{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of the zlib
    // ones, to match the Content-Encoding header that handle sets.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case compressed size, so the single Z_FINISH call below has
    // room for the whole stream and no output loop is needed.
    std::string out(deflateBound(&zs, static_cast<uLong>(body.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    zs.avail_in = static_cast<uInt>(body.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the oversized buffer to the bytes really written; total_out is read before deflateEnd
    // releases the stream.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The parameter is moved into scenario_ first and current_ is read from scenario_ after that, so
// scenario_ must stay declared before current_ in the class. Each account gets its own book.
WebTerminal::WebTerminal(WebScenario scenario) : scenario_(std::move(scenario)), current_(scenario_.current_account) {
    for (const auto& account : scenario_.accounts) books_.emplace_back(account);
    // Quotes are put on their tick once here, so later moves by whole ticks start from prices on
    // the grid.
    for (auto& q : scenario_.quotes) {
        q.bid = on_tick(q.bid, q.tick);
        q.ask = on_tick(q.ask, q.tick);
    }
    if (!scenario_.page_set_cookies.empty()) page_session_ = scenario_.page_set_cookies.front();
    // The first login cookie is the one answer checks on API calls when check_session is set; an
    // empty list leaves it empty and turns the cookie part of that check off.
    if (!scenario_.login_set_cookies.empty()) login_session_ = scenario_.login_set_cookies.front();
    for (const auto& [symbol, info] : scenario_.instruments) {
        // Parsing without exceptions yields a discarded value for bad JSON. That is not an object,
        // so such an instrument, like one without a numeric priceIncrement, simply gets no entry
        // in price_increments_.
        const nlohmann::json j = nlohmann::json::parse(info, nullptr, false);
        if (auto it = j.is_object() ? j.find("priceIncrement") : j.end(); it != j.end() && it->is_number())
            price_increments_[symbol] = it->get<double>();
    }
}

// Connects the terminal to a push server in both directions. The hooks hold a reference to the
// server and the handler holds this object, so the server must live as long as the terminal may
// push, and the terminal as long as the server may pass on requests.
void WebTerminal::attach(PushServer& server) {
    {
        std::lock_guard lock(mutex_);
        server_ = &server;
        server.set_scenario(push_scenario_locked());
        // The history answer travels on the open push connection, as on the real terminal.
        push_sink_ = [&server](const std::string& frame) { server.push_text(frame); };
        push_closer_ = [&server](std::uint16_t code, const std::string& reason) { server.close_all(code, reason); };
    }
    // Installed last, so the first request to arrive already finds the scenario and the push hooks
    // in place.
    server.set_http_handler([this](const SimHttpRequest& request) { return handle(request); });
}

// Replaces the function that closes push channels when the session expires. It is called with
// mutex_ held, so it must not call back into methods of this class that lock.
void WebTerminal::set_push_closer(std::function<void(std::uint16_t code, const std::string& reason)> closer) {
    std::lock_guard lock(mutex_);
    push_closer_ = std::move(closer);
}

// Replaces the receiver of finished push frames. An empty function turns pushing off: send_pushes
// then drops what it is given.
void WebTerminal::set_push_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mutex_);
    push_sink_ = std::move(sink);
}

PushScenario WebTerminal::push_scenario() const {
    std::lock_guard lock(mutex_);
    return push_scenario_locked();
}

// Looks a book up by its exact id and returns null for an unknown one. It takes no lock itself.
const AccountBook* WebTerminal::find_book(std::string_view id) const {
    for (const auto& b : books_)
        if (b.id() == id) return &b;
    return nullptr;
}

// As find_book, but an empty id means the session's current account. Null therefore means either
// an unknown id or an empty one while no account is current.
AccountBook* WebTerminal::book_for(std::string_view account_id) {
    if (account_id.empty()) {
        if (!current_) return nullptr;
        account_id = *current_;
    }
    for (auto& b : books_)
        if (b.id() == account_id) return &b;
    return nullptr;
}

std::string WebTerminal::quotes_envelope() const {
    std::lock_guard lock(mutex_);
    return quotes_envelope_locked();
}

// One QUOTE envelope with all quotes, sharing one timestamp. The mark price is the middle of bid
// and ask put on the tick: 99.50 and 99.54 give 99.52.
std::string WebTerminal::quotes_envelope_locked() const {
    nlohmann::ordered_json body = nlohmann::ordered_json::array();
    const int64_t now = now_ms();
    for (const auto& q : scenario_.quotes)
        body.push_back({{"symbol", q.symbol},
                        {"bid", q.bid},
                        {"ask", q.ask},
                        {"markPrice", on_tick((q.bid + q.ask) / 2, q.tick)},
                        {"date", now}});
    return push_envelope("QUOTE", "", body.dump());
}

// Moves quote i by steps[i] ticks; quotes beyond the end of steps stay where they are. With tick
// 0.01 a step of 3 takes 99.50/99.52 to 99.53/99.55, so the spread is kept. The books then react
// to the new prices.
void WebTerminal::move_quotes(const std::vector<int>& steps) {
    std::vector<std::string> pushes;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < scenario_.quotes.size() && i < steps.size(); ++i) {
            auto& q = scenario_.quotes[i];
            const double move = steps[i] * q.tick;
            // A move that would bring the bid to zero or below is left out for this quote, which
            // keeps prices positive.
            if (q.bid + move <= 0) continue;
            q.bid = on_tick(q.bid + move, q.tick);
            q.ask = on_tick(q.ask + move, q.tick);
        }
        // The quotes go first, so a client sees the new prices before the account changes they
        // cause.
        pushes.push_back(quotes_envelope_locked());
        const int64_t now = now_ms();
        for (auto& book : books_)
            for (auto& e : book.on_quotes(scenario_.quotes, ids_, now)) pushes.push_back(std::move(e));
    }
    // The lock is released by now, which send_pushes needs since it takes mutex_ itself.
    send_pushes(pushes);
}

// Wraps the envelopes as Atmosphere messages, lets framed_texts arrange them according to the
// scenario's framing, and hands each resulting frame to the sink in order. Must be called without
// mutex_ held.
void WebTerminal::send_pushes(const std::vector<std::string>& envelopes) {
    std::function<void(const std::string&)> sink;
    PushFraming framing;
    {
        // The sink and framing are copied under the lock and used after it, so a slow sink does
        // not hold up other requests.
        std::lock_guard lock(mutex_);
        sink = push_sink_;
        framing = scenario_.push_framing;
    }
    if (!sink || envelopes.empty()) return;
    std::vector<std::string> frames;
    for (const auto& e : envelopes) frames.push_back(atmosphere_message(e));
    for (const auto& frame : framed_texts(std::move(frames), framing)) sink(frame);
}

// Builds what a new push connection is sent: the accounts, then the current account's figures,
// instruments, positions and orders, then locate destinations and quotes. The texts are fixed at
// the time of the call and show the books as they stand then.
PushScenario WebTerminal::push_scenario_locked() const {
    PushScenario s;
    std::string available = "[";
    // Stays null when no account is current or current_ names none of the scenario's accounts.
    // Then currentAccount is left out of the first message and the account-specific messages are
    // skipped.
    const WebAccount* current = nullptr;
    for (std::size_t i = 0; i < scenario_.accounts.size(); ++i) {
        if (i) available += ",";
        available += account_json(scenario_.accounts[i]);
        if (current_ && scenario_.accounts[i].id == *current_) current = &scenario_.accounts[i];
    }
    available += "]";
    std::string body =
        current ? fmt::format(R"({{"currentAccount":{},"availableAccounts":{}}})", account_json(*current), available)
                : fmt::format(R"({{"availableAccounts":{}}})", available);
    s.message(push_envelope("ACCOUNTS", "", body));
    if (const AccountBook* book = current ? find_book(current->id) : nullptr) {
        s.message(book->metrics_envelope());
        if (scenario_.push_instruments) {
            std::string bodies;
            // The instrument details are already JSON texts, so they are joined with commas and
            // put in brackets without being parsed again.
            for (const auto& [symbol, details] : scenario_.instruments) bodies += (bodies.empty() ? "" : ",") + details;
            s.message(push_envelope("INSTRUMENTS", "", "[" + bodies + "]"));
        }
        s.message(book->positions_envelope());
        // A book may have no position figures to report, in which case no message is added.
        if (auto figures = book->position_metrics_envelope()) s.message(*figures);
        s.message(book->orders_envelope());
    }
    if (!scenario_.locate_destinations.empty())
        s.message(push_envelope("SHORT_LOCATE_DESTINATIONS", current ? current->id : "",
                                nlohmann::json{{"destinationCodes", scenario_.locate_destinations}}.dump()));
    if (!scenario_.quotes.empty()) s.message(quotes_envelope_locked());
    s.heartbeat = scenario_.push_heartbeat;
    s.idle_close = scenario_.push_idle_close;
    // An expired session opens no push channel until a login starts a new one.
    if (expired_) s.reject_status = 403;
    return s;
}

std::vector<SimHttpRequest> WebTerminal::requests() const {
    std::lock_guard lock(mutex_);
    return requests_.kept_copy();
}

LogSlice<SimHttpRequest> WebTerminal::requests_since(std::size_t from) const {
    std::lock_guard lock(mutex_);
    return requests_.since(from);
}

// Compares the path as the client sent it, so a call that was redirected is listed under "/api/x"
// and its follow-up under "/moved/api/x".
std::vector<SimHttpRequest> WebTerminal::requests_to(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<SimHttpRequest> out;
    for (const auto& r : requests_.kept())
        if (r.path == path) out.push_back(r);
    return out;
}

std::optional<std::string> WebTerminal::current_account() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// Makes this exact path (without the query) give a fixed answer from the next request on,
// replacing an earlier one for the same path. clear_forced brings back the normal routing.
void WebTerminal::set_forced(std::string path, ForcedAnswer answer) {
    std::lock_guard lock(mutex_);
    scenario_.forced[std::move(path)] = std::move(answer);
}

void WebTerminal::clear_forced(const std::string& path) {
    std::lock_guard lock(mutex_);
    scenario_.forced.erase(path);
}

// The stages run in a fixed order: log, session expiry, redirect, forced answer, normal routing,
// compression. An earlier stage that returns keeps the later ones from running, so an expired or
// redirected call never reaches a book.
SimHttpResponse WebTerminal::handle(const SimHttpRequest& request) {
    std::vector<std::string> pushes;
    std::optional<PushScenario> next_scenario;
    PushServer* server = nullptr;
    SimHttpResponse response;
    {
        std::lock_guard lock(mutex_);
        // Logged before anything is decided, so redirected and refused requests are recorded too.
        requests_.push(request);
        std::string_view path = request.path;
        // A login after the session expired starts a new one. (The server never calls in here
        // holding its own lock, so its scenario may be set under this one.)
        if (expired_ && path == "/api/auth/login") {
            // Resets the counter along with the flag; the login itself is then counted as call 1
            // just below. With a limit of 3, calls 1 to 3 are answered and the fourth is
            // redirected.
            expired_ = false;
            rest_calls_ = 0;
            if (server_) server_->set_scenario(push_scenario_locked());
        }
        // Once the session has expired the terminal sends every REST call to its login page, and
        // its push channel is closed.
        if (path.starts_with("/api/") && scenario_.session_expires_after &&
            ++rest_calls_ > *scenario_.session_expires_after) {
            // (close_all only posts to the server's thread, so it may be called under the lock.)
            if (!expired_ && path != "/api/auth/login" && push_closer_) push_closer_(1008, "session expired");
            if (!expired_ && path != "/api/auth/login") {
                expired_ = true;
                // The rebuilt scenario carries the 403 rejection, because expired_ was set before
                // it was built.
                if (server_) server_->set_scenario(push_scenario_locked());
            }
            return SimHttpResponse{302, {{"Location", scenario_.login_path}}, ""};
        }
        // Sends the client to the same path under "/moved" with its query kept: "/api/x?a=1" goes
        // to "/moved/api/x?a=1". The follow-up does not start with "/api/", so it is not counted
        // again towards session expiry.
        if (scenario_.redirect_paths.count(request.path)) {
            std::string location = "/moved" + request.path + (request.query.empty() ? "" : "?" + request.query);
            return SimHttpResponse{302, {{"Location", location}}, ""};
        }
        // Removes the six characters of "/moved" and keeps the slash after it, so "/moved/api/x"
        // is routed as "/api/x". request.path is unchanged, and the forced and take-and paths are
        // matched against that.
        if (path.starts_with("/moved/")) path.remove_prefix(6);
        // A forced answer replaces the routing entirely: no session check, no change to a book and
        // no pushes.
        if (auto forced = scenario_.forced.find(request.path); forced != scenario_.forced.end()) {
            response = json_answer(forced->second.status, forced->second.body);
            for (const auto& c : forced->second.set_cookies) response.headers.emplace_back("Set-Cookie", c);
            for (const auto& h : forced->second.headers) response.headers.push_back(h);
            response.drop_connection = forced->second.drop;
        } else {
            // Remembered so that an account switch inside answer can be noticed, whichever route
            // made it.
            std::optional<std::string> before = current_;
            response = answer(request, path, pushes);
            if (current_ != before && server_) {
                next_scenario = push_scenario_locked();
                server = server_;
            }
            // Carried out, pushed, and then never answered or cut off.
            if (scenario_.take_and_hang_paths.count(request.path)) response.never_answer = true;
            // The flag is set after answer has run, so the books have changed and the pushes still
            // go out; the client merely does not learn the result over HTTP.
            if (scenario_.take_and_drop_paths.count(request.path)) response.drop_connection = true;
        }
        // Done last, so that it covers forced answers as well as routed ones. It matches the path
        // without "/moved".
        if (scenario_.gzip_paths.count(std::string(path))) {
            response.body = gzip(response.body);
            response.headers.emplace_back("Content-Encoding", "gzip");
        }
    }
    // The new scenario is set before the answer is returned, so a client that reconnects after its
    // switch was answered gets the new account's messages.
    if (server && next_scenario) server->set_scenario(std::move(*next_scenario));
    send_pushes(pushes);
    return response;
}

// Tries the routes one after another; the first that matches path and method answers. Runs with
// mutex_ held, so anything to push is added to pushes for handle to send later.
SimHttpResponse WebTerminal::answer(const SimHttpRequest& request, std::string_view path,
                                    std::vector<std::string>& pushes) {
    const std::string& method = request.method;
    if ((path == "/" || path.empty()) && method == "GET") {
        std::string page = scenario_.page
                               ? *scenario_.page
                               : fmt::format(
                                     "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                                     "<meta name=\"csrf\" content=\"{}\">\n<title>Web Trader</title></head>\n"
                                     "<body><div id=\"app\"></div></body></html>\n",
                                     scenario_.csrf_token);
        SimHttpResponse r{200, {{"Content-Type", "text/html; charset=UTF-8"}}, std::move(page)};
        for (const auto& c : scenario_.page_set_cookies) r.headers.emplace_back("Set-Cookie", c);
        return r;
    }
    if (path == scenario_.login_path && method == "GET")
        return SimHttpResponse{200, {{"Content-Type", "text/html; charset=UTF-8"}}, kLoginPage};
    if (path == "/api/auth/login" && method == "POST") {
        // Malformed JSON gives a discarded value instead of an exception, and so ends as a failed
        // login.
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        bool ok = body.is_object() && text_member(body, "username") == scenario_.username &&
                  text_member(body, "password") == scenario_.password;
        // A refused login is still status 200; the client has to read the successful member to
        // tell.
        if (!ok)
            return json_answer(200, R"({"loginInfoTO":{"successful":false,"message":"Invalid username or password"}})");
        SimHttpResponse r = json_answer(200, R"({"loginInfoTO":{"successful":true,"message":null}})");
        for (const auto& c : scenario_.login_set_cookies) r.headers.emplace_back("Set-Cookie", c);
        return r;
    }
    // The pages and the login above are open to everyone; whatever passes this line is an API call
    // and subject to the session check.
    if (!path.starts_with("/api/")) return SimHttpResponse{404, {}, "Not Found"};

    // Checks the login cookie first and the CSRF token second, so a request lacking both gets 401
    // and not 403. A missing header counts as an empty text.
    if (scenario_.check_session) {
        auto cookies = parse_cookie_header(header_value(request.headers, "Cookie").value_or(""));
        if (!login_session_.empty()) {
            auto [name, value] = cookie_pair(login_session_);
            auto it = cookies.find(name);
            if (it == cookies.end() || it->second != value) return error_answer(401, "Authorization required");
        }
        if (header_value(request.headers, "X-CSRF-Token").value_or("") != scenario_.csrf_token)
            return error_answer(403, "Invalid CSRF token");
    }

    auto unknown_account = [](std::string_view id) {
        return error_answer(403, fmt::format("Account {} not available", id));
    };
    // Changes current_ and nothing else here; handle compares it with the earlier value and
    // refreshes the server's scenario. An unknown or missing account leaves the current one in
    // place.
    if (path == "/api/accounts/switch" && method == "POST") {
        std::string id = query_param(request.query, "accountId").value_or("");
        if (id.empty() || !find_book(id)) return unknown_account(id);
        current_ = id;
        SimHttpResponse r = json_answer(200, "{}");
        for (const auto& c : scenario_.switch_set_cookies) {
            std::string value = c;
            // Puts the account id in place of the first "{}": with id A1, "acct={}; Path=/"
            // becomes "acct=A1; Path=/". Cookies without the marker are sent as they are.
            if (auto at = value.find("{}"); at != std::string::npos) value.replace(at, 2, id);
            r.headers.emplace_back("Set-Cookie", value);
        }
        return r;
    }
    if (path == "/api/prospectiveMetrics/orders/single" && method == "POST")
        return json_answer(200, scenario_.precheck_body);
    // What changes a book answers as the book says and pushes what changed.
    auto from_book = [&pushes](BookReply reply) {
        // The envelopes are passed on whatever the status, so a book that refuses something can
        // still report it by push.
        for (auto& e : reply.pushes) pushes.push_back(std::move(e));
        return json_answer(reply.status, std::move(reply.body));
    };
    const std::string account_param = query_param(request.query, "accountId").value_or("");
    // Orders and closes name their account in the JSON body, not in the query, so account_param is
    // not used for them.
    if ((path == "/api/orders/single" || path == "/api/positions/close") && method == "POST")
        return order_answer(request, path, pushes);
    if (path == "/api/orders/cancel" && method == "DELETE") {
        // Without an accountId in the query this is the current account's book.
        AccountBook* book = book_for(account_param);
        if (!book) return unknown_account(account_param);
        return from_book(book->cancel(query_param(request.query, "orderChainId").value_or(""), now_ms()));
    }
    if (path == "/api/suggest" && method == "GET") return json_answer(200, scenario_.suggest_body);
    if (path == "/api/instruments/info" && method == "GET") {
        auto it = scenario_.instruments.find(query_param(request.query, "symbol").value_or(""));
        if (it == scenario_.instruments.end()) return error_answer(404, "Unknown instrument");
        return json_answer(200, it->second);
    }
    if ((path == "/api/instruments/subscribeInstrumentSymbols" || path == "/api/marketdata") && method == "PUT")
        return json_answer(200, "{}");
    if (path == "/api/orders/historyToOrders" && method == "POST") {
        // The history travels on the open push connection, as on the real terminal.
        if (const AccountBook* book = current_ ? find_book(*current_) : nullptr)
            pushes.push_back(book->history_envelope());
        // The HTTP answer is empty by design; with no current account nothing is pushed either.
        return json_answer(200, "");
    }
    if (path == "/api/history" && method == "POST") {
        const AccountBook* book = current_ ? find_book(*current_) : nullptr;
        if (!book) return json_answer(200, "[]");
        // Reads a time limit from the query. A missing text, or one with anything after the number
        // such as "12x", gives the fallback, so by default the range runs from 0 to the largest
        // 64-bit value.
        auto bound = [&request](const char* name, int64_t fallback) {
            const std::string text = query_param(request.query, name).value_or("");
            char* end = nullptr;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            return text.empty() || *end ? fallback : static_cast<int64_t>(v);
        };
        return json_answer(200, book->trades_body(bound("from", 0), bound("to", INT64_MAX)));
    }
    if (path.starts_with("/api/shortlocate/") && method == "POST") {
        AccountBook* book = book_for(account_param);
        if (!book) return unknown_account(account_param);
        if (path == "/api/shortlocate/issue")
            return from_book(book->issue_locate(query_param(request.query, "symbol").value_or(""),
                                                query_param(request.query, "quantity").value_or(""),
                                                scenario_.locate_offers, ids_, now_ms()));
        const std::string locate_id = query_param(request.query, "locateId").value_or("");
        if (path == "/api/shortlocate/accept") return from_book(book->answer_locate(locate_id, true, now_ms()));
        if (path == "/api/shortlocate/decline") return from_book(book->answer_locate(locate_id, false, now_ms()));
    }
    // Also reached by known paths with the wrong method and by unknown actions under
    // "/api/shortlocate/".
    return SimHttpResponse{404, {}, "Not Found"};
}

// Carries out both placing an order and closing a position, which share the requestId rules. Every
// check comes before the call into the book, so a request refused here changes nothing.
SimHttpResponse WebTerminal::order_answer(const SimHttpRequest& request, std::string_view path,
                                          std::vector<std::string>& pushes) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_answer(400, "Malformed order");
    // Every order names itself with a requestId that is new to the session.
    const std::string request_id = text_member(body, "requestId");
    // A missing requestId is an error when placing, while a close may go without one.
    const bool place = path == "/api/orders/single";
    if (place && request_id.empty()) return error_answer(400, "Client-originated identifier is not valid", "101");
    // Placing and closing share one set of ids, so an id accepted for one is a duplicate for the
    // other.
    if (!request_id.empty() && request_ids_.count(request_id))
        return error_answer(409, fmt::format("Order with this id already exists ({})", request_id), "100");

    BookReply reply;
    if (place) {
        const std::string account = text_member(body, "accountId");
        AccountBook* book = book_for(account);
        if (!book) return error_answer(403, fmt::format("Account {} not available", account));
        reply = book->place(body, scenario_.quotes, price_increments_, ids_, now_ms());
    } else {
        // The terminal's clients name the position in a closing leg and give the signed quantity to
        // close; without an account the session's current one closes.
        std::string code;
        const std::string account = text_member(body, "accountId");
        std::optional<double> quantity;
        if (auto legs = body.find("legs"); legs != body.end() && legs->is_array() && !legs->empty()) {
            // Just the first leg is looked at. Its position code may be a string or an integer, so
            // 17 and "17" name the same position.
            code = code_member((*legs)[0], "positionCode");
            // The quantity stays unset when it is missing or not a number, and the book is told so
            // by the empty optional rather than by a zero.
            if (auto q = body.find("quantity"); q != body.end() && q->is_number()) quantity = q->get<double>();
        }
        if (code.empty()) return error_answer(400, "Malformed close request: legs[0].positionCode is required");
        AccountBook* book = book_for(account);
        if (!book) return error_answer(403, fmt::format("Account {} not available", account));
        reply = book->close(code, quantity, scenario_.quotes, ids_, now_ms());
    }
    // An id is used up only by success: 200 / 100 is 2 and is remembered, 409 / 100 is 4 and is
    // not. A client may thus correct a refused order and send it again under the same id.
    if (reply.status / 100 == 2 && !request_id.empty()) request_ids_.insert(request_id);
    for (auto& e : reply.pushes) pushes.push_back(std::move(e));
    return json_answer(reply.status, std::move(reply.body));
}

}  // namespace quillon::sim::dxtrade
