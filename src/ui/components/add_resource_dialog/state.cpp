/*
 * Holds the add-resource dialog's state and every change made to it: the drafts and which one is
 * selected, the manual and sync tabs, the target, type and date popups, each draft's form inputs,
 * creators pager and custom rows. Each mutator checks its index or the selected draft, changes
 * fields, then calls notify, which only runs the repaint callback, so whatever the view shows has
 * to be read back from these fields. A draft keeps a stash of field values by key; switching item
 * kinds harvests inputs into it and rebuilds them from it, so typed text survives a change of
 * kind. Work done elsewhere (PDF auto-extract, commit, sync import) is reached through hooks that
 * may be unset.
 */
#include "ui/components/add_resource_dialog/state.h"

#include "state/library/queries.h"
#include "ui/components/reopen_guard.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace components::add_resource_dialog {

namespace schema = domain::resource_schema;

namespace {

// The only extension treated as PDF, used both for picking the "paper" kind and for offering
// auto-extraction.
constexpr std::array<std::string_view, 1> pdf_extensions = {"pdf"};

// Blank means nothing is left after trimming white space.
bool is_blank(std::string_view text) {
    return util::text::trim(text).empty();
}

// Where the cards stand at `now`: the offset, or on the way to it while a slide runs.
double pager_position(const ResourceDraft& draft, MonoTime now) {
    // Without a running slide the cards stand exactly at the offset.
    const auto target = static_cast<double>(draft.creator_offset);
    if (!draft.creator_slide) {
        return target;
    }
    const double elapsed =
        std::chrono::duration<double, std::milli>(now - draft.creator_slide->started).count();
    // Progress from 0 to 1 over creator_slide_time; clamping also covers a `now` earlier than the
    // start.
    const double t =
        std::clamp(elapsed / static_cast<double>(creator_slide_time.count()), 0.0, 1.0);
    if (t >= 1.0) {
        return target;
    }
    // Cubic ease-out. Sliding from 0 to 2, halfway (t = 0.5) gives eased = 1 - 0.125 = 0.875, so
    // the cards stand at 1.75.
    const double eased = 1.0 - std::pow(1.0 - t, 3.0);
    return draft.creator_slide->from + eased * (target - draft.creator_slide->from);
}

// The largest offset that still fills the view with saved cards; 0 when they all fit.
size_t last_offset(size_t saved) {
    return saved > creators_in_view ? saved - creators_in_view : 0;
}

// Inputs come from the schema of the draft's kind (an empty kind string when none is set), filled
// from the stash; the generation count rises on every rebuild so a reader can tell the inputs were
// replaced.
void rebuild_inputs(ResourceDraft& draft) {
    draft.inputs =
        build_field_inputs(schema::fields_for(draft.kind.value_or(std::string())), draft.stash);
    ++draft.inputs_generation;
}

} // namespace

// Inputs ---------------------------------------------------------------------------------------

// Drafts ---------------------------------------------------------------------------------------

void ResourceDraft::harvest() {
    // Overwrites the stash by key; keys the current kind lacks keep earlier values, so they return
    // if that kind comes back.
    for (const FieldInput& input : inputs) {
        stash[input.key] = input.value();
    }
}

// Rows with a blank name are dropped; values are kept exactly as typed, white space included.
std::vector<std::pair<std::string, std::string>> ResourceDraft::harvest_custom() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const CustomRow& row : custom_rows) {
        if (!is_blank(row.name)) {
            pairs.emplace_back(row.name, row.value);
        }
    }
    return pairs;
}

// First input with the key, or nullptr when the draft's kind has no such field.
const FieldInput* ResourceDraft::input_for(std::string_view key) const {
    for (const FieldInput& input : inputs) {
        if (input.key == key) {
            return &input;
        }
    }
    return nullptr;
}

size_t ResourceDraft::saved_creators() const {
    return resource_form::confirmed_creators(creators);
}

ResourceDraft build_draft() {
    return {};
}

