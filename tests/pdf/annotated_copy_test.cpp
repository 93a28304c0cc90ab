// The annotated copy of a PDF: real documents made by the tests, annotated, written into a
// folder and read back by the engine (each mark an annotation of the right type, page,
// rectangle and colour) and checked by Debian's qpdf.
#include "pdf/annotated_copy.h"

#include "pdf/reader.h"
#include "pdf_files.h"
#include "sample_article.h"
#include "temp_home.h"

#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fstream>

namespace copy = pdf::annotated_copy;
using pdf::engine::Rect;

namespace {

// Fixture giving each test a temporary home, plus helpers that write a sample article, open it
// through the engine and read written copies back through Poppler and qpdf.
class AnnotatedCopy : public test_support::TempHome {
protected:
    // Writes the sample to the same path on each call, so a second call replaces the first
    // article.
    std::filesystem::path article(int pages = 2) const {
        const auto path = home() / "article.pdf";
        test_support::pdf::write_sample_article(path, pages);
        return path;
    }

    // Wraps the opened document in a shared handle, the form export_copy and with_document take.
    static pdf::engine::DocumentHandle open(const std::filesystem::path& path) {
        auto bytes = pdf::engine::read_file(path);
        EXPECT_TRUE(bytes.has_value());
        auto opened = pdf::engine::open_bytes(*bytes);
        EXPECT_TRUE(opened.ok());
        return std::make_shared<pdf::engine::SharedDocument>(std::move(opened).value());
    }

    // Loads the written file through Poppler directly rather than through the engine, so the
    // checks see what is on disk.
    static std::unique_ptr<Poppler::Document> reread(const std::filesystem::path& path) {
        auto document = Poppler::Document::load(QString::fromStdString(path.string()));
        EXPECT_TRUE(document && !document->isLocked()) << path;
        return document;
    }

    // qpdf's verdict on the file: its exit status and what it printed.
    static std::pair<int, QString> qpdf_check(const std::filesystem::path& path) {
        QProcess qpdf;
        qpdf.start("qpdf", {"--check", QString::fromStdString(path.string())});
        // Waits up to sixty seconds; the output is stdout and stderr joined, for the failure
        // message.
        EXPECT_TRUE(qpdf.waitForFinished(60000));
        return {qpdf.exitCode(),
                QString::fromUtf8(qpdf.readAllStandardOutput() + qpdf.readAllStandardError())};
    }

    // The annotations of a page of a type, in the file's order.
    template <class Annotation>
    static std::vector<std::unique_ptr<Annotation>> of_type(Poppler::Document& document, int page) {
        // annotations() hands out owning pointers; a match is released from that list and re-owned
        // here, and every other annotation is freed when the loop's vector goes.
        std::vector<std::unique_ptr<Annotation>> found;
        for (auto& annotation : document.page(page)->annotations()) {
            if (auto* typed = dynamic_cast<Annotation*>(annotation.get())) {
                annotation.release();
                found.emplace_back(typed);
            }
        }
        return found;
    }
};

// Page points from the engine's fractions.
Rect points(const QRectF& fraction, QSizeF page) {
    // Poppler boundaries are page fractions with the origin at the top left. For example, a
    // fraction of 0.1 on a 612 by 792 page gives 61.2 and 79.2 points.
    const QRectF r = fraction.normalized();
    return {static_cast<float>(r.left() * page.width()),
            static_cast<float>(r.top() * page.height()),
            static_cast<float>(r.right() * page.width()),
            static_cast<float>(r.bottom() * page.height())};
}

void expect_close_in_points(const Rect& actual, const Rect& expected) {
    // Sides in order left, top, right, bottom, each within 0.05 point.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 0.05) << "side " << i;
    }
}

} // namespace

