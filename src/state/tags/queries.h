#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace state::tags::queries {

// One tag of the vocabulary with the number of resources, annotations and paraphrases that
// carry it.
struct TagEntry {
    std::string name;
    uint64_t uses = 0;

    bool operator==(const TagEntry&) const = default;
};

// Every tag, unused ones included, ordered by lower-cased name.
std::vector<TagEntry> list_all_tags();

// Every tag name, ordered by lower-cased name.
std::vector<std::string> list_tag_names();

} // namespace state::tags::queries
