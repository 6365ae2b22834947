#include "dxtrade/handle.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "diag.h"
#include "dxtrade/types.h"
#include "dxtrade/web/auth.h"
#include "internal/json_reader.h"
#include "internal/json_text.h"
#include "json_read.h"
#include "text.h"

namespace quillon::dxtrade {

namespace detail {
namespace {

std::array<unsigned char, 16> random_uuid_bytes() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::fputs("fatal: the random source failed\n", stderr);
        std::abort();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return b;
}

Error read_json_error(const std::string& message) { return Error::io(fmt::format("Failed to read JSON: {}", message)); }

// {"suggests":[{"id":any,"name":str|null,"description":str|null,"type":str|null}, ...]}
Result<std::vector<SymbolSuggest>> read_suggest_response(std::string_view text) {
    auto root = json::parse(text);
    if (!root) return read_json_error(root.error().message());
    simdjson::dom::object object;
    if (root->get_object().get(object)) return read_json_error("invalid type: expected struct SuggestResponse");
    std::vector<SymbolSuggest> out;
    bool seen = false;
    for (auto field : object) {
        if (field.key != "suggests") continue;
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
                auto text_member = [&](bool& seen_member, std::optional<std::string>& target) -> std::optional<Error> {
                    if (seen_member) return read_json_error(fmt::format("duplicate field `{}`", member.key));
                    seen_member = true;
                    if (member.value.is_null()) return std::nullopt;
                    std::string_view v;
                    if (member.value.get_string().get(v))
                        return read_json_error(fmt::format("invalid type: expected a string for `{}`", member.key));
                    target = std::string(v);
                    return std::nullopt;
                };
                std::optional<Error> err;
                if (member.key == "id") {
                    if (seen_id) return read_json_error("duplicate field `id`");
                    seen_id = true;
                    s.id = value_to_string(json::to_json(member.value));
                } else if (member.key == "name") {
                    err = text_member(seen_name, s.name);
                } else if (member.key == "description") {
                    err = text_member(seen_description, s.description);
                } else if (member.key == "type") {
                    err = text_member(seen_type, s.type);
                }
                if (err) return *err;
            }
            out.push_back(std::move(s));
        }
    }
    return out;
}

}  // namespace
}  // namespace detail

namespace order {

double signed_quantity(std::string_view side, double quantity) {
    double magnitude = std::fabs(quantity);
    return side == "SELL" ? -magnitude : magnitude;
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Accumulate towards the sign so that the most negative value still fits.
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
            value = value * 10 - d;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
            value = value * 10 + d;
        }
    }
    return value;
}

std::string random_uuid() {
    auto b = detail::random_uuid_bytes();
    std::string hex;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) hex.push_back('-');
        hex.push_back(kHex[b[i] >> 4]);
        hex.push_back(kHex[b[i] & 15]);
    }
    return hex;
}

std::string request_id(std::string_view suffix) {
    // The UUID's bytes as one big-endian 128-bit number, modulo 9000, plus 1000.
    auto b = detail::random_uuid_bytes();
    unsigned remainder = 0;
    for (unsigned char byte : b) remainder = (remainder * 256 + byte) % 9000;
    return fmt::format("gwt-uid-{}-{}", remainder + 1000, suffix);
}

