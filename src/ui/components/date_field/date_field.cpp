/*
 * Implements a date field: a button showing the picked date or a placeholder, with a clear button
 * and a calendar icon, plus a calendar popup laid on the window while open. The state lives in a
 * `DateFieldState` (picked date, open flag, anchor and popup bounds). The widget forwards clicks
 * and picks to the state and redraws on its `changed` signal through a deferred render. Each
 * render updates the button text, then either hides the popup or places it and reports its bounds
 * back to the state. It also styles Qt's calendar widget for the theme and switches how the
 * selected day looks depending on whether a date is picked.
 */
#include "ui/components/date_field/date_field.h"

#include "ui/assets/assets.h"
#include "ui/components/floating_layer.h"
#include "ui/components/popup_parts.h"
#include "ui/theme/theme.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

namespace components::date_field {

namespace lw = theme::list_widgets;
using popup_parts::IconView;

namespace {

// The local date of the current seconds from `util::clock`.
QDate today() {
    return QDateTime::fromSecsSinceEpoch(util::clock::now_secs()).date();
}

} // namespace

// No range check here; out-of-range parts give an invalid QDate.
QDate to_qdate(const domain::Date& date) {
    return QDate(date.year, date.month, date.day);
}

// Narrowed without a check: QDate's month and day fit in `uint8_t`.
domain::Date from_qdate(const QDate& date) {
    return {static_cast<int32_t>(date.year()), static_cast<uint8_t>(date.month()),
            static_cast<uint8_t>(date.day())};
}

// Builds the button row and the hidden popup, then wires clicks to the state and state changes
// back to a render. The render at the end sets the initial text.
DateField::DateField(DateFieldState* state, const QString& placeholder, const QString& id,
                     QWidget* parent)
    : QWidget(parent), state_(state), placeholder_(placeholder),
      render_request_(new popup_parts::RenderRequest(this, [this] { render(); })) {
    setObjectName(id + "-field");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    button_ = new QPushButton(this);
    button_->setObjectName(id);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setFixedHeight(lw::date_height_px);
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button_->setStyleSheet(QString("QPushButton#%1 { background: %2; border: 1px solid %3;"
                                   " border-radius: %4px; padding: 0; }")
                               .arg(id, lw::surface, lw::border)
                               .arg(theme::radius_px));
    auto* row = new QHBoxLayout(button_);
    row->setContentsMargins(lw::filter_padding_px, 0, lw::filter_padding_px, 0);
    row->setSpacing(lw::date_gap_inside_px);
    text_ = popup_parts::line(placeholder, lw::date_text_px, lw::muted, button_);
    row->addWidget(text_, 1);
    clear_ = new QPushButton(button_);
    clear_->setObjectName(id + "-clear");
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setCursor(Qt::PointingHandCursor);
    clear_->setFixedSize(lw::date_clear_px, lw::date_clear_px);
    clear_->setIcon(assets::icon("icons/x.svg", QColor(lw::muted), lw::date_clear_icon_px));
    clear_->setIconSize(QSize(lw::date_clear_icon_px, lw::date_clear_icon_px));
    clear_->setStyleSheet(QString("QPushButton { background: transparent; border: none;"
                                  " border-radius: %1px; padding: 0; }"
                                  " QPushButton:hover { background: %2; }")
                              .arg(lw::clear_radius_px)
                              .arg(lw::hover));
    // Shown by `render` only while a date is picked.
    clear_->hide();
    row->addWidget(clear_);
    calendar_icon_ =
        new IconView("icons/calendar.svg", QColor(lw::muted), lw::date_icon_px, button_);
    row->addWidget(calendar_icon_);
    column->addWidget(button_);

    // Created under the field, but `show_on` later lays it on the window.
    popup_ = new QFrame(this);
    popup_->setObjectName(id + "-popup");
    popup_->setAttribute(Qt::WA_StyledBackground);
    popup_->setStyleSheet(QString("QFrame#%1 { background: %2; border: 1px solid %3;"
                                  " border-radius: %4px; }")
                              .arg(id + "-popup", lw::surface, lw::border)
                              .arg(theme::radius_px));
    auto* inside = new QVBoxLayout(popup_);
    inside->setContentsMargins(0, 0, 0, 0);
    calendar_ = new QCalendarWidget(popup_);
    calendar_->setObjectName(id + "-calendar");
    style_calendar(calendar_);
    inside->addWidget(calendar_);
    // With the popup's 1 px border on each side, the calendar's width of `calendar_width_px - 2`
    // fills it exactly.
    popup_->setFixedWidth(lw::calendar_width_px);
    popup_->hide();

    watcher_ = new floating_layer::InputWatcher(
        this, {.press =
                   [this](const QPointF&, QObject* target) {
                       // A press on the field's own button also counts as outside the popup here.
                       // `escape` is left empty, so this watcher handles no Escape.
                       if (state_ && !floating_layer::within(target, popup_)) {
                           state_->press_outside();
                       }
                   },
               .escape = {},
               .window_resized = [this] { request_render(); }});

    // The clicks reach the state through the state, which may go first when its host is torn
    // down.
    connect(button_, &QPushButton::clicked, state_, &DateFieldState::button_click);
    // The clear button takes its own click, so the button beneath never sees it.
    connect(clear_, &QPushButton::clicked, state_, &DateFieldState::clear);
    // Both a single click and activation (double click or Enter) pick the date.
    for (auto signal : {&QCalendarWidget::clicked, &QCalendarWidget::activated}) {
        // With the state as context object, Qt drops these connections when the state is
        // destroyed.
        connect(calendar_, signal, state_,
                [this](const QDate& date) { state_->calendar_picked(from_qdate(date)); });
    }
    connect(state_, &DateFieldState::changed, this, &DateField::request_render);
    // After the state is destroyed, `render` sees a null `state_` and hides the popup.
    connect(state_, &QObject::destroyed, this, &DateField::request_render);
    // Only a real change of the button's bounds is stored, and only an open popup is placed again.
    floating_layer::track_bounds(button_, [this](const QRectF& bounds) {
        if (!state_) {
            return;
        }
        const auto& before = state_->anchor_bounds();
        if (!before || *before != bounds) {
            state_->set_anchor_bounds(bounds);
            if (state_->open()) {
                request_render();
            }
        }
    });
    render();
}

DateField::~DateField() {
    // The popup may live on the window rather than under the field.
    delete popup_.data();
}

void style_calendar(QCalendarWidget* calendar) {
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Single letters: seven columns of day names fit the popup's width.
    calendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    // Sunday starts each week row.
    calendar->setFirstDayOfWeek(Qt::Sunday);
    QFont font = calendar->font();
    font.setPixelSize(lw::small_text_px);
    calendar->setFont(font);
    // Weekends like every other day rather than in the kit's red; an empty format also leaves
    // their column headers in the headers' colour.
    for (const Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
        calendar->setWeekdayTextFormat(day, QTextCharFormat());
    }
    QTextCharFormat header;
    header.setForeground(QColor(lw::faint));
    header.setBackground(QColor(lw::surface));
    header.setFontWeight(lw::label_weight);
    calendar->setHeaderTextFormat(header);
    // These are Qt's internal child names; if one is not found, the default arrow stays.
    if (auto* previous = calendar->findChild<QToolButton*>("qt_calendar_prevmonth")) {
        previous->setIcon(
            assets::icon("icons/chevron-left.svg", QColor(lw::muted), lw::calendar_arrow_px));
    }
    if (auto* next = calendar->findChild<QToolButton*>("qt_calendar_nextmonth")) {
        next->setIcon(
            assets::icon("icons/chevron-right.svg", QColor(lw::muted), lw::calendar_arrow_px));
    }
    // The kit keeps room for wide day names in every column; the grid of numbers fits the
    // popup's width.
    calendar->setFixedWidth(lw::calendar_width_px - 2);
    if (auto* grid = calendar->findChild<QTableView*>("qt_calendar_calendarview")) {
        grid->horizontalHeader()->setMinimumSectionSize(0);
        grid->verticalHeader()->setMinimumSectionSize(0);
    }
    // The day names and six weeks, each a row of its own height, under the month's bar.
    const auto* bar = calendar->findChild<QWidget*>("qt_calendar_navigationbar");
    // For example, a 30 px bar and `calendar_row_px` of 24 give 30 + 7 × 24 = 198 px. Without a
    // bar its height counts as 0.
    calendar->setFixedHeight((bar != nullptr ? bar->sizeHint().height() : 0) +
                             7 * lw::calendar_row_px);
    // Starts in the not-picked look; `DateField` tracks the current look in `picked_look_` from
    // then on.
    set_picked_look(calendar, false);
}

void set_picked_look(QCalendarWidget* calendar, bool picked) {
    // Without a picked date the calendar still marks a day; it then reads as today's mark
    // rather than as a choice.
    calendar->setStyleSheet(
        QString("QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; }"
                " QCalendarWidget QToolButton { color: %2; background: transparent;"
                " border: none; border-radius: %3px; padding: 2px 4px; font-weight: %4; }"
                " QCalendarWidget QToolButton:hover { background: %5; }"
                " QCalendarWidget QToolButton::menu-indicator { image: none; width: 0; }"
                " QCalendarWidget QSpinBox { border: none; padding: 0 2px; color: %2;"
                " background: %1; }"
                " QCalendarWidget QAbstractItemView { background: %1; color: %2;"
                " alternate-background-color: %1; selection-background-color: %6;"
                " selection-color: %7; outline: none; }")
            .arg(lw::surface, lw::text)
            .arg(theme::radius_px)
            .arg(lw::label_weight)
            .arg(lw::hover, picked ? lw::accent : lw::hover, picked ? lw::surface : lw::text));
}

// Remembered so `place_popup` resets the sheet only when the picked state flips.
void DateField::set_picked_look(bool picked) {
    picked_look_ = picked;
    date_field::set_picked_look(calendar_, picked);
}

void DateField::request_render() {
    render_request_->request();
}

void DateField::render() {
    render_request_->done();
    // The state is gone: nothing can be shown, and the watcher must stop calling into it.
    if (!state_) {
        if (popup_) {
            popup_->hide();
        }
        watcher_->set_active(false);
        return;
    }
    const auto& picked = state_->picked();
    if (picked) {
        text_->setText(QString::fromStdString(format_date(*picked)));
        text_->set_colour(QColor(lw::text));
    } else {
        text_->setText(placeholder_);
        text_->set_colour(QColor(lw::muted));
    }
    clear_->setVisible(picked.has_value());
    // Stored on every render, so the state has the button's bounds even before the first open.
    state_->set_anchor_bounds(floating_layer::bounds_in_window(button_));

    // The watcher listens only while the popup can show, so presses elsewhere do not reach a
    // closed field.
    watcher_->set_active(state_->open() && isVisible());
    if (!state_->open() || !isVisible()) {
        if (popup_) {
            popup_->hide();
        }
        return;
    }
    place_popup();
}

void DateField::place_popup() {
    const auto& picked = state_->picked();
    // The selection and page are reset only on opening or when the picked state flips, so months
    // paged through while open are not undone by each redraw.
    if (picked_look_ != picked.has_value() || !popup_->isVisible()) {
        if (picked_look_ != picked.has_value()) {
            set_picked_look(picked.has_value());
        }
        // With no picked date the calendar opens on today, and the not-picked look makes that
        // selection read as today's mark.
        const QDate shown = picked ? to_qdate(*picked) : today();
        calendar_->setSelectedDate(shown);
        calendar_->setCurrentPage(shown.year(), shown.month());
    }

    QWidget* window = this->window();
    const QSize size(lw::calendar_width_px, popup_->sizeHint().height());
    // An unset anchor places the popup from the window's top-left corner, one gap down.
    const QRectF anchor = state_->anchor_bounds().value_or(QRectF());
    QPoint at(static_cast<int>(anchor.left()),
              static_cast<int>(anchor.bottom()) + lw::calendar_gap_px);
    // Below the button when it fits, above it when only that fits, else as far in as it goes.
    if (at.y() + size.height() > window->height()) {
        // For example, a window 600 px high, an anchor from 500 to 530, a 4 px gap and a 250 px
        // popup: below needs 534 + 250 = 784 > 600, and above gives 500 - 4 - 250 = 246 ≥ 0, so
        // the popup opens upward.
        const int above = static_cast<int>(anchor.top()) - lw::calendar_gap_px - size.height();
        if (above >= 0) {
            at.setY(above);
        }
    }
    at = floating_layer::fit_inside(at, size, window->size());
    floating_layer::show_on(popup_, window, QRect(at, size));
    // Read after showing, from the popup's actual place on the window.
    state_->set_popup_bounds(floating_layer::bounds_in_window(popup_));
}

void DateField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The popup lives on the window, so it is hidden here along with the field.
    watcher_->set_active(false);
    if (popup_) {
        popup_->hide();
    }
}

void DateField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A field shown again with its popup still open gets it placed on the next render.
    request_render();
}

} // namespace components::date_field
