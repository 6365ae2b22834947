/*
 * Carries out the operations of a logged-in web session as blocking HTTP calls. Reads and quote
 * subscriptions go through send_read, which on an expired session has log_in_again replace the
 * cookies and token, then sends the request once more. Orders, cancels and closes are first built
 * as a Prepared request, shared with their previews, and sent directly; an expired session there
 * renews the login for later calls only. Calls that may log in again must read generation_ before
 * building their headers, because that number tells log_in_again whether another thread has
 * already renewed the session.
 */
#include "dxtrade/handle.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "diag.h"
#include "dxtrade/order_answer.h"
#include "dxtrade/order_document.h"
#include "dxtrade/trade_log.h"
#include "dxtrade/types.h"
#include "dxtrade/web/auth.h"
#include "internal/json_reader.h"
#include "internal/json_text.h"
#include "json_read.h"
#include "text.h"

namespace quillon::dxtrade {

namespace detail {
namespace {

Error read_json_error(const std::string& message) { return Error::io(fmt::format("Failed to read JSON: {}", message)); }

// {"suggests":[{"id":any,"name":str|null,"description":str|null,"type":str|null}, ...]}
Result<std::vector<SymbolSuggest>> read_suggest_response(std::string_view text) {
    // Known fields are read strictly and the rest leniently: an unknown key is skipped, while a
    // known one of the wrong type fails the whole answer. An object without `suggests` gives an
    // empty list, not an error.
    auto root = json::parse(text);
    if (!root) return read_json_error(root.error().message());
    simdjson::dom::object object;
    // simdjson's get returns an error code, so a true condition here and in the checks below means
    // the value does not have the type asked for.
    if (root->get_object().get(object)) return read_json_error("invalid type: expected struct SuggestResponse");
    std::vector<SymbolSuggest> out;
    bool seen = false;
    for (auto field : object) {
        if (field.key != "suggests") continue;
        // simdjson keeps repeated keys when it walks an object, so without this check the hits of
        // a second list would be appended to those of the first.
        if (seen) return read_json_error("duplicate field `suggests`");
        seen = true;
        simdjson::dom::array array;
        if (field.value.get_array().get(array))
            return read_json_error("invalid type: expected a sequence for `suggests`");
        for (json::Element item : array) {
            simdjson::dom::object hit;
            if (item.get_object().get(hit)) return read_json_error("invalid type: expected struct DxTradeSuggest");
            SymbolSuggest s;
            bool seen_id = false, seen_name = false, seen_description = false, seen_type = false;
            for (auto member : hit) {
                // Reads a member that may be a string or null. The key is marked as seen before
                // the null check, so a null followed by a string under the same key is still a
                // duplicate. Null leaves the target unset, just as a missing key does.
                auto text_member = [&](bool& seen_member, std::optional<std::string>& target) -> std::optional<Error> {
                    if (seen_member) return read_json_error(fmt::format("duplicate field `{}`", member.key));
                    seen_member = true;
                    if (member.value.is_null()) return std::nullopt;
                    std::string_view v;
                    if (member.value.get_string().get(v))
                        return read_json_error(fmt::format("invalid type: expected a string for `{}`", member.key));
                    // The view points into the parsed document, which the returned hits outlive,
                    // so the text is copied.
                    target = std::string(v);
                    return std::nullopt;
                };
                std::optional<Error> err;
                if (member.key == "id") {
                    if (seen_id) return read_json_error("duplicate field `id`");
                    seen_id = true;
                    // The id may be of any JSON type, a number as well as a string, so it goes
                    // through a conversion to text instead of the string check used for the other
                    // members.
                    s.id = value_to_string(json::to_json(member.value));
                } else if (member.key == "name") {
                    err = text_member(seen_name, s.name);
                } else if (member.key == "description") {
                    err = text_member(seen_description, s.description);
                } else if (member.key == "type") {
                    err = text_member(seen_type, s.type);
                }
                // The lambda can only hand its error back; this return is what ends the parse. One
                // bad hit fails the whole answer, and the hits gathered before it are dropped.
                if (err) return *err;
            }
            out.push_back(std::move(s));
        }
    }
    return out;
}

}  // namespace
}  // namespace detail

DxTradeHandle::DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::shared_ptr<const HttpClient> http_client, CookieJar cookies,
                             std::optional<std::string> account_id, bool allow_live)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      http_(std::move(http_client)),
      cookies_(std::move(cookies)),
      account_id_(std::move(account_id)),
      allow_live_(allow_live) {}

