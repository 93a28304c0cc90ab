/*
 * Tests the process-wide telemetry runtime. init reconciles telemetry.json with the running
 * version, set_enabled switches consent, and endpoint resolves where batches go. track_error and
 * record_panic build masked events and queue them. Each test gets a temporary home with the
 * endpoint variable cleared, and events are inspected by draining the runtime's shared queue
 * through queued(). ManualClock pins the wall and monotonic time the runtime reads, so timestamps
 * and uptimes can be compared exactly.
 */
#include "telemetry/runtime.h"

#include "diagnostics/guards.h"
#include "manual_clock.h"
#include "telemetry/redact.h"
#include "temp_home.h"
#include "util/text.h"
#include "util/threads.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;
using telemetry::ErrorKind;
using test_support::eventually;
using test_support::read_file;
using test_support::write_file;

namespace {

class Telemetry : public test_support::TempHome {
protected:
    // Clears the endpoint override both before and after each test, so a value set by one test
    // never reaches the next.
    void SetUp() override {
        TempHome::SetUp();
        ::unsetenv("TAVREL_TELEMETRY_URL");
    }
    void TearDown() override {
        ::unsetenv("TAVREL_TELEMETRY_URL");
        TempHome::TearDown();
    }

    std::filesystem::path file() const { return data_dir() / "telemetry.json"; }
    // Drains every queued event, so each call also empties the shared queue for later checks.
    std::vector<telemetry::event::ErrorEvent> queued() {
        return telemetry::runtime().queue.drain(telemetry::queue::Queue::all);
    }
};

} // namespace

// Without a file, init writes a default with a fresh 36-character id, consent on and the running
// version, laid out exactly as to_text produces. A first run has no previous version.
TEST_F(Telemetry, FirstRunCreatesTelemetryJson) {
    telemetry::init();
    const auto stored = telemetry::config::parse(read_file(file()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->install_id.size(), 36u);
    EXPECT_TRUE(stored->enabled);
    EXPECT_EQ(stored->last_version, "2026.12.13-2");
    EXPECT_EQ(read_file(file()), telemetry::config::to_text(*stored));
    EXPECT_FALSE(telemetry::runtime().previous_version());
    EXPECT_TRUE(telemetry::preference());
}

// Missing fields are filled with defaults and the file is rewritten in the full layout; an absent
// last_version is not taken as an older version.
TEST_F(Telemetry, AFileWithOnlyAnInstallIdIsWrittenBackWhole) {
    write_file(file(), R"({"install_id":"kept"})");
    telemetry::init();
    EXPECT_EQ(read_file(file()), "{\n  \"install_id\": \"kept\",\n  \"enabled\": true,\n"
                                 "  \"last_version\": \"2026.12.13-2\"\n}");
    EXPECT_FALSE(telemetry::runtime().previous_version());
}

// Wrongly typed content is not repaired; a whole new default with a new id replaces it.
TEST_F(Telemetry, AWronglyTypedFileIsReplacedByTheDefault) {
    write_file(file(), R"({"install_id":"old","enabled":"no"})");
    telemetry::init();
    const auto stored = telemetry::config::parse(read_file(file()));
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->install_id, "old");
    EXPECT_TRUE(stored->enabled);
}

// init keeps the stored id and consent, stores the running version, and reports the version that
// was stored before as the previous version.
TEST_F(Telemetry, AnotherStoredVersionIsThePreviousVersionOfThisRun) {
    write_file(file(), R"({"install_id":"i","enabled":false,"last_version":"2026.11.30-1"})");
    telemetry::init();
    EXPECT_EQ(telemetry::runtime().previous_version(), "2026.11.30-1");
    EXPECT_EQ(telemetry::config::load(), (telemetry::config::Config{"i", false, "2026.12.13-2"}));
    // The cell keeps its first value.
    telemetry::runtime().set_previous_version("1999.1.1-1");
    // This init reads a file that now holds the running version, yet the earlier previous version
    // stays.
    telemetry::init();
    EXPECT_EQ(telemetry::runtime().previous_version(), "2026.11.30-1");
}

TEST_F(Telemetry, TheSameStoredVersionLeavesNoPreviousVersion) {
    write_file(file(), R"({"install_id":"i","last_version":"2026.12.13-2"})");
    telemetry::init();
    EXPECT_FALSE(telemetry::runtime().previous_version());
}

