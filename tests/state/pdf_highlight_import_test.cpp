/*
 * Tests how highlights embedded in a PDF become annotation rows of resource r1, and how they stay
 * in step with the file on later imports. Each highlight is keyed by pdf_highlight_key, a digest
 * of its page, its rounded rectangles and its text. import_pdf_highlights compares the keys found
 * in the file with the rows whose source is 'pdf': it keeps matches, inserts new highlights and
 * deletes rows the file no longer holds, unless a row was edited in the library. The fixture
 * writes one text PDF and saves copies with highlight markups over known text areas, and rows_of
 * shows NULL columns as '-'. Files that cannot be read, a disabled engine or a database error
 * leave the rows untouched.
 */
#include "state/annotations/commands.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "pdf_files.h"
#include "state/annotations/anno_data.h"
#include "state/library/commands.h"
#include "state/zotero/pushes.h"
#include "store_rows.h"

#include <gtest/gtest.h>

using pdf::engine::EmbeddedHighlight;
using state::annotations::AnnoData;
using test_support::count_rows;
using test_support::rows_of;
namespace commands = state::annotations::commands;
namespace fs = std::filesystem;

namespace {

// Page size in points passed to markup for every highlight the fixture draws.
const QSizeF LETTER(612, 792);

// Areas of the test page's text (see text_pdf) and what lies under them.
const QRectF RESULTS(71, 89, 45, 13);      // "Results"
// Rectangles are x, y, width, height, but a highlight's key holds them as left, top, right,
// bottom, so RESULTS becomes 71.00,89.00,116.00,102.00.
const QRectF SECOND(71, 119, 45, 13);      // "Second"
const QRectF OFFICE(146, 89, 62, 13);      // "office flow"
// A highlight here has no text under it and is stored with NULL text and text_norm.
const QRectF BLANK_AREA(300, 400, 50, 20); // no text

// Fixture over a library with one resource, r1, which every import here targets; the helpers read
// back its annotation rows.
class PdfHighlightImport : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Every test imports into r1, so the resource must exist before the test body runs.
        test_support::insert_resource("r1");
    }

    // Every test file lives in the fixture's home folder.
    fs::path file(const std::string& name) const { return home() / name; }

    // Page 0: two lines of text; page 1: one line.
    fs::path text_pdf() const {
        const fs::path path = file("plain.pdf");
        // Written only when absent, so repeated calls in one test share one file and every
        // highlighted copy starts from the same text.
        if (!fs::exists(path)) {
            test_support::pdf::write_text_pdf(
                path, {{{72, 100, "Results first office flow"}, {72, 130, "Second line here"}},
                       {{72, 12, "Top line"}}});
        }
        return path;
    }

    // The text page with one highlight over each area of page 0, in order.
    fs::path highlighted(const std::string& name, const std::vector<QRectF>& areas) const {
        const fs::path path = file(name);
        // Each call saves a new copy and leaves plain.pdf without highlights, which the last step
        // of FilesThatCannotBeRead relies on.
        test_support::pdf::save_edited(text_pdf(), path, [&](Poppler::Document& document) {
            auto page = document.page(0);
            for (const QRectF& area : areas) {
                // Markups are added in the given order, and the add-resource test expects
                // embedded_highlights to report them in that order.
                page->addAnnotation(test_support::pdf::markup(LETTER, {area}).get());
            }
        });
        return path;
    }

    // "text|key text" of the resource's "pdf" rows, ordered by text (NULL first).
    static std::vector<std::string> pdf_rows() {
        // rows_of joins the columns with '|' and shows NULL as '-'; sorting by id after text keeps
        // equal rows in a stable order.
        return rows_of("SELECT text, source_id FROM annotations "
                       "WHERE resource_id = 'r1' AND source = 'pdf' ORDER BY text, id");
    }

    static std::vector<std::string> ids() {
        // Sorted ids of r1's annotations; equal lists before and after an import show that nothing
        // was inserted or deleted.
        return rows_of("SELECT id FROM annotations WHERE resource_id = 'r1' ORDER BY id");
    }

    static std::string id_of(const std::string& text) {
        // Gives an empty string when no r1 annotation has exactly this text, which is how a
        // removal is checked.
        return db::lock()
            ->query_text("SELECT id FROM annotations WHERE resource_id = 'r1' AND text = ?1", text)
            .value_or("");
    }

    // Drains the pending user-facing errors, so each call sees only those raised since the
    // previous one.
    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }

    // Fixed clock in milliseconds; rows record it in seconds, 1781000000, as the expected
    // created_at in the add-resource test shows.
    test_support::ManualClock clock{1'781'000'000'000};
};

} // namespace

