/*
 * A mutex-guarded, bounded deque of error events, plus a wake-up counter that the sender thread
 * waits on. push drops the oldest events when full and, once at least wake_at events are queued,
 * bumps wake_ups_ and signals. wait_for compares wake_ups_ with the value it saw on entry, so a
 * signal sent before the wait began does not count. stop sets an atomic flag that makes every
 * later wait return at once.
 */
#include "telemetry/queue.h"

#include "util/clock.h"

#include <algorithm>
#include <iterator>

namespace telemetry::queue {
void Queue::push(event::ErrorEvent event) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Makes room before the append, so at 500 one event is popped and the size stays 500,
        // never above capacity.
        while (events_.size() >= capacity) {
            events_.pop_front();
        }
        events_.push_back(std::move(event));
        if (events_.size() >= wake_at) {
            ++wake_ups_;
            wake = true;
        }
    }
    // Signals after the lock is released, so the woken thread need not block on it straight away.
    if (wake) {
        wake_.notify_one();
    }
}

std::vector<event::ErrorEvent> Queue::drain(size_t n) {
    std::lock_guard lock(mutex_);
    const size_t count = std::min(n, events_.size());
    std::vector<event::ErrorEvent> out(
        std::make_move_iterator(events_.begin()),
        std::make_move_iterator(events_.begin() + static_cast<std::ptrdiff_t>(count)));
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

void Queue::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

size_t Queue::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

bool Queue::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto deadline = util::clock::mono_now() + timeout;
    // Any push past wake_at, notify_all or stop after this point changes the counter; a spurious
    // return from wait_until just loops back to these checks.
    const uint64_t seen = wake_ups_;
    ++waiters_;
    // Each new waiter overwrites deadline_, so it reports the latest wait's end; it is cleared
    // only when the last waiter leaves.
    deadline_ = deadline;
    bool woken = false;
    for (;;) {
        if (wake_ups_ != seen || stopped_.load()) {
            woken = true;
            break;
        }
        if (util::clock::mono_now() >= deadline) {
            break;
        }
        util::clock::wait_until(lock, wake_, deadline);
    }
    if (--waiters_ == 0) {
        deadline_.reset();
    }
    return woken;
}

void Queue::notify_all() {
    {
        std::lock_guard lock(mutex_);
        ++wake_ups_;
    }
    wake_.notify_all();
}

void Queue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_.store(true);
        ++wake_ups_;
    }
    wake_.notify_all();
}

bool Queue::has_waiter() const {
    std::lock_guard lock(mutex_);
    return waiters_ > 0;
}

std::optional<util::clock::MonoTime> Queue::wait_deadline() const {
    std::lock_guard lock(mutex_);
    return deadline_;
}

} // namespace telemetry::queue
