#include "ui/app/placeholders.h"

#include "db/db.h"
#include "state/library/queries.h"
#include "ui/assets/assets.h"
#include "ui/components/add_resource_dialog/dialog.h"
#include "ui/components/labels.h"
#include "ui/diagnostics/error_card.h"
#include "ui/theme/theme.h"
#include "ui/tour/anchors.h"
#include "util/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace app::placeholders {

using components::text_of;
using navigation::AppScreen;
using navigation::SettingsSection;

namespace {

// One centred line; a name too long for the screen ends in "…" rather than widening the
// window.
QLabel* centred_label(const QString& text, int px, const char* colour, QWidget* parent) {
    // The Ignored horizontal policy lets the layout shrink the label below the width of its text.
    auto* label = new components::TextLine(text, {.px = px, .colour = colour}, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

QString workspace_name(navigation::WorkspaceKind kind) {
    switch (kind) {
    case navigation::WorkspaceKind::Article:
        return "Article";
    case navigation::WorkspaceKind::Dataset:
        return "Dataset";
    case navigation::WorkspaceKind::Audio:
        return "Audio";
    case navigation::WorkspaceKind::Video:
        return "Video";
    case navigation::WorkspaceKind::Presentation:
        return "Presentation";
    case navigation::WorkspaceKind::Writing:
        return "Writing";
    case navigation::WorkspaceKind::WritingBrowser:
        return "Writing browser";
    case navigation::WorkspaceKind::Website:
        return "Website";
    case navigation::WorkspaceKind::Image:
        return "Image";
    }
    // Reached only for a value outside the listed kinds, which then shows no name.
    return {};
}

QWidget* named_controls(const char* name) {
    auto* controls = new QWidget;
    controls->setObjectName(name);
    return controls;
}

} // namespace

QString scope_label(const navigation::FolderScope& scope) {
    // An empty scope stands for the whole library.
    return scope ? QString::fromStdString(scope->name) : QString("All folders");
}

// Views --------------------------------------------------------------------------------------

StandIn::StandIn(const QString& name, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(centred_label(name, 18, theme::chrome_text, this));
    // Stays empty until the first render fills it from status().
    status_ = centred_label({}, 13, theme::chrome_secondary, this);
    status_->setObjectName("placeholder-status");
    column->addWidget(status_);
    column->addStretch(1);
}

StandIn::~StandIn() {
    // Controls the top bar took over go with the view.
    delete header_.data();
}

void StandIn::show_status() {
    const QString line = status();
    // Skips setText when nothing changed, so repeated renders leave the label alone.
    if (status_->text() != line) {
        status_->setText(line);
    }
}

void StandIn::request_render() {
    // Outside any guard the request is dropped and the line stays as it is.
    if (auto* guard = diagnostics::enclosing_guard(this)) {
        guard->request_render();
    }
}

void StandIn::set_header_controls(QWidget* controls) {
    // The QPointer reads null if the controls are deleted elsewhere first, which makes the
    // destructor's delete a no-op.
    header_ = controls;
}

LibraryPlaceholder::LibraryPlaceholder(QWidget* parent) : ScreenStandIn("Library", parent) {
    auto* controls = named_controls("header-controls-library");
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    auto* reload = new QPushButton("Reload", controls);
    reload->setObjectName("library-reload");
    row->addWidget(reload);
    // The guided tour's first step points at this button.
    auto* add = new QPushButton("Add resources", controls);
    add->setObjectName("library-add-resources");
    row->addWidget(new tour::TourTarget("tour-add-resources", add, controls));
    connect(reload, &QPushButton::clicked, this, [this] { reload_rows(); });
    connect(add, &QPushButton::clicked, this, [this] {
        // For the folder in scope, or for "All folders"; what was added shows at once.
        const QPointer<LibraryPlaceholder> self(this);
        components::add_resource_dialog::open_add_resource_dialog(window(), folder_id, [self] {
            if (self) {
                self->reload_rows();
            }
        });
    });
    set_header_controls(controls);
}

void LibraryPlaceholder::set_folder_scope(const std::optional<std::string>& folder_name) {
    // Equal scopes return early, so scoping to the same folder again costs no render.
    if (folder_name == scope_name_) {
        return;
    }
    // The stand-in shows the folder by its name.
    scope_name_ = folder_name;
    repaint();
}

QString LibraryPlaceholder::status() const {
    return scope_name_ ? text_of(*scope_name_) : QString("All folders");
}

AnnotationsPlaceholder::AnnotationsPlaceholder(QWidget* parent)
    : ListPlaceholder("Annotations", parent) {
    set_header_controls(named_controls("header-controls-annotations"));
}

ParaphrasesPlaceholder::ParaphrasesPlaceholder(QWidget* parent)
    : ListPlaceholder("Paraphrases", parent) {
    set_header_controls(named_controls("header-controls-paraphrases"));
}

EvidencePlaceholder::EvidencePlaceholder(QWidget* parent)
    : ScreenStandIn("Evidence Table", parent) {
    set_header_controls(named_controls("header-controls-evidence"));
}

void EvidencePlaceholder::set_folder(const navigation::FolderScope& folder) {
    if (folder == folder_) {
        return;
    }
    folder_ = folder;
    repaint();
}

QString EvidencePlaceholder::status() const {
    return folder_ ? QString::fromStdString(folder_->name)
                   : QString("Select a folder to use the evidence table");
}

DisseminationPlaceholder::DisseminationPlaceholder(QWidget* parent)
    : ScreenStandIn("Dissemination", parent) {
    set_header_controls(named_controls("header-controls-dissemination"));
}

void DisseminationPlaceholder::set_folder_id(const std::optional<std::string>& folder_id) {
    if (folder_id == folder_id_) {
        return;
    }
    folder_id_ = folder_id;
    // Cleared first so a lookup that finds nothing never shows the previous folder's name.
    folder_name_.reset();
    // Folders are listed only while the database is set; otherwise the status shows the raw id.
    if (folder_id_ && db::db_cell.is_set()) {
        for (const auto& folder : state::library::queries::list_folders()) {
            if (folder.id == *folder_id_) {
                // There is no break, so if several folders share the id the last one listed wins.
                folder_name_ = folder.name;
            }
        }
    }
    repaint();
}

QString DisseminationPlaceholder::status() const {
    return folder_id_ ? text_of(folder_name_.value_or(*folder_id_)) : QString("All folders");
}

FolderSettingsPlaceholder::FolderSettingsPlaceholder(QWidget* parent)
    : ScreenStandIn("Folder Settings", parent) {}

void FolderSettingsPlaceholder::set_folder(const navigation::FolderScope& folder) {
    if (folder == folder_) {
        return;
    }
    folder_ = folder;
    repaint();
}

QString FolderSettingsPlaceholder::status() const {
    static const char* const tabs[] = {"General", "Citation style", "Sync", "Zotero",
                                       "Danger Zone"};
    // The tab's numeric value indexes this list, so the names must follow that order; a value of 2
    // in folder "Thesis" gives "Thesis · Sync".
    return scope_label(folder_) + " \u00b7 " + tabs[static_cast<size_t>(tab)];
}

AppSettingsPlaceholder::AppSettingsPlaceholder(QWidget* parent)
    : ScreenStandIn("Settings", parent) {}

void AppSettingsPlaceholder::set_section(SettingsSection new_section) {
    if (new_section == section) {
        return;
    }
    section = new_section;
    // A new section drops the extension page, so the status no longer names a page from the old
    // section.
    extension_page.reset();
    repaint();
}

void AppSettingsPlaceholder::render() {
    if (pending_style_search) {
        // Moved out and reset so the pending search is applied once; later renders keep the values
        // set here.
        const std::string search = std::move(*pending_style_search);
        pending_style_search.reset();
        style_search_ = QString::fromStdString(search);
        // The input keeps the text as typed while the filter is trimmed and lowercased: "  APA "
        // gives the input "  APA " and the filter "apa".
        style_filter_ = util::text::to_lower(util::text::trim(search));
    }
    ScreenStandIn::render();
}

QString AppSettingsPlaceholder::status() const {
    QString line = text_of(navigation::section_heading(section).title);
    if (extension_page) {
        line += " \u00b7 " + QString::fromStdString(*extension_page);
    }
    return line;
}

// Workspaces -----------------------------------------------------------------------------------

WorkspacePlaceholder::WorkspacePlaceholder(navigation::WorkspaceKind kind, QWidget* parent)
    : StandInFor(workspace_name(kind), parent), kind_(kind) {}

void WorkspacePlaceholder::release() {
    // Hidden at once so it leaves the screen now; deleteLater waits for the event loop, so code
    // still on the stack can keep using the object.
    hide();
    deleteLater();
}

ResourceWorkspacePlaceholder::ResourceWorkspacePlaceholder(navigation::WorkspaceKind kind,
                                                           domain::PaperSummary row,
                                                           QWidget* parent)
    : WorkspacePlaceholder(kind, parent), row_(std::move(row)) {}

QString ResourceWorkspacePlaceholder::status() const {
    return QString::fromStdString(row_.display_title());
}

AudioWorkspacePlaceholder::AudioWorkspacePlaceholder(domain::PaperSummary row, QWidget* parent)
    : ResourceWorkspacePlaceholder(navigation::WorkspaceKind::Audio, std::move(row), parent) {
    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Search transcript\u2026");
    search_->setMaximumWidth(320);
    layout()->addWidget(search_);
    layout()->setAlignment(search_, Qt::AlignHCenter);

    const std::string transcript = state::library::queries::resource_transcript(this->row().id);
    size_t start = 0;
    while (start < transcript.size()) {
        size_t end = transcript.find('\n', start);
        if (end == std::string::npos) {
            end = transcript.size();
        }
        std::string line = transcript.substr(start, end - start);
        // Drops a carriage return so "a\r\nb" splits into "a" and "b".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines_.push_back(std::move(line));
        // A final newline ends the loop without adding an empty line, while "a\n\nb" keeps the
        // empty line between.
        start = end + 1;
    }
}

// The language server counts as running only for the Writing kind; the browser kind starts without
// one.
WritingWorkspacePlaceholder::WritingWorkspacePlaceholder(navigation::WorkspaceKind kind,
                                                         domain::DisseminationSummary item,
                                                         QWidget* parent)
    : WorkspacePlaceholder(kind, parent), item_(std::move(item)),
      language_server_(kind == navigation::WorkspaceKind::Writing) {}

void WritingWorkspacePlaceholder::edit() {
    unsaved_ = true;
    ++edits_;
}

void WritingWorkspacePlaceholder::close() {
    // Only the Writing kind has closing duties; the browser kind goes straight to the base close.
    if (kind() == navigation::WorkspaceKind::Writing) {
        if (language_server_) {
            stop_language_server();
        }
        if (unsaved_) {
            // A delayed save scheduled after the last edit sees the counter moved and skips.
            ++edits_;
            perform_save();
        }
    }
    WorkspacePlaceholder::close();
}

void WritingWorkspacePlaceholder::stop_language_server() {
    language_server_ = false;
}

void WritingWorkspacePlaceholder::perform_save() {
    unsaved_ = false;
}

QString WritingWorkspacePlaceholder::status() const {
    return QString::fromStdString(item_.title);
}

} // namespace app::placeholders
