#pragma once

#include "util/clock.h"

#include <atomic>
#include <chrono>

namespace test_support {

// A clock that only moves when told; installed for its lifetime.
class ManualClock : public util::clock::Source {
public:
    explicit ManualClock(int64_t wall_ms = 1'781'000'000'000) : wall_ms_(wall_ms) {
        util::clock::set_source(this);
    }
    ~ManualClock() override { util::clock::set_source(nullptr); }

    int64_t wall_ms() const override { return wall_ms_.load(); }
    util::clock::MonoTime mono() const override {
        return util::clock::MonoTime(std::chrono::milliseconds(mono_ms_.load()));
    }

    // A wait on this clock moves it at once.
    void sleep_for(std::chrono::milliseconds duration) const override { step(duration); }

    void advance(std::chrono::milliseconds by) { step(by); }
    void set_wall_ms(int64_t ms) { wall_ms_ = ms; }

private:
    void step(std::chrono::milliseconds by) const {
        wall_ms_ += by.count();
        mono_ms_ += by.count();
    }

    mutable std::atomic<int64_t> wall_ms_;
    mutable std::atomic<int64_t> mono_ms_{1'000'000};
};

} // namespace test_support
