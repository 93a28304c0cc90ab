#pragma once

#include "state/extensions/extensions.h"

#include <string_view>

namespace state::extensions::commands {

// Stores the record under "extension." + id, replacing the earlier one; a failure is reported
// to the user ("Couldn't save the extension setting.") and the caller goes on.
void save_record(std::string_view id, const ExtensionRecord& record);

} // namespace state::extensions::commands
