#pragma once

// moc cannot read the standard library's C++20 headers that this one pulls in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "domain/library.h"
#endif
#include "util/clock.h"

#include <QObject>
#include <QRectF>

#include <optional>
#include <string>

// The state of a date field: one optional calendar date, picked in a calendar popup, set by
// code or cleared, never typed. Plain rules, no widgets: the field's view (date_field.h) draws
// it, and hosts (the filter popup, the metadata sheet) own it and observe `changed`.
namespace components::date_field {

// "2024-03-05": four-digit year, two-digit month and day.
std::string format_date(const domain::Date& date);

class DateFieldState : public QObject {
    Q_OBJECT
public:
    explicit DateFieldState(QObject* parent = nullptr);

    const std::optional<domain::Date>& picked() const { return picked_; }
    bool open() const { return open_; }
    const std::optional<util::clock::MonoTime>& closed_at() const { return closed_at_; }
    const std::optional<QRectF>& anchor_bounds() const { return anchor_bounds_; }
    const std::optional<QRectF>& popup_bounds() const { return popup_bounds_; }

    // Puts the date (or none) into the field; the popup keeps its state.
    void set_picked(const std::optional<domain::Date>& date);
    void clear();

    // A day picked in the calendar: it becomes the value and the popup closes.
    void calendar_picked(const domain::Date& date);
    // A click on the field's button: ignored within 300 ms of an outside close, whose record it
    // consumes either way; otherwise the popup opens or closes.
    void button_click();
    // A press outside the open popup, or a host closing it the same way: the popup closes and
    // the moment is recorded. Nothing happens while it is closed.
    void press_outside();

    // Where the view last laid out the field's button and its popup, in window pixels. Stored
    // without a repaint: the view records them while it draws.
    void set_anchor_bounds(const QRectF& bounds) { anchor_bounds_ = bounds; }
    void set_popup_bounds(const QRectF& bounds) { popup_bounds_ = bounds; }

signals:
    // Every change; the field and its host draw again.
    void changed();

private:
    void notify() { emit changed(); }

    std::optional<domain::Date> picked_;
    bool open_ = false;
    std::optional<util::clock::MonoTime> closed_at_;
    std::optional<QRectF> anchor_bounds_;
    std::optional<QRectF> popup_bounds_;
};

} // namespace components::date_field
