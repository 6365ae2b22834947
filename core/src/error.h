// The single error type of the library: seven closed kinds, each with one display text.
// Plain value; operations return it inside Result<T> instead of throwing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillon {

class Error {
public:
    // A scoped enumerator is only ever named as Kind::Json, so it cannot hide quillon::Json;
    // g++'s -Wshadow reports it anyway when internal/json_text.h came first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
    enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };
#pragma GCC diagnostic pop

    static Error config(std::string message) { return Error(Kind::Config, std::move(message)); }
    static Error login(std::string message) { return Error(Kind::Login, std::move(message)); }
    static Error http(std::string message) { return Error(Kind::Http, std::move(message)); }
    static Error websocket(std::string message) { return Error(Kind::WebSocket, std::move(message)); }
    static Error json(std::string message) { return Error(Kind::Json, std::move(message)); }
    static Error io(std::string message) { return Error(Kind::Io, std::move(message)); }
    // paper_accounts: the ids of the login's paper accounts, for a front end to suggest one.
    static Error live_account_guard(std::string account, std::optional<bool> paper_money,
                                    std::vector<std::string> paper_accounts = {});

    Kind kind() const { return kind_; }
    // The payload text (for LiveAccountGuard: the account id).
    const std::string& message() const { return message_; }
    // Only meaningful for LiveAccountGuard.
    std::optional<bool> paper_money() const { return paper_money_; }
    const std::vector<std::string>& paper_accounts() const { return paper_accounts_; }

    // The display text, e.g. "config error: Cannot determine home directory".
    std::string to_string() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::optional<bool> paper_money_;
    std::vector<std::string> paper_accounts_;
};

}  // namespace quillon
