#pragma once

#include "db/connection.h"

#include <string>
#include <string_view>
#include <vector>

namespace state::tags::commands {

// The id of the tag named `name` (trimmed; ASCII case does not matter), created when missing,
// on the caller's connection and inside its transaction. An empty text when the tag could not
// be found or made, which makes the caller's pivot insert fail on its foreign key.
std::string ensure_tag(db::Connection& conn, std::string_view name);

// Removes the named tags (ASCII case does not matter) from the vocabulary and from every
// resource, annotation and paraphrase that carried them, all or nothing.
void delete_tags(const std::vector<std::string>& names);

} // namespace state::tags::commands
