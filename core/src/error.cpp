/*
 * Builds the one error kind that carries more than a text, and renders an error as its display
 * line by putting the fixed wording of its kind around the stored payload.
 */
#include "error.h"

#include <fmt/format.h>

#include "internal/debug_format.h"

namespace quillon {

Error Error::live_account_guard(std::string account, std::optional<bool> paper_money,
                                std::vector<std::string> paper_accounts) {
    // The account id takes the message slot, so message() yields the bare id and the sentence
    // around it exists only in to_string().
    Error e(Kind::LiveAccountGuard, std::move(account));
    e.paper_money_ = paper_money;
    e.paper_accounts_ = std::move(paper_accounts);
    return e;
}

std::string Error::to_string() const {
    switch (kind_) {
        case Kind::Config: return "config error: " + message_;
        case Kind::Login: return "login failed: " + message_;
        case Kind::Http: return "HTTP error: " + message_;
        case Kind::WebSocket: return "WebSocket error: " + message_;
        case Kind::Json: return "JSON error: " + message_;
        case Kind::Io: return "IO error: " + message_;
        case Kind::LiveAccountGuard:
            return fmt::format(
                "live account guard: account {} is not a paper account (paperMoney={}). "
                "Set allow_live = true to trade on live accounts.",
                message_, debug_format(paper_money_));
    }
    // Serves only a kind_ outside the enumeration; the switch has no default so that a compiler
    // can warn about a new kind left out.
    return message_;
}

}  // namespace quillon
