/*
 * Turns a PDF file into what the article reader shows. open_for_reading reads the file, opens it
 * through the engine, wraps it as a SharedDocument and draws the first page with a renderer that
 * is then put into the pool. read_page_layer gives one page's size, text, lines of characters,
 * notes and links. A note is identified by its position in the page's full annotation list, and
 * set_note_contents finds it again by that position, so both must walk the same list in the same
 * order. Functions taking a Poppler::Document expect the calling thread to be its only user,
 * holding its DocumentLock when it is shared.
 */
#include "pdf/reader.h"

#include "util/text.h"

#include <poppler-annotation.h>
#include <poppler-link.h>
#include <poppler-qt6.h>

#include <QDateTime>
#include <QRectF>
#include <QSizeF>
#include <QTimeZone>

#include <algorithm>
#include <map>

namespace pdf::reader {

namespace {

// How far, in points, a character's centre may lie outside a line and still join it.
constexpr float line_tolerance = 1.5f;

// An empty text gives none; any other text, even one of only spaces, is kept as it is.
std::optional<std::string> non_empty(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text.toStdString();
}

// The engine hands out the creation date parsed; it is written back in the form PDF files use.
std::optional<std::string> pdf_date(const QDateTime& date) {
    // An invalid date gives none rather than a string built from it.
    if (!date.isValid()) {
        return std::nullopt;
    }
    // Converted to UTC first so the trailing Z holds: a time of 10:05 at UTC+1 is written with
    // 0905 as its hours and minutes.
    return date.toTimeZone(QTimeZone::utc()).toString("'D:'yyyyMMddHHmmss'Z'").toStdString();
}

// The engine gives annotation and link areas as fractions of the page, top-left origin.
std::optional<engine::Rect> area_in_points(const QRectF& area, const QSizeF& size) {
    const auto w = static_cast<float>(size.width());
    const auto h = static_cast<float>(size.height());
    // Fractions scaled by the page size, then checked by usable_rect: the fractions 0.1 to 0.5
    // across a 612-point page become 61.2 to 306 points, and a sliver of 0.5 points or less gives
    // none.
    return usable_rect(static_cast<float>(area.left()) * w, static_cast<float>(area.top()) * h,
                       static_cast<float>(area.right()) * w, static_cast<float>(area.bottom()) * h);
}

// Heights of destination pages, each asked of the engine once per page read.
class PageHeights {
public:
    // One is made per read_page_layer call, so several links to the same destination page load
    // that page only once.
    explicit PageHeights(Poppler::Document& document)
        : document_(document), count_(document.numPages()) {}

    int page_count() const { return count_; }

