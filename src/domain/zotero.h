#pragma once

#include <string_view>

namespace domain::zotero {

// The highlight colour name for one of Zotero's annotation colours ("#5fb236" in any letter
// case gives "green"); every other text gives "yellow".
std::string_view color_code(std::string_view hex);

} // namespace domain::zotero
