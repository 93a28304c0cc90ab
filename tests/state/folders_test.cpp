/*
 * Exercises creating, listing, renaming, describing and deleting folders, and filing resources
 * into them. The Folders fixture adds folders through add_folder and files single resources with
 * insert_membership on a connection it locks itself. It also owns a manual clock that tests
 * advance when they expect several toasts in a row. Failures are forced with SQLite triggers or
 * renamed tables. Each test then checks the tables, the pending toasts and the error log to show
 * that a refused command leaves no partial rows. A hidden folder with the id __DEFAULT__ exists
 * from the start, holds position 0 and never appears in listings.
 */
#include "state/evidence/queries.h"
#include "state/library/commands.h"
#include "state/library/queries.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "store_rows.h"

#include <gtest/gtest.h>

using namespace state::library;
using test_support::count_rows;
using test_support::insert_resource;
using test_support::rows_of;

namespace {

class Folders : public test_support::LibraryTest {
protected:
    std::string make_folder(const std::string& name) {
        auto folder = commands::add_folder(name, "topic", std::nullopt);
        EXPECT_TRUE(folder) << name;
        return folder ? folder->id : std::string();
    }

    // Calls insert_membership directly with no reference mark, holding the connection lock only
    // for this call. Unlike attach_resources, a failure here raises no toast.
    static void file(const std::string& resource, const std::string& folder) {
        auto conn = db::lock();
        commands::insert_membership(*conn, resource, folder);
    }

    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }

    // Advancing this clock is what lets back-to-back failures each raise their own toast, as the
    // loops below do.
    test_support::ManualClock clock;
};

using Memberships = Folders;

} // namespace

TEST_F(Folders, AddFolderTrimsItsTextsAndTakesTheNextPosition) {
    // Name and description are trimmed. A description of only whitespace is stored as NULL, which
    // rows_of prints as '-'.
    auto first = commands::add_folder("  Reading list \t", "research_project", "  \n ");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "Reading list");
    // The generated id is a 36-character string.
    EXPECT_EQ(first->id.size(), 36u);
    auto second = commands::add_folder("Methods", "topic", "  Why we measure  ");
    ASSERT_TRUE(second);

    // The hidden folder holds position 0, so the new folders take 1 and 2. Both start with the apa
    // citation style.
    EXPECT_EQ(rows_of("SELECT name, kind, description, position, created_at, citation_style_id "
                      "FROM folders WHERE id != '__DEFAULT__' ORDER BY position"),
              (std::vector<std::string>{"Reading list|research_project|-|1|1781000000|apa",
                                        "Methods|topic|Why we measure|2|1781000000|apa"}));
    // Every new folder starts with its evidence table.
    const auto table = state::evidence::queries::load_table(first->id);
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_TRUE(table.value());
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Folders, DuplicateAndReservedNamesAreRefused) {
    make_folder("Notes");
    const int64_t folders_before = count_rows("SELECT count(*) FROM folders");
    // Counting table settings shows that no evidence table was started for a refused name.
    const int64_t tables_before = count_rows("SELECT count(*) FROM evidence_table_settings");

    // Trimming happens before the checks, so ' Notes ' collides with Notes. The reserved hidden
    // name is refused in any letter case, even though other names compare byte for byte.
    for (const char* name : {"Notes", " Notes ", "__DEFAULT__", "__default__", " __Default__ "}) {
        EXPECT_EQ(commands::add_folder(name, "topic", std::nullopt), std::nullopt) << name;
        EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't create the folder."}) << name;
        clock.advance(std::chrono::seconds(6)); // past the toast throttle
    }
    EXPECT_EQ(count_rows("SELECT count(*) FROM folders"), folders_before);
    EXPECT_EQ(count_rows("SELECT count(*) FROM evidence_table_settings"), tables_before);
    EXPECT_NE(errors_log().find("[library.insert_folder] UNIQUE constraint failed: folders.name"),
              std::string::npos);

    // Names compare byte for byte: another letter case is another name.
    auto lower = commands::add_folder("notes", "topic", std::nullopt);
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->name, "notes");
}

