// The message side of the TWS client's Core: opening each request (its id, its registration, its
// release), the round trips the client waits on, and the routing of every decoded message (on the
// reader thread) to the requests and streams it belongs to.
#include <type_traits>
#include <variant>

#include "ibkr/tws/client_core.h"
#include "ibkr/tws/notice_codes.h"
#include "ibkr/tws/open_request.h"

namespace quillon::ibkr::tws::detail {

namespace {

// A notice with code 321 and message "bad tag" becomes the error text "TWS error 321: bad tag".
Error tws_error(const ErrorNotice& n) { return Error::io(fmt::format("TWS error {}: {}", n.code, n.message)); }

}  // namespace

// ---- routing (reader thread) ----

void Core::route_order_message(const OrderUpdate& update) {
    // Caller holds mutex_.
    for (auto& [token, feed] : order_streams_) feed->push(update);
    // Batch::row drops the update unless an open orders answer is in flight. While one is, notices
    // and fills that pass through here become rows of that answer too.
    open_orders_.row(update);
}

void Core::route_execution_message(const OtherOrderMessage& m) {
    // Caller holds mutex_. An answer to reqExecutions goes to its request only; a commission report
    // carries no request id, so it goes to every answer in flight as well as to the order streams.
    if (m.message_id == in_id::kExecDetailsEnd) {
        // The marker names its request, so one answer can finish while others stay open. For an id
        // that is no longer registered it is dropped.
        if (auto req = decode_executions_end(m)) {
            if (auto it = executions_.find(*req); it != executions_.end()) {
                it->second->end();
                executions_.erase(it);
            }
        }
        return;
    }
    // Request id -1 marks a fill that no request asked for, and it goes on to the order streams
    // below. With an id such as 1073741824 (kFirstRequestId) the fill belongs to that request, and
    // it is dropped if the request was released, so a replayed fill does not look like a live one.
    if (auto req = execution_request_id(m); req && *req != -1) {
        if (auto it = executions_.find(*req); it != executions_.end()) it->second->push(m);
        return;
    }
    if (m.message_id == in_id::kCommissionReport)
        for (auto& [id, feed] : executions_) feed->push(m);
    route_order_message(m);
}

// Offers the notice to its owner in a fixed order: the request with that id, then cancels of that
// order, then the order streams. A notice claimed by a request stops there; one for a cancel is
// passed on to the streams as well. Before ready_ is set, the first non-warning notice with id -1
// is also kept in startup_notice_.
void Core::route_notice(const ErrorNotice& n) {
    // Caller holds mutex_.
    if (!ready_ && n.id == -1 && !is_warning(n.code) && !startup_notice_) startup_notice_ = n;
    // Returns true when the id belongs to this map, even for a warning. A warning leaves the
    // request open and is not delivered to it; an error fails the feed and removes the entry.
    auto fail_request = [&](auto& map) {
        auto it = map.find(n.id);
        if (it == map.end()) return false;
        if (!is_warning(n.code)) {
            it->second->fail(tws_error(n));
            map.erase(it);
        }
        return true;
    };
    if (n.id != -1) {
        // Must run before the fail_request chain, which would otherwise find the same id in
        // details_ and turn the empty answer into an error. contract_details then returns the rows
        // it has, normally none.
        if (auto it = details_.find(n.id); it != details_.end() && n.code == kNoSecurityDefinition) {
            // "No security definition has been found": an empty answer, not a failure.
            it->second->end();
            details_.erase(it);
            return;
        }
        // Request ids come from one counter, so at most one of these maps holds the id, and the
        // order of the calls does not matter.
        if (fail_request(summaries_) || fail_request(standing_summaries_) || fail_request(pnls_) ||
            fail_request(symbol_searches_) || fail_request(details_) || fail_request(executions_)) {
            return;
        }
        // Several cancels of the same order may be waiting; each one sees the notice.
        auto [lo, hi] = cancels_.equal_range(n.id);
        for (auto it = lo; it != hi;) {
            auto& feed = it->second.second;
            feed->push(n);
            // The notice is pushed first, so the caller can read it before the end or the failure.
            // kOrderCanceled ends the wait as a success, a refusal fails it, and other codes leave
            // it waiting.
            if (n.code == kOrderCanceled) {
                feed->end();
            } else if (is_cancel_refusal(n.code)) {
                feed->fail(tws_error(n));
            } else {
                ++it;
                continue;
            }
            // The reference `feed` points into this entry, so the erase comes after its last use.
            // Erasing from a multimap leaves the other iterators, including hi, valid.
            it = cancels_.erase(it);
        }
    }
    if (n.id == -1) route_connectivity_notice(n);
    route_order_message(n);
}

// Holds mutex_ for the whole message, so registrations, counters and feeds change together and an
// operation cannot register or release halfway through.
void Core::route(Incoming&& message) {
    std::unique_lock lock(mutex_);
    if (route_account_message(message)) return;
    std::visit(
        [&](auto&& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, NextValidId>) {
                // The counter only moves forward here: if it stands at 105, a message with 100
                // leaves it at 105 and one with 200 raises it to 200. An id already handed out by
                // next_order_id() is therefore not offered again.
                next_order_id_ = std::max(next_order_id_, m.order_id);
                // The generation rises even when the id stays the same, because
                // request_next_valid_id waits for a reply, not for a new value.
                ++valid_id_gen_;
                cv_.notify_all();
            } else if constexpr (std::is_same_v<M, ManagedAccounts>) {
                accounts_ = std::move(m.accounts);
                ++accounts_gen_;
                cv_.notify_all();
            } else if constexpr (std::is_same_v<M, ErrorNotice>) {
                route_notice(m);
            } else if constexpr (std::is_same_v<M, OtherOrderMessage>) {
                route_execution_message(m);
            } else if constexpr (std::is_same_v<M, OpenOrder>) {
                route_order_message(std::forward<decltype(m)>(m));
            } else if constexpr (std::is_same_v<M, OrderStatus>) {
                // The status is pushed before the end, so a waiting cancel sees the final
                // "Cancelled" or "ApiCancelled" itself. With another status the cancel stays
                // registered.
                auto [lo, hi] = cancels_.equal_range(m.order_id);
                for (auto it = lo; it != hi;) {
                    it->second.second->push(m);
                    if (m.status == "Cancelled" || m.status == "ApiCancelled") {
                        it->second.second->end();
                        it = cancels_.erase(it);
                    } else {
                        ++it;
                    }
                }
                route_order_message(std::forward<decltype(m)>(m));
            } else if constexpr (std::is_same_v<M, OpenOrderEnd>) {
                // Order streams get the marker as an item and stay open, while the batch ends its
                // feeds and forgets its rows, so the next all_open_orders() sends a new request.
                for (auto& [token, feed] : order_streams_) feed->push(m);
                open_orders_.end();
            } else if constexpr (std::is_same_v<M, Position>) {
                positions_.row(m);
            } else if constexpr (std::is_same_v<M, PositionEnd>) {
                positions_.end();
            } else if constexpr (std::is_same_v<M, AccountSummaryRow>) {
                if (auto it = summaries_.find(m.req_id); it != summaries_.end()) it->second->push(m);
            } else if constexpr (std::is_same_v<M, AccountSummaryEnd>) {
                if (auto it = summaries_.find(m.req_id); it != summaries_.end()) {
                    it->second->end();
                    summaries_.erase(it);
                }
            } else if constexpr (std::is_same_v<M, PnL>) {
                if (auto it = pnls_.find(m.req_id); it != pnls_.end()) it->second->push(m);
            } else if constexpr (std::is_same_v<M, SymbolSamples>) {
                if (auto it = symbol_searches_.find(m.req_id); it != symbol_searches_.end()) {
                    // The whole list travels as a single item, which is why matching_symbols calls
                    // next() just once.
                    it->second->push(std::move(m.descriptions));
                    it->second->end();
                    symbol_searches_.erase(it);
                }
            } else if constexpr (std::is_same_v<M, ContractDetailsMsg>) {
                if (auto it = details_.find(m.req_id); it != details_.end()) it->second->push(std::move(m.details));
            } else if constexpr (std::is_same_v<M, ContractDetailsEnd>) {
                if (auto it = details_.find(m.req_id); it != details_.end()) {
                    it->second->end();
                    details_.erase(it);
                }
            }
            // Unhandled: skipped.
        },
        std::move(message));
}

