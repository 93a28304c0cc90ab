/*
 * Builds and drives the add-resource dialog. The header holds Manual and Sync tabs. The body
 * stacks three pages: an empty drop square, the draft list beside its form, and the Sync tree. The
 * footer shows a manual row or a sync row, followed by Cancel and Add. Every user action goes to
 * AddResourceState, whose repaint hook requests a deferred refresh; refresh then reads the whole
 * state back into the widgets and ends by placing the three popups from window-relative anchor
 * bounds that record_anchors copies into the state. The state's hooks route committing, importing,
 * DOI lookups and extraction out to Committer, DoiLookup and the extraction queue. File choices go
 * through a replaceable PathPrompt that allows one panel at a time.
 */
#include "ui/components/add_resource_dialog/dialog.h"

#include "diagnostics/guards.h"
#include "state/extensions/queries.h"
#include "ui/assets/assets.h"
#include "ui/components/add_resource_dialog/body.h"
#include "ui/components/add_resource_dialog/commit.h"
#include "ui/components/add_resource_dialog/draft_list.h"
#include "ui/components/add_resource_dialog/extraction_queue.h"
#include "ui/components/add_resource_dialog/form_view.h"
#include "ui/components/add_resource_dialog/import.h"
#include "ui/components/add_resource_dialog/import_view.h"
#include "ui/components/add_resource_dialog/parts.h"
#include "ui/components/add_resource_dialog/popups.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/dialog_frame.h"
#include "ui/components/floating_layer.h"
#include "ui/components/labels.h"
#include "ui/components/popup_parts.h"
#include "ui/components/sync_help_dialog.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace components::add_resource_dialog {

