#include "state/paraphrases/queries.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "state/annotations/queries.h"
#include "util/clock.h"

#include <string>
#include <unordered_map>

namespace state::paraphrases::queries {

std::vector<domain::ParaphraseSummary> list_paraphrases(std::optional<std::string_view> folder_id) {
    auto conn = db::lock();
    std::vector<domain::ParaphraseSummary> paraphrases;
    try {
        std::string sql = "SELECT id, text, created_at, folder_id FROM paraphrases";
        if (folder_id) {
            sql += " WHERE folder_id = ?1";
        }
        // Ids follow creation, so they keep "newest first" within one second.
        sql += " ORDER BY created_at DESC, id DESC";
        auto stmt = conn->prepare(sql);
        if (folder_id) {
            stmt.bind(*folder_id);
        }
        while (stmt.step()) {
            domain::ParaphraseSummary paraphrase;
            paraphrase.id = stmt.text(0);
            paraphrase.text = stmt.text(1);
            paraphrase.created_at = util::clock::within_calendar(stmt.int64(2));
            paraphrase.folder_id = stmt.opt_text(3);
            paraphrases.push_back(std::move(paraphrase));
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("paraphrases.list_paraphrases", e);
        paraphrases.clear();
    }

    std::unordered_map<std::string, std::vector<std::string>> tags;
    try {
        auto stmt = conn->prepare("SELECT tp.paraphrase_id, t.name FROM tags_paraphrase tp "
                                  "JOIN tags t ON t.id = tp.tag_id ORDER BY tp.position");
        while (stmt.step()) {
            tags[stmt.text(0)].push_back(stmt.text(1));
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("paraphrases.paraphrase_tags", e);
        tags.clear();
    }

    std::unordered_map<std::string, std::string> folder_names;
    try {
        auto stmt = conn->prepare("SELECT id, name FROM folders");
        while (stmt.step()) {
            folder_names.emplace(stmt.text(0), stmt.text(1));
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("paraphrases.folder_names", e);
        folder_names.clear();
    }

    for (domain::ParaphraseSummary& paraphrase : paraphrases) {
        if (const auto it = tags.find(paraphrase.id); it != tags.end()) {
            paraphrase.tags = it->second;
        }
        if (paraphrase.folder_id) {
            if (const auto it = folder_names.find(*paraphrase.folder_id);
                it != folder_names.end()) {
                paraphrase.folder_name = it->second;
            }
        }
    }
    return paraphrases;
}

std::vector<domain::AnnotationSummary> list_paraphrase_sources(std::string_view paraphrase_id) {
    std::vector<std::string> ids;
    {
        auto conn = db::lock();
        try {
            auto stmt = conn->prepare("SELECT annotation_id FROM paraphrase_annotations "
                                      "WHERE paraphrase_id = ?1 ORDER BY position");
            stmt.bind(paraphrase_id);
            while (stmt.step()) {
                ids.push_back(stmt.text(0));
            }
        } catch (const db::Error& e) {
            diagnostics::log_error("paraphrases.source_ids", e);
            return {};
        }
    } // the summaries take the connection again, and it is not re-entrant
    return annotations::queries::list_annotations_by_ids(ids);
}

std::vector<domain::ParaphraseSnippet>
list_paraphrases_using_annotation(std::string_view annotation_id) {
    auto conn = db::lock();
    std::vector<domain::ParaphraseSnippet> snippets;
    try {
        auto stmt = conn->prepare("SELECT p.id, p.text, p.created_at FROM paraphrases p "
                                  "JOIN paraphrase_annotations pa ON pa.paraphrase_id = p.id "
                                  "WHERE pa.annotation_id = ?1 "
                                  "ORDER BY p.created_at DESC, p.id DESC");
        stmt.bind(annotation_id);
        while (stmt.step()) {
            snippets.push_back(
                {stmt.text(0), stmt.text(1), util::clock::within_calendar(stmt.int64(2))});
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("paraphrases.using_annotation", e);
        snippets.clear();
    }
    return snippets;
}

} // namespace state::paraphrases::queries
