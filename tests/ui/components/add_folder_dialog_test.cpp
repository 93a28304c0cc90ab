// The folder-creation dialog over a window, creating folders in a real library.

#include "ui/components/add_folder_dialog.h"

#include "db/db.h"
#include "library.h"
#include "state/library/commands.h"
#include "state/library/queries.h"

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
        EXPECT_TRUE(dialog_->isModal());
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
    dialog.description_input()->setPlainText("Interviews, 2025");
    // Enter in the name field does not create.
    QTest::keyClick(dialog.name_input(), Qt::Key_Return);
    EXPECT_TRUE(created_.empty());

    QTest::mouseClick(dialog.create_button(), Qt::LeftButton);
    ASSERT_EQ(created_.size(), 1u);
    EXPECT_FALSE(shown_at_callback_);
    EXPECT_EQ(created_[0].name, "Field study");
    EXPECT_EQ(state::library::queries::list_folders(), created_);
    EXPECT_EQ(db::lock()->query_text("SELECT kind FROM folders WHERE id = ?1", created_[0].id),
              "research_project");
    EXPECT_EQ(state::library::queries::folder_detail(created_[0].id), "Interviews, 2025");
    settle();
    EXPECT_EQ(dialog_, nullptr);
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
