#include "app/placeholders.h"

#include "app/assets.h"
#include "app/theme.h"
#include "components/layout/folder_switcher.h"
#include "diagnostics/ui.h"
#include "screens/onboarding.h"
#include "state/library/queries.h"
#include "util/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace app::placeholders {

using router::AppScreen;
using router::SettingsSection;

namespace {

// Passes the explicit length, so the string_view need not end in a null byte and may hold embedded
// text from the middle of a larger buffer.
QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Plain-text format keeps names with markup characters from being read as rich text; px and color
// go straight into the stylesheet, so color must be a valid stylesheet colour string.
QLabel* plain_label(const QString& text, int px, const char* color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QString("font-size: %1px; color: %2;").arg(px).arg(color));
    return label;
}

// Every listed kind has a name; a value outside the switch falls through to an empty title.
QString workspace_name(WorkspaceKind kind) {
    switch (kind) {
    case WorkspaceKind::Article:
        return "Article";
    case WorkspaceKind::Dataset:
        return "Dataset";
    case WorkspaceKind::Audio:
        return "Audio";
    case WorkspaceKind::Video:
        return "Video";
    case WorkspaceKind::Presentation:
        return "Presentation";
    case WorkspaceKind::Writing:
        return "Writing";
    case WorkspaceKind::WritingBrowser:
        return "Writing browser";
    case WorkspaceKind::Website:
        return "Website";
    case WorkspaceKind::Image:
        return "Image";
    }
    return {};
}

// The widget has no parent here; whoever receives it owns it, which for the header controls means
// the hosting view's destructor.
QWidget* named_controls(const char* name) {
    auto* controls = new QWidget;
    controls->setObjectName(name);
    return controls;
}

} // namespace

// No folder in scope means the whole library, shown as "All folders"; otherwise the folder's own
// name.
QString scope_label(const FolderScope& scope) {
    return scope ? QString::fromStdString(scope->name) : QString("All folders");
}

// Views --------------------------------------------------------------------------------------

HostedView::HostedView(const QString& name, QWidget* parent) : QWidget(parent) {
    // Stretches above and below keep the title and status line centred vertically; widgets added
    // later by subclasses land after the bottom stretch.
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(plain_label(name, 18, theme::chrome_text, this));
    // Starts empty; the first render fills it from status().
    status_ = plain_label({}, 13, theme::chrome_secondary, this);
    status_->setObjectName("placeholder-status");
    column->addWidget(status_);
    column->addStretch(1);
}

HostedView::~HostedView() {
    // Controls the top bar took over go with the view.
    delete header_.data();
}

void HostedView::render() {
    // renders_ counts every call, including ones that leave the text as it was; the label is only
    // touched when the line actually changed.
    ++renders_;
    const QString line = status();
    if (status_->text() != line) {
        status_->setText(line);
    }
}

void HostedView::request_render() {
    // The first GuardedView ancestor takes the request; a view with no such ancestor, such as one
    // not yet parented, drops it silently.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* guard = qobject_cast<diagnostics::GuardedView*>(w)) {
            guard->request_render();
            return;
        }
    }
}

// Only remembers the controls; they are reparented by whoever shows them and deleted with this
// view.
void HostedView::set_header_controls(QWidget* controls) {
    header_ = controls;
}

LibraryPlaceholder::LibraryPlaceholder(LibraryCallbacks callbacks, QWidget* parent)
    : HostedView("Library", parent), callbacks_(std::move(callbacks)) {
    // The controls are parentless until the top bar takes them; the reload button is owned by the
    // controls widget and goes with it.
    auto* controls = named_controls("header-controls-library");
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    auto* reload = new QPushButton("Reload", controls);
    reload->setObjectName("library-reload");
    row->addWidget(reload);
    // With no reload callback set, a click does nothing.
    connect(reload, &QPushButton::clicked, this, [this] {
        if (reload_) {
            reload_();
        }
    });
    set_header_controls(controls);
}

void LibraryPlaceholder::reload_rows() {
    record("reload_rows");
    repaint();
}

// For example: none then "A" records a call and stores "A"; "A" then "B" returns here, so
// scope_name_ still reads "A"; "B" then none records again.
void LibraryPlaceholder::set_folder_scope(const std::optional<std::string>& folder_name) {
    // Only a flip between one folder and the whole library matters here.
    if (folder_name.has_value() == scoped_) {
        return;
    }
    scoped_ = folder_name.has_value();
    scope_name_ = folder_name;
    record("set_folder_scope");
    repaint();
}

void LibraryPlaceholder::reset_filter() {
    record("reset_filter");
}

