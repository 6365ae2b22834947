/*
 * Stores the broker login in the system keyring, can try it with one connection, and removes it
 * again. run_login first gathers a name and a password, writes the two entries only when neither
 * is empty, and connects last, so a failed check leaves the login stored. run_logout reads the
 * name before deleting anything, because that read tells an absent login from a keyring that
 * cannot be reached. Errors go to err, which leaves out to the outcome as text or JSON.
 */
#include "login_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "credential_store.h"
#include "output.h"
#include "secret_memory.h"
#include "shown_text.h"
#include "terminal.h"

namespace quillon::cli {

namespace {

// The user name asked on the controlling terminal (standard input carries the password).
std::optional<std::string> ask_name_on_tty(std::ostream& err) {
    // Reaches the terminal even when standard input is a pipe; without a controlling terminal the
    // open fails and the caller gets no name.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    err << "User name: ";
    err.flush();
    std::string line;
    // Reading one byte at a time takes nothing beyond the newline. End of input or a read error
    // also ends the name, which may then be empty.
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fd);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// `what` completes the sentence "Could not ... the system keyring", so callers pass a verb phrase
// such as "store the login in".
int keyring_failure(const char* what, const Error& error, std::ostream& err) {
    err << fmt::format("Could not {} the system keyring: {}\n{}\n", what, error.message(), kHeadlessHint);
    return front::kExitFailed;
}

}  // namespace

int run_login(const LoginOptions& options, bool json, std::ostream& out, std::ostream& err,
              const std::function<std::optional<front::CommandContext>()>& load_config) {
    std::optional<std::string> username = options.username;
    std::optional<std::string> password;
    // Wiped on every way out, once it is stored or refused.
    const WipeOnExit wipe_password(password);
    if (options.password_stdin) {
        // The prompt is written to err, so the name is asked only when standard error is a
        // terminal; otherwise the read could wait on a prompt nobody sees.
        if (!username && front::stderr_is_terminal()) username = ask_name_on_tty(err);
        if (!username) {
            err << "error: --password-stdin needs --username when there is no terminal to ask the user name on\n";
            return front::kExitUsage;
        }
        password = front::read_secret_line();
    } else {
        if (!front::stdin_is_terminal()) {
            err << "error: no terminal to ask for the password on: pass it on standard input with --password-stdin\n";
            return front::kExitUsage;
        }
        if (!username) {
            err << "User name: ";
            err.flush();
            username = front::read_stdin_line();
        }
        // Without a name there is nothing to store, so the password is not asked for; the check
        // below then reports the missing name.
        if (username && !username->empty()) password = front::read_secret("Password: ");
    }
    if (!username || username->empty()) {
        err << "No user name given; nothing was stored.\n";
        return front::kExitFailed;
    }
    if (!password || password->empty()) {
        err << "No password given; nothing was stored.\n";
        return front::kExitFailed;
    }

    auto store = system_credential_store();
    if (auto stored = store->set_secret("username", *username); !stored)
        return keyring_failure("store the login in", stored.error(), err);
    if (auto stored = store->set_secret("password", *password); !stored)
        return keyring_failure("store the login in", stored.error(), err);
    // Wiped as soon as both entries are stored, so the password is not held during the connection
    // check; the guard above covers the earlier returns.
    wipe(password);
    // The last field, checked, stays empty unless a connection is tried, and login_json then
    // writes it as null.
    LoginOutcome outcome{"login", *username, true, false, std::nullopt};
    if (!json) {
        out << fmt::format("Stored the login for {} in the system keyring (service {}).\n",
                           shown_text(*username, kShownNameCells), kCredentialService);
        out.flush();
    }
    if (!options.check) {
        if (json) front::write_lines(out, login_json(DocHeader{{}, std::nullopt, front::now_epoch_ms()}, outcome));
        return front::kExitDone;
    }

    auto ctx = load_config();
    if (!ctx) return front::kExitFailed;
    if (ctx->config.broker.broker_type != BrokerType::DxTrade) {
        err << fmt::format("login --check tries a dxtrade login; the configuration names {}\n",
                           to_string(ctx->config.broker.broker_type));
        return front::kExitFailed;
    }
    ctx->login_hint = false;
    auto session = front::connect_session(*ctx);
    if (!session) {
        err << "the login stays stored: run `quillon-cli login` to replace it\n";
        outcome.checked = false;
        if (json)
            front::write_lines(out, login_json(DocHeader{"dxtrade", std::nullopt, front::now_epoch_ms()}, outcome));
        return front::kExitFailed;
    }
    session->handle->disconnect();
    outcome.checked = true;
    if (json)
        front::write_lines(out, login_json(doc_header(*session), outcome));
    else
        out << fmt::format("The login works: connected to {}.\n",
                           shown_text(session->state.current_account_id().value_or("the terminal"), kShownNameCells));
    return front::kExitDone;
}

int run_logout(bool json, std::ostream& out, std::ostream& err) {
    auto store = system_credential_store();
    auto had = store->get_secret("username");
    // A missing name is a normal result for logout; any other error means the keyring itself
    // failed and ends the command.
    const bool nothing_stored = !had && had.error().message() == kCredentialNotFound;
    if (!had && !nothing_stored) return keyring_failure("reach", had.error(), err);
    // Runs even when no name was found, so a password entry left without its name is not passed
    // over.
    for (const char* entry : {"username", "password"})
        if (auto removed = store->delete_secret(entry); !removed)
            return keyring_failure("remove the login from", removed.error(), err);
    if (json) {
        LoginOutcome outcome{"logout", std::nullopt, false, !nothing_stored, std::nullopt};
        if (had) outcome.username = *had;
        front::write_lines(out, login_json(DocHeader{{}, std::nullopt, front::now_epoch_ms()}, outcome));
    } else {
        out << (nothing_stored ? "No login was stored in the system keyring (service quillon); nothing to remove.\n"
                               : "Removed the login from the system keyring (service quillon).\n");
    }
    return front::kExitDone;
}

}  // namespace quillon::cli
