// ScopedEnv: sets an environment variable (or unsets it) for one scope and restores the earlier
// value, or its absence, when destroyed. Tests that change the environment run on one thread.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace quillon::test_support {

class ScopedEnv {
public:
    // value nullopt unsets the variable.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) saved_ = old;
        set(value);
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the variable again within the scope; the destructor still restores the first value.
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace quillon::test_support
