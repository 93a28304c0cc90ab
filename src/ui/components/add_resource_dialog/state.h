#pragma once

#include "domain/library.h"
#include "domain/resource_schema.h"
#include "ui/components/resource_form.h"
#include "util/clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The add-resource dialog's state and rules, without widgets: the drafts (one resource-to-be
// each, with its form values, date, creators and custom fields), the selection, the tabs, the
// popups' open flags and the confirm button's rule. The dialog's widgets draw it and hand every
// user action to one of its operations; each operation that changes what is shown ends with
// `repaint`.
namespace components::add_resource_dialog {

using util::clock::MonoTime;

// How long the creator cards slide when paged.
inline constexpr std::chrono::milliseconds creator_slide_time{220};
// Creator cards in view at once.
inline constexpr size_t creators_in_view = 3;

// Where a control was last laid out, in window pixels; popups open from it.
struct Bounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Bounds&) const = default;
};

// The form records the dialog shares with the metadata sheet.
using resource_form::build_creator_entry;
using resource_form::build_creator_entry_from;
using resource_form::build_field_inputs;
using resource_form::creator_parts;
using resource_form::creator_placeholder;
using resource_form::creator_text;
using resource_form::CreatorEntry;
using resource_form::CreatorPart;
using resource_form::CustomRow;
using resource_form::FieldInput;
using resource_form::FieldKind;
using resource_form::placeholder_for;

// The pager's slide: when it started and from which position (in cards).
struct CreatorSlide {
    MonoTime started;
    double from = 0;
};

// One resource being prepared.
struct ResourceDraft {
    // Serial number within one dialog, given when the draft joins the list; 0 before. Answers
    // that arrive later find their draft by it, never by its place in the list.
    uint64_t id = 0;
    // Item type id; none until chosen or guessed from the file.
    std::optional<std::string> kind;
    std::optional<std::filesystem::path> file;
    // One per schema field of `kind` but the date, position by position.
    std::vector<FieldInput> inputs;
    // Changes whenever `inputs` is built anew, so a view knows its widgets are stale.
    uint64_t inputs_generation = 0;
    // Last value per field key, carried across changes of item type.
    std::map<std::string, std::string> stash;

    // The picked publication day, and its popup.
    std::optional<domain::Date> date;
    bool date_open = false;
    std::optional<MonoTime> date_closed_at;
    Bounds date_anchor;

    bool advanced_open = false;

    std::vector<CreatorEntry> creators;
    std::optional<size_t> editing_creator;
    size_t creator_offset = 0;
    std::optional<CreatorSlide> creator_slide;

    std::vector<CustomRow> custom_rows;
    std::vector<std::pair<std::string, std::string>> custom_stash;

    bool doi_fetching = false;
    std::optional<std::string> doi_error;
    bool extract_queued = false;
    bool extracting = false;
    std::optional<std::string> extract_error;
    // Why the last commit could not add this draft; shown under its row.
    std::optional<std::string> commit_error;

    // Stores every input's value under its key (empty values too).
    void harvest();
    // The custom rows whose trimmed name is not empty, both texts as typed.
    std::vector<std::pair<std::string, std::string>> harvest_custom() const;
    // The first input of the field `key`; none when the kind has no such field.
    const FieldInput* input_for(std::string_view key) const;
    // The number of creators that have been saved.
    size_t saved_creators() const;
};

ResourceDraft build_draft();
// The item type a file's extension gives ("paper" for a PDF, ...); none for any other
// extension, for a name without one, and for one whose only point leads it.
std::optional<std::string> kind_for_path(const std::filesystem::path& path);
bool is_audio_path(const std::filesystem::path& path);
bool is_pdf_path(const std::filesystem::path& path);
// A draft for a file: the kind its extension gives, that kind's empty inputs, the file.
ResourceDraft build_file_draft(const std::filesystem::path& path);

// The picked day as "2024-03-07"; none without one.
std::optional<std::string> date_value(const ResourceDraft& draft);

// What a draft row shows: the file's name (its last component, invalid UTF-8 replaced), else
// the trimmed title, else "Untitled"; `from_file` tells which colour it takes.
struct DraftLabel {
    std::string text;
    bool from_file = false;
};
DraftLabel draft_label(const ResourceDraft& draft);

// The Sync tab's picks, built on its first visit and kept until the dialog closes.
struct ImportState {
    std::string search;
    std::set<std::string> expanded;
    std::set<std::string> picked;
    std::set<std::string> synced;
    std::set<std::string> excluded;
};

// The placement of the creator cards: how many cards and where the strip stands.
struct CreatorPager {
    size_t saved = 0;
    // The offset clamped to the cards there are.
    size_t offset = 0;
    // Where the strip stands, in cards; between offsets while it slides.
    double position = 0;
    bool sliding = false;
    bool can_go_back = false;
    bool can_go_on = false;
};

class AddResourceState;

// A commit under way: how many drafts have been handled of how many.
struct CommitProgress {
    size_t done = 0;
    size_t total = 0;

    bool operator==(const CommitProgress&) const = default;
};

// What the dialog leaves to the parts that write the library, look DOIs up and read PDFs. Each
// may be empty; the dialog then does nothing for that action.
struct Hooks {
    // A PDF just joined the drafts at `index`: queue it for extraction when automatic analysis
    // is on.
    std::function<void(AddResourceState&, size_t index, const std::filesystem::path&)>
        maybe_auto_extract;
    // "Add resources": turn every draft into a resource; true when the dialog is to close at
    // once (a commit that runs on its own closes the dialog itself when it is done).
    std::function<bool(AddResourceState&)> commit;
    // "Import" on the Sync tab; true when something changed.
    std::function<bool(AddResourceState&)> import_selected;
    // The fetch button beside a draft's DOI field.
    std::function<void(AddResourceState&, size_t index)> fetch_doi;
    // The extract button beside the item type of a draft with a PDF.
    std::function<void(AddResourceState&, size_t index)> extract;
};

