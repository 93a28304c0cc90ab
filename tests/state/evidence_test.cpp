/*
 * Tests the per-folder evidence table: loading, seeding, saving and failure handling against a
 * real store. queries::load_table gives an ok result holding an optional table, so a folder with
 * no table is not an error. commands::ensure_table writes the starting table only when none is
 * stored. commands::save_table replaces the whole table at once and rewrites positions from list
 * order. When a save is invalid or fails, it leaves the stored table as it was and raises one
 * toast. The tests also cover unreadable stored values and papers being deleted.
 */
#include "state/evidence/commands.h"
#include "state/evidence/queries.h"
#include "state/library/commands.h"

#include "diagnostics/log.h"
#include "library.h"
#include "manual_clock.h"
#include "store_rows.h"

#include <gtest/gtest.h>

using namespace state::evidence;
using test_support::count_rows;
using test_support::insert_resource;
using test_support::rows_of;

namespace {

class Evidence : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Two folders are inserted directly, so neither starts with an evidence table.
        db::lock()->execute("INSERT INTO folders (id, name, position, created_at) "
                            "VALUES ('f', 'F', 1, 0), ('g', 'G', 2, 0)");
        for (const char* paper : {"p1", "p2", "p3"}) {
            insert_resource(paper);
        }
    }

    // The rows are listed out of id order and the widths are fractional, to check that order and
    // float widths survive a save and load exactly. One cell holds empty text.
    static TableData sample() {
        TableData t;
        t.columns = {{"c1", "Sample", 120.5f}, {"c2", "", 90}};
        t.rows = {{"p2", 48}, {"p1", 30.25f}};
        t.cells = {{"p1", "c1", "n = 40"}, {"p2", "c2", ""}};
        t.paper_col_w = 300;
        return t;
    }

    static std::optional<TableData> load(const std::string& folder) {
        auto loaded = queries::load_table(folder);
        // Errors and missing tables both become nullopt here. Tests that must tell them apart call
        // queries::load_table directly.
        return loaded.ok() ? std::move(loaded).value() : std::nullopt;
    }

    static std::vector<std::string> toasts() { return diagnostics::take_pending_errors(); }
};

} // namespace

TEST_F(Evidence, ANewFolderGetsTheStartingTableOnce) {
    EXPECT_EQ(load("f"), std::nullopt);
    EXPECT_TRUE(queries::load_table("f").ok()) << "missing is not a failure";
    // The starting table has two 180-wide columns and a paper column of 260, with no rows or
    // cells.
    commands::ensure_table("f");
    TableData start;
    start.columns = {{"col-method", "Method", 180}, {"col-findings", "Findings", 180}};
    start.paper_col_w = 260;
    EXPECT_EQ(load("f"), start);

    // A folder that saved an empty table keeps it.
    commands::save_table("g", TableData{{}, {}, {}, 200});
    commands::ensure_table("g");
    EXPECT_EQ(load("g"), (TableData{{}, {}, {}, 200}));

    // Creating a folder through the library commands gives it the starting table right away.
    const auto folder = state::library::commands::add_folder("Made", "topic", std::nullopt);
    ASSERT_TRUE(folder);
    EXPECT_EQ(load(folder->id), start);
}

TEST_F(Evidence, SavingReplacesTheTableAndRewritesPositions) {
    commands::save_table("f", sample());
    EXPECT_EQ(load("f"), sample());
    EXPECT_EQ(rows_of("SELECT id, position FROM evidence_columns WHERE folder_id = 'f' "
                      "ORDER BY position"),
              (std::vector<std::string>{"c1|0", "c2|1"}));

    // Swapping the columns, dropping a row and replacing the cells checks that a save replaces the
    // table rather than merging into it.
    TableData reordered = sample();
    std::swap(reordered.columns[0], reordered.columns[1]);
    reordered.rows.pop_back();
    reordered.cells = {{"p2", "c1", "only"}};
    commands::save_table("f", reordered);
    // Saving the same table twice must give the same rows as saving it once.
    commands::save_table("f", reordered);
    EXPECT_EQ(load("f"), reordered);
    EXPECT_EQ(rows_of("SELECT id, position FROM evidence_columns WHERE folder_id = 'f' "
                      "ORDER BY position"),
              (std::vector<std::string>{"c2|0", "c1|1"}));
    EXPECT_EQ(count_rows("SELECT count(*) FROM evidence_cells"), 1);
    EXPECT_EQ(load("g"), std::nullopt) << "other folders are untouched";
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Evidence, AnInvalidTableIsRefusedWholeAndTheStoredOneStays) {
    commands::save_table("f", sample());
    struct Case {
        const char* what;
        std::string folder;
        TableData table;
    };
    std::vector<Case> cases;
    auto with = [](auto change) {
        TableData t = sample();
        change(t);
        return t;
    };
    // Each case breaks the sample in one way. It must be refused as a whole, with the stored
    // sample left unchanged.
    cases.push_back({"a cell naming a missing column", "f", with([](TableData& t) {
                         t.cells.push_back({"p1", "nope", "x"});
                     })});
    cases.push_back({"a cell without its row", "f", with([](TableData& t) {
                         t.cells.push_back({"p3", "c1", "x"});
                     })});
    cases.push_back({"two columns with one id", "f", with([](TableData& t) {
                         t.columns.push_back({"c1", "Again", 10});
                     })});
    cases.push_back({"two rows for one paper", "f", with([](TableData& t) {
                         t.rows.push_back({"p1", 10});
                     })});
    cases.push_back({"a row for an unknown paper", "f", with([](TableData& t) {
                         t.rows.push_back({"ghost", 10});
                     })});
    cases.push_back({"an unknown folder", "ghost-folder", sample()});

    // The manual clock lets the loop step time forward between cases.
    test_support::ManualClock clock;
    for (const Case& c : cases) {
        commands::save_table(c.folder, c.table);
        EXPECT_EQ(toasts(), std::vector<std::string>{"Couldn't save the evidence table."})
            << c.what;
        EXPECT_EQ(load("f"), sample()) << c.what;
        clock.advance(std::chrono::seconds(6)); // past the toast throttle
    }
    EXPECT_EQ(load("ghost-folder"), std::nullopt);
    // The unknown folder case reaches the store and fails on its foreign key, and that error is
    // logged.
    EXPECT_NE(errors_log().find("[evidence.save_table] FOREIGN KEY constraint failed"),
              std::string::npos);
}

