#pragma once

#include "ui/components/labels.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QTimer;

// The small widgets the add-resource dialog is made of: icons, the spinner, link-like and
// square buttons, and the frame of its popups.
namespace components::add_resource_dialog {

// An icon of the program's assets drawn at `size` px in `colour`.
class IconView : public QWidget {
    Q_OBJECT
public:
    IconView(std::string_view path, const char* colour, int size, QWidget* parent = nullptr);

    void set_icon(std::string_view path, const char* colour);
    const std::string& path() const { return path_; }
    QColor colour() const { return colour_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string path_;
    QColor colour_;
    int size_;
};

// The loader icon turning while shown; its timer runs only while the spinner is visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int angle_ = 0;
    QTimer* timer_;
};

// Text that reads as a link: underlined, `colour`, `hover` under the pointer.
QPushButton* link_button(const QString& text, const char* id, int px, const char* colour,
                         const char* hover, QWidget* parent);

// A white square-ish button with a 1 px border holding one icon (the DOI fetch and extract
// buttons, the pager's arrows, the sync help): `hover` is its background under the pointer.
QPushButton* icon_button(std::string_view icon, const char* id, int width, int height, int icon_px,
                         const char* hover, QWidget* parent);

// A ghost button of an icon and a label (the creators' and custom fields' "Add" buttons).
QPushButton* small_button(std::string_view icon, const QString& text, const char* id,
                          const char* colour, QWidget* parent);

// A section label of the form ("Fields", "Creators", a field's name).
QLabel* field_label(const QString& text, QWidget* parent);

// A line of error text under the control it concerns.
TextLine* error_line(const QString& text, QWidget* parent);

// True when `target` is `within` or lies inside it, counting the menus and popups its
// children open (which are windows of their own).
bool inside(const QObject* target, const QWidget* within);

// A popup of the dialog: a child of the main window drawn above everything in it, dialogs
// included, white with a border, rounded corners and a large shadow.
class PopupFrame : public QFrame {
    Q_OBJECT
public:
    PopupFrame(const char* id, int radius, QWidget* parent = nullptr);

    // Shows the popup in `window` with its top-left corner at `at` (window pixels), kept
    // inside the window.
    void show_at(QWidget* window, QPoint at);
};

// Tells of every mouse press in the application while active; the dialog activates it only
// while one of its popups is open, so nothing watches at rest.
class PressWatcher : public QObject {
    Q_OBJECT
public:
    explicit PressWatcher(std::function<void(QObject* target)> on_press, QObject* parent = nullptr);
    ~PressWatcher() override;

    void set_active(bool active);
    bool active() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QObject*)> on_press_;
    bool active_ = false;
    // A press reaches the application's filter once for each widget it is offered to.
    std::pair<const QEvent*, quint64> last_press_{nullptr, 0};
};

} // namespace components::add_resource_dialog
