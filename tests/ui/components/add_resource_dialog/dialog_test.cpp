// The add-resource dialog over a window: its frame, the body's three faces, drops and the file
// panel, the draft list, the form with its popups, creators and custom fields, and pictures of
// each at the sizes a user gives the window.

#include "ui/components/add_resource_dialog/dialog.h"

#include "../dialog_host.h"
#include "domain/item_types.h"
#include "library.h"
#include "manual_clock.h"
#include "screenshots.h"
#include "state/library/commands.h"
#include "state/user/commands.h"
#include "ui/app/menus.h"
#include "ui/app/root_view.h"
#include "ui/assets/assets.h"
#include "ui/components/add_resource_dialog/body.h"
#include "ui/components/add_resource_dialog/draft_list.h"
#include "ui/components/add_resource_dialog/form_view.h"
#include "ui/components/add_resource_dialog/popups.h"
#include "ui/components/labels.h"
#include "ui/components/layout/folder_switcher.h"
#include "ui/components/layout/top_bar.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace components::add_resource_dialog;
using components::TextLine;
using std::filesystem::path;

namespace {

// Runs four rounds, because handling one event can post more. Layout requests and deferred deletes
// are sent explicitly, so geometry is current and deleteLater'd widgets are gone, which clears the
// QPointers the tests check.
void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A file panel that answers when told, and counts how often it was asked.
struct FakePanel {
    // The prompt never answers by itself. It stores the answer callback for the test to call
    // later, counts the call and records whether several files were asked for.
    PathPrompt prompt() {
        return [this](QWidget*, bool many,
                      std::function<void(std::optional<std::vector<path>>)> answer) {
            ++asked;
            last_many = many;
            pending = std::move(answer);
        };
    }
    // Clears pending before calling it, so a prompt opened from inside the answer can store its
    // own callback. A second answer with no new ask then fails the assertion.
    void answer(std::optional<std::vector<path>> paths) {
        ASSERT_TRUE(pending);
        auto call = std::exchange(pending, nullptr);
        call(std::move(paths));
        settle();
    }

    int asked = 0;
    bool last_many = false;
    std::function<void(std::optional<std::vector<path>>)> pending;
};

class AddResourceDialogTest : public test_support::DialogHost {
protected:
    // Swaps in the fake panel right after opening, so no desktop file dialog ever appears in these
    // tests.
    AddResourceDialog& open(std::optional<std::string> folder = std::nullopt) {
        open_add_resource_dialog(window_.get(), std::move(folder), [this] {
            ++added_;
            shown_at_callback_ = dialog_ && dialog_->is_open();
        });
        dialog_ = window_->findChild<AddResourceDialog*>("add-resource-dialog");
        EXPECT_NE(dialog_, nullptr);
        dialog_->set_path_prompt(panel_.prompt());
        settle();
        return *dialog_;
    }

    // A real file in the temporary home.
    path file(const std::string& name) {
        const path at = home() / "incoming" / name;
        std::filesystem::create_directories(at.parent_path());
        std::ofstream(at) << "content of " << name;
        return at;
    }

    // Sends a drag of `urls` over the body and drops it there.
    void drop(const QList<QUrl>& urls) {
        // Sends enter and move, settles, and records drag_over before the drop. The drop itself is
        // expected to clear that look.
        DropBody* body = dialog_->body();
        QMimeData data;
        data.setUrls(urls);
        const QPointF at = QRectF(body->rect()).center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(body, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(body, &move);
        settle();
        drag_look_seen_ = dialog_->state().drag_over;
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(body, &dropped);
        settle();
    }

    static QWidget* by_id(QWidget* root, const QString& id) {
        return root->findChild<QWidget*>(id);
    }
    // Searches only inside the form, so ids shared with other parts of the dialog cannot match.
    QWidget* in_form(const QString& id) const { return by_id(dialog_->form(), id); }
    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }
    // Clicks the draft list at the centre of a rect taken from the list's own geometry helpers,
    // such as a row or its remove and upload controls.
    void click_list(QRect part) {
        QTest::mouseClick(dialog_->draft_list(), Qt::LeftButton, {}, part.center());
        settle();
    }
    // What the footer shows beside "Browse".
    QString hint() const { return dialog_->footer_hint()->text(); }

    QPointer<AddResourceDialog> dialog_;
    FakePanel panel_;
    int added_ = 0;
    bool shown_at_callback_ = true;
    bool drag_look_seen_ = false;
};

} // namespace

// The body gets the window height less 284, held between 0 and 620. For example, 600 gives 316,
// 900 gives 616, 1000 would give 716 and is held at 620, and 250 would go negative and is held at
// 0.
TEST(AddResourceFrame, TheBodyTakesTheWindowHeightLeftOver) {
    EXPECT_EQ(body_height_for(900), 616);
    EXPECT_EQ(body_height_for(1000), 620);
    EXPECT_EQ(body_height_for(600), 316);
    EXPECT_EQ(body_height_for(284), 0);
    EXPECT_EQ(body_height_for(250), 0);
}