TEST_F(AnnotatedCopy, HighlightsAndNotesBecomeAnnotationsThatTheEngineAndQpdfReadBack) {
    const auto document = open(article(2));
    // Highlight rectangles are left, top, right, bottom in top-down points; a note gives a page
    // and a point.
    const std::vector<copy::Mark> marks = {
        // Three lines of one highlight.
        copy::HighlightMark{
            0, {0xfd, 0xe0, 0x47}, {{72, 100, 300, 112}, {72, 114, 290, 126}, {72, 128, 180, 140}}},
        copy::NoteMark{0, 100, 50, "A note \u00e9crite\nover two lines"},
        copy::HighlightMark{1, {0x93, 0xc5, 0xfd}, {{300, 400, 500, 412}}},
        // Past the pages the reader knows: left out, without error.
        copy::HighlightMark{2, {0xf9, 0xa8, 0xd4}, {{10, 10, 50, 20}}},
        copy::NoteMark{7, 10, 10, "nowhere"},
        // Nothing to draw.
        copy::HighlightMark{1, {0x86, 0xef, 0xac}, {}},
    };
    const auto downloads = home() / "Downloads";
    std::filesystem::create_directories(downloads);
    // The third argument is the page count, so the marks on pages 2 and 7 fall outside it. The
    // last argument is the creation time in milliseconds since the epoch.
    const auto written =
        copy::export_copy(document, marks, 2, "article.pdf", downloads, 1700000000000);
    ASSERT_TRUE(written.ok()) << written.error();
    // Nothing is in the folder yet, so the stored name is kept unchanged.
    EXPECT_EQ(*written, downloads / "article.pdf");

    const auto [status, report] = qpdf_check(*written);
    EXPECT_EQ(status, 0) << report.toStdString();
    EXPECT_TRUE(report.contains("No syntax or stream encoding errors")) << report.toStdString();

    const auto pdf = reread(*written);
    ASSERT_EQ(pdf->numPages(), 2);
    const QSizeF size = pdf->page(0)->pageSizeF();
    // Letter size, so the point conversions below use 612 by 792.
    EXPECT_EQ(size, QSizeF(612, 792));

    const auto first = of_type<Poppler::HighlightAnnotation>(*pdf, 0);
    // The three rectangles of one mark give one annotation, not three.
    ASSERT_EQ(first.size(), 1u);
    const Poppler::HighlightAnnotation& lines = *first[0];
    EXPECT_EQ(lines.highlightType(), Poppler::HighlightAnnotation::Highlight);
    EXPECT_EQ(lines.style().color(), QColor("#fde047"));
    EXPECT_EQ(lines.author(), "Tavrel");
    EXPECT_TRUE(lines.contents().isEmpty());
    // The stamp passed to export_copy comes back as the creation date in UTC.
    EXPECT_EQ(lines.creationDate().toUTC(),
              QDateTime::fromMSecsSinceEpoch(1700000000000, QTimeZone::utc()));
    // One quadrilateral per line, the rectangle around all three.
    ASSERT_EQ(lines.highlightQuads().size(), 3);
    // Points 0 and 2 are opposite corners of the quad for the second line.
    const auto quad = lines.highlightQuads()[1];
    expect_close_in_points(points(QRectF(quad.points[0], quad.points[2]), size),
                           {72, 114, 290, 126});
    // The boundary joins all lines: smallest left and top, 72 and 100; largest right and bottom,
    // 300 and 140.
    expect_close_in_points(points(lines.boundary(), size), {72, 100, 300, 140});

    const auto notes = of_type<Poppler::TextAnnotation>(*pdf, 0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->contents(), "A note \u00e9crite\nover two lines");
    EXPECT_EQ(notes[0]->author(), "Tavrel");
    // In PDF space (origin at the bottom) x 91 to 109 and y 733 to 751.
    expect_close_in_points(points(notes[0]->boundary(), size), {91, 41, 109, 59});

    const auto second = of_type<Poppler::HighlightAnnotation>(*pdf, 1);
    // Only the blue mark is here; the green mark with no rectangles left no annotation.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->style().color(), QColor("#93c5fd"));
    expect_close_in_points(points(second[0]->boundary(), size), {300, 400, 500, 412});
    EXPECT_TRUE(of_type<Poppler::TextAnnotation>(*pdf, 1).empty());

    // The open document itself is left as it was.
    pdf::engine::with_document(document, [](Poppler::Document& open) {
        // Export works on a copy, so no highlight appears on the open document's page.
        for (const auto& annotation : open.page(0)->annotations()) {
            EXPECT_NE(annotation->subType(), Poppler::Annotation::AHighlight);
        }
    });
}

