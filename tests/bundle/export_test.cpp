/*
 * Tests of export_bundle. Each test writes rows straight into the library's database through sql,
 * add_resource and insert_annotation, places stored files under root(), exports into exports(),
 * and reads the archive back with read_zip or manifest_of. The tests cover the manifest's key
 * order and layout, entry names when file names clash, how highlight rows group (also through
 * export_group directly), replacement of a day's earlier bundle only by a complete one, error
 * texts, and streaming a large file under a memory cap. The memory and file-size caps run inside
 * ASSERT_EXIT child processes, so the limits never touch the test process.
 */
#include "bundle/export.h"

#include "bundle_support.h"
#include "processes.h"

#include <gtest/gtest.h>

using namespace bundle_test;
using bundle::export_bundle;
using bundle::ExportReport;
using bundle::HighlightRow;
using test_support::AnnotationRow;
using test_support::insert_annotation;
using test_support::read_file;
using test_support::write_file;

namespace {

// The fixture's clock stands still, so every export in a test writes to the same bundle() path.
class Export : public BundleTest {
protected:
    // The report of a successful export. On failure it records the error and returns an empty
    // report, so the test can go on.
    ExportReport exported() {
        auto result = export_bundle(exports());
        if (!result) {
            ADD_FAILURE() << "export failed: " << result.error();
            return {};
        }
        return *result;
    }

    // The reverse of exported(): the error text, or an empty text and a recorded failure when the
    // export succeeded.
    std::string failure() {
        auto result = export_bundle(exports());
        if (result) {
            ADD_FAILURE() << "the export succeeded";
            return {};
        }
        return result.error();
    }

    // The name every export takes under the fixture's fixed clock.
    fs::path bundle() const { return exports() / "tavrel-export-2026-06-09.zip"; }

    static void sql(const std::string& statements) { db::lock()->execute_batch(statements); }

    // Inserts rows directly, without the library's commands, so a test can make states they would
    // not, such as a file row whose file is missing or whose path is empty. A file row gets the id
    // "file-" followed by the resource id.
    void add_resource(const std::string& id, const std::string& title, int64_t added_at,
                      const std::optional<fs::path>& file = std::nullopt,
                      const std::string& kind = "paper") {
        db::lock()->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                            "VALUES (?1, ?2, ?3, ?4, 0)",
                            id, title, kind, added_at);
        if (file) {
            db::lock()->execute("INSERT INTO files (id, resource_id, path, added_at) "
                                "VALUES (?1, ?2, ?3, 0)",
                                "file-" + id, id, file->string());
        }
    }

    // A stored file in the resources folder, or in a sub-folder of it.
    fs::path stored(const std::string& name, const std::string& content = "%PDF-1.4") const {
        write_file(root() / name, content);
        return root() / name;
    }
};

// The stored payload of a highlight. `rects` is pasted in as raw JSON text, for example
// "[[1.0,2.0,3.0,4.0]]".
std::string highlight_data(const std::string& rects, bool edited = false) {
    return R"({"t":"highlight","rects":)" + rects + R"(,"edited":)" + (edited ? "true" : "false") +
           R"(,"original_text":null})";
}

// Runs in a child process: exports with the address space capped at what the process maps
// already plus 64 MB. 0 when the export succeeded.
int export_with_capped_memory(const fs::path& destination) {
    // 64 << 20 is 67,108,864 bytes. The exit code is 3 when the cap cannot be set, 2 when the
    // export fails and 0 on success; only 0 passes ASSERT_EXIT.
    if (!test_support::cap_address_space(rlim_t{64} << 20)) {
        return 3;
    }
    return export_bundle(destination) ? 0 : 2;
}

// Runs in a child process: exports with files capped at `bytes`, as on a full disk.
int export_with_capped_files(const fs::path& destination, rlim_t bytes) {
    // Returns 3 when the cap cannot be set. It returns 0 only when the export fails with exactly
    // the full-disk text, so a success and any other error both give 2.
    if (!test_support::cap_file_size(bytes)) {
        return 3;
    }
    const auto result = export_bundle(destination);
    return !result && result.error() == "cannot finish the zip: the file is too large for the disk"
               ? 0
               : 2;
}

} // namespace

