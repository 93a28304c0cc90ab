/*
 * Tests the library commands that edit and delete resources: metadata edits, transcripts,
 * per-folder annotated bibliographies, and deletion with or without the stored files. When a
 * trigger planted by refuse aborts one of a command's writes, the command rolls back, shows one
 * toast and logs the error under a bracketed label. Metadata edits and deletions of resources that
 * came from Zotero also queue pushes in zotero_pushes, which outbox reads in queue order; local
 * resources queue none, even inside the synced folder. rows_of shows NULL as '-'.
 */
#include "state/library/commands.h"
#include "state/library/queries.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "store_rows.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace state::library;
using test_support::count_rows;
using test_support::insert_resource;
using test_support::link_to_zotero;
using test_support::rows_of;
namespace fs = std::filesystem;

namespace {

// Fixture with folders A and B plus a third folder, synced, linked to Zotero; each test adds its
// own resources.
class ResourceEdits : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        db::lock()->execute("INSERT INTO folders (id, name, position, created_at) VALUES "
                            "('A', 'A', 1, 0), ('B', 'B', 2, 0), ('synced', 'Synced', 3, 0)");
        link_to_zotero("synced");
    }

    static void member(const std::string& resource, const std::string& folder) {
        // The position is always 0, since these tests only need the membership to exist.
        db::lock()->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                            "VALUES (?1, ?2, 0)",
                            resource, folder);
    }

    static void authors(const std::string& resource, const std::vector<std::string>& names) {
        // Positions follow the vector index, so authors_of returns the names in the given order.
        for (size_t i = 0; i < names.size(); ++i) {
            db::lock()->execute(
                "INSERT INTO resource_authors (resource_id, position, name) VALUES (?1, ?2, ?3)",
                resource, i, names[i]);
        }
    }

    static std::vector<std::string> authors_of(const std::string& resource) {
        return rows_of("SELECT position, name FROM resource_authors WHERE resource_id = ?1 "
                       "ORDER BY position",
                       resource);
    }

    static std::vector<std::string> details_of(const std::string& resource) {
        // Gives one row: title, kind, published_at, the metadata JSON and edited_at.
        return rows_of(
            "SELECT title, kind, published_at, metadata, edited_at FROM resources WHERE id = ?1",
            resource);
    }

    // "resource|folder|op|key|state" of every push, in queue order.
    static std::vector<std::string> outbox() {
        return rows_of("SELECT resource_id, folder_id, op, zotero_key, state FROM zotero_pushes "
                       "ORDER BY rowid");
    }

    static void refuse(const std::string& when) {
        // The trigger is always named refuse, so a test must drop it before planting another, as
        // the failed-edit loop does.
        db::lock()->execute_batch("CREATE TRIGGER refuse " + when +
                                  " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    }

    // A stored file in the resources folder, with a files row for the resource.
    fs::path stored_file(const std::string& resource, const std::string& name) {
        // The file's content includes its name so each file differs; the files row id comes from
        // the resource, which allows one stored file per resource.
        const fs::path path = home() / "TavrelResearch" / name;
        test_support::write_file(path, "%PDF-1.4 " + name);
        db::lock()->execute(
            "INSERT INTO files (id, resource_id, path, added_at) VALUES (?1, ?2, ?3, 0)",
            "file-" + resource, resource, path.string());
        return path;
    }

    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }

    // Default clock; edited_at in these tests reads 1781000000.
    test_support::ManualClock clock;
};

} // namespace

