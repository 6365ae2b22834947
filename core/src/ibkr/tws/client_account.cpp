// The account side of the TWS client's Core: the standing account summary, the account updates
// stream, the connectivity notices and the currentTime probe, with their routing (reader thread).
#include <type_traits>
#include <variant>

#include "ibkr/tws/client_core.h"
#include "ibkr/tws/notice_codes.h"
#include "ibkr/tws/open_request.h"

namespace quillon::ibkr::tws::detail {

// Returns true when the message was taken here and false when it is left to the caller. Summary
// messages find their one feed by request id, while the account stream's messages carry none and
// go to every open account stream.
bool Core::route_account_message(Incoming& message) {
    // Caller holds mutex_.
    if (auto* row = std::get_if<AccountSummaryRow>(&message)) {
        if (auto it = standing_summaries_.find(row->req_id); it != standing_summaries_.end()) {
            it->second->push(*row);
            return true;
        }
        return false;
    }
    if (auto* end = std::get_if<AccountSummaryEnd>(&message)) {
        if (auto it = standing_summaries_.find(end->req_id); it != standing_summaries_.end()) {
            it->second->push(*end);
            return true;
        }
        return false;
    }
    if (std::holds_alternative<CurrentTime>(message)) {
        // The count moves under mutex_, so a waiter that checks it under the same lock cannot miss
        // the change.
        ++current_time_gen_;
        cv_.notify_all();
        return true;
    }
    return std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            // The test is made at compile time because AccountUpdate(m) is to be built only from
            // these four types.
            if constexpr (std::is_same_v<M, AccountValue> || std::is_same_v<M, PortfolioValue> ||
                          std::is_same_v<M, AccountTime> || std::is_same_v<M, AccountDownloadEnd>) {
                // With no stream open the message still counts as taken and is dropped.
                for (auto& [token, feed] : account_streams_) feed->push(AccountUpdate(m));
                return true;
            } else {
                return false;
            }
        },
        message);
}

void Core::route_connectivity_notice(const ErrorNotice& n) {
    // Caller holds mutex_.
    if (!is_connectivity_notice(n.code)) return;
    for (auto& [token, feed] : notice_streams_) feed->push(n);
}

Result<Subscription<SummaryUpdate>> Core::standing_account_summary(std::string_view group, std::string_view tags) {
    auto feed = std::make_shared<Feed<SummaryUpdate>>();
    // Each update repeats the rows: the bound is on what waits unread, which one reader keeps low.
    return open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            // This is the entry route_account_message looks up, for the rows and for the end
            // marker alike; the end marker does not remove it, so later rows still arrive.
            standing_summaries_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) { return core.standing_summaries_.erase(id) > 0; }, encode_cancel_account_summary,
        [&](int32_t id) { return encode_req_account_summary(id, group, tags); }, OnFailedSend::Unregister);
}

Result<Subscription<AccountUpdate>> Core::account_updates(std::string_view account) {
    auto feed = std::make_shared<Feed<AccountUpdate>>();
    int32_t token;
    {
        // The feed is registered before the request goes out, so that the first reply finds it.
        // The lock ends with this block because send takes mutex_ itself.
        std::lock_guard lock(mutex_);
        if (closed_) return not_connected_error();
        token = allocate_id_locked();
        account_streams_[token] = feed;
    }
    if (auto sent = send(encode_req_account_updates(true, account)); !sent) {
        std::lock_guard lock(mutex_);
        // Nothing was asked for, so the feed must not stay behind and receive another stream's
        // updates.
        account_streams_.erase(token);
        return sent.error();
    }
    // A weak reference lets a subscription outlive the client without keeping its Core alive.
    std::weak_ptr<Core> weak = weak_from_this();
    auto release = [weak, token, name = std::string(account)] {
        auto core = weak.lock();
        if (!core) return;
        {
            std::lock_guard lock(core->mutex_);
            core->account_streams_.erase(token);
            // With two streams open, the first release only removes its feed; the second finds the
            // map empty and tells TWS to stop. On a closed connection there is nothing to stop.
            if (!core->account_streams_.empty() || core->closed_) return;
        }
        (void)core->send(encode_req_account_updates(false, name));
    };
    return Subscription<AccountUpdate>(feed, -1, release);
}

Result<Subscription<ErrorNotice>> Core::connection_notices() {
    auto feed = std::make_shared<Feed<ErrorNotice>>();
    int32_t token;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return not_connected_error();
        token = allocate_id_locked();
        notice_streams_[token] = feed;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    // Opening sent no request, so release only removes the feed and TWS is told nothing.
    auto release = [weak, token] {
        if (auto core = weak.lock()) {
            std::lock_guard lock(core->mutex_);
            core->notice_streams_.erase(token);
        }
    };
    return Subscription<ErrorNotice>(feed, -1, release);
}

Result<void> Core::request_current_time() { return send(encode_req_current_time()); }

}  // namespace quillon::ibkr::tws::detail
