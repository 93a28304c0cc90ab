#pragma once

#include "db/connection.h"
#include "diagnostics/log.h"

#include <string_view>
#include <type_traits>

namespace db {

// Runs `read` and returns what it gave; when the database fails (db::Error), logs the error
// under `label` and returns `fallback` instead. This is how the store's reads stay errors-as-
// values: a list that cannot be read comes back empty, and errors.log says why. Any other
// exception passes through to the guards.
//
//     return db::read_or("library.list_folders", {}, [&] { ... return folders; });
template <class Read, class T = std::remove_cvref_t<std::invoke_result_t<Read&>>>
T read_or(std::string_view label, std::type_identity_t<T> fallback, Read&& read) {
    try {
        return read();
    } catch (const Error& e) {
        diagnostics::log_error(label, e);
        return fallback;
    }
}

} // namespace db
