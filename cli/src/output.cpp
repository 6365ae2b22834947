// The command line's documents and lines: records turned into one shape for both brokers.
// Documents are built as ordered nlohmann values so keys come out in the order written here.
#include "output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command_context.h"
#include "figure_text.h"
#include "overloaded.h"
#include "reports.h"

namespace quillon::cli {

namespace {

using Doc = nlohmann::ordered_json;

// ---- figures and times ----

// Two decimals as the reports print figures.
std::string two_decimals(double value) {
    // Spelled out because fmt would write "nan" for the first. Finite values keep two decimals, so
    // 1234.5 becomes "1234.50".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return fmt::format("{:.2f}", value);
}

// JSON has no NaN or infinity, so those become null just like a missing value. Zero is a real
// figure and stays 0.
Doc number(const std::optional<double>& value) { return value && std::isfinite(*value) ? Doc(*value) : Doc(nullptr); }

// The same rule for figures that are not optional: only a value that is not finite becomes null.
Doc number(double value) { return std::isfinite(value) ? Doc(value) : Doc(nullptr); }

// Looks only at presence: an optional holding an empty string gives "", where text_or_null would
// give null. It does not test for finite figures either, so prices and sizes go through number.
template <class T>
Doc value_or_null(const std::optional<T>& value) {
    return value ? Doc(*value) : Doc(nullptr);
}

// Library texts where empty means unknown.
Doc text_or_null(const std::string& value) { return value.empty() ? Doc(nullptr) : Doc(value); }

// Null has two sources here: no time at all, or a time for which iso_time_ms returns an empty
// text.
Doc time_or_null(const std::optional<std::int64_t>& epoch_ms) {
    if (!epoch_ms) return nullptr;
    return text_or_null(front::iso_time_ms(*epoch_ms));
}

// An indent of -1 puts the document on one line, and the newline ends it. Documents can therefore
// be joined into a stream of one per line, as event_json does for fills.
std::string dump(const Doc& doc) {
    // Broker texts may hold invalid UTF-8: replaced rather than failing the whole document.
    return doc.dump(-1, ' ', false, Doc::error_handler_t::replace) + "\n";
}

// Starts each document with the same four keys; callers append theirs after them. Since the type
// keeps insertion order, assigning one of these keys again, as login_json does with the broker,
// changes its value but not its place.
Doc header_doc(const char* schema, const DocHeader& header) {
    Doc doc = Doc::object();
    doc["schema"] = schema;
    doc["broker"] = header.broker;
    doc["account"] = value_or_null(header.account);
    doc["as_of"] = text_or_null(front::iso_time_ms(header.as_of_ms));
    return doc;
}

// ---- records ----

Doc account_doc(const Account& a, const std::optional<std::string>& current_id) {
    Doc doc = Doc::object();
    doc["id"] = a.id;
    doc["code"] = value_or_null(a.accountCode);
    // The library's reading: only an account that says so is paper.
    doc["paper"] = a.is_paper();
    doc["currency"] = value_or_null(a.currency);
    doc["cash_type"] = value_or_null(a.cashType);
    doc["trade_asset_types"] = value_or_null(a.tradeAssetTypes);
    // False rather than null when there is no current account, so readers can rely on a boolean
    // for each account.
    doc["current"] = current_id && *current_id == a.id;
    return doc;
}

// Each figure is written even when the broker did not send it, as null, so the set of keys does
// not depend on the account. The text counterpart, metrics_line, shows five of these figures and
// leaves out the missing ones.
Doc metrics_doc(const AccountMetrics& m) {
    Doc doc = Doc::object();
    doc["equity"] = number(m.equity);
    doc["cash_without_loan"] = number(m.cashWithoutLoan);
    doc["available_funds"] = number(m.availableFunds);
    doc["open_pl"] = number(m.openPl);
    doc["initial_margin"] = number(m.initialMargin);
    doc["maintenance_margin"] = number(m.maintenanceMargin);
    doc["net_liquidation"] = number(m.netLiquidation);
    doc["stock_buying_power"] = number(m.stockBuyingPower);
    doc["settled_funds"] = number(m.settledFunds);
    doc["day_closed_pl"] = number(m.dayClosedPl);
    doc["day_net_pl"] = number(m.dayNetPl);
    doc["day_open_pl"] = number(m.dayOpenPl);
    return doc;
}

Doc position_doc(const Position& p) {
    Doc doc = Doc::object();
    // Asked of position_symbol rather than read from a field, as in position_line and the order
    // intent, so the three name a position alike.
    doc["symbol"] = value_or_null(position_symbol(p));
    doc["quantity"] = number(p.quantity);
    doc["cost_basis"] = number(p.costBasis);
    doc["cost"] = number(p.cost);
    doc["open_cost"] = number(p.openCost);
    doc["margin_rate"] = number(p.marginRate);
    // Either the key or the code inside it may be missing, and both cases give null. The key is
    // tested first because the code is read through it.
    doc["position_code"] = p.positionKey ? value_or_null(p.positionKey->positionCode) : Doc(nullptr);
    doc["instrument_id"] = p.positionKey ? value_or_null(p.positionKey->instrumentId) : Doc(nullptr);
    doc["position_id"] = value_or_null(p.uid);
    doc["account"] = value_or_null(p.accountId);
    doc["opened_at"] = time_or_null(p.time);
    doc["modified_at"] = time_or_null(p.modifiedTime);
    return doc;
}

// Built from a fill as the state holds it, so figures that have not arrived yet, such as the
// commission, appear as null and may be filled in by a later document with the same execution id.
Doc fill_doc(const Fill& f) {
    Doc doc = Doc::object();
    doc["execution_id"] = f.execution_id;
    doc["order_id"] = value_or_null(f.order_id);
    doc["account"] = value_or_null(f.account);
    doc["symbol"] = value_or_null(f.symbol);
    doc["side"] = value_or_null(f.side);
    doc["quantity"] = number(f.quantity);
    doc["price"] = number(f.price);
    doc["commission"] = number(f.commission);
    doc["commission_currency"] = value_or_null(f.commission_currency);
    doc["time"] = time_or_null(f.time);
    return doc;
}

Doc order_doc(const Order& o) {
    // Null when the order has no leg; order_or_leg checks for that before it reads through the
    // pointer.
    const OrderLeg* leg = first_leg(o);
    // Fill figures: the order's own, else its first leg's.
    auto order_or_leg = [leg](const std::optional<double>& own, std::optional<double> OrderLeg::*field) {
        // The order's own figure wins even when it is 0. With no own figure and a leg that says
        // 50, the result is 50; with neither it stays empty and becomes null.
        if (own || leg == nullptr) return own;
        return leg->*field;
    };
    Doc doc = Doc::object();
    doc["order_id"] = value_or_null(o.orderId);
    doc["order_chain_id"] = value_or_null(o.orderChainId);
    doc["client_order_id"] = value_or_null(o.clientOrderId);
    doc["account"] = value_or_null(o.account);
    doc["symbol"] = value_or_null(o.instrument);
    // Sizes without sign on both brokers (the web terminal signs a sell's sizes negative, TWS does
    // not): the direction is in "side".
    const std::optional<double> quantity = order_quantity(o);
    // Turns -100 into 100 and keeps a missing size missing, so null still differs from a size of
    // 0.
    auto size = [](std::optional<double> value) -> std::optional<double> {
        if (value) value = std::fabs(*value);
        return value;
    };
    // The sizes below lose their sign, so this is the key that tells a buy from a sell.
    doc["side"] = value_or_null(order_side(o));
    doc["type"] = value_or_null(o.type);
    doc["quantity"] = number(size(quantity));
    doc["filled_quantity"] = number(size(order_or_leg(o.filledQuantity, &OrderLeg::filledQuantity)));
    doc["remaining_quantity"] = number(size(order_or_leg(o.remainingQuantity, &OrderLeg::remainingQuantity)));
    doc["limit_price"] = number(order_price(o));
    doc["average_price"] = number(order_or_leg(o.averagePrice, &OrderLeg::averagePrice));
    doc["status"] = value_or_null(o.status);
    doc["final"] = value_or_null(o.finalStatus);
    // The tif field takes precedence; timeInForce is used only when it is absent, and null appears
    // when both are missing.
    doc["time_in_force"] = o.tif ? Doc(*o.tif) : value_or_null(o.timeInForce);
    doc["issue_time"] = value_or_null(o.issueTime);
    doc["transaction_time"] = value_or_null(o.transactionTime);
    doc["client_id"] = value_or_null(o.clientId);
    doc["cancellable"] = value_or_null(o.cancellable);
    return doc;
}

Doc instrument_doc(const Instrument& i) {
    Doc doc = Doc::object();
    doc["id"] = value_or_null(i.id);
    doc["symbol"] = value_or_null(i.symbol);
    doc["description"] = value_or_null(i.description);
    doc["type"] = value_or_null(i.type);
    doc["subtype"] = value_or_null(i.subtype);
    doc["currency"] = value_or_null(i.currency);
    doc["currency_precision"] = value_or_null(i.currencyPrecision);
    doc["precision"] = value_or_null(i.precision);
    doc["pips_size"] = number(i.pipsSize);
    doc["quantity_increment"] = number(i.quantityIncrement);
    doc["quantity_precision"] = value_or_null(i.quantityPrecision);
    doc["price_increment"] = number(i.priceIncrement);
    doc["lot_size"] = number(i.lotSize);
    doc["multiplier"] = number(i.multiplier);
    doc["open"] = value_or_null(i.open);
    doc["trading_hours"] = value_or_null(i.tradingHours);
    // Absent fields give null, whereas fields that are present but empty give {}, so a reader can
    // tell the two apart.
    if (i.additionalFields) {
        Doc fields = Doc::object();
        for (const auto& [key, value] : *i.additionalFields) fields[key] = value;
        doc["additional_fields"] = std::move(fields);
    } else {
        doc["additional_fields"] = nullptr;
    }
    return doc;
}

// Bid, ask and last may each be null. Callers that want the full picture pass a quote merged by
// the state, since an update carries only what changed.
Doc quote_doc(const PriceQuote& q) {
    Doc doc = Doc::object();
    doc["symbol"] = q.symbol;
    doc["bid"] = number(q.bid);
    doc["ask"] = number(q.ask);
    doc["last"] = number(q.last);
    doc["time"] = time_or_null(q.time);
    return doc;
}

Doc suggestion_doc(const SymbolSuggest& s) {
    Doc doc = Doc::object();
    doc["id"] = value_or_null(s.id);
    doc["name"] = value_or_null(s.name);
    doc["description"] = value_or_null(s.description);
    doc["type"] = value_or_null(s.type);
    return doc;
}

Doc locate_doc(const ShortLocateRequest& r) {
    Doc doc = Doc::object();
    doc["id"] = r.id;
    // These texts are plain strings in the request, not optionals, so emptiness is what marks them
    // as unknown.
    doc["symbol"] = text_or_null(r.symbol);
    doc["destination"] = text_or_null(r.destination);
    doc["quantity"] = r.quantity;
    doc["status"] = to_string(r.status);
    doc["created_at"] = text_or_null(r.createdAt);
    // The quote key is present in both cases: an object once the broker has made an offer, null
    // before that.
    if (r.quote) {
        Doc quote = Doc::object();
        quote["available_quantity"] = r.quote->availableQuantity;
        quote["rate"] = number(r.quote->rate);
        quote["total_cost"] = number(r.quote->totalCost);
        quote["expires_at"] = text_or_null(r.quote->expiresAt);
        doc["quote"] = std::move(quote);
    } else {
        doc["quote"] = nullptr;
    }
    return doc;
}

template <class T, class F>
Doc list_doc(const std::vector<T>& items, F&& one) {
    // Created as an array up front, so an empty list prints as [] and not as null.
    Doc list = Doc::array();
    for (const auto& item : items) list.push_back(one(item));
    return list;
}

// ---- text pieces ----

std::string optional_price(const std::optional<double>& value) { return value ? front::price_text(*value) : "-"; }

// The quote as its stored state has it (the event only carries the fields that changed).
const PriceQuote& merged_quote(const PriceQuote& update, const AppState& after) {
    // Returns a reference into one of the two arguments, so both must outlive its use. The update
    // itself serves when the state has no quote for the symbol.
    auto it = after.quotes.find(update.symbol);
    return it == after.quotes.end() ? update : it->second;
}

// Broker texts in the lines below are shown through shown_text: a name capped at kShownNameCells,
// a description at kShownTextCells.
std::string shown_name(const std::string& text) { return shown_text(text, kShownNameCells); }

// Shared by the account lines of event_text, so a listed account and a switch to it read the same.
std::string account_label(const Account& a) {
    return fmt::format("{} ({})", shown_name(a.id), a.is_paper() ? "Paper" : "Live");
}

std::string order_line(const Order& o) {
    // The leading fields are always printed, with a placeholder when unknown, so id, symbol, side,
    // type and quantity keep their order. Price and filled size are added only when present.
    std::string line = fmt::format("ORDER {} {} {} {}", shown_or_unknown(o.orderId), shown_or_unknown(o.instrument),
                                   shown_or_unknown(o.side), shown_or_unknown(o.type));
    const auto quantity = order_quantity(o);
    line += " " + (quantity ? front::quantity_text(*quantity) : std::string("?"));
    if (const auto price = order_price(o)) line += " @ " + front::price_text(*price);
    line += " " + shown_or_unknown(o.status);
    // Shows the order's own filled size; unlike order_doc, this line does not turn to the first
    // leg when it is missing.
    if (o.filledQuantity) line += " filled " + front::quantity_text(*o.filledQuantity);
    return line + "\n";
}

std::string fill_line(const Fill& f) {
    std::string line =
        fmt::format("FILL {} {} {} {}", shown_name(f.execution_id), shown_or_unknown(f.symbol),
                    shown_or_unknown(f.side), f.quantity ? front::quantity_text(*f.quantity) : std::string("?"));
    if (f.price) line += " @ " + front::price_text(*f.price);
    if (f.order_id) line += " order " + shown_name(*f.order_id);
    // The currency is tied to the commission: without an amount it is not printed, and an amount
    // without a currency stands alone.
    if (f.commission)
        line += " commission " + front::price_text(*f.commission) +
                (f.commission_currency ? " " + shown_name(*f.commission_currency) : std::string());
    return line + "\n";
}

std::string connection_line(const ConnectionNotice& n) {
    // The code and the text are optional: with both, the line has the form "CONNECTION state
    // (code): text".
    std::string line = fmt::format("CONNECTION {}", to_string(n.state));
    if (n.code) line += fmt::format(" ({})", *n.code);
    if (!n.text.empty()) line += ": " + shown_text(n.text, kShownTextCells);
    return line + "\n";
}

std::string position_line(const Position& p) {
    // Symbol and quantity hold their places even when unknown, while cost basis and cost are left
    // out when missing. A missing cost therefore never reads as zero.
    std::string line = fmt::format("POSITION {} {}", shown_or_unknown(position_symbol(p)),
                                   p.quantity ? front::quantity_text(*p.quantity) : std::string("?"));
    if (p.costBasis) line += " cost basis " + front::price_text(*p.costBasis);
    if (p.cost) line += " cost " + front::price_text(*p.cost);
    return line + "\n";
}

std::string metrics_line(const std::string& account_id, const AccountMetrics& m) {
    std::string line = "METRICS";
    if (!account_id.empty()) line += " " + shown_name(account_id);
    // Holds pointers into `m` instead of copies. The order of this table is the order on the line.
    const std::pair<const char*, const std::optional<double>*> figures[] = {
        {"Equity", &m.equity},   {"Cash Balance", &m.cashWithoutLoan}, {"Available Funds", &m.availableFunds},
        {"Open P&L", &m.openPl}, {"Initial Margin", &m.initialMargin},
    };
    // A colon precedes the first figure that is present and a comma each later one. Equity 1000
    // and open P&L 5 with no account id give "METRICS: Equity 1000.00, Open P&L 5.00"; with no
    // figures the line ends without a colon.
    const char* separator = ":";
    for (const auto& [label, value] : figures) {
        // `value` points to an optional: one star reaches the optional, tested here, and two reach
        // the figure.
        if (!*value) continue;
        line += fmt::format("{} {} {}", separator, label, two_decimals(**value));
        separator = ",";
    }
    return line + "\n";
}

std::string locate_line(const ShortLocateRequest& r) {
    std::string line = fmt::format("LOCATE {} {} {} {}", shown_name(r.id),
                                   r.symbol.empty() ? "?" : shown_name(r.symbol), r.quantity, to_string(r.status));
    // The offer part appears once a quote exists, and its end time only when the broker gave one.
    if (r.quote) {
        line += fmt::format(" offer: {} at {}", r.quote->availableQuantity, front::price_text(r.quote->rate));
        if (!r.quote->expiresAt.empty()) line += " until " + shown_name(r.quote->expiresAt);
    }
    return line + "\n";
}

}  // namespace

// ---- the state documents ----

DocHeader doc_header(const BrokerSession& session) {
    // Reads the clock on each call, so documents printed from one long session carry their own
    // times. The account is the one current in the state at that moment.
    return DocHeader{session.handle->broker_name(), session.state.current_account_id(), front::now_epoch_ms()};
}

std::string status_json(const DocHeader& header, const AppState& state) {
    Doc doc = header_doc("quillon.status/1", header);
    const auto current = state.current_account_id();
    doc["current_account"] = state.current_account ? account_doc(*state.current_account, current) : Doc(nullptr);
    doc["metrics"] = state.metrics ? metrics_doc(*state.metrics) : Doc(nullptr);
    // Only the counts are given here; positions_json and orders_json carry the records. The order
    // count covers state.orders and not the finished ones.
    doc["position_count"] = state.positions.size();
    doc["order_count"] = state.orders.size();
    return dump(doc);
}

std::string positions_json(const DocHeader& header, const AppState& state) {
    Doc doc = header_doc("quillon.positions/1", header);
    doc["positions"] = list_doc(state.positions, position_doc);
    return dump(doc);
}

// The short form lists open orders only, yet each still carries "finished": false, so both forms
// have the same shape.
std::string orders_json(const DocHeader& header, const AppState& state) { return orders_json(header, state, false); }

std::string orders_json(const DocHeader& header, const AppState& state, bool all) {
    Doc doc = header_doc("quillon.orders/1", header);
    Doc list = Doc::array();
    auto add = [&list](const std::vector<Order>& orders, bool finished) {
        for (const Order& o : orders) {
            Doc one = order_doc(o);
            // Set here because order_doc cannot know which list an order came from. It reports the
            // state's list, while "final" passes on the order's own finalStatus; the two are
            // separate values.
            one["finished"] = finished;
            list.push_back(std::move(one));
        }
    };
    add(state.orders, false);
    // Finished orders follow the open ones, so the open orders keep the same positions whether or
    // not all are asked for.
    if (all) add(state.finished_orders, true);
    doc["orders"] = std::move(list);
    return dump(doc);
}

std::string fills_json(const DocHeader& header, const AppState& state) {
    Doc doc = header_doc("quillon.fills/1", header);
    doc["fills"] = list_doc(state.fills, fill_doc);
    return dump(doc);
}

std::string accounts_json(const DocHeader& header, const AppState& state) {
    Doc doc = header_doc("quillon.accounts/1", header);
    const auto current = state.current_account_id();
    // A lambda rather than account_doc itself, because each account must be compared with the
    // current id.
    doc["accounts"] = list_doc(state.accounts, [&](const Account& a) { return account_doc(a, current); });
    return dump(doc);
}

// ---- order commands ----

std::string order_json(const DocHeader& header, const front::OrderTicket& ticket, bool close_by_order,
                       const std::optional<OrderOutcome>& outcome, const std::optional<std::string>& dry_run_request) {
    // Describes what was asked, apart from what came of it. Each kind of ticket sets the same nine
    // keys in the same order between "command" and "account", with null where a key does not
    // apply; a key added to one kind belongs in the other two as well.
    Doc i = Doc::object();
    i["command"] = front::command_word(ticket);
    std::visit(Overloaded{
                   [&](const front::PlaceOrder& o) {
                       i["symbol"] = text_or_null(o.symbol);
                       i["side"] = o.side;
                       i["quantity"] = number(o.quantity);
                       i["order_type"] = o.order_type;
                       i["limit_price"] = number(o.limit_price);
                       i["stop_price"] = number(o.stop_price);
                       i["time_in_force"] = value_or_null(o.time_in_force);
                       i["order_id"] = nullptr;
                       i["close_by_order"] = nullptr;
                   },
                   [&](const front::CancelOrder& c) {
                       for (const char* key :
                            {"symbol", "side", "quantity", "order_type", "limit_price", "stop_price", "time_in_force"})
                           i[key] = nullptr;
                       // A cancel knows its order by id alone, which is why the keys describing an
                       // order are null above.
                       i["order_id"] = text_or_null(c.order_id);
                       i["close_by_order"] = nullptr;
                   },
                   [&](const front::ClosePosition& c) {
                       i["symbol"] = value_or_null(position_symbol(c.close.position));
                       // A close is sent as an order against the position, so the side is derived
                       // from the position and not given by the user.
                       i["side"] = front::closing_side(c.close.position);
                       i["quantity"] = number(c.close.quantity);
                       for (const char* key : {"order_type", "limit_price", "stop_price", "time_in_force", "order_id"})
                           i[key] = nullptr;
                       // A real boolean only for a close; the other two kinds write null because
                       // the choice does not arise there.
                       i["close_by_order"] = close_by_order;
                   },
               },
               ticket.request);
    i["account"] = ticket.account;
    i["live"] = ticket.live;

    Doc doc = header_doc("quillon.order/1", header);
    doc["intent"] = std::move(i);
    // The request text doubles as the marker: a dry run is a call that hands one over, and the
    // next key shows that text.
    doc["dry_run"] = dry_run_request.has_value();
    doc["request"] = value_or_null(dry_run_request);
    doc["outcome"] = outcome ? outcome_word(outcome->kind) : (dry_run_request ? "dry_run" : nullptr);
    doc["order_id"] = outcome ? value_or_null(outcome->order_id) : Doc(nullptr);
    // Status and broker text are plain strings, so an empty one means nothing was said and becomes
    // null, as does a missing outcome.
    doc["status"] = outcome && !outcome->status.empty() ? Doc(outcome->status) : Doc(nullptr);
    doc["answer"] = outcome && !outcome->broker_text.empty() ? Doc(outcome->broker_text) : Doc(nullptr);
    // An array even without an outcome, so readers can loop over the warnings without testing for
    // null.
    doc["warnings"] = outcome ? Doc(outcome->warnings) : Doc::array();
    return dump(doc);
}

// ---- lookups ----

std::string search_json(const DocHeader& header, std::string_view text, const std::vector<SymbolSuggest>& found) {
    Doc doc = header_doc("quillon.search/1", header);
    // Repeats the search text so the document can be understood apart from the command that made
    // it.
    doc["query"] = std::string(text);
    doc["results"] = list_doc(found, suggestion_doc);
    return dump(doc);
}

std::string search_text(const std::vector<SymbolSuggest>& found) {
    // A search without hits is a valid answer and gets its own line; the JSON form shows it as an
    // empty results array.
    if (found.empty()) return "No matches.\n";
    std::string out;
    for (const auto& s : found) {
        // Parts that are missing drop out with their brackets: a full line looks like "ABC (STOCK)
        // Some name [id 5]", and one with a name alone is just "ABC".
        std::string line = shown_or_unknown(s.name);
        if (s.type) line += " (" + shown_name(*s.type) + ")";
        if (s.description) line += " " + shown_text(*s.description);
        if (s.id) line += " [id " + shown_name(*s.id) + "]";
        out += line + "\n";
    }
    return out;
}

std::string instrument_json(const DocHeader& header, const Instrument& instrument) {
    Doc doc = header_doc("quillon.instrument/1", header);
    doc["instrument"] = instrument_doc(instrument);
    return dump(doc);
}

std::string instrument_text(const Instrument& i) {
    // Padded by hand to 13 columns, the width the helper below gives its labels: "Symbol:" has 7
    // characters and 6 spaces follow. This line is printed even when the symbol is unknown.
    std::string out = "Symbol:      " + shown_or_unknown(i.symbol) + "\n";
    // Prints nothing for a missing value, so the report has no empty rows. The value goes out as
    // it is, so broker texts must first pass through `shown` or shown_name.
    auto line = [&out](const char* label, const std::optional<std::string>& value) {
        if (value) out += fmt::format("{:<13}{}\n", label, *value);
    };
    // Limits a broker text to the given width and passes a missing one through, so that `line` can
    // still leave out its row.
    auto shown = [](const std::optional<std::string>& value, std::size_t max_cells) -> std::optional<std::string> {
        if (value) return shown_text(*value, max_cells);
        return std::nullopt;
    };
    auto figure = [&](const char* label, const std::optional<double>& value) {
        if (value) line(label, front::quantity_text(*value));
    };
    line("Description:", shown(i.description, kShownTextCells));
    // A subtype is shown only behind a type, in brackets; without a type the whole row is left
    // out.
    if (i.type)
        line("Type:", i.subtype ? shown_name(*i.type) + " (" + shown_name(*i.subtype) + ")" : shown_name(*i.type));
    line("Currency:", shown(i.currency, kShownNameCells));
    line("Id:", shown(i.id, kShownNameCells));
    figure("Tick size:", i.priceIncrement);
    figure("Lot size:", i.lotSize);
    figure("Multiplier:", i.multiplier);
    // Tests presence first and the value second: a closed instrument prints "no", an unknown one
    // prints nothing.
    if (i.open) line("Open:", std::string(*i.open ? "yes" : "no"));
    line("Hours:", shown(i.tradingHours, kShownTextCells));
    return out;
}

std::string quote_json(const DocHeader& header, const PriceQuote& quote) {
    Doc doc = header_doc("quillon.quote/1", header);
    doc["quote"] = quote_doc(quote);
    return dump(doc);
}

std::string quote_text(const PriceQuote& q) {
    // A price that is missing shows as "-", so the three columns stay in place. event_text puts
    // "QUOTE " in front of this same text.
    std::string line = fmt::format("{} bid {} ask {} last {}", shown_name(q.symbol), optional_price(q.bid),
                                   optional_price(q.ask), optional_price(q.last));
    if (q.time) {
        // A time that has no text form is left out rather than printed as a bare "at".
        const std::string time = front::iso_time_ms(*q.time);
        if (!time.empty()) line += " at " + time;
    }
    return line + "\n";
}

std::string locate_json(const DocHeader& header, const ShortLocateRequest& request) {
    Doc doc = header_doc("quillon.locate/1", header);
    doc["locate"] = locate_doc(request);
    return dump(doc);
}

// Uses the line of the event stream, so a locate reads the same from the locate command and from
// event_text.
std::string locate_text(const ShortLocateRequest& request) { return locate_line(request); }

// ---- watch ----

std::vector<const Fill*> changed_fills(const StateChange& change, const AppState& after) {
    // The pointers lead into after.fills and hold only while that list is not changed. They follow
    // the order of the ids in the change, and an id the state does not hold is skipped.
    std::vector<const Fill*> out;
    for (const auto& id : change.fill_ids) {
        const auto it =
            std::find_if(after.fills.begin(), after.fills.end(), [&](const Fill& f) { return f.execution_id == id; });
        if (it != after.fills.end()) out.push_back(&*it);
    }
    return out;
}

namespace {

// A Positions event shows the list as the state completed it (symbols from instruments) when the
// state took it for the current account; without a current account, the list as it came.
bool positions_taken(const StateChange& change, const AppState& after) {
    return change.positions && after.current_account;
}

}  // namespace

std::string event_json(const DocHeader& header, const BrokerEvent& event, const AppState& after,
                       const StateChange& change) {
    // A tick carries nothing to report, so the result is empty text and not a document; callers
    // must accept an empty string.
    if (event.is<BrokerEvent::Tick>()) return {};
    Doc doc = header_doc("quillon.event/1", header);
    const auto current = after.current_account_id();
    // Each payload type needs a handler here or the visit does not compile, which is why Tick and
    // Fills have empty ones: the first has returned already, the second is handled after the
    // visit.
    std::visit(Overloaded{
                   [&](const BrokerEvent::Accounts& e) {
                       doc["event"] = "accounts";
                       doc["accounts"] =
                           list_doc(e.accounts, [&](const Account& a) { return account_doc(a, current); });
                   },
                   [&](const BrokerEvent::AccountSwitched& e) {
                       doc["event"] = "account_switched";
                       // This is the account the event names, while the next key shows the one the
                       // state holds; they differ when the state did not take the switch.
                       doc["account_id"] = e.account_id;
                       doc["current_account"] =
                           after.current_account ? account_doc(*after.current_account, current) : Doc(nullptr);
                   },
                   [&](const BrokerEvent::AccountMetrics& e) {
                       doc["event"] = "metrics";
                       // An event without an account id gives null here, so the key is present in
                       // either case.
                       doc["account_id"] = text_or_null(e.account_id);
                       doc["metrics"] = metrics_doc(e.metrics);
                   },
                   [&](const BrokerEvent::Orders& e) {
                       doc["event"] = "orders";
                       doc["account_id"] = text_or_null(e.account_id);
                       doc["orders"] = list_doc(e.orders, order_doc);
                   },
                   [&](const BrokerEvent::Positions& e) {
                       doc["event"] = "positions";
                       doc["account_id"] = text_or_null(e.account_id);
                       // From the state: positions gain their symbol there when the key names an instrument.
                       doc["positions"] = positions_taken(change, after) ? list_doc(after.positions, position_doc)
                                                                         : list_doc(e.positions, position_doc);
                   },
                   [&](const BrokerEvent::Instruments& e) {
                       doc["event"] = "instruments";
                       doc["instruments"] = list_doc(e.instruments, instrument_doc);
                   },
                   [&](const BrokerEvent::PriceUpdate& e) {
                       doc["event"] = "quote";
                       // Shows the quote as the state has merged it, so a change of the bid alone
                       // still comes with the last known ask.
                       doc["quote"] = quote_doc(merged_quote(e.quote, after));
                   },
                   [&](const BrokerEvent::ShortLocateDestinations& e) {
                       doc["event"] = "locate_destinations";
                       doc["destinations"] = e.destinations;
                   },
                   [&](const BrokerEvent::ShortLocateUpdate& e) {
                       doc["event"] = "locate";
                       doc["locate"] = locate_doc(e.request);
                   },
                   [&](const BrokerEvent::Tick&) {},
                   [&](const BrokerEvent::OrderUpdates& e) {
                       doc["event"] = "order_updates";
                       doc["account_id"] = text_or_null(e.account_id);
                       doc["orders"] = list_doc(e.orders, order_doc);
                   },
                   [&](const BrokerEvent::PositionUpdates& e) {
                       doc["event"] = "position_updates";
                       doc["account_id"] = text_or_null(e.account_id);
                       doc["positions"] = list_doc(e.positions, position_doc);
                   },
                   [&](const BrokerEvent::Fills&) {},
                   [&](const BrokerEvent::Connection& e) {
                       doc["event"] = "connection";
                       doc["state"] = to_string(e.notice.state);
                       doc["code"] = value_or_null(e.notice.code);
                       doc["text"] = e.notice.text;
                   },
               },
               event.payload);
    // Fills leave the single document unused, because one event may bring several executions and
    // each gets a document of its own.
    if (const auto* fills = std::get_if<BrokerEvent::Fills>(&event.payload)) {
        // One document per execution the event brought or completed, with what the state now
        // holds of it: a commission that came later makes a second document for the same id.
        std::string out;
        // Goes by the ids the state reports as changed, not by the fills in the event. With no
        // changed ids the result is empty text.
        for (const Fill* f : changed_fills(change, after)) {
            Doc one = header_doc("quillon.event/1", header);
            one["event"] = "fill";
            one["account_id"] = text_or_null(fills->account_id);
            one["fill"] = fill_doc(*f);
            out += dump(one);
        }
        return out;
    }
    return dump(doc);
}

std::string event_text(const BrokerEvent& event, const AppState& after, const StateChange& change) {
    // The handlers must all return the same type for the visit to compile, so plain literals are
    // wrapped in std::string.
    return std::visit(
        Overloaded{
            [&](const BrokerEvent::Accounts& e) {
                if (e.accounts.empty()) return std::string("ACCOUNTS none\n");
                const auto current = after.current_account_id();
                std::string line = "ACCOUNTS";
                const char* separator = " ";
                for (const auto& a : e.accounts) {
                    // The star marks the current account, for example "ACCOUNTS a1 (Paper) *, a2
                    // (Live)".
                    line += separator + account_label(a) + (current && *current == a.id ? " *" : "");
                    separator = ", ";
                }
                return line + "\n";
            },
            [&](const BrokerEvent::AccountSwitched& e) {
                // The state takes a switch only to an account it knows.
                if (change.accounts && after.current_account)
                    return "ACCOUNT " + account_label(*after.current_account) + "\n";
                // Without a switch in the state there is no account record to label, so the id
                // from the event is shown instead.
                return "ACCOUNT " + shown_name(e.account_id) + " (unknown account)\n";
            },
            [&](const BrokerEvent::AccountMetrics& e) { return metrics_line(e.account_id, e.metrics); },
            [&](const BrokerEvent::Orders& e) {
                if (e.orders.empty()) return std::string("ORDERS none open\n");
                std::string out;
                for (const auto& o : e.orders) out += order_line(o);
                return out;
            },
            [&](const BrokerEvent::Positions& e) {
                // Binds to one of the two lists without copying; the choice is the same as in
                // event_json, so text and JSON show the same positions.
                const auto& list = positions_taken(change, after) ? after.positions : e.positions;
                if (list.empty()) return std::string("POSITIONS none open\n");
                std::string out;
                for (const auto& p : list) out += position_line(p);
                return out;
            },
            [&](const BrokerEvent::Instruments& e) { return fmt::format("INSTRUMENTS {}\n", e.instruments.size()); },
            [&](const BrokerEvent::PriceUpdate& e) { return "QUOTE " + quote_text(merged_quote(e.quote, after)); },
            [&](const BrokerEvent::ShortLocateDestinations& e) {
                if (e.destinations.empty()) return std::string("LOCATE DESTINATIONS none\n");
                std::vector<std::string> shown;
                // Each name is shortened on its own before joining, so one long name cannot push
                // the others off the line.
                for (const auto& d : e.destinations) shown.push_back(shown_name(d));
                return fmt::format("LOCATE DESTINATIONS {}\n", fmt::join(shown, ", "));
            },
            [&](const BrokerEvent::ShortLocateUpdate& e) { return locate_line(e.request); },
            [&](const BrokerEvent::Tick&) { return std::string(); },
            [&](const BrokerEvent::OrderUpdates& e) {
                // An update without orders gives no text, unlike an empty Orders event, which says
                // that none are open.
                std::string out;
                for (const auto& o : e.orders) out += order_line(o);
                return out;
            },
            [&](const BrokerEvent::PositionUpdates& e) {
                std::string out;
                for (const auto& p : e.positions) out += position_line(p);
                return out;
            },
            [&](const BrokerEvent::Fills&) {
                std::string out;
                // Prints the fill as the state now holds it, so a commission that arrives later
                // gives a second, fuller line for the same execution.
                for (const Fill* f : changed_fills(change, after)) out += fill_line(*f);
                return out;
            },
            [&](const BrokerEvent::Connection& e) { return connection_line(e.notice); },
        },
        event.payload);
}

std::string login_json(const DocHeader& header, const LoginOutcome& outcome) {
    Doc doc = header_doc("quillon.login/1", header);
    // Without a connection there is no broker to name, so the empty name in the header becomes
    // null. The key keeps its place after the schema.
    if (header.broker.empty()) doc["broker"] = nullptr;
    doc["command"] = outcome.command;
    doc["username"] = value_or_null(outcome.username);
    doc["stored"] = outcome.stored;
    doc["removed"] = outcome.removed;
    // Three values: true for a connection that worked, false for one that failed, null when none
    // was tried, as after a logout.
    doc["checked"] = value_or_null(outcome.checked);
    return dump(doc);
}

std::string history_order_json(const DocHeader& header, const Order& order) {
    // One document per order, so a long history can be written piece by piece. The order has no
    // "finished" key here, because orders_json is what adds it.
    Doc doc = header_doc("quillon.history_order/1", header);
    doc["order"] = order_doc(order);
    return dump(doc);
}

}  // namespace quillon::cli
