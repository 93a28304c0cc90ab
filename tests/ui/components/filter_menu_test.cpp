// The filter model's rules, without a window: pools, matching rows, the date range and its
// undated rows, resets, and the 300 ms rules of the filter button and the flyout triggers.

#include "ui/components/annotation_filter/filter_menu.h"

#include "dates.h"
#include "manual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using components::annotation_filter::DateKind;
using components::annotation_filter::FilterMenu;
using components::annotation_filter::Pools;
using components::annotation_filter::Section;
using components::annotation_filter::TagLogic;
using test_support::day;
using Strings = std::vector<std::string>;

namespace {

// Builds the menu used for library rows: Types, Folders and Tags over the given pools, with both
// trailing flags true, unlike the annotation and paraphrase menus below, which pass false.
FilterMenu library_menu(const Pools& pools = {}) {
    return FilterMenu({Section::Types, Section::Folders, Section::Tags}, pools, true, true);
}

// One library row.
struct Row {
    // The defaults give a row that an empty menu passes: a Paper in Thesis, with no tags, no
    // publication date and a fixed upload day. Tests override single fields with designated
    // initializers.
    std::string kind = "Paper";
    std::optional<std::string> folder = "Thesis";
    Strings tags;
    std::optional<domain::Date> published;
    domain::Date uploaded = day(2025, 1, 10);
};

// Feeds every field of a Row to matches_paper, the check for library rows. The annotation and
// paraphrase tests call matches directly instead.
bool passes(const FilterMenu& menu, const Row& row) {
    return menu.matches_paper(row.kind, row.folder, row.tags, row.published, row.uploaded);
}

} // namespace

TEST(FilterPools, SortStablyByLowerCasedTextAndDropRepeatedTagsOnly) {
    const auto pools = components::annotation_filter::sorted_pools({
        {Section::Types, {"beta", "Alpha", "alpha"}},
        {Section::Tags, {"b", "a", "b"}},
        {Section::Folders, {"Thesis", "Archive", "Thesis"}},
        // A later pair for the same section wins.
        {Section::Papers, {"ignored"}},
        {Section::Papers, {"b", "A", "a", "Ärzte", "Zoo"}},
    });
    // Alpha and alpha are equal once lower-cased and keep their input order, both ahead of beta,
    // so the sort is stable.
    EXPECT_EQ(pools[static_cast<size_t>(Section::Types)], (Strings{"Alpha", "alpha", "beta"}));
    // Tags lose their second b, while Folders below keep both Thesis entries: only tags are
    // deduplicated.
    EXPECT_EQ(pools[static_cast<size_t>(Section::Tags)], (Strings{"a", "b"}));
    EXPECT_EQ(pools[static_cast<size_t>(Section::Folders)],
              (Strings{"Archive", "Thesis", "Thesis"}));
    // Byte-wise on UTF-8: "ä" sorts after every ASCII letter.
    EXPECT_EQ(pools[static_cast<size_t>(Section::Papers)],
              (Strings{"A", "a", "b", "Zoo", "Ärzte"}));

    // A section left out gets an empty pool.
    const auto partial = components::annotation_filter::sorted_pools({{Section::Tags, {"x"}}});
    EXPECT_TRUE(partial[static_cast<size_t>(Section::Types)].empty());
}

TEST(FilterPools, FlyoutSearchTrimsAndIgnoresCase) {
    const Strings pool{"Alpha", "Metals", "Zebra", "ÄLTERE", "plain"};
    struct Case {
        const char* query;
        Strings values;
    };
    // The query is trimmed of any whitespace, including a non-breaking space and a tab, and is
    // compared without case even beyond ASCII, so "älter" finds ÄLTERE. A query that is blank
    // after trimming returns the whole pool in order.
    const Case cases[] = {
        {" AL ", {"Alpha", "Metals"}},
        {"   ", {"Alpha", "Metals", "Zebra", "ÄLTERE", "plain"}},
        {"", {"Alpha", "Metals", "Zebra", "ÄLTERE", "plain"}},
        {"\u00a0al\t", {"Alpha", "Metals"}},
        {"älter", {"ÄLTERE"}},
        {"zzz", {}},
        // Spaces inside the query count.
        {"l p", {}},
    };
    for (const Case& c : cases) {
        // The query is printed in quotes so that surrounding whitespace shows in a failure
        // message.
        EXPECT_EQ(components::annotation_filter::matching_values(pool, c.query), c.values)
            << '"' << c.query << '"';
    }
}

