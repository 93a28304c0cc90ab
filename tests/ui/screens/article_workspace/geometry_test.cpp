// Where the reader's pages go at a zoom: box sizes, the column's layout, the pages at the top
// of a view, the scroll thumbs and the zoom read-out.
#include "ui/screens/article_workspace/geometry.h"

#include <gtest/gtest.h>

namespace geometry = screens::article_workspace::geometry;
using pdf::engine::PageSize;

namespace {

const geometry::Sizes letter_pages(size_t n) {
    // Every page is 612 by 792 points, the letter size the fallbacks use.
    return geometry::Sizes(n, PageSize{612, 792});
}

} // namespace

TEST(ReaderGeometry, ALetterPageIs620PixelsWideAtZoomOneAndTwiceThatAtTwo) {
    const auto sizes = letter_pages(1);
    EXPECT_FLOAT_EQ(geometry::box_width(1.0f), 620.0f);
    // At zoom 1 the box is 620 pixels wide, and its height keeps the page's proportions: 620 x 792
    // / 612 = 802.35.
    EXPECT_NEAR(geometry::box_height(1.0f, sizes, 0), 802.35297, 1e-4);
    EXPECT_FLOAT_EQ(geometry::box_width(2.0f), 1240.0f);
    EXPECT_NEAR(geometry::box_height(2.0f, sizes, 0), 1604.7059, 1e-3);
    EXPECT_FLOAT_EQ(geometry::scale(1.0f, sizes, 0), 620.0f / 612.0f);
}

TEST(ReaderGeometry, APageOfNoWidthOrUnknownSizeIsLaidOutAsALetterPage) {
    // Widths of 0 and -3 fall back to letter size, and so does index 5, which is past the end of
    // the list.
    const geometry::Sizes sizes = {{0, 500}, {-3, 792}, {300, 600}};
    for (uint32_t page : {0u, 1u, 5u}) {
        SCOPED_TRACE(page);
        EXPECT_FLOAT_EQ(geometry::page_width_points(sizes, page), 612.0f);
        EXPECT_NEAR(geometry::box_height(1.0f, sizes, page), 802.35297, 1e-4);
    }
    // The valid 300x600 page is drawn 620 wide, so it is 1240 tall. At zoom 0.5 its scale is 310 /
    // 300.
    EXPECT_FLOAT_EQ(geometry::box_height(1.0f, sizes, 2), 1240.0f);
    EXPECT_FLOAT_EQ(geometry::scale(0.5f, sizes, 2), 310.0f / 300.0f);
}

TEST(ReaderGeometry, PagesStart24PixelsDownAnd16PixelsApart) {
    const geometry::PageLayout layout(letter_pages(3), 3, 1.0f);
    EXPECT_DOUBLE_EQ(layout.top(0), 24.0);
    // Page 3's top: 24 + 2 x (802.35297 + 16).
    EXPECT_NEAR(layout.top(2), 1660.7059, 1e-3);
    EXPECT_NEAR(layout.content_height(), 24 + 3 * 802.35297 + 2 * 16 + 24, 1e-3);
    // The width is the 620-pixel page plus 24 pixels of padding on each side.
    EXPECT_DOUBLE_EQ(layout.content_width(), 668.0);
}

TEST(ReaderGeometry, TheTopItemIsThePageWhoseBoxEndsBelowTheViewsTop) {
    const geometry::PageLayout layout(letter_pages(3), 3, 1.0f);
    // bottom0 = 24 + 802.35 = 826.35, where page 0's box ends.
    const double bottom0 = layout.top(0) + layout.height(0);
    struct Case {
        double y;
        uint32_t page;
    };
    const Case cases[] = {
        {0, 0},
        {bottom0 - 0.01, 0},
        {bottom0, 1}, // the gap below page 1 belongs to the next page
        {bottom0 + 15, 1},
        {layout.top(2) + 1, 2},
        {1e9, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout.top_item(c.y), c.page) << "y " << c.y;
    }
    EXPECT_EQ(layout.pages_in(0, 600), (std::pair<uint32_t, uint32_t>{0, 0}));
    EXPECT_EQ(layout.pages_in(700, 900), (std::pair<uint32_t, uint32_t>{0, 1}));
    EXPECT_EQ(layout.pages_in(0, 1e6), (std::pair<uint32_t, uint32_t>{0, 2}));
    // An empty span, or one that starts past the content, yields no pages.
    EXPECT_EQ(layout.pages_in(1e6, 100), std::nullopt);
    EXPECT_EQ(layout.pages_in(0, 0), std::nullopt);
}

TEST(ReaderGeometry, PagesCentreWhileTheColumnFitsElseStartAtTheLeftPadding) {
    const geometry::PageLayout layout(letter_pages(1), 1, 1.0f);
    // The 668-pixel column is centred in 1000: (1000 - 668) / 2 = 166, and 166 + 24 = 190.
    EXPECT_DOUBLE_EQ(geometry::pages_left(layout, 1000, 0), 190.0);
    EXPECT_DOUBLE_EQ(geometry::pages_left(layout, 668, 0), 24.0); // exactly fits: centred
    EXPECT_DOUBLE_EQ(geometry::pages_left(layout, 667, 0), 24.0);
    // A narrow view puts pages at the 24-pixel padding less the scroll: 24 - 30 = -6.
    EXPECT_DOUBLE_EQ(geometry::pages_left(layout, 600, 30), -6.0);
    EXPECT_EQ(geometry::max_scroll(layout, 600, 400),
              (std::pair<double, double>{68.0, layout.content_height() - 400}));
    EXPECT_EQ(geometry::max_scroll(layout, 1000, 5000), (std::pair<double, double>{0.0, 0.0}));
}

