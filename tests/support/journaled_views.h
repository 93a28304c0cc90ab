#pragma once

#include "ui/app/placeholders.h"
#include "ui/app/view_factory.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The program's stand-ins with a journal of what the shell asked of them, and a view factory
// that builds them and keeps what the root handed it, so tests can watch the root at work.
namespace test_support {

// What the shell asked of a view, oldest first. Calls that change nothing (a scope pushed
// again unchanged) are left out, as the views themselves ignore them.
class Journal {
public:
    virtual ~Journal() = default;
    const std::vector<std::string>& calls() const { return calls_; }

protected:
    void record(std::string call) { calls_.push_back(std::move(call)); }

private:
    std::vector<std::string> calls_;
};

class JournaledLibrary : public app::placeholders::LibraryPlaceholder, public Journal {
public:
    void reload_rows() override;
    void set_folder_scope(const std::optional<std::string>& folder_name) override;
    void reset_filter() override;
};

template <class Placeholder>
class JournaledList : public Placeholder, public Journal {
public:
    void set_folder_scope(const navigation::FolderScope& scope) override {
        const navigation::FolderScope before = this->scope();
        Placeholder::set_folder_scope(scope);
        if (this->scope() != before) {
            record("set_folder_scope");
        }
    }
    void reload() override {
        record("reload");
        Placeholder::reload();
    }
    void reset_filter() override {
        record("reset_filter");
        Placeholder::reset_filter();
    }
};

using JournaledAnnotations = JournaledList<app::placeholders::AnnotationsPlaceholder>;
using JournaledParaphrases = JournaledList<app::placeholders::ParaphrasesPlaceholder>;

class JournaledEvidence : public app::placeholders::EvidencePlaceholder, public Journal {
public:
    void set_folder(const navigation::FolderScope& folder) override;
    void cancel_transient() override;
    void reload() override;
    void sync_rows() override;
};

class JournaledDissemination : public app::placeholders::DisseminationPlaceholder, public Journal {
public:
    void set_folder_id(const std::optional<std::string>& folder_id) override;
    void reload_rows() override;
};

class JournaledFolderSettings : public app::placeholders::FolderSettingsPlaceholder,
                                public Journal {
public:
    void set_folder(const navigation::FolderScope& folder) override;
};

class JournaledAppSettings : public app::placeholders::AppSettingsPlaceholder, public Journal {
public:
    void set_section(navigation::SettingsSection section) override;
};

// A workspace's journal, and a hook that runs once its closing duties are done.
class WorkspaceJournal : public Journal {
public:
    std::function<void()> closing;

protected:
    // Journals "close", then runs the hook.
    void closed();
};

// A workspace stand-in that journals its closing.
template <class Placeholder>
class JournaledWorkspace : public Placeholder, public WorkspaceJournal {
public:
    using Placeholder::Placeholder;

    void close() override {
        Placeholder::close();
        closed();
    }
};

using JournaledResourceWorkspace =
    JournaledWorkspace<app::placeholders::ResourceWorkspacePlaceholder>;
using JournaledAudioWorkspace = JournaledWorkspace<app::placeholders::AudioWorkspacePlaceholder>;

// A writing also journals its two closing duties, in the order they ran.
class JournaledWritingWorkspace
    : public JournaledWorkspace<app::placeholders::WritingWorkspacePlaceholder> {
public:
    using JournaledWorkspace::JournaledWorkspace;

protected:
    void stop_language_server() override;
    void perform_save() override;
};

// The journal of a workspace this factory built; throws for any other view.
WorkspaceJournal& journal_of(navigation::Workspace* workspace);

// Builds journaled stand-ins, keeps the latest of each and the callbacks the root handed
// over, so a test can call them as the real screens would.
class JournaledViews : public app::ViewFactory {
public:
    screens::HostedLibrary* library(app::LibraryCallbacks callbacks) const override;
    screens::HostedAnnotations*
    annotations(std::function<void(const domain::PaperSummary&)> open_resource) const override;
    screens::HostedParaphrases* paraphrases() const override;
    screens::HostedDissemination* dissemination(
        std::function<void(const domain::DisseminationSummary&)> open_writing) const override;
    screens::HostedEvidence* evidence() const override;
    screens::HostedFolderSettings*
    folder_settings(std::function<void(const std::string&)> open_citation_styles) const override;
    screens::HostedAppSettings* app_settings() const override;
    navigation::WorkspacePtr resource_workspace(navigation::WorkspaceKind kind,
                                                const domain::PaperSummary& row) const override;
    navigation::WorkspacePtr
    dissemination_workspace(navigation::WorkspaceKind kind,
                            const domain::DisseminationSummary& item) const override;

    // The views last built; the root owns them.
    mutable JournaledLibrary* library_view = nullptr;
    mutable JournaledAnnotations* annotations_view = nullptr;
    mutable JournaledParaphrases* paraphrases_view = nullptr;
    mutable JournaledDissemination* dissemination_view = nullptr;
    mutable JournaledEvidence* evidence_view = nullptr;
    mutable JournaledFolderSettings* folder_settings_view = nullptr;
    mutable JournaledAppSettings* app_settings_view = nullptr;

    // The callbacks the root handed to the screens last built.
    mutable app::LibraryCallbacks library_callbacks;
    mutable std::function<void(const domain::PaperSummary&)> open_annotation_resource;
    mutable std::function<void(const domain::DisseminationSummary&)> open_writing;
    mutable std::function<void(const std::string&)> open_citation_styles;
};

} // namespace test_support