HeaderList DxTradeHandle::auth_headers() const {
    // The token and the cookies are read under one lock because log_in_again replaces both under
    // it. Read separately, a request could pair the old token with the new cookies.
    std::lock_guard lock(cookies_mutex_);
    return auth::operation_headers(base_url_, csrf_token_, tracking_id_, cookies_.to_header_string());
}

std::optional<std::string> DxTradeHandle::account_id() const {
    // Returns a copy, since switch_account may change the id as soon as the lock is released. An
    // operation that needs the id more than once should keep its copy.
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

std::string DxTradeHandle::cookie_header() const {
    std::lock_guard lock(cookies_mutex_);
    return cookies_.to_header_string();
}

std::string DxTradeHandle::csrf_token() const {
    // The token has no mutex of its own: it changes together with the cookies and shares theirs.
    std::lock_guard lock(cookies_mutex_);
    return csrf_token_;
}

bool session_gone(const HttpResult& result) {
    // A failure without a response, such as a connection that could not be made, says nothing
    // about the session and gives false. With a response, 302 and 401 give true, 403 and 500 give
    // false. An ok result is not checked by status, so this relies on the client reporting
    // redirects as failures.
    if (result.ok() || !result.failure().response) return false;
    const long status = result.failure().response->status;
    return (status >= 300 && status < 400) || status == 401;
}

namespace detail {
namespace {
// The error of a failed call: an expired session as such, anything else by the HTTP failure conversion.
Error call_error(const HttpResult& result) {
    // The HTTP message is kept behind the kSessionExpired prefix, so the caller can recognise the
    // expired session and still see what the terminal answered.
    Error error = http_error(result.failure());
    if (session_gone(result)) return Error::login(fmt::format("{}: {}", kSessionExpired, error.message()));
    return error;
}

// The answer text of a call whose failure is converted by call_error.
Result<std::string> answer_text(const HttpResult& result) {
    if (!result.ok()) return call_error(result);
    return result.response().text();
}
}  // namespace
}  // namespace detail

HttpResult DxTradeHandle::send_read(HttpRequest request) {
    // Read before the headers are built. In the other order, a login finishing in between would
    // pair old cookies with the new number, and their failure would set off a second, needless
    // login.
    const std::uint64_t generation = generation_.load();
    request.headers = auth_headers();
    HttpResult result = http_->send(request);
    // The first answer is returned when the session is fine, when the failure has another cause,
    // and when no new login could be had. In that last case the caller sees the redirect or 401
    // itself.
    if (!session_gone(result) || !log_in_again(generation)) return result;
    // The headers are built again because the first set holds the expired cookies and token. The
    // second answer is returned whatever it is, so a terminal that keeps redirecting cannot cause
    // a loop.
    request.headers = auth_headers();
    return http_->send(request);
}

bool DxTradeHandle::log_in_again(std::uint64_t generation) {
    // Read without a lock, which is why set_relogin must come before the handle is shared between
    // threads.
    if (!relogin_) return false;
    // Held through the whole login, network calls included, so that threads whose calls failed
    // together wait here instead of each opening a session. Two reads sent at generation 3 show
    // it: the first logs in and makes it 4, the second then finds 4 instead of 3 and returns true
    // without a login.
    std::lock_guard once(relogin_mutex_);
    // Another call logged in while this one waited: its session is the new one.
    if (generation_.load() != generation) return true;
    auto logged_in = relogin_();
    if (logged_in) {
        // A new session need not start on the account this handle works with, so it is switched
        // there before any other call can use it. The switch uses the new token and cookies, which
        // are still local to this function.
        if (auto account = account_id()) {
            auto switched = auth::switch_account(*http_, base_url_, logged_in->csrf_token, *account, logged_in->cookies,
                                                 auth::SwitchFailure::Fail);
            // A failed switch counts as a failed login and the new session is dropped; otherwise
            // later orders could go to a different account from the one account_id() names.
            if (!switched) logged_in = std::move(switched).error();
        }
    }
    // The old session and the generation stay as they were after a failure, so the next call that
    // finds the session gone tries the login again.
    if (!logged_in) {
        diag::notice(fmt::format("{} and logging in again failed: {}", kSessionExpired, logged_in.error().message()));
        return false;
    }
    {
        std::lock_guard lock(cookies_mutex_);
        cookies_ = std::move(logged_in->cookies);
        csrf_token_ = std::move(logged_in->csrf_token);
    }
    // Counted only after the cookies and token are in place. A thread that reads the new number is
    // therefore sure to build its headers from the new session.
    ++generation_;
    diag::notice(fmt::format("{}; logged in again", kSessionExpired));
    return true;
}

Result<std::vector<Fill>> DxTradeHandle::read_fills(std::int64_t from_ms, std::int64_t to_ms) {
    const std::string url = base_url_ + trade_log_target(from_ms, to_ms);
    if (diag::debug_on()) diag::debug("fills", fmt::format("POST {}", url));
    // The body is an empty string, not nullopt: the POST has a body of no length. As a read it may
    // be repeated after a new login.
    auto body = detail::answer_text(send_read({"POST", url, {}, std::string()}));
    QUILLON_TRY(body);
    return read_trade_log(*body, account_id().value_or(""));
}

namespace detail {

std::string request_text(const HttpRequest& request) {
    std::string text = request.method + " " + request.url;
    // Tests whether there is a body, not whether it has text: an empty body still adds the line
    // break, while the nullopt of a cancel leaves the URL as the last line.
    if (request.body) {
        text += '\n';
        text += *request.body;
    }
    return text;
}

}  // namespace detail

Result<Instrument> DxTradeHandle::instrument(std::string_view symbol) {
    {
        // The lock covers only the lookup, not the request below, so a slow answer for one symbol
        // does not hold up others. Two threads may both miss the same symbol and both ask for it,
        // which costs a request but does no harm.
        std::lock_guard lock(instruments_mutex_);
        if (auto it = instruments_.find(symbol); it != instruments_.end()) return it->second;
    }
    std::string url = fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                                  base_url_, encode_query_value(symbol));
    auto body = detail::answer_text(send_read({"GET", url, {}, std::nullopt}));
    QUILLON_TRY(body);
    auto read = read_json<Instrument>(*body);
    if (!read) return detail::read_json_error(read.error().message());
    // Only details that were read in full are kept, so a failed lookup is tried again by the next
    // call. If another thread stored the symbol meanwhile, the later answer replaces it. The
    // caller gets a copy.
    std::lock_guard lock(instruments_mutex_);
    return instruments_.insert_or_assign(std::string(symbol), std::move(*read)).first->second;
}

