// Push-body record readers: strict plain fields, object or positional array form, repeated keys rejected.
#include "dxtrade/records_read.h"

#include "internal/json_record.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "diag.h"

namespace quillon::dxtrade::detail {

namespace {

using json::Field;
using json::read_bool;
using json::read_f64;
using json::read_i64;
using json::read_record;
using json::read_text;
using json::Status;
using json::type_error;
using simdjson::dom::element_type;

// Push records come as objects or as arrays holding every field in order.
template <class R, std::size_t N>
Result<R> read_wire(Element value, std::string_view what, const std::array<Field<R>, N>& fields) {
    // The order of each reader's field table is part of the format: in the array form a value is
    // known only by its place, so moving a row changes which field it fills.
    return read_record(value, what, fields, json::ArrayForm::Accepted);
}
template <class R, std::size_t N>
Status read_wire_into(Element value, std::string_view what, const std::array<Field<R>, N>& fields, R& out) {
    return json::read_record_into(value, what, fields, out, json::ArrayForm::Accepted);
}

// A JSON array of strings; null is left to the caller.
Status read_text_list(std::string_view key, Element e, std::vector<std::string>& out) {
    simdjson::dom::array array;
    // A simdjson get() returns an error code that is true on failure, so the plain test here is
    // the failing branch; further down a leading `!` marks success.
    if (e.get_array().get(array)) return type_error(key, "a sequence of strings", e);
    out.clear();
    out.reserve(array.size());
    for (Element item : array) {
        std::string_view s;
        if (item.get_string().get(s)) return type_error(key, "a string", item);
        out.emplace_back(s);
    }
    return {};
}

Status read_opt_text_list(std::string_view key, Element e, std::optional<std::vector<std::string>>& out) {
    if (e.is_null()) return {};
    // Built aside, so that a bad element leaves `out` unset instead of holding half a list.
    std::vector<std::string> list;
    QUILLON_TRY(read_text_list(key, e, list));
    out = std::move(list);
    return {};
}

// A list that defaults to empty when its key is missing but must not be null.
Status read_required_text_list(std::string_view key, Element e, std::vector<std::string>& out) {
    if (e.is_null()) return type_error(key, "a sequence", e);
    return read_text_list(key, e, out);
}

// A figure: a number, or a text that is one whole number (blanks around it allowed); none otherwise.
std::optional<double> figure_of(Element e) {
    double d;
    if (!e.get_double().get(d)) return d;
    std::string_view text;
    if (e.get_string().get(text)) return std::nullopt;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // from_chars accepts a leading minus but no plus, so one plus is dropped first: " +12.5 " is
    // trimmed to "+12.5" and read as 12.5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, d);
    // `ec` is tested first because `d` is not set when parsing fails. `at != end` refuses text
    // with a tail, such as "12.5 USD", and isfinite refuses "inf" and "nan", which from_chars
    // parses.
    if (ec != std::errc() || at != end || text.empty() || !std::isfinite(d)) return std::nullopt;
    return d;
}

void debug_dropped(std::string_view what, std::string_view key, Element e) {
    if (diag::debug_on())
        diag::debug(
            "ws", fmt::format("{} figure `{}` is not a number and is left out: {}", what, key, json::compact_text(e)));
}

// The figures of an object read by name into `named` (name, field) pairs; the rest of the numbers
// go to `others` when given. Repeated keys: the later one counts.
template <class R, std::size_t N>
Status read_figures(Element value, std::string_view what, R& out,
                    const std::array<std::pair<std::string_view, std::optional<double> R::*>, N>& named,
                    std::optional<std::map<std::string, double>>* others) {
    simdjson::dom::object object;
    if (value.get_object().get(object)) return type_error(what, "a map", value);
    for (auto field : object) {
        const std::string_view key = field.key;
        auto known = std::find_if(named.begin(), named.end(), [&](const auto& n) { return n.first == key; });
        // Without `others` an unknown name is passed over before its value is looked at, so it is
        // neither parsed nor logged.
        if (known == named.end() && !others) continue;
        // Null counts as no figure and does not undo an earlier one: "equity" given as 5 and then
        // as null stays 5.
        if (field.value.is_null()) continue;
        std::optional<double> figure = figure_of(field.value);
        if (!figure) {
            // Texts that are no numbers under other names (a currency, a label) are no figures.
            if (known != named.end() || !field.value.is_string()) debug_dropped(what, key, field.value);
            continue;
        }
        if (known != named.end()) {
            out.*(known->second) = figure;
        } else {
            if (!*others) others->emplace();
            (**others)[std::string(key)] = *figure;
        }
    }
    return {};
}

Result<AccountMetrics> read_metrics(Element value) {
    using M = AccountMetrics;
    // The size is written out and must match the rows: a larger one would add rows with an empty
    // name and a null member pointer. Rows are found by name, so their order is free, unlike in
    // the field tables below.
    static constexpr std::array<std::pair<std::string_view, std::optional<double> M::*>, 13> kNamed{{
        {"availableFunds", &M::availableFunds},
        {"openPl", &M::openPl},
        {"equity", &M::equity},
        {"initialMargin", &M::initialMargin},
        {"maintenanceMargin", &M::maintenanceMargin},
        {"netLiquidation", &M::netLiquidation},
        {"cashWithoutLoan", &M::cashWithoutLoan},
        {"stockBuyingPower", &M::stockBuyingPower},
        {"settledFunds", &M::settledFunds},
        {"dayClosedPl", &M::dayClosedPl},
        {"dayNetPl", &M::dayNetPl},
        {"dayOpenPl", &M::dayOpenPl},
        {"cashBalance", &M::cashBalance},
    }};
    M out;
    // Only a value that is not an object fails here; a bad figure costs just itself. {"equity":
    // "1000.5", "currency": "USD", "x": 3} gives equity 1000.5 and otherFigures {x: 3}, and the
    // currency is passed over without a debug line.
    QUILLON_TRY(read_figures(value, "allMetrics", out, kNamed, &out.otherFigures));
    return out;
}

// A text member of an object; none when missing or of another kind.
std::optional<std::string> text_member(simdjson::dom::object object, std::string_view key) {
    Element e;
    // at_key gives the first member of that name, so with repeated keys the first counts here,
    // while read_figures lets the later one win.
    if (object.at_key(key).get(e)) return std::nullopt;
    std::string_view s;
    if (!e.get_string().get(s)) return std::string(s);
    return json::string_or_number(e);
}

}  // namespace

Result<std::vector<PositionFigures>> read_position_metrics_body(Element value) {
    using F = PositionFigures;
    static constexpr std::array<std::pair<std::string_view, std::optional<double> F::*>, 3> kNamed{{
        {"openPl", &F::openPl},
        {"marketValue", &F::marketValue},
        {"margin", &F::margin},
    }};
    simdjson::dom::array array;
    // The body itself must be an array, or the read fails as a whole; inside it, an element that
    // cannot be used is skipped and the rest is still read.
    if (value.get_array().get(array)) return Error::json("invalid type: expected a sequence of position metrics");
    std::vector<F> out;
    for (Element item : array) {
        simdjson::dom::object object;
        if (item.get_object().get(object)) continue;
        auto code = text_member(object, "positionCode");
        // The code is what SnapshotArrivals::events_of matches to a position, so figures without
        // one could not be placed.
        if (!code || code->empty()) continue;
        F figures;
        figures.position_code = std::move(*code);
        // No map is given for other names, since PositionFigures has no place for them. The item
        // is known to be an object by now, the one thing read_figures can fail on.
        QUILLON_TRY(read_figures(item, "POSITION_METRICS", figures, kNamed, nullptr));
        out.push_back(std::move(figures));
    }
    return out;
}

Result<std::vector<OrderNote>> read_message_body(Element value) {
    simdjson::dom::array array;
    if (value.get_array().get(array)) return Error::json("invalid type: expected a sequence of messages");
    std::vector<OrderNote> out;
    for (Element item : array) {
        simdjson::dom::object entry;
        if (item.get_object().get(entry)) continue;
        if (text_member(entry, "messageType").value_or("") != "ORDER") continue;
        simdjson::dom::object params;
        if (entry.at_key("parametersTO").get_object().get(params)) continue;
        OrderNote note;
        note.order_id = text_member(params, "orderKey").value_or("");
        if (note.order_id.empty()) continue;
        note.status = text_member(params, "orderStatus");
        simdjson::dom::object reject;
        // A missing, null or otherwise shaped rejectReason leaves the reason unset, and the note
        // still goes out with its status.
        if (!params.at_key("rejectReason").get_object().get(reject)) {
            std::string reason = text_member(reject, "key").value_or("");
            simdjson::dom::array parameters;
            if (!reject.at_key("parameters").get_array().get(parameters)) {
                std::string joined;
                for (Element p : parameters) {
                    auto text = json::string_or_number(p);
                    if (!text) continue;
                    if (!joined.empty()) joined += ", ";
                    joined += *text;
                }
                // Key "K" with parameters "A" and "B" gives "K: A, B"; without a key it is "A, B",
                // and without usable parameters just "K".
                if (!joined.empty()) reason = reason.empty() ? joined : reason + ": " + joined;
            }
            // An empty text stays unset: events_of skips notes without a reason, so a known reason
            // is not overwritten with nothing.
            if (!reason.empty()) note.reason = std::move(reason);
        }
        out.push_back(std::move(note));
    }
    return out;
}

Result<DxTradeAccount> read_account(Element value) {
    using R = DxTradeAccount;
    // Function-local static: the table is built once, on the first call, and shared by later ones.
    // The closing `true` of the "id" row makes that key required.
    static const std::array fields{
        Field<R>{"id",
                 [](R& r, Element e) -> Status {
                     // Copied into a Json of its own because a simdjson element only points into
                     // the parsed document; null is copied like other values, so a null id passes.
                     r.id = json::to_json(e);
                     return {};
                 },
                 true},
        QUILLON_JSON_FIELD(R, accountCode, read_text),
        QUILLON_JSON_FIELD(R, paperMoney, read_bool),
        QUILLON_JSON_FIELD(R, cashType, read_text),
        QUILLON_JSON_FIELD(R, tradeAssetTypes, read_opt_text_list),
        QUILLON_JSON_FIELD(R, currency, read_text),
    };
    return read_wire(value, "DxTradeAccount", fields);
}

Result<AccountsBody> read_accounts_body(Element value) {
    using R = AccountsBody;
    static const std::array fields{
        Field<R>{"currentAccount",
                 [](R& r, Element e) -> Status {
                     // Null is treated like a missing key: the account stays unset. An account
                     // that is there but malformed fails the whole body.
                     if (e.is_null()) return {};
                     QUILLON_ASSIGN_OR_RETURN(r.currentAccount, read_account(e));
                     return {};
                 }},
        Field<R>{"availableAccounts",
                 [](R& r, Element e) -> Status {
                     // Runs only when the key is present, so a missing list stays empty, whereas
                     // null lands here and is an error.
                     if (!e.is_array()) return type_error("availableAccounts", "a sequence of accounts", e);
                     QUILLON_ASSIGN_OR_RETURN(r.availableAccounts, json::read_list<DxTradeAccount>(e, read_account));
                     return {};
                 }},
    };
    return read_wire(value, "AccountsBody", fields);
}

Result<AccountMetricsBody> read_account_metrics_body(Element value) {
    using R = AccountMetricsBody;
    static const std::array fields{
        Field<R>{"allMetrics",
                 [](R& r, Element e) -> Status {
                     // Null leaves allMetrics unset, which differs from an empty object: that one
                     // gives a set record with no figures.
                     if (e.is_null()) return {};
                     QUILLON_ASSIGN_OR_RETURN(r.allMetrics, read_metrics(e));
                     return {};
                 }},
    };
    return read_wire(value, "AccountMetricsBody", fields);
}

Result<ShortLocateDestinationsBody> read_destinations_body(Element value) {
    using R = ShortLocateDestinationsBody;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, destinationCodes, read_required_text_list),
    };
    return read_wire(value, "ShortLocateDestinationsBody", fields);
}

