/*
 * Runs the one-shot lookups and the short-locate commands, each over its own broker session.
 * Search and info ask once and print the answer, while quote and locate also pump the event stream
 * until a callback returns false, the time is up or the user stops. In those callbacks an event
 * updates the session state before anything is printed from it. Locate passes the account, live
 * and confirmation checks before it sends, and notes the locates already known so that it can
 * recognize its own.
 */
#include "lookup_commands.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "event_pump.h"
#include "output.h"
#include "shown_text.h"
#include "terminal.h"

namespace quillon::cli {

namespace {

// The steady clock keeps the deadline unaffected by changes to the wall clock. Going through a
// duration of double keeps fractions: 0.5 gives a deadline half a second away.
std::chrono::steady_clock::time_point seconds_from_now(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// The g format drops trailing zeros, so 10.0 reads "10" and 2.5 reads "2.5".
std::string seconds_text(double seconds) { return fmt::format("{:g}", seconds); }

// Quoted is left out on purpose: a quote still waits to be accepted or declined, and run_locate
// decides by action whether it ends the wait.
bool is_final(ShortLocateStatus status) {
    return status == ShortLocateStatus::Accepted || status == ShortLocateStatus::Declined ||
           status == ShortLocateStatus::Expired || status == ShortLocateStatus::Failed;
}

std::string locate_question(const LocateRequest& request, const Account& account) {
    const char* kind = account.is_paper() ? "Paper" : "LIVE";
    const std::string id = shown_text(account.id, kShownNameCells);
    const std::string locate = shown_text(request.locate_id, kShownNameCells);
    switch (request.action) {
        case LocateRequest::Action::Request:
            return fmt::format("Request a short locate for {} {} on {} ({})? [y/N]", request.quantity,
                               shown_text(request.symbol, kShownNameCells), id, kind);
        case LocateRequest::Action::Accept:
            return fmt::format("Accept short locate {} on {} ({})? [y/N]", locate, id, kind);
        case LocateRequest::Action::Decline:
            return fmt::format("Decline short locate {} on {} ({})? [y/N]", locate, id, kind);
    }
    // Reached only for a value outside the enumeration, since each action returns above.
    return {};
}

// Whether the locate ended as the command meant: quoted or accepted for a request, accepted or declined
// as asked.
bool ended_as_meant(LocateRequest::Action action, ShortLocateStatus status) {
    switch (action) {
        case LocateRequest::Action::Request:
            return status == ShortLocateStatus::Quoted || status == ShortLocateStatus::Accepted;
        case LocateRequest::Action::Accept: return status == ShortLocateStatus::Accepted;
        case LocateRequest::Action::Decline: return status == ShortLocateStatus::Declined;
    }
    return false;
}

}  // namespace

int run_search(front::CommandContext& ctx, const std::string& text) {
    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    auto found = session->handle->search_symbol(text);
    if (!found) {
        ctx.err << "Search failed: " << shown_text(found.error().message(), kShownBodyCells) << "\n";
        return front::kExitFailed;
    }
    const std::string shown = ctx.json ? search_json(doc_header(*session), text, *found) : search_text(*found);
    // A result that could not be written makes the command fail, even though the search itself
    // succeeded.
    return front::write_lines(ctx.out, shown) ? front::kExitDone : front::kExitFailed;
}

int run_info(front::CommandContext& ctx, const std::string& symbol) {
    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    auto instrument = session->handle->get_instrument_info(symbol);
    if (!instrument) {
        ctx.err << "Instrument lookup failed: " << shown_text(instrument.error().message(), kShownBodyCells) << "\n";
        return front::kExitFailed;
    }
    const std::string shown =
        ctx.json ? instrument_json(doc_header(*session), *instrument) : instrument_text(*instrument);
    return front::write_lines(ctx.out, shown) ? front::kExitDone : front::kExitFailed;
}

int run_quote(front::CommandContext& ctx, const std::string& symbol, std::optional<double> for_seconds) {
    // Refused before connecting, so no session is opened for a request the adapter cannot serve.
    if (ctx.config.broker.broker_type == BrokerType::Ibkr) {
        ctx.err << kQuoteNotSupportedIbkr << "\n";
        return front::kExitFailed;
    }
    front::catch_stop_signals();
    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    if (auto subscribed = session->handle->subscribe_quotes({symbol}); !subscribed) {
        ctx.err << "Quote subscription failed: " << shown_text(subscribed.error().message(), kShownBodyCells) << "\n";
        return front::kExitFailed;
    }
    auto events = front::start_events(*session, ctx.err);
    if (!events) return front::kExitFailed;

    // Without a given time this is the longest wait for the first quote; with one it is how long
    // quotes are printed.
    const double wait = for_seconds.value_or(kFirstQuoteWaitSeconds);
    std::size_t shown = 0;
    bool written = true;
    const front::PumpEnd end = front::pump_events(*events, seconds_from_now(wait), [&](BrokerEvent& event) {
        // The comparison is exact, case included: a quote for "ABC" does not count for a requested
        // "abc". Other events still reach the state but print nothing.
        const bool ours =
            event.is<BrokerEvent::PriceUpdate>() && event.as<BrokerEvent::PriceUpdate>().quote.symbol == symbol;
        session->state.apply(event);
        if (!ours) return true;
        // The merged picture: an update leaves out the fields that did not change.
        const auto merged = session->state.quotes.find(symbol);
        // Falls back to the event's own quote when the state holds none for the symbol.
        const PriceQuote& quote =
            merged != session->state.quotes.end() ? merged->second : event.as<BrokerEvent::PriceUpdate>().quote;
        written = front::write_lines(ctx.out, ctx.json ? quote_json(doc_header(*session), quote) : quote_text(quote));
        ++shown;
        // True keeps the pump running. Without a given time the first quote ends it, and a failed
        // write ends it in both cases.
        return written && for_seconds.has_value();
    });
    session->handle->disconnect();
    if (front::say_stream_failure(end, written, "quotes", ctx.err)) return front::kExitFailed;
    // Quotes that never came are a failure, but not when the user stopped the wait. With no time
    // given, the message says "within 10 s".
    if (shown == 0 && end != front::PumpEnd::Stopped) {
        ctx.err << fmt::format("no quote for {} within {} s\n", shown_text(symbol, kShownNameCells),
                               seconds_text(wait));
        return front::kExitFailed;
    }
    return front::kExitDone;
}

int run_locate(front::CommandContext& ctx, const LocateRequest& request, const SendFlags& flags) {
    if (flags.dry_run) {
        ctx.err << "dry run not available for locate (nothing was sent)\n";
        return front::kExitFailed;
    }
    front::catch_stop_signals();
    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    const Account* account = account_to_send_on(*session, ctx.err);
    if (!account) return front::kExitFailed;
    // Both checks return kExitDone to mean "go on"; any other value is the exit status of the
    // whole command.
    if (int live = check_live(*account, flags, ctx.err); live != front::kExitDone) return live;
    if (int confirmed = confirm_sending(locate_question(request, *account), flags, ctx.err);
        confirmed != front::kExitDone)
        return confirmed;

    // The requests known before this one: a new request is the first update of the symbol with another id.
    std::set<std::string> known;
    // Taken before sending: collected afterwards, the set could already hold the new locate, which
    // would then never be recognized as ours.
    for (const ShortLocateRequest& locate : session->state.short_locates) known.insert(locate.id);

    // Sent once, whatever the answer.
    Result<void> sent = [&]() -> Result<void> {
        switch (request.action) {
            case LocateRequest::Action::Request:
                return session->handle->request_short_locate(request.symbol, request.quantity);
            case LocateRequest::Action::Accept: return session->handle->accept_short_locate(request.locate_id);
            case LocateRequest::Action::Decline: return session->handle->decline_short_locate(request.locate_id);
        }
        return {};
    }();
    if (!sent) {
        session->handle->disconnect();
        ctx.err << "Locate refused: " << shown_text(sent.error().message(), kShownBodyCells) << "\n";
        return front::kExitFailed;
    }

    auto events = front::start_events(*session, ctx.err);
    if (!events) return front::kExitFailed;
    std::optional<std::string> followed;
    // Accept and decline name their locate, while a new request learns its id from the stream.
    if (request.action != LocateRequest::Action::Request) followed = request.locate_id;
    std::optional<ShortLocateStatus> last;
    bool written = true;
    const front::PumpEnd end =
        front::pump_events(*events, seconds_from_now(request.for_seconds), [&](BrokerEvent& event) {
            session->state.apply(event);
            if (!event.is<BrokerEvent::ShortLocateUpdate>()) return true;
            const ShortLocateRequest& update = event.as<BrokerEvent::ShortLocateUpdate>().request;
            // With "7" known, an update for the symbol with id "7" is passed over and a later one
            // with "8" is adopted. From then on the id stays fixed.
            if (!followed && update.symbol == request.symbol && !known.contains(update.id)) followed = update.id;
            // An empty `followed` equals no id, so updates are skipped until a locate has been
            // adopted.
            if (update.id != followed) return true;
            last = update.status;
            written =
                front::write_lines(ctx.out, ctx.json ? locate_json(doc_header(*session), update) : locate_text(update));
            if (!written) return false;
            if (is_final(update.status)) return false;
            // A quote answers a request and ends the wait. For accept and decline it is an
            // intermediate state, so it is printed and following continues.
            return !(request.action == LocateRequest::Action::Request && update.status == ShortLocateStatus::Quoted);
        });
    session->handle->disconnect();
    if (front::say_stream_failure(end, written, "locate updates", ctx.err)) return front::kExitFailed;
    // A stop by the user is a normal end whatever status was seen last, so this comes before the
    // checks for a missing answer.
    if (end == front::PumpEnd::Stopped) return front::kExitDone;
    // The id of the request followed is the broker's.
    const std::string followed_id = followed ? shown_text(*followed, kShownNameCells) : std::string();
    // Time running out fails even when updates were seen: an accept whose last update was Quoted
    // reports that status here.
    if (!last || (end == front::PumpEnd::TimeUp)) {
        ctx.err << fmt::format("no {} answer for the short locate{} within {} s (last status: {})\n",
                               request.action == LocateRequest::Action::Request ? "quote or final" : "final",
                               followed ? " " + followed_id : "", seconds_text(request.for_seconds),
                               last ? to_string(*last) : "none seen");
        return front::kExitFailed;
    }
    if (*last == ShortLocateStatus::Quoted)
        ctx.err << fmt::format(
            "Accept it with `quillon-cli locate accept {0}` or decline it with `quillon-cli locate "
            "decline {0}`.\n",
            followed_id);
    // The final status alone is not enough: a decline that ends Accepted fails, while a request
    // that ends Quoted succeeds.
    if (!ended_as_meant(request.action, *last)) {
        ctx.err << fmt::format("short locate {} ended {}\n", followed_id, to_string(*last));
        return front::kExitFailed;
    }
    return front::kExitDone;
}

}  // namespace quillon::cli
