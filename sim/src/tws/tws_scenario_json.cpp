/*
 * Turns a JSON description of a simulated TWS into a TwsScenario, strictly enough that a misspelt
 * key fails the load instead of being dropped. The two scenario_from_json entry points hand a JSON
 * value to scenario(), which builds the result top down and calls contract(), order() and faults()
 * for nested parts. Each of these first checks the keys with only_keys, then copies values with
 * get over a struct that already holds its defaults, so an absent key keeps the default. Problems
 * travel as exceptions up to the entry points, which turn them into the error text of a
 * ScenarioLoad.
 */
#include "tws/tws_scenario_json.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quillon::sim::tws {

namespace {

using nlohmann::json;

// Carries a message that starts with the place in the JSON, such as
// "open_orders[0].fills[1].quantity: expected more than 0". It must stay derived from
// std::exception, since that is what the entry points catch.
struct BadScenario : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Rejects a value that is not an object, null included, and any key outside the list. The list and
// the get calls after it have to change together: a field read but not listed makes the load fail
// as soon as somebody uses it, and a field listed but not read is accepted and then ignored.
void only_keys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
    if (!j.is_object()) throw BadScenario(where + ": expected an object");
    for (const auto& [k, v] : j.items()) {
        bool known = false;
        for (const char* key : keys) known = known || k == key;
        if (!known) throw BadScenario(where + ": unknown key \"" + k + "\"");
    }
}

