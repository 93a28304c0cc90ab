/*
 * Reads a folder's evidence table through one read connection. The settings row decides whether a
 * table exists at all; columns, rows and cells then come from three separate queries, each run
 * through db::read_or with an empty list as its fallback. Only a failure on the settings query
 * fails the whole call.
 */
#include "state/evidence/queries.h"

#include "db/db.h"
#include "db/read.h"

#include <string>

namespace state::evidence::queries {

util::Result<std::optional<TableData>> load_table(std::string_view folder_id) {
    auto conn = db::read();
    TableData table;
    try {
        auto stmt = conn->prepare(
            "SELECT paper_col_w FROM evidence_table_settings WHERE folder_id = ?1 LIMIT 1");
        stmt.bind(folder_id);
        // write_table always inserts the settings row along with the lists, so a missing row means
        // nothing was ever saved: an empty optional, not an error.
        if (!stmt.step()) {
            return std::optional<TableData>();
        }
        table.paper_col_w = static_cast<float>(stmt.real(0));
    } catch (const db::Error& e) {
        return util::fail(std::string(e.what()));
    }

    table.columns = db::read_or("evidence.columns", {}, [&] {
        std::vector<ColumnData> columns;
        // write_table stores each list's index as its position, so this ordering gives back the
        // order that was saved.
        auto stmt = conn->prepare("SELECT id, name, width FROM evidence_columns "
                                  "WHERE folder_id = ?1 ORDER BY position");
        stmt.bind(folder_id);
        while (stmt.step()) {
            columns.push_back({stmt.text(0), stmt.text(1), static_cast<float>(stmt.real(2))});
        }
        return columns;
    });

    table.rows = db::read_or("evidence.rows", {}, [&] {
        std::vector<RowData> rows;
        auto stmt = conn->prepare("SELECT paper_id, height FROM evidence_rows "
                                  "WHERE folder_id = ?1 ORDER BY position");
        stmt.bind(folder_id);
        while (stmt.step()) {
            rows.push_back({stmt.text(0), static_cast<float>(stmt.real(1))});
        }
        return rows;
    });

    table.cells = db::read_or("evidence.cells", {}, [&] {
        std::vector<CellData> cells;
        auto stmt = conn->prepare(
            "SELECT paper_id, column_id, content FROM evidence_cells WHERE folder_id = ?1");
        stmt.bind(folder_id);
        while (stmt.step()) {
            cells.push_back({stmt.text(0), stmt.text(1), stmt.text(2)});
        }
        return cells;
    });
    return std::optional(std::move(table));
}

} // namespace state::evidence::queries
