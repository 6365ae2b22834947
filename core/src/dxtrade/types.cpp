// Push message decoding: envelope reading, the per-type body branches and their normalization.
#include "dxtrade/types.h"

#include <fmt/format.h>

#include "diag.h"
#include "dxtrade/records_read.h"
#include "internal/json_reader.h"
#include "internal/json_record.h"

namespace quillon::dxtrade {

namespace {

using json::Element;
using simdjson::dom::element_type;

// Parsers of their own so that decoding never invalidates values a caller holds from json::parse.
simdjson::dom::parser& envelope_parser() {
    // One parser per thread, so no lock is needed. Values read from it point into its buffers and
    // end with the next parse on the same thread.
    thread_local simdjson::dom::parser parser;
    return parser;
}
// Used by into_message alone, for the source text and for the body text, so values read through
// envelope_parser stay valid meanwhile.
simdjson::dom::parser& body_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

// A body to decode: the parsed value (absent for a missing or null body) and, when decoding from a
// WsEnvelope, the original raw value to hand back unchanged if the message ends Unhandled.
struct Body {
    // Views the parser's buffers, so the body must be decoded before that parser is used again.
    std::optional<Element> value;
    // Not owned: it points at the envelope's body, which must outlive the decoding.
    Json* original = nullptr;