// Leaves out untouched when the key is absent or null, so the caller's default survives. A present
// value replaces the old one as a whole: managed_accounts of ["A"] yields just A, not A added to
// the default account. A value of the wrong JSON type throws nlohmann's own exception rather than
// BadScenario.
template <class T>
void get(const json& j, const char* key, T& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

// Overload resolution prefers this one for optionals, as the more specialized template. It reads
// the inner T, so absent and null both leave the optional as it was, while an explicit 0 sets it
// to 0; lmt_price depends on that difference.
template <class T>
void get(const json& j, const char* key, std::optional<T>& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<T>();
}

// The where argument is the path of this object, used only in error messages. An empty object is
// valid and gives the struct's defaults: STK, SMART, USD.
TwsContract contract(const json& j, const std::string& where) {
    only_keys(j, where,
              {"con_id", "symbol", "sec_type", "last_trade_date", "strike", "right", "multiplier", "exchange",
               "primary_exchange", "currency", "local_symbol", "trading_class"});
    TwsContract c;
    get(j, "con_id", c.con_id);
    get(j, "symbol", c.symbol);
    get(j, "sec_type", c.sec_type);
    get(j, "last_trade_date", c.last_trade_date);
    get(j, "strike", c.strike);
    get(j, "right", c.right);
    get(j, "multiplier", c.multiplier);
    get(j, "exchange", c.exchange);
    get(j, "primary_exchange", c.primary_exchange);
    get(j, "currency", c.currency);
    get(j, "local_symbol", c.local_symbol);
    get(j, "trading_class", c.trading_class);
    return c;
}

// Calls f for the elements in array order, with the element and its path, such as "positions[2]".
// An absent key means no calls, but null is an error here, unlike in get. An exception from f ends
// the walk and fails the load.
template <class F>
void each(const json& j, const char* key, F&& f) {
    auto it = j.find(key);
    if (it == j.end()) return;
    if (!it->is_array()) throw BadScenario(std::string(key) + ": expected an array");
    for (std::size_t i = 0; i < it->size(); ++i) f((*it)[i], std::string(key) + "[" + std::to_string(i) + "]");
}

TwsOrder order(const json& j, const std::string& where) {
    only_keys(j, where,
              {"order_id",        "contract",  "action",        "total_quantity", "order_type",  "lmt_price",
               "aux_price",       "tif",       "account",       "order_ref",      "outside_rth", "client_id",
               "perm_id",         "parent_id", "status",        "filled",         "remaining",   "avg_fill_price",
               "last_fill_price", "why_held",  "status_timing", "fills"});
    TwsOrder o;
    get(j, "order_id", o.order_id);
    // The contains test is needed because operator[] on a const json has no defined result for a
    // missing key. A contract given as null passes the test and is then refused by only_keys.
    if (j.contains("contract")) o.contract = contract(j["contract"], where + ".contract");
    get(j, "action", o.action);
    get(j, "total_quantity", o.total_quantity);
    get(j, "order_type", o.order_type);
    get(j, "lmt_price", o.lmt_price);
    get(j, "aux_price", o.aux_price);
    get(j, "tif", o.tif);
    get(j, "account", o.account);
    get(j, "order_ref", o.order_ref);
    get(j, "outside_rth", o.outside_rth);
    get(j, "client_id", o.client_id);
    get(j, "perm_id", o.perm_id);
    get(j, "parent_id", o.parent_id);
    get(j, "status", o.status);
    get(j, "filled", o.filled);
    get(j, "remaining", o.remaining);
    get(j, "avg_fill_price", o.avg_fill_price);
    get(j, "last_fill_price", o.last_fill_price);
    get(j, "why_held", o.why_held);
    // The path that each builds is relative to this order, so it is joined to the order's own:
    // "open_orders[0]" and "fills[1]" give "open_orders[0].fills[1]".
    each(j, "fills", [&](const json& f, const std::string& at) {
        only_keys(f, where + "." + at, {"after_ms", "quantity", "price"});
        TwsScheduledFill fill;
        std::int64_t after_ms = 0;
        get(f, "after_ms", after_ms);
        // 0 has to pass, because it marks a fill made before the server starts.
        if (after_ms < 0) throw BadScenario(where + "." + at + ".after_ms: expected 0 or more");
        fill.after = std::chrono::milliseconds(after_ms);
        get(f, "quantity", fill.quantity);
        get(f, "price", fill.price);
        // A fill without a quantity keeps 0 and is refused here too. Written as a negated
        // comparison, the test also catches NaN, which quantity <= 0 would let through.
        if (!(fill.quantity > 0)) throw BadScenario(where + "." + at + ".quantity: expected more than 0");
        o.fills.push_back(fill);
    });
    // Starting from the text of the default sends an absent key through the same chain as a given
    // one, and anything unmatched ends in the throw. The match is exact, so "After" is refused.
    // The other mode names below are read the same way.
    std::string timing = "after";
    get(j, "status_timing", timing);
    if (timing == "after")
        o.status_timing = StatusTiming::AfterOpenOrder;
    else if (timing == "before")
        o.status_timing = StatusTiming::BeforeOpenOrder;
    else if (timing == "never")
        o.status_timing = StatusTiming::Never;
    else
        throw BadScenario(where + ".status_timing: expected \"after\", \"before\" or \"never\"");
    return o;
}

TwsFaults faults(const json& j) {
    only_keys(j, "faults",
              {"refuse_connections",
               "reset_on_accept",
               "no_handshake_reply",
               "close_after_handshake",
               "close_after_managed_accounts",
               "force_server_version",
               "garbage",
               "duplicate_client_id_error",
               "close_on_request",
               "ignore_requests",
               "reply_delay_ms",
               "send_farm_notices",
               "next_valid_id_first",
               "taken_client_ids",
               "positions_fault",
               "positions_fault_interval_ms",
               "freeze_after_ms",
               "freeze_for_ms",
               "restart_after_ms",
               "restart_down_ms"});
    TwsFaults f;
    get(j, "refuse_connections", f.refuse_connections);
    get(j, "reset_on_accept", f.reset_on_accept);
    get(j, "no_handshake_reply", f.no_handshake_reply);
    get(j, "close_after_handshake", f.close_after_handshake);
    get(j, "close_after_managed_accounts", f.close_after_managed_accounts);
    get(j, "force_server_version", f.force_server_version);
    std::string garbage = "none";
    get(j, "garbage", garbage);
    if (garbage == "none")
        f.garbage = GarbageMode::None;
    else if (garbage == "instead_of_handshake_reply")
        f.garbage = GarbageMode::InsteadOfHandshakeReply;
    else if (garbage == "undecodable_after_start")
        f.garbage = GarbageMode::UndecodableAfterStart;
    else if (garbage == "oversize_after_start")
        f.garbage = GarbageMode::OversizeAfterStart;
    else
        throw BadScenario("faults.garbage: unknown mode \"" + garbage + "\"");
    get(j, "duplicate_client_id_error", f.duplicate_client_id_error);
    get(j, "close_on_request", f.close_on_request);
    get(j, "ignore_requests", f.ignore_requests);
    // Durations are read as plain integers of milliseconds and converted afterwards. Starting at 0
    // is right here because 0 is also the default of reply_delay.
    int64_t delay = 0;
    get(j, "reply_delay_ms", delay);
    f.reply_delay = std::chrono::milliseconds(delay);
    get(j, "send_farm_notices", f.send_farm_notices);
    get(j, "next_valid_id_first", f.next_valid_id_first);
    get(j, "taken_client_ids", f.taken_client_ids);
    std::string positions = "none";
    get(j, "positions_fault", positions);
    if (positions == "none")
        f.positions_fault = PositionsFault::None;
    else if (positions == "flood")
        f.positions_fault = PositionsFault::Flood;
    else if (positions == "trickle")
        f.positions_fault = PositionsFault::Trickle;
    else if (positions == "cut")
        f.positions_fault = PositionsFault::Cut;
    else
        throw BadScenario("faults.positions_fault: unknown mode \"" + positions + "\"");
    // Seeded from the struct because the value is written back unconditionally: without the key,
    // 1000 goes out and 1000 comes back. Starting at 0 would wipe out the default.
    int64_t interval = f.positions_fault_interval.count();
    get(j, "positions_fault_interval_ms", interval);
    f.positions_fault_interval = std::chrono::milliseconds(interval);
    // Sets out only when the key is present and not null. For freeze_after and restart_after, 0
    // and absent therefore stay different: 0 asks for the fault with no wait, absent means it
    // never happens.
    auto millis = [&](const char* key, std::optional<std::chrono::milliseconds>& out) {
        std::optional<int64_t> ms;
        get(j, key, ms);
        if (ms) out = std::chrono::milliseconds(*ms);
    };
    // These two fields are plain durations with defaults, which millis cannot fill directly. The
    // optionals in between tell an absent key, which keeps 0 and 3000 ms, from a given one, which
    // overwrites them even with 0.
    std::optional<std::chrono::milliseconds> freeze_for, restart_down;
    millis("freeze_after_ms", f.freeze_after);
    millis("freeze_for_ms", freeze_for);
    millis("restart_after_ms", f.restart_after);
    millis("restart_down_ms", restart_down);
    if (freeze_for) f.freeze_for = *freeze_for;
    if (restart_down) f.restart_down = *restart_down;
    return f;
}

// Builds the whole scenario or throws; no partly filled one gets out. The JSON object {} is valid
// and gives the defaults of TwsScenario.
TwsScenario scenario(const json& j) {
    only_keys(j, "scenario",
              {"server_version",
               "connection_time",
               "managed_accounts",
               "next_valid_id",
               "positions",
               "open_orders",
               "account_summary",
               "account_summary_interval_ms",
               "account_summary_slots",
               "base_currencies",
               "market_prices",
               "connection_notices",
               "pnl",
               "pnl_interval_ms",
               "symbol_samples",
               "contract_details",
               "placed_order_status",
               "reject_orders",
               "reject_symbols",
               "fill_market_orders",
               "fill_prices",
               "pending_cancel_first",
               "cancel_refusal",
               "cancel_answer",
               "order_notices",
               "placed_statuses",
               "master_client_id",
               "faults"});
    TwsScenario s;
    get(j, "server_version", s.server_version);
    get(j, "connection_time", s.connection_time);
    get(j, "managed_accounts", s.managed_accounts);
    get(j, "next_valid_id", s.next_valid_id);
    each(j, "positions", [&](const json& p, const std::string& where) {
        only_keys(p, where, {"account", "contract", "position", "avg_cost"});
        TwsPosition pos;
        get(p, "account", pos.account);
        if (p.contains("contract")) pos.contract = contract(p["contract"], where + ".contract");
        get(p, "position", pos.position);
        get(p, "avg_cost", pos.avg_cost);
        s.positions.push_back(pos);
    });
    // The path goes along, so a bad key in the second order's contract is reported under
    // "open_orders[1].contract".
    each(j, "open_orders", [&](const json& o, const std::string& where) { s.open_orders.push_back(order(o, where)); });
    each(j, "account_summary", [&](const json& r, const std::string& where) {
        only_keys(r, where, {"account", "tag", "value", "currency"});
        TwsSummaryRow row;
        get(r, "account", row.account);
        get(r, "tag", row.tag);
        get(r, "value", row.value);
        get(r, "currency", row.currency);
        s.account_summary.push_back(row);
    });
    int64_t summary_interval = s.account_summary_interval.count();
    get(j, "account_summary_interval_ms", summary_interval);
    s.account_summary_interval = std::chrono::milliseconds(summary_interval);
    get(j, "account_summary_slots", s.account_summary_slots);
    get(j, "base_currencies", s.base_currencies);
    get(j, "market_prices", s.market_prices);
    each(j, "connection_notices", [&](const json& n, const std::string& where) {
        only_keys(n, where, {"after_ms", "code", "text"});
        TwsTimedNotice notice;
        int64_t after = 0;
        get(n, "after_ms", after);
        notice.after = std::chrono::milliseconds(after);
        get(n, "code", notice.code);
        get(n, "text", notice.text);
        s.connection_notices.push_back(notice);
    });
    // Keyed by account, so each() does not fit. An account given as {} still gets an entry with
    // three empty values, which is not the same as leaving it out: reqPnL for an account without
    // an entry gets no reply.
    if (auto it = j.find("pnl"); it != j.end()) {
        if (!it->is_object()) throw BadScenario("pnl: expected an object keyed by account");
        for (const auto& [account, v] : it->items()) {
            only_keys(v, "pnl." + account, {"daily", "unrealized", "realized"});
            TwsPnl p;
            get(v, "daily", p.daily);
            get(v, "unrealized", p.unrealized);
            get(v, "realized", p.realized);
            s.pnl[account] = p;
        }
    }
    // Seeded with the default of 1000 ms, so that only an explicit 0 selects a single update
    // without repeats.
    int64_t interval = s.pnl_interval.count();
    get(j, "pnl_interval_ms", interval);
    s.pnl_interval = std::chrono::milliseconds(interval);
    each(j, "symbol_samples", [&](const json& x, const std::string& where) {
        only_keys(x, where, {"contract", "derivative_sec_types", "description", "issuer_id"});
        TwsSymbolSample sample;
        if (x.contains("contract")) sample.contract = contract(x["contract"], where + ".contract");
        get(x, "derivative_sec_types", sample.derivative_sec_types);
        get(x, "description", sample.description);
        get(x, "issuer_id", sample.issuer_id);
        s.symbol_samples.push_back(sample);
    });
    each(j, "contract_details", [&](const json& x, const std::string& where) {
        only_keys(x, where, {"contract",        "market_name",
                             "min_tick",        "order_types",
                             "valid_exchanges", "price_magnifier",
                             "under_con_id",    "long_name",
                             "contract_month",  "industry",
                             "category",        "subcategory",
                             "time_zone_id",    "trading_hours",
                             "liquid_hours",    "sec_ids",
                             "agg_group",       "market_rule_ids",
                             "stock_type",      "min_size",
                             "size_increment",  "suggested_size_increment"});
        TwsContractDetails d;
        if (x.contains("contract")) d.contract = contract(x["contract"], where + ".contract");
        get(x, "market_name", d.market_name);
        get(x, "min_tick", d.min_tick);
        get(x, "order_types", d.order_types);
        get(x, "valid_exchanges", d.valid_exchanges);
        get(x, "price_magnifier", d.price_magnifier);
        get(x, "under_con_id", d.under_con_id);
        get(x, "long_name", d.long_name);
        get(x, "contract_month", d.contract_month);
        get(x, "industry", d.industry);
        get(x, "category", d.category);
        get(x, "subcategory", d.subcategory);
        get(x, "time_zone_id", d.time_zone_id);
        get(x, "trading_hours", d.trading_hours);
        get(x, "liquid_hours", d.liquid_hours);
        // Written as an object in the JSON, {"ISIN": "US0378331005"}, and stored as pairs.
        // nlohmann::json keeps object keys sorted, so the pairs come out in order of tag, not in
        // the order of the text. A value that is not a string throws.
        if (auto it = x.find("sec_ids"); it != x.end())
            for (const auto& [tag, value] : it->items()) d.sec_ids.emplace_back(tag, value.get<std::string>());
        get(x, "agg_group", d.agg_group);
        get(x, "market_rule_ids", d.market_rule_ids);
        get(x, "stock_type", d.stock_type);
        get(x, "min_size", d.min_size);
        get(x, "size_increment", d.size_increment);
        get(x, "suggested_size_increment", d.suggested_size_increment);
        s.contract_details.push_back(d);
    });
    get(j, "placed_order_status", s.placed_order_status);
    get(j, "reject_orders", s.reject_orders);
    get(j, "reject_symbols", s.reject_symbols);
    get(j, "fill_market_orders", s.fill_market_orders);
    get(j, "fill_prices", s.fill_prices);
    get(j, "pending_cancel_first", s.pending_cancel_first);
    std::string refusal = "current";
    get(j, "cancel_refusal", refusal);
    if (refusal == "current")
        s.cancel_refusal = CancelRefusalCodes::Current;
    else if (refusal == "legacy")
        s.cancel_refusal = CancelRefusalCodes::Legacy;
    else
        throw BadScenario("cancel_refusal: expected \"current\" or \"legacy\"");
    std::string answer = "cancelled";
    get(j, "cancel_answer", answer);
    // The spellings live in cancel_answer_from_text, which is also callable from outside. A new
    // mode has to be added there and to the message below, which lists them by hand.
    if (auto mode = cancel_answer_from_text(answer))
        s.cancel_answer = *mode;
    else
        throw BadScenario(R"(cancel_answer: expected "cancelled", "pending_cancel" or "silent")");
    if (auto it = j.find("order_notices"); it != j.end()) {
        if (!it->is_object()) throw BadScenario("order_notices: expected an object keyed by symbol");
        for (const auto& item : it->items()) {
            // A named reference rather than a structured binding, which a lambda cannot capture
            // before C++20.
            const std::string& symbol = item.key();
            // The object of notices itself serves as the parent and the symbol as the key, which
            // reuses the array check and the numbering. The path arrives as "AAPL[0]" and gets its
            // "order_notices." prefix inside. A symbol with an empty array leaves no entry in the
            // map, since the entry is created by the first push_back.
            each(*it, symbol.c_str(), [&](const json& n, const std::string& where) {
                only_keys(n, "order_notices." + where, {"code", "text"});
                TwsNotice notice;
                get(n, "code", notice.code);
                get(n, "text", notice.text);
                s.order_notices[symbol].push_back(notice);
            });
        }
    }
    get(j, "placed_statuses", s.placed_statuses);
    get(j, "master_client_id", s.master_client_id);
    // Without the key the default TwsFaults stays, in which no connection is refused, frozen or
    // restarted.
    if (j.contains("faults")) s.faults = faults(j["faults"]);
    return s;
}

}  // namespace

// Exact, case-sensitive match; any other text, the empty one included, gives nullopt and leaves it
// to the caller how to report that.
std::optional<CancelAnswer> cancel_answer_from_text(std::string_view text) {
    if (text == "cancelled") return CancelAnswer::Cancelled;
    if (text == "pending_cancel") return CancelAnswer::PendingCancel;
    if (text == "silent") return CancelAnswer::Silent;
    return std::nullopt;
}

// Does not let parse or content errors out as exceptions: both nlohmann's and BadScenario derive
// from std::exception and end up in error. The assignment to out.scenario happens only after
// scenario() has returned, so on failure that member stays as ScenarioLoad creates it.
ScenarioLoad scenario_from_json(std::string_view json_text) {
    ScenarioLoad out;
    try {
        out.scenario = scenario(json::parse(json_text));
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

// The same contract for JSON that is already parsed, for instance a scenario embedded in a larger
// document. The value is only read, and the checks are the same because both ways go through
// scenario().
ScenarioLoad scenario_from_json_value(const json& value) {
    ScenarioLoad out;
    try {
        out.scenario = scenario(value);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace quillon::sim::tws
