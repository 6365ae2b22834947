// Wall time and peak memory of whole process runs, for the start-up figures of bench/run.sh.
// Timing from a shell (`date` or $EPOCHREALTIME around a fork of bash, or `timeout` wrapped round
// the command) adds several milliseconds of its own on this machine kind, more than a whole
// `quillon-cli --version`; this runner starts the command with posix_spawn, takes the clock right
// around it, and reads the child's peak RSS from wait4, so each run measures the command alone.
// Every run is bounded: a run still going after its limit is killed and the runner fails.
// Prints "RESULT process runs=N wall_ms=MEDIAN rss_kib=MEDIAN floor_ms=MEDIAN", the floor being
// /bin/true started the same way (what any process costs here).
// Usage: process_runs RUNS LIMIT_S COMMAND [ARGS...]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double wall_ms = 0;
    long rss_kib = 0;
};

// One run of argv with stdout and stderr on /dev/null; exits the runner on failure or timeout.
Run run_once(char** argv, int limit_s) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "process_runs: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    // A pidfd becomes readable when the child ends: a bounded wait without polling the clock. Where
    // the kernel has no pidfd, the child is polled every millisecond up to the same limit.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidfd >= 0) {
        pollfd ready{pidfd, POLLIN, 0};
        ended = poll(&ready, 1, limit_s * 1000) != 0;
        close(pidfd);
    } else {
        siginfo_t info{};
        const auto deadline = start + std::chrono::seconds(limit_s);
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ended = false;
                break;
            }
            usleep(1000);
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "process_runs: %s still running after %d s\n", argv[0], limit_s);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "process_runs: %s failed (status %d)\n", argv[0], status);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

template <class T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: process_runs RUNS LIMIT_S COMMAND [ARGS...]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const int limit_s = std::max(1, std::atoi(argv[2]));
    char* floor_argv[] = {const_cast<char*>("/bin/true"), nullptr};
    std::vector<double> wall, floor;
    std::vector<long> rss;
    for (int i = 0; i < runs; ++i) {
        const Run run = run_once(argv + 3, limit_s);
        wall.push_back(run.wall_ms);
        rss.push_back(run.rss_kib);
        floor.push_back(run_once(floor_argv, limit_s).wall_ms);
    }
    std::printf("RESULT process runs=%d wall_ms=%.2f rss_kib=%ld floor_ms=%.2f\n", runs, median(wall), median(rss),
                median(floor));
    return 0;
}