TEST_F(Export, AnEmptyLibraryGivesTheFolderEntryAndAnEmptyManifest) {
    const ExportReport report = exported();
    // All counts are zero. The archive holds just the directory entry, with mode S_IFDIR | 0755,
    // and the manifest.
    EXPECT_EQ(report, (ExportReport{bundle(), 0, 0, 0, 0, 0}));
    const auto entries = read_zip(bundle());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (ReadEntry{"papers/", "", S_IFDIR | 0755}));
    EXPECT_EQ(entries[1].name, "manifest.json");
    EXPECT_EQ(entries[1].content, "{\n"
                                  "  \"format\": \"tavrel-export\",\n"
                                  "  \"version\": 1,\n"
                                  "  \"exportedAt\": 1781000000,\n"
                                  "  \"folders\": [],\n"
                                  "  \"papers\": []\n"
                                  "}");
}

TEST_F(Export, WritesEveryKeyInItsOrderWithTheStoredFiles) {
    const fs::path report_pdf = stored("report.pdf", "%PDF-1.4 report");
    // Folders and resources go in against their position order, and authors and tags against
    // theirs, to show that the export sorts by position. The membership in '__DEFAULT__' does not
    // appear in the manifest, and the metadata 'not json' comes out as {}.
    sql(R"sql(
INSERT INTO folders (id, name, kind, description, position, created_at)
VALUES ('f2', 'Reading', 'topic', NULL, 2, 200), ('f1', 'Methods', 'research_project', 'desc', 1, 100);
INSERT INTO resources (id, title, kind, added_at, published_at, position, metadata, transcript)
VALUES ('r2', 'Second', 'audio', 2000, NULL, 1, 'not json', 'Spoken words'),
       ('r1', 'Deep Work', 'book', 1000, '2024-03-05', 0, '{"DOI":"10.1/x","extra":"y"}', NULL);
INSERT INTO resource_authors (resource_id, position, name) VALUES ('r1', 1, 'Bob'), ('r1', 0, 'Ada');
INSERT INTO resource_folders (resource_id, folder_id, position, summarize, assess, reflect)
VALUES ('r1', 'f1', 3, 'S', NULL, 'R'), ('r1', '__DEFAULT__', 0, 'hidden', NULL, NULL),
       ('r2', 'f2', 0, NULL, NULL, NULL);
INSERT INTO tags (id, name) VALUES ('t1', 'method'), ('t2', 'alpha'), ('t3', 'key');
INSERT INTO tags_resource (resource_id, tag_id, position) VALUES ('r1', 't2', 1), ('r1', 't1', 0);
INSERT INTO paraphrases (id, text, created_at) VALUES ('p1', 'In other words', 800);
)sql");
    // The file row is inserted on its own because the stored path is only known at run time.
    db::lock()->execute("INSERT INTO files (id, resource_id, path, added_at) "
                        "VALUES ('file1', 'r1', ?1, 0)",
                        report_pdf.string());
    // g1 and g1b share group g1, so they become one highlight with id g1. Their texts are
    // normalised and joined as "Hello world again", and the colour is g1's green, #5fb236, not
    // g1b's yellow.
    insert_annotation({.id = "g1",
                       .resource_id = "r1",
                       .page = 0,
                       .data = highlight_data("[[1.0,2.0,3.0,4.0]]"),
                       .text = "Hello\nworld",
                       .group_id = "g1",
                       .created_at = 500,
                       .color = "green"});
    insert_annotation({.id = "g1b",
                       .resource_id = "r1",
                       .page = 1,
                       .data = highlight_data("[[0.1,0.2,0.3,0.4]]"),
                       .text = "  again ",
                       .group_id = "g1",
                       .created_at = 500,
                       .color = "yellow"});
    // A comment whose parent is g1 becomes that highlight's note.
    insert_annotation({.id = "c1",
                       .kind = "comment",
                       .resource_id = "r1",
                       .page = std::nullopt,
                       .text = "Important",
                       .parent_id = "g1",
                       .created_at = 510});
    // A note without a page is carried under "notes"; a note with a page and a sticky payload (s1)
    // is carried under "stickies", with its x and y.
    insert_annotation({.id = "n1",
                       .kind = "note",
                       .resource_id = "r1",
                       .page = std::nullopt,
                       .text = "A note",
                       .created_at = 600});
    insert_annotation({.id = "s1",
                       .kind = "note",
                       .resource_id = "r1",
                       .page = 2,
                       .data = R"({"t":"sticky","x":10.5,"y":20.0})",
                       .text = "Sticky",
                       .created_at = 700});
    // Tag t3 on g1 gives the highlight's tags ["key"]. Paraphrase p1, sourced from g1, appears in
    // r1's paraphrases with sources ["g1"].
    sql("INSERT INTO tags_annotation (annotation_id, tag_id, position) VALUES ('g1', 't3', 0);"
        "INSERT INTO paraphrase_annotations (paraphrase_id, annotation_id, position) "
        "VALUES ('p1', 'g1', 0);");

    EXPECT_EQ(exported(), (ExportReport{bundle(), 2, 2, 1, 1, 1}));

    const Json expected = Json::parse(R"json({
"format": "tavrel-export", "version": 1, "exportedAt": 1781000000,
"folders": [
  {"id": "f1", "name": "Methods", "kind": "research_project", "description": "desc",
   "position": 1, "createdAt": 100},
  {"id": "f2", "name": "Reading", "kind": "topic", "description": null, "position": 2,
   "createdAt": 200}],
"papers": [
  {"id": "r1", "title": "Deep Work", "addedAt": 1000, "publishedAt": "2024-03-05",
   "position": 0, "file": "papers/report.pdf", "fileName": "report.pdf", "fileError": null,
   "metadata": {"DOI": "10.1/x", "extra": "y"}, "authors": ["Ada", "Bob"],
   "folders": [{"folderId": "f1", "position": 3, "summarize": "S", "assess": null,
                "reflect": "R"}],
   "tags": ["method", "alpha"],
   "highlights": [{"id": "g1", "text": "Hello world again", "color": "#5fb236",
                   "createdAt": 500, "tags": ["key"], "note": "Important",
                   "segments": [{"page": 0, "rects": [[1.0, 2.0, 3.0, 4.0]]},
                                {"page": 1, "rects": [[0.1, 0.2, 0.3, 0.4]]}]}],
   "notes": [{"id": "n1", "text": "A note", "createdAt": 600}],
   "stickies": [{"id": "s1", "page": 2, "x": 10.5, "y": 20.0, "text": "Sticky",
                 "createdAt": 700}],
   "paraphrases": [{"id": "p1", "text": "In other words", "createdAt": 800,
                    "sources": ["g1"]}],
   "kind": "book", "transcript": null},
  {"id": "r2", "title": "Second", "addedAt": 2000, "publishedAt": null, "position": 1,
   "file": null, "fileName": null, "fileError": null, "metadata": {}, "authors": [],
   "folders": [{"folderId": "f2", "position": 0, "summarize": null, "assess": null,
                "reflect": null}],
   "tags": [], "highlights": [], "notes": [], "stickies": [], "paraphrases": [],
   "kind": "audio", "transcript": "Spoken words"}]
})json");
    const std::string text = manifest_text(bundle());
    // Ordered objects compare key by key in order, and the text is the two-space layout of
    // exactly those values (32-bit numbers in their own shortest digits).
    EXPECT_EQ(Json::parse(text), expected);
    EXPECT_EQ(text, expected.dump(2));

    // The stored file is carried under papers/ with its own name and mode 0644, between the
    // directory entry and the manifest, which comes last.
    const auto entries = read_zip(bundle());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "papers/");
    EXPECT_EQ(entries[1], (ReadEntry{"papers/report.pdf", "%PDF-1.4 report", S_IFREG | 0644}));
    EXPECT_EQ(entries[2].name, "manifest.json");
}

