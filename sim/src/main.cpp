// quillon-sim: serves one scenario on 127.0.0.1 until SIGINT/SIGTERM: a simulated TWS API port and a
// simulated DXtrade web terminal (HTTP or HTTPS, with its push channel on the same port), so people can
// try quillon-cli, develop front ends and run tests against a broker that is not a live account.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/push_scenario.h"
#include "dxtrade/push_server.h"
#include "dxtrade/tls_identity.h"
#include "dxtrade/web_terminal.h"
#include "tool/scenario_toml.h"
#include "tws/tws_server.h"

namespace {

volatile std::sig_atomic_t g_stop_requested = 0;

namespace dx = quillon::sim::dxtrade;
namespace tws = quillon::sim::tws;
using quillon::sim::tool::SimScenario;
using quillon::sim::tool::DxTradeFaults;

constexpr const char* kUsage = R"(usage: quillon-sim [options]

Serves a simulated broker on 127.0.0.1: a TWS API port (what Trader Workstation or IB Gateway
offers) and a DXtrade web terminal port (login, REST and the WebSocket push channel), both from
one scenario file. Stops cleanly on SIGINT or SIGTERM.

OPTIONS
  --scenario FILE.toml   the scenario to serve (see below); may be given once per side, e.g.
                         --scenario examples/tws.toml --scenario examples/dxtrade.toml; only
                         the sides with a section are served. Without it: one empty paper
                         account on each side (TWS "DU1234567", DXtrade "SIM-PAPER-1")
  --tws-port N           TWS API port (default 0 = any free port)
  --dxtrade-port N       DXtrade web terminal port (default 0 = any free port)
  --port-file FILE       once listening, write the ports there (written whole, atomically):
                           tws=NNN
                           dxtrade=NNN
                           dxtrade_url=http://127.0.0.1:NNN
                           ca_file=PATH        (with --https)
                         the same lines also go to standard output
  --log FILE             append every request received as one JSON line ("broker" is "tws"
                         or "dxtrade"; DXtrade lines have "kind" http, upgrade or push);
                         written within a fraction of a second, complete at exit.
                         Passwords in login bodies and cookie values are masked.
  --https                serve the web terminal over HTTPS/WSS with a certificate made at
                         start by a throw-away CA; clients trust it through SSL_CERT_FILE
  --ca-file FILE         where --https writes that CA (default /tmp/quillon-sim-<pid>-ca.pem)
  --tls-cert FILE --tls-key FILE
                         serve HTTPS with this PEM certificate chain and key instead
  -h, --help             this text

FAULTS (for testing how a client copes; each applies to both sides where it makes sense)
  --fault refuse                the ports are bound but refuse connections
  --fault close-after-accounts  TWS closes after managedAccounts; the DXtrade push channel
                                drops after the ACCOUNTS message
  --fault silent                TWS never answers the handshake; the push channel never sends
  --fault malformed             TWS sends an undecodable openOrder after start-up; the push
                                channel sends a malformed frame before its snapshot
  --fault slow=MS               every TWS reply, DXtrade HTTP answer and snapshot message
                                waits MS
  --fault hang                  the ports accept connections and never answer (TWS: no
                                handshake reply; DXtrade: not even the terminal page)
  --fault hang=PATH             the DXtrade terminal never answers requests to PATH, e.g.
                                --fault hang=/api/accounts/switch (repeatable)
  --fault slow-snapshot=MS      the DXtrade push channel sends the account list at once and
                                the rest of the snapshot MS later
  --fault duplicate-client-id[=ID]
                                TWS refuses startApi with this client id (default 2001) as
                                already in use (error 326)
  --fault flood-positions       TWS answers reqPositions with rows without pause and never
                                with positionEnd, until the client goes away
  --fault trickle-positions=MS  TWS answers reqPositions with one row every MS and never with
                                positionEnd
  --fault cut-positions         TWS answers reqPositions with one row, then closes the connection
  --http-status PATH=CODE       the DXtrade terminal answers every request to PATH with CODE,
                                e.g. --http-status /api/auth/login=503 (repeatable)

)";

