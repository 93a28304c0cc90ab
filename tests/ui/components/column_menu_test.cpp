// The column menu: its model's rules, and the real popup on a small host window.

#include "ui/components/column_menu/column_popup.h"

#include "diagnostics/guards.h"
#include "list_host.h"
#include "manual_clock.h"
#include "screenshots.h"
#include "ui/components/popup_parts.h"
#include "ui/diagnostics/error_card.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using components::column_menu::ColumnKey;
using components::column_menu::ColumnMenu;
using test_support::ListHost;

namespace {

// Fixture for the tests that use a real host window. The tests advance clock_ by 300 ms to step
// past the menu's reopen guard between a closing press and the next click.
class Columns : public ::testing::Test {
protected:
    // Each call builds a new host and drops the earlier one. LooksAsDrawn calls it once per size,
    // so the second window replaces the first. The default size is 900x600.
    ListHost& show(QSize size = QSize(900, 600)) {
        host_ = std::make_unique<ListHost>();
        host_->show_at(size);
        return *host_;
    }

    void click(QWidget* widget) {
        // The press lands at the widget's centre, so a row or button gets it on its own face and
        // not on an edge.
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        // Settling after each click lets queued signal and layout work run before the test reads
        // any state.
        ListHost::settle();
    }

    // The row labels the popup shows, top to bottom.
    std::vector<std::string> rows() const {
        // The Title row is listed first by hand because it is not one of the ColumnKey values.
        // After it come the visible rows in all_keys order, so a row that is hidden, such as
        // Folder outside the whole-library view, drops out of the list.
        std::vector<std::string> labels{"Title"};
        for (const ColumnKey key : components::column_menu::all_keys) {
            if (host_->column_view->row(key)->isVisible()) {
                labels.emplace_back(components::column_menu::label_of(key));
            }
        }
        return labels;
    }

    test_support::ManualClock clock_;
    std::unique_ptr<ListHost> host_;
};

} // namespace

// A leave for a key that is no longer the hovered one is ignored. Here Kind is entered, then
// Folder; the late leave from Kind keeps Folder; only Folder's own leave clears the hover.
TEST(ColumnMenuModel, HoverFollowsThePointerAndIgnoresLateLeaves) {
    ColumnMenu menu({});
    menu.hover_enter(ColumnKey::Kind);
    menu.hover_enter(ColumnKey::Folder);
    menu.hover_leave(ColumnKey::Kind);
    EXPECT_EQ(menu.hovered(), ColumnKey::Folder);
    menu.hover_leave(ColumnKey::Folder);
    EXPECT_FALSE(menu.hovered());
}

TEST(ColumnMenuModel, EscapeOnAClosedMenuChangesNothing) {
    test_support::ManualClock clock;
    ColumnMenu menu({});
    QSignalSpy changed(&menu, &ColumnMenu::changed);
    // close() on a menu that is already closed returns false, records no closing time and emits no
    // changed signal.
    EXPECT_FALSE(menu.close());
    EXPECT_FALSE(menu.closed_at());
    EXPECT_EQ(changed.count(), 0);

    menu.button_click();
    menu.hover_enter(ColumnKey::Tags);
    EXPECT_TRUE(menu.close());
    EXPECT_FALSE(menu.hovered());
    // 299 ms is still inside the guard window, so this click counts as the tail of the closing and
    // leaves the menu shut.
    clock.advance(299ms);
    menu.button_click();
    EXPECT_FALSE(menu.open());
    menu.close();
    // At 300 ms the guard has run out and the click opens the menu.
    clock.advance(300ms);
    menu.button_click();
    EXPECT_TRUE(menu.open());
}

TEST_F(Columns, ListsTheOfferedColumnsInOrder) {
    ListHost& host = show();
    click(host.column_button);
    ASSERT_TRUE(host.columns->open());
    QFrame* popup = host.column_view->popup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->objectName(), "column-popup");
    // The popup has a fixed width of 200 px, whatever the host's size.
    EXPECT_EQ(popup->width(), 200);
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"Title", "Action", "Type", "Folder", "Added at", "Tags"}));
    // Object names use the key's enumerator name, Kind, and not its shown label.
    EXPECT_EQ(host.column_view->row(ColumnKey::Kind)->objectName(), "column-row-Kind");
    // Top-right corner 4 px below the button's bottom-right corner.
    const QRect button =
        QRect(host.column_button->mapTo(&host, QPoint(0, 0)), host.column_button->size());
    const QRect layer = host.column_view->guard()->geometry();
    EXPECT_EQ(layer.right(), button.right());
    // QRect::bottom() is top + height - 1, so +1 is the first pixel row under the button and +4 is
    // the gap. For example, a button with top 20 and height 32 has bottom 51, which puts the
    // layer's top at 56.
    EXPECT_EQ(layer.top(), button.bottom() + 1 + 4);

    // In one folder's view the Folder row goes.
    host.whole_library = false;
    // refresh() reads the host's flag again. Settling lets the Folder row's visibility update
    // before rows() reads it.
    host.columns->refresh();
    ListHost::settle();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Title", "Action", "Type", "Added at", "Tags"}));
}

