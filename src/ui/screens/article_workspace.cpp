/*
 * The article reader screen: a toolbar, a search row that can be hidden, a tools row, and a main
 * row with the canvas and stacked side panels, all driven by one ReaderState owned by the view.
 * Widget signals only call state methods. The state's change callback asks for a render, either
 * through the enclosing GuardedView or through the view's own deferred timer, and render copies
 * every value from the state into the widgets. External links open only after a confirm dialog,
 * through url_opener_. Destruction detaches the callbacks, closes the state, and deletes the
 * widgets that use it before the state itself is destroyed.
 */
#include "ui/screens/article_workspace.h"

#include "ui/assets/assets.h"
#include "ui/components/labels.h"
#include "ui/components/link_confirm_dialog.h"
#include "ui/diagnostics/error_card.h"
#include "ui/screens/article_workspace/canvas.h"
#include "ui/screens/article_workspace/controls.h"
#include "ui/screens/article_workspace/panels.h"
#include "ui/screens/article_workspace/tool_group.h"
#include "ui/theme/theme.h"
#include "util/text.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace screens::article_workspace {

namespace {

using controls::ReaderButton;
using records::Panel;
using records::Tool;

// Side panel: 30 % of the row beside the canvas, never under 200 pixels.
constexpr double side_panel_share = 0.3;
// For example, an 800 px view gives 240 px, while a 500 px view gives 150 px and is raised to 200.
constexpr int side_panel_min = 200;

// A row of the reader's header: a fixed height, 12 pixels at the sides, a rule below.
QWidget* header_row(const char* name, int height, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    row->setFixedHeight(height);
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QString("#%1 { background: %2; border-bottom: 1px solid %3; }")
                           .arg(name, theme::reader::surface, theme::reader::rule));
    return row;
}

QHBoxLayout* row_layout(QWidget* row, int gap) {
    auto* layout = new QHBoxLayout(row);
    // The rule takes the row's last pixel.
    layout->setContentsMargins(12, 0, 12, 1);
    layout->setSpacing(gap);
    return layout;
}

// Sets the text only when it changed, so a render that changes nothing leaves the label alone.
void set_text(components::TextLine* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

QString text_of(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

ArticleWorkspaceView::ArticleWorkspaceView(domain::PaperSummary paper,
                                           reader_state::Services services, QWidget* parent)
    : QWidget(parent),
      state_(std::make_unique<reader_state::ReaderState>(std::move(paper), std::move(services))) {
    setObjectName("article-workspace");
    // The default opener; StrictMode parsing rejects malformed addresses. set_url_opener can
    // replace it.
    url_opener_ = [](const QString& url) {
        QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
    };
    build();
    state_->set_on_change([this] { request_render(); });
    state_->set_on_external_link([this](const std::string& url) {
        const QString address = text_of(url);
        // The address is captured by value, since the confirm callback runs after this call has
        // returned.
        components::link_confirm_dialog::open_link_confirm_dialog(this, address, [this, address] {
            if (url_opener_) {
                url_opener_(address);
            }
        });
    });
    // Started only after both callbacks are in place, so its first changes already reach the view.
    state_->start();
    // One render right away, so the view matches the state before the first event-loop turn.
    render();
}

ArticleWorkspaceView::~ArticleWorkspaceView() {
    // Callbacks are detached before close(), so closing triggers no render and no link dialog on a
    // view that is being destroyed.
    state_->set_on_change({});
    state_->set_on_external_link({});
    state_->close();
    // The canvas and the Highlight tool's controls work on the state, which goes before the
    // widgets would: they go first.
    delete main_row_;
    delete colors_popup_;
    delete tool_group_;
}

void ArticleWorkspaceView::build() {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("#article-workspace { background: %1; }").arg(theme::reader::surface));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_toolbar());
    column->addWidget(build_search_row());
    column->addWidget(build_tools_row());

    main_row_ = new QWidget(this);
    auto* main = new QHBoxLayout(main_row_);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    canvas_ = new canvas::CanvasElement(*state_, main_row_);
    // The canvas takes all spare width; the side panel gets its fixed width from size_side_panel.
    main->addWidget(canvas_, 1);
    side_panel_ = new QWidget(main_row_);
    side_panel_->setObjectName("ws-side-panel");
    side_panel_->setAttribute(Qt::WA_StyledBackground);
    side_panel_->setStyleSheet(
        QString("#ws-side-panel { background: %1; border-left: 1px solid %2; }")
            .arg(theme::reader::surface, theme::reader::rule));
    auto* side = new QVBoxLayout(side_panel_);
    // The border's pixel; the panels keep their own 12 px at the sides, so that their scroll
    // bars run along the side panel's edge.
    side->setContentsMargins(1, 0, 0, 0);
    panels_ = new QStackedWidget(side_panel_);
    evidence_panel_ = new panels::EvidencePanel(*state_, panels_);
    notes_panel_ = new panels::NotesPanel(*state_, panels_);
    highlights_panel_ = new panels::HighlightsPanel(*state_, panels_);
    // In the order of the tabs.
    panels_->addWidget(evidence_panel_);
    panels_->addWidget(notes_panel_);
    panels_->addWidget(highlights_panel_);
    side->addWidget(panels_);
    main->addWidget(side_panel_);
    column->addWidget(main_row_, 1);
    // Parented to the view but kept out of every layout; render positions it against the tool
    // group's chip.
    colors_popup_ = new tool_group::ColorsPopup(*state_, this);
    // Sets the first width here, because resizeEvent only covers later sizes.
    size_side_panel();
}