QString LibraryPlaceholder::status() const {
    return folder_id ? QString("One folder") : QString("All folders");
}

AnnotationsPlaceholder::AnnotationsPlaceholder(QWidget* parent)
    : ListPlaceholder("Annotations", parent) {
    set_header_controls(named_controls("header-controls-annotations"));
}

ParaphrasesPlaceholder::ParaphrasesPlaceholder(QWidget* parent)
    : ListPlaceholder("Paraphrases", parent) {
    set_header_controls(named_controls("header-controls-paraphrases"));
}

EvidencePlaceholder::EvidencePlaceholder(QWidget* parent) : HostedView("Evidence Table", parent) {
    set_header_controls(named_controls("header-controls-evidence"));
}

// Setting the folder already shown returns early, so neither record nor repaint runs for a
// repeated call.
void EvidencePlaceholder::set_folder(const FolderScope& folder) {
    if (folder == folder_) {
        return;
    }
    folder_ = folder;
    record("set_folder");
    repaint();
}

void EvidencePlaceholder::sync_rows() {
    record("sync_rows");
    repaint();
}

QString EvidencePlaceholder::status() const {
    // With no folder in scope the table has nothing to show, so the status asks for a folder
    // instead of naming one.
    return folder_ ? QString::fromStdString(folder_->name)
                   : QString("Select a folder to use the evidence table");
}

DisseminationPlaceholder::DisseminationPlaceholder(QWidget* parent)
    : HostedView("Dissemination", parent) {
    set_header_controls(named_controls("header-controls-dissemination"));
}

// Same early return as the other setters: an unchanged id, including none to none, records
// nothing.
void DisseminationPlaceholder::set_folder_id(const std::optional<std::string>& folder_id) {
    if (folder_id == folder_id_) {
        return;
    }
    folder_id_ = folder_id;
    record("set_folder_id");
    repaint();
}

void DisseminationPlaceholder::reload_rows() {
    record("reload_rows");
    repaint();
}

QString DisseminationPlaceholder::status() const {
    return folder_id_ ? QString("One folder") : QString("All folders");
}

FolderSettingsPlaceholder::FolderSettingsPlaceholder(
    std::function<void(const std::string&)> open_citation_styles, QWidget* parent)
    : HostedView("Folder Settings", parent),
      open_citation_styles_(std::move(open_citation_styles)) {}

void FolderSettingsPlaceholder::set_folder(const FolderScope& folder) {
    if (folder == folder_) {
        return;
    }
    folder_ = folder;
    record("set_folder");
    repaint();
}

QString FolderSettingsPlaceholder::status() const {
    // tab indexes these five names directly, so its value must be 0 to 4; the label reads like
    // "All folders · Sync".
    static const char* const tabs[] = {"General", "Citation style", "Sync", "Zotero",
                                       "Danger Zone"};
    return scope_label(folder_) + " \u00b7 " + tabs[static_cast<size_t>(tab)];
}

AppSettingsPlaceholder::AppSettingsPlaceholder(QWidget* parent) : HostedView("Settings", parent) {
    // Appended after the base column's bottom stretch, so the search field sits at the foot of the
    // view below the centred title and status.
    style_search_ = new QLineEdit(this);
    style_search_->setPlaceholderText("Search citation styles\u2026");
    style_search_->setMaximumWidth(320);
    layout()->addWidget(style_search_);
    layout()->setAlignment(style_search_, Qt::AlignHCenter);
}

// A new section drops any extension page that was open; setting the same section again keeps it.
void AppSettingsPlaceholder::set_section(SettingsSection new_section) {
    if (new_section == section) {
        return;
    }
    section = new_section;
    extension_page.reset();
    record("set_section");
    repaint();
}

void AppSettingsPlaceholder::render() {
    // A pending search is applied once and cleared: the field shows the text as given, while the
    // filter is trimmed and lower-cased, so "  APA " shows as typed but filters on "apa".
    if (pending_style_search) {
        const std::string search = std::move(*pending_style_search);
        pending_style_search.reset();
        style_search_->setText(QString::fromStdString(search));
        style_filter_ = util::text::to_lower(util::text::trim(search));
    }
    HostedView::render();
}

QString AppSettingsPlaceholder::status() const {
    // The heading of the current section, followed by the open extension page after a middle dot
    // when there is one.
    QString line = text_of(router::section_heading(section).title);
    if (extension_page) {
        line += " \u00b7 " + QString::fromStdString(*extension_page);
    }
    return line;
}

// Chrome ---------------------------------------------------------------------------------------

