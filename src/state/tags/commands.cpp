#include "state/tags/commands.h"

#include "db/db.h"
#include "db/read.h"
#include "diagnostics/log.h"
#include "util/text.h"
#include "util/uuid.h"

namespace state::tags::commands {
namespace {

struct Pivot {
    std::string_view clear;
    std::string_view insert;
};

// Fixed statements per owner kind: the table names never come from outside text.
Pivot pivot_of(TagOwner owner) {
    switch (owner) {
    case TagOwner::Annotation:
        return {
            "DELETE FROM tags_annotation WHERE annotation_id = ?1",
            "INSERT INTO tags_annotation (annotation_id, tag_id, position) VALUES (?1, ?2, ?3)"};
    case TagOwner::Paraphrase:
        return {
            "DELETE FROM tags_paraphrase WHERE paraphrase_id = ?1",
            "INSERT INTO tags_paraphrase (paraphrase_id, tag_id, position) VALUES (?1, ?2, ?3)"};
    case TagOwner::Resource:
        break;
    }
    return {"DELETE FROM tags_resource WHERE resource_id = ?1",
            "INSERT INTO tags_resource (resource_id, tag_id, position) VALUES (?1, ?2, ?3)"};
}

} // namespace

std::string ensure_tag(db::Connection& conn, std::string_view name) {
    const std::string trimmed = util::text::trim(name);
    // The name column folds ASCII case, so these look-ups find any spelling of the tag.
    constexpr std::string_view find = "SELECT id FROM tags WHERE name = ?1 LIMIT 1";
    try {
        if (auto id = conn.query_text(find, trimmed)) {
            return *id;
        }
    } catch (const db::Error&) {
        // Counts as not found: the insert below ignores a tag that exists after all.
    }
    try {
        conn.execute("INSERT OR IGNORE INTO tags (id, name) VALUES (?1, ?2)", util::uuid::v7(),
                     trimmed);
    } catch (const db::Error& e) {
        diagnostics::write_failed("tags.insert", "Couldn't save the tags.", e);
    }
    return db::read_or("tags.read_back_id", {}, [&] {
        auto id = conn.query_text(find, trimmed);
        if (!id) {
            diagnostics::log_error("tags.read_back_id", "no tag named \"" + trimmed + "\"");
        }
        return id.value_or("");
    });
}

bool replace_tags(db::Connection& conn, TagOwner owner, std::string_view owner_id,
                  const std::vector<std::string>& cleaned, std::string_view context) {
    const Pivot pivot = pivot_of(owner);
    try {
        db::Transaction tx(conn);
        conn.execute(pivot.clear, owner_id);
        auto insert = conn.prepare(pivot.insert);
        for (size_t i = 0; i < cleaned.size(); ++i) {
            const std::string tag_id = ensure_tag(conn, cleaned[i]);
            insert.reset();
            insert.bind(owner_id, tag_id, i);
            insert.run();
        }
        tx.commit();
        return true;
    } catch (const db::Error& e) {
        diagnostics::write_failed(context, "Couldn't save the tags.", e);
        return false;
    }
}

void delete_tags(const std::vector<std::string>& names) {
    if (names.empty()) {
        return;
    }
    auto conn = db::lock();
    try {
        db::Transaction tx(*conn);
        // One statement per name rather than one list: any number of names stays within the
        // database's limit on bound values.
        auto stmt = conn->prepare("DELETE FROM tags WHERE name = ?1");
        for (const std::string& name : names) {
            stmt.reset();
            stmt.bind(name);
            stmt.run();
        }
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed("tags.delete", "Couldn't save the tags.", e);
    }
}

} // namespace state::tags::commands
