/*
 * Simulates one account's book: it holds orders, positions, metrics and short locates as JSON and
 * answers each client request with a reply body plus the push messages that follow from it. place,
 * close and on_quotes share one path: mark_filled completes the order, apply_fill moves positions
 * and cash, and pushes_after then builds the envelopes, so it has to run last. Working orders sit
 * in orders_ and move to finished_ once they end; history and trades are built from there.
 * Scenario text of the wrong kind is served as given, and requests that would have to change fixed
 * orders or positions are refused. The pushed_ maps remember what the client was last sent and are
 * updated even by const methods.
 */
#include "dxtrade/account_book.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace quillon::sim::dxtrade {

namespace {

using Json = nlohmann::ordered_json;

// Ids come as strings or numbers; both compare by their text.
std::string text_of(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    // A missing member is passed in as null and gives empty text, so callers can test for it with
    // empty(); dump() would give the word null instead.
    if (v.is_null()) return {};
    return v.dump();
}

// A template because the book uses ordered_json while a client's order arrives as plain
// nlohmann::json. A number written as a string, such as "5", counts as missing.
template <class AnyJson>
std::optional<double> number_at(const AnyJson& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->template get<double>();
}

// A text member, or the fallback when it is missing or not a string (client input is never trusted
// to have the right types).
template <class AnyJson>
std::string string_at(const AnyJson& object, const char* key, std::string fallback = {}) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->template get<std::string>() : fallback;
}

// Money is kept to the cent, so repeated fills do not grow binary noise in the figures.
double cents(double v) { return std::round(v * 100.0) / 100.0; }

// The first entry for the symbol wins. The pointer leads into the caller's vector, so it must not
// outlive that vector.
const MarketQuote* quote_for(const std::vector<MarketQuote>& quotes, std::string_view symbol) {
    for (const auto& q : quotes)
        if (q.symbol == symbol) return &q;
    return nullptr;
}

// The price a marketable order of this sign gets: the ask to buy, the bid to sell.
double market_price(const MarketQuote& q, double quantity) { return quantity > 0 ? q.ask : q.bid; }

// Parses one JSON part of the scenario; a text that is not of the wanted kind stays as it was given.
Json parse_part(const std::string& text, bool want_array, std::optional<std::string>& fixed) {
    // With exceptions turned off, text that does not parse gives a discarded value, which is
    // neither array nor object and so takes the same way out as JSON of the wrong kind.
    Json j = Json::parse(text, nullptr, false);
    if ((want_array && j.is_array()) || (!want_array && j.is_object())) return j;
    fixed = text;
    // The empty container lets code that loops over this part or searches it run without a special
    // case; the filled `fixed` tells the methods to send the text instead.
    return want_array ? Json::array() : Json::object();
}

// What an order trades: its instrument, signed quantity and limit or stop price, from the top-level keys
// or, as scenario files often write them, from its first leg.
struct OrderTerms {
    std::string symbol;
    double quantity = 0;
    std::optional<double> price;
    std::string closes;  // the position code a CLOSING leg names; empty for an opening order
};

OrderTerms terms_of(const Json& order) {
    OrderTerms t;
    // Points into `order`, so it is good only while that object is unchanged.
    const Json* leg = nullptr;
    if (auto legs = order.find("legs");
        legs != order.end() && legs->is_array() && !legs->empty() && (*legs)[0].is_object())
        leg = &(*legs)[0];
    t.symbol = string_at(order, "instrument");
    if (t.symbol.empty() && leg) t.symbol = string_at(*leg, "instrument");
    // A numeric top-level quantity wins even when it is 0; the leg is asked only when the top
    // level has none.
    t.quantity = number_at(order, "quantity").value_or(leg ? number_at(*leg, "quantity").value_or(0) : 0);
    // Scenario orders may give a sell as a positive quantity with side SELL: 5 becomes -5 here,
    // while a quantity that is already negative stays as it is.
    if (string_at(order, "side") == "SELL" && t.quantity > 0) t.quantity = -t.quantity;
    t.price = number_at(order, "limitPrice");
    if (!t.price && leg) t.price = number_at(*leg, "price");
    // A CLOSING leg without a position code leaves `closes` empty, so the fill later finds its
    // position by symbol, as an opening order does.
    if (leg && string_at(*leg, "positionEffect") == "CLOSING") t.closes = text_of(leg->value("positionCode", Json()));
    return t;
}

// Whether a price is a whole number of increments, within a millionth of one (prices travel as
// doubles, so 190.07 is never exactly 19007 cents).
bool on_increment(double price, double increment) {
    // An increment of zero or below sets no grid, and returning here also keeps it out of the
    // division.
    if (!(increment > 0)) return true;
    const double steps = price / increment;
    // With an increment of 0.01, a price of 190.07 is within rounding noise of 19007 steps and
    // passes, while 190.075 lies half a step off and fails.
    return std::abs(steps - std::round(steps)) < 1e-6;
}

// The times in force the terminal's order entry knows.
bool known_time_in_force(std::string_view tif) {
    for (const char* known : {"DAY", "GTC", "GTD", "IOC", "FOK"})
        if (tif == known) return true;
    return false;
}

