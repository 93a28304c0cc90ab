#pragma once

#include "navigation/root_state.h"
#include "navigation/screens.h"
#include "ui/app/view_factory.h"
#include "ui/screens/hosted.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QStackedWidget;
class QVBoxLayout;

namespace components {
class NotificationArea;
}
namespace components::layout::sidebar {
class Sidebar;
}
namespace components::layout::folder_switcher {
class FolderSwitcher;
}
namespace components::layout::title_bar {
class TitleBar;
}
namespace components::layout::top_bar {
class TopBar;
}
namespace diagnostics {
class GuardedView;
}
namespace notices {
class Relay;
}
namespace screens::onboarding {
class OnboardingView;
}
namespace tour {
class TourOverlay;
struct TourActions;
} // namespace tour

namespace app {

// The main window. It owns every screen for its whole life, the folder switcher, at most one
// open workspace and, until a profile exists, the onboarding view. Its content runs under the
// root render guard ("screen.root"): the title bar over either the onboarding view, the open
// workspace, or the sidebar beside the top bar and the current screen, each screen and
// workspace under its own guard. The notification area sits above it all, outside the guard,
// so toasts still show when the content has failed.
class RootView : public QWidget {
    Q_OBJECT
public:
    // The views come from `factory`, which builds the workspaces later too and so must
    // outlive the window.
    explicit RootView(const ViewFactory& factory = ViewFactory::standard());
    // Drops an open workspace through its closing duties.
    ~RootView() override;

    // Shows queued toasts, then renders the content through its guard: the pushes into the
    // screens first, then the widgets. Runs after every change of the state, every store
    // notice (a write, a sync epoch raised by background work) and every toast queued, on
    // whichever thread these happened.
    void refresh();
    // One refresh on the next turn of the event loop; requests made meanwhile share it.
    void repaint();

    // The "Settings…" menu item.
    void open_app_settings();

    // Ends the guided tour: it fades out and goes 210 ms later. Ignored while no tour shows or
    // it is already ending.
    void tour_end();
    // Shade and card of the guided tour; hidden while no tour shows.
    tour::TourOverlay* tour() const { return tour_; }

    // What built the views, and builds the workspaces opened in the window.
    const ViewFactory& factory() const { return factory_; }

    navigation::RootState& state() { return *state_; }
    const navigation::RootState& state() const { return *state_; }

    diagnostics::GuardedView* content_guard() const { return content_guard_; }
    components::NotificationArea* notifications() const { return notifications_; }
    components::layout::title_bar::TitleBar* title_bar() const { return title_bar_; }
    components::layout::top_bar::TopBar* top_bar() const { return top_bar_; }
    components::layout::sidebar::Sidebar* sidebar() const { return sidebar_; }
    components::layout::folder_switcher::FolderSwitcher* folder_switcher() const {
        return folder_switcher_;
    }
    screens::HostedLibrary* library() const { return library_; }
    screens::HostedAnnotations* annotations() const { return annotations_; }
    screens::HostedParaphrases* paraphrases() const { return paraphrases_; }
    screens::HostedEvidence* evidence() const { return evidence_; }
    screens::HostedDissemination* dissemination() const { return dissemination_; }
    screens::HostedFolderSettings* folder_settings() const { return folder_settings_; }
    screens::HostedAppSettings* app_settings() const { return app_settings_; }
    // None once onboarding is done.
    screens::onboarding::OnboardingView* onboarding() const { return onboarding_; }

    // The view of a screen, as the content region shows it.
    screens::HostedView* content_view(navigation::AppScreen screen) const;
    diagnostics::GuardedView* screen_guard(navigation::AppScreen screen) const;
    // The guard around the open workspace's view; none while no workspace is shown.
    diagnostics::GuardedView* workspace_guard() const { return workspace_guard_; }
    // Which of the three fills the window below the title bar.
    navigation::Body shown_body() const;

protected:
    // Closing the window drops the open workspace through its closing duties.
    void closeEvent(QCloseEvent* event) override;

private:
    void build_layout();
    void render_content();
    void show_workspace();
    void drop_onboarding();
    void play_shell_entrance();
    void complete_onboarding();
    void render_tour();
    tour::TourActions tour_actions();
    void open_debug_dialog();
    QWidget* header_controls(navigation::AppScreen screen) const;

    const ViewFactory& factory_;
    components::layout::folder_switcher::FolderSwitcher* folder_switcher_;
    screens::HostedLibrary* library_;
    screens::HostedAnnotations* annotations_;
    screens::HostedParaphrases* paraphrases_;
    screens::HostedDissemination* dissemination_;
    screens::HostedEvidence* evidence_;
    screens::HostedFolderSettings* folder_settings_;
    screens::HostedAppSettings* app_settings_;
    screens::onboarding::OnboardingView* onboarding_ = nullptr;
    std::unique_ptr<navigation::RootState> state_;

    diagnostics::GuardedView* content_guard_ = nullptr;
    components::NotificationArea* notifications_ = nullptr;
    components::layout::title_bar::TitleBar* title_bar_ = nullptr;
    components::layout::top_bar::TopBar* top_bar_ = nullptr;
    components::layout::sidebar::Sidebar* sidebar_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* onboarding_page_ = nullptr;
    diagnostics::GuardedView* onboarding_guard_ = nullptr;
    QWidget* workspace_page_ = nullptr;
    diagnostics::GuardedView* workspace_guard_ = nullptr;
    uint64_t shown_workspace_ = 0;
    QWidget* main_page_ = nullptr;
    QStackedWidget* content_ = nullptr;
    std::array<diagnostics::GuardedView*, navigation::all_screens.size()> screen_guards_{};
    std::optional<navigation::AppScreen> shown_screen_;
    bool entrance_played_ = false;
    tour::TourOverlay* tour_ = nullptr;
    bool refresh_pending_ = false;
    notices::Relay* notices_ = nullptr;
};

// Sizes the window to 1024 x 680 and centres it on the screen it will appear on.
void place_main_window(QWidget* window);

// The root handle: the main window's root view, for code that must reach it from outside
// (menu handlers, navigation, services asking for a repaint). None until start-up has opened
// the window, and none again once the window is gone. Holding it keeps nothing alive.
RootView* root_handle();
// Publishes the root view once; later calls change nothing.
void publish_root_handle(RootView* root);

} // namespace app
