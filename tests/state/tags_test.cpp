/*
 * Checks how tag names are cleaned, stored, attached and listed. clean_tags trims names, drops
 * blanks and folds only ASCII case. ensure_tag finds or makes one row per folded name.
 * replace_owner_tags rewrites a resource's ordered tag list all at once and notes edits of Zotero
 * resources for sync, while delete_tags and the list queries work by name. The Tags fixture reads
 * a resource's tags back as "name|position" rows and drains pending toasts. Failures are forced
 * with triggers, query_only or a renamed table, then checked through the errors log, the toasts
 * and the rows left behind.
 */
#include "state/library/commands.h"
#include "state/tags/commands.h"
#include "state/tags/queries.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "store_rows.h"

#include <gtest/gtest.h>

using state::library::commands::clean_tags;
using state::library::commands::replace_owner_tags;
using state::tags::queries::TagEntry;
using test_support::count_rows;
using test_support::insert_resource;
using test_support::rows_of;
namespace tags = state::tags;

namespace {

class Tags : public test_support::LibraryTest {
protected:
    // Holds the database lock only for this one call: conn is released at return, so a test can
    // take db::lock() again right after.
    static std::string ensure(const std::string& name) {
        auto conn = db::lock();
        return tags::commands::ensure_tag(*conn, name);
    }

    // Rows come back as "name|position" in position order, e.g. "b|0", with the resource id bound
    // to ?1.
    static std::vector<std::string> tags_of(const std::string& resource) {
        return rows_of("SELECT t.name, p.position FROM tags_resource p JOIN tags t "
                       "ON t.id = p.tag_id WHERE p.resource_id = ?1 ORDER BY p.position",
                       resource);
    }

    // Takes and clears the queued user-facing error messages, so each call sees only what was
    // queued since the last one.
    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }

    // Fixes the time the code under test reads, so stamps such as edited_at = 1781000000 below are
    // predictable.
    test_support::ManualClock clock;
};

} // namespace

// Trace of the first case: the blank and empty entries drop, " Machine Learning\t" is trimmed and
// kept in its place, the two later spellings match it once ASCII case is folded and drop, and "AI"
// follows. The first spelling met wins, as "ai" before "ai " shows.
TEST(TagCleaning, BlanksAndAsciiCaseVariantsCollapseInOrder) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"  ", " Machine Learning\t", "", "machine learning", "AI", "MACHINE LEARNING"},
         {"Machine Learning", "AI"}},
        // Letters outside ASCII are compared exactly, as the database does.
        {{"Émile", "émile", "ÉMILE"}, {"Émile", "émile"}},
        {{"ai", "ai "}, {"ai"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clean_tags(c.in), c.out) << ::testing::PrintToString(c.in);
    }
}

// The name is stored trimmed, and a later spelling that folds to it returns the same id without a
// new row. Émile and émile make two rows, which with AI gives the count of 3.
TEST_F(Tags, EnsureTagFindsAnySpellingAndKeepsTheFirst) {
    const auto id = ensure("  AI ");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(ensure("ai"), id);
    EXPECT_EQ(rows_of("SELECT name FROM tags"), std::vector<std::string>{"AI"});
    EXPECT_NE(ensure("Émile"), ensure("émile")) << "only ASCII letters fold";
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags"), 3);
}

