// The two credential stores. The Secret Service one gives its entries the attributes
// service="quillon" and username=<entry name>, so secrets stored by other tools under the same
// attributes are found too. libsecret (and with it GLib, GIO and libgcrypt, over a dozen shared
// libraries) is opened on the first call that needs it, so a run that never reads the keyring
// does not load it; its header is used for the types only.
#include "credential_store.h"

#include <dlfcn.h>

#include <type_traits>

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "secret_memory.h"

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

// The handful of libsecret (and GLib) functions the store calls, looked up once in the library
// opened at first use. The library stays loaded for the rest of the process.
struct SecretApi {
    using StoreFn = gboolean (*)(const SecretSchema*, const gchar*, const gchar*, const gchar*, GCancellable*, GError**,
                                 ...);
    using LookupFn = gchar* (*)(const SecretSchema*, GCancellable*, GError**, ...);
    using ClearFn = gboolean (*)(const SecretSchema*, GCancellable*, GError**, ...);
    using FreeFn = void (*)(gchar*);
    using ErrorFreeFn = void (*)(GError*);

    StoreFn store = nullptr;
    LookupFn lookup = nullptr;
    ClearFn clear = nullptr;
    FreeFn password_free = nullptr;
    ErrorFreeFn error_free = nullptr;
};

inline constexpr const char* kSecretLibrary = "libsecret-1.so.0";

// Opens the library and looks up the functions; Error::Config with dlerror's text or the function it lacks.
Result<SecretApi> open_secret_api() {
    void* lib = ::dlopen(kSecretLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        return Error::config(
            fmt::format("cannot load the Secret Service library {}: {}", kSecretLibrary, why ? why : "unknown reason"));
    }
    SecretApi api;
    const char* missing = nullptr;
    const auto find = [lib, &missing](const char* name, auto& fn) {
        if (missing) return;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
        if (!fn) missing = name;
    };
    find("secret_password_store_sync", api.store);
    find("secret_password_lookup_sync", api.lookup);
    find("secret_password_clear_sync", api.clear);
    find("secret_password_free", api.password_free);
    find("g_error_free", api.error_free);
    if (missing)
        return Error::config(
            fmt::format("cannot load the Secret Service library {}: it has no {}", kSecretLibrary, missing));
    return api;
}

// Opened by the first caller; a failure is kept and given to every caller.
const Result<SecretApi>& secret_api() {
    static const Result<SecretApi> api = open_secret_api();
    return api;
}

// The store's own text for a failed call; the GError is freed.
std::string take_error(const SecretApi& api, GError* error) {
    std::string text = error && error->message ? error->message : "unknown credential store error";
    if (error) api.error_free(error);
    return text;
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<void> set_secret(std::string_view entry, std::string_view secret) override {
        QUILLON_TRY(check_name(entry));
        QUILLON_ASSIGN_OR_RETURN(const SecretApi api, secret_api());
        GError* error = nullptr;
        const std::string name(entry);
        const std::string label = fmt::format("{} {}", kCredentialService, name);
        // A C string for libsecret, wiped once it has taken its own copy.
        std::string value = secret_copy(secret);
        const WipeOnExit wipe_value(value);
        gboolean stored = api.store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                    "service", kCredentialService, "username", name.c_str(), nullptr);
        if (!stored || error) return Error::config(take_error(api, error));
        return {};
    }

    Result<std::string> get_secret(std::string_view entry) const override {
        QUILLON_TRY(check_name(entry));
        QUILLON_ASSIGN_OR_RETURN(const SecretApi api, secret_api());
        GError* error = nullptr;
        const std::string name(entry);
        gchar* secret =
            api.lookup(schema(), nullptr, &error, "service", kCredentialService, "username", name.c_str(), nullptr);
        if (error) {
            if (secret) api.password_free(secret);
            return Error::config(take_error(api, error));
        }
        // A missing entry and a locked keyring both come back as no secret without an error.
        if (!secret) return Error::config(kCredentialNotFound);
        // libsecret's copy is cleared by its own free; ours is on the heap for the caller to wipe.
        std::string value = secret_copy(secret);
        api.password_free(secret);
        return value;
    }

    Result<void> delete_secret(std::string_view entry) override {
        QUILLON_TRY(check_name(entry));
        QUILLON_ASSIGN_OR_RETURN(const SecretApi api, secret_api());
        GError* error = nullptr;
        const std::string name(entry);
        api.clear(schema(), nullptr, &error, "service", kCredentialService, "username", name.c_str(), nullptr);
        if (error) return Error::config(take_error(api, error));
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
    return secret_copy(it->second);
}

Result<void> MemoryCredentialStore::delete_secret(std::string_view entry) {
    QUILLON_TRY(check_name(entry));
    std::lock_guard lock(mutex_);
    if (auto it = secrets_.find(entry); it != secrets_.end()) secrets_.erase(it);
    return {};
}

}  // namespace quillon
