#pragma once

#include "state/evidence/table.h"

#include <optional>
#include <string>
#include <string_view>

namespace state::evidence::queries {

// What reading a folder's evidence table found.
struct LoadedTable {
    // The saved table; none when the folder has none or it could not be read.
    std::optional<TableData> table;
    // Set, with the database's error, when the read failed: a table may then still be stored.
    std::optional<std::string> read_error;
};

// The folder's saved table, columns and rows in their stored order. A list that cannot be
// read is logged and comes back empty; the rest of the table is still returned.
LoadedTable load_table(std::string_view folder_id);

} // namespace state::evidence::queries
