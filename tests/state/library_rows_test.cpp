/*
 * Checks the library read queries against rows written directly into the tables: list_papers with
 * its one row per folder membership, the import tree, transcripts and annotated bibliographies.
 * The LibraryRows fixture has small static writers for resources, folders, memberships, files and
 * authors, each taking the database lock for one statement, so a test can build exactly the layout
 * it needs, including out-of-order or malformed rows. keys and describe flatten results to strings
 * so a whole list compares in one expectation. A parameterised suite damages one table at a time
 * and checks that only the matching part of each row goes empty and that errors.log names the
 * read.
 */
#include "state/library/commands.h"
#include "state/library/queries.h"

#include "library.h"
#include "manual_clock.h"
#include "store_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

using namespace state::library;
using domain::ImportNode;
using test_support::rows_of;

namespace {

// Fields are in the order the tests brace-initialise them, so {"r1", 0} gives a local paper titled
// "Title" with no date or metadata; the optionals feed the nullable published_at and metadata
// columns.
struct NewRow {
    std::string id;
    int position = 0;
    std::string title = "Title";
    std::string kind = "paper";
    int64_t added_at = 1'709'669'220;
    std::optional<std::string> published_at = std::nullopt;
    std::optional<std::string> metadata = std::nullopt;
    std::string source = "local";
};

// Resources, folders and memberships written straight into the tables, as the commands that
// add them (and the Zotero sync) leave them.
class LibraryRows : public test_support::LibraryTest {
protected:
    // Binds the eight values as ?1 to ?8. Going around the commands lets a test store positions
    // out of insertion order, and metadata or dates the commands would not produce.
    static void resource(const NewRow& r) {
        db::lock()->execute("INSERT INTO resources (id, title, kind, added_at, published_at, "
                            "position, metadata, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                            r.id, r.title, r.kind, r.added_at, r.published_at, r.position,
                            r.metadata, r.source);
    }

    // The name is always "Folder " plus the id, which expectations such as "Folder A" in keys()
    // and describe() output rely on; created_at is fixed at 0.
    static void folder(const std::string& id, int position, const std::string& kind = "topic") {
        db::lock()->execute("INSERT INTO folders (id, name, kind, position, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, 0)",
                            id, "Folder " + id, kind, position);
    }

    // The membership position orders a resource's rows across its folders in list_papers, and
    // orders resources inside a folder in the import tree.
    static void member(const std::string& resource_id, const std::string& folder_id, int position) {
        db::lock()->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                            "VALUES (?1, ?2, ?3)",
                            resource_id, folder_id, position);
    }

    // The file id is "file-" plus the resource id, which the expected ResourceFile values assume.
    static void file(const std::string& resource_id, const std::string& path) {
        db::lock()->execute(
            "INSERT INTO files (id, resource_id, path, added_at) VALUES (?1, ?2, ?3, 0)",
            "file-" + resource_id, resource_id, path);
    }

    // position orders the authors within a resource, whatever order the rows are inserted in.
    static void author(const std::string& resource_id, int position, const std::string& name) {
        db::lock()->execute(
            "INSERT INTO resource_authors (resource_id, position, name) VALUES (?1, ?2, ?3)",
            resource_id, position, name);
    }

    // "id@folder" of each row, in list order.
    static std::vector<std::string> keys(const std::vector<domain::PaperSummary>& papers) {
        // Builds "id@folder_id/folder_name" with "-" for a missing folder id or name, so r1 filed
        // in A reads "r1@A/Folder A" and a resource in the default folder reads
        // "unfiled@__DEFAULT__/-".
        std::vector<std::string> out;
        for (const auto& p : papers) {
            out.push_back(p.id + "@" + p.folder_id.value_or("-") + "/" +
                          p.folder_name.value_or("-"));
        }
        return out;
    }

    test_support::ManualClock clock;
};

