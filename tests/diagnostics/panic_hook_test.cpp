/*
 * Tests the panic hook end to end: contained panics through catch_, uncaught exceptions and fatal
 * signals, each checked in panic.log, errors.log and the telemetry queue. Each panic appends one
 * block to panic.log: a UTC header line, then the thread, the location, the message and a numbered
 * backtrace, and the same backtrace text goes into the queued event. Contained panics become
 * non-fatal events and the test goes on. An uncaught exception or a fatal signal runs in a
 * death-test child, and the parent then reads the block the child wrote and, in one case, the
 * telemetry request it sent. A fixed clock and block_head keep the expected headers exact.
 */
#include "diagnostics/panic_hook.h"

#include "diagnostics/guards.h"
#include "http_server.h"
#include "manual_clock.h"
#include "telemetry/runtime.h"
#include "temp_home.h"
#include "util/threads.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::write_file;

// Exported, so backtraces and locations can name them.
[[gnu::noinline]] void tavrel_test_throw_site(const std::string& message) {
    // Kept out of line so that the frame of this function shows up in backtraces and in the
    // location the hook reports.
    throw std::runtime_error(message);
}

[[gnu::noinline]] int tavrel_test_index_past_the_end() {
    std::vector<int> empty;
    // Indexing an empty vector with at() throws std::out_of_range from inside the standard
    // library; the test checks that the reported location skips the library's throw helper.
    return empty.at(3);
}

