// The confirmation and information dialogs over a window: their texts, what each way of ending
// them runs, and that a dialog only ever closes itself.

#include "ui/components/delete_confirm_dialog.h"

#include "dialog_host.h"
#include "screenshots.h"
#include "ui/components/labels.h"
#include "ui/components/paragraph.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dcd = components::delete_confirm_dialog;
using components::Paragraph;
using components::TextLine;
using dcd::ConfirmDialog;
using dcd::Copy;

namespace {

// Fixture for the confirmation dialog tests. It records in calls_, in order, which callbacks ran,
// and it reads the top dialog's parts through the host's window_, top() and part<>() helpers.
class Confirmations : public test_support::DialogHost {
protected:
    // Callbacks that write what ran, in order, into `calls_`.
    dcd::ConfirmAction confirm_noting() {
        // The action also stores the window it was handed, so a test can check that the dialog
        // passes its owning window through.
        return [this](QWidget* window) {
            calls_.push_back("confirm");
            confirm_window_ = window;
        };
    }
    dcd::Action noting(const char* what) {
        // `what` is always a string literal, so the captured pointer stays valid for as long as
        // the callback exists.
        return [this, what] { calls_.push_back(what); };
    }

    // qobject_cast yields null when the top dialog is not a ConfirmDialog, for example the info
    // dialog.
    ConfirmDialog* confirmation() const { return qobject_cast<ConfirmDialog*>(top()); }
    QString title() const { return part<TextLine>("dialog-title")->text(); }
    // Every paragraph of the top dialog's body, in order.
    QStringList body() const {
        QStringList texts;
        // The search is recursive, so body() returns every Paragraph in the dialog. A dialog with
        // a lead and rows therefore gives more than one entry.
        for (auto* paragraph : top()->findChildren<Paragraph*>()) {
            texts << paragraph->text();
        }
        return texts;
    }
    // The key goes to whatever holds the focus. That is how the tests show which widget really
    // gets the keyboard. The ASSERT only returns from this helper, so the calling test goes on.
    static void press(int key) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, static_cast<Qt::Key>(key));
    }

    std::vector<std::string> calls_;
    QWidget* confirm_window_ = nullptr;
};

} // namespace

// The table shows how counts shape the wording. A count of 1 gives a singular noun in the body,
// and 0 or 3 give a plural one. For remove_copy, the third argument picks "the library" over "this
// folder". Its fourth argument adds nothing at 0, gives "One of them has" at 1 and "2 of them
// have" at 2. resource_delete_copy switches both the title and "its/their" on the count.
TEST(ConfirmationCopy, CountsNounsAndScopesAsTheyAreRead) {
    struct Case {
        Copy copy;
        Copy expected;
    };
    const Case cases[] = {
        // The title's noun is plural whatever the count; the body's only when it is not 1.
        {dcd::delete_copy(1, "annotation"),
         {"Delete annotations",
          "You are about to delete 1 annotation. This action cannot be undone.", "Delete"}},
        {dcd::delete_copy(3, "annotation"),
         {"Delete annotations",
          "You are about to delete 3 annotations. This action cannot be undone.", "Delete"}},
        {dcd::delete_copy(0, "tag"),
         {"Delete tags", "You are about to delete 0 tags. This action cannot be undone.",
          "Delete"}},
        {dcd::remove_copy(1, "resource", false, 0),
         {"Remove from folder", "You are about to remove 1 resource from this folder.", "Remove"}},
        {dcd::remove_copy(4, "resource", true, 2),
         {"Remove from library",
          "You are about to remove 4 resources from the library. 2 of them have annotated "
          "bibliographies that will be deleted.",
          "Remove"}},
        {dcd::remove_copy(3, "resource", false, 1),
         {"Remove from folder",
          "You are about to remove 3 resources from this folder. One of them has an annotated "
          "bibliography that will be deleted.",
          "Remove"}},
        {dcd::resource_delete_copy(1),
         {"Delete resource",
          "You are about to delete 1 resource along with its annotations. This action cannot be "
          "undone.",
          "Delete"}},
        {dcd::resource_delete_copy(2),
         {"Delete resources",
          "You are about to delete 2 resources along with their annotations. This action cannot "
          "be undone.",
          "Delete"}},
        {dcd::uninstall_copy("GROBID"),
         {"Uninstall GROBID?",
          "The service and its downloaded files are removed from this computer. Your settings for "
          "it stay.",
          "Uninstall"}},
    };
    // The three fields are compared one by one, so a failure names the field that differs.
    for (const Case& c : cases) {
        EXPECT_EQ(c.copy.title, c.expected.title);
        EXPECT_EQ(c.copy.body, c.expected.body);
        EXPECT_EQ(c.copy.confirm_label, c.expected.confirm_label);
    }
}

