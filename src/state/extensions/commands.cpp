/*
 * Stores one extension record in the app_settings table as an upsert under the key "extension." +
 * id, with the value made by serialize_record. A database error goes to diagnostics::write_failed
 * and is not rethrown.
 */
#include "state/extensions/commands.h"

#include "db/db.h"
#include "diagnostics/log.h"

#include <string>

namespace state::extensions::commands {

void save_record(std::string_view id, const ExtensionRecord& record) {
    const std::string value = serialize_record(record);
    try {
        auto conn = db::lock();
        conn->execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      "extension." + std::string(id), value);
    } catch (const db::Error& e) {
        diagnostics::write_failed("extensions.store_state", "Couldn't save the extension setting.",
                                  e);
    }
}

} // namespace state::extensions::commands
