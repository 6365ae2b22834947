/*
 * Turns one trade request into at most one message to the broker and an exit status. run_trade
 * drives it: connect, find the account, let prepare build a ticket or a refusal text, pass the
 * live check, then either preview the ticket or confirm and send it. Where the broker decides on
 * its push channel, follow_outcome replaces the first answer with the settled one. Refusals met
 * before sending say that nothing was sent, and the exit codes separate a failure, a missing
 * confirmation and an unknown outcome.
 */
#include "trading_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "close_plan.h"
#include "event_pump.h"
#include "outcome_text.h"
#include "shown_text.h"
#include "terminal.h"

namespace quillon::cli {

namespace {

// An order still working at the broker: not marked final, nor in a status that ends an order
// (a cancel for it would only be refused).
bool is_pending(const BrokerCapabilities& caps, const Order& order) {
    // A final mark outweighs the status text. An absent mark counts as not final, and an absent
    // status is judged as an empty text.
    if (order.finalStatus.value_or(false)) return false;
    return is_open_phase(order_phase(caps, order.status.value_or("")));
}

// Returns a pointer into session.state.orders, or null when no pending order matches. It holds as
// long as that list is not changed, so use it before events are applied to the state. The first
// match in list order wins.
const Order* find_pending_order(const BrokerSession& session, const std::string& id) {
    const BrokerCapabilities caps = session.handle->capabilities();
    for (const Order& order : session.state.orders) {
        if (!is_pending(caps, order)) continue;
        // Both ids are accepted because the orders table shows orderChainId when an order has no
        // orderId. An absent id equals no text, not even an empty one.
        if (order.orderId == id || order.orderChainId == id) return &order;
    }
    return nullptr;
}

// Why a close cannot be sent, in the command line's words.
std::string close_refusal_text(const front::CloseRefusal& refusal, const std::string& symbol_given,
                               const std::string& account_id) {
    const std::string symbol = shown_text(symbol_given, kShownNameCells);
    const std::string account = shown_text(account_id, kShownNameCells);
    switch (refusal.reason) {
        case front::CloseRefusal::Reason::NoPosition:
            return fmt::format("no open position in {} on {} (see `quillon-cli positions`); nothing was sent", symbol,
                               account);
        case front::CloseRefusal::Reason::SeveralPositions:
            return fmt::format("{} has {} open positions on {}: close them one by one at the broker; nothing was sent",
                               symbol, refusal.positions, account);
        case front::CloseRefusal::Reason::NoPositionCode:
            return fmt::format("the position in {} on {} has no position code to close it by; nothing was sent", symbol,
                               account);
    }
    // Reached when the reason is none of the cases above.
    return {};
}

// What the command sends, worked out from the request and the account's picture; an error text
// (nothing was sent) when the order or position it names is not there.
std::variant<front::OrderTicket, std::string> prepare(const BrokerSession& session, const Account& account,
                                                      const TradeRequest& request) {
    // The account id and the live mark are set for all kinds of request; the switch adds the part
    // that differs. A refusal returns from inside the switch, so a half-filled ticket never leaves
    // this function.
    front::OrderTicket ticket;
    ticket.account = account.id;
    ticket.live = !account.is_paper();
    switch (request.kind) {
        case TradeRequest::Kind::Buy:
        case TradeRequest::Kind::Sell: {
            front::PlaceOrder order;
            order.symbol = request.symbol;
            order.quantity = request.quantity;
            order.side = request.kind == TradeRequest::Kind::Buy ? "BUY" : "SELL";
            order.limit_price = request.limit_price;
            order.stop_price = request.stop_price;
            // The limit price alone decides the type: a buy with limit 101.5 becomes LIMIT, one
            // without becomes MARKET. A stop price plays no part, as run_trade turns such requests
            // away before connecting.
            order.order_type = request.limit_price ? "LIMIT" : "MARKET";
            order.time_in_force = request.time_in_force;
            order.exchange = request.exchange;
            order.currency = request.currency;
            // Comes after the type and the user's own time in force are set, since the default
            // depends on the order type.
            front::apply_default_time_in_force(order, session.handle->capabilities());
            ticket.request = std::move(order);
            break;
        }
        case TradeRequest::Kind::Cancel: {
            const Order* order = find_pending_order(session, request.order_id);
            if (!order)
                return fmt::format("no pending order {} on {} (see `quillon-cli orders`); nothing was sent",
                                   shown_text(request.order_id, kShownNameCells),
                                   shown_text(account.id, kShownNameCells));
            // The ticket keeps the order found as well as the id the user typed, which may be
            // either of the order's two ids.
            ticket.request = front::CancelOrder{*order, request.order_id};
            break;
        }
        case TradeRequest::Kind::Close: {
            // The plan is either a refusal or the close itself, so once the refusal is ruled out
            // the std::get below cannot throw.
            auto plan = front::close_plan(session.handle->capabilities(), session.state.positions, request.symbol);
            if (const auto* refusal = std::get_if<front::CloseRefusal>(&plan))
                return close_refusal_text(*refusal, request.symbol, account.id);
            ticket.request = std::get<front::ClosePosition>(std::move(plan));
            break;
        }
    }
    return ticket;
}

// Follows the order of `outcome` on the session's push channel for at most `wait`: the outcome
// its first settled status gives, or `outcome` as it was (no such status in time, or the stream
// ended).
OrderOutcome follow_outcome(BrokerSession& session, OrderOutcome outcome, std::chrono::milliseconds wait,
                            std::ostream& err) {
    // The stream is started after the order was sent. If it cannot start, the broker's first
    // answer stands, because the order is out either way.
    auto events = front::start_events(session, err);
    if (!events) return outcome;
    const BrokerCapabilities caps = session.handle->capabilities();
    // A copy, because the callback overwrites `outcome`. Updates are compared with what the broker
    // first answered, not with an earlier update.
    const OrderOutcome answered = outcome;
    bool settled = false;
    // The callback returns true to keep reading and false to stop. Events without orders just keep
    // the pump going until the deadline.
    front::pump_events(*events, std::chrono::steady_clock::now() + wait, [&](BrokerEvent& event) {
        const auto* orders = orders_in(event);
        if (orders == nullptr) return true;
        for (const Order& order : *orders) {
            // Needs an outcome that has an order id, which run_trade checks before the call: two
            // absent ids compare equal, so without one an order lacking an id would match.
            if (order.orderId != answered.order_id && order.orderChainId != answered.order_id) continue;
            OrderOutcome next = front::settle_outcome(answered, caps, order);
            // An update that repeats the answered status and kind settles nothing, and the wait
            // goes on. If the answer was Placed and the update gives Refused, the kind differs, so
            // the new outcome is taken and the pump stops after this event.
            if (next.status != answered.status || next.kind != answered.kind) {
                outcome = std::move(next);
                settled = true;
            }
        }
        return !settled;
    });
    return outcome;
}

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

int confirm_sending(const std::string& question, const SendFlags& flags, std::ostream& err) {
    if (flags.yes) return front::kExitDone;
    // Both ends are checked since the question goes to standard error and the answer comes from
    // standard input. Standard output may be redirected and the question is still asked.
    if (!front::stdin_is_terminal() || !front::stderr_is_terminal()) {
        err << "refusing to send without confirmation: no terminal to ask on; add --yes to confirm (nothing was "
               "sent)\n";
        return front::kExitNotConfirmed;
    }
    err << question << " ";
    err.flush();
    const auto answer = front::read_stdin_line();
    if (answer && (lower_case(*answer) == "y" || lower_case(*answer) == "yes")) return front::kExitDone;
    // No answer means the input ended without a line, so the cursor still stands behind the
    // question; the line break puts the next message on its own line.
    if (!answer) err << "\n";
    err << "Not confirmed; nothing was sent.\n";
    return front::kExitNotConfirmed;
}

// The pointer leads into session.state, so the session must outlive its use and current_account
// must not be replaced meanwhile.
const Account* account_to_send_on(const BrokerSession& session, std::ostream& err) {
    if (session.state.current_account) return &*session.state.current_account;
    err << "no current account on this connection; nothing was sent\n";
    return nullptr;
}

int check_live(const Account& account, const SendFlags& flags, std::ostream& err) {
    if (account.is_paper() || flags.live) return front::kExitDone;
    err << fmt::format("{} is a LIVE account: add --live to trade on it; nothing was sent\n",
                       shown_text(account.id, kShownNameCells));
    return front::kExitNotConfirmed;
}

int run_trade(front::CommandContext& ctx, const TradeRequest& request, const SendFlags& flags,
              std::chrono::milliseconds outcome_wait) {
    // Refused before connecting, so this answer needs no broker.
    if (request.stop_price) {
        ctx.err << kStopRefused << "\n";
        return front::kExitFailed;
    }
    auto session = front::connect_session(ctx);
    if (!session) return front::kExitFailed;
    const Account* account = account_to_send_on(*session, ctx.err);
    if (!account) return front::kExitFailed;
    auto prepared = prepare(*session, *account, request);
    if (const auto* refusal = std::get_if<std::string>(&prepared)) {
        ctx.err << *refusal << "\n";
        return front::kExitFailed;
    }
    const front::OrderTicket& ticket = std::get<front::OrderTicket>(prepared);
    // Stands before the dry run, so previewing a trade on a live account needs --live too.
    if (int live = check_live(*account, flags, ctx.err); live != front::kExitDone) return live;

    const BrokerCapabilities caps = session->handle->capabilities();
    const bool close_by_order = caps.position_close == BrokerCapabilities::PositionClose::ByOppositeOrder;
    if (flags.dry_run) {
        // The preview takes the same ticket that would be sent, so the text shown belongs to this
        // very request. With --json the document carries the request text and no outcome; after a
        // real send it is the other way round.
        auto request_text = preview_ticket(*session->handle, ticket);
        if (!request_text) {
            ctx.err << fmt::format("Dry run failed: {}; nothing was sent\n",
                                   shown_text(request_text.error().message(), kShownBodyCells));
            return front::kExitFailed;
        }
        const std::string shown =
            ctx.json ? order_json(doc_header(*session), ticket, close_by_order, std::nullopt, *request_text)
                     : fmt::format("Dry run, nothing was sent. The request would be:\n{}\n",
                                   // The request the adapter wrote: a request line, then its body. Its
                                   // symbol and contract fields may come from the broker.
                                   shown_lines(*request_text));
        return front::write_lines(ctx.out, shown) ? front::kExitDone : front::kExitFailed;
    }

    // Asked after the dry run has returned, so a preview never prompts. The question is built from
    // the finished ticket and not from the raw request.
    if (int confirmed = confirm_sending(confirmation_question(ticket), flags, ctx.err); confirmed != front::kExitDone)
        return confirmed;

    // Sent once: an order, a cancel or a close is never repeated, whatever the answer.
    auto sent = send_ticket(*session->handle, ticket);
    // Starts as failed, and the cases below change it on purpose; a refused order and a send error
    // keep this value.
    int status = front::kExitFailed;
    if (!sent) {
        ctx.err << fmt::format("{}: {}; nothing was sent\n", front::not_sent_word(ticket),
                               shown_text(sent.error().message(), kShownBodyCells));
    } else {
        OrderOutcome outcome = std::move(*sent);
        // A web terminal answers an order or a close as soon as it takes it, and decides on it on the
        // push channel: the command waits a little for that decision, so that a rejection is one.
        if (caps.order_outcome_on_stream && outcome.kind == OrderOutcome::Kind::Placed && outcome.order_id)
            outcome = follow_outcome(*session, std::move(outcome), outcome_wait, ctx.err);
        for (const std::string& warning : outcome.warnings) ctx.err << front::warning_line(warning) << "\n";
        const std::string line = front::outcome_line(ticket, outcome);
        bool written = true;
        if (ctx.json)
            written = front::write_lines(
                ctx.out, order_json(doc_header(*session), ticket, close_by_order, outcome, std::nullopt));
        switch (outcome.kind) {
            case OrderOutcome::Kind::Placed:
            case OrderOutcome::Kind::Cancelled:
                if (!ctx.json) written = front::write_lines(ctx.out, line + "\n");
                // A placed or cancelled order whose result could not be written still exits as
                // failed, so this status alone does not prove that the broker did nothing.
                if (written) status = front::kExitDone;
                break;
            case OrderOutcome::Kind::Refused: ctx.err << line << "\n"; break;
            case OrderOutcome::Kind::NotConfirmed:
                ctx.err << line << "\n";
                // Has its own exit code so that a script can tell an unknown outcome from a
                // refusal and look at the orders before sending again.
                status = front::kExitOutcomeUnknown;
                break;
        }
    }
    ctx.err.flush();
    session->handle->disconnect();
    return status;
}

}  // namespace quillon::cli
