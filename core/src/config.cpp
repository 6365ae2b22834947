// Reading config.toml with its defaults, and moving a login found in it into the credential store.
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "credential_store.h"
#include "diag.h"
#include "internal/debug_format.h"
#include "internal/toml.h"
#include "utf8.h"

namespace quillon {

namespace fs = std::filesystem;

const char* to_string(BrokerType type) { return type == BrokerType::Ibkr ? "ibkr" : "dxtrade"; }

std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

Result<fs::path> default_config_path() {
    const auto home = env_text("HOME");
    if (!home) return Error::config("Cannot determine home directory");
    return fs::path(*home) / ".config" / "quillon" / "config.toml";
}

namespace {

// --- reading -----------------------------------------------------------------------------------

using ParseResult = Result<void>;

std::string node_kind(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return fmt::format("string \"{}\"", node.as_string()->get());
        case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
        case toml::node_type::floating_point: return fmt::format("float `{}`", node.as_floating_point()->get());
        case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
        case toml::node_type::table: return "table";
        case toml::node_type::array: return "array";
        default: return "date or time";
    }
}

std::string where(const toml::node& node) {
    const auto& src = node.source();
    return fmt::format(" at line {} column {}", src.begin.line, src.begin.column);
}

Error invalid(std::string_view key, std::string_view expected, const toml::node& node) {
    return Error::config(
        fmt::format("invalid type for `{}`: {}, expected {}{}", key, node_kind(node), expected, where(node)));
}

Error missing(std::string_view key, std::string_view table) {
    return Error::config(fmt::format("missing field `{}` in `{}`", key, table));
}

ParseResult read_string(const toml::table& t, std::string_view key, std::optional<std::string>& out) {
    const toml::node* node = t.get(key);
    if (!node) return {};
    if (!node->is_string()) return invalid(key, "a string", *node);
    out = node->as_string()->get();
    return {};
}

ParseResult read_bool(const toml::table& t, std::string_view key, std::optional<bool>& out) {
    const toml::node* node = t.get(key);
    if (!node) return {};
    if (!node->is_boolean()) return invalid(key, "a boolean", *node);
    out = node->as_boolean()->get();
    return {};
}

ParseResult read_float(const toml::table& t, std::string_view key, std::optional<double>& out) {
    const toml::node* node = t.get(key);
    if (!node) return {};
    if (node->is_floating_point()) {
        out = node->as_floating_point()->get();
    } else if (node->is_integer()) {
        out = static_cast<double>(node->as_integer()->get());
    } else {
        return invalid(key, "a number", *node);
    }
    return {};
}

template <class Int>
ParseResult read_int(const toml::table& t, std::string_view key, std::string_view expected, std::optional<Int>& out) {
    const toml::node* node = t.get(key);
    if (!node) return {};
    if (!node->is_integer()) return invalid(key, expected, *node);
    const std::int64_t v = node->as_integer()->get();
    const bool fits = std::is_signed_v<Int> ? v >= std::int64_t(std::numeric_limits<Int>::min()) &&
                                                  v <= std::int64_t(std::numeric_limits<Int>::max())
                                            : v >= 0;
    if (!fits) {
        return Error::config(
            fmt::format("invalid value for `{}`: integer `{}`, expected {}{}", key, v, expected, where(*node)));
    }
    out = static_cast<Int>(v);
    return {};
}

// A sub-table, or nullptr when absent; anything but a table is an error.
Result<const toml::table*> read_table(const toml::table& root, std::string_view key) {
    const toml::node* node = root.get(key);
    if (!node) return static_cast<const toml::table*>(nullptr);
    if (!node->is_table()) return invalid(key, "a table", *node);
    return node->as_table();
}

Result<BrokerConfig> read_broker(const toml::table& t) {
    BrokerConfig b;
    std::optional<std::string> type, base_url;
    QUILLON_TRY(read_string(t, "broker_type", type));
    if (type) {
        if (*type == "dxtrade") {
            b.broker_type = BrokerType::DxTrade;
        } else if (*type == "ibkr") {
            b.broker_type = BrokerType::Ibkr;
        } else {
            return Error::config(fmt::format("unknown variant `{}`, expected `dxtrade` or `ibkr`{}", *type,
                                             where(*t.get("broker_type"))));
        }
    }
    QUILLON_TRY(read_string(t, "base_url", base_url));
    // Only the DXtrade adapter connects through the web terminal; TWS uses gateway_address.
    if (!base_url && b.broker_type == BrokerType::DxTrade) return missing("base_url", "broker");
    b.base_url = base_url.value_or("");
    QUILLON_TRY(read_string(t, "gateway_address", b.gateway_address));
    QUILLON_TRY(read_int(t, "client_id", "an i32", b.client_id));
    QUILLON_TRY(read_string(t, "username", b.username));
    QUILLON_TRY(read_string(t, "password", b.password));
    return b;
}

Result<HotkeyBinding> read_hotkey(const toml::node& node) {
    if (!node.is_table()) return invalid("hotkeys", "a table", node);
    const auto& t = *node.as_table();
    HotkeyBinding h;
    std::optional<std::string> key, action;
    QUILLON_TRY(read_string(t, "key", key));
    QUILLON_TRY(read_string(t, "action", action));
    if (!key) return missing("key", "hotkeys");
    if (!action) return missing("action", "hotkeys");
    h.key = *key;
    h.action = *action;
    QUILLON_TRY(read_float(t, "quantity", h.quantity));
    QUILLON_TRY(read_float(t, "price_offset", h.price_offset));
    return h;
}

Result<Config> read_config(const toml::table& root) {
    Config c;
    QUILLON_ASSIGN_OR_RETURN(const toml::table* broker, read_table(root, "broker"));
    if (!broker) return Error::config("missing field `broker`");
    QUILLON_ASSIGN_OR_RETURN(c.broker, read_broker(*broker));

    QUILLON_ASSIGN_OR_RETURN(const toml::table* account, read_table(root, "account"));
    if (account) {
        std::optional<bool> allow_live;
        QUILLON_TRY(read_string(*account, "id", c.account.id));
        QUILLON_TRY(read_bool(*account, "allow_live", allow_live));
        c.account.allow_live = allow_live.value_or(false);
    }

    QUILLON_ASSIGN_OR_RETURN(const toml::table* tui, read_table(root, "tui"));
    if (tui) {
        std::optional<std::uint64_t> refresh_ms;
        QUILLON_TRY(read_int(*tui, "refresh_ms", "a u64", refresh_ms));
        c.tui.refresh_ms = refresh_ms.value_or(100);
        QUILLON_TRY(read_string(*tui, "debug_log", c.tui.debug_log));
        std::optional<bool> confirm_paper;
        QUILLON_TRY(read_bool(*tui, "confirm_paper", confirm_paper));
        c.tui.confirm_paper = confirm_paper.value_or(false);
        std::optional<std::uint64_t> confirm_timeout_s;
        QUILLON_TRY(read_int(*tui, "confirm_timeout_s", "a u64", confirm_timeout_s));
        c.tui.confirm_timeout_s = confirm_timeout_s.value_or(30);
    }

    if (const toml::node* hotkeys = root.get("hotkeys")) {
        if (!hotkeys->is_array()) return invalid("hotkeys", "an array of tables", *hotkeys);
        c.hotkeys.clear();
        for (const toml::node& entry : *hotkeys->as_array()) {
            QUILLON_ASSIGN_OR_RETURN(auto h, read_hotkey(entry));
            c.hotkeys.push_back(std::move(h));
        }
    }
    QUILLON_TRY(read_string(root, "theme", c.theme));
    return c;
}

// Names each key that read_config does not read, once and in file order, so that a misspelt
// key does not go unnoticed; the keys are still ignored. A section of the wrong type is left to
// read_config's error.
void notice_unknown_keys(const toml::table& root) {
    using Known = std::initializer_list<std::string_view>;
    struct Unknown {
        toml::source_position at;
        std::string section;  // as written in the file; empty at the top level
        std::string key;
    };
    std::vector<Unknown> found;
    auto scan = [&](const toml::table& table, Known known, std::string_view section) {
        for (const auto& [key, node] : table) {
            if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
            found.push_back({node.source().begin, std::string(section), std::string(key.str())});
        }
    };
    scan(root, {"broker", "account", "tui", "hotkeys", "theme"}, "");
    if (const auto* t = root.get_as<toml::table>("broker")) {
        scan(*t, {"broker_type", "base_url", "gateway_address", "client_id", "username", "password"}, "[broker]");
    }
    if (const auto* t = root.get_as<toml::table>("account")) scan(*t, {"id", "allow_live"}, "[account]");
    if (const auto* t = root.get_as<toml::table>("tui"))
        scan(*t, {"refresh_ms", "debug_log", "confirm_paper", "confirm_timeout_s"}, "[tui]");
    if (const auto* hotkeys = root.get_as<toml::array>("hotkeys")) {
        for (const toml::node& entry : *hotkeys) {
            if (const auto* t = entry.as_table()) {
                scan(*t, {"key", "action", "quantity", "price_offset"}, "[[hotkeys]]");
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Unknown& a, const Unknown& b) { return a.at < b.at; });
    // The same misspelling in several [[hotkeys]] entries is named once.
    std::set<std::pair<std::string, std::string>> named;
    for (const auto& u : found) {
        if (!named.emplace(u.section, u.key).second) continue;
        diag::notice(u.section.empty() ? fmt::format("unknown key `{}` ignored", u.key)
                                       : fmt::format("unknown key `{}` in {} ignored", u.key, u.section));
    }
}

// --- writing -----------------------------------------------------------------------------------

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04X}", c);
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string toml_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return format_f64(value);
}

