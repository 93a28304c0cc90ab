/*
 * Exercises telemetry::queue::Queue, a bounded event buffer with a blocking wait. Pushes beyond
 * five hundred drop the oldest events, and drain removes events from the front in order. wait_for
 * returns true when woken by a push that brings the count to fifty or by notify_all, and false
 * when its deadline on the program's clock passes. Each wait test runs the waiter on a std::async
 * thread and uses has_waiter to make sure it is blocked before acting, because a wake-up given
 * with no waiter is lost.
 */
#include "telemetry/queue.h"

#include "manual_clock.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using telemetry::event::ErrorEvent;
using telemetry::queue::Queue;
using test_support::eventually;

namespace {

// Events differ only in their code, c followed by the number, which lets codes() and
// expected_codes() compare order.
ErrorEvent numbered(int n) {
    ErrorEvent e;
    e.code = "c" + std::to_string(n);
    return e;
}

std::vector<std::string> codes(const std::vector<ErrorEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        out.push_back(e.code);
    }
    return out;
}

// Half-open range: expected_codes(1, 501) gives c1 through c500.
std::vector<std::string> expected_codes(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) {
        out.push_back("c" + std::to_string(i));
    }
    return out;
}

} // namespace

TEST(TelemetryQueue, KeepsTheNewestFiveHundred) {
    Queue q;
    // 501 pushes (0 through 500), so exactly one event, c0, must be dropped.
    for (int i = 0; i <= 500; ++i) {
        q.push(numbered(i));
    }
    EXPECT_EQ(q.size(), 500u);
    EXPECT_EQ(codes(q.drain(Queue::all)), expected_codes(1, 501));
}

TEST(TelemetryQueue, DrainsTheOldestInOrder) {
    Queue q;
    for (int i = 0; i < 120; ++i) {
        q.push(numbered(i));
    }
    EXPECT_EQ(codes(q.drain(50)), expected_codes(0, 50));
    EXPECT_EQ(q.size(), 70u);
    q.clear();
    EXPECT_EQ(q.size(), 0u);

    for (int i = 0; i < 7; ++i) {
        q.push(numbered(i));
    }
    // Asking for more than is queued returns only what is there, seven here.
    EXPECT_EQ(codes(q.drain(50)), expected_codes(0, 7));
    EXPECT_TRUE(q.drain(Queue::all).empty());
}

TEST(TelemetryQueue, APushLeavingFiftyWakesTheWaiterEarly) {
    test_support::ManualClock clock;
    Queue q;
    for (int i = 0; i < 48; ++i) {
        q.push(numbered(i));
    }
    auto woke = std::async(std::launch::async, [&] { return q.wait_for(30s); });
    ASSERT_TRUE(eventually([&] { return q.has_waiter(); }));
    // Forty-nine queued must not wake the waiter, so the wake-up depends on reaching fifty queued,
    // not on any push.
    q.push(numbered(48)); // 49 queued
    // 50 ms of real time is only a sample; a premature wake-up at 49 would usually show up here.
    EXPECT_EQ(woke.wait_for(50ms), std::future_status::timeout);
    q.push(numbered(49)); // 50 queued
    ASSERT_EQ(woke.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(woke.get());

    // A wake-up given while nobody waits is not remembered: the next wait runs its course.
    q.push(numbered(50));
    // Fifty-one events are queued, but no push happens during this wait, so only the deadline can
    // end it.
    auto timed_out = std::async(std::launch::async, [&] { return q.wait_for(30s); });
    ASSERT_TRUE(eventually([&] { return q.has_waiter(); }));
    // The deadline comes from the ManualClock, so it is exactly now plus 30 s, and only advancing
    // that clock, not real time, can end the wait.
    EXPECT_EQ(q.wait_deadline(), clock.mono() + 30s);
    // At 29 s the wait is still open; the last second ends it, and wait_for reports false.
    clock.advance(29s);
    EXPECT_EQ(timed_out.wait_for(50ms), std::future_status::timeout);
    clock.advance(1s);
    ASSERT_EQ(timed_out.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(timed_out.get());
    // Once a wait has ended, no deadline is published any more.
    EXPECT_EQ(q.wait_deadline(), std::nullopt);

    auto everyone = std::async(std::launch::async, [&] { return q.wait_for(30s); });
    ASSERT_TRUE(eventually([&] { return q.has_waiter(); }));
    // notify_all wakes the waiter whatever is queued, and it counts as a wake-up, so wait_for
    // returns true.
    q.notify_all();
    ASSERT_EQ(everyone.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(everyone.get());
}
