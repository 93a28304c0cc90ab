// The article reader's state without widgets: loading real PDFs on workers, the rules of the
// toolbar, scrolling and panning, which pages are drawn, and what happens when files are bad or
// the reader closes while work is under way.
#include "ui/screens/article_workspace/reader_state.h"

#include "event_waiting.h"
#include "pdf_files.h"
#include "sample_article.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace aw = screens::article_workspace;
using aw::reader_state::ReaderState;
using aw::reader_state::Services;
using aw::records::Tool;
using test_support::pdf::RawPage;

namespace {

// Waits (real time, with the event loop turning) for work on the worker threads.
using test_support::until;

// The store is not opened here: each reader gets its annotations from the test.
Services no_library(aw::loading::AnnotationBundle bundle = {}) {
    Services services;
    services.load_annotations = [bundle](const std::string&) { return bundle; };
    return services;
}

aw::loading::AnnotationBundle one_highlight() {
    aw::loading::AnnotationBundle bundle;
    bundle.page_annos.push_back(
        {"h1", aw::records::WsPageAnno::Highlight{{}, {{72, 90, 200, 102}}}, 0, false});
    bundle.highlights.push_back({.id = "h1", .text = "a quote"});
    return bundle;
}

class Reader : public test_support::TempHome {
protected:
    void TearDown() override {
        reader.reset();
        // Nothing of a closed reader may still be running when the next test starts.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        TempHome::TearDown();
    }

    std::filesystem::path file(const std::string& name) const { return home() / name; }

    std::filesystem::path article(int pages = 6) const {
        const auto path = file("article.pdf");
        test_support::pdf::write_sample_article(path, pages);
        return path;
    }

    static domain::PaperSummary paper_with(const std::optional<std::filesystem::path>& path) {
        domain::PaperSummary paper;
        paper.id = "paper-1";
        paper.title = "Marks that stay";
        if (path) {
            paper.file = domain::ResourceFile{"file-1", path->string()};
        }
        return paper;
    }

    // A reader of `path`, opened and waited for, with a viewport of 900 x 600.
    ReaderState& open(const std::optional<std::filesystem::path>& path,
                      Services services = no_library()) {
        reader = std::make_unique<ReaderState>(paper_with(path), std::move(services));
        reader->set_on_change([this] { ++changes; });
        reader->set_viewport(900, 600);
        reader->start();
        EXPECT_TRUE(until([this] { return !reader->loading(); }));
        return *reader;
    }

    std::unique_ptr<ReaderState> reader;
    int changes = 0;
};

} // namespace

TEST_F(Reader, OpensThePaperAndReadsItsPagesInTheBackground) {
    reader = std::make_unique<ReaderState>(paper_with(article()), no_library(one_highlight()));
    reader->set_viewport(900, 600);
    EXPECT_TRUE(reader->loading());
    EXPECT_FALSE(reader->fetching());
    EXPECT_EQ(reader->page_count(), 1u);
    reader->start();
    EXPECT_EQ(reader->file_name(), "article.pdf");
    ASSERT_TRUE(until([this] { return !reader->loading(); }));

    EXPECT_EQ(reader->load_error(), std::nullopt);
    EXPECT_EQ(reader->page_count(), 6u);
    EXPECT_NE(reader->page_image(0), nullptr);
    EXPECT_EQ(reader->highlights().size(), 1u);
    EXPECT_EQ(reader->page_annos().size(), 1u);
    // The sizes of the other pages, then their text layers, follow page by page.
    ASSERT_TRUE(until([this] { return reader->layers_read() == 6; }));
    EXPECT_TRUE(reader->sizes_read());
    EXPECT_EQ(reader->page_sizes().size(), 6u);
    const std::u32string& first = reader->page_texts()[0];
    EXPECT_NE(first.find(U"Marks that stay"), std::u32string::npos);
    EXPECT_FALSE(reader->text_lines()[3].empty());
    // The pages in view are drawn too.
    EXPECT_TRUE(until([this] { return reader->page_image(1) != nullptr; }));
}