Result<DxTradeHandle::Prepared> DxTradeHandle::order_request(const OrderRequest& order) {
    // A limit price is checked against the instrument's grid, so a limit order needs its details.
    std::optional<double> tick;
    std::optional<std::int64_t> instrument_id;
    // A market order skips the lookup and needs no request here. So does a limit order without a
    // price, which goes on to checked_order with no tick.
    if (order.order_type == "LIMIT" && order.limit_price) {
        auto details = instrument(order.symbol);
        if (!details)
            return Error::config(fmt::format("cannot check the limit price against the price grid of {}: {}",
                                             order.symbol, details.error().message()));
        tick = order::price_tick(*details);
        // The details may lack an id; checked_order then gets none, just as for an order that
        // needed no lookup.
        if (details->id) instrument_id = order::parse_instrument_id(*details->id);
    }
    auto doc = order::checked_order(order, capabilities(), tick, instrument_id);
    QUILLON_TRY(doc);
    // Drawn once and used twice, in the payload and in the text of what was sent, so that the
    // outcome can be matched to the request the terminal received.
    const std::string request_id = order::request_id();
    HttpRequest request{"POST",
                        base_url_ + "/api/orders/single",
                        {},
                        order::order_payload(account_id().value_or(""), *doc, request_id),
                        Delivery::AtMostOnce};
    std::string sent = fmt::format("POST /api/orders/single: {} (requestId {})", order::order_terms(*doc), request_id);
    return Prepared{std::move(request), std::move(sent)};
}

