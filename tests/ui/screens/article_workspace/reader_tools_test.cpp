// The reader's tools on real PDFs with the library open: drags that select and highlight text
// across lines and pages, sticky notes, notes stored in the PDF, links, search, and the keys.
#include "ui/screens/article_workspace/reader_state.h"

#include "library.h"
#include "manual_clock.h"
#include "pdf_files.h"
#include "store_rows.h"

#include <poppler-qt6.h>

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace aw = screens::article_workspace;
using aw::reader_state::ReaderState;
using aw::records::HighlightColor;
using aw::records::Tool;
using aw::records::WsPageAnno;
using test_support::rows_of;
using test_support::pdf::RawPage;

namespace {

class ReaderTools : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        test_support::insert_resource("paper-1");
    }

    void TearDown() override {
        reader.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        LibraryTest::TearDown();
    }

    std::filesystem::path file(const std::string& name) const { return home() / name; }

    // Three US Letter pages of two lines each; `scanned` leaves the middle page without text.
    std::filesystem::path text_pages(bool scanned = false) const {
        const auto path = file("text.pdf");
        const std::vector<test_support::pdf::TextLine> middle{{72, 100, "Nu xi omicron"},
                                                              {72, 130, "pi rho sigma"}};
        test_support::pdf::write_text_pdf(
            path, {{{72, 100, "Alpha beta gamma"}, {72, 130, "delta epsilon aaaa"}},
                   scanned ? std::vector<test_support::pdf::TextLine>{} : middle,
                   {{72, 100, "zeta eta theta"}, {72, 130, "iota kappa"}}});
        return path;
    }

    std::filesystem::path raw(const std::vector<RawPage>& pages) const {
        const auto path = file("raw.pdf");
        test_support::write_file(path, test_support::pdf::raw_pdf(pages));
        return path;
    }

    // Opens `path` in a reader 900 x 600 and waits until every page's text layer is read.
    ReaderState& open(const std::filesystem::path& path) {
        domain::PaperSummary paper;
        paper.id = "paper-1";
        paper.title = "Marks";
        paper.file = domain::ResourceFile{"file-1", path.string()};
        reader = std::make_unique<ReaderState>(std::move(paper));
        reader->set_viewport(900, 600);
        reader->set_on_external_link([this](const std::string& url) { asked.push_back(url); });
        reader->start();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !reader->loading(); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return reader->layers_read() == reader->page_count(); }, 20000));
        return *reader;
    }

    // The viewport point of a page point.
    QPointF at(uint32_t page, float x, float y) const {
        const auto box = reader->page_box(page);
        const double s = aw::geometry::scale(reader->zoom(), reader->page_sizes(), page);
        return {box.x + x * s, box.y + y * s};
    }
    // The viewport point over character `c` of line `l` of a page, a point right of its left.
    QPointF over(uint32_t page, size_t l, size_t c) const {
        const auto& line = reader->text_lines()[page][l];
        return at(page, line.chars[c].left + 1, (line.top + line.bottom) / 2);
    }

    void press(QPointF p) { reader->press(p.x(), p.y()); }
    void move(QPointF p) { reader->move(p.x(), p.y()); }
    void release(QPointF p) { reader->release(p.x(), p.y()); }
    void click(QPointF p) {
        press(p);
        release(p);
    }

    std::unique_ptr<ReaderState> reader;
    std::vector<std::string> asked;
};

} // namespace

TEST_F(ReaderTools, AHighlightDraggedOverThreePagesIsOneGroupStoredOneRowPerPage) {
    ReaderState& r = open(text_pages());
    r.click_color_chip();
    EXPECT_TRUE(r.colors_open());
    EXPECT_EQ(r.tool(), Tool::Highlight);
    r.choose_color(HighlightColor::Pink);
    EXPECT_FALSE(r.colors_open());

    press(over(0, 1, 5)); // "epsilon"
    // The wheel turns while the button is held; the drag goes on to the third page.
    r.scroll_to(0, r.layout().top(2) - 50);
    move(over(2, 0, 3)); // into "zeta"
    // While dragging, the preview covers the three pages.
    EXPECT_EQ(r.drag_spans().size(), 3u);
    release(over(2, 0, 3));

    EXPECT_FALSE(r.highlight_drag());
    ASSERT_EQ(r.highlights().size(), 1u);
    const auto& card = r.highlights()[0];
    EXPECT_EQ(card.text, "epsilon aaaa Nu xi omicron pi rho sigma zeta");
    EXPECT_EQ(card.first_page, 0u);
    EXPECT_EQ(card.last_page, 2u);
    EXPECT_EQ(card.color, HighlightColor::Pink);
    ASSERT_EQ(r.page_annos().size(), 3u);
    for (const WsPageAnno& anno : r.page_annos()) {
        EXPECT_EQ(anno.id, card.id);
    }
    const auto rows = rows_of("SELECT page, COALESCE(group_id, id) = ?1, color FROM annotations "
                              "WHERE kind = 'highlight' ORDER BY page",
                              card.id);
    EXPECT_EQ(rows, (std::vector<std::string>{"0|1|pink", "1|1|pink", "2|1|pink"}));
    // The tool and colour stay for the next drag.
    EXPECT_EQ(r.tool(), Tool::Highlight);
    EXPECT_EQ(r.color(), HighlightColor::Pink);
}