TEST(FilterMenuModel, StartsEmptyAndPassesEveryRow) {
    // Pools passed at construction are sorted as sorted_pools does, so b, a comes back as a, b.
    FilterMenu menu = library_menu({{Section::Tags, {"b", "a"}}});
    EXPECT_FALSE(menu.is_active());
    EXPECT_FALSE(menu.popup_open());
    EXPECT_EQ(menu.tag_logic(), TagLogic::Or);
    EXPECT_EQ(menu.date_kind(), DateKind::Publication);
    EXPECT_EQ(menu.pool(Section::Tags), (Strings{"a", "b"}));
    EXPECT_TRUE(passes(menu, {}));
    EXPECT_TRUE(passes(menu, {.kind = "", .folder = std::nullopt}));
    // As the calls in this file use them, matches takes the type, the paper, the folder, the tags
    // and the date to filter on, in that order.
    EXPECT_TRUE(menu.matches("", "", std::nullopt, {}, day(1970, 1, 1)));
    // Tag logic and the date kind alone restrict nothing.
    menu.set_tag_logic(TagLogic::And);
    menu.set_date_kind(DateKind::Upload);
    EXPECT_FALSE(menu.is_active());
}

TEST(FilterMenuModel, DateBoundsAreInclusiveAndUndatedRowsFollowTheirFlag) {
    FilterMenu menu = library_menu();
    menu.date_from().set_picked(day(2024, 3, 5));
    menu.date_to().set_picked(day(2024, 3, 9));
    EXPECT_TRUE(menu.is_active());

    struct Case {
        std::optional<domain::Date> published;
        bool passes;
    };
    // Both ends are inclusive: days 5, 7 and 9 pass, while 4 and 10 fail. With include_undated
    // off, a row without a publication date fails.
    const Case cases[] = {
        {day(2024, 3, 5), true},   {day(2024, 3, 9), true}, {day(2024, 3, 4), false},
        {day(2024, 3, 10), false}, {day(2024, 3, 7), true}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        // The streamed day, or 0 for an undated row, identifies the failing case.
        EXPECT_EQ(passes(menu, {.published = c.published}), c.passes)
            << (c.published ? c.published->day : 0);
    }
    // Turning undated on admits only the rows with no date. A dated row outside the range still
    // fails.
    menu.set_include_undated(true);
    EXPECT_TRUE(menu.include_undated());
    EXPECT_TRUE(passes(menu, {.published = std::nullopt}));
    EXPECT_FALSE(passes(menu, {.published = day(2024, 3, 4)}));

    // A lower bound after the upper one lets no dated row through; undated rows still pass.
    menu.date_from().set_picked(day(2024, 4, 1));
    // From the first of April to the first of March is an empty range: no day lies both on or
    // after the lower bound and on or before the upper one.
    menu.date_to().set_picked(day(2024, 3, 1));
    for (const auto& published : {day(2024, 3, 1), day(2024, 3, 15), day(2024, 4, 1)}) {
        EXPECT_FALSE(passes(menu, {.published = published}));
    }
    EXPECT_TRUE(passes(menu, {.published = std::nullopt}));
    // matches has no optional date, so its date argument always faces the empty range and fails.
    EXPECT_FALSE(menu.matches("", "", std::nullopt, {}, day(2024, 3, 15)));
}

TEST(FilterMenuModel, UploadDatesTestTheAddedDayAndSwitchUndatedOff) {
    FilterMenu menu = library_menu();
    menu.date_from().set_picked(day(2025, 1, 1));
    menu.set_include_undated(true);
    ASSERT_TRUE(menu.include_undated());

    QSignalSpy changed(&menu, &FilterMenu::changed);
    // Switching to upload dates clears include_undated and disables it, because Row's upload day
    // is never missing. It also emits changed at least once.
    menu.set_date_kind(DateKind::Upload);
    EXPECT_FALSE(menu.include_undated());
    EXPECT_FALSE(menu.undated_enabled());
    EXPECT_GE(changed.count(), 1);
    // The checkbox is disabled now: setting it does nothing.
    menu.set_include_undated(true);
    EXPECT_FALSE(menu.include_undated());

    // The lower bound is inclusive on the upload day: the first passes and the day before fails,
    // even without a publication date.
    EXPECT_TRUE(passes(menu, {.published = std::nullopt, .uploaded = day(2025, 1, 1)}));
    EXPECT_FALSE(passes(menu, {.published = std::nullopt, .uploaded = day(2024, 12, 31)}));
    // The publication date plays no part.
    EXPECT_FALSE(passes(menu, {.published = day(2030, 1, 1), .uploaded = day(2024, 1, 1)}));
}