Result<DxTradeHandle::Prepared> DxTradeHandle::cancel_request(const Order& order) const {
    // The order's own account comes first, so an order of another account is cancelled there and
    // not on the account the handle is on now.
    const std::string account = order.account.value_or(account_id().value_or(""));
    // The chain id is preferred and the order id stands in when there is none: chain 7 with order
    // 9 is cancelled as 7, order 9 alone as 9. With neither, the empty text is refused below,
    // before a request is built.
    const std::string chain = order.orderChainId.value_or(order.orderId.value_or(""));
    if (chain.empty()) return Error::config("the order has no id to cancel it by");
    std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                  encode_query_value(account), encode_query_value(chain));
    return Prepared{{"DELETE", std::move(url), {}, std::nullopt, Delivery::AtMostOnce},
                    fmt::format("DELETE /api/orders/cancel: order chain {} of {}", chain, account)};
}

Result<DxTradeHandle::Prepared> DxTradeHandle::close_request(const PositionCloseRequest& close) const {
    // The close is checked before a request id is drawn or a body written, so a close that does
    // not fit the position ends here with nothing sent.
    auto doc = order::checked_close(close);
    QUILLON_TRY(doc);
    const std::string request_id = order::request_id();
    HttpRequest request{"POST",
                        base_url_ + "/api/positions/close",
                        {},
                        order::close_payload(account_id(), *doc, request_id),
                        Delivery::AtMostOnce};
    std::string sent =
        fmt::format("POST /api/positions/close: {} (requestId {})", order::close_terms(*doc), request_id);
    return Prepared{std::move(request), std::move(sent)};
}

Result<OrderOutcome> DxTradeHandle::place_order(const OrderRequest& order) {
    auto prepared = order_request(order);
    QUILLON_TRY(prepared);
    // A reference into `prepared`, which must live until the order has been sent. Moving
    // prepared->sent out at the end does not touch it.
    HttpRequest& request = prepared->request;
    const std::uint64_t generation = generation_.load();
    request.headers = auth_headers();
    const bool debug = diag::debug_on();
    if (debug) diag::debug("order", fmt::format("payload: {}", *request.body));

    // The terminal's own order ticket asks for the order's margin first. Its failure does not stop
    // the order, but a redirect means the session is gone: the order would go the same way.
    std::string precheck_url = base_url_ + "/api/prospectiveMetrics/orders/single";
    if (debug) diag::debug("order", fmt::format("POST {} (pre-check)", precheck_url));
    // Sends the very body and headers the order will have, request id included. The body is
    // copied, since the order below needs it too.
    HttpResult precheck = http_->send({"POST", precheck_url, request.headers, request.body});
    if (precheck.ok()) {
        if (debug)
            diag::debug("order", fmt::format("pre-check response: {}",
                                             first_chars_by_lead_bytes(precheck.response().text_or_empty(), 500)));
    } else {
        const HttpFailure& failure = precheck.failure();
        if (failure.response && failure.response->status >= 300 && failure.response->status < 400) {
            // Logging in is safe here because the order itself has not gone out. The new session
            // serves the caller's next attempt; this order is given up either way, and the message
            // says whether a new attempt has a session to use.
            const bool again = log_in_again(generation);
            return Error::login(fmt::format("{}; the order was not sent{}: {}", kSessionExpired,
                                            again ? " (logged in again: it may be sent anew)" : "",
                                            http_error(failure).message()));
        }
        if (debug) diag::debug("order", fmt::format("pre-check failed (continuing): {}", describe(failure)));
    }

    if (debug) diag::debug("order", fmt::format("POST {} (order)", request.url));
    // The only place the order is sent. The request carries Delivery::AtMostOnce and bypasses
    // send_read, because a repeat after an unclear answer could open a second position.
    HttpResult answer = http_->send(request);
    // Never sent again: whether the terminal took it stays as its answer says. Later calls get a new session.
    if (session_gone(answer)) log_in_again(generation);
    return order_outcome(OrderAction::Place, answer, std::move(prepared->sent));
}