TEST_F(ReaderTools, ShortReversedAndStrayDragsSelectWhatTheyShould) {
    ReaderState& r = open(text_pages(/*scanned=*/true));
    const auto& line = r.text_lines()[0][0];
    const float y = (line.top + line.bottom) / 2;
    const float x = line.chars[2].left;

    // 2.9 points selects nothing; 3 points does.
    press(at(0, x, y));
    release(at(0, x + 2.9f, y));
    EXPECT_FALSE(r.selection());
    press(at(0, x, y));
    release(at(0, x + 3.0f, y));
    ASSERT_TRUE(r.selection());

    // Backwards over two lines: the same rectangles as forwards.
    press(over(0, 0, 6));
    release(over(0, 1, 3));
    const auto forward = r.selection();
    press(over(0, 1, 3));
    release(over(0, 0, 6));
    EXPECT_EQ(r.selection(), forward);
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->at(0).second.size(), 2u);

    // Out of the page at the bottom and into the gap below it: the focus stays on the page,
    // clamped to its bottom edge, so the selection runs to the page's last character.
    press(over(0, 0, 0));
    const auto box = r.page_box(0);
    move({box.x + box.width + 40, box.y + box.height + 8});
    ASSERT_TRUE(r.text_drag());
    EXPECT_EQ(r.text_drag()->focus.page, 0u);
    EXPECT_NEAR(r.text_drag()->focus.y, 792, 0.01);
    // A press while dragging changes nothing.
    press(over(0, 1, 2));
    EXPECT_EQ(r.text_drag()->anchor.x, r.text_lines()[0][0].chars[0].left + 1);
    release({box.x + box.width + 40, box.y + box.height + 8});
    ASSERT_TRUE(r.selection());
    EXPECT_EQ(r.selection()->at(0).second.size(), 2u);

    // On the page without text a highlight drag makes nothing.
    r.toggle_highlight();
    r.scroll_to(0, r.layout().top(1));
    press(at(1, 100, 100));
    release(at(1, 300, 300));
    EXPECT_TRUE(r.highlights().empty());
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM annotations"), std::vector<std::string>{"0"});
}

TEST_F(ReaderTools, AClickOnAHighlightMakesItActiveAndDeletingItRemovesTheGroup) {
    ReaderState& r = open(text_pages());
    r.toggle_highlight();
    press(over(0, 0, 0));
    release(over(0, 0, 4));
    ASSERT_EQ(r.highlights().size(), 1u);
    const std::string id = r.highlights()[0].id;

    // A click (no drag) on it with the Select tool makes it the active one; a press elsewhere
    // clears it.
    r.toggle_highlight();
    EXPECT_EQ(r.tool(), Tool::Select);
    click(over(0, 0, 2));
    EXPECT_EQ(r.active_highlight(), id);
    click(over(0, 1, 2));
    EXPECT_FALSE(r.active_highlight());
    click(over(0, 0, 2));

    // Escape, one thing at a time: the active highlight, then the Highlight tool, then nothing.
    r.toggle_highlight();
    click(over(0, 0, 2));
    EXPECT_EQ(r.active_highlight(), id);
    EXPECT_TRUE(r.escape());
    EXPECT_FALSE(r.active_highlight());
    EXPECT_TRUE(r.escape());
    EXPECT_EQ(r.tool(), Tool::Select);
    EXPECT_FALSE(r.escape());

    r.delete_highlight(id);
    EXPECT_TRUE(r.highlights().empty());
    EXPECT_TRUE(r.page_annos().empty());
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM annotations"), std::vector<std::string>{"0"});
}

TEST_F(ReaderTools, SpaceHeldPansAndGivesBackTheToolButNotWithAModifier) {
    ReaderState& r = open(text_pages());
    r.toggle_highlight();
    r.space_down(/*modifiers=*/true, false);
    EXPECT_EQ(r.tool(), Tool::Highlight);
    r.space_down(false, false);
    EXPECT_EQ(r.tool(), Tool::Pan);
    r.space_down(false, /*repeat=*/true);
    r.space_up();
    EXPECT_EQ(r.tool(), Tool::Highlight);
    // A button pressed during the space pan forgets the tool to go back to.
    r.space_down(false, false);
    r.toggle_sticky();
    r.space_up();
    EXPECT_EQ(r.tool(), Tool::Sticky);
}

