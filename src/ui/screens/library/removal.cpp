/*
 * Turns a selection of library rows into a removal plan, the texts for its confirmation, and the
 * store calls that carry it out. plan() sorts each resource into detach, keep or delete, using how
 * many rows were picked and how many folders hold it. copy_of() builds the dialog texts from that
 * plan, and carry_out() runs the store commands. confirm_and_remove() chains them: it queries
 * memberships, plans, and opens one of two dialogs. Only on confirmation does it call carry_out
 * and then the caller's callback with every selected row's key.
 */
#include "ui/screens/library/removal.h"

#include "state/library/commands.h"
#include "state/library/queries.h"
#include "ui/components/labels.h"

#include <memory>
#include <set>
#include <utility>

namespace screens::library::removal {

namespace dc = components::delete_confirm_dialog;
using components::text_of;

Plan plan(const std::vector<domain::PaperSummary>& rows, RemovalScope scope,
          const std::unordered_map<std::string, std::size_t>& memberships, bool single) {
    Plan out;
    out.scope = scope;
    out.count = rows.size();
    // How many selected rows name each resource: a resource picked through two folders counts 2.
    std::unordered_map<std::string, std::size_t> asked;
    for (const auto& row : rows) {
        ++asked[row.id];
        out.bibliographies += row.has_bibliography ? 1U : 0U;
    }
    // Whether a row seen only through "All folders" is among a resource's rows.
    std::set<std::string> from_library;
    for (const auto& row : rows) {
        if (!row.folder_name) {
            from_library.insert(row.id);
        }
    }
    std::set<std::string> seen;
    for (const auto& row : rows) {
        const auto held = memberships.find(row.id);
        // A resource the counts do not name is treated as held only by its selected rows, so it is
        // always last. Example: held by 3 folders with 2 of its rows selected, 2 >= 3 is false, so
        // both rows are only detached.
        const std::size_t total = held != memberships.end() ? held->second : asked[row.id];
        const bool last = asked[row.id] >= total;
        // All rows of one resource share `last`, so a deleted resource has none of its rows
        // detached and enters delete_ids once.
        if (last && from_library.contains(row.id)) {
            if (seen.insert(row.id).second) {
                out.delete_ids.push_back(row.id);
            }
            continue;
        }
        // Out of every folder but not seen through the library: kept once, and each of its rows is
        // still detached.
        if (last && seen.insert(row.id).second) {
            out.keep_ids.push_back(row.id);
        }
        out.detach.push_back(row_key(row));
    }
    // Only a lone row opened from its own menu gets the folder name and bibliography flag; a
    // one-row selection with `single` false gets the generic copy.
    if (single && rows.size() == 1) {
        out.folder_name = rows.front().folder_name;
        out.single_with_bibliography = rows.front().has_bibliography;
    }
    return out;
}

dc::Copy copy_of(const Plan& plan) {
    const auto n = static_cast<unsigned>(plan.count);
    const auto k = static_cast<unsigned>(plan.bibliographies);
    dc::Copy copy;
    if (plan.single_with_bibliography) {
        // Which bibliography goes: the one written in this folder, or in the library.
        const bool library = plan.scope == RemovalScope::Library;
        copy.title = library ? "Remove from library" : "Remove from folder";
        const QString where =
            library ? QString("the library")
                    : QString("the folder \"%1\"").arg(text_of(plan.folder_name.value_or("")));
        copy.body = "Removing this paper from " + where +
                    " deletes its annotated bibliography written here (Summarize, Assess and "
                    "Reflect). The paper itself, its annotations and its tags are not touched.";
        copy.confirm_label = copy.title;
    } else if (plan.scope == RemovalScope::TheirFolders) {
        copy = dc::remove_copy(n, "resource", false, k);
        copy.title = "Remove from folders";
        // The generic copy speaks of "this folder"; for rows spread across folders, that sentence
        // end is rewritten.
        copy.body.replace(" from this folder.", " from their folders.");
    } else {
        copy = dc::remove_copy(n, "resource", plan.scope == RemovalScope::Library, k);
    }
    const auto deletes = static_cast<unsigned>(plan.delete_ids.size());
    if (deletes > 0) {
        if (plan.single_with_bibliography) {
            // The paper goes after all: its annotations and tags with it.
            copy.body = copy.body.left(copy.body.indexOf(" The paper itself"));
        }
        // Example: 4 rows with 2 deletions appends " 2 of them are in no other folder and will be
        // deleted…".
        if (n == 1) {
            copy.body += " It is in no other folder, so it will be deleted from the library with "
                         "its annotations.";
        } else if (deletes == 1) {
            copy.body += " One of them is in no other folder and will be deleted from the library "
                         "with its annotations.";
        } else {
            copy.body += QString(" %1 of them are in no other folder and will be deleted from the "
                                 "library with their annotations.")
                             .arg(deletes);
        }
    }
    return copy;
}

void carry_out(const Plan& plan, bool remove_files) {
    if (!plan.keep_ids.empty()) {
        // Filed first, so that the resource is never in no folder at all.
        if (const auto hidden = state::library::queries::default_folder_id()) {
            // With no default folder, kept resources are detached without being filed anywhere
            // first.
            state::library::commands::attach_resources(plan.keep_ids, *hidden);
        }
    }
    for (const auto& key : plan.detach) {
        state::library::commands::detach_resource(key.resource_id, key.folder_id);
    }
    // Deletion runs last, after every membership change; remove_files comes from the dialog's
    // shared flag.
    if (!plan.delete_ids.empty()) {
        state::library::commands::delete_resources(plan.delete_ids, remove_files);
    }
}

void confirm_and_remove(QWidget* window, const std::vector<domain::PaperSummary>& rows,
                        RemovalScope scope, bool single,
                        std::function<void(const std::vector<RowKey>&)> removed,
                        std::function<void()> ended) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) {
        ids.push_back(row.id);
    }
    const Plan planned = plan(rows, scope, state::library::queries::membership_counts(ids), single);
    const dc::Copy copy = copy_of(planned);
    // Keys cover every selected row, including rows of deleted resources, so the table drops them
    // all.
    std::vector<RowKey> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) {
        keys.push_back(row_key(row));
    }
    // The shared flag exists only when something is deleted. The confirm dialog gets it, and the
    // callback reads it at confirm time, so with no deletions remove_files is always false.
    const auto storage = planned.delete_ids.empty() ? nullptr : std::make_shared<bool>(false);
    // Plan and keys are captured by value, so the callback can run after this call has returned.
    auto on_confirm = [planned, keys, storage, removed = std::move(removed)](QWidget*) {
        carry_out(planned, storage && *storage);
        if (removed) {
            removed(keys);
        }
    };
    // A lone bibliography row with nothing deleted gets the bibliography warning, which takes no
    // storage flag.
    if (planned.single_with_bibliography && planned.delete_ids.empty()) {
        dc::open_bibliography_warning_dialog(window, copy.title, copy.body, copy.confirm_label,
                                             std::move(on_confirm), std::move(ended));
        return;
    }
    dc::open_confirm_dialog(window, copy.title, copy.body, copy.confirm_label, true, storage,
                            std::move(on_confirm), std::move(ended));
}

} // namespace screens::library::removal
