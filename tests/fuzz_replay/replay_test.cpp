// Every seed and every input that once made a fuzz target fail, run through the target's body
// (fuzz/targets.h) in the regular build: a crash, an escaping exception or (in a sanitizer build)
// a report fails the test. New regression inputs go in fuzz/regressions/<target>/.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "targets.h"

namespace quillon::fuzz {
// Names the target in test output.
inline void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }
}  // namespace quillon::fuzz

namespace {

namespace fs = std::filesystem;
using quillon::fuzz::Target;

class FuzzReplay : public ::testing::TestWithParam<Target> {
protected:
    static void SetUpTestSuite() { quillon::fuzz::isolate_process(); }
};

std::vector<fs::path> inputs_of(const std::string& kind, const std::string& target) {
    std::vector<fs::path> out;
    const fs::path dir = fs::path(QUILLON_SOURCE_DIR) / "fuzz" / kind / target;
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_P(FuzzReplay, SeedsAndRegressionsRunClean) {
    const Target target = GetParam();
    const auto seeds = inputs_of("corpus", target.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
    auto all = seeds;
    for (auto& p : inputs_of("regressions", target.name)) all.push_back(p);
    for (const auto& path : all) {
        SCOPED_TRACE(path.string());
        target.body(read_file(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(quillon::fuzz::kTargets),
                         [](const ::testing::TestParamInfo<Target>& p) { return std::string(p.param.name); });

}  // namespace
