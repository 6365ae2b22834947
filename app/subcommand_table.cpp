/*
 * Builds the rows that main turns into parser subcommands and later runs. Calling a row's
 * `declare` binds its options object to the parser, the parse fills that object, and `run` reads
 * it, so the three steps must come in this order. Session rows render `inv.session->state` to
 * `inv.out` or probe the session, Config rows pass `inv.ctx` on to the command functions, and
 * NoConfig rows work without either pointer. Building the table runs no command; a runner's return
 * value becomes the exit status.
 */
#include "subcommand_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "login_command.h"
#include "lookup_commands.h"
#include "output.h"
#include "probe.h"
#include "reports.h"
#include "trading_commands.h"
#include "tui_command.h"
#include "watch_command.h"

namespace quillon::app {

namespace {

// A positive finite number (quantities and prices).
const CLI::Validator kPositiveNumber(
    [](std::string& text) -> std::string {
        // strtod leaves `end` at the first character it could not use, so "12abc" stops at 'a' and
        // is refused.
        char* end = nullptr;
        // strtod sets errno on a range error but never clears it; a stale ERANGE from an earlier
        // call would refuse a good number.
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // Empty text needs its own test, because there `end` points at the terminator and looks
        // fully parsed. "inf" and "nan" also parse completely, hence isfinite. ERANGE catches
        // magnitudes such as 1e999.
        if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value <= 0)
            return "must be a positive number, not '" + text + "'";
        // For a CLI11 validator an empty string means accepted; other text is the error shown to
        // the user.
        return {};
    },
    "POSITIVE");

// A whole positive number (short-locate quantities).
bool positive_whole(const std::string& text, std::int64_t& value) {
    // Base 10 parsing stops at a decimal point, so "100" gives 100 while "1.5" leaves ".5" unread
    // and is refused. `value` is written only on success; on failure the caller's number stays as
    // it was.
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || parsed <= 0) return false;
    value = parsed;
    return true;
}

// A row whose options are an `Options` of its own, which `declare` binds to the parser and `run` reads.
template <class Options>
Subcommand row(std::string name, std::string description, Stage stage, void (*declare)(CLI::App&, Options&),
               int (*run)(Options&, Invocation&), std::string footer = {}) {
    // The parser keeps references to the option fields, so they need an address that outlives this
    // call and does not change when the row is copied or moved. Both closures hold the same shared
    // pointer: what the parse writes through `declare` is what `run` sees. Shared ownership also
    // keeps the closures copyable, which std::function requires.
    auto options = std::make_shared<Options>();
    return Subcommand{std::move(name),
                      std::move(description),
                      stage,
                      [options, declare](CLI::App& sub) { declare(sub, *options); },
                      [options, run](Invocation& invocation) { return run(*options, invocation); },
                      std::move(footer)};
}

// Lets a row without options go through the same `row` template as the others.
struct NoOptions {};
void no_options(CLI::App&, NoOptions&) {}

// A report of the connected session's state: text, or its document under --json.
template <std::string (*json)(const cli::DocHeader&, const AppState&), std::string (*text)(const AppState&)>
int report(NoOptions&, Invocation& inv) {
    // `session` is set by main for Session rows alone; using this function in a row of an earlier
    // stage would dereference null.
    const AppState& state = inv.session->state;
    // The header is built only for JSON. Both renderers are template arguments, so a new report
    // needs a pair with these signatures and no new runner.
    inv.out << (inv.globals.json ? json(cli::doc_header(*inv.session), state) : text(state));
    return front::kExitDone;
}

// Gives `orders` its own runner: `report` has no way to hand a flag to its renderers.
struct OrdersOptions {
    bool all = false;
};
void declare_orders(CLI::App& sub, OrdersOptions& o) {
    sub.add_flag("--all", o.all,
                 "Also list the orders that ended this session (filled, cancelled, rejected, expired) with their "
                 "final status, filled size and average price");
}
int orders(OrdersOptions& o, Invocation& inv) {
    // Relies on the Session stage, as `report` does.
    const AppState& state = inv.session->state;
    inv.out << (inv.globals.json ? cli::orders_json(cli::doc_header(*inv.session), state, o.all)
                                 : cli::orders_report(state, o.all));
    return front::kExitDone;
}

