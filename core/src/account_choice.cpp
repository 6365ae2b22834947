/*
 * Decides whether a session may go on with its account: an error refuses, an empty result accepts,
 * and nothing is changed.
 */
#include "account_choice.h"

#include <fmt/format.h>

namespace quillon {

std::optional<Error> check_configured_account(std::string_view configured_id, const std::vector<Account>& accounts) {
    std::string listed;
    for (const Account& a : accounts) {
        // A match returns at once, so the list built so far is used only in the error.
        if (a.id == configured_id) return std::nullopt;
        if (!listed.empty()) listed += ", ";
        listed += fmt::format("{} ({})", a.id, a.is_paper() ? "Paper" : "Live");
    }
    return Error::config(fmt::format("account {} is not among the accounts of this login: {}", configured_id,
                                     listed.empty() ? "none" : listed));
}

std::optional<Error> check_live_account(const std::optional<Account>& current, const std::vector<Account>& accounts,
                                        bool allow_live) {
    // A missing current account is refused like a live one, because nothing shows that it is
    // paper.
    if (allow_live || (current && current->is_paper())) return std::nullopt;
    std::vector<std::string> paper;
    for (const Account& a : accounts)
        if (a.is_paper()) paper.push_back(a.id);
    if (!current) return Error::live_account_guard("unknown", std::nullopt, std::move(paper));
    return Error::live_account_guard(current->id, false, std::move(paper));
}

}  // namespace quillon
