/*
 * Tests telemetry::sender against a local HttpServer that records every request. It covers the
 * exact JSON a batch becomes, the extra masking with the profile name at send time, failure lines
 * in errors.log, the time limits of each flush, and the batching of the background thread. The
 * fixture stores a fixed install id, points the endpoint variable at the server and freezes the
 * clock at now_ms, so bodies can be compared as text. The sender reads that ManualClock too, so
 * its intervals and its log throttle advance only when a test moves the clock.
 */
#include "telemetry/sender.h"

#include "http_server.h"
#include "manual_clock.h"
#include "telemetry/redact.h"
#include "telemetry/runtime.h"
#include "temp_home.h"
#include "util/build_info.h"
#include "util/text.h"
#include "waiting.h"

#include <nlohmann/json.hpp>

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using telemetry::ErrorKind;
using test_support::eventually;
using test_support::HttpResponse;
using test_support::read_file;
using test_support::timed;
using test_support::write_file;

namespace {

// Frozen wall time read both for each event's ts and for the batch's sent_at.
constexpr int64_t now_ms = 1'781'000'000'000;
const char* const install_id = "0190b2c3-d4e5-7f00-8000-000000000001";

class TelemetrySender : public test_support::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // A file holding only the id is accepted and completed by the runtime, so every batch
        // carries this id.
        write_file(data_dir() / "telemetry.json",
                   std::string(R"({"install_id":")") + install_id + R"("})");
        // Every request gets an empty JSON object as its answer unless a test sets another
        // response.
        server.set_default(HttpResponse::json("{}"));
        ::setenv("TAVREL_TELEMETRY_URL", server.url("/v1/telemetry/desktop").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TAVREL_TELEMETRY_URL");
        // Removes any profile lookup a test installed, so it cannot reach the next test.
        telemetry::sender::set_profile_lookup(nullptr);
        TempHome::TearDown();
    }

    std::string log() const { return read_file(data_dir() / "errors.log"); }
    // Counts occurrences of the bracketed label followed by a space in errors.log; each search
    // restarts one character past the previous hit.
    size_t log_lines(const std::string& label) const {
        const std::string s = log();
        size_t n = 0;
        for (size_t at = 0; (at = s.find("[" + label + "] ", at)) != std::string::npos; ++at) {
            ++n;
        }
        return n;
    }
    // Parses the i-th recorded request body; at() throws on a missing request, which fails the
    // test instead of reading out of range.
    nlohmann::json body(size_t i) const {
        return nlohmann::json::parse(server.requests().at(i).body);
    }

    // Everything in a batch before "events", as the program fills it in this process.
    std::string batch_head() const {
        // Built from the same runtime and build values the sender uses, so a comparison can fail
        // only on key order, formatting or schema number; sent_at is the frozen clock.
        return std::string(R"({"schema":2,"install_id":")") + install_id + R"(","session_id":")" +
               telemetry::runtime().session_id + R"(","app_version":"2026.12.13-2","build_sha":")" +
               std::string(util::build_info::build_sha()) + R"(","os":")" +
               std::string(telemetry::event::os_name()) + R"(","os_version":")" +
               telemetry::redact::os_version() + R"(","arch":")" +
               std::string(telemetry::event::arch_name()) + R"(","sent_at":)" +
               std::to_string(now_ms);
    }

    // Declared before server, so the clock is constructed first and destroyed after the server.
    test_support::ManualClock clock{now_ms};
    test_support::HttpServer server;
};

} // namespace

// The body is compact JSON with keys in a fixed order and standard escaping of the quotes and the
// newline. Optional fields that are absent, such as chain, backtrace, previous_version and
// profile, are left out rather than written as null.
TEST_F(TelemetrySender, ABatchHoldsExactlyItsFixedKeysInOrder) {
    auto e = telemetry::build_event(ErrorKind::Db, "db.open", "src/db/connection.cpp:open", false,
                                    "disk \"full\"\n", std::nullopt);
    const std::string id = e.id;
    const std::string fp = e.fingerprint;
    telemetry::sender::send({std::move(e)});

    ASSERT_EQ(server.request_count(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/telemetry/desktop");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.body,
              batch_head() + R"(,"events":[{"id":")" + id + R"(","name":"error","ts":)" +
                  std::to_string(now_ms) + R"(,"fingerprint":")" + fp +
                  R"(","kind":"db","code":"db.open","location":"src/db/connection.cpp:open",)"
                  R"("thread":"main","fatal":false,"uptime_ms":0,"message":"disk \"full\"\n"}]})");
}

