// Runs the built quillon-cli as a user would: arguments, environment, captured output and status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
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

// Runs quillon-cli with standard output going to `stdout_fd` (when >= 0), to `stdout_path` (when not
// empty), or to a file that becomes the run's `out`.
inline CliRun spawn_cli(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int stdout_fd,
                        const std::string& stdout_path, const std::string& program = QUILLON_CLI_PATH) {
    char dir_template[] = "/tmp/quillon-cli-run-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string out_path = dir + "/out", err_path = dir + "/err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.empty() ? out_path.c_str() : stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& x : extra_env) overridden |= x.substr(0, x.find('=')) == name;
        if (!overridden) env_s.push_back(entry);
    }
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    CliRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    ::rmdir(dir.c_str());
    return run;
}

}  // namespace detail

// extra_env entries are "NAME=value" and override the inherited environment.
inline CliRun run_cli(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    return detail::spawn_cli(args, extra_env, -1, {});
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

}  // namespace quillon::testing
