#pragma once

#include "db/connection.h"
#include "util/result.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db::migrations {

struct Migration {
    std::string_view name; // "0001_init"
    std::string_view up;
    std::optional<std::string_view> down; // kept with the migration; never run
    bool in_transaction = true;

    // The recorded version: the name up to its first underscore, hyphens removed ("0001").
    std::string version() const;
};

// The bookkeeping table in which applied versions are recorded.
inline constexpr std::string_view history_table = "schema_migrations";

// The library's migrations, oldest first.
std::span<const Migration> embedded();

// Why the migrations stopped: a text naming the migration, and whether any migration had
// begun to run (the failed one included), after which the library may have changed.
struct RunError {
    std::string message;
    bool started = false;
};

// Applies the migrations not yet recorded, in version order, each with its version record
// (both in one transaction unless the migration says otherwise); versions recorded that the
// list does not know are ignored. Stops at the first failure. Gives the versions applied.
util::Result<std::vector<std::string>, RunError> run(Connection& conn,
                                                     std::span<const Migration> migrations);

} // namespace db::migrations
