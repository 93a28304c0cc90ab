#include "ui/screens/article_workspace/loading.h"

#include "db/db.h"
#include "state/annotations/queries.h"
#include "state/zotero/queries.h"

#include <utility>

namespace screens::article_workspace::loading {

using ::state::annotations::CanvasAnno;

LoadedDocument failed_document(std::string error) {
    return LoadedDocument{std::nullopt, std::move(error)};
}

LoadedDocument load_document(const std::optional<std::filesystem::path>& path) {
    auto opened = pdf::reader::open_for_reading(path);
    if (auto* error = std::get_if<std::string>(&opened)) {
        return failed_document(std::move(*error));
    }
    return LoadedDocument{std::move(std::get<pdf::reader::OpenedDocument>(opened)), std::nullopt};
}

AnnotationBundle make_bundle(const std::vector<CanvasAnno>& rows, bool sync_link,
                             const std::map<std::string, std::vector<std::string>>& tags,
                             const std::map<std::string, std::string>& notes) {
    AnnotationBundle bundle;
    std::map<std::string, size_t> card_of; // highlight id to its place in the list
    for (const CanvasAnno& row : rows) {
        const bool locked = row.source == "pdf" && sync_link;
        if (const auto* highlight = std::get_if<CanvasAnno::Highlight>(&row.body)) {
            bundle.page_annos.push_back(WsPageAnno{
                row.id,
                WsPageAnno::Highlight{records::color_from(highlight->color), highlight->rects},
                row.page, locked});
            if (highlight->text.empty()) {
                continue;
            }
            if (const auto found = card_of.find(row.id); found != card_of.end()) {
                WsHighlight& card = bundle.highlights[found->second];
                if (!card.edited) {
                    card.text += ' ';
                    card.text += highlight->text;
                }
                card.last_page = row.page;
                continue;
            }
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
            bundle.page_annos.push_back(WsPageAnno{
                row.id, WsPageAnno::Sticky{sticky.x, sticky.y, sticky.text}, row.page, locked});
        }
    }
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
        const auto conn = db::lock();
        sync_link = ::state::zotero::queries::paper_has_sync_link(*conn, paper_id);
    }
    std::vector<std::string> ids;
    for (const CanvasAnno& row : rows) {
        if (std::holds_alternative<CanvasAnno::Highlight>(row.body) &&
            (ids.empty() || ids.back() != row.id)) {
            ids.push_back(row.id);
        }
    }
    return make_bundle(rows, sync_link, ::state::annotations::queries::annotation_tags_map(ids),
                       ::state::annotations::queries::annotation_notes_map(ids));
}

} // namespace screens::article_workspace::loading
