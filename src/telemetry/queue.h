#pragma once

#include "telemetry/event.h"
#include "util/clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace telemetry::queue {

// Events waiting for the sender thread, oldest first, at most `capacity` of them (the
// oldest give way), with the wake-up the sender waits on.
class Queue {
public:
    static constexpr size_t capacity = 500;
    // A push that leaves this many events wakes the sender early.
    static constexpr size_t wake_at = 50;
    static constexpr size_t all = std::numeric_limits<size_t>::max();

    void push(event::ErrorEvent event);
    // Takes out up to `n` of the oldest events, in their order.
    std::vector<event::ErrorEvent> drain(size_t n);
    void clear();
    size_t size() const;

    // Waits until `timeout` has passed on the program's monotonic clock or a wake-up comes;
    // true when woken. A wake-up given while nobody waits is not remembered; after stop() no
    // wait waits.
    bool wait_for(std::chrono::milliseconds timeout);
    // Wakes every waiting thread.
    void notify_all();
    // Whether a thread is inside wait_for right now.
    bool has_waiter() const;
    // When the wait that began last ends on the program's clock, unless woken first; none
    // while nobody waits.
    std::optional<util::clock::MonoTime> wait_deadline() const;

    // Tells the sender thread to end: wakes it, and from now on wait_for returns at once.
    // Events can still be pushed and drained.
    void stop();
    // True once stop() was called; a send under way reads it to give up early.
    const std::atomic<bool>& stopped() const { return stopped_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<event::ErrorEvent> events_;
    uint64_t wake_ups_ = 0;
    size_t waiters_ = 0;
    std::optional<util::clock::MonoTime> deadline_;
    std::atomic<bool> stopped_{false};
};

} // namespace telemetry::queue
