#pragma once

#include <string_view>

// The per-extension service switch. Off keeps the extension installed but stops the program
// from running its service or worker until it is turned on again.
namespace state::extensions::service {

// False only when the record's "service_enabled" is exactly "false".
bool enabled(std::string_view id);
void set_enabled(std::string_view id, bool enabled);

} // namespace state::extensions::service