QWidget* ArticleWorkspaceView::build_toolbar() {
    QWidget* row = header_row("ws-toolbar", theme::reader::row_height_px, this);
    QHBoxLayout* layout = row_layout(row, 8);
    page_prev_ = controls::icon_btn("ws-page-prev", "icons/chevron-left.svg", row);
    page_label_ = controls::value_label(56, row);
    page_label_->setObjectName("ws-page-label");
    page_next_ = controls::icon_btn("ws-page-next", "icons/chevron-right.svg", row);
    zoom_out_ = controls::icon_btn("ws-zoom-out", "icons/zoom-out.svg", row);
    zoom_label_ = controls::value_label(44, row);
    zoom_label_->setObjectName("ws-zoom-label");
    zoom_in_ = controls::icon_btn("ws-zoom-in", "icons/zoom-in.svg", row);
    zoom_reset_ = controls::text_btn("ws-zoom-reset", "Reset zoom", row);
    pan_ = controls::pan_btn("ws-pan", row);
    title_ = new components::TextLine(
        {}, {theme::reader::title_px, theme::reader::title, QFont::Medium}, row);
    title_->setObjectName("ws-title");
    search_toggle_ = controls::icon_btn("ws-search-toggle", "icons/search.svg", row);
    download_ = controls::icon_btn("ws-download", "icons/download.svg", row);
    export_status_ =
        new components::TextLine({}, {theme::reader::label_px, theme::reader::muted}, row);
    export_status_->setObjectName("ws-export-status");

    // The list type is spelled out because the controls have different widget types.
    for (QWidget* control : std::initializer_list<QWidget*>{page_prev_, page_label_, page_next_}) {
        layout->addWidget(control);
    }
    layout->addWidget(controls::vdiv(row));
    for (QWidget* control :
         std::initializer_list<QWidget*>{zoom_out_, zoom_label_, zoom_in_, zoom_reset_}) {
        layout->addWidget(control);
    }
    layout->addWidget(controls::vdiv(row));
    layout->addWidget(pan_);
    layout->addWidget(controls::vdiv(row));
    layout->addWidget(title_, 1);
    layout->addWidget(search_toggle_);
    layout->addWidget(download_);
    layout->addWidget(export_status_);

    // The buttons change only the state; the labels and enabled flags follow in the render that
    // the change callback requests.
    connect(page_prev_, &QAbstractButton::clicked, this, [this] { state_->previous_page(); });
    connect(page_next_, &QAbstractButton::clicked, this, [this] { state_->next_page(); });
    connect(zoom_out_, &QAbstractButton::clicked, this, [this] { state_->zoom_out(); });
    connect(zoom_in_, &QAbstractButton::clicked, this, [this] { state_->zoom_in(); });
    connect(zoom_reset_, &QAbstractButton::clicked, this, [this] { state_->reset_zoom(); });
    connect(pan_, &QAbstractButton::clicked, this, [this] {
        state_->toggle_pan();
        // Later key presses reach the reader.
        if (state_->tool() == Tool::Pan) {
            canvas_->setFocus(Qt::OtherFocusReason);
        }
    });
    connect(search_toggle_, &QAbstractButton::clicked, this, [this] {
        state_->toggle_search();
        if (state_->search_open()) {
            // Moves the focus to the search box only when the toggle has just opened search.
            search_input_->setFocus(Qt::OtherFocusReason);
        }
    });
    connect(download_, &QAbstractButton::clicked, this, [this] { state_->export_paper(); });
    return row;
}