TEST_F(ReaderTools, TheColourChipIgnoresTheClickThatFollowsAPressOutsideItsPopup) {
    test_support::ManualClock clock;
    ReaderState& r = open(text_pages());
    r.click_color_chip();
    ASSERT_TRUE(r.colors_open());
    // Clicking the chip of the open popup: the press closes it, the click then does nothing.
    r.close_colors();
    clock.advance(std::chrono::milliseconds(120));
    r.click_color_chip();
    EXPECT_FALSE(r.colors_open());
    r.click_color_chip();
    EXPECT_TRUE(r.colors_open());
    r.close_colors();
    clock.advance(std::chrono::milliseconds(300));
    r.click_color_chip();
    EXPECT_TRUE(r.colors_open());
}

TEST_F(ReaderTools, StickyNotesArePlacedDraggedEditedAndDeleted) {
    ReaderState& r = open(text_pages());
    r.toggle_sticky();
    press(at(0, 300, 400));
    release(at(0, 300, 400));
    // The note exists at once, with its editor open, and the tool is back to Select.
    EXPECT_EQ(r.tool(), Tool::Select);
    ASSERT_TRUE(r.sticky_editor());
    const std::string id = r.sticky_editor()->id;
    EXPECT_EQ(rows_of("SELECT kind, json_extract(data, '$.x'), json_extract(data, '$.y') FROM "
                      "annotations WHERE id = ?1",
                      id),
              std::vector<std::string>{"note|300|400"});

    // Two lines with trailing spaces: saved with its inner line break, without the spaces.
    r.set_sticky_text("  two words\nthird   ");
    EXPECT_TRUE(r.escape());
    EXPECT_FALSE(r.sticky_editor());
    EXPECT_EQ(std::get<WsPageAnno::Sticky>(r.page_annos()[0].kind).text, "  two words\nthird");
    EXPECT_EQ(rows_of("SELECT text FROM annotations WHERE id = ?1", id),
              std::vector<std::string>{"two words\nthird"});

    // Moved by 0.4 points: a click, which opens the editor. Typed text is dropped by a press
    // elsewhere on the canvas.
    press(at(0, 300, 400));
    move(at(0, 300.4f, 400));
    release(at(0, 300.4f, 400));
    ASSERT_TRUE(r.sticky_editor());
    r.set_sticky_text("never saved");
    click(at(0, 100, 700));
    EXPECT_FALSE(r.sticky_editor());
    EXPECT_EQ(std::get<WsPageAnno::Sticky>(r.page_annos()[0].kind).text, "  two words\nthird");

    // Grabbed 5 points right of its centre and dragged past the left edge: it stops at 0.
    const float start_x = std::get<WsPageAnno::Sticky>(r.page_annos()[0].kind).x;
    press(at(0, start_x + 5, 400));
    move(at(0, 200, 420));
    const auto& moved = std::get<WsPageAnno::Sticky>(r.page_annos()[0].kind);
    EXPECT_NEAR(moved.x, 195, 0.01);
    EXPECT_NEAR(moved.y, 420, 0.01);
    move({r.page_box(0).x - 100, at(0, 0, 420).y()});
    release({r.page_box(0).x - 100, at(0, 0, 420).y()});
    EXPECT_FALSE(r.sticky_editor());
    EXPECT_EQ(rows_of("SELECT json_extract(data, '$.x'), json_extract(data, '$.y') FROM "
                      "annotations WHERE id = ?1",
                      id),
              std::vector<std::string>{"0|420"});

    // With the Sticky tool a press on a note opens it; a press on a free spot adds one.
    r.toggle_sticky();
    click(at(0, 10, 420));
    ASSERT_TRUE(r.sticky_editor());
    EXPECT_EQ(r.sticky_editor()->id, id);
    EXPECT_EQ(r.tool(), Tool::Sticky);
    click(at(0, 20, 420));
    ASSERT_TRUE(r.sticky_editor());
    const std::string second = r.sticky_editor()->id;
    EXPECT_NE(second, id);
    EXPECT_EQ(r.tool(), Tool::Select);
    // Where the two overlap, the one added last takes the press.
    r.close_sticky_editor();
    click(at(0, 10, 420));
    ASSERT_TRUE(r.sticky_editor());
    EXPECT_EQ(r.sticky_editor()->id, second);

    r.delete_sticky(second);
    EXPECT_FALSE(r.sticky_editor());
    EXPECT_EQ(r.page_annos().size(), 1u);
    EXPECT_EQ(rows_of("SELECT COUNT(*) FROM annotations"), std::vector<std::string>{"1"});
}

