/*
 * Decides whether a name clashes with the hidden folder, ignoring ASCII case.
 */
#include "domain/folder.h"

#include "util/text.h"

namespace domain {

bool is_reserved_folder_name(std::string_view name) {
    return util::text::equal_ignoring_ascii_case(name, hidden_folder_id);
}

} // namespace domain
