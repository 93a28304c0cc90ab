#pragma once

#include "domain/library.h"
#include "ui/components/add_resource_dialog/state.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The Sync tab's rules: which rows the library tree shows for a search, which resources count
// as chosen, and the import that "Import" runs.
namespace components::add_resource_dialog {

// The search as matched: trimmed and lower-cased.
std::string import_query(std::string_view search);

// The node as a search keeps it: a folder with only the resources whose title (or, failing
// that, file name) contains `query`, none when no resource is left; the folder's own name is
// not matched.
std::optional<domain::ImportNode> prune_import_tree(std::string_view query,
                                                    const domain::ImportNode& node);

// Whether each resource child of `folder` counts as chosen: under a synced folder unless it
// was left out (and not picked again), under any other folder when it is picked.
std::vector<std::pair<std::string, bool>>
folder_child_selection(const domain::ImportNode::Folder& folder, const ImportState& import);

enum class CheckState : uint8_t { Unchecked, Partial, Checked };
CheckState folder_check_state(const std::vector<std::pair<std::string, bool>>& selection);

// The Sync tab's row handlers.
void toggle_expanded(ImportState& import, const std::string& folder_id);
void toggle_synced(ImportState& import, const std::string& folder_id);
// Chooses or leaves out one resource (`chosen` is what it becomes).
void set_resource_chosen(ImportState& import, const std::string& resource_id, bool chosen);
// The folder's checkbox: all its resources chosen, or, when all were, none.
void toggle_folder_check(ImportState& import, const domain::ImportNode::Folder& folder);

// "Import": attaches the picked resources to the target folder and makes each newly synced
// folder a live source of it. True when anything changed: a membership written or a live
// reference made, even one that brought no resource yet.
bool import_selected(const AddResourceState& state);

} // namespace components::add_resource_dialog