// Turning consent off empties the queue and saves the choice. After that, both track_error and
// record_panic drop their events, and active and preference report false.
TEST_F(Telemetry, TurningConsentOffEmptiesTheQueueAndCollectsNothing) {
    for (int i = 0; i < 30; ++i) {
        telemetry::track_error(ErrorKind::Io, "library.copy", "src/x.cpp:f", "e", std::nullopt);
    }
    EXPECT_EQ(telemetry::runtime().queue.size(), 30u);
    telemetry::set_enabled(false);
    EXPECT_EQ(telemetry::runtime().queue.size(), 0u);
    EXPECT_FALSE(telemetry::preference());
    EXPECT_FALSE(telemetry::active());
    EXPECT_FALSE(telemetry::config::load().enabled);

    telemetry::track_error(ErrorKind::Io, "library.copy", "src/x.cpp:f", "e", std::nullopt);
    telemetry::record_panic("boom", "src/x.cpp:1", "bt");
    EXPECT_EQ(telemetry::runtime().queue.size(), 0u);

    // Turning consent back on saves the choice and resumes queuing from an empty queue.
    telemetry::set_enabled(true);
    telemetry::track_error(ErrorKind::Io, "library.copy", "src/x.cpp:f", "e", std::nullopt);
    EXPECT_EQ(telemetry::runtime().queue.size(), 1u);
    EXPECT_TRUE(telemetry::config::load().enabled);
}

// The ManualClock keeps the 30 s deadline from passing, so only the consent change can end the
// wait. Both directions wake the waiter with true and leave the queue empty.
TEST_F(Telemetry, AConsentChangeWakesTheSender) {
    test_support::ManualClock clock;
    auto& queue = telemetry::runtime().queue;
    for (bool enabled : {true, false}) {
        auto woke = std::async(std::launch::async, [&] { return queue.wait_for(30s); });
        ASSERT_TRUE(eventually([&] { return queue.has_waiter(); }));
        telemetry::set_enabled(enabled);
        ASSERT_EQ(woke.wait_for(2s), std::future_status::ready);
        EXPECT_TRUE(woke.get());
        EXPECT_EQ(queue.size(), 0u);
    }
}

// The built-in endpoint is an https placeholder under the reserved .invalid domain. The variable
// replaces it unless the variable is empty, whitespace only or invalid UTF-8; any other value,
// surrounding spaces included, is used as given. Collection stays active whichever endpoint is
// chosen.
TEST_F(Telemetry, TheEndpointComesFromTheEnvironmentUnlessBlank) {
    const std::string builtin = *telemetry::endpoint();
    EXPECT_EQ(builtin.rfind("https://", 0), 0u);
    EXPECT_EQ(builtin.substr(builtin.size() - 21), "/v1/telemetry/desktop");
    EXPECT_NE(builtin.find(".invalid/"), std::string::npos) << "no real address is built in";

    struct Case {
        const char* value;
        std::string expected;
    };
    const Case cases[] = {
        {"", builtin},
        {"   ", builtin},
        {"\t\n", builtin},
        {"http://127.0.0.1:9/t\xff", builtin},
        {" http://127.0.0.1:9/t ", " http://127.0.0.1:9/t "},
        {"http://127.0.0.1:9/t", "http://127.0.0.1:9/t"},
    };
    for (const auto& c : cases) {
        ::setenv("TAVREL_TELEMETRY_URL", c.value, 1);
        EXPECT_EQ(telemetry::endpoint(), c.expected) << c.value;
        EXPECT_TRUE(telemetry::active());
    }
}

