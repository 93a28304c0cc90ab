#pragma once

#include "state/evidence/table.h"
#include "util/result.h"

#include <optional>
#include <string_view>

namespace state::evidence::queries {

// The folder's saved table, columns and rows in their stored order; none when the folder has
// none. It fails, with the database's error, only when the table's own row cannot be read: a
// table may then still be stored. A list that cannot be read is logged and comes back empty;
// the rest of the table is still returned.
util::Result<std::optional<TableData>> load_table(std::string_view folder_id);

} // namespace state::evidence::queries