// The JSON header is filled in only under --json; otherwise the settings keep their defaults.
// Unlike the reports, this one returns the status of the call it makes, so it can end with
// something other than done.
int probe_history(NoOptions&, Invocation& inv) {
    cli::ProbeSettings settings;
    if (inv.globals.json) settings.json_header = cli::doc_header(*inv.session);
    return cli::probe_history(*inv.session, inv.out, inv.err, settings);
}

void declare_watch(CLI::App& sub, cli::WatchOptions& o) {
    // The validator sees the text before it is converted, so `--for 0` or `--for nan` ends as a
    // usage error before the configuration is loaded.
    sub.add_option("--for", o.for_seconds,
                   "Stop after this many seconds, reconnecting included (default: until Ctrl-C)")
        ->option_text("SECONDS")
        ->check(kPositiveNumber);
    sub.add_flag("--no-reconnect", o.no_reconnect,
                 "End (exit 1) when the connection is lost instead of connecting again by itself");
}
// Ends with a blank line because main appends the exit status text directly to a row's footer.
constexpr const char* kWatchFooter =
    "A line is printed only when it shows something new (the same figures again print nothing).\n"
    "When the connection is lost, watch connects again by itself after 1, 2, 5, 10, 30 s, then every\n"
    "30 s, saying each step on standard error (with --json also as \"connection\" events\n"
    "\"reconnecting\" and \"reconnected\"), and prints what changed meanwhile, the fills among them.\n"
    "A refused login or configuration ends it instead (exit 1).\n\n";

void declare_tui(CLI::App& sub, tui::TuiOptions& o) {
    sub.add_flag("--no-reconnect", o.no_reconnect,
                 "Leave a lost connection to the r key instead of connecting again by itself");
}

// The safety switches of every command that sends something.
void declare_send_flags(CLI::App& sub, cli::SendFlags& flags) {
    // The parser treats the three switches as independent and refuses no combination; the command
    // that receives the flags has to settle them.
    sub.add_flag("--yes", flags.yes, "Send without asking for confirmation");
    sub.add_flag("--dry-run", flags.dry_run, "Print the request that would be sent; send nothing");
    sub.add_flag("--live", flags.live, "Allow sending on a live (non-paper) account");
}

// Shared type for buy, sell, cancel and close, though each row owns a separate instance. A row
// declares just the fields it needs and the rest keep their defaults.
struct TradeOptions {
    cli::TradeRequest trade;
    cli::SendFlags flags;
};
void declare_order(CLI::App& sub, TradeOptions& o) {
    sub.add_option("SYMBOL", o.trade.symbol, "Symbol to trade")->required();
    // Fractions such as 0.5 pass and zero does not. The side is never part of the quantity: buy
    // and sell share this declaration and differ in the `kind` their runner sets.
    sub.add_option("QTY", o.trade.quantity, "Quantity")->required()->check(kPositiveNumber);
    sub.add_option("--limit", o.trade.limit_price, "Limit price")->option_text("PRICE")->check(kPositiveNumber);
    // The parser accepts a positive stop price and stores it in the request; the refusal described
    // in the help text is not made here.
    sub.add_option("--stop", o.trade.stop_price,
                   "Stop price (refused: the order entry sends no stop price, so nothing is sent)")
        ->option_text("PRICE")
        ->check(kPositiveNumber);
    // The match is case-sensitive, so `--tif day` is a usage error.
    sub.add_option("--tif", o.trade.time_in_force,
                   "Time in force: DAY, GTC or IOC (default: the broker's for the order type; see the question)")
        ->option_text("DAY|GTC|IOC")
        ->check(CLI::IsMember({"DAY", "GTC", "IOC"}));
    sub.add_option("--exchange", o.trade.exchange,
                   "The exchange of the listing, where the symbol is listed on several (TWS: e.g. IBIS)")
        ->option_text("EXCHANGE");
    sub.add_option("--currency", o.trade.currency,
                   "The currency of the listing, where the symbol is listed on several (TWS: e.g. EUR)")
        ->option_text("CCY");
    declare_send_flags(sub, o.flags);
}
void declare_cancel(CLI::App& sub, TradeOptions& o) {
    // Taken without a format check, since it may be either of two kinds of id.
    sub.add_option("ORDER_ID", o.trade.order_id, "Order id or order chain id (see `orders`)")->required();
    declare_send_flags(sub, o.flags);
}
void declare_close(CLI::App& sub, TradeOptions& o) {
    sub.add_option("SYMBOL", o.trade.symbol, "Symbol of the position")->required();
    declare_send_flags(sub, o.flags);
}
template <cli::TradeRequest::Kind kind>
int trade(TradeOptions& o, Invocation& inv) {
    // The kind comes from the template argument, not from the command line, and must be set before
    // the request is handed over. Being a template parameter, it lets four rows share this body
    // while each still has the plain function pointer that `row` expects.
    o.trade.kind = kind;
    return cli::run_trade(*inv.ctx, o.trade, o.flags);
}

