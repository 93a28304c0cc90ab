#include "bundle/import.h"

#include "bundle/export.h"
#include "state/annotations/commands.h"
#include "state/annotations/queries.h"
#include "state/library/commands.h"
#include "state/paraphrases/commands.h"
#include "state/zotero/commands.h"
#include "util/paths.h"

#include "bundle_support.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <chrono>

using namespace bundle_test;
using namespace std::chrono_literals;
using bundle::import_bundle;
using bundle::ImportReport;
using test_support::count_rows;
using test_support::read_file;
using test_support::rows_of;
using test_support::write_file;
namespace library = state::library::commands;
namespace annotations = state::annotations::commands;

namespace {

uint64_t epoch() {
    return state::zotero::commands::epoch().load();
}

class Import : public BundleTest {
protected:
    // The library's own export, kept under `name` in the inbox.
    fs::path export_to(const std::string& name) {
        const auto result = bundle::export_bundle(exports());
        if (!result) {
            ADD_FAILURE() << "export failed: " << result.error();
            return {};
        }
        const fs::path kept = inbox() / name;
        fs::rename(result->path, kept);
        return kept;
    }

    fs::path source(const std::string& name, const std::string& content) const {
        write_file(inbox() / "files" / name, content);
        return inbox() / "files" / name;
    }

    // A library with something of everything a bundle carries.
    void fill_library() {
        const auto methods = library::add_folder("Methods", "research_project", "How");
        const auto reading = library::add_folder("Reading", "topic", std::nullopt);
        ASSERT_TRUE(methods && reading);
        clock.advance(1s);
        const auto deep = library::add_resource({"Deep Work",
                                                 "book",
                                                 {"Ada", "Bob"},
                                                 "2024-03-05",
                                                 {{"DOI", "10.1/x"}},
                                                 source("report.pdf", "deep work"),
                                                 methods->id});
        clock.advance(1s);
        // Filed under "All folders" only.
        const auto loose = library::add_resource({"Loose talk",
                                                  "audio",
                                                  {},
                                                  std::nullopt,
                                                  {},
                                                  source("talk.m4a", "audio"),
                                                  std::nullopt});
        ASSERT_TRUE(deep.ok());
        ASSERT_TRUE(loose.ok());
        deep_ = deep.value();
        loose_ = loose.value();
        library::set_resource_transcript(loose_, "Spoken words");
        library::attach_resources({deep_}, reading->id);
        library::save_annotated_bibliography(deep_, methods->id, "S", "A", "R");
        library::replace_owner_tags(deep_, {"method", "alpha"});
        clock.advance(1s);
        highlight_ = annotations::add_canvas_highlights(
            deep_, "green",
            {{0, {{1, 2, 3, 4}}, "Hello\nthere"}, {1, {{0.1f, 0.2f, 0.3f, 0.4f}}, "world"}});
        annotations::save_highlight_note(highlight_, "  Important  ");
        annotations::replace_annotation_tags(highlight_, {"key"});
        const std::string other = annotations::add_canvas_highlights(
            loose_, "pink", {{3, {{5, 6, 7, 8}}, "Loose quote"}});
        annotations::update_highlight_quote(other, "Edited quote");
        clock.advance(1s);
        annotations::add_paper_note(deep_, "  A note  ");
        const std::string sticky = annotations::add_canvas_sticky(deep_, 2, 10.5f, 20);
        annotations::save_sticky_note(sticky, "Sticky");
        state::paraphrases::commands::create_paraphrase("In other words", methods->id,
                                                        {highlight_, other});
    }

    std::string deep_;
    std::string loose_;
    std::string highlight_;
};

// The manifest without what differs between two exports of the same library: the time and
// the names the stored files got.
Json comparable(Json manifest) {
    manifest.erase("exportedAt");
    for (Json& paper : manifest["papers"]) {
        paper.erase("file");
        paper.erase("fileName");
    }
    return manifest;
}

std::string backup_name(int64_t unix_secs) {
    return "tavrel.db.bak-" + QDateTime::fromSecsSinceEpoch(unix_secs, Qt::LocalTime)
                                  .toString("yyyy-MM-dd-HHmmss")
                                  .toStdString();
}

} // namespace

