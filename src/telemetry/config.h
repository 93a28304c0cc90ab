#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// telemetry.json: the install id and the user's consent.
namespace telemetry::config {

struct Config {
    std::string install_id;
    bool enabled = true;
    std::optional<std::string> last_version;

    bool operator==(const Config&) const = default;
};

// A new install id, consent on, no last version.
Config make_default();

// telemetry.json in the data folder; none when the home folder cannot be determined.
std::optional<std::filesystem::path> path();

// The stored configuration, or the default when the file is missing, unreadable, not JSON,
// lacks "install_id" or has a key of the wrong type. Never writes.
Config load();
// Writes the configuration; failures are ignored.
void save(const Config& config);

// The file's content for a configuration, and back.
std::string to_text(const Config& config);
std::optional<Config> parse(std::string_view text);

} // namespace telemetry::config
