#pragma once

#include "domain/user.h"

#include <optional>

namespace state::user::queries {

// The local profile; none when there is none yet or it could not be read.
std::optional<domain::UserProfile> current_user();

} // namespace state::user::queries