    // Moves the original out, so it may be called once and nothing may read the body afterwards.
    // Without an original the value is rebuilt from the parsed one, and a missing body gives JSON
    // null.
    Json take() {
        if (original) return std::move(*original);
        return value ? json::to_json(*value) : Json();
    }
    std::string text() const {
        if (original) {
            auto text = dump_json_strict(*original);
            return text ? std::move(*text) : std::string();
        }
        return value ? json::compact_text(*value) : std::string("null");
    }
};

// A "[ws]" line, formatted only while debug lines are on.
template <class... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
    // The arguments are evaluated by the caller even while debug lines are off, which is why
    // callers that pass a whole body's text check debug_on themselves first.
    if (diag::debug_on()) diag::debug("ws", fmt::format(format, std::forward<Args>(args)...));
}

// The way out for a body that cannot be used: decoding gives a message and not an error, so one
// malformed body does not fail its caller. It empties body, so it has to be the last use of it.
DxTradeMessage unhandled(std::string_view type, Body& body) {
    return DxTradeMessage::Unhandled{std::string(type), body.take()};
}

std::string_view kind_of(const std::optional<Element>& value) {
    if (!value) return "null";
    switch (value->type()) {
        case element_type::ARRAY: return "sequence";
        case element_type::OBJECT: return "map";
        case element_type::STRING: return "string";
        case element_type::BOOL: return "boolean";
        case element_type::NULL_VALUE: return "null";
        // Integers and floating-point values share one name.
        default: return "number";
    }
}

Error not_a_list(const std::optional<Element>& value) {
    return Error::json(fmt::format("invalid type: {}, expected a sequence", kind_of(value)));
}

// A missing or null body is an error here too; a list without records has to come as [].
template <class T, class Read>
Result<std::vector<T>> read_list_body(const Body& body, Read read) {
    if (!body.value || !body.value->is_array()) return not_a_list(body.value);
    return json::read_list<T>(*body.value, read);
}

// A quote or trade list read element by element straight into price records (see to_price); the
// first element that fails to read fails the list.
template <class Wire>
Result<std::vector<PriceQuote>> read_price_list(const Body& body, Result<void> (*read_into)(Element, Wire&)) {
    if (!body.value || !body.value->is_array()) return not_a_list(body.value);
    // The unchecked access relies on the is_array test above.
    const simdjson::dom::array array = body.value->get_array().value_unsafe();
    std::vector<PriceQuote> out;
    // Only an upper estimate: elements without a symbol add nothing to the list.
    out.reserve(array.size());
    for (Element item : array) {
        // A fresh record for each element, so a field absent from one quote cannot keep the value
        // of the quote before it.
        Wire wire;
        QUILLON_TRY(read_into(item, wire));
        if (auto price = to_price(std::move(wire))) out.push_back(std::move(*price));
    }
    return out;
}

// Rejects only an absent body, which includes an explicit null since present drops it; a body of
// the wrong kind is left for the given reader to refuse.
template <class T>
Result<T> read_record_body(const Body& body, Result<T> (*read)(Element)) {
    if (!body.value) return Error::json("invalid type: null, expected a map or a sequence");
    return read(*body.value);
}

bool is_short_locate_type(std::string_view type) {
    return type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" || type == "SHORT_LOCATE_STATUS" ||
           type == "SHORT_LOCATE_REQUEST";
}

// The branch table: one message from a type, the account id text and the body.
DxTradeMessage decode(std::string_view type, std::string account_id, Body body) {
    // Types are compared exactly, case included, and one that matches no branch ends as Unhandled
    // at the bottom. In each branch the failure path must use the body before anything moves from
    // it, since Unhandled hands it back.
    if (type == "ACCOUNTS") {
        auto r = read_record_body(body, detail::read_accounts_body);
        if (!r) {
            debug_line("Failed to parse ACCOUNTS body: {}", r.error().message());
            return unhandled(type, body);
        }
        return DxTradeMessage::Accounts{std::move(r->availableAccounts), std::move(r->currentAccount)};
    }
    if (type == "ACCOUNT_SWITCHED") {
        // This branch cannot fail: a body that is no object, or has no accountId string, gives an
        // empty id. The id comes from the body, not from the envelope's accountId.
        std::string id;
        if (body.value && body.value->is_object()) {
            std::string_view s;
            // get returns an error code, where zero means success, hence the negation.
            if (!(*body.value)["accountId"].get_string().get(s)) id = std::string(s);
        }
        debug_line("ACCOUNT_SWITCHED to {}", id);
        return DxTradeMessage::AccountSwitched{std::move(id)};
    }
    if (type == "ACCOUNT_METRICS") {
        auto r = read_record_body(body, detail::read_account_metrics_body);
        if (!r) {
            debug_line("Failed to parse ACCOUNT_METRICS body: {}", r.error().message());
            return unhandled(type, body);
        }
        // A body that reads well but holds no allMetrics is Unhandled as well, without a debug
        // line.
        if (!r->allMetrics) return unhandled(type, body);
        return DxTradeMessage::AccountMetrics{std::move(*r->allMetrics), std::move(account_id)};
    }
    if (type == "ORDERS") {
        // The raw body text is only built when it will be written.
        if (diag::debug_on()) debug_line("ORDERS raw body: {}", body.text());
        auto r = read_list_body<Order>(body, json::read_order_into);
        if (!r) {
            debug_line("Failed to parse ORDERS body: {}", r.error().message());
            return unhandled(type, body);
        }
        // Has to run before the return below, which moves account_id away.
        for (Order& order : *r) normalize_order(order, account_id);
        return DxTradeMessage::Orders{std::move(account_id), std::move(*r)};
    }
    if (type == "POSITIONS") {
        if (diag::debug_on()) debug_line("POSITIONS raw body: {}", body.text());
        auto r = read_list_body<Position>(body, json::read_position_into);
        if (!r) {
            debug_line("Failed to parse POSITIONS body: {}", r.error().message());
            return unhandled(type, body);
        }
        // An empty list still makes a message: SnapshotArrivals counts it as the arrival of the
        // positions.
        return DxTradeMessage::Positions{std::move(account_id), std::move(*r)};
    }
    if (type == "QUOTE") {
        auto r = read_price_list(body, detail::read_quote_into);
        if (!r) {
            debug_line("Failed to parse QUOTE body: {}", r.error().message());
            return unhandled(type, body);
        }
        return DxTradeMessage::Quotes{std::move(*r)};
    }
    if (type == "TRADE") {
        auto r = read_price_list(body, detail::read_trade_into);
        if (!r) {
            debug_line("Failed to parse TRADE body: {}", r.error().message());
            return unhandled(type, body);
        }
        return DxTradeMessage::Trades{std::move(*r)};
    }
    if (type == "SUMMARY") {
        // Decoded only to reject malformed bodies; summaries carry nothing the state keeps.
        auto r = read_list_body<SummaryWire>(body, detail::read_summary);
        if (!r) {
            debug_line("Failed to parse SUMMARY body: {}", r.error().message());
            return unhandled(type, body);
        }
        return DxTradeMessage::Summaries{};
    }
    if (type == "SHORT_LOCATE_DESTINATIONS") {
        auto r = read_record_body(body, detail::read_destinations_body);
        if (!r) {
            debug_line("Failed to parse SHORT_LOCATE_DESTINATIONS body: {}", r.error().message());
            return unhandled(type, body);
        }
        return DxTradeMessage::ShortLocateDestinations{std::move(r->destinationCodes)};
    }
    // The four types share one reader and one result, so the message no longer tells which of them
    // came; the body's own status decides the request's state.
    if (is_short_locate_type(type)) {
        if (diag::debug_on()) debug_line("{} raw body: {}", type, body.text());
        auto r = read_record_body(body, detail::read_short_locate_body);
        if (!r) {
            debug_line("Failed to parse {} body: {}", type, r.error().message());
            return unhandled(type, body);
        }
        // Fails only for a body with neither id nor requestId. The fields were moved out of r by
        // then, but Unhandled takes the untouched body.
        auto request = to_short_locate_request(std::move(*r));
        if (!request) {
            debug_line("Failed to convert {} body to ShortLocateRequest", type);
            return unhandled(type, body);
        }
        return DxTradeMessage::ShortLocateUpdate{std::move(*request)};
    }
    if (type == "POSITION_METRICS") {
        auto r = read_record_body(body, detail::read_position_metrics_body);
        if (!r) {
            debug_line("Failed to parse POSITION_METRICS body: {}", r.error().message());
            return unhandled(type, body);
        }
        return DxTradeMessage::PositionMetrics{std::move(account_id), std::move(*r)};
    }
    if (type == "MESSAGE") {
        auto r = read_record_body(body, detail::read_message_body);
        if (!r) {
            debug_line("Failed to parse MESSAGE body: {}", r.error().message());
            return unhandled(type, body);
        }
        return DxTradeMessage::OrderNotes{std::move(account_id), std::move(*r)};
    }
    if (type == "INSTRUMENTS") {
        auto r = read_list_body<Instrument>(body, json::read_instrument);
        if (!r) {
            debug_line("Failed to parse INSTRUMENTS body: {}", r.error().message());
            return unhandled(type, body);
        }
        return DxTradeMessage::Instruments{std::move(*r)};
    }
    return unhandled(type, body);
}

// Makes an explicit null body the same as a missing one, so the readers have one case to handle.
std::optional<Element> present(Element e) {
    if (e.is_null()) return std::nullopt;
    return e;
}

// The envelope's members as parsed values; `account_id` and `body` absent when missing.
struct ParsedEnvelope {
    // Like the two values below, a view into the parser's buffers, valid until its next parse.
    // Whoever keeps it longer must copy it, as parse_envelope does.
    std::string_view msg_type;
    std::optional<Element> account_id;
    std::optional<Element> body;
};

Result<ParsedEnvelope> read_envelope(simdjson::dom::parser& parser, std::string_view text) {
    Element root;
    // A non-zero code means failure, so the branch is taken for text that is not valid JSON.
    if (auto err = json::parse_into(parser, text, root)) {
        return Error::json(simdjson::error_message(err));
    }
    simdjson::dom::object obj;
    if (root.get_object().get(obj)) return Error::json("invalid type: expected an envelope object");
    ParsedEnvelope out;
    bool seen_type = false, seen_account = false, seen_body = false;
    // The key is matched once, by length first and then in place.
    const auto is = [](std::string_view key, std::string_view name) {
        return key.size() == name.size() && json::same_bytes(key.data(), name.data(), name.size());
    };
    for (auto field : obj) {
        const std::string_view key = field.key;
        const bool type = is(key, "type");
        const bool account = !type && is(key, "accountId");
        const bool body = !type && !account && is(key, "body");
        bool* seen = type ? &seen_type : account ? &seen_account : body ? &seen_body : nullptr;
        if (!seen) continue;  // other keys are ignored
        // Walking the fields shows a repeated key, where a lookup by name would quietly take one
        // of them. {"type":"A","type":"B"} fails with "duplicate field `type`"; repeats of ignored
        // keys do no harm.
        if (*seen) return Error::json(fmt::format("duplicate field `{}`", key));
        *seen = true;
        if (type) {
            if (field.value.get_string().get(out.msg_type))
                return Error::json("invalid type for field `type`: expected a string");
        } else if (account) {
            out.account_id = field.value;
        } else {
            out.body = field.value;
        }
    }
    // Only the type is required; accountId and body may both be missing.
    if (!seen_type) return Error::json("missing field `type`");
    return out;
}

// A missing value, or one that string_or_number gives no text for, becomes an empty id, which
// normalize_order treats as no account.
std::string element_to_string(const std::optional<Element>& value) {
    if (!value) return {};
    return json::string_or_number(*value).value_or(std::string());
}

std::string iso_or_empty(std::optional<std::int64_t> ms) { return ms ? epoch_ms_to_iso(*ms) : std::string(); }

// The smallest key of an object, absent for an empty object or another kind of value. Canonical text
// keeps its keys in ascending byte order, so the first key is the smallest: it is read from the text
// as is unless it holds an escape, which takes the JSON reader to undo.
std::optional<std::string> smallest_key(const RawJson& value) {
    const std::string& text = value.text();
    if (text.starts_with("{\"")) {
        // Stops at the closing quote or at a backslash, whichever is first. For
        // {"AAPL":1,"MSFT":2} end is 6 and the key is the 4 characters from index 2, "AAPL"; a
        // backslash first means an escape and leads to the full parse below.
        const std::size_t end = text.find_first_of("\"\\", 2);
        if (end != std::string::npos && text[end] == '"') return text.substr(2, end - 2);
    }
    // Also settles the empty object and other kinds of value, which do not start with a brace and
    // a quote: they end as absent.
    auto parsed = parse_json(text);
    if (parsed && parsed->is_object() && !parsed->empty()) return parsed->begin().key();
    return std::nullopt;
}

}  // namespace