TEST_F(Columns, ClickingARowTogglesItsColumnAndKeepsThePopupOpen) {
    ListHost& host = show();
    click(host.column_button);
    // A shown column's row carries the check icon; a hidden column's mark has an empty path.
    EXPECT_EQ(host.column_view->row_mark(ColumnKey::Kind)->path(), "icons/check.svg");
    EXPECT_EQ(host.column_view->row_mark(ColumnKey::Action)->path(), "");

    click(host.column_view->row(ColumnKey::Kind));
    EXPECT_FALSE(host.visible_columns.contains(ColumnKey::Kind));
    EXPECT_TRUE(host.columns->open());
    EXPECT_EQ(host.column_view->row_mark(ColumnKey::Kind)->path(), "");
    click(host.column_view->row(ColumnKey::Action));
    EXPECT_TRUE(host.visible_columns.contains(ColumnKey::Action));
    // toggles counts each row click that reached the host: one click on Kind and one on Action.
    EXPECT_EQ(host.toggles, 2);
    // The Title row reacts to nothing.
    click(host.column_view->title_row());
    EXPECT_EQ(host.toggles, 2);
    EXPECT_TRUE(host.columns->open());
}

TEST_F(Columns, EscapeAndPressesOutsideCloseIt) {
    ListHost& host = show();
    click(host.column_button);
    ASSERT_TRUE(host.columns->open());
    // Opening moves the keyboard focus to the popup, which is why the Escape below is sent to the
    // focus widget.
    EXPECT_EQ(QApplication::focusWidget(), host.column_view->popup());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ListHost::settle();
    EXPECT_FALSE(host.columns->open());
    EXPECT_FALSE(host.column_view->popup()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    // The button right after: the press closed it, the click stays swallowed.
    clock_.advance(300ms);
    // The clock was advanced first so that the Escape close's guard does not swallow this click.
    click(host.column_button);
    ASSERT_TRUE(host.columns->open());
    // A press on the button while the menu is open counts as a press outside the popup and closes
    // it. The click that follows inside the guard window does not reopen it.
    click(host.column_button);
    EXPECT_FALSE(host.columns->open());
    clock_.advance(300ms);
    click(host.column_button);
    ASSERT_TRUE(host.columns->open());
    click(host.elsewhere);
    EXPECT_FALSE(host.columns->open());
}

TEST_F(Columns, HoverHighlightsOneRowAtATime) {
    ListHost& host = show();
    click(host.column_button);
    QPushButton* kind = host.column_view->row(ColumnKey::Kind);
    QPushButton* tags = host.column_view->row(ColumnKey::Tags);
    // The events are sent straight to the rows, so the test does not depend on where the real
    // pointer is. The three points are the local, scene and global positions.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(kind, &enter);
    QApplication::sendEvent(tags, &enter);
    // This is a late leave from Kind, sent after Tags was entered. It must not clear the hover on
    // Tags.
    QApplication::sendEvent(kind, &leave);
    ListHost::settle();
    EXPECT_EQ(host.columns->hovered(), ColumnKey::Tags);
    EXPECT_TRUE(tags->styleSheet().contains("#f4f4f5"));
    EXPECT_FALSE(kind->styleSheet().contains("#f4f4f5"));
}

TEST_F(Columns, AFailedRenderShowsTheErrorCardInThePopupsPlace) {
    ListHost& host = show();
    // With the render key marked failed, the guard shows the error card instead of the popup. The
    // mark is cleared at the end so that later tests render the popup again.
    diagnostics::mark_render_failed(components::column_menu::render_key);
    click(host.column_button);
    EXPECT_TRUE(host.column_view->guard()->showing_card());
    EXPECT_TRUE(host.column_view->guard()->isVisible());
    // A press outside hides the card just as it would hide the popup.
    click(host.elsewhere);
    EXPECT_FALSE(host.column_view->guard()->isVisible());
    diagnostics::clear_render_failed(components::column_menu::render_key);
}

TEST_F(Columns, LooksAsDrawn) {
    // The 240x280 window is narrow, which checks that the layer is moved to stay inside the host's
    // width.
    for (const QSize size : {QSize(900, 600), QSize(240, 280)}) {
        ListHost& host = show(size);
        click(host.column_button);
        ASSERT_TRUE(host.column_view->popup()->isVisible());
        const QImage image = test_support::screenshot(host, host.size(), "column-menu");
        const QRect layer = host.column_view->guard()->geometry();
        EXPECT_GE(layer.left(), 0);
        EXPECT_LE(layer.right(), size.width() - 1);
        // The header's line along its bottom edge.
        EXPECT_EQ(image.pixelColor(layer.left() + 100, layer.top() + 32), QColor("#e4e4e7"));
    }
}