TEST_F(ResourceEdits, MetadataEditSavesTheDetailsAndReplacesTheAuthors) {
    insert_resource("r1");
    authors("r1", {"Old A", "Old B", "Old C"});

    // The title and the metadata values are trimmed and blank values dropped; a repeated key keeps
    // its first position but takes the last value, so title comes first with 'Again'.
    commands::update_resource_metadata(
        {"r1",
         "  New title \n",
         "2024-01-02",
         {{"title", "New title"}, {"DOI", " 10.1/x "}, {"url", "  "}, {"title", "Again"}},
         {"B", "", "A"}});
    EXPECT_EQ(details_of("r1"),
              std::vector<std::string>{
                  R"(New title|paper|2024-01-02|{"title":"Again","DOI":"10.1/x"}|-)"});
    // The new authors replace the old three in the given order, and an empty name is kept at
    // position 1.
    EXPECT_EQ(authors_of("r1"), (std::vector<std::string>{"0|B", "1|", "2|A"}));

    // Blank fields and no authors store nothing.
    commands::update_resource_metadata({"r1", "T", std::nullopt, {{"url", " \t"}}, {}});
    EXPECT_EQ(details_of("r1"), std::vector<std::string>{"T|paper|-|-|-"});
    EXPECT_TRUE(authors_of("r1").empty());

    // A local resource is nobody's business in Zotero, even in a synced folder.
    member("r1", "synced");
    commands::update_resource_metadata({"r1", "T2", std::nullopt, {}, {"Ada"}});
    EXPECT_EQ(details_of("r1"), std::vector<std::string>{"T2|paper|-|-|-"});
    EXPECT_TRUE(outbox().empty());
    EXPECT_TRUE(toasts().empty());
}

TEST_F(ResourceEdits, MetadataEditOfAZoteroItemIsNotedForTheOutbox) {
    // A Zotero item with key ZKEY, placed in the synced folder.
    insert_resource("z", "zotero", std::string("ZKEY"));
    member("z", "synced");
    commands::update_resource_metadata({"z", "Edited", std::nullopt, {}, {"Ada"}});
    // The edit stamps edited_at with the clock in seconds.
    EXPECT_EQ(details_of("z"), std::vector<std::string>{"Edited|paper|-|-|1781000000"});
    // The edit queues one pending update push for the synced folder, with a NULL zotero_key.
    EXPECT_EQ(outbox(), std::vector<std::string>{"z|synced|update|-|pending"});
}

TEST_F(ResourceEdits, AFailedMetadataEditLeavesTheOldDetailsAndAuthorsWhole) {
    // Each case refuses a different step of the edit: inserting the author Bad, clearing the old
    // authors, or updating the resource row.
    struct Case {
        const char* trigger;
        const char* label;
    } cases[] = {
        {"BEFORE INSERT ON resource_authors WHEN NEW.name = 'Bad'", "library.insert_author"},
        {"BEFORE DELETE ON resource_authors", "library.clear_authors"},
        {"BEFORE UPDATE OF title ON resources", "library.update_resource_metadata"},
    };
    insert_resource("z", "zotero", std::string("ZKEY"));
    member("z", "synced");
    authors("z", {"Old A", "Old B"});
    // After each case the resource is back to its inserted state, so the cases stay independent
    // once the trigger is dropped.
    for (const Case& c : cases) {
        refuse(c.trigger);
        // Good comes before Bad in the list, so the first case also shows that authors already
        // written in the same edit roll back.
        EXPECT_FALSE(commands::update_resource_metadata(
            {"z", "New", "2020-01-01", {{"DOI", "10.1/x"}}, {"Good", "Bad"}}));
        // The title 'z' set by insert_resource survives, and no edited_at is stamped.
        EXPECT_EQ(details_of("z"), std::vector<std::string>{"z|paper|-|-|-"}) << c.label;
        EXPECT_EQ(authors_of("z"), (std::vector<std::string>{"0|Old A", "1|Old B"})) << c.label;
        // A rolled-back edit is not announced: no edit time, no update push.
        EXPECT_TRUE(outbox().empty()) << c.label;
        EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the paper details."})
            << c.label;
        // The log line carries the label of the step that failed, followed by the trigger's
        // message.
        EXPECT_NE(errors_log().find(std::string("[") + c.label + "] refused by test"),
                  std::string::npos)
            << c.label;
        db::lock()->execute_batch("DROP TRIGGER refuse;");
    }
}

TEST_F(ResourceEdits, EditingAnUnknownResourceChangesNothingSilently) {
    // Nothing failed: there was nothing left to save.
    EXPECT_TRUE(commands::update_resource_metadata({"missing", "T", std::nullopt, {}, {"Ada"}}));
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_authors"), 0);
    EXPECT_TRUE(toasts().empty());
    EXPECT_EQ(errors_log(), "");
}

