// A quillon-sim process started with a port file in a directory of the test's, for tests that run
// the simulator and quillon-cli as a user would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_cli.h"

#ifdef QUILLON_SIM_PATH

namespace quillon::testing {

// A quillon-sim process; stopped with SIGTERM (SIGKILL if it hangs) when the object goes away.
class SimProcess {
public:
    SimProcess(const std::string& dir, std::vector<std::string> args) : dir_(dir) {
        port_file_ = dir + "/ports";
        std::vector<std::string> argv_s{QUILLON_SIM_PATH, "--port-file", port_file_};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/sim.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/sim.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SimProcess() { stop(); }

    // Waits for the port file (true) or the process to end (false, exit status kept).
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(port_file_)) {
                std::ifstream in(port_file_);
                std::string line;
                while (std::getline(in, line))
                    if (auto eq = line.find('='); eq != std::string::npos)
                        ports_[line.substr(0, eq)] = line.substr(eq + 1);
                return true;
            }
            if (reap(false)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // SIGTERM and wait; returns the exit status (128 + signal if it had to be killed).
    int stop() {
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!reap(false) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!exit_status_) {
                ::kill(pid_, SIGKILL);
                reap(true);
                exit_status_ = 128 + SIGKILL;
            }
        }
        return exit_status_.value_or(-1);
    }

    std::string value(const std::string& key) const {
        auto it = ports_.find(key);
        return it == ports_.end() ? std::string() : it->second;
    }
    std::string err() const { return slurp(dir_ + "/sim.err"); }
    pid_t pid() const { return pid_; }
    std::optional<int> exit_status() const { return exit_status_; }

private:
    bool reap(bool block) {
        if (exit_status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    std::string dir_;
    std::string port_file_;
    pid_t pid_ = 0;
    std::optional<int> exit_status_;
    std::map<std::string, std::string> ports_;
};

}  // namespace quillon::testing

#endif  // QUILLON_SIM_PATH
