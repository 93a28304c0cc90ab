#pragma once

#include "ui/components/labels.h"

#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QTimer;

// The small widgets the add-resource dialog is made of: the spinner, link-like and square
// buttons, and the frame of its popups.
namespace components::add_resource_dialog {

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

// The select of a choice field: its placeholder grey until an option is chosen, and the
// program's own chevrons in place of the style's arrow.
class ChoiceSelect : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceSelect(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void show_empty();
};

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

} // namespace components::add_resource_dialog
