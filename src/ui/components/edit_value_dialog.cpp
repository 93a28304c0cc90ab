/*
 * Implements the in-window dialog for editing one text value. The constructor builds the shared
 * frame with a plain-text area in the body and a footer holding an optional revert link, Cancel
 * and Update. Update, by click or Enter, and revert each hand their callback control once and then
 * accept; Cancel rejects. An event filter on the dialog and its frame parts drives the revert
 * link's hover and click and takes the focus from the text area on presses elsewhere. The text
 * area's height follows the top-level window on show and resize.
 */
#include "ui/components/edit_value_dialog.h"

#include "ui/components/dialog_frame.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace components::edit_value_dialog {

namespace {

using dialog_frame::ButtonVariant;
using dialog_frame::footer_button;
namespace ev = theme::edit_value;

} // namespace

int area_height(int window_height) {
    // The window's height less a fixed allowance, pinned to the theme's range: a very short window
    // gets min_area_px, a tall one max_area_px.
    return std::clamp(window_height - ev::window_less_px, ev::min_area_px, ev::max_area_px);
}

EditValueDialog::EditValueDialog(const QString& title, const QString& text,
                                 std::optional<Revert> revert, Update update)
    : Dialog(ev::width_px), revert_(std::move(revert)), update_action_(std::move(update)) {
    setObjectName("edit-value-dialog");
    setWindowTitle(title);
    // build installs the dialog's layout, so it has to run before anything is added to the body or
    // footer.
    const dialog_frame::Frame frame = dialog_frame::build(this, title);

    auto* area = new QWidget(frame.body);
    area->setObjectName("edit-value-textarea");
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(0, 0, 0, 0);
    input_ = new QPlainTextEdit(area);
    input_->setObjectName("edit-value-input");
    input_->setPlainText(text);
    area_layout->addWidget(input_);
    frame.body_column->addWidget(area);
    // A press anywhere else in the dialog takes the focus from the text area.
    installEventFilter(this);
    // The text area itself is not watched: presses inside it keep their normal effect.
    frame.body->installEventFilter(this);
    frame.header->installEventFilter(this);
    frame.footer->installEventFilter(this);

    if (revert_) {
        revert_button_ = new TextLine("Revert to original",
                                      {.px = 13, .colour = ev::revert, .weight = 400, .line = 1.2},
                                      frame.footer);
        revert_button_->setObjectName("revert-original");
        revert_button_->setAttribute(Qt::WA_Hover);
        // Only an edited value gets the hand cursor; an unedited one is drawn faint, and the
        // filter ignores it entirely.
        if (revert_->edited) {
            revert_button_->setCursor(Qt::PointingHandCursor);
        } else {
            auto* faint = new QGraphicsOpacityEffect(revert_button_);
            faint->setOpacity(0.4);
            revert_button_->setGraphicsEffect(faint);
        }
        revert_button_->installEventFilter(this);
        frame.footer_row->addWidget(revert_button_, 0, Qt::AlignVCenter);
    }
    frame.footer_row->addStretch(1);
    cancel_ = footer_button("cancel-edit", "Cancel", ButtonVariant::Default, frame.footer);
    update_ = footer_button("update-edit", "Update", ButtonVariant::Primary, frame.footer);
    // Without an update callback, update_value returns at once, so the button shows no pointing
    // hand.
    if (!update_action_) {
        update_->unsetCursor();
    }
    frame.footer_row->addWidget(cancel_);
    frame.footer_row->addWidget(update_);

    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(update_, &QPushButton::clicked, this, [this] { update_value(); });
    // Enter calls update_value directly rather than clicking a primary button.
    set_submit([this] { update_value(); });
}

void EditValueDialog::update_value() {
    if (!update_action_ || !is_open()) {
        return;
    }
    // Taking the callback out and clearing it makes a second click or Enter, even one during the
    // callback, return early: the text is handed over at most once.
    const Update update = std::move(update_action_);
    update_action_ = nullptr;
    // The whole text as typed: nothing trimmed.
    const QString text = input_->toPlainText();
    // The callback may close or delete the dialog; accept only runs if it still exists and is
    // open.
    const QPointer<EditValueDialog> self(this);
    update(text);
    if (self && self->is_open()) {
        self->accept();
    }
}

void EditValueDialog::revert_value() {
    if (!revert_ || !revert_->edited || !revert_->action || !is_open()) {
        return;
    }
    // Same single-use pattern as update_value: the action is moved out and cleared before it runs.
    const std::function<void()> action = std::move(revert_->action);
    revert_->action = nullptr;
    const QPointer<EditValueDialog> self(this);
    action();
    if (self && self->is_open()) {
        self->accept();
    }
}

bool EditValueDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == revert_button_ && revert_ && revert_->edited) {
        if (event->type() == QEvent::HoverEnter) {
            revert_button_->set_colour(QColor(ev::revert_hover));
        } else if (event->type() == QEvent::HoverLeave) {
            revert_button_->set_colour(QColor(ev::revert));
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            revert_value();
            return true;
        }
    }
    // Moving the focus to the card takes it from the text area, while Escape and Enter still reach
    // the dialog's key handler.
    if (event->type() == QEvent::MouseButtonPress && input_->hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
    return Dialog::eventFilter(watched, event);
}

void EditValueDialog::fit_area() {
    // Once the dialog sits on its backdrop, window() is the main window, so the height tracks that
    // window rather than the card.
    if (const QWidget* top = window()) {
        input_->setFixedHeight(area_height(top->height()));
    }
}

void EditValueDialog::resizeEvent(QResizeEvent* event) {
    Dialog::resizeEvent(event);
    fit_area();
}

void EditValueDialog::showEvent(QShowEvent* event) {
    // Fixing the height before the base handler runs means the card's first placement already sees
    // the final size.
    fit_area();
    Dialog::showEvent(event);
}

EditValueDialog* open_edit_value_dialog(QWidget* window, const QString& title, const QString& text,
                                        std::optional<Revert> revert, Update update) {
    auto* dialog = new EditValueDialog(title, text, std::move(revert), std::move(update));
    // ClickFocus keeps the card focusable by click and setFocus but leaves it out of Tab.
    dialog->setFocusPolicy(Qt::ClickFocus);
    // The text area does not take the focus by itself.
    dialog->open_over(window, dialog);
    // The pointer dangles after closing: the backdrop is deleted later and takes the dialog with
    // it.
    return dialog;
}

} // namespace components::edit_value_dialog