TEST_F(Export, StoredFilesThatAreMissingOrShareANameStayApart) {
    // The three stored files share a name up to case. The second gets " (2)" and the third " (3)",
    // which keeps its own capitals: "REPORT (3).pdf".
    add_resource("a", "A", 1, stored("report.pdf", "first"));
    add_resource("b", "B", 2, stored("sub/report.pdf", "second"));
    add_resource("c", "C", 3, stored("other/REPORT.pdf", "third"));
    // The file row points at a file that does not exist. The paper gets no entry, file null, the
    // path's last component as fileName, and an error text.
    add_resource("gone", "Gone", 4, root() / "gone.pdf");
    add_resource("none", "None", 5);
    // A path without a last component: the entry is named after the title.
    add_resource("untitled", "  My Paper ", 6, fs::path());

    const ExportReport report = exported();
    EXPECT_EQ(report.papers, 6u);
    // Entries follow the papers' order. Only the three readable files add entries; "gone", "none"
    // and "untitled" add none.
    EXPECT_EQ(entry_names(bundle()),
              (std::vector<std::string>{"papers/", "papers/report.pdf", "papers/report (2).pdf",
                                        "papers/REPORT (3).pdf", "manifest.json"}));
    const auto entries = read_zip(bundle());
    EXPECT_EQ(entries[1].content, "first");
    EXPECT_EQ(entries[2].content, "second");
    EXPECT_EQ(entries[3].content, "third");

    const Json papers = manifest_of(bundle())["papers"];
    // The three file keys dumped as JSON and joined by spaces, so a null shows up as the word
    // null.
    const auto file_keys = [&](size_t i) {
        return papers[i]["file"].dump() + " " + papers[i]["fileName"].dump() + " " +
               papers[i]["fileError"].dump();
    };
    EXPECT_EQ(file_keys(1), R"("papers/report (2).pdf" "report (2).pdf" null)");
    EXPECT_EQ(file_keys(3), R"(null "gone.pdf" "the stored file vanished from the resource root")");
    EXPECT_EQ(file_keys(4), "null null null");
    EXPECT_EQ(file_keys(5),
              R"(null "My Paper.pdf" "the stored file vanished from the resource root")");
}