Result<OrderOutcome> DxTradeHandle::cancel_order(const Order& order) {
    auto prepared = cancel_request(order);
    QUILLON_TRY(prepared);
    const std::uint64_t generation = generation_.load();
    prepared->request.headers = auth_headers();
    HttpResult answer = http_->send(prepared->request);
    // The result is ignored on purpose: the outcome below is judged from the first answer, whether
    // or not the login worked.
    if (session_gone(answer)) log_in_again(generation);
    auto outcome = order_outcome(OrderAction::Cancel, answer, std::move(prepared->sent));
    // When the answer names no order, the id the caller passed in is used, so the outcome can
    // still be tied to its order. It stays unset if the order had none, for example when it was
    // cancelled by chain id alone.
    if (outcome && !outcome->order_id) outcome->order_id = order.orderId;
    return outcome;
}

Result<OrderOutcome> DxTradeHandle::close_position(const PositionCloseRequest& close) {
    auto prepared = close_request(close);
    QUILLON_TRY(prepared);
    const std::uint64_t generation = generation_.load();
    prepared->request.headers = auth_headers();
    HttpResult answer = http_->send(prepared->request);
    // As with a cancel, the new login is for later calls. The close is not repeated, since the
    // first one may have been taken and a second would reduce the position again.
    if (session_gone(answer)) log_in_again(generation);
    return order_outcome(OrderAction::Close, answer, std::move(prepared->sent));
}

Result<std::string> DxTradeHandle::preview_order(const OrderRequest& order) {
    // Goes through the same builder as place_order, so the preview cannot drift from what is sent.
    // For a limit order this may ask the terminal for the instrument and fill the cache.
    auto prepared = order_request(order);
    QUILLON_TRY(prepared);
    return detail::request_text(prepared->request);
}

Result<std::string> DxTradeHandle::preview_cancel(const Order& order) {
    auto prepared = cancel_request(order);
    QUILLON_TRY(prepared);
    return detail::request_text(prepared->request);
}

