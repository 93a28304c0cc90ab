/*
 * Reads paraphrases for the lists, the sources of one paraphrase and the paraphrases that cite an
 * annotation, each query through db::read_or with its own label and an empty fallback.
 * list_paraphrases runs three separate queries on one read connection (the paraphrases, the tags
 * of every paraphrase, the name of every folder) and joins them in memory by id.
 * list_paraphrase_sources fetches only the ordered annotation ids, lets go of the connection and
 * hands the ids to the annotation queries.
 */
#include "state/paraphrases/queries.h"

#include "db/db.h"
#include "db/read.h"
#include "state/annotations/queries.h"
#include "util/clock.h"

#include <string>
#include <unordered_map>

namespace state::paraphrases::queries {

std::vector<domain::ParaphraseSummary> list_paraphrases(std::optional<std::string_view> folder_id) {
    auto conn = db::read();
    auto paraphrases = db::read_or("paraphrases.list_paraphrases", {}, [&] {
        std::vector<domain::ParaphraseSummary> found;
        std::string sql = "SELECT id, text, created_at, folder_id FROM paraphrases";
        // The SQL is built as text because the folder filter is optional; ?1 is bound only when
        // the WHERE clause was appended, so the bindings match the placeholders.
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
            found.push_back(std::move(paraphrase));
        }
        return found;
    });

    // Tags of all paraphrases, not only the listed ones, grouped by paraphrase id; ORDER BY
    // position plus push_back keeps each list in the user's order. If this read fails, the
    // paraphrases still come back, just without tags.
    const auto tags = db::read_or("paraphrases.paraphrase_tags", {}, [&] {
        std::unordered_map<std::string, std::vector<std::string>> found;
        auto stmt = conn->prepare("SELECT tp.paraphrase_id, t.name FROM tags_paraphrase tp "
                                  "JOIN tags t ON t.id = tp.tag_id ORDER BY tp.position");
        while (stmt.step()) {
            found[stmt.text(0)].push_back(stmt.text(1));
        }
        return found;
    });

    // Every folder name is read once, so each paraphrase needs only a map lookup; a folder_id that
    // matches no folder leaves folder_name unset.
    const auto folder_names = db::read_or("paraphrases.folder_names", {}, [&] {
        std::unordered_map<std::string, std::string> names;
        auto stmt = conn->prepare("SELECT id, name FROM folders");
        while (stmt.step()) {
            names.emplace(stmt.text(0), stmt.text(1));
        }
        return names;
    });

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
        auto conn = db::read();
        // Ids arrive in position order, the order the user picked them; if the read fails the id
        // list is empty, and so is the result.
        ids = db::read_or("paraphrases.source_ids", {}, [&] {
            std::vector<std::string> found;
            auto stmt = conn->prepare("SELECT annotation_id FROM paraphrase_annotations "
                                      "WHERE paraphrase_id = ?1 ORDER BY position");
            stmt.bind(paraphrase_id);
            while (stmt.step()) {
                found.push_back(stmt.text(0));
            }
            return found;
        });
    } // the summaries take the connection again, and it is not re-entrant
    return annotations::queries::list_annotations_by_ids(ids);
}

std::vector<domain::ParaphraseSnippet>
list_paraphrases_using_annotation(std::string_view annotation_id) {
    auto conn = db::read();
    // An annotation that no paraphrase cites gives an empty list. The commands link an annotation
    // to a paraphrase at most once, so each paraphrase appears once here.
    return db::read_or("paraphrases.using_annotation", {}, [&] {
        std::vector<domain::ParaphraseSnippet> snippets;
        // Same newest-first tie-break as list_paraphrases: created_at counts whole seconds, so two
        // paraphrases made in the same second fall back to descending id.
        auto stmt = conn->prepare("SELECT p.id, p.text, p.created_at FROM paraphrases p "
                                  "JOIN paraphrase_annotations pa ON pa.paraphrase_id = p.id "
                                  "WHERE pa.annotation_id = ?1 "
                                  "ORDER BY p.created_at DESC, p.id DESC");
        stmt.bind(annotation_id);
        while (stmt.step()) {
            snippets.push_back(
                {stmt.text(0), stmt.text(1), util::clock::within_calendar(stmt.int64(2))});
        }
        return snippets;
    });
}

} // namespace state::paraphrases::queries