TEST_F(Export, HighlightsCommentsNotesAndParaphrasesFollowTheirRows) {
    add_resource("a", "A", 1);
    add_resource("b", "B", 2);
    const std::string rect = "[[1.0,1.0,2.0,2.0]]";
    // Edited: the first segment's stored quote stands for the whole highlight. Segments
    // share their creation time; the first has the smallest id.
    insert_annotation({.id = "e1",
                       .resource_id = "a",
                       .data = highlight_data(rect, true),
                       .text = "Edited  quote",
                       .group_id = "e1",
                       .created_at = 20});
    // e2 belongs to e1's group. Because e1 is edited, e2's "rest" is not added to the text. The
    // group takes createdAt 20, and it has no colour because e1 has none.
    insert_annotation({.id = "e2",
                       .resource_id = "a",
                       .page = 1,
                       .data = highlight_data(rect),
                       .text = "rest",
                       .group_id = "e1",
                       .created_at = 20});
    // From the PDF itself: no group, its own id; no colour gives null.
    insert_annotation({.id = "pdf1",
                       .resource_id = "a",
                       .data = highlight_data(rect),
                       .text = "\xEF\xBF\xBD"
                               "from\tpdf ",
                       .source = "pdf",
                       .created_at = 30});
    // A row without a page gives no segment; unknown colours are yellow.
    insert_annotation({.id = "x1",
                       .resource_id = "b",
                       .page = std::nullopt,
                       .data = highlight_data(rect),
                       .text = "",
                       .group_id = "x1",
                       .created_at = 40,
                       .color = "purple"});
    // Two comments as notes: the later one is carried; a blank one changes nothing.
    insert_annotation({.id = "k1",
                       .kind = "note",
                       .resource_id = "a",
                       .page = std::nullopt,
                       .text = "older",
                       .parent_id = "pdf1",
                       .created_at = 50});
    // Of the two notes on pdf1, k2 is later (51), so its " newer " is carried untrimmed. The blank
    // k3 at 52 is later still but is ignored.
    insert_annotation({.id = "k2",
                       .kind = "note",
                       .resource_id = "a",
                       .page = std::nullopt,
                       .text = " newer ",
                       .parent_id = "pdf1",
                       .created_at = 51});
    insert_annotation({.id = "k3",
                       .kind = "comment",
                       .resource_id = "a",
                       .page = std::nullopt,
                       .text = "   ",
                       .parent_id = "pdf1",
                       .created_at = 52});
    // A note with a page and a highlight payload is no note of the bundle; nor is one
    // without text.
    insert_annotation({.id = "odd",
                       .kind = "note",
                       .resource_id = "a",
                       .page = 3,
                       .data = highlight_data(rect),
                       .text = "odd",
                       .created_at = 60});
    // Neither "odd" nor "empty" counts as a note, and k1 to k3 are comments on pdf1, so
    // report.notes is 0.
    insert_annotation({.id = "empty",
                       .kind = "note",
                       .resource_id = "a",
                       .page = std::nullopt,
                       .created_at = 61});
    // Sources in two papers: each paper carries its own; only notes: not carried.
    sql("INSERT INTO paraphrases (id, text, created_at) VALUES ('both', 'Both', 70), "
        "('notes', 'Notes', 71), ('bare', 'Bare', 72);"
        "INSERT INTO paraphrase_annotations (paraphrase_id, annotation_id, position) VALUES "
        "('both', 'x1', 0), ('both', 'odd', 1), ('both', 'e1', 2), ('both', 'pdf1', 3), "
        "('notes', 'odd', 0);");

    // Three highlights: the group e1, pdf1 and x1.
    const ExportReport report = exported();
    EXPECT_EQ(report.highlights, 3u);
    EXPECT_EQ(report.notes, 0u);
    const Json papers = manifest_of(bundle())["papers"];
    const Json& a = papers[0];
    ASSERT_EQ(a["highlights"].size(), 2u);
    const Json& edited = a["highlights"][0];
    EXPECT_EQ(edited["id"], "e1");
    EXPECT_EQ(edited["text"], "Edited  quote");
    EXPECT_EQ(edited["createdAt"], 20);
    EXPECT_EQ(edited["color"], nullptr);
    EXPECT_EQ(edited["segments"].size(), 2u);
    const Json& pdf = a["highlights"][1];
    EXPECT_EQ(pdf["id"], "pdf1");
    // The bytes before "from" are dropped, and the tab and trailing space are normalised, which
    // gives "from pdf".
    EXPECT_EQ(pdf["text"], "from pdf");
    EXPECT_EQ(pdf["note"], " newer ");
    EXPECT_EQ(a["notes"], Json::array());
    // Paper a keeps the sources e1 and pdf1 of "both", in position order. "odd" is no highlight
    // and is dropped. "notes" has only "odd" as a source and "bare" has none, so neither is
    // carried.
    EXPECT_EQ(a["paraphrases"].dump(),
              R"([{"id":"both","text":"Both","createdAt":70,"sources":["e1","pdf1"]}])");

    // x1's unknown colour "purple" becomes yellow's #ffd400. It has no page, so it has no segment,
    // and its empty text stays empty.
    const Json& x = papers[1]["highlights"][0];
    EXPECT_EQ(x["color"], "#ffd400");
    EXPECT_EQ(x["text"], "");
    EXPECT_EQ(x["segments"], Json::array());
    EXPECT_EQ(papers[1]["paraphrases"].dump(),
              R"([{"id":"both","text":"Both","createdAt":70,"sources":["x1"]}])");
}

