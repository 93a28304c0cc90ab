#include "state/library/queries.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "util/clock.h"

#include <algorithm>

namespace state::library::queries {

std::vector<domain::item_types::ItemType> list_item_types() {
    const auto all = domain::item_types::all();
    return {all.begin(), all.end()};
}

std::vector<domain::FolderSummary> list_folders() {
    auto conn = db::lock();
    std::vector<domain::FolderSummary> folders;
    try {
        auto stmt = conn->prepare("SELECT id, name FROM folders ORDER BY position");
        while (stmt.step()) {
            std::string id = stmt.text(0);
            if (id != domain::hidden_folder_id) {
                folders.push_back({std::move(id), stmt.text(1)});
            }
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.list_folders", e);
        return {};
    }
    return folders;
}

std::optional<std::string> folder_detail(std::string_view folder_id) {
    auto conn = db::lock();
    try {
        auto stmt = conn->prepare("SELECT description FROM folders WHERE id = ?1 LIMIT 1");
        stmt.bind(folder_id);
        if (!stmt.step()) {
            return std::nullopt;
        }
        return stmt.opt_text(0).value_or("");
    } catch (const db::Error&) {
        return std::nullopt;
    }
}

std::optional<std::string> default_folder_id() {
    auto conn = db::lock();
    try {
        if (auto id = conn->query_text("SELECT id FROM folders WHERE id = ?1",
                                       domain::hidden_folder_id)) {
            return id;
        }
    } catch (const db::Error&) {
        // Treated as missing: the insert below leaves an existing folder alone.
    }
    try {
        conn->execute(
            "INSERT INTO folders (id, name, kind, position, created_at, citation_style_id) "
            "VALUES (?1, ?1, 'topic', 0, ?2, 'apa') ON CONFLICT(id) DO NOTHING",
            domain::hidden_folder_id, util::clock::now_secs());
        return std::string(domain::hidden_folder_id);
    } catch (const db::Error&) {
        return std::nullopt;
    }
}

std::vector<FolderSyncSource> list_folder_sync_sources(std::string_view target_folder_id) {
    auto conn = db::lock();
    struct Row {
        std::string reference_id;
        FolderSyncSource source;
    };
    std::vector<Row> rows;
    try {
        auto stmt =
            conn->prepare("SELECT r.id, r.source_folder_id, f.name FROM folder_references r "
                          "JOIN folders f ON f.id = r.source_folder_id "
                          "WHERE r.target_folder_id = ?1");
        stmt.bind(target_folder_id);
        while (stmt.step()) {
            rows.push_back({stmt.text(0), {stmt.text(1), stmt.text(2), 0}});
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.folder_sync_sources", e);
        return {};
    }
    for (Row& row : rows) {
        try {
            row.source.flowed = static_cast<uint64_t>(
                conn->query_int64("SELECT count(*) FROM resource_folders WHERE flowed_via = ?1",
                                  row.reference_id)
                    .value_or(0));
        } catch (const db::Error& e) {
            diagnostics::log_error("library.flowed_memberships", e);
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.source.name < b.source.name; });
    std::vector<FolderSyncSource> sources;
    sources.reserve(rows.size());
    for (Row& row : rows) {
        sources.push_back(std::move(row.source));
    }
    return sources;
}

} // namespace state::library::queries
