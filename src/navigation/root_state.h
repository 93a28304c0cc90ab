#pragma once

#include "navigation/screens.h"
#include "navigation/views.h"
#include "navigation/workspaces.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The main window's navigation state and its rules: the current screen, the open workspace,
// the folder scope and what each of them pushes into the screens. Plain code; the root view
// draws from it.
namespace navigation {

// What the window shows below the title bar.
enum class Body : uint8_t { Onboarding, Workspace, Screens };

// The guided tour's steps.
inline constexpr int tour_step_count = 10;

// The extensions the settings screen has a page for, by id.
inline constexpr std::string_view extension_ids[] = {"grobid", "transcribe", "diarize"};

class RootState {
public:
    // The views the root owns; they outlive the state.
    struct Views {
        FolderSwitcherView& folder_switcher;
        LibraryScreen& library;
        AnnotationsScreen& annotations;
        ParaphrasesScreen& paraphrases;
        EvidenceScreen& evidence;
        DisseminationScreen& dissemination;
        FolderSettingsScreen& folder_settings;
        AppSettingsScreen& app_settings;
    };

    // `onboarded`: a local profile exists. `repaint` asks the window for one refresh.
    RootState(Views views, bool onboarded, std::function<void()> repaint);
    // Drops an open workspace through its closing duties.
    ~RootState();
    RootState(const RootState&) = delete;
    RootState& operator=(const RootState&) = delete;

    navigation::AppScreen screen() const { return screen_; }
    std::optional<navigation::AppScreen> settings_return() const { return settings_return_; }
    const std::optional<OpenWorkspace>& workspace() const { return workspace_; }
    // Raised by every workspace installed, so a view can tell one workspace from the next.
    uint64_t workspace_serial() const { return workspace_serial_; }
    const std::optional<std::string>& scope_folder_id() const { return scope_folder_id_; }
    const std::optional<std::string>& settings_folder_id() const { return settings_folder_id_; }
    bool sidebar_collapsed() const { return sidebar_collapsed_; }
    bool onboarded() const { return onboarded_; }
    bool shell_entering() const { return shell_entering_; }
    // The guided tour's step, 0 to 9; none while no tour shows.
    std::optional<int> tour_step() const { return tour_step_; }
    // The tour is fading out; its steps no longer move.
    bool tour_closing() const { return tour_closing_; }

    // The folder switcher's choice; the hidden default folder counts as "All folders", since
    // it is never a scope of its own.
    FolderScope scope() const;
    // What fills the window below the title bar.
    Body body() const;
    // The top bar's title on the settings screen: the shown section's; none elsewhere.
    std::optional<navigation::Heading> title_override() const;

    // The pushes of every render, each comparing before it acts: the collapsed flag, the
    // folder scope and the sync epoch into the screens, and the folder the folder settings
    // show (the settings target when it names a folder that still exists, else the scope).
    void push(uint64_t epoch);

    // Screen switching.
    void select(navigation::AppScreen screen);
    void back();
    void choose_section(navigation::SettingsSection section);
    void toggle_sidebar();
    // Back from a workspace: drops it and reloads the dissemination rows.
    void close_article();

    // Callbacks of the screens.
    void open_folder_settings();
    void open_folder_citation_style(std::string folder_id);
    void open_citation_styles(std::string search);
    // Runs after every repaint request of the folder switcher; acts on a changed scope only.
    void observe_scope();
    void complete_onboarding();

    // The tour's first step, once onboarding is done, unless a tour shows already.
    void start_tour();
    void tour_back();
    // The next step; true when there is none, so the tour has to end.
    [[nodiscard]] bool tour_next();
    // Starts the tour's fade-out; false when no tour shows or it is already ending.
    [[nodiscard]] bool begin_tour_end();
    // Takes the tour away once its fade-out is over.
    void finish_tour();

    // Replaces the open workspace (whose closing duties run) with `workspace`.
    void install_workspace(OpenWorkspace workspace);
    // Drops the open workspace through its closing duties; false when none was open.
    bool release_workspace();

    // The "Settings…" menu item: the settings screen, unless it shows already or onboarding
    // is on; an open workspace is dropped.
    void open_app_settings();
    void navigate_to_zotero();
    // An unknown id (any other text, "GROBID" included) shows the list of extensions.
    void navigate_to_extension(std::string_view extension_id);
    void navigate_to_extensions();

private:
    void leave_settings();
    void enter_settings();
    FolderScope settings_folder() const;

    Views views_;
    std::function<void()> repaint_;
    navigation::AppScreen screen_ = navigation::AppScreen::Library;
    std::optional<navigation::AppScreen> settings_return_;
    std::optional<OpenWorkspace> workspace_;
    uint64_t workspace_serial_ = 0;
    std::optional<std::string> scope_folder_id_;
    std::optional<std::string> settings_folder_id_;
    bool sidebar_collapsed_ = false;
    bool onboarded_;
    bool shell_entering_ = false;
    std::optional<int> tour_step_;
    bool tour_closing_ = false;
};

} // namespace navigation
