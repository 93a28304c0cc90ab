#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The JSON kept with an annotation row, and the quote normalisation every writer of
// annotation text shares.
namespace state::annotations {

// [left, top, right, bottom] in PDF points of the page, origin at its top-left corner,
// y growing downward.
using AnnoRect = std::array<float, 4>;

// The payload of an annotation row: a highlight's rectangles with its quote-editing state, or
// a sticky note's place on its page.
struct AnnoData {
    struct Highlight {
        std::vector<AnnoRect> rects;
        bool edited = false;
        // The quote before the user edited it; none while it is unedited.
        std::optional<std::string> original_text;

        bool operator==(const Highlight&) const = default;
    };
    // In PDF points, same origin as the rectangles.
    struct Sticky {
        float x = 0;
        float y = 0;

        bool operator==(const Sticky&) const = default;
    };

    std::variant<Highlight, Sticky> value;

    bool operator==(const AnnoData&) const = default;
};

// Compact JSON tagged by "t" ("highlight" or "sticky"), keys in a fixed order, numbers in the
// shortest form that reads back to the same 32-bit value and always with a fraction (72.0):
// {"t":"highlight","rects":[[72.0,90.5,310.25,102.0]],"edited":false,"original_text":null}.
// A number that is not finite, which JSON cannot hold, is written as null.
std::string encode(const AnnoData& data);

// Reads the stored JSON back, strictly: keys in any order, numbers with or without a fraction,
// unknown keys ignored. None for anything else: text that is not one JSON object, a key given
// twice, a "t" other than exactly "highlight" or "sticky", a missing "rects" (highlight) or
// "x" or "y" (sticky), a rectangle that is not exactly four numbers, a number a 32-bit float
// cannot hold, or a value of the wrong type. A highlight without "edited" is unedited, one
// without "original_text" has no original.
std::optional<AnnoData> decode(std::string_view json);

// The body of a highlight the reader draws.
struct CanvasHighlight {
    std::vector<AnnoRect> rects;
    std::string text; // the quote as shown
    std::optional<std::string> color;
    bool edited = false;

    bool operator==(const CanvasHighlight&) const = default;
};

// The body of a sticky note the reader draws.
struct CanvasSticky {
    std::string text;
    float x = 0;
    float y = 0;

    bool operator==(const CanvasSticky&) const = default;
};

// One annotation the reader draws on a page.
struct CanvasAnno {
    using Highlight = CanvasHighlight;
    using Sticky = CanvasSticky;

    std::string id;     // a drawn highlight's group id, else the row's own id
    std::string source; // "local", "pdf" or "zotero"
    uint32_t page = 0;  // counted from 0
    std::variant<Highlight, Sticky> body;

    bool operator==(const CanvasAnno&) const = default;
};

// A quote as it is shown and searched: U+FFFD (left for unreadable glyphs) becomes a space,
// and every run of Unicode white space becomes one space, none at either end.
std::string normalize_quote(std::string_view text);

} // namespace state::annotations
