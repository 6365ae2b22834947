// quillon-sim: serves one scenario on 127.0.0.1 until SIGINT/SIGTERM: a simulated TWS API port and a
// simulated DXtrade web terminal (HTTP or HTTPS, with its push channel on the same port), so people can
// try quillon-cli, develop front ends and run tests against a broker that is not a live account.
// Exit status: 0 stopped by a signal (or help), 1 a scenario, file or port failure, 2 a usage error.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "dxtrade/push_scenario.h"
#include "dxtrade/push_server.h"
#include "dxtrade/tls_identity.h"
#include "dxtrade/web_terminal.h"
#include "tool/fault_switches.h"
#include "tool/files.h"
#include "tool/request_log.h"
#include "tool/scenario_toml.h"
#include "tool/unserved_port.h"
#include "tws/tws_server.h"

namespace {

// Both the signal handler and the main loop touch this, so it has the one plain type the C++
// standard lets a handler write. The handler can set it only until main blocks the stop signals.
// The serving loop tests it before its first wait, so a signal during argument parsing or scenario
// loading lets start-up finish and then ends the run at once.
volatile std::sig_atomic_t g_stop_requested = 0;

namespace dx = quillon::sim::dxtrade;
namespace tws = quillon::sim::tws;
namespace tool = quillon::sim::tool;
using tool::DxTradeFaults;
using tool::SimScenario;

constexpr const char* kDescription =
    R"(Serves a simulated broker on 127.0.0.1: a TWS API port (what Trader Workstation or IB Gateway
offers) and a DXtrade web terminal port (login, REST and the WebSocket push channel), both from
one scenario file. Stops cleanly on SIGINT or SIGTERM.)";

// Filled by parse_args() and constant afterwards. An empty string means the option was not given.
// The ports are long because strtol yields long; parse_port() has bounded them to 0..65535, so the
// casts to uint16_t in main lose nothing.
struct Options {
    std::vector<std::string> scenario_paths;
    long tws_port = 0;
    long dxtrade_port = 0;
    std::string port_file;
    std::string log_path;
    bool https = false;
    std::string ca_file;
    std::string tls_cert, tls_key;
    tool::CommandLineFaults faults;
};

// std::exit runs no destructors of local objects, so this is for the argument stage only, before
// main has opened the log or started a server.
[[noreturn]] void usage_error(const std::string& text) {
    std::cerr << "quillon-sim: " << text << "\nTry 'quillon-sim --help'.\n";
    std::exit(2);
}

// A usage error found while the parser runs, in the order the arguments come.
struct UsageError {
    // Thrown from inside an option callback, it unwinds through CLI11's parse() to the last catch
    // in parse_args(). It holds the message alone; usage_error() adds the program name and the
    // help hint.
    std::string text;
};

// The empty text needs its own test, because strtol would return 0 with end on the terminator and
// pass it as port 0. "80x" is refused since end stops at the x, and a number too big for long
// comes back as LONG_MAX, which the 65535 limit catches.
long parse_port(const std::string& text, const std::string& option) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 65535) throw UsageError{"bad " + option + " value \"" + text + "\""};
    return v;
}

// The help text: the usage line first, the options, then the faults and the scenario file.
class HelpFormatter : public CLI::Formatter {
public:
    // Replaces the base class layout and joins the parts by hand; the footer is taken as it stands
    // through get_footer(), so the hand-aligned fault and scenario texts keep their line breaks.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
        return "usage: quillon-sim [options]\n\n" + make_description(app) + make_groups(app, mode) + "\n" +
               app->get_footer();
    }
};

