// Starts the real program, as a user would, in a temporary home on the offscreen platform.

#include "http_server.h"
#include "run_report.h"
#include "temp_home.h"
#include "waiting.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::HttpResponse;
using test_support::read_file;
using test_support::write_file;

namespace {

// Each test runs the built executable in its own temporary home, with one HTTP server for
// telemetry and one for release checks. On teardown the fixture kills a child that is still
// running and, if the test failed, reports the data folder and stderr.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Every telemetry path answers with an empty JSON object; the update check gets a fixed
        // release record.
        server.set_default(HttpResponse::json("{}"));
        releases.on("GET", "/latest.json",
                    HttpResponse::json(R"({"version":"2026.12.13-2","url":"https://r.test/"})"));
    }
    void TearDown() override {
        // Otherwise a test that fails before quitting would leave the child running after its home
        // is removed.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(3000);
        }
        // The temporary home goes with the test: what the program left there is shown now.
        if (HasFailure()) {
            ADD_FAILURE() << "what the program left:"
                          << test_support::run_report(data_dir(), stderr_text());
        }
    }

    std::filesystem::path data_dir() const {
        // Uses the data home given at launch, or HOME's default data folder before any launch.
        return data_home.value_or(home.path() / ".local/share") / "TavrelResearch";
    }

    void launch(const std::filesystem::path& data_home_path) {
        data_home = data_home_path;
        // Starting from the system environment keeps variables such as PATH; each per-user
        // directory is then pointed inside the temporary home.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const auto at = [&](const char* sub) {
            return QString::fromStdString((home.path() / sub).string());
        };
        env.insert("HOME", at(""));
        env.insert("XDG_DATA_HOME", QString::fromStdString(data_home_path.string()));
        env.insert("XDG_CONFIG_HOME", at(".config"));
        env.insert("XDG_CACHE_HOME", at(".cache"));
        env.insert("XDG_STATE_HOME", at(".local/state"));
        env.insert("XDG_RUNTIME_DIR", at(".runtime"));
        // The offscreen platform lets the program open windows without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TAVREL_TELEMETRY_URL", QString::fromStdString(server.url("/v1/telemetry")));
        // Telemetry and update checks go to the local test servers, never to real addresses.
        env.insert("TAVREL_UPDATE_URL", QString::fromStdString(releases.url("/latest.json")));
        std::filesystem::create_directories(home.path() / ".runtime");
        // The XDG base directory rules expect the runtime directory to have owner-only access.
        std::filesystem::permissions(home.path() / ".runtime", std::filesystem::perms::owner_all);
        program.setProcessEnvironment(env);
        // With stderr as the read channel, waitForReadyRead in stderr_text waits for error output.
        program.setReadChannel(QProcess::StandardError);
        program.start(TAVREL_EXECUTABLE, {});
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    std::string stderr_text() {
        if (program.state() != QProcess::NotRunning) {
            program.waitForReadyRead(20);
        }
        // readAllStandardError drains what it returns, so err keeps all output across calls.
        err += program.readAllStandardError().toStdString();
        return err;
    }

    // Sends `signal` and expects a clean exit within a few seconds.
    void quit_with(int signal) {
        // The signal goes straight to the child's pid; a handled signal must end in a normal exit
        // with code 0.
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        ASSERT_TRUE(program.waitForFinished(5000)) << "still running after the signal";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }

    test_support::TempDir home;
    std::optional<std::filesystem::path> data_home;
    test_support::HttpServer server;
    test_support::HttpServer releases;
    QProcess program;
    std::string err;
};

} // namespace

TEST_F(EndToEnd, AFirstStartCreatesTheLibraryAndQuitsCleanlyOnSigterm) {
    launch(home.path() / ".local/share");
    // The database file appearing shows that start-up has reached storage.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(data_dir() / "tavrel.db"); }, 10s));
    // Let start-up run to its end: jobs, menu, main window.
    program.waitForFinished(700);
    ASSERT_EQ(program.state(), QProcess::Running) << stderr_text();
    EXPECT_TRUE(releases.wait_for_requests(1, 5s));

    quit_with(SIGTERM);
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "telemetry.json"));
    EXPECT_EQ(read_file(data_dir() / "errors.log"), "");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "panic.log"));
    EXPECT_EQ(stderr_text().find("could not start"), std::string::npos);
    // A clean run sends no telemetry and makes exactly one update check.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(releases.request_count(), 1u);
}

TEST_F(EndToEnd, SigintTakesTheSameWayOut) {
    launch(home.path() / ".local/share");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(data_dir() / "tavrel.db"); }, 10s));
    program.waitForFinished(300);
    quit_with(SIGINT);
    EXPECT_EQ(read_file(data_dir() / "errors.log"), "");
}

TEST_F(EndToEnd, ATavrelDbThatIsNoDatabaseShowsTheErrorWindow) {
    // 4096 bytes of 'x' sit where the database goes, so opening it fails.
    write_file(data_dir() / "tavrel.db", std::string(4096, 'x'));
    launch(home.path() / ".local/share");
    const std::string line = "[startup.db] failed to set database pragmas: file is not a database";
    ASSERT_TRUE(eventually([&] { return stderr_text().find(line) != std::string::npos; }, 10s))
        << stderr_text();
    EXPECT_NE(read_file(data_dir() / "errors.log").find(line), std::string::npos);
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    // The first telemetry body is a JSON batch whose first event carries the failure code.
    const auto batch = nlohmann::json::parse(server.requests()[0].body);
    EXPECT_EQ(batch["events"][0]["code"], "db.open");

    // The error window keeps the program running until it is closed.
    program.waitForFinished(300);
    ASSERT_EQ(program.state(), QProcess::Running);
    quit_with(SIGTERM);
    // The unreadable file is left exactly as it was written.
    EXPECT_EQ(read_file(data_dir() / "tavrel.db"), std::string(4096, 'x'));
}

TEST_F(EndToEnd, ADataFolderThatCannotBeCreatedShowsTheErrorWindow) {
    // A regular file named blocked makes creating the data folder under blocked/share fail with
    // "Not a directory".
    write_file(home.path() / "blocked", "a file where a folder should be");
    launch(home.path() / "blocked/share");
    const std::string line = "[startup.db] failed to create the app data dir: Not a directory";
    ASSERT_TRUE(eventually([&] { return stderr_text().find(line) != std::string::npos; }, 10s))
        << stderr_text();
    program.waitForFinished(300);
    ASSERT_EQ(program.state(), QProcess::Running);
    quit_with(SIGTERM);
}