// A quantity as an order or a position shows it: whole numbers without a fraction.
std::string amount_text(double v) { return fmt::format("{}", v); }

// Marks an order filled at a price.
void mark_filled(Json& order, double price, int64_t now_ms) {
    // An order fills whole or not at all, so the filled quantity is the order's own, sign
    // included, and nothing remains.
    const double quantity = number_at(order, "quantity").value_or(0);
    order["status"] = "COMPLETED";
    order["finalStatus"] = true;
    order["filledQuantity"] = quantity;
    order["remainingQuantity"] = 0;
    order["averagePrice"] = price;
    order["modifiedTime"] = now_ms;
    // trades_body dates the trade by this member and filters on it, so a filled order without it
    // would count as traded at time 0.
    order["lastFillTime"] = now_ms;
    if (auto legs = order.find("legs"); legs != order.end() && legs->is_array())
        for (auto& leg : *legs)
            if (leg.is_object()) {
                // A leg that gives no quantity of its own takes the order's.
                leg["filledQuantity"] = number_at(leg, "quantity").value_or(quantity);
                leg["remainingQuantity"] = 0;
                leg["averagePrice"] = price;
            }
}

// Ends an order without a fill: the quantities stay as they were. place reads finalStatus to
// decide whether the order goes to finished_ or to orders_.
void mark_final(Json& order, const char* status, int64_t now_ms) {
    order["status"] = status;
    order["finalStatus"] = true;
    order["modifiedTime"] = now_ms;
}

}  // namespace

// The body is inserted as it is and must already be JSON text; only the account id is quoted and
// escaped, and an empty one becomes null. Type ORDERS, account 1001 and body [] give
// {"type":"ORDERS","accountId":"1001","body":[]}.
std::string push_envelope(std::string_view type, std::string_view account_id, std::string_view body) {
    std::string account = account_id.empty() ? "null" : nlohmann::json(std::string(account_id)).dump();
    return fmt::format(R"({{"type":"{}","accountId":{},"body":{}}})", type, account, body);
}

BookReply error_reply(int status, const std::string& description, const std::string& error_code) {
    // The codes the terminal documents for its common errors.
    std::string code = error_code;
    // A code given by the caller wins. A status outside these three, such as the 409 used for
    // conflicts, has no code, and errorCode is then left out of the body.
    if (code.empty()) code = status == 401 ? "1" : status == 404 ? "2" : status == 400 ? "33" : "";
    Json body = Json::object();
    if (!code.empty()) body["errorCode"] = code;
    body["description"] = description;
    return BookReply{status, body.dump(), {}};
}

AccountBook::AccountBook(const WebAccount& account)
    : id_(account.id),
      hedging_(account.hedging),
      position_metrics_json_(account.position_metrics_json),
      commission_(account.commission),
      commission_currency_(account.commission_currency) {
    // Metrics must be an object, the four parts below arrays. Each part ends up either parsed in
    // its own member or as text in its fixed_ twin, and the methods look at the twin first.
    metrics_ = parse_part(account.metrics_json, false, fixed_metrics_);
    positions_ = parse_part(account.positions_json, true, fixed_positions_);
    orders_ = parse_part(account.orders_json, true, fixed_orders_);
    history_ = parse_part(account.history_json, true, fixed_history_);
    trades_ = parse_part(account.trades_json, true, fixed_trades_);
}

std::string AccountBook::trades_body(int64_t from_ms, int64_t to_ms) const {
    if (fixed_trades_) return *fixed_trades_;
    Json rows = Json::array();
    for (const auto& row : trades_) {
        const auto time = number_at(row, "time");
        // Both ends of the range are included. A scenario row without a numeric time cannot be
        // placed in the range and is listed for any range.
        if (!time || (*time >= static_cast<double>(from_ms) && *time <= static_cast<double>(to_ms)))
            rows.push_back(row);
    }
    for (const auto& o : finished_) {
        // finished_ also holds canceled and rejected orders, which traded nothing.
        if (string_at(o, "status") != "COMPLETED") continue;
        const int64_t time = static_cast<int64_t>(number_at(o, "lastFillTime").value_or(0));
        if (time < from_ms || time > to_ms) continue;
        const double quantity = number_at(o, "quantity").value_or(0);
        // The trade id comes from the order id, so order 7 gives T7 on each request; an order
        // fills once, so one trade per order is enough.
        Json row{{"tradeId", fmt::format("T{}", text_of(o.value("orderId", Json())))},
                 {"orderId", o.value("orderId", Json())},
                 {"accountId", id_},
                 {"instrument", string_at(o, "instrument")},
                 {"side", quantity < 0 ? "SELL" : "BUY"},
                 {"type", string_at(o, "type")},
                 {"status", "COMPLETED"},
                 {"quantity", quantity},
                 {"filledQuantity", quantity},
                 {"averagePrice", o.value("averagePrice", Json())},
                 {"time", time}};
        // The commission is a flat amount per trade whatever its quantity, and is added only to
        // rows built from finished orders; scenario rows keep what they came with.
        if (commission_) {
            row["commission"] = *commission_;
            row["commissionCurrency"] = commission_currency_;
        }
        rows.push_back(std::move(row));
    }
    return rows.dump();
}

