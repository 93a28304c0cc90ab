#pragma once

#include "navigation/screens.h"
#include "navigation/views.h"
#include "navigation/workspaces.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace components::layout::folder_switcher {
class FolderSwitcher;
}
namespace screens::onboarding {
class OnboardingView;
}

// Stand-ins for the screens, workspaces and chrome that other parts of the program build.
// The shell builds, shows, scopes, reloads and drops them exactly as it will the real views;
// each keeps a journal of what the shell asked of it. Each real view replaces its stand-in
// here and in ViewFactory.
namespace app::placeholders {

// A view the root hosts under its render guard.
class HostedView : public QWidget {
    Q_OBJECT
public:
    explicit HostedView(const QString& name, QWidget* parent = nullptr);
    ~HostedView() override;

    // Brings the widgets in line with the state; runs under the view's render guard.
    virtual void render();
    // One render through the view's guard on the next turn of the event loop.
    void request_render();

    // What the top bar shows at its right for this screen; none by default.
    QWidget* header_controls() const { return header_; }
    // What the shell asked of the view, oldest first.
    const std::vector<std::string>& calls() const { return calls_; }
    int renders() const { return renders_; }

protected:
    void record(std::string call) { calls_.push_back(std::move(call)); }
    // Takes ownership of the controls.
    void set_header_controls(QWidget* controls);
    // The line under the name.
    virtual QString status() const { return {}; }

private:
    QLabel* status_;
    QPointer<QWidget> header_;
    std::vector<std::string> calls_;
    int renders_ = 0;
};

// The text a stand-in shows for a scope.
QString scope_label(const navigation::FolderScope& scope);

struct LibraryCallbacks {
    // Opens a row in the workspace the shell chooses.
    std::function<void(const domain::PaperSummary&)> open_resource;
    // Opens a row in a given workspace.
    std::function<void(const domain::PaperSummary&, navigation::WorkspaceTarget)> open_resource_as;
    // Shows a folder's citation style settings.
    std::function<void(const std::string&)> open_folder_citation_style;
};

class LibraryPlaceholder : public HostedView, public navigation::LibraryScreen {
    Q_OBJECT
public:
    explicit LibraryPlaceholder(LibraryCallbacks callbacks, QWidget* parent = nullptr);

    void repaint() override { request_render(); }
    void reload_rows() override;
    void set_folder_scope(const std::optional<std::string>& folder_name) override;
    void reset_filter() override;

    // Gives the header controls what re-reads the rows.
    void set_reload(std::function<void()> reload) { reload_ = std::move(reload); }
    const LibraryCallbacks& callbacks() const { return callbacks_; }
    const std::optional<std::string>& scope_name() const { return scope_name_; }

protected:
    QString status() const override;

private:
    LibraryCallbacks callbacks_;
    std::function<void()> reload_;
    bool scoped_ = false;
    std::optional<std::string> scope_name_;
};

// The annotations and paraphrases lists: a scope, a reload and a filter.
template <class Screen>
class ListPlaceholder : public HostedView, public Screen {
public:
    using HostedView::HostedView;

    void repaint() override { request_render(); }
    void set_folder_scope(const navigation::FolderScope& scope) override {
        if (scope == scope_) {
            return;
        }
        scope_ = scope;
        record("set_folder_scope");
        repaint();
    }
    void reload() override {
        record("reload");
        repaint();
    }
    void reset_filter() override { record("reset_filter"); }
    const navigation::FolderScope& scope() const { return scope_; }

protected:
    QString status() const override { return scope_label(scope_); }

private:
    navigation::FolderScope scope_;
};

class AnnotationsPlaceholder : public ListPlaceholder<navigation::AnnotationsScreen> {
public:
    explicit AnnotationsPlaceholder(QWidget* parent = nullptr);

    // Opens an annotation's resource; set by the root right after construction.
    std::function<void(const domain::PaperSummary&)> open_resource_hook;
};

class ParaphrasesPlaceholder : public ListPlaceholder<navigation::ParaphrasesScreen> {
public:
    explicit ParaphrasesPlaceholder(QWidget* parent = nullptr);
};

class EvidencePlaceholder : public HostedView, public navigation::EvidenceScreen {
    Q_OBJECT
public:
    explicit EvidencePlaceholder(QWidget* parent = nullptr);

