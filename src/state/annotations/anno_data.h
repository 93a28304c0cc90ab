#pragma once

#include <array>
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

// A quote as it is shown and searched: U+FFFD (left for unreadable glyphs) becomes a space,
// and every run of Unicode white space becomes one space, none at either end.
std::string normalize_quote(std::string_view text);

} // namespace state::annotations
