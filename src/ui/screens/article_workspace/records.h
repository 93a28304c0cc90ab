#pragma once

#include "pdf/engine.h"
#include "pdf/reader.h"
#include "pdf/text_layer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The records the article reader works on: plain values, copied freely.
namespace screens::article_workspace::records {

// The reader's tools, in their order.
enum class Tool : uint8_t { Select = 0, Highlight = 1, Sticky = 2, Pan = 3 };

// The side panels, in the order of their tabs.
enum class Panel : uint8_t { Evidence = 0, Notes = 1, Highlights = 2 };
inline constexpr Panel all_panels[] = {Panel::Evidence, Panel::Notes, Panel::Highlights};
std::string_view panel_label(Panel panel);

// Colours of highlights, stored by name.
enum class HighlightColor : uint8_t { Yellow = 0, Green = 1, Blue = 2, Pink = 3 };
// "yellow", "green", "blue" or "pink".
std::string_view color_name(HighlightColor color);
// A stored name read back; a missing or unknown name reads as yellow.
HighlightColor color_from(const std::optional<std::string>& name);
// The colour as drawn ("#fde047").
const char* color_hex(HighlightColor color);

// A point on a page, in PDF points from the page's top-left corner.
using PagePoint = pdf::text_layer::PagePoint;

using Rect = pdf::engine::Rect;
using WsTextLine = pdf::reader::TextLine;
using WsPdfNote = pdf::reader::Note;
using WsPdfLink = pdf::reader::Link;
using WsLinkTarget = pdf::reader::LinkTarget;

// A highlight or sticky note drawn on a page.
struct WsPageAnno {
    struct Highlight {
        HighlightColor color = HighlightColor::Yellow;
        std::vector<Rect> rects;

        bool operator==(const Highlight&) const = default;
    };
    struct Sticky {
        float x = 0;
        float y = 0;
        std::string text;

        bool operator==(const Sticky&) const = default;
    };

    // A highlight's group id, or a sticky note's own id.
    std::string id;
    std::variant<Highlight, Sticky> kind;
    uint32_t page = 0;
    // Taken from the PDF file itself on a paper kept in two-way sync: not editable.
    bool locked = false;
    // Taken from the PDF file itself (provenance "pdf"): the file already carries it.
    bool from_pdf = false;

    bool operator==(const WsPageAnno&) const = default;
};

// One card of the Highlights panel: one highlight group.
struct WsHighlight {
    std::string id;
    std::string text; // the segments' texts joined by spaces; the first alone once edited
    HighlightColor color = HighlightColor::Yellow;
    uint32_t first_page = 0;
    uint32_t last_page = 0;
    bool edited = false;
    bool locked = false;
    std::vector<std::string> tags;
    std::optional<std::string> note;

    bool operator==(const WsHighlight&) const = default;
};

// One card of the Notes panel: a note about the paper as a whole.
struct WsNote {
    std::string id;
    std::string text;    // normalised
    int64_t created = 0; // unix seconds

    bool operator==(const WsNote&) const = default;
};

// The kinds of side-panel cards, which start their controls' element ids.
inline constexpr std::string_view highlight_card = "hl";
inline constexpr std::string_view note_card = "nt";

// One hit of the document search: characters [start, end) of a page's text.
using SearchMatch = pdf::text_layer::Match;

} // namespace screens::article_workspace::records
