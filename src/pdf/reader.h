#pragma once

#include "pdf/engine.h"
#include "pdf/renderer.h"
#include "util/result.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the article reader reads of a PDF: the document opened for reading with its first page
// drawn, then, page by page, the text layer, links and notes the reader works with.
namespace pdf::reader {

// The reasons a document is not shown, as the reader shows them.
inline constexpr const char* no_file = "This resource has no file on disk yet.";
// Followed by the file's path.
inline constexpr const char* unreadable = "The file could not be read from disk: ";
inline constexpr const char* engine_missing =
    "The PDF engine is missing from this install. Re-download Tavrel Research and reinstall it.";
inline constexpr const char* damaged = "This file is damaged or is not a PDF.";
inline constexpr const char* password_protected = "This PDF is protected by a password.";
inline constexpr const char* no_pages = "This PDF has no pages.";

// Pixel width every page is drawn at: twice the width of a page at zoom 1.0, so a page keeps
// its detail up to the largest zoom.
inline constexpr int render_width = 1240;

// Renderers a document keeps, so that pages near the view draw side by side.
inline constexpr size_t renderer_count = 2;

// One line of a page's text layer.
struct TextLine {
    struct Char {
        uint32_t index = 0; // into the page's text
        float left = 0;
        float right = 0;

        bool operator==(const Char&) const = default;
    };
    std::vector<Char> chars;
    // The union of its characters' boxes, in page space.
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;

    bool operator==(const TextLine&) const = default;
};

// A note (a text annotation) stored in the PDF.
struct Note {
    std::string contents;               // empty when it has none
    std::optional<std::string> author;  // its "T"
    std::optional<std::string> created; // its creation date, as a PDF date in UTC
    engine::Rect rect{};
    // Its place among all annotations the engine lists for the page, to find it again.
    uint32_t annot_index = 0;

    bool operator==(const Note&) const = default;
};

// Where a link goes.
struct External {
    std::string url; // always begins "http://" or "https://"

    bool operator==(const External&) const = default;
};
struct Internal {
    uint32_t page = 0; // from 0
    // The vertical position the destination asks for, in PDF points from the bottom of the
    // destination page, as destinations give it.
    std::optional<float> y;

    bool operator==(const Internal&) const = default;
};
using LinkTarget = std::variant<External, Internal>;

struct Link {
    LinkTarget target;
    engine::Rect rect{};

    bool operator==(const Link&) const = default;
};

// What the reader knows of one page beyond its pixels.
struct PageLayer {
    engine::PageSize size = engine::fallback_page_size;
    // One element per character of the text layer, so that lines and search results address
    // characters by position.
    std::u32string text;
    std::vector<TextLine> lines;
    std::vector<Link> links;
    std::vector<Note> notes;

    bool operator==(const PageLayer&) const = default;
};

// A document opened for reading, with what shows its first page at once. The sizes of the
// other pages come with their layers: reading every page's size up front costs a long
// document a good part of a second.
struct OpenedDocument {
    // The file's bytes, which every document of the file reads from.
    QByteArray bytes;
    // The engine's document, for the page sizes and for edits.
    engine::DocumentHandle document;
    // Draws the pages.
    std::shared_ptr<renderer::RendererPool> renderers;
    uint32_t page_count = 0;
    engine::PageSize first_page_size = engine::fallback_page_size;
    // Page 1, render_width pixels wide; none when it could not be drawn.
    std::optional<QImage> first_page_image;
};

// Opens the file for reading and draws its first page; blocks, so it runs on a worker. On
// failure, the reason as the reader shows it: no_file without a path, unreadable and the path,
// engine_missing, damaged (a truncated file too), password_protected or no_pages.
util::Result<OpenedDocument> open_for_reading(const std::optional<std::filesystem::path>& path);

// The sizes of pages [first, end) of a document whose lock the caller holds; the fallback
// size for a page that cannot be loaded.
std::vector<engine::PageSize> read_page_sizes(Poppler::Document& document, uint32_t first,
                                              uint32_t end);

// Reads page `index` of a document whose lock the caller holds. A page that cannot be loaded
// has an empty layer of the fallback size. Characters whose box is empty or inverted (the
// spaces and line ends put back between words) are in the text but in no line.
PageLayer read_page_layer(Poppler::Document& document, int index);

// Groups characters (boxes in page space) into lines: a character joins the last line when its
// box's vertical centre lies within 1.5 points of that line's top or bottom, else it starts a
// new one. White space, and boxes whose top is not above their bottom, join no line.
std::vector<TextLine> group_lines(const std::vector<engine::PageChar>& chars);

// Sets the text of the note that read_page_layer found at `annot_index` on page `page` of a
// document whose lock the caller holds. The change stays in the open document (a save of the
// document carries it); false, changing nothing, when the page does not load or that
// annotation is not a note.
bool set_note_contents(Poppler::Document& document, int page, uint32_t annot_index,
                       const std::string& text);

// A rectangle more than 0.5 points wide and high, normalised; none for a smaller one.
std::optional<engine::Rect> usable_rect(float x0, float y0, float x1, float y1);

} // namespace pdf::reader