std::string AccountBook::metrics_body() const {
    // Doubled braces are fmt's way to write one literal brace.
    return fmt::format(R"({{"allMetrics":{}}})", fixed_metrics_ ? *fixed_metrics_ : metrics_.dump());
}

std::string AccountBook::metrics_envelope() const { return push_envelope("ACCOUNT_METRICS", id_, metrics_body()); }

std::optional<std::string> AccountBook::position_metrics_envelope() const {
    if (!position_metrics_json_) return std::nullopt;
    return push_envelope("POSITION_METRICS", id_, *position_metrics_json_);
}

std::string AccountBook::positions_envelope() const {
    // Called only for its effect on pushed_positions_: the whole list goes out below, so it is
    // noted as sent and the next push carries just what changed after this snapshot. With removals
    // on, positions that are gone are dropped from the memory as well.
    if (!fixed_positions_) (void)changed_since(positions_, pushed_positions_, "", true);
    return push_envelope("POSITIONS", id_, fixed_positions_ ? *fixed_positions_ : positions_.dump());
}

std::string AccountBook::orders_envelope() const {
    // Notes the working orders as sent, as positions_envelope does for positions. With removals
    // off, orders that already left the list stay remembered.
    if (!fixed_orders_) (void)changed_since(orders_, pushed_orders_, "orderId", false);
    return push_envelope("ORDERS", id_, fixed_orders_ ? *fixed_orders_ : orders_.dump());
}

std::string AccountBook::history_envelope() const {
    if (fixed_history_) return push_envelope("ORDERS", id_, *fixed_history_);
    // Works on a copy, so the scenario's history and the orders finished in this run stay apart
    // and repeated calls do not add the same orders twice.
    Json all = history_;
    for (const auto& o : finished_) all.push_back(o);
    return push_envelope("ORDERS", id_, all.dump());
}

// `finished` holds the orders that ended in this step. They have already left orders_, so without
// them the client would never be pushed their final status. `filled` says whether positions and
// cash moved.
std::vector<std::string> AccountBook::pushes_after(const std::vector<Json>& finished, bool filled) const {
    Json orders = orders_;
    // The finished orders are compared along with the working ones, so an order last pushed as
    // WORKING differs in its text and goes out again.
    for (const auto& o : finished) orders.push_back(o);
    // As the real terminal does: after the snapshot, ORDERS and POSITIONS carry only the records that
    // changed since they were last pushed; a position that closed comes once more with quantity 0.
    Json changed_orders = fixed_orders_ ? orders : changed_since(orders, pushed_orders_, "orderId", false);
    std::vector<std::string> out{push_envelope("ORDERS", id_, changed_orders.dump())};
    // A rejection is also written to the trade log, with the reason, as a MESSAGE.
    Json log = Json::array();
    for (const auto& o : finished) {
        // Filled and canceled orders are told by the ORDERS push alone.
        if (string_at(o, "status") != "REJECTED") continue;
        log.push_back(
            {{"accountId", id_},
             {"messageCategory", "TRADE_LOG"},
             {"messageType", "ORDER"},
             {"historyMessage", false},
             {"timeStamp", o.value("modifiedTime", Json(0))},
             {"parametersTO",
              {{"orderKey", text_of(o.value("orderId", Json()))},
               {"symbol", string_at(o, "instrument")},
               {"orderStatus", "REJECTED"},
               {"rejectReason",
                {{"key", string_at(o, "statusDescription")}, {"parameters", Json::array()}, {"errorCode", 0}}}}}});
    }
    if (!log.empty()) out.push_back(push_envelope("MESSAGE", id_, log.dump()));
    // Only a fill changes positions and metrics; after a plain cancel or rejection both pushes are
    // left out.
    if (filled) {
        out.push_back(fixed_positions_ ? positions_envelope()
                                       : push_envelope("POSITIONS", id_,
                                                       changed_since(positions_, pushed_positions_, "", true).dump()));
        out.push_back(metrics_envelope());
    }
    return out;
}

std::string AccountBook::record_key(const Json& record, std::string_view id_key) {
    // With an id_key the record is known by that member alone, and one without it gets an empty
    // key. An empty id_key means a position, handled below.
    if (!id_key.empty())
        return record.is_object() && record.contains(id_key) ? text_of(record[std::string(id_key)]) : "";
    // The uid comes first because a hedging account can hold several positions in one symbol; the
    // position code and then the symbol serve records that lack it.
    if (record.is_object() && record.contains("uid")) return text_of(record["uid"]);
    if (auto key = record.find("positionKey"); key != record.end() && key->is_object() && key->contains("positionCode"))
        return text_of((*key)["positionCode"]);
    return string_at(record, "symbol");
}

