// The reader's work on text layers read from real PDFs made here: selections across lines and
// pages, the search, and notes of a PDF edited in the open document.
#include "pdf/text_layer.h"

#include "pdf/reader.h"
#include "pdf_files.h"
#include "temp_home.h"

#include <poppler-qt6.h>

#include <gtest/gtest.h>

namespace reader = pdf::reader;
namespace tl = pdf::text_layer;
using pdf::engine::Rect;
using test_support::pdf::RawPage;

namespace {

// The text layers of a file as the reader reads them.
struct Layers {
    std::vector<tl::Lines> lines;
    std::vector<std::u32string> texts;
};

class TextLayer : public test_support::TempHome {
protected:
    std::filesystem::path file(const std::string& name) const { return home() / name; }

    static std::unique_ptr<Poppler::Document> poppler(const std::filesystem::path& path) {
        auto document = Poppler::Document::load(QString::fromStdString(path.string()));
        if (!document || document->isLocked()) {
            throw std::runtime_error("could not open " + path.string());
        }
        return document;
    }

    static Layers read(const std::filesystem::path& path) {
        auto document = poppler(path);
        Layers layers;
        for (int p = 0; p < document->numPages(); ++p) {
            reader::PageLayer layer = reader::read_page_layer(*document, p);
            layers.lines.push_back(std::move(layer.lines));
            layers.texts.push_back(std::move(layer.text));
        }
        return layers;
    }

    // Three pages of two lines each, the middle page left without text (a scanned page).
    Layers three_pages() const {
        const auto path = file("three.pdf");
        test_support::pdf::write_text_pdf(
            path, {{{72, 100, "Alpha beta gamma"}, {72, 130, "delta epsilon"}},
                   {},
                   {{72, 100, "zeta eta theta"}, {72, 130, "iota kappa"}}});
        return read(path);
    }
};

// A line of characters each 10 points wide from x = 0, text indices from `first`.
reader::TextLine line(float top, float bottom, uint32_t first, size_t count) {
    reader::TextLine l;
    for (size_t i = 0; i < count; ++i) {
        const float left = 10.0f * static_cast<float>(i);
        l.chars.push_back({first + static_cast<uint32_t>(i), left, left + 10});
    }
    l.left = 0;
    l.top = top;
    l.right = 10.0f * static_cast<float>(count);
    l.bottom = bottom;
    return l;
}

} // namespace

TEST(CharAt, TakesTheNearestLineThenTheCharacterUnderOrNearestThePoint) {
    const std::vector<tl::Lines> pages{{line(0, 10, 0, 5), line(20, 30, 6, 5)}, {}};
    // Inside the second character of the first line; edges count as inside.
    EXPECT_EQ(tl::char_at(pages, 0, 15, 5), (tl::CharPos{0, 1}));
    EXPECT_EQ(tl::char_at(pages, 0, 10, 5), (tl::CharPos{0, 0}));
    // Beyond the end of a line: its last character; above the page's text: the first line.
    EXPECT_EQ(tl::char_at(pages, 0, 400, 27), (tl::CharPos{1, 4}));
    EXPECT_EQ(tl::char_at(pages, 0, -50, -100), (tl::CharPos{0, 0}));
    // Exactly between the two lines' centres (5 and 25): the line listed first wins.
    EXPECT_EQ(tl::char_at(pages, 0, 5, 15), (tl::CharPos{0, 0}));
    // A page without lines, and a page beyond the list.
    EXPECT_EQ(tl::char_at(pages, 1, 5, 5), std::nullopt);
    EXPECT_EQ(tl::char_at(pages, 7, 5, 5), std::nullopt);
}