TEST_F(Telemetry, TrackErrorQueuesAMaskedEventWithItsFingerprint) {
    test_support::ManualClock clock(1'781'000'000'123);
    // Creating the runtime here fixes its start time, so the 1234 ms advance that follows becomes
    // the event's uptime_ms.
    telemetry::runtime();
    clock.advance(1234ms);
    const std::string home_text = home().string();
    telemetry::track_error(ErrorKind::Db, "db.open", home_text + "/src/db.cpp:open",
                           "cannot open " + home_text + "/tavrel.db, see https://x.org/help",
                           "caused by ann@example.org: disk full");
    const auto events = queued();
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    // A 36-character UUID whose version character, at index 14, is 7.
    EXPECT_EQ(e.id.size(), 36u);
    EXPECT_EQ(e.id[14], '7');
    EXPECT_EQ(e.name, "error");
    // Wall time at the call: 1,781,000,000,123 + 1,234 = 1,781,000,001,357.
    EXPECT_EQ(e.ts, 1'781'000'001'357);
    EXPECT_EQ(e.kind, ErrorKind::Db);
    EXPECT_EQ(e.code, "db.open");
    // Location, message and chain are masked as redact does without a name: the home prefix
    // becomes ~, the link and the email are replaced, and the punctuation right after them is
    // dropped.
    EXPECT_EQ(e.location, "~/src/db.cpp:open");
    EXPECT_EQ(e.thread, "main");
    EXPECT_FALSE(e.fatal);
    EXPECT_EQ(e.uptime_ms, 1234u);
    EXPECT_EQ(e.message, "cannot open ~/tavrel.db, see <url>");
    EXPECT_EQ(e.chain, "caused by <email> disk full");
    // A non-panic event carries no backtrace, and db_schema stays unset.
    EXPECT_FALSE(e.backtrace);
    EXPECT_FALSE(e.db_schema);
    // The fingerprint is computed from the kind name, the code and the already masked location and
    // message.
    EXPECT_EQ(e.fingerprint,
              telemetry::redact::fingerprint("db", "db.open", "~/src/db.cpp:open", *e.message));

    // A 600-character location is cut to 511 characters plus the ellipsis. An absent message and
    // chain stay absent, and the fingerprint is computed without a message.
    telemetry::track_error(ErrorKind::Other, "x", std::string(600, 'l'), std::nullopt,
                           std::nullopt);
    const auto bare = queued().at(0);
    EXPECT_EQ(bare.location, std::string(511, 'l') + "…");
    EXPECT_FALSE(bare.message);
    EXPECT_FALSE(bare.chain);
    EXPECT_EQ(bare.fingerprint,
              telemetry::redact::fingerprint("other", "x", bare.location, std::nullopt));
}

// The thread field is read on the thread that builds the event. A thread that was never named
// reports unnamed, while the test's main thread reports main.
TEST_F(Telemetry, EventsNameTheThreadThatBuildsThem) {
    std::thread([] {
        util::threads::set_current_name("zotero-stream");
        telemetry::track_error(ErrorKind::Network, "zotero.stream", "s", std::nullopt,
                               std::nullopt);
    }).join();
    std::thread([] {
        telemetry::track_error(ErrorKind::Network, "zotero.stream", "s", std::nullopt,
                               std::nullopt);
    }).join();
    const auto events = queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].thread, "zotero-stream");
    EXPECT_EQ(events[1].thread, "unnamed");
}

// fatal is true only when no diagnostics::GuardScope is open around the recording call. Panic
// events carry kind Panic, code panic, the message and location as given, and a backtrace that is
// masked and cut to 4096 characters.
TEST_F(Telemetry, APanicIsFatalOnlyWhileNoGuardIsOpen) {
    const std::string home_text = home().string();
    telemetry::record_panic("index out of range", "src/a.cpp:10", "0: f\n");
    {
        diagnostics::GuardScope guard;
        telemetry::record_panic("index out of range", "src/a.cpp:10",
                                home_text + "/lib.so " + std::string(5000, 'b'));
    }
    const auto events = queued();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].fatal);
    EXPECT_FALSE(events[1].fatal);
    for (const auto& e : events) {
        EXPECT_EQ(e.kind, ErrorKind::Panic);
        EXPECT_EQ(e.code, "panic");
        EXPECT_EQ(e.location, "src/a.cpp:10");
        EXPECT_EQ(e.message, "index out of range");
        EXPECT_FALSE(e.chain);
        ASSERT_TRUE(e.backtrace);
    }
    EXPECT_EQ(*events[0].backtrace, "0: f\n");
    // The home prefix is masked before the cut. 5000 b characters push the backtrace past 4096, so
    // it ends in the ellipsis, which takes three bytes in UTF-8.
    EXPECT_EQ(events[1].backtrace->substr(0, 9), "~/lib.so ");
    EXPECT_EQ(util::text::char_count(*events[1].backtrace), 4096u);
    EXPECT_EQ(events[1].backtrace->substr(events[1].backtrace->size() - 3), "…");
}