// Returns the records that are new or differ from what `pushed` remembers, and brings `pushed` up
// to date. With {A: 10, B: 5} remembered, records holding only A at 7 and removals on, the result
// is A with 7 and B with 0, and only A stays remembered.
Json AccountBook::changed_since(const Json& records, std::map<std::string, std::string>& pushed,
                                std::string_view id_key, bool removals) {
    Json out = Json::array();
    std::map<std::string, std::string> now;
    for (const Json& r : records) {
        const std::string key = record_key(r, id_key);
        std::string text = r.dump();
        auto it = pushed.find(key);
        // Records are compared as dumped text, so any changed member counts, even a new
        // modifiedTime alone.
        if (it == pushed.end() || it->second != text) out.push_back(r);
        now[key] = std::move(text);
    }
    if (removals) {
        for (const auto& [key, text] : pushed) {
            if (now.count(key)) continue;
            // The record itself is gone from the book, so its last pushed text is the only source
            // for the closing copy with quantity 0.
            Json gone = Json::parse(text, nullptr, false);
            if (!gone.is_object()) continue;
            gone["quantity"] = 0;
            out.push_back(std::move(gone));
        }
        // Replacing the whole map forgets the closed records, so each is reported with quantity 0
        // once and not on every later push.
        pushed = std::move(now);
    } else {
        // Merging keeps records that are absent this time, so a finished order is not mistaken for
        // a new one if it is compared again.
        for (auto& [key, text] : now) pushed[key] = std::move(text);
    }
    return out;
}

// The index holds only until positions_ next changes, since an erase shifts the entries behind it;
// callers use it at once or look it up again.
std::optional<std::size_t> AccountBook::position_index(std::string_view position_code) const {
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        const Json& p = positions_[i];
        auto key = p.find("positionKey");
        // The symbol counts only for a position without a code: AAPL held under code PC1 is found
        // by PC1, not by AAPL.
        const bool matches = key != p.end() && key->is_object() && key->contains("positionCode")
                                 ? text_of((*key)["positionCode"]) == position_code
                                 : string_at(p, "symbol") == position_code;
        if (matches) return i;
    }
    return std::nullopt;
}

// Empty means the close may go ahead. The index must be a valid one from position_index or an
// equal search; it is not checked here.
std::optional<BookReply> AccountBook::close_refusal(std::size_t index, double quantity) const {
    const Json& p = positions_[index];
    const double held = number_at(p, "quantity").value_or(0);
    std::string code = string_at(p, "symbol");
    if (auto key = p.find("positionKey"); key != p.end() && key->is_object() && key->contains("positionCode"))
        code = text_of((*key)["positionCode"]);
    // The closing quantity is signed against the holding: with 10 held, -4 reduces it and passes,
    // while 4 would add to it and is refused.
    if (held == 0 || (held > 0) == (quantity > 0))
        return error_reply(409, fmt::format("Position {} holds {}: a closing quantity of {} does not reduce it", code,
                                            amount_text(held), amount_text(quantity)));
    // The small allowance lets a full close through when fractional quantities carry rounding
    // noise, such as 0.30000000000000004 against 0.3 held.
    if (std::abs(quantity) > std::abs(held) + 1e-9)
        return error_reply(409, fmt::format("Position {} holds {}: cannot close {}", code, amount_text(held),
                                            amount_text(std::abs(quantity))));
    return std::nullopt;
}

