#pragma once

#include "pdf/reader.h"
#include "state/annotations/anno_data.h"
#include "ui/screens/article_workspace/records.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the reader loads when it opens a paper: the PDF, with its first page drawn, and the
// paper's own highlights and sticky notes. Both run on workers and touch no view.
namespace screens::article_workspace::loading {

using records::WsHighlight;
using records::WsPageAnno;

// Fetches a paper's PDF from Zotero into the library: the stored file's path, or the reason
// it failed as the user reads it. Blocks (web requests).
using FetchPdf =
    std::function<std::variant<std::filesystem::path, std::string>(const std::string& paper_id)>;

// The document as opened, or why it is not shown.
struct LoadedDocument {
    std::optional<pdf::reader::OpenedDocument> opened;
    std::optional<std::string> error;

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
};

// Reads the paper's highlights and sticky notes with their tags and notes, and whether the
// paper sits in a folder kept in two-way sync (its highlights from the PDF are then locked).
AnnotationBundle load_annotation_bundle(const std::string& paper_id);

// The bundle made of what load_annotation_bundle reads: highlight cards in row order, one per
// group (texts joined by single spaces unless the highlight was edited, empty texts skipped),
// and one drawn annotation per row.
AnnotationBundle make_bundle(const std::vector<::state::annotations::CanvasAnno>& rows,
                             bool sync_link,
                             const std::map<std::string, std::vector<std::string>>& tags,
                             const std::map<std::string, std::string>& notes);

} // namespace screens::article_workspace::loading
