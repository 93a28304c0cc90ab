#pragma once

#include "pdf/engine.h"
#include "pdf/reader.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the reader finds in the text layers read from a document (pdf::reader): the character
// under a point, the text and rectangles between two points (a selection or a new highlight,
// across lines and pages), and the hits of a search. Plain lists, no document: the text layer
// is read once and every drag and keystroke works on it.
namespace pdf::text_layer {

using Lines = std::vector<reader::TextLine>;

// A point on a page, in PDF points from the page's top-left corner.
struct PagePoint {
    uint32_t page = 0;
    float x = 0;
    float y = 0;

    bool operator==(const PagePoint&) const = default;
};

// A character of a page's text layer: its line in the page's list and its place in the line.
struct CharPos {
    size_t line = 0;
    size_t pos = 0;

    auto operator<=>(const CharPos&) const = default;
};

// The character nearest a point of page `page`: on the line whose vertical centre is nearest,
// the first character whose box spans x or else the one whose centre is nearest (the first of
// equals wins both times). None for a page beyond the list or without lines.
std::optional<CharPos> char_at(const std::vector<Lines>& pages, uint32_t page, float x, float y);

// One page's part of the text between two points.
struct Span {
    uint32_t page = 0;
    std::vector<engine::Rect> rects; // one per line touched
    std::string text;                // that page's characters, as the text layer has them

    bool operator==(const Span&) const = default;
};

// The text between `anchor` and `focus` (in either order), page by page in page order: on the
// first and last pages from and to the characters nearest the points, whole lines between them,
// whole pages with text between two pages. Rectangles of 1 point or less in width are dropped
// on the first and last page. Empty when either point finds no character (a page without a
// text layer, such as a scanned one).
std::vector<Span> selection_spans(const std::vector<Lines>& lines,
                                  const std::vector<std::u32string>& texts, PagePoint anchor,
                                  PagePoint focus);

// One hit of a search: characters [start, end) of a page's text.
struct Match {
    uint32_t page = 0;
    uint32_t start = 0;
    uint32_t end = 0;

    bool operator==(const Match&) const = default;
};

// The query as the search uses it: white space trimmed at both ends, ASCII letters in lower
// case; other letters are left as typed.
std::u32string search_query(std::string_view typed);

// Every hit of `query` (as search_query makes it) in the pages' texts, pages in order and each
// page's in text order. Only ASCII letters match in either case; hits never overlap. None for
// an empty query.
std::vector<Match> find_matches(const std::vector<std::u32string>& texts,
                                std::u32string_view query);

// The rectangles of a hit, one per line of its page that holds some of its characters.
std::vector<engine::Rect> match_rects(const std::vector<Lines>& lines, const Match& match);

} // namespace pdf::text_layer
