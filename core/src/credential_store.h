// Where the broker login is kept: a store of secrets addressed by entry name ("username",
// "password"). Two stores: the OS one (Secret Service through libsecret, service "quillon"), which
// quillon-cli uses, and one in memory, for tests and for programs that keep secrets elsewhere and
// hand them over. Both are thread-safe; the system store makes blocking D-Bus calls.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "result.h"

namespace quillon {

inline constexpr const char* kCredentialService = "quillon";

// What get_secret says about an entry that holds nothing (the same from every store).
inline constexpr const char* kCredentialNotFound = "No matching entry found in secure storage";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Stores (or replaces) the entry's secret. Error::Config with the store's own text.
    [[nodiscard]] virtual Result<void> set_secret(std::string_view entry, std::string_view secret) = 0;
    // The entry's secret; Error::Config kCredentialNotFound when it holds none, else the store's text.
    // The text is in a heap buffer of its own (secret_copy in secret_memory.h) for the caller to wipe.
    [[nodiscard]] virtual Result<std::string> get_secret(std::string_view entry) const = 0;
    // Removes the entry; removing one that holds nothing succeeds. Error::Config with the store's text.
    [[nodiscard]] virtual Result<void> delete_secret(std::string_view entry) = 0;
};

// The Secret Service store shared by the whole process. Creating it contacts nothing; each call
// does. An empty entry name is Error::Config "credential entry name is empty", as in every store.
std::shared_ptr<CredentialStore> system_credential_store();

// Secrets held in this object only, gone with it.
class MemoryCredentialStore final : public CredentialStore {
public:
    Result<void> set_secret(std::string_view entry, std::string_view secret) override;
    Result<std::string> get_secret(std::string_view entry) const override;
    Result<void> delete_secret(std::string_view entry) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> secrets_;
};

}  // namespace quillon
