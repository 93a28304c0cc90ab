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

// The three kinds of owner that carry tags, each with its own pivot table.
enum class TagOwner { Resource, Annotation, Paraphrase };

// Sets the owner's tags to `cleaned` (names already cleaned), in that order, on the caller's
// locked connection and in one transaction of its own, all or nothing: tags made for a save
// that fails go with it. A failure is reported under `context` ("Couldn't save the tags.").
// True when the list was saved.
bool replace_tags(db::Connection& conn, TagOwner owner, std::string_view owner_id,
                  const std::vector<std::string>& cleaned, std::string_view context);

// Removes the named tags (ASCII case does not matter) from the vocabulary and from every
// resource, annotation and paraphrase that carried them, all or nothing.
void delete_tags(const std::vector<std::string>& names);

} // namespace state::tags::commands