TEST_F(Import, ARoundTripOfTheLibrarysOwnExportLosesNothing) {
    fill_library();
    const fs::path bundle = export_to("first.zip");
    const Json before = manifest_of(bundle);
    const auto stored_before = names_in(root());

    const ImportReport report = import_bundle(bundle, true);
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    EXPECT_EQ(report.wiped_folders, 2u);
    EXPECT_EQ(report.wiped_papers, 2u);
    EXPECT_EQ(report.folders, 2u);
    EXPECT_EQ(report.papers, 2u);
    EXPECT_EQ(report.highlights, 2u);
    EXPECT_EQ(report.notes, 1u);
    EXPECT_EQ(report.stickies, 1u);
    // Written under each of its two papers: the second copy links its paper's sources.
    EXPECT_EQ(report.paraphrases, 1u);
    EXPECT_EQ(report.paraphrases_existing, 1u);
    EXPECT_EQ(report.tags, 2u);
    EXPECT_EQ(report.papers_without_pdf, 0u);
    EXPECT_EQ(epoch(), 1u);

    // Exported again, the library reads as it did.
    const Json after = manifest_of(export_to("second.zip"));
    EXPECT_EQ(comparable(after), comparable(before));
    EXPECT_EQ(after["papers"][0]["kind"], "book");
    EXPECT_EQ(after["papers"][1]["kind"], "audio");
    EXPECT_EQ(after["papers"][1]["transcript"], "Spoken words");
    EXPECT_EQ(after["papers"][0]["highlights"][0]["note"], "Important");

    // The comment is one as the reader writes it, and the reader finds it.
    EXPECT_EQ(rows_of("SELECT id, kind, text, text_norm, page FROM annotations "
                      "WHERE parent_id = ?1",
                      highlight_),
              std::vector<std::string>{highlight_ + ":note|comment|Important|Important|-"});
    EXPECT_EQ(state::annotations::queries::annotation_notes_map({highlight_}),
              (std::map<std::string, std::string>{{highlight_, "Important"}}));
    // The resource of "All folders" is there again; new folders are like any new folder.
    EXPECT_EQ(rows_of("SELECT folder_id FROM resource_folders WHERE resource_id = ?1", loose_),
              std::vector<std::string>{"__DEFAULT__"});
    EXPECT_EQ(
        rows_of("SELECT f.name, f.citation_style_id, "
                "(SELECT group_concat(name) FROM (SELECT c.name FROM evidence_columns c "
                "WHERE c.folder_id = f.id ORDER BY c.position)) "
                "FROM folders f WHERE f.id <> '__DEFAULT__' ORDER BY f.name"),
        (std::vector<std::string>{"Methods|apa|Method,Findings", "Reading|apa|Method,Findings"}));

    // The old stored files stay for the backup; the imported ones are copies beside them.
    EXPECT_EQ(stored_before, (std::vector<std::string>{"report.pdf", "talk.m4a"}));
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"report (2).pdf", "report.pdf",
                                                          "talk (2).m4a", "talk.m4a"}));
    EXPECT_EQ(rows_of("SELECT path FROM files ORDER BY path"),
              (std::vector<std::string>{(root() / "report (2).pdf").string(),
                                        (root() / "talk (2).m4a").string()}));
    EXPECT_EQ(read_file(root() / "report (2).pdf"), "deep work");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Import, AReplaceBacksTheDatabaseUpFirst) {
    fill_library();
    const fs::path bundle = export_to("bundle.zip");
    db::lock()->execute("INSERT INTO disseminations (id, title, kind, created_at, folder_id) "
                        "VALUES ('d1', 'Talk', 'presentation', 0, 'gone')");
    library::add_folder("Extra", "topic", std::nullopt);

    const ImportReport report = import_bundle(bundle, true);
    const fs::path backup = data_dir() / backup_name(1'781'000'004);
    EXPECT_EQ(report.backup, backup.string());
    EXPECT_EQ(report.wiped_folders, 3u);
    // Only what the bundle brought, and what the bundle does not carry is untouched.
    EXPECT_EQ(count_rows("SELECT count(*) FROM folders WHERE id <> '__DEFAULT__'"), 2);
    EXPECT_EQ(rows_of("SELECT id, folder_id FROM disseminations"),
              std::vector<std::string>{"d1|gone"});

    auto copy = db::Connection::open(backup.string());
    EXPECT_EQ(copy.query_text("SELECT group_concat(name, ',') FROM (SELECT name FROM folders "
                              "ORDER BY name)"),
              "Extra,Methods,Reading,__DEFAULT__");
    EXPECT_EQ(copy.query_int64("SELECT count(*) FROM resources"), 2);

    // A second replace in the same second takes the place of that backup.
    const ImportReport again = import_bundle(bundle, true);
    EXPECT_EQ(again.backup, backup.string());
    EXPECT_EQ(again.wiped_folders, 2u);
    EXPECT_EQ(epoch(), 2u);
}

TEST_F(Import, MergingTheSameBundleAgainAddsNothingAndCopiesNothing) {
    fill_library();
    const fs::path bundle = export_to("bundle.zip");
    const auto stored = names_in(root());
    const auto rows = count_rows("SELECT (SELECT count(*) FROM annotations) + "
                                 "(SELECT count(*) FROM resource_folders) + "
                                 "(SELECT count(*) FROM files)");

    const ImportReport report = import_bundle(bundle, false);
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_EQ(report.folders_existing, 2u);
    EXPECT_EQ(report.papers_existing, 2u);
    EXPECT_EQ(report.papers, 0u);
    EXPECT_EQ(report.highlights_existing, 0u) << "an existing paper's content is not looked at";
    EXPECT_EQ(report.papers_without_pdf, 0u);
    EXPECT_EQ(names_in(root()), stored);
    EXPECT_EQ(count_rows("SELECT (SELECT count(*) FROM annotations) + "
                         "(SELECT count(*) FROM resource_folders) + "
                         "(SELECT count(*) FROM files)"),
              rows);
    EXPECT_EQ(epoch(), 1u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Import, BringsEachPartOfAPaperInAsTheLibraryKeepsIt) {
    const auto existing = library::add_folder("Existing", "topic", std::nullopt);
    ASSERT_TRUE(existing);
    db::lock()->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                        "VALUES ('old', 'Known title', 'paper', 0, 0)");

    const Json folders = Json::parse(R"json([
  {"id": "f-new", "name": "  New  ", "kind": "research_project", "description": "d",
   "position": 4, "createdAt": 44},
  {"id": "f-odd", "name": "Odd", "kind": "weird"},
  {"id": "f-dup", "name": "New"},
  {"id": "f-hidden", "name": "__DEFAULT__"},
  {"id": "f-upper", "name": " __Default__ "},
  {"id": ")json" + existing->id + R"json(", "name": "Renamed"}])json");
    const Json papers = Json::parse(R"json([
  {"id": "p1", "title": " Padded ", "addedAt": 7, "publishedAt": "2020-01-01", "position": 2,
   "file": "papers/p1.pdf", "fileName": "p1.pdf",
   "metadata": {"a": " x ", "n": 5, "b": "   ", "c": "y"},
   "authors": ["A", "  ", " C "],
   "folders": [{"folderId": "f-new", "position": 7, "summarize": "s", "assess": null},
               {"folderId": "f-dup", "position": 8}, {"folderId": "missing"},
               {"folderId": "f-odd", "position": 1}],
   "tags": [" t1 ", "T1", "t2", "  "],
   "highlights": [
     {"id": "h3", "text": "Three  pages", "color": "#5FB236", "createdAt": 30,
      "tags": ["x"], "note": "  a comment ",
      "segments": [{"page": 0, "rects": [[1, 2, 3, 4]]}, {"page": 1, "rects": []},
                   {"page": 2, "rects": [[5, 6, 7, 8], [9, 10, 11, 12]]}]},
     {"id": "h0", "text": "no page", "note": "lost", "tags": ["lost"], "segments": []},
     {"id": "hy", "color": "#ffd400", "segments": [{"page": 4}]},
     {"id": "hn", "segments": [{"page": 5}]}],
   "notes": [{"id": "n1", "text": "  lead and trail  ", "createdAt": 40},
             {"id": "n2", "text": "   "}],
   "stickies": [{"id": "s1", "page": 1, "x": 3.5, "text": "st  ", "createdAt": 41}],
   "paraphrases": [{"id": "pp", "text": "Para", "createdAt": 50,
                    "sources": ["nothing", "h3", "hy"]}],
   "kind": " dataset "},
  {"id": "p2", "title": "Padded", "metadata": ["x"], "tags": ["t1"],
   "paraphrases": [{"id": "pp", "text": "Para", "sources": ["hn"]}]},
  {"id": "p3", "title": "Known title", "file": "papers/x.bin", "fileName": "../../etc/passwd",
   "metadata": "text"},
  {"id": "p3", "title": "Same id again", "file": "papers/p1.pdf"},
  {"id": "p4", "title": "Escaping", "file": "papers/../escape.pdf", "fileName": "e.pdf"},
  {"id": "p5", "title": "Vanished", "fileName": "v.pdf", "fileError": "gone"},
  {"id": "p6", "title": "Nothing", "folders": [{"folderId": "f-hidden"},
                                               {"folderId": "f-upper"}]}])json");
    const fs::path bundle =
        bundle_from(manifest_with(papers, folders),
                    {{"papers/p1.pdf", "one"}, {"papers/x.bin", "secret"}, {"escape.pdf", "e"}});

    const ImportReport report = import_bundle(bundle, false);
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    EXPECT_EQ(report.folders, 2u);
    EXPECT_EQ(report.folders_existing, 4u);
    EXPECT_EQ(report.papers, 6u);
    EXPECT_EQ(report.papers_existing, 1u);
    EXPECT_EQ(report.possible_duplicates, (std::vector<std::string>{"Padded", "Known title"}));
    EXPECT_EQ(report.highlights, 3u);
    EXPECT_EQ(report.highlights_without_page, 1u);
    EXPECT_EQ(report.notes, 2u);
    EXPECT_EQ(report.stickies, 1u);
    EXPECT_EQ(report.tags, 5u);
    EXPECT_EQ(report.paraphrases, 1u);
    EXPECT_EQ(report.paraphrases_existing, 1u);
    EXPECT_EQ(report.papers_without_pdf, 2u);

    EXPECT_EQ(
        rows_of("SELECT id, name, kind, description, position, created_at FROM folders "
                "WHERE id LIKE 'f-%' ORDER BY id"),
        (std::vector<std::string>{"f-new|New|research_project|d|4|44", "f-odd|Odd|topic|-|0|0"}));
    EXPECT_EQ(rows_of("SELECT id, title, kind, added_at, published_at, position, source, "
                      "metadata FROM resources WHERE id <> 'old' ORDER BY id"),
              (std::vector<std::string>{
                  R"(p1|Padded|dataset|7|2020-01-01|2|local|{"a":"x","c":"y"})",
                  "p2|Padded|paper|0|-|0|local|-", "p3|Known title|paper|0|-|0|local|-",
                  "p4|Escaping|paper|0|-|0|local|-", "p5|Vanished|paper|0|-|0|local|-",
                  "p6|Nothing|paper|0|-|0|local|-"}));
    EXPECT_EQ(rows_of("SELECT position, name FROM resource_authors WHERE resource_id = 'p1'"),
              (std::vector<std::string>{"0|A", "2|C"}));
    EXPECT_EQ(rows_of("SELECT resource_id, folder_id, position, summarize FROM resource_folders "
                      "WHERE resource_id <> 'old' ORDER BY resource_id, folder_id"),
              (std::vector<std::string>{"p1|f-new|7|s", "p1|f-odd|1|-", "p2|__DEFAULT__|0|-",
                                        "p3|__DEFAULT__|1|-", "p4|__DEFAULT__|2|-",
                                        "p5|__DEFAULT__|3|-", "p6|__DEFAULT__|4|-"}));
    EXPECT_EQ(rows_of("SELECT t.name, p.position FROM tags_resource p JOIN tags t "
                      "ON t.id = p.tag_id WHERE p.resource_id = 'p1' ORDER BY p.position"),
              (std::vector<std::string>{"t1|0", "t2|1"}));

    // Files: the name is reduced to its last component; a name that climbs out is none.
    EXPECT_EQ(names_in(root()), (std::vector<std::string>{"p1.pdf", "passwd"}));
    EXPECT_EQ(read_file(root() / "passwd"), "secret");
    EXPECT_EQ(rows_of("SELECT resource_id, path, added_at FROM files ORDER BY resource_id"),
              (std::vector<std::string>{"p1|" + (root() / "p1.pdf").string() + "|7",
                                        "p3|" + (root() / "passwd").string() + "|0"}));

    // Highlights: one row per segment, the quote on the first; colours by their code.
    const std::string empty_rects = R"({"t":"highlight","rects":[],"edited":false,)"
                                    R"("original_text":null})";
    const auto highlights = rows_of("SELECT id, text, text_norm, color, page, data, group_id, "
                                    "created_at FROM annotations WHERE kind = 'highlight' "
                                    "ORDER BY page");
    ASSERT_EQ(highlights.size(), 5u);
    EXPECT_EQ(highlights[0], "h3|Three  pages|Three pages|green|0|"
                             R"({"t":"highlight","rects":[[1.0,2.0,3.0,4.0]],"edited":false,)"
                             R"("original_text":null}|h3|30)");
    EXPECT_TRUE(highlights[1].ends_with("|-|-|green|1|" + empty_rects + "|h3|30")) << highlights[1];
    EXPECT_NE(highlights[1].substr(0, 2), "h3");
    EXPECT_TRUE(highlights[2].ends_with("|-|-|green|2|"
                                        R"({"t":"highlight","rects":[[5.0,6.0,7.0,8.0],)"
                                        R"([9.0,10.0,11.0,12.0]],"edited":false,)"
                                        R"("original_text":null}|h3|30)"))
        << highlights[2];
    EXPECT_EQ(highlights[3], "hy|-|-|yellow|4|" + empty_rects + "|hy|0");
    EXPECT_EQ(highlights[4], "hn|-|-|yellow|5|" + empty_rects + "|hn|0");
    EXPECT_EQ(rows_of("SELECT id, kind, parent_id, text, text_norm, page, data, created_at "
                      "FROM annotations WHERE kind <> 'highlight' ORDER BY id"),
              (std::vector<std::string>{"h3:note|comment|h3|a comment|a comment|-|-|30",
                                        "n1|note|-|  lead and trail|lead and trail|-|-|40",
                                        "n2|note|-|-|-|-|-|0",
                                        R"(s1|note|-|st|st|1|{"t":"sticky","x":3.5,"y":0.0}|41)"}));
    EXPECT_EQ(rows_of("SELECT t.name FROM tags_annotation p JOIN tags t ON t.id = p.tag_id"),
              std::vector<std::string>{"x"});
    // A source that names nothing is skipped; the others keep their index. The copy under
    // the second paper adds its sources after them.
    EXPECT_EQ(rows_of("SELECT paraphrase_id, annotation_id, position FROM paraphrase_annotations "
                      "ORDER BY position"),
              (std::vector<std::string>{"pp|h3|1", "pp|hy|2", "pp|hn|3"}));
    EXPECT_EQ(rows_of("SELECT text, created_at, folder_id FROM paraphrases"),
              std::vector<std::string>{"Para|50|-"});
    EXPECT_EQ(epoch(), 1u);
}

