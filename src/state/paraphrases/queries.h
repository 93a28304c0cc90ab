#pragma once

#include "domain/library.h"

#include <optional>
#include <string_view>
#include <vector>

// Reads of paraphrases. A failed read is logged and gives an empty result.
namespace state::paraphrases::queries {

// The folder's paraphrases, or every paraphrase (those without a folder too) when none is
// given; newest first.
std::vector<domain::ParaphraseSummary> list_paraphrases(std::optional<std::string_view> folder_id);

// The paraphrase's sources as the annotation lists show them, in the order they were picked;
// a source that is no longer listed on its own (a later segment's own id) is left out.
std::vector<domain::AnnotationSummary> list_paraphrase_sources(std::string_view paraphrase_id);

// The paraphrases that cite the annotation (by the id it is listed under), newest first.
std::vector<domain::ParaphraseSnippet>
list_paraphrases_using_annotation(std::string_view annotation_id);

} // namespace state::paraphrases::queries
