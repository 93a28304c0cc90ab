#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

// The popups of the list screens (filter popup and flyouts, date calendars, column menu) are
// floating layers: raised children of the main window placed in its coordinates, closed by
// Escape or by a press outside them, never separate windows.
namespace components::floating_layer {

// The widget's bounds in its window's coordinates.
QRectF bounds_in_window(const QWidget* widget);

// The top-left corner for a layer of `size` wanted at `at`, moved left and up as far as needed
// to end inside `area`, but never before its origin: a layer larger than the window starts at 0.
QPoint fit_inside(QPoint at, QSize size, QSize area);

// Makes `layer` a child of `window` at `geometry`, shown above every other child.
void show_on(QWidget* layer, QWidget* window, const QRect& geometry);

// Calls `report` with the widget's bounds in its window each time the widget is painted,
// moved, resized or shown: owners keep the anchors of their popups with it.
void track_bounds(QWidget* widget, std::function<void(const QRectF&)> report);

// What the program's input does while a layer is open: every mouse press (at its point in the
// window's coordinates, and the widget it lands on), Escape (with the widget that would receive
// it; answering true swallows the key) and the window changing size. Installed on the
// application only while active, so nothing watches while the layer is closed.
class InputWatcher : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const QPointF& at, QObject* target)> press;
        std::function<bool(QObject* target)> escape;
        std::function<void()> window_resized;
    };

    // `window_of` is a widget of the window whose coordinates the presses are given in.
    InputWatcher(QWidget* window_of, Handlers handlers);
    ~InputWatcher() override;

    void set_active(bool active);
    bool active() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_of_;
    Handlers handlers_;
    bool active_ = false;
    // A press reaches the application's filter once per widget it propagates to; it counts once.
    std::optional<std::pair<uint64_t, QPointF>> last_press_;
};

// True when `target` is `layer` or lies inside it, also in a menu one of its controls opened.
bool within(const QObject* target, const QWidget* layer);

} // namespace components::floating_layer