TEST_F(Import, ACommentWhoseRowExistsIsNotWrittenAgain) {
    db::lock()->execute("INSERT INTO annotations (id, kind, text, created_at) "
                        "VALUES ('h:note', 'comment', 'kept', 0)");
    const Json papers = Json::parse(R"json([
  {"id": "p", "title": "P", "highlights": [
     {"id": "h", "note": "comment", "segments": [{"page": 0}]}]}])json");

    const ImportReport report = import_bundle(bundle_from(manifest_with(papers)), false);
    EXPECT_EQ(report.highlights, 1u);
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(rows_of("SELECT id, parent_id, text FROM annotations WHERE kind = 'comment'"),
              std::vector<std::string>{"h:note|-|kept"});
}

TEST_F(Import, AnImportThatDoesNotCommitLeavesTheLibraryAndTheStoreAsTheyWere) {
    fill_library();
    const fs::path bundle = export_to("bundle.zip");
    const auto stored = names_in(root());
    const auto before = rows_of("SELECT id, title FROM resources ORDER BY id");
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE DELETE ON resources "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

    const ImportReport report = import_bundle(bundle, true);
    EXPECT_EQ(report.error,
              "the import did not commit: it conflicts with what the library already holds");
    EXPECT_NE(errors_log().find("refused by test"), std::string::npos) << errors_log();
    EXPECT_TRUE(report.backup.has_value());
    EXPECT_EQ(rows_of("SELECT id, title FROM resources ORDER BY id"), before);
    EXPECT_EQ(count_rows("SELECT count(*) FROM folders"), 3);
    // The copies it made for the bundle's files are gone again; the old files stay.
    EXPECT_EQ(names_in(root()), stored);
    EXPECT_EQ(epoch(), 0u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Import, AFileThatCannotBeCopiedLeavesItsPaperWithoutOne) {
    // The resources folder's place is taken by a file.
    write_file(root(), "");
    const Json papers = Json::parse(R"json([
  {"id": "a", "title": " First ", "file": "papers/a.pdf"},
  {"id": "b", "title": "Second", "file": "papers/b.pdf"}])json");
    const fs::path bundle =
        bundle_from(manifest_with(papers), {{"papers/a.pdf", "a"}, {"papers/b.pdf", "b"}});

    const ImportReport report = import_bundle(bundle, false);
    ASSERT_TRUE(report.error.has_value());
    EXPECT_TRUE(report.error->starts_with("could not copy  First  into the store: "))
        << *report.error;
    EXPECT_EQ(report.papers, 2u);
    EXPECT_EQ(report.papers_without_pdf, 2u);
    EXPECT_EQ(count_rows("SELECT count(*) FROM files"), 0);
    EXPECT_EQ(epoch(), 1u);
}