// "folder id:name[child, child]" for folders and "id|file|title|icon" for resources.
std::string describe(const ImportNode& node) {
    // A resource node is flattened to its four fields, with "-" for no title. Any other node must
    // be a folder, whose children are described recursively inside brackets.
    if (const auto* r = std::get_if<ImportNode::Resource>(&node.node)) {
        return r->id + "|" + r->file_name + "|" + r->title.value_or("-") + "|" + r->icon;
    }
    const auto& f = std::get<ImportNode::Folder>(node.node);
    std::string out = f.id + ":" + f.name + "[";
    for (size_t i = 0; i < f.children.size(); ++i) {
        // The separator goes before every child but the first, giving "A:Folder A[x, y]", or
        // "E:Folder E[]" for an empty folder.
        out += (i ? ", " : "") + describe(f.children[i]);
    }
    return out + "]";
}

// Describes each top-level node in order, so a whole tree compares as one vector.
std::vector<std::string> describe(const std::vector<ImportNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) {
        out.push_back(describe(n));
    }
    return out;
}

} // namespace

// r1's two rows follow its membership positions (B at 1 before A at 4), not the folder positions.
// "lost" has no membership and yields no row, and the default folder gives a row with no folder
// name.
TEST_F(LibraryRows, OneRowPerMembershipInResourceThenMembershipOrder) {
    folder("A", 1);
    folder("B", 2);
    resource({"r1", 0});
    resource({"r2", 1});
    resource({"lost", 2}); // in no folder
    resource({"unfiled", 3});
    member("r1", "A", 4);
    member("r1", "B", 1);
    member("r2", "A", 0);
    member("unfiled", "__DEFAULT__", 0);

    EXPECT_EQ(keys(queries::list_papers(std::nullopt)),
              (std::vector<std::string>{"r1@B/Folder B", "r1@A/Folder A", "r2@A/Folder A",
                                        "unfiled@__DEFAULT__/-"}));
    // Within a folder the resource order still leads, whatever the membership positions.
    EXPECT_EQ(keys(queries::list_papers("A")),
              (std::vector<std::string>{"r1@A/Folder A", "r2@A/Folder A"}));
    // Filtering on the default folder id works like any other folder. An unknown id gives an empty
    // list rather than a failure.
    EXPECT_EQ(keys(queries::list_papers("__DEFAULT__")),
              (std::vector<std::string>{"unfiled@__DEFAULT__/-"}));
    EXPECT_TRUE(queries::list_papers("no such folder").empty());
}

// One folder is read through indexes alone, so that its cost follows the folder and not the
// library; the whole library table by table in storage order, the order the rows are matched in.
// The library has no statistics (nothing runs ANALYZE), as a user's has none.
TEST_F(LibraryRows, OneFolderIsReadThroughIndexesAndTheLibraryInStorageOrder) {
    // The lock is held across the loop. Each statement is only prepared and stepped through
    // EXPLAIN QUERY PLAN, which reports its plan without running it.
    auto conn = db::lock();
    for (const auto& [what, sql] : queries::list_papers_statements()) {
        std::vector<std::string> plan;
        // In SQLite's EXPLAIN QUERY PLAN output, column 3 is the detail text of each step, such as
        // a SCAN or SEARCH line.
        auto stmt = conn->prepare("EXPLAIN QUERY PLAN " + sql);
        while (stmt.step()) {
            plan.push_back(stmt.text(3));
        }
        ASSERT_FALSE(plan.empty()) << what;
        for (const std::string& step : plan) {
            // rfind with position 0 is a starts-with test. Statements whose label does not start
            // with "folder " must only scan tables in storage order and use no index.
            if (what.rfind("folder ", 0) != 0) {
                EXPECT_EQ(step.rfind("SCAN ", 0), 0u) << what << ": " << step;
                EXPECT_EQ(step.find("INDEX"), std::string::npos) << what << ": " << step;
            } else {
                EXPECT_EQ(step.rfind("SEARCH ", 0), 0u) << what << ": " << step;
                // Beyond the rows themselves, nothing is looked up in a table.
                if (what != "folder rows" && what != "folder name") {
                    EXPECT_NE(step.find("COVERING INDEX"), std::string::npos)
                        << what << ": " << step;
                }
            }
        }
    }
}