// The host window is 900 x 600 here, so the card is 32 px narrower than the window and the body is
// 316 px high. With no folder, only the Manual tab shows and the drop square fills the body.
TEST_F(AddResourceDialogTest, OpensEmptyOverTheWindowWithOnlyTheManualTabForAllFolders) {
    AddResourceDialog& dialog = open();
    EXPECT_TRUE(dialog.is_open());
    EXPECT_EQ(dialog.window(), window_.get());
    EXPECT_EQ(dialog.backdrop()->card_rect().width(), 900 - 32);
    EXPECT_EQ(dialog.body()->height(), 316);
    EXPECT_TRUE(dialog.manual_tab()->isVisible());
    EXPECT_FALSE(dialog.sync_tab()->isVisible());
    EXPECT_TRUE(dialog.drop_square()->isVisible());
    EXPECT_EQ(dialog.drop_square()->size(), dialog.body()->size());
    EXPECT_EQ(dialog.confirm_button()->text(), "Add resources");
    EXPECT_FALSE(dialog.confirm_button()->isEnabled());
    EXPECT_EQ(hint(), "Drag files anywhere here, or");
    EXPECT_TRUE(dialog.browse_link()->isVisible());
    EXPECT_TRUE(dialog.upload_target()->isVisible());
    EXPECT_FALSE(dialog.sync_help()->isVisible());
    for (const char* text : {"Drag files here"}) {
        bool found = false;
        for (auto* line : dialog.drop_square()->findChildren<TextLine*>()) {
            found = found || line->text() == text;
        }
        EXPECT_TRUE(found) << text;
    }
    EXPECT_EQ(dialog.drop_square()->browse_link()->text(), "or browse your computer");
    EXPECT_EQ(dialog.drop_square()->fileless_link()->text(),
              "or add a resource without attaching a file");

    // The window grows: so does the body, up to 620 px.
    window_->resize(1100, 900);
    settle();
    EXPECT_EQ(dialog.body()->height(), 616);
    window_->resize(1100, 1000);
    settle();
    EXPECT_EQ(dialog.body()->height(), 620);
    // Restores the host's 900 x 600 for the rest of the test.
    window_->resize(900, 600);
    settle();

    // Enter neither closes nor commits; Cancel closes and calls nothing back.
    int commits = 0;
    // A commit hook that counts calls. Enter must not reach it, and Cancel must close the dialog
    // without calling it or the library callback.
    dialog.state().hooks.commit = [&](AddResourceState&) { return ++commits > 0; };
    QTest::keyClick(&dialog, Qt::Key_Return);
    settle();
    EXPECT_TRUE(dialog.is_open());
    EXPECT_EQ(commits, 0);
    click(dialog.cancel_button());
    EXPECT_EQ(dialog_, nullptr);
    EXPECT_EQ(added_, 0);
}

