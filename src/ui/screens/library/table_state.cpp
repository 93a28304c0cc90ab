/*
 * Keeps the library table's data apart from any widget: the rows of one scope, per-row search and
 * filter keys, the list of shown rows, the column layout for a width, and the selection. set_rows
 * and drop rebuild the per-row caches through index_rows, and refilter then turns the query and
 * the filter menu into filtered_, the indices that every shown-row accessor goes through. Each
 * setter that changes which columns can appear reruns relayout, so columns_ and tags_width_ follow
 * visible_, whole_library_ and the last width. The selection holds RowKey values rather than
 * indices, so it survives refiltering and reloads.
 */
#include "ui/screens/library/table_state.h"

#include "domain/item_types.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_set>
#include <utility>

namespace screens::library {

namespace af = components::annotation_filter;

namespace {

// Widths of the optional columns as the ladder claims them, and of the fixed ones.
constexpr float action_width = 250;
// The compact widths apply below the threshold relayout computes, and column() reports whichever
// pair compact_ selects.
constexpr float action_compact_width = 235;
constexpr float title_width = 430;
constexpr float title_compact_width = 280;
constexpr float kind_width = 80;
constexpr float folder_width = 130;
constexpr float added_width = 100;
// The table's own margin beside the fixed columns.
constexpr float spare = 10;

// The optional columns in the order they claim spare width.
constexpr std::array<std::pair<Col, float>, 4> ladder = {{
    {Col::Tags, TableState::tags_min_width},
    {Col::Folder, folder_width},
    {Col::Kind, kind_width},
    {Col::Added, added_width},
}};

// Turns stored Unix seconds into the calendar day in the local time zone, so the Added filter
// compares whole days as the user sees them. localtime_r fills a caller-owned tm rather than
// shared static storage. When it fails, a default Date is returned.
domain::Date local_day(int64_t unix_secs) {
    const std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return {};
    }
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets: a tm_mon of 0 becomes month
    // 1.
    return {.year = local.tm_year + 1900,
            .month = static_cast<uint8_t>(local.tm_mon + 1),
            .day = static_cast<uint8_t>(local.tm_mday)};
}

// Stable sort by lower-cased text, then adjacent exact duplicates dropped. Exact duplicates are
// dropped first, keeping the first of each: the same order, without sorting every row's copy.
std::vector<std::string> sorted_unique(std::vector<std::string> values) {
    // The set holds views into the strings of `values`, which is not modified while they are in
    // use, so the check copies no string. Each entry kept pairs its lower-cased sort key with the
    // original text.
    std::unordered_set<std::string_view> seen;
    std::vector<std::pair<std::string, std::string>> keyed;
    for (auto& value : values) {
        if (seen.insert(value).second) {
            keyed.emplace_back(util::text::to_lower(value), value);
        }
    }
    // stable_sort keeps texts that lower-case alike in first-seen order, so "Tag" seen before
    // "tag" stays ahead of it.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(keyed.size());
    // Moves the values out of keyed, which is not read again.
    for (auto& [key, value] : keyed) {
        if (out.empty() || out.back() != value) {
            out.push_back(std::move(value));
        }
    }
    return out;
}

} // namespace

// Combines the two field hashes as (h(resource_id) * 31) XOR h(folder_id), since multiplication
// binds tighter than ^. The factor keeps a key with its two ids swapped from hashing the same as
// the original, as it would under a plain XOR.
std::size_t RowKeyHash::operator()(const RowKey& key) const {
    const std::hash<std::string> hash;
    return hash(key.resource_id) * 31 ^ hash(key.folder_id);
}

// A row without a folder gets an empty folder_id, so one resource seen with no folder and again in
// a folder yields two distinct keys.
RowKey row_key(const domain::PaperSummary& row) {
    return {row.id, row.folder_id.value_or(std::string())};
}

// item_type_by_id returns a pointer, tested here for null. For an unknown id, the raw kind string
// itself is shown.
std::string kind_name(std::string_view kind) {
    if (const auto* type = domain::item_types::item_type_by_id(kind)) {
        return std::string(type->label);
    }
    return std::string(kind);
}

// Trims before lower-casing, so a query of only white space becomes empty and refilter then
// applies no text test at all.
std::string normalise_query(std::string_view text) {
    return util::text::to_lower(util::text::trim(text));
}

