/*
 * Builds and drives the main window. The constructor asks the factory for every screen view and
 * gives each one callbacks that reach the window through a QPointer. It then creates the RootState
 * over those views and builds the widget tree. Every state change, store or toast notice and
 * update-status change calls repaint, which merges into one queued refresh. That refresh renders
 * the root guard, and its callback render_content pushes the sync epoch into the state, then
 * brings the title bar, the shown page, the sidebar, the top bar, the current screen, the entrance
 * fade and the tour in line with it.
 */
#include "ui/app/root_view.h"

#include "db/db.h"
#include "diagnostics/tasks.h"
#include "state/updates.h"
#include "state/user/queries.h"
#include "state/zotero/commands.h"
#include "ui/app/navigation.h"
#include "ui/components/add_folder_dialog.h"
#include "ui/components/layout/folder_switcher.h"
#include "ui/components/layout/sidebar.h"
#include "ui/components/layout/title_bar.h"
#include "ui/components/layout/top_bar.h"
#include "ui/components/notifications.h"
#include "ui/components/update_dialog.h"
#include "ui/components/windows.h"
#include "ui/diagnostics/error_card.h"
#include "ui/notices/relay.h"
#include "ui/platform/platform.h"
#include "ui/screens/onboarding.h"
#include "ui/theme/theme.h"
#include "ui/tour/tour.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

using components::layout::title_bar::TitleBarMode;
using navigation::AppScreen;

namespace {

// Length of the white cover's fade in play_shell_entrance.
constexpr int shell_entrance_ms = 750;
// Longer than the 750 ms entrance fade, so the tour appears only after the cover has gone.
constexpr std::chrono::milliseconds tour_start_delay{1100};
// Time between begin_tour_end and finish_tour, while the tour card fades out.
constexpr std::chrono::milliseconds tour_clear_delay{210};
constexpr std::chrono::milliseconds debug_open_delay{800};

// A QPointer, so root_handle reads null once the window is destroyed. The flag below stays true
// after that, so no later call can publish a different view.
QPointer<RootView> g_root_handle;
bool g_root_published = false;

// Without an open library there is no profile to read.
bool has_profile() {
    // The database check comes first, so current_user() is never queried while no library is open.
    return db::db_cell.is_set() && state::user::queries::current_user().has_value();
}

diagnostics::GuardedView* guard_for(std::string_view key, screens::HostedView* view) {
    // The view goes with its widget.
    QPointer<QWidget> alive(view->widget());
    // The callback keeps a raw `view` but only uses it while the widget's QPointer is still set,
    // so after the widget is destroyed, rendering through the guard does nothing.
    return new diagnostics::GuardedView(std::string(key), view->widget(), [alive, view] {
        if (alive) {
            view->render();
        }
    });
}

// Indexes screen_guards_, which has all_screens.size() slots, so every AppScreen's numeric value
// must be below that size.
size_t index_of(AppScreen screen) {
    return static_cast<size_t>(screen);
}

// White over the whole window, title bar included, that fades away as the shell comes in. It
// follows the window's size while it lasts.
class EntranceCover : public QWidget {
public:
    // Clicks pass through the cover while it fades. The event filter on the window keeps it the
    // same size as the window.
    explicit EntranceCover(QWidget* window) : QWidget(window) {
        setObjectName("shell-enter-cover");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    // Returns the base result, so the window's own resize handling still runs. Only resizes of the
    // parent are acted on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(theme::background));
    }
};

} // namespace

