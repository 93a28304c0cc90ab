#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util::paths {

// The user's home folder, from $HOME; none when it is unset or empty. Deliberately no
// password-database fallback: a process without a home must not write into some other folder.
std::optional<std::filesystem::path> home_dir();

// The per-user application data folder joined with "TavrelResearch"
// (~/.local/share/TavrelResearch here, ~/Library/Application Support/TavrelResearch on macOS);
// none when the home folder cannot be determined.
std::optional<std::filesystem::path> data_dir();

// The last component of a stored path as text (invalid UTF-8 replaced), trailing slashes
// ignored; empty when there is none ("/", "", a last component "." or "..").
std::string file_name_text(std::string_view path);

} // namespace util::paths
