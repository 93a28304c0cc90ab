#pragma once

#include "domain/library.h"
#include "navigation/screens.h"
#include "navigation/workspaces.h"
#include "ui/screens/hosted.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;

// Stand-ins for the screens and workspaces that other parts of the program build. Each shows
// its name and, under it, its scope; the shell builds, shows, scopes, reloads and drops them
// exactly as it will the real views. A real view replaces its stand-in in ViewFactory.
namespace app::placeholders {

// The name and the status line every stand-in shows.
class StandIn : public QWidget {
public:
    explicit StandIn(const QString& name, QWidget* parent = nullptr);
    ~StandIn() override;

protected:
    // Brings the status line in line with the state.
    void show_status();
    // One render through the view's guard on the next turn of the event loop.
    void request_render();
    // Takes ownership of the controls the top bar shows for this view.
    void set_header_controls(QWidget* controls);
    QWidget* header() const { return header_; }
    // The line under the name.
    virtual QString status() const { return {}; }

private:
    QLabel* status_;
    QPointer<QWidget> header_;
};

// A stand-in in the place of a view of one of the Hosted roles.
template <class Role>
class StandInFor : public StandIn, public Role {
public:
    using StandIn::StandIn;

    QWidget* widget() override { return this; }
    void render() override { show_status(); }
    QWidget* header_controls() const override { return header(); }
};

// A stand-in for a screen, which asks for its renders itself.
template <class Role>
class ScreenStandIn : public StandInFor<Role> {
public:
    using StandInFor<Role>::StandInFor;

    void repaint() override { this->request_render(); }
};

// The text a stand-in shows for a scope.
QString scope_label(const navigation::FolderScope& scope);

class LibraryPlaceholder : public ScreenStandIn<screens::HostedLibrary> {
public:
    explicit LibraryPlaceholder(QWidget* parent = nullptr);

    void reload_rows() override { repaint(); }
    void set_folder_scope(const std::optional<std::string>& folder_name) override;
    void reset_filter() override {}
    // The folder name the view was last scoped to; none for the whole library.
    const std::optional<std::string>& scope_name() const { return scope_name_; }

protected:
    QString status() const override;

private:
    std::optional<std::string> scope_name_;
};

// The annotations and paraphrases lists: a scope, a reload and a filter.
template <class Role>
class ListPlaceholder : public ScreenStandIn<Role> {
public:
    using ScreenStandIn<Role>::ScreenStandIn;

    void set_folder_scope(const navigation::FolderScope& scope) override {
        if (scope == scope_) {
            return;
        }
        scope_ = scope;
        this->repaint();
    }
    void reload() override { this->repaint(); }
    void reset_filter() override {}
    const navigation::FolderScope& scope() const { return scope_; }

protected:
    QString status() const override { return scope_label(scope_); }

private:
    navigation::FolderScope scope_;
};

class AnnotationsPlaceholder : public ListPlaceholder<screens::HostedAnnotations> {
public:
    explicit AnnotationsPlaceholder(QWidget* parent = nullptr);
};

class ParaphrasesPlaceholder : public ListPlaceholder<screens::HostedParaphrases> {
public:
    explicit ParaphrasesPlaceholder(QWidget* parent = nullptr);
};

class EvidencePlaceholder : public ScreenStandIn<screens::HostedEvidence> {
public:
    explicit EvidencePlaceholder(QWidget* parent = nullptr);

    void set_folder(const navigation::FolderScope& folder) override;
    void cancel_transient() override {}
    void reload() override {}
    void sync_rows() override { repaint(); }
    const navigation::FolderScope& folder() const { return folder_; }

protected:
    QString status() const override;

private:
    navigation::FolderScope folder_;
};

class DisseminationPlaceholder : public ScreenStandIn<screens::HostedDissemination> {
public:
    explicit DisseminationPlaceholder(QWidget* parent = nullptr);