// Registers the options, finds how far the arguments are well formed, parses that much, then
// checks what spans several options. It returns only for a usable command line: help leaves with
// status 0 and any error with status 2.
Options parse_args(int argc, char** argv) {
    Options o;
    CLI::App app{kDescription, "quillon-sim"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(25);
    app.footer(std::string(tool::kFaultHelp) + tool::kScenarioHelp);
    // Called without a name this removes CLI11's built-in help flag; otherwise the -h,--help added
    // below would clash with it.
    app.set_help_flag();
    // Every option acts when it is read, so the first bad argument is the one reported.
    auto value_option = [&](const char* name, const char* value_name, const char* help, auto apply) {
        // The callback is kept in app and runs during parse(), after this lambda has returned, so
        // apply and name are captured by value. What apply itself refers to is o, which lives as
        // long as app. trigger_on_parse runs it at each occurrence: a second --scenario is
        // appended, while a second --tws-port replaces the first.
        app.add_option_function<std::string>(
               name, [apply, name](const std::string& v) { apply(v, std::string(name)); }, help)
            ->option_text(value_name)
            ->group("OPTIONS")
            ->trigger_on_parse();
    };
    value_option("--scenario", "FILE.toml",
                 "the scenario to serve (see below); may be given once per side, e.g.\n"
                 "--scenario examples/tws.toml --scenario examples/dxtrade.toml; only\n"
                 "the sides with a section are served. Without it: one empty paper\n"
                 "account on each side (TWS \"DU1234567\", DXtrade \"SIM-PAPER-1\")",
                 [&](const std::string& v, const std::string&) { o.scenario_paths.push_back(v); });
    value_option("--tws-port", "N", "TWS API port (default 0 = any free port)",
                 [&](const std::string& v, const std::string& name) { o.tws_port = parse_port(v, name); });
    value_option("--dxtrade-port", "N", "DXtrade web terminal port (default 0 = any free port)",
                 [&](const std::string& v, const std::string& name) { o.dxtrade_port = parse_port(v, name); });
    value_option("--port-file", "FILE",
                 "once listening, write the ports there (written whole, atomically):\n"
                 "  tws=NNN\n"
                 "  dxtrade=NNN\n"
                 "  dxtrade_url=http://127.0.0.1:NNN\n"
                 "  ca_file=PATH        (with --https)\n"
                 "the same lines also go to standard output",
                 [&](const std::string& v, const std::string&) { o.port_file = v; });
    value_option("--log", "FILE",
                 "append every request received as one JSON line (\"broker\" is \"tws\"\n"
                 "or \"dxtrade\"; DXtrade lines have \"kind\" http, upgrade or push);\n"
                 "written within a fraction of a second, complete at exit.\n"
                 "Passwords in login bodies and cookie values are masked.",
                 [&](const std::string& v, const std::string&) { o.log_path = v; });
    app.add_flag_callback(
           "--https", [&] { o.https = true; },
           "serve the web terminal over HTTPS/WSS with a certificate made at\n"
           "start by a throw-away CA; clients trust it through SSL_CERT_FILE")
        ->group("OPTIONS")
        ->trigger_on_parse();
    value_option("--ca-file", "FILE", "where --https writes that CA (default /tmp/quillon-sim-<pid>-ca.pem)",
                 [&](const std::string& v, const std::string&) { o.ca_file = v; });
    value_option("--tls-cert", "FILE",
                 "serve HTTPS with this PEM certificate chain and key instead\n"
                 "(goes with --tls-key)",
                 [&](const std::string& v, const std::string&) { o.tls_cert = v; });
    value_option("--tls-key", "FILE", "the key of --tls-cert",
                 [&](const std::string& v, const std::string&) { o.tls_key = v; });
    value_option("--fault", "NAME[=VALUE]", "a fault switch, see FAULTS below (repeatable)",
                 [&](const std::string& v, const std::string&) {
                     if (auto err = tool::add_fault(v, o.faults)) throw UsageError{*err};
                 });
    value_option("--http-status", "PATH=CODE", "a forced DXtrade answer, see FAULTS below (repeatable)",
                 [&](const std::string& v, const std::string&) {
                     if (auto err = tool::add_http_status(v, o.faults)) throw UsageError{*err};
                 });
    app.add_flag_callback(
           "-h,--help", [] { throw CLI::CallForHelp(); }, "this text")
        ->group("OPTIONS")
        ->trigger_on_parse();

    // The parser is given the arguments up to the first one that is not an option name where one is
    // due: it would take "--opt=value", "-hX" and "--", which this tool has always refused.
    int given = 1;
    // Kept for the missing-value message, which has to name the option that ran out of arguments.
    std::string last_option;
    // Steps over an option and its value together, or over a flag alone. With "--tws-port 7000
    // --https foo", given goes from 1 to 3 to 4 and stops at foo; the parser then sees only the
    // entries before it.
    while (given < argc) {
        const std::string a = argv[given];
        const CLI::Option* opt = a.starts_with("-") ? app.get_option_no_throw(a) : nullptr;
        if (!opt) break;
        last_option = a;
        given += opt->get_expected_min() > 0 ? 2 : 1;
    }
    try {
        // given can pass the end by one: a lone "--log" makes argc 2 and given 3, so the count is
        // capped at 2 and the parser reports the missing value. The two specific CLI11 exceptions
        // must be caught before ParseError, since both derive from it.
        app.parse(std::min(given, argc), argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        std::exit(0);
    } catch (const CLI::ArgumentMismatch&) {
        usage_error(last_option + " needs a value");  // only the last argument can lack its value
    } catch (const CLI::ParseError& e) {
        usage_error(e.what());
    } catch (const UsageError& e) {
        usage_error(e.text);
    }
    // Tested after the parse, so a bad value earlier on the line is reported first: "--tws-port x
    // foo" complains about the port and not about foo.
    if (given < argc) usage_error(std::string("unknown argument ") + argv[given]);
    if (o.tls_cert.empty() != o.tls_key.empty()) usage_error("--tls-cert and --tls-key go together");
    // A given certificate implies HTTPS, so the announced URL says https even without --https.
    // main looks at tls_cert first, so no throw-away CA is made in that case.
    if (!o.tls_cert.empty()) o.https = true;
    return o;
}

}  // namespace

// Brings everything up in a fixed order: signals, arguments, scenario, log, TWS port, DXtrade
// port, quote timer, and only then the port announcement. After that the main thread does nothing
// but wait for a stop signal and flush the request log.
int main(int argc, char** argv) {
    // A stop signal, whenever it comes and whichever thread gets it, only asks for a clean stop.
    struct sigaction on_stop {};
    on_stop.sa_handler = [](int) { g_stop_requested = 1; };
    sigemptyset(&on_stop.sa_mask);
    sigaction(SIGINT, &on_stop, nullptr);
    sigaction(SIGTERM, &on_stop, nullptr);

    const Options opt = parse_args(argc, argv);

    auto loaded = tool::load_scenario_files(opt.scenario_paths);
    if (!loaded.scenario) {
        std::cerr << "quillon-sim: " << loaded.error << "\n";
        return 1;
    }
    SimScenario& scenario = *loaded.scenario;
    const tool::CommandLineFaults& faults = opt.faults;
    // The server's callbacks hold this by reference and read it on other threads without a lock,
    // which works because it is const and main stops the server before leaving the serving loop's
    // scope.
    const DxTradeFaults dx_faults = tool::merged_dxtrade_faults(scenario.dxtrade_faults, faults);

    // Block the stop signals in every thread started from here on; the main thread collects them with sigtimedwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // New threads inherit the mask of the thread that creates them, so this must precede the first
    // server. A signal arriving during the rest of start-up stays pending, and the first
    // sigtimedwait takes it without delay.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Opened ahead of the ports, so an unwritable log ends the program before anything listens.
    // Without --log the object still exists, and ok() is not asked.
    tool::RequestLog request_log(opt.log_path);
    if (!opt.log_path.empty() && !request_log.ok()) {
        std::cerr << "quillon-sim: cannot write " << opt.log_path << "\n";
        return 1;
    }

    std::string ports;

    // --- TWS side.
    std::unique_ptr<tws::TwsServer> tws_server;
    if (scenario.tws) {
        tws::TwsScenario s = std::move(*scenario.tws);
        // The faults have to be in the scenario before the server is built, because the scenario
        // is moved into it.
        tool::add_tws_faults(faults, s);
        tws_server = std::make_unique<tws::TwsServer>(std::move(s));
        if (auto err = tws_server->start(static_cast<uint16_t>(opt.tws_port))) {
            std::cerr << "quillon-sim: TWS port: " << *err << "\n";
            return 1;
        }
        // Asked after start(), since with port 0 the number is known only once the port is bound.
        ports += "tws=" + std::to_string(tws_server->port()) + "\n";
    }

    // --- DXtrade side.
    std::unique_ptr<dx::PushServer> push_server;
    // Stays null together with push_server when the refuse or hang fault is on; the quote timer
    // then never starts and the log flush is given null for both.
    std::unique_ptr<dx::WebTerminal> terminal;
    tool::UnservedPort unserved_port;
    std::size_t quote_count = 0;
    if (scenario.dxtrade) {
        dx::WebScenario web = std::move(*scenario.dxtrade);
        // Read before web is moved into the terminal; the ticker later needs one step per quote.
        quote_count = web.quotes.size();
        // Replaces the scenario file's whole forced answer for the same path, its cookies and
        // headers included, so the command line wins.
        for (const auto& [path, code] : faults.http_status)
            web.forced[path] = dx::ForcedAnswer(code, R"({"description":"status forced by quillon-sim"})");
        tool::apply_web_faults(dx_faults, web);
        dx::PushServer::Options options;
        options.port = static_cast<uint16_t>(opt.dxtrade_port);
        std::string ca_file;
        try {
            if (!opt.tls_cert.empty()) {
                dx::TlsIdentity id;
                if (!tool::read_file(opt.tls_cert, id.server_cert_pem) ||
                    !tool::read_file(opt.tls_key, id.server_key_pem)) {
                    std::cerr << "quillon-sim: cannot read " << opt.tls_cert << " or " << opt.tls_key << "\n";
                    return 1;
                }
                options.tls = std::move(id);
            } else if (opt.https) {
                options.tls = dx::make_tls_identity({"localhost"}, {"127.0.0.1"});
                // The process id keeps simulators running side by side from overwriting each
                // other's CA. The file is written before the ports are announced, so a client that
                // has read the ports finds it in place.
                ca_file =
                    opt.ca_file.empty() ? "/tmp/quillon-sim-" + std::to_string(::getpid()) + "-ca.pem" : opt.ca_file;
                if (!tool::write_file_atomically(ca_file, options.tls->ca_cert_pem)) {
                    std::cerr << "quillon-sim: cannot write " << ca_file << "\n";
                    return 1;
                }
            }
            // Under these faults no web server is made and the bare port takes its place. With
            // both set, bind() is told to hang. The URL below is announced all the same, so a
            // client has an address to try.
            if (dx_faults.refuse || dx_faults.hang) {
                if (auto err = unserved_port.bind(options.port, dx_faults.hang)) {
                    std::cerr << "quillon-sim: DXtrade port: " << *err << "\n";
                    return 1;
                }
            } else {
                push_server = std::make_unique<dx::PushServer>(std::move(options));
            }
        } catch (const std::exception& e) {
            std::cerr << "quillon-sim: DXtrade port: " << e.what() << "\n";
            return 1;
        }
        const uint16_t port = push_server ? push_server->port() : unserved_port.port();
        ports += "dxtrade=" + std::to_string(port) + "\n";
        ports += std::string("dxtrade_url=") + (opt.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) +
                 "\n";
        if (!ca_file.empty()) ports += "ca_file=" + ca_file + "\n";

        if (push_server) {
            terminal = std::make_unique<dx::WebTerminal>(std::move(web));
            // The wiring is done here and not by WebTerminal::attach(), because attach() would
            // serve handle() and the push scenario directly, leaving no place for the delays, hung
            // paths and reshaped snapshots.
            dx::PushServer& server = *push_server;
            dx::WebTerminal& term = *terminal;
            auto current_push = [&term, &dx_faults] { return tool::shape_push(term.push_scenario(), dx_faults); };
            server.set_scenario(current_push());
            // shape_push() silences only what a new connection gets. Without a sink, book changes
            // and quote moves stay unsent too.
            if (!dx_faults.silent) term.set_push_sink([&server](const std::string& frame) { server.push_text(frame); });
            term.set_push_closer(
                [&server](std::uint16_t code, const std::string& reason) { server.close_all(code, reason); });
            server.set_http_handler([&server, &term, &dx_faults, current_push](const dx::SimHttpRequest& request) {
                // Decided before handle(), so the terminal neither records the request nor carries
                // it out. The take-and-hang paths differ: they go through handle() and take effect
                // there.
                if (dx_faults.hang_paths.count(request.path)) {
                    dx::SimHttpResponse hung;
                    hung.never_answer = true;
                    return hung;
                }
                // The wait comes before the work, so an order is also placed later and not just
                // answered later.
                if (dx_faults.slow.count() > 0) std::this_thread::sleep_for(dx_faults.slow);
                // The push scenario is renewed after every request and before the response is
                // returned, so a client that switches accounts and then reconnects gets the new
                // account's snapshot.
                auto response = term.handle(request);
                // A switch changes what later push connections show.
                server.set_scenario(current_push());
                return response;
            });
        }
    }

    // Quotes tick on a timer on every open push connection. A jthread: whichever way main ends, the
    // ticker is stopped and joined before the terminal it moves goes away.
    std::jthread ticker;
    if (terminal && quote_count > 0 && scenario.quote_interval.count() > 0) {
        ticker = std::jthread([&](std::stop_token stop) {
            std::mt19937 rng(std::random_device{}());
            std::uniform_int_distribution<int> move(-1, 1);
            // Nothing is shared under this mutex; condition_variable_any just needs a lock to wait
            // on.
            std::mutex mu;
            std::condition_variable_any wake;
            std::unique_lock lock(mu);
            // The predicate is constantly false, so wait_for returns false both when the interval
            // is over and when a stop is asked for; the second test tells the two apart. A stop
            // wakes the wait at once, however long the interval is.
            while (!wake.wait_for(lock, stop, scenario.quote_interval, [] { return false; }) &&
                   !stop.stop_requested()) {
                std::vector<int> steps(quote_count);
                for (auto& step : steps) step = move(rng);
                terminal->move_quotes(steps);
            }
        });
    }

    // Comes after both sides are bound and wired, so a script may take the appearance of this file
    // as the sign that the simulator is ready.
    if (!opt.port_file.empty() && !tool::write_file_atomically(opt.port_file, ports)) {
        std::cerr << "quillon-sim: cannot write " << opt.port_file << "\n";
        return 1;
    }
    // Flushed because standard output may be a pipe, where the lines would otherwise sit in the
    // buffer while the program serves.
    std::cout << ports << std::flush;

    const timespec poll{0, 200 * 1000 * 1000};
    while (!g_stop_requested) {
        // Gives the signal number when one is pending and -1 after 200 ms without one, so the same
        // call paces the log flushes.
        if (sigtimedwait(&stop_signals, nullptr, &poll) > 0) break;
        request_log.flush(tws_server.get(), terminal.get(), push_server.get());
    }

    // The ticker goes first because it pushes through the terminal into the push server. The
    // servers stop next, and the last flush follows them so that it picks up requests received up
    // to the end.
    if (ticker.joinable()) {
        ticker.request_stop();
        ticker.join();
    }
    if (tws_server) tws_server->stop();
    if (push_server) push_server->stop();
    request_log.flush(tws_server.get(), terminal.get(), push_server.get());
    return 0;
}
