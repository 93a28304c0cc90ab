/*
 * Parses version texts of the form "a.b.c-n" into AppVersion, gives the running program's version
 * from the built-in text, and formats labels with zero-padded fields.
 */
#include "version/version.h"

#include "util/build_info.h"

#include <cstdio>
#include <limits>

namespace version {
namespace {

// Takes an optional leading '+' and then digits only, refusing anything above the uint32 range:
// "+7" gives 7, while "", "-1" and "4294967296" give none.
std::optional<uint32_t> parse_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

} // namespace

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    std::string_view core = text;
    uint32_t build = 0;
    // The first hyphen splits off the build, and all of the rest must be one number, so
    // "1.2.3-4-5" fails; with no hyphen the build is 0.
    if (const size_t hyphen = text.find('-'); hyphen != std::string_view::npos) {
        core = text.substr(0, hyphen);
        const auto number = parse_number(text.substr(hyphen + 1));
        if (!number) {
            return std::nullopt;
        }
        build = *number;
    }

    uint32_t parts[3];
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t point = core.find('.', start);
        // On the last piece `point` is npos, so the length is huge and substr takes the rest.
        const std::string_view piece = core.substr(start, point - start);
        // A fourth piece fails before it is parsed; an empty piece, as in "1..2", fails in
        // parse_number.
        if (count == 3) {
            return std::nullopt;
        }
        const auto number = parse_number(piece);
        if (!number) {
            return std::nullopt;
        }
        parts[count++] = *number;
        if (point == std::string_view::npos) {
            break;
        }
        start = point + 1;
    }
    if (count != 3) {
        return std::nullopt;
    }
    // "24.3.1-17" gives {24, 3, 1, 17}.
    return AppVersion{parts[0], parts[1], parts[2], build};
}

AppVersion running() {
    // The built-in text always parses; a test holds it to that.
    return AppVersion::parse(util::build_info::version).value_or(AppVersion{});
}

std::string version_label(std::string_view text) {
    const auto parsed = AppVersion::parse(text);
    // Text that does not parse is only prefixed: "dev" becomes "vdev".
    if (!parsed) {
        std::string label;
        label.reserve(text.size() + 1);
        label.push_back('v');
        label.append(text);
        return label;
    }
    char buffer[64];
    // Pads to four, two and two digits: "24.3.1-17" becomes "v0024.03.01.17".
    std::snprintf(buffer, sizeof buffer, "v%04u.%02u.%02u.%u", parsed->year, parsed->month,
                  parsed->day, parsed->build);
    return buffer;
}

} // namespace version
