// The tag picker: its list rules apart from any widget, then the dialog over a window with a
// real library's tags, which it reads and never writes.

#include "ui/components/add_tags_dialog.h"

#include "db/db.h"
#include "dialog_host.h"
#include "screenshots.h"
#include "state/tags/queries.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/labels.h"
#include "ui/components/tag_row.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using components::add_tags_dialog::AddTagsDialog;
using components::add_tags_dialog::AddTagsState;
using components::add_tags_dialog::AddTagsSubject;
using components::add_tags_dialog::cap;
using components::add_tags_dialog::open_add_tags_dialog;
using components::add_tags_dialog::push_unique;
using components::tag_row::Chip;
using Tags = std::vector<std::string>;

namespace {

// Takes the state by value, so every case starts from the same unchanged `fresh` state and gets
// back a copy with only the search set.
AddTagsState typed(AddTagsState state, const std::string& search) {
    state.set_search(search);
    return state;
}

} // namespace

// "ml" is dropped as an ASCII case variant of "ML". "Ml " stays because its trailing space is kept
// and compared. "ÉTUDE" is dropped because folding only its ASCII letters turns it into "Étude",
// which is already listed.
TEST(TagText, PushUniqueIgnoresOnlyAsciiCaseAndCapCountsCharacters) {
    Tags list;
    for (const char* tag : {"ML", "ml", "Ml ", "Étude", "étude", "ÉTUDE"}) {
        push_unique(list, tag);
    }
    // "Étude" and "étude" differ in a letter beyond ASCII: both stay.
    EXPECT_EQ(list, (Tags{"ML", "Ml ", "Étude", "étude"}));

    // Thirty-two characters is the limit and is kept whole. Forty is cut to thirty-two with an
    // ellipsis added.
    EXPECT_EQ(cap(std::string(32, 'a')), std::string(32, 'a'));
    EXPECT_EQ(cap(std::string(40, 'a')), std::string(32, 'a') + "…");
    // Thirty-three two-byte letters: cut after the 32nd letter, never inside one.
    std::string accents;
    // Each "é" is two bytes, so 33 of them make 66 bytes. The cap keeps 32 letters, which is 64
    // bytes, and appends the ellipsis.
    for (int i = 0; i < 33; ++i) {
        accents += "é";
    }
    EXPECT_EQ(cap(accents), accents.substr(0, 64) + "…");
    EXPECT_EQ(cap(""), "");
}

