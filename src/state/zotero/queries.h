#pragma once

#include "db/connection.h"

#include <string_view>

namespace state::zotero::queries {

// True when a folder kept in two-way sync holds the resource; false otherwise and when the
// question cannot be answered. Runs on the caller's connection.
bool paper_has_sync_link(db::Connection& conn, std::string_view resource_id);

} // namespace state::zotero::queries
