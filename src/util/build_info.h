#pragma once

#include <string_view>

// What this build of the program is: the version users see and the commit it was built from.
namespace util::build_info {

// The running version: year, month and day joined by points, then the build number.
inline constexpr std::string_view version = "2026.12.13-2";

// The short commit id the build was made from ("unknown" outside a git checkout).
std::string_view build_sha();

} // namespace util::build_info
