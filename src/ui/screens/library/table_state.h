#pragma once

#include "domain/library.h"
#include "ui/components/annotation_filter/filter_menu.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The library table's state in plain rules: the rows of the scope, the rows shown after the
// search and the filter, the columns that fit a width, and the selection. The widgets that draw
// it are table_view.h; the screen is library_view.h.
namespace screens::library {

// The table's columns, in display order.
enum class Col : uint8_t { Select, Action, Title, Kind, Folder, Added, Tags };

// One row: a resource seen through one folder membership (the folder's id, or empty).
struct RowKey {
    std::string resource_id;
    std::string folder_id;

    auto operator<=>(const RowKey&) const = default;
    bool operator==(const RowKey&) const = default;
};

struct RowKeyHash {
    std::size_t operator()(const RowKey& key) const;
};

using KeySet = std::unordered_set<RowKey, RowKeyHash>;

RowKey row_key(const domain::PaperSummary& row);

// The label of the item type with that id, or the id itself for a kind no item type has.
std::string kind_name(std::string_view kind);

// The search text as the table compares it: trimmed of Unicode white space at both ends and
// lower-cased with the full Unicode mapping.
std::string normalise_query(std::string_view text);
// The lower-cased text as the search compares it: final and other sigmas alike, a dotted capital
// I found by a plain i.
std::string search_fold(std::string_view text);

// The filter's pools for the rows: the kinds and tags that occur (sorted by lower-cased text,
// adjacent exact duplicates dropped) and every folder of the library by name.
components::annotation_filter::Pools filter_pools(const std::vector<domain::PaperSummary>& rows,
                                                  const std::vector<std::string>& folder_names);

// What the table asks to draw a column.
struct ColumnDef {
    Col col;
    std::string_view key;
    std::string_view label;
    float width;
};

// The header's select-all box.
enum class SelectAll { Empty, Partial, Checked };

// How a removal names where the rows go from.
enum class RemovalScope {
    Library,      // every row is seen only through the hidden folder
    ThisFolder,   // the screen shows one folder
    TheirFolders, // rows of several folders, seen in the whole library
};

class TableState {
public:
    // Widths of the layout ladder and of the fixed columns.
    static constexpr float select_width = 48;
    static constexpr float tags_min_width = 74;

    TableState();

    // The scope's rows, in store order. The selection and the row awaiting removal keep only
    // keys of rows that are still there.
    void set_rows(std::vector<domain::PaperSummary> rows);
    // Takes a new search text; true when the shown rows changed.
    bool set_query(std::string_view text, const components::annotation_filter::FilterMenu& filter);
    // Recomputes the rows shown; true when they changed.
    bool refilter(const components::annotation_filter::FilterMenu& filter);

    // Fits the chosen columns to a width; true when anything shown changed.
    bool relayout(float width);
    // The Folder column only exists while the scope is the whole library.
    void set_whole_library(bool whole_library);
    // A choice of the column picker.
    void set_visible(Col col, bool on);
    bool is_visible(Col col) const { return visible_.contains(col); }

    std::size_t column_count() const { return columns_.size(); }
    ColumnDef column(std::size_t index) const;
    const std::vector<Col>& columns() const { return columns_; }
    // The action column sits last, pinned to the right edge.
    bool compact() const { return compact_; }
    float width() const { return width_; }
    float tags_width() const { return tags_width_; }
    const std::set<Col>& auto_hidden() const { return auto_hidden_; }
    bool whole_library() const { return whole_library_; }

    const std::vector<domain::PaperSummary>& rows() const { return rows_; }
    std::size_t row_count() const { return filtered_.size(); }
    const domain::PaperSummary& row(std::size_t index) const { return rows_[filtered_[index]]; }
    // The kind label of a shown row.
    const std::string& kind_label(std::size_t index) const { return kinds_[filtered_[index]]; }
    const std::string& query() const { return query_; }
    bool filter_active() const { return filter_active_; }

    // Selection --------------------------------------------------------------------------------
    // On: exactly the shown rows; off: nothing, hidden rows included.
    void toggle_all(bool on);
    void toggle_row(const RowKey& key, bool on);
    bool is_selected(const RowKey& key) const { return selected_.contains(key); }
    const KeySet& selected() const { return selected_; }
    std::size_t selected_count() const { return selected_.size(); }
    // From the shown rows alone: checked when every one is selected, partial when some are.
    SelectAll select_all() const;
    // The row whose removal awaits its answer.
    void set_menu_row(std::optional<RowKey> key) { menu_row_ = std::move(key); }
    const std::optional<RowKey>& menu_row() const { return menu_row_; }
    // Whether the shown row `index` is selected.
    bool row_selected(std::size_t index) const {
        return selected_.contains(keys_[filtered_[index]]);
    }
    // Selected, or awaiting its removal.
    bool highlighted(std::size_t index) const;

    // The selected rows, in table order, hidden ones included.
    std::vector<domain::PaperSummary> selected_rows() const;
    // Where removing these rows takes them from.
    RemovalScope removal_scope(const std::vector<domain::PaperSummary>& rows) const;
    // Drops the rows of these keys here, before the store is read again.
    void drop(const std::vector<RowKey>& keys);

    // What the body shows without rows.
    std::string empty_text() const;

private:
    void index_rows();
    bool recount_shown_selected();

    std::vector<domain::PaperSummary> rows_;
    // Per row of `rows_`: its key, its kind label, its lower-cased title and authors, its
    // added day; made once per load so that a keystroke only compares.
    std::vector<RowKey> keys_;
    std::vector<std::string> kinds_;
    std::vector<std::string> search_title_;
    std::vector<std::vector<std::string>> search_authors_;
    std::vector<domain::Date> added_days_;
    // Indices into `rows_` of the rows shown, in order.
    std::vector<std::size_t> filtered_;
    bool rows_replaced_ = true;
    std::string query_;
    std::string search_query_;
    bool filter_active_ = false;

    std::set<Col> visible_;
    std::set<Col> auto_hidden_;
    std::vector<Col> columns_;
    float width_ = 2000;
    float tags_width_ = tags_min_width;
    bool compact_ = false;
    bool whole_library_ = true;

    KeySet selected_;
    std::size_t shown_selected_ = 0;
    std::optional<RowKey> menu_row_;
};

} // namespace screens::library
