#include "app/root_view.h"

#include "components/notifications.h"
#include "diagnostics/ui.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int refresh_interval_ms = 100;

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

    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(refresh_interval_ms);
    connect(refresh_timer_, &QTimer::timeout, this, &RootView::refresh);
    refresh_timer_->start();

    place_main_window(this);
}

void RootView::refresh() {
    diagnostics::flush_pending_errors(this);
    content_guard_->render();
}

void RootView::render_content() {}

void place_main_window(QWidget* window) {
    window->resize(1024, 680);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace app