namespace {

namespace ar = theme::add_resource;

// Makes a frameless scroll area that scrolls only vertically, stretches its content to its width,
// takes no focus and leaves its viewport unpainted, so the body's background and drag look show
// through.
QScrollArea* plain_scroll(const char* id, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(id);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// A tab of the header's switch: blue on pale blue while active, grey with a hover otherwise;
// its outer corners follow the switch's.
QString tab_style(bool active, bool first, bool last) {
    // Only the switch's outer edges are rounded. With both tabs shown, Manual gets 5px on the left
    // and 0px on the right, and Sync the reverse. With Sync hidden, refresh passes first and last
    // both true, so Manual rounds on both sides.
    const QString left = first ? "5px" : "0px";
    const QString right = last ? "5px" : "0px";
    return QString("QPushButton { border: none; padding: 0px 12px; color: %1; background: %2;"
                   " border-top-left-radius: %3; border-bottom-left-radius: %3;"
                   " border-top-right-radius: %4; border-bottom-right-radius: %4; }"
                   "QPushButton:hover { background: %5; }")
        .arg(active ? theme::primary : theme::chrome_secondary,
             active ? theme::chrome_selected : "transparent", left, right,
             active ? theme::chrome_selected : theme::chrome_hover);
}

std::filesystem::path path_of(const QString& file) {
    // The name goes through QFile::encodeName, the local file-name encoding, before it becomes a
    // std::filesystem::path.
    return {QFile::encodeName(file).toStdString()};
}

Bounds bounds_of(const QRectF& rect) {
    // toAlignedRect rounds outward to the smallest integer rect that holds the float one. For
    // example, x 10.4 with width 20.2 spans 10.4 to 30.6, so it becomes x 10 with width 21.
    const QRect whole = rect.toAlignedRect();
    return {whole.x(), whole.y(), whole.width(), whole.height()};
}

// Gives bounds in the window's coordinates, the same ones the popups are shown in through
// show_at(window_, ...).
Bounds bounds_in_window(const QWidget* widget) {
    return bounds_of(floating_layer::bounds_in_window(widget));
}

} // namespace

int body_height_for(int window_height) {
    // Clamped to the range 0 to body_max_px. For a tiny window the height less the reserve would
    // be negative and gives 0. With a reserve of 200 and a cap of 600, a 700px window gives 500
    // and a 900px window gives 600.
    return std::min(std::max(window_height - ar::body_reserve_px, 0), ar::body_max_px);
}

PathPrompt native_path_prompt() {
    // The panel is opened with open() rather than exec(), so control returns at once and the
    // answer comes later from the finished signal, exactly once per panel.
    return [](QWidget* over, bool many,
              std::function<void(std::optional<std::vector<std::filesystem::path>>)> answer) {
        // Parented to the top-level window rather than to `over`, so it covers the whole window.
        // With no widget given, it has no parent.
        auto* panel = new QFileDialog(over == nullptr ? nullptr : over->window());
        panel->setFileMode(many ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        // Each call makes its own panel, and WA_DeleteOnClose frees it after it closes. The lambda
        // reads panel only inside finished, while the panel still exists.
        panel->setAttribute(Qt::WA_DeleteOnClose);
        // Using panel as the connection's context ties the connection's life to the panel's.
        QObject::connect(panel, &QFileDialog::finished, panel,
                         [panel, answer = std::move(answer)](int result) {
                             // Any result but Accepted answers nullopt, so a caller can tell a
                             // cancel apart from a choice.
                             if (result != QDialog::Accepted) {
                                 answer(std::nullopt);
                                 return;
                             }
                             std::vector<std::filesystem::path> paths;
                             for (const QString& file : panel->selectedFiles()) {
                                 paths.push_back(path_of(file));
                             }
                             answer(std::move(paths));
                         });
        panel->open();
    };
}

AddResourceDialog::AddResourceDialog(std::optional<std::string> folder_id,
                                     std::function<void()> on_added)
    : Dialog(ar::width_px),
      state_(std::make_unique<AddResourceState>(std::move(folder_id), std::move(on_added))),
      prompt_(native_path_prompt()), ask_(confirm_over(this)) {
    setObjectName("add-resource-dialog");
    setWindowTitle("Add resources");
    // Refresh requests go through render_request_. Its callback runs refresh inside
    // diagnostics::catch_ under a fixed label, so refresh is never called directly from a state
    // change.
    render_request_ = new popup_parts::RenderRequest(
        this, [this] { diagnostics::catch_("render.add_resource_dialog", [this] { refresh(); }); });
    // Every state change reaches the widgets through this hook, as a requested refresh rather than
    // an immediate one.
    state_->repaint = [this] { request_refresh(); };

    // The frame has to exist before the three builders run, because they fill its header row, body
    // column and footer row.
    const dialog_frame::Frame frame = dialog_frame::build(this, "Add resources");
    build_header(frame);
    build_body(frame);
    build_footer(frame);

    // The popups get no parent here. The QPointer members become null if the window deletes them
    // first, which the destructor and the finished handler rely on.
    type_popup_ = new TypeMenuPopup;
    type_popup_->on_choose = [this](const std::string& kind) { state_->choose_type(kind); };
    target_popup_ = new TargetMenuPopup;
    target_popup_->on_choose = [this] { state_->choose_target_entry(); };
    date_popup_ = new DatePopup;
    date_popup_->on_pick = [this](const domain::Date& date) { state_->pick_date(date); };
    // While a popup is open: a press outside it closes it, and Escape closes it before the
    // dialog.
    watcher_ = new floating_layer::InputWatcher(
        this, {.press = [this](const QPointF&, QObject* target) { press_anywhere(target); },
               .escape = [this](QObject*) { return close_popups(); },
               .window_resized = {}});

    // What the dialog's actions reach beyond its own state.
    committer_ = new Committer(*state_, this);
    // The flag is not used. The dialog closes only when something was added and no draft is left;
    // with drafts remaining, for example ones that failed, it stays open.
    committer_->on_finished = [this](bool) {
        if (state_->added_any && state_->drafts.empty()) {
            close_after_adding();
        }
    };
    // The confirm is forwarded to ask_ at call time, so a later set_confirm takes effect. While
    // ask_ is empty, `yes` never runs and nothing is replaced.
    doi_ = new DoiLookup(
        *state_,
        [this](const ConfirmCopy& copy, std::function<void()> yes) {
            if (ask_) {
                ask_(copy, std::move(yes));
            }
        },
        this);
    // The default reads the extension record on every call, so an install made while the dialog is
    // open is seen on the next extract.
    grobid_installed = [] {
        return state::extensions::queries::record(state::extensions::grobid_id).installed;
    };
    // These defaults are public members and can be replaced after construction.
    on_extract_help = [this] { delete_confirm_dialog::open_extract_help_dialog(window()); };
    on_sync_help = [this] { sync_help_dialog::open_sync_help_dialog(window()); };
    state_->hooks.commit = [this](AddResourceState&) {
        committer_->start();
        // The dialog closes once the drafts are through, not now.
        return false;
    };
    state_->hooks.import_selected = [](AddResourceState& s) { return import_selected(s); };
    state_->hooks.fetch_doi = [this](AddResourceState&, size_t index) { doi_->fetch(index); };
    state_->hooks.extract = [this](AddResourceState&, size_t index) { extract(index); };
    state_->hooks.maybe_auto_extract = [this](AddResourceState& s, size_t index,
                                              const std::filesystem::path& path) {
        extraction_queue::maybe_auto_extract(s, this, index, path);
    };

    // Enter never commits: the dialog stays open. Escape leaves it, but not while drafts are
    // being added.
    set_submit([] {});
    // Ignored while committing holds a value, matching the disabled Cancel button that refresh
    // sets.
    set_cancel([this] {
        if (!state_->committing) {
            reject();
        }
    });
    // finished fires on accept and reject alike.
    connect(this, &Dialog::finished, this, [this] {
        // Drafts added before the dialog was left (some failed, then Cancel) still tell the
        // library, once.
        if (state_->added_any) {
            // The take hands the callback over. confirm and close_after_adding take it before
            // accept, so this branch serves leaving by Cancel or Escape after some drafts were
            // added.
            if (std::function<void()> callback = state_->take_on_added()) {
                // The card is hidden by now.
                callback();
            }
        }
        // With the watcher off, later presses and Escape no longer reach the popup handlers.
        watcher_->set_active(false);
        // The popups are not the dialog's children, so hiding the dialog does not hide them. Each
        // one is checked for null in case the window already deleted it.
        for (QWidget* popup : {static_cast<QWidget*>(type_popup_.data()),
                               static_cast<QWidget*>(target_popup_.data()),
                               static_cast<QWidget*>(date_popup_.data())}) {
            if (popup != nullptr) {
                popup->hide();
            }
        }
    });
    // window_ is still null at this point, so the body is given body_height_for(0) = 0 and
    // place_popups returns early. showEvent refreshes again once the window is known.
    refresh();
}

// data() is null for a popup that is already gone, and deleting null does nothing.
AddResourceDialog::~AddResourceDialog() {
    // The popups sit in the window, not in the dialog.
    delete type_popup_.data();
    delete target_popup_.data();
    delete date_popup_.data();
}

TypeMenuPopup* AddResourceDialog::type_popup() const {
    return type_popup_;
}

TargetMenuPopup* AddResourceDialog::target_popup() const {
    return target_popup_;
}

DatePopup* AddResourceDialog::date_popup() const {
    return date_popup_;
}

void AddResourceDialog::build_header(const dialog_frame::Frame& frame) {
    QWidget* header = frame.header;
    auto* tabs = new QFrame(header);
    tabs->setObjectName("resource-tabs");
    tabs->setStyleSheet(QString("#resource-tabs { border: 1px solid %1; border-radius: %2px; }")
                            .arg(theme::chrome_border)
                            .arg(theme::radius_px));
    auto* tab_row = new QHBoxLayout(tabs);
    tab_row->setContentsMargins(1, 1, 1, 1);
    tab_row->setSpacing(0);
    manual_tab_ = new QPushButton("Manual", tabs);
    manual_tab_->setObjectName("tab-manual");
    sync_tab_ = new QPushButton("Sync", tabs);
    sync_tab_->setObjectName("tab-import");
    for (QPushButton* tab : {manual_tab_, sync_tab_}) {
        tab->setFixedHeight(ar::tab_height_px);
        tab->setCursor(Qt::PointingHandCursor);
        tab_row->addWidget(tab);
    }
    frame.header_row->addWidget(tabs);
    // The tabs only change state. Their look and Sync's visibility come from refresh.
    connect(manual_tab_, &QPushButton::clicked, this, [this] { state_->show_manual(); });
    connect(sync_tab_, &QPushButton::clicked, this, [this] { state_->show_sync(); });
}

void AddResourceDialog::build_body(const dialog_frame::Frame& frame) {
    // The body keeps the same room above and below it: its height is the window's less a fixed
    // reserve for the frame.
    frame.body_column->setContentsMargins(ar::side_padding_px, ar::body_gap_px, ar::side_padding_px,
                                          ar::body_gap_px);
    body_ = new DropBody(frame.body);
    frame.body_column->addWidget(body_);
    // Dragging and dropping act only on the Manual tab. On the Sync tab both are ignored.
    body_->on_drag_over = [this](bool over) {
        if (!state_->import_tab) {
            state_->set_drag_over(over);
        }
    };
    body_->on_drop = [this](const std::vector<std::filesystem::path>& paths) {
        if (!state_->import_tab) {
            state_->add_files(paths);
        }
    };
    // The stack holds the empty, drafts and sync pages in that order. refresh picks which one
    // shows.
    pages_ = new QStackedLayout(body_);
    pages_->setContentsMargins(0, 0, 0, 0);

    // No drafts yet: the square that invites files.
    empty_page_ = new QWidget(body_);
    auto* empty = new QVBoxLayout(empty_page_);
    empty->setContentsMargins(0, 0, 0, 0);
    square_ = new DropSquare(empty_page_);
    square_->on_browse = [this] { open_browse_panel(); };
    square_->on_add_fileless = [this] { state_->add_without_file(); };
    empty->addWidget(square_);
    pages_->addWidget(empty_page_);

    // Drafts: their list on the left, the selected one's form on the right.
    drafts_page_ = new QWidget(body_);
    auto* columns = new QHBoxLayout(drafts_page_);
    columns->setContentsMargins(1, 1, 1, 1);
    columns->setSpacing(ar::column_gap_px);
    auto* left = new QWidget(drafts_page_);
    left->setFixedWidth(ar::list_width_px);
    auto* left_column = new QVBoxLayout(left);
    left_column->setContentsMargins(0, 0, 0, 0);
    left_column->setSpacing(12);
    list_scroll_ = plain_scroll("draft-list", left);
    // Made without a parent: setWidget hands it to the scroll area.
    list_ = new DraftList(*state_);
    list_scroll_->setWidget(list_);
    // The body's drag look shows through the list and the form.
    list_->setAutoFillBackground(false);
    // AlignTop keeps a short list at the top. A minimum height of 0 makes a long list scroll
    // instead of growing the body.
    list_scroll_->setAlignment(Qt::AlignTop);
    list_scroll_->setMinimumHeight(0);
    left_column->addWidget(list_scroll_, 1);
    list_->on_select = [this](size_t index) { state_->select(index); };
    // The row's index goes to open_replace_panel, which selects that row before asking for a file.
    list_->on_upload = [this](size_t index) { open_replace_panel(index); };
    list_->on_remove = [this](size_t index) { state_->remove(index); };
    auto* strip = new QWidget(left);
    auto* strip_row = new QHBoxLayout(strip);
    strip_row->setContentsMargins(0, 0, 0, 0);
    auto* fileless = small_button("icons/plus.svg", "Add without a file", "list-add-fileless",
                                  theme::chrome_secondary, strip);
    strip_row->addStretch(1);
    strip_row->addWidget(fileless);
    strip_row->addStretch(1);
    left_column->addWidget(strip);
    connect(fileless, &QPushButton::clicked, this, [this] { state_->add_without_file(); });
    columns->addWidget(left);

    form_scroll_ = plain_scroll("resource-form", drafts_page_);
    form_ = new FormView(*state_);
    form_scroll_->setWidget(form_);
    form_->setAutoFillBackground(false);
    columns->addWidget(form_scroll_, 1);
    // Saves the scroll offset under the shown draft's id. Id 0 means no draft and is never stored.
    // The popups are placed again because their anchors moved with the scroll.
    connect(form_scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (form_draft_ != 0) {
            form_scroll_of_[form_draft_] = value;
        }
        place_popups();
    });
    pages_->addWidget(drafts_page_);

    // The Sync tab's tree fills this page.
    sync_page_ = new QWidget(body_);
    sync_page_->setObjectName("import-body");
    auto* sync_column = new QVBoxLayout(sync_page_);
    sync_column->setContentsMargins(0, 0, 0, 0);
    // The Sync page holds only the ImportView, which refresh syncs only while that page shows.
    import_view_ = new ImportView(*state_, sync_page_);
    sync_column->addWidget(import_view_);
    pages_->addWidget(sync_page_);
}

void AddResourceDialog::build_footer(const dialog_frame::Frame& frame) {
    QWidget* footer = frame.footer;
    QHBoxLayout* row = frame.footer_row;

    manual_footer_ = new QWidget(footer);
    auto* manual = new QHBoxLayout(manual_footer_);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(8);
    upload_target_ = dialog_frame::footer_button(
        "upload-target", "This computer", dialog_frame::ButtonVariant::Default, manual_footer_);
    upload_target_->setStyleSheet("QPushButton { padding: 0px 12px; }");
    // Tracked so the target popup, which opens above this button, follows it when it moves.
    track(upload_target_);
    manual->addWidget(upload_target_);
    // Starts empty. refresh sets the state's footer hint on each pass.
    hint_ = new TextLine({}, {.px = 12, .colour = theme::chrome_secondary}, manual_footer_);
    manual->addWidget(hint_, 0);
    browse_ = link_button("Browse", "footer-browse", 12, theme::chrome_secondary, theme::body_text,
                          manual_footer_);
    manual->addWidget(browse_);
    manual->addStretch(1);
    connect(upload_target_, &QPushButton::clicked, this, [this] { state_->click_target_button(); });
    connect(browse_, &QPushButton::clicked, this, [this] { open_browse_panel(); });
    // Both rows stretch in the same footer row, and refresh shows exactly one of them.
    row->addWidget(manual_footer_, 1);

    sync_footer_ = new QWidget(footer);
    auto* sync = new QHBoxLayout(sync_footer_);
    sync->setContentsMargins(0, 0, 0, 0);
    sync->setSpacing(8);
    sync->addStretch(1);
    sync_help_ = new QPushButton(sync_footer_);
    sync_help_->setObjectName("sync-help");
    sync_help_->setProperty(theme::small_button_property, theme::small_button_value);
    sync_help_->setFixedSize(ar::button_height_px, ar::button_height_px);
    sync_help_->setIcon(assets::icon("icons/info.svg", QColor(theme::chrome_secondary), 16));
    sync_help_->setIconSize(QSize(16, 16));
    sync_help_->setCursor(Qt::PointingHandCursor);
    sync_help_->setToolTip("How folder syncing works");
    sync->addWidget(sync_help_);
    connect(sync_help_, &QPushButton::clicked, this, [this] {
        if (on_sync_help) {
            on_sync_help();
        }
    });
    auto* divider = new QWidget(sync_footer_);
    divider->setObjectName("sync-divider");
    divider->setFixedSize(1, 20);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QString("#sync-divider { background: %1; }").arg(theme::chrome_border));
    sync->addWidget(divider);
    row->addWidget(sync_footer_, 1);