// Pins both the key text and its digest, so a change to the rounding, the separators or the digest
// would alter every stored source_id and make a reimport treat old highlights as new.
TEST(PdfHighlightKey, IsTheDigestOfPageRoundedRectanglesAndText) {
    // Every coordinate is written with two decimals: 90.456 becomes 90.46 and 310.5 becomes
    // 310.50.
    const EmbeddedHighlight example{0, {{72, 90.456f, 310.5f, 102}}, "Results"};
    EXPECT_EQ(commands::pdf_highlight_key_text(example), "0|72.00,90.46,310.50,102.00|Results");
    EXPECT_EQ(commands::pdf_highlight_key(example), "8004a6aeb29ff5bae3690438ab3c5a00");

    struct Case {
        EmbeddedHighlight highlight;
        std::string key_text;
    };
    // Several rectangles are joined with ';' in order, the text goes in unchanged with its
    // newlines, and a highlight with no rectangle leaves the middle field empty.
    const Case cases[] = {
        // Halves away from zero; a value rounding to zero from below keeps its sign.
        {{0, {{2.345f, -2.345f, 7, -0.001f}}, ""}, "0|2.35,-2.35,7.00,-0.00|"},
        {{12, {{1, 2, 3, 4}, {0.004f, 10.125f, 99.994f, 99.995f}}, "two\nlines"},
         "12|1.00,2.00,3.00,4.00;0.00,10.13,99.99,100.00|two\nlines"},
        {{3, {}, "no rectangle"}, "3||no rectangle"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commands::pdf_highlight_key_text(c.highlight), c.key_text);
    }
    // Empty text still gives a digest, taken over the key text '0|10.00,20.00,30.00,40.00|'.
    EXPECT_EQ(commands::pdf_highlight_key({0, {{10, 20, 30, 40}}, ""}),
              "05a9d3092ef67d933144ab31448f9e33");
    // A hair of difference that rounds away gives the same key; any real change a new one.
    EXPECT_EQ(commands::pdf_highlight_key({0, {{72.001f, 90.459f, 310.5f, 102}}, "Results"}),
              commands::pdf_highlight_key(example));
    // Only the page differs, and the page number is part of the key.
    EXPECT_NE(commands::pdf_highlight_key({1, {{72, 90.456f, 310.5f, 102}}, "Results"}),
              commands::pdf_highlight_key(example));
    // A trailing space changes the key, so the text enters it as found, without the trimming that
    // normalize_quote does.
    EXPECT_NE(commands::pdf_highlight_key({0, {{72, 90.456f, 310.5f, 102}}, "Results "}),
              commands::pdf_highlight_key(example));
}

// Fixes the JSON kept in the data column: no spaces, keys in a fixed order, and each float in its
// shortest form with '.0' added to whole numbers.
TEST(AnnoData, IsWrittenCompactlyWithShortestFloats) {
    EXPECT_EQ(
        state::annotations::encode({AnnoData::Highlight{{{72, 90.5f, 310.25f, 102}}, false, {}}}),
        R"({"t":"highlight","rects":[[72.0,90.5,310.25,102.0]],"edited":false,)"
        R"("original_text":null})");
    // A sticky note carries a single point instead of rectangles.
    EXPECT_EQ(state::annotations::encode({AnnoData::Sticky{120, 48.5f}}),
              R"({"t":"sticky","x":120.0,"y":48.5})");
    // 1e8 is written out in full as 100000000.0, and quotes and newlines in original_text are
    // escaped.
    EXPECT_EQ(state::annotations::encode({AnnoData::Highlight{
                  {{90.456f, -0.25f, 1e8f, 0.1f}, {0, 0, 0, 0}}, true, "a \"quote\"\n"}}),
              R"({"t":"highlight","rects":[[90.456,-0.25,100000000.0,0.1],[0.0,0.0,0.0,0.0]],)"
              R"("edited":true,"original_text":"a \"quote\"\n"})");
    // A default highlight still writes every key, with an empty rects array and null
    // original_text.
    EXPECT_EQ(state::annotations::encode({AnnoData::Highlight{}}),
              R"({"t":"highlight","rects":[],"edited":false,"original_text":null})");
}