// Drops two local files, a remote URL and a local folder. The remote URL is dropped, and the other
// three become drafts in the order they came.
TEST_F(AddResourceDialogTest, DroppedFilesBecomeDraftsAndTheBodyShowsThem) {
    AddResourceDialog& dialog = open();
    std::vector<std::pair<size_t, path>> offered;
    // Records which drafts are offered for automatic extraction: only the pdf, at index 0, is
    // offered.
    dialog.state().hooks.maybe_auto_extract = [&](AddResourceState&, size_t i, const path& p) {
        offered.emplace_back(i, p);
    };
    const path pdf = file("A.pdf");
    const path csv = file("b.CSV");
    const path folder = home() / "incoming" / "a folder";
    std::filesystem::create_directories(folder);
    drop({QUrl::fromLocalFile(QString::fromStdString(pdf.string())),
          QUrl("https://example.invalid/remote.pdf"),
          QUrl::fromLocalFile(QString::fromStdString(csv.string())),
          QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
    EXPECT_TRUE(drag_look_seen_);
    EXPECT_FALSE(dialog.state().drag_over);
    ASSERT_EQ(dialog.state().drafts.size(), 3u);
    // The kind comes from the extension regardless of case: "A.pdf" gives paper and "b.CSV" gives
    // dataset.
    EXPECT_EQ(dialog.state().drafts[0].kind, "paper");
    EXPECT_EQ(dialog.state().drafts[1].kind, "dataset");
    // A folder is taken like any file without an extension: no kind, refused only at commit.
    EXPECT_FALSE(dialog.state().drafts[2].kind);
    EXPECT_EQ(dialog.state().drafts[2].file, folder);
    EXPECT_EQ(offered, (std::vector<std::pair<size_t, path>>{{0, pdf}}));
    EXPECT_TRUE(dialog.draft_list()->isVisible());
    EXPECT_FALSE(dialog.drop_square()->isVisible());
    // The form's object name carries the selected draft's index, so "resource-form-0" shows the
    // first draft is the one displayed.
    EXPECT_EQ(dialog.form_scroll()->objectName(), "resource-form-0");
    EXPECT_EQ(hint(), "Drag more files anywhere here, or");
    // One draft has no type: nothing can be added yet.
    EXPECT_FALSE(dialog.confirm_button()->isEnabled());

    // A drop with no file in it changes nothing but the drag look.
    drop({QUrl("https://example.invalid/page")});
    EXPECT_EQ(dialog.state().drafts.size(), 3u);
    EXPECT_FALSE(dialog.state().drag_over);

    // A drag that leaves without dropping takes its look with it.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(pdf.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(dialog.body(), &enter);
    EXPECT_TRUE(dialog.state().drag_over);
    QDragLeaveEvent leave;
    QApplication::sendEvent(dialog.body(), &leave);
    EXPECT_FALSE(dialog.state().drag_over);
}

// The fake panel lets the test see each ask and choose its answer, including cancel, an empty list
// and a late answer.
TEST_F(AddResourceDialogTest, BrowsingOpensOnePanelAtATime) {
    AddResourceDialog& dialog = open();
    // A double click on the square's link: one panel, and the square's own click adds none.
    QTest::mouseDClick(dialog.drop_square()->browse_link(), Qt::LeftButton);
    click(dialog.drop_square()->browse_link());
    EXPECT_EQ(panel_.asked, 1);
    EXPECT_TRUE(panel_.last_many);
    EXPECT_TRUE(dialog.panel_open());
    // No value means the panel was cancelled: it counts as closed and no draft appears.
    panel_.answer(std::nullopt);
    EXPECT_FALSE(dialog.panel_open());
    EXPECT_TRUE(dialog.state().drafts.empty());

    // The square itself browses too; the chosen files become drafts.
    click(dialog.drop_square());
    EXPECT_EQ(panel_.asked, 2);
    // "talk.key" becomes a presentation and "song.mp3" audio. Both drafts have types, so Add is
    // enabled.
    panel_.answer(std::vector<path>{file("talk.key"), file("song.mp3")});
    ASSERT_EQ(dialog.state().drafts.size(), 2u);
    EXPECT_EQ(dialog.state().drafts[0].kind, "presentation");
    EXPECT_EQ(dialog.state().drafts[1].kind, "audio");
    EXPECT_TRUE(dialog.confirm_button()->isEnabled());

    // The footer's Browse asks again; an empty answer adds nothing.
    click(dialog.browse_link());
    EXPECT_EQ(panel_.asked, 3);
    panel_.answer(std::vector<path>{});
    EXPECT_EQ(dialog.state().drafts.size(), 2u);

    // A panel that answers after the dialog closed reaches nothing.
    click(dialog.browse_link());
    click(dialog.cancel_button());
    EXPECT_EQ(dialog_, nullptr);
    // Answered with the dialog deleted; the test only needs this call to return without reaching
    // it.
    panel_.answer(std::vector<path>{file("late.pdf")});
}

// Runs the real desktop prompt for each combination of many or one and accepted or rejected. It
// finds the QFileDialog under the window, checks its mode and modality, ends it by hand, and
// expects exactly one answer with the panel then deleted.
TEST_F(AddResourceDialogTest, TheDesktopPanelAsksForFilesAndAnswersOnce) {
    for (const bool many : {true, false}) {
        for (const bool accepted : {true, false}) {
            std::vector<std::optional<std::vector<path>>> answers;
            native_path_prompt()(window_.get(), many,
                                 [&](auto paths) { answers.push_back(std::move(paths)); });
            settle();
            QPointer<QFileDialog> panel = window_->findChild<QFileDialog*>();
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->fileMode(),
                      many ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
            EXPECT_TRUE(panel->isModal());
            static_cast<QDialog*>(panel.data())
                ->done(accepted ? QDialog::Accepted : QDialog::Rejected);
            settle();
            // Files when chosen (the panel's choice, whatever it was), nothing when cancelled;
            // once, and the panel goes.
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].has_value(), accepted);
            EXPECT_EQ(panel, nullptr);
        }
    }
}

