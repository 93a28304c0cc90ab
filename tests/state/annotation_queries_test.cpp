/*
 * Checks the annotation read queries: the folder-filtered list and the list by ids, the tag and
 * comment maps, the paper-note list and the rows loaded for drawing on a PDF. The fixture puts
 * resources r1 and r2 in folders f1 and f2 and leaves "loose" in none. Rows are inserted directly
 * with insert_annotation, or through the annotation commands where grouping matters, and the tests
 * then compare ids, texts, order and flags. Zotero rectangles are checked against a two-page PDF
 * written on disk.
 */
#include "state/annotations/queries.h"

#include "library.h"
#include "manual_clock.h"
#include "pdf_files.h"
#include "state/annotations/commands.h"
#include "state/library/commands.h"
#include "store_rows.h"

#include <gtest/gtest.h>

using domain::AnnotationKind;
using domain::AnnotationSummary;
using state::annotations::CanvasAnno;
using test_support::AnnotationRow;
using test_support::insert_annotation;
namespace commands = state::annotations::commands;
namespace queries = state::annotations::queries;

namespace {

// rects is raw JSON text spliced in as is, e.g. "[[1,2,3,4]]"; original_text is always null here.
std::string highlight_data(const std::string& rects, bool edited = false) {
    return R"({"t":"highlight","rects":)" + rects + R"(,"edited":)" + (edited ? "true" : "false") +
           R"(,"original_text":null})";
}

// Resources "r1" and "r2" sit in folders "f1" and "f2"; "loose" is in no folder.
class AnnotationQueries : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        for (const char* resource : {"r1", "r2", "loose"}) {
            test_support::insert_resource(resource);
        }
        test_support::insert_folder("f1");
        test_support::insert_folder("f2");
        test_support::file_into("r1", "f1");
        test_support::file_into("r2", "f2");
    }

    static std::vector<std::string> ids_of(const std::vector<AnnotationSummary>& list) {
        std::vector<std::string> ids;
        for (const auto& summary : list) {
            ids.push_back(summary.id);
        }
        return ids;
    }

    static std::vector<std::string> texts_of(const std::vector<AnnotationSummary>& list) {
        std::vector<std::string> texts;
        for (const auto& summary : list) {
            texts.push_back(summary.text);
        }
        return texts;
    }

    // Two US Letter pages.
    std::string two_page_pdf() const {
        // Each page holds one text item at (72, 100); the page height of 792 points is what the
        // Zotero rectangles are flipped against.
        const auto path = home() / "two.pdf";
        test_support::pdf::write_text_pdf(path, {{{72, 100, "one"}}, {{72, 100, "two"}}});
        return path.string();
    }

    // The file id is "file-" plus the resource id, so each resource can be given one stored file
    // this way.
    static void store_file(const std::string& resource, const std::string& path) {
        db::lock()->execute("INSERT INTO files (id, resource_id, path, added_at) "
                            "VALUES (?1, ?2, ?3, 0)",
                            "file-" + resource, resource, path);
    }

    // In milliseconds; annotations made through the commands read created_at 1781000000 in
    // seconds.
    test_support::ManualClock clock{1'781'000'000'000};
};

} // namespace

TEST_F(AnnotationQueries, SegmentsFoldIntoOneEntryInPageOrder) {
    // Five segments on pages 0 to 4; the piece that is only a newline and the empty piece add
    // nothing, and the tab inside "beta\ttwo" becomes a space.
    const std::string group = commands::add_canvas_highlights(
        "r1", "yellow",
        {{0, {}, "alpha"}, {1, {}, "\n"}, {2, {}, "beta\ttwo"}, {3, {}, ""}, {4, {}, "gamma"}});
    auto listed = queries::list_annotations(std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, group);
    EXPECT_EQ(listed[0].text, "alpha beta two gamma") << "empty pieces add no space";
    EXPECT_EQ(listed[0].kind, AnnotationKind::Highlight);
    EXPECT_EQ(listed[0].created_at, 1781000000);
    EXPECT_EQ(listed[0].resource_id, "r1");
    EXPECT_EQ(listed[0].resource_title, "r1");
    EXPECT_FALSE(listed[0].from_pdf || listed[0].locked || listed[0].resource_is_pdf);

    // After the quote is edited the entry shows the new text alone; r1 is in f1, so the folder
    // list shows it.
    commands::update_highlight_quote(group, "in my words");
    EXPECT_EQ(texts_of(queries::list_annotations("f1")), std::vector<std::string>{"in my words"});
}

