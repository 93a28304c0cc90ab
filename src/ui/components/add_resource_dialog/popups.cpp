/*
 * Builds the dialog's three popups on PopupFrame: two menus made of MenuRow rows, and a calendar.
 * The owner pushes state into each one (set_current, set_width, set_date) and sizes it from
 * sizeHint. A popup reports a choice only through its std::function member (on_choose or on_pick),
 * and each call site checks that it is set, so a click before the owner wires it does nothing. The
 * menus' heights in sizeHint are computed from the same padding, row height and gap constants that
 * popup_column and MenuRow apply, so these must change together.
 */
#include "ui/components/add_resource_dialog/popups.h"

#include "domain/item_types.h"
#include "ui/assets/assets.h"
#include "ui/components/date_field/date_field.h"
#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"

#include <QCalendarWidget>
#include <QDate>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

namespace components::add_resource_dialog {

namespace {

namespace ar = theme::add_resource;

// Shared by the layouts and the size hints: a hint computed from these matches the laid-out rows
// only while both use the same values.
constexpr int popup_padding = 4;
constexpr int row_gap = 2;
constexpr int row_height = 32;
constexpr int menu_icon = 14;

// One vertical column with equal padding on every side and the row gap between rows; both menus
// are built on it.
QVBoxLayout* popup_column(QWidget* popup) {
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(popup_padding, popup_padding, popup_padding, popup_padding);
    column->setSpacing(row_gap);
    return column;
}

} // namespace

// MenuRow --------------------------------------------------------------------------------------

MenuRow::MenuRow(const QString& id, const QString& label, std::string icon, QWidget* parent)
    : HoverButton(parent), icon_(std::move(icon)) {
    // The id becomes the object name; the row takes no keyboard focus and uses a 13 px font, which
    // sizeHint measures the label with.
    setObjectName(id);
    setText(label);
    setFixedHeight(row_height);
    setFocusPolicy(Qt::NoFocus);
    QFont font13 = font();
    font13.setPixelSize(13);
    setFont(font13);
}

// Repaints only on a real change, so calling this for every row on each refresh is cheap.
void MenuRow::set_current(bool current) {
    if (current != current_) {
        current_ = current;
        update();
    }
}

// Left margin 6, icon 14, gap 8, label, gap 8, check 14, right margin 6; room for the check is
// kept even when the row is not current. A 100 px label gives 6+14+8+100+8+14+6 = 156.
QSize MenuRow::sizeHint() const {
    return {6 + menu_icon + 8 + fontMetrics().horizontalAdvance(text()) + 8 + menu_icon + 6,
            row_height};
}

void MenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hover takes priority over the current row's colour when both apply.
    if (hovered() || current_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(hovered() ? ar::row_hover : theme::chrome_selected));
        painter.drawRoundedRect(rect(), 4, 4);
    }
    const qreal ratio = devicePixelRatioF();
    // Centred vertically: a 32 px row with a 14 px icon puts it at y = 9.
    const int icon_y = (height() - menu_icon) / 2;
    painter.drawPixmap(6, icon_y,
                       assets::pixmap(icon_,
                                      QColor(current_ ? theme::primary : theme::chrome_faint),
                                      menu_icon, ratio));
    // The right edge moves leftwards: the check sits at width-6-14, then 8 px more are kept free
    // before the label ends.
    int right = width() - 6;
    if (current_) {
        right -= menu_icon;
        painter.drawPixmap(
            right, icon_y,
            assets::pixmap("icons/check.svg", QColor(theme::primary), menu_icon, ratio));
        right -= 8;
    }
    // The label starts at 28 px; its width is clamped at zero for a very narrow row and the text
    // is ellipsized to fit it.
    const QRect label(6 + menu_icon + 8, 0, std::max(0, right - (6 + menu_icon + 8)), height());
    painter.setPen(QColor(theme::popover_text));
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     ellipsize(font(), text(), label.width()));
}

// Item types -----------------------------------------------------------------------------------

TypeMenuPopup::TypeMenuPopup(QWidget* parent)
    : PopupFrame("type-menu-popup", theme::radius_large_px, parent) {
    auto* column = popup_column(this);
    // One row per item type, in the order all() gives them; the id is copied into a std::string so
    // the click handler owns its own copy.
    for (const auto& type : domain::item_types::all()) {
        const std::string id(type.id);
        auto* row = new MenuRow("type-item-" + text_of(type.id), text_of(type.label),
                                std::string(type.icon), this);
        column->addWidget(row);
        rows_.emplace_back(id, row);
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            if (on_choose) {
                on_choose(id);
            }
        });
    }
}