TEST_F(AddResourceDialogTest, TheDraftListSelectsRemovesAndReplacesFiles) {
    AddResourceDialog& dialog = open();
    // The fileless link adds a blank draft without asking the panel, and it is labelled
    // "Untitled".
    click(dialog.drop_square()->fileless_link());
    ASSERT_EQ(dialog.state().drafts.size(), 1u);
    EXPECT_EQ(panel_.asked, 0);
    EXPECT_EQ(draft_label(dialog.state().drafts[0]).text, "Untitled");
    // The blank draft stays at index 0 and the two files follow it, three drafts in all.
    dialog.state().add_files({file("one.pdf"), file("two.mp4")});
    settle();
    // The untouched blank draft gave way to the first file.
    EXPECT_EQ(dialog.state().selected, 1u);
    DraftList* list = dialog.draft_list();

    // The remove and upload controls of another row keep their clicks from the row.
    click_list(list->remove_rect(2));
    EXPECT_EQ(dialog.state().drafts.size(), 2u);
    EXPECT_EQ(dialog.state().selected, 1u);
    // The upload pill on the blank row asks for a single file. The attached "attached.PDF" gives
    // the row its kind and its label.
    click_list(list->upload_rect(0));
    // The pill selects its row itself, then asks for one file.
    EXPECT_EQ(dialog.state().selected, 0u);
    EXPECT_EQ(panel_.asked, 1);
    EXPECT_FALSE(panel_.last_many);
    panel_.answer(std::vector<path>{file("attached.PDF")});
    EXPECT_EQ(dialog.state().drafts[0].kind, "paper");
    EXPECT_EQ(draft_label(dialog.state().drafts[0]).text, "attached.PDF");
    // A click on a row selects it, and the form switches to that draft.
    click_list(list->row_rect(1));
    EXPECT_EQ(dialog.state().selected, 1u);
    EXPECT_EQ(dialog.form_scroll()->objectName(), "resource-form-1");

    // Removing the last draft brings the square back.
    click_list(list->remove_rect(1));
    click_list(list->remove_rect(0));
    EXPECT_TRUE(dialog.state().drafts.empty());
    EXPECT_TRUE(dialog.drop_square()->isVisible());
}

