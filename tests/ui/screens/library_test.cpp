// The library screen: its layout ladder, search and selection rules, removals against a real
// library, and the real view with its header on the offscreen platform.

#include "ui/screens/library/library_view.h"

#include "../app/settle.h"
#include "library_screen.h"

#include "db/db.h"
#include "library.h"
#include "manual_clock.h"
#include "screenshots.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "state/user/commands.h"
#include "store_rows.h"
#include "ui/app/root_view.h"
#include "ui/components/annotation_filter/filter_menu.h"
#include "ui/components/annotation_filter/filter_popup.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/labels.h"
#include "ui/screens/library/header_controls.h"
#include "ui/screens/library/removal.h"
#include "ui/screens/library/table_view.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace af = components::annotation_filter;
using screens::library::Col;
using screens::library::LibraryView;
using screens::library::RemovalScope;
using screens::library::RowKey;
using screens::library::SelectAll;
using screens::library::TableState;
using test_support::LibraryScreen;

namespace {

domain::PaperSummary paper(std::string id, std::string title, std::vector<std::string> authors = {},
                           std::optional<std::string> folder = "f1") {
    // Both folder_id and folder_name are set to the same string, "f1" by default. Passing nullopt
    // gives a row with no folder.
    domain::PaperSummary row;
    row.id = std::move(id);
    row.title = std::move(title);
    row.authors = std::move(authors);
    row.kind = "paper";
    row.folder_id = folder;
    row.folder_name = folder;
    return row;
}

af::FilterMenu& no_filter() {
    // Allocated once on first use and kept for the whole run. No test toggles anything in it, so
    // it stays an empty filter that lets every row through.
    static af::FilterMenu* menu = new af::FilterMenu(
        {af::Section::Types, af::Section::Folders, af::Section::Tags}, {}, true, true);
    return *menu;
}

std::vector<std::string> shown_ids(const TableState& table) {
    // row_count and row(i) walk only the rows that pass the current query and filter, in shown
    // order, unlike rows(), which holds every loaded row.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < table.row_count(); ++i) {
        ids.push_back(table.row(i).id);
    }
    return ids;
}

struct LadderCase {
    // A case gives the available width, whether the view shows the whole library, whether the
    // Action column is on, and then the expected column order, compact flag and tags column width.
    float width;
    bool whole_library;
    bool action;
    std::vector<Col> columns;
    bool compact;
    float tags_width;
};

} // namespace

TEST(LibraryColumns, TheLadderFitsTheChosenColumnsToTheWidth) {
    using enum Col;
    // At 2000 everything fits and Action follows Select. At 800 the layout turns compact and
    // Action moves last. At 812 it is not compact but drops Kind, Folder and Added. At 700 in a
    // single folder there is no Folder column. At 500 with Action off only Tags remains optional,
    // and at 300 Tags goes too.
    const std::vector<LadderCase> cases = {
        {2000, true, true, {Select, Action, Title, Kind, Folder, Added, Tags}, false, 952},
        {800, true, true, {Select, Title, Folder, Tags, Action}, true, 97},
        {812, true, true, {Select, Action, Title, Tags}, false, 74},
        {700, false, true, {Select, Title, Tags, Action}, true, 127},
        {500, true, false, {Select, Title, Tags}, true, 162},
        {300, true, true, {Select, Title, Action}, true, 74},
    };
    for (const auto& c : cases) {
        // Each case uses a fresh table so nothing left from an earlier width or setting affects
        // it. The width is streamed into each failure message to name the case.
        TableState table;
        table.set_whole_library(c.whole_library);
        table.set_visible(Action, c.action);
        table.relayout(c.width);
        EXPECT_EQ(table.columns(), c.columns) << c.width;
        EXPECT_EQ(table.compact(), c.compact) << c.width;
        EXPECT_EQ(table.tags_width(), c.tags_width) << c.width;
    }
    // In the compact layout the action column is narrower and the title too.
    TableState narrow;
    narrow.relayout(800);
    // In the compact order {Select, Title, Folder, Tags, Action}, index 4 is Action at 235 and
    // index 1 is Title at 280.
    EXPECT_EQ(narrow.column(4).width, 235);
    EXPECT_EQ(narrow.column(1).width, 280);
}

