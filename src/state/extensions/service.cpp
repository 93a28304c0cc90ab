/*
 * Keeps each extension's service switch as the "service_enabled" setting in its stored record,
 * which is read afresh on every call.
 */
#include "state/extensions/service.h"

#include "state/extensions/commands.h"
#include "state/extensions/queries.h"

#include <string>

namespace state::extensions::service {

bool enabled(std::string_view id) {
    const ExtensionRecord record = queries::record(id);
    auto it = record.settings.find(std::string(service_enabled_key));
    // An absent key reads as on, and so does any stored value other than "false".
    return it == record.settings.end() || it->second != "false";
}

void set_enabled(std::string_view id, bool enabled) {
    ExtensionRecord record = queries::record(id);
    record.settings[std::string(service_enabled_key)] = enabled ? "true" : "false";
    commands::save_record(id, record);
}

} // namespace state::extensions::service
