// quillon-cli: loads the configuration, connects to the configured broker, runs one subcommand.
// Exit status: 0 done (or help/version), 1 failed (configuration, connection, broker refusal),
// 2 usage error, 3 not confirmed (nothing was sent). Parsing and dispatch live here; each group of
// commands has its own file (trading_commands, watch_command, lookup_commands, login_command).
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "command_context.h"
#include "commit_id.h"
#include "config.h"
#include "connect_broker.h"
#include "login_command.h"
#include "lookup_commands.h"
#include "probe.h"
#include "reports.h"
#include "terminal.h"
#include "trading_commands.h"
#include "tui_command.h"
#include "watch_command.h"

namespace {

using namespace quillon;

enum class Command {
    Status,
    Positions,
    Orders,
    Accounts,
    ProbeHistory,
    Watch,
    Tui,
    Buy,
    Sell,
    Cancel,
    Close,
    Search,
    Info,
    Quote,
    Locate,
    Login,
    Logout
};

constexpr const char* kExitStatusFooter =
    "Exit status: 0 done, 1 failed (configuration, connection, broker refusal), 2 usage error,\n"
    "3 not confirmed (a live account without --live, a question not answered yes, or no terminal\n"
    "to ask on without --yes): nothing was sent.";

// A positive finite number (quantities and prices).
const CLI::Validator kPositiveNumber(
    [](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value <= 0)
            return "must be a positive number, not '" + text + "'";
        return {};
    },
    "POSITIVE");

// A whole positive number (short-locate quantities).
bool positive_whole(const std::string& text, std::int64_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || parsed <= 0) return false;
    value = parsed;
    return true;
}

int usage_error(const std::string& message) {
    std::cerr << "error: " << message << "\n\n"
              << "Usage: quillon-cli [OPTIONS] SUBCOMMAND\n\n"
              << "For more information, try '--help'.\n";
    return 2;
}

// The first word that is neither an option nor the config option's value: the intended subcommand.
std::optional<std::string> first_command_word(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-c" || arg == "--config" || arg == "--account" || arg == "--client-id") {
            ++i;
            continue;
        }
        if (arg.empty() || arg.front() == '-') continue;
        return std::string(arg);
    }
    return std::nullopt;
}