// Books one fill into positions and metrics and returns the code of the position it went to, which
// place and on_quotes write into the order's leg. `position`, when given, must be a valid index.
std::string AccountBook::apply_fill(const Fill& fill, BookIds& ids, int64_t now_ms,
                                    std::optional<std::size_t> position) {
    auto same_symbol = [&](const Json& p) {
        if (string_at(p, "symbol") == fill.symbol) return true;
        auto key = p.find("positionKey");
        return key != p.end() && key->is_object() && string_at(*key, "positionCode") == fill.symbol;
    };
    // A named position is used as it is. Otherwise a hedging account opens a new entry for each
    // fill, and a netting account adds to its entry for the symbol, or opens one when there is
    // none.
    auto it = position   ? positions_.begin() + static_cast<std::ptrdiff_t>(*position)
              : hedging_ ? positions_.end()
                         : std::find_if(positions_.begin(), positions_.end(), same_symbol);
    double realized = 0;
    std::string code;
    if (it == positions_.end()) {
        // Entries of a hedging account can share a symbol, so each takes a fresh number; on a
        // netting account the symbol is the code.
        code = hedging_ ? std::to_string(ids.next_position_code++) : fill.symbol;
        // Cost carries the sign of the quantity: opening by selling 5 at 20 gives a cost of -100.
        positions_.push_back(Json{{"uid", fmt::format("sim-p{}", ids.next_position++)},
                                  {"accountId", id_},
                                  {"symbol", fill.symbol},
                                  {"positionKey", {{"positionCode", code}}},
                                  {"quantity", fill.quantity},
                                  {"cost", cents(fill.quantity * fill.price)},
                                  {"costBasis", fill.price},
                                  {"time", now_ms},
                                  {"modifiedTime", now_ms}});
    } else {
        Json& p = *it;
        code = string_at(p, "symbol");
        if (auto key = p.find("positionKey"); key != p.end() && key->is_object() && key->contains("positionCode"))
            code = text_of((*key)["positionCode"]);
        const double held = number_at(p, "quantity").value_or(0);
        double basis = number_at(p, "costBasis").value_or(0);
        if (!number_at(p, "costBasis")) {
            auto cost = number_at(p, "cost");
            // A scenario position may give only its total cost: 10 held at a cost of 1900 gives a
            // basis of 190. With no usable cost the fill price stands in, so closing shows neither
            // gain nor loss.
            basis = cost && held != 0 ? *cost / held : fill.price;
        }
        double after = held + fill.quantity;
        // Fractions such as 0.3 - 0.1 - 0.2 leave a tiny rest instead of 0. Snapping it makes the
        // exact comparisons with 0 below work; otherwise a closed position would stay open.
        if (std::abs(after) < 1e-9) after = 0;
        if (held == 0 || (held > 0) == (fill.quantity > 0)) {
            // Adding to a position averages by quantity: 10 held at 100 plus 10 at 110 gives 105,
            // and the signs cancel out for a short. The test for 0 guards the division.
            basis = after != 0 ? (held * basis + fill.quantity * fill.price) / after : fill.price;
        } else {
            // Only the part that offsets the holding realizes anything. With 10 held at 100,
            // selling 15 at 110 closes 10 for a gain of 100 and leaves -5 with basis 110. For a
            // short the factor -1 turns a lower price into a gain. A partial close keeps its
            // basis.
            const double closed = std::min(std::abs(fill.quantity), std::abs(held));
            realized = (fill.price - basis) * closed * (held > 0 ? 1 : -1);
            if (after != 0 && (after > 0) != (held > 0)) basis = fill.price;  // flipped: the rest opened at the fill
        }
        if (after == 0) {
            // `p` refers to the erased entry and must not be used after this; the code to return
            // was copied out before.
            positions_.erase(it);
        } else {
            p["quantity"] = after;
            p["cost"] = cents(after * basis);
            // The basis is stored unrounded, unlike the cost, so later averages and gains do not
            // build on a rounded figure.
            p["costBasis"] = basis;
            p["modifiedTime"] = now_ms;
        }
    }
    // Only figures the scenario gave are moved: availableFunds of 5000 becomes 3099.50 after
    // buying 10 at 190.05. When the metrics are fixed text this object is not what metrics_body
    // sends.
    if (metrics_.is_object()) {
        // Buying spends cash and selling brings it in; what a closing fill gains or loses is the day's closed P&L.
        for (const char* key : {"availableFunds", "balance"})
            if (auto v = number_at(metrics_, key)) metrics_[key] = cents(*v - fill.quantity * fill.price);
        // The member is created, starting from 0, on the first close that gains or loses
        // something.
        if (realized != 0) metrics_["dayClosedPl"] = cents(number_at(metrics_, "dayClosedPl").value_or(0) + realized);
    }
    return code;
}

