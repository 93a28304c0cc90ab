#include "state/evidence/queries.h"

#include "db/db.h"
#include "diagnostics/log.h"

namespace state::evidence::queries {

LoadedTable load_table(std::string_view folder_id) {
    auto conn = db::lock();
    TableData table;
    try {
        auto stmt = conn->prepare(
            "SELECT paper_col_w FROM evidence_table_settings WHERE folder_id = ?1 LIMIT 1");
        stmt.bind(folder_id);
        if (!stmt.step()) {
            return {};
        }
        table.paper_col_w = static_cast<float>(stmt.real(0));
    } catch (const db::Error& e) {
        return {std::nullopt, std::string(e.what())};
    }

    try {
        auto stmt = conn->prepare("SELECT id, name, width FROM evidence_columns "
                                  "WHERE folder_id = ?1 ORDER BY position");
        stmt.bind(folder_id);
        while (stmt.step()) {
            table.columns.push_back({stmt.text(0), stmt.text(1), static_cast<float>(stmt.real(2))});
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("evidence.columns", e);
        table.columns.clear();
    }

    try {
        auto stmt = conn->prepare("SELECT paper_id, height FROM evidence_rows "
                                  "WHERE folder_id = ?1 ORDER BY position");
        stmt.bind(folder_id);
        while (stmt.step()) {
            table.rows.push_back({stmt.text(0), static_cast<float>(stmt.real(1))});
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("evidence.rows", e);
        table.rows.clear();
    }

    try {
        auto stmt = conn->prepare(
            "SELECT paper_id, column_id, content FROM evidence_cells WHERE folder_id = ?1");
        stmt.bind(folder_id);
        while (stmt.step()) {
            table.cells.push_back({stmt.text(0), stmt.text(1), stmt.text(2)});
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("evidence.cells", e);
        table.cells.clear();
    }
    return {std::move(table), std::nullopt};
}

} // namespace state::evidence::queries