// Filtering is by substring on lower case. "bio" is inside "biology", "biomed" and "microbiome",
// but not "chemistry" or "ml". "zzz" matches nothing, so only the offer remains.
TEST(TagPickerRules, TheSearchNarrowsTheListAndOffersANewTag) {
    const AddTagsState fresh({"Biology", "BIOMED", "chemistry", "microbiome", "ML"}, {});
    struct Case {
        const char* search;
        Tags visible;
        std::optional<std::string> candidate;
    };
    const Case cases[] = {
        // Empty and spaces only: every tag, nothing to make.
        {"", {"Biology", "BIOMED", "chemistry", "microbiome", "ML"}, std::nullopt},
        {"   \t", {"Biology", "BIOMED", "chemistry", "microbiome", "ML"}, std::nullopt},
        // Filtered in lower case; offered as typed, without the spaces.
        {"  Bio ", {"Biology", "BIOMED", "microbiome"}, "Bio"},
        // An ASCII case variant of a listed tag is that tag.
        {"ml", {"ML"}, std::nullopt},
        {"mL", {"ML"}, std::nullopt},
        {"biology", {"Biology"}, std::nullopt},
        {"zzz", {}, "zzz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        // Each case copies `fresh`, so one search never leaks into the next case.
        const AddTagsState state = typed(fresh, c.search);
        EXPECT_EQ(state.visible(), c.visible);
        EXPECT_EQ(state.candidate(), c.candidate);
    }
}

// Filtering lowers non-ASCII letters too, but sameness with a listed tag folds only ASCII. So
// "élan" finds "Élan" and still counts as a new name.
TEST(TagPickerRules, NonAsciiLettersAreComparedExactlyButFoundByTheirLowerCase) {
    const AddTagsState fresh({"Élan", "Ökologie"}, {});
    // Typed exactly, the listed tag is found rather than offered again.
    EXPECT_EQ(typed(fresh, "Élan").candidate(), std::nullopt);
    // A variant in the case of a non-ASCII letter is listed and still offered as new.
    const AddTagsState variant = typed(fresh, "élan");
    EXPECT_EQ(variant.visible(), Tags{"Élan"});
    EXPECT_EQ(variant.candidate(), "élan");
    EXPECT_EQ(typed(fresh, "öKOLOGIE").visible(), Tags{"Ökologie"});
    EXPECT_EQ(typed(fresh, "öKOLOGIE").candidate(), "öKOLOGIE");

    // Enter on the exact text toggles the listed tag.
    AddTagsState state = typed(fresh, "Élan");
    // `fresh` selected nothing, so toggling "Élan" selects it. `added()` stays empty because no
    // new tag was made, only a listed one chosen.
    EXPECT_EQ(state.on_enter(), AddTagsState::Enter::Handled);
    EXPECT_TRUE(state.is_selected("Élan"));
    EXPECT_EQ(state.search(), "");
    EXPECT_TRUE(state.added().empty());
}

// "VISION" folds to the listed "Vision", so only the library's spelling is shown. "Robotics" is
// unknown to the library and joins the list, sorted between "Deep learning" and "Vision".
TEST(TagPickerRules, NamesDifferingInAsciiCaseAreListedOnceInTheLibrarysForm) {
    // The item's own tags join the list; one in another ASCII case shows as the library has it.
    const AddTagsState state({"Deep learning", "Vision"}, {"VISION", "Robotics"});
    EXPECT_EQ(state.visible(), (Tags{"Deep learning", "Robotics", "Vision"}));
    // The confirmed list keeps the item's own spelling, "VISION", not the displayed one.
    EXPECT_EQ(state.confirmed_tags(), (Tags{"VISION", "Robotics"}));
}

// The library holds "ML" and "Machine learning", and the item already has "ML", so "ML" starts
// selected.
TEST(TagPickerRules, EnterMakesFindsOrConfirms) {
    AddTagsState state({"ML", "Machine learning"}, {"ML"});
    // "  Deep Learning  ": made as typed, chosen, the search cleared and the list whole again.
    state.set_search("  Deep Learning  ");
    EXPECT_EQ(state.candidate(), "Deep Learning");
    EXPECT_EQ(state.on_enter(), AddTagsState::Enter::Handled);
    EXPECT_TRUE(state.is_selected("Deep Learning"));
    EXPECT_FALSE(state.is_initial("Deep Learning"));
    EXPECT_EQ(state.search(), "");
    // The list sorts by lower case: "deep learning" < "machine learning" < "ml", because 'a' sorts
    // before 'l' at the second letter.
    EXPECT_EQ(state.visible(), (Tags{"Deep Learning", "Machine learning", "ML"}));

    // "ml" is the listed "ML": Enter toggles it and clears the search.
    state.set_search("ml");
    EXPECT_EQ(state.candidate(), std::nullopt);
    EXPECT_EQ(state.on_enter(), AddTagsState::Enter::Handled);
    // "ML" was selected from the item, so this toggle unselects it.
    EXPECT_FALSE(state.is_selected("ML"));
    EXPECT_EQ(state.search(), "");

    // "learn" lists "Machine learning" yet is made as a tag of its own.
    state.set_search("learn");
    // "learn" occurs inside both listed names, yet equals neither, so it is still offered as a
    // tag.
    EXPECT_EQ(state.visible(), (Tags{"Deep Learning", "Machine learning"}));
    EXPECT_EQ(state.candidate(), "learn");
    state.on_enter();
    EXPECT_TRUE(state.is_selected("learn"));
    EXPECT_FALSE(state.is_selected("Machine learning"));

    // An empty search, or one of spaces, confirms.
    EXPECT_EQ(state.on_enter(), AddTagsState::Enter::Confirm);
    state.set_search("   ");
    EXPECT_EQ(state.on_enter(), AddTagsState::Enter::Confirm);
    // "ML" is no longer chosen. Only the two new tags remain, in the order they were made.
    EXPECT_EQ(state.confirmed_tags(), (Tags{"Deep Learning", "learn"}));
}

// A made tag exists only while chosen. Toggling it off removes it from both `visible()` and
// `added()`.
TEST(TagPickerRules, UnchoosingANewTagDropsItAndALibraryTagStays) {
    AddTagsState state({"Vision"}, {});
    state.set_search("Robotics");
    state.add_query_as_tag();
    EXPECT_EQ(state.visible(), (Tags{"Robotics", "Vision"}));
    state.toggle("Robotics");
    EXPECT_EQ(state.visible(), Tags{"Vision"});
    EXPECT_TRUE(state.added().empty());
    // Typed again, it is offered again.
    state.set_search("Robotics");
    EXPECT_EQ(state.candidate(), "Robotics");

    state.set_search("");
    // A library tag toggled on then off is only unselected; it never leaves the list.
    state.toggle("Vision");
    state.toggle("Vision");
    EXPECT_FALSE(state.is_selected("Vision"));
    EXPECT_EQ(state.visible(), Tags{"Vision"});
}

TEST(TagPickerRules, TheConfirmedListKeepsTheItemsOrderThenNewThenTheRestAlphabetically) {
    {
        // Opened and confirmed unchanged: the item's tags in their order, a repeat once.
        const AddTagsState state({"alpha", "beta"}, {"beta", "alpha", "BETA"});
        EXPECT_EQ(state.confirmed_tags(), (Tags{"beta", "alpha"}));
    }
    {
        // The item's "gamma" comes first, then the new "zeta", then the other chosen tags by lower
        // case: "alpha" before "beta".
        AddTagsState state({"Alpha", "beta", "gamma"}, {"gamma"});
        state.toggle("beta");
        state.toggle("Alpha");
        state.set_search("zeta");
        state.add_query_as_tag();
        EXPECT_EQ(state.confirmed_tags(), (Tags{"gamma", "zeta", "Alpha", "beta"}));
    }
    {
        // "alpha" is unchosen and drops out. The item's remaining "Zeta" leads, then the new
        // "Review", then "beta" and "Gamma", compared as "beta" < "gamma".
        AddTagsState state({"alpha", "beta", "Gamma", "Zeta"}, {"Zeta", "alpha"});
        state.toggle("alpha");
        state.set_search("Review");
        state.add_query_as_tag();
        state.toggle("beta");
        state.toggle("Gamma");
        EXPECT_EQ(state.confirmed_tags(), (Tags{"Zeta", "Review", "beta", "Gamma"}));
    }
    {
        // Unchosen and chosen again, a tag the item had keeps its place.
        AddTagsState state({"a", "b", "c"}, {"c", "a", "b"});
        state.toggle("a");
        state.toggle("a");
        EXPECT_EQ(state.confirmed_tags(), (Tags{"c", "a", "b"}));
    }
    {
        // Two chosen names equal ignoring ASCII case: the first in the order above wins.
        AddTagsState state({"ml"}, {"ML"});
        state.toggle("ml");
        EXPECT_EQ(state.confirmed_tags(), Tags{"ML"});
    }
}

namespace {

// Adds six named tags, with ids "t0" to "t5", after the base setup. Every test in this fixture
// therefore sees the same library vocabulary.
class TagPicker : public test_support::DialogHost {
protected:
    void SetUp() override {
        DialogHost::SetUp();
        auto conn = db::lock();
        int id = 0;
        for (const char* name : {"Ethics", "Machine learning", "ML", "NLP", "Vision", "Élan"}) {
            conn->execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", "t" + std::to_string(id++),
                          std::string(name));
        }
    }

    // Each confirmation appends its list to `confirmed_`. After settling, the dialog is expected
    // on top of the host's stack; a failed cast records a failure and returns null.
    AddTagsDialog* open(AddTagsSubject subject) {
        open_add_tags_dialog(window_.get(), std::move(subject),
                             [this](const Tags& tags) { confirmed_.push_back(tags); });
        settle();
        auto* dialog = qobject_cast<AddTagsDialog*>(top());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    // Clears before typing, so each call replaces the search rather than extending it. Passing ""
    // therefore just empties it. Keys are sent one by one, as a user would type them.
    static void type(AddTagsDialog* dialog, const char* text) {
        dialog->search_input()->setFocus();
        dialog->search_input()->clear();
        QTest::keyClicks(dialog->search_input(), QString::fromUtf8(text));
    }
    // Matches the exact label among chips visible in the dialog. It returns null when the filter
    // hides the tag or no chip carries it.
    static Chip* chip(AddTagsDialog* dialog, const std::string& tag) {
        for (auto* shown : dialog->list()->findChildren<Chip*>()) {
            if (shown->isVisibleTo(dialog) && shown->label() == QString::fromStdString(tag)) {
                return shown;
            }
        }
        return nullptr;
    }
    // Looks chips up by object name "tag-0", "tag-1" and so on, for as many as the state lists. A
    // "?" marks a missing widget, so widget order is checked against the state's order.
    static QStringList shown_chips(AddTagsDialog* dialog) {
        QStringList labels;
        for (size_t i = 0; i < dialog->state().visible().size(); ++i) {
            auto* shown = dialog->list()->findChild<Chip*>(QString("tag-%1").arg(i));
            labels << (shown != nullptr ? shown->label() : QString("?"));
        }
        return labels;
    }
    // Yields -1 when the count query returns no value.
    static int64_t tag_rows() {
        return db::lock()->query_int64("SELECT COUNT(*) FROM tags").value_or(-1);
    }

    // One entry per call of the confirm callback.
    std::vector<Tags> confirmed_;
};

} // namespace

// The item arrives with "Vision" and "NLP", so both start chosen.
TEST_F(TagPicker, ListsTheLibrarysTagsInTheirColoursAndReturnsTheChoiceWithoutWriting) {
    AddTagsDialog* dialog =
        open({"A study of attention", "Ada Lovelace, Alan Turing", {"Vision", "NLP"}});
    EXPECT_EQ(dialog->card_width(), 480);
    EXPECT_EQ(QApplication::focusWidget(), dialog->search_input());
    EXPECT_EQ(dialog->search_input()->placeholderText(), "Search tags…");
    // By their lower case, byte for byte: "é" after every ASCII letter.
    EXPECT_EQ(shown_chips(dialog),
              (QStringList{"Ethics", "Machine learning", "ML", "NLP", "Vision", "Élan"}));
    // The search is empty, so there is nothing to create.
    EXPECT_FALSE(dialog->create_button()->isEnabled());
    EXPECT_EQ(dialog->subject_title()->text(), "A study of attention");
    EXPECT_EQ(dialog->subject_detail()->text(), "Ada Lovelace, Alan Turing");
    EXPECT_TRUE(dialog->subject_detail()->isVisibleTo(dialog));

    // Existing in the accent, new in the light accent, the rest grey.
    chip(dialog, "Ethics")->click();
    EXPECT_EQ(QColor(chip(dialog, "Vision")->look().background), QColor(theme::chips::chosen));
    EXPECT_EQ(QColor(chip(dialog, "Ethics")->look().background), QColor(theme::chips::added));
    EXPECT_EQ(QColor(chip(dialog, "ML")->look().background), QColor(theme::chips::background));

    // The row count is taken before creating "Robotics", to show that confirming writes no tag
    // row.
    const int64_t before = tag_rows();
    type(dialog, "  Robotics ");
    EXPECT_TRUE(dialog->create_button()->isEnabled());
    EXPECT_EQ(dialog->hint()->text(), "No matching tags. Click + to add it.");
    EXPECT_TRUE(dialog->hint()->isVisibleTo(dialog));
    QTest::mouseClick(dialog->create_button(), Qt::LeftButton);
    EXPECT_EQ(dialog->search_input()->text(), "");
    // The created tag is chosen at once and takes the added colour.
    EXPECT_EQ(QColor(chip(dialog, "Robotics")->look().background), QColor(theme::chips::added));

    QTest::mouseClick(dialog->confirm_button(), Qt::LeftButton);
    ASSERT_EQ(confirmed_.size(), 1u);
    // The item's order ("Vision", "NLP") comes first, then the new "Robotics", then the chosen
    // rest ("Ethics").
    EXPECT_EQ(confirmed_[0], (Tags{"Vision", "NLP", "Robotics", "Ethics"}));
    EXPECT_EQ(open_count(), 0u);
    // "Robotics" was handed back but never inserted into the tags table.
    EXPECT_EQ(tag_rows(), before);
}

TEST_F(TagPicker, EnterInTheSearchMakesTogglesOrConfirms) {
    AddTagsDialog* dialog = open({"Paper", "", {}});
    // "ml" matches "ML" by case only, so Enter toggles it instead of making a new tag.
    type(dialog, "ml");
    EXPECT_EQ(shown_chips(dialog), (QStringList{"ML"}));
    QTest::keyClick(dialog->search_input(), Qt::Key_Return);
    EXPECT_TRUE(dialog->state().is_selected("ML"));
    EXPECT_EQ(dialog->search_input()->text(), "");
    // A toggling Enter leaves the dialog open.
    EXPECT_EQ(open_count(), 1u);

    type(dialog, "Deep Learning");
    // The keypad Enter key with Control held still makes the tag and does not confirm, since
    // `confirmed_` stays empty.
    QTest::keyClick(dialog->search_input(), Qt::Key_Enter, Qt::ControlModifier);
    EXPECT_TRUE(dialog->state().is_selected("Deep Learning"));
    EXPECT_TRUE(confirmed_.empty());

    // Spaces only count as empty: Enter confirms, once.
    type(dialog, "   ");
    QTest::keyClick(dialog->search_input(), Qt::Key_Return);
    ASSERT_EQ(confirmed_.size(), 1u);
    // The item had no tags, so the new "Deep Learning" comes first, then "ML" among the rest.
    EXPECT_EQ(confirmed_[0], (Tags{"Deep Learning", "ML"}));
    EXPECT_EQ(open_count(), 0u);
}

TEST_F(TagPicker, CancelAndEscapeHandNothingBack) {
    // Round 0 closes the dialog with the Cancel button, round 1 with Escape in the search. A fresh
    // dialog is opened each round, and the "Vision" choice is dropped both times.
    for (int way = 0; way < 2; ++way) {
        AddTagsDialog* dialog = open({"Paper", "", {"NLP"}});
        chip(dialog, "Vision")->click();
        if (way == 0) {
            QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton);
        } else {
            QTest::keyClick(dialog->search_input(), Qt::Key_Escape);
        }
        EXPECT_EQ(open_count(), 0u) << way;
    }
    EXPECT_TRUE(confirmed_.empty());
}