    void set_folder_id(const std::optional<std::string>& folder_id) override;
    void reload_rows() override { repaint(); }
    const std::optional<std::string>& folder_id() const { return folder_id_; }

protected:
    QString status() const override;

private:
    std::optional<std::string> folder_id_;
    // The scope's name as the stand-in shows it.
    std::optional<std::string> folder_name_;
};

class FolderSettingsPlaceholder : public ScreenStandIn<screens::HostedFolderSettings> {
public:
    explicit FolderSettingsPlaceholder(QWidget* parent = nullptr);

    void set_folder(const navigation::FolderScope& folder) override;
    const navigation::FolderScope& folder() const { return folder_; }

protected:
    QString status() const override;

private:
    navigation::FolderScope folder_;
};

class AppSettingsPlaceholder : public ScreenStandIn<screens::HostedAppSettings> {
public:
    explicit AppSettingsPlaceholder(QWidget* parent = nullptr);

    void set_section(navigation::SettingsSection section) override;
    // Takes a pending style search into the search input and the style filter.
    void render() override;

    // The citation styles' search text, as the section's input will hold it.
    const QString& style_search() const { return style_search_; }
    const std::string& style_filter() const { return style_filter_; }

protected:
    QString status() const override;

private:
    QString style_search_;
    std::string style_filter_;
};

// The workspaces.
class WorkspacePlaceholder : public StandInFor<screens::HostedWorkspace> {
public:
    explicit WorkspacePlaceholder(navigation::WorkspaceKind kind, QWidget* parent = nullptr);

    navigation::WorkspaceKind kind() const { return kind_; }
    // A stand-in has no duties of its own.
    void close() override {}
    // Hidden at once, deleted once the event loop is back.
    void release() override;

private:
    navigation::WorkspaceKind kind_;
};

// A library row's workspace: article, dataset, audio, video, presentation, website, image.
class ResourceWorkspacePlaceholder : public WorkspacePlaceholder {
public:
    ResourceWorkspacePlaceholder(navigation::WorkspaceKind kind, domain::PaperSummary row,
                                 QWidget* parent = nullptr);
    const domain::PaperSummary& row() const { return row_; }

protected:
    QString status() const override;

private:
    domain::PaperSummary row_;
};

// The audio workspace at rest: its transcript read line by line, playback at the start.
class AudioWorkspacePlaceholder : public ResourceWorkspacePlaceholder {
public:
    explicit AudioWorkspacePlaceholder(domain::PaperSummary row, QWidget* parent = nullptr);

    QLineEdit* search() const { return search_; }
    const std::vector<std::string>& lines() const { return lines_; }
    double position_seconds() const { return position_; }
    bool playing() const { return playing_; }
    double speed() const { return speed_; }
    std::pair<double, double> zoom_window() const { return zoom_; }
    bool transcribing() const { return transcribing_; }

private:
    QLineEdit* search_;
    std::vector<std::string> lines_;
    double position_ = 0;
    bool playing_ = false;
    double speed_ = 1.0;
    std::pair<double, double> zoom_{0.0, 1.0};
    bool transcribing_ = false;
};

// A writing, edited in the LaTeX workspace, or its linked document in the browser.
class WritingWorkspacePlaceholder : public WorkspacePlaceholder {
public:
    WritingWorkspacePlaceholder(navigation::WorkspaceKind kind, domain::DisseminationSummary item,
                                QWidget* parent = nullptr);

    const domain::DisseminationSummary& item() const { return item_; }
    // An edit of the document: unsaved until the next save.
    void edit();
    bool unsaved() const { return unsaved_; }
    uint64_t edit_counter() const { return edits_; }
    bool language_server_running() const { return language_server_; }
    // Stops the language server, then saves unsaved edits.
    void close() override;

protected:
    QString status() const override;
    // The two closing duties, in their order.
    virtual void stop_language_server();
    virtual void perform_save();

private:
    domain::DisseminationSummary item_;
    bool language_server_;
    bool unsaved_ = false;
    uint64_t edits_ = 0;
};

} // namespace app::placeholders