TEST_F(TextLayer, ASelectionOnOnePageIsTheSameForwardAndBackward) {
    const Layers layers = three_pages();
    ASSERT_EQ(layers.lines[0].size(), 2u);
    const auto& first = layers.lines[0][0];
    const auto& second = layers.lines[0][1];
    // From inside "beta" to inside "epsilon".
    const float y1 = (first.top + first.bottom) / 2;
    const float y2 = (second.top + second.bottom) / 2;
    const tl::PagePoint from{0, first.chars[5].left + 1, y1};
    const tl::PagePoint to{0, second.chars[7].left + 1, y2};

    const auto forward = tl::selection_spans(layers.lines, layers.texts, from, to);
    ASSERT_EQ(forward.size(), 1u);
    EXPECT_EQ(forward[0].page, 0u);
    // Spaces join no line: the eighth letter of the line is the "s".
    EXPECT_EQ(forward[0].text, "beta gamma\ndelta eps");
    ASSERT_EQ(forward[0].rects.size(), 2u);
    // From the start character to the end of its line, then from the line's start.
    EXPECT_EQ(forward[0].rects[0],
              (Rect{first.chars[5].left, first.top, first.right, first.bottom}));
    EXPECT_EQ(forward[0].rects[1],
              (Rect{second.left, second.top, second.chars[7].right, second.bottom}));
    EXPECT_EQ(tl::selection_spans(layers.lines, layers.texts, to, from), forward);

    // Within one line: one rectangle over the characters.
    const auto word = tl::selection_spans(layers.lines, layers.texts, {0, first.chars[0].left, y1},
                                          {0, first.chars[4].right - 1, y1});
    ASSERT_EQ(word.size(), 1u);
    EXPECT_EQ(word[0].text, "Alpha");
    EXPECT_EQ(word[0].rects.size(), 1u);
}

TEST_F(TextLayer, ASelectionAcrossPagesSkipsAPageWithoutTextAndEndsAtTheFocus) {
    const Layers layers = three_pages();
    ASSERT_TRUE(layers.lines[1].empty());
    const auto& start = layers.lines[0][1]; // "delta epsilon"
    const auto& end = layers.lines[2][0];   // "zeta eta theta"
    const tl::PagePoint anchor{0, start.chars[5].left + 1, (start.top + start.bottom) / 2};
    const tl::PagePoint focus{2, end.chars[5].left + 1, (end.top + end.bottom) / 2};

    const auto spans = tl::selection_spans(layers.lines, layers.texts, anchor, focus);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].page, 0u);
    EXPECT_EQ(spans[0].text, "epsilon");
    EXPECT_EQ(spans[0].rects.size(), 1u);
    EXPECT_EQ(spans[1].page, 2u);
    EXPECT_EQ(spans[1].text, "zeta et");
    EXPECT_EQ(spans[1].rects.size(), 1u);
    // Dragged the other way, the same spans.
    EXPECT_EQ(tl::selection_spans(layers.lines, layers.texts, focus, anchor), spans);

    // A drag that starts or ends on the page without text selects nothing.
    EXPECT_TRUE(tl::selection_spans(layers.lines, layers.texts, {1, 100, 100}, focus).empty());
    EXPECT_TRUE(tl::selection_spans(layers.lines, layers.texts, anchor, {1, 100, 100}).empty());
}

TEST(SelectionSpans, SliversAreDroppedOnTheEndPagesButNotOnPagesBetween) {
    // Each page: a line of one 0.8-point character above a normal line.
    reader::TextLine thin;
    thin.chars = {{0, 100, 100.8f}};
    thin.left = 100;
    thin.right = 100.8f;
    thin.top = 0;
    thin.bottom = 10;
    const tl::Lines page{thin, line(20, 30, 2, 4)};
    const std::vector<tl::Lines> lines{page, page, page};
    const std::vector<std::u32string> texts{U"x\nabcd", U"x\nabcd", U"x\nabcd"};

    const auto spans = tl::selection_spans(lines, texts, {0, 100.2f, 5}, {2, 100.2f, 5});
    ASSERT_EQ(spans.size(), 3u);
    // The first page keeps the whole second line only; the last page keeps nothing, but its span
    // is still there with its text.
    EXPECT_EQ(spans[0].rects, (std::vector<Rect>{{0, 20, 40, 30}}));
    EXPECT_EQ(spans[1].rects.size(), 2u);
    EXPECT_TRUE(spans[2].rects.empty());
    EXPECT_EQ(spans[2].text, "x");
    EXPECT_EQ(spans[1].text, "x\nabcd");
}

TEST(Search, MatchesAsciiLettersInEitherCaseAndNothingElse) {
    const std::vector<std::u32string> texts{U"aaaa Figure", U"FIG \u00c9t\u00e9 fig", U""};
    struct Case {
        std::string typed;
        size_t hits;
    };
    const Case cases[] = {
        {"aa", 2},            // hits never overlap
        {"fIg", 3},           // any ASCII case
        {"  fig  ", 3},       // trimmed
        {"\u00e9t\u00e9", 0}, // é does not find É
        {"\u00c9t\u00e9", 1}, // as typed, it does
        {"   ", 0},           // only spaces: no query
        {"", 0},
        {"aaaa figure fig", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tl::find_matches(texts, tl::search_query(c.typed)).size(), c.hits) << c.typed;
    }
    const auto aa = tl::find_matches(texts, tl::search_query("aa"));
    EXPECT_EQ(aa[0], (tl::Match{0, 0, 2}));
    EXPECT_EQ(aa[1], (tl::Match{0, 2, 4}));
    const auto fig = tl::find_matches(texts, tl::search_query("FIG"));
    EXPECT_EQ(fig[1], (tl::Match{1, 0, 3}));
    EXPECT_EQ(fig[2], (tl::Match{1, 8, 11}));
}

