#pragma once

#include "domain/library.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/screens/library/table_state.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class QWidget;

// Taking rows out of the library table: a row is a resource seen through one folder, so removing
// it takes the resource out of that folder. A resource left in no folder at all would vanish
// from every list while staying stored, so that never happens: one removed from the library
// itself (its last row is seen only through "All folders") is deleted, after a confirmation that
// says so, and one taken out of its last folder stays in the library under "All folders".
namespace screens::library::removal {

struct Plan {
    RemovalScope scope = RemovalScope::ThisFolder;
    // Every row asked for.
    std::size_t count = 0;
    // Memberships to delete, in row order.
    std::vector<RowKey> detach;
    // Resources removed from the library itself: deleted with their annotations.
    std::vector<std::string> delete_ids;
    // Resources taken out of their last folder: kept under "All folders".
    std::vector<std::string> keep_ids;
    // Rows that carry an annotated bibliography, which goes with them.
    std::size_t bibliographies = 0;
    // A single row: the folder it is seen through, for the bibliography warning.
    std::optional<std::string> folder_name;
    bool single_with_bibliography = false;
};

// The plan for `rows` given how many folders hold each resource in the store; a resource the
// counts do not name counts as held by the rows alone.
Plan plan(const std::vector<domain::PaperSummary>& rows, RemovalScope scope,
          const std::unordered_map<std::string, std::size_t>& memberships, bool single);

// The texts of the confirmation for a plan.
components::delete_confirm_dialog::Copy copy_of(const Plan& plan);

// Deletes the memberships and resources of a plan in the store.
void carry_out(const Plan& plan, bool remove_files);

// Asks, then removes: `rows` are the rows to remove, `single` when they come from one row's own
// menu. `removed` runs after the store calls with the keys the table should drop; `ended` runs
// when the dialog ends either way.
void confirm_and_remove(QWidget* window, const std::vector<domain::PaperSummary>& rows,
                        RemovalScope scope, bool single,
                        std::function<void(const std::vector<RowKey>&)> removed,
                        std::function<void()> ended);

} // namespace screens::library::removal