TEST_F(AnnotationQueries, AnEditedGroupShowsItsFirstSegmentWhereverItsRowsComeInTheList) {
    // An older highlight whose segments were written a second apart: the later segment comes
    // first in the list, yet the entry still shows the edited quote alone, and an unedited
    // group still reads in page order.
    insert_annotation({.id = "g1",
                       .page = 0,
                       .data = R"({"t":"highlight","rects":[],"edited":true,)"
                               R"("original_text":"old words"})",
                       .text = "new words",
                       .group_id = "g1",
                       .created_at = 100});
    insert_annotation({.id = "g1-b",
                       .page = 1,
                       .data = highlight_data("[]"),
                       .text = "words",
                       .group_id = "g1",
                       .created_at = 101});
    insert_annotation({.id = "g2",
                       .page = 0,
                       .data = highlight_data("[]"),
                       .text = "first",
                       .group_id = "g2",
                       .created_at = 200});
    insert_annotation({.id = "g2-b",
                       .page = 1,
                       .data = highlight_data("[]"),
                       .text = "second",
                       .group_id = "g2",
                       .created_at = 201});
    const auto listed = queries::list_annotations(std::nullopt);
    // Groups order by their own created_at: g2 at 200 before g1 at 100.
    EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"g2", "g1"}));
    EXPECT_EQ(texts_of(listed), (std::vector<std::string>{"first second", "new words"}));
    // g1-b was written at 101, yet the group takes g1's 100.
    EXPECT_EQ(listed[1].created_at, 100) << "the first segment speaks for the group";
}

TEST_F(AnnotationQueries, ListsAreNewestFirstThenByPageAndKeepOutCommentsAndLooseResources) {
    insert_annotation({.id = "a-p2", .page = 2, .text = "same second, page 2", .created_at = 50});
    insert_annotation({.id = "b-p1", .page = 1, .text = "same second, page 1", .created_at = 50});
    insert_annotation(
        {.id = "c-p1", .page = 1, .text = "same second, page 1 again", .created_at = 50});
    insert_annotation({.id = "newer",
                       .kind = "note",
                       .page = std::nullopt,
                       .text = "paper note",
                       .created_at = 60});
    insert_annotation({.id = "reply",
                       .kind = "comment",
                       .page = std::nullopt,
                       .text = "reply",
                       .parent_id = "newer",
                       .created_at = 70});
    insert_annotation({.id = "other", .resource_id = "r2", .text = "in f2", .created_at = 10});
    insert_annotation(
        {.id = "loose", .resource_id = "loose", .text = "no folder", .created_at = 90});
    insert_annotation({.id = "orphan", .resource_id = std::nullopt, .text = "no resource"});

    // Newest first, with "newer" at 60, then the three rows from second 50 with page 1 before page
    // 2. "reply" is a comment, "loose" has no folder and "orphan" no resource, so all three are
    // left out.
    EXPECT_EQ(ids_of(queries::list_annotations(std::nullopt)),
              (std::vector<std::string>{"newer", "b-p1", "c-p1", "a-p2", "other"}));
    EXPECT_EQ(ids_of(queries::list_annotations("f2")), std::vector<std::string>{"other"});
    // A folder id that matches nothing gives an empty list, not an error.
    EXPECT_TRUE(queries::list_annotations("unknown").empty());
    EXPECT_EQ(queries::list_annotations("f1").front().kind, AnnotationKind::Note);

    // Looked up by id, an entry needs no folder; the order is the one asked for.
    const auto by_ids = queries::list_annotations_by_ids({"loose", "b-p1", "loose", "x", "orphan"});
    EXPECT_EQ(ids_of(by_ids), (std::vector<std::string>{"loose", "b-p1", "orphan"}));
    EXPECT_EQ(by_ids[2].resource_id, "");
    EXPECT_EQ(by_ids[2].resource_title, "");
    EXPECT_TRUE(queries::list_annotations_by_ids({}).empty());
    EXPECT_TRUE(queries::list_annotations_by_ids({"reply"}).empty()) << "comments are not listed";
}

