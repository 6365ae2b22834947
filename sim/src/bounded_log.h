// The latest entries of a history that would otherwise grow for as long as the simulator runs (the
// requests it received, the messages a client sent): at most `capacity` are kept, the oldest going
// first, and each has its sequence number (0 for the first ever added), so a reader that takes what
// came since its last look knows what it has seen even after old entries went. Not locked: the
// owner's lock guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace quillon::sim {

// What came since a reader's last look, and where to look from next time.
template <class T>
struct LogSlice {
    std::vector<T> entries;
    std::size_t next = 0;
};

template <class T>
class BoundedLog {
public:
    explicit BoundedLog(std::size_t capacity) : capacity_(capacity) {}

    void push(T entry) {
        entries_.push_back(std::move(entry));
        if (entries_.size() > capacity_) entries_.pop_front();
        ++total_;
    }

    // How many were ever added; the next entry's sequence number.
    std::size_t total() const { return total_; }
    // The sequence number of the oldest entry kept.
    std::size_t first() const { return total_ - entries_.size(); }
    const std::deque<T>& kept() const { return entries_; }
    std::vector<T> kept_copy() const { return {entries_.begin(), entries_.end()}; }

    // The kept entries numbered `from` and on (all kept ones when older ones went).
    LogSlice<T> since(std::size_t from) const {
        const std::size_t skip = from > first() ? from - first() : 0;
        if (skip >= entries_.size()) return {{}, total_};
        return {{entries_.begin() + static_cast<std::ptrdiff_t>(skip), entries_.end()}, total_};
    }

    // Forgets the kept entries; the numbering goes on.
    void clear() { entries_.clear(); }

private:
    std::size_t capacity_;
    std::deque<T> entries_;
    std::size_t total_ = 0;
};

}  // namespace quillon::sim
