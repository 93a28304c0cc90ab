// The PDF side of the article reader: opening a file for reading (with the exact reasons a file
// is not shown), drawing pages with warm renderers, and the text layer, links and notes read
// from each page.
#include "pdf/reader.h"

#include "pdf/renderer.h"
#include "pdf_files.h"
#include "sample_article.h"
#include "temp_home.h"

#include <poppler-qt6.h>

#include <gtest/gtest.h>

#include <thread>

namespace reader = pdf::reader;
using pdf::engine::PageChar;
using pdf::engine::PageSize;
using pdf::engine::Rect;
using test_support::pdf::RawPage;

namespace {

class ReaderFiles : public test_support::TempHome {
protected:
    std::filesystem::path file(const std::string& name) const { return home() / name; }

    std::filesystem::path raw(const std::string& name, const std::vector<RawPage>& pages) const {
        const auto path = file(name);
        test_support::write_file(path, test_support::pdf::raw_pdf(pages));
        return path;
    }

    std::filesystem::path article(const std::string& name = "article.pdf", int pages = 3) const {
        const auto path = file(name);
        test_support::pdf::write_sample_article(path, pages);
        return path;
    }

    // Folds the outcome into one string so a table of cases can compare reasons directly; a
    // successful open becomes "(opened)", which matches no expected reason, so an unexpected
    // success fails showing that marker.
    static std::string error_of(const std::optional<std::filesystem::path>& path) {
        const auto opened = reader::open_for_reading(path);
        return opened ? "(opened)" : opened.error();
    }

    // Loads the file straight through Poppler, without reader::open_for_reading, so tests can hand
    // a document to read_page_sizes, read_page_layer and set_note_contents; a file that fails to
    // load or is locked throws with its path rather than giving a null document.
    static std::unique_ptr<Poppler::Document> poppler(const std::filesystem::path& path) {
        auto document = Poppler::Document::load(QString::fromStdString(path.string()));
        if (!document || document->isLocked()) {
            throw std::runtime_error("could not open " + path.string());
        }
        return document;
    }
};

// A character with a box in page space.
PageChar at(char32_t code, float left, float top, float right, float bottom) {
    // The four floats are left, top, right, bottom, the order the text-line tests give boxes in.
    return PageChar{code, Rect{left, top, right, bottom}};
}

// Rectangles read through fractions of the page land within a rounding error of their points.
void expect_near(const Rect& actual, const Rect& expected) {
    // Rect is indexed 0 to 3 over its edges; 0.001 absorbs the float error of a rectangle
    // converted to page fractions and back.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 0.001) << "edge " << i;
    }
}

} // namespace

TEST_F(ReaderFiles, OpeningGivesThePageCountTheFirstSizeAndTheFirstPageDrawn) {
    const auto path = article("article.pdf", 4);
    const auto opened = reader::open_for_reading(path);
    ASSERT_TRUE(opened.ok());
    const auto& document = opened.value();
    EXPECT_EQ(document.page_count, 4u);
    EXPECT_EQ(document.first_page_size, (PageSize{612, 792}));
    ASSERT_TRUE(document.first_page_image.has_value());
    EXPECT_EQ(document.first_page_image->width(), reader::render_width);
    EXPECT_EQ(document.first_page_image->height(), 1605); // 792 / 612 x 1240, rounded
    ASSERT_NE(document.document, nullptr);
    ASSERT_NE(document.renderers, nullptr);
    // The page is drawn on white paper with ink on it.
    const QImage& image = *document.first_page_image;
    // A corner pixel that is pure white shows the page was drawn on an opaque white background.
    EXPECT_EQ(image.pixel(2, 2), qRgb(255, 255, 255));
    bool ink = false;
    // Scans rows 100 to 299 over the full width and stops at the first pixel darker than mid grey.
    for (int y = 100; y < 300 && !ink; ++y) {
        for (int x = 0; x < image.width() && !ink; ++x) {
            ink = qGray(image.pixel(x, y)) < 128;
        }
    }
    EXPECT_TRUE(ink);
}

