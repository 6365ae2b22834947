// A worker thread that cannot be started ends the process with a line naming the adapter and the
// thread; the failure is forced through the start step, since thread creation cannot be made to
// fail on demand.
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "thread_spawn.h"

namespace quillon {
namespace {

TEST(ThreadSpawnDeathTest, FailedStartAbortsNamingAdapterAndThread) {
    auto refused = []() -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_DEATH(detail::start_or_abort("dxtrade", "push stream", refused),
                 R"(\[dxtrade\] fatal: cannot start the push stream thread: Resource temporarily unavailable)");
}

}  // namespace
}  // namespace quillon
