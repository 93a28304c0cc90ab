#include "state/library/queries.h"

namespace state::library::queries {

std::vector<domain::item_types::ItemType> list_item_types() {
    const auto all = domain::item_types::all();
    return {all.begin(), all.end()};
}

} // namespace state::library::queries
