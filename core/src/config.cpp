// Reading config.toml with its defaults, and moving a login found in it into the credential store.
#include "config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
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
#include "secret_memory.h"
#include "utf8.h"

namespace quillon {

namespace fs = std::filesystem;

// These spellings must stay the ones read_broker accepts, because to_toml writes them into the
// file that is read back later.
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

// Only builds the path; whether a file is there is left to the caller.
Result<fs::path> default_config_path() {
    const auto home = env_text("HOME");
    if (!home) return Error::config("Cannot determine home directory");
    return fs::path(*home) / ".config" / "quillon" / "config.toml";
}

namespace {

// --- reading -----------------------------------------------------------------------------------

using ParseResult = Result<void>;

// Describes the value found for an error message. Scalars show their value: `client_id = "7"` is
// reported as string "7", which tells the user that the quotes are the mistake.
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

// Returns a plain Error, so readers with different result types can all return it directly.
Error invalid(std::string_view key, std::string_view expected, const toml::node& node) {
    return Error::config(
        fmt::format("invalid type for `{}`: {}, expected {}{}", key, node_kind(node), expected, where(node)));
}

Error missing(std::string_view key, std::string_view table) {
    return Error::config(fmt::format("missing field `{}` in `{}`", key, table));
}

// An absent key succeeds and leaves `out` untouched, as in the other scalar readers. The caller
// then chooses between a default and missing(); only a value of the wrong type is an error here.
ParseResult read_string(const toml::table& t, std::string_view key, std::optional<std::string>& out) {
    const toml::node* node = t.get(key);
    if (!node) return {};
    if (!node->is_string()) return invalid(key, "a string", *node);
    out = node->as_string()->get();
    return {};
}

// A secret string: held in a heap buffer of its own, so that the record's moves never copy it.
ParseResult read_secret(const toml::table& t, std::string_view key, std::optional<std::string>& out) {
    const toml::node* node = t.get(key);
    if (!node) return {};
    if (!node->is_string()) return invalid(key, "a string", *node);
    out = secret_copy(node->as_string()->get());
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
        // TOML keeps integers and floats apart, so without this branch `quantity = 1` would be
        // refused and the user would have to write 1.0. Integers beyond 2^53 may be rounded.
        out = static_cast<double>(node->as_integer()->get());
    } else {
        return invalid(key, "a number", *node);
    }
    return {};
}

// Reads a TOML integer, which is 64-bit signed, into a possibly narrower type, refusing what does
// not fit instead of letting the cast change it.
template <class Int>
ParseResult read_int(const toml::table& t, std::string_view key, std::string_view expected, std::optional<Int>& out) {
    const toml::node* node = t.get(key);
    if (!node) return {};
    if (!node->is_integer()) return invalid(key, expected, *node);
    const std::int64_t v = node->as_integer()->get();
    // A signed type is checked at both ends: for 32 bits, 2147483647 passes and 2147483648 is
    // refused. An unsigned type is checked for the sign only, which is enough for the 64-bit
    // refresh_ms, since no int64 value exceeds its maximum.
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

// An hour: a terminal that has not sent the snapshot by then is not going to.
constexpr double kMaxSnapshotTimeoutS = 3600;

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
    QUILLON_TRY(read_int(t, "master_client_id", "an i32", b.master_client_id));
    QUILLON_TRY(read_int(t, "open_orders_refresh_s", "a u64", b.open_orders_refresh_s));
    std::optional<bool> insecure;
    QUILLON_TRY(read_bool(t, "allow_insecure_http", insecure));
    b.allow_insecure_http = insecure.value_or(false);
    QUILLON_TRY(read_float(t, "snapshot_timeout_s", b.snapshot_timeout_s));
    if (b.snapshot_timeout_s && !(*b.snapshot_timeout_s > 0 && *b.snapshot_timeout_s <= kMaxSnapshotTimeoutS))
        return Error::config(
            fmt::format("invalid value for `snapshot_timeout_s`: {}, expected seconds above 0 and at "
                        "most {}{}",
                        *b.snapshot_timeout_s, kMaxSnapshotTimeoutS, where(*t.get("snapshot_timeout_s"))));
    QUILLON_TRY(read_string(t, "username", b.username));
    QUILLON_TRY(read_secret(t, "password", b.password));
    return b;
}

// Key and action are required, quantity and price_offset stay empty when absent. The action's text
// is not compared with any list, so an unknown action loads without an error.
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
        scan(*t,
             {"broker_type", "base_url", "gateway_address", "client_id", "master_client_id", "open_orders_refresh_s",
              "allow_insecure_http", "snapshot_timeout_s", "username", "password"},
             "[broker]");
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
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the `< 0x20` test below; as unsigned they are 0x80 or more and are copied
        // unchanged.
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

// The non-finite values are handled first because TOML has its own literals for them, which
// read_float reads back as floats.
std::string toml_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return format_f64(value);
}

// Reads errno, so call it right after the failing call, before another call can change it.
std::string os_error() { return std::strerror(errno); }

