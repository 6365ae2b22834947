#include "tui_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <variant>

#include <fmt/format.h>

#include "diag.h"
#include "event_pump.h"
#include "intent_executor.h"
#include "terminal.h"
#include "terminal_screen.h"
#include "tui_module.h"

namespace quillon::tui {

namespace {

using Clock = std::chrono::steady_clock;

// While it lives, standard error (the library's diagnostic lines among them) goes to tui.debug_log,
// or nowhere, so that nothing draws over the screen.
class StderrAside {
public:
    explicit StderrAside(const std::optional<std::string>& path) {
        const int fd = path ? ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
                            : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        saved_ = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrAside() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StderrAside(const StderrAside&) = delete;
    StderrAside& operator=(const StderrAside&) = delete;
    bool ok() const { return saved_ >= 0; }

private:
    int saved_ = -1;
};

// The last non-empty line of what connecting printed: the reason it failed.
std::string last_line(const std::string& text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// Runs an intention and the ones that follow from it. A broker call holds the screen until it is
// answered, so the status line says what is awaited first.
void run_intention(std::optional<Intention> intention, BrokerHandle& handle, ViewModel& view, TerminalScreen& screen) {
    while (!ends_here(intention)) {
        if (!intention->is<Intention::Subscribe>()) {
            view.set_waiting(intention->describe());
            screen.draw(view.frame(screen.width(), screen.height()));
        }
        intention = execute(*intention, handle, view);
        view.set_waiting({});
    }
}

// A connection and its event stream, as the screen keeps them.
struct Connection {
    BrokerSession session;
    EventReceiver events;
};

// Connects as the command did, to `account` when given, printing nothing: the new connection, or
// the reason connecting printed last.
std::variant<Connection, std::string> connect_again(const front::CommandContext& ctx,
                                                    const std::optional<std::string>& account) {
    std::ostringstream said;
    front::CommandContext again{ctx.config, said, said, false, ctx.client_id_given, false};
    if (account) again.config.account.id = *account;
    auto session = front::connect_session(again);
    if (!session) return last_line(said.str());
    auto events = front::start_events(*session, said);
    if (!events) {
        session->handle->disconnect();
        return last_line(said.str());
    }
    return Connection{std::move(*session), std::move(*events)};
}

// The screen's loop until `q` or a stop signal: events applied, drawn at most every `refresh`,
// keys turned into broker calls. Returns with `live` the connection in use then.
void run_screen(const front::CommandContext& ctx, TerminalScreen& screen, ViewModel& view, Connection& live,
                std::chrono::milliseconds refresh) {
    bool connected = true;
    bool dirty = true;
    // The account a reconnect goes back to: the configured one until the user switches.
    std::optional<std::string> account_now = ctx.config.account.id;
    auto last_draw = Clock::now() - refresh;
    run_intention(view.update(live.session.state, {}, front::now_epoch_ms()), *live.session.handle, view, screen);
    while (!front::stop_requested()) {
        // Everything that arrived since the last turn, and what it changed.
        bool changed = false;
        StateChange change;
        while (connected) {
            auto got = live.events.try_recv();
            if (got.item) {
                change += live.session.state.apply(std::move(*got.item));
                changed = true;
                continue;
            }
            if (got.disconnected) {
                connected = false;
                view.set_connected(false, front::kConnectionLost);
                dirty = true;
            }
            break;
        }
        if (changed) {
            run_intention(view.update(live.session.state, change, front::now_epoch_ms()), *live.session.handle, view,
                          screen);
            dirty = true;
        }
        const auto now = Clock::now();
        if (dirty && now - last_draw >= refresh) {
            screen.draw(view.frame(screen.width(), screen.height()));
            last_draw = now;
            dirty = false;
        }
        const auto key = screen.read_key(refresh);
        if (!key) continue;
        dirty = true;
        std::optional<Intention> intention = view.on_key(*key);
        if (intention && intention->is<Intention::Quit>()) return;
        if (!intention || (!intention->is<Intention::Reconnect>() && !intention->is<Intention::SwitchAccount>())) {
            run_intention(std::move(intention), *live.session.handle, view, screen);
            continue;
        }
        // Both open a new connection (an account switch through connect, which loads the new
        // account's whole picture and applies the live-account guard); the current one stays as
        // it is when that fails.
        const auto* switch_to = std::get_if<Intention::SwitchAccount>(&intention->payload);
        const bool switching = switch_to != nullptr;
        const std::optional<std::string> target = switching ? switch_to->account : account_now;
        view.set_waiting(switching ? intention->describe() : "reconnecting");
        screen.draw(view.frame(screen.width(), screen.height()));
        auto fresh = connect_again(ctx, target);
        view.set_waiting({});
        if (auto* why = std::get_if<std::string>(&fresh)) {
            view.log(fmt::format("{} failed: {}", switching ? "Switch" : "Reconnect", *why), true);
            continue;
        }
        live.session.handle->disconnect();
        // What the new picture differs in from the last one: orders that filled while the
        // connection was down are news like any other.
        const StateChange since = changes_between(live.session.state, std::get<Connection>(fresh).session.state);
        // The view model reads live.session.state: the same object, holding the new picture from here.
        live = std::move(std::get<Connection>(fresh));
        connected = true;
        if (switching) account_now = target;
        view.new_session(switching ? fmt::format("Switched to {}", *target) : "Connected");
        run_intention(view.update(live.session.state, since, front::now_epoch_ms()), *live.session.handle, view,
                      screen);
    }
}

}  // namespace

int run_tui(front::CommandContext& ctx) {
    const HotkeySetup setup = read_hotkeys(ctx.config.hotkeys);
    for (const auto& problem : setup.problems) ctx.err << problem << "\n";
    auto theme = parse_theme(ctx.config.theme);
    if (!theme) {
        ctx.err << "Unknown theme \"" << *ctx.config.theme << "\": using \"dark\" (dark, light or mono)\n";
        theme = Theme::Dark;
    }
    // The screen's module first: a missing one is said before anything else is needed.
    const auto screens = load_tui_module();
    if (!screens) {
        ctx.err << "tui: " << screens.error().message() << "\n";
        return front::kExitFailed;
    }
    if (!::isatty(0) || !::isatty(1)) {
        ctx.err << "tui needs a terminal on standard input and output\n";
        return front::kExitFailed;
    }
    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    auto events = front::start_events(*session, ctx.err);
    if (!events) return front::kExitFailed;
    diag::progress("");
    front::catch_stop_signals();
    Connection live{std::move(*session), std::move(*events)};

    const auto refresh = std::chrono::milliseconds(std::max<std::uint64_t>(10, ctx.config.tui.refresh_ms));
    ViewModel view({live.session.handle->capabilities(), ctx.config.account.allow_live, setup.hotkeys});
    bool failed = false;
    {
        StderrAside aside(ctx.config.tui.debug_log);
        auto screen = screens.value().open(*theme);
        if (!screen) {
            failed = true;
        } else {
            try {
                run_screen(ctx, *screen, view, live, refresh);
            } catch (...) {
                // An exception nothing catches may end the process without unwinding: the
                // terminal is given back first.
                screen.reset();
                throw;
            }
        }
        // Closing the connection writes its own diagnostic lines: they go where the screen's went.
        screen.reset();
        live.session.handle->disconnect();
    }
    if (failed) {
        ctx.err << "tui: the terminal cannot be used (TERM=" << (std::getenv("TERM") ? std::getenv("TERM") : "")
                << "): set TERM to the terminal's type, e.g. xterm-256color\n";
        return front::kExitFailed;
    }
    return front::kExitDone;
}

std::string tui_help_footer() {
    std::string out = "Keys:\n";
    for (const auto& row : screen_keys_help()) out += "  " + row + "\n";
    out +=
        "  and the [[hotkeys]] of the configuration (limit_buy, limit_sell, close_half,\n"
        "  close_position) on the selected row's symbol; ? on the screen lists them.\n"
        "On a live account (allow_live = true) every order asks for y/n in the status line first.\n"
        "Configuration: [tui] refresh_ms (the most frequent redraw), debug_log (a file for the\n"
        "diagnostic lines, else they are dropped while the screen is up); theme = \"dark\",\n"
        "\"light\" or \"mono\"; NO_COLOR turns colour off.\n"
        "Needs quillon-tui.so beside quillon-cli.\n\n";
    return out;
}

}  // namespace quillon::tui