struct Faults {
    bool refuse = false;
    bool close_after_accounts = false;
    bool silent = false;
    bool malformed = false;
    std::chrono::milliseconds slow{0};
    bool hang = false;
    std::set<std::string> hang_paths;
    std::chrono::milliseconds slow_snapshot{0};
    std::set<int> taken_client_ids;
    std::map<std::string, int> http_status;
    tws::PositionsFault positions = tws::PositionsFault::None;
    std::chrono::milliseconds positions_interval{1000};
};

struct Options {
    std::vector<std::string> scenario_paths;
    long tws_port = 0;
    long dxtrade_port = 0;
    std::string port_file;
    std::string log_path;
    bool https = false;
    std::string ca_file;
    std::string tls_cert, tls_key;
    Faults faults;
};

[[noreturn]] void usage_error(const std::string& text) {
    std::cerr << "quillon-sim: " << text << "\nTry 'quillon-sim --help'.\n";
    std::exit(2);
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Writes a file whole: readers polling for it never see half of it.
bool write_file_atomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!(out << text)) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

long parse_port(const std::string& text, const std::string& option) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 65535) usage_error("bad " + option + " value \"" + text + "\"");
    return v;
}

void parse_fault(const std::string& fault_text, Faults& f) {
    const auto eq = fault_text.find('=');
    const std::string name = fault_text.substr(0, eq);
    const std::optional<std::string> value = eq == std::string::npos ? std::nullopt : std::optional(fault_text.substr(eq + 1));
    auto number = [&](long min) {
        char* end = nullptr;
        long v = value ? std::strtol(value->c_str(), &end, 10) : -1;
        if (!value || value->empty() || *end || v < min) usage_error("--fault " + name + " needs a number value");
        return v;
    };
    if (name == "refuse" && !value) f.refuse = true;
    else if (name == "close-after-accounts" && !value) f.close_after_accounts = true;
    else if (name == "silent" && !value) f.silent = true;
    else if (name == "malformed" && !value) f.malformed = true;
    else if (name == "slow") f.slow = std::chrono::milliseconds(number(0));
    else if (name == "slow-snapshot") f.slow_snapshot = std::chrono::milliseconds(number(0));
    else if (name == "hang" && !value) f.hang = true;
    else if (name == "hang" && value->starts_with("/")) f.hang_paths.insert(*value);
    else if (name == "hang") usage_error("--fault hang=PATH needs a path starting with /");
    else if (name == "flood-positions" && !value) f.positions = tws::PositionsFault::Flood;
    else if (name == "cut-positions" && !value) f.positions = tws::PositionsFault::Cut;
    else if (name == "trickle-positions") {
        f.positions = tws::PositionsFault::Trickle;
        f.positions_interval = std::chrono::milliseconds(number(1));
    } else if (name == "duplicate-client-id") f.taken_client_ids.insert(value ? static_cast<int>(number(0)) : 2001);
    else usage_error("unknown fault \"" + fault_text + "\"");
}

Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage << quillon::sim::tool::kScenarioHelp;
            std::exit(0);
        } else if (a == "--scenario") o.scenario_paths.push_back(value());
        else if (a == "--tws-port") o.tws_port = parse_port(value(), a);
        else if (a == "--dxtrade-port") o.dxtrade_port = parse_port(value(), a);
        else if (a == "--port-file") o.port_file = value();
        else if (a == "--log") o.log_path = value();
        else if (a == "--https") o.https = true;
        else if (a == "--ca-file") o.ca_file = value();
        else if (a == "--tls-cert") o.tls_cert = value();
        else if (a == "--tls-key") o.tls_key = value();
        else if (a == "--fault") parse_fault(value(), o.faults);
        else if (a == "--http-status") {
            const std::string v = value();
            const auto eq = v.find('=');
            char* end = nullptr;
            long code = eq == std::string::npos ? 0 : std::strtol(v.c_str() + eq + 1, &end, 10);
            if (eq == std::string::npos || v[0] != '/' || !end || *end || code < 100 || code > 599)
                usage_error("--http-status needs PATH=CODE, e.g. /api/auth/login=503");
            o.faults.http_status[v.substr(0, eq)] = static_cast<int>(code);
        } else usage_error("unknown argument " + a);
    }
    if (o.tls_cert.empty() != o.tls_key.empty()) usage_error("--tls-cert and --tls-key go together");
    if (!o.tls_cert.empty()) o.https = true;
    return o;
}

