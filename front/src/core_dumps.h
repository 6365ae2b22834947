// Keeping the process's memory out of core dumps: quillon-cli holds the broker password while it
// logs in and the session cookies for as long as it runs, and a core file (or a crash collector
// reading one) would keep them on disk. Called once, first thing in main, before any thread starts.
#pragma once

#include "result.h"

namespace quillon::front {

// Marks the process not dumpable (prctl PR_SET_DUMPABLE 0: no core file, whatever core_pattern
// says, and no ptrace attach or /proc/<pid>/mem read by other processes of the same user) and sets
// both limits of RLIMIT_CORE to 0. Error::Io naming the call that failed; the other is made anyway.
Result<void> disable_core_dumps();

}  // namespace quillon::front
