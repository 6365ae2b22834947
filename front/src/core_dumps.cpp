/*
 * Turns core dumps off by two independent system calls and reports the failures of both in one
 * error.
 */
#include "core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quillon::front {

Result<void> disable_core_dumps() {
    std::string failed;
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        failed = std::string("prctl(PR_SET_DUMPABLE): ") + std::strerror(errno);
    // Soft and hard limit are both zero, since an unprivileged process cannot raise a lowered hard
    // limit.
    const struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        if (!failed.empty()) failed += "; ";
        failed += std::string("setrlimit(RLIMIT_CORE): ") + std::strerror(errno);
    }
    if (!failed.empty()) return Error::io("core dumps could not be turned off: " + failed);
    return {};
}

}  // namespace quillon::front
