/*
 * Wraps the program's placeholder views and workspaces so each records chosen calls by name in its
 * Journal, then or before delegating to the placeholder. The setters for a scope, folder or
 * section record only when the value read back differs before and after the call. JournaledViews
 * hands the root new instances, keeps raw pointers to the latest ones and stores the callbacks the
 * root passes, so tests can inspect the views and invoke the callbacks. journal_of reaches the
 * journal of a workspace built by this factory.
 */
#include "journaled_views.h"

#include <stdexcept>

namespace test_support {

// Recorded before delegating, so if the placeholder triggers other journaled calls this entry
// comes first.
void JournaledLibrary::reload_rows() {
    record("reload_rows");
    LibraryPlaceholder::reload_rows();
}

void JournaledLibrary::set_folder_scope(const std::optional<std::string>& folder_name) {
    // Compares the effect rather than the argument, so a call that leaves the scope as it was is
    // not recorded.
    const std::optional<std::string> before = scope_name();
    LibraryPlaceholder::set_folder_scope(folder_name);
    if (scope_name() != before) {
        record("set_folder_scope");
    }
}

void JournaledLibrary::reset_filter() {
    record("reset_filter");
    LibraryPlaceholder::reset_filter();
}

void JournaledEvidence::set_folder(const navigation::FolderScope& folder_scope) {
    const navigation::FolderScope before = folder();
    EvidencePlaceholder::set_folder(folder_scope);
    if (folder() != before) {
        record("set_folder");
    }
}

void JournaledEvidence::cancel_transient() {
    record("cancel_transient");
    EvidencePlaceholder::cancel_transient();
}

void JournaledEvidence::reload() {
    record("reload");
    EvidencePlaceholder::reload();
}

void JournaledEvidence::sync_rows() {
    record("sync_rows");
    EvidencePlaceholder::sync_rows();
}

void JournaledDissemination::set_folder_id(const std::optional<std::string>& id) {
    const std::optional<std::string> before = folder_id();
    DisseminationPlaceholder::set_folder_id(id);
    if (folder_id() != before) {
        record("set_folder_id");
    }
}

void JournaledDissemination::reload_rows() {
    record("reload_rows");
    DisseminationPlaceholder::reload_rows();
}

void JournaledFolderSettings::set_folder(const navigation::FolderScope& folder_scope) {
    const navigation::FolderScope before = folder();
    FolderSettingsPlaceholder::set_folder(folder_scope);
    if (folder() != before) {
        record("set_folder");
    }
}

void JournaledAppSettings::set_section(navigation::SettingsSection new_section) {
    const navigation::SettingsSection before = section;
    AppSettingsPlaceholder::set_section(new_section);
    if (section != before) {
        record("set_section");
    }
}

// The hook runs after "close" is recorded, so it already sees that entry.
void WorkspaceJournal::closed() {
    record("close");
    if (closing) {
        closing();
    }
}

// Recorded after the placeholder returns, unlike perform_save below, so the entry marks a finished
// shutdown.
void JournaledWritingWorkspace::stop_language_server() {
    WritingWorkspacePlaceholder::stop_language_server();
    record("language_server.shutdown");
}

void JournaledWritingWorkspace::perform_save() {
    record("save");
    WritingWorkspacePlaceholder::perform_save();
}

WorkspaceJournal& journal_of(navigation::Workspace* workspace) {
    // A cross-cast from the workspace to its sibling WorkspaceJournal base; any workspace not
    // built by this factory gives nullptr and throws.
    auto* journal = dynamic_cast<WorkspaceJournal*>(workspace);
    if (journal == nullptr) {
        throw std::logic_error("the workspace keeps no journal");
    }
    return *journal;
}

screens::HostedLibrary* JournaledViews::library(app::LibraryCallbacks callbacks) const {
    // Each call overwrites the stored callbacks and pointer; the earlier view is not deleted here
    // because the root owns it.
    library_callbacks = std::move(callbacks);
    library_view = new JournaledLibrary;
    return library_view;
}

screens::HostedAnnotations*
JournaledViews::annotations(std::function<void(const domain::PaperSummary&)> open_resource) const {
    open_annotation_resource = std::move(open_resource);
    annotations_view = new JournaledAnnotations;
    return annotations_view;
}

screens::HostedParaphrases* JournaledViews::paraphrases() const {
    paraphrases_view = new JournaledParaphrases;
    return paraphrases_view;
}

screens::HostedDissemination*
JournaledViews::dissemination(std::function<void(const domain::DisseminationSummary&)> open) const {
    open_writing = std::move(open);
    dissemination_view = new JournaledDissemination;
    return dissemination_view;
}

screens::HostedEvidence* JournaledViews::evidence() const {
    evidence_view = new JournaledEvidence;
    return evidence_view;
}

screens::HostedFolderSettings*
JournaledViews::folder_settings(std::function<void(const std::string&)> open_styles) const {
    open_citation_styles = std::move(open_styles);
    folder_settings_view = new JournaledFolderSettings;
    return folder_settings_view;
}

screens::HostedAppSettings* JournaledViews::app_settings() const {
    app_settings_view = new JournaledAppSettings;
    return app_settings_view;
}

navigation::WorkspacePtr JournaledViews::resource_workspace(navigation::WorkspaceKind kind,
                                                            const domain::PaperSummary& row) const {
    // Only the Audio kind gets the audio placeholder; every other kind gets the resource
    // placeholder built with that kind.
    if (kind == navigation::WorkspaceKind::Audio) {
        return navigation::adopt_workspace(kind, new JournaledAudioWorkspace(row));
    }
    return navigation::adopt_workspace(kind, new JournaledResourceWorkspace(kind, row));
}

navigation::WorkspacePtr
JournaledViews::dissemination_workspace(navigation::WorkspaceKind kind,
                                        const domain::DisseminationSummary& item) const {
    // Every kind gets a writing workspace, so its save and language-server shutdown are journaled.
    return navigation::adopt_workspace(kind, new JournaledWritingWorkspace(kind, item));
}

} // namespace test_support
