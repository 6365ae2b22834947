#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "config.h"
#include "credential_store.h"
#include "targets.h"

namespace quillon::fuzz {

namespace {
// The file the input is written to, in the private HOME isolate_process made.
std::string config_path() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/config.toml";
}

Result<Config> load_text(std::string_view text) {
    const std::string path = config_path();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    // A login in the file moves into a store of this process, so the migration's rewrite of the
    // file is fuzzed too and no keyring is ever reached.
    static const auto store = std::make_shared<MemoryCredentialStore>();
    return Config::load(path, ConfigLoadSettings{store});
}
}  // namespace

void config_toml(std::string_view input) {
    auto config = load_text(input);
    if (!config) return;
    // What to_toml writes (the text a login migration leaves in the file) reads back as the same record.
    const std::string text = config->to_toml();
    auto again = load_text(text);
    if (!again || again->to_toml() != text) {
        std::fprintf(stderr, "config written by to_toml does not read back the same:\n%s\n---\n%s\n", text.c_str(),
                     again ? again->to_toml().c_str() : again.error().message().c_str());
        std::abort();
    }
}

}  // namespace quillon::fuzz
