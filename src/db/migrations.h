#pragma once

#include "db/connection.h"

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

// Applies the migrations not yet recorded, in version order, each with its version record
// (both in one transaction unless the migration says otherwise); versions recorded that the
// list does not know are ignored. Stops at the first failure: none on success, else an error
// text naming the migration. Returns the versions applied through `applied` when given, and
// through `started` whether any migration began to run (a failed one included).
std::optional<std::string> run(Connection& conn, std::span<const Migration> migrations,
                               std::vector<std::string>* applied = nullptr,
                               bool* started = nullptr);

} // namespace db::migrations
