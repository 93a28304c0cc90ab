// The folder-creation dialog over a window, creating folders in a real library.

#include "ui/components/add_folder_dialog.h"

#include "db/db.h"
#include "library.h"
#include "screenshots.h"
#include "state/library/commands.h"
#include "state/library/queries.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using components::add_folder_dialog::AddFolderDialog;
using components::add_folder_dialog::open_add_folder_dialog;

namespace {

class FolderDialog : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        window_ = std::make_unique<QWidget>();
        window_->resize(1024, 680);
        window_->show();
        QApplication::setActiveWindow(window_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    void TearDown() override {
        window_.reset();
        LibraryTest::TearDown();
    }

    // Opens the dialog with a callback that notes every folder it is handed and whether the
    // dialog was still showing then.
    AddFolderDialog& open() {
        open_add_folder_dialog(window_.get(), [this](const domain::FolderSummary& folder) {
            created_.push_back(folder);
            shown_at_callback_ = dialog_ && dialog_->isVisible();
        });
        dialog_ = window_->findChild<AddFolderDialog*>("add-folder-dialog");
        EXPECT_NE(dialog_, nullptr);
        EXPECT_TRUE(dialog_->isVisible());
        // Inside the window, on a backdrop over all of it, with the name field focused.
        EXPECT_EQ(dialog_->window(), window_.get());
        EXPECT_EQ(dialog_->backdrop()->geometry(), window_->rect());
        EXPECT_EQ(window_->focusWidget(), dialog_->name_input());
        return *dialog_;
    }

    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QWidget> window_;
    QPointer<AddFolderDialog> dialog_;
    std::vector<domain::FolderSummary> created_;
    bool shown_at_callback_ = true;
};

} // namespace

