/*
 * Builds the main window from a placeholder label wrapped in the "screen.root" guard, a
 * notification area, and a timer. Every 100 ms the timer calls refresh, which stamps the window,
 * flushes pending errors and then re-renders the guarded content. The file also keeps one
 * process-wide weak handle to the root view, which can be published only once.
 */
#include "app/root_view.h"

#include "components/notifications.h"
#include "components/windows.h"
#include "diagnostics/ui.h"
#include "platform.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int refresh_interval_ms = 100;

// QPointer clears itself when the RootView is destroyed, so root_handle returns null after the
// window is gone.
QPointer<RootView> g_root_handle;
// Set on the first publish and never reset, so once the window is gone no later RootView can be
// published.
bool g_root_published = false;

} // namespace

RootView::RootView() {
    setWindowTitle("Tavrel Research");
    setObjectName("root-view");

    auto* content = new QWidget;
    auto* content_layout = new QVBoxLayout(content);
    auto* placeholder = new QLabel("Tavrel Research", content);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setStyleSheet("font-size: 24px; color: #71717a;");
    content_layout->addWidget(placeholder);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_guard_ = new diagnostics::GuardedView(
        "screen.root", content, [this] { render_content(); }, this);
    layout->addWidget(content_guard_);
    notifications_ = new components::NotificationArea(this);

    // Parented to the view, so the timer goes with the window and refresh never runs on a
    // destroyed view.
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(refresh_interval_ms);
    connect(refresh_timer_, &QTimer::timeout, this, &RootView::refresh);
    refresh_timer_->start();

    place_main_window(this);
}

void RootView::refresh() {
    platform::stamp_window(this);
    diagnostics::flush_pending_errors(this);
    content_guard_->render();
}

void RootView::render_content() {}

void place_main_window(QWidget* window) {
    components::place_centred(window, 1024, 680);
}

void RootView::open_app_settings() {
    // The placeholder window has no screens yet; the settings screen arrives with them.
}

RootView* root_handle() {
    return g_root_handle.data();
}

void publish_root_handle(RootView* root) {
    if (!g_root_published) {
        g_root_handle = root;
        g_root_published = true;
    }
}

} // namespace app