// The search "vis" is never made into a tag. The confirmed list holds only the item's "NLP" and
// the clicked "Vision".
TEST_F(TagPicker, APressOutsideTheSearchTakesItsFocusAndEnterThenConfirms) {
    AddTagsDialog* dialog = open({"Paper", "", {"NLP"}});
    type(dialog, "vis");
    QTest::mouseClick(chip(dialog, "Vision"), Qt::LeftButton);
    EXPECT_FALSE(dialog->search_input()->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), dialog);
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_EQ(confirmed_.size(), 1u);
    EXPECT_EQ(confirmed_[0], (Tags{"NLP", "Vision"}));
}

// The callback opens an info dialog and then calls `confirm()` again on the picker, if one is
// still found, while the first confirmation is still running.
TEST_F(TagPicker, ACallbackThatOpensADialogKeepsItAndConfirmingTwiceCallsOnce) {
    int calls = 0;
    open_add_tags_dialog(window_.get(), {"Paper", "", {}}, [&](const Tags&) {
        ++calls;
        components::delete_confirm_dialog::open_info_dialog(window_.get(), "Saved", {});
        // A second press while the callback runs.
        if (auto* picker = window_->findChild<AddTagsDialog*>()) {
            picker->confirm();
        }
    });
    auto* picker = qobject_cast<AddTagsDialog*>(top());
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->confirm_button(), Qt::LeftButton);
    settle();
    // The nested `confirm()` does not reach the callback a second time.
    EXPECT_EQ(calls, 1);
    // The picker's closing leaves the info dialog opened by the callback as the single open
    // dialog.
    ASSERT_EQ(open_count(), 1u);
    EXPECT_EQ(top()->objectName(), "info-dialog");
}

