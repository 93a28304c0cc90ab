/*
 * Maps a hex colour text to a highlight colour name by a case-insensitive search of a small fixed
 * table.
 */
#include "domain/zotero.h"

#include "util/text.h"

namespace domain::zotero {

std::string_view color_code(std::string_view hex) {
    struct Entry {
        std::string_view hex;
        std::string_view name;
    };
    static constexpr Entry colours[] = {
        {"#5fb236", "green"},
        {"#2ea8e5", "blue"},
        {"#e56eee", "pink"},
    };
    for (const Entry& entry : colours) {
        if (util::text::equal_ignoring_ascii_case(hex, entry.hex)) {
            return entry.name;
        }
    }
    // Unmatched text, empty text included, falls back to yellow.
    return "yellow";
}

} // namespace domain::zotero
