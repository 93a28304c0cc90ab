#pragma once

#include <QWidget>

class QTimer;

namespace components {
class NotificationArea;
}
namespace diagnostics {
class GuardedView;
}

namespace app {

// The main window: its content runs under the root render guard ("screen.root"), and the
// notification area sits above it, outside the guard, so toasts still show when the
// content has failed.
class RootView : public QWidget {
    Q_OBJECT
public:
    RootView();

    // Shows queued toasts, then renders the content through its guard. Runs on a short
    // timer as well, so toasts queued by background work surface promptly.
    void refresh();

    // Shows the application settings (the "Settings…" menu item).
    void open_app_settings();

    diagnostics::GuardedView* content_guard() const { return content_guard_; }
    components::NotificationArea* notifications() const { return notifications_; }

private:
    void render_content();

    diagnostics::GuardedView* content_guard_;
    components::NotificationArea* notifications_;
    QTimer* refresh_timer_;
};

// Sizes the window to 1024 x 680 and centres it on the screen it will appear on.
void place_main_window(QWidget* window);

// The main window's root view, for code that must reach it from outside (menu handlers,
// services asking for a repaint): none until start-up has opened the window, and none again
// once the window is gone. Holding it keeps nothing alive.
RootView* root_handle();
// Publishes the root view once; later calls change nothing.
void publish_root_handle(RootView* root);

} // namespace app
