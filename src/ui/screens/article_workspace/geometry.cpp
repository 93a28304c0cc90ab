/*
 * Converts page sizes in PDF points and a zoom factor into pixel boxes, and stacks those boxes in
 * one vertical column. PageLayout adds up each page's box height and gap once, when it is built.
 * It then answers position and visibility lookups by binary search over the stored tops. The free
 * functions derive values that depend on the viewport from a layout: where the column starts
 * horizontally, the scroll limits, the scroll-thumb geometry, and where overlay boxes go to stay
 * on screen.
 */
#include "ui/screens/article_workspace/geometry.h"

#include <algorithm>
#include <cmath>

namespace screens::article_workspace::geometry {

namespace {

// A page counts as sized only when its index lies inside `sizes` and its width is positive. Every
// other case falls back to the defaults, so the divisions by width further down never see zero.
bool known_width(const Sizes& sizes, uint32_t page) {
    return page < sizes.size() && sizes[page].width > 0;
}

} // namespace

float page_width_points(const Sizes& sizes, uint32_t page) {
    return known_width(sizes, page) ? sizes[page].width : pdf::engine::fallback_page_size.width;
}

float scale(float zoom, const Sizes& sizes, uint32_t page) {
    return zoom * base_page_width / page_width_points(sizes, page);
}

float box_width(float zoom) {
    return zoom * base_page_width;
}

float box_height(float zoom, const Sizes& sizes, uint32_t page) {
    if (!known_width(sizes, page)) {
        return zoom * default_page_height;
    }
    // The height keeps the page's own aspect ratio against the fixed 620 px width. For example, a
    // 612 x 792 page at zoom 1 gives 792 / 612 x 620, about 802.35.
    return zoom * (sizes[page].height / sizes[page].width * base_page_width);
}

float zoom_in(float zoom) {
    return std::clamp(zoom + zoom_step, min_zoom, max_zoom);
}

float zoom_out(float zoom) {
    return std::clamp(zoom - zoom_step, min_zoom, max_zoom);
}

int zoom_percent(float zoom) {
    // Steps of 0.1 in single precision drift (0.79999995 after two steps down from 1.0);
    // cutting the fraction off would show 79 %.
    return static_cast<int>(std::lround(static_cast<double>(zoom) * 100.0));
}

PageLayout::PageLayout(const Sizes& sizes, uint32_t page_count, float zoom) : zoom_(zoom) {
    heights_.reserve(page_count);
    tops_.reserve(page_count);
    // Each top is the previous top plus that page's height and one gap. At zoom 1 with two unsized
    // pages, the tops are 24 and 24 + 802.35 + 16 = 842.35.
    double y = top_margin;
    for (uint32_t p = 0; p < page_count; ++p) {
        const double h = geometry::box_height(zoom, sizes, p);
        tops_.push_back(y);
        heights_.push_back(h);
        y += h + page_gap;
    }
}

double PageLayout::top(uint32_t page) const {
    if (tops_.empty()) {
        return top_margin;
    }
    return tops_[std::min<size_t>(page, tops_.size() - 1)];
}

double PageLayout::height(uint32_t page) const {
    if (heights_.empty()) {
        return 0;
    }
    return heights_[std::min<size_t>(page, heights_.size() - 1)];
}

double PageLayout::box_width() const {
    return geometry::box_width(zoom_);
}

double PageLayout::content_height() const {
    if (tops_.empty()) {
        return 2 * column_padding;
    }
    return tops_.back() + heights_.back() + column_padding;
}

double PageLayout::content_width() const {
    return box_width() + 2 * column_padding;
}

uint32_t PageLayout::top_item(double y) const {
    if (tops_.empty()) {
        return 0;
    }
    // The first page whose bottom lies below y.
    size_t low = 0;
    size_t high = tops_.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (tops_[mid] + heights_[mid] > y) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    // When y lies below every page, the search ends at size() and is clamped to the last page.
    // With the tops above, y = 830 falls in the gap after page 0 (which ends at 826.35) and gives
    // page 1; y = 5000 also gives page 1.
    return static_cast<uint32_t>(std::min(low, tops_.size() - 1));
}

std::optional<std::pair<uint32_t, uint32_t>> PageLayout::pages_in(double y, double height) const {
    if (tops_.empty() || height <= 0) {
        return std::nullopt;
    }
    const uint32_t first = top_item(y);
    // top_item clamps its result, so the page it finds may end at or above y (a range below the
    // column) or start at or after the range's end (a range in a gap or above the first page). In
    // both cases no page is met.
    if (tops_[first] + heights_[first] <= y || tops_[first] >= y + height) {
        return std::nullopt;
    }
    // The last page whose top lies above the range's end.
    const auto end = std::lower_bound(tops_.begin(), tops_.end(), y + height);
    // lower_bound relies on the tops rising along the column. It finds the first top at or past y
    // + height, and the page before that is the last one starting inside the range.
    const auto last = static_cast<uint32_t>(std::distance(tops_.begin(), end) - 1);
    return std::pair{first, std::max(first, last)};
}

double pages_left(const PageLayout& layout, double viewport_width, double scroll_x) {
    const double width = layout.box_width();
    if (viewport_width <= 0 || width + 2 * column_padding <= viewport_width) {
        return std::max(0.0, (viewport_width - width) / 2);
    }
    return column_padding - scroll_x;
}

std::pair<double, double> max_scroll(const PageLayout& layout, double viewport_width,
                                     double viewport_height) {
    const double x = viewport_width <= 0 ? 0 : layout.content_width() - viewport_width;
    const double y = layout.content_height() - viewport_height;
    return {std::max(0.0, x), std::max(0.0, y)};
}

std::optional<Thumb> scroll_thumb(double viewport, double max_offset, double offset) {
    if (!(viewport > 0 && max_offset > 0)) {
        return std::nullopt;
    }
    // The thumb length is the viewport's share of the whole length, viewport² / (viewport +
    // max_offset), kept between 40 px and the viewport. For example, viewport 500 and max_offset
    // 1500 give 125 px, starting at 375 x offset / 1500.
    const double length =
        std::min(std::max(viewport * viewport / (viewport + max_offset), 40.0), viewport);
    const double along = std::clamp(offset / max_offset, 0.0, 1.0);
    return Thumb{(viewport - length) * along, length};
}

double fit_length(double wanted, double viewport, double least) {
    // `least` wins over the viewport's room. For example, wanted 300 in a 200 px viewport with
    // least 120 gives 200 - 16 = 184.
    return std::max(least, std::min(wanted, viewport - 2 * overlay_margin));
}

namespace {

double keep_along(double at, double length, double viewport) {
    const double low = overlay_margin;
    const double high = viewport - length - overlay_margin;
    // When the box and both margins do not fit, low would exceed high and the clamp would have no
    // valid range, so the box is centred instead.
    if (high < low) {
        return std::max(0.0, (viewport - length) / 2);
    }
    return std::clamp(at, low, high);
}

} // namespace

Box keep_in_view(double x, double y, double width, double height, double viewport_width,
                 double viewport_height) {
    return Box{keep_along(x, width, viewport_width), keep_along(y, height, viewport_height), width,
               height};
}

std::pair<float, float> standin_size(float zoom, const Sizes& sizes) {
    const float width = box_width(zoom);
    if (sizes.empty()) {
        return {width, zoom * default_page_height};
    }
    return {width, box_height(zoom, sizes, 0)};
}

} // namespace screens::article_workspace::geometry