TEST(FilterMenuModel, IncludeUndatedLastsOnlyWhileABoundIsSet) {
    FilterMenu menu = library_menu();
    menu.set_include_undated(true);
    EXPECT_FALSE(menu.include_undated()) << "no bound: the checkbox is disabled";

    // Only with a bound set is the checkbox enabled, so the next call takes effect.
    menu.date_from().set_picked(day(2024, 1, 1));
    menu.date_to().set_picked(day(2024, 12, 31));
    menu.set_include_undated(true);
    ASSERT_TRUE(menu.include_undated());
    // Clearing one of two bounds keeps it; clearing the last switches it off.
    menu.date_to().clear();
    EXPECT_TRUE(menu.include_undated());
    menu.date_from().clear();
    // With no bound left and undated switched off, nothing restricts rows any more.
    EXPECT_FALSE(menu.include_undated());
    EXPECT_FALSE(menu.is_active());
}

TEST(FilterMenuModel, SectionsCombineAndTagsFollowTheirLogic) {
    FilterMenu menu = library_menu();
    // Values within one section are alternatives: Paper or Book passes, and Dataset does not.
    menu.toggle_item(Section::Types, "Paper");
    menu.toggle_item(Section::Types, "Book");
    EXPECT_TRUE(passes(menu, {.kind = "Book"}));
    EXPECT_FALSE(passes(menu, {.kind = "Dataset"}));
    // toggle_item removes a value that is already selected, leaving only Paper.
    menu.toggle_item(Section::Types, "Book");
    EXPECT_FALSE(passes(menu, {.kind = "Book"})) << "toggled off again";

    // A folder selection rejects every row without a folder.
    menu.toggle_item(Section::Folders, "Thesis");
    EXPECT_TRUE(passes(menu, {.folder = "Thesis"}));
    EXPECT_FALSE(passes(menu, {.folder = std::nullopt}));
    EXPECT_FALSE(passes(menu, {.folder = "thesis"})) << "exact, case-sensitive";

    menu.toggle_item(Section::Tags, "a");
    menu.toggle_item(Section::Tags, "b");
    struct Case {
        Strings tags;
        bool with_or;
        bool with_and;
    };
    // With a and b selected, Or needs either one and And needs both. An extra tag c does no harm,
    // and a row with no tags fails under both logics.
    const Case cases[] = {
        {{"a", "b", "c"}, true, true},
        {{"a"}, true, false},
        {{"c"}, false, false},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        menu.set_tag_logic(TagLogic::Or);
        EXPECT_EQ(passes(menu, {.tags = c.tags}), c.with_or) << c.tags.size();
        menu.set_tag_logic(TagLogic::And);
        EXPECT_EQ(passes(menu, {.tags = c.tags}), c.with_and) << c.tags.size();
    }
    // The Papers selection is not consulted for library rows.
    menu.toggle_item(Section::Papers, "Some title");
    EXPECT_TRUE(passes(menu, {.tags = {"a", "b"}}));
}

TEST(FilterMenuModel, AnnotationsAndParaphrasesMatchOnTheirOwnFields) {
    // An annotation menu has Papers instead of Folders and checks the second argument against the
    // Papers selection, together with the type.
    FilterMenu annotations({Section::Types, Section::Papers, Section::Tags}, {}, false, false);
    annotations.toggle_item(Section::Papers, "On moss");
    annotations.toggle_item(Section::Types, "Highlight");
    EXPECT_TRUE(annotations.matches("Highlight", "On moss", std::nullopt, {}, day(2024, 1, 1)));
    EXPECT_FALSE(annotations.matches("Note", "On moss", std::nullopt, {}, day(2024, 1, 1)));
    EXPECT_FALSE(annotations.matches("Highlight", "On lichen", std::nullopt, {}, day(2024, 1, 1)));
    // An upper bound alone is inclusive too: the same day passes and the next day fails.
    annotations.date_to().set_picked(day(2024, 1, 1));
    EXPECT_TRUE(annotations.matches("Highlight", "On moss", std::nullopt, {}, day(2024, 1, 1)));
    EXPECT_FALSE(annotations.matches("Highlight", "On moss", std::nullopt, {}, day(2024, 1, 2)));

    // A paraphrase menu checks the folder argument. Once a folder is selected, a missing folder
    // fails.
    FilterMenu paraphrases({Section::Folders, Section::Tags}, {}, false, false);
    paraphrases.toggle_item(Section::Folders, "Thesis");
    EXPECT_TRUE(paraphrases.matches("", "", "Thesis", {}, day(2024, 1, 1)));
    EXPECT_FALSE(paraphrases.matches("", "", std::nullopt, {}, day(2024, 1, 1)));
}