// Faults found before the order number is drawn come back as an error status, with the book
// unchanged and nothing pushed. After that the order exists, and a refusal shows as a REJECTED
// order in the pushes.
BookReply AccountBook::place(const nlohmann::json& document, const std::vector<MarketQuote>& quotes,
                             const PriceIncrements& increments, BookIds& ids, int64_t now_ms) {
    if (fixed_orders_ || fixed_positions_) return error_reply(409, "This account's book cannot change");
    const auto legs = document.find("legs");
    // Only the first leg is read. Without one, `leg` is null and string_at gives an empty symbol,
    // so the check below answers for a missing, empty or mistyped list alike.
    const nlohmann::json leg =
        legs != document.end() && legs->is_array() && !legs->empty() ? (*legs)[0] : nlohmann::json();
    const std::string symbol = string_at(leg, "symbol");
    if (symbol.empty()) return error_reply(400, "Malformed order: a leg with a symbol is required");
    // The order's own quantity counts, not the leg's, and its sign is the direction: negative
    // sells.
    const double quantity = number_at(document, "quantity").value_or(0);
    if (!std::isfinite(quantity) || quantity == 0)
        return error_reply(400, "Malformed order: quantity must be a non-zero number");
    const std::string type = string_at(document, "orderType");
    if (type != "MARKET" && type != "LIMIT" && type != "STOP" && type != "STOP_LIMIT")
        return error_reply(400, fmt::format("Unsupported order type \"{}\"", type));
    const std::optional<double> limit = number_at(document, "limitPrice");
    if ((type == "LIMIT" || type == "STOP_LIMIT") && (!limit || !(*limit > 0)))
        return error_reply(400, "Malformed order: a LIMIT order needs a positive limitPrice");
    const std::string tif = string_at(document, "timeInForce");
    // The time in force may be left out, and the order then simply carries no tif member.
    if (!tif.empty() && !known_time_in_force(tif))
        return error_reply(400, fmt::format("Unsupported time in force \"{}\"", tif));
    const std::string effect = string_at(leg, "positionEffect", "OPENING");
    if (effect != "OPENING" && effect != "CLOSING")
        return error_reply(400, fmt::format("Unsupported position effect \"{}\"", effect));

    // A closing leg names the position it reduces, checked before the order is taken.
    std::optional<std::size_t> closes;
    std::string closes_code;
    if (effect == "CLOSING") {
        closes_code = text_of(leg.value("positionCode", nlohmann::json()));
        // A hedging account may hold several positions in the symbol, so the symbol alone would
        // not say which one to close.
        if (closes_code.empty() && hedging_)
            return error_reply(400, "Malformed order: a CLOSING leg on a hedging account needs a positionCode");
        if (closes_code.empty()) {
            for (std::size_t i = 0; i < positions_.size() && !closes; ++i)
                if (string_at(positions_[i], "symbol") == symbol) closes = i;
            // Reaches a position that has no matching symbol member but whose code is the symbol.
            if (!closes) closes = position_index(symbol);
        } else {
            closes = position_index(closes_code);
        }
        if (!closes)
            return error_reply(404, fmt::format("No open position {}", closes_code.empty() ? symbol : closes_code));
        // The symbol passed as the fallback lets a position that has no symbol member through.
        if (string_at(positions_[*closes], "symbol", symbol) != symbol)
            return error_reply(409, fmt::format("Position {} is not in {}", closes_code, symbol));
        // This looks at the holding now. A closing order that rests is checked again by on_quotes,
        // since the position may shrink in the meantime.
        if (auto refused = close_refusal(*closes, quantity)) return *refused;
    }

    const int64_t order_id = ids.next_order++;
    const std::string request_id = string_at(document, "requestId");
    Json order{{"account", id_},
               {"orderId", order_id},
               {"orderChainId", order_id},
               {"clientOrderId", request_id},
               {"type", type},
               {"instrument", symbol},
               {"side", quantity < 0 ? "SELL" : "BUY"},
               {"status", "WORKING"},
               {"finalStatus", false}};
    if (!tif.empty()) order["tif"] = tif;
    order["quantity"] = quantity;
    if (limit) order["limitPrice"] = *limit;
    order["filledQuantity"] = 0;
    order["remainingQuantity"] = quantity;
    Json order_leg{{"instrument", symbol}, {"positionEffect", effect}};
    // Written only when the client named a code. terms_of then hands it to on_quotes, which closes
    // that very position.
    if (!closes_code.empty()) order_leg["positionCode"] = closes_code;
    order_leg["quantity"] = quantity;
    if (limit) order_leg["price"] = *limit;
    order["legs"] = Json::array({order_leg});
    order["createdTime"] = now_ms;
    order["modifiedTime"] = now_ms;

    const MarketQuote* quote = quote_for(quotes, symbol);
    const auto increment = increments.find(symbol);
    bool filled = false;
    // The price grid is checked first, so a limit off the grid is rejected even where the quote
    // would fill it. A symbol with no listed increment takes any price.
    if (limit && increment != increments.end() && !on_increment(*limit, increment->second)) {
        mark_final(order, "REJECTED", now_ms);
        order["statusDescription"] = fmt::format("Price {} does not match the price increment {} of {}",
                                                 amount_text(*limit), amount_text(increment->second), symbol);
    } else if (type == "MARKET" && !quote) {
        // Only a MARKET order needs a quote at once; a LIMIT order without one rests in orders_
        // until on_quotes sees its price.
        mark_final(order, "REJECTED", now_ms);
        order["statusDescription"] = fmt::format("No market for {}", symbol);
    } else if (quote && (type == "MARKET" ||
                         (type == "LIMIT" && (quantity > 0 ? quote->ask <= *limit : quote->bid >= *limit)))) {
        // A LIMIT order fills at the quote, not at its limit: a buy limited to 191 with the ask at
        // 190.05 pays 190.05.
        const double price = market_price(*quote, quantity);
        mark_filled(order, price, now_ms);
        // When the fill opened a new hedging position, this is how the client learns the code it
        // needs to close it.
        order["legs"][0]["positionCode"] = apply_fill({symbol, quantity, price}, ids, now_ms, closes);
        filled = true;
    }

    BookReply reply;
    // The reply says ACCEPTED even for an order just rejected or filled; what became of it is told
    // by the pushes.
    reply.body =
        Json{{"orderId", order_id}, {"orderChainId", order_id}, {"requestId", request_id}, {"status", "ACCEPTED"}}
            .dump();
    std::vector<Json> finished;
    if (order["finalStatus"].get<bool>()) {
        // Two copies with different lives: finished_ feeds history and trades from now on, the
        // local list only this push.
        finished_.push_back(order);
        finished.push_back(order);
    } else {
        orders_.push_back(order);
    }
    reply.pushes = pushes_after(finished, filled);
    return reply;
}

