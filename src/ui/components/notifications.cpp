/*
 * Stacks plain-text toasts in a child widget pinned to the top-right corner of its window. push
 * adds a coloured Toast at the bottom of a vertical layout, schedules its removal, then
 * repositions and raises the area. A click or the timer calls dismiss, which hides the whole area
 * once the last toast is gone. The area watches its window's resize events to stay in the corner.
 */
#include "ui/components/notifications.h"

#include "diagnostics/tasks.h"
#include "ui/theme/theme.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <functional>

namespace components {
namespace {

constexpr int margin = 16;
constexpr int toast_width = 320;
constexpr std::chrono::milliseconds visible_for{5000};
constexpr std::chrono::milliseconds error_visible_for{7000};

class Toast : public QLabel {
public:
    Toast(ToastKind kind, const QString& message, QWidget* parent) : QLabel(parent) {
        setObjectName("toast");
        // Messages can carry outside text (file names, server answers): never rich text.
        setTextFormat(Qt::PlainText);
        setText(message);
        setWordWrap(true);
        setFixedWidth(toast_width);
        setMargin(12);
        setCursor(Qt::PointingHandCursor);
        // The kind is kept in the "kind" property as well as in the accent colour; any kind other
        // than Error or Success counts as info.
        setProperty("kind", kind == ToastKind::Error     ? "error"
                            : kind == ToastKind::Success ? "success"
                                                         : "info");
        const char* accent = kind == ToastKind::Error     ? theme::toast_error
                             : kind == ToastKind::Success ? theme::toast_success
                                                          : theme::toast_info;
        setStyleSheet(QString("QLabel#toast { background: %2; color: %3; "
                              "border: 1px solid %4; border-left: 4px solid %1; "
                              "border-radius: %5px; font-size: %6px; }")
                          .arg(accent, theme::background, theme::text, theme::chrome_border)
                          .arg(theme::radius_large_px)
                          .arg(theme::base_text_px));
    }

    std::function<void()> on_click;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_click) {
            on_click();
        }
    }
};

} // namespace

NotificationArea::NotificationArea(QWidget* window) : QWidget(window) {
    setObjectName("notification-area");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    window->installEventFilter(this);
    hide();
}

NotificationArea* NotificationArea::of(QWidget* window) {
    return window != nullptr ? window->findChild<NotificationArea*>("notification-area",
                                                                    Qt::FindDirectChildrenOnly)
                             : nullptr;
}

void NotificationArea::push(ToastKind kind, const QString& message) {
    auto* toast = new Toast(kind, message, this);
    QPointer<QWidget> weak(toast);
    // Both the click and the timer hold a QPointer, so a toast already deleted reaches dismiss as
    // null and is ignored.
    toast->on_click = [this, weak] { dismiss(weak); };
    layout_->addWidget(toast);
    // Errors stay 7 seconds, the other kinds 5.
    diagnostics::after("task.toasts.1", this,
                       kind == ToastKind::Error ? error_visible_for : visible_for,
                       [this, weak] { dismiss(weak); });
    place();
    show();
    raise();
}

QStringList NotificationArea::messages() const {
    QStringList out;
    for (int i = 0; i < layout_->count(); ++i) {
        // Layout order is insertion order, so the list runs oldest first.
        if (auto* label = qobject_cast<QLabel*>(layout_->itemAt(i)->widget())) {
            out << label->text();
        }
    }
    return out;
}

void NotificationArea::dismiss(QWidget* toast) {
    if (toast == nullptr) {
        return;
    }
    layout_->removeWidget(toast);
    toast->deleteLater();
    // With toasts left, the area shrinks to them and keeps its right edge against the window.
    if (layout_->count() == 0) {
        hide();
    } else {
        place();
    }
}

void NotificationArea::place() {
    QWidget* window = parentWidget();
    // adjustSize comes first so the hint reflects the toasts now in the layout. With 16-pixel
    // margins, a 320-wide stack in a 1200-wide window lands at x 864, y 16.
    adjustSize();
    const QSize size = sizeHint();
    move(window->width() - size.width() - margin, margin);
    resize(size);
}

bool NotificationArea::eventFilter(QObject* watched, QEvent* event) {
    // A hidden area is not moved; push places it again before showing it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace components