    // Cancel and Add sit outside both rows, so they show on both tabs.
    cancel_ = dialog_frame::footer_button("cancel-resources", "Cancel",
                                          dialog_frame::ButtonVariant::Default, footer);
    confirm_ = dialog_frame::footer_button("add-resources", "Add resources",
                                           dialog_frame::ButtonVariant::Primary, footer);
    confirm_->setStyleSheet(QString("QPushButton { padding: 0px 16px; }"
                                    "QPushButton:disabled { background: %1; color: %2; }")
                                .arg(theme::chrome_hover, theme::chrome_faint));
    row->addWidget(cancel_);
    row->addWidget(confirm_);
    // Goes to reject directly, but refresh disables the button while a commit runs.
    connect(cancel_, &QPushButton::clicked, this, &Dialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });

    // A press anywhere on the footer takes the keyboard from the input that holds it.
    footer->installEventFilter(this);
    // Only the footer widgets that exist at this point are filtered. A widget added later gets no
    // filter.
    for (QWidget* child : footer->findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }
}

// The dialog may be shown in a different window than before. The resize filter moves to the new
// window, and the refresh then sizes the body from its height.
void AddResourceDialog::showEvent(QShowEvent* event) {
    Dialog::showEvent(event);
    if (window_ != window()) {
        if (window_) {
            window_->removeEventFilter(this);
        }
        window_ = window();
        window_->installEventFilter(this);
    }
    refresh();
}