std::string os_error() { return std::strerror(errno); }

// Reads the whole file; the OS error text on failure.
Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::io(os_error());
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string err = os_error();
            ::close(fd);
            return Error::io(err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Replaces the file through a temporary file in the same directory and a rename, keeping the
// original's permission bits, so a failure never leaves a truncated or more readable file.
Result<void> replace_file(const fs::path& path, const std::string& text) {
    mode_t mode = 0600;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    fs::path tmp = path;
    tmp += fmt::format(".tmp-{}", ::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error::io(os_error());
    auto fail = [&](std::string err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Error::io(std::move(err));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(os_error());
    if (::close(fd) != 0) {
        std::string err = os_error();
        ::unlink(tmp.c_str());
        return Error::io(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string err = os_error();
        ::unlink(tmp.c_str());
        return Error::io(err);
    }
    return {};
}

// Stores the login in the credential store and rewrites the file without it. Best effort:
// the first failing step ends the migration and its error is returned for a notice (loading
// still succeeds); a secret stored before that step stays stored.
Result<void> migrate_credentials(CredentialStore& store, const Config& config, const fs::path& loaded_path,
                                 const std::string& username, const std::string& password) {
    // The system store takes secrets as C strings: one holding a NUL would be kept cut short while the
    // rewrite dropped the whole of it from the file.
    for (const auto& [name, secret] : {std::pair{"username", &username}, std::pair{"password", &password}}) {
        if (secret->find('\0') != std::string::npos) {
            return Error::config(fmt::format("the {} contains a NUL character", name));
        }
    }
    if (auto r = store.set_secret("username", username); !r) {
        return Error::config(fmt::format("Failed to save username to keyring: {}", r.error().message()));
    }
    if (auto r = store.set_secret("password", password); !r) {
        return Error::config(fmt::format("Failed to save password to keyring: {}", r.error().message()));
    }
    fs::path path = loaded_path;
    if (path.empty()) {
        QUILLON_ASSIGN_OR_RETURN(path, default_config_path());
    }
    const fs::path dir = path.parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return Error::config(fmt::format("Failed to create config directory {}: {}", dir.string(), ec.message()));
    }
    // Through a symbolic link, or a chain of them, the real file is rewritten (the temporary file
    // goes beside it), so the links stay links and the login leaves the file they point to.
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return Error::config(fmt::format("Failed to write {}: {}", path.string(), ec.message()));
    // The rename gives the new text to one name only; the file's other names would keep the login.
    struct stat st;
    if (::stat(real.c_str(), &st) != 0) {
        return Error::config(fmt::format("Failed to write {}: {}", real.string(), os_error()));
    }
    if (st.st_nlink > 1) {
        return Error::config(fmt::format("the file has {} hard links, and rewriting it would split them", st.st_nlink));
    }
    const std::string text = config.to_toml();
    if (auto r = replace_file(real, text); !r) {
        return Error::config(fmt::format("Failed to write {}: {}", real.string(), r.error().message()));
    }
    return {};
}

}  // namespace

std::string Config::to_toml() const {
    std::string out;
    // Plain keys go before the first table header.
    if (theme) out += "theme = " + toml_string(*theme) + "\n";
    // An empty list is written out so that it stays empty instead of reading back as the defaults.
    if (hotkeys.empty()) out += "hotkeys = []\n";
    if (!out.empty()) out += "\n";
    out += "[broker]\n";
    out += fmt::format("broker_type = {}\n", toml_string(to_string(broker.broker_type)));
    // An ibkr file without base_url stays without it; DXtrade needs the key even when empty.
    if (broker.broker_type == BrokerType::DxTrade || !broker.base_url.empty())
        out += "base_url = " + toml_string(broker.base_url) + "\n";
    if (broker.gateway_address) out += "gateway_address = " + toml_string(*broker.gateway_address) + "\n";
    if (broker.client_id) out += fmt::format("client_id = {}\n", *broker.client_id);
    out += "\n[account]\n";
    if (account.id) out += "id = " + toml_string(*account.id) + "\n";
    out += fmt::format("allow_live = {}\n", account.allow_live);
    out += "\n[tui]\n";
    out += fmt::format("refresh_ms = {}\n", tui.refresh_ms);
    if (tui.debug_log) out += "debug_log = " + toml_string(*tui.debug_log) + "\n";
    out += fmt::format("confirm_paper = {}\n", tui.confirm_paper);
    out += fmt::format("confirm_timeout_s = {}\n", tui.confirm_timeout_s);
    for (const auto& h : hotkeys) {
        out += "\n[[hotkeys]]\n";
        out += "key = " + toml_string(h.key) + "\n";
        out += "action = " + toml_string(h.action) + "\n";
        if (h.quantity) out += "quantity = " + toml_float(*h.quantity) + "\n";
        if (h.price_offset) out += "price_offset = " + toml_float(*h.price_offset) + "\n";
    }
    return out;
}

Result<Config> Config::load(const std::optional<fs::path>& given, const ConfigLoadSettings& settings) {
    fs::path path;
    if (given) {
        path = *given;
    } else {
        QUILLON_ASSIGN_OR_RETURN(path, default_config_path());
    }
    const std::string shown = path.string();
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec) {
        return Error::config(fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown));
    }
    auto text = read_file(path);
    if (!text) return Error::config(fmt::format("Failed to read {}: {}", shown, text.error().message()));
    // TOML is UTF-8 text; other bytes are a reading failure, not a syntax error at some position.
    if (!is_utf8(*text)) {
        return Error::config(fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown));
    }

    Result<Config> parsed = Error::config("");
    try {
        toml::table root = toml::parse(*text, shown);
        notice_unknown_keys(root);
        parsed = read_config(root);
    } catch (const toml::parse_error& err) {
        const auto& src = err.source();
        parsed =
            Error::config(fmt::format("{} at line {} column {}", err.description(), src.begin.line, src.begin.column));
    }
    if (!parsed) return Error::config(fmt::format("Failed to parse {}: {}", shown, parsed.error().message()));

    Config config = std::move(*parsed);
    auto username = std::exchange(config.broker.username, std::nullopt);
    auto password = std::exchange(config.broker.password, std::nullopt);
    if (username && password && !username->empty() && !password->empty()) {
        // The user put the login in the file, so they hear where it went, or why it is still there.
        if (!settings.credentials) return Error::config("no credential store to move the login into");
        if (auto moved = migrate_credentials(*settings.credentials, config, path, *username, *password); moved) {
            diag::notice(fmt::format("moved the broker login from {} into the system keyring (service {})", shown,
                                     kCredentialService));
        } else {
            diag::notice(fmt::format("could not move the login into the system keyring: {}; it stays in {}",
                                     moved.error().message(), shown));
        }
    }
    return config;
}

}  // namespace quillon
