#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Release numbers: year, month and day joined by points, then a build number after a hyphen
// ("2026.12.13-2").
namespace version {

struct AppVersion {
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    uint32_t build = 0;

    // The version a text names, or none when it breaks the format. The text is taken exactly
    // as given: no trimming, no leading "v", no other clean-up. Each number is ASCII digits
    // with an optional single "+", at most 4,294,967,295; a missing build counts as 0.
    static std::optional<AppVersion> parse(std::string_view text);

    // Field by field, as numbers, in the order year, month, day, build.
    friend auto operator<=>(const AppVersion&, const AppVersion&) = default;
};

// The version this program is.
AppVersion running();

// How a version text is shown: "v2026.12.13.2" (year at least 4 digits, month and day at
// least 2, build as it is) for a text that parses, else "v" and the text unchanged.
std::string version_label(std::string_view text);

} // namespace version