TEST_F(TagPicker, AnUnreadableVocabularyStillShowsTheItemsOwnTags) {
    // Renaming the table makes the name query fail. It then returns an empty list and logs under
    // "[tags.names]".
    db::lock()->execute_batch("ALTER TABLE tags RENAME TO tags_away;");
    ASSERT_TRUE(state::tags::queries::list_tag_names().empty());
    EXPECT_NE(errors_log().find("[tags.names]"), std::string::npos);

    // No tags at all: the hint, until something is typed.
    AddTagsDialog* bare = open({"Paper", "", {}});
    // With no library tags and no item tags, the list is hidden and only the hint shows.
    EXPECT_FALSE(bare->list()->isVisibleTo(bare));
    EXPECT_EQ(bare->hint()->text(), "Type to create a tag");
    type(bare, "x");
    EXPECT_EQ(bare->hint()->text(), "No matching tags. Click + to add it.");
    // Closes the bare dialog so the next `open` finds the new one on top.
    bare->reject();

    // The item's tags are listed, chosen, and handed back in their order.
    AddTagsDialog* dialog = open({"Paper", "", {"Zeta", "alpha"}});
    // Shown sorted by lower case ("alpha" < "zeta") while still chosen as the item's tags.
    EXPECT_EQ(shown_chips(dialog), (QStringList{"alpha", "Zeta"}));
    EXPECT_TRUE(dialog->state().is_selected("Zeta"));
    // Typing one of them finds it rather than offering it.
    type(dialog, "zeta");
    // "zeta" folds to the listed "Zeta" by ASCII case, so nothing is offered.
    EXPECT_FALSE(dialog->create_button()->isEnabled());
    dialog->search_input()->clear();
    QTest::mouseClick(dialog->confirm_button(), Qt::LeftButton);
    ASSERT_EQ(confirmed_.size(), 1u);
    // Handed back in the item's order, not the display order.
    EXPECT_EQ(confirmed_[0], (Tags{"Zeta", "alpha"}));
    // Restores the table's name.
    db::lock()->execute_batch("ALTER TABLE tags_away RENAME TO tags;");
}