// Applied both to the query and to the cached titles and authors, so both sides of every substring
// test are folded the same way.
std::string search_fold(std::string_view text) {
    std::string out = util::text::to_lower(text);
    // A final sigma is the same letter as any other, and a dotted capital I lower-cases to an i
    // with a combining dot that nobody types.
    const auto replace_all = [&out](std::string_view from, std::string_view to) {
        // Each next search starts after the inserted text, so replaced text is never scanned
        // again. Neither replacement is longer than what it replaces.
        for (std::size_t at = out.find(from); at != std::string::npos;
             at = out.find(from, at + to.size())) {
            out.replace(at, from.size(), to);
        }
    };
    replace_all("\u03c2", "\u03c3");
    replace_all("i\u0307", "i");
    return out;
}

// Kinds go through kind_name, so the filter offers the same labels that refilter later compares
// through kinds_. Folder names pass through in the order given, neither sorted nor deduplicated
// here.
af::Pools filter_pools(const std::vector<domain::PaperSummary>& rows,
                       const std::vector<std::string>& folder_names) {
    std::vector<std::string> kinds;
    std::vector<std::string> tags;
    kinds.reserve(rows.size());
    for (const auto& row : rows) {
        kinds.push_back(kind_name(row.kind));
        tags.insert(tags.end(), row.tags.begin(), row.tags.end());
    }
    return {{af::Section::Types, sorted_unique(std::move(kinds))},
            {af::Section::Folders, folder_names},
            {af::Section::Tags, sorted_unique(std::move(tags))}};
}

// Select and Title are never in visible_: relayout always adds them, and set_visible refuses to
// change them. The first layout uses the header's default width_ of 2000, where nothing is hidden.
// The base of 738 leaves 1262, the four optional columns take 384, and Tags grows to floor(878 +
// 74) = 952.
TableState::TableState() : visible_{Col::Action, Col::Kind, Col::Folder, Col::Added, Col::Tags} {
    relayout(width_);
}

// filtered_ is left untouched here and still indexes the previous rows, so refilter or set_query
// has to run before any shown-row accessor is used. rows_replaced_ makes that next refilter report
// a change even if the new index list equals the old one.
void TableState::set_rows(std::vector<domain::PaperSummary> rows) {
    rows_ = std::move(rows);
    index_rows();
    rows_replaced_ = true;
    // A selection names rows of this scope only: what left it can no longer be removed from here.
    if (selected_.empty() && !menu_row_) {
        return;
    }
    // A key set of the new rows makes each membership test constant time, instead of a scan of the
    // rows per selected key.
    const KeySet present(keys_.begin(), keys_.end());
    std::erase_if(selected_, [&](const RowKey& key) { return !present.contains(key); });
    if (menu_row_ && !present.contains(*menu_row_)) {
        menu_row_.reset();
    }
}

// Rebuilds every parallel cache in rows_ order. All five vectors end with rows_.size() entries,
// which refilter, drop and the accessors index by the same row index.
void TableState::index_rows() {
    const std::size_t n = rows_.size();
    keys_.clear();
    kinds_.clear();
    search_title_.clear();
    search_authors_.clear();
    added_days_.clear();
    keys_.reserve(n);
    kinds_.reserve(n);
    search_title_.reserve(n);
    search_authors_.reserve(n);
    added_days_.reserve(n);
    for (const auto& row : rows_) {
        keys_.push_back(row_key(row));
        kinds_.push_back(kind_name(row.kind));
        search_title_.push_back(search_fold(row.display_title()));
        std::vector<std::string> authors;
        authors.reserve(row.authors.size());
        for (const auto& author : row.authors) {
            authors.push_back(search_fold(author));
        }
        search_authors_.push_back(std::move(authors));
        added_days_.push_back(local_day(row.added_at));
    }
}

bool TableState::set_query(std::string_view text, const af::FilterMenu& filter) {
    query_ = normalise_query(text);
    search_query_ = search_fold(query_);
    return refilter(filter);
}

// A row is shown when the folded query is empty or occurs in its title or in any one author, and,
// while the filter is active, when matches_paper also accepts it. The text test comes first.
bool TableState::refilter(const af::FilterMenu& filter) {
    std::vector<std::size_t> shown;
    shown.reserve(rows_.size());
    const bool any_filter = filter.is_active();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Example: the query "smi" keeps a row whose title lacks it but whose author folds to "j.
        // smith".
        if (!search_query_.empty() && search_title_[i].find(search_query_) == std::string::npos &&
            std::none_of(
                search_authors_[i].begin(), search_authors_[i].end(),
                [&](const std::string& a) { return a.find(search_query_) != std::string::npos; })) {
            continue;
        }
        const auto& row = rows_[i];
        if (any_filter && !filter.matches_paper(kinds_[i], row.folder_name, row.tags, row.published,
                                                added_days_[i])) {
            continue;
        }
        shown.push_back(i);
    }
    // Records the filter state of this pass, which empty_text reads.
    filter_active_ = any_filter;
    const bool changed = rows_replaced_ || shown != filtered_;
    rows_replaced_ = false;
    filtered_ = std::move(shown);
    // The shown set may have moved, so the count behind the select-all box is redone; its own
    // result is not needed here.
    recount_shown_selected();
    return changed;
}

