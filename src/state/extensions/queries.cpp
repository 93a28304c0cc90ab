#include "state/extensions/queries.h"

#include "db/db.h"

#include <string>

namespace state::extensions::queries {

ExtensionRecord record(std::string_view id) {
    std::optional<std::string> stored;
    try {
        auto conn = db::read();
        stored = conn->query_text("SELECT value FROM app_settings WHERE key = ?1 LIMIT 1",
                                  "extension." + std::string(id));
    } catch (const db::Error&) {
        // An unreadable record reads as no record: the extension shows as not installed.
    }
    if (!stored) {
        return {};
    }
    return parse_record(*stored).value_or(ExtensionRecord{});
}

} // namespace state::extensions::queries
