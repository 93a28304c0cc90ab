#pragma once

#include "db/connection.h"
#include "domain/library.h"
#include "state/annotations/anno_data.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads of annotations: the lists across papers, where the page segments of a drawn highlight
// fold back into one entry, and what the reader loads for one paper. Each takes the connection
// for the whole call; a failed read is logged and gives an empty result.
namespace state::annotations::queries {

// An annotation row as the lists read it.
struct ListRow {
    std::string id;
    std::optional<std::string> group_id;
    std::string kind;
    std::optional<std::string> text_norm;
    std::optional<std::string> text;
    int64_t created_at = 0;
    std::optional<std::string> resource_id;
    std::optional<std::string> data;
    std::string source;
    std::optional<int64_t> page;
};

// The top-level annotations (comments are not listed) of the resources filed in the folder,
// or in any folder when none is given; newest first, then by page and id. A resource in no
// folder has none listed.
std::vector<domain::AnnotationSummary> list_annotations(std::optional<std::string_view> folder_id);

// The entries listed under the given ids, in the order of the ids; an id without an entry (an
// unknown one, a later segment's own id) is skipped, and an id given twice counts once.
std::vector<domain::AnnotationSummary> list_annotations_by_ids(const std::vector<std::string>& ids);

// Folds rows (in list order) into one entry per highlight, keyed by the group id or the row's
// own id, with tags, the paper's display title and the has-PDF and locked flags. The segments
// of a group join their texts in page order; an edited group shows its first segment's quote
// alone. Entries keep the place of their first row. Runs on the caller's connection.
std::vector<domain::AnnotationSummary> summarize_annotation_rows(db::Connection& conn,
                                                                 const std::vector<ListRow>& rows);

// A note about a paper as a whole.
struct PaperNote {
    std::string id;
    std::string text; // normalised
    int64_t created_at = 0;

    bool operator==(const PaperNote&) const = default;
};

// The paper's notes, newest first.
std::vector<PaperNote> list_paper_notes(std::string_view resource_id);

// The highlights and sticky notes the reader draws on the paper's pages, oldest first. Rows
// whose data cannot be read, on a negative page, or whose kind and data disagree are left
// out. Highlights mirrored from Zotero are turned to the page's top-left origin, and left out
// when their page is beyond the stored file's pages.
std::vector<CanvasAnno> load_canvas_annos(std::string_view resource_id);

// Annotation id to its tag names in tag order; ids without tags are absent.
std::map<std::string, std::vector<std::string>>
annotation_tags_map(const std::vector<std::string>& ids);

// Highlight id to the text of its comment (the oldest, should there be several); highlights
// without a comment are absent.
std::map<std::string, std::string> annotation_notes_map(const std::vector<std::string>& ids);

} // namespace state::annotations::queries
