/*
 * Keeps the telemetry settings in a JSON file in the data folder. load() reads it through parse()
 * and falls back to a fresh default, with a new install id, on any problem; save() writes
 * to_text()'s output atomically. to_text writes every key parse reads, and parse rejects a wrong
 * type on any key instead of skipping it.
 */
#include "telemetry/config.h"

#include "util/fs.h"
#include "util/paths.h"
#include "util/uuid.h"

#include <nlohmann/json.hpp>

namespace telemetry::config {
namespace {

constexpr size_t max_file_bytes = 64 * 1024;

} // namespace

Config make_default() {
    return Config{util::uuid::v7(), true, std::nullopt};
}

std::optional<std::filesystem::path> path() {
    auto dir = util::paths::data_dir();
    if (!dir) {
        return std::nullopt;
    }
    return *dir / "telemetry.json";
}

std::optional<Config> parse(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value instead of throwing, so bad
    // input ends as none.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    Config config;
    const auto id = json.find("install_id");
    if (id == json.end() || !id->is_string()) {
        return std::nullopt;
    }
    config.install_id = id->get<std::string>();
    // A missing "enabled" keeps the default true; a present but non-boolean value rejects the
    // whole file.
    if (const auto enabled = json.find("enabled"); enabled != json.end()) {
        if (!enabled->is_boolean()) {
            return std::nullopt;
        }
        config.enabled = enabled->get<bool>();
    }
    // Absent and null both leave last_version empty, which matches the null that to_text writes
    // for none.
    if (const auto last = json.find("last_version"); last != json.end() && !last->is_null()) {
        if (!last->is_string()) {
            return std::nullopt;
        }
        config.last_version = last->get<std::string>();
    }
    return config;
}

std::string to_text(const Config& config) {
    nlohmann::ordered_json json;
    json["install_id"] = config.install_id;
    json["enabled"] = config.enabled;
    // Written as null when absent, so the key is always present and keeps its fixed place.
    json["last_version"] =
        config.last_version ? nlohmann::ordered_json(*config.last_version) : nullptr;
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Config load() {
    const auto file = path();
    if (!file) {
        return make_default();
    }
    // A few hundred bytes when this program wrote it; anything past the cap is not ours.
    auto text = util::fs::read_file(*file, max_file_bytes);
    if (text) {
        if (auto config = parse(*text)) {
            return *config;
        }
    }
    return make_default();
}

void save(const Config& config) {
    const auto file = path();
    if (!file) {
        return;
    }
    std::error_code ec;
    // The error code keeps a failure here from throwing; the write below runs regardless.
    std::filesystem::create_directories(file->parent_path(), ec);
    // Written beside and moved into place, so a crash mid-write cannot leave a damaged file
    // that would reset the user's consent at the next start.
    util::fs::write_atomic(*file, to_text(config));
}

} // namespace telemetry::config