    std::optional<float> of(int index) {
        if (auto found = heights_.find(index); found != heights_.end()) {
            return found->second;
        }
        std::optional<float> height;
        if (const auto page = document_.page(index)) {
            height = static_cast<float>(page->pageSizeF().height());
        }
        heights_.emplace(index, height);
        return height;
    }

private:
    Poppler::Document& document_;
    int count_;
    // A page that cannot be loaded is stored as none, so the engine is not asked for it again.
    std::map<int, std::optional<float>> heights_;
};

// Only http and https links and jumps within this document become targets; other schemes, jumps to
// other files and every other link kind give none, and the caller drops the annotation.
std::optional<LinkTarget> target_of(const Poppler::Link& link, PageHeights& heights) {
    if (link.linkType() == Poppler::Link::Browse) {
        const std::string url = static_cast<const Poppler::LinkBrowse&>(link).url().toStdString();
        if (url.starts_with("http://") || url.starts_with("https://")) {
            return External{url};
        }
        return std::nullopt;
    }
    if (link.linkType() == Poppler::Link::Goto) {
        const auto& go = static_cast<const Poppler::LinkGoto&>(link);
        if (go.isExternal()) {
            return std::nullopt;
        }
        const Poppler::LinkDestination destination = go.destination();
        // Counted from 1; 0 when the destination could not be resolved.
        const int number = destination.pageNumber();
        // Rejects both the unresolved 0 and a number past the last page, so the index stored below
        // is always a valid page from 0.
        if (number < 1 || number > heights.page_count()) {
            return std::nullopt;
        }
        Internal internal{static_cast<uint32_t>(number - 1), std::nullopt};
        if (destination.isChangeTop()) {
            // The engine gives the position as a fraction of the page from its top.
            if (const auto height = heights.of(number - 1)) {
                // With top 0.75 on a 792-point page, y = (1 - 0.75) × 792 = 198 points. If the
                // page height is unknown, y stays none and the link still goes to the page.
                internal.y = (1.0f - static_cast<float>(destination.top())) * *height;
            }
        }
        return internal;
    }
    return std::nullopt;
}

} // namespace

// Corners may come in any order and are sorted first. Each side must exceed 0.5 points: (30, 50,
// 10, 20) gives [10, 20, 30, 50], while (10, 20, 10.4, 50) gives none.
std::optional<engine::Rect> usable_rect(float x0, float y0, float x1, float y1) {
    const float left = std::min(x0, x1);
    const float right = std::max(x0, x1);
    const float top = std::min(y0, y1);
    const float bottom = std::max(y0, y1);
    if (right - left > 0.5f && bottom - top > 0.5f) {
        return engine::Rect{left, top, right, bottom};
    }
    return std::nullopt;
}

// A single greedy pass: a character can join only the last line, so text that returns to an
// earlier line starts a new one. The band grows with each member, so the accepted range moves with
// it.
std::vector<TextLine> group_lines(const std::vector<engine::PageChar>& chars) {
    std::vector<TextLine> lines;
    for (size_t i = 0; i < chars.size(); ++i) {
        const engine::PageChar& c = chars[i];
        const auto& [left, top, right, bottom] = c.box;
        // White space and boxes without height are skipped, but i still counts them, so each
        // entry's index points into the full chars list and the layer's text.
        if (util::text::is_white_space(c.code) || !(top < bottom)) {
            continue;
        }
        const TextLine::Char entry{static_cast<uint32_t>(i), left, right};
        const float centre = (top + bottom) / 2;
        if (!lines.empty()) {
            TextLine& line = lines.back();
            // The centre may lie up to 1.5 points outside the current band: for a line spanning
            // 100 to 110, centres from 98.5 to 111.5 join it.
            if (line.top - line_tolerance <= centre && centre <= line.bottom + line_tolerance) {
                line.left = std::min(line.left, left);
                line.top = std::min(line.top, top);
                line.right = std::max(line.right, right);
                line.bottom = std::max(line.bottom, bottom);
                line.chars.push_back(entry);
                continue;
            }
        }
        lines.push_back(TextLine{{entry}, left, top, right, bottom});
    }
    return lines;
}

// When several failures apply, the first check in this order decides the message: no path,
// unreadable file, missing engine, open failure, no pages.
util::Result<OpenedDocument> open_for_reading(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return util::fail(std::string(no_file));
    }
    auto bytes = engine::read_file(*path);
    if (!bytes) {
        return util::fail(unreadable + path->string());
    }
    if (engine::engine() == nullptr) {
        return util::fail(std::string(engine_missing));
    }
    auto opened = engine::open_bytes(*bytes);
    if (!opened) {
        return util::fail(std::string(
            opened.error() == engine::OpenFailure::Password ? password_protected : damaged));
    }
    auto document = std::move(opened).value();
    const int count = document->numPages();
    if (count <= 0) {
        return util::fail(std::string(no_pages));
    }
    OpenedDocument result;
    result.page_count = static_cast<uint32_t>(count);
    // A first page that cannot be loaded leaves first_page_size at its default, and the document
    // still opens.
    if (const auto first = document->page(0)) {
        const QSizeF size = first->pageSizeF();
        result.first_page_size = {static_cast<float>(size.width()),
                                  static_cast<float>(size.height())};
    }
    result.bytes = *bytes;
    result.document = std::make_shared<engine::SharedDocument>(std::move(document));
    result.renderers = std::make_shared<renderer::RendererPool>(*bytes, renderer_count);
    // The renderer that draws the first page stays in the pool with its fonts loaded.
    if (auto first = renderer::PageRenderer::open(*bytes)) {
        result.first_page_image = first->render(0, render_width);
        result.renderers->adopt(std::move(first));
    }
    return result;
}