TEST_F(Folders, AFailedWriteLeavesNeitherTheFolderNorItsTable) {
    // The folder row first, then each part of its starting table.
    for (const char* table : {"folders", "evidence_columns", "evidence_table_settings"}) {
        SCOPED_TRACE(table);
        // Each pass refuses one insert, so the folder row and each part of its table fail in turn.
        db::lock()->execute_batch(std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + table +
                                  " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
        EXPECT_EQ(commands::add_folder("Lost", "topic", std::nullopt), std::nullopt);
        EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't create the folder."});
        // Whichever insert fails, no folder row and no table part remain, so the folder and its
        // table are written as one unit.
        EXPECT_EQ(count_rows("SELECT count(*) FROM folders WHERE name = 'Lost'"), 0);
        for (const char* part : {"evidence_columns", "evidence_table_settings"}) {
            EXPECT_EQ(count_rows(std::string("SELECT count(*) FROM ") + part), 0) << part;
        }
        // Even a failure in the table parts is logged under library.insert_folder, not under
        // evidence.save_table.
        EXPECT_NE(errors_log().find("[library.insert_folder] refused by test"), std::string::npos);
        EXPECT_EQ(errors_log().find("evidence.save_table"), std::string::npos);
        // Dropping the trigger lets the next pass refuse a different table under the same trigger
        // name.
        db::lock()->execute_batch("DROP TRIGGER refuse;");
        clock.advance(std::chrono::seconds(6)); // past the toast throttle
    }
    // Once the writes go through, the same name is free.
    EXPECT_TRUE(commands::add_folder("Lost", "topic", std::nullopt));
}

TEST_F(Folders, AFolderPositionThatCannotBeReadFallsBackToZero) {
    // A text position makes the next-position lookup fail. add_folder logs this and uses 0 instead
    // of refusing the folder.
    db::lock()->execute("UPDATE folders SET position = 'first' WHERE id = '__DEFAULT__'");
    auto folder = commands::add_folder("Anyway", "topic", std::nullopt);
    ASSERT_TRUE(folder);
    EXPECT_EQ(count_rows("SELECT position FROM folders WHERE id = ?1", folder->id), 0);
    EXPECT_NE(errors_log().find("[library.folder_positions]"), std::string::npos);
}

TEST_F(Folders, ListingFollowsPositionAndNeverShowsTheHiddenFolder) {
    const auto a = make_folder("A");
    const auto b = make_folder("B");
    const auto c = make_folder("C");
    // Position alone sets the order, so C at -1 comes before A and B.
    db::lock()->execute("UPDATE folders SET position = -1 WHERE id = ?1", c);
    EXPECT_EQ(queries::list_folders(),
              (std::vector<domain::FolderSummary>{{c, "C"}, {a, "A"}, {b, "B"}}));

    // A failing query returns an empty list and is logged.
    db::lock()->execute_batch("ALTER TABLE folders RENAME TO folders_elsewhere;");
    EXPECT_TRUE(queries::list_folders().empty());
    EXPECT_NE(errors_log().find("[library.list_folders] no such table: folders"),
              std::string::npos);
}

TEST_F(Folders, RenamingAndDescribing) {
    const auto id = make_folder("Draft");
    make_folder("Taken");
    // folder_detail gives an empty string for a folder without a description and nullopt for an
    // unknown id.
    EXPECT_EQ(queries::folder_detail(id), "");
    EXPECT_EQ(queries::folder_detail("no-such-folder"), std::nullopt);

    // Both texts are trimmed here, as in add_folder.
    EXPECT_TRUE(commands::update_folder(id, "  Final ", " What it is about "));
    EXPECT_EQ(queries::list_folders()[0], (domain::FolderSummary{id, "Final"}));
    EXPECT_EQ(queries::folder_detail(id), "What it is about");
    // A whitespace-only description clears the stored description to NULL.
    EXPECT_TRUE(commands::update_folder(id, "Final", "   "));
    EXPECT_EQ(count_rows("SELECT description IS NULL FROM folders WHERE id = ?1", id), 1);

    struct Refused {
        std::string id;
        std::string name;
    };
    // The refused cases are a name already taken, the reserved name in mixed case, renaming the
    // hidden folder itself, and an id with no folder. Each returns false with a toast.
    for (const Refused& r : {Refused{id, "Taken"}, Refused{id, "__DeFault__"},
                             Refused{"__DEFAULT__", "Visible"}, Refused{"no-such-folder", "X"}}) {
        EXPECT_FALSE(commands::update_folder(r.id, r.name, std::nullopt)) << r.name;
        EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the folder."}) << r.name;
        clock.advance(std::chrono::seconds(6));
    }
    // Draft was made before Taken, so it stays first, still named Final.
    EXPECT_EQ(queries::list_folders()[0].name, "Final");
    EXPECT_EQ(count_rows("SELECT count(*) FROM folders WHERE name = '__DEFAULT__'"), 1);
}

TEST_F(Folders, TheHiddenFolderIsMadeAgainWhenMissing) {
    EXPECT_EQ(queries::default_folder_id(), "__DEFAULT__");
    // The hidden row is deleted directly, and default_folder_id puts it back with its usual
    // values.
    db::lock()->execute("DELETE FROM folders WHERE id = '__DEFAULT__'");
    EXPECT_EQ(queries::default_folder_id(), "__DEFAULT__");
    EXPECT_EQ(rows_of("SELECT name, kind, position, created_at, citation_style_id FROM folders "
                      "WHERE id = '__DEFAULT__'"),
              std::vector<std::string>{"__DEFAULT__|topic|0|1781000000|apa"});
    // A later call finds the row and adds no second one.
    EXPECT_EQ(queries::default_folder_id(), "__DEFAULT__");
    EXPECT_EQ(count_rows("SELECT count(*) FROM folders"), 1);
    // The only folder left is the hidden one, which listings leave out.
    EXPECT_TRUE(queries::list_folders().empty());
}

TEST_F(Folders, DeletingAFolderTakesItsOwnRowsAndLeavesTheResources) {
    const auto gone = make_folder("Gone");
    const auto other = make_folder("Other");
    const auto feeder = make_folder("Feeder");
    const auto fed = make_folder("Fed");
    insert_resource("only-here");
    insert_resource("also-elsewhere");
    insert_resource("late");
    file("only-here", gone);
    file("also-elsewhere", gone);
    file("also-elsewhere", other);
    // feeder references gone and gone references fed, so the folder is both a target and a source.
    commands::reference_folder(feeder, gone, {});
    commands::reference_folder(gone, fed, {});
    test_support::link_to_zotero(gone);
    {
        auto conn = db::lock();
        conn->execute("INSERT INTO evidence_rows (folder_id, paper_id, height, position) "
                      "VALUES (?1, 'only-here', 40, 0)",
                      gone);
        conn->execute("INSERT INTO evidence_cells (folder_id, paper_id, column_id, content) "
                      "VALUES (?1, 'only-here', 'col-method', 'RCT')",
                      gone);
        conn->execute("INSERT INTO paraphrases (id, text, created_at, folder_id) "
                      "VALUES ('p1', 'In other words', 0, ?1)",
                      gone);
        conn->execute("INSERT INTO folder_links (folder_id, parent_folder_id, position) "
                      "VALUES (?1, ?2, 0)",
                      gone, other);
        conn->execute("INSERT INTO annotations (id, kind, resource_id, created_at) "
                      "VALUES ('a1', 'highlight', 'only-here', 0)");
        conn->execute("INSERT INTO disseminations (id, title, kind, created_at, folder_id) "
                      "VALUES ('d1', 'Talk', 'presentation', 0, ?1)",
                      gone);
        conn->execute("INSERT INTO zotero_pushes (id, resource_id, folder_id, op, state, "
                      "created_at, updated_at) VALUES ('failed-push', 'x', ?1, 'create', "
                      "'failed', 0, 0)",
                      gone);
    }
    commands::attach_resources({"late"}, gone); // queues a push now that the folder syncs
    // Only the new filing's push is pending; failed-push keeps its failed state.
    ASSERT_EQ(count_rows("SELECT count(*) FROM zotero_pushes WHERE state = 'pending'"), 1);
    // Captured before the delete to show that the marks in fed are left as they were.
    const auto flowed_mark =
        rows_of("SELECT flowed_via FROM resource_folders WHERE folder_id = ?1", fed);

    // delete_folder returns nothing, so success is checked through the tables and the empty toast
    // list.
    commands::delete_folder(gone);

    EXPECT_TRUE(toasts().empty());
    for (const char* table : {"evidence_cells", "evidence_rows", "evidence_columns",
                              "evidence_table_settings", "paraphrases", "resource_folders"}) {
        EXPECT_EQ(count_rows(std::string("SELECT count(*) FROM ") + table + " WHERE folder_id = ?1",
                             gone),
                  0)
            << table;
    }
    EXPECT_EQ(count_rows("SELECT count(*) FROM folders WHERE id = ?1", gone), 0);
    // Both references, the parent link and the Zotero link go with the folder.
    EXPECT_EQ(count_rows("SELECT count(*) FROM folder_links"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM folder_references"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM zotero_links"), 0);
    // The pending push is removed and the failed one stays.
    EXPECT_EQ(rows_of("SELECT id, state FROM zotero_pushes"),
              std::vector<std::string>{"failed-push|failed"});
    // The papers, their annotations and the items filed under the folder stay.
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 3);
    EXPECT_EQ(count_rows("SELECT count(*) FROM annotations"), 1);
    // The dissemination keeps its folder id even though the folder row is gone.
    EXPECT_EQ(count_rows("SELECT count(*) FROM disseminations WHERE folder_id = ?1", gone), 1);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders WHERE resource_id = 'only-here'"),
              1)
        << "only its flowed copy in the referencing folder";
    EXPECT_EQ(rows_of("SELECT flowed_via FROM resource_folders WHERE folder_id = ?1", fed),
              flowed_mark)
        << "marks of memberships that flowed out keep naming the removed reference";
    // other keeps its membership of also-elsewhere.
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders WHERE folder_id = ?1", other), 1);
}

