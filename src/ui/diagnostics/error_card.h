#pragma once

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>

class QStackedLayout;

namespace diagnostics {

class GuardedView;

// Hosts one view and runs its render (its refresh from state) through the render guard;
// after a panic in the render or in one of the view's event handlers, the error card stands
// in the view's place until "Try again" is pressed.
class GuardedView : public QWidget {
    Q_OBJECT
public:
    // `key` is the view's render key ("screen.library"); `render_step` brings the view's
    // widgets in line with its state.
    GuardedView(std::string key, QWidget* view, std::function<void()> render_step,
                QWidget* parent = nullptr);

    const std::string& key() const { return key_; }
    QWidget* view() const { return view_; }
    bool showing_card() const;

    // One guarded render now.
    void render();
    // One render on the next turn of the event loop; requests made meanwhile share it.
    void request_render();
    // Contains a panic that escaped one of the view's event handlers.
    void contain(std::exception_ptr payload);

private:
    void show_card();

    std::string key_;
    QPointer<QWidget> view_;
    std::function<void()> render_step_;
    QStackedLayout* stack_;
    QWidget* card_ = nullptr;
    bool render_pending_ = false;
};

// The guard hosting `widget`, the nearest among its ancestors; none for a view shown on its
// own (a test, a picture).
GuardedView* enclosing_guard(const QWidget* widget);

// The card shown in place of a view whose render panicked; its "Try again" button clears
// the key and, when the host still exists, renders the view again.
QWidget* error_card(const std::string& key, GuardedView* host);

// Shows the failed-save toasts queued since the last call in the window's notification
// area, once the current event has been handled.
void flush_pending_errors(QWidget* window);

} // namespace diagnostics
