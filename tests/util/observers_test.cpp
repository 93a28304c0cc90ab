/*
 * Checks util::Observers: notify calls every added observer in the order they were added. It hands
 * any exception to the error callback and goes on with the rest. The Subscription that add returns
 * ends its observation when it is reset or overwritten. An observer may end itself mid-call, while
 * ending from another thread blocks until a call already running there returns.
 */
#include "util/observers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Rethrows to read what an observer threw.
std::string what_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // A thrown type that is not a std::exception has no message, so it is reported as "?".
        return "?";
    }
}

} // namespace

TEST(Observers, EachIsToldInOrderAndOneThatThrowsKeepsNoOtherFromItsCall) {
    util::Observers<int> observers;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    auto first = observers.add([&](int n) { calls.push_back("first " + std::to_string(n)); });
    auto broken = observers.add([&](int) -> void { throw std::runtime_error("broke"); });
    auto last = observers.add([&](int n) { calls.push_back("last " + std::to_string(n)); });
    const auto on_error = [&](std::exception_ptr e) { errors.push_back(what_of(e)); };

    // The middle observer throws, yet the third still runs: calls holds the other two and errors
    // holds only "broke".
    observers.notify(on_error, 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "last 7"}));
    EXPECT_EQ(errors, std::vector<std::string>{"broke"});

    // Ended: never called again, and the list no longer holds it.
    first.reset();
    // Overwriting with an empty Subscription ends the observation just as reset does.
    broken = util::Subscription();
    observers.notify(on_error, 8);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "last 7", "last 8"}));
    EXPECT_EQ(observers.size(), 1u);
}

TEST(Observers, ACallbackMayEndItsOwnObservation) {
    util::Observers<> observers;
    int calls = 0;
    util::Subscription own;
    own = observers.add([&] {
        ++calls;
        // Ending from inside its own call must not wait for that same call, or this notify would
        // never return.
        own.reset();
    });
    observers.notify([](std::exception_ptr) {});
    observers.notify([](std::exception_ptr) {});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(observers.size(), 0u);
}

TEST(Observers, EndingAnObservationWaitsForItsCallUnderWayOnAnotherThread) {
    util::Observers<> observers;
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool let_go = false;
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    auto subscription = observers.add([&] {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        // Each wait is capped at ten seconds, so a failing implementation ends the test instead of
        // hanging it.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return let_go; });
        ++calls;
        returned = true;
    });
    std::thread worker([&] { observers.notify([](std::exception_ptr) {}); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
    }

    // The callback holds on until told; ending the observation has to wait for it.
    auto ending = std::async(std::launch::async, [&] {
        subscription.reset();
        // This is true only if reset returned after the callback set returned, which shows it
        // waited for the call.
        return returned.load();
    });
    // After 50 ms the reset must still be blocked, because the callback has not yet been let go.
    EXPECT_EQ(ending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        let_go = true;
    }
    changed.notify_all();
    EXPECT_TRUE(ending.get());
    worker.join();

    observers.notify([](std::exception_ptr) {});
    // The ended observer is skipped by this third notify, so the count stays at one.
    EXPECT_EQ(calls.load(), 1);
}