// ---- operations ----

Result<std::vector<std::string>> Core::managed_accounts(std::chrono::milliseconds timeout) {
    uint64_t gen;
    {
        std::lock_guard lock(mutex_);
        // Read before sending: a reply that arrives between the send and the wait has already
        // raised the counter, say from 1 to 2, and the wait returns at once instead of missing it.
        gen = accounts_gen_;
    }
    QUILLON_TRY(send(encode_req_managed_accts()));
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || accounts_gen_ != gen; });
    // Checked before closed_, so a reply that came just before the connection closed still counts.
    if (accounts_gen_ != gen) return accounts_;
    if (closed_) return not_connected_error();
    return Error::io(fmt::format("timed out after {} ms waiting for managedAccounts", timeout.count()));
}

// Uses the same generation scheme as managed_accounts. The id is returned without being consumed,
// so next_order_id() would hand out the same number next.
Result<int32_t> Core::request_next_valid_id(std::chrono::milliseconds timeout) {
    uint64_t gen;
    {
        std::lock_guard lock(mutex_);
        gen = valid_id_gen_;
    }
    QUILLON_TRY(send(encode_req_ids()));
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || valid_id_gen_ != gen; });
    if (valid_id_gen_ != gen) return next_order_id_;
    if (closed_) return not_connected_error();
    return Error::io(fmt::format("timed out after {} ms waiting for nextValidId", timeout.count()));
}