// A row is current only when its id equals `kind`; nullopt matches none, so no row is marked.
void TypeMenuPopup::set_current(const std::optional<std::string>& kind) {
    for (const auto& [id, row] : rows_) {
        row->set_current(kind == id);
    }
}

void TypeMenuPopup::set_width(int width) {
    width_ = width;
}

// Linear search over the rows; returns nullptr for an unknown kind.
MenuRow* TypeMenuPopup::row(std::string_view kind) const {
    for (const auto& [id, row] : rows_) {
        if (id == kind) {
            return row;
        }
    }
    return nullptr;
}

QSize TypeMenuPopup::sizeHint() const {
    const int n = static_cast<int>(rows_.size());
    // Nine rows give 8 + 9*32 + 8*2 = 312 px, then capped at popup_max_height_px.
    const int tall = 2 * popup_padding + n * row_height + (n - 1) * row_gap;
    return {width_, std::min(tall, ar::popup_max_height_px)};
}

// Upload targets -------------------------------------------------------------------------------

TargetMenuPopup::TargetMenuPopup(QWidget* parent)
    : PopupFrame("target-menu-popup", theme::radius_large_px, parent) {
    auto* column = popup_column(this);
    entry_ = new MenuRow("target-item-local", "This computer", "icons/folder.svg", this);
    // The program's only upload target, so always the chosen one.
    entry_->set_current(true);
    column->addWidget(entry_);
    connect(entry_, &QAbstractButton::clicked, this, [this] {
        if (on_choose) {
            on_choose();
        }
    });
}

void TargetMenuPopup::set_width(int width) {
    // Never narrower than target_menu_min_width_px, whatever width the owner asks for.
    width_ = std::max(width, ar::target_menu_min_width_px);
}

QSize TargetMenuPopup::sizeHint() const {
    // Its single row plus the padding above and below.
    return {width_, 2 * popup_padding + row_height};
}

// Calendar -------------------------------------------------------------------------------------

DatePopup::DatePopup(QWidget* parent) : PopupFrame("date-popup-pub", theme::radius_px, parent) {
    auto* column = new QVBoxLayout(this);
    // A 1 px inset all round; sizeHint adds the matching 2 px to the height.
    column->setContentsMargins(1, 1, 1, 1);
    calendar_ = new QCalendarWidget(this);
    calendar_->setObjectName("date-calendar");
    date_field::style_calendar(calendar_);
    // The calendar answers the mouse; the keyboard stays with the dialog, which takes back any
    // focus that leaves it.
    calendar_->setFocusPolicy(Qt::NoFocus);
    // The calendar's own child widgets keep their focus policies unless each one is set too.
    for (QWidget* part : calendar_->findChildren<QWidget*>()) {
        part->setFocusPolicy(Qt::NoFocus);
    }
    column->addWidget(calendar_);
    // A pick can arrive through either signal; invalid dates are dropped before on_pick.
    for (auto signal : {&QCalendarWidget::clicked, &QCalendarWidget::activated}) {
        connect(calendar_, signal, this, [this](const QDate& date) {
            if (on_pick && date.isValid()) {
                on_pick(date_field::from_qdate(date));
            }
        });
    }
}

void DatePopup::set_date(const std::optional<domain::Date>& date) {
    // With no date, today is shown, which lands the calendar on the current month.
    const QDate shown = date ? date_field::to_qdate(*date) : QDate::currentDate();
    // Changes selection and page only when the date differs, so repeated refreshes do not move a
    // page the user has browsed to.
    if (calendar_->selectedDate() != shown) {
        calendar_->setSelectedDate(shown);
        calendar_->setCurrentPage(shown.year(), shown.month());
    }
    // The picked look is restyled only when it flips between picked and unpicked.
    if (picked_ != date.has_value()) {
        picked_ = date.has_value();
        date_field::set_picked_look(calendar_, picked_);
    }
}

QSize DatePopup::sizeHint() const {
    return {ar::calendar_width_px, calendar_->minimumHeight() + 2};
}

} // namespace components::add_resource_dialog
