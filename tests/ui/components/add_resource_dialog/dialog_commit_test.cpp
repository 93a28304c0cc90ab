// The add-resource dialog doing its work over a window: "Add resources" with its progress and
// the drafts that could not be added, the DOI and extract buttons, the Sync tab's tree and its
// import, and the folder-sync help.

#include "ui/components/add_resource_dialog/dialog.h"

#include "../dialog_host.h"
#include "db/db.h"
#include "screenshots.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "ui/components/add_resource_dialog/body.h"
#include "ui/components/add_resource_dialog/commit.h"
#include "ui/components/add_resource_dialog/draft_list.h"
#include "ui/components/add_resource_dialog/extraction_queue.h"
#include "ui/components/add_resource_dialog/form_view.h"
#include "ui/components/add_resource_dialog/import_view.h"
#include "ui/components/labels.h"
#include "waiting.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

using namespace components::add_resource_dialog;
using std::filesystem::path;
using namespace std::chrono_literals;

namespace {

namespace commands = state::library::commands;

// Each test in this fixture opens the dialog over DialogHost's window and counts how often the
// library callback runs. Every confirmation the dialog asks for is answered yes at once, and its
// button label is recorded in asked_, so a test can check both whether it was asked and what it
// was asked.
class DialogWork : public test_support::DialogHost {
protected:
    // Waits until the extraction queue stops pumping before anything is torn down. This keeps a
    // result from landing in a dialog or window that is already gone. It then clears the
    // extractor, because set_extractor is namespace-wide and a fake set by one test would
    // otherwise serve the next.
    void TearDown() override {
        test_support::eventually([] {
            QCoreApplication::processEvents();
            return !extraction_queue::pumping();
        });
        extraction_queue::set_extractor({});
        DialogHost::TearDown();
    }

    // The callback counts into added_ and records whether the dialog was still open when it ran.
    // shown_at_callback_ starts true, so it reads false only if the callback actually ran after
    // the dialog closed.
    AddResourceDialog& open(std::optional<std::string> folder = std::nullopt) {
        components::add_resource_dialog::open_add_resource_dialog(
            window_.get(), std::move(folder), [this] {
                ++added_;
                shown_at_callback_ = dialog_ && dialog_->is_open();
            });
        dialog_ = window_->findChild<AddResourceDialog*>("add-resource-dialog");
        EXPECT_NE(dialog_, nullptr);
        // Replaces the dialog's confirmation with one that logs the label and calls yes() straight
        // away. No confirmation widget ever waits on the test.
        dialog_->set_confirm([this](const ConfirmCopy& copy, std::function<void()> yes) {
            asked_.push_back(copy.confirm_label.toStdString());
            yes();
        });
        settle();
        return *dialog_;
    }

    // Writes a real file under the temporary home's "incoming" folder, creating the folder first,
    // so drafts point at paths that exist.
    path file(const std::string& name) {
        const path at = home() / "incoming" / name;
        std::filesystem::create_directories(at.parent_path());
        std::ofstream(at) << "content of " << name;
        return at;
    }

    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }

    // Settles on every poll, so results posted back from background work reach the UI thread
    // between checks. It returns false if eventually gives up.
    bool run_until(const std::function<bool()>& done) {
        return test_support::eventually([&] {
            settle();
            return done();
        });
    }

    // Returns null once the dialog has been deleted, because the QPointer clears. A test can then
    // check for a part after closing without dereferencing a dead dialog.
    template <class T>
    T* in_dialog(const QString& id) const {
        return dialog_ == nullptr ? nullptr : dialog_->findChild<T*>(id);
    }

    // Uses -1 when the query yields no value, so a failed read can never pass for a count of zero.
    static int64_t count(const std::string& sql) {
        return db::read()->query_int64(sql).value_or(-1);
    }

    // A QPointer, so it turns null when the dialog is deleted; the tests use that as their sign
    // the dialog closed.
    QPointer<AddResourceDialog> dialog_;
    int added_ = 0;
    bool shown_at_callback_ = true;
    std::vector<std::string> asked_;
};

} // namespace

