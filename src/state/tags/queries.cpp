/*
 * Reads the tag vocabulary through the read connection inside db::read_or with an empty fallback,
 * then sorts in C++ by lower-cased name. Each read sits in its own block, so the connection is
 * released before sorting starts.
 */
#include "state/tags/queries.h"

#include "db/db.h"
#include "db/read.h"
#include "util/text.h"

#include <algorithm>
#include <utility>

namespace state::tags::queries {
namespace {

// Sorts stably by the lower-cased text of `name_of(item)`, compared byte for byte.
template <class T, class NameOf>
void sort_by_lower_name(std::vector<T>& items, NameOf name_of) {
    // Pairs each item with its key, so each key is computed once; items are moved out and back
    // rather than copied.
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(items.size());
    for (T& item : items) {
        keyed.emplace_back(util::text::to_lower(name_of(item)), std::move(item));
    }
    // A stable sort keeps the query order for names whose lower-cased forms are equal.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    for (auto& entry : keyed) {
        items.push_back(std::move(entry.second));
    }
}

} // namespace

std::vector<TagEntry> list_all_tags() {
    std::vector<TagEntry> entries;
    {
        auto conn = db::read();
        entries = db::read_or("tags.dictionary", {}, [&] {
            std::vector<TagEntry> found;
            auto stmt = conn->prepare(
                "SELECT name, "
                "(SELECT COUNT(*) FROM tags_resource WHERE tags_resource.tag_id = tags.id), "
                "(SELECT COUNT(*) FROM tags_annotation WHERE tags_annotation.tag_id = tags.id), "
                "(SELECT COUNT(*) FROM tags_paraphrase WHERE tags_paraphrase.tag_id = tags.id) "
                "FROM tags");
            while (stmt.step()) {
                // Sums the three pivot counts: a tag on 2 resources, 1 annotation and no
                // paraphrases has 3 uses.
                const auto uses = stmt.int64(1) + stmt.int64(2) + stmt.int64(3);
                found.push_back({stmt.text(0), static_cast<uint64_t>(uses)});
            }
            return found;
        });
    }
    // The lambda returns a reference, so no name is copied to build the key.
    sort_by_lower_name(entries, [](const TagEntry& e) -> const std::string& { return e.name; });
    return entries;
}

std::vector<std::string> list_tag_names() {
    std::vector<std::string> names;
    {
        auto conn = db::read();
        names = db::read_or("tags.names", {}, [&] {
            std::vector<std::string> found;
            auto stmt = conn->prepare("SELECT name FROM tags");
            while (stmt.step()) {
                found.push_back(stmt.text(0));
            }
            return found;
        });
    }
    sort_by_lower_name(names, [](const std::string& name) -> const std::string& { return name; });
    return names;
}

} // namespace state::tags::queries
