/*
 * Applies the date field's rules: each mutator changes the picked date, the open flag or both,
 * then emits `changed` once so the view and hosts redraw. An outside press records when it
 * happened, so that a button click arriving right after it does not reopen the popup.
 */
#include "ui/components/date_field/date_field_state.h"

#include "ui/components/reopen_guard.h"

#include <cstdio>

namespace components::date_field {

std::string format_date(const domain::Date& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year),
                  static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
    return text;
}

DateFieldState::DateFieldState(QObject* parent) : QObject(parent) {}

void DateFieldState::set_picked(const std::optional<domain::Date>& date) {
    picked_ = date;
    notify();
}

void DateFieldState::clear() {
    set_picked(std::nullopt);
}

// Sets the value and closes the popup before a single `changed`, so hosts never see a state with
// the new date and the popup still open.
void DateFieldState::calendar_picked(const domain::Date& date) {
    picked_ = date;
    open_ = false;
    notify();
}

void DateFieldState::button_click() {
    if (reopen_guard::swallows_click(closed_at_)) {
        return;
    }
    open_ = !open_;
    notify();
}

void DateFieldState::press_outside() {
    if (!open_) {
        return;
    }
    open_ = false;
    closed_at_ = util::clock::mono_now();
    notify();
}

} // namespace components::date_field