TEST_F(ReaderFiles, FilesThatCannotBeShownSayWhyInTheirOwnWords) {
    const auto good = article();
    const std::string bytes = test_support::read_file(good);
    // The first half of a valid article, cut mid-file.
    test_support::write_file(file("truncated.pdf"), bytes.substr(0, bytes.size() / 2));
    test_support::write_file(file("garbage.pdf"), "this is not a PDF at all\n");
    test_support::write_file(file("empty.pdf"), "");
    // A user password of "secret", so opening without one reports the file as locked.
    test_support::pdf::encrypt(good, file("locked.pdf"), "secret");
    const auto no_pages = raw("no_pages.pdf", {});
    // A directory named like a PDF exists on disk but cannot be read as a file, so it gets the
    // same reason as a missing file, with its path.
    std::filesystem::create_directory(file("folder.pdf"));

    struct Case {
        std::optional<std::filesystem::path> path;
        std::string error;
    };
    // Only the two disk errors carry the path; a null path, meaning no file at all, has a reason
    // of its own.
    const Case cases[] = {
        {std::nullopt, "This resource has no file on disk yet."},
        {file("missing.pdf"),
         "The file could not be read from disk: " + file("missing.pdf").string()},
        {file("folder.pdf"),
         "The file could not be read from disk: " + file("folder.pdf").string()},
        {file("truncated.pdf"), "This file is damaged or is not a PDF."},
        {file("garbage.pdf"), "This file is damaged or is not a PDF."},
        {file("empty.pdf"), "This file is damaged or is not a PDF."},
        {file("locked.pdf"), "This PDF is protected by a password."},
        {no_pages, "This PDF has no pages."},
    };
    for (const Case& c : cases) {
        // Labels any failing comparison with the case's path, or "(no path)" for the null case.
        SCOPED_TRACE(c.path ? c.path->string() : "(no path)");
        EXPECT_EQ(error_of(c.path), c.error);
    }
}

TEST_F(ReaderFiles, AnEncryptedFileWithoutAPasswordOpens) {
    // Encrypted with an empty user password: the file opens without asking for one.
    test_support::pdf::encrypt(article(), file("open.pdf"), "");
    const auto opened = reader::open_for_reading(file("open.pdf"));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value().page_count, 3u);
}

TEST_F(ReaderFiles, AMissingEngineIsTheReasonForEveryFile) {
    // Once the engine is disabled, even a valid article fails, with the engine message instead of
    // a file-specific reason.
    ASSERT_TRUE(pdf::engine::disable_engine());
    EXPECT_EQ(error_of(article()), "The PDF engine is missing from this install. Re-download "
                                   "Tavrel Research and reinstall it.");
}

TEST_F(ReaderFiles, APageOfNoWidthOrOneThatCannotLoadIsNotDrawnWhileTheOthersAre) {
    // Page one is 612 by 792, page two has zero width, and page three is missing, so it cannot
    // load.
    const auto path = raw("odd.pdf", {{612, 792, {}}, {0, 792, {}}, {.missing = true}});
    const auto opened = reader::open_for_reading(path);
    ASSERT_TRUE(opened.ok());
    const auto& document = opened.value();
    EXPECT_TRUE(document.first_page_image.has_value());
    // Indexes 3 and -1 fall outside the three pages and, like the two odd pages, give no image.
    EXPECT_TRUE(document.renderers->render(0, reader::render_width).has_value());
    EXPECT_FALSE(document.renderers->render(1, reader::render_width).has_value());
    EXPECT_FALSE(document.renderers->render(2, reader::render_width).has_value());
    EXPECT_FALSE(document.renderers->render(3, reader::render_width).has_value());
    EXPECT_FALSE(document.renderers->render(-1, reader::render_width).has_value());
    // Their sizes: the size as read, the fallback for the page that does not load.
    auto pdf = poppler(path);
    // The zero-width page keeps its size as read; the page that does not load still reads 612 by
    // 792.
    EXPECT_EQ(reader::read_page_sizes(*pdf, 0, 3),
              (std::vector<PageSize>{{612, 792}, {0, 792}, {612, 792}}));
}

