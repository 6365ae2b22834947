#include "dxtrade/order_answer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "internal/json_text.h"
#include "text.h"

namespace quillon::dxtrade {

namespace {

// The statuses a 2xx answer carries when the terminal took the request (none is also taken).
constexpr std::array<std::string_view, 11> kTakenOrder{"ACCEPTED", "WORKING",          "PLACED", "NEW",
                                                       "PENDING",  "RECEIVED",         "SENT",   "COMPLETED",
                                                       "FILLED",   "PARTIALLY_FILLED", "CLOSING"};
constexpr std::array<std::string_view, 6> kTakenCancel{"CANCELLING", "CANCELING",      "CANCELED",
                                                       "CANCELLED",  "PENDING_CANCEL", "ACCEPTED"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A member as text: a string as it is, an integer in decimal; empty otherwise.
std::string text_of(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return {};
}

// Why the terminal rejected an order, where its documents put it.
std::string reason_of(const nlohmann::json& doc) {
    for (const char* key : {"statusDescription", "rejectReason", "description", "message"}) {
        if (std::string text = text_of(doc, key); !text.empty()) return text;
        if (const auto it = doc.find(key); it != doc.end() && it->is_object()) {
            if (std::string text = text_of(*it, "key"); !text.empty()) return text;
        }
    }
    return "rejected";
}

}  // namespace

std::string answer_line(std::string_view body) {
    const std::string masked = shown_body(body);
    std::string line;
    for (char c : masked) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (blank && (line.empty() || line.back() == ' ')) continue;
        line.push_back(blank ? ' ' : c);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const std::string_view kept = first_chars_by_lead_bytes(line, kShownAnswerLimit);
    return kept.size() < line.size() ? std::string(kept) + "..." : line;
}

Result<OrderOutcome> order_outcome(OrderAction action, const HttpResult& answer, std::string sent) {
    OrderOutcome outcome;
    outcome.sent = std::move(sent);
    outcome.kind = OrderOutcome::Kind::NotConfirmed;
    if (!answer.ok()) {
        const HttpFailure& failure = answer.failure();
        if (!failure.may_have_arrived) return http_error(failure);
        const long status = failure.response ? failure.response->status : 0;
        if (status >= 400 && status < 500) {
            outcome.kind = OrderOutcome::Kind::Refused;
            outcome.broker_text = fmt::format("HTTP {}: {}", status, answer_line(failure.response->text_or_empty()));
        } else {
            outcome.broker_text = http_error(failure).message();
        }
        return outcome;
    }

    const HttpResponse& response = answer.response();
    auto body = response.text();
    if (!body) {
        outcome.broker_text = fmt::format("the answer could not be read: {}", body.error().message());
        return outcome;
    }
    const auto parsed = parse_json(*body);
    const nlohmann::json doc = parsed && parsed->is_object() ? *parsed : nlohmann::json::object();
    outcome.status = text_of(doc, "status");
    outcome.order_id = text_of(doc, "orderId");
    if (outcome.order_id->empty()) outcome.order_id = text_of(doc, "orderChainId");
    if (outcome.order_id->empty()) outcome.order_id.reset();

    if (outcome.status == "REJECTED") {
        outcome.kind = OrderOutcome::Kind::Refused;
        outcome.broker_text = reason_of(doc);
    } else if (action == OrderAction::Cancel) {
        if (outcome.status.empty() || among(kTakenCancel, outcome.status))
            outcome.kind = OrderOutcome::Kind::Cancelled;
        else
            outcome.broker_text = fmt::format("HTTP {}: {}", response.status, answer_line(*body));
    } else if (outcome.order_id && (outcome.status.empty() || among(kTakenOrder, outcome.status))) {
        outcome.kind = OrderOutcome::Kind::Placed;
    } else {
        // Taken perhaps, but the answer names no order it took: only the orders list can tell.
        outcome.broker_text = fmt::format("HTTP {}: {}", response.status, answer_line(*body));
    }
    return outcome;
}

}  // namespace quillon::dxtrade