TEST(LibraryColumns, AColumnAfterAMisfitGoesEvenWhenItWouldFit) {
    TableState table;
    // 738 + 74 (tags) + 100 left: folder (130) misfits, kind (80) would fit but goes too.
    EXPECT_TRUE(table.relayout(738 + 74 + 100));
    EXPECT_EQ(table.columns(), (std::vector{Col::Select, Col::Action, Col::Title, Col::Tags}));
    EXPECT_EQ(table.auto_hidden(), (std::set{Col::Folder, Col::Kind, Col::Added}));
    EXPECT_FALSE(table.relayout(738 + 74 + 100));

    // Every optional column off: compact only below 488.
    for (const Col col : {Col::Action, Col::Kind, Col::Folder, Col::Added, Col::Tags}) {
        table.set_visible(col, false);
    }
    // With only Select and Title left, 488 and 487 sit on either side of the compact threshold.
    table.relayout(488);
    EXPECT_FALSE(table.compact());
    table.relayout(487);
    EXPECT_TRUE(table.compact());
    EXPECT_EQ(table.columns(), (std::vector{Col::Select, Col::Title}));
}

TEST(LibrarySearch, TitleAndAuthorsMatchWhateverTheCaseAndWhiteSpace) {
    TableState table;
    // Row b has an empty title, which both displays and searches as "Untitled". Rows c and d
    // exercise case folding beyond ASCII: a dotted capital I, a capital sharp s and a Greek final
    // sigma.
    table.set_rows({paper("a", "Deep soil maps", {"Ada Lovelace"}), paper("b", "", {}),
                    paper("c", "İstanbul ferries", {"Ÿvonne STRAẞE"}), paper("d", "ΟΔΟΣ", {}),
                    paper("e", "Moss", {"Grace Hopper"})});
    table.refilter(no_filter());
    EXPECT_EQ(table.row_count(), 5U);

    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"  DEEP ", {"a"}},
        {"\u00a0lovelace\u00a0", {"a"}},
        {"untitled", {"b"}},
        {"istanbul", {"c"}},
        {"İSTANBUL", {"c"}},
        {"straße", {"c"}},
        {"οδος", {"d"}},
        {"ΟΔΟΣ", {"d"}},
        // Kinds and tags are not searched.
        {"paper", {}},
        {"", {"a", "b", "c", "d", "e"}},
    };
    for (const auto& [query, ids] : cases) {
        table.set_query(query, no_filter());
        EXPECT_EQ(shown_ids(table), ids) << query;
    }
    table.set_query(" Nothing Here ", no_filter());
    // The message quotes the query after trimming and lowercasing, so " Nothing Here " becomes
    // "nothing here".
    EXPECT_EQ(table.empty_text(), "No resources match \"nothing here\"");
    table.set_query("", no_filter());
    // With the query cleared and no rows loaded, the text changes to the one for an empty library.
    table.set_rows({});
    table.refilter(no_filter());
    EXPECT_EQ(table.empty_text(), "No resources yet");
}

TEST(LibrarySearch, AKeystrokeThatKeepsTheRowsChangesNothing) {
    TableState table;
    table.set_rows({paper("a", "Moss"), paper("b", "Lichen")});
    table.refilter(no_filter());
    // set_query reports whether the shown rows changed. "mo" narrows to Moss (true), "mos" still
    // shows only Moss (false), and "" brings back both rows (true).
    EXPECT_TRUE(table.set_query("mo", no_filter()));
    EXPECT_FALSE(table.set_query("mos", no_filter()));
    EXPECT_TRUE(table.set_query("", no_filter()));
}

