/*
 * Runs `app::start` end to end inside a temporary home, with one local HTTP server receiving
 * telemetry and another serving the release manifest, both found through environment variables set
 * in SetUp. Most tests pass their own start-up jobs, usually the probe, which records what the
 * program looked like when the jobs ran. The success tests then check the main window, the
 * title-bar menu and the background update check. The parameterised failure cases break the
 * database step and check that only the error window opens, that one telemetry event and the log
 * record it, and that nothing later runs. The last two tests check that quitting ends child
 * processes before queued telemetry is sent, and that `shut_down`'s two timeouts bound both.
 */
#include "ui/app/startup.h"

#include "citation/citation.h"
#include "citation/processor.h"
#include "db/db.h"
#include "http_server.h"
#include "processes.h"
#include "run_report.h"
#include "state/updates.h"
#include "telemetry/runtime.h"
#include "temp_home.h"
#include "ui/app/menus.h"
#include "ui/app/root_view.h"
#include "ui/components/layout/title_bar.h"
#include "ui/screens/startup_error.h"
#include "util/child_process.h"
#include "waiting.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::process_ended;
using test_support::read_file;
using test_support::timed;
using test_support::write_file;

namespace {

// What a start-up job could see of the program when it ran.
struct Seen {
    bool ran = false;
    int text_px = 0;
    QString window_colour;
    bool serif_registered = false;
    bool quits_with_last_window = false;
    bool library_open = false;
    // These defaults are the opposite of what a job should see, so a probe that never ran or
    // stopped early fails its expectations.
    bool root_published = true;
    bool icon_set = true;
    int top_level_windows = -1;
};

class Startup : public test_support::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // Every telemetry request gets an empty JSON object unless a test installs its own handler
        // or default.
        server.set_default(HttpResponse::json("{}"));
        ::setenv("TAVREL_TELEMETRY_URL", server.url("/v1/telemetry/desktop").c_str(), 1);
        // The update check gets a manifest from this server, so its result comes from here.
        releases.on("GET", "/latest.json",
                    HttpResponse::json(R"({"version":"2026.12.13-2","url":"https://r.test/"})"));
        ::setenv("TAVREL_UPDATE_URL", releases.url("/latest.json").c_str(), 1);
    }
    void TearDown() override {
        // The shell goes first, so its windows and handlers are gone before the environment is
        // reset and the temporary home is removed.
        shell.reset();
        if (HasFailure()) {
            ADD_FAILURE() << "what start-up left:" << test_support::run_report(data_dir());
        }
        ::unsetenv("TAVREL_UPDATE_URL");
        ::unsetenv("TAVREL_TELEMETRY_URL");
        TempHome::TearDown();
    }

    app::StartupJob probe(Seen& seen) {
        // The job captures `seen` by reference, so `seen` must outlive the call to `start`; each
        // test declares it first.
        return {"startup.probe", [&seen] {
                    seen.ran = true;
                    seen.text_px = QApplication::font().pixelSize();
                    seen.window_colour = QApplication::palette().color(QPalette::Window).name();
                    seen.serif_registered = QFontDatabase::families().contains("Instrument Serif");
                    seen.quits_with_last_window = QApplication::quitOnLastWindowClosed();
                    seen.library_open = db::db_cell.is_set();
                    seen.root_published = app::root_handle() != nullptr;
                    seen.icon_set = !QApplication::windowIcon().isNull();
                    seen.top_level_windows = 0;
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        // Only visible windows count, so a hidden widget that already exists does
                        // not look like an opened window.
                        seen.top_level_windows += w->isVisible() ? 1 : 0;
                    }
                }};
    }

    std::string errors_log() const { return read_file(data_dir() / "errors.log"); }

    // The events of every telemetry batch received, in order.
    std::vector<nlohmann::json> telemetry_events() const {
        std::vector<nlohmann::json> out;
        for (const auto& request : server.requests()) {
            // Each request body is one batch whose "events" array is added in arrival order.
            const auto batch = nlohmann::json::parse(request.body);
            for (const auto& e : batch["events"]) {
                out.push_back(e);
            }
        }
        return out;
    }

    test_support::HttpServer server;
    // Where the update check finds the release manifest.
    test_support::HttpServer releases;
    // Owned by the fixture so that TearDown can destroy it before cleaning up.
    std::unique_ptr<app::Shell> shell;
};

} // namespace