Status read_quote_into(Element value, QuoteWire& out) {
    using R = QuoteWire;
    // As an array, ["X", 1.5, 1.6, 1.55, 1700000000000] fills symbol, bid, ask, markPrice and date
    // in that order. These prices go through the strict readers, not through figure_of.
    static const std::array fields{
        QUILLON_JSON_FIELD(R, symbol, read_text), QUILLON_JSON_FIELD(R, bid, read_f64),
        QUILLON_JSON_FIELD(R, ask, read_f64),     QUILLON_JSON_FIELD(R, markPrice, read_f64),
        QUILLON_JSON_FIELD(R, date, read_i64),
    };
    return read_wire_into(value, "QuoteWire", fields, out);
}

Status read_trade_into(Element value, TradeWire& out) {
    using R = TradeWire;
    // Four whole-number fields follow one another, so two rows swapped by mistake would still read
    // arrays without an error, just into the wrong fields.
    static const std::array fields{
        QUILLON_JSON_FIELD(R, symbol, read_text), QUILLON_JSON_FIELD(R, last, read_f64),
        QUILLON_JSON_FIELD(R, volume, read_i64),  QUILLON_JSON_FIELD(R, quantity, read_i64),
        QUILLON_JSON_FIELD(R, time, read_i64),    QUILLON_JSON_FIELD(R, lastDirection, read_i64),
    };
    return read_wire_into(value, "TradeWire", fields, out);
}