bool AddResourceDialog::eventFilter(QObject* watched, QEvent* event) {
    // A window resize changes the body's height, so it asks for a refresh.
    if (watched == window_ && event->type() == QEvent::Resize) {
        request_refresh();
    } else if (event->type() == QEvent::MouseButtonPress && watched != window_) {
        QWidget* focused = QApplication::focusWidget();
        if (focused != nullptr && isAncestorOf(focused) &&
            (qobject_cast<QLineEdit*>(focused) != nullptr ||
             qobject_cast<QPlainTextEdit*>(focused) != nullptr)) {
            setFocus(Qt::MouseFocusReason);
        }
    }
    // Events are always passed on and never consumed here.
    return Dialog::eventFilter(watched, event);
}

void AddResourceDialog::request_refresh() {
    render_request_->request();
}

void AddResourceDialog::refresh() {
    render_request_->done();
    AddResourceState& state = *state_;
    const MonoTime now = util::clock::mono_now();

    // Header.
    sync_tab_->setVisible(state.has_folder);
    manual_tab_->setStyleSheet(tab_style(!state.import_tab, true, !state.has_folder));
    sync_tab_->setStyleSheet(tab_style(state.import_tab, false, true));

    // Body.
    const int window_height = window_ ? window_->height() : 0;
    body_->setFixedHeight(body_height_for(window_height));
    // The Sync tab wins. Otherwise no drafts means the empty page, and anything else means the
    // drafts page.
    QWidget* page = state.import_tab       ? sync_page_
                    : state.drafts.empty() ? empty_page_
                                           : drafts_page_;
    pages_->setCurrentWidget(page);
    if (page == sync_page_) {
        import_view_->sync();
    }
    square_->set_drag_over(state.drag_over);
    // The drag look on the body shows only over the drafts page. The empty page's square shows its
    // own.
    body_->set_drag_look(state.drag_over && page == drafts_page_);
    list_->sync();
    if (page == drafts_page_) {
        const ResourceDraft* selected = state.selected_draft();
        // Id 0 stands for no selected draft.
        const uint64_t draft = selected == nullptr ? 0 : selected->id;
        form_scroll_->setObjectName(QString("resource-form-%1").arg(state.selected));
        form_->sync(now);
        // builds() changes when the form builds its widgets anew. The new type anchor and date
        // button then need tracking, so their popups follow them.
        if (form_->builds() != tracked_build_) {
            tracked_build_ = form_->builds();
            for (QWidget* anchor : {form_->type_anchor(), form_->date_button()}) {
                if (anchor != nullptr) {
                    track(anchor);
                }
            }
        }
        // On a change of draft, the saved offset is restored, or 0 for a draft not yet scrolled.
        if (draft != form_draft_) {
            // Each draft keeps its own place in the form.
            form_draft_ = draft;
            const int back_to = form_scroll_of_.contains(draft) ? form_scroll_of_[draft] : 0;
            // adjustSize first lets the form take the new draft's height; otherwise the scroll
            // value would be clamped to the old form's range.
            form_->adjustSize();
            form_scroll_->verticalScrollBar()->setValue(back_to);
            // Scrolls the list so the selected row is visible, with its row height as vertical
            // margin around its centre.
            list_scroll_->ensureVisible(0, list_->row_rect(state.selected).center().y(), 0,
                                        list_->row_rect(state.selected).height());
        }
    } else if (state.drafts.empty()) {
        // With no drafts, the form still syncs to the empty state. Resetting form_draft_ means the
        // next selected draft counts as a change and restores its offset.
        form_->sync(now);
        form_draft_ = 0;
    }

    // Footer.
    manual_footer_->setVisible(!state.import_tab);
    sync_footer_->setVisible(state.import_tab);
    hint_->setText(text_of(state.footer_hint()));
    confirm_->setText(text_of(state.confirm_label()));
    const bool enabled = state.confirm_enabled();
    confirm_->setEnabled(enabled);
    confirm_->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // While the drafts are being added nothing of them may change, and leaving waits.
    const bool committing = state.committing.has_value();
    body_->setEnabled(!committing);
    cancel_->setEnabled(!committing);
    upload_target_->setEnabled(!committing);
    browse_->setVisible(!committing);
    // confirm acts on the tab the user last saw, not on one the state may have switched to since
    // this refresh.
    drawn_sync_tab_ = state.import_tab;

    // Runs last, after every widget has its new content, so the anchors are read from up-to-date
    // widgets.
    place_popups();
}

