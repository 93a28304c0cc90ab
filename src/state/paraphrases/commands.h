#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes of paraphrases: the user's own rewording of what they read, with an optional folder,
// ordered tags and the ordered annotations it was written from (its sources). Each command
// locks the connection itself, runs in one transaction and reports its own failure.
namespace state::paraphrases::commands {

// Creates a paraphrase with the text as given. Each source takes its index in `sources` as
// its position, so the user's order is kept; an id that names no annotation is skipped (its
// index stays taken), and an id given again is skipped as well, the first keeping its place.
void create_paraphrase(std::string_view text, const std::optional<std::string>& folder_id,
                       const std::vector<std::string>& sources);

// Sets the text, the folder and the sources of a paraphrase (sources as create_paraphrase
// takes them); its creation time stays. An unknown id changes nothing.
void update_paraphrase(std::string_view id, std::string_view text,
                       const std::optional<std::string>& folder_id,
                       const std::vector<std::string>& sources);

// Sets the paraphrase's tags to the cleaned `names`, in that order, all or nothing.
void replace_paraphrase_tags(std::string_view id, const std::vector<std::string>& names);

} // namespace state::paraphrases::commands