TEST_F(Folders, AFailedDeleteChangesNothing) {
    const auto id = make_folder("Kept");
    insert_resource("r");
    file("r", id);
    test_support::link_to_zotero(id);
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE DELETE ON folders "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // Refusing the folder row's delete undoes the whole command, so the membership, the evidence
    // columns and the Zotero link all stay.
    commands::delete_folder(id);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't delete the folder."});
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders WHERE folder_id = ?1", id), 1);
    // A new folder's evidence table starts with two columns.
    EXPECT_EQ(count_rows("SELECT count(*) FROM evidence_columns WHERE folder_id = ?1", id), 2);
    EXPECT_EQ(count_rows("SELECT count(*) FROM zotero_links WHERE folder_id = ?1", id), 1);
    EXPECT_EQ(count_rows("SELECT count(*) FROM zotero_pushes WHERE folder_id = ?1", id), 0)
        << "the resource is local and was filed before the link existed";
}

TEST_F(Folders, AZoteroLinkThatCannotBeRemovedDoesNotStopTheDelete) {
    const auto id = make_folder("Linked");
    test_support::link_to_zotero(id);
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE DELETE ON zotero_links "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // The Zotero link is removed as a separate step. Its failure raises its own toast, and the
    // folder is deleted anyway.
    commands::delete_folder(id);
    EXPECT_EQ(count_rows("SELECT count(*) FROM folders WHERE id = ?1", id), 0);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't remove the folder link."});
    EXPECT_NE(errors_log().find("[zotero.delete_folder_link] refused by test"), std::string::npos);
}