Result<Subscription<AccountSummaryRow>> Core::account_summary(std::string_view group, std::string_view tags) {
    auto feed = list_feed<AccountSummaryRow>("account summary");
    // The enter and request lambdas run during this call and may capture by reference. The leave
    // lambda runs at release, after these locals are gone, so it captures nothing and works on the
    // Core it is given.
    return open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            summaries_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            core.summaries_.erase(id);
            // True asks for the cancel message even if the end marker has already removed the
            // entry, since the end of the rows does not end the request at TWS.
            return true;
        },
        encode_cancel_account_summary, [&](int32_t id) { return encode_req_account_summary(id, group, tags); },
        OnFailedSend::Unregister);
}

Result<Subscription<Position>> Core::positions() {
    auto feed = list_feed<Position>("positions");
    // Position rows carry no request id, so the subscription shows -1 and the token is just a
    // local key. With two users, the first sends the request and the second joins if the answer is
    // still in flight; the first release leaves one live and sends nothing, the second sends the
    // cancel.
    return open_request(
        feed, -1, [&](int32_t token) { return positions_.join(token, feed); },
        // TWS has one positions subscription per connection: cancel it with the last user.
        [](Core& core, int32_t token) { return core.positions_.leave(token); },
        [](int32_t) { return encode_cancel_positions(); }, [](int32_t) { return encode_req_positions(); },
        OnFailedSend::Release);
}

Result<Subscription<OrderUpdate>> Core::all_open_orders() {
    auto feed = list_feed<OrderUpdate>("open orders");
    return open_request(
        feed, -1, [&](int32_t token) { return open_orders_.join(token, feed); },
        [](Core& core, int32_t token) {
            // Drops the result of leave(): there is no cancel message for this request, and with a
            // null encoder the lambda must return false.
            core.open_orders_.leave(token);
            return false;
        },
        nullptr, [](int32_t) { return encode_req_all_open_orders(); }, OnFailedSend::Release);
}

Result<Subscription<OrderUpdate>> Core::order_updates() {
    auto feed = std::make_shared<Feed<OrderUpdate>>();
    int32_t token;
    {
        std::lock_guard lock(mutex_);
        // The closed check and the registration share one lock, so close() cannot run between them
        // and leave a stream that is never failed. Nothing is sent, hence no open_request.
        if (closed_) return not_connected_error();
        token = allocate_id_locked();
        order_streams_[token] = feed;
    }
    // A weak pointer lets the subscription outlive the Core without keeping it alive; a release
    // after that does nothing.
    std::weak_ptr<Core> weak = weak_from_this();
    auto release = [weak, token] {
        if (auto core = weak.lock()) {
            std::lock_guard lock(core->mutex_);
            core->order_streams_.erase(token);
        }
    };
    return Subscription<OrderUpdate>(feed, -1, release);
}

