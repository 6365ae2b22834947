// The definition of Core::open_request, for every source that opens a request with it (the
// lookups and streams, the account streams): a template used in more than one source must be
// seen whole in each.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "ibkr/tws/client_core.h"

namespace quillon::ibkr::tws::detail {

template <class T, class Enter, class Leave, class Request>
Result<Subscription<T>> Core::open_request(std::shared_ptr<Feed<T>> feed, std::optional<int32_t> subscription_id,
                                           Enter enter, Leave leave, CancelEncoder cancel, Request request,
                                           OnFailedSend on_failed_send) {
    int32_t id;
    bool must_send;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return not_connected_error();
        id = allocate_id_locked();
        must_send = enter(id);
    }
    std::weak_ptr<Core> weak = weak_from_this();
    auto release = [weak, id, leave, cancel] {
        if (auto core = weak.lock()) {
            {
                std::lock_guard lock(core->mutex_);
                if (!leave(*core, id) || core->closed_) return;
            }
            (void)core->send(cancel(id));
        }
    };
    if (on_failed_send == OnFailedSend::Unregister) {
        if (must_send) {
            if (auto r = send(request(id)); !r) {
                std::lock_guard lock(mutex_);
                leave(*this, id);
                return r.error();
            }
        }
        return Subscription<T>(std::move(feed), subscription_id.value_or(id), std::move(release));
    }
    // The subscription exists before the send, so a failed send releases it on the way out.
    Subscription<T> sub(std::move(feed), subscription_id.value_or(id), std::move(release));
    if (!must_send) return sub;
    if (auto r = send(request(id)); !r) return r.error();
    return sub;
}

}  // namespace quillon::ibkr::tws::detail
