// The simulator's bounded histories: the oldest entries go, the numbering goes on, and a reader that
// asks for what came since its last look gets each kept entry once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_log.h"

namespace quillon::sim {
namespace {

TEST(BoundedLog, KeepsTheLatestAndNumbersEveryEntry) {
    BoundedLog<std::string> log(3);
    EXPECT_EQ(log.since(0).next, 0u);
    for (const char* entry : {"a", "b", "c", "d", "e"}) log.push(entry);
    EXPECT_EQ(log.kept_copy(), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(log.total(), 5u);
    EXPECT_EQ(log.first(), 2u);

    struct Case {
        std::size_t from;
        std::vector<std::string> entries;
    };
    // From before the oldest kept entry (it went), from within, at the end, past the end.
    for (const Case& c : {Case{0, {"c", "d", "e"}}, Case{3, {"d", "e"}}, Case{5, {}}, Case{9, {}}}) {
        const auto slice = log.since(c.from);
        EXPECT_EQ(slice.entries, c.entries) << c.from;
        EXPECT_EQ(slice.next, 5u) << c.from;
    }

    // A reader keeps its place across a clear: the numbering goes on.
    log.clear();
    log.push("f");
    EXPECT_EQ(log.since(5).entries, std::vector<std::string>{"f"});
    EXPECT_EQ(log.first(), 5u);
}

}  // namespace
}  // namespace quillon::sim