// A port that is bound (so nobody else takes it) but never served: without listening, connections
// are refused; listening, the kernel accepts them and nobody ever answers (a hung server).
class UnservedPort {
public:
    std::optional<std::string> bind(uint16_t port, bool listen) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return "socket failed";
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "cannot bind port " + std::to_string(port);
        if (listen && ::listen(fd_, 64) != 0) return "cannot listen on port " + std::to_string(port);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        return std::nullopt;
    }
    ~UnservedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The push connection of a client as the fault switches shape it.
dx::PushScenario shape_push(dx::PushScenario s, const DxTradeFaults& f) {
    if (f.silent) {
        dx::PushScenario quiet;
        quiet.send_handshake_frame = false;
        quiet.silent();
        return quiet;
    }
    if (f.close_after_accounts && !s.steps.empty()) {
        s.steps.resize(1);  // the ACCOUNTS message
        s.drop();
    }
    if (f.slow_snapshot.count() > 0 && !s.steps.empty())
        s.steps.insert(s.steps.begin() + 1, dx::push::Wait{f.slow_snapshot});  // after the ACCOUNTS message
    if (f.malformed) s.steps.insert(s.steps.begin(), dx::push::SendText{R"(64|{"type":"ACCOUNTS","accountId":null,"body":{"availableAcc)"});
    if (f.slow.count() > 0) {
        std::vector<dx::PushStep> slowed;
        for (auto& step : s.steps) {
            slowed.push_back(dx::push::Wait{f.slow});
            slowed.push_back(std::move(step));
        }
        s.steps = std::move(slowed);
    }
    return s;
}

// A Cookie header with every value replaced: the log shows which cookies a client sent, not the
// session they carry.
std::string mask_cookie_values(const std::string& header) {
    std::string out;
    std::size_t start = 0;
    while (start <= header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        const std::string pair = header.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        out += eq == std::string::npos ? pair : pair.substr(0, eq + 1) + "***";
        if (end == header.size()) break;
        out += ';';
        start = end + 1;
    }
    return out;
}

std::string mask_password(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("password")) return body;
    j["password"] = "***";
    return j.dump();
}

// Appends what the servers received since the last call to the log file, as JSON lines.
class RequestLog {
public:
    explicit RequestLog(const std::string& path) {
        if (!path.empty()) out_.open(path, std::ios::app);
    }
    bool ok() const { return out_.is_open() && out_.good(); }

    void flush(const tws::TwsServer* tws_server, const dx::WebTerminal* terminal, const dx::PushServer* push) {
        if (!out_.is_open()) return;
        if (tws_server) {
            auto log = tws_server->log();
            for (; tws_seen_ < log.size(); ++tws_seen_) {
                const auto& e = log[tws_seen_];
                write({{"broker", "tws"},
                       {"connection", e.connection},
                       {"client_id", e.client_id},
                       {"message_id", e.message_id},
                       {"fields", e.fields}});
            }
        }
        if (terminal) {
            auto requests = terminal->requests();
            for (; http_seen_ < requests.size(); ++http_seen_) {
                const auto& r = requests[http_seen_];
                nlohmann::ordered_json headers = nlohmann::ordered_json::array();
                for (const auto& [name, value] : r.headers) {
                    const bool cookie = name.size() == 6 && ::strncasecmp(name.c_str(), "cookie", 6) == 0;
                    headers.push_back({name, cookie ? mask_cookie_values(value) : value});
                }
                write({{"broker", "dxtrade"},
                       {"kind", "http"},
                       {"method", r.method},
                       {"target", r.target},
                       {"headers", headers},
                       {"body", r.path == "/api/auth/login" ? mask_password(r.body) : r.body}});
            }
        }
        if (push) {
            auto connections = push->connections();
            push_seen_.resize(connections.size(), kNotSeen);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                const auto& c = connections[i];
                if (push_seen_[i] == kNotSeen) {
                    write({{"broker", "dxtrade"}, {"kind", "upgrade"}, {"connection", i + 1}, {"path", c.path}, {"query", c.query}});
                    push_seen_[i] = 0;
                }
                for (; push_seen_[i] < c.received.size(); ++push_seen_[i])
                    write({{"broker", "dxtrade"}, {"kind", "push"}, {"connection", i + 1}, {"message", c.received[push_seen_[i]]}});
            }
        }
        out_.flush();
    }