namespace {

struct NavEntry {
    AppScreen screen;
    const char* label;
    const char* icon;
};

// items_ is filled in this order, so items_[i] is the button for nav_entries[i]; item() depends on
// that pairing.
constexpr NavEntry nav_entries[] = {
    {AppScreen::Library, "Library", "icons/book-open.svg"},
    {AppScreen::Annotations, "Annotations", "icons/highlighter.svg"},
    {AppScreen::Paraphrases, "Paraphrases", "icons/quote.svg"},
    {AppScreen::EvidenceTable, "Evidence Table", "icons/table-2.svg"},
    {AppScreen::Dissemination, "Dissemination", "icons/megaphone.svg"},
};

struct SectionEntry {
    SettingsSection section;
    const char* icon;
};

// sections_ is filled in this order, so sections_[i] is the button for section_entries[i];
// section() depends on that pairing.
constexpr SectionEntry section_entries[] = {
    {SettingsSection::User, "icons/user.svg"},
    {SettingsSection::Storage, "icons/database.svg"},
    {SettingsSection::Permissions, "icons/lock.svg"},
    {SettingsSection::Telemetry, "icons/satellite-dish.svg"},
    {SettingsSection::Resources, "icons/file-text.svg"},
    {SettingsSection::Tags, "icons/tag.svg"},
    {SettingsSection::CitationStyles, "icons/book-marked.svg"},
    {SettingsSection::Zotero, "icons/library.svg"},
    {SettingsSection::Extensions, "icons/blocks.svg"},
    {SettingsSection::Migration, "icons/arrow-left-right.svg"},
};

// The object name is the id given here: for screen buttons it is their label, for section buttons
// the section title.
QPushButton* row_button(const QString& id, const char* icon, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(id);
    button->setProperty(theme::small_button_property, theme::small_button_value);
    button->setIcon(assets::icon(icon, QColor(theme::chrome_muted), 16));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(32);
    button->setStyleSheet("text-align: left; padding: 0 12px; font-size: 14px;");
    return button;
}

} // namespace

SidebarStandIn::SidebarStandIn(QWidget* folder_switcher, QWidget* parent)
    : QWidget(parent), folder_switcher_(folder_switcher) {
    setObjectName("sidebar");
    auto* column = new QVBoxLayout(this);
    // The right pixel is the border.
    column->setContentsMargins(0, 0, 1, 0);
    column->setSpacing(2);

    // A fixed 22 x 22 square aligned right, whose icon and tooltip show_inputs swaps between open
    // and close.
    toggle_ = new QPushButton(this);
    toggle_->setObjectName("sidebar-brand-toggle");
    toggle_->setProperty(theme::small_button_property, theme::small_button_value);
    toggle_->setFixedSize(22, 22);
    toggle_->setCursor(Qt::PointingHandCursor);
    connect(toggle_, &QPushButton::clicked, this, [this] {
        if (inputs_.on_toggle) {
            inputs_.on_toggle();
        }
    });
    column->addWidget(toggle_, 0, Qt::AlignRight);
    column->addWidget(folder_switcher_);

    // The back button exists always but show_inputs shows it only in settings mode, where it
    // replaces the folder switcher.
    back_ = row_button("settings-back", "icons/chevron-left.svg", this);
    connect(back_, &QPushButton::clicked, this, [this] {
        if (inputs_.settings && inputs_.settings->on_back) {
            inputs_.settings->on_back();
        }
    });
    column->addWidget(back_);

    for (const NavEntry& entry : nav_entries) {
        auto* button = row_button(entry.label, entry.icon, this);
        // The screen is captured by value, so each button keeps its own entry after the loop moves
        // on.
        connect(button, &QPushButton::clicked, this, [this, screen = entry.screen] {
            if (inputs_.on_select) {
                inputs_.on_select(screen);
            }
        });
        items_.push_back(button);
        column->addWidget(button);
    }
    for (const SectionEntry& entry : section_entries) {
        const auto title = router::section_heading(entry.section).title;
        auto* button = row_button(text_of(title), entry.icon, this);
        connect(button, &QPushButton::clicked, this, [this, section = entry.section] {
            if (inputs_.settings && inputs_.settings->on_section) {
                inputs_.settings->on_section(section);
            }
        });
        sections_.push_back(button);
        column->addWidget(button);
    }
    column->addStretch(1);

    settings_ = new QPushButton(this);
    settings_->setObjectName("sidebar-app-settings");
    settings_->setProperty(theme::small_button_property, theme::small_button_value);
    settings_->setFixedSize(32, 32);
    settings_->setCursor(Qt::PointingHandCursor);
    connect(settings_, &QPushButton::clicked, this, [this] {
        if (inputs_.on_select) {
            inputs_.on_select(AppScreen::AppSettings);
        }
    });
    column->addWidget(settings_, 0, Qt::AlignHCenter);
    // drawn_ is still false here, so this first call always draws, giving every button its icon
    // and visibility before the first real inputs arrive.
    show_inputs(SidebarInputs{});
}