TEST(FilterMenuModel, SelectionsOutliveTheirPoolValues) {
    FilterMenu menu = library_menu({{Section::Tags, {"gone", "kept"}}});
    menu.toggle_item(Section::Tags, "gone");
    // set_pools replaces the pool but leaves the selections alone, so "gone" stays selected,
    // counts in the trigger label and still filters rows.
    menu.set_pools({{Section::Tags, {"kept"}}});
    EXPECT_EQ(menu.pool(Section::Tags), Strings{"kept"});
    EXPECT_TRUE(menu.is_selected(Section::Tags, "gone"));
    EXPECT_EQ(menu.trigger_label(Section::Tags), "1 selected");
    EXPECT_FALSE(passes(menu, {.tags = {"kept"}}));
    EXPECT_TRUE(passes(menu, {.tags = {"gone"}}));
}

TEST(FilterMenuModel, TriggerLabelsCountAndLock) {
    FilterMenu menu = library_menu();
    EXPECT_EQ(menu.trigger_label(Section::Tags), "Any tags");
    EXPECT_EQ(menu.trigger_label(Section::Types), "Any type");
    EXPECT_EQ(menu.trigger_label(Section::Folders), "All folders");
    EXPECT_EQ(menu.trigger_label(Section::Papers), "Any paper");
    for (const char* tag : {"a", "b", "c"}) {
        menu.toggle_item(Section::Tags, tag);
    }
    // Any number of selections shows as "N selected" on the trigger.
    EXPECT_EQ(menu.trigger_label(Section::Tags), "3 selected");
    // A scope folder locks the Folders trigger to that folder's name and resets the other
    // selections, so Tags falls back to its empty label.
    menu.set_scope_folder("Reading group");
    EXPECT_TRUE(menu.is_locked(Section::Folders));
    EXPECT_EQ(menu.trigger_label(Section::Folders), "Reading group");
    EXPECT_EQ(menu.trigger_label(Section::Tags), "Any tags") << "the scope change reset it";
}

TEST(FilterMenuModel, ResetClearsValuesButKeepsThePopup) {
    test_support::ManualClock clock;
    FilterMenu menu = library_menu({{Section::Tags, {"a"}}});
    menu.filter_button_click();
    ASSERT_TRUE(menu.popup_open());
    menu.toggle_item(Section::Tags, "a");
    menu.set_tag_logic(TagLogic::And);
    menu.date_from().set_picked(day(2024, 1, 1));
    menu.set_include_undated(true);
    menu.trigger_click(Section::Tags);
    menu.set_search_text(Section::Tags, "x");
    menu.date_from().button_click();
    ASSERT_TRUE(menu.date_from().open());

    // reset_click returns true when the filter was active. Selections, tag logic, bounds, undated
    // and searches return to their defaults, while the popup stays open.
    EXPECT_TRUE(menu.reset_click());
    EXPECT_FALSE(menu.is_active());
    EXPECT_EQ(menu.tag_logic(), TagLogic::Or);
    EXPECT_FALSE(menu.date_from().picked());
    EXPECT_EQ(menu.search_text(Section::Tags), "");
    EXPECT_TRUE(menu.popup_open());
    EXPECT_TRUE(menu.date_from().open()) << "calendars keep their open state";
    // The open flyout is closed and recorded as the last one closed, just as a press outside would
    // record it.
    EXPECT_FALSE(menu.open_flyout());
    ASSERT_TRUE(menu.last_closed_flyout());
    EXPECT_EQ(menu.last_closed_flyout()->first, Section::Tags);
    // An inactive filter's Reset does nothing.
    EXPECT_FALSE(menu.reset_click());

    // reset_all closes everything and forgets the close.
    menu.toggle_item(Section::Tags, "a");
    // reset_all also closes the popup and leaves no close record, so the next filter-button click
    // opens it at once.
    menu.reset_all();
    EXPECT_FALSE(menu.popup_open());
    EXPECT_FALSE(menu.popup_closed_at());
    EXPECT_FALSE(menu.date_from().open());
    EXPECT_TRUE(menu.date_from().closed_at()) << "closed as a press outside closes it";
    EXPECT_FALSE(menu.is_active());
}

