/*
 * Loads what the reader shows for one paper: the opened PDF with a sanitised file name, the
 * annotations folded into drawn page annotations and highlight cards, and the paper's row of its
 * folder's evidence table. load_annotation_bundle reads the rows, the sync-link flag, and the tag
 * and note maps for the highlight ids. It then hands them to make_bundle, which does the folding
 * without touching the database. The evidence path ensures the folder's table exists before
 * loading it, then picks the paper's cell for each column.
 */
#include "ui/screens/article_workspace/loading.h"

#include "db/db.h"
#include "domain/folder.h"
#include "state/annotations/queries.h"
#include "state/evidence/commands.h"
#include "state/evidence/queries.h"
#include "state/zotero/queries.h"
#include "util/text.h"

#include <utility>

namespace screens::article_workspace::loading {

using ::state::annotations::CanvasAnno;

LoadedDocument failed_document(std::string error) {
    return LoadedDocument{std::nullopt, std::move(error)};
}

LoadedDocument load_document(const std::optional<std::filesystem::path>& path) {
    auto opened = pdf::reader::open_for_reading(path);
    if (!opened) {
        return failed_document(opened.error());
    }
    // A successful open has no error. The file name stays empty when no path was given.
    LoadedDocument loaded{std::move(opened).value(), std::nullopt, std::nullopt};
    if (path) {
        loaded.file_name = util::text::sanitize_utf8(path->filename().string());
    }
    return loaded;
}

AnnotationBundle make_bundle(const std::vector<CanvasAnno>& rows, bool sync_link,
                             const std::map<std::string, std::vector<std::string>>& tags,
                             const std::map<std::string, std::string>& notes) {
    AnnotationBundle bundle;
    std::map<std::string, size_t> card_of; // highlight id to its place in the list
    for (const CanvasAnno& row : rows) {
        const bool from_pdf = row.source == "pdf";
        // Rows that came from the PDF are locked only while the paper has a sync link.
        const bool locked = from_pdf && sync_link;
        if (const auto* highlight = std::get_if<CanvasAnno::Highlight>(&row.body)) {
            bundle.page_annos.push_back(WsPageAnno{
                row.id,
                WsPageAnno::Highlight{records::color_from(highlight->color), highlight->rects},
                row.page, locked, from_pdf});
            // A quote the user emptied is still a highlight on the page, with its tags and its
            // way back to the original: it keeps its card.
            if (highlight->text.empty() && !(highlight->edited && !card_of.contains(row.id))) {
                // The row's drawn annotation was already added above. An empty text is skipped
                // unless it is the first row of an edited highlight, which then opens a card with
                // an empty quote. An unedited highlight whose first row is empty gets its card,
                // and its first page, from its first row with text.
                continue;
            }
            // Rows sharing a highlight id merge into one card. Their texts join with single spaces
            // unless the card was made from an edited row, and last_page moves to each row's page.
            // For example, "foo" on page 2 and "bar" on page 3 give "foo bar" on pages 2-3.
            if (const auto found = card_of.find(row.id); found != card_of.end()) {
                WsHighlight& card = bundle.highlights[found->second];
                if (!card.edited && !highlight->text.empty()) {
                    card.text += card.text.empty() ? "" : " ";
                    card.text += highlight->text;
                }
                card.last_page = row.page;
                continue;
            }
            // The index is recorded before emplace_back, so it equals the card's position in
            // highlights.
            card_of.emplace(row.id, bundle.highlights.size());
            WsHighlight& card = bundle.highlights.emplace_back();
            card.id = row.id;
            card.text = highlight->text;
            card.color = records::color_from(highlight->color);
            card.first_page = row.page;
            card.last_page = row.page;
            card.edited = highlight->edited;
            card.locked = locked;
        } else {
            const auto& sticky = std::get<CanvasAnno::Sticky>(row.body);
            bundle.page_annos.push_back(
                WsPageAnno{row.id, WsPageAnno::Sticky{sticky.x, sticky.y, sticky.text}, row.page,
                           locked, from_pdf});
        }
    }
    // Tags and notes are attached by highlight id once all rows are folded. Cards with no entry
    // keep their defaults.
    for (WsHighlight& card : bundle.highlights) {
        if (const auto found = tags.find(card.id); found != tags.end()) {
            card.tags = found->second;
        }
        if (const auto found = notes.find(card.id); found != notes.end()) {
            card.note = found->second;
        }
    }
    return bundle;
}

AnnotationBundle load_annotation_bundle(const std::string& paper_id) {
    const std::vector<CanvasAnno> rows = ::state::annotations::queries::load_canvas_annos(paper_id);
    bool sync_link = false;
    {
        // The connection lock returned here lives only for this block.
        const auto conn = db::lock();
        sync_link = ::state::zotero::queries::paper_has_sync_link(*conn, paper_id);
    }
    std::vector<std::string> ids;
    for (const CanvasAnno& row : rows) {
        // A highlight's id is added once per run of adjacent rows; only adjacent repeats are
        // dropped.
        if (std::holds_alternative<CanvasAnno::Highlight>(row.body) &&
            (ids.empty() || ids.back() != row.id)) {
            ids.push_back(row.id);
        }
    }
    AnnotationBundle bundle =
        make_bundle(rows, sync_link, ::state::annotations::queries::annotation_tags_map(ids),
                    ::state::annotations::queries::annotation_notes_map(ids));
    for (auto& note : ::state::annotations::queries::list_paper_notes(paper_id)) {
        bundle.notes.push_back({std::move(note.id), std::move(note.text), note.created_at});
    }
    return bundle;
}

std::optional<std::string> evidence_folder_of(const domain::PaperSummary& paper) {
    // A missing folder, an empty folder id and the hidden folder all yield no evidence table.
    if (!paper.folder_id || paper.folder_id->empty() ||
        std::string_view(*paper.folder_id) == domain::hidden_folder_id) {
        return std::nullopt;
    }
    return std::string(*paper.folder_id);
}

EvidenceRow evidence_row_of(const ::state::evidence::TableData& table,
                            const std::string& paper_id) {
    EvidenceRow row;
    for (const auto& column : table.columns) {
        row.columns.emplace_back(column.id, column.name);
        std::string content;
        for (const auto& cell : table.cells) {
            // For each column, the first matching cell wins, and a column with no match gets an
            // empty string. This keeps cells parallel to columns.
            if (cell.paper_id == paper_id && cell.column_id == column.id) {
                content = cell.content;
                break;
            }
        }
        row.cells.push_back(std::move(content));
    }
    return row;
}

EvidenceRow load_evidence_row(const std::string& folder_id, const std::string& paper_id) {
    ::state::evidence::commands::ensure_table(folder_id);
    // ensure_table runs first, so a folder that never saved a table still has one to load.
    const auto loaded = ::state::evidence::queries::load_table(folder_id);
    // A failed load and a load with no table both give a row with no columns and no cells.
    if (!loaded || !loaded.value()) {
        return {};
    }
    return evidence_row_of(*loaded.value(), paper_id);
}

} // namespace screens::article_workspace::loading