// The checks run in order and the first match wins; a path matching none gives no kind, and a
// kind-less draft keeps confirm disabled.
std::optional<std::string> kind_for_path(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (domain::has_extension(text, pdf_extensions)) {
        return "paper";
    }
    if (domain::has_extension(text, domain::dataset_extensions)) {
        return "dataset";
    }
    if (is_audio_path(path)) {
        return "audio";
    }
    if (domain::has_extension(text, domain::video_extensions)) {
        return "video";
    }
    if (domain::has_extension(text, domain::presentation_extensions)) {
        return "presentation";
    }
    return std::nullopt;
}

bool is_audio_path(const std::filesystem::path& path) {
    return domain::has_extension(path.string(), domain::audio_extensions);
}

bool is_pdf_path(const std::filesystem::path& path) {
    return domain::has_extension(path.string(), pdf_extensions);
}

// Inputs are built only when the path yields a kind; otherwise they wait for choose_type.
ResourceDraft build_file_draft(const std::filesystem::path& path) {
    ResourceDraft draft = build_draft();
    draft.kind = kind_for_path(path);
    if (draft.kind) {
        rebuild_inputs(draft);
    }
    draft.file = path;
    return draft;
}

// Zero-padded: year to four digits, month and day to two each, joined by hyphens.
std::optional<std::string> date_value(const ResourceDraft& draft) {
    if (!draft.date) {
        return std::nullopt;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02u", static_cast<int>(draft.date->year),
                  static_cast<unsigned>(draft.date->month), static_cast<unsigned>(draft.date->day));
    return std::string(text.data());
}

// A file draft is named by its file name, any other by its trimmed title; either falls back to
// "Untitled". The flag says whether the name came from a file.
DraftLabel draft_label(const ResourceDraft& draft) {
    if (draft.file) {
        std::string name = util::paths::file_name_text(draft.file->string());
        return {name.empty() ? std::string("Untitled") : std::move(name), true};
    }
    const FieldInput* title = draft.input_for("title");
    std::string text = title == nullptr ? std::string() : util::text::trim(title->value());
    return {text.empty() ? std::string("Untitled") : std::move(text), false};
}

// The dialog -----------------------------------------------------------------------------------

AddResourceState::AddResourceState(std::optional<std::string> folder,
                                   std::function<void()> on_added)
    : folder_id(std::move(folder)), has_folder(folder_id.has_value()),
      on_added_(std::move(on_added)) {}

void AddResourceState::notify() const {
    if (repaint) {
        repaint();
    }
}

// `selected` can be out of range once every draft is removed, so both overloads return nullptr
// rather than index past the end.
ResourceDraft* AddResourceState::selected_draft() {
    return selected < drafts.size() ? &drafts[selected] : nullptr;
}

const ResourceDraft* AddResourceState::selected_draft() const {
    return selected < drafts.size() ? &drafts[selected] : nullptr;
}