// Two typed drafts (pdf and mp3) go in with one press. The dialog closes first and the callback
// runs once afterwards. Two rows are written, one of them audio.
TEST_F(DialogWork, AddingEverythingClosesTheDialogAndTellsTheLibraryOnce) {
    AddResourceDialog& dialog = open();
    dialog.state().add_files({file("one.pdf"), file("two.mp3")});
    dialog.refresh();
    ASSERT_TRUE(dialog.confirm_button()->isEnabled());
    click(dialog.confirm_button());
    ASSERT_TRUE(run_until([&] { return dialog_ == nullptr; }));
    EXPECT_EQ(added_, 1);
    EXPECT_FALSE(shown_at_callback_) << "the dialog was gone when the library heard of it";
    EXPECT_EQ(count("SELECT count(*) FROM resources"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM resources WHERE kind = 'audio'"), 1);
}

// Three drafts, one of whose files is deleted before the press. The other two are added and leave
// the list, while the missing one stays with commit_error set.
TEST_F(DialogWork, DraftsThatFailStayWithTheirReasonAndTheLibraryHearsOnLeaving) {
    AddResourceDialog& dialog = open();
    const path gone = file("gone.pdf");
    dialog.state().add_files({file("kept.pdf"), gone, file("also.csv")});
    // The draft for gone.pdf already exists when its file is removed, so only the commit can find
    // out that the file is missing.
    std::filesystem::remove(gone);
    settle();
    // Looked at before the UI thread takes any result: the drafts are being added.
    QTest::mouseClick(dialog.confirm_button(), Qt::LeftButton);
    // Refreshes by hand so the widgets reflect the committing state before any event loop turn
    // could deliver results.
    dialog.refresh();
    // Drawn at once: the picture must show the commit under way, before any result lands.
    std::filesystem::create_directories(test_support::screenshot_folder());
    window_->grab().toImage().save(QString::fromStdString(
        (test_support::screenshot_folder() / "add-resource-committing-900x600.png").string()));
    // While the drafts go in, the footer counts and nothing can be edited or left.
    EXPECT_TRUE(dialog.state().committing);
    EXPECT_TRUE(dialog.footer_hint()->text().startsWith("Adding ") &&
                dialog.footer_hint()->text().contains(" of 3"))
        << dialog.footer_hint()->text().toStdString();
    EXPECT_FALSE(dialog.cancel_button()->isEnabled());
    EXPECT_FALSE(dialog.body()->isEnabled());
    EXPECT_FALSE(dialog.confirm_button()->isEnabled());
    // Escape is ignored while the commit runs; the dialog must not close under drafts still being
    // written.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.is_open());

    // Waits for the commit to finish, with failures taken back into the list.
    ASSERT_TRUE(run_until([&] { return !dialog.state().committing; }));
    ASSERT_NE(dialog_, nullptr);
    ASSERT_EQ(dialog.state().drafts.size(), 1u);
    EXPECT_EQ(dialog.state().drafts[0].file, gone);
    EXPECT_TRUE(dialog.state().drafts[0].commit_error);
    // One 32 px row plus 18 px for the error line under it.
    EXPECT_EQ(dialog.draft_list()->height(), 32 + 18) << "room for the error line";
    EXPECT_TRUE(dialog.cancel_button()->isEnabled());
    EXPECT_EQ(dialog.footer_hint()->text(), "Drag more files anywhere here, or");
    EXPECT_EQ(added_, 0) << "not while the dialog stays open";
    const QImage picture =
        test_support::screenshot(*window_, {900, 600}, "add-resource-commit-failed");
    // The error line is drawn in red under the row.
    const QPoint list = dialog.draft_list()->mapTo(window_.get(), QPoint(0, 0));
    // Scans a band 20 to 200 px across and 34 to 50 px down the list, which lies below the first
    // 32 px row. It looks for any pixel with red above 180 and both green and blue below 120.
    bool red = false;
    for (int x = list.x() + 20; x < list.x() + 200 && !red; ++x) {
        for (int y = list.y() + 34; y < list.y() + 50; ++y) {
            const QColor c = picture.pixelColor(x, y);
            red = red || (c.red() > 180 && c.green() < 120 && c.blue() < 120);
        }
    }
    EXPECT_TRUE(red);

    // Cancel now closes the dialog. Because two drafts did go in, the callback runs, but only
    // after the dialog has gone.
    click(dialog.cancel_button());
    EXPECT_EQ(dialog_, nullptr);
    settle();
    EXPECT_EQ(added_, 1) << "two were added: the library is told once, after the dialog went";
}

// "10.1/" has nothing after the slash, so the fetch is refused before any confirmation and the
// error appears under the field.
TEST_F(DialogWork, TheDoiButtonRefusesWhatIsNoDoiUnderTheField) {
    AddResourceDialog& dialog = open();
    dialog.state().add_without_file();
    dialog.state().choose_type("paper");
    settle();
    auto* doi = in_dialog<QLineEdit>("field-DOI");
    ASSERT_NE(doi, nullptr);
    QTest::keyClicks(doi, "10.1/");
    click(in_dialog<QPushButton>("doi-fetch"));
    EXPECT_TRUE(asked_.empty());
    auto* error = in_dialog<components::TextLine>("doi-error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "This does not look like a DOI.");
    EXPECT_TRUE(error->isVisible());
}

// With grobid_installed returning false, the extract button calls on_extract_help and asks
// nothing. Once it returns true, the typed title makes the dialog ask "Extract and replace" first.
// The fake extractor's title then replaces the typed one.
TEST_F(DialogWork, TheExtractButtonHelpsWithoutGrobidAndAsksBeforeReplacing) {
    AddResourceDialog& dialog = open();
    int helped = 0;
    bool installed = false;
    dialog.grobid_installed = [&] { return installed; };
    dialog.on_extract_help = [&] { ++helped; };
    // A fake extractor that returns only a title and never touches the file. TearDown removes it
    // again.
    extraction_queue::set_extractor(
        [](const path&) -> util::Result<state::extensions::extraction::Extraction> {
            state::extensions::extraction::Extraction found;
            found.metadata.title = "Read by GROBID";
            return found;
        });
    dialog.state().add_files({file("paper.pdf")});
    settle();
    auto* title = in_dialog<QLineEdit>("field-title");
    ASSERT_NE(title, nullptr);
    QTest::keyClicks(title, "Typed");
    click(in_dialog<QPushButton>("type-extract"));
    EXPECT_EQ(helped, 1);
    EXPECT_TRUE(asked_.empty());

    installed = true;
    click(in_dialog<QPushButton>("type-extract"));
    EXPECT_EQ(asked_, std::vector<std::string>{"Extract and replace"});
    // Waits until the draft is neither queued nor extracting, so the form shows the finished
    // result.
    ASSERT_TRUE(run_until([&] {
        return !dialog.state().drafts[0].extracting && !dialog.state().drafts[0].extract_queued;
    }));
    EXPECT_EQ(in_dialog<QLineEdit>("field-title")->text(), "Read by GROBID")
        << "a confirmed extraction replaces what was typed";
}

// Sets up a research_project folder as the target, a topic holding two resources, and an empty
// topic. The Sync tab then lists both topics with their resources, and importing links the picks
// to the target.
TEST_F(DialogWork, TheSyncTabListsTopicFoldersAndImportsTheChoice) {
    const auto target = commands::add_folder("Reading list", "research_project", std::nullopt);
    const auto topic = commands::add_folder("Machine learning", "topic", std::nullopt);
    const auto quiet = commands::add_folder("Quiet topic", "topic", std::nullopt);
    ASSERT_TRUE(target && topic && quiet);
    std::vector<std::string> ids;
    for (const char* title : {"Attention is all you need", "Deep residual learning"}) {
        auto id = commands::add_resource({.title = title, .folder_id = topic->id});
        ids.push_back(id.value());
    }
    // Opening with a folder id is what makes the Sync tab available.
    AddResourceDialog& dialog = open(target->id);
    click(dialog.sync_tab());
    ImportView* view = dialog.import_view();
    ASSERT_TRUE(view->isVisible());
    auto* folder_check =
        in_dialog<QCheckBox>(QString::fromStdString("import-folder-check-" + topic->id));
    ASSERT_NE(folder_check, nullptr);
    EXPECT_EQ(folder_check->checkState(), Qt::Unchecked);
    EXPECT_FALSE(in_dialog<QCheckBox>(QString::fromStdString("import-folder-check-" + quiet->id))
                     ->isEnabled())
        << "a folder without resources has nothing to choose";
    EXPECT_NE(in_dialog<QWidget>(QString::fromStdString("import-resource-" + ids[0])), nullptr);
    EXPECT_FALSE(dialog.confirm_button()->isEnabled());

    // Checking the folder checks both of its resources and enables Import. The check box is looked
    // up again after each click, so the test never keeps a widget the tree may have replaced.
    click(folder_check);
    folder_check = in_dialog<QCheckBox>(QString::fromStdString("import-folder-check-" + topic->id));
    EXPECT_EQ(folder_check->checkState(), Qt::Checked);
    EXPECT_TRUE(dialog.confirm_button()->isEnabled());
    // Unchecking one of the two resources leaves the folder partly checked.
    click(in_dialog<QCheckBox>(QString::fromStdString("import-resource-check-" + ids[1])));
    folder_check = in_dialog<QCheckBox>(QString::fromStdString("import-folder-check-" + topic->id));
    EXPECT_EQ(folder_check->checkState(), Qt::PartiallyChecked);
    // The sync chip works even on a folder with nothing to pick, and marks it in synced.
    click(in_dialog<QPushButton>(QString::fromStdString("import-sync-chip-" + quiet->id)));
    EXPECT_TRUE(dialog.state().import->synced.contains(quiet->id));

    // The search keeps what matches and opens every folder that still has a match.
    QTest::keyClicks(view->search(), "RESIDUAL");
    settle();
    // "RESIDUAL" matches only "Deep residual learning", ignoring case, so the other resource and
    // the empty topic drop out of the tree.
    EXPECT_EQ(in_dialog<QWidget>(QString::fromStdString("import-resource-" + ids[0])), nullptr);
    EXPECT_NE(in_dialog<QWidget>(QString::fromStdString("import-resource-" + ids[1])), nullptr);
    EXPECT_EQ(in_dialog<QWidget>(QString::fromStdString("import-folder-" + quiet->id)), nullptr);
    // Both the field and the state's search are cleared, then refreshed, so the full tree is back
    // for the picture.
    view->search()->clear();
    dialog.state().import->search.clear();
    dialog.refresh();
    test_support::screenshot(*window_, {1024, 680}, "add-resource-sync-tree");

    // The help opens over the dialog and "Got it" closes only the help.
    click(dialog.sync_help());
    // Two dialogs now open: the add-resource dialog and the help over it.
    ASSERT_EQ(open_count(), 2u);
    EXPECT_EQ(top()->objectName(), "sync-help-dialog");
    auto* scroll = part<QScrollArea>("sync-help-scroll");
    ASSERT_NE(scroll, nullptr);
    // The help's text scrolls inside a box no taller than 400 px.
    EXPECT_LE(scroll->height(), 400);
    test_support::screenshot(*window_, {1024, 680}, "sync-help-dialog");
    test_support::screenshot(*window_, {900, 600}, "sync-help-dialog-small");
    click(part<QPushButton>("got-it"));
    ASSERT_EQ(open_count(), 1u);
    EXPECT_TRUE(dialog.state().import_tab);
    // The tab and the picks survive the help. ids[0] is still picked from the folder check, while
    // ids[1] was unchecked.
    EXPECT_TRUE(dialog.state().import->picked.contains(ids[0]));

    // Import links only ids[0] to the target and records the empty topic as a sync source. The
    // dialog closes and the callback runs once.
    click(dialog.confirm_button());
    EXPECT_EQ(dialog_, nullptr);
    EXPECT_EQ(added_, 1);
    EXPECT_EQ(count("SELECT count(*) FROM resource_folders WHERE folder_id = '" + target->id + "'"),
              1);
    EXPECT_EQ(state::library::queries::list_folder_sync_sources(target->id).size(), 1u)
        << "the quiet topic now feeds the folder, though it brought nothing yet";
}