// The same rows, in the same order, whether the resources are stored in library order or were
// moved since (their positions then differ from the order they were written in); resources in
// no folder leave no gap, and a resource in three folders carries its details into each row.
TEST_F(LibraryRows, RowsComeInLibraryOrderHoweverTheResourcesAreStored) {
    // Both passes build the same library and expect the same list. The "moved" pass inserts the
    // resources in a different order from their positions, so storage order and library order
    // differ.
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "in order");
        // Clears what the previous pass left. Every folder but __DEFAULT__ is removed, so the
        // default folder survives both passes.
        db::lock()->execute_batch("DELETE FROM resources; DELETE FROM folders "
                                  "WHERE id <> '__DEFAULT__';");
        folder("A", 1);
        folder("B", 2);
        folder("C", 3);
        // In the moved pass r3 is written first and r1 third, yet each resource gets the same
        // position, 0 to 4, in both passes.
        const std::vector<std::pair<std::string, int>> stored =
            moved ? std::vector<std::pair<std::string, int>>{{"r3", 3},
                                                             {"lost", 1},
                                                             {"r1", 0},
                                                             {"r2", 2},
                                                             {"r4", 4}}
                  : std::vector<std::pair<std::string, int>>{
                        {"r1", 0}, {"lost", 1}, {"r2", 2}, {"r3", 3}, {"r4", 4}};
        for (const auto& [id, position] : stored) {
            resource({id, position});
            author(id, 0, "Author of " + id);
        }
        member("r1", "A", 0);
        // r2's memberships are written C, A, B but with positions 5, 7, 6, so its rows must come
        // out C, B, A.
        member("r2", "C", 5);
        member("r2", "A", 7);
        member("r2", "B", 6);
        member("r3", "B", 0);
        member("r4", "__DEFAULT__", 0);
        member("r4", "C", 1);

        const auto papers = queries::list_papers(std::nullopt);
        // lost (position 1) is in no folder and leaves no gap. r4's default-folder row (membership
        // 0) comes before its C row (membership 1).
        EXPECT_EQ(keys(papers),
                  (std::vector<std::string>{"r1@A/Folder A", "r2@C/Folder C", "r2@B/Folder B",
                                            "r2@A/Folder A", "r3@B/Folder B", "r4@__DEFAULT__/-",
                                            "r4@C/Folder C"}));
        // Every row, including each of r2's three, must carry exactly its own resource's single
        // author.
        for (const auto& paper : papers) {
            EXPECT_EQ(paper.authors, std::vector<std::string>{"Author of " + paper.id}) << paper.id;
        }
    }
}

