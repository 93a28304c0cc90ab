// The main window as the user sees it: real widgets on the offscreen platform, a real library.

#include "settle.h"
#include "ui/app/navigation.h"
#include "ui/app/placeholders.h"
#include "ui/app/root_view.h"

#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "http_server.h"
#include "journaled_views.h"
#include "library.h"
#include "manual_clock.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "state/notices.h"
#include "state/updates.h"
#include "state/user/commands.h"
#include "state/zotero/commands.h"
#include "ui/components/layout/folder_switcher.h"
#include "ui/components/layout/sidebar.h"
#include "ui/components/layout/title_bar.h"
#include "ui/components/layout/top_bar.h"
#include "ui/components/notifications.h"
#include "ui/components/update_dialog.h"
#include "ui/diagnostics/error_card.h"
#include "ui/screens/onboarding.h"
#include "waiting.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

using app::RootView;
using app::placeholders::WorkspacePlaceholder;
using components::layout::folder_switcher::FolderSwitcher;
using components::layout::title_bar::TitleBarMode;
using navigation::AppScreen;
using navigation::Body;
using navigation::WorkspaceKind;
using navigation::WorkspaceTarget;
using test_support::journal_of;
using test_support::JournaledViews;
using test_support::JournaledWritingWorkspace;
using test_support::settle;

namespace {

// Counts exact matches in a view's call journal: {"reload","render","reload"} with "reload" gives
// 2.
int count(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// A row whose kind is video, so opening it with the automatic target leads to the video workspace
// key the tests expect.
domain::PaperSummary video_row() {
    domain::PaperSummary row;
    row.id = "r1";
    row.title = "Field recording";
    row.kind = "video";
    row.file = domain::ResourceFile{"f1", "/tmp/clip.MP4"};
    return row;
}

// Each test gets a library with a user profile, so the root starts on the screens body; FirstStart
// below omits the profile and sees onboarding instead.
class RootWindow : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        state::user::commands::create_user("Ada", "Physics", "Tavrel Institute", "#2563eb");
    }

    static QString top_title(RootView& root) { return root.top_bar()->title()->text(); }
    static QString top_subtitle(RootView& root) { return root.top_bar()->subtitle()->text(); }

    WorkspacePlaceholder* open_workspace(const RootView& root) const {
        const auto& open = root.state().workspace();
        // dynamic_cast yields null when the open view is not a placeholder, and the ternary yields
        // null when no workspace is open.
        return open ? dynamic_cast<WorkspacePlaceholder*>(open->view.get()) : nullptr;
    }
};

} // namespace

TEST_F(RootWindow, TheWindowStacksTheTitleBarSidebarTopBarAndCurrentScreen) {
    JournaledViews views;
    RootView root(views);
    root.show();
    settle(root);

    EXPECT_EQ(root.title_bar()->kind(), TitleBarMode::Kind::Screens);
    EXPECT_FALSE(root.title_bar()->back()->isVisible());
    EXPECT_EQ(root.shown_body(), navigation::Body::Screens);
    EXPECT_TRUE(root.sidebar()->isVisible());
    // The expanded sidebar is 224 wide; the toggle later in this test collapses it to 56.
    EXPECT_EQ(root.sidebar()->width(), 224);
    EXPECT_EQ(top_title(root), "Library");
    EXPECT_EQ(top_subtitle(root), "Access all of your resources across folders");
    EXPECT_EQ(root.top_bar()->header_controls()->objectName(), "header-controls-library");
    EXPECT_TRUE(root.screen_guard(AppScreen::Library)->isVisible());
    EXPECT_FALSE(root.screen_guard(AppScreen::Annotations)->isVisible());
    EXPECT_EQ(root.onboarding(), nullptr);
    // Every screen is its own view under its own key, built once.
    EXPECT_EQ(root.content_view(AppScreen::Paraphrases), root.paraphrases());
    EXPECT_EQ(root.screen_guard(AppScreen::EvidenceTable)->key(), "screen.evidence");

    QTest::mouseClick(root.sidebar()->item(AppScreen::Annotations), Qt::LeftButton);
    settle(root);
    EXPECT_EQ(top_title(root), "Annotations");
    EXPECT_EQ(root.top_bar()->header_controls()->objectName(), "header-controls-annotations");
    EXPECT_TRUE(root.screen_guard(AppScreen::Annotations)->isVisible());
    // Switching to the screen reloads its view exactly once, not once per render.
    EXPECT_EQ(count(views.annotations_view->calls(), "reload"), 1);

    // The settings: the sidebar in settings mode, the section's title, no header controls.
    QTest::mouseClick(root.sidebar()->settings_button(), Qt::LeftButton);
    settle(root);
    EXPECT_TRUE(root.sidebar()->back()->isVisible());
    // In settings mode the screen items are gone, so looking one up yields null.
    EXPECT_EQ(root.sidebar()->item(AppScreen::Library), nullptr);
    EXPECT_FALSE(root.folder_switcher()->isVisible());
    // Opening settings lands on the Storage section first.
    EXPECT_EQ(top_title(root), "Storage");
    EXPECT_EQ(root.top_bar()->header_controls(), nullptr);
    QTest::mouseClick(root.sidebar()->section(navigation::SettingsSection::Zotero), Qt::LeftButton);
    settle(root);
    EXPECT_EQ(top_title(root), "Zotero");
    EXPECT_EQ(top_subtitle(root), "Connect your Zotero account for folder sync");
    QTest::mouseClick(root.sidebar()->back(), Qt::LeftButton);
    settle(root);
    // Back from settings returns to the screen shown before them, not to the library.
    EXPECT_EQ(top_title(root), "Annotations");

    // Collapsing reaches the switcher and the screens at the next render.
    QTest::mouseClick(root.sidebar()->toggle(), Qt::LeftButton);
    settle(root);
    EXPECT_EQ(root.sidebar()->width(), 56);
    EXPECT_TRUE(root.folder_switcher()->collapsed);
    // Both the folder switcher and the library screen learn of the collapse at the next render.
    EXPECT_TRUE(root.library()->sidebar_collapsed);
    EXPECT_EQ(root.sidebar()->toggle()->toolTip(), "Expand sidebar");
    // The evidence table needs a folder.
    EXPECT_FALSE(root.sidebar()->item(AppScreen::EvidenceTable)->isEnabled());
}