TEST_F(AnnotationQueries, ByIdsTakesGroupsByTheirIdOnly) {
    // A grouped highlight's id is its first segment's id, as the later lookup of the other id
    // shows.
    const std::string group =
        commands::add_canvas_highlights("r1", "", {{0, {}, "a"}, {1, {}, "b"}});
    const std::string later =
        db::lock()->query_text("SELECT id FROM annotations WHERE id <> ?1", group).value();
    // Asking for the later segment's id adds nothing; only the group id brings back the folded
    // entry "a b".
    EXPECT_EQ(texts_of(queries::list_annotations_by_ids({later, group})),
              std::vector<std::string>{"a b"});
}

TEST_F(AnnotationQueries, EntriesCarryTagsTitlesAndFlags) {
    // Blank titles, a stored file with an upper-case .PDF name and a folder linked to Zotero with
    // mode 'sync' holding r2.
    db::lock()->execute_batch(
        "UPDATE resources SET title = '  ' WHERE id IN ('r1', 'r2');"
        "INSERT INTO files (id, resource_id, path, added_at) "
        "VALUES ('f', 'r1', '/store/papers/Smith 2020.PDF', 0);"
        "INSERT INTO folders (id, name, position, created_at) VALUES ('synced', 's', 9, 0);"
        "INSERT INTO zotero_links (id, folder_id, library_id, collection_key, collection_name, "
        "mode, created_at) VALUES ('l', 'synced', '1', 'K', 'C', 'sync', 0);"
        "INSERT INTO resource_folders (resource_id, folder_id, position) "
        "VALUES ('r2', 'synced', 0);");
    insert_annotation({.id = "mine", .text = "mine", .created_at = 3});
    insert_annotation(
        {.id = "pdf1", .text = "from file", .source = "pdf", .source_id = "k1", .created_at = 2});
    insert_annotation({.id = "pdf2",
                       .resource_id = "r2",
                       .text = "synced file",
                       .source = "pdf",
                       .source_id = "k2",
                       .created_at = 1});
    commands::replace_annotation_tags("mine", {"zeta", "alpha"});

    const auto listed = queries::list_annotations(std::nullopt);
    ASSERT_EQ(ids_of(listed), (std::vector<std::string>{"mine", "pdf1", "pdf2"}));
    // Tags come back in the order they were given, not sorted.
    EXPECT_EQ(listed[0].tags, (std::vector<std::string>{"zeta", "alpha"}));
    // The blank title falls back to the stored file's name, and the .PDF ending still counts as a
    // PDF.
    EXPECT_EQ(listed[0].resource_title, "Smith 2020.PDF");
    EXPECT_TRUE(listed[0].resource_is_pdf);
    EXPECT_FALSE(listed[0].from_pdf);
    // The pdf-sourced row on r1 is not locked; the one on r2, inside the synced folder, is.
    EXPECT_TRUE(listed[1].from_pdf);
    EXPECT_FALSE(listed[1].locked);
    // r2 has a blank title and no stored file, so it reads "Untitled".
    EXPECT_EQ(listed[2].resource_title, "Untitled");
    EXPECT_FALSE(listed[2].resource_is_pdf);
    EXPECT_TRUE(listed[2].locked);

    // Only ids that have tags appear in the map; "pdf1" and "nothing" are left out.
    EXPECT_EQ(queries::annotation_tags_map({"mine", "pdf1", "nothing"}),
              (std::map<std::string, std::vector<std::string>>{{"mine", {"zeta", "alpha"}}}));
    EXPECT_TRUE(queries::annotation_tags_map({}).empty());
}

