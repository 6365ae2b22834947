// Secret Service access through libsecret. Entries carry the attributes service="quillon" and
// username=<entry name>, so secrets stored by other tools under the same attributes are found too.
#include "credential_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace quillon {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.quillon.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// The store's own text for a failed call; the GError is freed.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown credential store error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

Result<CredentialEntry> get_entry(std::string_view user) {
    if (user.empty()) return Error::config("credential entry name is empty");
    return CredentialEntry(std::string(user));
}

Result<void> CredentialEntry::set_secret(std::string_view secret) const {
    GError* error = nullptr;
    const std::string label = fmt::format("{} {}", kCredentialService, user_);
    const std::string value(secret);
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "service", kCredentialService, "username",
                                                 user_.c_str(), nullptr);
    if (!stored || error) return Error::config(take_error(error));
    return {};
}

Result<std::string> CredentialEntry::get_secret() const {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kCredentialService,
                                                "username", user_.c_str(), nullptr);
    if (error) {
        if (secret) secret_password_free(secret);
        return Error::config(take_error(error));
    }
    // A missing entry and a locked keyring both come back as no secret without an error.
    if (!secret) return Error::config("No matching entry found in secure storage");
    std::string value = secret;
    secret_password_free(secret);
    return value;
}

Result<void> CredentialEntry::delete_secret() const {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", kCredentialService, "username", user_.c_str(),
                               nullptr);
    if (error) return Error::config(take_error(error));
    return {};
}

}  // namespace quillon
