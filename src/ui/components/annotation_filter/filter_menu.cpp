/*
 * Implements the filter's rules: the fixed texts of each section, sorting and searching of the
 * value pools, the pass test for one row, and the open and closed state of the popup, its flyouts
 * and the two date calendars. Pools are sorted when adopted, and their lower-cased keys are kept
 * beside them so each search reuses them. Each change a viewer must see goes through notify, which
 * emits changed. The owner then filters again and the popup repaints. Closing records which
 * surface closed and when, so the reopen guard can swallow the click that follows the closing
 * press.
 */
#include "ui/components/annotation_filter/filter_menu.h"

#include "ui/components/reopen_guard.h"
#include "util/text.h"

#include <algorithm>
#include <numeric>

namespace components::annotation_filter {

namespace {

struct SectionTexts {
    std::string_view key;
    std::string_view label;
    std::string_view trigger_placeholder;
    std::string_view search_placeholder;
};

// Rows must follow Section's numeric order (Papers, Folders, Tags, Types), because texts_of
// indexes the array by the enum's value.
constexpr std::array<SectionTexts, section_count> texts = {{
    {"papers", "Paper", "Any paper", "Search papers\u2026"},
    {"folders", "Folder", "All folders", "Search folders\u2026"},
    {"tags", "Tags", "Any tags", "Search tags\u2026"},
    {"types", "Type", "Any type", "Search types\u2026"},
}};

const SectionTexts& texts_of(Section section) {
    return texts[static_cast<std::size_t>(section)];
}

// Left edge and top included, right edge and bottom not.
bool contains(const QRectF& rect, const QPointF& point) {
    // Example: a rect with left 10 and width 5 contains x 10 but not x 15, so two touching rects
    // never both claim one point.
    return rect.left() <= point.x() && point.x() < rect.left() + rect.width() &&
           rect.top() <= point.y() && point.y() < rect.top() + rect.height();
}

// A calendar counts only while it is open and has reported its popup bounds; either check failing
// returns false before the optional is dereferenced.
bool open_calendar_contains(const date_field::DateFieldState& field, const QPointF& point) {
    return field.open() && field.popup_bounds() && contains(*field.popup_bounds(), point);
}

} // namespace

std::string_view key_of(Section section) {
    return texts_of(section).key;
}

std::string_view label_of(Section section) {
    return texts_of(section).label;
}

std::string_view trigger_placeholder_of(Section section) {
    return texts_of(section).trigger_placeholder;
}

std::string_view search_placeholder_of(Section section) {
    return texts_of(section).search_placeholder;
}

namespace {

std::vector<std::string> lowered(const std::vector<std::string>& pool) {
    std::vector<std::string> keys;
    keys.reserve(pool.size());
    for (const std::string& value : pool) {
        keys.push_back(util::text::to_lower(value));
    }
    return keys;
}

// `keys` are the values lower-cased, index for index.
std::vector<std::string> matching(const std::vector<std::string>& pool,
                                  const std::vector<std::string>& keys, std::string_view query) {
    // The query is trimmed and then lower-cased: "  Foo " becomes "foo" and matches "Football". A
    // query of only white space trims to empty and returns the whole pool.
    const std::string needle = util::text::to_lower(util::text::trim(query));
    if (needle.empty()) {
        return pool;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        // A substring anywhere in the key matches, not only a prefix.
        if (keys[i].find(needle) != std::string::npos) {
            out.push_back(pool[i]);
        }
    }
    return out;
}

} // namespace

std::array<std::vector<std::string>, section_count> sorted_pools(const Pools& pools) {
    std::array<std::vector<std::string>, section_count> out;
    for (const auto& [section, values] : pools) {
        out[static_cast<std::size_t>(section)] = values;
    }
    for (std::size_t s = 0; s < section_count; ++s) {
        std::vector<std::string>& pool = out[s];
        const std::vector<std::string> keys = lowered(pool);
        // Sorting indices rather than strings lowers each value once and moves each string once.
        // Equal keys keep their input order because the sort is stable.
        std::vector<std::size_t> order(pool.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        std::vector<std::string> sorted;
        sorted.reserve(pool.size());
        for (const std::size_t i : order) {
            sorted.push_back(std::move(pool[i]));
        }
        // std::unique removes only exact neighbours. ["b","a","b"] sorts to a,b,b and becomes a,b.
        // ["a","A","a"] keeps all three, since the stable sort leaves those equal keys in input
        // order.
        if (static_cast<Section>(s) == Section::Tags) {
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        }
        pool = std::move(sorted);
    }
    return out;
}

// Lowers the whole pool on every call; FilterMenu's own searches use the cached pool_keys_
// instead.
std::vector<std::string> matching_values(const std::vector<std::string>& pool,
                                         std::string_view query) {
    return matching(pool, lowered(pool), query);
}

FilterMenu::FilterMenu(std::vector<Section> sections, const Pools& pools, bool offers_date_kind,
                       bool offers_undated, QObject* parent)
    : QObject(parent), sections_(std::move(sections)),
      date_from_(new date_field::DateFieldState(this)),
      date_to_(new date_field::DateFieldState(this)), offers_date_kind_(offers_date_kind),
      offers_undated_(offers_undated) {
    adopt_pools(pools);
    for (date_field::DateFieldState* field : {date_from_, date_to_}) {
        // Clearing a bound can leave include-undated unusable, so it is switched off before owners
        // filter again.
        connect(field, &date_field::DateFieldState::changed, this, [this] {
            if (drop_unusable_undated()) {
                notify();
            }
            notify();
        });
    }
}

// pool_keys_ must stay index for index with pools_, because matching reads keys[i] for pool[i].
void FilterMenu::adopt_pools(const Pools& pools) {
    pools_ = sorted_pools(pools);
    for (std::size_t s = 0; s < section_count; ++s) {
        pool_keys_[s] = lowered(pools_[s]);
    }
}

void FilterMenu::set_pools(const Pools& pools) {
    adopt_pools(pools);
    notify();
}

void FilterMenu::toggle_item(Section section, const std::string& value) {
    std::set<std::string>& chosen = selected_[at(section)];
    // erase returns 0 when the value was absent; only then is it inserted. Values need not be in
    // the pool.
    if (!chosen.erase(value)) {
        chosen.insert(value);
    }
    notify();
}

bool FilterMenu::any_bound() const {
    return date_from_->picked().has_value() || date_to_->picked().has_value();
}

// Both bounds are inclusive, and a missing bound leaves that side open. With only from picked, a
// date equal to it passes and every later date passes too.
bool FilterMenu::in_range(const domain::Date& date) const {
    const auto& from = date_from_->picked();
    const auto& to = date_to_->picked();
    return !(from && date < *from) && !(to && date > *to);
}

// Names compare exactly, case included. With {a,b} chosen and a row tagged {a}, Or passes but And
// fails. With nothing chosen, every row passes.
bool FilterMenu::tags_pass(const std::vector<std::string>& tags) const {
    const std::set<std::string>& chosen = selected_[at(Section::Tags)];
    if (chosen.empty()) {
        return true;
    }
    if (tag_logic_ == TagLogic::Or) {
        return std::any_of(tags.begin(), tags.end(),
                           [&chosen](const std::string& tag) { return chosen.contains(tag); });
    }
    return std::all_of(chosen.begin(), chosen.end(), [&tags](const std::string& tag) {
        return std::find(tags.begin(), tags.end(), tag) != tags.end();
    });
}

bool FilterMenu::matches_paper(std::string_view kind, const std::optional<std::string>& folder,
                               const std::vector<std::string>& tags,
                               const std::optional<domain::Date>& published,
                               const domain::Date& uploaded) const {
    // Dates are tested only while a bound is picked. By publication date, an undated row passes
    // only with include-undated on. By upload date, include-undated plays no part.
    if (any_bound()) {
        if (date_kind_ == DateKind::Publication) {
            if (!published) {
                if (!include_undated_) {
                    return false;
                }
            } else if (!in_range(*published)) {
                return false;
            }
        } else if (!in_range(uploaded)) {
            return false;
        }
    }
    // An empty selection leaves that section unrestricted; the Papers selection is never consulted
    // for library rows.
    const auto& types = selected_[at(Section::Types)];
    if (!types.empty() && !types.contains(std::string(kind))) {
        return false;
    }
    const auto& folders = selected_[at(Section::Folders)];
    // A row seen through no folder fails as soon as any folder is chosen.
    if (!folders.empty() && !(folder && folders.contains(*folder))) {
        return false;
    }
    return tags_pass(tags);
}

bool FilterMenu::matches(std::string_view kind, std::string_view paper,
                         const std::optional<std::string>& folder,
                         const std::vector<std::string>& tags, const domain::Date& date) const {
    // No any_bound check is needed: with neither bound picked, in_range is true for any date.
    if (!in_range(date)) {
        return false;
    }
    const auto& types = selected_[at(Section::Types)];
    if (!types.empty() && !types.contains(std::string(kind))) {
        return false;
    }
    const auto& papers = selected_[at(Section::Papers)];
    if (!papers.empty() && !papers.contains(std::string(paper))) {
        return false;
    }
    const auto& folders = selected_[at(Section::Folders)];
    if (!folders.empty() && !(folder && folders.contains(*folder))) {
        return false;
    }
    return tags_pass(tags);
}

// Include-undated counts as active on its own, while tag logic and date kind do not.
bool FilterMenu::is_active() const {
    return any_bound() || include_undated_ ||
           std::any_of(selected_.begin(), selected_.end(),
                       [](const std::set<std::string>& chosen) { return !chosen.empty(); });
}

bool FilterMenu::undated_enabled() const {
    return date_kind_ != DateKind::Upload && any_bound();
}

bool FilterMenu::drop_unusable_undated() {
    if (include_undated_ && !undated_enabled()) {
        include_undated_ = false;
        return true;
    }
    return false;
}

bool FilterMenu::close_flyout() {
    if (!open_flyout_) {
        return false;
    }
    // Records the section and a monotonic time, so trigger_click can ignore the click on that
    // section's trigger that follows this close.
    last_closed_flyout_ = std::pair{*open_flyout_, util::clock::mono_now()};
    open_flyout_.reset();
    notify();
    return true;
}

void FilterMenu::close_calendars() {
    date_from_->press_outside();
    date_to_->press_outside();
}

void FilterMenu::clear_searches() {
    for (std::string& text : search_) {
        text.clear();
    }
}

// popup_open_ is left as it is; the Reset link sits inside the popup, which stays open.
void FilterMenu::reset() {
    for (auto& chosen : selected_) {
        chosen.clear();
    }
    tag_logic_ = TagLogic::Or;
    date_kind_ = DateKind::Publication;
    include_undated_ = false;
    close_flyout();
    date_from_->clear();
    date_to_->clear();
    clear_searches();
    notify();
}

void FilterMenu::reset_all() {
    reset();
    popup_open_ = false;
    // Unlike close_all, which stamps the close time, this clears it.
    popup_closed_at_.reset();
    close_calendars();
    notify();
}

void FilterMenu::close_all() {
    bool changed_any = close_flyout();
    if (popup_open_) {
        popup_open_ = false;
        popup_closed_at_ = util::clock::mono_now();
        changed_any = true;
    }
    close_calendars();
    clear_searches();
    // When neither the flyout nor the popup was open, closing calendars and clearing searches
    // emits nothing from here.
    if (changed_any) {
        notify();
    }
}

bool FilterMenu::point_in_flyout(const QPointF& point) const {
    if (open_flyout_ && flyout_bounds_ && contains(*flyout_bounds_, point)) {
        return true;
    }
    return open_calendar_contains(*date_from_, point) || open_calendar_contains(*date_to_, point);
}

void FilterMenu::filter_button_click() {
    // Checked first: when a press outside closed the popup and the same gesture lands on the
    // button, the click is swallowed instead of reopening it.
    if (reopen_guard::swallows_click(popup_closed_at_)) {
        return;
    }
    if (popup_open_) {
        close_all();
        return;
    }
    popup_open_ = true;
    notify();
}

bool FilterMenu::set_scope_folder(const std::optional<std::string>& folder_name) {
    // Comparing the optionals means a move from no scope to a folder, or back, also resets.
    if (folder_name == scope_folder_) {
        return false;
    }
    scope_folder_ = folder_name;
    reset_all();
    return true;
}

void FilterMenu::rename_scope_folder(const std::string& folder_name) {
    // Without a scope there is no locked trigger to relabel, so nothing changes.
    if (!scope_folder_ || *scope_folder_ == folder_name) {
        return;
    }
    scope_folder_ = folder_name;
    notify();
}

void FilterMenu::set_anchor_bounds(const QRectF& bounds) {
    // The first bounds ever reported count as a move; the bounds are stored either way, but only
    // an open popup is redrawn.
    const bool moved = !anchor_bounds_ || *anchor_bounds_ != bounds;
    anchor_bounds_ = bounds;
    if (moved && popup_open_) {
        notify();
    }
}

void FilterMenu::trigger_click(Section section) {
    if (is_locked(section)) {
        return;
    }
    // The guard is used at most once: it is cleared either way, so a later click on the same
    // trigger opens the flyout.
    if (last_closed_flyout_ && last_closed_flyout_->first == section &&
        reopen_guard::within_window(last_closed_flyout_->second)) {
        last_closed_flyout_.reset();
        return;
    }
    last_closed_flyout_.reset();
    if (open_flyout_ == section) {
        open_flyout_.reset();
    } else {
        // The previous flyout's bounds are dropped, so point_in_flyout ignores them until the view
        // reports the new ones.
        flyout_bounds_.reset();
        open_flyout_ = section;
    }
    notify();
}

void FilterMenu::press_outside_flyout() {
    close_flyout();
}

bool FilterMenu::escape() {
    if (close_flyout()) {
        // False here means the popup stays open and only the flyout closed.
        return false;
    }
    close_all();
    return true;
}

bool FilterMenu::press_outside_popup(const QPointF& point) {
    // Presses in the flyout or an open calendar belong to the popup, since both draw outside its
    // rect.
    if (point_in_flyout(point)) {
        return false;
    }
    close_all();
    return true;
}

bool FilterMenu::reset_click() {
    // Returns false and changes nothing when there is nothing to reset.
    if (!is_active()) {
        return false;
    }
    reset();
    return true;
}

void FilterMenu::set_tag_logic(TagLogic logic) {
    if (logic != tag_logic_) {
        tag_logic_ = logic;
        notify();
    }
}

void FilterMenu::set_date_kind(DateKind kind) {
    if (kind == date_kind_) {
        return;
    }
    date_kind_ = kind;
    // Switching to Upload makes include-undated unusable, so it is dropped before the change is
    // announced.
    if (drop_unusable_undated()) {
        notify();
    }
    notify();
}

void FilterMenu::set_include_undated(bool on) {
    // Rejected while no publication-date bound exists; an unchanged value emits nothing.
    if (!undated_enabled() || on == include_undated_) {
        return;
    }
    include_undated_ = on;
    notify();
}

void FilterMenu::set_search_text(Section section, std::string text) {
    // Each section keeps its own search text; only a real change emits changed.
    if (search_[at(section)] != text) {
        search_[at(section)] = std::move(text);
        notify();
    }
}

void FilterMenu::set_trigger_bounds(Section section, const QRectF& bounds) {
    // Stored without emitting changed.
    trigger_bounds_[at(section)] = bounds;
}

void FilterMenu::set_flyout_bounds(const QRectF& bounds) {
    flyout_bounds_ = bounds;
}

bool FilterMenu::is_locked(Section section) const {
    // Only Folders can lock, and only while the owner has a scope folder.
    return section == Section::Folders && scope_folder_.has_value();
}

std::string FilterMenu::trigger_label(Section section) const {
    if (is_locked(section)) {
        return *scope_folder_;
    }
    const std::size_t count = selected_[at(section)].size();
    if (count == 0) {
        return std::string(trigger_placeholder_of(section));
    }
    // Example: three tags picked reads "3 selected".
    return std::to_string(count) + " selected";
}

std::vector<std::string> FilterMenu::visible_values(Section section) const {
    // Uses the cached keys, so a search never lowers the pool again.
    return matching(pools_[at(section)], pool_keys_[at(section)], search_[at(section)]);
}

} // namespace components::annotation_filter
