#pragma once

#include "db/db.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

// Rows that other parts of the store write (resources, files, Zotero links, annotations),
// made with plain SQL, and small readers for checking what the store wrote.
namespace test_support {

inline void insert_resource(const std::string& id, const std::string& source = "local",
                            const std::optional<std::string>& source_id = std::nullopt) {
    db::lock()->execute("INSERT INTO resources (id, title, kind, added_at, position, source, "
                        "source_id) VALUES (?1, ?1, 'paper', 0, 0, ?2, ?3)",
                        id, source, source_id);
}

inline void insert_file(const std::string& resource_id) {
    db::lock()->execute("INSERT INTO files (id, resource_id, path, added_at) "
                        "VALUES (?1, ?2, ?3, 0)",
                        "file-" + resource_id, resource_id, "/store/" + resource_id + ".pdf");
}

inline void link_to_zotero(const std::string& folder_id, const std::string& mode = "sync") {
    db::lock()->execute("INSERT INTO zotero_links (id, folder_id, library_id, collection_key, "
                        "collection_name, mode, created_at) "
                        "VALUES (?1, ?2, '1', ?3, 'Collection', ?4, 0)",
                        "link-" + folder_id, folder_id, "KEY-" + folder_id, mode);
}

inline void insert_folder(const std::string& id) {
    db::lock()->execute("INSERT INTO folders (id, name, position, created_at) "
                        "VALUES (?1, ?1, 1, 0)",
                        id);
}

inline void file_into(const std::string& resource_id, const std::string& folder_id) {
    db::lock()->execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                        "VALUES (?1, ?2, 0)",
                        resource_id, folder_id);
}

// An annotation row as another writer (a PDF import, Zotero sync, an older version) left it.
struct AnnotationRow {
    std::string id;
    std::string kind = "highlight";
    std::optional<std::string> resource_id = "r1";
    std::optional<int64_t> page = 0;
    std::optional<std::string> data;
    std::optional<std::string> text;
    std::optional<std::string> text_norm;
    std::string source = "local";
    std::optional<std::string> source_id;
    std::optional<std::string> group_id;
    std::optional<std::string> parent_id;
    int64_t created_at = 100;
    std::optional<std::string> color;
};

inline void insert_annotation(const AnnotationRow& row) {
    db::lock()->execute("INSERT INTO annotations (id, kind, text, color, parent_id, resource_id, "
                        "page, created_at, source, source_id, data, text_norm, group_id) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                        row.id, row.kind, row.text, row.color, row.parent_id, row.resource_id,
                        row.page, row.created_at, row.source, row.source_id, row.data,
                        row.text_norm, row.group_id);
}

template <class... Args>
int64_t count_rows(const std::string& sql, const Args&... args) {
    return db::lock()->query_int64(sql, args...).value_or(-1);
}

// A value of any storage class as text; NULL as "-".
inline std::string cell_text(const db::Statement& stmt, int column) {
    if (stmt.is_null(column)) {
        return "-";
    }
    try {
        return stmt.text(column);
    } catch (const db::Error&) {
    }
    try {
        return std::to_string(stmt.int64(column));
    } catch (const db::Error&) {
    }
    std::string real = std::to_string(stmt.real(column));
    real.erase(real.find_last_not_of('0') + 1);
    if (real.back() == '.') {
        real.pop_back();
    }
    return real;
}

// Every row of `sql`, its columns joined with "|" (NULL as "-").
template <class... Args>
std::vector<std::string> rows_of(const std::string& sql, const Args&... args) {
    auto conn = db::lock();
    auto stmt = conn->prepare(sql);
    stmt.bind(args...);
    std::vector<std::string> rows;
    while (stmt.step()) {
        std::string row;
        for (int i = 0; i < stmt.column_count(); ++i) {
            if (i > 0) {
                row += "|";
            }
            row += cell_text(stmt, i);
        }
        rows.push_back(row);
    }
    return rows;
}

// Lowers the number of values one statement may bind, so a test can show that a store
// function stays within the limit without building hundreds of thousands of rows.
inline void limit_bound_values(int limit) {
    sqlite3_limit(db::lock()->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, limit);
}

} // namespace test_support
