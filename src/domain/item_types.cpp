/*
 * Holds the fixed table of item types and serves it whole or looks up one entry by exact id. The
 * row order of the table is the order all() returns, so the menu order comes from here.
 */
#include "domain/item_types.h"

namespace domain::item_types {
namespace {

// A constexpr array at namespace scope has static storage, so the span and entry pointers handed
// out stay valid for the whole run.
constexpr ItemType table[] = {
    {"paper", "Paper", "An article published in a scholarly journal.", "icons/file-text.svg"},
    {"book", "Book", "A book or similar published item.", "icons/book.svg"},
    {"presentation", "Presentation", "A talk or poster given at a conference or meeting.",
     "icons/presentation.svg"},
    {"preprint", "Preprint", "A version of a paper shared before peer review.",
     "icons/file-clock.svg"},
    {"dataset", "Dataset", "A collection of data.", "icons/database.svg"},
    {"audio", "Audio", "An audio recording, such as music or an interview.",
     "icons/audio-lines.svg"},
    {"video", "Video", "A video recording, such as a talk or a figure.", "icons/video.svg"},
    {"website", "Website", "An online page of a website.", "icons/globe.svg"},
    {"custom", "Custom", "Define your own fields.", "icons/pencil-line.svg"},
};

} // namespace

std::span<const ItemType> all() {
    return table;
}

// A linear scan over the nine rows with a case-sensitive comparison: "paper" finds its entry,
// "Paper" gives null.
const ItemType* item_type_by_id(std::string_view id) {
    for (const ItemType& t : table) {
        if (t.id == id) {
            return &t;
        }
    }
    return nullptr;
}

} // namespace domain::item_types