std::string order_payload(std::string_view account_id, std::string_view symbol, std::string_view side, double quantity,
                          std::string_view order_type, std::optional<double> limit_price,
                          std::string_view time_in_force, std::optional<std::string_view> position_effect,
                          std::optional<std::string_view> instrument_id, std::string_view request_id) {
    nlohmann::json leg = nlohmann::json::object();
    if (instrument_id && !instrument_id->empty()) {
        if (auto id = parse_instrument_id(*instrument_id)) leg["instrumentId"] = *id;
    }
    leg["positionEffect"] = position_effect ? std::string(*position_effect) : std::string("OPENING");
    leg["ratioQuantity"] = 1;
    leg["symbol"] = std::string(symbol);

    nlohmann::json doc = nlohmann::json::object();
    doc["accountId"] = std::string(account_id);
    doc["directExchange"] = false;
    doc["legs"] = nlohmann::json::array({leg});
    if ((order_type == "LIMIT" || order_type == "STOP_LIMIT") && limit_price) doc["limitPrice"] = *limit_price;
    doc["orderSide"] = std::string(side);
    doc["orderType"] = std::string(order_type);
    double q = signed_quantity(side, quantity);
    if (std::isfinite(q) && q != 0.0 && std::trunc(q) == q) {
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        std::int64_t whole = q >= kLimit   ? std::numeric_limits<std::int64_t>::max()
                             : q < -kLimit ? std::numeric_limits<std::int64_t>::min()
                                           : static_cast<std::int64_t>(q);
        doc["quantity"] = whole;
    } else {
        doc["quantity"] = q;  // 0.0, -0.0, or null for a value that is not a number
    }
    doc["requestId"] = std::string(request_id);
    doc["timeInForce"] = std::string(time_in_force);
    auto text = dump_json_strict(doc);
    return text ? std::move(*text) : fmt::format("<serialize error: {}>", text.error().message());
}

std::string close_payload(const std::optional<std::string>& account_id, std::string_view position_code,
                          std::string_view symbol, std::string_view request_id) {
    nlohmann::json key = nlohmann::json::object();
    if (account_id) key["accountId"] = *account_id;
    key["positionCode"] = std::string(position_code);
    key["symbol"] = std::string(symbol);
    nlohmann::json doc = {{"positionKey", key}, {"requestId", std::string(request_id)}};
    return dump_json(doc);
}

}  // namespace order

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
    std::lock_guard lock(cookies_mutex_);
    return auth::operation_headers(base_url_, csrf_token_, tracking_id_, cookies_.to_header_string());
}

std::optional<std::string> DxTradeHandle::account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

std::string DxTradeHandle::cookie_header() const {
    std::lock_guard lock(cookies_mutex_);
    return cookies_.to_header_string();
}

namespace detail {
namespace {
// The answer text of a call whose failure is converted by the HTTP failure conversion.
Result<std::string> answer_text(const HttpResult& result) {
    if (!result.ok()) return http_error(result.failure());
    return result.response().text();
}
}  // namespace
}  // namespace detail

namespace detail {

std::string request_text(const HttpRequest& request) {
    std::string text = request.method + " " + request.url;
    if (request.body) {
        text += '\n';
        text += *request.body;
    }
    return text;
}

}  // namespace detail

HttpRequest DxTradeHandle::order_request(const OrderRequest& order) const {
    std::string account = account_id().value_or("");
    std::string payload = order::order_payload(account, order.symbol, order.side, order.quantity, order.order_type,
                                               order.limit_price, order.time_in_force.value_or("DAY"), std::nullopt,
                                               std::nullopt, order::request_id(tracking_id_));
    return {"POST", base_url_ + "/api/orders/single", {}, std::move(payload), Delivery::AtMostOnce};
}

HttpRequest DxTradeHandle::cancel_request(const Order& order) const {
    const std::string account = order.account.value_or(account_id().value_or(""));
    const std::string chain = order.orderChainId.value_or(order.orderId.value_or(""));
    std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                  encode_query_value(account), encode_query_value(chain));
    return {"DELETE", std::move(url), {}, std::nullopt, Delivery::AtMostOnce};
}

HttpRequest DxTradeHandle::close_request(const PositionCloseRequest& close) const {
    const std::string code =
        close.position.positionKey ? close.position.positionKey->positionCode.value_or("") : std::string();
    std::string body = order::close_payload(account_id(), code, close.position.symbol.value_or(""),
                                            order::request_id(order::random_uuid()));
    return {"POST", base_url_ + "/api/positions/close", {}, std::move(body), Delivery::AtMostOnce};
}

