/*
 * Turns scenario TOML into a SimScenario, or into an error text that tells what is wrong. A file's
 * text is parsed, its byte escapes are decoded if it asks for that, and then each side takes its
 * own way: the [tws] tree is converted to JSON for the TWS reader, while the [dxtrade] tree is
 * walked here key by key. The readers report bad values by throwing, and scenario_from_toml turns
 * the exception into a returned error. When several files are given, their sides are merged, and
 * each side may come from one file only.
 */
#include "tool/scenario_toml.h"

#include <initializer_list>
#include <sstream>
#include <stdexcept>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "tool/files.h"
#include "tws/tws_scenario_json.h"

namespace quillon::sim::tool {

namespace {

// Thrown by the readers below with a finished message; scenario_from_toml returns that text as the
// error. It is a type of its own because toml::parse_error needs other handling there: its line
// number still has to be added.
struct BadScenario : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string at_line(const toml::node& n) {
    const auto& begin = n.source().begin;
    return begin.line ? " (line " + std::to_string(begin.line) + ")" : std::string();
}

// Throws at the first key that is not in the list and names it by its path: "usr" under "dxtrade"
// is reported as "dxtrade.usr", at the root (empty `where`) as "usr". The readers' if-chains have
// no final else, so a new key needs both an entry in the list and a branch. Without the entry it
// is refused; without the branch it is accepted and silently ignored.
void only_keys(const toml::table& t, const std::string& where, std::initializer_list<const char*> keys) {
    for (const auto& [k, v] : t) {
        bool known = false;
        for (const char* key : keys) known = known || k.str() == key;
        if (!known) {
            std::string name = where.empty() ? std::string(k.str()) : where + "." + std::string(k.str());
            throw BadScenario("unknown key \"" + name + "\"" + at_line(v));
        }
    }
}

// A text of a file with `byte_escapes = true`: each "\xHH" (two hex digits) becomes the byte HH,
// so that the file can serve what TOML text cannot hold (bytes that are not UTF-8, a C1 control
// byte alone); every other character stays as it is.
std::string decode_byte_escapes(std::string_view text) {
    // -1 marks a character that is not a hex digit, so both digits can be tested before either is
    // used.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound makes sure that all four characters are there before they are read, so a
        // cut-off "\x4" at the end stays text. Both cases of digits work: "\x9b" and "\x9B" each
        // give 9 * 16 + 11 = 155.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
            hex(text[i + 3]) >= 0) {
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            // Three here and one from the loop's ++i pass the whole escape. The byte made is not
            // scanned again: "\x5cx41" gives a backslash followed by "x41", not the letter A.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every string value and key under `node` with its byte escapes decoded.
void decode_byte_escapes(toml::node& node) {
    // Strings are changed in place, arrays and tables by recursion. Numbers, booleans, dates and
    // times match no branch and stay as they are.
    if (auto* s = node.as_string()) {
        s->get() = decode_byte_escapes(s->get());
    } else if (auto* a = node.as_array()) {
        for (auto& v : *a) decode_byte_escapes(v);
    } else if (auto* t = node.as_table()) {
        // Keys cannot be changed inside a toml::table, so a second table is filled under the
        // decoded keys and then takes the place of the first. A value has to be decoded before it
        // is moved across, since the moved-from node no longer holds its content.
        toml::table decoded;
        for (auto&& [k, v] : *t) {
            decode_byte_escapes(v);
            decoded.insert(decode_byte_escapes(k.str()), std::move(v));
        }
        // A new table does not have the old one's inline mark, so it is copied over before the
        // swap.
        decoded.is_inline(t->is_inline());
        *t = std::move(decoded);
    }
}

// The web terminal's texts that its answers and pushes carry inside JSON must stay UTF-8 when byte
// escapes could have made them anything else (the JSON writer would refuse them at serving time).
void check_json_texts(const dxtrade::WebScenario& s) {
    auto check = [](const std::string& text, const std::string& where) {
        try {
            // Called only for its check: dump() throws on text that is not UTF-8, and its result
            // is dropped. The exception becomes a BadScenario that names the key, so the file is
            // refused at load time.
            static_cast<void>(nlohmann::json(text).dump());
        } catch (const nlohmann::json::exception&) {
            throw BadScenario(where + ": goes into JSON, so it must be UTF-8 (JSON's \\u escapes carry controls)");
        }
    };
    // Bodies such as metrics and positions are not checked here, because json_body has already
    // refused those that JSON cannot hold. Forced answer bodies written as strings are not checked
    // either, so they may hold any byte.
    for (std::size_t i = 0; i < s.accounts.size(); ++i) {
        check(s.accounts[i].id, "dxtrade.accounts[" + std::to_string(i) + "].id");
        check(s.accounts[i].account_code, "dxtrade.accounts[" + std::to_string(i) + "].account_code");
    }
    for (std::size_t i = 0; i < s.quotes.size(); ++i)
        check(s.quotes[i].symbol, "dxtrade.quotes[" + std::to_string(i) + "].symbol");
    for (const auto& d : s.locate_destinations) check(d, "dxtrade.short_locate.destinations");
    for (const auto& [symbol, offer] : s.locate_offers) {
        // The symbol is checked before the destination, so the path built from it in the next call
        // is known to be UTF-8.
        check(symbol, "dxtrade.short_locate.offers");
        check(offer.destination, "dxtrade.short_locate.offers." + symbol + ".destination");
    }
}

// Any TOML value as the JSON value a broker would send (dates and times become strings).
nlohmann::ordered_json to_json(const toml::node& n) {
    // Walks the tree recursively. Integers and floats keep their kinds, so 20000 stays an integer
    // and 20000.0 a float. Nothing is checked for UTF-8 at this point; that happens only when the
    // result is dumped to text.
    if (auto t = n.as_table()) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (const auto& [k, v] : *t) o[std::string(k.str())] = to_json(v);
        return o;
    }
    if (auto a = n.as_array()) {
        nlohmann::ordered_json arr = nlohmann::ordered_json::array();
        for (const auto& v : *a) arr.push_back(to_json(v));
        return arr;
    }
    if (auto s = n.as_string()) return s->get();
    if (auto i = n.as_integer()) return i->get();
    if (auto f = n.as_floating_point()) return f->get();
    if (auto b = n.as_boolean()) return b->get();
    // What is left are dates and times, for which JSON has no type. toml++ prints them in their
    // TOML form, and that text becomes the JSON string.
    std::ostringstream text;
    if (auto d = n.as_date())
        text << *d;
    else if (auto tm = n.as_time())
        text << *tm;
    else if (auto dt = n.as_date_time())
        text << *dt;
    return text.str();
}

// A broker JSON body: either a TOML table/array (converted) or a string holding the JSON text as is.
std::string json_body(const toml::node& n, const std::string& where) {
    if (auto s = n.as_string()) {
        // accept() only tells whether the text parses. The text itself is returned untouched, so
        // its spacing, key order and number forms stay as written. A bare word such as "hello" is
        // refused, since a JSON string needs quotes of its own inside the TOML string.
        if (!nlohmann::json::accept(s->get())) throw BadScenario(where + ": not valid JSON text" + at_line(n));
        return s->get();
    }
    if (n.is_table() || n.is_array()) {
        try {
            // The result is compact, without spaces or line breaks. TOML's inf and nan have no
            // JSON form and are written as null.
            return to_json(n).dump();
        } catch (const nlohmann::json::exception&) {
            // Byte escapes that make a text malformed UTF-8: JSON cannot hold it.
            throw BadScenario(where + ": a body's texts must be UTF-8 (JSON's \\u escapes carry controls)" +
                              at_line(n));
        }
    }
    throw BadScenario(where + ": expected a table, an array or a JSON string" + at_line(n));
}

// This and the other _of functions below share one contract: they return the node's value when it
// has the wanted TOML kind, and otherwise throw BadScenario with the key's path, the expected kind
// and the line. A string such as "5" is therefore not taken as a number.
std::string string_of(const toml::node& n, const std::string& where) {
    if (auto s = n.as_string()) return s->get();
    throw BadScenario(where + ": expected a string" + at_line(n));
}

bool bool_of(const toml::node& n, const std::string& where) {
    if (auto b = n.as_boolean()) return b->get();
    throw BadScenario(where + ": expected true or false" + at_line(n));
}

// A float is refused even when it is whole, so slow_ms = 500.0 is an error. The range is not
// looked at here; callers with limits test them on the returned 64-bit value.
int64_t int_of(const toml::node& n, const std::string& where) {
    if (auto i = n.as_integer()) return i->get();
    throw BadScenario(where + ": expected an integer" + at_line(n));
}

// Takes integers too, so a price may be written as 190 or 190.0.
double number_of(const toml::node& n, const std::string& where) {
    if (auto i = n.as_integer()) return static_cast<double>(i->get());
    if (auto f = n.as_floating_point()) return f->get();
    throw BadScenario(where + ": expected a number" + at_line(n));
}

// The reference points into the parsed tree, which lives in scenario_from_toml until reading ends.
// The readers copy what they keep, so nothing in the finished scenario refers to the tree.
// array_of works the same way.
const toml::table& table_of(const toml::node& n, const std::string& where) {
    if (auto t = n.as_table()) return *t;
    throw BadScenario(where + ": expected a table" + at_line(n));
}

const toml::array& array_of(const toml::node& n, const std::string& where) {
    if (auto a = n.as_array()) return *a;
    throw BadScenario(where + ": expected an array" + at_line(n));
}

// An error names the element: the second entry of hang_paths is reported as
// "dxtrade.faults.hang_paths[1]".
std::vector<std::string> strings_of(const toml::node& n, const std::string& where) {
    std::vector<std::string> out;
    const auto& a = array_of(n, where);
    for (std::size_t i = 0; i < a.size(); ++i)
        out.push_back(string_of(*a.get(i), where + "[" + std::to_string(i) + "]"));
    return out;
}

// The tree is passed on as a JSON value and not as text, so strings with bytes that are not UTF-8
// get through; dumping them would throw. The error of that reader gets its "tws: " prefix here.
tws::TwsScenario read_tws(const toml::table& t) {
    // The TWS side already reads its scenario from JSON with the struct's field names; the TOML
    // section is the same tree, so it goes through that reader and its key checks.
    auto loaded = tws::scenario_from_json_value(to_json(t));
    if (!loaded.scenario) throw BadScenario("tws: " + loaded.error);
    return std::move(*loaded.scenario);
}

// `where` is the account's path, such as "dxtrade.accounts[0]", and starts each error message.
// Keys that are absent leave the defaults of WebAccount. The broker bodies are stored as JSON text
// that json_body has already checked.
dxtrade::WebAccount read_account(const toml::table& t, const std::string& where) {
    only_keys(t, where,
              {"id", "account_code", "paper_money", "hedging", "metrics", "positions", "position_metrics", "orders",
               "history", "trades", "commission", "commission_currency"});
    dxtrade::WebAccount a;
    for (const auto& [k, v] : t) {
        const std::string key(k.str());
        const std::string at = where + "." + key;
        if (key == "id")
            a.id = string_of(v, at);
        else if (key == "account_code")
            a.account_code = string_of(v, at);
        else if (key == "paper_money")
            a.paper_money = bool_of(v, at);
        else if (key == "hedging")
            a.hedging = bool_of(v, at);
        else if (key == "metrics")
            a.metrics_json = json_body(v, at);
        else if (key == "positions")
            a.positions_json = json_body(v, at);
        else if (key == "orders")
            a.orders_json = json_body(v, at);
        else if (key == "position_metrics")
            a.position_metrics_json = json_body(v, at);
        else if (key == "history")
            a.history_json = json_body(v, at);
        else if (key == "trades")
            a.trades_json = json_body(v, at);
        else if (key == "commission")
            a.commission = number_of(v, at);
        else if (key == "commission_currency")
            a.commission_currency = string_of(v, at);
    }
    // Tested after the loop, so a missing id and an empty one give the same error.
    if (a.id.empty()) throw BadScenario(where + ": \"id\" is required" + at_line(t));
    // Comes after the id check, so the code that is filled in is never empty: an account with only
    // id = "A1" gets the code "A1" too.
    if (a.account_code.empty()) a.account_code = a.id;
    return a;
}

// Both keys are optional. destinations replaces the whole list of the scenario, while offers are
// set one symbol at a time.
void read_short_locate(const toml::table& t, dxtrade::WebScenario& s) {
    only_keys(t, "dxtrade.short_locate", {"destinations", "offers"});
    if (auto d = t.get("destinations")) s.locate_destinations = strings_of(*d, "dxtrade.short_locate.destinations");
    if (auto o = t.get("offers")) {
        for (const auto& [symbol, offer_node] : table_of(*o, "dxtrade.short_locate.offers")) {
            const std::string where = "dxtrade.short_locate.offers." + std::string(symbol.str());
            const auto& offer = table_of(offer_node, where);
            only_keys(offer, where, {"available", "rate_per_share", "valid_for_s", "destination"});
            // Starts from the defaults of LocateOffer, so an offer may give only some of its keys.
            dxtrade::LocateOffer out;
            for (const auto& [k, v] : offer) {
                const std::string key(k.str());
                const std::string at = where + "." + key;
                if (key == "available")
                    out.available = int_of(v, at);
                else if (key == "rate_per_share")
                    out.rate_per_share = number_of(v, at);
                else if (key == "valid_for_s")
                    out.valid_for = std::chrono::seconds(int_of(v, at));
                else if (key == "destination")
                    out.destination = string_of(v, at);
            }
            // One check for all three numbers once the offer is read, which is why the error gives
            // the line of the offer and not of the number. Zero is allowed for each of them.
            if (out.available < 0 || out.rate_per_share < 0 || out.valid_for.count() < 0)
                throw BadScenario(where + ": numbers must not be negative" + at_line(offer));
            s.locate_offers[std::string(symbol.str())] = out;
        }
    }
}

// Fills two places: the switches go into `faults`, but http_status goes into the scenario's forced
// answers, the same map that [dxtrade.forced] fills. As toml++ walks a table in key order,
// "faults" is read before "forced", so for a path named in both the [dxtrade.forced] entry stays.
void read_dxtrade_faults(const toml::table& t, dxtrade::WebScenario& s, DxTradeFaults& faults) {
    only_keys(t, "dxtrade.faults",
              {"refuse", "close_after_accounts", "silent", "malformed", "slow_ms", "http_status", "hang", "hang_paths",
               "slow_snapshot_ms", "expire_session_after", "take_and_hang_paths", "take_and_drop_paths", "batch_frames",
               "split_frames", "heartbeats", "frozen_push_ms"});
    for (const auto& [k, v] : t) {
        const std::string key(k.str());
        const std::string at = "dxtrade.faults." + key;
        if (key == "refuse")
            faults.refuse = bool_of(v, at);
        else if (key == "close_after_accounts")
            faults.close_after_accounts = bool_of(v, at);
        else if (key == "silent")
            faults.silent = bool_of(v, at);
        else if (key == "malformed")
            faults.malformed = bool_of(v, at);
        else if (key == "hang")
            faults.hang = bool_of(v, at);
        else if (key == "batch_frames")
            faults.framing.batch = bool_of(v, at);
        else if (key == "heartbeats")
            faults.framing.heartbeats = bool_of(v, at);
        else if (key == "split_frames") {
            const auto parts = int_of(v, at);
            // The sign is tested before the cast, because -1 as a std::size_t would become a huge
            // number. expire_session_after below needs the same order.
            if (parts < 0) throw BadScenario(at + ": must not be negative" + at_line(v));
            faults.framing.split = static_cast<std::size_t>(parts);
        } else if (key == "hang_paths" || key == "take_and_hang_paths" || key == "take_and_drop_paths") {
            // Picks the set by key once, so the three lists share one loop. The paths are added to
            // the set, and a path listed twice counts once.
            auto& paths = key == "hang_paths"            ? faults.hang_paths
                          : key == "take_and_hang_paths" ? faults.take_and_hang_paths
                                                         : faults.take_and_drop_paths;
            for (auto& p : strings_of(v, at)) paths.insert(p);
        } else if (key == "expire_session_after") {
            // The target is an optional, so 0 is a setting of its own and differs from leaving the
            // key out. The same holds for frozen_push_ms.
            const auto calls = int_of(v, at);
            if (calls < 0) throw BadScenario(at + ": must not be negative" + at_line(v));
            faults.expire_session_after = static_cast<std::size_t>(calls);
        } else if (key == "frozen_push_ms") {
            const auto ms = int_of(v, at);
            if (ms < 0) throw BadScenario(at + ": must not be negative" + at_line(v));
            faults.frozen_push_after = std::chrono::milliseconds(ms);
        } else if (key == "slow_ms" || key == "slow_snapshot_ms") {
            // Both are plain durations that start at 0, so writing 0 is the same as leaving the
            // key out.
            const auto ms = int_of(v, at);
            if (ms < 0) throw BadScenario(at + ": must not be negative" + at_line(v));
            (key == "slow_ms" ? faults.slow : faults.slow_snapshot) = std::chrono::milliseconds(ms);
        } else if (key == "http_status") {
            // Each entry maps a request path to a status. "/api/auth/login" = 503 makes that path
            // answer 503 with a small JSON body that says the status was forced.
            for (const auto& [path, code_node] : table_of(v, at)) {
                const std::string where = at + "." + std::string(path.str());
                const auto code = int_of(code_node, where);
                // The range test runs on the 64-bit value, so the cast to int below cannot cut
                // anything off: 99 and 600 are refused, 100 and 599 pass. The path must start with
                // a slash, so "api/auth/login" is an error.
                if (!std::string_view(path.str()).starts_with("/") || code < 100 || code > 599)
                    throw BadScenario(where + ": expected a path starting with / and a status from 100 to 599" +
                                      at_line(code_node));
                s.forced[std::string(path.str())] =
                    dxtrade::ForcedAnswer(static_cast<int>(code), R"({"description":"status forced by quillon-sim"})");
            }
        }
    }
}

// Builds the web scenario in a local and moves it into `out` at the end. The quote interval and
// the faults are not part of WebScenario and go straight into `out`. If a reader throws halfway,
// scenario_from_toml drops `out` as well, so a partly read side does not reach the caller.
void read_dxtrade(const toml::table& t, SimScenario& out) {
    only_keys(t, "dxtrade",
              {"username", "password", "csrf_token", "current_account", "check_session", "accounts", "instruments",
               "suggest", "precheck", "forced", "gzip_paths", "redirect_paths", "quotes", "quote_interval_ms",
               "short_locate", "push_instruments", "faults", "push_heartbeat_s", "push_idle_close_ms"});
    // Keys that the file leaves out keep the defaults that WebScenario starts with.
    dxtrade::WebScenario s;
    for (const auto& [k, v] : t) {
        const std::string key(k.str());
        const std::string at = "dxtrade." + key;
        if (key == "username")
            s.username = string_of(v, at);
        else if (key == "password")
            s.password = string_of(v, at);
        else if (key == "csrf_token")
            s.csrf_token = string_of(v, at);
        else if (key == "current_account")
            s.current_account = string_of(v, at);
        else if (key == "check_session")
            s.check_session = bool_of(v, at);
        else if (key == "push_instruments")
            s.push_instruments = bool_of(v, at);
        else if (key == "accounts") {
            const auto& a = array_of(v, at);
            for (std::size_t i = 0; i < a.size(); ++i) {
                const std::string where = at + "[" + std::to_string(i) + "]";
                // Accounts keep the order of the file, and the index in `where` counts from 0: an
                // error in the second [[dxtrade.accounts]] table names "dxtrade.accounts[1]".
                s.accounts.push_back(read_account(table_of(*a.get(i), where), where));
            }
        } else if (key == "instruments") {
            // Emptied first, so the file's instruments replace the ones a new WebScenario holds
            // instead of adding to them. Without the key those stay.
            s.instruments.clear();
            for (const auto& [symbol, body] : table_of(v, at))
                s.instruments[std::string(symbol.str())] = json_body(body, at + "." + std::string(symbol.str()));
        } else if (key == "suggest")
            s.suggest_body = json_body(v, at);
        else if (key == "precheck")
            s.precheck_body = json_body(v, at);
        else if (key == "forced") {
            for (const auto& [path, answer] : table_of(v, at)) {
                const std::string where = at + "." + std::string(path.str());
                const auto& a = table_of(answer, where);
                only_keys(a, where, {"status", "body"});
                dxtrade::ForcedAnswer forced;
                if (auto st = a.get("status")) forced.status = static_cast<int>(int_of(*st, where + ".status"));
                // A string body is taken as it is, without a JSON check, so a forced answer can be
                // HTML or broken JSON. A table or an array is converted to JSON text. Without
                // "status" or "body" the default of ForcedAnswer stays for that part.
                if (auto b = a.get("body"))
                    forced.body = b->is_string() ? string_of(*b, where + ".body") : json_body(*b, where + ".body");
                s.forced[std::string(path.str())] = forced;
            }
        } else if (key == "gzip_paths") {
            // Paths are added to a set, so repeats do no harm; redirect_paths works the same way.
            for (auto& p : strings_of(v, at)) s.gzip_paths.insert(p);
        } else if (key == "redirect_paths") {
            for (auto& p : strings_of(v, at)) s.redirect_paths.insert(p);
        } else if (key == "quotes") {
            const auto& a = array_of(v, at);
            for (std::size_t i = 0; i < a.size(); ++i) {
                const std::string where = at + "[" + std::to_string(i) + "]";
                const auto& q = table_of(*a.get(i), where);
                only_keys(q, where, {"symbol", "bid", "ask", "tick"});
                // Fields that are not given keep the defaults of MarketQuote, and the checks after
                // the loop run on the result, defaults included.
                dxtrade::MarketQuote quote;
                for (const auto& [qk, qv] : q) {
                    const std::string name(qk.str());
                    if (name == "symbol")
                        quote.symbol = string_of(qv, where + ".symbol");
                    else if (name == "bid")
                        quote.bid = number_of(qv, where + ".bid");
                    else if (name == "ask")
                        quote.ask = number_of(qv, where + ".ask");
                    else if (name == "tick")
                        quote.tick = number_of(qv, where + ".tick");
                }
                if (quote.symbol.empty()) throw BadScenario(where + ": \"symbol\" is required" + at_line(q));
                // Bid and ask may be equal; only an ask under the bid is refused.
                if (quote.ask < quote.bid) throw BadScenario(where + ": ask is below bid" + at_line(q));
                // Written as !(x > 0) and not as x <= 0 so that nan, which TOML allows and which
                // fails every comparison, is refused along with zero and negative numbers.
                if (!(quote.bid > 0) || !(quote.tick > 0))
                    throw BadScenario(where + ": bid and tick must be above zero" + at_line(q));
                s.quotes.push_back(quote);
            }
        } else if (key == "quote_interval_ms") {
            // 0 is allowed and means that the quotes never move.
            auto ms = int_of(v, at);
            if (ms < 0) throw BadScenario(at + ": must not be negative" + at_line(v));
            out.quote_interval = std::chrono::milliseconds(ms);
        } else if (key == "push_heartbeat_s" || key == "push_idle_close_ms") {
            // The two keys share the sign check but not the unit: 30 is thirty seconds for
            // push_heartbeat_s and thirty milliseconds for push_idle_close_ms.
            auto n = int_of(v, at);
            if (n < 0) throw BadScenario(at + ": must not be negative" + at_line(v));
            if (key == "push_heartbeat_s")
                s.push_heartbeat = std::chrono::seconds(n);
            else
                s.push_idle_close = std::chrono::milliseconds(n);
        } else if (key == "short_locate") {
            read_short_locate(table_of(v, at), s);
        } else if (key == "faults") {
            read_dxtrade_faults(table_of(v, at), s, out.dxtrade_faults);
        }
    }
    // Needs the complete account list, so it runs after the loop. The match is on the account's
    // id, not its account_code. When the key is absent nothing is checked.
    if (s.current_account) {
        bool found = false;
        for (const auto& a : s.accounts) found = found || a.id == *s.current_account;
        if (!found) throw BadScenario("dxtrade.current_account: no account \"" + *s.current_account + "\"");
    }
    out.dxtrade = std::move(s);
}

}  // namespace

// Exactly one of the result's two parts is filled: the scenario on success, the error text
// otherwise. Syntax errors and BadScenario are caught here, so callers test result.scenario and
// need no try block for them.
SimScenarioLoad scenario_from_toml(std::string_view toml_text) {
    SimScenarioLoad result;
    try {
        toml::table root = toml::parse(toml_text);
        // The root keys are checked as written, before any decoding, so a section name cannot
        // contain byte escapes. The keys inside the sections are checked after decoding.
        only_keys(root, "", {"tws", "dxtrade", "byte_escapes"});
        // get() returns null for a missing key, and the && then leaves the switch off without
        // calling bool_of. A value that is not a boolean is an error.
        const bool byte_escapes = root.get("byte_escapes") && bool_of(*root.get("byte_escapes"), "byte_escapes");
        if (byte_escapes) {
            // Decoding has to come before both readers, as they copy the texts out of the tree.
            root.erase("byte_escapes");
            decode_byte_escapes(root);
        }
        SimScenario scenario;
        if (auto t = root.get("tws")) scenario.tws = read_tws(table_of(*t, "tws"));
        if (auto d = root.get("dxtrade")) read_dxtrade(table_of(*d, "dxtrade"), scenario);
        // Only needed after decoding: TOML text is UTF-8 by definition, so without byte escapes
        // the strings cannot be anything else.
        if (byte_escapes && scenario.dxtrade) check_json_texts(*scenario.dxtrade);
        // An empty file parses without error and ends here, as does one that holds nothing but
        // byte_escapes.
        if (!scenario.tws && !scenario.dxtrade) throw BadScenario("neither a [tws] nor a [dxtrade] section");
        result.scenario = std::move(scenario);
    } catch (const toml::parse_error& e) {
        // The parser's exception keeps its message and its position apart, so they are joined here
        // into the same " (line N)" form that at_line gives.
        result.error = std::string(e.description()) + " (line " + std::to_string(e.source().begin.line) + ")";
    } catch (const BadScenario& e) {
        result.error = e.what();
    }
    return result;
}

// Both sides with one paper account, used when no scenario file is given. The code sets
// current_account from the account's own id, which keeps the rule read_dxtrade enforces for files:
// the current account must be in the list. Everything else stays at the defaults of the scenario
// types.
SimScenario default_scenario() {
    SimScenario s;
    s.tws = tws::TwsScenario{};
    dxtrade::WebScenario web;
    dxtrade::WebAccount account;
    account.id = "SIM-PAPER-1";
    account.account_code = "SIM1";
    web.accounts = {account};
    web.current_account = account.id;
    s.dxtrade = std::move(web);
    return s;
}

// A raw string, so backslashes such as the one in '\x9b' stand as typed. A closing parenthesis
// directly followed by a double quote would end the literal early, so the text must not contain
// that pair. Keys are listed here by hand: one added to an only_keys list above does not show up
// until it is written here too.
const char* const kScenarioHelp = R"(SCENARIO FILE
  A TOML file with a [tws] section, a [dxtrade] section, or both; a side without its
  section is not served. Unknown keys are errors that name the key. Complete, commented
  examples: examples/tws.toml, examples/tws-instruments.toml, examples/tws-currencies.toml
  and examples/dxtrade.toml.