QWidget* ArticleWorkspaceView::build_search_row() {
    search_row_ = header_row("ws-search-row", theme::reader::search_row_height_px, this);
    QHBoxLayout* layout = row_layout(search_row_, 8);
    search_input_ = new QLineEdit(search_row_);
    search_input_->setObjectName("ws-search-input");
    search_input_->setPlaceholderText("Search in document\u2026");
    // The search box: a magnifier before the text, the border blue while it has the focus.
    search_input_->addAction(
        assets::icon("icons/search.svg", QColor(theme::reader::search_icon), 14),
        QLineEdit::LeadingPosition);
    search_input_->setFixedHeight(32);
    search_input_->setStyleSheet(
        QString("#ws-search-input { border: 1px solid %1; border-radius: 6px; font-size: 13px; "
                "padding: 0px 8px 0px 2px; } #ws-search-input:focus { border-color: %2; }")
            .arg(theme::reader::control_border, theme::reader::active));
    match_label_ = controls::value_label(64, search_row_);
    match_label_->setObjectName("ws-match-label");
    match_prev_ = controls::icon_btn("ws-match-prev", "icons/arrow-up.svg", search_row_);
    match_next_ = controls::icon_btn("ws-match-next", "icons/arrow-down.svg", search_row_);
    layout->addWidget(search_input_, 1);
    layout->addWidget(match_label_);
    layout->addWidget(match_prev_);
    layout->addWidget(match_next_);
    // Starts hidden; render shows it whenever search is open.
    search_row_->hide();
    // Each edit sends the whole current text to the state.
    connect(search_input_, &QLineEdit::textChanged, this,
            [this](const QString& text) { state_->set_search_text(text.toStdString()); });
    connect(match_prev_, &QAbstractButton::clicked, this, [this] { state_->previous_match(); });
    connect(match_next_, &QAbstractButton::clicked, this, [this] { state_->next_match(); });
    return search_row_;
}

QWidget* ArticleWorkspaceView::build_tools_row() {
    QWidget* row = header_row("ws-tools-row", theme::reader::row_height_px, this);
    QHBoxLayout* layout = row_layout(row, 0);
    auto* left = new QWidget(row);
    auto* left_layout = new QHBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(8);
    tool_group_ = new tool_group::ToolGroup(*state_, left);
    left_layout->addWidget(tool_group_);
    // Every tool button gives the reader the keyboard focus, so Space and Escape reach it.
    connect(tool_group_->highlight_button(), &QAbstractButton::clicked, this,
            [this] { canvas_->setFocus(Qt::OtherFocusReason); });
    // The chip toggles the colour popup; the reader gets the focus only when the popup has just
    // opened.
    connect(tool_group_->chip(), &QAbstractButton::clicked, this, [this] {
        if (state_->colors_open()) {
            canvas_->setFocus(Qt::OtherFocusReason);
        }
    });
    sticky_ = controls::sticky_btn("ws-sticky", left);
    left_layout->addWidget(sticky_);
    layout->addWidget(left);
    layout->addStretch(1);

    auto* tabs = new QWidget(row);
    auto* tabs_layout = new QHBoxLayout(tabs);
    tabs_layout->setContentsMargins(0, 0, 0, 0);
    tabs_layout->setSpacing(4);
    // Tabs follow records::all_panels; each is stored by its enum value and named from it, for
    // example "ws-panel0".
    for (const Panel panel : records::all_panels) {
        const auto index = static_cast<size_t>(panel);
        const std::string id = "ws-panel" + std::to_string(index);
        ReaderButton* tab =
            controls::panel_btn(id, text_of(std::string(records::panel_label(panel))), tabs);
        panel_tabs_[index] = tab;
        tabs_layout->addWidget(tab);
        // The panel is captured by value, so each tab selects its own panel.
        connect(tab, &QAbstractButton::clicked, this, [this, panel] { state_->set_panel(panel); });
    }
    layout->addWidget(tabs);

    connect(sticky_, &QAbstractButton::clicked, this, [this] {
        state_->toggle_sticky();
        canvas_->setFocus(Qt::OtherFocusReason);
    });
    return row;
}