// Strings come back without quotes and null as empty text, so "A1" gives A1 and 42 gives 42.
// Fractions, booleans, lists and objects come back as their JSON text.
std::string value_to_string(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        default: return dump_json(value);
    }
}

Result<WsEnvelope> parse_envelope(std::string_view text) {
    auto parsed = read_envelope(envelope_parser(), text);
    QUILLON_TRY(parsed);
    WsEnvelope envelope;
    envelope.msg_type = std::string(parsed->msg_type);
    if (parsed->account_id) envelope.account_id = json::to_json(*parsed->account_id);
    if (parsed->body) envelope.body = json::to_json(*parsed->body);
    // The text is kept so that into_message can decode from it directly, without first writing the
    // body back to JSON.
    envelope.source = std::string(text);
    return envelope;
}

// The short way from text to message: the body is decoded in place from the parser's buffers, and
// a Json value is built for it only if it ends Unhandled. The message has to be complete before
// the next envelope is parsed on this thread.
Result<DxTradeMessage> decode_envelope(std::string_view text) {
    auto parsed = read_envelope(envelope_parser(), text);
    QUILLON_TRY(parsed);
    if (diag::debug_on())
        debug_line("Got message type={} accountId={}", parsed->msg_type,
                   parsed->account_id ? json::compact_text(*parsed->account_id) : std::string("null"));
    Body body{parsed->body ? present(*parsed->body) : std::nullopt, nullptr};
    return decode(parsed->msg_type, element_to_string(parsed->account_id), body);
}

