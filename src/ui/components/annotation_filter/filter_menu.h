#pragma once

// moc cannot read the standard library's C++20 headers that this one pulls in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "domain/library.h"
#endif
#include "ui/components/date_field/date_field_state.h"
#include "util/clock.h"

#include <QObject>
#include <QPointF>
#include <QRectF>

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The filter of the list screens (library, annotations, paraphrases): up to four sections of
// values to pick, how picked tags combine, a date range on the publication or upload date, and
// whether undated rows pass; it answers for one row at a time whether it passes. Plain rules
// without widgets: the popup that edits it is filter_popup.h, and each owning screen keeps one
// `FilterMenu` for its life and filters again on `changed`.
namespace components::annotation_filter {

// Per-section arrays are indexed by these values.
enum class Section { Papers = 0, Folders = 1, Tags = 2, Types = 3 };
inline constexpr std::size_t section_count = 4;
inline constexpr std::array<Section, section_count> all_sections = {
    Section::Papers, Section::Folders, Section::Tags, Section::Types};

// "papers", "folders", "tags", "types": the section's part of element ids.
std::string_view key_of(Section section);
// "Paper", "Folder", "Tags", "Type".
std::string_view label_of(Section section);
// What the trigger reads with nothing picked: "Any paper", "All folders", "Any tags", "Any type".
std::string_view trigger_placeholder_of(Section section);
// "Search papers…" and the like.
std::string_view search_placeholder_of(Section section);

enum class TagLogic { Or = 0, And = 1 };
// Upload is the day the resource was added to the library.
enum class DateKind { Publication = 0, Upload = 1 };

using Pools = std::vector<std::pair<Section, std::vector<std::string>>>;

// The pools as offered: for each pair in order its values replace that section's pool (a later
// pair for the same section wins, a section absent gets none); every pool sorted stably by its
// Unicode lower-cased text, compared byte-wise; adjacent exact duplicates dropped from Tags only.
std::array<std::vector<std::string>, section_count> sorted_pools(const Pools& pools);

// The values of `pool` whose lower-cased text contains the query trimmed of Unicode white space
// and lower-cased, in pool order; every value for an empty query.
std::vector<std::string> matching_values(const std::vector<std::string>& pool,
                                         std::string_view query);

class FilterMenu : public QObject {
    Q_OBJECT
public:
    // `sections` in the order the popup shows them. `offers_date_kind` shows the
    // publication/upload toggle, `offers_undated` the include-undated checkbox.
    FilterMenu(std::vector<Section> sections, const Pools& pools, bool offers_date_kind,
               bool offers_undated, QObject* parent = nullptr);

    // Owners call this after reloading their rows. Selections stay, also of values no longer
    // offered: they keep filtering until toggled off or reset.
    void set_pools(const Pools& pools);
    // Adds the value to the section's selection, or removes it. Any section, offered or not.
    void toggle_item(Section section, const std::string& value);

    // One library row: its kind label, the folder it is seen through, its tags, its parsed
    // publication date and the local date it was added.
    bool matches_paper(std::string_view kind, const std::optional<std::string>& folder,
                       const std::vector<std::string>& tags,
                       const std::optional<domain::Date>& published,
                       const domain::Date& uploaded) const;
    // One annotation or paraphrase: kind label, paper title, folder, tags and creation date.
    bool matches(std::string_view kind, std::string_view paper,
                 const std::optional<std::string>& folder, const std::vector<std::string>& tags,
                 const domain::Date& date) const;

    // Whether the filter restricts anything (tag logic and date kind alone do not).
    bool is_active() const;
    // Whether the include-undated checkbox can be used: a publication-date range with a bound.
    bool undated_enabled() const;

    // Clears every value, the dates and the search texts, closing an open flyout; the popup
    // stays open.
    void reset();
    // `reset`, and closes the popup and both calendars; owners call it when their scope changes.
    void reset_all();
    // Closes the flyout, the popup and both calendars and clears the search texts; the values
    // stay.
    void close_all();

    // In the open flyout or in an open calendar (half-open bounds, window pixels).
    bool point_in_flyout(const QPointF& point) const;

    // The owner's duties --------------------------------------------------------------------
    // The filter button: within 300 ms of the close it follows, nothing; else it closes an
    // open popup (`close_all`) or opens a closed one.
    void filter_button_click();
    // The owner's folder scope, by name (none for the whole library): a different one is
    // stored and resets everything; the same one does nothing. True when it reset.
    bool set_scope_folder(const std::optional<std::string>& folder_name);
    // The scope's folder is now called `folder_name` (another folder of the same scope, or the
    // same one renamed): the locked section shows it; the selections stay.
    void rename_scope_folder(const std::string& folder_name);
    // The filter button's rectangle as last painted; a change repaints an open popup.
    void set_anchor_bounds(const QRectF& bounds);

