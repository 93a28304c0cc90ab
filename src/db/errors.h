#pragma once

#include "db/connection.h"

#include <string>

namespace db {

// A database failure in our words, for a text the user sees ("the disk is full", "the library
// database is damaged"); SQLite's own wording belongs in errors.log.
std::string describe(const Error& error);

} // namespace db
