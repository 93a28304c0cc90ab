/*
 * Exercises the diagnostics guards that contain exceptions thrown by jobs. panic_message turns any
 * exception_ptr into text. catch_, catch_async and spawn run work and, on a throw, append "[label]
 * message" to errors.log instead of propagating. render_guard also marks its key failed and skips
 * the view until the key is cleared; a repeat log line for the same key is held back within 5 s.
 * open_guards counts guards currently running: 1 inside a job, back to 0 afterwards even when the
 * job throws.
 */
#include "diagnostics/guards.h"

#include "diagnostics/tasks.h"
#include "manual_clock.h"
#include "telemetry/runtime.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using test_support::read_file;

namespace {

// Derives from nothing, so a payload of this type carries no text and must map to "unknown panic
// payload".
struct NotAnException {
    int code;
};

class Guards : public test_support::TempHome {
protected:
    std::string log() const { return read_file(data_dir() / "errors.log"); }
    // Read after each guard to show the shared counter returned to zero, including after a throw.
    uint64_t counter() const { return diagnostics::open_guards().load(); }

    // Advanced by hand to step past the 5 s window between repeated render-failure log lines.
    test_support::ManualClock clock;
};

} // namespace

TEST(PanicMessage, TextPayloadsGiveTheirTextOthersAreUnknown) {
    struct Case {
        std::exception_ptr payload;
        std::string expected;
    };
    // Payloads of exception what(), std::string and string literals give their text; an int, a
    // plain struct and a null pointer do not.
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("index out of range")), "index out of range"},
        {std::make_exception_ptr(std::string("owned text")), "owned text"},
        {std::make_exception_ptr("literal text"), "literal text"},
        {std::make_exception_ptr(42), "unknown panic payload"},
        {std::make_exception_ptr(NotAnException{7}), "unknown panic payload"},
        {nullptr, "unknown panic payload"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diagnostics::panic_message(c.payload), c.expected);
    }
}

TEST_F(Guards, CatchYieldsTheJobsValueOrNothingAfterAPanic) {
    uint64_t seen = 0;
    auto ok = diagnostics::catch_("startup.reconcile_sync_links", [&] {
        // Sampled inside the job: 1 while this single guard is open.
        seen = counter();
        return 3;
    });
    EXPECT_EQ(ok, std::optional<int>(3));
    EXPECT_EQ(seen, 1u);

    auto failed = diagnostics::catch_("startup.reconcile_sync_links",
                                      []() -> int { throw std::runtime_error("no such table"); });
    EXPECT_FALSE(failed);
    // A job returning void still yields a value testable as bool, true once the job ran to its
    // end.
    bool next_ran = diagnostics::catch_("startup.bundled_styles", [] {});
    EXPECT_TRUE(next_ran);

    EXPECT_EQ(counter(), 0u);
    EXPECT_NE(log().find("[startup.reconcile_sync_links] no such table\n"), std::string::npos);
}

TEST_F(Guards, CatchContainsPayloadsOfAnyType) {
    EXPECT_FALSE(diagnostics::catch_("startup.bundled_styles", [] { throw NotAnException{1}; }));
    EXPECT_NE(log().find("[startup.bundled_styles] unknown panic payload\n"), std::string::npos);
    EXPECT_EQ(counter(), 0u);
}

TEST_F(Guards, CatchAsyncEndsAPanickingTaskWithALogLine) {
    bool after = false;
    auto task = diagnostics::catch_async("task.library.1", [&] {
        throw std::out_of_range("vector::at");
        after = true;
    });
    task();
    EXPECT_FALSE(after);
    EXPECT_EQ(counter(), 0u);
    EXPECT_NE(log().find("[task.library.1] vector::at\n"), std::string::npos);
}

