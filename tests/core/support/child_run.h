// Runs one test of this very binary again as a child process with extra environment (for what a
// process sets up once, such as a Secret Service made unreachable) and returns what the child wrote
// on standard error, plus "<child failed>" when it did not exit 0.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace quillon::testing {

// env: shell assignments placed before the command, e.g. "DBUS_SESSION_BUS_ADDRESS=unix:path=/none".
inline std::string child_stderr(const std::string& env, const std::string& test_name) {
    const std::string command =
        env + " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=" + test_name + " 2>&1 >/dev/null";
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return "<popen failed>";
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, child)) out.append(buf, n);
    if (::pclose(child) != 0) out += "<child failed>";
    return out;
}

}  // namespace quillon::testing