// What a file that is not a regular one is, for the refusal.
const char* file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

Error not_regular(const std::string& shown, mode_t mode) {
    return Error::config(fmt::format("{}: not a regular file ({})", shown, file_kind(mode)));
}

// The size is the one fstat gave; none for a file that grew past the limit while being read.
Error too_large(const std::string& shown, std::optional<std::uintmax_t> size) {
    if (!size) return Error::config(fmt::format("{} is larger than 1 MiB", shown));
    return Error::config(fmt::format("{} is larger than 1 MiB ({} bytes)", shown, *size));
}

// Reads the whole configuration file, a regular file of at most kMaxConfigBytes; Error::Config with
// the whole text for a file of another kind or size, Error::Io with the OS text otherwise. Opened
// without blocking and checked through the descriptor, so a FIFO is refused instead of waited on and
// a file swapped after the first check is not read; a file that grows while read is cut off at the
// limit and refused. The text goes into a buffer sized once, as it may hold the password.
Result<std::string> read_file(const fs::path& path, const std::string& shown) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error::io(os_error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return Error::io(os_error());
    if (!S_ISREG(st.st_mode)) return not_regular(shown, st.st_mode);
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > kMaxConfigBytes) return too_large(shown, size);
    // One byte more than the file holds shows it growing; then the buffer grows (the old one wiped)
    // up to one byte past the limit.
    std::string text(std::max<std::size_t>(static_cast<std::size_t>(size) + 1, sizeof(std::string)), '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (done > kMaxConfigBytes) break;
            std::string bigger(std::min<std::size_t>(2 * done, kMaxConfigBytes + 1), '\0');
            std::copy_n(text.data(), done, bigger.data());
            wipe(text);
            text = std::move(bigger);
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string err = os_error();
            wipe(text);
            return Error::io(err);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done > kMaxConfigBytes) {
        wipe(text);
        return too_large(shown, std::nullopt);
    }
    text.resize(done);
    return text;
}

// Replaces the file through a temporary file in the same directory and a rename, keeping the
// original's permission bits, so a failure never leaves a truncated or more readable file.
Result<void> replace_file(const fs::path& path, const std::string& text) {
    // Used when the file cannot be examined: readable and writable by the owner only. Otherwise
    // the mask keeps the permission bits and drops the file type, so 0100644 becomes 0644.
    mode_t mode = 0600;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    fs::path tmp = path;
    // The process id keeps two running programs from sharing a temporary file. The same directory
    // matters because rename cannot move a file across file systems.
    tmp += fmt::format(".tmp-{}", ::getpid());
    // With O_EXCL an existing file or link of that name makes the open fail instead of being
    // written through. The mode is 0600 until the text is complete, whatever the original allows.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error::io(os_error());
    // The caller passes os_error() as an argument, so the text is taken before the close and
    // unlink here can change errno.
    auto fail = [&](std::string err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Error::io(std::move(err));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text: if 4096 of 10000 bytes are accepted, the next
        // round starts at byte 4096.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error());
        }
        done += static_cast<std::size_t>(n);
    }
    // fchmod sets the mode exactly, whereas the mode given to open is narrowed by the umask. fsync
    // comes before the rename so that the name is not switched to text that has not reached the
    // disk.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(os_error());
    // Does not go through `fail`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        std::string err = os_error();
        ::unlink(tmp.c_str());
        return Error::io(err);
    }
    // The step that makes the change visible: up to here the original is untouched, and a reader
    // sees either the old text or the new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string err = os_error();
        ::unlink(tmp.c_str());
        return Error::io(err);
    }
    return {};
}

// Stores the login in the credential store; the reason it could not (a secret saved before the
// failing step stays saved).
Result<void> store_login(CredentialStore& store, const std::string& username, const std::string& password) {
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
    return {};
}

// Rewrites the loaded file without the login; the reason it could not.
Result<void> rewrite_without_login(const Config& config, const fs::path& path) {
    // Through a symbolic link, or a chain of them, the real file is rewritten (the temporary file
    // goes beside it), so the links stay links and the login leaves the file they point to.
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return Error::config(ec.message());
    // The rename gives the new text to one name only; the file's other names would keep the login.
    struct stat st;
    if (::stat(real.c_str(), &st) != 0) return Error::config(os_error());
    if (st.st_nlink > 1) {
        return Error::config(fmt::format("the file has {} hard links, and rewriting it would split them", st.st_nlink));
    }
    if (auto r = replace_file(real, config.to_toml()); !r) {
        // The file the links lead to is named when it is not the one the user gave.
        if (real != path) return Error::config(fmt::format("{}: {}", real.string(), r.error().message()));
        return Error::config(r.error().message());
    }
    return {};
}

