// A stream of replies to one TWS request (or the connection-wide order updates), fed by the
// client's reader thread and read by one consumer thread. Releasing it cancels the request
// with TWS (cancelAccountSummary / cancelPositions / cancelPnL) while the connection is up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "error.h"

namespace quillon::ibkr::tws {

// Outcome of Subscription::take / next: an item, nothing yet, the end, or an error.
struct NothingYet {};
struct Ended {};

template <class T>
class Outcome {
public:
    Outcome(T item) : v_(std::move(item)) {}
    Outcome(NothingYet) : v_(NothingYet{}) {}
    Outcome(Ended) : v_(Ended{}) {}
    Outcome(Error error) : v_(std::move(error)) {}

    bool has_item() const { return v_.index() == 0; }
    bool nothing_yet() const { return v_.index() == 1; }
    bool ended() const { return v_.index() == 2; }
    bool failed() const { return v_.index() == 3; }

    T& item() { return std::get<0>(v_); }
    const T& item() const { return std::get<0>(v_); }
    const Error& error() const { return std::get<3>(v_); }

private:
    std::variant<T, NothingYet, Ended, Error> v_;
};

namespace detail {

// The queue shared between the reader thread (producer) and the subscription (consumer).
// Once finished (end marker, error or cancel) nothing more is queued; queued items are still
// delivered first (unless the item limit was passed), then Ended or the error, again on every
// later call.
template <class T>
class Feed {
public:
    // Producer side. Items pushed after finish() are dropped.
    void push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            if (over_limit_ && ++pushed_ > max_items_) {
                finished_ = true;
                error_ = std::move(over_limit_);
                items_.clear();
                items_.shrink_to_fit();
            } else {
                items_.push_back(std::move(item));
            }
        }
        cv_.notify_all();
    }
    // Bounds the items pushed in all (not only those waiting): the push past `max_items` fails
    // the feed with `error` and drops the items still queued, so the consumer sees the error
    // next instead of a list that stops short. Set before the first push.
    void limit(size_t max_items, Error error) {
        std::lock_guard lock(mutex_);
        max_items_ = max_items;
        over_limit_ = std::move(error);
    }
    void end() { finish(std::nullopt); }
    void fail(Error error) { finish(std::move(error)); }
    bool finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    Outcome<T> take() {
        std::lock_guard lock(mutex_);
        return take_locked();
    }
    Outcome<T> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return finished_ || !items_.empty(); });
        return take_locked();
    }

private:
    void finish(std::optional<Error> error) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            error_ = std::move(error);
        }
        cv_.notify_all();
    }
    Outcome<T> take_locked() {
        if (!items_.empty()) {
            T item = std::move(items_.front());
            items_.pop_front();
            return Outcome<T>(std::move(item));
        }
        if (!finished_) return Outcome<T>(NothingYet{});
        if (error_) return Outcome<T>(*error_);
        return Outcome<T>(Ended{});
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
    bool finished_ = false;
    std::optional<Error> error_;
    size_t pushed_ = 0;
    size_t max_items_ = 0;
    std::optional<Error> over_limit_;  // set by limit(); none: no bound
};

}  // namespace detail

// Move-only handle on one feed. Thread use: one consumer thread at a time.
// A subscription does not keep the connection alive: when the client is released the feed
// fails with the connection's closing error.
template <class T>
class Subscription {
public:
    // release: run once when the subscription is cancelled or destroyed (sends the TWS
    // cancel message if the connection is still up, and stops routing to the feed).
    Subscription(std::shared_ptr<detail::Feed<T>> feed, int32_t request_id, std::function<void()> release)
        : feed_(std::move(feed)), request_id_(request_id), release_(std::move(release)) {}
    Subscription(Subscription&& other) noexcept
        : feed_(std::move(other.feed_)), request_id_(other.request_id_), release_(std::move(other.release_)) {
        other.release_ = nullptr;
    }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            feed_ = std::move(other.feed_);
            request_id_ = other.request_id_;
            release_ = std::move(other.release_);
            other.release_ = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    // Next item without waiting: an item, NothingYet, Ended (end marker seen, cancelled) or the
    // feed's error (TWS error notice for this request, connection closed, undecodable message).
    Outcome<T> take() { return feed_->take(); }
    // Like take, but waits up to `timeout` for something; NothingYet means the wait timed out.
    Outcome<T> next(std::chrono::milliseconds timeout) { return feed_->next(timeout); }

    // Cancels with TWS (when the request has a cancel message and the connection is up) and
    // ends the feed: later calls give the queued items, then Ended. Idempotent.
    void cancel() {
        if (release_) {
            auto release = std::move(release_);
            release_ = nullptr;
            release();
        }
        if (feed_) feed_->end();
    }

    // The request id this subscription owns (-1 for connection-wide streams; the order id for
    // a cancel's replies).
    int32_t request_id() const { return request_id_; }

private:
    std::shared_ptr<detail::Feed<T>> feed_;
    int32_t request_id_ = -1;
    std::function<void()> release_;
};

}  // namespace quillon::ibkr::tws