private:
    static constexpr std::size_t kNotSeen = static_cast<std::size_t>(-1);
    void write(const nlohmann::ordered_json& line) {
        out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    std::ofstream out_;
    std::size_t tws_seen_ = 0;
    std::size_t http_seen_ = 0;
    std::vector<std::size_t> push_seen_;
};

}  // namespace

int main(int argc, char** argv) {
    // A stop signal, whenever it comes and whichever thread gets it, only asks for a clean stop.
    struct sigaction on_stop {};
    on_stop.sa_handler = [](int) { g_stop_requested = 1; };
    sigemptyset(&on_stop.sa_mask);
    sigaction(SIGINT, &on_stop, nullptr);
    sigaction(SIGTERM, &on_stop, nullptr);

    const Options opt = parse_args(argc, argv);

    SimScenario scenario = opt.scenario_paths.empty() ? quillon::sim::tool::default_scenario() : SimScenario{};
    for (const auto& path : opt.scenario_paths) {
        std::string text;
        if (!read_file(path, text)) {
            std::cerr << "quillon-sim: cannot read " << path << "\n";
            return 1;
        }
        auto loaded = quillon::sim::tool::scenario_from_toml(text);
        if (!loaded.scenario) {
            std::cerr << "quillon-sim: " << path << ": " << loaded.error << "\n";
            return 1;
        }
        if ((loaded.scenario->tws && scenario.tws) || (loaded.scenario->dxtrade && scenario.dxtrade)) {
            std::cerr << "quillon-sim: " << path << ": a side already given by an earlier --scenario file\n";
            return 1;
        }
        if (loaded.scenario->tws) scenario.tws = std::move(loaded.scenario->tws);
        if (loaded.scenario->dxtrade) {
            scenario.dxtrade = std::move(loaded.scenario->dxtrade);
            scenario.quote_interval = loaded.scenario->quote_interval;
            scenario.dxtrade_faults = loaded.scenario->dxtrade_faults;
        }
    }
    const Faults& faults = opt.faults;
    // The DXtrade side's faults: the scenario's, plus the command line's.
    DxTradeFaults dx_faults = scenario.dxtrade_faults;
    dx_faults.refuse |= faults.refuse;
    dx_faults.close_after_accounts |= faults.close_after_accounts;
    dx_faults.silent |= faults.silent;
    dx_faults.malformed |= faults.malformed;
    if (faults.slow.count() > 0) dx_faults.slow = faults.slow;
    dx_faults.hang |= faults.hang;
    dx_faults.hang_paths.insert(faults.hang_paths.begin(), faults.hang_paths.end());
    if (faults.slow_snapshot.count() > 0) dx_faults.slow_snapshot = faults.slow_snapshot;

    // Block the stop signals in every thread started from here on; the main thread collects them with sigtimedwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    RequestLog request_log(opt.log_path);
    if (!opt.log_path.empty() && !request_log.ok()) {
        std::cerr << "quillon-sim: cannot write " << opt.log_path << "\n";
        return 1;
    }

    std::string ports;

    // --- TWS side.
    std::unique_ptr<tws::TwsServer> tws_server;
    if (scenario.tws) {
        tws::TwsScenario s = std::move(*scenario.tws);
        s.faults.refuse_connections |= faults.refuse;
        s.faults.close_after_managed_accounts |= faults.close_after_accounts;
        s.faults.no_handshake_reply |= faults.silent || faults.hang;
        if (faults.malformed) s.faults.garbage = tws::GarbageMode::UndecodableAfterStart;
        if (faults.slow.count() > 0) s.faults.reply_delay = faults.slow;
        s.faults.taken_client_ids.insert(faults.taken_client_ids.begin(), faults.taken_client_ids.end());
        if (faults.positions != tws::PositionsFault::None) {
            s.faults.positions_fault = faults.positions;
            s.faults.positions_fault_interval = faults.positions_interval;
        }
        tws_server = std::make_unique<tws::TwsServer>(std::move(s));
        if (auto err = tws_server->start(static_cast<uint16_t>(opt.tws_port))) {
            std::cerr << "quillon-sim: TWS port: " << *err << "\n";
            return 1;
        }
        ports += "tws=" + std::to_string(tws_server->port()) + "\n";
    }

    // --- DXtrade side.
    std::unique_ptr<dx::PushServer> push_server;
    std::unique_ptr<dx::WebTerminal> terminal;
    UnservedPort unserved_port;
    std::size_t quote_count = 0;
    if (scenario.dxtrade) {
        dx::WebScenario web = std::move(*scenario.dxtrade);
        quote_count = web.quotes.size();
        for (const auto& [path, code] : faults.http_status)
            web.forced[path] = dx::ForcedAnswer(code, R"({"error":"status forced by quillon-sim"})");
        dx::PushServer::Options options;
        options.port = static_cast<uint16_t>(opt.dxtrade_port);
        std::string ca_file;
        try {
            if (!opt.tls_cert.empty()) {
                dx::TlsIdentity id;
                if (!read_file(opt.tls_cert, id.server_cert_pem) || !read_file(opt.tls_key, id.server_key_pem)) {
                    std::cerr << "quillon-sim: cannot read " << opt.tls_cert << " or " << opt.tls_key << "\n";
                    return 1;
                }
                options.tls = std::move(id);
            } else if (opt.https) {
                options.tls = dx::make_tls_identity({"localhost"}, {"127.0.0.1"});
                ca_file = opt.ca_file.empty() ? "/tmp/quillon-sim-" + std::to_string(::getpid()) + "-ca.pem" : opt.ca_file;
                if (!write_file_atomically(ca_file, options.tls->ca_cert_pem)) {
                    std::cerr << "quillon-sim: cannot write " << ca_file << "\n";
                    return 1;
                }
            }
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
        ports += std::string("dxtrade_url=") + (opt.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "\n";
        if (!ca_file.empty()) ports += "ca_file=" + ca_file + "\n";

        if (push_server) {
            terminal = std::make_unique<dx::WebTerminal>(std::move(web));
            dx::PushServer& server = *push_server;
            dx::WebTerminal& term = *terminal;
            auto current_push = [&term, &dx_faults] { return shape_push(term.push_scenario(), dx_faults); };
            server.set_scenario(current_push());
            if (!dx_faults.silent) term.set_push_sink([&server](const std::string& frame) { server.push_text(frame); });
            server.set_http_handler([&server, &term, &dx_faults, current_push](const dx::SimHttpRequest& request) {
                if (dx_faults.hang_paths.count(request.path)) {
                    dx::SimHttpResponse hung;
                    hung.never_answer = true;
                    return hung;
                }
                if (dx_faults.slow.count() > 0) std::this_thread::sleep_for(dx_faults.slow);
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
            std::mutex mu;
            std::condition_variable_any wake;
            std::unique_lock lock(mu);
            while (!wake.wait_for(lock, stop, scenario.quote_interval, [] { return false; }) && !stop.stop_requested()) {
                std::vector<int> steps(quote_count);
                for (auto& step : steps) step = move(rng);
                terminal->move_quotes(steps);
            }
        });
    }

    if (!opt.port_file.empty() && !write_file_atomically(opt.port_file, ports)) {
        std::cerr << "quillon-sim: cannot write " << opt.port_file << "\n";
        return 1;
    }
    std::cout << ports << std::flush;

    const timespec poll{0, 200 * 1000 * 1000};
    while (!g_stop_requested) {
        if (sigtimedwait(&stop_signals, nullptr, &poll) > 0) break;
        request_log.flush(tws_server.get(), terminal.get(), push_server.get());
    }

    if (ticker.joinable()) {
        ticker.request_stop();
        ticker.join();
    }
    if (tws_server) tws_server->stop();
    if (push_server) push_server->stop();
    request_log.flush(tws_server.get(), terminal.get(), push_server.get());
    return 0;
}