void AddResourceDialog::track(QWidget* anchor) {
    // The popups open from where their buttons are drawn: the form lays out, scrolls and
    // grows under an open popup, and the popup follows.
    const QPointer<QWidget> watched(anchor);
    // The form can rebuild and delete the anchor while the callback is still registered. The
    // QPointer turns that case into a no-op.
    floating_layer::track_bounds(anchor, [this, watched](const QRectF& bounds) {
        // Nothing to follow while no popup is open.
        if (!watched || !watcher_->active()) {
            return;
        }
        const Bounds now = bounds_of(bounds);
        const ResourceDraft* draft = state_->selected_draft();
        // The upload target is compared with the target menu's bounds, the current date button
        // with the selected draft's date bounds, and any other anchor with the type menu's bounds.
        const Bounds& recorded = watched == upload_target_ ? state_->target_menu_anchor
                                 : watched == form_->date_button() && draft != nullptr
                                     ? draft->date_anchor
                                     : state_->type_menu_anchor;
        // Only a real move asks for a refresh. That refresh records equal bounds, so it does not
        // set off another one.
        if (now != recorded) {
            request_refresh();
        }
    });
}

// Hidden widgets are skipped, so each anchor keeps the bounds it had when last shown.
void AddResourceDialog::record_anchors() {
    if (upload_target_->isVisible()) {
        state_->target_menu_anchor = bounds_in_window(upload_target_);
    }
    if (QWidget* anchor = form_->type_anchor(); anchor != nullptr && anchor->isVisible()) {
        state_->type_menu_anchor = bounds_in_window(anchor);
    }
    if (QWidget* button = form_->date_button(); button != nullptr && button->isVisible()) {
        if (ResourceDraft* draft = state_->selected_draft()) {
            draft->date_anchor = bounds_in_window(button);
        }
    }
}

