#include "ui/components/floating_layer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace components::floating_layer {

namespace {

// Reports a widget's bounds to its owner; lives as the widget's child.
class BoundsTracker : public QObject {
public:
    BoundsTracker(QWidget* widget, std::function<void(const QRectF&)> report)
        : QObject(widget), widget_(widget), report_(std::move(report)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_) {
            switch (event->type()) {
            case QEvent::Paint:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
                report_(bounds_in_window(widget_));
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* widget_;
    std::function<void(const QRectF&)> report_;
};

} // namespace

QRectF bounds_in_window(const QWidget* widget) {
    const QWidget* window = widget->window();
    const QPoint origin = widget == window ? QPoint(0, 0) : widget->mapTo(window, QPoint(0, 0));
    return QRectF(QPointF(origin), QSizeF(widget->size()));
}

QPoint fit_inside(QPoint at, QSize size, QSize area) {
    const int x = std::max(0, std::min(at.x(), area.width() - size.width()));
    const int y = std::max(0, std::min(at.y(), area.height() - size.height()));
    return {x, y};
}

void show_on(QWidget* layer, QWidget* window, const QRect& geometry) {
    if (layer->parentWidget() != window) {
        layer->setParent(window);
    }
    if (layer->geometry() != geometry) {
        layer->setGeometry(geometry);
    }
    layer->show();
    layer->raise();
}

void track_bounds(QWidget* widget, std::function<void(const QRectF&)> report) {
    new BoundsTracker(widget, std::move(report));
}

bool within(const QObject* target, const QWidget* layer) {
    if (layer == nullptr) {
        return false;
    }
    // Parents, not only widget parents: a menu that a control of the layer opens is a window
    // of its own whose parent is that control, and a press in it is a press in the layer.
    for (const QObject* at = target; at != nullptr; at = at->parent()) {
        if (at == layer) {
            return true;
        }
    }
    return false;
}

InputWatcher::InputWatcher(QWidget* window_of, Handlers handlers)
    : QObject(window_of), window_of_(window_of), handlers_(std::move(handlers)) {}

InputWatcher::~InputWatcher() {
    set_active(false);
}

void InputWatcher::set_active(bool active) {
    if (active == active_ || QCoreApplication::instance() == nullptr) {
        return;
    }
    active_ = active;
    if (active_) {
        QCoreApplication::instance()->installEventFilter(this);
    } else {
        QCoreApplication::instance()->removeEventFilter(this);
        last_press_.reset();
    }
}

bool InputWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (!active_) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!handlers_.press || !watched->isWidgetType()) {
            break;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const std::pair<uint64_t, QPointF> press{mouse->timestamp(), mouse->globalPosition()};
        if (last_press_ == press) {
            break;
        }
        last_press_ = press;
        QWidget* window = window_of_->window();
        const QPointF at = QPointF(window->mapFromGlobal(mouse->globalPosition()));
        // The handler may close this very layer (and deactivate the watcher): keep a weak
        // handle rather than touching `this` afterwards.
        const QPointer<InputWatcher> self(this);
        handlers_.press(at, watched);
        if (!self) {
            return false;
        }
        break;
    }
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The window hands a key to the focused widget, or to itself without one: the widget
        // is the receiver that counts.
        if (key->key() == Qt::Key_Escape && watched->isWidgetType() && handlers_.escape &&
            handlers_.escape(watched)) {
            return true;
        }
        break;
    }
    case QEvent::Resize:
        if (watched == window_of_->window() && handlers_.window_resized) {
            handlers_.window_resized();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace components::floating_layer