std::optional<size_t> AddResourceState::index_of(uint64_t id) const {
    for (size_t i = 0; i < drafts.size(); ++i) {
        if (drafts[i].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

// Ids come from a counter that only grows, so removed drafts never leave an id to be reused.
void AddResourceState::push_drafts(std::vector<ResourceDraft> new_drafts) {
    if (new_drafts.empty()) {
        return;
    }
    // A blank draft nobody touched gives way to the files that follow it.
    const bool untouched_blank = drafts.size() == 1 && !drafts[0].file && !drafts[0].kind;
    const size_t before = drafts.size();
    for (ResourceDraft& draft : new_drafts) {
        draft.id = ++next_draft_id;
        drafts.push_back(std::move(draft));
    }
    // The selection moves to the first new draft only when the sole existing draft had no file and
    // no kind; otherwise it stays put.
    if (untouched_blank) {
        selected = before;
    }
    notify();
}

void AddResourceState::add_files(const std::vector<std::filesystem::path>& paths) {
    // Each PDF's index is `before + i`: push_drafts appends in path order, so this is where that
    // draft will sit.
    const size_t before = drafts.size();
    std::vector<std::pair<size_t, std::filesystem::path>> pdfs;
    std::vector<ResourceDraft> made;
    made.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (is_pdf_path(paths[i])) {
            pdfs.emplace_back(before + i, paths[i]);
        }
        made.push_back(build_file_draft(paths[i]));
    }
    // A drop ends the drag, so the drag highlight is cleared before the drafts arrive.
    if (drag_over) {
        drag_over = false;
        notify();
    }
    push_drafts(std::move(made));
    // Offered only after the push, so every index handed to the hook already names a draft.
    offer_pdfs(pdfs);
}

void AddResourceState::offer_pdfs(
    const std::vector<std::pair<size_t, std::filesystem::path>>& pdfs) {
    if (!hooks.maybe_auto_extract) {
        return;
    }
    for (const auto& [index, path] : pdfs) {
        hooks.maybe_auto_extract(*this, index, path);
    }
}

// Unlike push_drafts, a blank draft added this way is always selected.
void AddResourceState::add_without_file() {
    ResourceDraft draft = build_draft();
    draft.id = ++next_draft_id;
    drafts.push_back(std::move(draft));
    selected = drafts.size() - 1;
    notify();
}

void AddResourceState::set_draft_file(size_t index, const std::filesystem::path& path) {
    if (index >= drafts.size()) {
        return;
    }
    ResourceDraft& draft = drafts[index];
    // A draft that already has a kind keeps it; only a kind-less one takes the kind the new path
    // suggests.
    if (!draft.kind) {
        if (auto kind = kind_for_path(path)) {
            draft.kind = std::move(kind);
            rebuild_inputs(draft);
        }
    }
    draft.file = path;
    notify();
}

void AddResourceState::replace_file_chosen(size_t index, const std::filesystem::path& path) {
    set_draft_file(index, path);
    // The index is checked again because set_draft_file silently ignores one out of range.
    if (index < drafts.size() && hooks.maybe_auto_extract) {
        hooks.maybe_auto_extract(*this, index, path);
    }
}

void AddResourceState::set_drag_over(bool over) {
    if (drag_over != over) {
        drag_over = over;
        notify();
    }
}

void AddResourceState::select(size_t index) {
    if (index < drafts.size() && index != selected) {
        selected = index;
        notify();
    }
}

void AddResourceState::remove(size_t index) {
    if (index >= drafts.size()) {
        return;
    }
    drafts.erase(drafts.begin() + static_cast<std::ptrdiff_t>(index));
    // The index is kept unless it falls off the end, so removing an earlier draft shifts the
    // selection onto the next one: selected 1 of 3, remove 0, and index 1 now holds what was the
    // third draft.
    if (selected >= drafts.size()) {
        selected = drafts.empty() ? 0 : drafts.size() - 1;
    }
    notify();
}

// Tabs and footer ------------------------------------------------------------------------------

void AddResourceState::show_manual() {
    if (import_tab) {
        import_tab = false;
        drag_over = false;
        notify();
    }
}

// The sync tab needs a folder. Its import state is built once and kept across tab switches: every
// folder of the import tree starts expanded and the synced set starts as the folder's stored sync
// sources.
void AddResourceState::show_sync() {
    if (!has_folder) {
        return;
    }
    if (!import) {
        ImportState built;
        for (const domain::ImportNode& node :
             state::library::queries::list_import_tree(folder_id)) {
            if (const auto* folder = std::get_if<domain::ImportNode::Folder>(&node.node)) {
                built.expanded.insert(folder->id);
            }
        }
        if (folder_id) {
            for (const auto& source :
                 state::library::queries::list_folder_sync_sources(*folder_id)) {
                built.synced.insert(source.folder_id);
            }
        }
        import = std::move(built);
    }
    if (!import_tab) {
        import_tab = true;
        drag_over = false;
        notify();
    }
}

// Never while a commit runs. On the manual tab every draft needs a kind; on the sync tab something
// must be picked, or the synced set must differ from what is stored.
bool AddResourceState::confirm_enabled() const {
    if (committing) {
        return false;
    }
    if (!import_tab) {
        return !drafts.empty() && std::all_of(drafts.begin(), drafts.end(),
                                              [](const ResourceDraft& d) { return d.kind; });
    }
    if (!import) {
        return false;
    }
    if (!import->picked.empty()) {
        return true;
    }
    if (!folder_id) {
        return false;
    }
    std::set<std::string> stored;
    for (const auto& source : state::library::queries::list_folder_sync_sources(*folder_id)) {
        stored.insert(source.folder_id);
    }
    return stored != import->synced;
}

std::string AddResourceState::confirm_label() const {
    return import_tab ? "Import" : "Add resources";
}

std::string AddResourceState::footer_hint() const {
    if (committing) {
        // Counts the item in progress, capped at the total: 2 done of 5 reads "Adding 3 of 5…", 5
        // done reads "Adding 5 of 5…".
        const size_t at = std::min(committing->done + 1, committing->total);
        return "Adding " + std::to_string(at) + " of " + std::to_string(committing->total) +
               "\u2026";
    }
    const bool any_file =
        std::any_of(drafts.begin(), drafts.end(), [](const ResourceDraft& d) { return d.file; });
    return any_file ? "Drag more files anywhere here, or" : "Drag files anywhere here, or";
}

// The hook follows the tab the caller says is shown, not import_tab; an unset hook gives false.
bool AddResourceState::confirm(bool sync_tab_shown) {
    const auto& act = sync_tab_shown ? hooks.import_selected : hooks.commit;
    return act && act(*this);
}

// Hands over the callback once; any later call gets an empty function.
std::function<void()> AddResourceState::take_on_added() {
    return std::exchange(on_added_, nullptr);
}

void AddResourceState::click_target_button() {
    // The close time stamped by target_menu_press_outside lets reopen_guard ignore the button
    // click that arrives with that same press, so the menu does not reopen at once.
    if (reopen_guard::swallows_click(target_menu_closed_at)) {
        return;
    }
    target_menu_open = !target_menu_open;
    notify();
}

void AddResourceState::target_menu_press_outside() {
    if (target_menu_open) {
        target_menu_open = false;
        target_menu_closed_at = util::clock::mono_now();
        notify();
    }
}

void AddResourceState::choose_target_entry() {
    // "This computer" is the only target there is: choosing it just closes the menu.
    target_menu_press_outside();
}

// Item type menu -------------------------------------------------------------------------------

void AddResourceState::click_type_button() {
    // Same guard as the target menu, using the type menu's close time.
    if (reopen_guard::swallows_click(type_menu_closed_at)) {
        return;
    }
    type_menu_open = !type_menu_open;
    notify();
}

void AddResourceState::type_menu_press_outside() {
    if (type_menu_open) {
        type_menu_open = false;
        type_menu_closed_at = util::clock::mono_now();
        notify();
    }
}

void AddResourceState::choose_type(std::string_view kind) {
    ResourceDraft* draft = selected_draft();
    // Choosing the draft's current kind changes nothing, but the menu still closes below.
    if (draft != nullptr && draft->kind != kind) {
        draft->harvest();
        // Leaving "custom" keeps its non-blank rows in custom_stash and clears the rows.
        if (draft->kind == "custom") {
            draft->custom_stash = draft->harvest_custom();
            draft->custom_rows.clear();
        }
        draft->kind = std::string(kind);
        rebuild_inputs(*draft);
        // Entering "custom" restores those rows, or one empty row when none were kept, so the
        // section is never empty.
        if (kind == "custom") {
            for (const auto& [name, value] : draft->custom_stash) {
                draft->custom_rows.push_back({name, value});
            }
            if (draft->custom_rows.empty()) {
                draft->custom_rows.emplace_back();
            }
        }
        notify();
    }
    type_menu_press_outside();
}

// Date -----------------------------------------------------------------------------------------

void AddResourceState::click_date_button() {
    ResourceDraft* draft = selected_draft();
    // Each draft has its own popup flag and close time, so switching drafts does not carry an open
    // calendar across.
    if (draft == nullptr || reopen_guard::swallows_click(draft->date_closed_at)) {
        return;
    }
    draft->date_open = !draft->date_open;
    notify();
}

void AddResourceState::date_press_outside() {
    ResourceDraft* draft = selected_draft();
    if (draft != nullptr && draft->date_open) {
        draft->date_open = false;
        draft->date_closed_at = util::clock::mono_now();
        notify();
    }
}

void AddResourceState::pick_date(const domain::Date& date) {
    // Applies to whichever draft is selected when the pick arrives.
    set_date(selected, date);
}

void AddResourceState::set_date(size_t index, const std::optional<domain::Date>& date) {
    if (index >= drafts.size()) {
        return;
    }
    // Every draft's calendar closes its popup on a pick, whether the draft came from a file or
    // not: the popup has done its work once a day is chosen.
    drafts[index].date = date;
    drafts[index].date_open = false;
    notify();
}

// Form values ----------------------------------------------------------------------------------

void AddResourceState::set_input_text(size_t position, std::string text) {
    ResourceDraft* draft = selected_draft();
    if (draft == nullptr || position >= draft->inputs.size()) {
        return;
    }
    FieldInput& input = draft->inputs[position];
    // Choice inputs change only through choose_option; unchanged text does not notify.
    if (input.kind == FieldKind::Choice || input.text == text) {
        return;
    }
    input.text = std::move(text);
    notify();
}

void AddResourceState::choose_option(size_t position, std::optional<size_t> option) {
    ResourceDraft* draft = selected_draft();
    if (draft == nullptr || position >= draft->inputs.size()) {
        return;
    }
    FieldInput& input = draft->inputs[position];
    if (input.kind != FieldKind::Choice) {
        return;
    }
    // An option index past the list clears the choice instead of storing it.
    if (option && *option >= input.choices.items.size()) {
        option.reset();
    }
    if (input.chosen != option) {
        input.chosen = option;
        notify();
    }
}

void AddResourceState::toggle_advanced() {
    if (ResourceDraft* draft = selected_draft()) {
        draft->advanced_open = !draft->advanced_open;
        notify();
    }
}

// Creators -------------------------------------------------------------------------------------

void AddResourceState::add_creator() {
    // Notifies even without a selected draft.
    if (ResourceDraft* draft = selected_draft()) {
        resource_form::add_creator(draft->creators, draft->editing_creator);
    }
    notify();
}

void AddResourceState::edit_creator(size_t index) {
    if (ResourceDraft* draft = selected_draft()) {
        resource_form::edit_creator(draft->creators, draft->editing_creator, index);
    }
    notify();
}

bool AddResourceState::can_save_creator() const {
    const ResourceDraft* draft = selected_draft();
    return draft != nullptr &&
           resource_form::can_confirm_creator(draft->creators, draft->editing_creator);
}

void AddResourceState::save_creator() {
    ResourceDraft* draft = selected_draft();
    // A creator of nothing but white space is never saved: its Save is disabled.
    if (draft == nullptr || !can_save_creator()) {
        return;
    }
    resource_form::confirm_creator(draft->creators, draft->editing_creator);
    const size_t saved = draft->saved_creators();
    // Jumps to the last page so the new card is in view: if creators_in_view is 3, 7 saved cards
    // give offset 4. Any running slide is dropped.
    if (saved > creators_in_view) {
        draft->creator_offset = saved - creators_in_view;
    }
    draft->creator_slide.reset();
    notify();
}

void AddResourceState::cancel_creator() {
    ResourceDraft* draft = selected_draft();
    if (draft == nullptr) {
        return;
    }
    resource_form::cancel_creator(draft->creators, draft->editing_creator);
    notify();
}

void AddResourceState::remove_creator(size_t index) {
    ResourceDraft* draft = selected_draft();
    if (draft == nullptr) {
        return;
    }
    if (resource_form::remove_creator(draft->creators, draft->editing_creator, index)) {
        // Removing a card may leave the offset past the last page; it is pulled back to the
        // largest valid one.
        draft->creator_offset =
            std::min(draft->creator_offset, last_offset(draft->saved_creators()));
        draft->creator_slide.reset();
    }
    notify();
}

void AddResourceState::set_creator_text(CreatorPart part, std::string text) {
    ResourceDraft* draft = selected_draft();
    if (draft != nullptr && resource_form::set_creator_text(draft->creators, draft->editing_creator,
                                                            part, std::move(text))) {
        notify();
    }
}

void AddResourceState::page_to(size_t offset, MonoTime now) {
    ResourceDraft* draft = selected_draft();
    if (draft == nullptr) {
        return;
    }
    if (offset != draft->creator_offset) {
        // A click during a slide goes on from where the cards are.
        const double from = pager_position(*draft, now);
        draft->creator_offset = offset;
        // With reduced motion the cards move straight to the new offset.
        if (reduced_motion) {
            draft->creator_slide.reset();
        } else {
            draft->creator_slide = CreatorSlide{now, from};
        }
    }
    notify();
}

void AddResourceState::pager_previous(MonoTime now) {
    if (const ResourceDraft* draft = selected_draft()) {
        // Stops at 0 at the front and at last_offset at the back, so paging never runs past the
        // cards.
        page_to(draft->creator_offset == 0 ? 0 : draft->creator_offset - 1, now);
    }
}

void AddResourceState::pager_next(MonoTime now) {
    if (const ResourceDraft* draft = selected_draft()) {
        page_to(std::min(draft->creator_offset + 1, last_offset(draft->saved_creators())), now);
    }
}

CreatorPager AddResourceState::creator_pager(MonoTime now) const {
    CreatorPager pager;
    const ResourceDraft* draft = selected_draft();
    if (draft == nullptr) {
        return pager;
    }
    pager.saved = draft->saved_creators();
    // Clamped again here, so a stale offset never shows an empty tail of the pager.
    pager.offset = std::min(draft->creator_offset, last_offset(pager.saved));
    pager.position = pager_position(*draft, now);
    // A slide counts as running until its full duration has passed, even after pager_position
    // already reached the target.
    pager.sliding =
        draft->creator_slide && now - draft->creator_slide->started < creator_slide_time;
    pager.can_go_back = pager.offset > 0;
    // There are cards past the right edge of the view.
    pager.can_go_on = pager.saved > pager.offset + creators_in_view;
    return pager;
}

// Custom fields --------------------------------------------------------------------------------

void AddResourceState::add_custom_row() {
    if (ResourceDraft* draft = selected_draft()) {
        // Custom rows start empty and are filled through set_custom_name and set_custom_value.
        draft->custom_rows.emplace_back();
    }
    notify();
}

void AddResourceState::remove_custom_row(size_t index) {
    ResourceDraft* draft = selected_draft();
    // Rows after the removed one move down an index; an index out of range removes nothing but
    // still notifies.
    if (draft != nullptr && index < draft->custom_rows.size()) {
        draft->custom_rows.erase(draft->custom_rows.begin() + static_cast<std::ptrdiff_t>(index));
    }
    notify();
}

void AddResourceState::set_custom_name(size_t index, std::string text) {
    ResourceDraft* draft = selected_draft();
    // Unchanged text does not notify, so echoes from refilled fields cost nothing.
    if (draft != nullptr && index < draft->custom_rows.size() &&
        draft->custom_rows[index].name != text) {
        draft->custom_rows[index].name = std::move(text);
        notify();
    }
}

void AddResourceState::set_custom_value(size_t index, std::string text) {
    ResourceDraft* draft = selected_draft();
    // Same rule as the name: only a real change notifies.
    if (draft != nullptr && index < draft->custom_rows.size() &&
        draft->custom_rows[index].value != text) {
        draft->custom_rows[index].value = std::move(text);
        notify();
    }
}

} // namespace components::add_resource_dialog