namespace detail {
namespace {
// What the terminal's answer to an order, a close or a cancel says.
Result<OrderOutcome> outcome_of(const HttpResult& result, const HttpRequest& request, OrderOutcome::Kind done) {
    if (!result.ok()) return http_error(result.failure());
    OrderOutcome outcome;
    outcome.kind = done;
    outcome.sent = request.method + " " + request.url;
    auto body = result.response().text();
    if (!body) {
        // Taken (a 2xx), but what the terminal said of it cannot be read.
        outcome.kind = OrderOutcome::Kind::NotConfirmed;
        outcome.broker_text = body.error().message();
        return outcome;
    }
    const auto doc = nlohmann::json::parse(*body, nullptr, false);
    if (doc.is_object()) {
        if (const auto id = doc.find("orderId"); id != doc.end()) {
            if (id->is_number_integer()) outcome.order_id = std::to_string(id->get<std::int64_t>());
            if (id->is_string()) outcome.order_id = id->get<std::string>();
        }
        if (const auto status = doc.find("status"); status != doc.end() && status->is_string())
            outcome.status = status->get<std::string>();
    }
    if (outcome.status == "REJECTED") outcome.kind = OrderOutcome::Kind::Refused;
    return outcome;
}
}  // namespace
}  // namespace detail

Result<OrderOutcome> DxTradeHandle::place_order(const OrderRequest& order) {
    HttpRequest request = order_request(order);
    request.headers = auth_headers();
    diag::line("order", fmt::format("payload: {}", *request.body));

    std::string precheck_url = base_url_ + "/api/prospectiveMetrics/orders/single";
    diag::line("order", fmt::format("POST {} (pre-check)", precheck_url));
    HttpResult precheck = http_->send({"POST", precheck_url, request.headers, request.body});
    if (precheck.ok()) {
        std::string text = precheck.response().text_or_empty();
        diag::line("order", fmt::format("pre-check response: {}", first_chars_by_lead_bytes(text, 500)));
    } else {
        diag::line("order", fmt::format("pre-check failed (continuing): {}", describe(precheck.failure())));
    }

    diag::line("order", fmt::format("POST {} (order)", request.url));
    return detail::outcome_of(http_->send(request), request, OrderOutcome::Kind::Placed);
}

Result<OrderOutcome> DxTradeHandle::cancel_order(const Order& order) {
    HttpRequest request = cancel_request(order);
    request.headers = auth_headers();
    auto outcome = detail::outcome_of(http_->send(request), request, OrderOutcome::Kind::Cancelled);
    if (outcome && !outcome->order_id) outcome->order_id = order.orderId;
    return outcome;
}

Result<OrderOutcome> DxTradeHandle::close_position(const PositionCloseRequest& close) {
    HttpRequest request = close_request(close);
    request.headers = auth_headers();
    return detail::outcome_of(http_->send(request), request, OrderOutcome::Kind::Placed);
}

Result<std::string> DxTradeHandle::preview_order(const OrderRequest& order) {
    return detail::request_text(order_request(order));
}

Result<std::string> DxTradeHandle::preview_cancel(const Order& order) {
    return detail::request_text(cancel_request(order));
}