Result<Subscription<OrderUpdate>> Core::executions(std::string_view account) {
    auto feed = list_feed<OrderUpdate>("executions");
    return open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            executions_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            // There is nothing to cancel at TWS, so releasing just stops delivery; later rows for
            // this id are dropped in route_execution_message.
            core.executions_.erase(id);
            return false;
        },
        nullptr, [&](int32_t id) { return encode_req_executions(id, account); }, OnFailedSend::Unregister);
}

Result<Subscription<PnL>> Core::pnl(std::string_view account, std::string_view model_code) {
    // No row limit, unlike the list answers: this stream has no end marker and runs until it is
    // released or fails.
    auto feed = std::make_shared<Feed<PnL>>();
    return open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            pnls_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            core.pnls_.erase(id);
            return true;
        },
        encode_cancel_pnl, [&](int32_t id) { return encode_req_pnl(id, account, model_code); },
        OnFailedSend::Unregister);
}

Result<Subscription<OrderUpdate>> Core::cancel_order(int32_t order_id) {
    auto feed = std::make_shared<Feed<OrderUpdate>>();
    return open_request(
        feed, order_id,
        [&](int32_t token) {
            // Keyed by order id because replies name the order, with the token telling cancels of
            // the same order apart. Two cancels of order 42 are two entries under 42.
            cancels_.emplace(order_id, std::make_pair(token, feed));
            return true;
        },
        [order_id](Core& core, int32_t token) {
            // order_id is captured by value because this runs after cancel_order has returned.
            // Just the entry with this token goes; if routing has already removed it, the loop
            // finds nothing.
            auto [lo, hi] = core.cancels_.equal_range(order_id);
            for (auto it = lo; it != hi; ++it) {
                if (it->second.first == token) {
                    core.cancels_.erase(it);
                    break;
                }
            }
            return false;
        },
        nullptr, [&](int32_t) { return encode_cancel_order(server_version_, order_id); }, OnFailedSend::Release);
}

Result<std::optional<std::vector<ContractDescription>>> Core::matching_symbols(std::string_view pattern,
                                                                               std::chrono::milliseconds timeout) {
    auto feed = std::make_shared<Feed<std::vector<ContractDescription>>>();
    auto sub = open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            symbol_searches_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            core.symbol_searches_.erase(id);
            return false;
        },
        nullptr, [&](int32_t id) { return encode_req_matching_symbols(id, pattern); }, OnFailedSend::Release);
    QUILLON_TRY(sub);
    auto outcome = sub->next(timeout);
    if (outcome.has_item()) return std::optional<std::vector<ContractDescription>>(std::move(outcome.item()));
    if (outcome.failed()) {
        // A failure while still connected is TWS refusing the search and is returned as an error.
        // If the connection closed during the wait, the caller gets nullopt, the same as for a
        // timeout; a connection closed before the request gives an error from open_request.
        std::lock_guard lock(mutex_);
        if (!closed_) return outcome.error();
    }
    return std::optional<std::vector<ContractDescription>>();
}

Result<std::vector<ContractDetails>> Core::contract_details(const Contract& contract,
                                                            std::chrono::milliseconds timeout) {
    auto feed = list_feed<ContractDetails>("contract details");
    auto sub = open_request(
        feed, std::nullopt,
        [&](int32_t id) {
            details_[id] = feed;
            return true;
        },
        [](Core& core, int32_t id) {
            core.details_.erase(id);
            return false;
        },
        nullptr, [&](int32_t id) { return encode_req_contract_details(server_version_, id, contract); },
        OnFailedSend::Release);
    QUILLON_TRY(sub);
    std::vector<ContractDetails> out;
    // One deadline covers all the rows, counted from after the send. With a timeout of 5000 ms and
    // a row after 1000 ms, the next wait gets about 4000 ms, so a slow trickle of rows cannot
    // extend it.
    Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        auto outcome = sub->next(std::chrono::milliseconds(remaining_ms(deadline)));
        if (outcome.has_item()) {
            out.push_back(std::move(outcome.item()));
        } else if (outcome.ended()) {
            return out;
        } else if (outcome.failed()) {
            return outcome.error();
        } else {
            // Rows collected so far are discarded, so a caller never takes a partial list for a
            // complete one.
            return Error::io(fmt::format("timed out after {} ms waiting for contractDetailsEnd", timeout.count()));
        }
    }
}

}  // namespace quillon::ibkr::tws::detail
