/*
 * Decides which rows to queue in zotero_pushes when the library changes. Each public hook reads
 * the resource's source and the folders it sits in that are linked in 'sync' mode, cancels waiting
 * pushes the change makes moot, then inserts new 'pending' rows. Helpers in the anonymous
 * namespace throw db::Error and leave catching to the hooks, which wrap each step in its own try
 * so that one failed step does not skip the next. Resources from Zotero get update, detach, delete
 * and annotation pushes; other resources get create and file pushes.
 */
#include "state/zotero/pushes.h"

#include "db/read.h"
#include "diagnostics/log.h"
#include "util/clock.h"
#include "util/uuid.h"

#include <optional>

namespace state::zotero::pushes {
namespace {

// What the outbox knows of a resource when it decides on a push.
struct SyncRecord {
    std::string id;
    std::string title;
    std::string kind;
    std::optional<std::string> published_at;
    std::string source;
    std::optional<std::string> source_id;
    std::optional<int64_t> source_version;
    std::optional<std::string> attachment_key;
    std::optional<int64_t> attachment_version;
    std::optional<int64_t> synced_version;
    std::optional<int64_t> edited_at;
    std::optional<std::string> metadata;

    // Only the exact source 'zotero' counts as coming from Zotero.
    bool from_zotero() const { return source == "zotero"; }
};

// None when there is no such resource; throws db::Error when the row cannot be read.
std::optional<SyncRecord> read_sync_record(db::Connection& conn, std::string_view resource_id) {
    // Columns are read by position, so the SELECT list and the member order of SyncRecord must
    // stay aligned, with nullable columns read through the opt_ readers.
    auto stmt = conn.prepare(
        "SELECT id, title, kind, published_at, source, source_id, source_version, "
        "zotero_attachment_key, zotero_attachment_version, zotero_synced_version, edited_at, "
        "metadata FROM resources WHERE id = ?1");
    stmt.bind(resource_id);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return SyncRecord{stmt.text(0),      stmt.text(1),      stmt.text(2),       stmt.opt_text(3),
                      stmt.text(4),      stmt.opt_text(5),  stmt.opt_int64(6),  stmt.opt_text(7),
                      stmt.opt_int64(8), stmt.opt_int64(9), stmt.opt_int64(10), stmt.opt_text(11)};
}

bool resource_from_zotero(db::Connection& conn, std::string_view resource_id) {
    // A missing row gives no text, which is unequal to 'zotero', so an unknown resource counts as
    // not from Zotero.
    return conn.query_text("SELECT source FROM resources WHERE id = ?1", resource_id) == "zotero";
}

bool folder_syncs(db::Connection& conn, std::string_view folder_id) {
    // A folder syncs when at least one of its links has mode 'sync'; a missing count counts as 0.
    return conn.query_int64(
                   "SELECT count(*) FROM zotero_links WHERE folder_id = ?1 AND mode = 'sync'",
                   folder_id)
               .value_or(0) > 0;
}

// The folders kept in sync that hold the resource, in the order it was filed into them.
std::vector<std::string> sync_folders_of(db::Connection& conn, std::string_view resource_id) {
    std::vector<std::string> folders;
    auto stmt = conn.prepare("SELECT rf.folder_id FROM resource_folders rf "
                             "JOIN zotero_links zl ON zl.folder_id = rf.folder_id "
                             "WHERE rf.resource_id = ?1 AND zl.mode = 'sync' ORDER BY rf.rowid");
    stmt.bind(resource_id);
    while (stmt.step()) {
        folders.push_back(stmt.text(0));
    }
    return folders;
}

std::optional<std::string> first_sync_folder(db::Connection& conn, std::string_view resource_id) {
    auto folders = sync_folders_of(conn, resource_id);
    // With no sync folder there is nothing to file a push under, so callers skip it.
    if (folders.empty()) {
        return std::nullopt;
    }
    return std::move(folders.front());
}

void insert_push(db::Connection& conn, std::string_view resource_id, std::string_view folder_id,
                 std::string_view op, const std::optional<std::string>& zotero_key) {
    const int64_t now = util::clock::now_secs();
    // created_at and updated_at share one clock reading (?6). The row starts pending with zero
    // attempts, and there is no duplicate guard.
    conn.execute("INSERT INTO zotero_pushes (id, resource_id, folder_id, op, zotero_key, state, "
                 "attempts, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, 'pending', 0, ?6, ?6)",
                 util::uuid::v7(), resource_id, folder_id, op, zotero_key, now);
}

// Queues `op` for the pair unless the same operation is already waiting for it.
void queue_unless_pending(db::Connection& conn, std::string_view resource_id,
                          std::string_view folder_id, std::string_view op) {
    const int64_t now = util::clock::now_secs();
    // The check and the insert are one statement. A pending row with the same resource, folder and
    // op blocks the insert; a row in any other state does not.
    conn.execute("INSERT INTO zotero_pushes (id, resource_id, folder_id, op, zotero_key, state, "
                 "attempts, created_at, updated_at) "
                 "SELECT ?1, ?2, ?3, ?4, NULL, 'pending', 0, ?5, ?5 "
                 "WHERE NOT EXISTS (SELECT 1 FROM zotero_pushes WHERE resource_id = ?2 "
                 "AND folder_id = ?3 AND op = ?4 AND state = 'pending')",
                 util::uuid::v7(), resource_id, folder_id, op, now);
}

// Hands an edited resource from Zotero to the outbox. One waiting update carries every edit
// made before it runs, so a second one is never queued beside it.
void queue_update(db::Connection& conn, const SyncRecord& record) {
    // The update is filed under the first sync folder only, and a resource in no sync folder gets
    // none.
    const auto folder = first_sync_folder(conn, record.id);
    if (!folder) {
        return;
    }
    const int64_t now = util::clock::now_secs();
    // Unlike queue_unless_pending, this guard ignores folder_id: a pending update for the resource
    // under any folder is enough.
    conn.execute("INSERT INTO zotero_pushes (id, resource_id, folder_id, op, zotero_key, state, "
                 "attempts, created_at, updated_at) "
                 "SELECT ?1, ?2, ?3, 'update', NULL, 'pending', 0, ?4, ?4 "
                 "WHERE NOT EXISTS (SELECT 1 FROM zotero_pushes WHERE resource_id = ?2 "
                 "AND op = 'update' AND state = 'pending')",
                 util::uuid::v7(), record.id, *folder, now);
}

} // namespace

void enqueue_for_membership(db::Connection& conn, std::string_view resource_id,
                            std::string_view folder_id) {
    // has_file is settled inside the read block, so a read failure returns before any write
    // touches the outbox.
    bool has_file = false;
    try {
        const auto source =
            conn.query_text("SELECT source FROM resources WHERE id = ?1", resource_id);
        if (!source || *source == "zotero" || !folder_syncs(conn, folder_id)) {
            return;
        }
        has_file =
            conn.query_int64("SELECT count(*) FROM files WHERE resource_id = ?1", resource_id)
                .value_or(0) > 0;
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_enqueue", e);
        return;
    }
    try {
        // Refiling cancels a waiting detach of the same pair, so a remove followed by an add does
        // not reach Zotero as a detach.
        conn.execute("DELETE FROM zotero_pushes WHERE resource_id = ?1 AND folder_id = ?2 "
                     "AND op = 'detach' AND state = 'pending'",
                     resource_id, folder_id);
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_cancel", e);
    }
    try {
        // Both inserts share one try, so if create fails the file push is skipped as well.
        queue_unless_pending(conn, resource_id, folder_id, "create");
        if (has_file) {
            queue_unless_pending(conn, resource_id, folder_id, "file");
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_enqueue", e);
    }
}

void enqueue_detach(db::Connection& conn, std::string_view resource_id,
                    std::string_view folder_id) {
    try {
        // Every pending op for the pair is dropped, create and file included, even when the folder
        // does not sync.
        conn.execute("DELETE FROM zotero_pushes WHERE resource_id = ?1 AND folder_id = ?2 "
                     "AND state = 'pending'",
                     resource_id, folder_id);
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_cancel", e);
    }
    try {
        if (!folder_syncs(conn, folder_id)) {
            return;
        }
        auto stmt = conn.prepare("SELECT source, source_id FROM resources WHERE id = ?1");
        stmt.bind(resource_id);
        // A missing resource or one not from Zotero gets no detach. Because the delete above
        // cleared the pair's pending rows, the unguarded insert adds at most one.
        if (!stmt.step() || stmt.text(0) != "zotero") {
            return;
        }
        // The key is kept with the push: the local row may be gone by the time it runs.
        const auto key = stmt.opt_text(1);
        insert_push(conn, resource_id, folder_id, "detach", key);
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_enqueue", e);
    }
}

void note_resource_edited(db::Connection& conn, std::string_view resource_id) {
    // read_or logs a read failure and returns none, which is handled like a missing row: nothing
    // is stamped or queued.
    const auto record = db::read_or("zotero.push_enqueue", std::nullopt,
                                    [&] { return read_sync_record(conn, resource_id); });
    if (!record || !record->from_zotero()) {
        return;
    }
    try {
        // The edit time is stamped even when the resource is in no sync folder and queue_update
        // then queues nothing.
        conn.execute("UPDATE resources SET edited_at = ?1 WHERE id = ?2", util::clock::now_secs(),
                     resource_id);
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.mark_resource_edited", e);
    }
    try {
        queue_update(conn, *record);
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_enqueue", e);
    }
}

void prepare_resource_deletes(db::Connection& conn, const std::vector<std::string>& resource_ids) {
    // Each id is handled on its own, so a failure on one resource is logged and the loop goes on
    // to the next.
    for (const std::string& id : resource_ids) {
        try {
            conn.execute("DELETE FROM zotero_pushes WHERE resource_id = ?1 AND state = 'pending'",
                         id);
        } catch (const db::Error& e) {
            diagnostics::log_error("zotero.push_cancel", e);
        }
        try {
            const auto record = read_sync_record(conn, id);
            // A resource with no item key, or an empty one, gets no delete push.
            if (!record || !record->from_zotero() || !record->source_id ||
                record->source_id->empty()) {
                continue;
            }
            // One delete per sync folder holding the resource, each carrying the key, because the
            // resource row is about to go.
            for (const std::string& folder : sync_folders_of(conn, id)) {
                insert_push(conn, id, folder, "delete", record->source_id);
            }
        } catch (const db::Error& e) {
            diagnostics::log_error("zotero.push_enqueue", e);
        }
    }
}

void note_annotation_edited(db::Connection& conn, std::string_view annotation_id) {
    struct Source {
        std::optional<std::string> key;
        std::optional<std::string> resource_id;
    };
    // read_or returns an empty Source on failure, so a failed read and a missing annotation both
    // stop at the check below.
    const auto [key, resource_id] = db::read_or("zotero.push_enqueue", {}, [&] {
        auto stmt =
            conn.prepare("SELECT source_id, resource_id FROM annotations WHERE id = ?1 LIMIT 1");
        stmt.bind(annotation_id);
        return stmt.step() ? Source{stmt.opt_text(0), stmt.opt_text(1)} : Source{};
    });
    // An annotation lacking a source key or a resource is neither stamped nor queued.
    if (!key || !resource_id) {
        return;
    }
    try {
        conn.execute("UPDATE annotations SET updated_at = ?1 WHERE id = ?2",
                     util::clock::now_secs(), annotation_id);
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.mark_annotation_edited", e);
    }
    try {
        if (!resource_from_zotero(conn, *resource_id)) {
            return;
        }
        const auto folder = first_sync_folder(conn, *resource_id);
        try {
            // The waiting anno_update for this key is removed before the new one goes in, so at
            // most one waits per key. Without a sync folder the delete still runs and nothing
            // replaces it.
            conn.execute("DELETE FROM zotero_pushes WHERE resource_id = ?1 "
                         "AND op = 'anno_update' AND zotero_key = ?2 AND state = 'pending'",
                         *resource_id, *key);
        } catch (const db::Error& e) {
            diagnostics::log_error("zotero.replace_annotation_update", e);
        }
        if (folder) {
            insert_push(conn, *resource_id, *folder, "anno_update", key);
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_enqueue", e);
    }
}

void enqueue_annotation_export(db::Connection& conn, std::string_view resource_id) {
    try {
        // The export reuses the resource's update push, so it merges with an update already
        // waiting.
        if (auto record = read_sync_record(conn, resource_id); record && record->from_zotero()) {
            queue_update(conn, *record);
        }
    } catch (const db::Error&) {
        // Left unreported: the note itself was saved, and the export waits for the next edit.
    }
}

void enqueue_annotation_delete(db::Connection& conn, std::string_view resource_id,
                               std::string_view zotero_key) {
    try {
        if (!resource_from_zotero(conn, resource_id)) {
            return;
        }
        if (const auto folder = first_sync_folder(conn, resource_id)) {
            // Not deduplicated: each call inserts a new anno_delete, filed under the first sync
            // folder.
            insert_push(conn, resource_id, *folder, "anno_delete", std::string(zotero_key));
        }
    } catch (const db::Error&) {
        // Left unreported: the local delete stands whether or not Zotero hears of it.
    }
}

} // namespace state::zotero::pushes