TEST_F(Import, AFailedInsertIsAWarningAndTheRestGoesIn) {
    db::lock()->execute_batch(
        "CREATE TRIGGER no_authors BEFORE INSERT ON resource_authors WHEN NEW.name = 'Bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused author'); END;"
        "CREATE TRIGGER no_folder BEFORE INSERT ON folders WHEN NEW.name = 'Refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused folder'); END;"
        "CREATE TRIGGER no_notes BEFORE INSERT ON annotations WHEN NEW.kind = 'note' "
        "BEGIN SELECT RAISE(ABORT, 'refused note'); END;");
    const Json folders = Json::parse(R"([{"id": "f", "name": "Refused"}])");
    const Json papers = Json::parse(R"json([
  {"id": "p", "title": "Paper", "authors": ["Bad", "Good"], "folders": [{"folderId": "f"}],
   "notes": [{"id": "n", "text": "note"}],
   "stickies": [{"id": "s", "page": 0}],
   "highlights": [{"id": "h", "note": "c", "segments": [{"page": 0}]}]}])json");

    const ImportReport report = import_bundle(bundle_from(manifest_with(papers, folders)), false);
    EXPECT_EQ(report.error, std::nullopt);
    // Each in our words; the database's own go to errors.log.
    const std::string why = ": it conflicts with what the library already holds";
    EXPECT_EQ(report.warnings,
              (std::vector<std::string>{"folder 'Refused'" + why, "author 'Bad' on 'Paper'" + why,
                                        "a paper note" + why, "a sticky note" + why}));
    EXPECT_NE(errors_log().find("refused folder"), std::string::npos) << errors_log();
    EXPECT_EQ(report.notes, 0u);
    EXPECT_EQ(report.highlights, 1u);
    EXPECT_EQ(rows_of("SELECT position, name FROM resource_authors"),
              std::vector<std::string>{"1|Good"});
    EXPECT_EQ(rows_of("SELECT folder_id FROM resource_folders"),
              std::vector<std::string>{"__DEFAULT__"});
}