void AddResourceDialog::place_popups() {
    // Before the dialog is open or its window known there is nowhere to place popups. The
    // constructor's refresh ends here.
    if (!is_open() || !window_) {
        return;
    }
    const AddResourceState& state = *state_;
    const ResourceDraft* selected = state.selected_draft();
    // Laying out is needed only when some popup will be shown.
    if (state.type_menu_open || state.target_menu_open ||
        (selected != nullptr && selected->date_open)) {
        // A form built anew in this same turn has not been laid out yet: its buttons take
        // their places first, so the popups open from where the buttons are.
        popup_parts::lay_out(this);
    }
    record_anchors();
    const ResourceDraft* draft = state.selected_draft();
    // The type and date popups need the Manual tab, a selected draft and the drafts page showing.
    const bool manual_with_form =
        !state.import_tab && draft != nullptr && pages_->currentWidget() == drafts_page_;

    const bool type_open =
        state.type_menu_open && manual_with_form && form_->type_anchor() != nullptr;
    if (type_open) {
        const Bounds& at = state.type_menu_anchor;
        type_popup_->set_current(draft->kind);
        type_popup_->set_width(at.width);
        // The type popup opens below its anchor with the anchor's width. For an anchor at y 100
        // and height 30 with a 4px gap, it opens at y 134.
        type_popup_->show_at(window_, {at.x, at.y + at.height + ar::popup_gap_px});
    } else {
        type_popup_->hide();
    }

    const bool date_open = manual_with_form && draft->date_open && form_->date_button() != nullptr;
    if (date_open) {
        const Bounds& at = draft->date_anchor;
        date_popup_->set_date(draft->date);
        date_popup_->show_at(window_, {at.x, at.y + at.height + ar::popup_gap_px});
    } else {
        date_popup_->hide();
    }

    const bool target_open = state.target_menu_open && !state.import_tab;
    if (target_open) {
        const Bounds& at = state.target_menu_anchor;
        target_popup_->set_width(at.width);
        const int height = target_popup_->sizeHint().height();
        // The target popup opens above the footer button, raised by the gap plus its own height.
        // For an anchor at y 500, a 4px gap and a 120px popup, it opens at y 376.
        target_popup_->show_at(window_, {at.x, at.y - ar::popup_gap_px - height});
    } else {
        target_popup_->hide();
    }
    // The watcher is active only while a popup is shown, so presses and Escape pass freely
    // otherwise.
    watcher_->set_active(type_open || date_open || target_open);
}