BookReply AccountBook::cancel(std::string_view order_chain_id, int64_t now_ms) {
    // Canceling touches no position, so fixed positions do not stand in its way.
    if (fixed_orders_) return error_reply(409, "This account's book cannot change");
    auto it = std::find_if(orders_.begin(), orders_.end(), [&](const Json& o) {
        // Compared as text because the book's own orders have numeric chain ids while the request
        // gives a string.
        return o.is_object() && text_of(o.value("orderChainId", Json())) == order_chain_id;
    });
    if (it == orders_.end()) {
        // An order that already ended is told apart from one that never existed: 409 with its
        // status against 404.
        for (const auto& o : finished_)
            if (text_of(o.value("orderChainId", Json())) == order_chain_id)
                return error_reply(409, fmt::format("Order {} is already {}", order_chain_id, string_at(o, "status")));
        return error_reply(404, fmt::format("No working order with chain id {}", order_chain_id));
    }
    // Copied before the erase, which destroys the entry `it` points to.
    Json order = *it;
    orders_.erase(it);
    mark_final(order, "CANCELED", now_ms);
    finished_.push_back(order);
    // The reply only says that canceling has begun; the push that comes with it already shows the
    // order as CANCELED.
    BookReply reply{200, R"({"status":"CANCELLING"})", {}};
    reply.pushes = pushes_after({order}, false);
    return reply;
}

BookReply AccountBook::close(std::string_view position_code, std::optional<double> quantity,
                             const std::vector<MarketQuote>& quotes, BookIds& ids, int64_t now_ms) {
    if (fixed_orders_ || fixed_positions_) return error_reply(409, "This account's book cannot change");
    const std::optional<std::size_t> index = position_index(position_code);
    if (!index) return error_reply(404, fmt::format("No open position {}", position_code));
    // A copy, because apply_fill changes or erases the entry while its figures are still needed
    // here.
    const Json position = positions_[*index];
    std::string symbol = string_at(position, "symbol");
    if (symbol.empty()) symbol = std::string(position_code);
    const double held = number_at(position, "quantity").value_or(0);
    // No quantity, or 0, closes the whole position: 10 held gives -10. A partial close must come
    // with its sign, such as -4.
    const double closing = quantity && *quantity != 0 ? *quantity : -held;
    if (auto refused = close_refusal(*index, closing)) return *refused;
    const MarketQuote* quote = quote_for(quotes, symbol);
    // Without a quote the position closes at its own basis, or below at its cost per unit as
    // apply_fill derives it, so no gain or loss is made up.
    double price = quote ? market_price(*quote, closing) : number_at(position, "costBasis").value_or(0);
    if (!quote && !number_at(position, "costBasis") && held != 0)
        price = number_at(position, "cost").value_or(0) / held;

    const int64_t order_id = ids.next_order++;
    // A close is booked as a filled market order, so it shows up in history and trades like one
    // the client placed.
    Json order{{"account", id_},
               {"orderId", order_id},
               {"orderChainId", order_id},
               {"type", "MARKET"},
               {"instrument", symbol},
               {"side", closing < 0 ? "SELL" : "BUY"},
               {"status", "WORKING"},
               {"tif", "GTC"},
               {"quantity", closing},
               {"legs", Json::array({Json{{"instrument", symbol},
                                          {"positionEffect", "CLOSING"},
                                          {"positionCode", std::string(position_code)},
                                          {"quantity", closing}}})},
               {"createdTime", now_ms}};
    mark_filled(order, price, now_ms);
    // The matched entry is the one that closes, even when another entry has the same symbol.
    apply_fill({symbol, closing, price}, ids, now_ms, index);
    finished_.push_back(order);

    BookReply reply{200, Json{{"status", "CLOSING"}, {"orderId", order_id}}.dump(), {}};
    reply.pushes = pushes_after({order}, true);
    return reply;
}

std::vector<std::string> AccountBook::on_quotes(const std::vector<MarketQuote>& quotes, BookIds& ids, int64_t now_ms) {
    if (fixed_orders_ || fixed_positions_) return {};
    std::vector<Json> finished;
    bool filled = false;
    // The loop header does not advance: erase returns the next entry, and an order that stays is
    // stepped over by hand.
    for (auto it = orders_.begin(); it != orders_.end();) {
        // Orders of other types get empty terms; with no price they find no quote and stay in the
        // list untouched.
        const OrderTerms t = it->is_object() && string_at(*it, "type") == "LIMIT" ? terms_of(*it) : OrderTerms{};
        const MarketQuote* quote = t.price && t.quantity != 0 ? quote_for(quotes, t.symbol) : nullptr;
        // A buy waits until the ask falls to its limit, a sell until the bid rises to it; being
        // equal is enough.
        if (!quote || !(t.quantity > 0 ? quote->ask <= *t.price : quote->bid >= *t.price)) {
            ++it;
            continue;
        }
        Json order = *it;
        it = orders_.erase(it);
        // A closing order reduces the position it named, if that one still holds enough.
        std::optional<std::size_t> closes;
        if (!t.closes.empty()) {
            // Looked up afresh for each order, since an earlier fill in the same pass may have
            // erased a position and shifted the indexes.
            closes = position_index(t.closes);
            if (!closes || close_refusal(*closes, t.quantity)) {
                mark_final(order, "REJECTED", now_ms);
                order["statusDescription"] =
                    fmt::format("Position {} no longer holds {} to close", t.closes, amount_text(std::abs(t.quantity)));
                finished_.push_back(order);
                finished.push_back(order);
                // `filled` stays as it was: a rejection by itself moves no position, so it brings
                // no POSITIONS or metrics push.
                continue;
            }
        }
        const double price = market_price(*quote, t.quantity);
        mark_filled(order, price, now_ms);
        const std::string code = apply_fill({t.symbol, t.quantity, price}, ids, now_ms, closes);
        // A scenario order may have no legs, and writing through the index operator unchecked
        // would add a member or fail on the wrong type.
        if (order.contains("legs") && order["legs"].is_array() && !order["legs"].empty() &&
            order["legs"][0].is_object())
            order["legs"][0]["positionCode"] = code;
        finished_.push_back(order);
        finished.push_back(order);
        filled = true;
    }
    // Quotes that finish nothing send nothing, not even an empty ORDERS push.
    if (finished.empty()) return {};
    return pushes_after(finished, filled);
}

