// The rules both adapters apply when they settle a session's account: a configured account must be
// one of the login's, and a live account is refused unless the configuration allows it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "error.h"
#include "types.h"

namespace quillon {

// Error::Config "account {id} is not among the accounts of this login: A (Paper), B (Live)" when
// the configured id is not listed; nothing when it is.
std::optional<Error> check_configured_account(std::string_view configured_id, const std::vector<Account>& accounts);

// The live-account guard: unless live accounts are allowed, Error::LiveAccountGuard for a current
// account that is not paper (account "unknown" when there is none), carrying the ids of the login's
// paper accounts.
std::optional<Error> check_live_account(const std::optional<Account>& current, const std::vector<Account>& accounts,
                                        bool allow_live);

}  // namespace quillon