void AddResourceDialog::press_anywhere(QObject* target) {
    // Each visible popup not holding the press is closed through the state, which then asks for a
    // refresh that hides it.
    if (type_popup_->isVisible() && !floating_layer::within(target, type_popup_)) {
        state_->type_menu_press_outside();
    }
    if (date_popup_->isVisible() && !floating_layer::within(target, date_popup_)) {
        state_->date_press_outside();
    }
    if (target_popup_->isVisible() && !floating_layer::within(target, target_popup_)) {
        state_->target_menu_press_outside();
    }
}

bool AddResourceDialog::close_popups() {
    // Returns whether Escape was used. If any popup is open, all three are closed; if none is,
    // Escape goes on to the dialog's cancel.
    const bool any =
        type_popup_->isVisible() || date_popup_->isVisible() || target_popup_->isVisible();
    if (any) {
        state_->type_menu_press_outside();
        state_->date_press_outside();
        state_->target_menu_press_outside();
    }
    return any;
}

void AddResourceDialog::confirm() {
    // A false answer leaves the dialog open.
    if (!state_->confirm(drawn_sync_tab_)) {
        return;
    }
    // The dialog goes first, so the callback may open another one over the window.
    std::function<void()> on_added = state_->take_on_added();
    accept();
    if (on_added) {
        on_added();
    }
}

