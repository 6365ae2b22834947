// What the side-by-side runners share: reading an input file, timing repetitions (wall and process
// CPU time), and the RESULT line bench/run.sh reads. Not a Google Benchmark: each runner is one
// process that reads its input once and times whole passes over it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::bench {

inline std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string out;
    if (in) {
        out.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(out.data(), static_cast<std::streamsize>(out.size()));
    }
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    return out;
}

// The lines of a text, without their "\n".
inline std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

inline int repetitions(int argc, char** argv, int at) { return argc > at ? std::max(1, std::atoi(argv[at])) : 5; }

inline double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timing {
    std::vector<double> wall;
    std::vector<double> cpu;

    template <class Pass>
    void run(int reps, Pass&& pass) {
        for (int i = 0; i < reps; ++i) {
            const auto wall_start = std::chrono::steady_clock::now();
            const double cpu_start = cpu_seconds();
            pass();
            cpu.push_back(cpu_seconds() - cpu_start);
            wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count());
        }
    }
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One line for bench/run.sh: the medians of CPU and wall time of one pass and the rates they give.
inline void print_result(const char* name, const Timing& t, double bytes, double messages) {
    const double cpu = median(t.cpu);
    const double wall = median(t.wall);
    std::printf("RESULT %s reps=%zu cpu_s=%.6f wall_s=%.6f bytes=%.0f messages=%.0f mb_s=%.2f msg_s=%.0f\n", name,
                t.cpu.size(), cpu, wall, bytes, messages, bytes / cpu / 1e6, messages / cpu);
}

}  // namespace quillon::bench
