/*
 * Implements RootState's navigation rules: screen switching, the screen to return to from
 * settings, the guided tour's steps and the open workspace's lifetime. Methods that change what
 * the window shows end by calling the repaint callback. Each render, push copies the sidebar flag,
 * folder scope and sync epoch into the views, repainting or reloading a view only where its stored
 * value differs. observe_scope watches the folder switcher's scope; on a change it clears the
 * folder-settings target and leaves screens that need a folder.
 */
#include "navigation/root_state.h"

#include "state/library/queries.h"
#include "state/styles/styles.h"

#include <algorithm>

namespace navigation {

using navigation::AppScreen;
using navigation::SettingsSection;

namespace {

// Stores a flag pushed into a view, repainting it only when the flag changed.
void push_flag(bool& field, bool value, RepaintableView& view) {
    // Comparing first means the same value pushed on every render costs no repaint.
    if (field != value) {
        field = value;
        view.repaint();
    }
}

std::optional<std::string> id_of(const FolderScope& scope) {
    // An empty scope (all folders) has no id and equals only another empty scope.
    return scope ? std::optional<std::string>(scope->id) : std::nullopt;
}

} // namespace

RootState::RootState(Views views, bool onboarded, std::function<void()> repaint)
    : views_(views), repaint_(std::move(repaint)), onboarded_(onboarded) {}

RootState::~RootState() {
    // Swapping the workspace out first leaves workspace_ empty while its closing duties run during
    // destruction, as in release_workspace.
    std::optional<OpenWorkspace> released;
    released.swap(workspace_);
}

FolderScope RootState::scope() const {
    FolderScope selected = views_.folder_switcher.selected();
    // The hidden default folder yields no scope, so the screens show all folders.
    if (selected && selected->id == domain::hidden_folder_id) {
        return std::nullopt;
    }
    return selected;
}

Body RootState::body() const {
    // Onboarding wins over an open workspace when both are set.
    if (!onboarded_) {
        return Body::Onboarding;
    }
    return workspace_ ? Body::Workspace : Body::Screens;
}

std::optional<navigation::Heading> RootState::title_override() const {
    if (screen_ != AppScreen::AppSettings) {
        return std::nullopt;
    }
    return navigation::section_heading(views_.app_settings.section);
}

void RootState::push(uint64_t epoch) {
    FolderSwitcherView& switcher = views_.folder_switcher;
    push_flag(switcher.collapsed, sidebar_collapsed_, switcher);
    push_flag(switcher.settings_active, screen_ == AppScreen::FolderSettings, switcher);
    push_flag(views_.library.sidebar_collapsed, sidebar_collapsed_, views_.library);
    push_flag(views_.annotations.sidebar_collapsed, sidebar_collapsed_, views_.annotations);
    push_flag(views_.paraphrases.sidebar_collapsed, sidebar_collapsed_, views_.paraphrases);
    push_flag(views_.dissemination.sidebar_collapsed, sidebar_collapsed_, views_.dissemination);

    const FolderScope folder = scope();
    const std::optional<std::string> folder_id = id_of(folder);
    LibraryScreen& library = views_.library;
    // A changed folder and a new sync epoch are checked separately, and either one reloads the
    // library rows.
    if (library.folder_id != folder_id) {
        library.folder_id = folder_id;
        library.reload_rows();
    }
    if (library.seen_epoch != epoch) {
        library.seen_epoch = epoch;
        library.reload_rows();
    }
    // These setters run on every render whether or not the scope changed.
    library.set_folder_scope(folder ? std::optional<std::string>(folder->name) : std::nullopt);
    views_.annotations.set_folder_scope(folder);
    views_.paraphrases.set_folder_scope(folder);
    views_.dissemination.set_folder_id(folder_id);
    views_.evidence.set_folder(folder);
    views_.folder_settings.set_folder(settings_folder());
}

FolderScope RootState::settings_folder() const {
    if (!settings_folder_id_) {
        return scope();
    }
    // Looking the target up in the current folder list means a deleted target folder falls back to
    // the scope.
    const auto folders = state::library::queries::list_folders();
    const auto found = std::find_if(folders.begin(), folders.end(), [this](const auto& folder) {
        return folder.id == *settings_folder_id_;
    });
    return found != folders.end() ? FolderScope(*found) : scope();
}

void RootState::select(AppScreen screen) {
    // Selecting the current screen does nothing, except on the settings screen, where it returns
    // to the screen settings were entered from.
    if (screen == screen_) {
        // The settings button leads back out of the settings.
        if (screen_ == AppScreen::AppSettings) {
            leave_settings();
        }
        return;
    }
    if (screen == AppScreen::AppSettings) {
        // For example, selecting settings from Annotations records Annotations, and leave_settings
        // returns there.
        settings_return_ = screen_;
    }
    screen_ = screen;
    // Every real switch resets the list screens' filters and cancels the evidence table's
    // transient state, then reloads only the screen entered.
    views_.annotations.reset_filter();
    views_.paraphrases.reset_filter();
    views_.library.reset_filter();
    views_.evidence.cancel_transient();
    if (screen == AppScreen::EvidenceTable) {
        views_.evidence.reload();
        views_.evidence.sync_rows();
    }
    if (screen == AppScreen::Dissemination) {
        views_.dissemination.reload_rows();
    }
    if (screen == AppScreen::Paraphrases) {
        views_.paraphrases.reload();
    }
    if (screen == AppScreen::Annotations) {
        views_.annotations.reload();
    }
    repaint_();
}

void RootState::back() {
    leave_settings();
}

void RootState::leave_settings() {
    // With no recorded return screen, the library is the target; clearing the record keeps a
    // second back from reusing it, and no repaint happens when the target is already shown.
    const AppScreen target = settings_return_.value_or(AppScreen::Library);
    settings_return_.reset();
    if (target != screen_) {
        screen_ = target;
        repaint_();
    }
}

void RootState::enter_settings() {
    // Guarded so that entering settings from settings keeps the original return screen instead of
    // recording AppSettings as its own. Callers repaint afterwards.
    if (screen_ != AppScreen::AppSettings) {
        settings_return_ = screen_;
        screen_ = AppScreen::AppSettings;
    }
}

void RootState::choose_section(SettingsSection section) {
    views_.app_settings.set_section(section);
    repaint_();
}

void RootState::toggle_sidebar() {
    sidebar_collapsed_ = !sidebar_collapsed_;
    repaint_();
}

void RootState::close_article() {
    release_workspace();
    views_.dissemination.reload_rows();
    repaint_();
}

void RootState::open_folder_settings() {
    if (screen_ != AppScreen::FolderSettings) {
        screen_ = AppScreen::FolderSettings;
        repaint_();
    }
}

void RootState::open_folder_citation_style(std::string folder_id) {
    // This explicit target overrides the scope in settings_folder until observe_scope sees the
    // scope change.
    settings_folder_id_ = std::move(folder_id);
    screen_ = AppScreen::FolderSettings;
    FolderSettingsScreen& settings = views_.folder_settings;
    if (settings.tab != FolderSettingsTab::CitationStyle) {
        settings.tab = FolderSettingsTab::CitationStyle;
        settings.repaint();
    }
    repaint_();
}

void RootState::open_citation_styles(std::string search) {
    enter_settings();
    AppSettingsScreen& settings = views_.app_settings;
    // Downloaded style ids are fetched only when switching into this section, while the pending
    // search is replaced on every call.
    if (settings.section != SettingsSection::CitationStyles) {
        settings.section = SettingsSection::CitationStyles;
        settings.downloaded_style_ids = state::styles::downloaded_ids();
    }
    settings.pending_style_search = std::move(search);
    settings.repaint();
    repaint_();
}

void RootState::observe_scope() {
    const std::optional<std::string> folder_id = id_of(scope());
    if (folder_id == scope_folder_id_) {
        return;
    }
    scope_folder_id_ = folder_id;
    // A changed scope drops any explicit folder-settings target. Folder settings and the evidence
    // table need a folder, so a scope of all folders sends them to the library.
    settings_folder_id_.reset();
    if (!folder_id &&
        (screen_ == AppScreen::FolderSettings || screen_ == AppScreen::EvidenceTable)) {
        screen_ = AppScreen::Library;
    }
    repaint_();
}

void RootState::complete_onboarding() {
    onboarded_ = true;
    shell_entering_ = true;
    repaint_();
}

void RootState::start_tour() {
    // A tour starts only after onboarding and not while one shows, always at step 0.
    if (!onboarded_ || tour_step_) {
        return;
    }
    tour_step_ = 0;
    repaint_();
}

void RootState::tour_back() {
    // Steps stay fixed while the tour fades out, and back at step 0 does nothing.
    if (tour_closing_ || !tour_step_ || *tour_step_ == 0) {
        return;
    }
    --*tour_step_;
    repaint_();
}

bool RootState::tour_next() {
    if (tour_closing_ || !tour_step_) {
        return false;
    }
    // At the last step, 9 since tour_step_count is 10, the step stays put and true tells the
    // caller to end the tour.
    if (*tour_step_ + 1 >= tour_step_count) {
        return true;
    }
    ++*tour_step_;
    repaint_();
    return false;
}

bool RootState::begin_tour_end() {
    if (!tour_step_ || tour_closing_) {
        return false;
    }
    // tour_step_ stays set during the fade-out, so the last step keeps showing until finish_tour.
    tour_closing_ = true;
    repaint_();
    return true;
}

void RootState::finish_tour() {
    tour_step_.reset();
    tour_closing_ = false;
    repaint_();
}

void RootState::install_workspace(OpenWorkspace workspace) {
    // The old workspace is held aside until the new one is installed and the serial raised, so its
    // closing duties see the new state.
    std::optional<OpenWorkspace> replaced;
    replaced.swap(workspace_);
    workspace_ = std::move(workspace);
    ++workspace_serial_;
    // The replaced view's duties run once the new one is in place.
    replaced.reset();
    repaint_();
}

bool RootState::release_workspace() {
    std::optional<OpenWorkspace> released;
    // Swapped out first, so workspace_ is already empty while the released workspace's duties run.
    released.swap(workspace_);
    if (!released) {
        return false;
    }
    // The state is already without it while its duties run.
    released.reset();
    repaint_();
    return true;
}

void RootState::open_app_settings() {
    // Refused during onboarding, and does nothing when settings already show.
    if (screen_ == AppScreen::AppSettings || !onboarded_) {
        return;
    }
    // enter_settings then records the screen shown before settings as the return target.
    release_workspace();
    enter_settings();
    repaint_();
}

void RootState::navigate_to_zotero() {
    // Unlike the extension entries, this keeps any open workspace.
    enter_settings();
    views_.app_settings.set_section(SettingsSection::Zotero);
    repaint_();
}

void RootState::navigate_to_extension(std::string_view extension_id) {
    release_workspace();
    enter_settings();
    AppSettingsScreen& settings = views_.app_settings;
    settings.set_section(SettingsSection::Extensions);
    // Ids match exactly, case included. An unknown id clears extension_page, so the extensions
    // list shows.
    const bool known = std::find(std::begin(extension_ids), std::end(extension_ids),
                                 extension_id) != std::end(extension_ids);
    settings.extension_page =
        known ? std::optional<std::string>(extension_id) : std::optional<std::string>();
    settings.repaint();
    repaint_();
}

void RootState::navigate_to_extensions() {
    release_workspace();
    enter_settings();
    views_.app_settings.set_section(SettingsSection::Extensions);
    repaint_();
}

} // namespace navigation