void ArticleWorkspaceView::request_render() {
    // When hosted, rendering goes through the guard, which merges requests and shows the error
    // card if a render fails.
    if (auto* guard = diagnostics::enclosing_guard(this)) {
        guard->request_render();
        return;
    }
    // Not hosted (a test, a picture): one render on the next turn of the event loop.
    if (render_pending_) {
        return;
    }
    render_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (render_pending_) {
            render();
        }
    });
}

void ArticleWorkspaceView::render() {
    // Cleared first, so a request made during this render schedules another one.
    render_pending_ = false;
    const reader_state::ReaderState& s = *state_;

    page_prev_->setEnabled(s.can_go_previous());
    set_text(page_label_, text_of(s.page_label()));
    page_next_->setEnabled(s.can_go_next());
    zoom_out_->setEnabled(s.can_zoom_out());
    set_text(zoom_label_, text_of(s.zoom_label()));
    zoom_in_->setEnabled(s.can_zoom_in());
    zoom_reset_->setEnabled(s.can_reset_zoom());
    pan_->set_active(s.tool() == Tool::Pan);
    // The title is cut to title_chars characters before it is shown.
    set_text(title_, text_of(controls::cap_chars(s.paper().display_title(), title_chars)));
    search_toggle_->set_active(s.search_open());
    download_->setEnabled(s.export_enabled());
    // When present, first chooses the muted or the control text colour and second is the message.
    if (const auto& status = s.export_status()) {
        set_text(export_status_, text_of(status->second));
        export_status_->setStyleSheet(
            QString("color: %1;")
                .arg(status->first ? theme::reader::muted : theme::reader::control_text));
        export_status_->show();
    } else {
        export_status_->hide();
    }

    search_row_->setVisible(s.search_open());
    set_text(match_label_, text_of(s.match_label()));
    // Both match buttons are disabled when there are no matches.
    match_prev_->setEnabled(!s.matches().empty());
    match_next_->setEnabled(!s.matches().empty());

    sticky_->set_active(s.tool() == Tool::Sticky);
    tool_group_->refresh();
    colors_popup_->refresh(tool_group_->chip());
    for (const Panel panel : records::all_panels) {
        panel_tabs_[static_cast<size_t>(panel)]->set_active(panel == s.panel());
    }
    // The panel's enum value is used as the stack index, which works because the panels were added
    // in that order.
    panels_->setCurrentIndex(static_cast<int>(s.panel()));
    // Only the visible panel is refreshed; the hidden ones are brought up to date when they are
    // selected.
    switch (s.panel()) {
    case Panel::Evidence:
        evidence_panel_->refresh();
        break;
    case Panel::Notes:
        notes_panel_->refresh();
        break;
    case Panel::Highlights:
        highlights_panel_->refresh();
        break;
    }
    canvas_->refresh();
}

// Closes only the state; the widgets stay until release or destruction.
void ArticleWorkspaceView::close() {
    state_->close();
}

// Hidden now and deleted once control returns to the event loop, so a caller still inside one of
// its handlers is not cut off.
void ArticleWorkspaceView::release() {
    hide();
    deleteLater();
}

void ArticleWorkspaceView::set_url_opener(std::function<void(const QString& url)> opener) {
    url_opener_ = std::move(opener);
}

void ArticleWorkspaceView::resizeEvent(QResizeEvent* event) {
    // The base handler runs first, so width() below already holds the new size.
    QWidget::resizeEvent(event);
    size_side_panel();
}

void ArticleWorkspaceView::size_side_panel() {
    // The side panel is 30 % of the whole view's width, never less than 200 px.
    const int width = std::max(side_panel_min, static_cast<int>(this->width() * side_panel_share));
    side_panel_->setFixedWidth(width);
}

} // namespace screens::article_workspace
