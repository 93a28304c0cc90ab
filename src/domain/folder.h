#pragma once

#include <string>
#include <string_view>

namespace domain {

// The hidden folder that takes resources added under "All folders"; its id and name are both
// this text. It is never listed and no user folder may be named after it.
inline constexpr std::string_view hidden_folder_id = "__DEFAULT__";

// One folder as lists and pickers show it.
struct FolderSummary {
    std::string id;
    std::string name;

    bool operator==(const FolderSummary&) const = default;
};

// True for the hidden folder's name in any ASCII letter case. Callers trim first: the name
// with blanks around it is not reserved.
bool is_reserved_folder_name(std::string_view name);

} // namespace domain
