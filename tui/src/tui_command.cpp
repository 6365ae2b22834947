#include "tui_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "connect_broker.h"
#include "debug_log.h"
#include "diag.h"
#include "event_pump.h"
#include "intent_executor.h"
#include "reconnect.h"
#include "terminal.h"
#include "terminal_screen.h"
#include "tui_module.h"

namespace quillon::tui {

namespace {

using Clock = std::chrono::steady_clock;

// The longest and shortest wait of the y/n question that `[tui] confirm_timeout_s` may set.
constexpr std::uint64_t kConfirmTimeoutMin = 1;
constexpr std::uint64_t kConfirmTimeoutMax = 3600;

// The debug log's descriptor until StderrAside takes it over (closed on the ways out before that).
struct LogFile {
    int fd = -1;
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() {
        if (fd >= 0) ::close(fd);
    }
};

// While it lives, standard error (the library's diagnostic lines among them) goes to the debug log
// (`log_fd`, which it takes over; open_debug_log checked it), or nowhere, so that nothing draws
// over the screen.
class StderrAside {
public:
    explicit StderrAside(int log_fd) {
        const int fd = log_fd >= 0 ? log_fd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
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

using Connection = front::LiveConnection;

// The screen's loop until `q` or a stop signal: events applied, drawn at most every `refresh`,
// keys turned into broker calls. Returns with `live` the connection in use then.
void run_screen(const front::CommandContext& ctx, const TuiOptions& options, TerminalScreen& screen, ViewModel& view,
                Connection& live, std::chrono::milliseconds refresh) {
    bool connected = true;
    bool dirty = true;
    // The account a reconnect goes back to: the configured one until the user switches.
    std::optional<std::string> account_now = ctx.config.account.id;
    // When to connect again by itself after the connection was lost.
    front::ReconnectSchedule schedule;
    auto last_draw = Clock::now() - refresh;
    // A question just asked is drawn at once, and whatever was typed before it is dropped, so only
    // a key pressed after seeing it answers it (the view model also drops keys that come within its
    // grace, which covers those still on their way).
    std::uint64_t questions_seen = view.questions_asked();
    auto after_keys = [&] {
        if (view.questions_asked() == questions_seen) return;
        questions_seen = view.questions_asked();
        screen.draw(view.frame(screen.width(), screen.height()));
        last_draw = Clock::now();
        screen.discard_typeahead();
    };
    auto draw_now = [&] {
        screen.draw(view.frame(screen.width(), screen.height()));
        last_draw = Clock::now();
    };
    // The connection is gone: the picture is stale, and a new one is due by the schedule.
    auto lose = [&](const std::string& why) {
        connected = false;
        view.set_connected(false, why);
        if (options.no_reconnect) return;
        schedule.lost(Clock::now());
        const std::string step = front::reconnecting_line(why, schedule.wait(), schedule.attempt());
        view.log(step, true);
        view.set_reconnecting(fmt::format("reconnecting in {} s (attempt {})",
                                          std::chrono::duration_cast<std::chrono::seconds>(schedule.wait()).count(),
                                          schedule.attempt()));
        dirty = true;
    };
    // A new connection in place of the old one (a reconnect or an account switch).
    auto take = [&](Connection fresh, const std::string& text) {
        live.session.handle->disconnect();
        // The orders that ended and the fills of this session stay listed (an account switch
        // keeps none: they are the other account's).
        front::keep_session_history(live.session.state, fresh.session.state);
        // What the new picture differs in from the last one: orders that filled while the
        // connection was down are news like any other.
        const StateChange since = changes_between(live.session.state, fresh.session.state);
        // The view model reads live.session.state: the same object, holding the new picture from here.
        live = std::move(fresh);
        connected = true;
        schedule.connected();
        view.new_session(text);
        run_intention(view.update(live.session.state, since, front::now_epoch_ms()), *live.session.handle, view,
                      screen);
        after_keys();
        dirty = true;
    };
    run_intention(view.update(live.session.state, {}, front::now_epoch_ms()), *live.session.handle, view, screen);
    after_keys();
    while (!front::stop_requested()) {
        // Everything that arrived since the last turn, and what it changed.
        bool changed = false;
        StateChange change;
        std::optional<std::string> dead;
        while (connected) {
            auto got = live.events.try_recv();
            if (got.item) {
                const auto* notice = std::get_if<BrokerEvent::Connection>(&got.item->payload);
                const std::optional<ConnectionNotice> said =
                    notice ? std::optional<ConnectionNotice>(notice->notice) : std::nullopt;
                change += live.session.state.apply(std::move(*got.item));
                changed = true;
                if (said) {
                    run_intention(view.on_connection(*said), *live.session.handle, view, screen);
                    if (front::declares_dead(*said)) {
                        dead = said->text.empty() ? std::string("the broker said the connection is lost") : said->text;
                        break;
                    }
                }
                continue;
            }
            if (got.disconnected) dead = front::kConnectionLost;
            break;
        }
        if (changed) {
            run_intention(view.update(live.session.state, change, front::now_epoch_ms()), *live.session.handle, view,
                          screen);
            after_keys();
            dirty = true;
        }
        if (dead) lose(*dead);
        // Connecting again by itself once the wait is over; the screen waits for the attempt.
        if (!connected && schedule.waiting() && Clock::now() >= *schedule.due()) {
            view.set_waiting(fmt::format("reconnecting (attempt {})", schedule.attempt()));
            draw_now();
            front::ConnectAttempt attempt = front::connect_quietly(ctx, account_now);
            view.set_waiting({});
            if (attempt.live) {
                take(std::move(*attempt.live),
                     fmt::format("Reconnected to {}; picture refreshed", front::broker_address(ctx.config)));
            } else if (!attempt.retry) {
                schedule.connected();
                view.set_reconnecting({});
                view.log(fmt::format("Reconnecting stopped: {} (r tries again)", attempt.why), true);
            } else {
                schedule.failed(Clock::now());
                const auto wait_s = std::chrono::duration_cast<std::chrono::seconds>(schedule.wait()).count();
                view.log(front::reconnecting_line(attempt.why, schedule.wait(), schedule.attempt()), true);
                view.set_reconnecting(fmt::format("reconnecting in {} s (attempt {})", wait_s, schedule.attempt()));
            }
            dirty = true;
        }
        if (view.tick()) dirty = true;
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
            after_keys();
            continue;
        }
        // Both open a new connection (an account switch through connect, which loads the new
        // account's whole picture and applies the live-account guard); the current one stays as
        // it is when that fails.
        const auto* switch_to = std::get_if<Intention::SwitchAccount>(&intention->payload);
        const bool switching = switch_to != nullptr;
        const std::optional<std::string> target = switching ? switch_to->account : account_now;
        view.set_waiting(switching ? intention->describe() : "reconnecting");
        draw_now();
        front::ConnectAttempt fresh = front::connect_quietly(ctx, target);
        view.set_waiting({});
        if (!fresh.live) {
            view.log(fmt::format("{} failed: {}", switching ? "Switch" : "Reconnect", fresh.why), true);
            continue;
        }
        if (switching) account_now = target;
        take(std::move(*fresh.live), switching ? fmt::format("Switched to {}", *target) : "Connected");
    }
}

}  // namespace

int run_tui(front::CommandContext& ctx, const TuiOptions& options) {
    // What the configuration asks for that the screen leaves out: said before the screen opens and
    // kept in its log, where it can still be read once the screen has covered standard error.
    const HotkeySetup setup = read_hotkeys(ctx.config.hotkeys);
    std::vector<std::string> problems = setup.problems;
    auto theme = parse_theme(ctx.config.theme);
    if (!theme) {
        problems.push_back("Unknown theme \"" + *ctx.config.theme + "\": using \"dark\" (dark, light or mono)");
        theme = Theme::Dark;
    }
    std::uint64_t confirm_timeout_s = ctx.config.tui.confirm_timeout_s;
    if (confirm_timeout_s < kConfirmTimeoutMin || confirm_timeout_s > kConfirmTimeoutMax) {
        problems.push_back(fmt::format("[tui] confirm_timeout_s = {} is not between {} and {}: using 30",
                                       confirm_timeout_s, kConfirmTimeoutMin, kConfirmTimeoutMax));
        confirm_timeout_s = 30;
    }
    for (const auto& problem : problems) ctx.err << problem << "\n";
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
    // A terminal type without cursor addressing would get the screen as a stream of garbled lines.
    if (const std::string problem = screens.value().terminal_problem(); !problem.empty()) {
        ctx.err << problem << "\n";
        return front::kExitFailed;
    }
    LogFile debug_log;
    if (ctx.config.tui.debug_log) {
        auto opened = open_debug_log(*ctx.config.tui.debug_log);
        if (opened) {
            debug_log.fd = opened.value();
        } else {
            problems.push_back(opened.error().message() +
                               ": not used (the diagnostic lines are dropped while the screen is up)");
            ctx.err << problems.back() << "\n";
        }
    }

    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    auto events = front::start_events(*session, ctx.err);
    if (!events) return front::kExitFailed;
    diag::progress("");
    // A hang-up (the terminal window closed) and SIGQUIT end the screen as q does, so the terminal
    // is given back whatever ends it.
    front::catch_stop_signals(/*hangup_and_quit=*/true);
    Connection live{std::move(*session), std::move(*events)};

    const auto refresh = std::chrono::milliseconds(std::max<std::uint64_t>(10, ctx.config.tui.refresh_ms));
    ViewModel::Settings settings{live.session.handle->capabilities(), ctx.config.account.allow_live, setup.hotkeys};
    settings.confirm_paper = ctx.config.tui.confirm_paper;
    settings.question_timeout = std::chrono::seconds(confirm_timeout_s);
    ViewModel view(std::move(settings));
    for (const auto& problem : problems) view.log(problem, true);
    bool failed = false;
    {
        StderrAside aside(std::exchange(debug_log.fd, -1));
        auto screen = screens.value().open(*theme);
        if (!screen) {
            failed = true;
        } else {
            try {
                run_screen(ctx, options, *screen, view, live, refresh);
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
        "On a live account (allow_live = true) every order asks for y/n in the status line first\n"
        "(with [tui] confirm_paper = true on a paper account too); only y typed after the question\n"
        "appeared sends, and the question is withdrawn after confirm_timeout_s (30). Pasted text\n"
        "never acts as keys: it goes into the search line when / has opened it, else it is dropped.\n"
        "A lost connection marks the figures [stale] and is connected again by itself after 1, 2, 5,\n"
        "10, 30 s, then every 30 s (the status line and the log say each step; r tries at once), to\n"
        "the same account; a refused login stops it. --no-reconnect leaves it to r.\n"
        "Configuration: [tui] refresh_ms (the most frequent redraw), debug_log (a file of your own\n"
        "for the diagnostic lines, else they are dropped while the screen is up); theme = \"dark\",\n"
        "\"light\" or \"mono\"; NO_COLOR turns colour off.\n"
        "Needs quillon-tui.so beside quillon-cli.\n\n";
    return out;
}

}  // namespace quillon::tui
