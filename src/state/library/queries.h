#pragma once

#include "domain/folder.h"
#include "domain/item_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace state::library::queries {

// All nine item types in menu order (a fresh list; no database access).
std::vector<domain::item_types::ItemType> list_item_types();

// Every folder but the hidden one, in folder-list order.
std::vector<domain::FolderSummary> list_folders();

// The folder's description: an empty text when it has none; none for an unknown folder or
// when it cannot be read.
std::optional<std::string> folder_detail(std::string_view folder_id);

// The hidden folder's id, creating the folder again when it is missing; none when that fails.
std::optional<std::string> default_folder_id();

// One folder that feeds a given folder through a live reference.
struct FolderSyncSource {
    std::string folder_id;
    std::string name;
    uint64_t flowed = 0; // memberships marked as flowed through the reference

    bool operator==(const FolderSyncSource&) const = default;
};

// The folders that feed `target_folder_id`, ordered by name byte for byte.
std::vector<FolderSyncSource> list_folder_sync_sources(std::string_view target_folder_id);

} // namespace state::library::queries
