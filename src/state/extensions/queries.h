#pragma once

#include "state/extensions/extensions.h"

#include <string_view>

namespace state::extensions::queries {

// The stored record of an extension; the default record (not installed, no settings) when
// none is stored or it cannot be read.
ExtensionRecord record(std::string_view id);

} // namespace state::extensions::queries