TEST_F(LibraryRows, RowsCarryTheirAuthorsTagsFileAndDetails) {
    folder("A", 1);
    // The title keeps its surrounding spaces, the date is a full year-month-day and the metadata
    // is a JSON object with two string values.
    resource({"r1", 0, "  Deep nets ", "paper", 1'709'669'220, "2021-06-15",
              R"({"url":"https://x.org","DOI":"10.1/x"})", "zotero"});
    resource({"r2", 1});
    member("r1", "A", 0);
    member("r2", "A", 1);
    author("r1", 2, "Third");
    author("r1", 0, "First");
    author("r1", 1, "");
    file("r1", "/store/deep nets.pdf");
    // The tags are given zeta before alpha; the expected list keeps that order rather than sorting
    // it.
    commands::replace_owner_tags("r1", {"zeta", "alpha"});

    const auto papers = queries::list_papers("A");
    ASSERT_EQ(papers.size(), 2u);
    domain::PaperSummary expected;
    expected.id = "r1";
    expected.title = "  Deep nets ";
    // Author rows were inserted at positions 2, 0, 1 and come back by position, with the empty
    // name kept in its place.
    expected.authors = {"First", "", "Third"};
    expected.kind = "paper";
    expected.folder_name = "Folder A";
    expected.folder_id = "A";
    expected.file = domain::ResourceFile{"file-r1", "/store/deep nets.pdf"};
    expected.added_at = 1'709'669'220;
    expected.published = domain::Date{2021, 6, 15};
    expected.metadata = {{"url", "https://x.org"}, {"DOI", "10.1/x"}};
    expected.has_bibliography = false;
    // from_zotero follows the source column, which is set to a non-local value here.
    // has_bibliography is false because no bibliography was saved.
    expected.from_zotero = true;
    expected.tags = {"zeta", "alpha"};
    EXPECT_EQ(papers[0], expected);

    // r2 uses only the NewRow defaults, so every optional part of its row reads as empty or
    // absent.
    const auto& bare = papers[1];
    EXPECT_TRUE(bare.authors.empty());
    EXPECT_TRUE(bare.tags.empty());
    EXPECT_FALSE(bare.file);
    EXPECT_FALSE(bare.published);
    EXPECT_TRUE(bare.metadata.empty());
    EXPECT_FALSE(bare.from_zotero);
}

TEST_F(LibraryRows, EveryRowOfAResourceCarriesItsDetailsInTheirOrder) {
    folder("A", 1);
    folder("B", 2);
    // Escapes of every kind, a key met twice (the later value counts) and white space.
    resource(
        {"r1", 0, "One", "paper", 0, std::nullopt,
         R"( { "note" : "say \"hi\"\\ \/ \u00e9 \ud83d\ude00\n\t", "k":"first", "k":"last" } )"});
    resource({"r2", 1});
    member("r1", "A", 3);
    member("r1", "B", 1);
    member("r2", "A", 0);
    // Child rows stored out of their order, as edits can leave them.
    author("r1", 2, "Third");
    author("r1", 0, "First");
    author("r1", 1, "Second");
    file("r1", "/store/one.pdf");
    // Tag links are inserted at positions 2, 0, 1, so the expected one, two, three shows they are
    // ordered by position.
    db::lock()->execute_batch(
        "INSERT INTO tags (id, name) VALUES ('t1', 'one'), ('t2', 'two'), ('t3', 'three');"
        "INSERT INTO tags_resource (resource_id, tag_id, position) VALUES "
        "('r1', 't3', 2), ('r1', 't1', 0), ('r1', 't2', 1);");

    // r1 is in B at membership 1 and in A at 3, so its B row comes first in the whole list.
    const auto whole = queries::list_papers(std::nullopt);
    EXPECT_EQ(keys(whole),
              (std::vector<std::string>{"r1@B/Folder B", "r1@A/Folder A", "r2@A/Folder A"}));
    const auto one_folder = queries::list_papers("A");
    ASSERT_EQ(one_folder.size(), 2u);
    // whole[0] and whole[1] are r1's B and A rows, and one_folder[0] is its row in A. All three
    // must carry identical details.
    for (const auto* paper : {&whole[0], &whole[1], &one_folder[0]}) {
        SCOPED_TRACE(*paper->folder_id);
        EXPECT_EQ(paper->authors, (std::vector<std::string>{"First", "Second", "Third"}));
        EXPECT_EQ(paper->tags, (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_EQ(paper->file, (domain::ResourceFile{"file-r1", "/store/one.pdf"}));
        EXPECT_EQ(paper->metadata,
                  (domain::Metadata{{"note", "say \"hi\"\\ / é 😀\n\t"}, {"k", "last"}}));
    }
    // r2 shares the folder but has none of r1's child rows.
    EXPECT_TRUE(whole[2].authors.empty());
    EXPECT_TRUE(whole[2].tags.empty());
}

TEST_F(LibraryRows, ChildRowsStoredBetweenAnotherResourcesKeepTheirOwner) {
    folder("A", 1);
    resource({"r1", 0});
    resource({"r2", 1});
    member("r1", "A", 0);
    member("r2", "A", 0);
    // Written as later edits leave them: one resource's rows on both sides of another's.
    author("r1", 0, "One first");
    author("r2", 0, "Two first");
    author("r1", 1, "One second");
    author("r2", 1, "Two second");
    // Tag links alternate between r2 and r1, and t3 is shared, sitting at position 1 for both.
    db::lock()->execute_batch(
        "INSERT INTO tags (id, name) VALUES ('t1', 'one'), ('t2', 'two'), ('t3', 'three');"
        "INSERT INTO tags_resource (resource_id, tag_id, position) VALUES "
        "('r2', 't2', 0), ('r1', 't1', 0), ('r2', 't3', 1), ('r1', 't3', 1);");

    // The whole-library read and the single-folder read must each give every interleaved author
    // and tag row to its own resource.
    for (const auto& papers : {queries::list_papers(std::nullopt), queries::list_papers("A")}) {
        ASSERT_EQ(keys(papers), (std::vector<std::string>{"r1@A/Folder A", "r2@A/Folder A"}));
        EXPECT_EQ(papers[0].authors, (std::vector<std::string>{"One first", "One second"}));
        EXPECT_EQ(papers[1].authors, (std::vector<std::string>{"Two first", "Two second"}));
        EXPECT_EQ(papers[0].tags, (std::vector<std::string>{"one", "three"}));
        EXPECT_EQ(papers[1].tags, (std::vector<std::string>{"two", "three"}));
    }
}

// Ids of every length that differ from one another in a single character, each resource with
// a kind and a folder of its own (more of both than a library usually has), its author rows
// stored in the reverse of the resources' order and its tag and file rows in their order.
TEST_F(LibraryRows, IdsDifferingInOneCharacterKeepTheirOwnDetails) {
    std::vector<std::string> ids;
    // Lengths run from 1 to 40 characters. For each, the all-x id is added, plus variants with one
    // y at the first, second, middle and last two places.
    for (const size_t length : {1u, 2u, 4u, 7u, 8u, 9u, 12u, 16u, 36u, 40u}) {
        const std::string base(length, 'x');
        ids.push_back(base);
        // For length 1, length - 2 wraps to a huge size_t and 1 equals the length, so the at <
        // length check skips both. Length 2 gives places 0, 1, 1, 0, 1.
        for (const size_t at : {size_t{0}, size_t{1}, length / 2, length - 2, length - 1}) {
            std::string id = base;
            if (at < length) {
                id[at] = 'y';
            }
            // Places that coincide for short ids give the same id twice, and only the first copy
            // is kept: length 2 adds just "yx" and "xy".
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                ids.push_back(id);
            }
        }
    }
    // Checks that more than 40 distinct ids are left after duplicates are skipped.
    ASSERT_GT(ids.size(), 40u);
    // Resource i gets position i, kind-i, its own folder folder-i, file i.pdf and the tag "tag i",
    // so whole[i] below must be ids[i].
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string n = std::to_string(i);
        const int position = static_cast<int>(i);
        resource({ids[i], position, "Title " + n, "kind-" + n});
        folder("folder-" + n, position);
        member(ids[i], "folder-" + n, 0);
        file(ids[i], "/store/" + n + ".pdf");
        db::lock()->execute("INSERT INTO tags (id, name) VALUES (?1, ?2)", "tag-" + n, "tag " + n);
        db::lock()->execute(
            "INSERT INTO tags_resource (resource_id, tag_id, position) VALUES (?1, ?2, 0)", ids[i],
            "tag-" + n);
    }
    // Counts down from the last index; the i-- > 0 form visits ids.size()-1 down to 0, storing the
    // author rows in reverse order.
    for (size_t i = ids.size(); i-- > 0;) {
        author(ids[i], 0, "Author " + std::to_string(i));
    }

    const auto whole = queries::list_papers(std::nullopt);
    ASSERT_EQ(whole.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::string n = std::to_string(i);
        SCOPED_TRACE(ids[i]);
        const auto in_folder = queries::list_papers("folder-" + n);
        ASSERT_EQ(in_folder.size(), 1u);
        // Each resource is checked both in the whole list and in its own folder's list.
        for (const auto* paper : {&whole[i], &in_folder[0]}) {
            EXPECT_EQ(paper->id, ids[i]);
            EXPECT_EQ(paper->kind, "kind-" + n);
            EXPECT_EQ(paper->folder_name, "Folder folder-" + n);
            EXPECT_EQ(paper->authors, (std::vector<std::string>{"Author " + n}));
            EXPECT_EQ(paper->tags, (std::vector<std::string>{"tag " + n}));
            EXPECT_EQ(paper->file,
                      (domain::ResourceFile{"file-" + ids[i], "/store/" + n + ".pdf"}));
        }
    }
}

TEST_F(LibraryRows, OddStoredValuesReadAsNothing) {
    folder("A", 1);
    // A far-negative added_at, a bare-year date, and metadata whose only value is a number.
    resource({"bad-meta", 0, "t", "thesis", -99'999'999'999'999, "2020", R"({"volume":4})"});
    // An impossible 30 February, and metadata that is not JSON at all.
    resource({"not-json", 1, "t", "paper", 0, "2021-02-30", "{not json"});
    // A date without zero padding, and metadata that is a JSON array rather than an object.
    resource({"array", 2, "t", "paper", 0, "2021-2-3", R"(["a"])"});
    for (const char* id : {"bad-meta", "not-json", "array"}) {
        member(id, "A", 0);
    }
    const auto papers = queries::list_papers("A");
    ASSERT_EQ(papers.size(), 3u);
    // In all three cases the metadata map is empty: a number value drops the whole map, and so
    // does text that is not a JSON object.
    for (const auto& p : papers) {
        EXPECT_TRUE(p.metadata.empty()) << p.id;
    }
    EXPECT_EQ(papers[0].kind, "thesis"); // shown raw
    EXPECT_EQ(papers[0].added_at, 0);    // outside the calendar
    EXPECT_FALSE(papers[0].published);   // a bare year
    EXPECT_FALSE(papers[1].published);   // an impossible day
    // An unpadded month and day still parse, so 2021-2-3 reads as 2021, 2, 3.
    EXPECT_EQ(papers[2].published, (domain::Date{2021, 2, 3}));
}

TEST_F(LibraryRows, BibliographyFlagNeedsOneNonEmptyText) {
    folder("A", 1);
    resource({"r1", 0});
    member("r1", "A", 0);
    // Reads the flag fresh from list_papers on each call, so every save is seen through the list
    // query.
    const auto flag = [] { return queries::list_papers("A").at(0).has_bibliography; };
    EXPECT_FALSE(flag()); // nothing stored
    // Three empty texts count as nothing stored.
    commands::save_annotated_bibliography("r1", "A", "", "", "");
    EXPECT_FALSE(flag());
    // A single space is enough, so the texts are not trimmed before the check.
    commands::save_annotated_bibliography("r1", "A", "", " ", "");
    EXPECT_TRUE(flag());
    // Here only the third text is non-empty, and the flag is still set.
    commands::save_annotated_bibliography("r1", "A", "", "", "Useful later.");
    EXPECT_TRUE(flag());
}

// A read that fails leaves only its own part empty; the label names it in errors.log.
struct FailingRead {
    // Shown by PrintTo and used as the instance name.
    const char* name;
    // SQL run after the rows are written, to break one table or column.
    const char* damage;
    // The label that must appear in brackets in errors.log.
    const char* label;
    std::vector<std::string> expected; // "id|authors|tags|folder name|file" per row
};

// Lets gtest print a parameter as its name instead of its raw bytes.
void PrintTo(const FailingRead& read, std::ostream* out) {
    *out << read.name;
}

class LibraryRowsWithAFailingRead : public LibraryRows,
                                    public ::testing::WithParamInterface<FailingRead> {};

TEST_P(LibraryRowsWithAFailingRead, KeepsTheRest) {
    folder("A", 1);
    resource({"r1", 0});
    resource({"r2", 1});
    member("r1", "A", 0);
    member("r2", "A", 1);
    author("r1", 0, "Ada");
    file("r1", "/store/r1.pdf");
    commands::replace_owner_tags("r1", {"ml"});
    // Breaks one part of the library only after all the rows, the file and the tag link are in
    // place.
    db::lock()->execute_batch(GetParam().damage);

    std::vector<std::string> rows;
    for (const auto& p : queries::list_papers(std::nullopt)) {
        // Flattens each row to its first author, first tag, folder name and file path, with "" for
        // no author or tag and "-" for no folder name or file.
        rows.push_back(p.id + "|" + (p.authors.empty() ? "" : p.authors[0]) + "|" +
                       (p.tags.empty() ? "" : p.tags[0]) + "|" + p.folder_name.value_or("-") + "|" +
                       (p.file ? p.file->path : "-"));
    }
    EXPECT_EQ(rows, GetParam().expected);
    // The failing read must be logged under its own label, for example "[library.resource_tags]".
    EXPECT_NE(errors_log().find(std::string("[") + GetParam().label + "]"), std::string::npos)
        << errors_log();
}

// Each damage empties only its own part of the rows. The exception is the one that breaks r2's
// title: it fails the membership query itself, so no rows come back at all. The last argument
// names each instance after FailingRead::name.
INSTANTIATE_TEST_SUITE_P(
    Reads, LibraryRowsWithAFailingRead,
    ::testing::Values(FailingRead{"Tags",
                                  "DROP TABLE tags_resource;",
                                  "library.resource_tags",
                                  {"r1|Ada||Folder A|/store/r1.pdf", "r2|||Folder A|-"}},
                      FailingRead{"Authors",
                                  "UPDATE resource_authors SET name = X'00';",
                                  "library.resource_authors",
                                  {"r1||ml|Folder A|/store/r1.pdf", "r2|||Folder A|-"}},
                      FailingRead{"FolderNames",
                                  "UPDATE folders SET name = X'01' WHERE id = 'A';",
                                  "library.folder_names",
                                  {"r1|Ada|ml|-|/store/r1.pdf", "r2|||-|-"}},
                      FailingRead{"Files",
                                  "UPDATE files SET path = X'02';",
                                  "library.resource_files",
                                  {"r1|Ada|ml|Folder A|-", "r2|||Folder A|-"}},
                      FailingRead{"Memberships",
                                  "UPDATE resources SET title = X'03' WHERE id = 'r2';",
                                  "library.list_papers",
                                  {}}),
    [](const ::testing::TestParamInfo<FailingRead>& param_info) { return param_info.param.name; });

// T is the target. S feeds T through folder_references, P is a research_project folder, and E
// holds only a3, which T already has.
TEST_F(LibraryRows, ImportTreeOffersTopicFoldersNotFeedingTheTarget) {
    folder("T", 1);
    folder("A", 2);
    folder("S", 3); // feeds T
    folder("P", 4, "research_project");
    folder("E", 5); // everything in it is already in T
    // Links S to T, which keeps S out of the tree offered for T.
    db::lock()->execute("INSERT INTO folder_references (id, source_folder_id, target_folder_id, "
                        "created_at) VALUES ('ref', 'S', 'T', 0)");
    // The titles cover blank, padded and plain text, and the kinds cover thesis, audio and website
    // beside the default paper, to exercise the icon and title rules.
    resource({"a1", 0, "   "});
    resource({"a2", 1, " Deep ", "thesis"});
    resource({"a3", 2, "In T", "audio"});
    resource({"s1", 3, "Fed"});
    resource({"u1", 4, "Loose", "website"});
    file("a1", "/store/a1 notes.pdf");
    file("a3", "/store/talk.mp3");
    member("a1", "A", 1);
    member("a2", "A", 0);
    member("a3", "A", 2);
    member("a3", "T", 0);
    member("a3", "E", 0);
    member("s1", "S", 0);
    member("a2", "P", 0);
    member("u1", "__DEFAULT__", 0);

    // file_name is the last path component, a blank title reads as none ("-") and " Deep " is
    // trimmed. The icon follows the kind: paper gets file-text, thesis file, audio audio-lines and
    // website globe.
    const std::string a1 = "a1|a1 notes.pdf|-|icons/file-text.svg";
    const std::string a2 = "a2||Deep|icons/file.svg";
    const std::string a3 = "a3|talk.mp3|In T|icons/audio-lines.svg";
    const std::string s1 = "s1||Fed|icons/file-text.svg";
    const std::string u1 = "u1||Loose|icons/globe.svg";
    // For T, the folders T, S and P are left out, A drops a3, and E stays but is empty. A's
    // children follow membership positions (a2 at 0 before a1 at 1), not resource positions, and
    // the default folder appears as Unfiled.
    EXPECT_EQ(describe(queries::list_import_tree("T")),
              (std::vector<std::string>{"A:Folder A[" + a2 + ", " + a1 + "]", "E:Folder E[]",
                                        "__DEFAULT__:Unfiled[" + u1 + "]"}));
    // With no target, every topic folder is listed in folder position order, and P is still left
    // out for its kind. a3 appears under each of its folders.
    EXPECT_EQ(describe(queries::list_import_tree(std::nullopt)),
              (std::vector<std::string>{"T:Folder T[" + a3 + "]",
                                        "A:Folder A[" + a2 + ", " + a1 + ", " + a3 + "]",
                                        "S:Folder S[" + s1 + "]", "E:Folder E[" + a3 + "]",
                                        "__DEFAULT__:Unfiled[" + u1 + "]"}));

    // With every unfiled resource already in the target there is no "Unfiled" node.
    member("u1", "T", 1);
    EXPECT_EQ(describe(queries::list_import_tree("T")),
              (std::vector<std::string>{"A:Folder A[" + a2 + ", " + a1 + "]", "E:Folder E[]"}));
}

TEST_F(LibraryRows, ImportTreeWithoutMembershipsStillListsFolders) {
    folder("A", 1);
    resource({"u1", 0});
    member("u1", "__DEFAULT__", 0);
    // With foreign keys off, the membership's folder id is replaced by a blob, so the memberships
    // read fails. The keys are turned back on afterwards.
    db::lock()->execute_batch("PRAGMA foreign_keys = OFF; "
                              "UPDATE resource_folders SET folder_id = X'00'; "
                              "PRAGMA foreign_keys = ON;");
    // Folders still come from their own read, each with no children, and no Unfiled node appears
    // because no membership was read.
    EXPECT_EQ(describe(queries::list_import_tree(std::nullopt)),
              (std::vector<std::string>{"A:Folder A[]"}));
    EXPECT_NE(errors_log().find("[library.import_memberships]"), std::string::npos);
}

TEST_F(LibraryRows, TranscriptAndBibliographyReadEmptyWhenNothingIsStored) {
    folder("A", 1);
    resource({"r1", 0});
    member("r1", "A", 0);
    // A resource without a transcript and an unknown resource both read as the empty string.
    EXPECT_EQ(queries::resource_transcript("r1"), "");
    EXPECT_EQ(queries::resource_transcript("missing"), "");
    // No saved bibliography, and a folder B that does not exist, both give a default-constructed
    // value.
    EXPECT_EQ(queries::annotated_bibliography("r1", "A"), queries::AnnotatedBibliography{});
    EXPECT_EQ(queries::annotated_bibliography("r1", "B"), queries::AnnotatedBibliography{});

    // Damaging every transcript makes the read fail; the result is still empty and the failure is
    // logged.
    db::lock()->execute("UPDATE resources SET transcript = X'00'");
    EXPECT_EQ(queries::resource_transcript("r1"), "");
    EXPECT_NE(errors_log().find("[library.resource_transcript]"), std::string::npos);
}