TEST_F(Import, AStoppedReplaceChangesNothing) {
    fill_library();
    const fs::path bundle = export_to("bundle.zip");
    const auto stored = names_in(root());

    // The backup cannot be written where it must go.
    const fs::path backup = data_dir() / backup_name(1'781'000'004);
    write_file(backup / "in the way", "");
    ImportReport report = import_bundle(bundle, true);
    ASSERT_TRUE(report.error.has_value());
    EXPECT_TRUE(report.error->starts_with("the backup failed: ")) << *report.error;
    EXPECT_EQ(report.backup, std::nullopt);
    EXPECT_EQ(count_rows("SELECT count(*) FROM resources"), 2);
    EXPECT_EQ(names_in(root()), stored);

    // Without a home folder there is nowhere to put the backup.
    ::unsetenv("HOME");
    report = import_bundle(bundle, true);
    EXPECT_EQ(report.error, "no home directory");
    EXPECT_EQ(epoch(), 0u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Import, ReadsRowsAndNotesThroughItsHelpers) {
    db::lock()->execute("INSERT INTO resources (id, title, kind, added_at, position) "
                        "VALUES ('r', 'R', 'paper', 0, 0)");
    auto conn = db::lock();
    ImportReport report;
    EXPECT_FALSE(bundle::row_exists(*conn, "n"));
    EXPECT_TRUE(bundle::import_note_row(*conn, "r", false, std::nullopt, std::nullopt, std::nullopt,
                                        "n", " x ", 5, report));
    EXPECT_TRUE(bundle::row_exists(*conn, "n"));
    EXPECT_FALSE(bundle::import_note_row(*conn, "r", false, std::nullopt, std::nullopt,
                                         std::nullopt, "n", "again", 5, report));
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0], "a paper note: it conflicts with what the library already holds");
    EXPECT_NE(errors_log().find("UNIQUE constraint failed"), std::string::npos) << errors_log();
}