Result<std::string> DxTradeHandle::preview_close(const PositionCloseRequest& close) {
    auto prepared = close_request(close);
    QUILLON_TRY(prepared);
    return detail::request_text(prepared->request);
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(std::string_view text) {
    std::string url = fmt::format("{}/api/suggest?text={}", base_url_, encode_query_value(text));
    auto body = detail::answer_text(send_read({"GET", url, {}, std::nullopt}));
    QUILLON_TRY(body);
    return detail::read_suggest_response(*body);
}

Result<Instrument> DxTradeHandle::get_instrument_info(std::string_view symbol) { return instrument(symbol); }

// Builds a fixed description on each call and touches no shared state, so it needs no lock.
// order_request passes it to checked_order, so a change to the types, times in force or defaults
// here also reaches the check of outgoing orders.
BrokerCapabilities DxTradeHandle::capabilities() const {
    BrokerCapabilities caps;
    caps.quotes = true;
    caps.position_close = BrokerCapabilities::PositionClose::ByCloseOperation;
    caps.order_outcome_on_stream = true;
    caps.short_locates = true;
    caps.order_types = {"MARKET", "LIMIT"};
    caps.times_in_force = {"DAY", "GTC", "IOC"};
    // Market orders are good till cancelled, as the terminal's own order ticket sends them; a limit
    // order is good for the day unless the caller says otherwise.
    caps.default_time_in_force = {{"MARKET", "GTC"}, {"LIMIT", "DAY"}};
    // The words the terminal writes in an order's status.
    using Phase = BrokerCapabilities::OrderPhase;
    // The phase says what can still happen to an order, not how the word sounds: PENDING_CANCEL
    // and PENDING_REPLACE count as Working because the order stands until the change is done. Both
    // spellings of cancelled are listed so that either one ends the order.
    caps.order_statuses = {{"PENDING", Phase::Unsettled},
                           {"NEW", Phase::Unsettled},
                           {"SENT", Phase::Unsettled},
                           {"ACCEPTED", Phase::Unsettled},
                           {"RECEIVED", Phase::Unsettled},
                           {"PLACING", Phase::Unsettled},
                           {"PLACED", Phase::Working},
                           {"WORKING", Phase::Working},
                           {"PARTIALLY_FILLED", Phase::Working},
                           {"PENDING_CANCEL", Phase::Working},
                           {"PENDING_REPLACE", Phase::Working},
                           {"COMPLETED", Phase::Filled},
                           {"FILLED", Phase::Filled},
                           {"REJECTED", Phase::Refused},
                           {"CANCELED", Phase::Ended},
                           {"CANCELLED", Phase::Ended},
                           {"EXPIRED", Phase::Ended}};
    return caps;
}

Result<void> DxTradeHandle::switch_account(std::string_view account_id) {
    {
        // Held during the network call because the token and cookies_ are used directly, so a new
        // login cannot replace them halfway. Other calls wait for their headers meanwhile.
        // send_read must not be used inside this block: auth_headers locks the same mutex, which
        // is not recursive.
        std::lock_guard lock(cookies_mutex_);
        auto switched =
            auth::switch_account(*http_, base_url_, csrf_token_, account_id, cookies_, auth::SwitchFailure::Fail);
        // (A switch is no read: an expired session is reported, and the next read logs in again.)
        QUILLON_TRY(switched);
    }
    // Reached only when the terminal accepted the switch; on an error QUILLON_TRY has returned and
    // the old id stays. The cookie lock is already released, so the two mutexes are not held
    // together.
    std::lock_guard lock(account_mutex_);
    account_id_ = std::string(account_id);
    return {};
}

Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    const bool debug = diag::debug_on();
    auto dump = [](const nlohmann::json& j) {
        auto text = dump_json_strict(j);
        return text ? std::move(*text) : std::string();
    };
    // Both subscriptions are sent even when the first fails, so one refusal does not cost the
    // other. Only the first error is kept, and it is returned at the end.
    std::optional<Error> first_failure;

    std::string instruments_url = base_url_ + "/api/instruments/subscribeInstrumentSymbols";
    // nlohmann reads a braced list of name and value pairs as an object, so the symbols A and B
    // give {"instruments":["A","B"]}.
    std::string instruments_body = dump(nlohmann::json{{"instruments", symbols}});
    if (debug) diag::debug("instruments", fmt::format("PUT {} body={}", instruments_url, instruments_body));
    HttpResult instruments = send_read({"PUT", instruments_url, {}, instruments_body});
    if (instruments.ok()) {
        if (debug)
            diag::debug("instruments",
                        fmt::format("subscribe response: {}",
                                    first_chars_by_lead_bytes(instruments.response().text_or_empty(), 500)));
    } else {
        if (debug) diag::debug("instruments", fmt::format("subscribe failed: {}", describe(instruments.failure())));
        first_failure = detail::call_error(instruments);
    }

    std::string quotes_url = base_url_ + "/api/marketdata";
    std::string quotes_body =
        dump(nlohmann::json{{"symbolsToAdd", symbols}, {"symbolsToRemove", nlohmann::json::array()}});
    if (debug) diag::debug("quotes", fmt::format("PUT {} body={}", quotes_url, quotes_body));
    HttpResult quotes = send_read({"PUT", quotes_url, {}, quotes_body});
    if (quotes.ok()) {
        if (debug)
            diag::debug("quotes", fmt::format("marketdata subscribe response: {}",
                                              first_chars_by_lead_bytes(quotes.response().text_or_empty(), 500)));
    } else {
        if (debug) diag::debug("quotes", fmt::format("marketdata subscribe failed: {}", describe(quotes.failure())));
        // Keeps the earlier error if there is one. A failure here alone is still returned,
        // although the instrument subscription went through.
        if (!first_failure) first_failure = detail::call_error(quotes);
    }

    if (first_failure) return *first_failure;
    return {};
}