// Choosing paper gives the title field. Typed text with leading spaces shows trimmed as the row's
// label.
TEST_F(AddResourceDialogTest, TypingATitleRenamesAFilelessRow) {
    AddResourceDialog& dialog = open();
    click(dialog.drop_square()->fileless_link());
    dialog.state().choose_type("paper");
    settle();
    auto* title = qobject_cast<QLineEdit*>(in_form("field-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->placeholderText(), "The principal title");
    title->setFocus();
    QTest::keyClicks(title, "  Reading drafts");
    settle();
    EXPECT_EQ(draft_label(dialog.state().drafts[0]).text, "Reading drafts");
    // Typing never rebuilds the form under the cursor.
    const uint64_t builds = dialog.form()->builds();
    QTest::keyClicks(title, " again");
    settle();
    EXPECT_EQ(dialog.form()->builds(), builds);
    EXPECT_EQ(title->hasFocus(), true);
    // A press on the footer takes the keyboard from the input.
    QTest::mouseClick(dialog.footer_hint(), Qt::LeftButton);
    EXPECT_FALSE(title->hasFocus());
}

TEST_F(AddResourceDialogTest, TheTypeMenuChangesTheTypeAndClosesOnTheSecondPress) {
    // Time runs on ManualClock here, and the test advances it a full second before each later
    // press on the type button.
    test_support::ManualClock clock;
    AddResourceDialog& dialog = open();
    dialog.state().add_without_file();
    settle();
    QPointer<QPushButton> type_button = qobject_cast<QPushButton*>(in_form("type-menu"));
    ASSERT_NE(type_button, nullptr);
    EXPECT_EQ(type_button->findChild<TextLine*>()->text(), "Select type");
    click(type_button);
    // The menu sits in the window, matches the anchor's width and opens 6 px below it. It lists
    // nine types, none marked current before one is chosen.
    TypeMenuPopup* popup = dialog.type_popup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->parentWidget(), window_.get());
    EXPECT_EQ(popup->width(), dialog.form()->type_anchor()->width());
    const QPoint anchor = dialog.form()->type_anchor()->mapTo(window_.get(), QPoint(0, 0));
    EXPECT_EQ(popup->y(), anchor.y() + dialog.form()->type_anchor()->height() + 6);
    EXPECT_EQ(popup->findChildren<MenuRow*>().size(), 9);
    EXPECT_FALSE(popup->row("paper")->current());

    // A press on the button while open closes the menu; the click it ends is swallowed.
    clock.advance(std::chrono::milliseconds(1000));
    click(type_button);
    EXPECT_FALSE(dialog.state().type_menu_open);
    EXPECT_FALSE(popup->isVisible());
    click(type_button);
    ASSERT_TRUE(popup->isVisible());

    // Picking "Book" closes the menu, sets the kind and rebuilds the form. The old button is
    // deleted, so its QPointer reads null, and the new form has ISBN but no DOI.
    click(popup->row("book"));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(dialog.state().drafts[0].kind, "book");
    // A new type builds the form anew.
    EXPECT_EQ(type_button, nullptr);
    auto* rebuilt = qobject_cast<QPushButton*>(in_form("type-menu"));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->findChild<TextLine*>()->text(), "Book");
    EXPECT_NE(in_form("field-ISBN"), nullptr);
    EXPECT_EQ(in_form("field-DOI"), nullptr);

    // A press elsewhere closes it; Escape closes an open menu before the dialog.
    clock.advance(std::chrono::milliseconds(1000));
    click(rebuilt);
    ASSERT_TRUE(dialog.type_popup()->isVisible());
    QTest::mouseClick(dialog.footer_hint(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(dialog.type_popup()->isVisible());
    clock.advance(std::chrono::milliseconds(1000));
    click(rebuilt);
    ASSERT_TRUE(dialog.type_popup()->isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(dialog.type_popup()->isVisible());
    EXPECT_TRUE(dialog.is_open());
}

TEST_F(AddResourceDialogTest, TheDateButtonOpensACalendarThatTakesAPick) {
    // The clock is put under the test's control.
    test_support::ManualClock clock;
    AddResourceDialog& dialog = open();
    dialog.state().add_files({file("paper.pdf")});
    settle();
    // A fresh pdf draft's form shows the date button empty, with the "YYYY-MM-DD" placeholder.
    auto* date = qobject_cast<QPushButton*>(in_form("date-field-pub"));
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->findChild<TextLine*>()->text(), "YYYY-MM-DD");
    EXPECT_EQ(date->height(), 44);
    click(date);
    DatePopup* popup = dialog.date_popup();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->width(), 204);
    // Under the button, or as far up as the window's bottom edge asks.
    const QPoint at = date->mapTo(window_.get(), QPoint(0, 0));
    EXPECT_EQ(popup->x(), at.x());
    EXPECT_EQ(popup->y(), std::min(at.y() + date->height() + 6, 600 - popup->height()));
    EXPECT_EQ(popup->geometry().bottom(), 599);
    // Emits the calendar's clicked signal as a user's pick would. The popup closes, and the date
    // shows as text in body colour and is stored on the draft.
    emit popup->calendar()->clicked(QDate(2024, 3, 7));
    settle();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(date->findChild<TextLine*>()->text(), "2024-03-07");
    EXPECT_EQ(date->findChild<TextLine*>()->colour(), QColor(theme::body_text));
    EXPECT_EQ(date_value(dialog.state().drafts[0]), "2024-03-07");
}

TEST_F(AddResourceDialogTest, CreatorsAreAddedSavedAndPagedThroughThreeAtATime) {
    test_support::ManualClock clock;
    // Wide enough for the dialog's full 1040 px.
    window_->resize(1300, 800);
    AddResourceDialog& dialog = open();
    dialog.state().add_without_file();
    settle();
    // Each add opens the editor with the first-name input focused and Save disabled. Save becomes
    // enabled once a name is typed, and the click saves the card.
    const auto add = [&](const char* first, const char* last) {
        click(in_form("creators-plus"));
        auto* save = qobject_cast<QPushButton*>(in_form("creators-save"));
        ASSERT_NE(save, nullptr);
        EXPECT_FALSE(save->isEnabled());
        auto* first_input = qobject_cast<QLineEdit*>(in_form("creator-first"));
        ASSERT_NE(first_input, nullptr);
        EXPECT_TRUE(first_input->hasFocus());
        QTest::keyClicks(first_input, first);
        QTest::keyClicks(qobject_cast<QLineEdit*>(in_form("creator-last")), last);
        settle();
        EXPECT_TRUE(save->isEnabled());
        click(save);
    };
    // Collects every text line in the creators area, including the empty-state message.
    const auto texts = [&] {
        QStringList out;
        for (auto* line : in_form("creators")->findChildren<TextLine*>()) {
            out << line->text();
        }
        return out;
    };
    EXPECT_TRUE(texts().contains("No creators yet"));
    add("Ada", "Lovelace");
    // One card is 150 px wide and three are 466 (3 × 150 + 2 × 8). No pager appears until a fourth
    // card exists.
    EXPECT_EQ(in_form("creators-viewport")->width(), 150);
    // A blank first name with a last name, or a first name alone, is still enough to save.
    add("  ", "Noether");
    add("Grace", "");
    EXPECT_EQ(in_form("creators-pager-next"), nullptr);
    add("Alan", "Turing");
    EXPECT_EQ(in_form("creators-viewport")->width(), 466);
    auto* previous = qobject_cast<QPushButton*>(in_form("creators-pager-prev"));
    auto* next = qobject_cast<QPushButton*>(in_form("creators-pager-next"));
    ASSERT_TRUE(previous && next);
    EXPECT_EQ(previous->toolTip(), "Previous creators");
    // Saving the fourth shows the last three.
    EXPECT_TRUE(previous->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    // Showing the last three of four shifts the strip left by one card and one gap: 150 + 8 = 158.
    EXPECT_EQ(dialog.form()->creator_strip()->x(), -158);
    click(previous);
    // The strip slides over 220 ms on the program's clock.
    clock.advance(std::chrono::milliseconds(110));
    // sync() reads the manual clock. At 110 ms, half of 220, the strip is at -20, not the linear
    // midpoint of -79. By 310 ms it has settled at 0.
    dialog.form()->sync(util::clock::mono_now());
    EXPECT_EQ(dialog.form()->creator_strip()->x(), -20);
    clock.advance(std::chrono::milliseconds(200));
    dialog.form()->sync(util::clock::mono_now());
    EXPECT_EQ(dialog.form()->creator_strip()->x(), 0);
    EXPECT_FALSE(previous->isEnabled());

    // In a narrower window the cards are clipped, never the form.
    window_->resize(900, 600);
    settle();
    auto* viewport = in_form("creators-viewport");
    EXPECT_LT(viewport->width(), 466);
    // The narrower viewport ends 20 px inside the form's right edge, and the form is exactly as
    // wide as the scroll area's viewport, so nothing scrolls sideways.
    EXPECT_EQ(viewport->mapTo(dialog.form(), QPoint(viewport->width(), 0)).x(),
              dialog.form()->width() - 20);
    EXPECT_EQ(dialog.form()->width(), dialog.form_scroll()->viewport()->width());

    // A card opens its creator for editing; its cross removes it without opening it.
    click(in_form("creator-remove-1"));
    EXPECT_EQ(dialog.state().drafts[0].creators.size(), 3u);
    EXPECT_FALSE(dialog.state().drafts[0].editing_creator);
    EXPECT_EQ(in_form("creators-pager-prev"), nullptr);
    click(in_form("creator-card-2"));
    EXPECT_EQ(dialog.state().drafts[0].editing_creator, 2u);
    EXPECT_EQ(qobject_cast<QLineEdit*>(in_form("creator-last"))->text(), "Turing");
    click(in_form("creators-cancel"));
    EXPECT_FALSE(dialog.state().drafts[0].editing_creator);
}

// The custom type has no advanced toggle or date, and starts with one name row. Adding two rows
// focuses the newest; removing row 1 moves "Third" up to index 1 and leaves no row 2.
TEST_F(AddResourceDialogTest, CustomFieldsAndTheAdvancedToggle) {
    AddResourceDialog& dialog = open();
    dialog.state().add_without_file();
    dialog.state().choose_type("custom");
    settle();
    EXPECT_EQ(in_form("advanced-toggle"), nullptr);
    EXPECT_EQ(in_form("date-field-pub"), nullptr);
    ASSERT_NE(in_form("custom-name-0"), nullptr);
    click(in_form("custom-plus"));
    click(in_form("custom-plus"));
    EXPECT_TRUE(in_form("custom-name-2")->hasFocus());
    QTest::keyClicks(qobject_cast<QLineEdit*>(in_form("custom-name-2")), "Third");
    click(in_form("custom-remove-1"));
    ASSERT_NE(in_form("custom-name-1"), nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit*>(in_form("custom-name-1"))->text(), "Third");
    EXPECT_EQ(in_form("custom-remove-2"), nullptr);

    // For paper, the toggle shows the count of hidden fields, 31, until opened. The thesis select
    // starts with no choice, and choosing index 1 stores "PhD thesis".
    dialog.state().choose_type("paper");
    settle();
    auto* toggle = qobject_cast<QAbstractButton*>(in_form("advanced-toggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "Advanced (31)");
    EXPECT_EQ(in_form("field-thesisType"), nullptr);
    click(toggle);
    toggle = qobject_cast<QAbstractButton*>(in_form("advanced-toggle"));
    EXPECT_EQ(toggle->text(), "Advanced");
    auto* thesis = qobject_cast<QComboBox*>(in_form("field-thesisType"));
    ASSERT_NE(thesis, nullptr);
    EXPECT_EQ(thesis->placeholderText(), "Select");
    EXPECT_EQ(thesis->currentIndex(), -1);
    thesis->setCurrentIndex(1);
    settle();
    EXPECT_EQ(dialog.state().drafts[0].input_for("thesisType")->value(), "PhD thesis");
    auto* abstract = qobject_cast<QPlainTextEdit*>(in_form("field-abstractNote"));
    ASSERT_NE(abstract, nullptr);
    EXPECT_EQ(abstract->height(), 71);
    EXPECT_EQ(abstract->placeholderText(), "Short description of the work");
}

// With a folder, the Sync tab turns the confirm button into a disabled Import and swaps the
// footer's file controls for the help button. Existing drafts do not enable Import; only picks do.
TEST_F(AddResourceDialogTest, TheSyncTabComesOnlyWithAFolderAndKeepsItsPicks) {
    const auto target = state::library::commands::add_folder("Target", "topic", std::nullopt);
    ASSERT_TRUE(target);
    AddResourceDialog& dialog = open(target->id);
    ASSERT_TRUE(dialog.sync_tab()->isVisible());
    EXPECT_EQ(dialog.sync_tab()->text(), "Sync");
    dialog.state().add_without_file();
    click(dialog.sync_tab());
    EXPECT_TRUE(dialog.state().import_tab);
    EXPECT_EQ(dialog.confirm_button()->text(), "Import");
    EXPECT_FALSE(dialog.confirm_button()->isEnabled());
    EXPECT_FALSE(dialog.upload_target()->isVisible());
    EXPECT_FALSE(dialog.browse_link()->isVisible());
    EXPECT_FALSE(dialog.footer_hint()->isVisible());
    EXPECT_TRUE(dialog.sync_help()->isVisible());
    EXPECT_EQ(dialog.sync_help()->toolTip(), "How folder syncing works");
    test_support::screenshot(*window_, {900, 600}, "add-resource-sync-tab");
    int imports = 0;
    // The import hook counts calls. The pick is put straight into the state, and a refresh makes
    // Import enabled.
    dialog.state().hooks.import_selected = [&](AddResourceState&) { return ++imports > 0; };
    dialog.state().import->picked.insert("picked");
    settle();
    dialog.refresh();
    click(dialog.confirm_button());
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(dialog_, nullptr);
    EXPECT_EQ(added_, 1);
    EXPECT_FALSE(shown_at_callback_);
}

// The target menu opens upwards, its bottom edge 6 px above the button's top, 240 px wide and
// left-aligned with the button.
TEST_F(AddResourceDialogTest, TheUploadTargetMenuOpensUpwards) {
    AddResourceDialog& dialog = open();
    click(dialog.upload_target());
    TargetMenuPopup* popup = dialog.target_popup();
    ASSERT_TRUE(popup->isVisible());
    const QPoint at = dialog.upload_target()->mapTo(window_.get(), QPoint(0, 0));
    EXPECT_EQ(popup->x(), at.x());
    EXPECT_EQ(popup->geometry().bottom() + 1, at.y() - 6);
    EXPECT_EQ(popup->width(), 240);
    EXPECT_TRUE(popup->entry()->current());
    test_support::screenshot(*window_, {900, 600}, "add-resource-target-menu");
    click(popup->entry());
    EXPECT_FALSE(popup->isVisible());
}

// The real window --------------------------------------------------------------------------------

namespace {

// Runs against the full RootView at 900 x 600, with the component theme, the fonts and a user
// created, as the application would show it.
class AddResourceInTheWindow : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        theme::apply_component_theme(*qApp);
        ASSERT_TRUE(assets::register_fonts());
        state::user::commands::create_user("Ada", "Physics", "Tavrel Institute", "#2563eb");
        root_ = std::make_unique<app::RootView>();
        root_->resize(900, 600);
        root_->show();
        settle();
        root_->refresh();
        settle();
    }
    // The root view is destroyed and its deletions are settled before the style sheet is cleared,
    // so the next test starts unthemed.
    void TearDown() override {
        root_.reset();
        settle();
        qApp->setStyleSheet(QString());
        LibraryTest::TearDown();
    }

    // Opens the dialog as a user does: the library's "Add resources" button.
    AddResourceDialog* open() {
        auto* button = root_->findChild<QPushButton*>("add-resources");
        EXPECT_NE(button, nullptr);
        // Returns null after a failed expectation, so the caller's ASSERT_NE stops the test
        // instead of clicking nothing.
        if (button == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        auto* dialog = root_->findChild<AddResourceDialog*>("add-resource-dialog");
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    path file(const std::string& name) {
        const path at = home() / "incoming" / name;
        std::filesystem::create_directories(at.parent_path());
        std::ofstream(at) << "content of " << name;
        return at;
    }

    std::unique_ptr<app::RootView> root_;
};

} // namespace

// With no folder chosen the dialog has no folder id and no Sync tab. After a topic folder is
// chosen in the switcher, the dialog opens with that folder's id and the tab appears.
TEST_F(AddResourceInTheWindow, TheLibrarysButtonOpensTheDialogForItsScope) {
    AddResourceDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->state().folder_id);
    EXPECT_FALSE(dialog->sync_tab()->isVisible());
    dialog->reject();
    settle();

    const auto folder = state::library::commands::add_folder("Thesis", "topic", std::nullopt);
    ASSERT_TRUE(folder);
    root_->refresh();
    settle();
    root_->folder_switcher()->choose(*folder);
    settle();
    root_->refresh();
    settle();
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->state().folder_id, folder->id);
    EXPECT_TRUE(dialog->sync_tab()->isVisible());
}

TEST_F(AddResourceInTheWindow, PicturesOfEveryFace) {
    // Pictures are taken at 900 x 600 and at the smallest size the root view allows. The body
    // height at each must equal body_height_for of that height.
    const QSize least = root_->minimumSizeHint();
    const std::vector<QSize> sizes = {{900, 600}, least};
    AddResourceDialog* opened = open();
    ASSERT_NE(opened, nullptr);
    AddResourceDialog& dialog = *opened;
    for (const QSize size : sizes) {
        test_support::screenshot(*root_, size, "add-resource-empty");
        EXPECT_EQ(dialog.body()->height(), body_height_for(size.height()));
    }
    dialog.state().set_drag_over(true);
    test_support::screenshot(*root_, {900, 600}, "add-resource-empty-drag");
    dialog.state().set_drag_over(false);

    dialog.state().add_files({file("Attention is all you need.pdf"), file("survey.csv"),
                              file("interview.m4a"), file("talk.pptx"),
                              file("a very long file name that goes on and on and on.mp4"),
                              file("notes.txt")});
    // Marks one draft as queued for extraction just for the picture, then clears the flag again.
    dialog.state().drafts[1].extract_queued = true;
    settle();
    for (const QSize size : sizes) {
        test_support::screenshot(*root_, size, "add-resource-drafts");
    }
    dialog.state().drafts[1].extract_queued = false;
    dialog.state().set_drag_over(true);
    test_support::screenshot(*root_, {900, 600}, "add-resource-drafts-drag");
    dialog.state().set_drag_over(false);

    // Each item type's form, the first draft taking each type in turn.
    for (const auto& type : domain::item_types::all()) {
        // Selects the first draft again before each type, so every form picture is of the same
        // draft.
        dialog.state().select(0);
        dialog.state().choose_type(type.id);
        settle();
        for (const QSize size : sizes) {
            test_support::screenshot(*root_, size, "add-resource-form-" + std::string(type.id));
        }
    }
    // A choice field: the select with its placeholder.
    dialog.state().choose_type("website");
    settle();
    dialog.form_scroll()->ensureWidgetVisible(
        dialog.form()->findChild<QWidget*>("field-websiteType"));
    test_support::screenshot(*root_, {900, 600}, "add-resource-form-website-select");
    dialog.state().choose_type("paper");
    dialog.state().toggle_advanced();
    settle();
    dialog.form_scroll()->ensureWidgetVisible(
        dialog.form()->findChild<QWidget*>("advanced-toggle"));
    test_support::screenshot(*root_, {900, 600}, "add-resource-form-paper-advanced");
    dialog.state().toggle_advanced();
    settle();
    dialog.form_scroll()->verticalScrollBar()->setValue(0);

    // The type menu is opened through the state. At each size the popup stays left-aligned with
    // the anchor.
    dialog.state().click_type_button();
    settle();
    for (const QSize size : sizes) {
        test_support::screenshot(*root_, size, "add-resource-type-menu");
        const QPoint at = dialog.form()->type_anchor()->mapTo(root_.get(), QPoint());
        EXPECT_EQ(dialog.type_popup()->x(), at.x());
    }
    // The menu is closed by a press outside before the date popup opens.
    dialog.state().type_menu_press_outside();
    // The date button in view, as when it is clicked.
    dialog.form_scroll()->ensureWidgetVisible(dialog.form()->date_button());
    dialog.state().click_date_button();
    settle();
    for (const QSize size : sizes) {
        test_support::screenshot(*root_, size, "add-resource-date-popup");
    }
    // Sets a date, an extract error and a DOI error directly, then saves four creators so the
    // pager shows. The final add_creator leaves the editor open for the pictures.
    dialog.state().pick_date({2024, 3, 7});
    dialog.state().drafts[0].extract_error =
        "GROBID did not answer in time. Try again in a moment.";
    dialog.state().drafts[0].doi_error = "This does not look like a DOI.";
    for (const char* name : {"Lovelace", "Noether", "Hopper", "Turing"}) {
        dialog.state().add_creator();
        dialog.state().set_creator_text(CreatorPart::First, "Ada");
        dialog.state().set_creator_text(CreatorPart::Last, name);
        dialog.state().set_creator_text(CreatorPart::Institute, "Analytical Engines Ltd");
        dialog.state().save_creator();
    }
    dialog.state().add_creator();
    settle();
    dialog.form_scroll()->verticalScrollBar()->setValue(0);
    test_support::screenshot(*root_, {900, 600}, "add-resource-errors");
    dialog.form_scroll()->ensureWidgetVisible(dialog.form()->findChild<QWidget*>("creator-email"));
    for (const QSize size : sizes) {
        test_support::screenshot(*root_, size, "add-resource-creators-pager");
    }
}
