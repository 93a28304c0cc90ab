// The update check against a release server on 127.0.0.1.

#include "state/updates.h"

#include "http_server.h"
#include "manual_clock.h"
#include "telemetry/runtime.h"
#include "temp_home.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using state::updates::LatestRelease;
using state::updates::UpdateStatus;
using test_support::HttpResponse;
using Kind = UpdateStatus::Kind;

namespace {

// Each test gets a temporary home and a local release server, whose address reaches the code
// through TAVREL_UPDATE_URL.
class UpdateCheck : public test_support::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        ::setenv("TAVREL_UPDATE_URL", releases.url("/latest.json").c_str(), 1);
    }
    // Undoes SetUp in reverse order: the variable is cleared and the server stopped before the
    // home is removed.
    void TearDown() override {
        ::unsetenv("TAVREL_UPDATE_URL");
        releases.stop();
        TempHome::TearDown();
    }

    // Replaces whatever the server gave for GET /latest.json, so a loop can serve a new answer
    // each round.
    void serve(HttpResponse response) { releases.on("GET", "/latest.json", std::move(response)); }

    // Runs the UI thread until the check has ended; the status it ended in.
    static UpdateStatus finish(std::chrono::milliseconds limit = 10s) {
        // eventually polls the lambda until it returns true or limit passes; processEvents lets
        // results queued for the UI thread change the status.
        test_support::eventually(
            [] {
                QCoreApplication::processEvents();
                return state::updates::status().kind != Kind::Checking;
            },
            limit);
        return state::updates::status();
    }

    // Drains every queued telemetry error, so each call returns only what was reported since the
    // previous one.
    static std::vector<telemetry::event::ErrorEvent> reports() {
        return telemetry::runtime().queue.drain(telemetry::queue::Queue::all);
    }

    test_support::HttpServer releases;
};

// Builds {"version":…,"url":…} by plain concatenation; values go in unescaped, so they must hold
// no quote or backslash.
std::string manifest(const std::string& version,
                     const std::string& url = "https://downloads.example.test/tavrel.dmg") {
    return R"({"version":")" + version + R"(","url":")" + url + R"("})";
}

} // namespace

// Before any check has started, set_status is ignored: the status stays Unreachable and no request
// is made.
TEST_F(UpdateCheck, BeforeTheFirstCheckTheStatusIsUnreachableAndCannotBeSet) {
    EXPECT_EQ(state::updates::status().kind, Kind::Unreachable);
    state::updates::set_status(UpdateStatus{Kind::UpToDate, std::nullopt});
    EXPECT_EQ(state::updates::status().kind, Kind::Unreachable);
    EXPECT_EQ(releases.request_count(), 0u);
}

TEST_F(UpdateCheck, ANewerReleaseBecomesAvailableAndObserversHearEachStep) {
    // This version is newer than the running one, as the version cases below show.
    serve(HttpResponse::json(manifest("2026.12.13-3")));
    QObject window;
    std::vector<Kind> seen;
    // The observer records the status kind each time it is told of a change.
    state::updates::observe(&window, [&] { seen.push_back(state::updates::status().kind); });

    // check() moves to Checking before it returns; the fetch finishes later through the event
    // loop.
    state::updates::check();
    EXPECT_EQ(state::updates::status().kind, Kind::Checking);
    const UpdateStatus done = finish();
    ASSERT_EQ(done.kind, Kind::Available);
    // Notes and date are absent from the manifest, so they read as empty strings.
    EXPECT_EQ(done.release,
              (LatestRelease{"2026.12.13-3", "https://downloads.example.test/tavrel.dmg", "", ""}));
    // Exactly two notifications: one on starting and one on the result.
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::Checking, Kind::Available}));

    // A plain GET, with no headers of the program's own.
    const auto requests = releases.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/latest.json");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_TRUE(reports().empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "errors.log"));
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsIgnored) {
    // The 300 ms delay keeps the first fetch running while the second check() is called.
    HttpResponse slow = HttpResponse::json(manifest("2026.12.13-2"));
    slow.delay = 300ms;
    serve(slow);
    state::updates::check();
    state::updates::check();
    // 2026.12.13-2 is not newer, so the result is UpToDate; one request shows that the second call
    // started nothing.
    EXPECT_EQ(finish().kind, Kind::UpToDate);
    EXPECT_EQ(releases.request_count(), 1u);

    // Once it ended, the next check fetches again.
    state::updates::check();
    EXPECT_EQ(finish().kind, Kind::UpToDate);
    EXPECT_EQ(releases.request_count(), 2u);
}