QPushButton* SidebarStandIn::item(AppScreen screen) const {
    for (size_t i = 0; i < std::size(nav_entries); ++i) {
        if (nav_entries[i].screen == screen) {
            return items_[i];
        }
    }
    return nullptr;
}

QPushButton* SidebarStandIn::section(SettingsSection section) const {
    for (size_t i = 0; i < std::size(section_entries); ++i) {
        if (section_entries[i].section == section) {
            return sections_[i];
        }
    }
    return nullptr;
}

void SidebarStandIn::show_inputs(SidebarInputs inputs) {
    // The callbacks are new on every render; the drawing changes only with the rest.
    const auto shown = [](const SidebarInputs& in) {
        // Without settings the section is compared as Storage, so two inputs without settings
        // always compare equal on that field.
        return std::make_tuple(in.screen, in.collapsed, in.all_folders, in.settings.has_value(),
                               in.settings ? in.settings->section : SettingsSection::Storage);
    };
    // inputs_ is replaced even when nothing shown changes, so the newest callbacks are the ones
    // the buttons call.
    const bool same = drawn_ && shown(inputs) == shown(inputs_);
    inputs_ = std::move(inputs);
    if (same) {
        return;
    }
    drawn_ = true;
    const bool collapsed = inputs_.collapsed;
    const bool settings_mode = inputs_.settings.has_value();
    // 56 px collapsed shows icons only; 224 px expanded adds the text labels set below.
    setFixedWidth(collapsed ? 56 : 224);

    toggle_->setIcon(
        assets::icon(collapsed ? "icons/panel-left-open.svg" : "icons/panel-left-close.svg",
                     QColor(theme::chrome_muted), 14));
    toggle_->setToolTip(collapsed ? "Expand sidebar" : "Collapse sidebar");
    folder_switcher_->setVisible(!settings_mode);
    back_->setVisible(settings_mode);
    back_->setText(collapsed ? QString() : QString("Back"));

    const auto colour = [](bool selected, bool disabled) {
        return QColor(disabled   ? theme::chrome_faint
                      : selected ? theme::chrome_accent
                                 : theme::chrome_muted);
    };
    for (size_t i = 0; i < items_.size(); ++i) {
        const NavEntry& entry = nav_entries[i];
        QPushButton* button = items_[i];
        // Evidence Table is disabled while all folders are in scope, and a disabled button is
        // never drawn as selected even when it is the current screen.
        const bool disabled = entry.screen == AppScreen::EvidenceTable && inputs_.all_folders;
        const bool selected = !disabled && entry.screen == inputs_.screen;
        // Screen buttons show only outside settings mode and section buttons only inside it, so
        // one set is visible at a time.
        button->setVisible(!settings_mode);
        button->setEnabled(!disabled);
        button->setText(collapsed ? QString() : QString(entry.label));
        button->setIcon(assets::icon(entry.icon, colour(selected, disabled), 16));
        button->setProperty("selected", selected);
    }
    for (size_t i = 0; i < sections_.size(); ++i) {
        const SectionEntry& entry = section_entries[i];
        QPushButton* button = sections_[i];
        const bool selected = settings_mode && inputs_.settings->section == entry.section;
        button->setVisible(settings_mode);
        button->setText(collapsed ? QString()
                                  : text_of(router::section_heading(entry.section).title));
        button->setIcon(assets::icon(entry.icon, colour(selected, false), 16));
        button->setProperty("selected", selected);
    }
    // The settings button is drawn in the accent colour only while the app settings screen is
    // current.
    settings_->setIcon(assets::icon("icons/settings.svg",
                                    colour(inputs_.screen == AppScreen::AppSettings, false), 16));
}

void SidebarStandIn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::background));
    // The rightmost column is the one-pixel border kept free by the layout's right margin of 1.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), QColor(theme::chrome_border));
}

// Workspaces -----------------------------------------------------------------------------------

WorkspacePlaceholder::WorkspacePlaceholder(WorkspaceKind kind, QWidget* parent)
    : HostedView(workspace_name(kind), parent), kind_(kind) {}

// The call is recorded before closing is emitted, so a receiver that reacts to the signal sees the
// record already in place.
void WorkspacePlaceholder::close() {
    record("close");
    emit closing();
}

// Hidden at once but deleted only when control returns to the event loop, so callers further up
// the stack still hold a live object.
void WorkspacePlaceholder::release() {
    hide();
    deleteLater();
}