TEST_F(Reader, AFileThatCannotBeShownLeavesItsReasonAndStillLoadsTheAnnotations) {
    ReaderState& state = open(file("missing.pdf"), no_library(one_highlight()));
    EXPECT_EQ(state.load_error(),
              "The file could not be read from disk: " + file("missing.pdf").string());
    EXPECT_EQ(state.page_count(), 1u);
    EXPECT_EQ(state.highlights().size(), 1u);
    EXPECT_FALSE(state.export_enabled());
    EXPECT_FALSE(state.can_go_next());
    EXPECT_FALSE(state.can_go_previous());
    EXPECT_EQ(state.page_label(), "1 / 1");
    EXPECT_TRUE(state.wanted_pages().empty());
    EXPECT_FALSE(state.window_to_page(450, 300).has_value());
}

TEST_F(Reader, APaperWithoutAFileSaysSoUnlessItCanBeFetchedFromZotero) {
    ReaderState& plain = open(std::nullopt);
    EXPECT_EQ(plain.load_error(), "This resource has no file on disk yet.");

    // A Zotero paper without a fetcher is a paper without a file.
    auto zotero = paper_with(std::nullopt);
    zotero.from_zotero = true;
    reader = std::make_unique<ReaderState>(zotero, no_library());
    reader->start();
    EXPECT_FALSE(reader->fetching());
    ASSERT_TRUE(until([this] { return !reader->loading(); }));
    EXPECT_EQ(reader->load_error(), "This resource has no file on disk yet.");

    // With one, the PDF is fetched first, then opened.
    const auto path = article(2);
    Services services = no_library(one_highlight());
    services.fetch_pdf = [path](const std::string& id) -> util::Result<std::filesystem::path> {
        EXPECT_EQ(id, "paper-1");
        return path;
    };
    reader = std::make_unique<ReaderState>(zotero, services);
    reader->start();
    EXPECT_TRUE(reader->fetching());
    ASSERT_TRUE(until([this] { return !reader->loading(); }));
    EXPECT_FALSE(reader->fetching());
    EXPECT_EQ(reader->load_error(), std::nullopt);
    EXPECT_EQ(reader->page_count(), 2u);
    // The fetched file names the export, so the paper can be exported at once.
    EXPECT_EQ(reader->file_name(), "article.pdf");

    // A failed fetch shows its own text, with the annotations loaded all the same.
    services.fetch_pdf = [](const std::string&) -> util::Result<std::filesystem::path> {
        return util::fail(std::string("This Zotero item has no PDF attachment."));
    };
    reader = std::make_unique<ReaderState>(zotero, services);
    reader->start();
    ASSERT_TRUE(until([this] { return !reader->loading(); }));
    EXPECT_EQ(reader->load_error(), "This Zotero item has no PDF attachment.");
    EXPECT_EQ(reader->highlights().size(), 1u);
}

TEST_F(Reader, ClosingWhileTheDocumentLoadsAppliesNothing) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    bool fetching = false;
    auto zotero = paper_with(std::nullopt);
    zotero.from_zotero = true;
    Services services = no_library();
    const auto path = article(2);
    services.fetch_pdf = [&](const std::string&) -> util::Result<std::filesystem::path> {
        std::unique_lock lock(mutex);
        fetching = true;
        released.notify_all();
        released.wait(lock, [&] { return go; });
        return path;
    };
    auto changes_after_close = std::make_shared<int>(0);
    auto closing = std::make_unique<ReaderState>(zotero, services);
    closing->start();
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return fetching; });
    }
    closing->set_on_change([changes_after_close] { ++*changes_after_close; });
    closing.reset();
    {
        const std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(*changes_after_close, 0);
}

TEST_F(Reader, ClosingWhilePagesDrawDropsThem) {
    ReaderState& state = open(article());
    state.scroll_to(0, state.layout().top(3));
    EXPECT_FALSE(state.rendering().empty());
    reader.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    SUCCEED(); // nothing reached the state that was gone
}