// At send time the trimmed profile name masks the message, chain and backtrace again, so the
// fingerprint is recomputed and differs from the queued one. The location is not re-masked. The
// batch also gains previous_version, and a profile holding only the trimmed institution, since the
// other profile texts are blank.
TEST_F(TelemetrySender, CarriesThePreviousVersionAndTheProfileAndMasksTheName) {
    telemetry::runtime().set_previous_version("2026.11.30-1");
    telemetry::sender::set_profile_lookup([]() -> std::optional<domain::UserProfile> {
        return domain::UserProfile{"u1", " Ann ", "  ", " Uni ", "#fde047"};
    });
    auto e = telemetry::build_event(ErrorKind::Other, "tags.insert", "Ann/tags.cpp", false,
                                    "Ann saved it", "for Ann");
    const std::string queued_fp = e.fingerprint;
    auto panic = telemetry::build_event(ErrorKind::Panic, "panic", "src/p.cpp:3", true, "boom",
                                        std::nullopt);
    panic.backtrace = "0: Ann::run()\n";
    const std::string id = e.id, panic_id = panic.id;
    telemetry::sender::send({std::move(e), std::move(panic)});

    ASSERT_EQ(server.request_count(), 1u);
    const std::string fp =
        telemetry::redact::fingerprint("other", "tags.insert", "Ann/tags.cpp", "<name> saved it");
    EXPECT_NE(fp, queued_fp);
    // The panic's message contains no name, so its fingerprint is the plain one.
    const std::string panic_fp =
        telemetry::redact::fingerprint("panic", "panic", "src/p.cpp:3", "boom");
    EXPECT_EQ(
        server.requests()[0].body,
        batch_head() +
            R"(,"previous_version":"2026.11.30-1","profile":{"institution":"Uni"},)"
            R"("events":[{"id":")" +
            id + R"(","name":"error","ts":)" + std::to_string(now_ms) + R"(,"fingerprint":")" + fp +
            R"(","kind":"other","code":"tags.insert","location":"Ann/tags.cpp",)"
            R"("thread":"main","fatal":false,"uptime_ms":0,"message":"<name> saved it",)"
            R"("chain":"for <name>"},{"id":")" +
            panic_id + R"(","name":"error","ts":)" + std::to_string(now_ms) +
            R"(,"fingerprint":")" + panic_fp +
            R"(","kind":"panic","code":"panic","location":"src/p.cpp:3","thread":"main",)"
            R"("fatal":true,"uptime_ms":0,"message":"boom","backtrace":"0: <name>::run()\n"}]})");
}

// profile_from trims both texts and drops the blank ones, returning nothing when both are blank.
// It cuts each text to 120 characters without an ellipsis, so 130 two-byte é become 240 bytes.
TEST(TelemetryProfile, KeepsTrimmedNonBlankTextsCutTo120Characters) {
    using telemetry::event::profile_from;
    EXPECT_FALSE(profile_from("  ", "\t"));
    auto only_institution = profile_from(" ", " Uni ");
    ASSERT_TRUE(only_institution);
    EXPECT_FALSE(only_institution->field);
    EXPECT_EQ(only_institution->institution, "Uni");

    std::string long_field;
    for (int i = 0; i < 130; ++i) {
        long_field += "é";
    }
    auto cut = profile_from(long_field, "");
    ASSERT_TRUE(cut);
    EXPECT_EQ(util::text::char_count(*cut->field), 120u);
    EXPECT_EQ(*cut->field, long_field.substr(0, 240));
    EXPECT_FALSE(cut->institution);
}

// On Linux the system name is linux, and the architecture is uname's machine, with arm64 reported
// as aarch64.
TEST(TelemetryPlatform, NamesTheSystemAndTheRealArchitecture) {
#if defined(__linux__)
    EXPECT_EQ(telemetry::event::os_name(), "linux");
    utsname uts{};
    ASSERT_EQ(::uname(&uts), 0);
    const std::string machine = uts.machine;
    EXPECT_EQ(telemetry::event::arch_name(), machine == "arm64" ? "aarch64" : machine);
#endif
}

// A throwing profile lookup is caught: the batch still goes out without a profile key, and one
// telemetry.profile line is logged.
TEST_F(TelemetrySender, AProfileLookupThatPanicsCostsOnlyTheProfile) {
    telemetry::sender::set_profile_lookup(
        []() -> std::optional<domain::UserProfile> { throw std::runtime_error("no store"); });
    telemetry::sender::send(
        {telemetry::build_event(ErrorKind::Other, "x", "l", false, std::nullopt, std::nullopt)});
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(body(0).contains("profile"));
    EXPECT_EQ(log_lines("telemetry.profile"), 1u);
}

