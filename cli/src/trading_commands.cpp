#include "trading_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "event_pump.h"
#include "order_answer.h"
#include "terminal.h"

namespace quillon::cli {

using front::CommandContext;
using front::kExitDone;
using front::kExitFailed;
using front::kExitNotConfirmed;
using front::connect_session;
using front::write_lines;
using front::start_events;
using front::pump_events;
using front::stdin_is_terminal;
using front::stderr_is_terminal;
using front::read_stdin_line;
using front::answered_order_id;

namespace {

// An order still working at the broker: not marked final, nor in a status of either broker's that ends
// an order (a cancel for it would only be refused).
bool is_pending(const Order& order) {
    if (order.finalStatus.value_or(false)) return false;
    static constexpr std::string_view kFinalStatuses[] = {"COMPLETED",    "CANCELED", "CANCELLED", "REJECTED",
                                                          "EXPIRED",      "FILLED",   "Filled",    "Cancelled",
                                                          "ApiCancelled", "Inactive"};
    const std::string status = order.status.value_or("");
    for (std::string_view final_status : kFinalStatuses)
        if (status == final_status) return false;
    return true;
}

const Order* find_pending_order(const AppState& state, const std::string& id) {
    for (const Order& order : state.orders) {
        if (!is_pending(order)) continue;
        if (order.orderId == id || order.orderChainId == id) return &order;
    }
    return nullptr;
}

std::vector<const Position*> positions_of(const AppState& state, const std::string& symbol) {
    std::vector<const Position*> found;
    for (const Position& position : state.positions)
        if (position.symbol == symbol && position.quantity.value_or(0) != 0) found.push_back(&position);
    return found;
}

const char* refusal_word(OrderIntent::Kind kind) {
    switch (kind) {
        case OrderIntent::Kind::Cancel: return "Cancel refused";
        case OrderIntent::Kind::Close: return "Close refused";
        default: return "Order refused";
    }
}

// What the command sends, worked out from the request and the account's picture; an error text
// (nothing was sent) when the order or position it names is not there.
struct Prepared {
    OrderIntent intent;
    std::string chain_id;       // cancel
    std::string position_code;  // close on a web terminal
};

std::variant<Prepared, std::string> prepare(const BrokerSession& session, const Account& account,
                                            const TradeRequest& request) {
    Prepared p;
    OrderIntent& intent = p.intent;
    intent.kind = request.kind;
    intent.account = account.id;
    intent.live = !account.is_paper();
    intent.time_in_force = request.time_in_force;
    switch (request.kind) {
        case OrderIntent::Kind::Buy:
        case OrderIntent::Kind::Sell:
            intent.symbol = request.symbol;
            intent.quantity = request.quantity;
            intent.side = request.kind == OrderIntent::Kind::Buy ? "BUY" : "SELL";
            intent.limit_price = request.limit_price;
            intent.stop_price = request.stop_price;
            intent.order_type = request.limit_price ? "LIMIT" : "MARKET";
            break;
        case OrderIntent::Kind::Cancel: {
            const Order* order = find_pending_order(session.state, request.order_id);
            if (!order)
                return fmt::format("no pending order {} on {} (see `quillon-cli orders`); nothing was sent",
                                   request.order_id, account.id);
            intent.order_id = request.order_id;
            intent.symbol = order->instrument.value_or("");
            p.chain_id = order->orderChainId.value_or(order->orderId.value_or(request.order_id));
            break;
        }
        case OrderIntent::Kind::Close: {
            const auto found = positions_of(session.state, request.symbol);
            if (found.empty())
                return fmt::format("no open position in {} on {} (see `quillon-cli positions`); nothing was sent",
                                   request.symbol, account.id);
            if (found.size() > 1)
                return fmt::format(
                    "{} has {} open positions on {}: close them one by one at the broker; nothing was sent",
                    request.symbol, found.size(), account.id);
            const Position& position = *found.front();
            const double size = *position.quantity;
            intent.symbol = request.symbol;
            intent.quantity = std::fabs(size);
            intent.side = size > 0 ? "SELL" : "BUY";
            intent.order_type = "MARKET";
            intent.time_in_force = "DAY";
            if (session.handle->broker_name() == "ibkr") {
                // TWS closes nothing by itself: the close is an opposite market order for the whole size.
                intent.close_by_order = true;
            } else {
                if (!position.positionKey || !position.positionKey->positionCode)
                    return fmt::format("the position in {} on {} has no position code to close it by; nothing was sent",
                                       request.symbol, account.id);
                p.position_code = *position.positionKey->positionCode;
            }
            break;
        }
    }
    return p;
}

Result<std::string> preview_request(BrokerHandle& handle, const Prepared& p) {
    const OrderIntent& i = p.intent;
    switch (i.kind) {
        case OrderIntent::Kind::Cancel: return handle.preview_cancel(i.account, p.chain_id);
        case OrderIntent::Kind::Close:
            if (!i.close_by_order) return handle.preview_close(p.position_code, i.symbol);
            break;
        default: break;
    }
    return handle.preview_order(i.symbol, i.side, i.quantity, i.order_type, i.limit_price, i.time_in_force,
                                std::nullopt, std::nullopt);
}

Result<std::string> send_request(BrokerHandle& handle, const Prepared& p) {
    const OrderIntent& i = p.intent;
    switch (i.kind) {
        case OrderIntent::Kind::Cancel: return handle.cancel_order(i.account, p.chain_id);
        case OrderIntent::Kind::Close:
            if (!i.close_by_order) return handle.close_position(p.position_code, i.symbol);
            break;
        default: break;
    }
    return handle.place_order(i.symbol, i.side, i.quantity, i.order_type, i.limit_price, i.time_in_force, std::nullopt,
                              std::nullopt);
}

// Statuses a web terminal reports while it has not decided on an order yet.
bool is_unsettled(std::string_view status) {
    return status.empty() || status == "PENDING" || status == "NEW" || status == "SENT" || status == "ACCEPTED" ||
           status == "RECEIVED" || status == "PLACING";
}

// Follows the order `order_id` on the session's push channel for at most `wait`: its first settled
// status, or none (no such status in time, or the stream ended).
std::optional<std::string> settled_status(BrokerSession& session, const std::string& order_id,
                                          std::chrono::milliseconds wait, std::ostream& err) {
    auto events = start_events(session, err);
    if (!events) return std::nullopt;
    std::optional<std::string> status;
    pump_events(*events, std::chrono::steady_clock::now() + wait, [&](BrokerEvent& event) {
        const auto* orders = std::get_if<BrokerEvent::Orders>(&event.payload);
        if (orders == nullptr) return true;
        for (const Order& order : orders->orders) {
            if (order.orderId != order_id && order.orderChainId != order_id) continue;
            if (!is_unsettled(order.status.value_or(""))) status = order.status;
        }
        return !status;
    });
    return status;
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

int confirm_sending(const std::string& question, const SendFlags& flags, std::ostream& err) {
    if (flags.yes) return kExitDone;
    if (!stdin_is_terminal() || !stderr_is_terminal()) {
        err << "refusing to send without confirmation: no terminal to ask on; add --yes to confirm (nothing was "
               "sent)\n";
        return kExitNotConfirmed;
    }
    err << question << " ";
    err.flush();
    const auto answer = read_stdin_line();
    if (answer && (lower_case(*answer) == "y" || lower_case(*answer) == "yes")) return kExitDone;
    if (!answer) err << "\n";
    err << "Not confirmed; nothing was sent.\n";
    return kExitNotConfirmed;
}

const Account* account_to_send_on(const BrokerSession& session, std::ostream& err) {
    if (session.state.current_account) return &*session.state.current_account;
    err << "no current account on this connection; nothing was sent\n";
    return nullptr;
}

int check_live(const Account& account, const SendFlags& flags, std::ostream& err) {
    if (account.is_paper() || flags.live) return kExitDone;
    err << fmt::format("{} is a LIVE account: add --live to trade on it; nothing was sent\n", account.id);
    return kExitNotConfirmed;
}

int run_trade(CommandContext& ctx, const TradeRequest& request, const SendFlags& flags,
              std::chrono::milliseconds outcome_wait) {
    if (request.stop_price) {
        ctx.err << kStopRefused << "\n";
        return kExitFailed;
    }
    auto session = connect_session(ctx);
    if (!session) return kExitFailed;
    const Account* account = account_to_send_on(*session, ctx.err);
    if (!account) return kExitFailed;
    auto prepared = prepare(*session, *account, request);
    if (const auto* refusal = std::get_if<std::string>(&prepared)) {
        ctx.err << *refusal << "\n";
        return kExitFailed;
    }
    const Prepared& p = std::get<Prepared>(prepared);
    if (int live = check_live(*account, flags, ctx.err); live != kExitDone) return live;

    if (flags.dry_run) {
        auto request_text = preview_request(*session->handle, p);
        if (!request_text) {
            ctx.err << fmt::format("Dry run failed: {}; nothing was sent\n", request_text.error().message());
            return kExitFailed;
        }
        const std::string shown =
            ctx.json ? order_json(doc_header(*session), p.intent, std::nullopt, *request_text)
                     : fmt::format("Dry run, nothing was sent. The request would be:\n{}\n", *request_text);
        return write_lines(ctx.out, shown) ? kExitDone : kExitFailed;
    }

    if (int confirmed = confirm_sending(confirmation_question(p.intent), flags, ctx.err); confirmed != kExitDone)
        return confirmed;

    // Sent once: an order, a cancel or a close is never repeated, whatever the answer.
    auto answer = send_request(*session->handle, p);
    // The answer comes before the adapter's lines about closing the connection.
    int status = kExitFailed;
    if (!answer) {
        ctx.err << fmt::format("{}: {}\n", refusal_word(p.intent.kind), answer.error().message());
    } else {
        // A web terminal answers an order or a close as soon as it takes it, and decides on it on the
        // push channel: the command waits a little for that decision, so that a rejection is one.
        std::optional<std::string> order_id, settled;
        if (session->handle->broker_name() == "dxtrade" && p.intent.kind != OrderIntent::Kind::Cancel)
            order_id = answered_order_id(*answer);
        if (order_id) settled = settled_status(*session, *order_id, outcome_wait, ctx.err);
        std::string shown;
        if (ctx.json) {
            shown = order_json(doc_header(*session), p.intent, *answer, std::nullopt, settled);
        } else {
            shown = (answer->empty() ? std::string("Sent; the broker's answer was empty") : *answer) + "\n";
            if (settled)
                shown += fmt::format("Order {}: {}\n", *order_id, *settled);
            else if (order_id)
                shown += fmt::format("Order {}: no decision from the broker within {} s; see `quillon-cli orders`\n",
                                     *order_id, std::chrono::duration<double>(outcome_wait).count());
        }
        const bool written = write_lines(ctx.out, shown);
        const bool rejected = settled && *settled == "REJECTED";
        if (rejected)
            ctx.err << fmt::format("{}: the broker rejected order {}\n", refusal_word(p.intent.kind), *order_id);
        if (written && !rejected) status = kExitDone;
    }
    ctx.err.flush();
    session->handle->disconnect();
    return status;
}

}  // namespace quillon::cli