TEST_F(Folders, TheHiddenFolderCannotBeDeleted) {
    insert_resource("r");
    file("r", "__DEFAULT__");
    // Deleting the hidden folder is refused with a toast, and its memberships stay.
    commands::delete_folder("__DEFAULT__");
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't delete the folder."});
    EXPECT_EQ(count_rows("SELECT count(*) FROM folders WHERE id = '__DEFAULT__'"), 1);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders WHERE folder_id = '__DEFAULT__'"),
              1);
}

TEST_F(Memberships, NewMembershipsGoLastAndExistingOnesAreLeftAlone) {
    const auto id = make_folder("F");
    test_support::link_to_zotero(id);
    for (const char* r : {"a", "b", "c", "d"}) {
        insert_resource(r);
    }
    file("a", id);
    db::lock()->execute("INSERT INTO resource_folders (resource_id, folder_id, position, "
                        "flowed_via) VALUES ('b', ?1, 5, 'some-reference')",
                        id);
    // b is put in by hand at position 5 with a mark. c, filed next, takes 6, because a new
    // membership goes one past the folder's highest position, not one past the count.
    file("c", id);
    EXPECT_EQ(rows_of("SELECT resource_id, position FROM resource_folders WHERE folder_id = ?1 "
                      "ORDER BY position",
                      id),
              (std::vector<std::string>{"a|0", "b|5", "c|6"}));

    // Clears the pushes queued by the filings above, so only what follows is checked.
    db::lock()->execute("DELETE FROM zotero_pushes");
    {
        auto conn = db::lock();
        // An existing membership returns false and keeps its position and mark.
        EXPECT_FALSE(commands::insert_membership(*conn, "b", id));
        // The optional fourth argument sets the mark; d goes to position 7.
        EXPECT_TRUE(commands::insert_membership(*conn, "d", id, std::string_view("ref-1")));
    }
    EXPECT_EQ(rows_of("SELECT position, flowed_via FROM resource_folders WHERE resource_id = 'b'"),
              std::vector<std::string>{"5|some-reference"});
    EXPECT_EQ(rows_of("SELECT position, flowed_via FROM resource_folders WHERE resource_id = 'd'"),
              std::vector<std::string>{"7|ref-1"});
    EXPECT_EQ(rows_of("SELECT resource_id, op FROM zotero_pushes"),
              std::vector<std::string>{"d|create"})
        << "an existing membership is not announced again";
}