class AddResourceState {
public:
    // `folder_id` is the target folder, none for "All folders"; `on_added` runs once after a
    // commit or an import that added something.
    AddResourceState(std::optional<std::string> folder_id, std::function<void()> on_added);

    // Asked for whenever what the dialog shows changed.
    std::function<void()> repaint;
    Hooks hooks;

    std::optional<std::string> folder_id;
    std::vector<ResourceDraft> drafts;
    size_t selected = 0;
    uint64_t next_draft_id = 0;
    std::optional<ImportState> import;
    bool import_tab = false;
    bool has_folder = false;
    bool drag_over = false;
    bool type_menu_open = false;
    std::optional<MonoTime> type_menu_closed_at;
    Bounds type_menu_anchor;
    bool target_menu_open = false;
    std::optional<MonoTime> target_menu_closed_at;
    Bounds target_menu_anchor;
    // Creator cards jump instead of sliding.
    bool reduced_motion = false;
    // Set while "Add resources" works through the drafts; the dialog takes no edits meanwhile.
    std::optional<CommitProgress> committing;
    // At least one draft became a resource while the dialog was open.
    bool added_any = false;

    // The selected draft; none when `selected` names no draft.
    ResourceDraft* selected_draft();
    const ResourceDraft* selected_draft() const;
    // The index of the draft with `id`; none once it is gone.
    std::optional<size_t> index_of(uint64_t id) const;

    // Drafts joining the list -------------------------------------------------------------------

    // Appends the drafts, numbering them. When the list held one untouched blank draft (no
    // file, no kind), the first new one is selected.
    void push_drafts(std::vector<ResourceDraft> new_drafts);
    // Files dropped or browsed: one draft each, in the order given, then each PDF offered to
    // `hooks.maybe_auto_extract` with its index. Clears `drag_over`.
    void add_files(const std::vector<std::filesystem::path>& paths);
    // "Add without a file": a blank draft, selected.
    void add_without_file();
    // A draft's file chosen anew: the draft keeps a kind it has, or takes the file's (with its
    // inputs rebuilt from the stash); then a PDF is offered for extraction.
    void set_draft_file(size_t index, const std::filesystem::path& path);
    void replace_file_chosen(size_t index, const std::filesystem::path& path);

    // Files dragged over the body: whether the pointer is inside it.
    void set_drag_over(bool over);

    // The draft list ------------------------------------------------------------------------------

    void select(size_t index);
    void remove(size_t index);

    // Tabs and footer ---------------------------------------------------------------------------

    void show_manual();
    // Builds the Sync tab's state on the first visit (from the store), then shows the tab.
    void show_sync();
    bool confirm_enabled() const;
    std::string confirm_label() const;
    // The hint beside "Browse"; the commit's progress while one runs.
    std::string footer_hint() const;
    // "Add resources" or "Import" was clicked on a frame that showed the Sync tab or not. True
    // when the dialog is to close, after which `take_on_added` runs.
    bool confirm(bool sync_tab_shown);
    // The callback, taken out: it runs at most once.
    std::function<void()> take_on_added();

    // The popups' triggers swallow the click that follows a press outside by less than
    // reopen_guard::window (the press that closed them landed on the trigger).
    void click_target_button();
    void target_menu_press_outside();
    void choose_target_entry();

    // Item type menu ----------------------------------------------------------------------------

    void click_type_button();
    void type_menu_press_outside();
    // A row of the menu: the selected draft changes to `kind`, then the menu closes.
    void choose_type(std::string_view kind);

    // Date --------------------------------------------------------------------------------------

    void click_date_button();
    void date_press_outside();
    // A day picked in the selected draft's calendar: it becomes the date and the popup closes.
    void pick_date(const domain::Date& date);
    // Puts a day into a draft's calendar from elsewhere (a lookup); its popup closes as after
    // a pick.
    void set_date(size_t index, const std::optional<domain::Date>& date);

    // Form values -------------------------------------------------------------------------------

    // The selected draft's input at `position` takes a typed text or a chosen option.
    void set_input_text(size_t position, std::string text);
    void choose_option(size_t position, std::optional<size_t> option);
    void toggle_advanced();

    // Creators of the selected draft ------------------------------------------------------------

    void add_creator();
    void edit_creator(size_t index);
    bool can_save_creator() const;
    void save_creator();
    void cancel_creator();
    void remove_creator(size_t index);
    void set_creator_text(CreatorPart part, std::string text);
    void pager_previous(MonoTime now);
    void pager_next(MonoTime now);
    // The pager of the selected draft at `now`.
    CreatorPager creator_pager(MonoTime now) const;

    // Custom fields of the selected draft -------------------------------------------------------

    void add_custom_row();
    void remove_custom_row(size_t index);
    void set_custom_name(size_t index, std::string text);
    void set_custom_value(size_t index, std::string text);

private:
    void notify() const;
    void offer_pdfs(const std::vector<std::pair<size_t, std::filesystem::path>>& pdfs);
    void page_to(size_t offset, MonoTime now);

    std::function<void()> on_added_;
};

} // namespace components::add_resource_dialog