// The table covers each opener and the differences between them. A storage box appears only when a
// flag cell is passed, as in the paraphrase case; the resource case passes nullptr and gets no
// box. Only the bibliography warning shows the warning icon. Only the plain confirmation draws its
// confirm button in the primary colour.
TEST_F(Confirmations, EachOpenerShowsItsTextsColourAndStorageBox) {
    auto flag = std::make_shared<bool>(false);
    struct Case {
        std::function<void()> open;
        QString title;
        QString body;
        QString label;
        const char* colour;
        bool storage_box;
        bool warning;
    };
    const std::vector<Case> cases = {
        {[&] {
             dcd::open_confirm_dialog(
                 window_.get(), "Transcribe again?",
                 "The current transcript will be replaced, including any edits you made to it. "
                 "This cannot be undone.",
                 "Transcribe and replace", false, nullptr, {}, {});
         },
         "Transcribe again?",
         "The current transcript will be replaced, including any edits you made to it. This "
         "cannot be undone.",
         "Transcribe and replace", theme::primary, false, false},
        {[&] { dcd::open_delete_confirm_dialog(window_.get(), 2, "paraphrase", flag, {}, {}); },
         "Delete paraphrases",
         "You are about to delete 2 paraphrases. This action cannot be undone.", "Delete",
         theme::dialogs::destructive, true, false},
        {[&] { dcd::open_remove_confirm_dialog(window_.get(), 1, "resource", true, 0, {}, {}); },
         "Remove from library", "You are about to remove 1 resource from the library.", "Remove",
         theme::dialogs::destructive, false, false},
        {[&] { dcd::open_resource_delete_confirm_dialog(window_.get(), 1, nullptr, {}, {}); },
         "Delete resource",
         "You are about to delete 1 resource along with its annotations. This action cannot be "
         "undone.",
         "Delete", theme::dialogs::destructive, false, false},
        {[&] { dcd::open_uninstall_confirm_dialog(window_.get(), "Speech transcription", {}, {}); },
         "Uninstall Speech transcription?",
         "The service and its downloaded files are removed from this computer. Your settings for "
         "it stay.",
         "Uninstall", theme::dialogs::destructive, false, false},
        {[&] {
             dcd::open_bibliography_warning_dialog(
                 window_.get(), "Remove from folder",
                 "Removing this paper from the folder \"Reading\" deletes its annotated "
                 "bibliography written here (Summarize, Assess and Reflect). The paper itself, its "
                 "annotations and its tags are not touched.",
                 "Remove from folder", {}, {});
         },
         "Remove from folder",
         "Removing this paper from the folder \"Reading\" deletes its annotated bibliography "
         "written here (Summarize, Assess and Reflect). The paper itself, its annotations and its "
         "tags are not touched.",
         "Remove from folder", theme::dialogs::destructive, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        c.open();
        // The dialog is settled before its parts are read or grabbed.
        settle();
        ConfirmDialog* dialog = confirmation();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->card_width(), 420);
        EXPECT_EQ(title(), c.title);
        EXPECT_EQ(body(), QStringList{c.body});
        EXPECT_EQ(dialog->confirm_button()->text(), c.label);
        EXPECT_EQ(dialog->cancel_button()->text(), "Cancel");
        EXPECT_EQ(dialog->cancel_button()->objectName(), "cancel-delete");
        EXPECT_EQ(dialog->storage_box() != nullptr, c.storage_box);
        EXPECT_EQ(part<QLabel>("warning-icon") != nullptr, c.warning);
        // The confirm button's colour beside its label, and the body in its grey.
        const QImage picture = dialog->grab().toImage();
        QPushButton* confirm = dialog->confirm_button();
        // The point 4 px in from the button's left edge at half its height is inside the button's
        // fill and left of its label. That makes it a clean sample of the button colour.
        const QPoint beside = confirm->mapTo(dialog, QPoint(4, confirm->height() / 2));
        EXPECT_EQ(picture.pixelColor(beside), QColor(c.colour));
        auto* text = dialog->findChild<Paragraph*>("dialog-text");
        const QRect text_area(text->mapTo(dialog, QPoint()), text->size());
        // The body area's ink, measured against the background colour, should be the body text
        // colour.
        EXPECT_EQ(test_support::ink(picture, text_area, QColor(theme::background)),
                  QColor(theme::body_text));
        // Each dialog is rejected before the next one opens, so top() always finds the case's own
        // dialog, and none are left open at the end.
        dialog->reject();
        settle();
    }
    EXPECT_EQ(open_count(), 0u);
}

