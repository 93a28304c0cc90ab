#pragma once

#include <string>
#include <vector>

// A folder's evidence table as the evidence screen and the reader's panel exchange it with
// the store. Positions are not kept: the order of the lists is the display order.
namespace state::evidence {

struct ColumnData {
    std::string id; // unique within its folder only
    std::string name;
    float width = 0;

    bool operator==(const ColumnData&) const = default;
};

struct RowData {
    std::string paper_id;
    float height = 0;

    bool operator==(const RowData&) const = default;
};

struct CellData {
    std::string paper_id;
    std::string column_id;
    std::string content;

    bool operator==(const CellData&) const = default;
};

struct TableData {
    std::vector<ColumnData> columns;
    std::vector<RowData> rows;
    std::vector<CellData> cells; // in no particular order
    float paper_col_w = 0;

    bool operator==(const TableData&) const = default;
};

} // namespace state::evidence