TEST(NewFolderNames, ANewFolderNeedsANameNoListedFolderHas) {
    const std::vector<domain::FolderSummary> folders{{"1", "Methods"}, {"2", "Études"}};
    struct Case {
        const char* name;
        bool free;
    };
    const Case cases[] = {
        {"", false},           {"  \t", false},   {"__default__", false}, {"Methods", false},
        {"  mETHODS ", false}, {"ÉTUDES", false}, {"Methods 2", true},    {"  Theses ", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(components::add_folder_dialog::name_is_free(c.name, folders), c.free)
            << '"' << c.name << '"';
    }
}

TEST_F(FolderDialog, CreateClosesTheDialogAndThenHandsBackTheFolder) {
    AddFolderDialog& dialog = open();
    EXPECT_FALSE(dialog.create_button()->isEnabled());
    QTest::keyClicks(dialog.name_input(), "   ");
    EXPECT_FALSE(dialog.create_button()->isEnabled());
    dialog.name_input()->setText("  Field study ");
    EXPECT_TRUE(dialog.create_button()->isEnabled());
    QTest::mouseClick(dialog.type_card(1), Qt::LeftButton);
    // Enter in the description is a new line, not a creation.
    dialog.description_input()->setFocus();
    QTest::keyClicks(dialog.description_input(), "Interviews");
    QTest::keyClick(dialog.description_input(), Qt::Key_Return);
    QTest::keyClicks(dialog.description_input(), "2025");
    EXPECT_TRUE(created_.empty());

    QTest::mouseClick(dialog.create_button(), Qt::LeftButton);
    ASSERT_EQ(created_.size(), 1u);
    EXPECT_FALSE(shown_at_callback_);
    EXPECT_EQ(created_[0].name, "Field study");
    EXPECT_EQ(state::library::queries::list_folders(), created_);
    EXPECT_EQ(db::lock()->query_text("SELECT kind FROM folders WHERE id = ?1", created_[0].id),
              "research_project");
    EXPECT_EQ(state::library::queries::folder_detail(created_[0].id), "Interviews\n2025");
    settle();
    EXPECT_EQ(dialog_, nullptr);
}

TEST_F(FolderDialog, EnterCreatesWhileCreateIsEnabledAndEscapeCancels) {
    // With no name, or a taken one, Enter does nothing: Create is disabled.
    ASSERT_TRUE(state::library::commands::add_folder("Methods", "topic", std::nullopt));
    AddFolderDialog& fresh = open();
    for (const char* name : {"", "   ", " methods "}) {
        fresh.name_input()->setText(name);
        QTest::keyClick(fresh.name_input(), Qt::Key_Return);
        EXPECT_TRUE(created_.empty()) << name;
        EXPECT_TRUE(fresh.isVisible()) << name;
    }
    fresh.name_input()->setText("Reading");
    QTest::keyClick(fresh.name_input(), Qt::Key_Return);
    ASSERT_EQ(created_.size(), 1u);
    EXPECT_EQ(created_[0].name, "Reading");
    settle();
    EXPECT_EQ(dialog_, nullptr);

    // Escape cancels from the field and from a button alike; nothing is created.
    for (const bool from_button : {false, true}) {
        AddFolderDialog& cancelled = open();
        cancelled.name_input()->setText("Drafts");
        QWidget* focus = cancelled.name_input();
        if (from_button) {
            cancelled.cancel_button()->setFocus();
            focus = cancelled.cancel_button();
        }
        QTest::keyClick(focus, Qt::Key_Escape);
        settle();
        EXPECT_EQ(dialog_, nullptr) << from_button;
    }
    EXPECT_EQ(created_.size(), 1u);
    EXPECT_EQ(state::library::queries::list_folders().size(), 2u);
}

TEST_F(FolderDialog, TabStaysInsideTheDialogAndTheWindowBehindTakesNoPress) {
    auto* behind = new QPushButton("Behind", window_.get());
    behind->setGeometry(10, 10, 100, 30);
    behind->show();
    int pressed = 0;
    QObject::connect(behind, &QPushButton::clicked, [&] { ++pressed; });
    AddFolderDialog& dialog = open();

    // Round the card and back to the start, never to the button behind it.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(window_->focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(dialog.isAncestorOf(window_->focusWidget()))
            << window_->focusWidget()->objectName().toStdString();
    }
    QTest::keyClick(window_->focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(dialog.isAncestorOf(window_->focusWidget()));
    // Focus taken away by something else comes back to the dialog.
    behind->setFocus();
    settle();
    EXPECT_TRUE(dialog.isAncestorOf(window_->focusWidget()) || window_->focusWidget() == &dialog);

    // A press on the window outside the card lands on the backdrop.
    QWidget* under = window_->childAt(behind->geometry().center());
    EXPECT_EQ(under, dialog.backdrop());
    QTest::mouseClick(under, Qt::LeftButton, {}, behind->geometry().center());
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(dialog.isVisible());

    // A window smaller than the card: the card fits inside with its margins and scrolls.
    window_->resize(400, 300);
    settle();
    const QRect card = dialog.backdrop()->card_rect();
    EXPECT_TRUE(QRect(0, 0, 400, 300).contains(card));
    EXPECT_EQ(card.width(), 400 - 2 * components::dialog_layer::window_margin_px);
    EXPECT_EQ(card.height(), 300 - 2 * components::dialog_layer::window_margin_px);
    test_support::screenshot(*window_, window_->size(), "add-folder-small-window");
}

TEST_F(FolderDialog, CancelAndAFailedCreationNeverCallBack) {
    AddFolderDialog& cancelled = open();
    cancelled.name_input()->setText("Methods");
    QTest::mouseClick(cancelled.cancel_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog_, nullptr);
    EXPECT_TRUE(state::library::queries::list_folders().empty());

    // The name was taken after the dialog opened: the store refuses and says so; the dialog
    // stays for another name.
    AddFolderDialog& dialog = open();
    ASSERT_TRUE(state::library::commands::add_folder("Methods", "topic", std::nullopt));
    dialog.name_input()->setText("Methods");
    QTest::mouseClick(dialog.create_button(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(created_.empty());
    ASSERT_NE(dialog_, nullptr);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(state::library::queries::list_folders().size(), 1u);

    dialog.name_input()->setText("Methods, revised");
    QTest::mouseClick(dialog.create_button(), Qt::LeftButton);
    ASSERT_EQ(created_.size(), 1u);
    EXPECT_EQ(db::lock()->query_text("SELECT kind FROM folders WHERE id = ?1", created_[0].id),
              "topic");
}