  byte_escapes = true   (at the top of the file) every "\xHH" in its texts and keys is the
    byte HH, for bytes TOML cannot hold: malformed UTF-8, a C1 control byte alone (write
    '\x9b' in a literal string, "\\x9b" in a basic one; controls can also be "\u001b").
    TWS fields and keys and the web terminal's forced answer bodies take any byte (a NUL ends
    a TWS field, so it belongs in the web terminal's JSON, as "\u0000"); the web terminal's
    texts that go into JSON (bodies, account ids, quote symbols, destinations) stay UTF-8.

  [tws]  keys are the field names of the simulated TWS's scenario (sim/src/tws/tws_scenario.h):
    server_version, connection_time, managed_accounts = ["DU1234567"], next_valid_id,
    [[tws.positions]] account, position, avg_cost, contract = { con_id, symbol, ... }
    [[tws.open_orders]] order_id, action, total_quantity, order_type, lmt_price, aux_price,
        tif, account, client_id, perm_id, status, filled, avg_fill_price, contract = {...}
        (client_id owns the order: 0 for orders entered in TWS; its updates go to that client
        and to master_client_id only, and only that client may cancel it, else error 10147),
        fills = [{ after_ms = 0, quantity = 40, price = 185.4 }, { after_ms = 5000, ... }]
        (the order fills by itself in these parts, after_ms after the start; 0: before it, so
        the execution is among the day's that reqExecutions answers. Each fill goes to the
        order's owner and master client as execDetails, openOrder, orderStatus, then
        commissionReport, and moves the position as fill_market_orders does)
    [[tws.account_summary]] account, tag, value, currency
        (also the account's updateAccountValue rows of reqAccountUpdates)
    account_summary_interval_ms  a summary subscription gets its rows again at this period
        (default 5000; real TWS: 3 minutes), with the account updates of reqAccountUpdates
    account_summary_slots  open summaries a connection may have (default 2, as TWS); one more
        is refused with error 322; 0 refuses every reqAccountSummary
    base_currencies = { DU1234567 = "EUR" }  (default USD: the summary tag "Currency" and the
        account value "Currency" in BASE)
    market_prices = { AAPL = 190.0 }  (by symbol: updatePortfolio's market price; default the
        average cost per unit; market value and unrealized P&L follow with the multiplier)
    connection_notices = [{ after_ms = 500, code = 1100, text = "..." }]  (errMsg id -1 sent
        to each connection at its time after startApi; 1100, 1101, 1102, 2110 have TWS's text
        when none is given)
    [tws.pnl.<account>] daily, unrealized, realized;  pnl_interval_ms
    symbol_samples, contract_details (matched on con_id alone, or on symbol, sec_type,
        exchange, currency with empty fields matching anything and an exchange matching
        valid_exchanges; none: error 200; min_tick is the limit price grid, else error 110),
    placed_order_status, placed_statuses = { AAPL = "PreSubmitted" }  (by symbol; "" sends
        nothing after the notices), order_notices = { AAPL = [{ code = 10349, text = "..." }] }
        (sent for the order id before its first status), master_client_id,
    cancel_answer = "cancelled" | "pending_cancel" | "silent", cancel_refusal = "current" | "legacy",
    reject_orders,
    reject_symbols = { GME = "reason" }  (placeOrder for these symbols answered with error 201),
    fill_market_orders, fill_prices = { AAPL = 190.0 }, pending_cancel_first,
        (reqExecutions answers the day's executions of the orders the client hears of, each
        execDetails followed by its commissionReport, then execDetailsEnd; times in UTC)
        (a fill moves the position, AvailableFunds and TotalCashValue by the traded value,
        and adds what a closing fill gains or loses to the realized and daily P&L)
    [tws.faults] (the same switches as the --fault options, and more: freeze_after_ms,
        freeze_for_ms, restart_after_ms, restart_down_ms)

  [dxtrade]  the web terminal's login and accounts:
    username, password         the login the terminal accepts (default demo-user / demo-pass)
    current_account            the account the session starts on
    csrf_token, check_session
    push_instruments = true    the snapshot carries INSTRUMENTS (the [dxtrade.instruments]
                               bodies) before the positions, which may then name their
                               instrument by positionKey.instrumentId only (no "symbol")
    [[dxtrade.accounts]] id, account_code, paper_money,
        hedging    true: every opening order is a position of its own (a numeric positionCode),
                   reduced only by closes and CLOSING legs that name its code (default: netting,
                   one position per symbol, its code the symbol)
        metrics    ACCOUNT_METRICS "allMetrics" body, e.g. { equity = 25000.0, availableFunds = 20000.0 }
        positions  POSITIONS body (array of tables), orders  ORDERS body of open orders,
        history    ORDERS body pushed when a client asks for the order history
        trades     trade log rows of earlier executions (POST /api/history?from=&to=), listed
                   before one row per order the book fills (tradeId "T<orderId>")
        position_metrics  POSITION_METRICS body pushed after the snapshot's positions, e.g.
                   [ { positionCode = "AAPL", openPl = 512.25, marketValue = 19005.0, margin = 950.25 } ]
        (each a TOML table/array written as the broker's JSON, or a string of JSON text)
        commission, commission_currency   charged on every fill the book makes, shown in its
                   trade log row (default: no commission; currency USD)
    push_heartbeat_s   the heartbeat interval announced in the push handshake frame; the
        server then sends its heartbeat "X" at that period (default 0: none)
    push_idle_close_ms   a push connection whose client sent nothing (no message, ping or pong)
        for this long is cut without a close message, as a proxy does (commonly 100000;
        default 0: never)
    [[dxtrade.quotes]] symbol, bid, ask, tick   prices that move by -1, 0 or +1 ticks every
        quote_interval_ms (default 1000; 0 = they never move); QUOTE messages go to every open
        push connection on each move and to each new one after its account snapshot
    Each account has a book: orders, cancels and position closes change it and push ORDERS
    and POSITIONS with only the orders and positions that changed (a closed position once more
    with quantity 0), and ACCOUNT_METRICS, as the real terminal does after its snapshot. A MARKET
    order fills at the quote (ask to buy, bid to sell) or is REJECTED without one; a LIMIT
    order fills when the quote reaches it; STOP and STOP_LIMIT orders work until cancelled.
    A fill moves availableFunds and balance by the traded value and adds what a closing fill
    gains or loses to dayClosedPl. The history request pushes the history plus the orders
    finished since start. A limit price off the instrument's priceIncrement is REJECTED (the
    reason in the order's statusDescription); an order whose requestId the session has taken
    before is refused (409, errorCode 100). POST /api/positions/close takes the position's code
    in legs[0].positionCode and the quantity to close (signed, opposite the position; none: all).
    [dxtrade.short_locate] destinations = ["SIM-LOCATE"]    announced after each snapshot
    [dxtrade.short_locate.offers.<SYMBOL>] available, rate_per_share, valid_for_s, destination
        a locate request for SYMBOL is quoted (up to `available` shares) and can be accepted or
        declined until it expires; other symbols are refused
    [dxtrade.faults] refuse, close_after_accounts, silent, malformed, hang (true/false), slow_ms,
        slow_snapshot_ms, hang_paths = ["/api/accounts/switch"], batch_frames, heartbeats
        (true/false), split_frames = N (the --fault switches of the same names),
        take_and_hang_paths, take_and_drop_paths = ["/api/orders/single"], expire_session_after = N,
        frozen_push_ms = MS,
        http_status = { "/api/auth/login" = 503 }   (the --fault options add to these)
    [dxtrade.instruments.<SYMBOL>]  the /api/instruments/info answer for SYMBOL (its
        priceIncrement is the grid of the symbol's limit prices)
    suggest, precheck             bodies of /api/suggest and the order pre-check
    [dxtrade.forced."<path>"] status, body    a forced answer for one request path
    gzip_paths, redirect_paths    paths answered gzip-compressed, or redirected once
)";

// Reads the files in order and stops at the first failure; what earlier files gave is then dropped
// and only the error is returned. Each error starts with or contains the path, since
// scenario_from_toml knows only the text.
SimScenarioLoad load_scenario_files(const std::vector<std::string>& paths) {
    // With files, the start is an empty scenario and not the default one. Otherwise a lone [tws]
    // file would also bring the default DXtrade side, and a file for either side would clash with
    // the check below.
    SimScenario scenario = paths.empty() ? default_scenario() : SimScenario{};
    for (const auto& path : paths) {
        std::string text;
        if (!read_file(path, text)) return {std::nullopt, "cannot read " + path};
        auto loaded = scenario_from_toml(text);
        if (!loaded.scenario) return {std::nullopt, path + ": " + loaded.error};
        // One file for each side is fine, as is one file for both. Two files with a [tws] section
        // are an error, and so is the same file given twice; sections are not merged key by key.
        if ((loaded.scenario->tws && scenario.tws) || (loaded.scenario->dxtrade && scenario.dxtrade))
            return {std::nullopt, path + ": a side already given by an earlier --scenario file"};
        if (loaded.scenario->tws) scenario.tws = std::move(loaded.scenario->tws);
        if (loaded.scenario->dxtrade) {
            // The quote interval and the faults belong to the DXtrade side and are copied only
            // along with it. Copied for each file, the defaults of a later [tws] file would
            // overwrite what the [dxtrade] file had set.
            scenario.dxtrade = std::move(loaded.scenario->dxtrade);
            scenario.quote_interval = loaded.scenario->quote_interval;
            scenario.dxtrade_faults = loaded.scenario->dxtrade_faults;
        }
    }
    return {std::move(scenario), {}};
}

}  // namespace quillon::sim::tool
