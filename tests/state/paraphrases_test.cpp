/*
 * Exercises the paraphrase commands and queries on a small library. It covers creation and update
 * with ordered annotation sources, failed saves that leave rows untouched and raise a toast, list
 * ordering with tags and folder names, and following annotations as sources. The fixture's clock
 * starts at a fixed value, so created_at values are predictable. Its helpers read rows straight
 * from the tables: the id by text, the stored source pairs, the source ids as the query lists
 * them, and the pending error toasts, which each take empties.
 */
#include "state/paraphrases/commands.h"
#include "state/paraphrases/queries.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "state/annotations/commands.h"
#include "store_rows.h"

#include <gtest/gtest.h>

using domain::ParaphraseSnippet;
using domain::ParaphraseSummary;
using test_support::count_rows;
using test_support::insert_annotation;
using test_support::rows_of;
namespace commands = state::paraphrases::commands;
namespace queries = state::paraphrases::queries;

namespace {

// Annotations "a" and "b" on resource "r1" in folder "f1"; folder "f2" is empty.
class Paraphrases : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        test_support::insert_resource("r1");
        test_support::insert_folder("f1");
        test_support::insert_folder("f2");
        test_support::file_into("r1", "f1");
        insert_annotation({.id = "a", .text = "quote a", .created_at = 1});
        insert_annotation({.id = "b", .text = "quote b", .created_at = 2});
    }

    // The id of the paraphrase with that text.
    static std::string id_of(const std::string& text) {
        return db::lock()
            ->query_text("SELECT id FROM paraphrases WHERE text = ?1", text)
            .value_or("<none>");
    }

    // Rows come back as "annotation_id|position" in position order, the form the expectations use.
    static std::vector<std::string> sources_of(const std::string& paraphrase) {
        return rows_of("SELECT annotation_id, position FROM paraphrase_annotations "
                       "WHERE paraphrase_id = ?1 ORDER BY position",
                       paraphrase);
    }

    // Unlike sources_of, this goes through the query, so it shows which stored sources are
    // actually listed.
    static std::vector<std::string> source_ids(const std::string& paraphrase) {
        std::vector<std::string> ids;
        for (const auto& summary : queries::list_paraphrase_sources(paraphrase)) {
            ids.push_back(summary.id);
        }
        return ids;
    }

    // Takes and clears the pending error messages shown to the user.
    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }

    // The clock starts at 1'781'000'000'000, and paraphrases store created_at as 1781000000, that
    // value divided by 1000.
    test_support::ManualClock clock{1'781'000'000'000};
};

} // namespace

