// The OS credential store (Secret Service through libsecret): entries under the service "quillon",
// addressed by a user name ("username", "password"). Thread-safe; blocking D-Bus calls.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace quillon {

inline constexpr const char* kCredentialService = "quillon";

// A handle naming one entry; creating it does not touch the stored secret.
class CredentialEntry {
public:
    explicit CredentialEntry(std::string user) : user_(std::move(user)) {}
    const std::string& user() const { return user_; }

    // Failures carry the store's own text as an Error::Config message.
    Result<void> set_secret(std::string_view secret) const;
    Result<std::string> get_secret() const;
    Result<void> delete_secret() const;

private:
    std::string user_;
};

Result<CredentialEntry> get_entry(std::string_view user);

}  // namespace quillon
