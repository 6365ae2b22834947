// Runs the built quillon-cli as a user would: arguments, environment, captured output and status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quillon::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Time added to every upper bound on a run's wall time: QUILLON_TEST_TIME_SLACK_MS (default 0).
// Instrumented builds (ThreadSanitizer) do the same work several times slower; lower bounds and
// what each run must print stay as they are.
inline std::chrono::milliseconds run_time_slack() {
    const char* text = std::getenv("QUILLON_TEST_TIME_SLACK_MS");
    return std::chrono::milliseconds(text ? std::strtoll(text, nullptr, 10) : 0);
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace detail {

inline constexpr int kClosedStdout = -2;

// Arguments and environment of a spawned quillon-cli, kept alive as long as the pointer arrays
// posix_spawn reads. extra_env entries ("NAME=value") replace inherited ones of the same name.
struct SpawnLine {
    SpawnLine(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& extra_env) {
        args_.push_back(program);
        args_.insert(args_.end(), args.begin(), args.end());
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const auto& x : extra_env) overridden |= x.substr(0, x.find('=')) == name;
            if (!overridden) env_.push_back(entry);
        }
        env_.insert(env_.end(), extra_env.begin(), extra_env.end());
        for (auto& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    SpawnLine(const SpawnLine&) = delete;
    SpawnLine& operator=(const SpawnLine&) = delete;

    std::vector<char*> argv, envp;

private:
    std::vector<std::string> args_, env_;
};

// Runs quillon-cli with standard output going to `stdout_fd` (when >= 0; kClosedStdout: closed, as
// `>&-` leaves it), to `stdout_path` (when not empty), or to a file that becomes the run's `out`. Standard input is `stdin_text` (from a file), or
// /dev/null when there is none, so that no run ever waits on a question.
inline CliRun spawn_cli(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int stdout_fd,
                        const std::string& stdout_path, const std::string& program = QUILLON_CLI_PATH,
                        const std::optional<std::string>& stdin_text = std::nullopt) {
    char dir_template[] = "/tmp/quillon-cli-run-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string out_path = dir + "/out", err_path = dir + "/err", in_path = dir + "/in";
    if (stdin_text) std::ofstream(in_path) << *stdin_text;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_text ? in_path.c_str() : "/dev/null", O_RDONLY, 0);
    if (stdout_fd == kClosedStdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.empty() ? out_path.c_str() : stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    SpawnLine line(program, args, extra_env);

    CliRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, line.argv[0], &actions, nullptr, line.argv.data(), line.envp.data()) == 0) {
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    std::remove(in_path.c_str());
    ::rmdir(dir.c_str());
    return run;
}

}  // namespace detail

// extra_env entries are "NAME=value" and override the inherited environment.
inline CliRun run_cli(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    return detail::spawn_cli(args, extra_env, -1, {});
}

// Standard input reads `stdin_text`.
inline CliRun run_cli_with_stdin(const std::vector<std::string>& args, const std::string& stdin_text,
                                 const std::vector<std::string>& extra_env = {}) {
    return detail::spawn_cli(args, extra_env, -1, {}, QUILLON_CLI_PATH, stdin_text);
}

// Runs another copy of quillon-cli (or a link to it) than the built one.
inline CliRun run_cli_at(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env = {}) {
    return detail::spawn_cli(args, extra_env, -1, {}, program);
}

// Standard output goes to a file of the caller's (e.g. /dev/full) or to an open descriptor.
inline CliRun run_cli_to(const std::vector<std::string>& args, const std::string& stdout_path) {
    return detail::spawn_cli(args, {}, -1, stdout_path);
}
inline CliRun run_cli_to(const std::vector<std::string>& args, int stdout_fd) {
    return detail::spawn_cli(args, {}, stdout_fd, {});
}
// Standard output closed (`>&-`).
inline CliRun run_cli_without_stdout(const std::vector<std::string>& args) {
    return detail::spawn_cli(args, {}, detail::kClosedStdout, {});
}

// quillon-cli running in the background (watch), standard input /dev/null, output in files of
// `dir`; killed with SIGKILL if still running when the object goes away.
class BackgroundCli {
public:
    BackgroundCli(const std::string& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env = {})
        : out_path_(dir + "/bg.out"), err_path_(dir + "/bg.err") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        detail::SpawnLine line(QUILLON_CLI_PATH, args, extra_env);
        if (posix_spawn(&pid_, line.argv[0], &actions, nullptr, line.argv.data(), line.envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundCli() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            int wstatus = 0;
            ::waitpid(pid_, &wstatus, 0);
        }
    }
    BackgroundCli(const BackgroundCli&) = delete;
    BackgroundCli& operator=(const BackgroundCli&) = delete;

    void signal(int signal_number) const {
        if (pid_ > 0 && status_ < 0) ::kill(pid_, signal_number);
    }
    // Waits at most `timeout` for the end; the exit status (128 + signal), or -1 while it still runs.
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout + run_time_slack();
        while (pid_ > 0 && status_ < 0) {
            int wstatus = 0;
            if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
                status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            ::usleep(20000);
        }
        return status_;
    }
    // Waits at most `timeout` for standard output to hold `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout + run_time_slack();
        while (std::chrono::steady_clock::now() < deadline) {
            if (out().find(text) != std::string::npos) return true;
            ::usleep(20000);
        }
        return out().find(text) != std::string::npos;
    }
    std::string out() const { return slurp(out_path_); }
    std::string err() const { return slurp(err_path_); }

private:
    std::string out_path_, err_path_;
    pid_t pid_ = 0;
    int status_ = -1;
};

}  // namespace quillon::testing