// Order matters: the views come first because RootState is given references to them, then the
// state, then build_layout (which reads folder_switcher_ and content_view), and only then the
// notices and the first repaint.
RootView::RootView(const ViewFactory& factory) : factory_(factory) {
    setWindowTitle("Tavrel Research");
    setObjectName("root-view");

    // Every callback handed to a view holds the root weakly: called after the window is gone,
    // it does nothing.
    const QPointer<RootView> self(this);
    folder_switcher_ = factory.folder_switcher([self] {
        if (self) {
            self->state_->open_folder_settings();
        }
    });
    // Shared by the library and the annotations screen. It always opens with
    // WorkspaceTarget::Auto.
    const auto open_resource_auto = [self](const domain::PaperSummary& row) {
        open_resource(row, navigation::WorkspaceTarget::Auto, self);
    };
    library_ = factory.library({
        .open_resource = open_resource_auto,
        .open_resource_as =
            [self](const domain::PaperSummary& row, navigation::WorkspaceTarget target) {
                open_resource(row, target, self);
            },
        .open_folder_citation_style =
            [self](const std::string& folder_id) {
                if (self) {
                    self->state_->open_folder_citation_style(folder_id);
                }
            },
    });
    annotations_ = factory.annotations(open_resource_auto);
    paraphrases_ = factory.paraphrases();
    dissemination_ = factory.dissemination(
        [self](const domain::DisseminationSummary& item) { open_dissemination_item(item, self); });
    evidence_ = factory.evidence();
    folder_settings_ = factory.folder_settings([self](const std::string& search) {
        if (self) {
            self->state_->open_citation_styles(search);
        }
    });
    app_settings_ = factory.app_settings();
    // Read once. Without a profile the onboarding view is built, and RootState starts in
    // onboarding. The view is dropped later by drop_onboarding.
    const bool onboarded = has_profile();
    if (!onboarded) {
        onboarding_ = factory.onboarding([self] {
            if (self) {
                self->complete_onboarding();
            }
        });
    }
    // The change callback captures `this` directly rather than `self`, because the state is a
    // member and is destroyed along with the window.
    state_ = std::make_unique<navigation::RootState>(
        navigation::RootState::Views{
            .folder_switcher = *folder_switcher_,
            .library = *library_,
            .annotations = *annotations_,
            .paraphrases = *paraphrases_,
            .evidence = *evidence_,
            .dissemination = *dissemination_,
            .folder_settings = *folder_settings_,
            .app_settings = *app_settings_,
        },
        onboarded, [this] { repaint(); });
    connect(folder_switcher_, &components::layout::folder_switcher::FolderSwitcher::notified, this,
            [this] { state_->observe_scope(); });
    // The window shows the update status (the sidebar's hint): every change renders it anew.
    state::updates::observe(this, [this] { repaint(); });

    build_layout();
    // Quitting without closing the window first still drops the workspace properly.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this,
                [this] { state_->release_workspace(); });
    }

    // What changes elsewhere announces itself: the store's writes and the sync epoch (from any
    // thread) and the failure toasts queued meanwhile. Nothing polls while the window is idle.
    notices_ = new notices::Relay(this);
    connect(notices_, &notices::Relay::store_changed, this, [this] { repaint(); });
    connect(notices_, &notices::Relay::toasts_queued, this, [this] { repaint(); });
    // The first render, and the toasts queued before there was a window.
    repaint();

    place_main_window(this);

    // Only the exact value "add-folder" does anything. The dialog opens 800 ms later through a
    // task bound to the window, and open_debug_dialog checks again at that moment.
    if (qgetenv("TAVREL_DEBUG_OPEN") == "add-folder") {
        diagnostics::after("task.app.2", this, debug_open_delay, [this] { open_debug_dialog(); });
    }
}

// Setting the flag makes every repaint requested while the workspace is released return at once. A
// refresh that is already queued is dropped along with the window, because its timer is bound to
// it.
RootView::~RootView() {
    // Nothing is drawn any more.
    refresh_pending_ = true;
    state_->release_workspace();
}