bool TableState::relayout(float width) {
    width_ = width;
    const bool action = visible_.contains(Col::Action);
    const bool tags = visible_.contains(Col::Tags);
    float base = 0;
    bool compact = false;
    // Compact holds when the width cannot fit the normal fixed columns plus the minimum Tags
    // width: 48 + 250 + 430 + 10 + 74 = 812 with Action and Tags visible. At 700 the compact base
    // is 48 + 235 + 280 + 10 = 573, which leaves 127 for the ladder.
    const float normal_base = select_width + (action ? action_width : 0) + title_width + spare;
    const float threshold = normal_base + (tags ? tags_min_width : 0);
    compact = width < threshold;
    base = compact
               ? select_width + (action ? action_compact_width : 0) + title_compact_width + spare
               : normal_base;

    // At width 1000 the normal base of 738 leaves 262. Tags takes 74 and Folder 130, but Kind (80)
    // does not fit in the remaining 58. So Kind and Added are hidden, and Tags gets floor(58 + 74)
    // = 132.
    float extra = std::max(width - base, 0.0f);
    std::set<Col> hidden;
    bool misfit = false;
    for (const auto& [col, w] : ladder) {
        // Outside the whole library, Folder is skipped rather than hidden, so it neither takes
        // width nor enters auto_hidden_.
        if (!visible_.contains(col) || (col == Col::Folder && !whole_library_)) {
            continue;
        }
        if (extra < w) {
            misfit = true;
        }
        // misfit stays set, so once one column fails, every later one is hidden too, even a
        // narrower one. Columns therefore drop from the end of the ladder in order.
        if (misfit) {
            hidden.insert(col);
        } else {
            extra -= w;
        }
    }
    // Tags gets all the width that no later column took, on top of its minimum. When hidden or not
    // chosen, it reports just the minimum. Flooring keeps whole pixels.
    const float tags_w =
        tags && !hidden.contains(Col::Tags) ? std::floor(extra + tags_min_width) : tags_min_width;

    const auto shows = [&](Col col) { return visible_.contains(col) && !hidden.contains(col); };
    // Display order is fixed here and is independent of the order in which the ladder claims
    // width.
    std::vector<Col> columns{Col::Select};
    if (shows(Col::Action)) {
        columns.push_back(Col::Action);
    }
    columns.push_back(Col::Title);
    for (const Col col : {Col::Kind, Col::Folder, Col::Added, Col::Tags}) {
        if (shows(col) && (col != Col::Folder || whole_library_)) {
            columns.push_back(col);
        }
    }
    // In the compact layout, Action moves behind the last column, where the view's apply_widths
    // pins it to the right edge.
    if (compact) {
        if (const auto it = std::find(columns.begin(), columns.end(), Col::Action);
            it != columns.end()) {
            columns.erase(it);
            columns.push_back(Col::Action);
        }
    }
    // Every output is compared, so a caller can skip work when a new width moved nothing. width_
    // itself is not part of the comparison.
    const bool changed = compact != compact_ || columns != columns_ || tags_w != tags_width_ ||
                         hidden != auto_hidden_;
    compact_ = compact;
    tags_width_ = tags_w;
    auto_hidden_ = std::move(hidden);
    columns_ = std::move(columns);
    return changed;
}

void TableState::set_whole_library(bool whole_library) {
    // Folder's eligibility depends on the scope, so the layout is redone at the last width.
    whole_library_ = whole_library;
    relayout(width_);
}

void TableState::set_visible(Col col, bool on) {
    if (col == Col::Select || col == Col::Title) {
        return;
    }
    if (on) {
        visible_.insert(col);
    } else {
        visible_.erase(col);
    }
    relayout(width_);
}

ColumnDef TableState::column(std::size_t index) const {
    // at() throws std::out_of_range for an index past the columns, unlike the unchecked indexing
    // of the row accessors.
    const Col col = columns_.at(index);
    switch (col) {
    case Col::Select:
        return {col, "select", "", select_width};
    case Col::Action:
        return {col, "action", "Action", compact_ ? action_compact_width : action_width};
    case Col::Title:
        return {col, "title", "Title", compact_ ? title_compact_width : title_width};
    case Col::Kind:
        return {col, "kind", "Type", kind_width};
    case Col::Folder:
        return {col, "folder", "Folder", folder_width};
    case Col::Added:
        return {col, "added", "Added at", added_width};
    case Col::Tags:
        return {col, "tags", "Tags", tags_width_};
    }
    // Reached only for a value outside the enumerators.
    return {col, "", "", 0};
}