TEST(AnnoData, QuotesAreNormalisedToSingleSpaces) {
    // Runs of whitespace, including a no-break space, a tab, CR/LF, the line separator and the
    // replacement character U+FFFD, each collapse to one space, and the ends are trimmed.
    EXPECT_EQ(
        state::annotations::normalize_quote("  alpha\u00A0\tbeta\r\n\n gamma\uFFFDdelta \u2028"),
        "alpha beta gamma delta");
    EXPECT_EQ(state::annotations::normalize_quote(""), "");
    // Input made only of such characters gives an empty string.
    EXPECT_EQ(state::annotations::normalize_quote(" \n\uFFFD "), "");
    // A line break inside a quote becomes a space, so text that spans two lines reads as one.
    EXPECT_EQ(state::annotations::normalize_quote("office flow\nSecond"), "office flow Second");
}

TEST_F(PdfHighlightImport, AddingAHighlightedPdfImportsItsHighlights) {
    const fs::path pdf = highlighted("paper.pdf", {RESULTS, BLANK_AREA});
    // Adding a resource with a PDF runs the highlight import itself, with no separate call.
    const auto added = state::library::commands::add_resource(
        {"Paper", "paper", {}, std::nullopt, {}, pdf, std::nullopt});
    ASSERT_TRUE(added.ok());
    const std::string id = added.value();

    // The highlights are read back independently to build the expected keys.
    const auto found = pdf::engine::embedded_highlights(pdf);
    ASSERT_TRUE(found && found->size() == 2u);
    EXPECT_EQ(commands::pdf_highlight_key_text((*found)[0]), "0|71.00,89.00,116.00,102.00|Results");
    // The highlight over BLANK_AREA has an empty text field.
    EXPECT_EQ(commands::pdf_highlight_key_text((*found)[1]), "0|300.00,400.00,350.00,420.00|");

    const auto rows = rows_of("SELECT kind, text, text_norm, color, parent_id, page, created_at, "
                              "source, source_id, raw, data, group_id, updated_at "
                              "FROM annotations WHERE resource_id = ?1 ORDER BY id",
                              id);
    // Expected row: equal text and text_norm; NULL color, parent, raw, group_id and updated_at;
    // page 0; created_at as the clock in seconds; and data holding the rectangles as not edited
    // with no original text.
    const auto row = [&](const EmbeddedHighlight& h, const std::string& text) {
        return "highlight|" + text + "|" + text + "|-|-|0|1781000000|pdf|" +
               commands::pdf_highlight_key(h) + "|-|" +
               state::annotations::encode({AnnoData::Highlight{h.rects, false, {}}}) + "|-|-";
    };
    // Ordering by id reproduces the file's order, and the textless highlight stores NULL text
    // rather than an empty string.
    EXPECT_EQ(rows, (std::vector<std::string>{row((*found)[0], "Results"), row((*found)[1], "-")}));
    for (const std::string& annotation :
         rows_of("SELECT id FROM annotations WHERE resource_id = ?1", id)) {
        // Each id is 36 characters long with '7' at index 14, which fixes the id format.
        EXPECT_EQ(annotation.size(), 36u);
        EXPECT_EQ(annotation[14], '7');
    }
}