DxTradeMessage WsEnvelope::into_message() && {
    std::string account_id_text = value_to_string(account_id);
    // From here on the envelope's body belongs to the decoding: an Unhandled result moves it out,
    // which is why this method consumes the envelope.
    Body decoded{std::nullopt, &body};
    // While source is set, the fields are read from it and not from the body member, yet Unhandled
    // returns the member, so the two have to agree. The type and the account id are taken from the
    // envelope's own members. Source text that does not read falls through to the body member.
    if (!source.empty()) {
        if (auto parsed = read_envelope(body_parser(), source)) {
            if (parsed->body) decoded.value = present(*parsed->body);
            return decode(msg_type, std::move(account_id_text), decoded);
        }
    }
    // A null body skips this and is decoded as absent.
    if (!body.is_null()) {
        // Decode from the compact text of the raw value so both entry points share one set of readers.
        auto text = dump_json_strict(body);
        if (!text) {
            // Text that is not valid UTF-8 cannot be a JSON body; report it as undecodable.
            debug_line("Failed to parse {} body: {}", msg_type, "invalid UTF-8 text");
            return DxTradeMessage::Unhandled{std::move(msg_type), std::move(body)};
        }
        Element value;
        if (json::parse_into(body_parser(), *text, value)) {
            return DxTradeMessage::Unhandled{std::move(msg_type), std::move(body)};
        }
        // The value may outlive text: the parser holds what it read in its own buffers until its
        // next parse.
        decoded.value = value;
    }
    return decode(msg_type, std::move(account_id_text), decoded);
}

