// The TOML configuration file: finding it, reading it with its defaults, and moving a login
// found in it into the credential store (rewriting the file without it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
    // Only read from the file to be moved to the credential store; always absent after load.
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

    // Reads the file at path (default_config_path() when absent). Failures are Error::Config.
    // Keys it does not know are ignored, each named once on stderr.
    // A login found in the file is moved to settings.credentials, with one line on stderr
    // saying that it moved, or why it stays in the file.
    static Result<Config> load(const std::optional<std::filesystem::path>& path = std::nullopt,
                               const ConfigLoadSettings& settings = {});
    // The record as TOML text, in the file's key order, without username and password.
    std::string to_toml() const;
};

// $HOME/.config/quillon/config.toml, or Error::Config "Cannot determine home directory".
Result<std::filesystem::path> default_config_path();

}  // namespace quillon
