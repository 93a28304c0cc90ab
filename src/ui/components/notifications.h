#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace components {

enum class ToastKind { Error, Info, Success };

// The window's notification area: short toasts stacked over the top-right corner of the
// window that owns it. Each toast leaves after a few seconds or when clicked.
class NotificationArea : public QWidget {
    Q_OBJECT
public:
    explicit NotificationArea(QWidget* window);

    void push(ToastKind kind, const QString& message);

    // The messages of the toasts on show, oldest first.
    QStringList messages() const;

    static NotificationArea* of(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dismiss(QWidget* toast);
    void place();

    QVBoxLayout* layout_;
};

} // namespace components