TEST(FilterMenuModel, CloseAllKeepsValuesAndClearsSearches) {
    test_support::ManualClock clock;
    FilterMenu menu = library_menu();
    menu.filter_button_click();
    menu.toggle_item(Section::Types, "Paper");
    menu.trigger_click(Section::Types);
    menu.set_search_text(Section::Types, "pa");
    QSignalSpy changed(&menu, &FilterMenu::changed);
    // close_all keeps the selections but empties the searches, closes the popup and the flyout,
    // records the close time and emits changed.
    menu.close_all();
    EXPECT_FALSE(menu.popup_open());
    EXPECT_TRUE(menu.popup_closed_at());
    EXPECT_FALSE(menu.open_flyout());
    EXPECT_EQ(menu.search_text(Section::Types), "");
    EXPECT_TRUE(menu.is_selected(Section::Types, "Paper"));
    EXPECT_GE(changed.count(), 1);
    // Closed already: nothing to tell.
    changed.clear();
    menu.close_all();
    EXPECT_EQ(changed.count(), 0);
}

TEST(FilterMenuModel, TheScopeResetsOnlyWhenItChanges) {
    FilterMenu menu = library_menu();
    menu.toggle_item(Section::Types, "Paper");
    // set_scope_folder returns whether the scope changed. A change clears the selections, so the
    // filter becomes inactive.
    EXPECT_TRUE(menu.set_scope_folder("Thesis"));
    EXPECT_FALSE(menu.is_active());
    menu.toggle_item(Section::Types, "Paper");
    // Setting the same folder again reports no change and keeps the new Paper selection.
    EXPECT_FALSE(menu.set_scope_folder("Thesis"));
    EXPECT_TRUE(menu.is_active());
    // Clearing the scope unlocks Folders, and clearing it a second time is no change.
    EXPECT_TRUE(menu.set_scope_folder(std::nullopt));
    EXPECT_FALSE(menu.is_locked(Section::Folders));
    EXPECT_FALSE(menu.set_scope_folder(std::nullopt));
}

TEST(FilterMenuModel, TheFilterButtonIgnoresTheClickThatFollowsAClose) {
    // Time moves only through clock.advance, so the 299 ms and 300 ms steps land on either side of
    // the limit.
    test_support::ManualClock clock;
    FilterMenu menu = library_menu();
    menu.filter_button_click();
    EXPECT_TRUE(menu.popup_open());
    // A press outside closed it; the click on the button that follows is the same gesture.
    EXPECT_TRUE(menu.press_outside_popup(QPointF(900, 900)));
    clock.advance(299ms);
    // Coming 299 ms after the close, this click is swallowed rather than reopening the popup.
    menu.filter_button_click();
    EXPECT_FALSE(menu.popup_open());
    EXPECT_FALSE(menu.popup_closed_at()) << "the record is consumed";

    // With no record left, clicks simply toggle the popup: the first opens it and the second
    // closes it.
    menu.filter_button_click();
    EXPECT_TRUE(menu.popup_open());
    menu.filter_button_click();
    EXPECT_FALSE(menu.popup_open()) << "a click on the open popup's button closes it";
    clock.advance(300ms);
    // At 300 ms the ignore window is over, so the click opens the popup.
    menu.filter_button_click();
    EXPECT_TRUE(menu.popup_open());
}