TEST_F(AnnotatedCopy, ANoteOfThePdfEditedInTheOpenDocumentIsInTheCopy) {
    const auto source = home() / "with-note.pdf";
    // The note is saved into the source file first, so it is a note of the PDF itself and not a
    // mark passed to export_copy.
    test_support::pdf::save_edited(article(1), source, [](Poppler::Document& document) {
        Poppler::TextAnnotation note(Poppler::TextAnnotation::Linked);
        note.setBoundary(QRectF(0.1, 0.1, 0.03, 0.03));
        note.setContents("as written");
        document.page(0)->addAnnotation(&note);
    });
    const auto document = open(source);
    // The note is changed only in memory, through the reader; export must take the open document's
    // state, not the file's.
    const bool edited = *pdf::engine::with_document(document, [](Poppler::Document& pdf) {
        const auto layer = pdf::reader::read_page_layer(pdf, 0);
        EXPECT_EQ(layer.notes.size(), 1u);
        return !layer.notes.empty() &&
               pdf::reader::set_note_contents(pdf, 0, layer.notes[0].annot_index, "as edited");
    });
    ASSERT_TRUE(edited);
    const auto written = copy::export_copy(document, {}, 1, "with-note.pdf", home(), 0);
    ASSERT_TRUE(written.ok()) << written.error();
    // The source already sits in the target folder under that name, so the copy takes the first
    // numbered name.
    EXPECT_EQ(*written, home() / "with-note (1).pdf");
    const auto notes = of_type<Poppler::TextAnnotation>(*reread(*written), 0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->contents(), "as edited");
    EXPECT_EQ(qpdf_check(*written).first, 0);
}

// candidate_name(stored, n): n 0 keeps the name; otherwise " (n)" goes before the last extension
// only. A name that is only a leading dot has no extension. An empty name becomes "document". A
// byte that is not UTF-8 becomes the replacement character.
TEST_F(AnnotatedCopy, CopiesTakeTheFirstFreeNameAndNeverReplaceAFile) {
    struct Case {
        std::string stored;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"paper.pdf", {"paper.pdf", "paper (1).pdf", "paper (2).pdf"}},
        {"notes", {"notes", "notes (1)", "notes (2)"}},
        {"archive.tar.gz", {"archive.tar.gz", "archive.tar (1).gz", "archive.tar (2).gz"}},
        {".pdf", {".pdf", ".pdf (1)", ".pdf (2)"}},
        {"", {"document", "document (1)", "document (2)"}},
        {"bad\xff.pdf",
         {"bad\xef\xbf\xbd.pdf", "bad\xef\xbf\xbd (1).pdf", "bad\xef\xbf\xbd (2).pdf"}},
    };
    for (const Case& c : cases) {
        for (unsigned n = 0; n < c.names.size(); ++n) {
            EXPECT_EQ(copy::candidate_name(c.stored, n), c.names[n]) << c.stored << " " << n;
        }
    }

    const auto folder = home() / "Downloads";
    // A folder holding "paper (1).pdf" uses up that name, so the first write gets (2).
    std::filesystem::create_directories(folder / "paper (1).pdf"); // a folder takes a name too
    test_support::write_file(folder / "paper.pdf", "mine");
    const auto first = copy::write_new_file(folder, "paper.pdf", "one");
    const auto second = copy::write_new_file(folder, "paper.pdf", "two");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, folder / "paper (2).pdf");
    EXPECT_EQ(*second, folder / "paper (3).pdf");
    // The existing file keeps its content; no write replaces it.
    EXPECT_EQ(test_support::read_file(folder / "paper.pdf"), "mine");
    EXPECT_EQ(test_support::read_file(*second), "two");
    // Nothing else is left in the folder: no scratch file of the writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              4);
}

TEST_F(AnnotatedCopy, AMissingOrUnwritableDownloadsFolderIsSaidAndWritesNothing) {
    const auto document = open(article(1));
    // No folder given: a fixed message and no write.
    const auto missing = copy::export_copy(document, {}, 1, "a.pdf", std::nullopt, 0);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "The Downloads folder could not be found.");

    // A folder no one may create files in, whoever runs the tests.
    const auto refused = copy::export_copy(document, {}, 1, "a.pdf", "/proc", 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("The file could not be written: ")) << refused.error();

    // The lookup finds the folder only while it exists.
    const auto downloads = home() / "Downloads";
    // downloads_folder reports the test home's Downloads only while that folder exists, and
    // nothing once it is removed.
    std::filesystem::remove_all(downloads);
    EXPECT_EQ(copy::downloads_folder(), std::nullopt);
    std::filesystem::create_directories(downloads);
    EXPECT_EQ(copy::downloads_folder(), downloads);
}