// A real invalid write; the undefined-behaviour sanitizer would stop it before the fault.
[[gnu::noinline]] __attribute__((no_sanitize_undefined)) void tavrel_test_write_through_null() {
    // volatile keeps the compiler from removing the store, so the write really happens and the
    // process gets the fault.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

namespace {

// For the child processes that are meant to die: no core file.
void no_core_dump() {
    // Soft and hard core-file limits of zero, so the children that die on purpose leave no core
    // file behind.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

constexpr int64_t now_ms = 1'781'000'000'000;

class PanicHook : public test_support::TempHome {
protected:
    // Clears any telemetry URL left in the environment, so that only the test that sets one sends
    // anything. It then links diagnostics to telemetry, so panics reach the queue that queued()
    // drains.
    void SetUp() override {
        TempHome::SetUp();
        ::unsetenv("TAVREL_TELEMETRY_URL");
        telemetry::connect_diagnostics();
    }
    // The uncaught-exception test sets the URL, so it is cleared again here before the next test.
    void TearDown() override {
        ::unsetenv("TAVREL_TELEMETRY_URL");
        TempHome::TearDown();
    }

    std::string panic_log() const { return read_file(data_dir() / "panic.log"); }
    std::vector<telemetry::event::ErrorEvent> queued() {
        return telemetry::runtime().queue.drain(telemetry::queue::Queue::all);
    }
    // The fixed clock is in milliseconds and the header shows whole seconds, hence the division by
    // 1000.
    static std::string block_head(const std::string& thread, const std::string& location,
                                  const std::string& message) {
        return "\n===== " + util::clock::format_utc(now_ms / 1000, "%Y-%m-%d %H:%M:%S") +
               " UTC =====\nthread: " + thread + "\nlocation: " + location +
               "\nmessage: " + message + "\nbacktrace:\n";
    }
    // Counts block starts. The header ends in " =====\n", which has no newline before its "=====",
    // so each block matches "\n===== " only once. The ++at moves the search past the match it just
    // found.
    static size_t blocks(const std::string& log) {
        size_t n = 0;
        for (size_t at = 0; (at = log.find("\n===== ", at)) != std::string::npos; ++at) {
            ++n;
        }
        return n;
    }

    test_support::ManualClock clock{now_ms};
};

} // namespace

TEST_F(PanicHook, AContainedPanicWritesABlockALogLineAndANonFatalEvent) {
    diagnostics::install_panic_hook();
    int line = 0;
    diagnostics::catch_("startup.bundled_styles", [&] {
        // The location is the line of the panic call, which is the next line; a line added between
        // the two would break the expected location.
        line = __LINE__ + 1;
        diagnostics::panic("store not initialized: db::init must run before any query");
    });

    const std::string location = "tests/diagnostics/panic_hook_test.cpp:" + std::to_string(line);
    const std::string log = panic_log();
    const std::string head =
        block_head("main", location, "store not initialized: db::init must run before any query");
    // The log must begin with this block's header, with nothing written before it.
    ASSERT_EQ(log.substr(0, head.size()), head);
    const std::string backtrace = log.substr(head.size());
    EXPECT_NE(backtrace.find("   0: "), std::string::npos);
    // The test body's own frame must appear, so the backtrace reaches back past the hook and the
    // guard.
    EXPECT_NE(backtrace.find("TestBody()"), std::string::npos) << backtrace;
    EXPECT_EQ(backtrace.back(), '\n');
    EXPECT_EQ(blocks(log), 1u);

    EXPECT_NE(read_file(data_dir() / "errors.log")
                  .find("[startup.bundled_styles] store not initialized: db::init"),
              std::string::npos);

    const auto events = queued();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, telemetry::ErrorKind::Panic);
    EXPECT_EQ(events[0].code, "panic");
    EXPECT_EQ(events[0].location, location);
    EXPECT_EQ(events[0].message, "store not initialized: db::init must run before any query");
    EXPECT_FALSE(events[0].fatal);
    EXPECT_EQ(events[0].thread, "main");
    ASSERT_TRUE(events[0].backtrace);
    // The event carries exactly the backtrace text written to the file after the header.
    EXPECT_EQ(*events[0].backtrace, backtrace);
}

TEST_F(PanicHook, AnExceptionIsPlacedAtItsThrowSiteNotAtTheGuard) {
    diagnostics::install_panic_hook();
    diagnostics::catch_("task.app.1", [] { tavrel_test_throw_site("bad state"); });
    diagnostics::catch_("task.app.2", [] { return tavrel_test_index_past_the_end(); });
    diagnostics::catch_("task.app.3", [] { throw 42; });

    const auto events = queued();
    ASSERT_EQ(events.size(), 3u);
    // The location has to start with the throwing function's signature; rfind at position 0 tests
    // for a prefix.
    EXPECT_EQ(events[0].location.rfind("tavrel_test_throw_site(std::", 0), 0u)
        << events[0].location;
    EXPECT_EQ(events[0].message, "bad state");
    EXPECT_NE(events[0].backtrace->find("tavrel_test_throw_site"), std::string::npos);
    // The library's own throw helper is passed over.
    EXPECT_EQ(events[1].location.find("__throw_out_of_range"), std::string::npos)
        << events[1].location;
    EXPECT_NE(events[1].backtrace->find("tavrel_test_index_past_the_end"), std::string::npos);
    // A thrown int is not a std::exception, so the hook has no text to take from it and uses this
    // fixed message.
    EXPECT_EQ(events[2].message, "unknown panic payload");
    EXPECT_NE(panic_log().find("\nmessage: unknown panic payload\n"), std::string::npos);
    // Unlike errors.log, panic.log is not throttled: three panics in the same second make three
    // blocks.
    EXPECT_EQ(blocks(panic_log()), 3u) << "every panic writes a block, also within one second";
}

TEST_F(PanicHook, TheThreadLineNamesTheThread) {
    diagnostics::install_panic_hook();
    auto panic_here = [] {
        diagnostics::catch_("task.app.1", [] { tavrel_test_throw_site("x"); });
    };
    panic_here();
    // Each thread is joined before the next one starts, so the blocks appear in call order.
    std::thread([&] {
        util::threads::set_current_name("telemetry");
        panic_here();
    }).join();
    std::thread(panic_here).join();

    const std::string log = panic_log();
    const auto first = log.find("\nthread: main\n");
    const auto second = log.find("\nthread: telemetry\n");
    // A thread with no name is written as "<unnamed>" in the log but as "unnamed" in the event.
    const auto third = log.find("\nthread: <unnamed>\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    ASSERT_NE(third, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);

    const auto events = queued();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].thread, "main");
    EXPECT_EQ(events[1].thread, "telemetry");
    EXPECT_EQ(events[2].thread, "unnamed");
}

TEST_F(PanicHook, PanicLogIsEmptiedOnceLargerThanAMillionBytes) {
    diagnostics::install_panic_hook();
    const auto file = data_dir() / "panic.log";
    // At exactly one million bytes the old content stays and the block is appended after it.
    write_file(file, std::string(1'000'000, 'x'));
    diagnostics::catch_("task.app.1", [] { tavrel_test_throw_site("kept"); });
    EXPECT_GT(std::filesystem::file_size(file), 1'000'000u);
    EXPECT_EQ(panic_log().substr(0, 1'000'000), std::string(1'000'000, 'x'));

    // One byte over the limit empties the file first, so the new block begins the file.
    write_file(file, std::string(1'000'001, 'x'));
    diagnostics::catch_("task.app.1", [] { tavrel_test_throw_site("alone"); });
    const std::string log = panic_log();
    EXPECT_EQ(log.substr(0, 7), "\n===== ");
    EXPECT_EQ(blocks(log), 1u);
    EXPECT_NE(log.find("\nmessage: alone\n"), std::string::npos);
}

