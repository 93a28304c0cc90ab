#include "state/paraphrases/commands.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "state/library/commands.h"
#include "state/tags/commands.h"
#include "util/clock.h"
#include "util/uuid.h"

#include <cstdint>
#include <unordered_set>

namespace state::paraphrases::commands {
namespace {

// Links the sources inside the caller's transaction; throws db::Error so that it rolls back.
// A repeated source is dropped rather than failing the save: losing the user's text over a
// source picked twice helps no one, and the first pick already says where it stands.
void insert_sources(db::Connection& conn, std::string_view paraphrase_id,
                    const std::vector<std::string>& sources) {
    auto exists = conn.prepare("SELECT 1 FROM annotations WHERE id = ?1 LIMIT 1");
    auto insert = conn.prepare("INSERT INTO paraphrase_annotations (paraphrase_id, "
                               "annotation_id, position) VALUES (?1, ?2, ?3)");
    std::unordered_set<std::string_view> linked;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (linked.contains(sources[i])) {
            continue;
        }
        exists.reset();
        exists.bind(sources[i]);
        if (!exists.step()) {
            continue; // no such annotation: skipped, its index stays taken
        }
        linked.insert(sources[i]);
        insert.reset();
        insert.bind(paraphrase_id, sources[i], static_cast<int32_t>(i));
        insert.run();
    }
}

} // namespace

void create_paraphrase(std::string_view text, const std::optional<std::string>& folder_id,
                       const std::vector<std::string>& sources) {
    auto conn = db::lock();
    const std::string id = util::uuid::v7();
    try {
        db::Transaction tx(*conn);
        conn->execute("INSERT INTO paraphrases (id, text, created_at, folder_id) "
                      "VALUES (?1, ?2, ?3, ?4)",
                      id, text, util::clock::now_secs(), folder_id);
        insert_sources(*conn, id, sources);
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed("paraphrases.create", "Couldn't create the paraphrase.", e);
    }
}

void update_paraphrase(std::string_view id, std::string_view text,
                       const std::optional<std::string>& folder_id,
                       const std::vector<std::string>& sources) {
    auto conn = db::lock();
    try {
        db::Transaction tx(*conn);
        if (conn->execute("UPDATE paraphrases SET text = ?1, folder_id = ?2 WHERE id = ?3", text,
                          folder_id, id) == 0) {
            return; // no such paraphrase: nothing to link the sources to
        }
        conn->execute("DELETE FROM paraphrase_annotations WHERE paraphrase_id = ?1", id);
        insert_sources(*conn, id, sources);
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed("paraphrases.update", "Couldn't update the paraphrase.", e);
    }
}

void replace_paraphrase_tags(std::string_view id, const std::vector<std::string>& names) {
    const std::vector<std::string> cleaned = library::commands::clean_tags(names);
    auto conn = db::lock();
    tags::commands::replace_tags(*conn, tags::commands::TagOwner::Paraphrase, id, cleaned,
                                 "paraphrases.replace_tags");
}

} // namespace state::paraphrases::commands
