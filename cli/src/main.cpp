// quillon-cli: one-shot command-line client for a brokerage account.
#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"Quillon CLI", "quillon-cli"};
    app.set_version_flag("-V,--version", std::string("quillon-cli ") + QUILLON_VERSION + " (" + QUILLON_COMMIT + ")");
    std::string config;
    app.add_option("-c,--config", config, "Path to config file")->option_text("CONFIG");
    CLI11_PARSE(app, argc, argv);
    return 0;
}