TEST_F(ResourceEdits, AnEditThatKeepsThePublicationTextLeavesWhatWasStored) {
    // Texts the date field cannot show (a bare year, a day that does not exist) survive an edit
    // of the other details; an edit that sets a date, or clears it, still does.
    for (const char* stored : {"2024", "2024-02-30", "2024-03-05"}) {
        insert_resource("r1");
        db::lock()->execute("UPDATE resources SET published_at = ?1", std::string(stored));
        commands::ResourceEdit edit{"r1", "T", std::nullopt, {{"volume", "3"}}, {"Ada"}};
        edit.keep_published_at = true;
        EXPECT_TRUE(commands::update_resource_metadata(edit));
        EXPECT_EQ(details_of("r1"), std::vector<std::string>{std::string("T|paper|") + stored +
                                                             R"(|{"volume":"3"}|-)"});
        // Without the flag, the nullopt date clears published_at to NULL.
        edit.keep_published_at = false;
        EXPECT_TRUE(commands::update_resource_metadata(edit));
        EXPECT_EQ(details_of("r1"), std::vector<std::string>{R"(T|paper|-|{"volume":"3"}|-)"});
        // Emptying both tables lets the next pass insert r1 again.
        db::lock()->execute_batch("DELETE FROM resource_authors; DELETE FROM resources;");
    }
}

TEST_F(ResourceEdits, TranscriptIsStoredAsGivenOrCleared) {
    insert_resource("r1");
    const std::string transcript = "00:00:01 - 00:00:04  Ana: Hello\n00:00:05 - 00:00:06  Bye";
    // An empty string is stored as '' and a nullopt as NULL, yet resource_transcript reads both as
    // empty.
    commands::set_resource_transcript("r1", transcript);
    EXPECT_EQ(queries::resource_transcript("r1"), transcript);

    commands::set_resource_transcript("r1", std::string());
    // quote() tells '' apart from NULL, which rows_of would show as '-'.
    EXPECT_EQ(rows_of("SELECT quote(transcript) FROM resources"), std::vector<std::string>{"''"});
    commands::set_resource_transcript("r1", std::nullopt);
    EXPECT_EQ(rows_of("SELECT transcript FROM resources"), std::vector<std::string>{"-"});
    EXPECT_EQ(queries::resource_transcript("r1"), "");

    commands::set_resource_transcript("r1", transcript);
    refuse("BEFORE UPDATE OF transcript ON resources");
    // The refused update keeps the previous transcript and shows a toast.
    commands::set_resource_transcript("r1", std::string("lost"));
    EXPECT_EQ(queries::resource_transcript("r1"), transcript);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the transcript."});
}

TEST_F(ResourceEdits, BibliographyIsSavedForOneMembership) {
    insert_resource("r1");
    member("r1", "A");
    member("r1", "B");
    // The three texts belong to one resource-folder membership, here r1 in A.
    EXPECT_EQ(commands::save_annotated_bibliography("r1", "A", "Sum", "", "Ref"),
              commands::BibliographySave::Saved);
    EXPECT_EQ(queries::annotated_bibliography("r1", "A"),
              (queries::AnnotatedBibliography{"Sum", "", "Ref"}));
    // An empty assess is stored as '' rather than NULL.
    EXPECT_EQ(rows_of("SELECT quote(assess) FROM resource_folders WHERE folder_id = 'A'"),
              std::vector<std::string>{"''"});
    // The same resource's membership in B is untouched and reads as the default.
    EXPECT_EQ(queries::annotated_bibliography("r1", "B"), queries::AnnotatedBibliography{});

    // r1 is not in synced, so the call reports NoMembership, creates no membership row and shows
    // no toast.
    EXPECT_EQ(commands::save_annotated_bibliography("r1", "synced", "x", "y", "z"),
              commands::BibliographySave::NoMembership);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders WHERE folder_id = 'synced'"), 0);
    EXPECT_TRUE(toasts().empty());

    refuse("BEFORE UPDATE ON resource_folders");
    // A refused update reports Failed, keeps the saved texts and shows a toast.
    EXPECT_EQ(commands::save_annotated_bibliography("r1", "A", "New", "New", "New"),
              commands::BibliographySave::Failed);
    EXPECT_EQ(queries::annotated_bibliography("r1", "A"),
              (queries::AnnotatedBibliography{"Sum", "", "Ref"}));
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the bibliography."});
}