TEST(ReaderGeometry, ScrollThumbsShowThePositionAndAreAtLeast40PixelsLong) {
    EXPECT_FALSE(geometry::scroll_thumb(600, 0, 0).has_value());
    // Either a zero first or a zero second argument gives no thumb.
    EXPECT_FALSE(geometry::scroll_thumb(0, 100, 0).has_value());
    const auto half = geometry::scroll_thumb(600, 600, 300);
    ASSERT_TRUE(half.has_value());
    // With equal view and scroll range the thumb is half the track, 300, and it starts at 150.
    EXPECT_DOUBLE_EQ(half->length, 300.0);
    EXPECT_DOUBLE_EQ(half->start, 150.0);
    const auto long_document = geometry::scroll_thumb(600, 1e6, 1e6);
    ASSERT_TRUE(long_document.has_value());
    EXPECT_DOUBLE_EQ(long_document->length, 40.0);
    // A tiny thumb is raised to 40 pixels and, at the end of the range, sits at 600 - 40 = 560.
    EXPECT_DOUBLE_EQ(long_document->start, 560.0);
}

TEST(ReaderGeometry, ZoomStepsByATenthWithinHalfAndDoubleAndReadsInWholePercent) {
    // Steps stop at the bounds of 0.5 and 2.0 instead of going past them.
    EXPECT_EQ(geometry::zoom_out(0.5f), 0.5f);
    EXPECT_EQ(geometry::zoom_in(2.0f), 2.0f);
    float zoom = 1.0f;
    std::vector<int> down;
    for (int i = 0; i < 5; ++i) {
        zoom = geometry::zoom_out(zoom);
        down.push_back(geometry::zoom_percent(zoom));
    }
    // Single-precision steps drift below the tenths (0.79999995); the read-out rounds them.
    EXPECT_EQ(down, (std::vector<int>{90, 80, 70, 60, 50}));
    zoom = 1.0f;
    std::vector<int> up;
    for (int i = 0; i < 10; ++i) {
        zoom = geometry::zoom_in(zoom);
        up.push_back(geometry::zoom_percent(zoom));
    }
    EXPECT_EQ(up, (std::vector<int>{110, 120, 130, 140, 150, 160, 170, 180, 190, 200}));
    // Ten steps up land exactly on 2.0, the upper bound.
    EXPECT_EQ(zoom, 2.0f);
}

TEST(ReaderGeometry, ThePlaceholderTakesPageOnesSize) {
    // With no page sizes the placeholder is letter-sized: 620 by 802.35.
    EXPECT_EQ(geometry::standin_size(1.0f, {}).first, 620.0f);
    EXPECT_NEAR(geometry::standin_size(1.0f, {}).second, 802.35297, 1e-4);
    // The first page's size is used: at zoom 0.5, 310 wide and 310 x 1224 / 612 = 620 tall.
    EXPECT_NEAR(geometry::standin_size(0.5f, {{612, 1224}}).second, 620.0, 1e-4);
    EXPECT_NEAR(geometry::standin_size(1.0f, {{0, 1224}}).second, 802.35297, 1e-4);
}

TEST(ReaderGeometry, BoxesOverThePagesStayEightPixelsInsideTheViewport) {
    struct Case {
        const char* what;
        double x, y, width, height, viewport_width, viewport_height;
        double want_x, want_y;
    };
    const Case cases[] = {
        {"room all round: left where wanted", 100, 50, 220, 110, 630, 520, 100, 50},
        {"past the right and bottom edges", 500, 480, 220, 110, 630, 520, 402, 402},
        {"before the left and top edges", -40, -300, 220, 110, 630, 520, 8, 8},
        {"exactly touching the margins", 402, 402, 220, 110, 630, 520, 402, 402},
        // Too small for the box and its margins: centred, or at 0 when smaller than the box.
        {"a viewport 4 pixels wider than the box", 300, 20, 220, 110, 224, 520, 2, 20},
        {"a viewport narrower than the box", 300, 20, 220, 110, 200, 80, 0, 0},
        {"a viewport of no size yet", 300, 20, 220, 110, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const geometry::Box at = geometry::keep_in_view(c.x, c.y, c.width, c.height,
                                                        c.viewport_width, c.viewport_height);
        EXPECT_DOUBLE_EQ(at.x, c.want_x);
        EXPECT_DOUBLE_EQ(at.y, c.want_y);
        EXPECT_DOUBLE_EQ(at.width, c.width);
        EXPECT_DOUBLE_EQ(at.height, c.height);
    }
}

TEST(ReaderGeometry, ABoxOverThePagesShrinksToTheViewportButNotBelowItsLeast) {
    EXPECT_DOUBLE_EQ(geometry::fit_length(220, 630, 160), 220);
    // A 236-pixel viewport is exactly 220 plus two 8-pixel margins, so the box keeps its length.
    EXPECT_DOUBLE_EQ(geometry::fit_length(220, 236, 160), 220);
    // When the viewport is too small, the length shrinks to the viewport less the margins: 200 -
    // 16 = 184.
    EXPECT_DOUBLE_EQ(geometry::fit_length(220, 200, 160), 184);
    // Here 100 - 16 = 84 is below the least of 160, so 160 is used, and a zero viewport gives the
    // same.
    EXPECT_DOUBLE_EQ(geometry::fit_length(220, 100, 160), 160);
    EXPECT_DOUBLE_EQ(geometry::fit_length(220, 0, 160), 160);
}
