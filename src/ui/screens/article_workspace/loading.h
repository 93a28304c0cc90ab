#pragma once

#include "domain/library.h"
#include "pdf/reader.h"
#include "state/annotations/anno_data.h"
#include "state/evidence/table.h"
#include "ui/screens/article_workspace/records.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the reader loads when it opens a paper: the PDF, with its first page drawn, and the
// paper's own highlights and sticky notes. Both run on workers and touch no view.
namespace screens::article_workspace::loading {

using records::WsHighlight;
using records::WsPageAnno;

// Fetches a paper's PDF from Zotero into the library: the stored file's path, or the reason
// it failed as the user reads it. Blocks (web requests).
using FetchPdf = std::function<util::Result<std::filesystem::path>(const std::string& paper_id)>;

// The document as opened, or why it is not shown.
struct LoadedDocument {
    std::optional<pdf::reader::OpenedDocument> opened;
    std::optional<std::string> error;
    // The final component of the file's path (invalid UTF-8 replaced); none without a file.
    std::optional<std::string> file_name;

    // 1 when the load failed.
    uint32_t page_count() const { return opened ? opened->page_count : 1; }
};

LoadedDocument failed_document(std::string error);

// Opens the PDF at `path` (none when the paper has no file) and draws its first page.
LoadedDocument load_document(const std::optional<std::filesystem::path>& path);

// The paper's annotations as the reader draws and lists them.
struct AnnotationBundle {
    std::vector<WsPageAnno> page_annos;
    std::vector<WsHighlight> highlights;
    // Notes about the paper as a whole, newest first.
    std::vector<records::WsNote> notes;
};

// Reads the paper's highlights and sticky notes with their tags and notes, and whether the
// paper sits in a folder kept in two-way sync (its highlights from the PDF are then locked),
// and the paper's own notes.
AnnotationBundle load_annotation_bundle(const std::string& paper_id);

// The bundle made of what load_annotation_bundle reads: highlight cards in row order, one per
// group (texts joined by single spaces unless the highlight was edited; rows with empty texts
// add nothing, but a highlight edited to an empty quote keeps its card so that it can be put
// right), and one drawn annotation per row.
AnnotationBundle make_bundle(const std::vector<::state::annotations::CanvasAnno>& rows,
                             bool sync_link,
                             const std::map<std::string, std::vector<std::string>>& tags,
                             const std::map<std::string, std::string>& notes);

// The open paper's row of its folder's evidence table as the reader loads it.
struct EvidenceRow {
    // The folder's columns, in table order: (id, name).
    std::vector<std::pair<std::string, std::string>> columns;
    // The paper's cell of each column, empty when it has none.
    std::vector<std::string> cells;
};

// The folder whose evidence table holds the paper's row: the folder of the library row, none
// for a row without one or in the hidden folder behind "All folders".
std::optional<std::string> evidence_folder_of(const domain::PaperSummary& paper);

// Makes sure the folder has a table (the starting one when it never saved one) and reads the
// paper's row of it; no columns when it cannot be read.
EvidenceRow load_evidence_row(const std::string& folder_id, const std::string& paper_id);

// The paper's row made of a folder's table.
EvidenceRow evidence_row_of(const ::state::evidence::TableData& table, const std::string& paper_id);

} // namespace screens::article_workspace::loading