// `text` holds the search text for `search` and the symbol for `info` and `quote`.
struct LookupOptions {
    std::string text;
    std::optional<double> for_seconds;  // quote
};
void declare_search(CLI::App& sub, LookupOptions& o) {
    sub.add_option("TEXT", o.text, "Text to search for")->required();
}
void declare_symbol(CLI::App& sub, LookupOptions& o) { sub.add_option("SYMBOL", o.text, "Symbol")->required(); }
void declare_quote(CLI::App& sub, LookupOptions& o) {
    declare_symbol(sub, o);
    sub.add_option("--for", o.for_seconds, "Print every update for this many seconds")
        ->option_text("SECONDS")
        ->check(kPositiveNumber);
}

// The first word is either a symbol or an action, which decides how `value` is read. The parser
// cannot tell them apart, so both stay text until `locate` runs.
struct LocateOptions {
    std::string what;
    std::string value;
    // Kept when --for is absent, as the parser writes only options that were given; the help text
    // repeats this number.
    double for_seconds = 30;
    cli::SendFlags flags;
};
void declare_locate(CLI::App& sub, LocateOptions& o) {
    sub.add_option("WHAT", o.what, "A SYMBOL to request a locate for, or accept or decline")->required();
    sub.add_option("QTY_OR_ID", o.value, "The whole number of shares, or the locate id to accept or decline")
        ->required();
    sub.add_option("--for", o.for_seconds, "Follow the request's updates for at most this many seconds (default 30)")
        ->option_text("SECONDS")
        ->check(kPositiveNumber);
    declare_send_flags(sub, o.flags);
}
int locate(LocateOptions& o, Invocation& inv) {
    cli::LocateRequest request;
    request.for_seconds = o.for_seconds;
    // `locate accept 17` becomes an Accept request with id "17", and `locate ABC 500` a request
    // for 500 of ABC. The comparison is exact: "Accept" would be taken as a symbol, and its second
    // word would then have to be a whole number.
    if (o.what == "accept" || o.what == "decline") {
        request.action = o.what == "accept" ? cli::LocateRequest::Action::Accept : cli::LocateRequest::Action::Decline;
        request.locate_id = o.value;
    } else {
        request.symbol = o.what;
        // This check cannot sit on the option itself, because the same position also holds a
        // locate id.
        if (!positive_whole(o.value, request.quantity)) {
            return usage_error(inv.err, "locate QTY: must be a positive whole number, not '" + o.value + "'");
        }
    }
    // The context lives in this function until `run_locate` returns. The loader has already
    // printed its error when it comes back empty, so only the status is left to return.
    auto ctx = inv.load_context();
    if (!ctx) return front::kExitFailed;
    return cli::run_locate(*ctx, request, o.flags);
}

void declare_login(CLI::App& sub, cli::LoginOptions& o) {
    sub.add_option("--username", o.username, "User name (asked on the terminal otherwise)")->option_text("NAME");
    // No option takes the password itself; command line arguments can show up in process listings
    // and shell history.
    sub.add_flag("--password-stdin", o.password_stdin, "Read the password as the first line of standard input");
    sub.add_flag("--check", o.check, "Connect once with the configuration to try the login");
}

}  // namespace

