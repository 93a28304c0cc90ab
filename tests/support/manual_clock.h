#pragma once

#include "util/clock.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace test_support {

// A clock that only moves when told; installed for its lifetime. Delays started while it is
// installed (diagnostics::after) wait for it: advance() fires each one that falls due, at its
// own moment and in order, on the calling thread, so no test waits for real time to pass.
class ManualClock : public util::clock::Source {
public:
    explicit ManualClock(int64_t wall_ms = 1'781'000'000'000) : wall_ms_(wall_ms) {
        util::clock::set_source(this);
    }
    ~ManualClock() override { util::clock::set_source(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    int64_t wall_ms() const override { return wall_ms_.load(); }
    util::clock::MonoTime mono() const override {
        return util::clock::MonoTime(std::chrono::milliseconds(mono_ms_.load()));
    }

    // A wait on this clock (a poll on another thread) moves it at once; the timers it passes
    // fire at the next advance(), on the thread that calls it.
    void sleep_for(std::chrono::milliseconds duration) const override { step(duration.count()); }

    // Real time does not move this clock: the waiter looks at it again a moment later, so a
    // wait ends within about a millisecond of the advance() that passes its deadline.
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    util::clock::MonoTime) const override {
        wake.wait_for(lock, std::chrono::milliseconds(1));
    }

    void start_timer(QObject& context, std::chrono::milliseconds delay,
                     std::function<void()> fire) override {
        std::lock_guard lock(timers_mutex_);
        timers_.push_back(
            Timer{mono_ms_.load() + delay.count(), next_serial_++, &context, std::move(fire)});
    }

    // Moves both clocks on by `by`; the timers due by then fire as the clock passes them,
    // including those that a firing timer starts.
    void advance(std::chrono::milliseconds by) {
        const int64_t until = mono_ms_.load() + by.count();
        while (std::optional<Timer> timer = take_due(until)) {
            move_to(timer->due);
            if (timer->context) {
                ++fired_;
                timer->fire();
            }
        }
        move_to(until);
    }
    void set_wall_ms(int64_t ms) { wall_ms_ = ms; }

    // Timers started and not fired yet (also those whose context is gone).
    size_t pending_timers() const {
        std::lock_guard lock(timers_mutex_);
        return timers_.size();
    }

    // Timers that have fired so far (those whose context was gone are skipped, not fired).
    size_t fired_timers() const { return fired_; }

private:
    struct Timer {
        int64_t due;
        uint64_t serial;
        QPointer<QObject> context;
        std::function<void()> fire;
    };

    std::optional<Timer> take_due(int64_t until) {
        std::lock_guard lock(timers_mutex_);
        auto first = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->due <= until && (first == timers_.end() || it->due < first->due ||
                                     (it->due == first->due && it->serial < first->serial))) {
                first = it;
            }
        }
        if (first == timers_.end()) {
            return std::nullopt;
        }
        Timer timer = std::move(*first);
        timers_.erase(first);
        return timer;
    }

    void move_to(int64_t mono_ms) const {
        const int64_t by = mono_ms - mono_ms_.load();
        if (by > 0) {
            step(by);
        }
    }

    void step(int64_t by) const {
        wall_ms_ += by;
        mono_ms_ += by;
    }

    mutable std::atomic<int64_t> wall_ms_;
    mutable std::atomic<int64_t> mono_ms_{1'000'000};
    mutable std::mutex timers_mutex_;
    std::vector<Timer> timers_;
    uint64_t next_serial_ = 0;
    size_t fired_ = 0;
};

} // namespace test_support
