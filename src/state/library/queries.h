#pragma once

#include "db/connection.h"
#include "domain/folder.h"
#include "domain/item_types.h"
#include "domain/library.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
// The same on the caller's connection (held, or inside its transaction); throws db::Error
// when the folder cannot be made.
std::string default_folder_id(db::Connection& conn);

// One folder that feeds a given folder through a live reference.
struct FolderSyncSource {
    std::string folder_id;
    std::string name;
    uint64_t flowed = 0; // memberships marked as flowed through the reference

    bool operator==(const FolderSyncSource&) const = default;
};

// The folders that feed `target_folder_id`, ordered by name byte for byte.
std::vector<FolderSyncSource> list_folder_sync_sources(std::string_view target_folder_id);

// Library rows -------------------------------------------------------------------------------

// The rows of one folder, or of the whole library when no folder is given: one row per
// membership, ordered by the resource's position, then by the membership's position. A
// resource in no folder is not listed. Reads that fail are logged and leave their part empty.
std::vector<domain::PaperSummary> list_papers(std::optional<std::string_view> folder_id);

// How many folders, the hidden one included, hold each of the resources; a resource in none is
// absent. A failed read is logged and answers none for all.
std::unordered_map<std::string, size_t>
membership_counts(const std::vector<std::string>& resource_ids);

// The statements list_papers runs, named, for benchmarks and for reading their plans: a name
// beginning with "folder " is run with the folder id as ?1 when one folder is listed, the
// others when the whole library is.
std::vector<std::pair<std::string, std::string>> list_papers_statements();

// The topic folders whose resources can be attached to `target_folder_id` (or to "All
// folders" when none), in folder-list order, each with its resources in membership order, then
// an "Unfiled" node for resources only in the hidden folder. The target, the folders feeding
// it and the resources already in it are left out.
std::vector<domain::ImportNode> list_import_tree(std::optional<std::string_view> target_folder_id);

// The stored transcript; empty when the resource has none or is unknown.
std::string resource_transcript(std::string_view resource_id);

// The annotated bibliography of a resource in one folder; empty texts where nothing is stored.
struct AnnotatedBibliography {
    std::string summarize;
    std::string assess;
    std::string reflect;

    bool operator==(const AnnotatedBibliography&) const = default;
};

AnnotatedBibliography annotated_bibliography(std::string_view resource_id,
                                             std::string_view folder_id);

} // namespace state::library::queries