// Moves a login found in the file into the store, then out of the file, and says on stderr which of
// the two happened. Best effort: loading goes on whatever the outcome.
void migrate_login(CredentialStore& store, const Config& config, const fs::path& path, const std::string& shown,
                   const std::string& username, const std::string& password) {
    if (auto stored = store_login(store, username, password); !stored) {
        diag::notice(fmt::format("could not move the login into the system keyring: {}; it stays in {}",
                                 stored.error().message(), shown));
        return;
    }
    if (auto rewritten = rewrite_without_login(config, path); !rewritten) {
        diag::notice(fmt::format(
            "the login is now in the keyring, but {} could not be rewritten: {}; remove the password line yourself",
            shown, rewritten.error().message()));
        return;
    }
    diag::notice(
        fmt::format("moved the broker login from {} into the system keyring (service {})", shown, kCredentialService));
}

// The host of an http:// URL as written, without brackets, and whether it was bracketed (an IPv6
// literal); none when the authority is not a plain host with an optional numeric port (a user
// part, a bracket left open, a port that is not digits), which no loopback base_url needs.
struct UrlHost {
    std::string_view name;
    bool bracketed = false;
};

std::optional<UrlHost> url_host(std::string_view authority) {
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    UrlHost host;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = {authority.substr(1, close - 1), true};
        rest = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        host.name = authority.substr(0, colon);
        if (colon != std::string_view::npos) rest = authority.substr(colon);
    }
    if (!rest.empty()) {
        const std::string_view port = rest.substr(1);
        if (rest.front() != ':' || port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
    }
    return host;
}

bool is_loopback(const UrlHost& host) {
    const std::string name(host.name);
    if (host.bracketed) {
        in6_addr v6{};
        return ::inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    if (::strcasecmp(name.c_str(), "localhost") == 0) return true;
    // Dotted decimal only: other spellings of an address count as another machine.
    in_addr v4{};
    return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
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
    if (broker.master_client_id) out += fmt::format("master_client_id = {}\n", *broker.master_client_id);
    if (broker.open_orders_refresh_s) out += fmt::format("open_orders_refresh_s = {}\n", *broker.open_orders_refresh_s);
    if (broker.allow_insecure_http) out += "allow_insecure_http = true\n";
    if (broker.snapshot_timeout_s) out += fmt::format("snapshot_timeout_s = {}\n", *broker.snapshot_timeout_s);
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

bool sends_login_in_clear(std::string_view base_url) {
    // The scheme in any case, as URL parsers read it.
    constexpr std::string_view kHttp = "http://";
    if (base_url.size() < kHttp.size() || ::strncasecmp(base_url.data(), kHttp.data(), kHttp.size()) != 0) return false;
    std::string_view authority = base_url.substr(kHttp.size());
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    const auto host = url_host(authority);
    return !host || !is_loopback(*host);
}

Result<void> check_base_url_transport(const BrokerConfig& broker) {
    if (broker.broker_type != BrokerType::DxTrade || broker.allow_insecure_http) return {};
    if (!sends_login_in_clear(broker.base_url)) return {};
    return Error::config(
        fmt::format("base_url {} would send the login unencrypted to another machine: use https://, or set "
                    "allow_insecure_http = true in [broker] to send it anyway",
                    broker.base_url));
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
    // A device is refused before it is opened: opening some has effects of its own.
    if (struct stat st; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(shown, st.st_mode);
    auto text = read_file(path, shown);
    if (!text) {
        if (text.error().kind() == Error::Kind::Config) return std::move(text).error();
        return Error::config(fmt::format("Failed to read {}: {}", shown, text.error().message()));
    }
    // The text may hold the password.
    const WipeOnExit wipe_text(*text);
    // TOML is UTF-8 text; other bytes are a reading failure, not a syntax error at some position.
    if (!is_utf8(*text)) {
        return Error::config(fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown));
    }

    Result<Config> parsed = Error::config("");
    try {
        toml::table root = toml::parse(*text, shown);
        notice_unknown_keys(root);
        parsed = read_config(root);
        if (auto* secret = root.at_path("broker.password").as_string()) wipe(secret->get());
    } catch (const toml::parse_error& err) {
        const auto& src = err.source();
        parsed =
            Error::config(fmt::format("{} at line {} column {}", err.description(), src.begin.line, src.begin.column));
    }
    // The parser read the text, the password with it, in blocks into its own locals.
    wipe_stack_below(kParserStackBytes);
    if (!parsed) return Error::config(fmt::format("Failed to parse {}: {}", shown, parsed.error().message()));

    Config config = std::move(*parsed);
    auto username = std::exchange(config.broker.username, std::nullopt);
    std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
    const WipeOnExit wipe_password(password);
    QUILLON_TRY(check_base_url_transport(config.broker));
    if (config.broker.broker_type == BrokerType::DxTrade && sends_login_in_clear(config.broker.base_url)) {
        diag::notice(
            fmt::format("warning: base_url {} is not encrypted (allow_insecure_http = true): the login and "
                        "the session go over the network in clear text",
                        config.broker.base_url));
    }
    if (username && password && !username->empty() && !password->empty()) {
        // The user put the login in the file, so they hear where it went, or why it is still there.
        if (!settings.credentials) return Error::config("no credential store to move the login into");
        migrate_login(*settings.credentials, config, path, shown, *username, *password);
    }
    return config;
}

}  // namespace quillon
