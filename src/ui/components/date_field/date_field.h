#pragma once

#include "ui/components/date_field/date_field_state.h"
#include "ui/components/labels.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QCalendarWidget;
class QDate;
class QFrame;
class QPushButton;

namespace components::floating_layer {
class InputWatcher;
}
namespace components::popup_parts {
class IconView;
class RenderRequest;
} // namespace components::popup_parts

// The date field's view: a full-width button showing the picked date as YYYY-MM-DD (or a grey
// placeholder), a small clear button while a date is picked, a calendar icon, and, while open,
// a calendar popup drawn above the rest of the window below the button.
namespace components::date_field {

QDate to_qdate(const domain::Date& date);
domain::Date from_qdate(const QDate& date);

// A date popup's calendar in the list widgets' look: one-letter day names from Sunday, no
// grid, weekends like the other days, chevrons for the month's arrows, sized to the popup.
void style_calendar(QCalendarWidget* calendar);
// The calendar's mark in the accent for a picked date, in grey for today's.
void set_picked_look(QCalendarWidget* calendar, bool picked);

class DateField : public QWidget {
    Q_OBJECT
public:
    // `id` names the button; the clear button is `id` + "-clear", the popup `id` + "-popup".
    // The host owns `state`; a field whose state is gone shows nothing more.
    DateField(DateFieldState* state, const QString& placeholder, const QString& id,
              QWidget* parent = nullptr);
    ~DateField() override;

    DateFieldState& state() const { return *state_; }

    // Brings the widgets in line with the state now; changes of the state do it on the next
    // turn of the event loop. Hosts that move the field call it so the calendar follows.
    void render();

    QPushButton* button() const { return button_; }
    QPushButton* clear_button() const { return clear_; }
    components::TextLine* text_label() const { return text_; }
    // The popup while it is open (a child of the window), else hidden.
    QFrame* popup() const { return popup_; }
    QCalendarWidget* calendar() const { return calendar_; }
    // Whether the calendar marks its day as picked (else as today).
    bool picked_look() const { return picked_look_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void request_render();
    void place_popup();
    void set_picked_look(bool picked);

    QPointer<DateFieldState> state_;
    QString placeholder_;
    QPushButton* button_;
    components::TextLine* text_;
    QPushButton* clear_;
    popup_parts::IconView* calendar_icon_;
    // A child of the window once shown, so it lies over everything; the field owns it.
    QPointer<QFrame> popup_;
    QCalendarWidget* calendar_;
    floating_layer::InputWatcher* watcher_;
    popup_parts::RenderRequest* render_request_;
    bool picked_look_ = false;
};

} // namespace components::date_field