TEST_F(Startup, StartUpRunsItsStepsInOrderAndOpensTheMainWindow) {
    Seen seen;
    const app::StartupJob jobs[] = {probe(seen)};
    shell = app::start(*qApp, jobs);

    // The jobs ran with the look, the face and the library in place, before the window.
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.text_px, 13);
    EXPECT_EQ(seen.window_colour, "#ffffff");
    EXPECT_TRUE(seen.serif_registered);
    EXPECT_TRUE(seen.quits_with_last_window);
    EXPECT_TRUE(seen.library_open);
    // Root not published, no icon and no visible window: the jobs ran before the main window was
    // built.
    EXPECT_FALSE(seen.root_published);
    EXPECT_FALSE(seen.icon_set);
    EXPECT_EQ(seen.top_level_windows, 0);

    app::RootView* window = shell->main_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shell->error_window(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(1024, 680));
    // The window's frame must be centred on the primary screen's available area, within 3 px each
    // way.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_NEAR(window->frameGeometry().center().x(), centre.x(), 3);
    EXPECT_NEAR(window->frameGeometry().center().y(), centre.y(), 3);
    EXPECT_EQ(window->windowTitle(), "Tavrel Research");
    EXPECT_EQ(app::root_handle(), window);
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    ASSERT_NE(shell->menu(), nullptr);
    // No menu-bar strip: the application menu opens from the title bar's leading button.
    EXPECT_EQ(window->findChild<QMenuBar*>(), nullptr);
    QPushButton* menu_button = window->title_bar()->menu_button();
    ASSERT_NE(menu_button, nullptr);
    // The menu button sits 4 px in from the window's left edge.
    EXPECT_EQ(menu_button->mapTo(window, QPoint(0, 0)).x(), 4);
    EXPECT_EQ(menu_button->toolTip(), "Tavrel Research");
    QTest::mouseClick(menu_button, Qt::LeftButton);
    ASSERT_TRUE(shell->menu()->app_menu()->isVisible());
    EXPECT_EQ(shell->menu()->app_menu()->actions().size(), 7);
    // The menu is closed again so that it does not stay open for the rest of the test.
    shell->menu()->app_menu()->hide();
    EXPECT_TRUE(shell->quit_handler_registered());
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "tavrel.db"));
    EXPECT_EQ(errors_log(), "");

    // The update check started with the window open and runs in the background.
    EXPECT_EQ(state::updates::status().kind, state::updates::UpdateStatus::Kind::Checking);
    // Events are processed inside the predicate, so queued work can deliver the update result
    // while `eventually` polls.
    EXPECT_TRUE(test_support::eventually([] {
        QCoreApplication::processEvents();
        return state::updates::status().kind == state::updates::UpdateStatus::Kind::UpToDate;
    }));
    // Exactly one manifest request: starting up triggers no second check.
    EXPECT_EQ(releases.request_count(), 1u);
}

TEST_F(Startup, TheStartUpJobsAreListedByLabel) {
    std::vector<std::string_view> labels;
    for (const auto& job : app::startup_jobs()) {
        labels.push_back(job.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string_view>{
                          "startup.clean_staging", "startup.reconcile_sync_links",
                          "startup.bundled_styles", "startup.citation_styles"}));
}

TEST_F(Startup, TheStyleTheFoldersCiteInIsParsedAheadAndOnlyOnce) {
    const size_t before = citation::engine::parse_count();
    std::vector<app::StartupJob> jobs;
    for (const auto& job : app::startup_jobs()) {
        // Only the style job runs, so any parse counted here comes from it.
        if (job.label == "startup.citation_styles") {
            jobs.push_back(job);
        }
    }
    shell = app::start(*qApp, jobs);
    // Every library has its hidden folder, which cites in "apa".
    EXPECT_TRUE(test_support::eventually(
        [&] { return citation::engine::parse_count() == before + 1; }, 60s));
    const auto source =
        citation::CitationSource::from("T", {"Doe, Jane"}, "paper", std::nullopt, {});
    // The reference renders with the style parsed during start-up; the count staying at before + 1
    // shows it was reused.
    EXPECT_EQ(citation::render_reference(source, "apa"), "Doe, J. (n.d.). T.");
    EXPECT_EQ(citation::engine::parse_count(), before + 1);
}

TEST_F(Startup, APanicInAStartUpJobIsContainedAndStartUpGoesOn) {
    Seen seen;
    const app::StartupJob jobs[] = {
        {"startup.reconcile_sync_links", [] { throw std::runtime_error("job exploded"); }},
        probe(seen),
    };
    shell = app::start(*qApp, jobs);
    EXPECT_TRUE(seen.ran);
    ASSERT_NE(shell->main_window(), nullptr);
    EXPECT_TRUE(shell->main_window()->isVisible());
    EXPECT_NE(errors_log().find("[startup.reconcile_sync_links] job exploded"), std::string::npos);
}

namespace {

struct FailureCase {
    const char* name;
    std::function<void(const std::filesystem::path& data_dir)> prepare;
    const char* error;
    // Whether the note should say the library was not changed.
    bool unchanged;
    bool logged; // errors.log is within reach
};

const FailureCase failure_cases[] = {
    {"NotADatabase",
     [](const auto& data) { write_file(data / "tavrel.db", std::string(4096, 'x')); },
     "failed to set database pragmas: file is not a database", true, true},
    {"DataFolderCannotBeCreated",
     [](const auto& data) { write_file(data.parent_path() / "blocked", "x"); },
     "failed to create the app data dir: Not a directory", true, false},
    {"MigrationFails",
     [](const auto& data) {
         std::filesystem::create_directories(data);
         // A table the first migration also creates makes that migration fail after the file was
         // opened and written.
         db::Connection::open((data / "tavrel.db").string())
             .execute("CREATE TABLE folders (x INTEGER)");
     },
     "failed to apply database migrations: migration 0001_init failed: table folders already "
     "exists",
     false, true},
};

// GoogleTest prints parameter values through `PrintTo`, so a failing case is reported by its name.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class StartupFailure : public Startup, public ::testing::WithParamInterface<FailureCase> {};

} // namespace