// Fills only fields that are absent and never overwrites what the terminal sent, so a second run
// with the same account changes nothing.
void normalize_order(Order& order, std::string_view account_id) {
    if (!order.account && !account_id.empty()) order.account = std::string(account_id);
    // An order may name several instruments; taking the smallest key gives the same name for the
    // same set each time.
    if (!order.instrument && order.instruments) order.instrument = smallest_key(*order.instruments);
    // The sign stands for the side: -2 is a SELL, while 2 and also 0 are a BUY.
    if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
    if (!order.tif) order.tif = order.timeInForce;
    // The model keeps an order that ended apart from the working ones.
    if (!order.finalStatus && order.status) {
        // PARTIALLY_FILLED is not in the list, as such an order still works. Any other status
        // leaves finalStatus absent rather than false.
        static constexpr std::string_view kEnded[] = {"COMPLETED", "FILLED",    "REJECTED",
                                                      "CANCELED",  "CANCELLED", "EXPIRED"};
        for (std::string_view ended : kEnded)
            if (*order.status == ended) order.finalStatus = true;
    }
    if (!order.issueTime && order.createdTime) order.issueTime = epoch_ms_to_iso(*order.createdTime);
    if (!order.transactionTime) {
        // A fill's time is preferred to that of the last change; with neither, the field stays
        // absent.
        if (order.lastFillTime) {
            order.transactionTime = epoch_ms_to_iso(*order.lastFillTime);
        } else if (order.modifiedTime) {
            order.transactionTime = epoch_ms_to_iso(*order.modifiedTime);
        }
    }
}

std::optional<PriceQuote> to_price(QuoteWire&& quote) {
    // Without a symbol the price belongs to nothing, so the caller leaves it out of the list
    // without failing the rest.
    if (!quote.symbol) return std::nullopt;
    return PriceQuote{std::move(*quote.symbol), quote.bid, quote.ask, quote.markPrice, quote.date};
}

std::optional<PriceQuote> to_price(TradeWire&& trade) {
    if (!trade.symbol) return std::nullopt;
    // A trade has no bid or ask, so both stay absent, and its last price goes where a quote has
    // its mark price.
    return PriceQuote{std::move(*trade.symbol), std::nullopt, std::nullopt, trade.last, trade.time};
}

// Matched exactly, so "REJECTED_BY_USER" is Declined but "REJECTED" is Failed. A missing status
// counts as Pending.
ShortLocateStatus short_locate_status(const std::optional<std::string>& status) {
    if (!status) return ShortLocateStatus::Pending;
    const std::string& s = *status;
    if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") return ShortLocateStatus::Quoted;
    if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") return ShortLocateStatus::Accepted;
    if (s == "DECLINED" || s == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
    if (s == "EXPIRED" || s == "TIMEOUT") return ShortLocateStatus::Expired;
    if (s == "FAILED" || s == "REJECTED" || s == "ERROR") return ShortLocateStatus::Failed;
    return ShortLocateStatus::Pending;  // "PENDING", "SUBMITTED", "PROCESSING" and anything unknown
}

std::optional<ShortLocateRequest> to_short_locate_request(ShortLocateUpdateBody body,
                                                          std::chrono::system_clock::time_point now) {
    ShortLocateRequest out;
    if (body.id) {
        out.id = std::move(*body.id);
    } else if (body.requestId) {
        out.id = std::move(*body.requestId);
    } else {
        // Without an id, later updates could not be matched to the request, so none is made.
        return std::nullopt;
    }
    out.symbol = std::move(body.symbol).value_or(std::string());
    out.destination = std::move(body.destination).value_or(std::string());
    out.quantity = body.requestedQuantity ? *body.requestedQuantity : body.quantity.value_or(0);
    out.status = short_locate_status(body.status);
    // Any one of these three makes a quote; a total cost or an expiry alone does not.
    if (body.availableQuantity || body.rate || body.ratePerShare) {
        ShortLocateQuote quote;
        quote.rate = body.ratePerShare ? *body.ratePerShare : body.rate.value_or(0.0);
        // Without an available quantity the requested one is assumed. For 500 requested at 0.02
        // per share and no total given, the cost below is 500 * 0.02 = 10.
        quote.availableQuantity = body.availableQuantity.value_or(out.quantity);
        quote.totalCost = body.totalCost ? *body.totalCost : static_cast<double>(quote.availableQuantity) * quote.rate;
        // Text is taken as it came, milliseconds are converted, and with neither the expiry is
        // empty.
        quote.expiresAt = body.expiresAt ? std::move(*body.expiresAt) : iso_or_empty(body.expirationTime);
        out.quote = std::move(quote);
    }
    if (body.createdTime) {
        out.createdAt = epoch_ms_to_iso(*body.createdTime);
    } else {
        // The caller's now stands in for a missing creation time, so createdAt can differ between
        // two updates of one request.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        out.createdAt = epoch_ms_to_iso(ms);
    }
    return out;
}

}  // namespace quillon::dxtrade