TEST_F(ReaderFiles, RenderersDrawTheSamePixelsOnEveryThreadAndStopWhenAsked) {
    const auto path = article("article.pdf", 4);
    const QByteArray bytes = QByteArray::fromStdString(test_support::read_file(path));
    // Two renderers work over the file's bytes held in memory.
    pdf::renderer::RendererPool pool(bytes, 2);
    // A reference drawing of page 1 at 620 pixels wide, made on the calling thread.
    const auto reference = pool.render(1, 620);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(reference->format(), QImage::Format_RGB32);

    // Four threads share two renderers; each gets the page exactly as drawn before.
    std::vector<std::optional<QImage>> images(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < images.size(); ++i) {
        // Each thread writes only its own slot of images, so no lock is needed; there are more
        // threads than renderers, so renderers are shared.
        threads.emplace_back([&, i] { images[i] = pool.render(1, 620); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& image : images) {
        ASSERT_TRUE(image.has_value());
        // QImage equality compares pixel data, so each thread must draw exactly the reference
        // pixels.
        EXPECT_EQ(*image, *reference);
    }
    // A drawing asked to stop gives nothing.
    EXPECT_FALSE(pool.render(2, 620, [] { return true; }).has_value());
    EXPECT_TRUE(pool.render(2, 620, [] { return false; }).has_value());
}

// Each character is compared only with the last line: 'b' has centre 106.2, inside 98.5 to 111.5,
// so it joins; 'd' has centre 105, which is past the '2' line's bottom 99 plus 1.5, or 100.5, so
// it starts a new line.
TEST(TextLines, CharactersJoinTheLastLineWithinOneAndAHalfPointsOfItsEdges) {
    const std::vector<PageChar> chars = {
        at(U'A', 10, 100, 16, 110),    // a line from 100 to 110
        at(U'b', 16, 101, 21, 111.4f), // a slightly taller box on the same baseline: joins
        at(U' ', 21, 100, 24, 110),    // white space is text only
        at(U'c', 24, 100, 29, 100),    // an empty box is text only
        at(U'2', 29, 94, 32, 99),    // centre 96.5: 1.5 points above the top 100 is 98.5: new line
        at(U'd', 32, 100, 37, 110),  // back on the baseline: yet another line
        at(U'\n', 37, 100, 37, 110), // line end
        at(U'e', 10, 120, 15, 130),  // the next line
    };
    const auto lines = reader::group_lines(chars);
    ASSERT_EQ(lines.size(), 4u);
    // Each entry holds the text index, left and right; the space (2), the empty box (3) and the
    // line end (6) are absent, though they stay in the text.
    EXPECT_EQ(lines[0].chars, (std::vector<reader::TextLine::Char>{{0, 10, 16}, {1, 16, 21}}));
    // A line's box is the union of its characters' boxes, so the bottom of 111.4 comes from 'b'.
    EXPECT_EQ((Rect{lines[0].left, lines[0].top, lines[0].right, lines[0].bottom}),
              (Rect{10, 100, 21, 111.4f}));
    EXPECT_EQ(lines[1].chars, (std::vector<reader::TextLine::Char>{{4, 29, 32}}));
    EXPECT_EQ(lines[2].chars, (std::vector<reader::TextLine::Char>{{5, 32, 37}}));
    EXPECT_EQ(lines[3].chars, (std::vector<reader::TextLine::Char>{{7, 10, 15}}));
}

TEST(TextLines, ACentreExactlyOneAndAHalfPointsOutsideStillJoins) {
    // The centre of 'b' is (110 + 113) / 2 = 111.5, exactly the bottom 110 plus 1.5, so it joins;
    // with a top of 110.1 the centre is 111.55 and the line splits.
    const auto lines = reader::group_lines({at(U'a', 0, 100, 5, 110), at(U'b', 5, 110, 10, 113)});
    ASSERT_EQ(lines.size(), 1u);
    const auto split =
        reader::group_lines({at(U'a', 0, 100, 5, 110), at(U'b', 5, 110.1f, 10, 113)});
    EXPECT_EQ(split.size(), 2u);
}

TEST_F(ReaderFiles, APageLayerHoldsItsTextLinesLinksAndNotes) {
    const double h = 792;
    // PDF space: origin bottom-left. Rectangles [x0 y0 x1 y1].
    const auto path = raw(
        "layer.pdf",
        {{612,
          h,
          {
              "<< /Type /Annot /Subtype /Link /Rect [72 700 172 714] /A << /S /URI /URI "
              "(https://example.org/paper) >> >>",
              "<< /Type /Annot /Subtype /Link /Rect [72 680 172 694] /A << /S /URI /URI "
              "(mailto:someone@example.org) >> >>",
              "<< /Type /Annot /Subtype /Link /Rect [72 660 172 674] /A << /S /URI /URI "
              "(http://example.org/) >> >>",
              "<< /Type /Annot /Subtype /Link /Rect [72 640 172 654] /Dest [12 0 R /XYZ 0 500 "
              "null] >>",
              "<< /Type /Annot /Subtype /Link /Rect [72 620 72.4 634] /A << /S /URI /URI "
              "(https://thin.example.org/) >> >>",
              "<< /Type /Annot /Subtype /Text /Rect [300 600 320 620] /Contents (Check this) /T "
              "(Reviewer 2) /CreationDate (D:20240305120000Z) >>",
              "<< /Type /Annot /Subtype /Text /Rect [300 500 320 520] >>",
              "<< /Type /Annot /Subtype /FreeText /Rect [300 400 400 420] /Contents (Free) /DA "
              "(/Helv 12 Tf 0 g) >>",
          }},
         {612, h, {}}});
    auto pdf = poppler(path);
    const reader::PageLayer layer = reader::read_page_layer(*pdf, 0);
    EXPECT_EQ(layer.size, (PageSize{612, 792}));

    // Three of the five links remain: the mailto link and the 0.4-point-wide link are dropped.
    ASSERT_EQ(layer.links.size(), 3u);
    EXPECT_EQ(layer.links[0].target,
              (reader::LinkTarget{reader::External{"https://example.org/paper"}}));
    // Flipped to a top-left origin: top 792 − 714 = 78 and bottom 792 − 700 = 92.
    expect_near(layer.links[0].rect, Rect{72, 78, 172, 92});
    EXPECT_EQ(layer.links[1].target, (reader::LinkTarget{reader::External{"http://example.org/"}}));
    ASSERT_TRUE(std::holds_alternative<reader::Internal>(layer.links[2].target));
    const auto& internal = std::get<reader::Internal>(layer.links[2].target);
    // The /Dest link resolves to the second page, index 1, and its y of 500 is kept as given.
    EXPECT_EQ(internal.page, 1u);
    ASSERT_TRUE(internal.y.has_value());
    EXPECT_NEAR(*internal.y, 500, 0.01);

    // Only the /Text annotations count as notes; the FreeText one is not listed.
    ASSERT_EQ(layer.notes.size(), 2u);
    EXPECT_EQ(layer.notes[0].contents, "Check this");
    EXPECT_EQ(layer.notes[0].author, "Reviewer 2");
    EXPECT_EQ(layer.notes[0].created, "D:20240305120000Z");
    // 792 − 620 = 172 and 792 − 600 = 192.
    expect_near(layer.notes[0].rect, Rect{300, 172, 320, 192});
    // Its place among the annotations the engine lists for the page.
    EXPECT_EQ(layer.notes[0].annot_index, 5u);
    // A note without /Contents reads as empty text; a missing /T or /CreationDate reads as
    // nullopt.
    EXPECT_EQ(layer.notes[1].contents, "");
    EXPECT_EQ(layer.notes[1].author, std::nullopt);
    EXPECT_EQ(layer.notes[1].created, std::nullopt);
    EXPECT_EQ(layer.notes[1].annot_index, 6u);
}

TEST_F(ReaderFiles, TheTextLayerOfARealPageFollowsItsLines) {
    const auto path = file("text.pdf");
    // Two lines starting at x 72, the second 30 points below the first.
    test_support::pdf::write_text_pdf(
        path, {{{72, 100, "First line of text"}, {72, 130, "Second line"}}});
    auto pdf = poppler(path);
    const reader::PageLayer layer = reader::read_page_layer(*pdf, 0);
    // The page text joins the lines with a single newline.
    EXPECT_EQ(layer.text, U"First line of text\nSecond line");
    ASSERT_EQ(layer.lines.size(), 2u);
    // Letters only: the spaces between words join no line.
    EXPECT_EQ(layer.lines[0].chars.size(), 15u);
    EXPECT_EQ(layer.lines[1].chars.size(), 10u);
    // y grows downward, so the first line ends above where the second begins.
    EXPECT_LT(layer.lines[0].bottom, layer.lines[1].top);
    EXPECT_NEAR(layer.lines[0].left, 72, 1);
    // A page that does not exist reads as an empty letter page.
    EXPECT_EQ(reader::read_page_layer(*pdf, 5), reader::PageLayer{});
}