TEST_F(Confirmations, ConfirmRunsTheActionThenTheCloseOnceAndCancelOnlyTheClose) {
    dcd::open_confirm_dialog(window_.get(), "Wipe and import?", "Body", "Replace", true, nullptr,
                             confirm_noting(), noting("close"));
    QTest::mouseClick(confirmation()->confirm_button(), Qt::LeftButton);
    EXPECT_EQ(calls_, (std::vector<std::string>{"confirm", "close"}));
    // The confirm action is handed the window the dialog was opened over.
    EXPECT_EQ(confirm_window_, window_.get());
    // Confirming closes the dialog as well as running both callbacks.
    EXPECT_EQ(open_count(), 0u);

    // "Cancel", and Escape from the card or from a focused button, run only the close.
    for (int way = 0; way < 3; ++way) {
        calls_.clear();
        dcd::open_delete_confirm_dialog(window_.get(), 1, "folder", nullptr, noting("confirm"),
                                        noting("close"));
        ConfirmDialog* dialog = confirmation();
        ASSERT_NE(dialog, nullptr);
        // way 0 clicks Cancel. way 1 presses Escape while the card holds the focus. way 2 first
        // moves the focus to the confirm button and then presses Escape. Every one of them must
        // run the close callback alone.
        if (way == 0) {
            QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
        } else {
            if (way == 2) {
                dialog->confirm_button()->setFocus();
            }
            press(Qt::Key_Escape);
        }
        EXPECT_EQ(calls_, std::vector<std::string>{"close"}) << way;
        EXPECT_EQ(open_count(), 0u) << way;
    }
}

TEST_F(Confirmations, EnterNeitherConfirmsNorCloses) {
    dcd::open_remove_confirm_dialog(window_.get(), 2, "resource", false, 0, noting("confirm"),
                                    noting("close"));
    ConfirmDialog* dialog = confirmation();
    // The card holds the focus: no button is pressed by Enter unseen.
    EXPECT_EQ(QApplication::focusWidget(), dialog);
    press(Qt::Key_Return);
    press(Qt::Key_Enter);
    // Neither Return nor Enter ran a callback, and the dialog stays on top and visible.
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(top(), dialog);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(Confirmations, TheStorageBoxWritesTheCallersCellWhicheverWayTheDialogEnds) {
    auto flag = std::make_shared<bool>(false);
    bool seen_in_confirm = false;
    dcd::open_resource_delete_confirm_dialog(
        window_.get(), 3, flag, [&] { seen_in_confirm = *flag; }, noting("close"));
    QCheckBox* box = confirmation()->storage_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "delete-from-storage");
    EXPECT_EQ(box->text(), "Also delete from storage");
    EXPECT_FALSE(box->isChecked());
    box->click();
    // Ticking the box writes the shared cell at once, before the dialog ends.
    EXPECT_TRUE(*flag);
    QTest::mouseClick(confirmation()->cancel_button(), Qt::LeftButton);
    // Cancelling keeps the value the box wrote; the action never ran.
    EXPECT_TRUE(*flag);
    EXPECT_EQ(calls_, std::vector<std::string>{"close"});
    EXPECT_FALSE(seen_in_confirm);

    // Opened again on a cell that holds true, the box starts ticked and the action reads it.
    dcd::open_resource_delete_confirm_dialog(window_.get(), 3, flag,
                                             [&] { seen_in_confirm = *flag; }, {});
    // The box starts from the cell's current value, true here.
    EXPECT_TRUE(confirmation()->storage_box()->isChecked());
    QTest::mouseClick(confirmation()->confirm_button(), Qt::LeftButton);
    EXPECT_TRUE(seen_in_confirm);
    settle();
    // Closed, the dialog holds no share of the cell any more.
    EXPECT_EQ(flag.use_count(), 1);
}

