// What the kernel shows of another process, for the tests that check what a running quillon-cli keeps
// to itself: a child started in a directory of the test's (where a core file would land), its
// resource limits, its memory searched for a text, and how it ended (whether a core was dumped).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_cli.h"

namespace quillon::testing {

// A program run in `dir` with standard input from a pipe the object holds open (so a read of it
// waits) and its output in dir/child.out and dir/child.err; killed with SIGKILL if still running
// when the object goes.
class ChildProcess {
public:
    ChildProcess(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env = {})
        : dir_(dir) {
        int input[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0) return;
        stdin_ = input[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/child.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/child.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        detail::SpawnLine line(program, args, extra_env);
        if (posix_spawn(&pid_, line.argv[0], &actions, nullptr, line.argv.data(), line.envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
    }
    ~ChildProcess() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int ignored = 0;
            ::waitpid(pid_, &ignored, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return slurp(dir_ + "/child.out"); }
    std::string err() const { return slurp(dir_ + "/child.err"); }

    // Waits at most `timeout` for standard output to hold `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout + run_time_slack();
        while (out().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The wait status (WIFSIGNALED, WCOREDUMP, ...) once it ended, within `timeout`; none while it runs.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout + run_time_slack();
        while (pid_ > 0 && !status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

private:
    std::string dir_;
    pid_t pid_ = 0;
    int stdin_ = -1;
    std::optional<int> status_;
};

// The "Max core file size" line of /proc/<pid>/limits with its runs of blanks made single:
// "Max core file size 0 0 bytes"; empty when the process is gone.
inline std::string core_size_limits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Max core file size", 0) != 0) continue;
        std::istringstream words(line);
        std::string word, joined;
        while (words >> word) joined += (joined.empty() ? "" : " ") + word;
        return joined;
    }
    return {};
}

// What searching a process's memory found: for each text searched, the name of the mapping of each
// place holding it ("[heap]", "[stack]", a file, "" for anonymous memory), or why the memory could
// not be read.
struct MemorySearch {
    std::vector<std::vector<std::string>> places;  // in the order of the texts
    std::string unreadable;  // the error of opening /proc/<pid>/mem (no right to trace the process)
};

// Searches every writable mapping of at most 256 MiB (what the program's data, heap and stacks are
// in; the sanitizers' shadow memory, terabytes of address space, is left out) for each of the texts,
// reading the memory once.
inline MemorySearch find_in_memory(pid_t pid, const std::vector<std::string>& texts) {
    constexpr unsigned long long kLargestMapping = 256ull << 20;
    MemorySearch found;
    found.places.resize(texts.size());
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) {
        found.unreadable = std::strerror(errno);
        return found;
    }
    std::ifstream maps(proc + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        const auto dash = range.find('-');
        const unsigned long long begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const unsigned long long end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end - begin > kLargestMapping) continue;
        std::string bytes(end - begin, '\0');
        const ssize_t n = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(begin));
        if (n <= 0) continue;
        bytes.resize(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (auto at = bytes.find(texts[i]); at != std::string::npos; at = bytes.find(texts[i], at + 1))
                found.places[i].push_back(name);
    }
    ::close(mem);
    return found;
}

}  // namespace quillon::testing