// The parser's error in the words a user expects for a missing or unknown subcommand.
std::string describe(const CLI::ParseError& e, const CLI::App& app, int argc, char** argv) {
    const bool about_subcommand =
        dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e);
    if (about_subcommand && app.get_subcommands().empty()) {
        if (auto word = first_command_word(argc, argv)) {
            return fmt::format("the subcommand '{}' wasn't recognized", *word);
        }
        return "a subcommand is required but one was not provided";
    }
    return e.what();
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe is reported as a write error rather than killing the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Quillon CLI", "quillon-cli"};
    app.set_version_flag("-V,--version", fmt::format("quillon-cli {} ({})", QUILLON_VERSION, QUILLON_COMMIT));
    app.footer(kExitStatusFooter);
    std::optional<std::string> config_path;
    app.add_option("-c,--config", config_path, "Path to config file")->option_text("CONFIG");
    bool json = false;
    app.add_flag("--json", json, "Print JSON documents (one per line) instead of text");
    std::optional<std::string> account_id;
    app.add_option("--account", account_id, "Account to use for this run (over [account] id)")->option_text("ID");
    std::optional<std::int32_t> client_id;
    app.add_option("--client-id", client_id, "TWS client id for this run (over [broker] client_id); not retried")
        ->option_text("N");
    app.require_subcommand(1);
    // The global options may also follow the subcommand.
    app.fallthrough();

    std::optional<Command> command;
    auto add = [&](const char* name, const char* description, Command which) {
        auto* sub = app.add_subcommand(name, description);
        sub->callback([&command, which] { command = which; });
        return sub;
    };
    add("status", "Connect and show account status", Command::Status);
    add("positions", "Connect and show open positions", Command::Positions);
    add("orders", "Connect and show pending orders", Command::Orders);
    add("accounts", "Show accounts", Command::Accounts);
    add("probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)", Command::ProbeHistory);

    std::optional<double> for_seconds;
    auto* watch = add("watch", "Print account, order, position and quote changes as they happen", Command::Watch);
    watch->add_option("--for", for_seconds, "Stop after this many seconds (default: until Ctrl-C)")
        ->option_text("SECONDS")
        ->check(kPositiveNumber);

    add("tui", "Full-screen live view of the account with hotkey trading", Command::Tui)
        ->footer(tui::tui_help_footer() + kExitStatusFooter);

    cli::TradeRequest trade;
    cli::SendFlags send_flags;
    std::string tif = "DAY";
    auto add_send_flags = [&send_flags](CLI::App* sub) {
        sub->add_flag("--yes", send_flags.yes, "Send without asking for confirmation");
        sub->add_flag("--dry-run", send_flags.dry_run, "Print the request that would be sent; send nothing");
        sub->add_flag("--live", send_flags.live, "Allow sending on a live (non-paper) account");
    };
    for (auto [name, description, which] :
         {std::tuple{"buy", "Place a buy order (market, or limit with --limit)", Command::Buy},
          std::tuple{"sell", "Place a sell order (market, or limit with --limit)", Command::Sell}}) {
        auto* sub = add(name, description, which);
        sub->add_option("SYMBOL", trade.symbol, "Symbol to trade")->required();
        sub->add_option("QTY", trade.quantity, "Quantity")->required()->check(kPositiveNumber);
        sub->add_option("--limit", trade.limit_price, "Limit price")->option_text("PRICE")->check(kPositiveNumber);
        sub->add_option("--stop", trade.stop_price,
                        "Stop price (refused: the order entry sends no stop price, so nothing is sent)")
            ->option_text("PRICE")
            ->check(kPositiveNumber);
        sub->add_option("--tif", tif, "Time in force: DAY (default), GTC or IOC")
            ->option_text("DAY|GTC|IOC")
            ->check(CLI::IsMember({"DAY", "GTC", "IOC"}));
        add_send_flags(sub);
    }
    auto* cancel = add("cancel", "Cancel a pending order", Command::Cancel);
    cancel->add_option("ORDER_ID", trade.order_id, "Order id or order chain id (see `orders`)")->required();
    add_send_flags(cancel);
    auto* close = add("close", "Close the open position in a symbol", Command::Close);
    close->add_option("SYMBOL", trade.symbol, "Symbol of the position")->required();
    add_send_flags(close);

    std::string lookup_text;
    add("search", "Search for symbols", Command::Search)
        ->add_option("TEXT", lookup_text, "Text to search for")
        ->required();
    add("info", "Show an instrument's details", Command::Info)->add_option("SYMBOL", lookup_text, "Symbol")->required();
    auto* quote = add("quote", "Show the quote of a symbol (dxtrade)", Command::Quote);
    quote->add_option("SYMBOL", lookup_text, "Symbol")->required();
    quote->add_option("--for", for_seconds, "Print every update for this many seconds")
        ->option_text("SECONDS")
        ->check(kPositiveNumber);

    std::string locate_what, locate_value;
    double locate_for = 30;
    auto* locate =
        add("locate", "Short locates (dxtrade): `locate SYMBOL QTY`, `locate accept ID`, `locate decline ID`",
            Command::Locate);
    locate->add_option("WHAT", locate_what, "A SYMBOL to request a locate for, or accept or decline")->required();
    locate->add_option("QTY_OR_ID", locate_value, "The whole number of shares, or the locate id to accept or decline")
        ->required();
    locate->add_option("--for", locate_for, "Follow the request's updates for at most this many seconds (default 30)")
        ->option_text("SECONDS")
        ->check(kPositiveNumber);
    add_send_flags(locate);

    cli::LoginOptions login_options;
    auto* login = add("login", "Store the broker login in the system keyring", Command::Login);
    login->add_option("--username", login_options.username, "User name (asked on the terminal otherwise)")
        ->option_text("NAME");
    login->add_flag("--password-stdin", login_options.password_stdin,
                    "Read the password as the first line of standard input");
    login->add_flag("--check", login_options.check, "Connect once with the configuration to try the login");
    add("logout", "Remove the broker login from the system keyring", Command::Logout);

    if (argc <= 1) {
        std::cerr << app.help();
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usage_error(describe(e, app, argc, argv));
    }
    if (!command) return usage_error("a subcommand is required but one was not provided");

    cli::LocateRequest locate_request;
    if (*command == Command::Locate) {
        locate_request.for_seconds = locate_for;
        const std::string& first = locate_what;
        if (first == "accept" || first == "decline") {
            locate_request.action =
                first == "accept" ? cli::LocateRequest::Action::Accept : cli::LocateRequest::Action::Decline;
            locate_request.locate_id = locate_value;
        } else {
            locate_request.symbol = first;
            if (!positive_whole(locate_value, locate_request.quantity))
                return usage_error("locate QTY: must be a positive whole number, not '" + locate_value + "'");
        }
    }
    trade.time_in_force = tif;
    switch (*command) {
        case Command::Buy: trade.kind = cli::TradeRequest::Kind::Buy; break;
        case Command::Sell: trade.kind = cli::TradeRequest::Kind::Sell; break;
        case Command::Cancel: trade.kind = cli::TradeRequest::Kind::Cancel; break;
        case Command::Close: trade.kind = cli::TradeRequest::Kind::Close; break;
        default: break;
    }

    if (*command == Command::Logout) return cli::run_logout(json, std::cout, std::cerr);

    front::install_progress_line();
    auto load_context = [&]() -> std::optional<front::CommandContext> {
        std::optional<std::filesystem::path> path;
        if (config_path) path = *config_path;
        auto config = Config::load(path);
        if (!config) {
            std::cerr << "Error loading config: " << config.error().to_string() << "\n";
            return std::nullopt;
        }
        if (account_id) config->account.id = *account_id;
        if (client_id) config->broker.client_id = *client_id;
        return front::CommandContext{std::move(*config), std::cout, std::cerr, json, client_id.has_value()};
    };
    if (*command == Command::Login) return cli::run_login(login_options, json, std::cout, std::cerr, load_context);

    auto ctx = load_context();
    if (!ctx) return 1;

    switch (*command) {
        case Command::Watch: return cli::run_watch(*ctx, for_seconds);
        case Command::Tui: return tui::run_tui(*ctx);
        case Command::Buy:
        case Command::Sell:
        case Command::Cancel:
        case Command::Close: return cli::run_trade(*ctx, trade, send_flags);
        case Command::Search: return cli::run_search(*ctx, lookup_text);
        case Command::Info: return cli::run_info(*ctx, lookup_text);
        case Command::Quote: return cli::run_quote(*ctx, lookup_text, for_seconds);
        case Command::Locate: return cli::run_locate(*ctx, locate_request, send_flags);
        default: break;
    }

    auto session = front::connect_session(*ctx);
    if (!session) return 1;
    const cli::DocHeader header = cli::doc_header(*session);
    int status = 0;
    errno = 0;
    switch (*command) {
        case Command::Status:
            std::cout << (json ? cli::status_json(header, session->state) : cli::status_report(session->state));
            break;
        case Command::Positions:
            std::cout << (json ? cli::positions_json(header, session->state) : cli::positions_report(session->state));
            break;
        case Command::Orders:
            std::cout << (json ? cli::orders_json(header, session->state) : cli::orders_report(session->state));
            break;
        case Command::Accounts:
            std::cout << (json ? cli::accounts_json(header, session->state) : cli::accounts_report(session->state));
            break;
        case Command::ProbeHistory: {
            cli::ProbeSettings settings;
            if (json) settings.json_header = header;
            status = cli::probe_history(*session, std::cout, std::cerr, settings);
            break;
        }
        default: break;
    }
    std::cout.flush();
    // A report that did not reach its destination (a full disk, a closed pipe) is a failed run.
    if (!std::cout) {
        std::cerr << "Error writing report: " << (errno != 0 ? std::strerror(errno) : "output error") << "\n";
        return 1;
    }
    return status;
}