// From these cases, the running version compares at or above 2026.12.13-2 and below 2026.12.13-3.
// A leading "v", a word or an empty string can't be read as a version and never counts as newer.
TEST_F(UpdateCheck, OnlyAStrictlyNewerParsableVersionIsAnUpdate) {
    struct Case {
        std::string version;
        Kind kind;
    };
    const Case cases[] = {
        {"2026.12.13-3", Kind::Available}, {"2026.12.14", Kind::Available},
        {"2027.1.1", Kind::Available},     {"2026.12.13-2", Kind::UpToDate},
        {"2026.12.13-1", Kind::UpToDate},  {"2025.1.1-99", Kind::UpToDate},
        {"nightly", Kind::UpToDate},       {"", Kind::UpToDate},
        {"v2027.1.1", Kind::UpToDate},
    };
    for (const Case& c : cases) {
        const auto status =
            state::updates::status_after(LatestRelease{c.version, "https://x.test/", "", ""});
        EXPECT_EQ(status.kind, c.kind) << c.version;
        // A release is attached only when it is an update.
        EXPECT_EQ(status.release.has_value(), c.kind == Kind::Available) << c.version;
    }
    // A failure passed to status_after gives Unreachable.
    EXPECT_EQ(state::updates::status_after(util::fail("manifest unreachable: x")).kind,
              Kind::Unreachable);
}

TEST_F(UpdateCheck, TheManifestIsReadStrictly) {
    struct Case {
        const char* name;
        std::string text;
        // Empty: the manifest is accepted.
        std::string error;
    };
    // Unknown members are ignored along with any repeat inside them, and "HTTP" passes the scheme
    // check. An empty version is accepted here and only judged later, as not newer. Optional
    // members such as notes must still be strings when present.
    const Case cases[] = {
        {"all members", R"({"version":"1.2.3","url":"https://a.test/d","notes":"n","date":"d"})",
         ""},
        {"others ignored", R"({"url":"HTTP://a.test/","version":"","x":{"y":1,"y":2}})", ""},
        {"missing url", R"({"version":"2026.12.14"})", "missing member `url`"},
        {"missing version", R"({"url":"https://a.test/"})", "missing member `version`"},
        {"null notes", R"({"version":"1.1.1","url":"https://a.test/","notes":null})",
         "invalid type: null, expected a string for `notes`"},
        {"number version", R"({"version":5,"url":"https://a.test/"})",
         "invalid type: number, expected a string for `version`"},
        {"repeated member", R"({"version":"1.1.1","url":"https://a.test/","version":"9.9.9"})",
         "duplicate member `version`"},
        {"an array", R"(["version"])", "expected a JSON object, found array"},
        {"file address", manifest("2026.12.14", "file:///etc/passwd"),
         "`url` is not an absolute http or https address"},
        {"empty address", manifest("2026.12.14", ""),
         "`url` is not an absolute http or https address"},
        {"relative address", manifest("2026.12.14", "/downloads/tavrel.dmg"),
         "`url` is not an absolute http or https address"},
        {"script address", manifest("2026.12.14", "javascript:alert(1)"),
         "`url` is not an absolute http or https address"},
        {"no host", manifest("2026.12.14", "https:///path"),
         "`url` is not an absolute http or https address"},
    };
    for (const Case& c : cases) {
        const auto parsed = state::updates::parse_release(c.text);
        // An empty error means the text must parse.
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.ok()) << c.name;
        } else {
            ASSERT_FALSE(parsed.ok()) << c.name;
            EXPECT_EQ(parsed.error(), c.error) << c.name;
        }
    }
    // The first case carries all four members, checked field by field.
    const auto full = state::updates::parse_release(cases[0].text);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.value(), (LatestRelease{"1.2.3", "https://a.test/d", "n", "d"}));

    // The reader's own description names the place of a syntax error.
    const auto broken = state::updates::parse_release("{\n  \"version\": \"1\",\n  oops\n}");
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("line 3, column 3"), std::string::npos) << broken.error();
}