TEST(LibrarySearch, TheFilterNarrowsByKindFolderAndTag) {
    // A local menu is used so that its toggles do not reach the shared no_filter menu.
    af::FilterMenu filter({af::Section::Types, af::Section::Folders, af::Section::Tags}, {}, true,
                          true);
    TableState table;
    auto odd = paper("a", "Odd kind", {}, "f2");
    odd.kind = "zine";
    auto tagged = paper("b", "Tagged");
    tagged.tags = {"moss", "field"};
    table.set_rows({odd, tagged, paper("c", "Plain", {}, std::nullopt)});
    table.refilter(filter);
    // The kind "paper" is listed as "Paper" while "zine" stays as written. Folders come in the
    // order passed, and tags come sorted: "field" before "moss", although the row lists moss
    // first.
    const auto pools = screens::library::filter_pools(table.rows(), {"f1", "f2", "Empty"});
    EXPECT_EQ(pools[0].second, (std::vector<std::string>{"Paper", "zine"}));
    EXPECT_EQ(pools[1].second, (std::vector<std::string>{"f1", "f2", "Empty"}));
    EXPECT_EQ(pools[2].second, (std::vector<std::string>{"field", "moss"}));

    filter.toggle_item(af::Section::Types, "zine");
    table.refilter(filter);
    EXPECT_EQ(shown_ids(table), std::vector<std::string>{"a"});
    // Toggling an item a second time turns it off, which clears the type filter before the tag is
    // tried.
    filter.toggle_item(af::Section::Types, "zine");
    filter.toggle_item(af::Section::Tags, "moss");
    table.refilter(filter);
    EXPECT_EQ(shown_ids(table), std::vector<std::string>{"b"});
    filter.toggle_item(af::Section::Tags, "moss");
    filter.toggle_item(af::Section::Tags, "nowhere");
    // The tag "nowhere" matches no row, so with both a query and a filter active the empty text
    // speaks of the filters rather than quoting "zzz".
    table.set_query("zzz", filter);
    EXPECT_EQ(table.empty_text(), "No resources match the current filters");
}

TEST(LibrarySelection, TheSelectAllBoxReflectsTheShownRows) {
    TableState table;
    table.set_rows({paper("a", "Moss"), paper("b", "Lichen"), paper("c", "Fern"),
                    paper("d", "Mould"), paper("e", "Liverwort")});
    table.refilter(no_filter());
    // With nothing selected the box is Empty.
    EXPECT_EQ(table.select_all(), SelectAll::Empty);

    // Three rows selected, then a search shows three others: none of the shown is selected.
    for (const char* id : {"a", "b", "c"}) {
        // A selection key pairs a resource id with a folder, and every row here is in f1.
        table.toggle_row({id, "f1"}, true);
    }
    EXPECT_EQ(table.select_all(), SelectAll::Partial);
    table.set_query("m", no_filter()); // Moss, Mould
    // Moss is selected and Mould is not, so the box is Partial. Under "l", Lichen is selected
    // among three shown rows, so it is again Partial.
    EXPECT_EQ(table.select_all(), SelectAll::Partial);
    table.set_query("l", no_filter()); // Lichen, Mould, Liverwort
    EXPECT_EQ(table.select_all(), SelectAll::Partial);
    table.set_query("liverwort", no_filter());
    // Only Liverwort is shown and it is not selected, so the box reads Empty although a, b and c
    // are still selected: the box reflects only the shown rows.
    EXPECT_EQ(table.select_all(), SelectAll::Empty);

    // Ticking the box selects exactly the shown rows; hidden keys go.
    table.toggle_all(true);
    EXPECT_EQ(table.select_all(), SelectAll::Checked);
    EXPECT_EQ(table.selected_count(), 1U);
    table.set_query("", no_filter());
    EXPECT_EQ(table.select_all(), SelectAll::Partial);
    table.toggle_all(false);
    EXPECT_EQ(table.selected_count(), 0U);
}

