#pragma once

#include <span>
#include <string_view>

namespace domain::item_types {

struct ItemType {
    std::string_view id; // stored in resources.kind
    std::string_view label;
    std::string_view description;
    std::string_view icon; // path among the embedded assets
};

// The nine item types, in menu order.
std::span<const ItemType> all();

// The entry whose id equals `id` exactly; none for anything else.
const ItemType* item_type_by_id(std::string_view id);

} // namespace domain::item_types
