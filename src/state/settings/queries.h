#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace state::settings::queries {

// One line of the stored-files list: a file a resource uses, or one no resource uses
// (an orphan, id "orphan:" + name).
struct StoreFileEntry {
    std::string id;
    std::string name;
    std::optional<std::string> resource_id;
    std::optional<std::string> title;
    std::string icon;
    bool in_folder = false;

    bool operator==(const StoreFileEntry&) const = default;
};

// Where stored files go: the "resources_root" setting, or "TavrelResearch" in the home
// folder. Never fails, never creates the folder; must not be called with the connection held.
std::filesystem::path resources_root();

// True when the folder exists or can be created and a file can be written in it.
bool check_access(const std::filesystem::path& folder);

// Every stored file the library knows, then every other regular file lying in the resources
// folder, sorted by lower-cased name.
std::vector<StoreFileEntry> list_store_files();

} // namespace state::settings::queries