namespace {

// A library without a profile yet.
class FirstStart : public test_support::LibraryTest {};

} // namespace

TEST_F(FirstStart, WithoutAProfileOnlyTheTitleBarAndOnboardingShow) {
    // The manual clock drives the fade, so the timing checks below depend on exact advances, not
    // on wall time.
    test_support::ManualClock clock;
    RootView root;
    root.show();
    settle(root);
    EXPECT_EQ(root.title_bar()->kind(), TitleBarMode::Kind::Onboarding);
    EXPECT_EQ(root.shown_body(), navigation::Body::Onboarding);
    EXPECT_FALSE(root.sidebar()->isVisible());
    EXPECT_FALSE(root.top_bar()->isVisible());
    ASSERT_NE(root.onboarding(), nullptr);
    // Rendered through its own guard.
    EXPECT_FALSE(root.onboarding()->art().isNull());
    EXPECT_EQ(root.onboarding()->parentWidget()->objectName(), "guard-screen.onboarding");
    // The screens exist all the same.
    EXPECT_NE(root.library(), nullptr);
    // Settings… waits for the profile.
    root.open_app_settings();
    // Settings cannot open without a profile, so the screen stays Library.
    EXPECT_EQ(root.state().screen(), AppScreen::Library);

    // A QPointer turns null when the view is deleted, so the later check proves deletion, not just
    // removal from the window.
    QPointer<screens::onboarding::OnboardingView> onboarding = root.onboarding();
    QTest::mouseClick(onboarding->continue_button(), Qt::LeftButton);
    settle(root);
    // The screen fades out first; the shell comes once the fade is over.
    EXPECT_EQ(root.shown_body(), navigation::Body::Onboarding);
    // After 749 ms the fade is still running. The 1 ms below brings the total to 750, the fade
    // duration checked further on, and only then is the shell shown.
    clock.advance(std::chrono::milliseconds(749));
    settle(root);
    EXPECT_EQ(root.shown_body(), navigation::Body::Onboarding);
    clock.advance(std::chrono::milliseconds(1));
    settle(root);
    EXPECT_EQ(root.onboarding(), nullptr);
    EXPECT_TRUE(onboarding.isNull());
    EXPECT_EQ(root.shown_body(), navigation::Body::Screens);
    EXPECT_EQ(root.title_bar()->kind(), TitleBarMode::Kind::Screens);
    auto* fade = root.findChild<QPropertyAnimation*>("shell-enter");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 750);
    // The whole window fades in, title bar included, and stays covered as it is resized.
    auto* cover = root.findChild<QWidget*>("shell-enter-cover");
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->geometry(), root.rect());
    EXPECT_TRUE(cover->geometry().contains(root.title_bar()->geometry()));
    root.resize(root.width() + 100, root.height() + 50);
    // The cover tracks the window's new rectangle once the resize events have been processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(cover->geometry(), root.rect());
}