TEST(Search, AHitBrokenAcrossTwoLinesHasARectangleOnEach) {
    // Characters 0-4 on the first line, 6-10 on the second; 5 is the line break, on no line.
    const std::vector<tl::Lines> lines{{line(0, 10, 0, 5), line(20, 30, 6, 5)}};
    EXPECT_EQ(tl::match_rects(lines, {0, 3, 8}),
              (std::vector<Rect>{{30, 0, 50, 10}, {0, 20, 20, 30}}));
    EXPECT_EQ(tl::match_rects(lines, {0, 5, 6}), std::vector<Rect>{});
    // A hit on a page beyond the lists has none.
    EXPECT_TRUE(tl::match_rects(lines, {9, 0, 1}).empty());
}

TEST_F(TextLayer, LinksOtherThanWebAddressesAndPlacesInTheDocumentAreNeverOffered) {
    const auto path = file("links.pdf");
    test_support::write_file(
        path,
        test_support::pdf::raw_pdf(
            {{612,
              792,
              {
                  "<< /Type /Annot /Subtype /Link /Rect [72 700 172 714] /A << /S /URI /URI "
                  "(javascript:alert\\(1\\)) >> >>",
                  "<< /Type /Annot /Subtype /Link /Rect [72 680 172 694] /A << /S /JavaScript "
                  "/JS (app.alert\\(1\\)) >> >>",
                  "<< /Type /Annot /Subtype /Link /Rect [72 660 172 674] /A << /S /URI /URI "
                  "(file:///etc/passwd) >> >>",
                  "<< /Type /Annot /Subtype /Link /Rect [72 640 172 654] /A << /S /Launch /F "
                  "(/bin/sh) >> >>",
                  "<< /Type /Annot /Subtype /Link /Rect [72 620 172 634] /A << /S /URI /URI "
                  "(mailto:a@example.org) >> >>",
                  "<< /Type /Annot /Subtype /Link /Rect [72 580 172 594] /A << /S /URI /URI "
                  "(https://example.org/kept) >> >>",
              }}}));
    auto document = poppler(path);
    const reader::PageLayer layer = reader::read_page_layer(*document, 0);
    ASSERT_EQ(layer.links.size(), 1u);
    EXPECT_EQ(layer.links[0].target,
              (reader::LinkTarget{reader::External{"https://example.org/kept"}}));
}

TEST_F(TextLayer, ANoteEditedInTheOpenDocumentIsWhatASaveOfItCarries) {
    const auto path = file("notes.pdf");
    test_support::write_file(
        path, test_support::pdf::raw_pdf(
                  {{612,
                    792,
                    {
                        "<< /Type /Annot /Subtype /Link /Rect [72 700 172 714] /A << /S /URI "
                        "/URI (https://example.org/) >> >>",
                        "<< /Type /Annot /Subtype /Text /Rect [300 600 320 620] /Contents (Old) "
                        "/T (Reviewer 2) >>",
                    }}}));
    const auto saved = file("saved.pdf");
    bool on_link = true;
    bool beyond = true;
    test_support::pdf::save_edited(path, saved, [&](Poppler::Document& document) {
        on_link = reader::set_note_contents(document, 0, 0, "not a note");
        beyond = reader::set_note_contents(document, 0, 9, "nothing there");
        EXPECT_TRUE(reader::set_note_contents(document, 0, 1, "Zweite Zeile\nmit \u00dc"));
    });
    EXPECT_FALSE(on_link);
    EXPECT_FALSE(beyond);

    auto document = poppler(saved);
    const reader::PageLayer layer = reader::read_page_layer(*document, 0);
    ASSERT_EQ(layer.notes.size(), 1u);
    EXPECT_EQ(layer.notes[0].contents, "Zweite Zeile\nmit \u00dc");
    EXPECT_EQ(layer.notes[0].author, "Reviewer 2");
    ASSERT_EQ(layer.links.size(), 1u);
    // The file itself is as it was.
    EXPECT_EQ(reader::read_page_layer(*poppler(path), 0).notes[0].contents, "Old");
}
