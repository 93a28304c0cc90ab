#pragma once

#include <string>

namespace state::user::commands {

// Stores the local profile; a failure is reported with a toast, the caller is not told.
void create_user(const std::string& name, const std::string& field, const std::string& institution,
                 const std::string& color);

} // namespace state::user::commands