TEST(LibrarySelection, AReloadKeepsOnlyKeysOfRowsStillThere) {
    TableState table;
    auto twice = paper("a", "Moss", {}, "f2");
    // Resource a appears in f1 and f2, giving three rows and three distinct keys.
    table.set_rows({paper("a", "Moss"), twice, paper("b", "Lichen")});
    table.refilter(no_filter());
    table.toggle_row({"a", "f1"}, true);
    table.toggle_row({"a", "f2"}, true);
    table.toggle_row({"b", "f1"}, true);
    table.set_menu_row(RowKey{"b", "f1"});
    // The same resource through two folders: two rows, two keys.
    EXPECT_TRUE(table.highlighted(0));
    EXPECT_EQ(table.selected_count(), 3U);

    // After the reload only (a, f1) has a row. Keys (a, f2) and (b, f1) are dropped, and the menu
    // row goes because its row is gone.
    table.set_rows({paper("a", "Moss")});
    table.refilter(no_filter());
    EXPECT_EQ(table.selected_count(), 1U);
    EXPECT_TRUE(table.is_selected({"a", "f1"}));
    EXPECT_FALSE(table.menu_row().has_value());
    EXPECT_EQ(table.selected_rows().size(), 1U);
}

TEST(LibraryRemoval, TheWordingFollowsTheSelectedRows) {
    TableState whole;
    // A row under the default folder with no folder name counts as library-only, so a selection of
    // just that row is scoped to the Library. Mixing in a row with a folder widens the scope to
    // TheirFolders.
    auto library_row = paper("a", "Moss", {}, "hidden");
    library_row.folder_name.reset();
    auto folder_row = paper("b", "Lichen");
    folder_row.has_bibliography = true;
    EXPECT_EQ(whole.removal_scope({library_row}), RemovalScope::Library);
    EXPECT_EQ(whole.removal_scope({library_row, folder_row}), RemovalScope::TheirFolders);
    TableState folder;
    // In a single-folder table, removal always means this folder.
    folder.set_whole_library(false);
    EXPECT_EQ(folder.removal_scope({folder_row}), RemovalScope::ThisFolder);

    namespace rm = screens::library::removal;
    // Both resources are also in another folder: memberships only.
    const std::unordered_map<std::string, std::size_t> elsewhere = {{"a", 2}, {"b", 2}};
    // Both resources have two memberships, so the plan only detaches and deletes nothing. The body
    // mentions the one row with a bibliography.
    auto plan = rm::plan({library_row, folder_row}, RemovalScope::TheirFolders, elsewhere, false);
    EXPECT_EQ(rm::copy_of(plan).title, "Remove from folders");
    EXPECT_EQ(rm::copy_of(plan).body,
              "You are about to remove 2 resources from their folders. One of them has an "
              "annotated bibliography that will be deleted.");
    EXPECT_EQ(plan.detach.size(), 2U);
    EXPECT_TRUE(plan.delete_ids.empty());

    // A single row in folder scope takes its wording from the row: "paper" from its kind and the
    // folder name "f1".
    plan = rm::plan({folder_row}, RemovalScope::ThisFolder, elsewhere, true);
    EXPECT_EQ(rm::copy_of(plan).title, "Remove from folder");
    EXPECT_EQ(rm::copy_of(plan).confirm_label, "Remove from folder");
    EXPECT_EQ(rm::copy_of(plan).body,
              "Removing this paper from the folder \"f1\" deletes its annotated bibliography "
              "written here (Summarize, Assess and Reflect). The paper itself, its annotations "
              "and its tags are not touched.");

    // The last membership, seen through "All folders": the resource is deleted, and said so.
    plan = rm::plan({library_row}, RemovalScope::Library, {{"a", 1}}, true);
    EXPECT_EQ(plan.delete_ids, std::vector<std::string>{"a"});
    EXPECT_TRUE(plan.detach.empty());
    EXPECT_EQ(rm::copy_of(plan).body,
              "You are about to remove 1 resource from the library. It is in no other folder, so "
              "it will be deleted from the library with its annotations.");
    // The last folder of a resource: it stays in the library.
    plan = rm::plan({folder_row}, RemovalScope::ThisFolder, {{"b", 1}}, false);
    EXPECT_EQ(plan.keep_ids, std::vector<std::string>{"b"});
    EXPECT_EQ(plan.detach.size(), 1U);
}

