#include "ibkr/outcome_rules.h"

#include <variant>

#include <fmt/format.h>

#include "ibkr/tws/notice_codes.h"

namespace quillon::ibkr::detail {

namespace {

std::string error_text(const tws::ErrorNotice& n) { return fmt::format("TWS error {}: {}", n.code, n.message); }
std::string notice_text(const tws::ErrorNotice& n) { return fmt::format("TWS notice {}: {}", n.code, n.message); }
std::string status_text(const std::string& status) { return fmt::format("TWS reported the order as {}", status); }

bool is_final_status(const std::string& status) {
    return status == "Inactive" || status == "Cancelled" || status == "ApiCancelled";
}

}  // namespace

bool is_working_status(const std::string& status) {
    return status == "PreSubmitted" || status == "Submitted" || status == "PendingSubmit" || status == "ApiPending" ||
           status == "Filled";
}

bool PlacementRules::take(const tws::OrderUpdate& update) {
    if (settled()) return true;
    if (const auto* notice = std::get_if<tws::ErrorNotice>(&update)) {
        if (notice->id != order_id_) return false;
        if (tws::is_order_refusal(notice->code)) {
            kind_ = OrderOutcome::Kind::Refused;
            said_ = error_text(*notice);
            return true;
        }
        // A warning, or a code whose meaning we do not know: it refuses nothing, settles nothing.
        warnings_.push_back(notice_text(*notice));
        said_ = tws::is_order_warning(notice->code) ? notice_text(*notice) : error_text(*notice);
        return false;
    }
    // Order ids are counted per API client: a status of another client's order of the same id is
    // not about ours.
    if (const auto* s = std::get_if<tws::OrderStatus>(&update); s && s->order_id == order_id_) {
        if (s->client_id != client_id_) return false;
        return take_status(s->status, s->filled);
    }
    if (const auto* o = std::get_if<tws::OpenOrder>(&update); o && o->order_id == order_id_) {
        if (o->order.client_id != client_id_ || o->state.status.empty()) return false;
        return take_status(o->state.status, 0);
    }
    return false;
}

bool PlacementRules::take_status(const std::string& status, double filled) {
    status_ = status;
    if (is_working_status(status) || filled > 0) {
        // An order cancelled after part of it traded (an IOC order, say) was placed.
        kind_ = OrderOutcome::Kind::Placed;
        return true;
    }
    if (is_final_status(status)) {
        kind_ = OrderOutcome::Kind::Refused;
        // What TWS said before the final status is the reason, when it said anything.
        said_ = said_.empty() ? status_text(status) : status_text(status) + " after " + said_;
        return true;
    }
    said_ = status_text(status);  // e.g. PendingCancel: nothing known yet
    return false;
}

void PlacementRules::decide(OrderOutcome& outcome) const {
    outcome.kind = kind_;
    outcome.status = status_;
    outcome.warnings = warnings_;
    outcome.broker_text = kind_ == OrderOutcome::Kind::Placed ? std::string() : said_;
}

bool CancelRules::take(const tws::OrderUpdate& update) {
    if (settled()) return true;
    if (const auto* notice = std::get_if<tws::ErrorNotice>(&update)) {
        if (notice->id != order_id_) return false;
        if (notice->code == tws::kOrderCanceled) {
            kind_ = OrderOutcome::Kind::Cancelled;
            return true;
        }
        if (tws::is_cancel_refusal(notice->code)) {
            kind_ = OrderOutcome::Kind::Refused;
            said_ = error_text(*notice);
            return true;
        }
        warnings_.push_back(notice_text(*notice));
        said_ = error_text(*notice);
        return false;
    }
    if (const auto* s = std::get_if<tws::OrderStatus>(&update); s && s->order_id == order_id_) {
        status_ = s->status;
        if (s->status == "Cancelled" || s->status == "ApiCancelled") {
            kind_ = OrderOutcome::Kind::Cancelled;
            return true;
        }
        // PendingCancel: TWS has asked the exchange, which has not confirmed.
        said_ = status_text(s->status);
    }
    return false;
}

void CancelRules::decide(OrderOutcome& outcome) const {
    outcome.kind = kind_;
    outcome.status = status_;
    outcome.warnings = warnings_;
    outcome.broker_text = kind_ == OrderOutcome::Kind::Cancelled ? std::string() : said_;
}

}  // namespace quillon::ibkr::detail