TEST(FilterMenuModel, TriggersOpenSwitchAndCloseFlyouts) {
    test_support::ManualClock clock;
    FilterMenu menu = library_menu();
    menu.filter_button_click();
    // Bounds set here are dropped by the trigger_click that opens a flyout, until the view reports
    // new ones.
    menu.set_flyout_bounds(QRectF(10, 10, 100, 100));
    menu.trigger_click(Section::Tags);
    EXPECT_EQ(menu.open_flyout(), Section::Tags);
    EXPECT_FALSE(menu.flyout_bounds()) << "a newly opened flyout has not been painted";
    // Another trigger switches the open flyout directly, with no close in between.
    menu.trigger_click(Section::Types);
    EXPECT_EQ(menu.open_flyout(), Section::Types);

    // The press on the open flyout's trigger closes it; the click that follows keeps it shut.
    menu.press_outside_flyout();
    EXPECT_FALSE(menu.open_flyout());
    // Coming 100 ms after the close, the click on the same trigger is swallowed and consumes the
    // record. 400 ms later, the click opens the flyout again.
    clock.advance(100ms);
    menu.trigger_click(Section::Types);
    EXPECT_FALSE(menu.open_flyout());
    EXPECT_FALSE(menu.last_closed_flyout());
    clock.advance(400ms);
    menu.trigger_click(Section::Types);
    EXPECT_EQ(menu.open_flyout(), Section::Types);

    // Another section's trigger right after a close opens at once.
    menu.press_outside_flyout();
    menu.trigger_click(Section::Tags);
    EXPECT_EQ(menu.open_flyout(), Section::Tags);

    // The locked folder trigger opens nothing.
    menu.set_scope_folder("Thesis");
    menu.filter_button_click();
    menu.trigger_click(Section::Folders);
    EXPECT_FALSE(menu.open_flyout());
}

TEST(FilterMenuModel, EscapeClosesTheFlyoutFirstThenThePopup) {
    test_support::ManualClock clock;
    FilterMenu menu = library_menu();
    menu.filter_button_click();
    menu.trigger_click(Section::Tags);
    // escape returns false when it only closed a flyout, and true when it closed the popup itself.
    EXPECT_FALSE(menu.escape());
    EXPECT_TRUE(menu.popup_open());
    EXPECT_FALSE(menu.open_flyout());
    EXPECT_TRUE(menu.escape());
    EXPECT_FALSE(menu.popup_open());
}

TEST(FilterMenuModel, PressesInTheFlyoutOrAnOpenCalendarStayInside) {
    test_support::ManualClock clock;
    FilterMenu menu = library_menu();
    menu.filter_button_click();
    menu.trigger_click(Section::Tags);
    menu.set_flyout_bounds(QRectF(100, 200, 50, 40));
    // Bounds are half-open: the corner at 100, 200 and points just short of the far edges are
    // inside, but x 150 (100 + 50) and y 240 (200 + 40) are not.
    EXPECT_TRUE(menu.point_in_flyout(QPointF(100, 200)));
    EXPECT_TRUE(menu.point_in_flyout(QPointF(149.5, 239.5)));
    EXPECT_FALSE(menu.point_in_flyout(QPointF(150, 220))) << "the right edge is outside";
    EXPECT_FALSE(menu.point_in_flyout(QPointF(120, 240))) << "the bottom edge is outside";

    // A calendar counts while it is open.
    menu.date_to().set_popup_bounds(QRectF(300, 300, 204, 200));
    // A calendar's bounds count only while it is open, and button_click is what opens date_to.
    EXPECT_FALSE(menu.point_in_flyout(QPointF(310, 310)));
    menu.date_to().button_click();
    EXPECT_TRUE(menu.point_in_flyout(QPointF(310, 310)));
    // A press inside the open calendar is not outside, so the popup stays open and the call
    // returns false.
    EXPECT_FALSE(menu.press_outside_popup(QPointF(310, 310)));
    EXPECT_TRUE(menu.popup_open());

    // A press that is truly outside closes the popup and the open calendar with it.
    EXPECT_TRUE(menu.press_outside_popup(QPointF(5, 5)));
    EXPECT_FALSE(menu.popup_open());
    EXPECT_FALSE(menu.date_to().open());
}

TEST(FilterMenuModel, AnAnchorRepaintsOnlyAnOpenPopupWhenItMoves) {
    test_support::ManualClock clock;
    FilterMenu menu = library_menu();
    QSignalSpy changed(&menu, &FilterMenu::changed);
    // While the popup is closed, a new anchor emits nothing.
    menu.set_anchor_bounds(QRectF(10, 10, 32, 32));
    EXPECT_EQ(changed.count(), 0);
    menu.filter_button_click();
    changed.clear();
    // Once the popup is open, the same rectangle again is no change. Moving it 2 px to the right
    // emits changed once and stores the new bounds.
    menu.set_anchor_bounds(QRectF(10, 10, 32, 32));
    EXPECT_EQ(changed.count(), 0);
    menu.set_anchor_bounds(QRectF(12, 10, 32, 32));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(*menu.anchor_bounds(), QRectF(12, 10, 32, 32));
}
