// login and logout: the broker login kept in the system keyring (service "quillon", entries
// "username" and "password"). The password is read without echo on the terminal or as the first
// line of standard input, and never printed.
#pragma once

#include <optional>
#include <string>

#include "command_context.h"

namespace quillon::cli {

struct LoginOptions {
    std::optional<std::string> username;
    bool password_stdin = false;
    bool check = false;  // connect once with the configuration to try the stored login
};

// The hint printed whenever the keyring cannot be reached.
inline constexpr const char* kHeadlessHint =
    "On a machine without a Secret Service, set QUILLON_USERNAME and QUILLON_PASSWORD in the environment instead.";

// `load_config` is called only for --check (it prints its own error and returns empty on failure).
// With `json`, the outcome is a "quillon.login/1" document on `out` instead of the text lines.
int run_login(const LoginOptions& options, bool json, std::ostream& out, std::ostream& err,
              const std::function<std::optional<front::CommandContext>()>& load_config);
int run_logout(bool json, std::ostream& out, std::ostream& err);

}  // namespace quillon::cli