// A 500 answer logs one telemetry.send line naming the status, and the batch is not retried, even
// after a minute on the program's clock.
TEST_F(TelemetrySender, FailedRequestsCostOneLogLineAndNoRetry) {
    server.set_default(HttpResponse::text("down", 500));
    telemetry::sender::send(
        {telemetry::build_event(ErrorKind::Other, "x", "l", false, std::nullopt, std::nullopt)});
    // No retry, at once or on a timer of the program's clock.
    clock.advance(1min);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(log_lines("telemetry.send"), 1u);
    EXPECT_NE(log().find("[telemetry.send] the server answered with status 500\n"),
              std::string::npos);

    // Refused, unparsable and the built-in placeholder: each is a logged failure.
    const std::pair<std::string, std::string> endpoints[] = {
        {"http://127.0.0.1:1/v1/telemetry/desktop", "127.0.0.1"},
        {"not a url", ""},
        {"", "tavrel.invalid"},
    };
    // Each bad endpoint is tried 5 s after the last, past the log throttle, so each failure adds
    // its own line. Each send must give up within 2 s, and its newest line must mention the host;
    // an empty variable falls back to the built-in placeholder, whose host then appears.
    for (const auto& [url, mention] : endpoints) {
        ::setenv("TAVREL_TELEMETRY_URL", url.c_str(), 1);
        clock.advance(5s);
        const auto took = timed([] {
            telemetry::sender::send({telemetry::build_event(ErrorKind::Other, "x", "l", false,
                                                            std::nullopt, std::nullopt)});
        });
        EXPECT_LT(took, 2s) << url;
        const std::string s = log();
        const auto last = s.rfind("[telemetry.send] ");
        ASSERT_NE(last, std::string::npos);
        EXPECT_NE(s.find(mention, last), std::string::npos) << url << ": " << s.substr(last);
    }
    EXPECT_EQ(log_lines("telemetry.send"), 4u);
    // Only the first send reached the test server; each of the other three failed before it.
    EXPECT_EQ(server.request_count(), 1u);
}

// Against a server that never answers, the plain flush gives up after about three seconds and logs
// a single failure; the events have already left the queue and are lost.
TEST_F(TelemetrySender, AnEndpointThatNeverAnswersCostsThreeSeconds) {
    server.set_default(HttpResponse{.mode = HttpResponse::Mode::Hang});
    for (int i = 0; i < 3; ++i) {
        telemetry::track_error(ErrorKind::Other, "x", "l", std::nullopt, std::nullopt);
    }
    const auto took = timed([] { telemetry::sender::flush(); });
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(log_lines("telemetry.send"), 1u);
    EXPECT_EQ(telemetry::runtime().queue.size(), 0u) << "the events are gone";

    // The crash path gives up waiting on its own limit.
    telemetry::track_error(ErrorKind::Other, "x", "l", std::nullopt, std::nullopt);
    // flush_within returns false once its 300 ms limit passes without the send finishing, well
    // under a second, while its request keeps running.
    bool finished = true;
    const auto bounded =
        timed([&] { finished = telemetry::sender::flush_within(std::chrono::milliseconds(300)); });
    EXPECT_FALSE(finished);
    EXPECT_LT(bounded, 1s);
    // Its helper goes on until the request fails; the test waits for that (past the log's
    // throttle), as the helper reads the test's clock.
    clock.advance(5s);
    // Stopping the server makes the hanging request fail; the clock has already passed the
    // throttle, so that failure adds a second line.
    server.stop();
    EXPECT_TRUE(eventually([&] { return log_lines("telemetry.send") == 2; }));
}

// A flush with a limit cuts the hanging request off itself, so it returns after about 300 ms with
// its one failure already logged.
TEST_F(TelemetrySender, TheQuitFlushKeepsToItsLimitOnTheCallingThread) {
    server.set_default(HttpResponse{.mode = HttpResponse::Mode::Hang});
    telemetry::track_error(ErrorKind::Other, "x", "l", std::nullopt, std::nullopt);
    const auto took = timed([] { telemetry::sender::flush({.limit = 300ms}); });
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(log_lines("telemetry.send"), 1u) << "the flush ended before it returned";
    EXPECT_EQ(server.request_count(), 1u);
    server.stop();
}