// Tree: the root layout holds content_guard_, which wraps a frame containing the title bar over
// body_. body_ stacks the main, workspace and onboarding pages. The tour and the notification area
// are children of the window but sit outside that layout.
void RootView::build_layout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* frame = new QWidget;
    frame->setObjectName("root-frame");
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);
    title_bar_ = new components::layout::title_bar::TitleBar(frame);
    frame_layout->addWidget(title_bar_);
    body_ = new QStackedWidget(frame);
    frame_layout->addWidget(body_, 1);

    // The onboarding page always exists. It is empty when a profile already existed at start.
    onboarding_page_ = new QWidget;
    auto* onboarding_layout = new QVBoxLayout(onboarding_page_);
    onboarding_layout->setContentsMargins(0, 0, 0, 0);
    if (onboarding_ != nullptr) {
        QPointer<screens::onboarding::OnboardingView> weak(onboarding_);
        // Held through a weak pointer because drop_onboarding deletes the view with deleteLater
        // once onboarding is done.
        onboarding_guard_ = new diagnostics::GuardedView(
            std::string(screens::onboarding::render_key), onboarding_, [weak] {
                if (weak) {
                    weak->render();
                }
            });
        onboarding_layout->addWidget(onboarding_guard_);
    }

    workspace_page_ = new QWidget;
    auto* workspace_layout = new QVBoxLayout(workspace_page_);
    workspace_layout->setContentsMargins(0, 0, 0, 0);

    main_page_ = new QWidget;
    auto* row = new QHBoxLayout(main_page_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new components::layout::sidebar::Sidebar(main_page_);
    // The column holds the switcher from the start; each render places it.
    folder_switcher_->setParent(sidebar_);
    row->addWidget(sidebar_);
    auto* column = new QWidget(main_page_);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(0);
    top_bar_ = new components::layout::top_bar::TopBar(column);
    column_layout->addWidget(top_bar_);
    content_ = new QStackedWidget(column);
    column_layout->addWidget(content_, 1);
    row->addWidget(column, 1);
    // One guard per screen, stored at the screen's index and added to content_ in all_screens
    // order. A screen's guard is rendered only when render_content switches to that screen.
    for (const AppScreen screen : navigation::all_screens) {
        auto* guard = guard_for(navigation::render_key(screen), content_view(screen));
        screen_guards_[index_of(screen)] = guard;
        content_->addWidget(guard);
    }

    // The main layout first: any other page becomes current through the render, which
    // renders it as it does.
    body_->addWidget(main_page_);
    body_->addWidget(workspace_page_);
    body_->addWidget(onboarding_page_);

    // Rendering this guard runs render_content. Its name "screen.root" is the key under which
    // failures of the whole content are reported.
    content_guard_ = new diagnostics::GuardedView(
        "screen.root", frame, [this] { render_content(); }, this);
    layout->addWidget(content_guard_);
    // Created after the content guard, so as later siblings they are drawn above it.
    tour_ = new tour::TourOverlay(this);
    notifications_ = new components::NotificationArea(this);
}

screens::HostedView* RootView::content_view(AppScreen screen) const {
    switch (screen) {
    case AppScreen::Library:
        return library_;
    case AppScreen::Annotations:
        return annotations_;
    case AppScreen::Paraphrases:
        return paraphrases_;
    case AppScreen::EvidenceTable:
        return evidence_;
    case AppScreen::Dissemination:
        return dissemination_;
    case AppScreen::FolderSettings:
        return folder_settings_;
    case AppScreen::AppSettings:
        return app_settings_;
    }
    // Reached only for a value that none of the cases covers.
    return library_;
}

diagnostics::GuardedView* RootView::screen_guard(AppScreen screen) const {
    return screen_guards_[index_of(screen)];
}

navigation::Body RootView::shown_body() const {
    if (body_->currentWidget() == onboarding_page_) {
        return navigation::Body::Onboarding;
    }
    return body_->currentWidget() == workspace_page_ ? navigation::Body::Workspace
                                                     : navigation::Body::Screens;
}

// The two settings screens never put controls into the top bar.
QWidget* RootView::header_controls(AppScreen screen) const {
    switch (screen) {
    case AppScreen::FolderSettings:
    case AppScreen::AppSettings:
        return nullptr;
    default:
        return content_view(screen)->header_controls();
    }
}

// The flag is cleared before rendering, so a repaint requested during the render queues a new
// refresh instead of being lost.
void RootView::refresh() {
    refresh_pending_ = false;
    platform::stamp_window(this);
    diagnostics::flush_pending_errors(this);
    content_guard_->render();
}