// Returns the status as well as printing, so that callers can write `return usage_error(...)`.
// main uses it for parse errors and `locate` for its quantity, which gives both the same form.
int usage_error(std::ostream& err, const std::string& message) {
    err << "error: " << message << "\n\n"
        << "Usage: quillon-cli [OPTIONS] SUBCOMMAND\n\n"
        << "For more information, try '--help'.\n";
    return front::kExitUsage;
}

std::vector<Subcommand> subcommand_table() {
    using cli::TradeRequest;
    // The options type is spelled out in each row so that captureless lambdas can convert to the
    // function pointers `row` takes. Each call of this function creates new options objects, so
    // the rows that declare options must share them with the rows that run.
    return {
        row<NoOptions>("status", "Connect and show account status", Stage::Session, no_options,
                       report<cli::status_json, cli::status_report>),
        row<NoOptions>("positions", "Connect and show open positions", Stage::Session, no_options,
                       report<cli::positions_json, cli::positions_report>),
        row<OrdersOptions>("orders", "Connect and show pending orders (--all: and the session's finished ones)",
                           Stage::Session, declare_orders, orders),
        row<NoOptions>("fills", "Connect and show today's executions (fills) of the account", Stage::Session,
                       no_options, report<cli::fills_json, cli::fills_report>),
        row<NoOptions>("accounts", "Show accounts", Stage::Session, no_options,
                       report<cli::accounts_json, cli::accounts_report>),
        row<NoOptions>("probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)",
                       Stage::Session, no_options, probe_history),
        row<cli::WatchOptions>(
            "watch", "Print account, order, position, fill, quote and connection changes as they happen", Stage::Config,
            declare_watch, [](cli::WatchOptions& o, Invocation& inv) { return cli::run_watch(*inv.ctx, o); },
            kWatchFooter),
        row<tui::TuiOptions>(
            "tui", "Full-screen live view of the account with hotkey trading", Stage::Config, declare_tui,
            [](tui::TuiOptions& o, Invocation& inv) { return tui::run_tui(*inv.ctx, o); }, tui::tui_help_footer()),
        row<TradeOptions>("buy", "Place a buy order (market, or limit with --limit)", Stage::Config, declare_order,
                          trade<TradeRequest::Kind::Buy>),
        row<TradeOptions>("sell", "Place a sell order (market, or limit with --limit)", Stage::Config, declare_order,
                          trade<TradeRequest::Kind::Sell>),
        row<TradeOptions>("cancel", "Cancel a pending order", Stage::Config, declare_cancel,
                          trade<TradeRequest::Kind::Cancel>),
        row<TradeOptions>("close", "Close the open position in a symbol", Stage::Config, declare_close,
                          trade<TradeRequest::Kind::Close>),
        row<LookupOptions>("search", "Search for symbols", Stage::Config, declare_search,
                           [](LookupOptions& o, Invocation& inv) { return cli::run_search(*inv.ctx, o.text); }),
        row<LookupOptions>("info", "Show an instrument's details", Stage::Config, declare_symbol,
                           [](LookupOptions& o, Invocation& inv) { return cli::run_info(*inv.ctx, o.text); }),
        row<LookupOptions>(
            "quote", "Show the quote of a symbol (dxtrade)", Stage::Config, declare_quote,
            [](LookupOptions& o, Invocation& inv) { return cli::run_quote(*inv.ctx, o.text, o.for_seconds); }),
        // Its quantity is checked before the configuration is read, so a typo is a usage error.
        row<LocateOptions>("locate",
                           "Short locates (dxtrade): `locate SYMBOL QTY`, `locate accept ID`, `locate decline ID`",
                           Stage::NoConfig, declare_locate, locate),
        row<cli::LoginOptions>("login", "Store the broker login in the system keyring", Stage::NoConfig, declare_login,
                               [](cli::LoginOptions& o, Invocation& inv) {
                                   // The loader is passed on uncalled, which leaves it to the
                                   // login whether and when the configuration is read.
                                   return cli::run_login(o, inv.globals.json, inv.out, inv.err, inv.load_context);
                               }),
        row<NoOptions>("logout", "Remove the broker login from the system keyring", Stage::NoConfig, no_options,
                       [](NoOptions&, Invocation& inv) { return cli::run_logout(inv.globals.json, inv.out, inv.err); }),
    };
}

}  // namespace quillon::app