BookReply AccountBook::issue_locate(std::string_view symbol, std::string_view quantity_text,
                                    const std::map<std::string, LocateOffer>& offers, BookIds& ids, int64_t now_ms) {
    char* end = nullptr;
    const std::string qtext(quantity_text);
    const long long requested = std::strtoll(qtext.c_str(), &end, 10);
    if (symbol.empty()) return error_reply(400, "A symbol is required");
    // The character where parsing stopped must be the end of the text, so "100x" and "10.5" are
    // refused. Empty text needs its own test because it stops at its end too.
    if (qtext.empty() || *end || requested <= 0) return error_reply(400, "Quantity must be a positive whole number");

    const std::string id = fmt::format("SL-{}", ids.next_locate++);
    auto offer = offers.find(std::string(symbol));
    Json locate{{"id", id},
                {"symbol", symbol},
                {"requestedQuantity", requested},
                {"destination", offer != offers.end() ? offer->second.destination : std::string()},
                {"status", "PENDING"},
                {"createdTime", now_ms}};
    BookReply reply{200, Json{{"id", id}, {"status", "PENDING"}}.dump(), {}};
    // The text is taken while the locate is still PENDING, so the client sees the request first
    // and then, from the same reply, its quote or rejection.
    reply.pushes.push_back(push_envelope("SHORT_LOCATE_REQUEST", id_, locate.dump()));
    if (offer != offers.end() && offer->second.available > 0) {
        // A smaller offer is quoted in part: 500 requested with 300 on offer quotes 300, and at
        // 0.05 a share the total is 15. Quoting does not reduce the offer.
        const int64_t available = std::min<int64_t>(offer->second.available, requested);
        locate["status"] = "QUOTED";
        locate["availableQuantity"] = available;
        locate["ratePerShare"] = offer->second.rate_per_share;
        locate["totalCost"] = cents(static_cast<double>(available) * offer->second.rate_per_share);
        locate["expirationTime"] =
            now_ms + std::chrono::duration_cast<std::chrono::milliseconds>(offer->second.valid_for).count();
        reply.pushes.push_back(push_envelope("SHORT_LOCATE_QUOTE", id_, locate.dump()));
    } else {
        locate["status"] = "REJECTED";
        locate["message"] = fmt::format("No shares of {} available to borrow", symbol);
        reply.pushes.push_back(push_envelope("SHORT_LOCATE_STATUS", id_, locate.dump()));
    }
    // Rejected locates are kept too, so answering one gives 409 with its status and not 404.
    locates_[id] = locate;
    return reply;
}

BookReply AccountBook::answer_locate(std::string_view locate_id, bool accept, int64_t now_ms) {
    auto it = locates_.find(std::string(locate_id));
    if (it == locates_.end()) return error_reply(404, fmt::format("No short locate {}", locate_id));
    // A reference into locates_, so the status set below is what a later answer finds.
    Json& locate = *it;
    // Only a quote can be answered, and once: accepting, declining or expiry changes the status,
    // so a second answer ends here.
    if (locate["status"] != "QUOTED")
        return error_reply(409, fmt::format("Short locate {} is {}", locate_id, string_at(locate, "status")));
    // An answer in the very millisecond of expiry still counts. Expiry is noticed only when an
    // answer comes in, so this is also where the client is pushed the EXPIRED status, along with
    // the 409.
    if (static_cast<double>(now_ms) > number_at(locate, "expirationTime").value_or(0)) {
        locate["status"] = "EXPIRED";
        BookReply reply = error_reply(409, fmt::format("Short locate {} has expired", locate_id));
        reply.pushes.push_back(push_envelope("SHORT_LOCATE_STATUS", id_, locate.dump()));
        return reply;
    }
    locate["status"] = accept ? "ACCEPTED" : "DECLINED";
    return BookReply{200, "{}", {push_envelope("SHORT_LOCATE_STATUS", id_, locate.dump())}};
}

}  // namespace quillon::sim::dxtrade