// HOME is removed after the hook is installed, and data_dir() still points into the fixture's
// folder, which stays without panic.log. The event is queued all the same.
TEST_F(PanicHook, WithoutAHomeTelemetryStillHearsOfThePanic) {
    diagnostics::install_panic_hook();
    ::unsetenv("HOME");
    diagnostics::catch_("task.app.1", [] { tavrel_test_throw_site("homeless"); });
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "panic.log"));
    const auto events = queued();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "homeless");
}

TEST_F(PanicHook, HandsContainedPanicsOnToTheObserverItReplaced) {
    // Statics let the observer be a lambda without captures; log_file is reset on each run of the
    // test.
    static int calls = 0;
    static bool block_written_first = false;
    static std::filesystem::path log_file;
    log_file = data_dir() / "panic.log";
    diagnostics::set_panic_observer([](std::exception_ptr) {
        ++calls;
        // Records whether the block already existed when the observer ran: the hook writes its
        // block first and then calls the observer it replaced.
        block_written_first = std::filesystem::exists(log_file);
    });
    diagnostics::install_panic_hook();
    // A second install must not wrap the hook again; if it did, the observer would be called
    // twice.
    diagnostics::install_panic_hook(); // a second call changes nothing
    diagnostics::catch_("task.app.1", [] { tavrel_test_throw_site("x"); });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(block_written_first);
    EXPECT_EQ(blocks(panic_log()), 1u);
}

TEST_F(PanicHook, AnUncaughtExceptionIsLoggedSentAsFatalAndEndsTheProcess) {
    test_support::HttpServer server;
    server.set_default(test_support::HttpResponse::json("{}"));
    ::setenv("TAVREL_TELEMETRY_URL", server.url("/v1/telemetry/desktop").c_str(), 1);
    diagnostics::install_panic_hook();

    // The uncaught exception ends the child through std::terminate and then abort, which gives
    // SIGABRT and the standard library's terminate message on stderr.
    EXPECT_EXIT(
        {
            no_core_dump();
            std::thread([] {
                util::threads::set_current_name("worker");
                tavrel_test_throw_site("boom");
            }).join();
        },
        ::testing::KilledBySignal(SIGABRT),
        "terminate called after throwing an instance of 'std::runtime_error'");

    const std::string log = panic_log();
    // The block is written by the child, and the parent reads it from the shared data folder.
    EXPECT_EQ(blocks(log), 1u) << "the abort that follows writes no second block";
    EXPECT_NE(log.find("\nthread: worker\nlocation: tavrel_test_throw_site("), std::string::npos)
        << log;
    EXPECT_NE(log.find("\nmessage: boom\nbacktrace:\n"), std::string::npos);

    // The child sends its queued events to the server while it dies; the parent waits up to five
    // seconds for that request.
    ASSERT_TRUE(server.wait_for_requests(1, 5s)) << "the dying process sends what it holds";
    const auto batch = nlohmann::json::parse(server.requests()[0].body);
    ASSERT_EQ(batch["events"].size(), 1u);
    const auto& event = batch["events"][0];
    EXPECT_EQ(event["kind"], "panic");
    EXPECT_EQ(event["message"], "boom");
    EXPECT_EQ(event["thread"], "worker");
    EXPECT_EQ(event["fatal"], true);
}

TEST_F(PanicHook, AFatalSignalWritesOneBlockAndKeepsItsUsualEffect) {
    diagnostics::install_panic_hook();
    EXPECT_EXIT(
        {
            no_core_dump();
            tavrel_test_write_through_null();
        },
        [](int status) {
#ifdef __SANITIZE_ADDRESS__
            // The address sanitizer's handler came first: it reports the fault and exits.
            return WIFEXITED(status) && WEXITSTATUS(status) != 0;
#else
            // The hook writes its block and the signal still ends the process as SIGSEGV.
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
#endif
        },
        "");

    const std::string log = panic_log();
    EXPECT_EQ(blocks(log), 1u) << log;
    const std::string head =
        "\n===== " + util::clock::format_utc(now_ms / 1000, "%Y-%m-%d %H:%M:%S") +
        " UTC =====\nthread: main\nlocation: ";
    EXPECT_EQ(log.substr(0, head.size()), head);
    EXPECT_NE(log.find("TestBody"), std::string::npos) << log;
    // A signal block uses "fatal signal" with the signal's name as its message.
    EXPECT_NE(log.find("\nmessage: fatal signal SIGSEGV\nbacktrace:\n   0: "), std::string::npos)
        << log;
}
