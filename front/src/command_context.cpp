#include "command_context.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "connect_broker.h"
#include "diag.h"
#include "ibkr/ibkr.h"
#include "shown_text.h"

namespace quillon::front {

namespace {

// The client id a refused TWS connect used, read from its error ("... (client_id=2001): ...").
std::optional<std::int64_t> refused_client_id(const Error& error) {
    const std::string& text = error.message();
    const std::string key = "(client_id=";
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const char* start = text.c_str() + at + key.size();
    char* end = nullptr;
    const long long id = std::strtoll(start, &end, 10);
    if (end == start || *end != ')') return std::nullopt;
    return id;
}

void report_connect_failure(const Error& error, bool login_hint, std::ostream& err) {
    err << "Connection failed: " << shown_error(error) << "\n";
    // The way out of a refused live account is a paper one of the same login, not allow_live.
    if (error.kind() == Error::Kind::LiveAccountGuard && !error.paper_accounts().empty()) {
        std::vector<std::string> accounts;
        for (const auto& id : error.paper_accounts()) accounts.push_back(shown_text(id, kShownNameCells));
        err << fmt::format(
            "Paper accounts of this login: {}. Choose one with [account] id in the configuration file.\n",
            fmt::join(accounts, ", "));
    }
    // Only a refused login is mended by another one; the terminal moving to another account during
    // the connect (also a login error) is not.
    if (login_hint && error.kind() == Error::Kind::Login && error.message().starts_with("Login failed"))
        err << "run `quillon-cli login` to replace the stored login\n";
}

}  // namespace

std::optional<BrokerSession> connect_session(CommandContext& ctx, std::optional<Error>* failure) {
    ctx.err << fmt::format("Connecting to {}...\n", broker_address(ctx.config));
    ctx.err.flush();
    auto session = connect_broker(ctx.config);
    if (!session && ctx.config.broker.broker_type == BrokerType::Ibkr && !ctx.client_id_given &&
        ibkr::is_client_id_in_use(session.error())) {
        // The adapter adds one to the configured id on every connect of the process, so a second
        // connect with the same configuration uses exactly the next id.
        diag::progress("");
        const auto used =
            refused_client_id(session.error()).value_or(ctx.config.broker.client_id.value_or(ibkr::kDefaultClientId));
        ctx.err << fmt::format("client id {} is in use; retrying once with client id {}\n", used, used + 1);
        ctx.err.flush();
        session = connect_broker(ctx.config);
    }
    diag::progress("");
    if (!session) {
        report_connect_failure(session.error(), ctx.login_hint, ctx.err);
        if (failure) *failure = session.error();
        return std::nullopt;
    }
    return std::move(session).value();
}

std::string shown_error(const Error& error) { return shown_text(error.to_string(), kShownBodyCells); }

std::int64_t now_epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool write_lines(std::ostream& out, const std::string& text) {
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace quillon::front