TEST_F(Reader, TheRendererAsksForThePageAboveAndTheTwoBelowTheCurrentOne) {
    const auto path = file("twelve.pdf");
    test_support::write_file(path, test_support::pdf::raw_pdf(std::vector<RawPage>(12)));
    ReaderState& state = open(path);
    // Without a viewport only the pages around the current one are wanted.
    state.set_viewport(0, 0);
    auto sorted = [](std::vector<uint32_t> pages) {
        std::sort(pages.begin(), pages.end());
        return pages;
    };
    EXPECT_EQ(sorted(state.wanted_pages()), (std::vector<uint32_t>{0, 1, 2}));
    state.scroll_to_page_y(10, 0);
    EXPECT_EQ(state.current_page(), 10u);
    EXPECT_EQ(sorted(state.wanted_pages()), (std::vector<uint32_t>{9, 10, 11}));

    // A tall view at half zoom shows four pages: all of them are drawn, and the next one.
    state.set_viewport(900, 1680);
    state.zoom_out();
    state.zoom_out();
    state.zoom_out();
    state.zoom_out();
    state.zoom_out();
    ASSERT_EQ(state.zoom(), 0.5f);
    state.scroll_to(0, 0);
    ASSERT_EQ(state.visible_pages(), (std::pair<uint32_t, uint32_t>{0, 3}));
    EXPECT_EQ(sorted(state.wanted_pages()), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(
        until([&] { return state.page_image(3) != nullptr && state.page_image(4) != nullptr; }));
}

TEST_F(Reader, DrawnPagesStayWithinTheBudgetAndThePagesInViewAreKept) {
    Services services = no_library();
    // Room for two pages of 1240 x 1605 pixels.
    services.cache_budget_bytes = size_t{2} * 1240 * 1605 * 4;
    ReaderState& state = open(article(), services);
    for (uint32_t page = 0; page < state.page_count(); ++page) {
        state.scroll_to(0, state.layout().top(page));
        ASSERT_TRUE(until([&] { return state.page_image(page) != nullptr; })) << page;
        const auto [first, last] = *state.visible_pages();
        for (uint32_t shown = first; shown <= last; ++shown) {
            EXPECT_TRUE(state.cache().contains(shown)) << shown;
        }
        // The budget, plus what the wanted pages hold beyond it.
        EXPECT_LE(state.cache().size(), state.wanted_pages().size() + 2);
    }
    // With the usual budget the pages drawn on the way stay.
    ReaderState& roomy = open(article());
    for (uint32_t page = 0; page < roomy.page_count(); ++page) {
        roomy.scroll_to(0, roomy.layout().top(page));
        ASSERT_TRUE(until([&] { return roomy.page_image(page) != nullptr; })) << page;
    }
    EXPECT_EQ(roomy.cache().size(), 6u);
}

TEST_F(Reader, APageThatFailsToDrawIsTriedTwiceThenLeftUntilTheZoomChanges) {
    // Page 2 has no width: laid out as a letter page, never drawn.
    const auto path = file("odd.pdf");
    test_support::write_file(path, test_support::pdf::raw_pdf({{}, {0, 792, {}}, {}}));
    ReaderState& state = open(path);
    ASSERT_TRUE(until([&] {
        return state.render_failures(1) == aw::reader_state::render_attempts &&
               !state.rendering().contains(1);
    }));
    EXPECT_NEAR(state.layout().height(1), 802.35297, 1e-3);
    // Further changes of the view do not ask for it again.
    const int before = changes;
    state.scroll_by(0, 10);
    state.scroll_by(0, -10);
    EXPECT_GT(changes, before);
    EXPECT_FALSE(state.rendering().contains(1));
    EXPECT_EQ(state.render_failures(1), aw::reader_state::render_attempts);
    // A new zoom is a new chance.
    state.zoom_in();
    EXPECT_LT(state.render_failures(1), aw::reader_state::render_attempts);
    EXPECT_TRUE(until([&] {
        return state.render_failures(1) == aw::reader_state::render_attempts &&
               !state.rendering().contains(1);
    }));
    // The pages around it are drawn all the same.
    EXPECT_NE(state.page_image(0), nullptr);
    EXPECT_TRUE(until([&] { return state.page_image(2) != nullptr; }));
}

TEST_F(Reader, ZoomKeepsTheCurrentPageAtTheTopAndStopsAtItsBounds) {
    ReaderState& state = open(article());
    ASSERT_TRUE(until([&] { return state.sizes_read(); }));
    state.scroll_to(0, state.layout().top(3) + 50);
    ASSERT_EQ(state.current_page(), 3u);
    state.zoom_in();
    EXPECT_EQ(state.zoom_label(), "110%");
    EXPECT_DOUBLE_EQ(state.scroll_y(), state.layout().top(3));
    EXPECT_EQ(state.current_page(), 3u);
    state.zoom_in();
    EXPECT_EQ(state.zoom_label(), "120%");
    EXPECT_TRUE(state.can_reset_zoom());
    state.reset_zoom();
    EXPECT_EQ(state.zoom(), 1.0f);
    EXPECT_FALSE(state.can_reset_zoom());
    EXPECT_DOUBLE_EQ(state.scroll_y(), state.layout().top(3));

    for (int i = 0; i < 3; ++i) {
        state.zoom_out();
    }
    EXPECT_EQ(state.zoom_label(), "70%");
    while (state.can_zoom_out()) {
        state.zoom_out();
    }
    EXPECT_EQ(state.zoom(), 0.5f);
    // At the bound nothing changes, not even the scroll position.
    state.scroll_by(0, 100);
    const double y = state.scroll_y();
    const int before = changes;
    state.zoom_out();
    EXPECT_EQ(state.scroll_y(), y);
    EXPECT_EQ(changes, before);
    while (state.can_zoom_in()) {
        state.zoom_in();
    }
    EXPECT_EQ(state.zoom(), 2.0f);
    EXPECT_EQ(state.zoom_label(), "200%");
}

TEST_F(Reader, PageButtonsMoveOnePageWithinTheDocument) {
    ReaderState& state = open(article(3));
    EXPECT_EQ(state.page_label(), "1 / 3");
    EXPECT_FALSE(state.can_go_previous());
    const int before = changes;
    state.previous_page();
    EXPECT_EQ(changes, before);
    EXPECT_EQ(state.scroll_y(), 0);

    state.next_page();
    EXPECT_EQ(state.current_page(), 1u);
    EXPECT_DOUBLE_EQ(state.scroll_y(), state.layout().top(1));
    EXPECT_EQ(state.page_label(), "2 / 3");
    state.next_page();
    EXPECT_EQ(state.page_label(), "3 / 3");
    EXPECT_FALSE(state.can_go_next());
    state.next_page();
    EXPECT_EQ(state.current_page(), 2u);
    state.previous_page();
    EXPECT_EQ(state.current_page(), 1u);
}

TEST_F(Reader, TheCurrentPageFollowsThePageAtTheTopOfTheView) {
    ReaderState& state = open(article());
    ASSERT_TRUE(until([&] { return state.sizes_read(); }));
    state.scroll_to(0, state.layout().top(2) + 10);
    EXPECT_EQ(state.current_page(), 2u);
    // In the gap below page 3 the next page is at the top.
    state.scroll_to(0, state.layout().top(2) + state.layout().height(2) + 4);
    EXPECT_EQ(state.current_page(), 3u);
    // Scrolling is kept in range.
    state.scroll_to(-50, -50);
    EXPECT_EQ(state.scroll_x(), 0);
    EXPECT_EQ(state.scroll_y(), 0);
    EXPECT_EQ(state.current_page(), 0u);
    state.scroll_to(0, 1e9);
    EXPECT_EQ(state.scroll_y(), state.max_scroll().second);
}

TEST_F(Reader, ScrollingToAPositionOnAPagePutsItAtTheTop) {
    const auto path = file("letters.pdf");
    test_support::write_file(path, test_support::pdf::raw_pdf(std::vector<RawPage>(4)));
    ReaderState& state = open(path);
    state.scroll_to_page_y(2, 0);
    EXPECT_NEAR(state.scroll_y(), 1660.7059, 1e-3);
    EXPECT_EQ(state.current_page(), 2u);
    state.scroll_to_page_y(9, 0);
    EXPECT_EQ(state.current_page(), 3u);
}

TEST_F(Reader, PanDragsMoveTheContentWithThePointerAndTheToolToggles) {
    ReaderState& state = open(article());
    state.set_viewport(400, 600); // narrower than a page: it scrolls sideways too
    state.toggle_pan();
    EXPECT_EQ(state.tool(), Tool::Pan);
    state.begin_pan(200, 300);
    EXPECT_TRUE(state.panning());
    state.move_pan(150, 100); // dragged up and left: the view moves down and right
    EXPECT_EQ(state.scroll_x(), 50);
    EXPECT_EQ(state.scroll_y(), 200);
    state.move_pan(1000, 1000); // beyond the start: kept at the edge
    EXPECT_EQ(state.scroll_x(), 0);
    EXPECT_EQ(state.scroll_y(), 0);
    state.end_pan();
    EXPECT_FALSE(state.panning());
    state.move_pan(0, 0);
    EXPECT_EQ(state.scroll_y(), 0);

    state.toggle_pan();
    EXPECT_EQ(state.tool(), Tool::Select);
    EXPECT_EQ(state.saved_tool(), std::nullopt);
    EXPECT_EQ(state.selection(), std::nullopt);
    EXPECT_EQ(state.active_highlight(), std::nullopt);
    state.toggle_sticky();
    EXPECT_EQ(state.tool(), Tool::Sticky);
    state.toggle_pan();
    EXPECT_EQ(state.tool(), Tool::Pan);
    state.toggle_sticky();
    EXPECT_EQ(state.tool(), Tool::Sticky);
    state.toggle_sticky();
    EXPECT_EQ(state.tool(), Tool::Select);
}

TEST_F(Reader, WindowPointsBecomePagePointsOnlyInsideAPage) {
    ReaderState& state = open(article());
    // 900 wide: page 1 is centred at x 140, its top at y 24.
    const auto box = state.page_box(0);
    EXPECT_DOUBLE_EQ(box.x, 140);
    EXPECT_DOUBLE_EQ(box.y, 24);
    const auto point = state.window_to_page(140 + 310, 24 + 62);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->page, 0u);
    EXPECT_NEAR(point->x, 306, 1e-3);
    EXPECT_NEAR(point->y, 61.2, 1e-3);
    // The right and bottom edges are off the page, and so is the margin.
    EXPECT_FALSE(state.window_to_page(140 + 620, 100).has_value());
    EXPECT_FALSE(state.window_to_page(300, 24 + box.height).has_value());
    EXPECT_FALSE(state.window_to_page(100, 100).has_value());
    EXPECT_TRUE(state.window_to_page(140, 24).has_value());
    // Relative to a page, outside it too, and kept inside it on request.
    const auto [x, y] = state.window_to_page_space(0, 140 - 62, 24);
    EXPECT_NEAR(x, -61.2, 1e-3);
    EXPECT_NEAR(y, 0, 1e-3);
    EXPECT_EQ(state.clamp_page_point(0, -5, 900), (std::pair<float, float>{0.0f, 792.0f}));
}

TEST_F(Reader, SearchToggleAndPanelsChangeOnlyWhatTheyName) {
    ReaderState& state = open(article(2));
    EXPECT_EQ(state.panel(), aw::records::Panel::Highlights);
    EXPECT_FALSE(state.search_open());
    EXPECT_EQ(state.match_label(), "0 of 0");
    state.toggle_search();
    EXPECT_TRUE(state.search_open());
    state.set_panel(aw::records::Panel::Evidence);
    EXPECT_EQ(state.panel(), aw::records::Panel::Evidence);
    const int before = changes;
    state.set_panel(aw::records::Panel::Evidence);
    EXPECT_EQ(changes, before);
    EXPECT_TRUE(state.export_enabled());
}