void AddResourceDialog::set_confirm(Confirm confirm) {
    ask_ = std::move(confirm);
}

void AddResourceDialog::extract(size_t index) {
    // An index out of range or a draft without a file does nothing.
    if (index >= state_->drafts.size() || !state_->drafts[index].file) {
        return;
    }
    // The installed check runs only when the callback is set. If GROBID is missing, the help opens
    // instead of asking.
    if (grobid_installed && !grobid_installed()) {
        if (on_extract_help) {
            on_extract_help();
        }
        return;
    }
    // The id and path are copied before the question, because the answer comes later and drafts
    // may be added or removed meanwhile. index_of finds the draft's place again, and a removed
    // draft or a closed dialog makes the answer do nothing.
    const uint64_t id = state_->drafts[index].id;
    const std::filesystem::path path = *state_->drafts[index].file;
    if (!ask_) {
        return;
    }
    const QPointer<AddResourceDialog> self(this);
    ask_(extract_confirm_copy(), [self, id, path] {
        if (!self) {
            return;
        }
        if (const auto at = self->state_->index_of(id)) {
            extraction_queue::enqueue_extraction(*self->state_, self, *at, path, false);
        }
    });
}

void AddResourceDialog::close_after_adding() {
    // The dialog goes first, so the callback may open another one over the window.
    std::function<void()> on_added = state_->take_on_added();
    accept();
    if (on_added) {
        on_added();
    }
}

void AddResourceDialog::ask_paths(bool many,
                                  std::function<void(std::vector<std::filesystem::path>)> chosen) {
    // One panel at a time: a second click, a double click included, finds it open.
    if (panel_open_ || !prompt_) {
        return;
    }
    panel_open_ = true;
    QPointer<AddResourceDialog> self(this);
    // The label names the mode for diagnostics.
    const std::string_view label =
        many ? "task.add_resource_dialog.1" : "task.add_resource_dialog.2";
    prompt_(this, many,
            [self, label,
             chosen = std::move(chosen)](std::optional<std::vector<std::filesystem::path>> paths) {
                if (!self) {
                    return;
                }
                self->panel_open_ = false;
                if (!paths) {
                    return;
                }
                // The wrapped call runs at once, so its by-reference capture of paths and chosen
                // is used while they still exist.
                diagnostics::catch_async(label, [&] { chosen(std::move(*paths)); })();
            });
}

void AddResourceDialog::open_browse_panel() {
    // Several files may be chosen, and each one becomes a new draft through add_files.
    ask_paths(true, [this](std::vector<std::filesystem::path> paths) { state_->add_files(paths); });
}

void AddResourceDialog::open_replace_panel(size_t index) {
    // Selected before the panel opens, so the form shows the draft whose file is being replaced.
    state_->select(index);
    // The row's index goes with the panel: the file lands on the draft at that place.
    ask_paths(false, [this, index](std::vector<std::filesystem::path> paths) {
        if (!paths.empty()) {
            // The panel asks for one file, and only the first path is used.
            state_->replace_file_chosen(index, paths.front());
        }
    });
}

void open_add_resource_dialog(QWidget* window, std::optional<std::string> folder_id,
                              std::function<void()> on_added) {
    // Made without a parent. open_over shows it inside `window`.
    auto* dialog = new AddResourceDialog(std::move(folder_id), std::move(on_added));
    dialog->open_over(window);
}

} // namespace components::add_resource_dialog