TEST_F(RootWindow, AnOpenedResourceTakesTheWindowUntilBack) {
    JournaledViews views;
    RootView root(views);
    root.show();
    settle(root);
    // Opens the row through the library's own callback, the same path a click in the library
    // screen would take.
    views.library_callbacks.open_resource(video_row());
    settle(root);

    EXPECT_EQ(root.title_bar()->kind(), TitleBarMode::Kind::Workspace);
    EXPECT_TRUE(root.title_bar()->back()->isVisible());
    EXPECT_EQ(root.shown_body(), navigation::Body::Workspace);
    EXPECT_FALSE(root.sidebar()->isVisible());
    EXPECT_FALSE(root.top_bar()->isVisible());
    ASSERT_NE(root.workspace_guard(), nullptr);
    EXPECT_EQ(root.workspace_guard()->key(), "screen.video_workspace");
    EXPECT_TRUE(root.workspace_guard()->isVisible());

    // A folder chosen meanwhile still reaches the screens.
    const auto folder = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    ASSERT_TRUE(folder);
    // The workspace hides the screens, but the chosen folder still reaches the library and
    // dissemination views behind it.
    root.folder_switcher()->choose(folder);
    settle(root);
    EXPECT_EQ(root.library()->folder_id, folder->id);
    EXPECT_EQ(views.dissemination_view->folder_id(), folder->id);

    // Forced into the image view: the video is replaced in one step.
    QPointer<WorkspacePlaceholder> video = open_workspace(root);
    int closes = 0;
    journal_of(video).closing = [&] { ++closes; };
    // Forcing the image target closes the video once and deletes it before the image workspace
    // takes its place.
    views.library_callbacks.open_resource_as(video_row(), navigation::WorkspaceTarget::Image);
    settle(root);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(video.isNull());
    EXPECT_EQ(root.workspace_guard()->key(), "screen.image_workspace");

    // The annotations open through the same callback.
    views.open_annotation_resource(video_row());
    settle(root);
    EXPECT_EQ(root.workspace_guard()->key(), "screen.video_workspace");

    // Back closes the workspace and shows the screens again. The dissemination rows reload once,
    // and the subtitle switches to its folder wording because a folder is still chosen.
    QTest::mouseClick(root.title_bar()->back(), Qt::LeftButton);
    settle(root);
    EXPECT_FALSE(root.state().workspace());
    EXPECT_EQ(root.workspace_guard(), nullptr);
    EXPECT_EQ(root.shown_body(), navigation::Body::Screens);
    EXPECT_EQ(root.title_bar()->kind(), TitleBarMode::Kind::Screens);
    EXPECT_EQ(count(views.dissemination_view->calls(), "reload_rows"), 1);
    EXPECT_EQ(top_title(root), "Library");
    EXPECT_EQ(top_subtitle(root), "Access your resources in the selected folder");
}

TEST_F(RootWindow, AnAudioResourceOpensAtRestWithItsTranscript) {
    state::library::commands::NewResource audio;
    audio.title = "Interview";
    audio.kind = "audio";
    const auto id = state::library::commands::add_resource(audio).value();
    // The transcript mixes CRLF and LF and ends with a newline. Both line ends are stripped and
    // the trailing one adds no empty line, giving exactly two lines.
    state::library::commands::set_resource_transcript(id, "[00:01] Hello\r\n[00:04] Again\n");

    RootView root;
    domain::PaperSummary row;
    row.id = id;
    row.kind = "audio";
    row.file = domain::ResourceFile{"f", "/tmp/interview.mp3"};
    // Called without showing or settling the root, so the workspace is readable straight after the
    // call.
    app::open_resource(row, navigation::WorkspaceTarget::Auto, &root);
    auto* view = dynamic_cast<app::placeholders::AudioWorkspacePlaceholder*>(open_workspace(root));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->lines(), (std::vector<std::string>{"[00:01] Hello", "[00:04] Again"}));
    EXPECT_EQ(view->search()->placeholderText(), "Search transcript\u2026");
    EXPECT_EQ(view->position_seconds(), 0);
    EXPECT_FALSE(view->playing());
    EXPECT_EQ(view->speed(), 1.0);
    EXPECT_EQ(view->zoom_window(), (std::pair<double, double>{0.0, 1.0}));
}