TEST_F(AnnotationQueries, PaperNotesReadAsOneLineNewestFirst) {
    insert_annotation(
        {.id = "old", .kind = "note", .page = std::nullopt, .text = "two\nlines", .created_at = 1});
    insert_annotation({.id = "new",
                       .kind = "note",
                       .page = std::nullopt,
                       .text = "raw",
                       .text_norm = "kept",
                       .created_at = 2});
    insert_annotation({.id = "sticky", .kind = "note", .page = 0, .text = "on a page"});
    insert_annotation(
        {.id = "reply", .kind = "note", .page = std::nullopt, .text = "reply", .parent_id = "old"});
    insert_annotation({.id = "blank", .kind = "note", .resource_id = "r2", .page = std::nullopt});
    // Only notes with no page and no parent are listed; text_norm wins over text when set, and a
    // newline reads as a space.
    EXPECT_EQ(queries::list_paper_notes("r1"),
              (std::vector<queries::PaperNote>{{"new", "kept", 2}, {"old", "two lines", 1}}));
    EXPECT_EQ(queries::list_paper_notes("r2"),
              (std::vector<queries::PaperNote>{{"blank", "", 100}}));
}

TEST_F(AnnotationQueries, TheCanvasHoldsDrawableRowsAndTurnsZoteroRectanglesUpright) {
    // r1 gets a stored two-page PDF, so Zotero rectangles can be flipped against its page height.
    store_file("r1", two_page_pdf());
    const std::string sticky = R"({"t":"sticky","x":5.0,"y":6.5})";
    const std::string rect = highlight_data("[[10,20,30,40]]");
    insert_annotation({.id = "h1",
                       .page = 0,
                       .data = highlight_data("[[1,2,3,4]]", true),
                       .text = "raw\ntext",
                       .group_id = "h1",
                       .created_at = 1,
                       .color = "green"});
    insert_annotation({.id = "h1-b",
                       .page = 1,
                       .data = highlight_data("[[5,6,7,8]]"),
                       .text = "later",
                       .text_norm = "norm",
                       .group_id = "h1",
                       .created_at = 1});
    insert_annotation({.id = "s1", .kind = "note", .page = 1, .data = sticky, .created_at = 2});
    insert_annotation({.id = "z1",
                       .page = 1,
                       .data = rect,
                       .source = "zotero",
                       .source_id = "ZK",
                       .created_at = 3});
    insert_annotation(
        {.id = "z-beyond", .page = 2, .data = rect, .source = "zotero", .created_at = 4});
    insert_annotation({.id = "l-beyond", .page = 2, .data = rect, .created_at = 5});
    // Left out: kind and data disagree, data that does not read, a negative page, no page,
    // no data, a comment.
    const std::vector<AnnotationRow> skipped = {
        {.id = "x1", .data = sticky},
        {.id = "x2", .kind = "note", .data = rect},
        {.id = "x3", .data = R"({"t":"highlight","rects":[[1,2,3]]})"},
        {.id = "x4", .kind = "note", .data = R"({"t":"sticky","x":1})"},
        {.id = "x5", .kind = "note", .data = R"({"t":"sticky","x":1,"y":2,"y":3})"},
        {.id = "x6", .data = R"({"t":"Highlight","rects":[]})"},
        {.id = "x7", .page = -1, .data = rect},
        {.id = "x8", .page = std::nullopt, .data = rect},
        {.id = "x9"},
        {.id = "x10", .kind = "comment", .data = rect},
    };
    for (const AnnotationRow& row : skipped) {
        insert_annotation(row);
    }

    const auto canvas = queries::load_canvas_annos("r1");
    // h1 is edited, so it keeps its own text with the newline made a space and its colour; h1-b
    // shows its text_norm. z1's y values flip against the 792-point page: 792 - 40 = 752 and 792 -
    // 20 = 772. z-beyond is dropped because page 2 does not exist in the file, while the local
    // l-beyond keeps its rectangle as stored.
    const std::vector<CanvasAnno> expected = {
        {"h1", "local", 0, CanvasAnno::Highlight{{{1, 2, 3, 4}}, "raw text", "green", true}},
        {"h1", "local", 1, CanvasAnno::Highlight{{{5, 6, 7, 8}}, "norm", std::nullopt, false}},
        {"s1", "local", 1, CanvasAnno::Sticky{"", 5, 6.5f}},
        {"z1", "zotero", 1, CanvasAnno::Highlight{{{10, 752, 30, 772}}, "", std::nullopt, false}},
        {"l-beyond", "local", 2,
         CanvasAnno::Highlight{{{10, 20, 30, 40}}, "", std::nullopt, false}},
    };
    EXPECT_EQ(canvas, expected);
}

