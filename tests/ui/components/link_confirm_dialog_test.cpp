// The question asked before a web link of a document opens, over a real window.
#include "ui/components/link_confirm_dialog.h"

#include "dialog_host.h"
#include "screenshots.h"
#include "ui/components/paragraph.h"

#include <QPushButton>

namespace lc = components::link_confirm_dialog;

namespace {

// Takes its window, settle(), open_count(), part() and top() from DialogHost and adds nothing of
// its own.
class LinkConfirmDialog : public test_support::DialogHost {};

// Long enough, with a query and a fragment, that it cannot fit on one line of a card at most 440
// wide, so the wrap test has something to wrap.
const QString long_url = "https://example.org/a/very/long/address/that/goes/on/and/on/until/it/"
                         "must/wrap/inside/its/box?with=query&and=more#and-a-fragment";

} // namespace

TEST_F(LinkConfirmDialog, OnlyOpenInBrowserOpensAndEveryClickAsksAgain) {
    int opened = 0;
    // Cancel first, then two confirms. Each pass opens a fresh dialog, so a total of 2 shows that
    // each confirm runs the callback once, the cancel runs it never, and a first confirm is not
    // remembered.
    for (const char* answer : {"cancel-link", "confirm-link", "confirm-link"}) {
        lc::open_link_confirm_dialog(window_.get(), long_url, [&] { ++opened; });
        settle();
        // Exactly one dialog must be open before the click, so the named button belongs to this
        // dialog and not to one left over from the pass before.
        ASSERT_EQ(open_count(), 1u);
        QTest::mouseClick(part<QPushButton>(answer), Qt::LeftButton);
        settle();
        EXPECT_EQ(open_count(), 0u);
    }
    EXPECT_EQ(opened, 2);

    // Enter (on Cancel, which has the focus) and Escape open nothing.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        lc::open_link_confirm_dialog(window_.get(), long_url, [&] { ++opened; });
        settle();
        QTest::keyClick(top(), key);
        settle();
        EXPECT_EQ(open_count(), 0u);
        EXPECT_EQ(opened, 2);
    }
}

TEST_F(LinkConfirmDialog, ALongAddressWrapsInsideItsBoxAndShowsWhole) {
    for (const QSize size : {QSize(900, 600), QSize(544, 340)}) {
        lc::open_link_confirm_dialog(window_.get(), long_url, [] {});
        const QImage picture = test_support::screenshot(*window_, size, "link-confirm-dialog");
        auto* address = part<components::Paragraph>("link-url");
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(address->text(), long_url);
        EXPECT_GT(address->line_count(address->width()), 1);
        // At 900 wide the card is min(440, 868) = 440; at 544 it is min(440, 512) = 440. Both
        // sizes keep the full card width with at least 16 pixels free on each side.
        EXPECT_EQ(top()->backdrop()->card_rect().width(), std::min(440, size.width() - 32));
        EXPECT_EQ(part<components::TextLine>("dialog-title")->text(), "Open external link?");
        // Closes the dialog so the next size's dialog is the only one that part() and top() can
        // find.
        components::dialog_layer::close_all(window_.get());
        settle();
    }
}