// Merges requests. For example, a store write, a queued toast and a state change in the same turn
// of the event loop give a single refresh on the next turn.
void RootView::repaint() {
    if (refresh_pending_) {
        return;
    }
    refresh_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // If refresh() was called directly before the timer fired, the flag is already false and
        // this queued call is skipped.
        if (refresh_pending_) {
            refresh();
        }
    });
}

void RootView::render_content() {
    // Every render pushes first, so the screen drawn below already shows the new scope.
    state_->push(state::zotero::commands::epoch().load());

    const navigation::Body body = state_->body();
    const QPointer<RootView> self(this);
    // Only the workspace mode gets a handler, which closes the open article.
    title_bar_->set_mode(body == navigation::Body::Onboarding  ? TitleBarMode::onboarding()
                         : body == navigation::Body::Workspace ? TitleBarMode::workspace([self] {
                               if (self) {
                                   self->state_->close_article();
                               }
                           })
                                                               : TitleBarMode::screens());
    // The onboarding view and the workspace are swapped in or out before the page changes, so a
    // page is never shown with stale content.
    drop_onboarding();
    show_workspace();
    QWidget* page = body == navigation::Body::Onboarding  ? onboarding_page_
                    : body == navigation::Body::Workspace ? workspace_page_
                                                          : main_page_;
    // The onboarding guard renders only on the turn its page becomes current. The workspace
    // renders in show_workspace, and the screens render further down.
    if (body_->currentWidget() != page) {
        body_->setCurrentWidget(page);
        if (page == onboarding_page_ && onboarding_guard_ != nullptr) {
            onboarding_guard_->render();
        }
    }

    const AppScreen screen = state_->screen();
    const navigation::FolderScope scope = state_->scope();
    // The settings sidebar (its sections and a back action) replaces the normal navigation only
    // while App Settings is the current screen.
    std::optional<components::layout::sidebar::AppSettingsSidebar> settings;
    if (screen == AppScreen::AppSettings) {
        settings = components::layout::sidebar::AppSettingsSidebar{
            .on_section =
                [self](navigation::SettingsSection section) {
                    if (self) {
                        self->state_->choose_section(section);
                    }
                },
            .on_back =
                [self] {
                    if (self) {
                        self->state_->back();
                    }
                },
            .section = app_settings_->section,
        };
    }
    sidebar_->render(
        screen, state_->sidebar_collapsed(),
        [self](AppScreen chosen) {
            if (self) {
                self->state_->select(chosen);
            }
        },
        [self] {
            if (self) {
                self->state_->toggle_sidebar();
            }
        },
        folder_switcher_, !scope.has_value(), std::move(settings),
        [self] {
            if (self) {
                state::updates::check();
                components::update_dialog::open_updates_dialog(self);
            }
        },
        state::updates::status().kind == state::updates::UpdateStatus::Kind::Available);
    top_bar_->show_for(screen, header_controls(screen), scope.has_value(),
                       state_->title_override());
    diagnostics::GuardedView* guard = screen_guard(screen);
    // A screen is switched to and rendered only when it differs from the one already shown. A
    // repeated render of the same screen leaves its guard alone.
    if (shown_screen_ != screen) {
        shown_screen_ = screen;
        content_->setCurrentWidget(guard);
        guard->render();
    }
    play_shell_entrance();
    render_tour();
}

// Called on every render. It passes fresh actions and the closing flag each time, and hides the
// overlay when the state has no tour step.
void RootView::render_tour() {
    const std::optional<int> step = state_->tour_step();
    if (!step) {
        tour_->hide();
        return;
    }
    tour_->show_step(*step, tour_actions(), state_->tour_closing());
}

tour::TourActions RootView::tour_actions() {
    const QPointer<RootView> self(this);
    return {
        .back =
            [self] {
                if (self) {
                    self->state_->tour_back();
                }
            },
        .next =
            [self] {
                // The tour ends only when tour_next() returns true. Otherwise the state moves on a
                // step and the next render shows it.
                if (self && self->state_->tour_next()) {
                    self->tour_end();
                }
            },
        .close =
            [self] {
                if (self) {
                    self->tour_end();
                }
            },
    };
}

