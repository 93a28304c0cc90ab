#include "state/evidence/commands.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "state/evidence/queries.h"

namespace state::evidence::commands {
namespace {

TableData starting_table() {
    TableData table;
    table.columns = {{"col-method", "Method", 180}, {"col-findings", "Findings", 180}};
    table.paper_col_w = 260;
    return table;
}

// Replaces what is stored for the folder's table on the caller's connection. Throws
// db::Error; the caller's transaction keeps it all or nothing.
void write_table(db::Connection& conn, std::string_view folder_id, const TableData& table) {
    conn.execute("DELETE FROM evidence_cells WHERE folder_id = ?1", folder_id);
    conn.execute("DELETE FROM evidence_columns WHERE folder_id = ?1", folder_id);
    conn.execute("DELETE FROM evidence_rows WHERE folder_id = ?1", folder_id);
    conn.execute("DELETE FROM evidence_table_settings WHERE folder_id = ?1", folder_id);

    // One statement per record, reused: a table of any size stays within the database's
    // limit on bound values, and the transaction keeps the save all or nothing.
    auto column = conn.prepare("INSERT INTO evidence_columns "
                               "(folder_id, id, name, width, position) "
                               "VALUES (?1, ?2, ?3, ?4, ?5)");
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnData& c = table.columns[i];
        column.reset();
        column.bind(folder_id, c.id, c.name, c.width, i);
        column.run();
    }
    // Rows and columns go in before the cells, which must find both.
    auto row = conn.prepare("INSERT INTO evidence_rows (folder_id, paper_id, height, position) "
                            "VALUES (?1, ?2, ?3, ?4)");
    for (size_t i = 0; i < table.rows.size(); ++i) {
        row.reset();
        row.bind(folder_id, table.rows[i].paper_id, table.rows[i].height, i);
        row.run();
    }
    auto cell = conn.prepare("INSERT INTO evidence_cells "
                             "(folder_id, paper_id, column_id, content) "
                             "VALUES (?1, ?2, ?3, ?4)");
    for (const CellData& c : table.cells) {
        cell.reset();
        cell.bind(folder_id, c.paper_id, c.column_id, c.content);
        cell.run();
    }
    conn.execute("INSERT INTO evidence_table_settings (folder_id, paper_col_w) "
                 "VALUES (?1, ?2)",
                 folder_id, table.paper_col_w);
}

} // namespace

bool save_table(std::string_view folder_id, const TableData& table) {
    auto conn = db::lock();
    try {
        db::Transaction tx(*conn);
        write_table(*conn, folder_id, table);
        tx.commit();
        return true;
    } catch (const db::Error& e) {
        diagnostics::write_failed("evidence.save_table", "Couldn't save the evidence table.", e);
        return false;
    }
}

void ensure_table(std::string_view folder_id) {
    const auto loaded = queries::load_table(folder_id);
    if (!loaded) {
        // Seeding now could overwrite a table that is stored but was not read.
        diagnostics::log_error("evidence.ensure_table", loaded.error());
        return;
    }
    if (loaded.value()) {
        return;
    }
    save_table(folder_id, starting_table());
}

util::Result<void> seed_table(db::Connection& conn, std::string_view folder_id) {
    try {
        db::Transaction tx(conn);
        write_table(conn, folder_id, starting_table());
        tx.commit();
        return {};
    } catch (const db::Error& e) {
        return util::fail(std::string(e.what()));
    }
}

} // namespace state::evidence::commands