Result<SummaryWire> read_summary(Element value) {
    using R = SummaryWire;
    static const std::array fields{
        QUILLON_JSON_FIELD(R, symbol, read_text),       QUILLON_JSON_FIELD(R, dayHigh, read_f64),
        QUILLON_JSON_FIELD(R, dayLow, read_f64),        QUILLON_JSON_FIELD(R, dayOpen, read_f64),
        QUILLON_JSON_FIELD(R, dayClosePrice, read_f64), QUILLON_JSON_FIELD(R, prevDayClose, read_f64),
        QUILLON_JSON_FIELD(R, openInterest, read_i64),  QUILLON_JSON_FIELD(R, quantity, read_i64),
    };
    return read_wire(value, "SummaryWire", fields);
}

Result<ShortLocateUpdateBody> read_short_locate_body(Element value) {
    using R = ShortLocateUpdateBody;
    // One table serves the bodies of four message types. No row is marked required, so an object
    // may carry just the keys its own type uses; the array form has to follow this order.
    static const std::array fields{
        QUILLON_JSON_FIELD(R, id, read_text),
        QUILLON_JSON_FIELD(R, requestId, read_text),
        QUILLON_JSON_FIELD(R, symbol, read_text),
        QUILLON_JSON_FIELD(R, requestedQuantity, read_i64),
        QUILLON_JSON_FIELD(R, quantity, read_i64),
        QUILLON_JSON_FIELD(R, destination, read_text),
        QUILLON_JSON_FIELD(R, status, read_text),
        QUILLON_JSON_FIELD(R, availableQuantity, read_i64),
        QUILLON_JSON_FIELD(R, rate, read_f64),
        QUILLON_JSON_FIELD(R, ratePerShare, read_f64),
        QUILLON_JSON_FIELD(R, totalCost, read_f64),
        QUILLON_JSON_FIELD(R, expiresAt, read_text),
        QUILLON_JSON_FIELD(R, expirationTime, read_i64),
        QUILLON_JSON_FIELD(R, createdTime, read_i64),
        QUILLON_JSON_FIELD(R, message, read_text),
    };
    return read_wire(value, "ShortLocateUpdateBody", fields);
}

}  // namespace quillon::dxtrade::detail
