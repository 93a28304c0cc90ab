// The date field: its state's rules, then the real widgets in a shown window with real clicks.

#include "ui/components/date_field/date_field.h"

#include "dates.h"
#include "list_host.h"
#include "manual_clock.h"
#include "screenshots.h"
#include "ui/components/popup_parts.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using components::date_field::DateField;
using components::date_field::DateFieldState;
using test_support::day;

namespace {

// A window holding one date field at a given place, and a button elsewhere.
class Field : public ::testing::Test {
protected:
    DateField& show(QSize size = QSize(900, 600), QPoint at = QPoint(40, 60)) {
        test_support::use_program_theme();
        window_ = std::make_unique<QWidget>();
        window_->setObjectName("field-host");
        window_->setAttribute(Qt::WA_StyledBackground);
        window_->setStyleSheet("QWidget#field-host { background: #ffffff; }");
        state_ = new DateFieldState(window_.get());
        field_ = new DateField(state_, "Pick a date", "meta-date", window_.get());
        field_->setGeometry(QRect(at, QSize(296, 44)));
        elsewhere_ = new QPushButton("Elsewhere", window_.get());
        elsewhere_->setGeometry(size.width() - 130, size.height() - 42, 120, 32);
        window_->resize(size);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        test_support::ListHost::settle();
        return *field_;
    }

    void click(QWidget* widget, QPoint at = QPoint()) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier,
                          at.isNull() ? widget->rect().center() : at);
        test_support::ListHost::settle();
    }

    // Presses and releases on a day of the open calendar.
    void pick(const QDate& date) {
        QCalendarWidget* calendar = field_->calendar();
        calendar->setCurrentPage(date.year(), date.month());
        test_support::ListHost::settle();
        auto* view = calendar->findChild<QTableView*>("qt_calendar_calendarview");
        ASSERT_NE(view, nullptr);
        // Find the cell that shows the date: rows and columns of the month grid.
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            for (int column = 0; column < view->model()->columnCount(); ++column) {
                const QModelIndex cell = view->model()->index(row, column);
                if (cell.data().toString() == QString::number(date.day()) &&
                    view->visualRect(cell).isValid() &&
                    // The first week row can hold days of the previous month.
                    (row > 1 || date.day() < 15) && (row < 5 || date.day() > 15)) {
                    click(view->viewport(), view->visualRect(cell).center());
                    return;
                }
            }
        }
        FAIL() << "no cell for " << date.toString().toStdString();
    }

    test_support::ManualClock clock_;
    std::unique_ptr<QWidget> window_;
    DateFieldState* state_ = nullptr;
    DateField* field_ = nullptr;
    QPushButton* elsewhere_ = nullptr;
};

} // namespace