// init starts the sender thread, which blocks on the queue; fifty tracked events wake it, and its
// request then hangs. shut_down must cancel that request and join the thread without logging a
// failure, and events tracked afterwards stay queued.
TEST_F(TelemetrySender, ShuttingDownEndsTheSenderThreadAndCancelsItsSend) {
    server.set_default(HttpResponse{.mode = HttpResponse::Mode::Hang});
    telemetry::init();
    ASSERT_TRUE(telemetry::runtime().sender.joinable());
    // Fifty events wake the waiting thread, whose request then hangs.
    ASSERT_TRUE(eventually([] { return telemetry::runtime().queue.has_waiter(); }));
    for (int i = 0; i < 50; ++i) {
        telemetry::track_error(ErrorKind::Other, "x", "l", std::nullopt, std::nullopt);
    }
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    const auto took = timed([] { telemetry::shut_down(); });
    EXPECT_LT(took, 2s) << "well before the agent's 3 s";
    EXPECT_FALSE(telemetry::runtime().sender.joinable());
    EXPECT_EQ(log_lines("telemetry.send"), 0u) << "a cancelled send is no failure";

    // Later reports stay queued for the crash path.
    telemetry::track_error(ErrorKind::Other, "x", "l", std::nullopt, std::nullopt);
    EXPECT_EQ(telemetry::runtime().queue.size(), 1u);
    server.stop();
}

// The quit flush sends the whole queue in order as one batch, far more than the thread's fifty,
// and empties the queue. An empty queue sends nothing, and with consent off the flush sends
// nothing either.
TEST_F(TelemetrySender, TheQuitFlushSendsEverythingInOneBatchWhileConsentIsOn) {
    for (int i = 0; i < 300; ++i) {
        telemetry::track_error(ErrorKind::Io, "library.copy", "l", "#" + std::to_string(i),
                               std::nullopt);
    }
    telemetry::sender::flush();
    ASSERT_EQ(server.request_count(), 1u);
    const auto events = body(0)["events"];
    ASSERT_EQ(events.size(), 300u);
    EXPECT_EQ(events[0]["message"], "#0");
    EXPECT_EQ(events[299]["message"], "#299");
    EXPECT_EQ(telemetry::runtime().queue.size(), 0u);

    telemetry::sender::flush();
    EXPECT_EQ(server.request_count(), 1u) << "an empty queue sends nothing";

    telemetry::track_error(ErrorKind::Io, "library.copy", "l", std::nullopt, std::nullopt);
    telemetry::set_enabled(false);
    telemetry::sender::flush();
    EXPECT_EQ(server.request_count(), 1u);
}

// Each round waits until the thread's deadline is exactly 30 s ahead and checks that nothing went
// out early, then advances 30 s. In this way 120 queued events leave as 50, 50 and 20, oldest
// first.
TEST_F(TelemetrySender, TheSenderThreadSendsUpToFiftyEveryThirtySeconds) {
    for (int i = 0; i < 120; ++i) {
        telemetry::track_error(ErrorKind::Other, "x", "l", std::to_string(i), std::nullopt);
    }
    telemetry::init();
    auto& queue = telemetry::runtime().queue;
    const std::pair<size_t, std::string> expected[] = {{50, "0"}, {50, "50"}, {20, "100"}};
    // The thread waits a whole interval from the moment it is done, and sends before it waits.
    const auto waiting_an_interval = [&] { return queue.wait_deadline() == clock.mono() + 30s; };
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(eventually(waiting_an_interval));
        EXPECT_EQ(server.request_count(), i) << "nothing before the interval has passed";
        clock.advance(30s);
        ASSERT_TRUE(server.wait_for_requests(i + 1, 3s));
        const auto events = body(i)["events"];
        EXPECT_EQ(events.size(), expected[i].first);
        EXPECT_EQ(events[0]["message"], expected[i].second);
    }

    // Fifty new events wake the thread before the interval is over.
    ASSERT_TRUE(eventually([&] { return queue.has_waiter(); }));
    // The push that brings the queue to fifty wakes the thread, so a fourth batch of exactly fifty
    // goes out without moving the clock.
    for (int i = 0; i < 50; ++i) {
        telemetry::track_error(ErrorKind::Other, "x", "l", std::nullopt, std::nullopt);
    }
    ASSERT_TRUE(server.wait_for_requests(4, 3s));
    EXPECT_EQ(body(3)["events"].size(), 50u);

    // Consent off: the thread wakes, sends nothing and waits again, even with events that
    // were tracked as consent went off still queued.
    ASSERT_TRUE(eventually(waiting_an_interval));
    // Consent off empties the queue and wakes the thread, which goes straight back to a full wait.
    // The ten events then pushed directly onto the queue bypass the consent check, yet after 30 s
    // the thread still sends nothing.
    telemetry::set_enabled(false);
    ASSERT_TRUE(eventually(waiting_an_interval));
    for (int i = 0; i < 10; ++i) {
        queue.push(
            telemetry::build_event(ErrorKind::Other, "x", "l", false, std::nullopt, std::nullopt));
    }
    clock.advance(30s);
    ASSERT_TRUE(eventually(waiting_an_interval));
    // Still four requests: nothing went out while consent was off.
    EXPECT_EQ(server.request_count(), 4u);
    // The thread reads the test's clock: it ends before the clock does.
    telemetry::shut_down();
}