TEST_F(TagPicker, ALongSubjectIsCappedAndAnEmptyDetailLeavesNoLine) {
    const std::string title(40, 'T');
    AddTagsDialog* dialog = open({title, "", {}});
    // Forty characters become thirty-two plus U+2026.
    EXPECT_EQ(dialog->subject_title()->text(), QString(32, 'T') + QChar(0x2026));
    EXPECT_FALSE(dialog->subject_detail()->isVisibleTo(dialog));
    // The list's chips are never shortened, however long the tag.
    type(dialog, std::string(120, 'w').c_str());
    // Enter makes the 120-character tag, and a chip for it is added.
    QTest::keyClick(dialog->search_input(), Qt::Key_Return);
    settle();
    Chip* long_chip = chip(dialog, std::string(120, 'w'));
    ASSERT_NE(long_chip, nullptr);
    EXPECT_EQ(long_chip->label().size(), 120);
    // The full name is kept on the chip, and it carries a non-empty tooltip.
    EXPECT_FALSE(long_chip->toolTip().isEmpty());
}

TEST_F(TagPicker, PicturesAtTheWindowsUsualAndSmallestSizes) {
    for (const char* name : {"Attention", "Benchmarks", "Causal inference", "Datasets",
                             "Evaluation", "Fairness", "Graph neural networks", "Interpretability",
                             "Reinforcement learning", "機械学習", "مراجعة"}) {
        // Eleven more names get random 16-hex-digit ids, giving the list enough chips to fill the
        // card.
        db::lock()->execute("INSERT INTO tags (id, name) VALUES (lower(hex(randomblob(8))), ?1)",
                            std::string(name));
    }
    AddTagsDialog* dialog =
        open({"Attention Is All You Need: transformers for sequence modelling at scale",
              "Ashish Vaswani, Noam Shazeer, Niki Parmar, Jakob Uszkoreit, Llion Jones",
              {"NLP", "Attention"}});
    chip(dialog, "Datasets")->click();
    // At 900 wide the card is min(480, 868) = 480. At 544 it is min(480, 512), also 480.
    for (const QSize size : {QSize(900, 600), QSize(544, 340)}) {
        SCOPED_TRACE(size.width());
        const QImage picture = test_support::screenshot(*window_, size, "tag-picker");
        const QRect card = dialog->backdrop()->card_rect();
        EXPECT_EQ(card.width(), std::min(480, size.width() - 32));
        // However short the window, the list gives way and the buttons stay in sight.
        for (QWidget* button : {static_cast<QWidget*>(dialog->confirm_button()),
                                static_cast<QWidget*>(dialog->cancel_button()),
                                static_cast<QWidget*>(dialog->search_input())}) {
            // Maps each widget's top-left into window coordinates so it can be compared with the
            // card's rectangle.
            const QRect at(button->mapTo(window_.get(), QPoint()), button->size());
            EXPECT_TRUE(card.contains(at)) << button->objectName().toStdString();
        }
        // Chip colours are sampled only at the 600-high size. Each pixel is taken 2 by 10 inside a
        // chip's corner.
        if (size.height() >= 600) {
            const auto colour_of = [&](const char* tag) {
                Chip* shown = chip(dialog, tag);
                return picture.pixelColor(shown->mapTo(window_.get(), QPoint(2, 10)));
            };
            EXPECT_EQ(colour_of("NLP"), QColor(theme::chips::chosen));
            EXPECT_EQ(colour_of("Datasets"), QColor(theme::chips::added));
            EXPECT_EQ(colour_of("Vision"), QColor(theme::chips::background));
        }
    }
    // "robot" matches no listed name, so this picture shows the offer to create it.
    type(dialog, "robot");
    test_support::screenshot(*window_, QSize(900, 600), "tag-picker-new");
    type(dialog, "");
    dialog->reject();
    // Removing every tag lets the last picture show the dialog for a library with no tags.
    db::lock()->execute_batch("DELETE FROM tags;");
    open({"An item in an empty library", "", {}});
    test_support::screenshot(*window_, QSize(900, 600), "tag-picker-empty");
}
