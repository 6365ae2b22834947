/*
 * Turns the fault switches of the command line into settings of the two simulated brokers.
 * add_fault() and add_http_status() each parse one argument into a CommandLineFaults.
 * add_tws_faults() then folds the result into the TWS scenario, while merged_dxtrade_faults()
 * joins it with the scenario file's DXtrade faults. From that merged set apply_web_faults() passes
 * on what the web terminal carries out itself, and shape_push() rewrites a push scenario for new
 * connections. No state is kept here, and the plain on/off faults are OR-ed, so a switch cannot
 * turn off one that the scenario file turned on.
 */
#include "tool/fault_switches.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "tws/tws_scenario_json.h"

namespace quillon::sim::tool {

namespace dx = quillon::sim::dxtrade;

// Printed in the help footer ahead of the scenario help, from which its closing blank line
// separates it. The names and defaults are written by hand and have to follow the branches of
// add_fault(), such as client id 2001 and 2 frames.
const char* const kFaultHelp =
    R"(FAULTS (for testing how a client copes; each applies to both sides where it makes sense)
  --fault refuse                the ports are bound but refuse connections
  --fault close-after-accounts  TWS closes after managedAccounts; the DXtrade push channel
                                drops after the ACCOUNTS message
  --fault silent                TWS never answers the handshake; the push channel never sends
  --fault malformed             TWS sends an undecodable openOrder after start-up; the push
                                channel sends a malformed frame before its snapshot
  --fault slow=MS               every TWS reply, DXtrade HTTP answer and snapshot message
                                waits MS
  --fault hang                  the ports accept connections and never answer (TWS: no
                                handshake reply; DXtrade: not even the terminal page)
  --fault hang=PATH             the DXtrade terminal never answers requests to PATH, e.g.
                                --fault hang=/api/accounts/switch (repeatable)
  --fault take-and-hang=PATH    the DXtrade terminal carries out requests to PATH (an order is
                                placed and pushed) and never answers them, e.g.
                                --fault take-and-hang=/api/orders/single (repeatable)
  --fault take-and-drop=PATH    the same, closing the connection instead of answering
  --fault expire-session[=N]    the DXtrade session expires after N REST calls (default 0: at
                                once, the login included): every later /api call is redirected
                                (302) to /login, which answers 200 with an HTML login page,
                                and the open push connections close (1008 "session
                                expired"), new ones refused (403); a login after that
                                starts a new session
  --fault frozen-push[=MS]      the DXtrade push channel goes half-open MS after its snapshot
                                (default 0): it sends nothing more and reads nothing (pings go
                                unanswered), the socket left open
  --fault slow-snapshot=MS      the DXtrade push channel sends the account list at once and
                                the rest of the snapshot MS later
  --fault duplicate-client-id[=ID]
                                TWS refuses startApi with this client id (default 2001) as
                                already in use (error 326)
  --fault flood-positions       TWS answers reqPositions with rows without pause and never
                                with positionEnd, until the client goes away
  --fault trickle-positions=MS  TWS answers reqPositions with one row every MS and never with
                                positionEnd
  --fault cut-positions         TWS answers reqPositions with one row, then closes the connection
  --fault cancel=ANSWER         how TWS answers the cancelOrder of a working order: cancelled
                                (orderStatus Cancelled and notice 202, the default),
                                pending_cancel (orderStatus PendingCancel and nothing more) or
                                silent (no answer; the order keeps working)
  --fault batch-frames          the DXtrade push channel sends the messages that go out together
                                (the snapshot, the pushes of one change) in one frame
  --fault split-frames[=N]      the push channel cuts every frame into N frames (default 2),
                                a message continuing in the next ones
  --fault heartbeats            the push channel sends a heartbeat message before every frame
  --fault tws-freeze-after=MS   MS after a connection's startApi TWS stops answering anything
                                (the socket stays open, requests are still logged)
  --fault tws-freeze-for=MS     a frozen TWS answers again after MS (default: never)
  --fault tws-restart-after=MS  TWS's daily restart MS after start: every connection closes and
                                the port refuses connections, then accepts them again
  --fault tws-restart-down=MS   how long the restarting TWS refuses connections (default 3000)
  --fault tws-notice=CODE@MS    TWS sends connectivity notice CODE (1100 lost, 1101 restored,
                                data lost, 1102 restored, data kept, 2110 broken, being
                                restored) to every connection MS after its startApi (repeatable)
  --fault tws-refuse-summary    TWS refuses every reqAccountSummary with error 322
  --http-status PATH=CODE       the DXtrade terminal answers every request to PATH with CODE,
                                e.g. --http-status /api/auth/login=503 (repeatable)

)";

// Returns nothing on success and the error text otherwise, in which case f is unchanged: each
// branch checks its value before storing it. Repeated calls build up one f, so sets and lists grow
// while single values keep the last one given.
std::optional<std::string> add_fault(const std::string& fault_text, CommandLineFaults& f) {
    // Only the first "=" separates, so "hang=/a=b" means the path "/a=b". Without any, substr(0,
    // npos) takes the whole text as the name.
    const auto eq = fault_text.find('=');
    const std::string name = fault_text.substr(0, eq);
    // An absent value and an empty one stay distinct: "frozen-push" gets its default, while
    // "frozen-push=" is refused as no number.
    const std::optional<std::string> value =
        eq == std::string::npos ? std::nullopt : std::optional(fault_text.substr(eq + 1));
    // The value as a number of at least `min`.
    auto number = [&](long min) -> std::optional<long> {
        // An absent value gives no number here, so branches with a default must supply it before
        // calling. The test for !value comes first because end is still null then. The empty text
        // is tested on its own, since strtol leaves end on the terminator for it, and "12x" fails
        // because end stops at the x.
        char* end = nullptr;
        long v = value ? std::strtol(value->c_str(), &end, 10) : -1;
        if (!value || value->empty() || *end || v < min) return std::nullopt;
        return v;
    };
    const std::string needs_number = "--fault " + name + " needs a number value";
    // A switch that takes no value matches only without one, so "refuse=1" falls through to the
    // unknown fault at the end. The order of the hang branches matters: the bare name is taken
    // first, which lets the next one dereference value without testing it.
    if (name == "refuse" && !value)
        f.refuse = true;
    else if (name == "close-after-accounts" && !value)
        f.close_after_accounts = true;
    else if (name == "silent" && !value)
        f.silent = true;
    else if (name == "malformed" && !value)
        f.malformed = true;
    else if (name == "slow" || name == "slow-snapshot") {
        const auto ms = number(0);
        if (!ms) return needs_number;
        (name == "slow" ? f.slow : f.slow_snapshot) = std::chrono::milliseconds(*ms);
    } else if (name == "hang" && !value)
        f.hang = true;
    else if (name == "hang" && value->starts_with("/"))
        f.hang_paths.insert(*value);
    else if (name == "hang")
        return "--fault hang=PATH needs a path starting with /";
    else if ((name == "take-and-hang" || name == "take-and-drop") && value && value->starts_with("/"))
        (name == "take-and-hang" ? f.take_and_hang_paths : f.take_and_drop_paths).insert(*value);
    else if (name == "take-and-hang" || name == "take-and-drop")
        return "--fault " + name + "=PATH needs a path starting with /";
    else if (name == "expire-session") {
        // The bare name means 0, which is a real setting (expired from the first call) and not
        // "off"; that is why the field is an optional.
        const auto calls = value ? number(0) : std::optional<long>(0);
        if (!calls) return needs_number;
        f.expire_session_after = static_cast<std::size_t>(*calls);
    } else if (name == "frozen-push") {
        const auto ms = value ? number(0) : std::optional<long>(0);
        if (!ms) return needs_number;
        f.frozen_push_after = std::chrono::milliseconds(*ms);
    } else if (name == "flood-positions" && !value)
        f.positions = tws::PositionsFault::Flood;
    else if (name == "cut-positions" && !value)
        f.positions = tws::PositionsFault::Cut;
    else if (name == "trickle-positions") {
        // Needs at least 1, as rows 0 ms apart would have no pause between them, which is what
        // flood-positions gives. The three positions faults share one field, so the last one on
        // the command line holds.
        const auto ms = number(1);
        if (!ms) return needs_number;
        f.positions = tws::PositionsFault::Trickle;
        f.positions_interval = std::chrono::milliseconds(*ms);
    } else if (name == "batch-frames" && !value)
        f.framing.batch = true;
    else if (name == "heartbeats" && !value)
        f.framing.heartbeats = true;
    else if (name == "split-frames") {
        // 1 is refused because one part per frame is no split at all; merged_dxtrade_faults()
        // likewise takes only values above 1.
        const auto parts = value ? number(2) : std::optional<long>(2);
        if (!parts) return "--fault split-frames needs a number of at least 2";
        f.framing.split = static_cast<std::size_t>(*parts);
    } else if (name == "cancel") {
        // Without a value this ends in the same error as an unknown word, since there is no
        // default to fall back on.
        const auto answer = value ? tws::cancel_answer_from_text(*value) : std::nullopt;
        if (!answer) return "--fault cancel needs cancelled, pending_cancel or silent";
        f.cancel_answer = answer;
    } else if (name == "duplicate-client-id") {
        // The ids go into a set, so repeating the switch makes several client ids count as taken.
        const auto id = value ? number(0) : std::optional<long>(2001);
        if (!id) return needs_number;
        f.taken_client_ids.insert(static_cast<int>(*id));
    } else if (name == "tws-freeze-after" || name == "tws-freeze-for" || name == "tws-restart-after" ||
               name == "tws-restart-down") {
        const auto ms = number(0);
        if (!ms) return needs_number;
        // The conditional picks among four fields of one type and so yields a reference, and the
        // assignment below writes into f itself. They are optionals, which keeps 0 ms apart from a
        // switch that was not given.
        auto& slot = name == "tws-freeze-after"    ? f.tws_freeze_after
                     : name == "tws-freeze-for"    ? f.tws_freeze_for
                     : name == "tws-restart-after" ? f.tws_restart_after
                                                   : f.tws_restart_down;
        slot = std::chrono::milliseconds(*ms);
    } else if (name == "tws-notice") {
        const auto at = value ? value->find('@') : std::string::npos;
        char* end = nullptr;
        const long code = at == std::string::npos ? 0 : std::strtol(value->c_str(), &end, 10);
        char* ms_end = nullptr;
        const long ms = at == std::string::npos ? -1 : std::strtol(value->c_str() + at + 1, &ms_end, 10);
        // Both numbers must fill their side of the "@". For "1100@500", at is 4, end stops at
        // index 4 and ms_end on the terminator. "1100x@500" fails because end stops at 4 while at
        // is 5, "@500" because at is 0, and "1100@" because ms_end has not moved. The missing "@"
        // is tested first, as the pointers are null in that case.
        if (at == std::string::npos || at == 0 || end != value->c_str() + at || code <= 0 || ms < 0 ||
            ms_end == value->c_str() + at + 1 || *ms_end)
            return "--fault tws-notice needs CODE@MS, e.g. 1100@500";
        f.tws_notices.push_back(tws::TwsTimedNotice{std::chrono::milliseconds(ms), static_cast<int>(code), {}});
    } else if (name == "tws-refuse-summary" && !value)
        f.tws_refuse_summary = true;
    else
        return "unknown fault \"" + fault_text + "\"";
    return std::nullopt;
}

// Splits at the first "=": "/api/auth/login=503" has it at index 15, which leaves the path before
// it and 503 after it. An empty code reads as 0 and fails the lower limit of 100. A path holding
// "=" itself cannot be given, because "/a=b=503" leaves "b=503", which is no number.
std::optional<std::string> add_http_status(const std::string& v, CommandLineFaults& faults) {
    const auto eq = v.find('=');
    char* end = nullptr;
    long code = eq == std::string::npos ? 0 : std::strtol(v.c_str() + eq + 1, &end, 10);
    if (eq == std::string::npos || v[0] != '/' || !end || *end || code < 100 || code > 599)
        return "--http-status needs PATH=CODE, e.g. /api/auth/login=503";
    // Assigned by path, so a later switch for the same path replaces the earlier one.
    faults.http_status[v.substr(0, eq)] = static_cast<int>(code);
    return std::nullopt;
}

// Lays the switches over a scenario that may already have faults of its own. It has to run before
// the scenario is handed to the server.
void add_tws_faults(const CommandLineFaults& faults, tws::TwsScenario& s) {
    s.faults.refuse_connections |= faults.refuse;
    s.faults.close_after_managed_accounts |= faults.close_after_accounts;
    // Two switches end in the same behaviour on this side: for TWS, silent and hang both mean that
    // the handshake gets no reply.
    s.faults.no_handshake_reply |= faults.silent || faults.hang;
    if (faults.malformed) s.faults.garbage = tws::GarbageMode::UndecodableAfterStart;
    if (faults.slow.count() > 0) s.faults.reply_delay = faults.slow;
    s.faults.taken_client_ids.insert(faults.taken_client_ids.begin(), faults.taken_client_ids.end());
    if (faults.cancel_answer) s.cancel_answer = *faults.cancel_answer;
    if (faults.tws_freeze_after) s.faults.freeze_after = faults.tws_freeze_after;
    // Copied only when given, so without the switch the scenario keeps its own value; the same
    // holds for restart_down below.
    if (faults.tws_freeze_for) s.faults.freeze_for = *faults.tws_freeze_for;
    if (faults.tws_restart_after) s.faults.restart_after = faults.tws_restart_after;
    if (faults.tws_restart_down) s.faults.restart_down = *faults.tws_restart_down;
    // Appended, so the notices of the scenario file are sent as well.
    s.connection_notices.insert(s.connection_notices.end(), faults.tws_notices.begin(), faults.tws_notices.end());
    // With no slot free, every summary request is one too many, so the refusal comes from the
    // ordinary limit and needs no flag of its own.
    if (faults.tws_refuse_summary) s.account_summary_slots = 0;
    // None says that no positions switch was given, and the scenario's own fault and interval then
    // stay.
    if (faults.positions != tws::PositionsFault::None) {
        s.faults.positions_fault = faults.positions;
        s.faults.positions_fault_interval = faults.positions_interval;
    }
}

// Takes the scenario file's faults by value as the base and returns them with the command line on
// top: flags are OR-ed, path sets united and single values replaced.
DxTradeFaults merged_dxtrade_faults(DxTradeFaults dx_faults, const CommandLineFaults& faults) {
    dx_faults.refuse |= faults.refuse;
    dx_faults.close_after_accounts |= faults.close_after_accounts;
    dx_faults.silent |= faults.silent;
    dx_faults.malformed |= faults.malformed;
    // 0 counts as not given here, so "--fault slow=0" does not cancel a delay set in the scenario
    // file.
    if (faults.slow.count() > 0) dx_faults.slow = faults.slow;
    dx_faults.hang |= faults.hang;
    dx_faults.hang_paths.insert(faults.hang_paths.begin(), faults.hang_paths.end());
    if (faults.slow_snapshot.count() > 0) dx_faults.slow_snapshot = faults.slow_snapshot;
    // Tested for presence and not for being above 0, because 0 calls is a meaningful limit; the
    // frozen push below is treated alike.
    if (faults.expire_session_after) dx_faults.expire_session_after = faults.expire_session_after;
    if (faults.frozen_push_after) dx_faults.frozen_push_after = faults.frozen_push_after;
    dx_faults.take_and_hang_paths.insert(faults.take_and_hang_paths.begin(), faults.take_and_hang_paths.end());
    dx_faults.take_and_drop_paths.insert(faults.take_and_drop_paths.begin(), faults.take_and_drop_paths.end());
    dx_faults.framing.batch |= faults.framing.batch;
    dx_faults.framing.heartbeats |= faults.framing.heartbeats;
    if (faults.framing.split > 1) dx_faults.framing.split = faults.framing.split;
    return dx_faults;
}

// Passes on only what the terminal does itself. The refused or hung port, the hung paths and the
// slow answers are dealt with in main, around the terminal.
void apply_web_faults(const DxTradeFaults& faults, dx::WebScenario& scenario) {
    if (faults.expire_session_after) scenario.session_expires_after = faults.expire_session_after;
    scenario.take_and_hang_paths.insert(faults.take_and_hang_paths.begin(), faults.take_and_hang_paths.end());
    scenario.take_and_drop_paths.insert(faults.take_and_drop_paths.begin(), faults.take_and_drop_paths.end());
    // Replaces the framing as a whole. It governs the pushes that follow a change, while
    // shape_push() applies the same framing to the snapshot.
    scenario.push_framing = faults.framing;
}

// The blocks below depend on their order, because they address steps by position. Each one works
// on the list the former left, and the framing comes last so that it covers every message added on
// the way.
dx::PushScenario shape_push(dx::PushScenario s, const DxTradeFaults& f) {
    // Starts from an empty scenario and returns at once, so the other push faults have no effect
    // together with this one. The handshake frame is turned off too, as it would be the first
    // thing sent.
    if (f.silent) {
        dx::PushScenario quiet;
        quiet.send_handshake_frame = false;
        quiet.silent();
        return quiet;
    }
    if (f.close_after_accounts && !s.steps.empty()) {
        s.steps.resize(1);  // the ACCOUNTS message
        // Follows the cut, which leaves just the first message, so that the drop is what comes
        // after it.
        s.drop();
    }
    // Has to precede the malformed frame, since begin() + 1 counts on ACCOUNTS being the first
    // step. With 500 ms, [ACCOUNTS, POSITIONS] becomes [ACCOUNTS, Wait 500, POSITIONS], and the
    // malformed frame then goes in front of all three.
    if (f.slow_snapshot.count() > 0 && !s.steps.empty())
        s.steps.insert(s.steps.begin() + 1, dx::push::Wait{f.slow_snapshot});  // after the ACCOUNTS message
    if (f.malformed)
        // A whole message that is no JSON (an envelope cut short): the stream goes on after it.
        s.steps.insert(
            s.steps.begin(),
            dx::push::SendText{dx::atmosphere_message(R"({"type":"ACCOUNTS","accountId":null,"body":{"availableAcc)")});
    if (f.frozen_push_after) {
        // With 0 ms no wait is added and the freeze directly follows the snapshot.
        if (f.frozen_push_after->count() > 0) s.wait(*f.frozen_push_after);
        s.freeze();
    }
    // Puts a wait before every step present by now, the waits of other faults included, so delays
    // add up. With 100 ms, [ACCOUNTS, POSITIONS] becomes [Wait 100, ACCOUNTS, Wait 100,
    // POSITIONS].
    if (f.slow.count() > 0) {
        std::vector<dx::PushStep> slowed;
        for (auto& step : s.steps) {
            slowed.push_back(dx::push::Wait{f.slow});
            slowed.push_back(std::move(step));
        }
        // The old steps were moved from in the loop, so the list has to be replaced before
        // anything reads it again.
        s.steps = std::move(slowed);
    }
    return dx::framed(std::move(s), f.framing);
}

}  // namespace quillon::sim::tool