Result<std::string> DxTradeHandle::preview_close(const PositionCloseRequest& close) {
    return detail::request_text(close_request(close));
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(std::string_view text) {
    std::string url = fmt::format("{}/api/suggest?text={}", base_url_, encode_query_value(text));
    auto body = detail::answer_text(http_->send({"GET", url, auth_headers(), std::nullopt}));
    QUILLON_TRY(body);
    return detail::read_suggest_response(*body);
}

Result<Instrument> DxTradeHandle::get_instrument_info(std::string_view symbol) {
    std::string url = fmt::format("{}/api/instruments/info?symbol={}&timezoneOffset=-300&withExDividends=true",
                                  base_url_, encode_query_value(symbol));
    auto body = detail::answer_text(http_->send({"GET", url, auth_headers(), std::nullopt}));
    QUILLON_TRY(body);
    auto instrument = read_json<Instrument>(*body);
    if (!instrument) return detail::read_json_error(instrument.error().message());
    return std::move(*instrument);
}

BrokerCapabilities DxTradeHandle::capabilities() const {
    BrokerCapabilities caps;
    caps.quotes = true;
    caps.position_close = BrokerCapabilities::PositionClose::ByCloseOperation;
    caps.order_outcome_on_stream = true;
    caps.short_locates = true;
    caps.order_types = {"MARKET", "LIMIT"};
    caps.times_in_force = {"DAY", "GTC", "IOC"};
    caps.default_time_in_force = {{"MARKET", "DAY"}, {"LIMIT", "DAY"}};
    using Phase = BrokerCapabilities::OrderPhase;
    caps.order_statuses = {
        {"PENDING", Phase::Unsettled},  {"NEW", Phase::Unsettled},      {"SENT", Phase::Unsettled},
        {"ACCEPTED", Phase::Unsettled}, {"RECEIVED", Phase::Unsettled}, {"PLACING", Phase::Unsettled},
        {"WORKING", Phase::Working},    {"COMPLETED", Phase::Filled},   {"FILLED", Phase::Filled},
        {"REJECTED", Phase::Refused},   {"CANCELED", Phase::Ended},     {"CANCELLED", Phase::Ended},
        {"EXPIRED", Phase::Ended}};
    return caps;
}

Result<void> DxTradeHandle::switch_account(std::string_view account_id) {
    {
        std::lock_guard lock(cookies_mutex_);
        auto switched =
            auth::switch_account(*http_, base_url_, csrf_token_, account_id, cookies_, auth::SwitchFailure::Fail);
        QUILLON_TRY(switched);
    }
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
    std::optional<Error> first_failure;

    std::string instruments_url = base_url_ + "/api/instruments/subscribeInstrumentSymbols";
    std::string instruments_body = dump(nlohmann::json{{"instruments", symbols}});
    if (debug) diag::debug("instruments", fmt::format("PUT {} body={}", instruments_url, instruments_body));
    HttpResult instruments = http_->send({"PUT", instruments_url, auth_headers(), instruments_body});
    if (instruments.ok()) {
        if (debug)
            diag::debug("instruments",
                        fmt::format("subscribe response: {}",
                                    first_chars_by_lead_bytes(instruments.response().text_or_empty(), 500)));
    } else {
        if (debug) diag::debug("instruments", fmt::format("subscribe failed: {}", describe(instruments.failure())));
        first_failure = http_error(instruments.failure());
    }

    std::string quotes_url = base_url_ + "/api/marketdata";
    std::string quotes_body =
        dump(nlohmann::json{{"symbolsToAdd", symbols}, {"symbolsToRemove", nlohmann::json::array()}});
    if (debug) diag::debug("quotes", fmt::format("PUT {} body={}", quotes_url, quotes_body));
    HttpResult quotes = http_->send({"PUT", quotes_url, auth_headers(), quotes_body});
    if (quotes.ok()) {
        if (debug)
            diag::debug("quotes", fmt::format("marketdata subscribe response: {}",
                                              first_chars_by_lead_bytes(quotes.response().text_or_empty(), 500)));
    } else {
        if (debug) diag::debug("quotes", fmt::format("marketdata subscribe failed: {}", describe(quotes.failure())));
        if (!first_failure) first_failure = http_error(quotes.failure());
    }

    if (first_failure) return *first_failure;
    return {};
}

Result<void> DxTradeHandle::request_order_history(std::int64_t from, std::int64_t to) {
    const bool debug = diag::debug_on();
    std::string url = fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from, to);
    if (debug) diag::debug("orders", fmt::format("POST {}", url));
    HttpResult result = http_->send({"POST", url, auth_headers(), std::string()});
    if (result.ok()) {
        if (debug) diag::debug("orders", "historyToOrders request accepted");
        return {};
    }
    if (debug) diag::debug("orders", fmt::format("historyToOrders failed: {}", describe(result.failure())));
    return http_error(result.failure());
}

Result<void> DxTradeHandle::request_short_locate(std::string_view symbol, std::int64_t quantity) {
    const bool debug = diag::debug_on();
    std::string account = account_id().value_or("");
    std::string url = fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url_,
                                  encode_query_value(account), encode_query_value(symbol), quantity);
    if (debug) diag::debug("sls", fmt::format("POST {}", url));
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
    std::string url = fmt::format("{}/api/shortlocate/{}?accountId={}&locateId={}", base_url_, action,
                                  encode_query_value(account), encode_query_value(locate_id));
    if (debug) diag::debug("sls", fmt::format("POST {} ({})", url, action));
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