TEST_F(Memberships, AFailedInsertIsNeitherCountedNorFlowedNorAnnounced) {
    const auto refused = make_folder("Refused");
    const auto downstream = make_folder("Downstream");
    // This reference lets the test show that a refused filing does not flow downstream.
    commands::reference_folder(refused, downstream, {});
    test_support::link_to_zotero(refused);
    insert_resource("r");
    // Only inserts into the refused folder abort, so downstream could still take rows.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON resource_folders WHEN "
                              "NEW.folder_id = '" +
                              refused + "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    {
        auto conn = db::lock();
        EXPECT_FALSE(commands::insert_membership(*conn, "r", refused));
    }
    EXPECT_TRUE(toasts().empty()) << "one failed filing on the caller's connection is only logged";
    // attach_resources counts nothing for the refused resource, files nothing downstream, queues
    // no push, and raises a toast.
    EXPECT_EQ(commands::attach_resources({"r"}, refused), 0u);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM zotero_pushes"), 0);
    EXPECT_NE(errors_log().find("[library.insert_membership] refused by test"), std::string::npos);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't add the resources."})
        << "attaching tells the user that resources were left out";
}

TEST_F(Memberships, AttachingCountsAndFlowsOnlyTheNewOnes) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    for (const char* r : {"r1", "r2", "r3"}) {
        insert_resource(r);
    }
    file("r1", source);
    commands::reference_folder(source, target, {});
    file("r2", target); // a direct membership of the target

    // r1 is already in source, and the repeated r2 is filed only once, so the count is 2: r2 and
    // r3. When r2 reaches the target, it finds its direct membership there and leaves it unmarked.
    EXPECT_EQ(commands::attach_resources({"r1", "r2", "r3", "r2"}, source), 2u);
    EXPECT_EQ(rows_of("SELECT resource_id, flowed_via IS NOT NULL FROM resource_folders "
                      "WHERE folder_id = ?1 ORDER BY position",
                      target),
              (std::vector<std::string>{"r1|1", "r2|0", "r3|1"}))
        << "r2 was already in the target and keeps its direct membership";
}

TEST_F(Memberships, DetachingTakesOneMembershipAndKeepsTheResource) {
    const auto source = make_folder("Source");
    const auto target = make_folder("Target");
    insert_resource("lonely");
    insert_resource("shared");
    file("lonely", source);
    commands::reference_folder(source, target, {});
    commands::attach_resources({"shared"}, source);

    // Detaching from the source leaves shared's flowed copy in target, while lonely is then
    // detached from both folders.
    commands::detach_resource("shared", source);
    commands::detach_resource("lonely", source);
    commands::detach_resource("lonely", target);
    // Detaching never deletes the resource itself.
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 2);
    EXPECT_EQ(rows_of("SELECT resource_id, folder_id = ?1 FROM resource_folders", target),
              std::vector<std::string>{"shared|1"})
        << "the copy that flowed into the referencing folder stays";
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Memberships, AFailedDetachQueuesNoDetachAndCancelsNothing) {
    const auto id = make_folder("Synced");
    test_support::link_to_zotero(id);
    // A resource carrying Zotero key ZKEY, filed into a linked folder.
    insert_resource("z", "zotero", std::string("ZKEY"));
    file("z", id);
    // A waiting update push for the same membership, to see whether a detach cancels it.
    db::lock()->execute("INSERT INTO zotero_pushes (id, resource_id, folder_id, op, created_at, "
                        "updated_at) VALUES ('waiting', 'z', ?1, 'update', 0, 0)",
                        id);
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE DELETE ON resource_folders "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // With the delete refused, no detach push is queued and the waiting update is not cancelled.
    commands::detach_resource("z", id);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't detach the file."});
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders"), 1);
    EXPECT_EQ(rows_of("SELECT id, op FROM zotero_pushes"),
              std::vector<std::string>{"waiting|update"});

    db::lock()->execute_batch("DROP TRIGGER refuse;");
    // Once the delete goes through, the waiting update is gone and one detach push carries the
    // resource's Zotero key.
    commands::detach_resource("z", id);
    EXPECT_EQ(rows_of("SELECT op, zotero_key FROM zotero_pushes"),
              std::vector<std::string>{"detach|ZKEY"});
}