TEST(ExportGroup, ColoursAndQuotes) {
    const std::map<std::string, std::vector<std::string>> no_tags;
    const std::map<std::string, std::string> no_comments;
    struct Case {
        std::optional<std::string> color;
        std::optional<std::string> hex;
    };
    // Only the lowercase names map to their colours: "Green" falls back to yellow's hex, and a
    // null colour stays null.
    const Case colours[] = {
        {"green", "#5fb236"},  {"blue", "#2ea8e5"},  {"pink", "#e56eee"},
        {"yellow", "#ffd400"}, {"Green", "#ffd400"}, {std::nullopt, std::nullopt},
    };
    for (const Case& c : colours) {
        const HighlightRow row{"h", "r", "t", c.color, 0, std::nullopt, 0, std::nullopt};
        EXPECT_EQ(bundle::export_group("h", {row}, no_tags, no_comments).color, c.hex)
            << c.color.value_or("null");
    }

    // Unedited: every row's text normalised, blanks dropped, joined by one space. A payload
    // that does not read is no segment and no edit.
    const std::vector<HighlightRow> rows = {
        {"h", "r", " one\n two ", "blue", 0, "not json", 5, "h"},
        {"h2", "r", "   ", "blue", 1, highlight_data("[[1,2,3,4]]"), 3, "h"},
        {"h3", "r", std::nullopt, "blue", std::nullopt, highlight_data("[[1,2,3,4]]"), 4, "h"},
        {"h4", "r", "three", "blue", 2, highlight_data("[[5,6,7,8]]"), 6, "h"},
    };
    // Tags and comments are keyed by the group id "h". "one two" comes from the first row, the
    // blank h2 and the text-less h3 are dropped, and h4 adds "three". createdAt is the smallest of
    // 5, 3, 4 and 6.
    const auto h = bundle::export_group("h", rows, {{"h", {"a", "b"}}}, {{"h", "c"}});
    EXPECT_EQ(h.text, "one two three");
    EXPECT_EQ(h.created_at, 3);
    EXPECT_EQ(h.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h.note, "c");
    // Segments: h's payload does not read and h3 has no page, which leaves h2's page 1 and h4's
    // page 2.
    ASSERT_EQ(h.segments.size(), 2u);
    EXPECT_EQ(h.segments[0].page, 1u);
    EXPECT_EQ(h.segments[1].rects,
              (std::vector<state::annotations::AnnoRect>{{5.0f, 6.0f, 7.0f, 8.0f}}));
}