TEST_F(RootWindow, EveryRoadThatDropsAWritingSavesItsEditsFirst) {
    // Keeps the window-closed road below from ending the application on its own.
    QApplication::setQuitOnLastWindowClosed(false);
    struct Road {
        const char* name;
        std::function<void(RootView&)> drop;
    };
    JournaledViews views;
    // Each road drops the open writing a different way. The window-gone road does nothing itself;
    // the loop destroys the root for it.
    const Road roads[] = {
        {"another opened", [&](RootView&) { views.library_callbacks.open_resource(video_row()); }},
        {"another item opened",
         [&](RootView&) { views.open_writing(domain::DisseminationSummary{}); }},
        {"settings menu", [](RootView& r) { r.open_app_settings(); }},
        {"extension page", [](RootView& r) { r.state().navigate_to_extension("transcribe"); }},
        {"extensions", [](RootView& r) { r.state().navigate_to_extensions(); }},
        {"back", [](RootView& r) { QTest::mouseClick(r.title_bar()->back(), Qt::LeftButton); }},
        {"window closed", [](RootView& r) { r.close(); }},
        {"window gone", [](RootView&) {}},
        {"quit",
         [](RootView&) {
             // The zero-delay quit runs once exec has started its loop, so exec returns right
             // after the application announces it is quitting.
             QTimer::singleShot(0, [] { QCoreApplication::quit(); });
             qApp->exec();
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Every road gets a fresh root over the same views factory, so one road's state cannot
        // carry into the next.
        auto root = std::make_unique<RootView>(views);
        root->show();
        domain::DisseminationSummary item;
        item.title = "Chapter 2";
        views.open_writing(item);
        settle(*root);
        QPointer<JournaledWritingWorkspace> writing =
            dynamic_cast<JournaledWritingWorkspace*>(open_workspace(*root));
        ASSERT_NE(writing, nullptr);
        // One edit leaves the writing unsaved and bumps its edit counter; the closing hook checks
        // both at close time.
        writing->edit();
        const uint64_t edits = writing->edit_counter();
        std::vector<std::string> duties;
        // Runs at close and copies the journal as it stands then. The expected journal stops the
        // language server, then saves, then closes, in that order.
        writing->closing = [&] {
            duties = writing->calls();
            // A delayed save scheduled after the edit no longer matches the counter.
            EXPECT_EQ(writing->edit_counter(), edits + 1);
            EXPECT_FALSE(writing->unsaved());
        };

        road.drop(*root);
        // The window-gone road destroys the root outright instead of settling it, so saving must
        // happen during destruction.
        if (std::string(road.name) == "window gone") {
            root.reset();
        } else {
            settle(*root);
        }
        EXPECT_EQ(duties, (std::vector<std::string>{"language_server.shutdown", "save", "close"}));
        // Flushes deferred deletions, so a workspace released with deleteLater is really gone when
        // the QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(writing.isNull());
    }
}

TEST_F(RootWindow, AWritingWithoutEditsStopsItsLanguageServerAndSavesNothing) {
    JournaledViews views;
    RootView root(views);
    views.open_writing(domain::DisseminationSummary{});
    QPointer<JournaledWritingWorkspace> writing =
        dynamic_cast<JournaledWritingWorkspace*>(open_workspace(root));
    ASSERT_NE(writing, nullptr);
    EXPECT_TRUE(writing->language_server_running());
    std::vector<std::string> duties;
    writing->closing = [&] { duties = writing->calls(); };
    // Closing runs the hook synchronously within this call. No save appears because nothing was
    // edited, but the language server still stops first.
    root.state().close_article();
    EXPECT_EQ(duties, (std::vector<std::string>{"language_server.shutdown", "close"}));

    // A linked item opens its document in the browser instead.
    domain::DisseminationSummary linked;
    linked.link = "https://docs.example.com/d/1";
    views.open_writing(linked);
    // A linked item gets the browser kind of writing workspace instead of the editor.
    EXPECT_EQ(root.state().workspace()->kind, navigation::WorkspaceKind::WritingBrowser);
}

namespace {

// Throws from render while panics is true. renders counts only the calls that get past the throw,
// so the retry check can tell a real render happened.
class PanickyAnnotations : public app::placeholders::AnnotationsPlaceholder {
public:
    bool panics = true;
    void render() override {
        if (panics) {
            throw std::runtime_error("annotations exploded");
        }
        ++renders_;
        AnnotationsPlaceholder::render();
    }
    int renders() const { return renders_; }

private:
    int renders_ = 0;
};

// Builds the annotations screen as a throwing view and keeps its pointer so the test can later
// turn the panic off. The member is mutable because the factory method is const.
class PanickyFactory : public app::ViewFactory {
public:
    mutable PanickyAnnotations* built = nullptr;
    screens::HostedAnnotations*
    annotations(std::function<void(const domain::PaperSummary&)> /*open_resource*/) const override {
        built = new PanickyAnnotations;
        return built;
    }
};

} // namespace

TEST_F(RootWindow, AScreenWhoseRenderPanicsShowsItsCardWhileTheRestWorks) {
    PanickyFactory factory;
    RootView root(factory);
    root.show();
    settle(root);

    QTest::mouseClick(root.sidebar()->item(AppScreen::Annotations), Qt::LeftButton);
    settle(root);
    diagnostics::GuardedView* guard = root.screen_guard(AppScreen::Annotations);
    // Only the screen's own guard shows the error card. The outer content guard stays clear, so
    // the top bar still reads the screen's title.
    EXPECT_TRUE(guard->showing_card());
    EXPECT_FALSE(root.content_guard()->showing_card());
    EXPECT_EQ(top_title(root), "Annotations");
    // The error log line is tagged with the guard's key before the exception message.
    EXPECT_NE(errors_log().find("[screen.annotations] annotations exploded"), std::string::npos);

    // The rest of the window goes on.
    QTest::mouseClick(root.sidebar()->item(AppScreen::Library), Qt::LeftButton);
    settle(root);
    EXPECT_FALSE(root.screen_guard(AppScreen::Library)->showing_card());
    EXPECT_TRUE(root.screen_guard(AppScreen::Library)->isVisible());
    EXPECT_EQ(top_title(root), "Library");

    QTest::mouseClick(root.sidebar()->item(AppScreen::Annotations), Qt::LeftButton);
    settle(root);
    // Coming back re-renders the screen, which still throws, so the card stays.
    EXPECT_TRUE(guard->showing_card());
    factory.built->panics = false;
    auto* retry = guard->findChild<QPushButton*>("render-retry-screen.annotations");
    ASSERT_NE(retry, nullptr);
    // With panics turned off, the retry button renders again, the card goes away and the
    // successful-render count rises.
    QTest::mouseClick(retry, Qt::LeftButton);
    settle(root);
    EXPECT_FALSE(guard->showing_card());
    EXPECT_GT(factory.built->renders(), 0);
}

TEST_F(RootWindow, ASyncEpochRaisedOnAnotherThreadReloadsTheHiddenLibrary) {
    JournaledViews views;
    RootView root(views);
    root.show();
    settle(root);
    QTest::mouseClick(root.sidebar()->item(AppScreen::Paraphrases), Qt::LeftButton);
    settle(root);
    // The library is hidden behind Paraphrases here; the reload must happen even though it is not
    // on screen.
    const int before = count(views.library_view->calls(), "reload_rows");

    // The thread is joined before waiting, so the raise is complete and only a queued notice can
    // bring the reload.
    std::thread([] { state::zotero::commands::raise_epoch(); }).join();
    // No one asks for a repaint: the epoch announces itself.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return count(views.library_view->calls(), "reload_rows") == before + 1; }, 2000));
    EXPECT_EQ(root.library()->seen_epoch, state::zotero::commands::epoch().load());
    EXPECT_EQ(root.state().screen(), AppScreen::Paraphrases);
    settle(root);
    // A further settle adds no second reload: the epoch is reloaded once, and seen_epoch records
    // it.
    EXPECT_EQ(count(views.library_view->calls(), "reload_rows"), before + 1);
}

TEST_F(RootWindow, TheVersionButtonChecksForUpdatesAndTheSidebarShowsTheOutcome) {
    test_support::HttpServer releases;
    // A local HTTP server serves the release file. The environment variable points the update
    // check at it and must be set before the root is built.
    releases.on("GET", "/latest.json",
                test_support::HttpResponse::json(
                    R"({"version":"2027.1.1","url":"https://downloads.example.test/t.dmg"})"));
    ::setenv("TAVREL_UPDATE_URL", releases.url("/latest.json").c_str(), 1);
    RootView root;
    root.show();
    settle(root);
    ASSERT_NE(root.sidebar()->version_button(), nullptr);
    EXPECT_EQ(root.sidebar()->findChild<QWidget*>("sidebar-update-dot"), nullptr);

    QTest::mouseClick(root.sidebar()->version_button(), Qt::LeftButton);
    auto* dialog = root.findChild<components::update_dialog::UpdatesDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // Drawn inside the window, on a backdrop over all of it: no window of its own.
    EXPECT_EQ(dialog->window(), &root);
    // The backdrop covers the whole window rectangle, so the dialog stays inside the root window.
    EXPECT_EQ(dialog->backdrop()->geometry(), root.rect());
    // The newer release turns the version into the update hint.
    EXPECT_TRUE(test_support::eventually([&root] {
        QCoreApplication::processEvents();
        return root.sidebar()->findChild<QWidget*>("sidebar-update-dot") != nullptr;
    }));
    EXPECT_EQ(state::updates::status().kind, state::updates::UpdateStatus::Kind::Available);
    // Opening the dialog causes exactly one request to the release file.
    EXPECT_EQ(releases.request_count(), 1u);
    dialog->close();
    ::unsetenv("TAVREL_UPDATE_URL");
}

TEST_F(RootWindow, TheChosenFolderReachesEveryScopedScreen) {
    const auto thesis = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    ASSERT_TRUE(thesis);
    JournaledViews views;
    RootView root(views);
    root.show();
    settle(root);
    FolderSwitcher& switcher = *root.folder_switcher();
    QTest::mouseClick(switcher.trigger(), Qt::LeftButton);
    ASSERT_EQ(switcher.list()->model()->rowCount(), 1);
    // Clicks the centre of row 0, the one folder listed.
    QTest::mouseClick(switcher.list()->viewport(), Qt::LeftButton, {},
                      switcher.list()->visualRect(switcher.list()->model()->index(0, 0)).center());
    settle(root);

    EXPECT_EQ(root.state().scope_folder_id(), thesis->id);
    EXPECT_EQ(root.library()->folder_id, thesis->id);
    EXPECT_EQ(views.library_view->scope_name(), "Thesis");
    EXPECT_EQ(views.annotations_view->scope(), thesis);
    EXPECT_EQ(views.paraphrases_view->scope(), thesis);
    EXPECT_EQ(views.dissemination_view->folder_id(), thesis->id);
    EXPECT_EQ(views.evidence_view->folder(), thesis);
    EXPECT_EQ(views.folder_settings_view->folder(), thesis);
    EXPECT_EQ(top_subtitle(root), "Access your resources in the selected folder");
    EXPECT_TRUE(root.sidebar()->item(AppScreen::EvidenceTable)->isEnabled());

    // Deleted meanwhile: the scope stays what was chosen and nothing breaks.
    QTest::mouseClick(root.sidebar()->item(AppScreen::EvidenceTable), Qt::LeftButton);
    state::library::commands::delete_folder(thesis->id);
    settle(root);
    EXPECT_EQ(views.evidence_view->folder(), thesis);

    // "All folders" from the evidence table leads to the library.
    QTest::mouseClick(switcher.trigger(), Qt::LeftButton);
    // Choosing all folders while on the evidence table moves to the library, because that table
    // needs a folder, and clears its folder.
    QTest::mouseClick(switcher.all_folders_row(), Qt::LeftButton);
    settle(root);
    EXPECT_EQ(root.state().screen(), AppScreen::Library);
    EXPECT_EQ(views.evidence_view->folder(), std::nullopt);
    EXPECT_EQ(top_subtitle(root), "Access all of your resources across folders");

    // The hidden folder is no scope.
    root.folder_switcher()->choose(domain::FolderSummary{"__DEFAULT__", "__DEFAULT__"});
    settle(root);
    EXPECT_EQ(root.library()->folder_id, std::nullopt);
    EXPECT_EQ(errors_log(), "");
}

TEST_F(RootWindow, TheFolderSettingsButtonAndTheStyleCallbacksReachTheirScreens) {
    const auto thesis = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    JournaledViews views;
    RootView root(views);
    // The folder is chosen before the window is ever shown; the cog still opens folder settings
    // for it.
    root.folder_switcher()->choose(thesis);
    settle(root);
    QTest::mouseClick(root.folder_switcher()->settings_cog(), Qt::LeftButton);
    settle(root);
    EXPECT_EQ(root.state().screen(), AppScreen::FolderSettings);
    EXPECT_EQ(top_title(root), "Folder Settings");
    EXPECT_EQ(root.top_bar()->header_controls(), nullptr);
    EXPECT_TRUE(root.folder_switcher()->settings_active);

    // The search text is kept as given, with its spaces and capitals. The filter is trimmed and
    // lowercased to apa, and the pending search is consumed once it is applied.
    views.open_citation_styles("  APA ");
    settle(root);
    EXPECT_EQ(root.state().screen(), AppScreen::AppSettings);
    EXPECT_EQ(top_title(root), "Citation styles");
    EXPECT_EQ(views.app_settings_view->style_search(), "  APA ");
    EXPECT_EQ(views.app_settings_view->style_filter(), "apa");
    EXPECT_EQ(root.app_settings()->pending_style_search, std::nullopt);
}

TEST_F(RootWindow, NavigationReachesTheWindowOnlyThroughItsPublishedHandle) {
    // Before any window: nothing happens.
    app::navigate_to_zotero();
    app::navigate_to_extension("transcribe");
    app::navigate_to_extensions();

    JournaledViews views;
    auto root = std::make_unique<RootView>(views);
    // The root exists but is unpublished, so navigation still leaves it on the library.
    app::navigate_to_extensions();
    EXPECT_EQ(root->state().screen(), AppScreen::Library);

    app::publish_root_handle(root.get());
    views.library_callbacks.open_resource(video_row());
    // Navigating to an extension closes the open workspace and opens app settings on that
    // extension's page.
    app::navigate_to_extension("transcribe");
    EXPECT_FALSE(root->state().workspace());
    EXPECT_EQ(root->state().screen(), AppScreen::AppSettings);
    EXPECT_EQ(root->app_settings()->extension_page, "transcribe");

    // Callbacks held by the views do nothing once the window is gone.
    const auto open = views.library_callbacks.open_resource;
    root.reset();
    EXPECT_EQ(app::root_handle(), nullptr);
    app::navigate_to_zotero();
    open(video_row());
}

namespace {

// A screen and a workspace of the factory's own, with nothing of the stand-ins: what the
// root needs of a view is its Hosted interface alone.
class PlainParaphrases : public QWidget, public screens::HostedParaphrases {
public:
    // The button starts without a parent; the QPointer becomes null if it is deleted elsewhere
    // first, and then the destructor deletes null, which does nothing.
    PlainParaphrases() : controls_(new QPushButton("Export")) {
        controls_->setObjectName("header-controls-plain");
    }
    // The top bar holds the controls while the screen shows; they go with the screen.
    ~PlainParaphrases() override { delete controls_.data(); }

    QWidget* widget() override { return this; }
    void render() override { ++renders; }
    QWidget* header_controls() const override { return controls_; }
    void repaint() override {}
    void set_folder_scope(const navigation::FolderScope& folder) override { scope = folder; }
    void reload() override { ++reloads; }
    void reset_filter() override {}

    int renders = 0;
    int reloads = 0;
    navigation::FolderScope scope;

private:
    QPointer<QPushButton> controls_;
};

class PlainWorkspace : public QWidget, public screens::HostedWorkspace {
public:
    explicit PlainWorkspace(int& closes) : closes_(closes) {}
    QWidget* widget() override { return this; }
    void render() override { ++renders; }
    // Counts into an integer owned by the views factory. release schedules deletion for the next
    // event loop pass instead of deleting at once.
    void close() override { ++closes_; }
    void release() override { deleteLater(); }

    int renders = 0;

private:
    // Refers to the counter in PlainViews, which must outlive every workspace built with it.
    int& closes_;
};

class PlainViews : public JournaledViews {
public:
    // The factory methods are const, so the pointers and counter they record must be mutable.
    mutable PlainParaphrases* paraphrases_built = nullptr;
    mutable PlainWorkspace* workspace_built = nullptr;
    mutable int workspace_closes = 0;

    screens::HostedParaphrases* paraphrases() const override {
        paraphrases_built = new PlainParaphrases;
        return paraphrases_built;
    }
    navigation::WorkspacePtr
    dissemination_workspace(navigation::WorkspaceKind kind,
                            const domain::DisseminationSummary& /*item*/) const override {
        workspace_built = new PlainWorkspace(workspace_closes);
        // Built by the test's own factory and wrapped with the requested kind, so the root sees
        // only the Hosted interface.
        return navigation::adopt_workspace(kind, workspace_built);
    }
};

} // namespace

TEST_F(RootWindow, AViewOfTheFactorysOwnIsHostedThroughItsInterfaceAlone) {
    const auto thesis = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    PlainViews views;
    RootView root(views);
    root.show();
    settle(root);
    ASSERT_NE(views.paraphrases_built, nullptr);
    EXPECT_EQ(root.paraphrases(), views.paraphrases_built);
    EXPECT_EQ(root.content_view(AppScreen::Paraphrases)->widget(), views.paraphrases_built);

    root.folder_switcher()->choose(thesis);
    QTest::mouseClick(root.sidebar()->item(AppScreen::Paraphrases), Qt::LeftButton);
    settle(root);
    EXPECT_TRUE(root.screen_guard(AppScreen::Paraphrases)->isVisible());
    EXPECT_EQ(root.screen_guard(AppScreen::Paraphrases)->view(), views.paraphrases_built);
    EXPECT_GT(views.paraphrases_built->renders, 0);
    // The folder chosen before switching screens reaches the plain view through set_folder_scope.
    EXPECT_EQ(views.paraphrases_built->scope, thesis);
    EXPECT_EQ(root.top_bar()->header_controls()->objectName(), "header-controls-plain");

    views.open_writing(domain::DisseminationSummary{});
    settle(root);
    ASSERT_NE(views.workspace_built, nullptr);
    EXPECT_EQ(root.workspace_guard()->key(), "screen.writing_workspace");
    EXPECT_EQ(root.workspace_guard()->view(), views.workspace_built);
    EXPECT_GT(views.workspace_built->renders, 0);
    QTest::mouseClick(root.title_bar()->back(), Qt::LeftButton);
    settle(root);
    // Back calls close exactly once on the factory's own workspace.
    EXPECT_EQ(views.workspace_closes, 1);
    EXPECT_EQ(root.shown_body(), navigation::Body::Screens);
}

// Notices instead of polling ---------------------------------------------------------------------

namespace {

// Every timer registered for the window or anything inside it, by the object's class and name.
QStringList timers_in(QObject* root) {
    // Lists the timers the event dispatcher of the root's thread holds for the root and its
    // descendants, one entry per timer, such as "QLabel name every 500 ms". An empty list means no
    // timers.
    QStringList found;
    auto* dispatcher = QAbstractEventDispatcher::instance(root->thread());
    QList<QObject*> objects = root->findChildren<QObject*>();
    // findChildren does not include the object itself, so the root is added at the front.
    objects.prepend(root);
    for (QObject* object : objects) {
        for (const auto& timer : dispatcher->registeredTimers(object)) {
            found << QString("%1 %2 every %3 ms")
                         .arg(object->metaObject()->className(), object->objectName())
                         .arg(timer.interval);
        }
    }
    return found;
}

// Counts the timer events delivered anywhere in the program.
class TimerEventCount : public QObject {
public:
    // Installed on the application object, it sees the events of every object whose events the
    // application dispatches, timer events included.
    TimerEventCount() { QCoreApplication::instance()->installEventFilter(this); }
    int count = 0;
    QStringList receivers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            ++count;
            receivers << watched->metaObject()->className();
        }
        // Returns false so every event still reaches its target.
        return false;
    }
};

} // namespace

TEST_F(RootWindow, AnIdleWindowRunsNoTimers) {
    RootView root;
    root.show();
    settle(root);
    EXPECT_EQ(timers_in(&root), QStringList());

    // Nothing ticks while nothing happens: a poll of any period would show up here.
    TimerEventCount events;
    // Over 350 ms, any poll with a shorter period would deliver at least one timer event.
    QTest::qWait(350);
    // On failure, the classes that received timer events are printed.
    EXPECT_EQ(events.count, 0) << events.receivers.join(", ").toStdString();
}

TEST_F(RootWindow, AFolderDeletedOnAWorkerTakesTheFolderSettingsBackToTheScope) {
    const auto thesis = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    ASSERT_TRUE(thesis);
    JournaledViews views;
    RootView root(views);
    root.show();
    // Opens the folder's settings for this folder, which the folder settings view then holds.
    root.state().open_folder_citation_style(thesis->id);
    settle(root);
    ASSERT_EQ(views.folder_settings_view->folder(), thesis);

    // The deletion runs and finishes on a worker; the view can only clear its folder through the
    // store's notice.
    std::thread([&thesis] { state::library::commands::delete_folder(thesis->id); }).join();
    // No one asks for a render: the store's notice brings it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&views] { return views.folder_settings_view->folder() == std::nullopt; }, 2000));
}

TEST_F(RootWindow, AToastQueuedOnAWorkerShowsWithoutAnyoneAskingForARender) {
    RootView root;
    root.show();
    settle(root);
    std::thread([] {
        // Written on a worker; the window must show the message through the notice mechanism
        // alone.
        diagnostics::write_failed("test.worker", "Couldn't save the note.", "disk full");
    }).join();
    EXPECT_TRUE(QTest::qWaitFor(
        [&root] {
            return root.notifications()->messages() == QStringList{"Couldn't save the note."};
        },
        2000));
}

TEST_F(RootWindow, AStoreNoticeFromAWorkerWhileTheWindowClosesTouchesNothingOfIt) {
    // An observer told before the window's own holds the worker inside the notice until the
    // window is gone; the window's observer comes next.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool window_gone = false;
    // Registered before the root, so it is told first. It holds the worker inside the notice for
    // up to 10 s, until the window is gone.
    auto holding = state::notices::observe([&](state::notices::Areas) {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return window_gone; });
    });
    // Created with new so the test decides when deletion happens: while the worker is held in the
    // notice.
    auto* root = new RootView;
    root->show();
    settle(*root);

    std::thread worker([] { state::library::commands::add_folder("Late", "topic", std::nullopt); });
    {
        std::unique_lock lock(mutex);
        // Waits until the worker is inside the holding observer, so the window is destroyed
        // mid-notice.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
    }
    root->close();
    delete root;
    {
        std::lock_guard lock(mutex);
        // Set under the lock so the observer's wait predicate sees it when woken.
        window_gone = true;
    }
    changed.notify_all();
    worker.join();

    // Nothing was left for the dead window to run, and later notices reach nobody.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::thread([] { state::zotero::commands::raise_epoch(); }).join();
    QCoreApplication::processEvents();
    // No root view is left among the top-level windows.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_NE(window->objectName(), "root-view");
    }
    // The one folder is the one the worker added, so the notice finished after the window was
    // gone.
    EXPECT_EQ(state::library::queries::list_folders().size(), 1u);
    EXPECT_EQ(errors_log(), "");
}
