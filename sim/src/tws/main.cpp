// quillon-sim-tws: serves one TWS scenario on 127.0.0.1 until SIGINT/SIGTERM (or stdin closes,
// with --stdin-stop), so scripts and other-language tests can talk to the simulator as a process.
// Prints "port <n>" on standard output once listening; every client message goes to the log file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "tws/tws_scenario_json.h"
#include "tws/tws_server.h"

namespace {

constexpr const char* kUsage =
    "usage: quillon-sim-tws [--scenario FILE.json] [--port N] [--port-file PATH]\n"
    "                       [--server-version N] [--log FILE.jsonl] [--stdin-stop]\n"
    "Serves a simulated TWS API port on 127.0.0.1 (port 0 = any free port) and prints\n"
    "\"port <n>\" once it listens. Without --scenario it serves one paper account DU1234567\n"
    "with nothing in it. --log writes every client message as a JSON line when the tool stops.\n"
    "\n"
    "The scenario file is a JSON object whose keys are the field names of TwsScenario\n"
    "(sim/src/tws/tws_scenario.h), e.g. managed_accounts, positions, open_orders,\n"
    "account_summary, pnl (by account), symbol_samples, contract_details, faults; durations\n"
    "are pnl_interval_ms and faults.reply_delay_ms; status_timing is \"after\", \"before\" or\n"
    "\"never\"; an unknown key is an error. tests/conformance/scenario.json is an example.\n";

// Returns false only when the file cannot be opened, and then leaves `out` as it was. An empty
// file counts as read and gives an empty string.
bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

}  // namespace

// Exit status 2 means a bad command line, 1 a scenario that cannot be used or a server that did
// not start, and 0 a normal stop or --help.
int main(int argc, char** argv) {
    using quillon::sim::tws::TwsScenario;
    using quillon::sim::tws::TwsServer;

    std::string scenario_path, port_file, log_path;
    long port = 0;
    long server_version = 0;
    bool stdin_stop = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps `i` onto the value, so the loop's own ++i then lands on the next option: with
        // "--port 4000 --log x", `i` goes from 1 to 2 here and to 3 in the loop.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "quillon-sim-tws: " << a << " needs a value\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--scenario") scenario_path = value();
        else if (a == "--port") port = std::strtol(value().c_str(), nullptr, 10);
        else if (a == "--port-file") port_file = value();
        else if (a == "--server-version") server_version = std::strtol(value().c_str(), nullptr, 10);
        else if (a == "--log") log_path = value();
        else if (a == "--stdin-stop") stdin_stop = true;
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "quillon-sim-tws: unknown argument " << a << "\n" << kUsage;
            return 2;
        }
    }
    // Checked while the number is still a long: the cast to uint16_t below would turn 65536 into
    // 0, which asks for any free port.
    if (port < 0 || port > 65535) {
        std::cerr << "quillon-sim-tws: bad port " << port << "\n";
        return 2;
    }

    TwsScenario scenario;
    if (!scenario_path.empty()) {
        std::string text;
        if (!read_file(scenario_path, text)) {
            std::cerr << "quillon-sim-tws: cannot read " << scenario_path << "\n";
            return 1;
        }
        auto loaded = quillon::sim::tws::scenario_from_json(text);
        if (!loaded.scenario) {
            std::cerr << "quillon-sim-tws: " << scenario_path << ": " << loaded.error << "\n";
            return 1;
        }
        scenario = std::move(*loaded.scenario);
    }
    // Zero means the option was not given. This runs after the file is loaded, so the command line
    // wins over the scenario's own version.
    if (server_version > 0) scenario.server_version = static_cast<int>(server_version);

    // Block the stop signals in every thread; the main thread collects them with sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // This must come before server.start, because a new thread inherits the mask of the thread
    // that creates it. A thread without the mask could take SIGTERM with its default action, which
    // ends the process before the log is written.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    TwsServer server(std::move(scenario));
    if (auto err = server.start(static_cast<uint16_t>(port))) {
        std::cerr << "quillon-sim-tws: " << *err << "\n";
        return 1;
    }
    if (!port_file.empty()) {
        const std::string tmp = port_file + ".tmp";
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before the rename.
        std::ofstream(tmp) << server.port() << "\n";
        std::rename(tmp.c_str(), port_file.c_str());  // readers never see a half-written file
    }
    // std::endl flushes, which matters when output is a pipe: the process goes on to wait for a
    // signal, and a reader would not see the line while it sat in the buffer.
    std::cout << "port " << server.port() << std::endl;

    if (stdin_stop) {
        // Discards input until read reports end of file or an error, then signals its own process,
        // so both ways of stopping meet at sigwait. It is detached because read may still be
        // blocking when a signal from outside ends the run.
        std::thread([] {
            char c;
            while (::read(0, &c, 1) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();

    if (!log_path.empty()) {
        std::ofstream out(log_path);
        for (const auto& e : server.log()) {
            nlohmann::json line = {{"connection", e.connection},
                                   {"client_id", e.client_id},
                                   {"message_id", e.message_id},
                                   {"fields", e.fields}};
            // An indent of -1 keeps each entry on one line. The replace handler puts a
            // substitution character where a field is not valid UTF-8; the default handler would
            // throw and lose the rest of the log.
            out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        }
    }
    return 0;
}