TEST_P(StartupFailure, OnlyTheStartUpErrorWindowOpens) {
    const FailureCase& c = GetParam();
    c.prepare(data_dir());
    // The data home is pointed through the blocked file, so the folder has to be made below a
    // regular file.
    if (std::string(c.name) == "DataFolderCannotBeCreated") {
        ::setenv("XDG_DATA_HOME", (home() / ".local/share/blocked/share").c_str(), 1);
    }
    Seen seen;
    const app::StartupJob jobs[] = {probe(seen)};
    shell = app::start(*qApp, jobs);

    auto* view = shell->error_window();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->size(), QSize(560, 320));
    EXPECT_EQ(view->windowTitle(), "Tavrel Research");
    EXPECT_EQ(view->message(), c.error);
    EXPECT_EQ(view->message_label()->text().toStdString(), c.error);
    const std::string note = view->note_label()->text().toStdString();
    EXPECT_EQ(note.find("and was not changed") != std::string::npos, c.unchanged) << note;

    // Nothing after the database step happened.
    EXPECT_FALSE(seen.ran);
    EXPECT_EQ(shell->main_window(), nullptr);
    EXPECT_EQ(shell->menu(), nullptr);
    EXPECT_EQ(app::root_handle(), nullptr);
    EXPECT_TRUE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(shell->quit_handler_registered());
    // The update check reports Unreachable without any request reaching the release server.
    EXPECT_EQ(state::updates::status().kind, state::updates::UpdateStatus::Kind::Unreachable);
    EXPECT_EQ(releases.request_count(), 0u);
    int visible = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        visible += w->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(visible, 1);

    if (c.logged) {
        EXPECT_NE(errors_log().find(std::string("[startup.db] ") + c.error), std::string::npos);
    }
    // Reported before the window opened, in a flush of its own.
    const auto events = telemetry_events();
    // One event only: the database failure is sent on its own, as a non-fatal error with the
    // location shown.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "db");
    EXPECT_EQ(events[0]["code"], "db.open");
    EXPECT_EQ(events[0]["location"], "main:db::try_init");
    EXPECT_EQ(events[0]["fatal"], false);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Startup, WithTelemetryOffAFailureStillShowsItsWindowAndSendsNothing) {
    telemetry::set_enabled(false);
    write_file(data_dir() / "tavrel.db", "not a database at all, not even close to one.");
    shell = app::start(*qApp);
    ASSERT_NE(shell->error_window(), nullptr);
    EXPECT_NE(errors_log().find("[startup.db] "), std::string::npos);
    // With telemetry turned off, the failure is still written to errors.log but no request goes
    // out.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Startup, ClosingTheMainWindowQuitsThroughTheQuitHandler) {
    shell = app::start(*qApp);
    QProcess child;
    ASSERT_TRUE(util::child_process::start(child, {"/bin/sleep", {"30"}}));
    const int64_t pid = child.processId();
    // A queued error gives quitting something to send, so the order of flush and child shutdown
    // can be seen.
    telemetry::track_error(telemetry::ErrorKind::Io, "library.copy", "l", "queued", std::nullopt);
    bool child_ended_first = false;
    server.set_handler([&](const auto&) {
        // Records whether the child had already ended when the flush request arrived.
        child_ended_first = process_ended(pid);
        return HttpResponse::json("{}");
    });

    // The close is queued so it happens once `exec` is running.
    QTimer::singleShot(0, [this] { shell->main_window()->close(); });
    // This fallback exits with 2 after 5 s, so a return of 0 shows the quit went through the
    // handler and not the timeout.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(qApp->exec(), 0);

    EXPECT_TRUE(process_ended(pid));
    EXPECT_TRUE(child.waitForFinished(3000));
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(child_ended_first);
    EXPECT_EQ(telemetry_events().at(0)["message"], "queued");
}

TEST_F(Startup, QuittingIsBoundedByAStubbornChildAndASilentServer) {
    QProcess child;
    // The shell ignores TERM, so only a harder stop within the timeout ends it.
    ASSERT_TRUE(util::child_process::start(child, {"/bin/sh", {"-c", "trap '' TERM; sleep 30"}}));
    const int64_t pid = child.processId();
    telemetry::track_error(telemetry::ErrorKind::Io, "library.copy", "l", "queued", std::nullopt);
    // The server never answers, so the flush can only finish by its timeout.
    server.set_default(HttpResponse{.mode = HttpResponse::Mode::Hang});

    // Without the bounds the child would run on and the request would take the client's 3 s.
    const auto took = timed([] { app::shut_down(300ms, 300ms); });
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(process_ended(pid));
    // The request was still sent, even though no answer was awaited.
    EXPECT_TRUE(server.wait_for_requests(1, 3s));
    EXPECT_TRUE(child.waitForFinished(3000));
    server.stop();
}