TEST_F(Paraphrases, SourcesKeepThePickedPositionsSkippingUnknownAndRepeatedIds) {
    // Positions are indexes into the picked list: b at 0, missing skipped at 1, a at 2, and the
    // second b at 3 dropped as a repeat.
    commands::create_paraphrase("  as typed ", std::string("f1"), {"b", "missing", "a", "b"});
    const std::string id = id_of("  as typed ");
    EXPECT_EQ(id.size(), 36u) << "the text is stored as given";
    EXPECT_EQ(sources_of(id), (std::vector<std::string>{"b|0", "a|2"}));
    EXPECT_EQ(source_ids(id), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(toasts().empty()) << "a source picked twice does not lose the paraphrase";
    // The folder id is stored, and created_at comes from the clock in seconds.
    EXPECT_EQ(rows_of("SELECT created_at, folder_id FROM paraphrases"),
              std::vector<std::string>{"1781000000|f1"});
}

TEST_F(Paraphrases, UpdatingReplacesTextFolderAndSourcesButNotTheCreationTime) {
    commands::create_paraphrase("draft", std::nullopt, {"a", "b"});
    const std::string id = id_of("draft");
    clock.advance(std::chrono::hours(1));

    // An hour later the text and folder change but created_at stays 1781000000. The doubled a
    // keeps only its first pick, at position 0.
    commands::update_paraphrase(id, "final", std::string("f2"), {"a", "a"});
    EXPECT_EQ(rows_of("SELECT text, created_at, folder_id FROM paraphrases"),
              std::vector<std::string>{"final|1781000000|f2"});
    EXPECT_EQ(sources_of(id), std::vector<std::string>{"a|0"});

    // An empty source list removes every link, and a missing folder stores NULL, which reads back
    // as "-".
    commands::update_paraphrase(id, "final", std::nullopt, {});
    EXPECT_TRUE(sources_of(id).empty());
    EXPECT_EQ(rows_of("SELECT folder_id FROM paraphrases"), std::vector<std::string>{"-"});

    // Updating an unknown id adds no paraphrase and no source links, and raises no toast.
    commands::update_paraphrase("unknown", "text", std::nullopt, {"a"});
    EXPECT_EQ(count_rows("SELECT count(*) FROM paraphrases"), 1);
    EXPECT_EQ(count_rows("SELECT count(*) FROM paraphrase_annotations"), 0);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Paraphrases, AFailedSaveLeavesEverythingAsItWas) {
    commands::create_paraphrase("kept", std::nullopt, {"a"});
    const std::string id = id_of("kept");
    // The trigger refuses only source links at position 1 or later. A single-source save therefore
    // still succeeds, while any two-source save fails partway through.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON paraphrase_annotations "
                              "WHEN NEW.position > 0 "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

    // The refused second source undoes the whole creation, so "kept" is still the only paraphrase
    // row.
    commands::create_paraphrase("new", std::nullopt, {"a", "b"});
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't create the paraphrase."});
    EXPECT_EQ(count_rows("SELECT count(*) FROM paraphrases"), 1);

    // The update fails on a at position 1, so the text, folder and single source of "kept" stay as
    // they were.
    commands::update_paraphrase(id, "changed", std::string("f1"), {"b", "a"});
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't update the paraphrase."});
    EXPECT_EQ(rows_of("SELECT text, folder_id FROM paraphrases"),
              std::vector<std::string>{"kept|-"});
    EXPECT_EQ(sources_of(id), std::vector<std::string>{"a|0"});

    // A folder that does not exist is refused by the database.
    clock.advance(std::chrono::seconds(6)); // past the toast's throttle
    // The empty source list writes no links, so the refusal here comes from the unknown folder.
    commands::create_paraphrase("nowhere", std::string("no-such-folder"), {});
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't create the paraphrase."});
}

TEST_F(Paraphrases, ListsAreNewestFirstWithTagsAndFolderNames) {
    commands::create_paraphrase("first", std::string("f1"), {});
    // The one-second steps give created_at 1781000000 and 1781000001, then 1781000002 for both of
    // the last two.
    clock.advance(std::chrono::seconds(1));
    commands::create_paraphrase("second", std::nullopt, {});
    clock.advance(std::chrono::seconds(1));
    commands::create_paraphrase("third", std::string("f2"), {});
    commands::create_paraphrase("same second", std::string("f2"), {});
    // Tags are trimmed, empty ones are dropped and case variants merge into the first spelling, so
    // " Zeta", "alpha", "ZETA", "" becomes Zeta, alpha.
    commands::replace_paraphrase_tags(id_of("first"), {" Zeta", "alpha", "ZETA", ""});
    // A folder row gone missing while foreign keys were off (an older library).
    {
        auto conn = db::lock();
        conn->execute_batch("PRAGMA foreign_keys = OFF;");
        // Points the paraphrase at a folder id with no row, which foreign keys would refuse.
        conn->execute("UPDATE paraphrases SET folder_id = 'gone' WHERE text = 'second'");
        conn->execute_batch("PRAGMA foreign_keys = ON;");
    }

    const auto all = queries::list_paraphrases(std::nullopt);
    ASSERT_EQ(all.size(), 4u);
    // Newest first. "same second" and "third" share a created_at, and the one created later leads.
    // The two f2 values are the folder name and then the folder id, which are equal here.
    EXPECT_EQ(all[0],
              (ParaphraseSummary{id_of("same second"), "same second", {}, "f2", "f2", 1781000002}));
    EXPECT_EQ(all[1].text, "third");
    // A dangling folder id is kept while its name reads as absent.
    EXPECT_EQ(all[2],
              (ParaphraseSummary{
                  id_of("second"), "second", {}, std::nullopt, std::string("gone"), 1781000001}));
    EXPECT_EQ(all[3], (ParaphraseSummary{
                          id_of("first"), "first", {"Zeta", "alpha"}, "f1", "f1", 1781000000}));

    const auto in_f1 = queries::list_paraphrases("f1");
    ASSERT_EQ(in_f1.size(), 1u);
    EXPECT_EQ(in_f1[0].text, "first");

    // A paraphrase created now is the newest, and with no folder it has neither a folder id nor a
    // name.
    commands::create_paraphrase("loose", std::nullopt, {});
    const auto loose = queries::list_paraphrases(std::nullopt).front();
    EXPECT_EQ(loose.folder_id, std::nullopt);
    EXPECT_EQ(loose.folder_name, std::nullopt);

    // An empty tag list removes every tag link of the paraphrase.
    commands::replace_paraphrase_tags(id_of("first"), {});
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags_paraphrase"), 0);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Paraphrases, SourcesAndCitingParaphrasesFollowTheAnnotations) {
    // Draws one highlight spanning two pages. The returned group id is also the id of one segment,
    // which is why the other segment is found by group_id with a different id.
    const std::string group = state::annotations::commands::add_canvas_highlights(
        "r1", "", {{0, {}, "drawn"}, {1, {}, "over two pages"}});
    const std::string later =
        db::lock()
            ->query_text("SELECT id FROM annotations WHERE group_id = ?1 AND id <> ?1", group)
            .value();
    // The older paraphrase picks the group, then a.
    commands::create_paraphrase("older", std::nullopt, {group, "a"});
    clock.advance(std::chrono::seconds(1));
    // The newer one picks the later segment first, then b and the group.
    commands::create_paraphrase("newer", std::nullopt, {later, "b", group});

    const auto sources = queries::list_paraphrase_sources(id_of("older"));
    ASSERT_EQ(sources.size(), 2u);
    // A group's source text joins its segments' texts with a space.
    EXPECT_EQ(sources[0].text, "drawn over two pages");
    EXPECT_EQ(sources[1].text, "quote a");
    EXPECT_EQ(source_ids(id_of("newer")), (std::vector<std::string>{"b", group}))
        << "a later segment's own id is not listed";

    // Each citing paraphrase is listed once, newest first, with its created_at.
    const auto citing = queries::list_paraphrases_using_annotation(group);
    ASSERT_EQ(citing.size(), 2u);
    EXPECT_EQ(citing[0], (ParaphraseSnippet{id_of("newer"), "newer", 1781000001}));
    EXPECT_EQ(citing[1].text, "older");

    // Deleting the group drops it from the sources and from the citing list. An unknown paraphrase
    // has no sources.
    state::annotations::commands::delete_annotation(group);
    EXPECT_EQ(source_ids(id_of("older")), std::vector<std::string>{"a"});
    EXPECT_TRUE(queries::list_paraphrases_using_annotation(group).empty());
    EXPECT_TRUE(queries::list_paraphrase_sources("unknown").empty());
}