void RootView::tour_end() {
    // Returns false while no tour shows or one is already ending, which makes repeated close or
    // next clicks harmless.
    if (!state_->begin_tour_end()) {
        return;
    }
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    // Bound to the window: gone by then, nothing runs.
    diagnostics::after("task.app.3", this, tour_clear_delay, [this] { state_->finish_tour(); });
}

// Called from the onboarding view's own handler. The state change leads to a render that drops
// that view through deleteLater rather than at once.
void RootView::complete_onboarding() {
    state_->complete_onboarding();
    // The tour waits until the shell has faded in.
    diagnostics::after("task.app.1", this, tour_start_delay, [this] { state_->start_tour(); });
}

void RootView::open_debug_dialog() {
    // The delayed call may arrive during shutdown or while the window is hidden. In either case no
    // dialog is opened.
    if (QCoreApplication::closingDown() || !isVisible()) {
        return;
    }
    // A folder made here is not chosen in the switcher: nothing asked for it.
    components::add_folder_dialog::open_add_folder_dialog(this);
}

// Serial 0 stands for no workspace. Opening workspace 3 sets shown_workspace_ to 3, closing it
// brings back 0, and the old guard is removed in both steps. An equal serial means nothing
// changed.
void RootView::show_workspace() {
    const auto& open = state_->workspace();
    const uint64_t serial = open ? state_->workspace_serial() : 0;
    if (serial == shown_workspace_) {
        return;
    }
    shown_workspace_ = serial;
    if (workspace_guard_ != nullptr) {
        // The view itself was already released by the state.
        workspace_guard_->hide();
        workspace_guard_->deleteLater();
        workspace_guard_ = nullptr;
    }
    if (!open) {
        return;
    }
    // A workspace view that is not a HostedView leaves the workspace page empty.
    auto* view = dynamic_cast<screens::HostedView*>(open->view.get());
    if (view == nullptr) {
        return;
    }
    workspace_guard_ = guard_for(render_key(open->kind), view);
    workspace_page_->layout()->addWidget(workspace_guard_);
    workspace_guard_->render();
}

void RootView::drop_onboarding() {
    // Runs on every render but acts once: after onboarding completes, while the guard still
    // exists. Clearing onboarding_ makes onboarding() report none.
    if (!state_->onboarded() || onboarding_guard_ == nullptr) {
        return;
    }
    // Completing onboarding ran inside one of the view's own handlers: delete it afterwards.
    onboarding_guard_->hide();
    onboarding_guard_->deleteLater();
    onboarding_guard_ = nullptr;
    onboarding_ = nullptr;
}

void RootView::play_shell_entrance() {
    // At most once per window, and only while the state says the shell is entering.
    if (!state_->shell_entering() || entrance_played_) {
        return;
    }
    entrance_played_ = true;
    // The window comes out of white: a white cover over it fades away. Fading the content
    // itself would put an effect above the effects of its controls, which Qt cannot draw.
    auto* cover = new EntranceCover(this);
    auto* effect = new QGraphicsOpacityEffect(cover);
    effect->setOpacity(1.0);
    cover->setGraphicsEffect(effect);
    cover->show();
    cover->raise();
    // Keeps toasts above the white cover during the fade.
    notifications_->raise();
    // The animation is a child of the cover. When the fade finishes the cover is deleted and takes
    // its effect along, and the animation deletes itself on stopping.
    auto* fade = new QPropertyAnimation(effect, "opacity", cover);
    fade->setObjectName("shell-enter");
    fade->setDuration(shell_entrance_ms);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, cover, &QObject::deleteLater);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void RootView::open_app_settings() {
    state_->open_app_settings();
}

void RootView::closeEvent(QCloseEvent* event) {
    state_->release_workspace();
    QWidget::closeEvent(event);
}

void place_main_window(QWidget* window) {
    components::place_centred(window, 1024, 680);
}

RootView* root_handle() {
    // Null before publish_root_handle, and again once the published view is destroyed.
    return g_root_handle.data();
}

void publish_root_handle(RootView* root) {
    if (!g_root_published) {
        g_root_handle = root;
        g_root_published = true;
    }
}

} // namespace app