TEST(DateFieldState, FormatsYearMonthDayWithLeadingZeros) {
    EXPECT_EQ(components::date_field::format_date(day(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(components::date_field::format_date(day(987, 12, 31)), "0987-12-31");
}

TEST(DateFieldState, OpensClosesAndGuardsTheClickAfterAnOutsidePress) {
    test_support::ManualClock clock;
    DateFieldState state;
    QSignalSpy changed(&state, &DateFieldState::changed);

    // A press outside while closed changes nothing and records nothing.
    state.press_outside();
    EXPECT_FALSE(state.closed_at());
    EXPECT_EQ(changed.count(), 0);

    state.button_click();
    EXPECT_TRUE(state.open());
    state.press_outside();
    EXPECT_FALSE(state.open());
    ASSERT_TRUE(state.closed_at());
    clock.advance(299ms);
    state.button_click();
    EXPECT_FALSE(state.open()) << "the click of the press that closed it";
    EXPECT_FALSE(state.closed_at());
    state.button_click();
    EXPECT_TRUE(state.open());

    state.press_outside();
    clock.advance(300ms);
    state.button_click();
    EXPECT_TRUE(state.open()) << "300 ms on, a click opens it again";

    // Picking closes; clearing keeps the popup as it is.
    state.calendar_picked(day(2024, 3, 5));
    EXPECT_FALSE(state.open());
    EXPECT_EQ(state.picked(), day(2024, 3, 5));
    state.button_click();
    state.clear();
    EXPECT_TRUE(state.open());
    EXPECT_FALSE(state.picked());
    state.set_picked(day(2020, 1, 1));
    state.set_picked(std::nullopt);
    EXPECT_FALSE(state.picked());
}

TEST_F(Field, PickingADayClosesThePopupAndShowsTheDate) {
    DateField& field = show();
    EXPECT_EQ(field.text_label()->text(), "Pick a date");
    EXPECT_EQ(field.text_label()->colour(), QColor("#71717a"));
    EXPECT_FALSE(field.clear_button()->isVisible());
    EXPECT_FALSE(field.popup()->isVisible());

    click(field.button());
    ASSERT_TRUE(state_->open());
    ASSERT_TRUE(field.popup()->isVisible());
    // Drawn on the window, 6 px below the button's bottom-left corner, 204 px wide.
    EXPECT_EQ(field.popup()->parentWidget(), window_.get());
    EXPECT_EQ(field.popup()->objectName(), "meta-date-popup");
    EXPECT_EQ(field.popup()->geometry().topLeft(), QPoint(40, 60 + 44 + 6));
    EXPECT_EQ(field.popup()->width(), 204);
    EXPECT_EQ(state_->popup_bounds(), QRectF(field.popup()->geometry()));

    pick(QDate(2024, 3, 5));
    EXPECT_FALSE(state_->open());
    EXPECT_FALSE(field.popup()->isVisible());
    EXPECT_EQ(state_->picked(), day(2024, 3, 5));
    EXPECT_EQ(field.text_label()->text(), "2024-03-05");
    EXPECT_EQ(field.text_label()->colour(), QColor("#3f3f46"));
    EXPECT_TRUE(field.clear_button()->isVisible());
    EXPECT_EQ(field.clear_button()->objectName(), "meta-date-clear");
}

TEST_F(Field, TheClearButtonEmptiesTheFieldWithoutOpeningIt) {
    DateField& field = show();
    state_->set_picked(day(2024, 3, 5));
    test_support::ListHost::settle();
    ASSERT_TRUE(field.clear_button()->isVisible());
    click(field.clear_button());
    EXPECT_FALSE(state_->picked());
    EXPECT_FALSE(state_->open());
    EXPECT_FALSE(field.clear_button()->isVisible());
    EXPECT_EQ(field.text_label()->text(), "Pick a date");
}

TEST_F(Field, APressOnTheButtonWhileOpenClosesItForGood) {
    DateField& field = show();
    click(field.button());
    ASSERT_TRUE(state_->open());
    // The press closes it (outside the popup), the click that follows is swallowed.
    click(field.button());
    EXPECT_FALSE(state_->open());
    EXPECT_FALSE(field.popup()->isVisible());

    // A press elsewhere closes it; a click on the button 300 ms later opens it again.
    click(field.button());
    ASSERT_TRUE(state_->open());
    click(elsewhere_);
    EXPECT_FALSE(state_->open());
    clock_.advance(300ms);
    click(field.button());
    EXPECT_TRUE(state_->open());
    // Presses inside the calendar keep it open.
    click(field.calendar()->findChild<QWidget*>("qt_calendar_navigationbar"), QPoint(100, 5));
    EXPECT_TRUE(state_->open());
}

TEST_F(Field, TheCalendarStaysInsideAShortWindow) {
    // Near the bottom edge the calendar opens above the field.
    DateField& field = show(QSize(400, 320), QPoint(20, 250));
    click(field.button());
    ASSERT_TRUE(field.popup()->isVisible());
    const QRect popup = field.popup()->geometry();
    EXPECT_EQ(popup.bottom() + 1, 250 - 6);
    EXPECT_GE(popup.top(), 0);

    // Too short either way: inside the window as far as it goes.
    DateField& squeezed = show(QSize(260, 200), QPoint(100, 80));
    click(squeezed.button());
    const QRect inside = squeezed.popup()->geometry();
    EXPECT_GE(inside.left(), 0);
    EXPECT_LE(inside.right(), 259);
    EXPECT_GE(inside.top(), 0);
}

TEST_F(Field, LooksAsDrawnWithItsCalendarOpen) {
    for (const QSize size : {QSize(900, 600), QSize(228, 290)}) {
        DateField& field = show(size, QPoint(12, 12));
        field.setFixedWidth(std::min(296, size.width() - 24));
        state_->set_picked(day(2024, 3, 5));
        click(field.button());
        ASSERT_TRUE(field.popup()->isVisible());
        const QImage image = test_support::screenshot(*window_, window_->size(), "date-field-open");
        // The button's border and the picked date's dark text.
        EXPECT_EQ(image.pixelColor(12 + 150, 12), QColor("#e4e4e7"));
        EXPECT_EQ(field.button()->height(), 44);
        EXPECT_TRUE(field.picked_look());
        EXPECT_LE(field.calendar()->width(), 202) << "the whole calendar fits its popup";
    }
}