TEST_F(Guards, RenderGuardShowsTheCardUntilTheKeyIsCleared) {
    int calls = 0;
    bool broken = true;
    auto step = [&] {
        ++calls;
        if (broken) {
            throw std::runtime_error("render failed");
        }
    };
    EXPECT_FALSE(diagnostics::render_guard("screen.library", step));
    EXPECT_TRUE(diagnostics::render_failed("screen.library"));
    // While the key is marked failed, the step is not called at all and the guard just returns
    // false.
    EXPECT_FALSE(diagnostics::render_guard("screen.library", step));
    EXPECT_EQ(calls, 1) << "a failed view is not rendered again until retried";

    // Retrying with the cause still there: a new panic, but no new line within 5 s.
    diagnostics::clear_render_failed("screen.library");
    EXPECT_FALSE(diagnostics::render_guard("screen.library", step));
    EXPECT_EQ(calls, 2);
    // The first retry, at the same instant as the first failure, wrote no log line; after 5 s the
    // next failure does.
    clock.advance(5s);
    diagnostics::clear_render_failed("screen.library");
    EXPECT_FALSE(diagnostics::render_guard("screen.library", step));

    broken = false;
    diagnostics::clear_render_failed("screen.library");
    EXPECT_TRUE(diagnostics::render_guard("screen.library", step));
    // Four calls: the first failure, the retry at the same instant, the retry after 5 s, and this
    // success.
    EXPECT_EQ(calls, 4);

    const std::string s = log();
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 2);
    EXPECT_NE(s.find("[screen.library] render failed\n"), std::string::npos);
    EXPECT_EQ(counter(), 0u);
}

TEST_F(Guards, ContainedPanicsReachTheObserverWhileTheCounterIsRaised) {
    // Static because the observer lambda captures nothing and still has to store what it saw.
    static uint64_t counter_seen = 0;
    static std::string message_seen;
    diagnostics::set_panic_observer([](std::exception_ptr payload) {
        counter_seen = diagnostics::open_guards().load();
        message_seen = diagnostics::panic_message(payload);
    });
    diagnostics::catch_("startup.bundled_styles", [] { throw std::runtime_error("seen"); });
    // Reset so the observer does not outlive this test.
    diagnostics::set_panic_observer(nullptr);
    // The observer runs before the guard closes, so it sees the counter still at 1.
    EXPECT_EQ(counter_seen, 1u);
    EXPECT_EQ(message_seen, "seen");
}

namespace {

struct Receiver : QObject {
    std::vector<int> applied;
};

// Polls up to 500 times, about 5 s, with QTest::qWait spinning the Qt event loop so results queued
// for the UI thread get applied; the final call reports whether done ever held.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QTest::qWait(10);
    }
    return done();
}

} // namespace

TEST_F(Guards, SpawnAppliesTheResultOnTheUiThreadOnlyWhileTheReceiverLives) {
    Receiver receiver;
    const auto ui_thread = std::this_thread::get_id();
    std::thread::id applied_on;
    diagnostics::spawn(
        "task.app.1", &receiver, [] { return 7; },
        [&](Receiver* r, int value) {
            applied_on = std::this_thread::get_id();
            r->applied.push_back(value);
        });
    ASSERT_TRUE(wait_until([&] { return !receiver.applied.empty(); }));
    EXPECT_EQ(receiver.applied, std::vector<int>{7});
    EXPECT_EQ(applied_on, ui_thread);

    auto gone = std::make_unique<Receiver>();
    std::atomic<bool> worked{false};
    bool applied = false;
    diagnostics::spawn(
        "task.app.2", gone.get(),
        [&] {
            std::this_thread::sleep_for(50ms);
            worked = true;
            return 1;
        },
        [&](Receiver*, int) { applied = true; });
    // The receiver is destroyed while the work still sleeps, so its result has no live target.
    gone.reset();
    ASSERT_TRUE(wait_until([&] { return worked.load() && counter() == 0; }));
    // Gives any queued apply a chance to run, so applied staying false shows it was dropped.
    QTest::qWait(20);
    EXPECT_FALSE(applied);
}

TEST_F(Guards, SpawnedWorkThatPanicsAppliesNothing) {
    Receiver receiver;
    bool applied = false;
    diagnostics::spawn(
        "task.app.3", &receiver, []() -> int { throw std::runtime_error("network down"); },
        [&](Receiver*, int) { applied = true; });
    ASSERT_TRUE(wait_until(
        [&] { return counter() == 0 && log().find("network down") != std::string::npos; }));
    QTest::qWait(20);
    EXPECT_FALSE(applied);
    EXPECT_NE(log().find("[task.app.3] network down\n"), std::string::npos);
}