    // The popup's handlers ------------------------------------------------------------------
    // A click on a section's trigger: a locked trigger does nothing; within 300 ms of the
    // press that closed this section's flyout, nothing; else the flyout opens, switches to
    // this section or closes.
    void trigger_click(Section section);
    // A press outside the open flyout closes it, recording which and when.
    void press_outside_flyout();
    // Escape inside the popup: closes only an open flyout; otherwise closes everything. True
    // when the popup closed (the view then clears the keyboard focus).
    bool escape();
    // A press outside the popup: nothing when it lands in the flyout or an open calendar, else
    // everything closes. True when it closed (the view then clears the keyboard focus).
    bool press_outside_popup(const QPointF& point);
    // The Reset link: only while the filter is active. True when it reset.
    bool reset_click();

    void set_tag_logic(TagLogic logic);
    // May switch include-undated off, when the upload date makes it unusable.
    void set_date_kind(DateKind kind);
    // Ignored while the checkbox is disabled.
    void set_include_undated(bool on);
    void set_search_text(Section section, std::string text);
    void set_trigger_bounds(Section section, const QRectF& bounds);
    void set_flyout_bounds(const QRectF& bounds);

    // What the popup shows ------------------------------------------------------------------
    // The Folders trigger while the owner shows one folder: it names the folder and opens no
    // flyout.
    bool is_locked(Section section) const;
    // The placeholder, "{n} selected", or the locked folder's name.
    std::string trigger_label(Section section) const;
    // The values the section's flyout lists for its search text.
    std::vector<std::string> visible_values(Section section) const;

    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<std::string>& pool(Section section) const { return pools_[at(section)]; }
    const std::set<std::string>& selected(Section section) const { return selected_[at(section)]; }
    bool is_selected(Section section, const std::string& value) const {
        return selected_[at(section)].contains(value);
    }
    TagLogic tag_logic() const { return tag_logic_; }
    DateKind date_kind() const { return date_kind_; }
    bool include_undated() const { return include_undated_; }
    date_field::DateFieldState& date_from() const { return *date_from_; }
    date_field::DateFieldState& date_to() const { return *date_to_; }
    const std::string& search_text(Section section) const { return search_[at(section)]; }
    const std::optional<std::string>& scope_folder() const { return scope_folder_; }
    const std::optional<QRectF>& anchor_bounds() const { return anchor_bounds_; }
    const std::optional<QRectF>& trigger_bounds(Section section) const {
        return trigger_bounds_[at(section)];
    }
    const std::optional<QRectF>& flyout_bounds() const { return flyout_bounds_; }
    bool popup_open() const { return popup_open_; }
    const std::optional<Section>& open_flyout() const { return open_flyout_; }
    const std::optional<util::clock::MonoTime>& popup_closed_at() const { return popup_closed_at_; }
    const std::optional<std::pair<Section, util::clock::MonoTime>>& last_closed_flyout() const {
        return last_closed_flyout_;
    }
    bool offers_date_kind() const { return offers_date_kind_; }
    bool offers_undated() const { return offers_undated_; }

signals:
    // Every change: owners filter again, the popup draws again.
    void changed();

private:
    static std::size_t at(Section section) { return static_cast<std::size_t>(section); }
    void notify() { emit changed(); }
    void adopt_pools(const Pools& pools);
    bool any_bound() const;
    bool in_range(const domain::Date& date) const;
    bool tags_pass(const std::vector<std::string>& tags) const;
    // Closes an open flyout, recording it; true when one was open.
    bool close_flyout();
    void close_calendars();
    void clear_searches();
    // Keeps include-undated only while it can be used; true when it switched it off.
    bool drop_unusable_undated();

    std::vector<Section> sections_;
    std::array<std::vector<std::string>, section_count> pools_;
    // The pools' values lower-cased, for the flyouts' search.
    std::array<std::vector<std::string>, section_count> pool_keys_;
    std::array<std::set<std::string>, section_count> selected_;
    TagLogic tag_logic_ = TagLogic::Or;
    DateKind date_kind_ = DateKind::Publication;
    bool include_undated_ = false;
    date_field::DateFieldState* date_from_;
    date_field::DateFieldState* date_to_;
    std::array<std::string, section_count> search_;
    std::optional<std::string> scope_folder_;
    std::optional<QRectF> anchor_bounds_;
    std::array<std::optional<QRectF>, section_count> trigger_bounds_;
    std::optional<QRectF> flyout_bounds_;
    bool popup_open_ = false;
    std::optional<Section> open_flyout_;
    std::optional<util::clock::MonoTime> popup_closed_at_;
    std::optional<std::pair<Section, util::clock::MonoTime>> last_closed_flyout_;
    bool offers_date_kind_;
    bool offers_undated_;
};

} // namespace components::annotation_filter
