// The two credential stores. The Secret Service one gives its entries the attributes
// service="quillon" and username=<entry name>, so secrets stored by other tools under the same
// attributes are found too.
#include "credential_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace quillon {

namespace {

Result<void> check_name(std::string_view entry) {
    if (entry.empty()) return Error::config("credential entry name is empty");
    return {};
}

const SecretSchema* schema() {
    static const SecretSchema s = {"org.quillon.Credential",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SecretSchemaAttributeType(0)},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// The store's own text for a failed call; the GError is freed.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown credential store error";
    if (error) g_error_free(error);
    return text;
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<void> set_secret(std::string_view entry, std::string_view secret) override {
        QUILLON_TRY(check_name(entry));
        GError* error = nullptr;
        const std::string name(entry);
        const std::string label = fmt::format("{} {}", kCredentialService, name);
        const std::string value(secret);
        gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                       &error, "service", kCredentialService, "username", name.c_str(), nullptr);
        if (!stored || error) return Error::config(take_error(error));
        return {};
    }

    Result<std::string> get_secret(std::string_view entry) const override {
        QUILLON_TRY(check_name(entry));
        GError* error = nullptr;
        const std::string name(entry);
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kCredentialService,
                                                    "username", name.c_str(), nullptr);
        if (error) {
            if (secret) secret_password_free(secret);
            return Error::config(take_error(error));
        }
        // A missing entry and a locked keyring both come back as no secret without an error.
        if (!secret) return Error::config(kCredentialNotFound);
        std::string value = secret;
        secret_password_free(secret);
        return value;
    }

    Result<void> delete_secret(std::string_view entry) override {
        QUILLON_TRY(check_name(entry));
        GError* error = nullptr;
        const std::string name(entry);
        secret_password_clear_sync(schema(), nullptr, &error, "service", kCredentialService, "username", name.c_str(),
                                   nullptr);
        if (error) return Error::config(take_error(error));
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
    static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
    return store;
}

Result<void> MemoryCredentialStore::set_secret(std::string_view entry, std::string_view secret) {
    QUILLON_TRY(check_name(entry));
    std::lock_guard lock(mutex_);
    secrets_.insert_or_assign(std::string(entry), std::string(secret));
    return {};
}

Result<std::string> MemoryCredentialStore::get_secret(std::string_view entry) const {
    QUILLON_TRY(check_name(entry));
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(entry);
    if (it == secrets_.end()) return Error::config(kCredentialNotFound);
    return it->second;
}

Result<void> MemoryCredentialStore::delete_secret(std::string_view entry) {
    QUILLON_TRY(check_name(entry));
    std::lock_guard lock(mutex_);
    if (auto it = secrets_.find(entry); it != secrets_.end()) secrets_.erase(it);
    return {};
}

}  // namespace quillon