TEST_F(Tags, ReplacingWritesTheCleanedListInOrder) {
    insert_resource("r");
    // Cleaned to b, a, c at positions 0 to 2: " a " is trimmed, "B" drops as a repeat of "b", and
    // the blank drops.
    replace_owner_tags("r", {"b", " a ", "B", "", "c"});
    EXPECT_EQ(tags_of("r"), (std::vector<std::string>{"b|0", "a|1", "c|2"}));
    // "C" matches the stored tag "c", so the stored spelling is written; b and a leave the
    // resource.
    replace_owner_tags("r", {"C", "new"});
    EXPECT_EQ(tags_of("r"), (std::vector<std::string>{"c|0", "new|1"}));
    replace_owner_tags("r", {});
    EXPECT_TRUE(tags_of("r").empty());
    // Tags b, a, c and new all remain, though none is attached now.
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags"), 4) << "tags outlive their last use";
    EXPECT_EQ(count_rows("SELECT count(*) FROM zotero_pushes"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources WHERE edited_at IS NULL"), 1)
        << "a local resource's edit is not noted for Zotero";
    EXPECT_TRUE(toasts().empty());
}

// A resource from zotero filed in a linked folder gets edited_at from the manual clock and one
// update push for that folder, even when the new list is empty.
TEST_F(Tags, ASavedEditOfAZoteroResourceIsNotedForSync) {
    insert_resource("z", "zotero", std::string("ZKEY"));
    db::lock()->execute("INSERT INTO folders (id, name, position, created_at) "
                        "VALUES ('synced', 'Synced', 1, 0)");
    db::lock()->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                        "VALUES ('z', 'synced', 0)");
    test_support::link_to_zotero("synced");
    replace_owner_tags("z", {});
    EXPECT_EQ(count_rows("SELECT edited_at FROM resources WHERE id = 'z'"), 1781000000);
    EXPECT_EQ(rows_of("SELECT op, folder_id FROM zotero_pushes"),
              std::vector<std::string>{"update|synced"});
}

TEST_F(Tags, AFailedReplaceKeepsTheOldTagsAndNotesNoEdit) {
    insert_resource("z", "zotero", std::string("ZKEY"));
    replace_owner_tags("z", {"kept"});
    // Clears the stamp the first replace wrote, so any stamp from the failed replace would show.
    db::lock()->execute("UPDATE resources SET edited_at = NULL");
    // Lets position 0 through and refuses position 1, so the replace fails halfway, after "first"
    // was inserted.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON tags_resource "
                              "WHEN NEW.position > 0 "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

    replace_owner_tags("z", {"first", "second"});
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the tags."});
    // The rollback restores the old attachment and removes the new tag rows as well.
    EXPECT_EQ(tags_of("z"), std::vector<std::string>{"kept|0"});
    EXPECT_EQ(rows_of("SELECT name FROM tags"), std::vector<std::string>{"kept"})
        << "tags made inside the failed save go with it";
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources WHERE edited_at IS NULL"), 1);
}

TEST_F(Tags, ATagThatCannotBeMadeFailsTheWholeSave) {
    insert_resource("r");
    // Refuses every new tag row.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON tags "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    // ensure_tag reports the failure as an empty id, logging both the insert and the read-back of
    // the id.
    EXPECT_EQ(ensure("x"), "");
    // The replace then fails on the foreign key and attaches nothing, instead of skipping the tag.
    replace_owner_tags("r", {"x"});
    EXPECT_TRUE(tags_of("r").empty());
    const std::string log = errors_log();
    EXPECT_NE(log.find("[tags.insert] refused by test"), std::string::npos);
    EXPECT_NE(log.find("[tags.read_back_id]"), std::string::npos);
    EXPECT_NE(log.find("[library.replace_owner_tags] FOREIGN KEY constraint failed"),
              std::string::npos);
}

// The name matches across ASCII case and a name with no tag is skipped; every join row of the tag
// goes, whichever table owns it.
TEST_F(Tags, DeletingByNameRemovesTheTagFromEveryOwner) {
    insert_resource("r");
    {
        auto conn = db::lock();
        conn->execute("INSERT INTO annotations (id, kind, created_at) VALUES ('a', 'note', 0)");
        conn->execute("INSERT INTO paraphrases (id, text, created_at) VALUES ('p', 'x', 0)");
    }
    replace_owner_tags("r", {"Shared", "Other"});
    {
        auto conn = db::lock();
        const auto shared = tags::commands::ensure_tag(*conn, "shared");
        conn->execute("INSERT INTO tags_annotation VALUES ('a', ?1, 0)", shared);
        conn->execute("INSERT INTO tags_paraphrase VALUES ('p', ?1, 0)", shared);
    }
    tags::commands::delete_tags({"SHARED", "not-a-tag"});
    EXPECT_EQ(rows_of("SELECT name FROM tags"), std::vector<std::string>{"Other"});
    // Other keeps position 1, because the remaining positions are not renumbered.
    EXPECT_EQ(tags_of("r"), std::vector<std::string>{"Other|1"});
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags_annotation"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags_paraphrase"), 0);

    // Read-only mode makes the next delete fail, giving one toast while the tag stays.
    db::lock()->execute_batch("PRAGMA query_only = ON;");
    tags::commands::delete_tags({"Other"});
    db::lock()->execute_batch("PRAGMA query_only = OFF;");
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the tags."});
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags"), 1);
}

// "Beta" on r2 reuses the tag beta, while "émile" makes its own tag. Deleting r2 takes away its
// uses but not the tags. So Zulu and émile count 0, and alpha counts 2, from r1 and annotation a.
TEST_F(Tags, ListsAreOrderedByLowerCasedNameWithTheirUses) {
    insert_resource("r1");
    insert_resource("r2");
    replace_owner_tags("r1", {"beta", "Émile", "alpha"});
    replace_owner_tags("r2", {"Beta", "émile", "Zulu"});
    db::lock()->execute("DELETE FROM resources WHERE id = 'r2'");
    db::lock()->execute("INSERT INTO annotations (id, kind, created_at) VALUES ('a', 'note', 0)");
    db::lock()->execute("INSERT INTO tags_annotation SELECT 'a', id, 0 FROM tags "
                        "WHERE name = 'alpha'");

    // Sorting by lower-cased name puts Zulu after beta; only ASCII letters fold, so Émile and
    // émile come after every ASCII name, each with its own count.
    EXPECT_EQ(tags::queries::list_all_tags(),
              (std::vector<TagEntry>{
                  {"alpha", 2}, {"beta", 1}, {"Zulu", 0}, {"Émile", 1}, {"émile", 0}}));
    EXPECT_EQ(tags::queries::list_tag_names(),
              (std::vector<std::string>{"alpha", "beta", "Zulu", "Émile", "émile"}));

    // With the table gone, both queries return empty lists and log under their own tags.
    db::lock()->execute_batch("ALTER TABLE tags RENAME TO elsewhere;");
    EXPECT_TRUE(tags::queries::list_all_tags().empty());
    EXPECT_TRUE(tags::queries::list_tag_names().empty());
    EXPECT_NE(errors_log().find("[tags.dictionary]"), std::string::npos);
    EXPECT_NE(errors_log().find("[tags.names]"), std::string::npos);
}
