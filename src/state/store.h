#pragma once

#include "db/db.h"
#include "util/result.h"

// Opening the store: the library database and what the services below the store read from it.
namespace state::store {

// Opens the library (db::try_init: the data folder, the file, the pragmas, the migrations)
// and, once that succeeded, the read connection of the queries, the change notices of the
// writes (state::notices) and the citation engine's access to the library's stored styles. On
// failure the error is the text to show; `progress` tells how far the opening got.
util::Result<void> open(db::InitProgress* progress = nullptr);

} // namespace state::store