// Against a real library ------------------------------------------------------------------------

TEST_F(LibraryScreen, RowsFollowTheScopeAndTheStoreWithoutAsking) {
    // r1 sits in two folders and r2 only under the default folder, so the whole library shows
    // three rows.
    const std::string moss = folder("Moss");
    const std::string ferns = folder("Ferns");
    add("r1", "Mosses of the north", {moss, ferns}, {"Ada"}, {"field"});
    add("r2", "", {hidden_});
    auto shown = show({1200, 600});
    LibraryView& view = *shown->view;
    // A resource in two folders: two rows with two keys in the whole library.
    EXPECT_EQ(view.state().rows().size(), 3U);
    EXPECT_EQ(view.table()->model()->rowCount(), 3);
    // Row 2 is r2, and column 2 is Title in the wide whole-library layout {Select, Action, Title,
    // ...}, where the empty title shows as "Untitled".
    EXPECT_EQ(view.table()->model()->data(view.table()->model()->index(2, 2), Qt::DisplayRole),
              "Untitled");

    // A write elsewhere announces itself and the rows follow.
    add("r3", "Ferns", {ferns});
    state::library::commands::detach_resource("r1", moss);
    settle();
    EXPECT_EQ(view.state().rows().size(), 3U);
    EXPECT_EQ(view.state().rows().back().id, "r3");

    // One folder: its rows, no Folder column, the filter reset.
    view.filter()->toggle_item(af::Section::Tags, "field");
    view.folder_id = ferns;
    view.reload_rows();
    view.set_folder_scope("Ferns");
    EXPECT_EQ(view.state().rows().size(), 2U);
    EXPECT_FALSE(view.filter()->is_active());
    EXPECT_FALSE(view.state().whole_library());
    const auto& cols = view.state().columns();
    EXPECT_EQ(std::find(cols.begin(), cols.end(), Col::Folder), cols.end());
}

TEST_F(LibraryScreen, AFailedReadShowsTheEmptyState) {
    add("r1", "Moss", {hidden_});
    // With the memberships table gone the listing query fails, and the view falls back to no rows
    // and the ordinary empty text rather than an error.
    db::lock()->execute("DROP TABLE resource_folders");
    auto shown = show({900, 600});
    EXPECT_EQ(shown->view->state().rows().size(), 0U);
    EXPECT_EQ(shown->view->state().empty_text(), "No resources yet");
    test_support::screenshot(shown->window, {900, 600}, "library-read-failure");
}

TEST_F(LibraryScreen, TheHeaderFoldsBelow720AndCountsTheSelection) {
    add("r1", "Moss", {hidden_});
    // The available width is the window width minus 224 + 20 with the sidebar expanded, so this
    // window leaves exactly 720. At that width the header is wide, and Delete stays hidden while
    // nothing is selected.
    auto shown = show({224 + 20 + 720, 600});
    LibraryView& view = *shown->view;
    auto& header = *view.header();
    EXPECT_EQ(view.available_width(), 720);
    EXPECT_TRUE(header.filter_trigger()->isVisible());
    EXPECT_TRUE(header.column_picker()->isVisible());
    EXPECT_FALSE(header.overflow()->isVisible());
    EXPECT_FALSE(header.bulk_delete()->isVisible());

    view.state().toggle_all(true);
    // The header changes only on render, which is why render follows the selection change. With
    // the one row selected the label reads "Delete (1)".
    view.render();
    EXPECT_TRUE(header.bulk_delete()->isVisible());
    const auto labels = header.bulk_delete()->findChildren<components::TextLine*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), "Delete (1)");

    // One pixel less folds the header: the filter trigger hides, the overflow button shows, and
    // its dot appears because the Paper type filter is active.
    shown->window.resize(224 + 20 + 719, 600);
    view.filter()->toggle_item(af::Section::Types, "Paper");
    settle();
    view.render();
    EXPECT_FALSE(header.filter_trigger()->isVisible());
    EXPECT_TRUE(header.overflow()->isVisible());
    EXPECT_TRUE(header.overflow_dot()->isVisible());
    EXPECT_FALSE(labels.front()->isVisible());

    // Collapsing the sidebar gives 168 px back: wide again.
    view.sidebar_collapsed = true;
    view.render();
    EXPECT_TRUE(header.filter_trigger()->isVisible());
}