TEST_F(PdfHighlightImport, ReimportingKeepsAddsAndRemoves) {
    // One resource goes through three files: the same file again, then one with two highlights
    // removed and one added.
    commands::import_pdf_highlights("r1", highlighted("v1.pdf", {RESULTS, SECOND, OFFICE}));
    ASSERT_EQ(count_rows("SELECT count(*) FROM annotations"), 3);
    const std::string results = id_of("Results");
    const std::string second = id_of("Second");
    const std::string office = id_of("office flow");

    // The same file again changes nothing.
    const auto before = ids();
    // The keys all match, so nothing is inserted or deleted and the ids stay the same.
    commands::import_pdf_highlights("r1", file("v1.pdf"));
    EXPECT_EQ(ids(), before);

    // "Second" carries a tag and a comment; "office flow" was edited in the library.
    {
        // The block scope releases the connection lock before import_pdf_highlights runs again.
        auto conn = db::lock();
        conn->execute("INSERT INTO tags (id, name) VALUES ('t1', 'Method')");
        conn->execute("INSERT INTO tags_annotation (annotation_id, tag_id, position) "
                      "VALUES (?1, 't1', 0)",
                      second);
        conn->execute("INSERT INTO annotations (id, kind, text, parent_id, created_at) "
                      "VALUES ('c1', 'comment', 'a comment', ?1, 0)",
                      second);
        // Marks office flow as changed in the library, so the next import keeps it even though v2
        // lacks it.
        state::zotero::pushes::note_annotation_edited(*conn, office);
    }

    // Another reader removed "Second" and "office flow" and added a highlight without text.
    commands::import_pdf_highlights("r1", highlighted("v2.pdf", {RESULTS, BLANK_AREA}));
    const auto kept = pdf_rows();
    // Three rows remain: the new textless one, Results, and the edited office flow.
    ASSERT_EQ(kept.size(), 3u);
    // NULL text sorts first, so kept[0] is the BLANK_AREA row.
    EXPECT_EQ(kept[0].substr(0, 2), "-|");
    // Matched rows keep their ids.
    EXPECT_EQ(id_of("Results"), results);
    EXPECT_EQ(id_of("office flow"), office);
    EXPECT_EQ(id_of("Second"), "");
    // Removing Second also removes its tag link and its comment child.
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags_annotation"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM annotations WHERE id = 'c1'"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM tags"), 1) << "the tag itself stays";

    const auto after = ids();
    // Importing v2 again changes nothing, including for the kept edited row that the file does not
    // hold.
    commands::import_pdf_highlights("r1", file("v2.pdf"));
    EXPECT_EQ(ids(), after);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(PdfHighlightImport, IdenticalHighlightsAreKeptSideBySide) {
    // Two markups over the same text give equal keys, yet they do not merge: both rows are stored,
    // and a reimport of the same two neither adds nor removes one.
    const fs::path pdf = highlighted("twice.pdf", {RESULTS, RESULTS});
    commands::import_pdf_highlights("r1", pdf);
    const auto rows = pdf_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], rows[1]);
    const auto before = ids();
    commands::import_pdf_highlights("r1", pdf);
    EXPECT_EQ(ids(), before);
}

TEST_F(PdfHighlightImport, TinyQuadsAreStoredWithTheAnnotationRectangle) {
    const fs::path pdf = file("tiny.pdf");
    // The first annotation's /Rect has its x values reversed and a quad only 0.5 wide; the
    // second's /Rect is only 0.5 high.
    test_support::write_file(pdf,
                             test_support::pdf::raw_pdf(
                                 {{612,
                                   792,
                                   {"<< /Type /Annot /Subtype /Highlight /Rect [200 710 100 700] "
                                    "/QuadPoints [100 710 100.5 710 100 700 100.5 700] >>",
                                    "<< /Type /Annot /Subtype /Highlight /Rect [100 600 200 600.5] "
                                    "/QuadPoints [100 610 100.5 610 100 600 100.5 600] >>"}}}));
    commands::import_pdf_highlights("r1", pdf);
    const auto found = pdf::engine::embedded_highlights(pdf);
    // Only the first comes back; the 0.5-high one yields no highlight.
    ASSERT_TRUE(found && found->size() == 1u);
    // The stored rectangle is the /Rect, with x ordered from 100 to 200 and y flipped against the
    // 792 page height: 792 - 710 = 82 and 792 - 700 = 92.
    EXPECT_EQ(commands::pdf_highlight_key_text((*found)[0]), "0|100.00,82.00,200.00,92.00|");
    // There is no text under it, so text and text_norm are NULL.
    EXPECT_EQ(rows_of("SELECT text, text_norm, source_id FROM annotations"),
              std::vector<std::string>{"-|-|" + commands::pdf_highlight_key((*found)[0])});
}