TEST_F(ResourceEdits, DeletingResourcesTakesEverythingThatHangsOnThem) {
    for (const char* folder : {"A", "B"}) {
        // Column c1 exists in both folders, so r1 gets evidence rows and cells in each.
        db::lock()->execute("INSERT INTO evidence_columns (folder_id, id, name, width, position) "
                            "VALUES (?1, 'c1', 'Method', 180, 0)",
                            folder);
    }
    insert_resource("r1");
    insert_resource("r2");
    member("r1", "A");
    member("r1", "B");
    member("r2", "A");
    authors("r1", {"Ada"});
    authors("r2", {"Bo"});
    const fs::path kept_on_disk = stored_file("r1", "r1.pdf");
    // Both resources share the single tag ml.
    commands::replace_owner_tags("r1", {"ml"});
    commands::replace_owner_tags("r2", {"ml"});
    {
        auto conn = db::lock();
        // a2 is a comment on r1's highlight a1 with no resource_id of its own, b1 is r2's note,
        // and paraphrase p1 quotes both a1 and b1.
        conn->execute_batch(
            "INSERT INTO annotations (id, kind, text, resource_id, page, created_at) VALUES "
            "('a1', 'highlight', 'quote', 'r1', 0, 0);"
            "INSERT INTO annotations (id, kind, text, parent_id, created_at) VALUES "
            "('a2', 'comment', 'reply', 'a1', 0);"
            "INSERT INTO annotations (id, kind, text, resource_id, created_at) VALUES "
            "('b1', 'note', 'keep', 'r2', 0);"
            "INSERT INTO tags_annotation (annotation_id, tag_id, position) "
            "SELECT 'a1', id, 0 FROM tags;"
            "INSERT INTO paraphrases (id, text, created_at, folder_id) VALUES "
            "('p1', 'In other words', 0, 'A');"
            "INSERT INTO paraphrase_annotations (paraphrase_id, annotation_id, position) VALUES "
            "('p1', 'a1', 0), ('p1', 'b1', 1);"
            "INSERT INTO evidence_rows (folder_id, paper_id, height, position) VALUES "
            "('A', 'r1', 40, 0), ('B', 'r1', 40, 0), ('A', 'r2', 40, 1);"
            "INSERT INTO evidence_cells (folder_id, paper_id, column_id, content) VALUES "
            "('A', 'r1', 'c1', 'x'), ('B', 'r1', 'c1', 'y'), ('A', 'r2', 'c1', 'z');");
    }

    // false: only rows are removed, and files stay on disk.
    commands::delete_resources({"r1"}, false);

    const char* tables[] = {
        "resources",     "files",         "resource_folders", "resource_authors",
        "tags_resource", "annotations",   "tags_annotation",  "paraphrase_annotations",
        "evidence_rows", "evidence_cells"};
    std::vector<std::string> left;
    for (const char* table : tables) {
        left.push_back(std::string(table) + " " +
                       std::to_string(count_rows(std::string("SELECT count(*) FROM ") + table)));
    }
    // Only r2's rows are left: note b1, its paraphrase link, and its evidence row and cell in A;
    // a1's child comment and its tag link go too.
    EXPECT_EQ(left, (std::vector<std::string>{
                        "resources 1", "files 0", "resource_folders 1", "resource_authors 1",
                        "tags_resource 1", "annotations 1", "tags_annotation 0",
                        "paraphrase_annotations 1", "evidence_rows 1", "evidence_cells 1"}));
    EXPECT_EQ(rows_of("SELECT id FROM resources"), std::vector<std::string>{"r2"});
    // The paraphrase itself is kept, and so is the shared tag.
    EXPECT_EQ(rows_of("SELECT id FROM paraphrases"), std::vector<std::string>{"p1"});
    EXPECT_EQ(rows_of("SELECT name FROM tags"), std::vector<std::string>{"ml"});
    EXPECT_TRUE(fs::exists(kept_on_disk)); // files stay unless asked
    EXPECT_TRUE(toasts().empty());
}

