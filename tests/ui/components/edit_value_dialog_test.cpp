// The dialog that corrects one text, over a real window: what its three controls hand back,
// the faint "Revert to original", the text area's height, and pictures of it.
#include "ui/components/edit_value_dialog.h"

#include "dialog_host.h"
#include "screenshots.h"
#include "ui/components/labels.h"

#include <QGraphicsOpacityEffect>
#include <QPlainTextEdit>
#include <QPushButton>

namespace ev = components::edit_value_dialog;

namespace {

class EditValueDialog : public test_support::DialogHost {
protected:
    ev::EditValueDialog* open(std::optional<ev::Revert> revert, bool with_update = true) {
        ev::Update update;
        if (with_update) {
            update = [this](const QString& text) { updates.push_back(text); };
        }
        auto* dialog = ev::open_edit_value_dialog(window_.get(), "Edit highlight", "first line",
                                                  std::move(revert), std::move(update));
        settle();
        return dialog;
    }

    std::vector<QString> updates;
    int reverts = 0;
};

} // namespace

TEST_F(EditValueDialog, UpdateHandsBackTheWholeTextAsTypedAndCloses) {
    ev::EditValueDialog* dialog = open(std::nullopt);
    // A note has no "Revert to original" at all, and the text area waits to be clicked.
    EXPECT_EQ(dialog->revert_button(), nullptr);
    EXPECT_FALSE(dialog->input()->hasFocus());
    dialog->input()->setPlainText("  two\nlines  ");
    QTest::mouseClick(dialog->update_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(updates, std::vector<QString>{"  two\nlines  "});
    EXPECT_EQ(open_count(), 0u);

    // Emptied, or left as it was: handed back all the same.
    open(std::nullopt)->input()->clear();
    QTest::mouseClick(part<QPushButton>("update-edit"), Qt::LeftButton);
    open(std::nullopt);
    QTest::mouseClick(part<QPushButton>("update-edit"), Qt::LeftButton);
    settle();
    EXPECT_EQ(updates, (std::vector<QString>{"  two\nlines  ", "", "first line"}));

    // Cancel after typing hands back nothing.
    open(std::nullopt)->input()->setPlainText("changed");
    QTest::mouseClick(part<QPushButton>("cancel-edit"), Qt::LeftButton);
    settle();
    EXPECT_EQ(updates.size(), 3u);
    EXPECT_EQ(open_count(), 0u);

    // Without an update action, Update does nothing and the dialog stays.
    open(std::nullopt, /*with_update=*/false);
    QTest::mouseClick(part<QPushButton>("update-edit"), Qt::LeftButton);
    settle();
    EXPECT_EQ(open_count(), 1u);
}

TEST_F(EditValueDialog, RevertActsOnlyOnAnEditedValue) {
    ev::EditValueDialog* faint = open(ev::Revert{false, [this] { ++reverts; }});
    ASSERT_NE(faint->revert_button(), nullptr);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(faint->revert_button()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
    QTest::mouseClick(faint->revert_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(reverts, 0);
    EXPECT_EQ(open_count(), 1u);
    components::dialog_layer::close_all(window_.get());
    settle();

    ev::EditValueDialog* edited = open(ev::Revert{true, [this] { ++reverts; }});
    EXPECT_EQ(edited->revert_button()->graphicsEffect(), nullptr);
    QTest::mouseClick(edited->revert_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(reverts, 1);
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(open_count(), 0u);
}

TEST_F(EditValueDialog, TheTextAreaFollowsTheWindowsHeightWithinItsBounds) {
    EXPECT_EQ(ev::area_height(340), 96);
    EXPECT_EQ(ev::area_height(384), 96);
    EXPECT_EQ(ev::area_height(400), 112);
    EXPECT_EQ(ev::area_height(1000), 160);
    for (const QSize size : {QSize(900, 600), QSize(544, 340)}) {
        ev::EditValueDialog* dialog = open(ev::Revert{false, [] {}});
        const QImage picture = test_support::screenshot(*window_, size, "edit-value-dialog");
        EXPECT_EQ(dialog->input()->height(), ev::area_height(size.height()));
        EXPECT_EQ(top()->backdrop()->card_rect().width(), std::min(480, size.width() - 32));
        components::dialog_layer::close_all(window_.get());
        settle();
    }
}