TEST_F(Confirmations, ADialogOpenedByACallbackStaysOpen) {
    // From the action, from the close of a confirmation, and from the close of a cancel: the new
    // dialog is on top once the asking one has closed itself.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        const auto open_next = [this] {
            dcd::open_info_dialog(window_.get(), "Next", {"Opened from a callback."});
        };
        dcd::open_confirm_dialog(
            window_.get(), "First", "Body", "Go", false, nullptr,
            [&](QWidget*) {
                if (way == 0) {
                    open_next();
                }
            },
            [&] {
                if (way != 0) {
                    open_next();
                }
            });
        // QPointer turns null once the first dialog is deleted, which the check after settle()
        // relies on.
        QPointer<ConfirmDialog> first = confirmation();
        QTest::mouseClick(way == 2 ? first->cancel_button() : first->confirm_button(),
                          Qt::LeftButton);
        settle();
        EXPECT_EQ(first, nullptr);
        // Exactly one dialog is left: the info dialog opened by the callback. The asking dialog's
        // own closing did not take it down.
        ASSERT_EQ(open_count(), 1u);
        EXPECT_EQ(top()->objectName(), "info-dialog");
        EXPECT_EQ(title(), "Next");
        // The survivor has the keyboard: Escape closes it.
        press(Qt::Key_Escape);
        EXPECT_EQ(open_count(), 0u);
    }
}

TEST_F(Confirmations, AConfirmationIsConfirmedAtMostOnce) {
    int confirmed = 0;
    int closed = 0;
    dcd::open_delete_confirm_dialog(
        window_.get(), 1, "column", nullptr,
        [&] {
            ++confirmed;
            // A second press while the action still runs (a nested loop, a double click).
            confirmation()->confirm_button()->click();
            confirmation()->cancel();
        },
        [&] { ++closed; });
    ConfirmDialog* dialog = confirmation();
    dialog->confirm_button()->click();
    dialog->confirm_button()->click();
    dialog->cancel();
    // Two more confirm clicks and a cancel from outside add nothing: one confirm and one close in
    // all.
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(closed, 1);

    // Closed by other means (all of the window's dialogs at once), it runs neither.
    dcd::open_delete_confirm_dialog(window_.get(), 1, "column", nullptr, noting("confirm"),
                                    noting("close"));
    // close_all removes the dialog without going through confirm or cancel, so neither callback
    // runs.
    components::dialog_layer::close_all(window_.get());
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(open_count(), 0u);
}