TEST_F(ReaderTools, ANoteOfThePdfIsEditedInTheOpenDocumentOnly) {
    const auto path = raw({{612,
                            792,
                            {"<< /Type /Annot /Subtype /Text /Rect [300 600 320 620] /Contents "
                             "(Old text) /T (Reviewer) >>"}}});
    ReaderState& r = open(path);
    ASSERT_EQ(r.pdf_notes()[0].size(), 1u);
    // Centre (310, 182) in page space.
    click(at(0, 310, 182));
    ASSERT_TRUE(r.pdf_note_editor());
    EXPECT_EQ(r.pdf_note_editor()->text, "Old text");
    // With the Pan tool a click on the marker opens nothing; Escape saves the open editor.
    r.set_pdf_note_text("New text\n");
    r.toggle_pan();
    click(at(0, 310, 182));
    EXPECT_TRUE(r.pdf_note_editor());
    EXPECT_TRUE(r.escape());
    EXPECT_FALSE(r.pdf_note_editor());
    EXPECT_EQ(r.pdf_notes()[0][0].contents, "New text");
    const auto in_document = pdf::engine::with_document(r.document(), [](Poppler::Document& d) {
        return pdf::reader::read_page_layer(d, 0).notes.at(0).contents;
    });
    EXPECT_EQ(in_document, "New text");
    // The file on disk is as it was.
    auto on_disk = Poppler::Document::load(QString::fromStdString(path.string()));
    EXPECT_EQ(pdf::reader::read_page_layer(*on_disk, 0).notes.at(0).contents, "Old text");
}

TEST_F(ReaderTools, LinksActOnACompleteClickAndWebLinksOnlyAsk) {
    const auto path =
        raw({{612,
              792,
              {"<< /Type /Annot /Subtype /Link /Rect [72 700 172 714] /A << /S /URI /URI "
               "(https://example.org/paper) >> >>",
               "<< /Type /Annot /Subtype /Link /Rect [72 600 172 614] /Dest [7 0 R /XYZ 0 700 "
               "null] >>",
               "<< /Type /Annot /Subtype /Link /Rect [72 500 172 514] /Dest [8 0 R /Fit] >>"}},
             {612, 792, {}},
             {612, 792, {}}});
    ReaderState& r = open(path);
    ASSERT_EQ(r.pdf_links()[0].size(), 3u);
    // The web link spans y 78 to 92 in page space; 1.5 points outside still hits, 2.5 does not.
    click(at(0, 100, 76.5f));
    EXPECT_EQ(asked, std::vector<std::string>{"https://example.org/paper"});
    click(at(0, 100, 75.5f));
    EXPECT_EQ(asked.size(), 1u);
    // Pressed on the link and released off it: nothing.
    press(at(0, 100, 85));
    release(at(0, 100, 300));
    EXPECT_EQ(asked.size(), 1u);
    // With the Pan tool links do nothing.
    r.toggle_pan();
    click(at(0, 100, 85));
    EXPECT_EQ(asked.size(), 1u);
    r.toggle_pan();

    // To page 2, 700 points from its bottom: 92 points from its top comes to the top.
    click(at(0, 100, 185));
    EXPECT_EQ(r.current_page(), 1u);
    const double s = aw::geometry::scale(1.0f, r.page_sizes(), 1);
    EXPECT_NEAR(r.scroll_y(), r.layout().top(1) + 92 * s, 0.01);
    // To page 3 without a position: its top.
    r.scroll_to(0, 0);
    click(at(0, 100, 285));
    EXPECT_EQ(r.current_page(), 2u);
}

TEST_F(ReaderTools, SearchCountsHitsAndWrapsAround) {
    ReaderState& r = open(text_pages());
    EXPECT_EQ(r.match_label(), "0 of 0");
    r.set_search_text("  AA ");
    ASSERT_EQ(r.matches().size(), 2u);
    EXPECT_EQ(r.match_label(), "1 of 2");
    r.previous_match();
    EXPECT_EQ(r.match_label(), "2 of 2");
    r.next_match();
    EXPECT_EQ(r.match_label(), "1 of 2");

    // "beta" on the first page, "zeta", "eta" and "theta" on the third: wrap both ways.
    r.set_search_text("eta");
    ASSERT_EQ(r.matches().size(), 4u);
    r.previous_match();
    EXPECT_EQ(r.match_label(), "4 of 4");
    EXPECT_EQ(r.current_page(), 2u);
    r.next_match();
    EXPECT_EQ(r.match_label(), "1 of 4");
    EXPECT_EQ(r.current_page(), 0u);

    r.set_search_text("   ");
    EXPECT_TRUE(r.matches().empty());
    EXPECT_EQ(r.match_label(), "0 of 0");
    r.next_match();
    EXPECT_EQ(r.match_label(), "0 of 0");
}
