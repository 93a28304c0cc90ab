// The side-sheet frame over a real window: where it stands, how it closes, that a new sheet
// replaces the open one, and the small pieces the sheets share.

#include "ui/components/row_sheet/side_sheet.h"

#include "dialog_host.h"
#include "screenshots.h"
#include "ui/components/labels.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace rs = components::row_sheet;
namespace dl = components::dialog_layer;
using components::TextLine;

namespace {

class SideSheets : public test_support::DialogHost {
protected:
    // Creates a sheet with the title "Title of <id>", optionally gives it a body, opens it over
    // the fixture window and settles, so callers can measure and click straight away. The returned
    // raw pointer stops being valid once the sheet is closed or replaced, which is why the tests
    // hold it in a QPointer.
    rs::SideSheet* open(const QString& id, QWidget* content = nullptr) {
        auto* sheet = new rs::SideSheet(id, "Title of " + id);
        if (content != nullptr) {
            sheet->set_content(content);
        }
        rs::open_side_sheet(window_.get(), sheet);
        settle();
        return sheet;
    }
    // The topmost dialog's card rectangle, in backdrop coordinates, so top() must have an open
    // dialog when this is called.
    QRect card() const { return top()->backdrop()->card_rect(); }
};

} // namespace

TEST_F(SideSheets, FloatsAtTheRightEdgeAtItsOwnWidth) {
    // Worked example: at 900x600 the card is expected at x = 900 - 8 - 420 = 472, y = 8, 420 wide
    // and 600 - 16 = 584 high. At 1600x1000 it is expected at x = 1172 with height 984: the width
    // stays 420 whatever the window size.
    for (const QSize size : {QSize(900, 600), QSize(1600, 1000)}) {
        window_->resize(size);
        settle();
        open("sheet-a");
        EXPECT_EQ(card(), QRect(size.width() - 8 - 420, 8, 420, size.height() - 16))
            << size.width();
        // Closing each sheet before the next size means card() reads the new sheet, not a leftover
        // one.
        top()->reject();
        settle();
    }
    // A window narrower than the sheet keeps the right margin and cuts the sheet at its left.
    window_->resize(300, 400);
    settle();
    open("sheet-b");
    // At 300 px the right edge sits at 300 - 8 = 292, so the left edge falls to 0 and the card is
    // 292 wide; the height is 400 - 16 = 384.
    EXPECT_EQ(card(), QRect(0, 8, 292, 384));
}

TEST_F(SideSheets, ANewSheetReplacesTheOpenOneAndADialogStaysOnTop) {
    auto* edit = new QPlainTextEdit;
    QPointer<rs::SideSheet> first = open("sheet-a", edit);
    QPointer<QPlainTextEdit> typed = edit;
    // Text typed into the editor shows that replacing a sheet discards its content without a
    // prompt.
    QTest::keyClicks(edit, "unsaved");
    open("sheet-b");
    // Opening a second sheet still leaves exactly one dialog open.
    EXPECT_EQ(open_count(), 1U);
    EXPECT_EQ(rs::open_sheet(window_.get())->objectName(), "sheet-b");
    // The replaced sheet went without asking, with what was typed in it.
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(typed.isNull());
    // A null window has no open sheet.
    EXPECT_EQ(rs::open_sheet(nullptr), nullptr);
}

TEST_F(SideSheets, ClosesByItsButtonEscapeOrAPressBesideItButNotInsideIt) {
    int closed = 0;
    const auto opened = [&](const char* id) {
        auto* sheet = open(id, new QLabel("body"));
        // finished belongs to the dl::Dialog base, so every way of closing a sheet is counted
        // through the same signal.
        QObject::connect(sheet, &dl::Dialog::finished, [&closed] { ++closed; });
        return sheet;
    };

    auto* sheet = opened("by-press");
    // Inside the sheet nothing closes.
    QTest::mouseClick(sheet->body()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    // A press on the backdrop at the card's centre falls inside the card and must not close it
    // either.
    QTest::mouseClick(top()->backdrop(), Qt::LeftButton, {}, card().center());
    settle();
    EXPECT_EQ(open_count(), 1U);
    // On the dimmed window it does, at once.
    QTest::mouseClick(top()->backdrop(), Qt::LeftButton, {}, QPoint(10, 300));
    settle();
    EXPECT_EQ(open_count(), 0U);
    EXPECT_EQ(closed, 1);

    sheet = opened("by-button");
    QTest::mouseClick(sheet->close_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(open_count(), 0U);

    sheet = opened("by-escape");
    // Escape goes to whatever widget holds focus, so this relies on the opened sheet having taken
    // focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(open_count(), 0U);
    // Three sheets closed in three ways, and each one emitted finished exactly once.
    EXPECT_EQ(closed, 3);
}

TEST_F(SideSheets, APressOnTheBodyTakesTheFocusFromATextField) {
    auto* content = new QWidget;
    // The minimum height keeps the point (100, 200) on the content, below the 80 px field.
    content->setMinimumHeight(300);
    auto* field = new QPlainTextEdit(content);
    field->setGeometry(0, 0, 200, 80);
    auto* sheet = open("focus", content);
    field->setFocus();
    settle();
    ASSERT_TRUE(field->hasFocus());
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(100, 200));
    EXPECT_FALSE(field->hasFocus());
    // Focus moves to the sheet or one of its children, not to some widget outside it.
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == sheet);
    // A press inside the field keeps it.
    QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(SideSheets, TheSharedPieces) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // Three hundred characters is more than one line of the sheet can hold, which forces elision.
    const QString long_title(300, QChar('W'));
    auto* subject = rs::sheet_subject(long_title, "", content);
    column->addWidget(subject);
    column->addWidget(rs::section_label("Creators", content));
    column->addWidget(rs::saved_badge(content));
    auto* info = rs::info_hover("help-0", "Some help that explains the section.", content);
    column->addWidget(info);
    column->addStretch(1);
    auto* sheet = open("pieces", content);
    auto* save = rs::save_button("piece-save", sheet);
    sheet->set_footer(save);
    save->setEnabled(false);
    settle();

    auto* first = subject->findChild<TextLine*>("sheet-subject-first");
    auto* second = subject->findChild<TextLine*>("sheet-subject-second");
    // U+2026 is the ellipsis: the long title is elided on one line rather than wrapped, so its
    // height equals its size hint.
    EXPECT_TRUE(first->shown_text().endsWith(QChar(0x2026)));
    EXPECT_EQ(first->height(), first->sizeHint().height());
    // The second subject line keeps a height even though its text is empty.
    EXPECT_GT(second->height(), 0);
    EXPECT_EQ(save->height(), 36);
    // The footer button spans the sheet minus 32 px.
    EXPECT_EQ(save->width(), sheet->width() - 32);
    EXPECT_EQ(save->text(), "Save");

    // The help card shows while the pointer rests on the icon.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(info, &enter);
    // The card is looked up by "<id>-card" under the window, not under the icon, so it is parented
    // above the sheet.
    auto* card = window_->findChild<QWidget*>("help-0-card");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_GE(card->width(), 280);
    test_support::screenshot(*window_, window_->size(), "side-sheet-pieces");
    QEvent leave(QEvent::Leave);
    // Leaving the icon hides the card again.
    QApplication::sendEvent(info, &leave);
    EXPECT_FALSE(card->isVisible());
}
