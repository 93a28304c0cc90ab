#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Masks what could identify the user in a text telemetry sends, and groups events that say
// the same thing.
namespace telemetry::redact {

// The text with the home folder as "~", the user's `name` (when given and not blank) as a
// stand-alone word as "<name>", web links as "<url>" and e-mail-like words as "<email>",
// then cut to `limit` characters (the last one being "…").
std::string redact(std::string_view text, std::optional<std::string_view> name, size_t limit);

// 16 lower-case hexadecimal digits: the start of the SHA-256 of kind|code|location|message.
std::string fingerprint(std::string_view kind, std::string_view code, std::string_view location,
                        std::optional<std::string_view> message);

// The operating system's version ("12" on Debian 12, "14.5" on macOS 14.5), or the system's
// name when it cannot be read; worked out once per process.
const std::string& os_version();

// The VERSION_ID of an os-release file's text, unquoted; empty when there is none.
std::string version_from_os_release(std::string_view text);

} // namespace telemetry::redact
