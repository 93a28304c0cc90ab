/*
 * Holds the Sync tab's logic, which is kept apart from its widgets: it turns the search text into
 * a query, prunes the library's import tree to matching resources, and derives each resource's
 * chosen flag and each folder's checkbox from the ImportState sets `synced`, `picked` and
 * `excluded`. The row handlers flip those sets (and `expanded`), and `folder_check_state` is
 * always fed the output of `folder_child_selection`. `import_selected` reads the final sets and
 * writes them to the library through its commands. It compares sync sources taken before and
 * after, so that a new live reference counts as a change.
 */
#include "ui/components/add_resource_dialog/import.h"

#include "state/library/commands.h"
#include "state/library/queries.h"
#include "util/text.h"

#include <algorithm>
#include <set>

namespace components::add_resource_dialog {

namespace commands = state::library::commands;
namespace queries = state::library::queries;

// Example: "  Foo Bar " becomes "foo bar", and text made only of spaces becomes "".
// `prune_import_tree` lower-cases only the titles and file names, so its query must already be
// lower-cased, as this function makes it.
std::string import_query(std::string_view search) {
    return util::text::to_lower(util::text::trim(search));
}

std::optional<domain::ImportNode> prune_import_tree(std::string_view query,
                                                    const domain::ImportNode& node) {
    // A resource is a leaf that is kept whole when either its title or its file name contains the
    // query, as `find` never returns npos for an empty query, so "" keeps every resource.
    if (const auto* resource = std::get_if<domain::ImportNode::Resource>(&node.node)) {
        const bool by_title =
            resource->title &&
            util::text::to_lower(*resource->title).find(query) != std::string::npos;
        const bool by_file =
            util::text::to_lower(resource->file_name).find(query) != std::string::npos;
        if (by_title || by_file) {
            return node;
        }
        return std::nullopt;
    }
    // Any node that is not a Resource is taken to be a Folder, and only its id and name are
    // copied; its children are rebuilt from the survivors of the recursion, so nested folders are
    // pruned at every depth.
    const auto& folder = std::get<domain::ImportNode::Folder>(node.node);
    domain::ImportNode::Folder kept{folder.id, folder.name, {}};
    for (const domain::ImportNode& child : folder.children) {
        if (auto pruned = prune_import_tree(query, child)) {
            kept.children.push_back(std::move(*pruned));
        }
    }
    // A folder whose name matches but whose subtree has no matching resource is still dropped.
    if (kept.children.empty()) {
        return std::nullopt;
    }
    return domain::ImportNode{std::move(kept)};
}

// Only direct resource children are listed, in child order, and subfolders are skipped, so the
// i-th entry is the i-th resource child. The view indexes `selection` by that order.
std::vector<std::pair<std::string, bool>>
folder_child_selection(const domain::ImportNode::Folder& folder, const ImportState& import) {
    const bool synced = import.synced.contains(folder.id);
    std::vector<std::pair<std::string, bool>> selection;
    for (const domain::ImportNode& child : folder.children) {
        const auto* resource = std::get_if<domain::ImportNode::Resource>(&child.node);
        if (resource == nullptr) {
            continue;
        }
        const bool picked = import.picked.contains(resource->id);
        // Under a synced folder, being picked overrides being excluded. Example: synced, excluded
        // {a}, picked {} gives a=false and b=true; with a also picked, a=true. Unsynced: only
        // picked ids are chosen.
        const bool chosen = synced ? (!import.excluded.contains(resource->id) || picked) : picked;
        selection.emplace_back(resource->id, chosen);
    }
    return selection;
}

CheckState folder_check_state(const std::vector<std::pair<std::string, bool>>& selection) {
    const auto chosen = std::count_if(selection.begin(), selection.end(),
                                      [](const auto& entry) { return entry.second; });
    // The `!empty()` guard keeps a folder with no resources Unchecked, since 0 == 0 would
    // otherwise read as Checked; 2 of 3 chosen gives Partial.
    if (!selection.empty() && static_cast<size_t>(chosen) == selection.size()) {
        return CheckState::Checked;
    }
    return chosen > 0 ? CheckState::Partial : CheckState::Unchecked;
}

namespace {

void flip(std::set<std::string>& set, const std::string& id) {
    // `erase` returns how many were removed, so an absent id (0) is inserted and a present one is
    // only removed.
    if (!set.erase(id)) {
        set.insert(id);
    }
}

} // namespace

void toggle_expanded(ImportState& import, const std::string& folder_id) {
    flip(import.expanded, folder_id);
}

void toggle_synced(ImportState& import, const std::string& folder_id) {
    flip(import.synced, folder_id);
}

void set_resource_chosen(ImportState& import, const std::string& resource_id, bool chosen) {
    // The id is always moved out of one set and into the other, so `picked` and `excluded` never
    // both hold it after this call.
    if (chosen) {
        import.excluded.erase(resource_id);
        import.picked.insert(resource_id);
    } else {
        import.excluded.insert(resource_id);
        import.picked.erase(resource_id);
    }
}

void toggle_folder_check(ImportState& import, const domain::ImportNode::Folder& folder) {
    const auto selection = folder_child_selection(folder, import);
    // Checked turns every listed resource off, while Partial or Unchecked turns them all on. Under
    // a search the caller passes the pruned folder, so only the visible resources change.
    const bool all = folder_check_state(selection) == CheckState::Checked;
    for (const auto& [id, chosen] : selection) {
        set_resource_chosen(import, id, !all);
    }
}

bool import_selected(const AddResourceState& state) {
    // Without a target folder or import state there is nothing to write, and false is returned.
    if (!state.folder_id || !state.import) {
        return false;
    }
    const std::string& target = *state.folder_id;
    const std::vector<std::string> picked(state.import->picked.begin(), state.import->picked.end());
    const std::vector<std::string> excluded(state.import->excluded.begin(),
                                            state.import->excluded.end());
    // The sources that already feed the target are taken before any command runs, so they can tell
    // new references from old ones, both here and after the loop.
    std::set<std::string> feeding;
    for (const auto& source : queries::list_folder_sync_sources(target)) {
        feeding.insert(source.folder_id);
    }
    size_t changed = commands::attach_resources(picked, target);
    bool referenced = false;
    // Synced folders that already feed the target are skipped, so importing again does not
    // reference them twice. Every reference gets the whole excluded list, not only the ids under
    // that folder.
    for (const std::string& folder : state.import->synced) {
        if (feeding.contains(folder)) {
            continue;
        }
        changed += commands::reference_folder(folder, target, excluded);
        referenced = true;
    }
    if (referenced) {
        // A live reference made from a folder that holds nothing yet is a change all the
        // same: its resources arrive later.
        for (const auto& source : queries::list_folder_sync_sources(target)) {
            // A source that was not there before the commands marks a change even when `changed`
            // stayed 0.
            if (!feeding.contains(source.folder_id)) {
                return true;
            }
        }
    }
    return changed > 0;
}

} // namespace components::add_resource_dialog