TEST_F(ResourceEdits, DeletingWithFilesRemovesThemAndSkipsOnesAlreadyGone) {
    insert_resource("r1");
    insert_resource("r2");
    insert_resource("r3");
    const fs::path gone = stored_file("r1", "gone.pdf");
    const fs::path removed = stored_file("r2", "removed.pdf");
    const fs::path other = stored_file("r3", "other.pdf");
    // A file that is already missing is skipped, with no toast and no log entry.
    fs::remove(gone); // removed by hand

    // true: the listed resources' files are deleted too, and r3's file is outside the list.
    commands::delete_resources({"r1", "r2"}, true);
    EXPECT_EQ(rows_of("SELECT id FROM resources"), std::vector<std::string>{"r3"});
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(toasts().empty());
    EXPECT_EQ(errors_log(), "");
}

TEST_F(ResourceEdits, UnreadableFilePathsDoNotStopTheDeletion) {
    insert_resource("r1");
    const fs::path path = stored_file("r1", "r1.pdf");
    // A one-byte blob cannot be read as a path, so the file stays on disk while the row still
    // goes, and the error is only logged.
    db::lock()->execute("UPDATE files SET path = X'00'");
    commands::delete_resources({"r1"}, true);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_NE(errors_log().find("[library.attached_files]"), std::string::npos);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(ResourceEdits, AFailedDeletionKeepsRowsFilesAndTheOutboxAsTheyWere) {
    // z is a Zotero item in synced and in A; l is a local resource in synced with a stored file;
    // p1 and p2 are pending pushes for them, and p3 is a failed file push.
    insert_resource("z", "zotero", std::string("ZKEY"));
    insert_resource("l");
    member("z", "synced");
    member("z", "A");
    member("l", "synced");
    const fs::path path = stored_file("l", "l.pdf");
    db::lock()->execute_batch(
        "INSERT INTO zotero_pushes (id, resource_id, folder_id, op, state, created_at, "
        "updated_at) VALUES ('p1', 'z', 'synced', 'update', 'pending', 0, 0), "
        "('p2', 'l', 'synced', 'create', 'pending', 0, 0), "
        "('p3', 'l', 'synced', 'file', 'failed', 0, 0);");
    const auto before = outbox();

    refuse("BEFORE DELETE ON resources");
    // After the refusal, l.pdf is still on disk and all rows and memberships remain.
    commands::delete_resources({"z", "l"}, true);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 2);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resource_folders"), 3);
    EXPECT_TRUE(fs::exists(path));
    // The cancelled pushes are back and no Zotero deletion waits for resources still here.
    EXPECT_EQ(outbox(), before);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't delete the selected papers."});
    EXPECT_NE(errors_log().find("[library.delete_resources] refused by test"), std::string::npos);

    db::lock()->execute_batch("DROP TRIGGER refuse;");
    // Once the delete is allowed, both resources' pending pushes are cancelled and the failed file
    // push stays; only z, the Zotero item, gets a pending delete push carrying its key.
    commands::delete_resources({"z", "l"}, true);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 0);
    EXPECT_FALSE(fs::exists(path));
    // Ordered by rowid, the kept p3 comes before the newly queued delete push.
    EXPECT_EQ(outbox(),
              (std::vector<std::string>{"l|synced|file|-|failed", "z|synced|delete|ZKEY|pending"}));
}

TEST_F(ResourceEdits, DeletingAnEmptyListChangesNothing) {
    insert_resource("r1");
    const fs::path path = stored_file("r1", "r1.pdf");
    // An empty list is a no-op: no rows or files are removed and no toast is shown.
    commands::delete_resources({}, true);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 1);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(toasts().empty());
}