// Covers pages first up to end, not including end. No page is skipped, so sizes[k] belongs to page
// first + k even when a page fails to load.
std::vector<engine::PageSize> read_page_sizes(Poppler::Document& document, uint32_t first,
                                              uint32_t end) {
    std::vector<engine::PageSize> sizes;
    for (uint32_t p = first; p < end; ++p) {
        const auto page = document.page(static_cast<int>(p));
        if (!page) {
            sizes.push_back(engine::fallback_page_size);
            continue;
        }
        const QSizeF size = page->pageSizeF();
        sizes.push_back({static_cast<float>(size.width()), static_cast<float>(size.height())});
    }
    return sizes;
}

PageLayer read_page_layer(Poppler::Document& document, int index) {
    PageLayer layer;
    const auto page = document.page(index);
    // A page that cannot be loaded gives an empty layer.
    if (!page) {
        return layer;
    }
    const QSizeF size = page->pageSizeF();
    layer.size = {static_cast<float>(size.width()), static_cast<float>(size.height())};

    // text holds one code per character in the order of chars, so the indices stored in lines
    // point straight into it.
    const std::vector<engine::PageChar> chars = engine::page_chars(*page);
    layer.text.reserve(chars.size());
    for (const engine::PageChar& c : chars) {
        layer.text.push_back(c.code);
    }
    layer.lines = group_lines(chars);

    PageHeights heights(document);
    uint32_t annot_index = 0;
    for (const auto& annotation : page->annotations()) {
        // Counted before any skip, so position is the annotation's index in the full list that
        // set_note_contents walks.
        const uint32_t position = annot_index++;
        const auto rect = area_in_points(annotation->boundary(), size);
        // Notes and links whose area is 0.5 points or less in either direction are dropped.
        if (!rect) {
            continue;
        }
        if (const auto* text = dynamic_cast<const Poppler::TextAnnotation*>(annotation.get())) {
            // Linked text annotations are the PDF's notes; in-place ones are free text.
            if (text->textType() == Poppler::TextAnnotation::Linked) {
                layer.notes.push_back(Note{text->contents().toStdString(),
                                           non_empty(text->author()),
                                           pdf_date(text->creationDate()), *rect, position});
            }
        } else if (const auto* link =
                       dynamic_cast<const Poppler::LinkAnnotation*>(annotation.get())) {
            // A link annotation without an action, or with one that target_of rejects, adds
            // nothing.
            if (const Poppler::Link* destination = link->linkDestination()) {
                if (auto target = target_of(*destination, heights)) {
                    layer.links.push_back(Link{std::move(*target), *rect});
                }
            }
        }
    }
    return layer;
}

// Changes only the open document; nothing is written to the file here. Gives false when the page
// or the index is missing, or when a linked text annotation is not found at that index.
bool set_note_contents(Poppler::Document& document, int page, uint32_t annot_index,
                       const std::string& text) {
    const auto loaded = document.page(page);
    if (!loaded) {
        return false;
    }
    // The same list, in the same order, that read_page_layer counted the note in.
    auto annotations = loaded->annotations();
    if (annot_index >= annotations.size()) {
        return false;
    }
    auto* note = dynamic_cast<Poppler::TextAnnotation*>(annotations[annot_index].get());
    // An index that now points at another kind of annotation is rejected, so an edit never lands
    // on a link or on free text.
    if (note == nullptr || note->textType() != Poppler::TextAnnotation::Linked) {
        return false;
    }
    note->setContents(QString::fromStdString(text));
    return true;
}

} // namespace pdf::reader