TEST_F(Evidence, ATableOfAnySizeIsSaved) {
    // With at most 6 values per statement, a single insert of all the columns, rows or cells
    // would fail.
    test_support::limit_bound_values(6);
    // 30 columns and 3 rows of papers give 30 × 3 = 90 cells, each list far over six bound values.
    TableData big;
    for (int c = 0; c < 30; ++c) {
        big.columns.push_back({"c" + std::to_string(c), "Column " + std::to_string(c), 100});
    }
    for (const char* paper : {"p1", "p2", "p3"}) {
        big.rows.push_back({paper, 40});
        for (const auto& column : big.columns) {
            big.cells.push_back({paper, column.id, column.name + " of " + paper});
        }
    }
    big.paper_col_w = 250;
    commands::save_table("f", big);
    EXPECT_TRUE(toasts().empty());
    auto loaded = load("f");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->columns, big.columns);
    EXPECT_EQ(loaded->rows, big.rows);
    EXPECT_EQ(loaded->cells.size(), 90u);
}

TEST_F(Evidence, AnUnreadableTableIsNeverOverwrittenByTheStartingOne) {
    commands::save_table("f", sample());
    // Setting the width to a blob makes the stored table unreadable, so the load returns an error
    // rather than a value.
    db::lock()->execute("UPDATE evidence_table_settings SET paper_col_w = X'00' "
                        "WHERE folder_id = 'f'");
    const auto loaded = queries::load_table("f");
    ASSERT_FALSE(loaded.ok());
    EXPECT_FALSE(loaded.error().empty());

    // ensure_table must treat the unreadable table as present. c1 and c2 stay, col-method is never
    // inserted and the type error is logged.
    commands::ensure_table("f");
    EXPECT_EQ(count_rows("SELECT count(*) FROM evidence_columns WHERE folder_id = 'f' "
                         "AND id IN ('c1', 'c2')"),
              2);
    EXPECT_EQ(count_rows("SELECT count(*) FROM evidence_columns WHERE id = 'col-method'"), 0);
    EXPECT_NE(errors_log().find("[evidence.ensure_table] Invalid column type Blob"),
              std::string::npos);
}

TEST_F(Evidence, AnUnreadableListComesBackEmptyAndTheRestAsStored) {
    commands::save_table("f", sample());
    // One unreadable column name empties the whole column list, while rows and cells still load.
    // The failure is logged under evidence.columns.
    db::lock()->execute("UPDATE evidence_columns SET name = X'41' WHERE id = 'c2'");
    const auto loaded = load("f");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->columns.empty());
    EXPECT_EQ(loaded->rows, sample().rows);
    EXPECT_EQ(loaded->cells.size(), 2u);
    EXPECT_NE(errors_log().find("[evidence.columns]"), std::string::npos);
}

TEST_F(Evidence, RowsAndCellsGoWithTheirPaperInEveryFolder) {
    commands::save_table("f", sample());
    commands::save_table("g", sample());
    // Deleting paper p1 removes its row and its "n = 40" cell in both folders. Only p2's row and
    // empty cell remain.
    db::lock()->execute("DELETE FROM resources WHERE id = 'p1'");
    for (const char* folder : {"f", "g"}) {
        auto loaded = load(folder);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->rows, (std::vector<RowData>{{"p2", 48}}));
        EXPECT_EQ(loaded->cells, (std::vector<CellData>{{"p2", "c2", ""}}));
    }
}