TEST_F(UpdateCheck, EveryFailedFetchEndsUnreachableWithOneReport) {
    struct Case {
        const char* name;
        HttpResponse response;
        const char* kind;
        std::string message_start;
    };
    std::string not_utf8 = manifest("2026.12.14");
    // Offset 14 lies inside the version value, after its first two digits. The bytes sit in a JSON
    // string, so only the UTF-8 check can reject them.
    not_utf8.insert(14, "\xff\xfe");
    // The kind word sorts each failure: parse for a manifest that reads but is wrong, network for
    // a failing status, io for a body that can't be read as text. The 11 MB case is valid JSON
    // padded with leading spaces, so it can fail only on size, and its message is checked only by
    // prefix.
    const Case cases[] = {
        {"missing url", HttpResponse::json(R"({"version":"2026.12.14"})"), "parse",
         "manifest malformed: missing member `url`"},
        {"null notes",
         HttpResponse::json(R"({"version":"2026.12.14","url":"https://a.test/","notes":null})"),
         "parse", "manifest malformed: invalid type: null"},
        {"number version", HttpResponse::json(R"({"version":5,"url":"https://a.test/"})"), "parse",
         "manifest malformed: invalid type: number"},
        {"file url", HttpResponse::json(manifest("2026.12.14", "file:///etc/passwd")), "parse",
         "manifest malformed: `url` is not"},
        {"not found", HttpResponse::json(manifest("2026.12.14"), 404), "network",
         "manifest unreachable: the server answered with status 404"},
        {"server error", HttpResponse::text("boom", 500), "network",
         "manifest unreachable: the server answered with status 500"},
        {"11 MB", HttpResponse::json(std::string(11 * 1024 * 1024, ' ') + manifest("2026.12.14")),
         "io", "manifest unreadable: "},
        {"not UTF-8", HttpResponse::json(not_utf8), "io",
         "manifest unreadable: the answer is not valid UTF-8 text"},
    };
    // The same server gets a new answer each round, and reports() drains the queue, so each round
    // must add exactly one report.
    for (const Case& c : cases) {
        serve(c.response);
        state::updates::check();
        EXPECT_EQ(finish().kind, Kind::Unreachable) << c.name;
        const auto sent = reports();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(telemetry::event::kind_word(sent[0].kind), c.kind) << c.name;
        EXPECT_EQ(sent[0].code, "update.check");
        EXPECT_EQ(sent[0].location, "state/updates:fetch_latest");
        EXPECT_FALSE(sent[0].fatal);
        EXPECT_FALSE(sent[0].chain);
        ASSERT_TRUE(sent[0].message) << c.name;
        // rfind(prefix, 0) returns 0 only when the message starts with the prefix.
        EXPECT_EQ(sent[0].message->rfind(c.message_start, 0), 0u) << *sent[0].message;
    }
    // Failures go to telemetry only.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "errors.log"));
}

TEST_F(UpdateCheck, AServerThatStallsIsGivenUpAfterFiveSeconds) {
    // The manual clock drives the 5-second bound, so the bound fires only when the clock is
    // advanced.
    test_support::ManualClock clock;
    serve(HttpResponse{.mode = HttpResponse::Mode::Hang});
    state::updates::check();
    // Waits until the request has reached the server, so the bound is measured against a running
    // fetch.
    ASSERT_TRUE(releases.wait_for_requests(1, 10s));
    clock.advance(4999ms);
    QCoreApplication::processEvents();
    // One millisecond short of the bound, the check is still running.
    EXPECT_EQ(state::updates::status().kind, Kind::Checking);
    clock.advance(1ms);
    // Reaching exactly 5000 ms ends the check at once, without processing events.
    EXPECT_EQ(state::updates::status().kind, Kind::Unreachable);
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(telemetry::event::kind_word(sent[0].kind), "network");
    EXPECT_EQ(sent[0].message, "manifest unreachable: no answer within 5 seconds");

    // The request that fails afterwards neither changes the status nor reports again.
    releases.stop();
    // The stopped server makes the hung request fail. waitForDone lets its worker finish, and
    // processEvents delivers its result, which must not touch the ended check.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
    QCoreApplication::processEvents();
    EXPECT_EQ(state::updates::status().kind, Kind::Unreachable);
    EXPECT_TRUE(reports().empty());
}

TEST_F(UpdateCheck, AnAnswerWithinTheBoundEndsTheCheckAndTheBoundThenDoesNothing) {
    test_support::ManualClock clock;
    serve(HttpResponse::json(manifest("2026.12.14")));
    state::updates::check();
    EXPECT_EQ(finish().kind, Kind::Available);
    // The bound would have expired here had the answer not ended the check.
    clock.advance(5000ms);
    EXPECT_EQ(state::updates::status().kind, Kind::Available);
    EXPECT_TRUE(reports().empty());

    // A later check is bound afresh from its own start.
    serve(HttpResponse{.mode = HttpResponse::Mode::Hang});
    // The clock has already moved 5000 ms, yet this check still gets its full 4999 + 1 ms from its
    // own start.
    state::updates::check();
    ASSERT_TRUE(releases.wait_for_requests(2, 10s));
    clock.advance(4999ms);
    EXPECT_EQ(state::updates::status().kind, Kind::Checking);
    clock.advance(1ms);
    EXPECT_EQ(state::updates::status().kind, Kind::Unreachable);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(UpdateCheck, StoppingCancelsTheFetchWithoutAReport) {
    serve(HttpResponse{.mode = HttpResponse::Mode::Hang});
    state::updates::check();
    ASSERT_TRUE(releases.wait_for_requests(1, 10s));
    // stop() cancels the hung request, so the check ends Unreachable well before a timeout could,
    // and nothing is reported.
    const auto took = test_support::timed([] {
        state::updates::stop();
        EXPECT_EQ(finish().kind, Kind::Unreachable);
    });
    EXPECT_LT(took, 3s) << "well before the 5 s bound";
    EXPECT_TRUE(reports().empty());
}

TEST_F(UpdateCheck, TheAddressFromTheEnvironmentIsUsedExactlyAsSet) {
    // An empty value, and an address the client does not speak, both fail as unreachable
    // without reaching anything.
    for (const char* value : {"", "file:///etc/passwd", " http://127.0.0.1:1/"}) {
        ::setenv("TAVREL_UPDATE_URL", value, 1);
        // The value is returned as set, with no trimming of the leading space and no scheme check.
        EXPECT_EQ(state::updates::manifest_url(), value);
        state::updates::check();
        EXPECT_EQ(finish().kind, Kind::Unreachable) << value;
        const auto sent = reports();
        ASSERT_EQ(sent.size(), 1u) << value;
        EXPECT_EQ(telemetry::event::kind_word(sent[0].kind), "network");
        EXPECT_EQ(sent[0].message->rfind("manifest unreachable: ", 0), 0u) << *sent[0].message;
    }
    // None of the three values made a request to the test server.
    EXPECT_EQ(releases.request_count(), 0u);
}

TEST_F(UpdateCheck, WithoutTheVariableTheBuiltInPlaceholderAnswersAtOnce) {
    ::unsetenv("TAVREL_UPDATE_URL");
    // The built-in address uses a reserved .invalid name, so the lookup fails quickly instead of
    // waiting out the bound.
    EXPECT_EQ(state::updates::manifest_url(),
              "https://downloads.tavrel.invalid/public/tavrel-research/desktop/latest.json");
    const auto took = test_support::timed([] {
        state::updates::check();
        EXPECT_EQ(finish().kind, Kind::Unreachable);
    });
    EXPECT_LT(took, 2s);
}

TEST_F(UpdateCheck, AnObserverThatBreaksDoesNotLeaveTheCheckRunning) {
    serve(HttpResponse::json(manifest("2026.12.14")));
    QObject window;
    bool first = true;
    // Throws only on the first call, which check() makes as it switches to Checking.
    state::updates::observe(&window, [&] {
        if (std::exchange(first, false)) {
            throw std::runtime_error("observer broke");
        }
    });
    // The exception leaves check(), yet the fetch it started goes on and still ends Available.
    EXPECT_THROW(state::updates::check(), std::runtime_error);
    EXPECT_EQ(finish().kind, Kind::Available);
}

TEST_F(UpdateCheck, AGoneObserverIsNotCalledAndTheStatusStillChanges) {
    serve(HttpResponse::json(manifest("2026.12.14")));
    int calls = 0;
    auto window = std::make_unique<QObject>();
    // The observer is bound to window's lifetime.
    state::updates::observe(window.get(), [&] { ++calls; });
    state::updates::check();
    // The Checking notification arrives inside check().
    EXPECT_EQ(calls, 1);
    // window is destroyed before the result arrives, so the later change to Available is made but
    // not delivered to it.
    window.reset();
    EXPECT_EQ(finish().kind, Kind::Available);
    EXPECT_EQ(calls, 1);
}
