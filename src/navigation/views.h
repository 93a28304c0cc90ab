#pragma once

#include "domain/folder.h"
#include "navigation/screens.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

// What the root view asks of the views it owns, apart from drawing them: the folder scope,
// reloads, filter resets and the few fields it writes directly. Plain interfaces, so the
// root's rules can be driven without a window; each screen implements its own.
namespace navigation {

// The folder scope of the window: one folder, or none for "All folders".
using FolderScope = std::optional<domain::FolderSummary>;

class RepaintableView {
public:
    virtual ~RepaintableView() = default;
    // Asks for one refresh of the view from its state; requests made meanwhile share it.
    virtual void repaint() = 0;
};

class FolderSwitcherView : public RepaintableView {
public:
    // The chosen folder; none while "All folders" is chosen.
    virtual FolderScope selected() const = 0;

    // Written by the root on every render.
    bool collapsed = false;
    bool settings_active = false;
};

class LibraryScreen : public RepaintableView {
public:
    // Re-reads the rows of the current scope.
    virtual void reload_rows() = 0;
    // Takes the scope's folder name (none for "All folders"); acts only when the view flips
    // between one folder and the whole library.
    virtual void set_folder_scope(const std::optional<std::string>& folder_name) = 0;
    virtual void reset_filter() = 0;

    // Written by the root on every render; a change of the first two reloads the rows.
    std::optional<std::string> folder_id;
    uint64_t seen_epoch = 0;
    bool sidebar_collapsed = false;
};

class AnnotationsScreen : public RepaintableView {
public:
    // Stores a changed scope and re-reads the annotations of it; an unchanged one does nothing.
    virtual void set_folder_scope(const FolderScope& scope) = 0;
    virtual void reload() = 0;
    virtual void reset_filter() = 0;

    bool sidebar_collapsed = false;
};

class ParaphrasesScreen : public RepaintableView {
public:
    virtual void set_folder_scope(const FolderScope& scope) = 0;
    virtual void reload() = 0;
    virtual void reset_filter() = 0;

    bool sidebar_collapsed = false;
};

class EvidenceScreen : public RepaintableView {
public:
    // Switches to a changed folder's table (committing a pending edit first).
    virtual void set_folder(const FolderScope& folder) = 0;
    // Commits a pending edit and ends editing, dragging and auto-scrolling.
    virtual void cancel_transient() = 0;
    // Drops the cached table and reads it again.
    virtual void reload() = 0;
    // Brings the rows in line with the folder's papers.
    virtual void sync_rows() = 0;
};

class DisseminationScreen : public RepaintableView {
public:
    // Stores a changed folder id and re-reads the rows; an unchanged one does nothing.
    virtual void set_folder_id(const std::optional<std::string>& folder_id) = 0;
    virtual void reload_rows() = 0;

    bool sidebar_collapsed = false;
};

// The tabs of the folder settings screen, in their order.
enum class FolderSettingsTab : uint8_t { General, CitationStyle, Sync, Zotero, DangerZone };

class FolderSettingsScreen : public RepaintableView {
public:
    // Loads a folder other than the one shown; the same folder does nothing.
    virtual void set_folder(const FolderScope& folder) = 0;

    FolderSettingsTab tab = FolderSettingsTab::General;
};

class AppSettingsScreen : public RepaintableView {
public:
    // Shows another section: closes the extension page and re-reads what the pages show.
    // The section already shown does nothing at all.
    virtual void set_section(navigation::SettingsSection section) = 0;

    // The section shown; the root titles the top bar with it.
    navigation::SettingsSection section = navigation::SettingsSection::Storage;
    // The extension whose page is open, by id; none shows the list of extensions.
    std::optional<std::string> extension_page;
    // A search the next render writes into the citation style search.
    std::optional<std::string> pending_style_search;
    std::set<std::string> downloaded_style_ids;
};

// An open workspace: the view of one resource or writing, shown in place of the screens.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Its duties before it goes (a writing stops its language server and saves unsaved
    // edits). Runs on every road that drops the workspace.
    virtual void close() = 0;
    // Lets go of the view once its duties ran; a view that is inside one of its own event
    // handlers must outlive that handler.
    virtual void release() { delete this; }
};

} // namespace navigation