void TableState::toggle_all(bool on) {
    // Turning on replaces any selection with exactly the shown rows, so rows that the search hides
    // lose their selection. Turning off clears hidden rows too.
    selected_.clear();
    if (on) {
        for (const std::size_t i : filtered_) {
            selected_.insert(keys_[i]);
        }
    }
    recount_shown_selected();
}

void TableState::toggle_row(const RowKey& key, bool on) {
    if (on) {
        selected_.insert(key);
    } else {
        selected_.erase(key);
    }
    recount_shown_selected();
}

bool TableState::recount_shown_selected() {
    std::size_t count = 0;
    // Counts only when something is selected, so an empty selection costs no pass over filtered_.
    if (!selected_.empty()) {
        for (const std::size_t i : filtered_) {
            count += selected_.contains(keys_[i]) ? 1U : 0U;
        }
    }
    const bool changed = count != shown_selected_;
    shown_selected_ = count;
    return changed;
}

SelectAll TableState::select_all() const {
    // With no shown rows the box is never Checked. With three shown rows: three selected gives
    // Checked, one gives Partial, none gives Empty, even if hidden rows are selected.
    if (!filtered_.empty() && shown_selected_ == filtered_.size()) {
        return SelectAll::Checked;
    }
    return shown_selected_ > 0 ? SelectAll::Partial : SelectAll::Empty;
}

bool TableState::highlighted(std::size_t index) const {
    const RowKey& key = keys_[filtered_[index]];
    // index is a shown-row index. A row also counts as highlighted while menu_row_ names it.
    return selected_.contains(key) || (menu_row_ && *menu_row_ == key);
}

std::vector<domain::PaperSummary> TableState::selected_rows() const {
    std::vector<domain::PaperSummary> out;
    if (selected_.empty()) {
        return out;
    }
    // Walks rows_ rather than filtered_, so selected rows that are hidden are included, in store
    // order.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (selected_.contains(keys_[i])) {
            out.push_back(rows_[i]);
        }
    }
    return out;
}

RemovalScope TableState::removal_scope(const std::vector<domain::PaperSummary>& rows) const {
    // Library only when every given row lacks a folder name. An empty list never counts as that
    // and falls through to the folder cases.
    if (!rows.empty() && std::all_of(rows.begin(), rows.end(), [](const auto& row) {
            return !row.folder_name.has_value();
        })) {
        return RemovalScope::Library;
    }
    return whole_library_ ? RemovalScope::TheirFolders : RemovalScope::ThisFolder;
}

void TableState::drop(const std::vector<RowKey>& keys) {
    const KeySet gone(keys.begin(), keys.end());
    for (const auto& key : keys) {
        selected_.erase(key);
    }
    if (menu_row_ && gone.contains(*menu_row_)) {
        menu_row_.reset();
    }
    std::vector<domain::PaperSummary> kept;
    kept.reserve(rows_.size());
    // old_to_new maps each old index to its new one, with rows_.size() marking a dropped row.
    // Dropping row 1 of four gives {0, 4, 1, 2}, and a shown list {0, 1, 3} becomes {0, 2}. The
    // shown order is kept without rerunning the search or the filter.
    std::vector<std::size_t> old_to_new(rows_.size(), rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!gone.contains(keys_[i])) {
            old_to_new[i] = kept.size();
            // rows_ is replaced by kept before it is read again, so its moved-from rows are never
            // used.
            kept.push_back(std::move(rows_[i]));
        }
    }
    std::vector<std::size_t> shown;
    for (const std::size_t i : filtered_) {
        if (old_to_new[i] != rows_.size()) {
            shown.push_back(old_to_new[i]);
        }
    }
    rows_ = std::move(kept);
    // The caches are parallel to rows_, so they are rebuilt after it is replaced and before
    // filtered_ is read through them.
    index_rows();
    filtered_ = std::move(shown);
    recount_shown_selected();
}

std::string TableState::empty_text() const {
    // The filter message takes precedence when a query is also set.
    if (filter_active_) {
        return "No resources match the current filters";
    }
    if (!query_.empty()) {
        return "No resources match \"" + query_ + "\"";
    }
    return "No resources yet";
}

} // namespace screens::library