    void repaint() override { request_render(); }
    void set_folder(const navigation::FolderScope& folder) override;
    void cancel_transient() override { record("cancel_transient"); }
    void reload() override { record("reload"); }
    void sync_rows() override;
    const navigation::FolderScope& folder() const { return folder_; }

protected:
    QString status() const override;

private:
    navigation::FolderScope folder_;
};

class DisseminationPlaceholder : public HostedView, public navigation::DisseminationScreen {
    Q_OBJECT
public:
    using OpenWriting = std::function<void(const domain::DisseminationSummary&)>;

    explicit DisseminationPlaceholder(QWidget* parent = nullptr);

    void repaint() override { request_render(); }
    void set_folder_id(const std::optional<std::string>& folder_id) override;
    void reload_rows() override;
    // What the rows call to open an item of kind writing.
    void set_open_writing(OpenWriting open) { open_writing_ = std::move(open); }
    const OpenWriting& open_writing() const { return open_writing_; }
    const std::optional<std::string>& folder_id() const { return folder_id_; }

protected:
    QString status() const override;

private:
    OpenWriting open_writing_;
    std::optional<std::string> folder_id_;
};

class FolderSettingsPlaceholder : public HostedView, public navigation::FolderSettingsScreen {
    Q_OBJECT
public:
    // `open_citation_styles` shows the settings' citation styles, searching for a text.
    explicit FolderSettingsPlaceholder(std::function<void(const std::string&)> open_citation_styles,
                                       QWidget* parent = nullptr);

    void repaint() override { request_render(); }
    void set_folder(const navigation::FolderScope& folder) override;
    const navigation::FolderScope& folder() const { return folder_; }
    const std::function<void(const std::string&)>& open_citation_styles() const {
        return open_citation_styles_;
    }

protected:
    QString status() const override;

private:
    std::function<void(const std::string&)> open_citation_styles_;
    navigation::FolderScope folder_;
};

class AppSettingsPlaceholder : public HostedView, public navigation::AppSettingsScreen {
    Q_OBJECT
public:
    explicit AppSettingsPlaceholder(QWidget* parent = nullptr);

    void repaint() override { request_render(); }
    void set_section(navigation::SettingsSection section) override;
    // Takes a pending style search into the search input and the style filter.
    void render() override;

    QLineEdit* style_search() const { return style_search_; }
    const std::string& style_filter() const { return style_filter_; }

protected:
    QString status() const override;

private:
    QLineEdit* style_search_;
    std::string style_filter_;
};

// The workspaces.
class WorkspacePlaceholder : public HostedView, public navigation::Workspace {
    Q_OBJECT
public:
    explicit WorkspacePlaceholder(navigation::WorkspaceKind kind, QWidget* parent = nullptr);

    navigation::WorkspaceKind kind() const { return kind_; }
    void close() override;
    // Hidden at once, deleted once the event loop is back.
    void release() override;

signals:
    // The closing duties run.
    void closing();

private:
    navigation::WorkspaceKind kind_;
};

// A library row's workspace: article, dataset, audio, video, presentation, website, image.
class ResourceWorkspacePlaceholder : public WorkspacePlaceholder {
    Q_OBJECT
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
    Q_OBJECT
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
    Q_OBJECT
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

private:
    void perform_save();

    domain::DisseminationSummary item_;
    bool language_server_;
    bool unsaved_ = false;
    uint64_t edits_ = 0;
};

// Builds the workspace of a kind for a row or an item.
navigation::WorkspacePtr build_workspace(navigation::WorkspaceKind kind,
                                         const domain::PaperSummary& row);
navigation::WorkspacePtr build_workspace(navigation::WorkspaceKind kind,
                                         const domain::DisseminationSummary& item);

// Builds the views the root owns, in the root's order of construction.
class ViewFactory {
public:
    virtual ~ViewFactory() = default;
    virtual components::layout::folder_switcher::FolderSwitcher*
    folder_switcher(std::function<void()> open_settings) const;
    virtual LibraryPlaceholder* library(LibraryCallbacks callbacks) const;
    virtual AnnotationsPlaceholder* annotations() const;
    virtual ParaphrasesPlaceholder* paraphrases() const;
    virtual DisseminationPlaceholder* dissemination() const;
    virtual EvidencePlaceholder* evidence() const;
    virtual FolderSettingsPlaceholder*
    folder_settings(std::function<void(const std::string&)> open_citation_styles) const;
    virtual AppSettingsPlaceholder* app_settings() const;
    // `complete` runs once the user has answered and the screen has faded out.
    virtual screens::onboarding::OnboardingView* onboarding(std::function<void()> complete) const;
};

} // namespace app::placeholders