TEST_F(Confirmations, InformationShowsTheLeadAndADottedRowForEachFurtherParagraph) {
    struct Case {
        QStringList paragraphs;
        QString lead;
        QStringList rows;
    };
    // An empty list gives an empty lead and no rows. One paragraph is only the lead. With more
    // than one, each paragraph after the first gets its own info-row.
    const Case cases[] = {
        {{}, "", {}},
        {{"Only the lead."}, "Only the lead.", {}},
        {{"This reference lacks:", "Authors", "Publication date"},
         "This reference lacks:",
         {"Authors", "Publication date"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paragraphs.join('|').toStdString());
        dcd::open_info_dialog(window_.get(), "Citation is missing information", c.paragraphs);
        settle();
        EXPECT_EQ(top()->objectName(), "info-dialog");
        EXPECT_EQ(title(), "Citation is missing information");
        EXPECT_EQ(part<Paragraph>("info-lead")->text(), c.lead);
        QStringList rows;
        for (auto* text : top()->findChildren<Paragraph*>("info-text")) {
            rows << text->text();
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(top()->findChildren<QWidget*>("info-row").size(), c.rows.size());
        // Enter leaves it open; "Got it" closes it.
        press(Qt::Key_Return);
        ASSERT_EQ(open_count(), 1u);
        auto* got_it = part<QPushButton>("info-got-it");
        EXPECT_EQ(got_it->text(), "Got it");
        QTest::mouseClick(got_it, Qt::LeftButton);
        EXPECT_EQ(open_count(), 0u);
    }
    dcd::open_info_dialog(window_.get(), "Escape", {"closes it too."});
    press(Qt::Key_Escape);
    EXPECT_EQ(open_count(), 0u);
}

TEST_F(Confirmations, ExtractHelpClosesEveryDialogAndSheetBeforeShowingTheSettings) {
    std::vector<size_t> open_at_route;
    // The route records how many dialogs are open at the moment it runs. It captures a local by
    // reference, which is why the route is reset at the end of the test.
    dcd::set_extensions_route([&] { open_at_route.push_back(open_count()); });
    // A side sheet (the metadata sheet that asked) and a dialog under the help.
    auto* sheet =
        new components::dialog_layer::Dialog(440, components::dialog_layer::Placement::Sheet);
    // The sheet and the info dialog below give the help something to close when it goes to the
    // settings.
    sheet->open_over(window_.get());
    dcd::open_info_dialog(window_.get(), "Under", {});
    dcd::open_extract_help_dialog(window_.get());
    ASSERT_EQ(open_count(), 3u);
    EXPECT_EQ(title(), "Extract from PDF");
    EXPECT_EQ(body(),
              QStringList{"The pickaxe icon extracts the various metadata from the given PDF "
                          "using GROBID. If you are seeing this, GROBID is either not installed "
                          "or turned off on your system. Go to the Extensions settings to "
                          "activate GROBID."});
    press(Qt::Key_Return);
    // Return is ignored here too, so all three layers stay open.
    EXPECT_EQ(open_count(), 3u);

    // "I Understand" closes the help alone.
    QTest::mouseClick(part<QPushButton>("extract-help-understand"), Qt::LeftButton);
    // "I Understand" removes only the help. The sheet and the dialog under it stay, and the route
    // is not called.
    EXPECT_EQ(open_count(), 2u);
    EXPECT_TRUE(open_at_route.empty());

    dcd::open_extract_help_dialog(window_.get());
    QTest::mouseClick(part<QPushButton>("extract-help-settings"), Qt::LeftButton);
    // {0} shows that the settings button closed all three layers, the sheet included, before the
    // route ran.
    EXPECT_EQ(open_at_route, std::vector<size_t>{0});
    EXPECT_EQ(open_count(), 0u);
    dcd::set_extensions_route({});
}

TEST_F(Confirmations, PicturesAtTheWindowsUsualAndSmallestSizes) {
    const std::vector<std::pair<const char*, std::function<void()>>> dialogs = {
        {"confirm-delete",
         [&] {
             dcd::open_resource_delete_confirm_dialog(window_.get(), 2,
                                                      std::make_shared<bool>(true), {}, {});
         }},
        {"confirm-replace",
         [&] {
             dcd::open_confirm_dialog(
                 window_.get(), "Fetch metadata from this DOI?",
                 "This form's fields will be replaced with what the registries return for this "
                 "DOI. Your current entries in the replaced fields will be lost.",
                 "Fetch and replace", false, nullptr, {}, {});
         }},
        {"confirm-bibliography",
         [&] {
             dcd::open_bibliography_warning_dialog(
                 window_.get(), "Remove from library",
                 "Removing this paper from the library deletes its annotated bibliography written "
                 "here (Summarize, Assess and Reflect). The paper itself, its annotations and its "
                 "tags are not touched.",
                 "Remove from library", {}, {});
         }},
        {"confirm-info",
         [&] {
             dcd::open_info_dialog(window_.get(), "Citation is missing information",
                                   {"APA needs these for a complete reference:", "Authors",
                                    "Publication date", "Container title"});
         }},
        {"confirm-extract-help", [&] { dcd::open_extract_help_dialog(window_.get()); }},
    };
    for (const auto& [name, open] : dialogs) {
        open();
        // The dialog is opened once and pictured at both sizes. The card must stay inside the
        // window at each.
        for (const QSize size : {QSize(900, 600), QSize(544, 340)}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(size.width()));
            const QImage picture = test_support::screenshot(*window_, size, name);
            const QRect card = top()->backdrop()->card_rect();
            EXPECT_TRUE(window_->rect().contains(card));
            // The card is 420 px wide unless the window leaves less than 32 px beside it. Both
            // sizes here are wide enough: 900 - 32 = 868 and 544 - 32 = 512 are both over 420, so
            // the card is 420 at each, and the formula only narrows it in windows under 452 px.
            EXPECT_EQ(card.width(), std::min(420, size.width() - 32));
            // The title's ink is the title colour.
            auto* title_line = part<TextLine>("dialog-title");
            const QRect title_area(title_line->mapTo(window_.get(), QPoint()), title_line->size());
            // The title's colour is checked only when the whole title line falls inside the card.
            if (card.contains(title_area)) {
                EXPECT_EQ(test_support::ink(picture, title_area, QColor(theme::background)),
                          QColor(theme::dialogs::title));
            }
        }
        // Each dialog is closed and settled before the next one opens, so top() finds the new one.
        components::dialog_layer::close_all(window_.get());
        settle();
    }
}
