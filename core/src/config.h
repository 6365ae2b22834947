// The TOML configuration file: finding it, reading it with its defaults, and moving a login
// found in it into the credential store (rewriting the file without it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credential_store.h"
#include "result.h"

namespace quillon {

enum class BrokerType { DxTrade, Ibkr };

// "dxtrade" or "ibkr".
const char* to_string(BrokerType type);

struct BrokerConfig {
    BrokerType broker_type = BrokerType::DxTrade;
    // Required for dxtrade; optional for ibkr, and then empty.
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    // TWS: the "Master API client ID" of TWS's API settings. When it is this connection's client id,
    // TWS sends it every order's updates and the adapter just follows them.
    std::optional<std::int32_t> master_client_id;
    // TWS: how often a streaming session re-reads every client's open orders (reqAllOpenOrders) to
    // follow the orders TWS does not send it updates of (default 5; 0: never).
    std::optional<std::uint64_t> open_orders_refresh_s;
    // Lets an http:// base_url reach a terminal on another machine, the login going there unencrypted
    // (http:// to this machine, and https://, need no switch).
    bool allow_insecure_http = false;
    // How long connect waits for the account's positions, orders and metrics after the account list
    // (DXtrade), in seconds above 0; absent: the adapter's default (10 s).
    std::optional<double> snapshot_timeout_s;
    // Only read from the file to be moved to the credential store; always absent after load. The
    // password is held in a buffer of its own on the heap (secret_memory.h) and wiped by load.
    std::optional<std::string> username;
    std::optional<std::string> password;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    // The screen asks y/n before an order action on a paper account too (always on a live one).
    bool confirm_paper = false;
    // How long the screen's y/n question waits for its answer before it is withdrawn.
    std::uint64_t confirm_timeout_s = 30;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;

    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

std::vector<HotkeyBinding> default_hotkeys();

// What Config::load works with besides the file.
struct ConfigLoadSettings {
    // Where a login found in the file goes (never null): the system keyring unless a program
    // keeps its secrets elsewhere.
    std::shared_ptr<CredentialStore> credentials = system_credential_store();
};

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;

    // Reads the file at path (default_config_path() when absent): a regular file of at most
    // kMaxConfigBytes, opened without blocking (a FIFO is refused, not waited on). Failures are
    // Error::Config ("Failed to read {path}: not a regular file (...)", "... is larger than 1 MiB
    // (N bytes)", check_base_url_transport's refusal, parse errors). Keys it does not know are
    // ignored, each named once on stderr; an http:// base_url to another machine that
    // allow_insecure_http lets through is named once on stderr.
    // A login found in the file is moved to settings.credentials, with one line on stderr saying
    // that it moved, why it stays in the file, or that it is stored but the file kept it.
    static Result<Config> load(const std::optional<std::filesystem::path>& path = std::nullopt,
                               const ConfigLoadSettings& settings = {});
    // The record as TOML text, in the file's key order, without username and password.
    std::string to_toml() const;
};

// $HOME/.config/quillon/config.toml, or Error::Config "Cannot determine home directory".
Result<std::filesystem::path> default_config_path();

// The largest configuration file load reads; a larger one is refused unread.
inline constexpr std::uintmax_t kMaxConfigBytes = 1024 * 1024;

// Whether base_url sends the login and the session unencrypted over the network: http:// to a host
// other than this machine (127.0.0.0/8, ::1, localhost). A host that cannot be read as one of those
// counts as another machine.
bool sends_login_in_clear(std::string_view base_url);

// Refuses a DXtrade base_url that sends the login in clear unless allow_insecure_http is set:
// Error::Config "base_url {url} would send the login unencrypted to another machine: use https://,
// or set allow_insecure_http = true in [broker] to send it anyway". An ibkr broker passes.
Result<void> check_base_url_transport(const BrokerConfig& broker);

}  // namespace quillon
