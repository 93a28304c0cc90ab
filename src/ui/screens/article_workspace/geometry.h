#pragma once

#include "pdf/engine.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Where the reader's pages go: every page box is zoom x 620 pixels wide, the first 24 pixels
// below the top of the canvas, pages 16 pixels apart, the column padded by 24 pixels on every
// side. Plain numbers, no widgets.
namespace screens::article_workspace::geometry {

inline constexpr float base_page_width = 620.0f;
inline constexpr float top_margin = 24.0f;
inline constexpr float page_gap = 16.0f;
// The padding of the page column on every side.
inline constexpr float column_padding = 24.0f;
// 792 / 612 x 620: a page whose size is unknown is a US Letter page.
inline constexpr float default_page_height = 802.35297f;
inline constexpr float min_zoom = 0.5f;
inline constexpr float max_zoom = 2.0f;
inline constexpr float zoom_step = 0.1f;

using Sizes = std::vector<pdf::engine::PageSize>;

// The page's width in points: its known width when above 0, else 612.
float page_width_points(const Sizes& sizes, uint32_t page);
// Pixels per PDF point of the page at `zoom`.
float scale(float zoom, const Sizes& sizes, uint32_t page);
float box_width(float zoom);
// zoom x (height / width x 620) for a page of known positive width, else zoom x 802.35297.
float box_height(float zoom, const Sizes& sizes, uint32_t page);

// Zoom in or out by one step within the range; the value stays as it is at a bound.
float zoom_in(float zoom);
float zoom_out(float zoom);
// zoom x 100 rounded to the nearest whole number, halves away from zero.
int zoom_percent(float zoom);

// A rectangle in pixels.
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool contains(double px, double py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    bool operator==(const Box&) const = default;
};

// The page column at one zoom: where each page lies in the content, from the top of the
// canvas's content. Built once per zoom and page sizes; lookups are binary searches, so a
// document of thousands of pages scrolls without walking its pages.
class PageLayout {
public:
    PageLayout() = default;
    PageLayout(const Sizes& sizes, uint32_t page_count, float zoom);

    uint32_t page_count() const { return static_cast<uint32_t>(heights_.size()); }
    float zoom() const { return zoom_; }
    // Content y of the top of page p: 24 + the heights of the earlier pages and their gaps.
    double top(uint32_t page) const;
    double height(uint32_t page) const;
    double box_width() const;
    // From the top of the content to 24 pixels below the last page.
    double content_height() const;
    // The page column's width with its padding.
    double content_width() const;

    // The page whose box ends below content y `y`: the page at the top of a view scrolled to
    // `y` (the next page when `y` falls in a gap); the last page below the column.
    uint32_t top_item(double y) const;
    // The pages whose boxes reach into content rows [y, y + height), first and last; none for
    // an empty column or a range that meets no page.
    std::optional<std::pair<uint32_t, uint32_t>> pages_in(double y, double height) const;

private:
    float zoom_ = 1.0f;
    std::vector<double> heights_;
    std::vector<double> tops_;
};

// The horizontal start of the page boxes in a viewport `viewport_width` wide scrolled to
// `scroll_x`: centred while the column fits (and while the viewport has no width yet), else
// from the column's left padding.
double pages_left(const PageLayout& layout, double viewport_width, double scroll_x);

// The largest scroll offsets (both 0 or more) of the column in a viewport.
std::pair<double, double> max_scroll(const PageLayout& layout, double viewport_width,
                                     double viewport_height);

// A scroll thumb: where it starts along its edge and its length, in pixels; none when the
// content does not scroll on that axis. `viewport` is the length of the edge, `max_offset` the
// largest scroll offset, `offset` the current one.
struct Thumb {
    double start = 0;
    double length = 0;
};
std::optional<Thumb> scroll_thumb(double viewport, double max_offset, double offset);

// Boxes over the pages (the note editors, the highlight's delete button) keep this much room
// to the edges of the visible canvas.
inline constexpr double overlay_margin = 8;

// A length of a box over the pages in a viewport `viewport` long: `wanted`, cut to what the
// viewport holds within its margins, never under `least`.
double fit_length(double wanted, double viewport, double least);

// Where a box of `width` x `height` wanted at (x, y) goes in a viewport of `viewport_width` x
// `viewport_height`: moved as little as needed to lie `overlay_margin` inside it. On an axis
// where the viewport cannot hold the box and its margins, the box is centred, or starts at 0
// when it is longer than the viewport.
Box keep_in_view(double x, double y, double width, double height, double viewport_width,
                 double viewport_height);

// The placeholder shown in place of the pages while loading or after a failure: the size of
// page 1 (612 x 792 points when no size is known or its width is not above 0).
std::pair<float, float> standin_size(float zoom, const Sizes& sizes);

} // namespace screens::article_workspace::geometry