Result<void> DxTradeHandle::request_order_history(std::int64_t from, std::int64_t to) {
    const bool debug = diag::debug_on();
    std::string url = fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from, to);
    if (debug) diag::debug("orders", fmt::format("POST {}", url));
    // Success means only that the terminal took the request. The orders are not in this answer, so
    // its body is not read.
    HttpResult result = send_read({"POST", url, {}, std::string()});
    if (result.ok()) {
        if (debug) diag::debug("orders", "historyToOrders request accepted");
        return {};
    }
    if (debug) diag::debug("orders", fmt::format("historyToOrders failed: {}", describe(result.failure())));
    return detail::call_error(result);
}

Result<void> DxTradeHandle::request_short_locate(std::string_view symbol, std::int64_t quantity) {
    const bool debug = diag::debug_on();
    std::string account = account_id().value_or("");
    std::string url = fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url_,
                                  encode_query_value(account), encode_query_value(symbol), quantity);
    if (debug) diag::debug("sls", fmt::format("POST {}", url));
    // Sent directly and marked AtMostOnce, not through send_read: asking twice could issue two
    // locates. An expired session is reported as a plain HTTP failure and starts no login here;
    // the next read does that.
    HttpResult result = http_->send({"POST", url, auth_headers(), std::string(), Delivery::AtMostOnce});
    if (result.ok()) {
        if (debug)
            diag::debug("sls", fmt::format("issue response: {}",
                                           first_chars_by_lead_bytes(result.response().text_or_empty(), 500)));
        return {};
    }
    std::string description = describe(result.failure());
    if (debug) diag::debug("sls", fmt::format("issue failed: {}", description));
    return Error::http(fmt::format("Short locate issue failed: {}", description));
}

Result<void> DxTradeHandle::short_locate_action(std::string_view action, std::string_view locate_id) {
    const bool debug = diag::debug_on();
    std::string account = account_id().value_or("");
    // The action becomes part of the path as it stands, without encoding, so it must be a fixed
    // word. Its two callers pass "accept" and "decline"; text from outside belongs only in the
    // encoded parameters.
    std::string url = fmt::format("{}/api/shortlocate/{}?accountId={}&locateId={}", base_url_, action,
                                  encode_query_value(account), encode_query_value(locate_id));
    if (debug) diag::debug("sls", fmt::format("POST {} ({})", url, action));
    // Like the issue request, this goes out once and is not repeated after an expired session,
    // since the answer to a locate offer changes the account.
    HttpResult result = http_->send({"POST", url, auth_headers(), std::string(), Delivery::AtMostOnce});
    if (result.ok()) return {};
    std::string description = describe(result.failure());
    if (debug) diag::debug("sls", fmt::format("{} failed: {}", action, description));
    return Error::http(fmt::format("Short locate {} failed: {}", action, description));
}

Result<void> DxTradeHandle::accept_short_locate(std::string_view locate_id) {
    return short_locate_action("accept", locate_id);
}

Result<void> DxTradeHandle::decline_short_locate(std::string_view locate_id) {
    return short_locate_action("decline", locate_id);
}

}  // namespace quillon::dxtrade