TEST_F(LibraryScreen, TypingSearchesAndTheEmptyStateSaysWhat) {
    add("r1", "Mosses of the north", {hidden_}, {"Ada Lovelace"});
    add("r2", "Ferns", {hidden_});
    auto shown = show({900, 600});
    LibraryView& view = *shown->view;
    // keyClicks types character by character. " LOVE" matches the author "Ada Lovelace" once
    // trimmed and lowercased, while setText replaces the whole text at once.
    QTest::keyClicks(view.header()->search(), " LOVE");
    EXPECT_EQ(view.table()->model()->rowCount(), 1);
    view.header()->search()->setText("Deep ");
    EXPECT_EQ(view.table()->model()->rowCount(), 0);
    EXPECT_EQ(view.state().empty_text(), "No resources match \"deep\"");
    test_support::screenshot(shown->window, {900, 600}, "library-no-match");
}

TEST_F(LibraryScreen, RemovingTheLastMembershipDeletesTheResourceAfterSayingSo) {
    const std::string moss = folder("Moss");
    add("r1", "Only in the library", {hidden_});
    add("r2", "In a folder and the library", {moss, hidden_});
    add("r3", "Only in a folder", {moss});
    auto shown = show({1200, 600});
    LibraryView& view = *shown->view;
    // Whole-library rows: r1 under the default folder, r2 under Moss and the default folder (two
    // rows), and r3 under Moss. Every row is selected.
    view.state().toggle_all(true);
    view.render();
    // Clicking Delete opens the confirm dialog as a child of the window. Nothing is removed until
    // confirm.
    QTest::mouseClick(view.header()->bulk_delete(), Qt::LeftButton);
    settle();
    auto* dialog = shown->window.findChild<components::delete_confirm_dialog::ConfirmDialog*>();
    ASSERT_NE(dialog, nullptr);
    test_support::screenshot(shown->window, {1200, 600}, "library-remove-dialog");
    dialog->confirm();
    settle();

    // r1 and r2 lost every membership from the library's own rows: deleted. r3 left its only
    // folder: it stays, under "All folders".
    EXPECT_EQ(test_support::count_rows("SELECT COUNT(*) FROM resources"), 1);
    const auto rows = state::library::queries::list_papers(std::nullopt);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows.front().id, "r3");
    EXPECT_FALSE(rows.front().folder_name.has_value());
    // After the removal the selection is emptied and the rows are reloaded to the one that
    // remains.
    EXPECT_EQ(view.state().selected_count(), 0U);
    EXPECT_EQ(view.state().rows().size(), 1U);
}

TEST_F(LibraryScreen, RemovingFromAFolderKeepsTheResourceElsewhere) {
    const std::string moss = folder("Moss");
    const std::string ferns = folder("Ferns");
    add("r1", "Moss and ferns", {moss, ferns});
    // r1 gets a bibliography written in Moss, so the removal below goes through the bibliography
    // wording.
    state::library::commands::save_annotated_bibliography("r1", moss, "s", "", "");
    auto shown = show({1200, 600}, moss, std::string("Moss"));
    LibraryView& view = *shown->view;
    ASSERT_EQ(view.state().rows().size(), 1U);
    // The row stays highlighted while its confirm dialog is open. After confirm, the Moss view is
    // empty and the menu row is cleared.
    view.remove_row(view.state().rows().front());
    settle();
    EXPECT_TRUE(view.state().highlighted(0));
    auto* dialog = shown->window.findChild<components::delete_confirm_dialog::ConfirmDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->confirm();
    settle();
    EXPECT_EQ(view.state().rows().size(), 0U);
    EXPECT_FALSE(view.state().menu_row().has_value());
    const auto rows = state::library::queries::list_papers(std::nullopt);
    ASSERT_EQ(rows.size(), 1U);
    // r1 is now listed only through Ferns.
    EXPECT_EQ(rows.front().folder_name, "Ferns");
}

