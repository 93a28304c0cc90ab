#pragma once

#include "db/connection.h"
#include "state/evidence/table.h"
#include "util/result.h"

#include <optional>
#include <string>

#include <string_view>

namespace state::evidence::commands {

// Replaces everything stored for the folder's table with `table`, all or nothing. A failure
// (a cell without its row or column, two columns with one id, a row for an unknown paper, an
// unknown folder) is reported with a toast and leaves the stored table as it was. True when
// the table was saved.
bool save_table(std::string_view folder_id, const TableData& table);

// Gives a folder that never saved a table the starting one ("Method" and "Findings"). A table
// that exists, or that could not be read, is left alone. Must not be called with the
// connection held.
void ensure_table(std::string_view folder_id);

// Gives a folder just created on the caller's connection (held, or inside its transaction)
// the starting table, all or nothing; a failure carries the database's error text and is not
// reported here.
util::Result<void> seed_table(db::Connection& conn, std::string_view folder_id);

} // namespace state::evidence::commands