ResourceWorkspacePlaceholder::ResourceWorkspacePlaceholder(WorkspaceKind kind,
                                                           domain::PaperSummary row,
                                                           QWidget* parent)
    : WorkspacePlaceholder(kind, parent), row_(std::move(row)) {}

QString ResourceWorkspacePlaceholder::status() const {
    return QString::fromStdString(row_.display_title());
}

AudioWorkspacePlaceholder::AudioWorkspacePlaceholder(domain::PaperSummary row, QWidget* parent)
    : ResourceWorkspacePlaceholder(WorkspaceKind::Audio, std::move(row), parent) {
    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Search transcript\u2026");
    search_->setMaximumWidth(320);
    layout()->addWidget(search_);
    layout()->setAlignment(search_, Qt::AlignHCenter);

    // Splits the transcript on newlines and strips a trailing carriage return: "a\r\nb\n" gives
    // "a" and "b", no empty last line, while "a\n\nb" keeps the empty middle line.
    const std::string transcript = state::library::queries::resource_transcript(this->row().id);
    size_t start = 0;
    while (start < transcript.size()) {
        size_t end = transcript.find('\n', start);
        if (end == std::string::npos) {
            end = transcript.size();
        }
        std::string line = transcript.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines_.push_back(std::move(line));
        start = end + 1;
    }
}

WritingWorkspacePlaceholder::WritingWorkspacePlaceholder(WorkspaceKind kind,
                                                         domain::DisseminationSummary item,
                                                         QWidget* parent)
    : WorkspacePlaceholder(kind, parent), item_(std::move(item)),
      language_server_(kind == WorkspaceKind::Writing) {}

void WritingWorkspacePlaceholder::edit() {
    unsaved_ = true;
    ++edits_;
}

// Only the Writing kind shuts down its language server and saves unsaved edits on close; other
// kinds go straight to the base close.
void WritingWorkspacePlaceholder::close() {
    if (kind() == WorkspaceKind::Writing) {
        if (language_server_) {
            language_server_ = false;
            record("language_server.shutdown");
        }
        if (unsaved_) {
            // A delayed save scheduled after the last edit sees the counter moved and skips.
            ++edits_;
            perform_save();
        }
    }
    WorkspacePlaceholder::close();
}

void WritingWorkspacePlaceholder::perform_save() {
    record("save");
    unsaved_ = false;
}

QString WritingWorkspacePlaceholder::status() const {
    return QString::fromStdString(item_.title);
}

// Audio gets its own placeholder with the transcript search; every other resource kind shares the
// generic one.
WorkspacePtr build_workspace(WorkspaceKind kind, const domain::PaperSummary& row) {
    if (kind == WorkspaceKind::Audio) {
        return adopt_workspace(kind, new AudioWorkspacePlaceholder(row));
    }
    return adopt_workspace(kind, new ResourceWorkspacePlaceholder(kind, row));
}

WorkspacePtr build_workspace(WorkspaceKind kind, const domain::DisseminationSummary& item) {
    return adopt_workspace(kind, new WritingWorkspacePlaceholder(kind, item));
}

// Factory --------------------------------------------------------------------------------------

components::layout::folder_switcher::FolderSwitcher*
ViewFactory::folder_switcher(std::function<void()> open_settings) const {
    // Each factory method returns a new parentless object; the caller takes ownership and decides
    // where it is placed.
    return new components::layout::folder_switcher::FolderSwitcher(std::move(open_settings));
}

LibraryPlaceholder* ViewFactory::library(LibraryCallbacks callbacks) const {
    return new LibraryPlaceholder(std::move(callbacks));
}

AnnotationsPlaceholder* ViewFactory::annotations() const {
    return new AnnotationsPlaceholder;
}

ParaphrasesPlaceholder* ViewFactory::paraphrases() const {
    return new ParaphrasesPlaceholder;
}

DisseminationPlaceholder* ViewFactory::dissemination() const {
    return new DisseminationPlaceholder;
}

EvidencePlaceholder* ViewFactory::evidence() const {
    return new EvidencePlaceholder;
}

FolderSettingsPlaceholder*
ViewFactory::folder_settings(std::function<void(const std::string&)> open_citation_styles) const {
    return new FolderSettingsPlaceholder(std::move(open_citation_styles));
}

AppSettingsPlaceholder* ViewFactory::app_settings() const {
    return new AppSettingsPlaceholder;
}

screens::onboarding::OnboardingView* ViewFactory::onboarding(std::function<void()> complete) const {
    return new screens::onboarding::OnboardingView(std::move(complete));
}

} // namespace app::placeholders
