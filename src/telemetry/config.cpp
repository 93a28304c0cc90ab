#include "telemetry/config.h"

#include "util/paths.h"
#include "util/uuid.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>

namespace telemetry::config {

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
    if (const auto enabled = json.find("enabled"); enabled != json.end()) {
        if (!enabled->is_boolean()) {
            return std::nullopt;
        }
        config.enabled = enabled->get<bool>();
    }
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
    json["last_version"] =
        config.last_version ? nlohmann::ordered_json(*config.last_version) : nullptr;
    return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Config load() {
    const auto file = path();
    if (!file) {
        return make_default();
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        return make_default();
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        return make_default();
    }
    if (auto config = parse(content.str())) {
        return *config;
    }
    return make_default();
}

void save(const Config& config) {
    const auto file = path();
    if (!file) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    // Written beside and moved into place, so a crash mid-write cannot leave a damaged file
    // that would reset the user's consent at the next start.
    static std::atomic<unsigned> saves{0};
    auto temporary = *file;
    temporary += ".tmp" + std::to_string(saves.fetch_add(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return;
        }
        out << to_text(config);
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temporary, ec);
            return;
        }
    }
    std::filesystem::rename(temporary, *file, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
    }
}

} // namespace telemetry::config
