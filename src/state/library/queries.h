#pragma once

#include "domain/item_types.h"

#include <vector>

namespace state::library::queries {

// All nine item types in menu order (a fresh list; no database access).
std::vector<domain::item_types::ItemType> list_item_types();

} // namespace state::library::queries
