/*
 * Maps pointer positions and search queries onto the text layer, where each page has lines of
 * characters with boxes and a text with one element per character; both inputs are indexed by
 * page. char_at picks the nearest line by vertical centre, then the character under or nearest to
 * x. selection_spans turns an anchor and focus into one Span per page, with highlight rectangles
 * and the selected text as UTF-8. search_query and find_matches fold only ASCII letters, and
 * match_rects turns a match's character range back into one rectangle per line it touches.
 */
#include "pdf/text_layer.h"

#include "util/text.h"

#include <algorithm>
#include <cmath>

namespace pdf::text_layer {

namespace {

using engine::Rect;
using reader::TextLine;

// Rectangles this narrow or narrower are dropped from the first and last page of a span: the
// sliver left when a drag starts at the end of a line.
constexpr float min_rect_width = 1.0f;

// Only A to Z are folded, so accented and other letters match only in the same case.
char32_t ascii_lower(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

// The position is clamped to the line's last character, so the line must have characters; usable
// checks this before any call.
const TextLine::Char& char_of(const TextLine& line, size_t pos) {
    return line.chars[std::min(pos, line.chars.size() - 1)];
}

Rect whole(const TextLine& line) {
    return {line.left, line.top, line.right, line.bottom};
}

// Example: a rectangle from x 100 to x 100.8 is 0.8 wide, which is no more than 1.0, so it is
// dropped.
void drop_narrow(std::vector<Rect>& rects) {
    std::erase_if(rects, [](const Rect& r) { return r[2] - r[0] <= min_rect_width; });
}

// Characters [from, from + count) of a page's text, cut at its end.
std::string part(const std::vector<std::u32string>& texts, uint32_t page, size_t from,
                 size_t count) {
    if (page >= texts.size()) {
        return {};
    }
    const std::u32string& text = texts[page];
    // Without this check, substr would throw when from is past the end; a count reaching past the
    // end is simply cut.
    if (from >= text.size()) {
        return {};
    }
    return util::text::encode_utf8(std::u32string_view(text).substr(from, count));
}

bool usable(const std::vector<Lines>& lines, uint32_t page, const CharPos& at) {
    return page < lines.size() && at.line < lines[page].size() &&
           !lines[page][at.line].chars.empty();
}

std::vector<Span> same_page(const std::vector<Lines>& lines,
                            const std::vector<std::u32string>& texts, uint32_t page, CharPos a,
                            CharPos f) {
    // The span always runs from s to e, whichever way the drag went.
    const CharPos s = std::min(a, f);
    const CharPos e = a <= f ? f : a;
    if (!usable(lines, page, s) || !usable(lines, page, e)) {
        return {};
    }
    const Lines& page_lines = lines[page];
    const TextLine& start_line = page_lines[s.line];
    const TextLine& end_line = page_lines[e.line];
    const TextLine::Char& first = char_of(start_line, s.pos);
    const TextLine::Char& last = char_of(end_line, e.pos);

    // Example: first.index 10 and last.index 14 give 5 characters. When the end's index comes
    // before the start's, only one character is taken.
    const size_t count = last.index < first.index ? 1 : size_t{last.index} - first.index + 1;
    Span span{page, {}, part(texts, page, first.index, count)};
    // On one line, the box runs from the first character to the last. Across lines, the start line
    // runs from its character to the line's end, the middle lines are whole, and the end line runs
    // from its start to the last character.
    if (s.line == e.line) {
        span.rects.push_back({first.left, start_line.top, last.right, start_line.bottom});
    } else {
        span.rects.push_back({first.left, start_line.top, start_line.right, start_line.bottom});
        for (size_t l = s.line + 1; l < e.line; ++l) {
            span.rects.push_back(whole(page_lines[l]));
        }
        span.rects.push_back({end_line.left, end_line.top, last.right, end_line.bottom});
    }
    drop_narrow(span.rects);
    return {std::move(span)};
}

} // namespace

std::optional<CharPos> char_at(const std::vector<Lines>& pages, uint32_t page, float x, float y) {
    if (page >= pages.size() || pages[page].empty()) {
        return std::nullopt;
    }
    const Lines& lines = pages[page];
    size_t best_line = 0;
    float best_distance = INFINITY;
    for (size_t l = 0; l < lines.size(); ++l) {
        // Example: lines centred at 100 and 120 with y at 112 give distances 12 and 8, so the
        // second line wins; on a tie, the earlier line is kept.
        const float distance = std::abs((lines[l].top + lines[l].bottom) / 2 - y);
        if (distance < best_distance) {
            best_distance = distance;
            best_line = l;
        }
    }
    const auto& chars = lines[best_line].chars;
    for (size_t c = 0; c < chars.size(); ++c) {
        if (chars[c].left <= x && x <= chars[c].right) {
            return CharPos{best_line, c};
        }
    }
    // No character contains x, so the one whose centre is closest wins; on a line with no
    // characters this returns position 0, which usable later rejects.
    size_t best_char = 0;
    best_distance = INFINITY;
    for (size_t c = 0; c < chars.size(); ++c) {
        const float distance = std::abs((chars[c].left + chars[c].right) / 2 - x);
        if (distance < best_distance) {
            best_distance = distance;
            best_char = c;
        }
    }
    return CharPos{best_line, best_char};
}

std::vector<Span> selection_spans(const std::vector<Lines>& lines,
                                  const std::vector<std::u32string>& texts, PagePoint anchor,
                                  PagePoint focus) {
    const auto a = char_at(lines, anchor.page, anchor.x, anchor.y);
    const auto f = char_at(lines, focus.page, focus.x, focus.y);
    if (!a || !f) {
        return {};
    }
    if (anchor.page == focus.page) {
        return same_page(lines, texts, anchor.page, *a, *f);
    }
    // The earlier page becomes p1 and the later p2, and the two character positions are swapped
    // along with them.
    const bool forward = anchor.page < focus.page;
    const uint32_t p1 = forward ? anchor.page : focus.page;
    const uint32_t p2 = forward ? focus.page : anchor.page;
    const CharPos at1 = forward ? *a : *f;
    const CharPos at2 = forward ? *f : *a;

    std::vector<Span> spans;
    if (usable(lines, p1, at1)) {
        const Lines& page_lines = lines[p1];
        const TextLine& line = page_lines[at1.line];
        const TextLine::Char& first = char_of(line, at1.pos);
        // The first page is highlighted from the chosen character to the end of its line, then
        // every later line whole. Its text runs from that character to the page's end.
        Span span{p1, {{first.left, line.top, line.right, line.bottom}}, {}};
        for (size_t l = at1.line + 1; l < page_lines.size(); ++l) {
            span.rects.push_back(whole(page_lines[l]));
        }
        drop_narrow(span.rects);
        span.text = part(texts, p1, first.index, std::u32string::npos);
        spans.push_back(std::move(span));
    }
    // Pages between the ends are taken whole, and no narrow rectangles are dropped from them; a
    // page with no lines yields no span.
    for (uint32_t p = p1 + 1; p < p2; ++p) {
        if (p >= lines.size() || lines[p].empty()) {
            continue;
        }
        Span span{p, {}, part(texts, p, 0, std::u32string::npos)};
        for (const TextLine& line : lines[p]) {
            span.rects.push_back(whole(line));
        }
        spans.push_back(std::move(span));
    }
    if (usable(lines, p2, at2)) {
        const Lines& page_lines = lines[p2];
        const TextLine& line = page_lines[at2.line];
        const TextLine::Char& last = char_of(line, at2.pos);
        // The text runs from the page's start through the last character, so the count is its
        // index plus one.
        Span span{p2, {}, part(texts, p2, 0, size_t{last.index} + 1)};
        for (size_t l = 0; l < at2.line; ++l) {
            span.rects.push_back(whole(page_lines[l]));
        }
        span.rects.push_back({line.left, line.top, last.right, line.bottom});
        drop_narrow(span.rects);
        spans.push_back(std::move(span));
    }
    return spans;
}

std::u32string search_query(std::string_view typed) {
    std::u32string query = util::text::decode_utf8(util::text::trim(typed));
    std::transform(query.begin(), query.end(), query.begin(), ascii_lower);
    return query;
}

std::vector<Match> find_matches(const std::vector<std::u32string>& texts,
                                std::u32string_view query) {
    std::vector<Match> matches;
    if (query.empty()) {
        return matches;
    }
    // The query is lowered again, so a query that did not pass through search_query still matches
    // without regard to ASCII case.
    std::u32string wanted(query);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), ascii_lower);
    std::u32string lowered;
    for (size_t page = 0; page < texts.size(); ++page) {
        lowered = texts[page];
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
        // Each search resumes after the end of the previous match, so matches never overlap: "aa"
        // in "aaaa" matches at 0 and 2 only.
        for (size_t at = lowered.find(wanted); at != std::u32string::npos;
             at = lowered.find(wanted, at + wanted.size())) {
            matches.push_back(Match{static_cast<uint32_t>(page), static_cast<uint32_t>(at),
                                    static_cast<uint32_t>(at + wanted.size())});
        }
    }
    return matches;
}

std::vector<engine::Rect> match_rects(const std::vector<Lines>& lines, const Match& match) {
    std::vector<engine::Rect> rects;
    if (match.page >= lines.size()) {
        return rects;
    }
    for (const TextLine& line : lines[match.page]) {
        std::optional<float> left;
        float right = 0;
        // A line's box spans the smallest left and largest right of its characters whose index
        // lies in [start, end). Characters in no line, such as restored spaces, add nothing, and a
        // line with no such character gives no rectangle.
        for (const TextLine::Char& c : line.chars) {
            if (c.index < match.start || c.index >= match.end) {
                continue;
            }
            if (!left) {
                left = c.left;
                right = c.right;
            } else {
                left = std::min(*left, c.left);
                right = std::max(right, c.right);
            }
        }
        if (left) {
            rects.push_back({*left, line.top, right, line.bottom});
        }
    }
    return rects;
}

} // namespace pdf::text_layer