TEST_F(Export, ASecondExportOfTheDayReplacesTheFirstOnlyOnceItIsComplete) {
    add_resource("a", "A", 1, stored("a.pdf", "aaa"));
    exported();
    const std::string first = read_file(bundle());

    // A stored file that cannot be read: the export fails and the earlier bundle stays.
    add_resource("b", "B", 2, stored("folder.pdf/inside", "x").parent_path());
    EXPECT_EQ(failure(),
              "cannot read " + (root() / "folder.pdf").string() + ": it is a folder, not a file");
    EXPECT_EQ(read_file(bundle()), first);
    // The failed export leaves nothing beside the earlier bundle.
    EXPECT_EQ(names_in(exports()), std::vector<std::string>{bundle().filename().string()});

    // The disk fills up while the archive is written: the same.
    db::lock()->execute("DELETE FROM resources WHERE id = 'b'");
    const fs::path big = stored("big.pdf");
    // The file is 4 << 20 bytes (4,194,304), sparse; the cap below is 1 << 20 bytes (1,048,576).
    write_sparse(big, 4 << 20);
    add_resource("c", "C", 3, big);
    // ASSERT_EXIT runs the statement in a child process; _exit passes the helper's code out
    // unchanged, and 0 means the export failed with the full-disk text.
    ASSERT_EXIT(::_exit(export_with_capped_files(exports(), 1 << 20)), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EQ(read_file(bundle()), first);
    EXPECT_EQ(names_in(exports()), std::vector<std::string>{bundle().filename().string()});

    // A later export of the same day replaces it.
    db::lock()->execute("DELETE FROM resources WHERE id = 'c'");
    // c is removed and d added, so the new bundle holds a.pdf and d.pdf and replaces the first
    // one.
    add_resource("d", "D", 4, stored("d.pdf", "ddd"));
    exported();
    EXPECT_EQ(entry_names(bundle()), (std::vector<std::string>{"papers/", "papers/a.pdf",
                                                               "papers/d.pdf", "manifest.json"}));
}

TEST_F(Export, FailuresComeBackAsTexts) {
    // Without the destination folder, creating the zip fails.
    fs::remove_all(exports());
    EXPECT_EQ(failure(),
              "cannot create the zip: it does not exist (it may have been moved or deleted)");

    fs::create_directories(exports());
    clock.advance(std::chrono::seconds(10)); // past the log's throttle of the label
    // A row the export cannot read: the text says which table, and no bundle is left.
    db::lock()->execute("INSERT INTO folders (id, name, position, created_at) "
                        "VALUES ('bad', 'Bad', 'not a number', 0)");
    EXPECT_EQ(failure(), "failed to load the folders: the library holds a value of an unexpected "
                         "kind");
    // The failed export leaves no partial bundle behind.
    EXPECT_TRUE(names_in(exports()).empty());
    // The database's own words are for errors.log alone.
    EXPECT_NE(errors_log().find("[library.export_bundle] Invalid column type"), std::string::npos)
        << errors_log();
}

// A 160 MB file, sparse so that the test costs little disk, exported with memory capped far
// below its size: the file goes into the archive in chunks.
TEST_F(Export, StoredFilesAreStreamedIntoTheArchive) {
    // 160 << 20 is 167,772,160 bytes, more than twice the 64 MB cap the export runs under.
    constexpr off_t size = off_t{160} << 20;
    const fs::path big = root() / "recording.wav";
    write_sparse(big, size);
    add_resource("big", "Recording", 1, big, "audio");

    ASSERT_EXIT(::_exit(export_with_capped_memory(exports())), ::testing::ExitedWithCode(0), "");
    const fs::path file = bundle();
    // The archive is larger than the file itself, so the file's bytes went in at full size.
    EXPECT_GT(fs::file_size(file), static_cast<uintmax_t>(size));
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(archive, "papers/recording.wav", 0, &stat), 0);
    // The entry's uncompressed size equals the file's size, so no chunk was lost.
    EXPECT_EQ(stat.size, static_cast<zip_uint64_t>(size));
    zip_discard(archive);
}