// The filter's popup is built the first time it opens, and from then on works as the screen's.
TEST_F(LibraryScreen, TheFilterPopupIsBuiltWhenFirstOpened) {
    // The manual clock lets the test move time forward instead of waiting.
    test_support::ManualClock clock;
    const std::string moss = folder("Moss");
    add("r1", "Moss", {moss}, {}, {"green"});
    add("r2", "Lichen", {moss}, {}, {"grey"});
    auto shown = show({1200, 600});
    LibraryView& view = *shown->view;
    EXPECT_EQ(view.filter_popup(), nullptr);

    QTest::mouseClick(view.header()->filter_trigger(), Qt::LeftButton);
    settle();
    af::FilterPopupView* popup = view.filter_popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->popup(), nullptr);
    EXPECT_TRUE(popup->popup()->isVisible());
    // Picking a tag narrows the rows and shows on the popup's trigger.
    view.filter()->toggle_item(af::Section::Tags, "grey");
    settle();
    ASSERT_EQ(view.state().row_count(), 1U);
    EXPECT_EQ(view.state().row(0).id, "r2");
    EXPECT_EQ(popup->trigger_label(af::Section::Tags)->shown_text(), "1 selected");

    // Closed and opened again: the same popup.
    view.filter()->close_all();
    settle();
    EXPECT_FALSE(popup->popup()->isVisible());
    // Past the moment in which a click on the button is the closing click's own.
    clock.advance(std::chrono::milliseconds(400));
    view.filter()->filter_button_click();
    settle();
    EXPECT_EQ(view.filter_popup(), popup);
    EXPECT_TRUE(popup->popup()->isVisible());
}

// The screen as the user sees it in the window, at three sizes with none, three and ten thousand
// rows.
TEST_F(LibraryScreen, PicturesInTheWindow) {
    state::user::commands::create_user("Ada", "Physics", "Tavrel Institute", "#2563eb");
    const std::string moss = folder("Moss");
    const std::string ferns = folder("Ferns and other plants of the shade");
    // Each size gets a fresh root view. For 560, 900 and 1600 the table's width is 316, 656 and
    // 1356, and any window narrower than 244 gives 0.
    const auto picture = [&](const std::string& name) {
        for (const QSize size : {QSize(560, 400), QSize(900, 600), QSize(1600, 1000)}) {
            app::RootView root;
            root.resize(size);
            root.show();
            test_support::settle(root);
            auto* view = dynamic_cast<LibraryView*>(root.library());
            ASSERT_NE(view, nullptr);
            test_support::screenshot(root, size, name);
            // The table never lays out wider than the room the window leaves it.
            EXPECT_EQ(view->available_width(), std::max(0, root.width() - 224 - 20));
        }
    };
    picture("library-0-rows");

    add("r1", "Mosses of the northern hemisphere: a field guide", {moss, ferns},
        {"Ada Lovelace", "Grace Hopper"}, {"field", "guide", "bryophytes", "north"});
    add("r2", "", {hidden_});
    add("r3", "Shade tolerance in ferns", {ferns}, {"Mary Anning"}, {"ecology"});
    picture("library-3-rows");

    {
        auto conn = db::lock();
        db::Transaction tx(*conn);
        for (int i = 0; i < 10'000; ++i) {
            const std::string id = "bulk-" + std::to_string(i);
            conn->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                          "VALUES (?1, ?2, 'paper', 1700000000, ?3)",
                          id, "A study of things, part " + std::to_string(i), 100 + i);
            conn->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                          "VALUES (?1, ?2, ?3)",
                          id, i % 2 == 0 ? moss : hidden_, 100 + i);
        }
        tx.commit();
    }
    picture("library-10000-rows");
}