TEST_F(AnnotationQueries, ZoteroHighlightsNeedTheStoredFileToBeDrawn) {
    // A Zotero highlight with no stored file is not drawn; the local one next to it still is.
    insert_annotation(
        {.id = "z1", .page = 0, .data = highlight_data("[[10,20,30,40]]"), .source = "zotero"});
    insert_annotation({.id = "l1", .page = 0, .data = highlight_data("[]")});
    const auto canvas = queries::load_canvas_annos("r1");
    ASSERT_EQ(canvas.size(), 1u);
    EXPECT_EQ(canvas[0].id, "l1");

    // A stored path to a file that does not exist still leaves the Zotero row out.
    store_file("r1", (home() / "missing.pdf").string());
    EXPECT_EQ(queries::load_canvas_annos("r1").size(), 1u);
}

TEST_F(AnnotationQueries, TheCommentMapTakesTheOldestComment) {
    insert_annotation({.id = "h"});
    insert_annotation({.id = "h2"});
    insert_annotation({.id = "late",
                       .kind = "comment",
                       .page = std::nullopt,
                       .text = "late",
                       .parent_id = "h",
                       .created_at = 9});
    insert_annotation({.id = "early",
                       .kind = "comment",
                       .page = std::nullopt,
                       .text = "early",
                       .parent_id = "h",
                       .created_at = 8});
    insert_annotation({.id = "blank", .kind = "comment", .page = std::nullopt, .parent_id = "h2"});
    // "early" at 8 wins over "late" at 9 for h; h2's only comment has no text, so h2 is missing
    // from the map, as is "none".
    EXPECT_EQ(queries::annotation_notes_map({"h", "h2", "none"}),
              (std::map<std::string, std::string>{{"h", "early"}}));
    EXPECT_TRUE(queries::annotation_notes_map({}).empty());
}

TEST_F(AnnotationQueries, AFailedReadIsLoggedAndGivesNothing) {
    insert_annotation({.id = "a", .text = "a"});
    // A created_at that does not read as a number makes both queries fail; each logs its own label
    // and gives an empty list.
    db::lock()->execute("UPDATE annotations SET created_at = 'not a number'");
    EXPECT_TRUE(queries::list_annotations(std::nullopt).empty());
    EXPECT_TRUE(queries::list_annotations_by_ids({"a"}).empty());
    EXPECT_NE(errors_log().find("[annotations.list_annotations]"), std::string::npos);
    EXPECT_NE(errors_log().find("[annotations.list_annotations_by_ids]"), std::string::npos);
}