TEST_F(PdfHighlightImport, FilesThatCannotBeReadChangeNothing) {
    const fs::path good = highlighted("good.pdf", {RESULTS, SECOND});
    commands::import_pdf_highlights("r1", good);
    const auto before = pdf_rows();
    ASSERT_EQ(before.size(), 2u);

    const std::string bytes = test_support::read_file(good);
    // Half of a valid file, an empty file, plain text, a PDF header followed by junk, and a
    // password-protected copy: none of them can be read.
    test_support::write_file(file("truncated.pdf"), bytes.substr(0, bytes.size() / 2));
    test_support::write_file(file("empty.pdf"), "");
    test_support::write_file(file("not_a_pdf.pdf"), "hello, world\n");
    test_support::write_file(file("garbage.pdf"), "%PDF-1.7\n" + std::string(4000, 'x'));
    test_support::pdf::encrypt(good, file("password.pdf"), "reader-secret");
    for (const std::string name : {"truncated.pdf", "empty.pdf", "not_a_pdf.pdf", "garbage.pdf",
                                   "password.pdf", "absent.pdf", ""}) {
        // An empty name stands for the home folder itself, a path that is not a file.
        SCOPED_TRACE(name.empty() ? "a folder" : name);
        const fs::path path = name.empty() ? home() : file(name);
        commands::import_pdf_highlights("r1", path);
        // An unreadable input leaves the previous import's rows as they were, instead of counting
        // as a file with no highlights.
        EXPECT_EQ(pdf_rows(), before);

        // Adding such a file stores it all the same, with no highlight.
        if (fs::is_regular_file(path)) {
            const auto added = state::library::commands::add_resource(
                {name, "paper", {}, std::nullopt, {}, path, std::nullopt});
            ASSERT_TRUE(added.ok());
            EXPECT_EQ(count_rows("SELECT count(*) FROM annotations WHERE resource_id = ?1",
                                 added.value()),
                      0);
        }
    }
    // None of these failures reaches the user as an error.
    EXPECT_TRUE(toasts().empty());

    // A file that was read and holds no highlight is the file's whole set: nothing is left.
    commands::import_pdf_highlights("r1", text_pdf());
    EXPECT_TRUE(pdf_rows().empty());
}

TEST_F(PdfHighlightImport, AMissingEngineChangesNothing) {
    // From here on the engine cannot read any file.
    ASSERT_TRUE(pdf::engine::disable_engine());
    // A pdf row with a key that no file produces; an import that ran would delete it.
    db::lock()->execute("INSERT INTO annotations (id, kind, resource_id, created_at, source, "
                        "source_id) VALUES ('a1', 'highlight', 'r1', 0, 'pdf', 'key')");
    commands::import_pdf_highlights("r1", text_pdf());
    EXPECT_EQ(pdf_rows(), std::vector<std::string>{"-|key"});
}

TEST_F(PdfHighlightImport, ADatabaseErrorLeavesTheRowsAsTheyWere) {
    commands::import_pdf_highlights("r1", highlighted("v1.pdf", {RESULTS, SECOND}));
    const auto before = ids();
    ASSERT_EQ(before.size(), 2u);
    // Every insert into annotations now aborts.
    db::lock()->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON annotations "
                              "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

    // "Second" would go and a new highlight come: neither happens.
    commands::import_pdf_highlights("r1", highlighted("v2.pdf", {RESULTS, OFFICE}));
    // The deletion of Second is rolled back along with the refused insert, so an import applies as
    // a whole or not at all.
    EXPECT_EQ(ids(), before);
    EXPECT_NE(id_of("Second"), "");
    // The failure is shown once to the user and logged under the command's label.
    EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't import the highlights."});
    EXPECT_NE(errors_log().find("[annotations.import_pdf_highlights]"), std::string::npos);
}
