#pragma once

#include "ui/components/labels.h"
#include "ui/components/resource_form.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QTimer;

// The small widgets the resource forms are made of (the add-resource dialog, the metadata
// sheet): the spinner, link-like and square buttons, hand-drawn cards and crosses, the form's
// grid, inputs and selects, and the frame of the dialog's popups.
namespace components::add_resource_dialog {

// A row of widgets with no margins, `gap` px apart, laid on `owner`.
QHBoxLayout* row_layout(QWidget* owner, int gap);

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

// A button drawn by hand that knows whether the pointer is over it: the creator cards, the
// small remove crosses and the advanced toggle.
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverButton(QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

// A round cross that removes what it sits on: grey, red under the pointer.
class CrossButton : public HoverButton {
    Q_OBJECT
public:
    CrossButton(const QString& id, int size, int icon_px, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int icon_px_;
};

// One saved creator's card: avatar, display name, institute and e-mail, and its remove cross.
class CreatorCard : public HoverButton {
    Q_OBJECT
public:
    CreatorCard(size_t index, const resource_form::CreatorData& saved, QWidget* parent = nullptr);

    CrossButton* remove_button() const { return remove_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CrossButton* remove_;
};

// "Advanced (n)" with its chevron.
class AdvancedToggle : public HoverButton {
    Q_OBJECT
public:
    AdvancedToggle(const QString& label, bool open, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open_;
};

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

// The grid a form lays its entries in: two equal columns `gap` apart; a wide entry takes a
// row of its own, narrow ones pair up in order.
class FormGrid {
public:
    FormGrid(QWidget* owner, int gap, int side_padding, int bottom_padding);

    void place(QWidget* item, bool wide);
    // Whatever room is left goes below the last entry.
    void finish();

private:
    QGridLayout* grid_;
    int row_ = 0;
    int column_ = 0;
};

// A single-line input `height` high that takes the width it is given.
QLineEdit* line_input(const QString& placeholder, int height, QWidget* parent);

// A form entry: its label (none when empty) above `content`, the description under it.
QWidget* field_box(const QString& label, QWidget* content, const QString& description,
                   QWidget* parent);

// The select of a choice field named `id`, listing the options in order, `height` high.
ChoiceSelect* choice_select(const QString& id, const resource_form::ChoiceDelegate& choices,
                            int height, QWidget* parent);

// A creator's editor named `id`: first and middle name side by side, the last name, then
// institute and e-mail side by side. `input_for` makes each input inside the row it is given.
QWidget*
creator_editor(const QString& id,
               const std::function<QLineEdit*(resource_form::CreatorPart, QWidget*)>& input_for,
               QWidget* parent);

// The DOI field: its input with the fetch button beside it, and under both the lookup's
// failure (named `error_id`) when there is one.
QWidget* doi_group(QLineEdit* input, QPushButton* fetch, const std::optional<QString>& error,
                   const char* error_id, QWidget* parent);

// One custom field's row: name and value sharing the width, and the cross that removes it,
// named `prefix` + "name-", "value-" and "remove-" with the index.
struct CustomRowParts {
    QWidget* row = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* value = nullptr;
    CrossButton* remove = nullptr;
};
CustomRowParts custom_row(const QString& prefix, size_t index, int height, QWidget* parent);

// Sends what is typed in custom row `index` to `state` (its set_custom_name, set_custom_value
// and remove_custom_row) while `context` lives, and returns what puts the row's stored texts
// back into its fields; `rows()` gives the stored rows, or none while no rows are shown.
template <typename State, typename Rows>
std::function<void()> wire_custom_row(QObject* context, const CustomRowParts& parts, State& state,
                                      size_t index, Rows rows) {
    QObject::connect(
        parts.name, &QLineEdit::textEdited, context,
        [&state, index](const QString& text) { state.set_custom_name(index, text.toStdString()); });
    QObject::connect(parts.value, &QLineEdit::textEdited, context,
                     [&state, index](const QString& text) {
                         state.set_custom_value(index, text.toStdString());
                     });
    QObject::connect(parts.remove, &QAbstractButton::clicked, context,
                     [&state, index] { state.remove_custom_row(index); });
    return [name = parts.name, value = parts.value, index, rows] {
        const std::vector<resource_form::CustomRow>* stored = rows();
        if (stored == nullptr || index >= stored->size()) {
            return;
        }
        if (name->text() != text_of((*stored)[index].name)) {
            name->setText(text_of((*stored)[index].name));
        }
        if (value->text() != text_of((*stored)[index].value)) {
            value->setText(text_of((*stored)[index].value));
        }
    };
}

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
