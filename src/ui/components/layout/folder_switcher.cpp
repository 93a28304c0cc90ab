/*
 * Lets the user pick a folder scope: a trigger row (wide with label and settings cog, or a compact
 * icon) toggles a popup that holds a search field, an "All folders" row and a list of the
 * library's folders. Folder names are read from the library and shortened once into FolderRowEntry
 * labels; FolderListModel keeps all of them plus the matches of the current search, which the list
 * shows through FolderRowPainter. Every state change goes through repaint(), which asks guard_ for
 * a render and emits notified; guard_ is handed draw() as its drawing callback, and draw restyles
 * the trigger and popup from selected_, hovered_ and open_. While open, the switcher filters every
 * event of the application so a press outside the popup closes it, and closed_at_ keeps that same
 * press from reopening it through the trigger.
 */
#include "ui/components/layout/folder_switcher.h"

#include "db/db.h"
#include "state/library/queries.h"
#include "ui/assets/assets.h"
#include "ui/components/add_folder_dialog.h"
#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/diagnostics/error_card.h"
#include "ui/theme/theme.h"
#include "ui/tour/anchors.h"
#include "util/text.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace components::layout::folder_switcher {

namespace {

using theme::rem;
constexpr int padding_px = 8;
constexpr int trigger_height_px = 36;
constexpr int compact_trigger_px = 32;
constexpr int popup_offset_px = 42;
constexpr int compact_popup_offset_px = 38;
constexpr int row_height_px = 32;
constexpr int list_padding_px = rem(0.25);
constexpr const char* all_folders = "All folders";
// A marker stored in hovered_ for the "All folders" row, kept apart from folder ids by the checks
// in eventFilter.
constexpr const char* hovered_all = "all";

// Colours of the switcher.
constexpr const char* border = theme::chrome_border;
constexpr const char* hover = theme::chrome_hover;
constexpr const char* resting = theme::background;
constexpr const char* selected_background = theme::chrome_selected;
constexpr const char* accent = theme::chrome_accent;
constexpr const char* row_text = theme::body_text;
constexpr const char* icon_rest = theme::muted_text;
constexpr const char* faint = theme::chrome_faint;

// A window built without an open library (its start-up failed, or a test of the chrome alone)
// has no folders to list, rather than a store to fail on.
std::vector<domain::FolderSummary> read_folders() {
    // With no database set the list is empty, and the popup then offers "Add your first folder"
    // instead of "No folders found".
    if (!db::db_cell.is_set()) {
        return {};
    }
    return state::library::queries::list_folders();
}

// Restyling re-polishes the widget: only on a change.
void set_style(QWidget* widget, const QString& style) {
    // draw() runs on each render and re-applies every style; the comparison keeps unchanged
    // widgets from being re-polished.
    if (widget->styleSheet() != style) {
        widget->setStyleSheet(style);
    }
}

// `faded` draws the frame at 40 % opacity over the white column. Faded by painting, not by a
// graphics effect: the shell's entrance fade sits above it, and Qt cannot nest effects.
QString framed_button_style(const char* background, bool hoverable, bool faded = false) {
    QColor frame(border);
    if (faded) {
        frame.setAlphaF(0.4f);
    }
    // HexArgb keeps the frame's alpha in the stylesheet colour; name() without it would drop the
    // fade.
    QString style = QString("QPushButton { background: %1; border: 1px solid %2;"
                            " border-radius: %3px; padding: 0; }")
                        .arg(background, frame.name(QColor::HexArgb))
                        .arg(theme::radius_large_px);
    // Callers pass false for the cog when no folder is chosen or its screen is already showing, so
    // it gets no hover background.
    if (hoverable) {
        style += QString(" QPushButton:hover { background: %1; }").arg(hover);
    }
    return style;
}

QString row_style(const char* background, const char* text) {
    return QString("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                   " padding: 0 %4px; font-size: 13px; text-align: left; }")
        .arg(background, text)
        .arg(theme::radius_px)
        .arg(rem(0.5));
}

QLabel* icon_label(const char* path, const char* colour, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    // Rendered at the parent's device pixel ratio so the icon stays sharp on high-density screens.
    label->setPixmap(assets::pixmap(path, QColor(colour), size, parent->devicePixelRatioF()));
    // Presses pass through the icon to the button beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPushButton* chrome_button(const char* id, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(id);
    // No chrome button takes keyboard focus on a click, so focus stays where the switcher puts it,
    // such as in the search field.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Draws one folder row from the switcher's state: chosen rows light blue with blue text, the
// row under the pointer light grey. Names are drawn as plain text on one line.
class FolderRowPainter : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* model = qobject_cast<const FolderListModel*>(index.model());
        // Rows are drawn from the switcher's state rather than from model roles; an index past the
        // matches draws nothing.
        if (model == nullptr || index.row() >= static_cast<int>(model->matches().size())) {
            return;
        }
        const FolderRowEntry& entry = model->matches()[static_cast<size_t>(index.row())];
        const FolderSwitcher& switcher = *model->switcher();
        const auto chosen = switcher.selected();
        // A row is chosen when its folder id equals the selected scope's id; with "All folders"
        // chosen no row is.
        const bool selected = chosen && chosen->id == entry.folder.id;
        const bool hovered = switcher.hovered() == entry.folder.id;

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Inset by the list padding on both sides, so the rounded highlight does not touch the
        // popup's edges.
        const QRectF row = QRectF(option.rect).adjusted(list_padding_px, 0, -list_padding_px, 0);
        if (selected || hovered) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(selected ? selected_background : hover));
            const qreal radius = theme::radius_px;
            painter->drawRoundedRect(row, radius, radius);
        }
        QFont font = option.font;
        // The same pixel size folder_entries used to shorten the labels, so a shortened label fits
        // the width it was measured for.
        font.setPixelSize(static_cast<int>(row_label_font_px));
        painter->setFont(font);
        painter->setPen(QColor(selected ? accent : row_text));
        // Labels come shortened to a width a little beyond the padding; they may reach into it,
        // so a shortened name still shows its "…".
        painter->setClipRect(row);
        painter->drawText(row.adjusted(rem(0.5), 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, entry.label);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Every row has the same height, which matches setUniformItemSizes on the view and the
        // list height computed in draw_popup.
        return {option.rect.width(), row_height_px};
    }
};

// The list of the popup, with its vertical padding inside the scrolled area.
class FolderListView : public QListView {
public:
    explicit FolderListView(QWidget* parent) : QListView(parent) {
        // Margins on the viewport put the top and bottom padding inside the scrolled area, so it
        // scrolls with the rows.
        setViewportMargins(0, list_padding_px, 0, list_padding_px);
    }
};

} // namespace

// Entries ---------------------------------------------------------------------------------------

std::vector<FolderRowEntry> folder_entries(const std::vector<domain::FolderSummary>& folders,
                                           const QWidget* window) {
    std::vector<FolderRowEntry> entries;
    entries.reserve(folders.size());
    for (const domain::FolderSummary& folder : folders) {
        // Each name is shortened once here, so painting a row never shapes text again.
        entries.push_back({folder, ellipsize(window, text_of(folder.name), row_label_width_px,
                                             row_label_font_px)});
    }
    return entries;
}

QString trigger_label_for(const std::optional<domain::FolderSummary>& folder, const QWidget* window,
                          qreal width) {
    return ellipsize(window, folder ? text_of(folder->name) : QString(all_folders), width,
                     trigger_label_font_px);
}

std::vector<FolderRowEntry> matching_entries(const std::vector<FolderRowEntry>& all,
                                             std::string_view query) {
    // Case-insensitive substring match on the folder's full name, not its shortened label, so text
    // hidden behind "…" still matches; for example "pho" finds "Holiday Photos". An empty query
    // returns every entry unchanged.
    const std::string needle = util::text::to_lower(query);
    if (needle.empty()) {
        return all;
    }
    std::vector<FolderRowEntry> matches;
    for (const FolderRowEntry& entry : all) {
        if (util::text::to_lower(entry.folder.name).find(needle) != std::string::npos) {
            matches.push_back(entry);
        }
    }
    return matches;
}

FolderListModel::FolderListModel(FolderSwitcher* switcher)
    : QAbstractListModel(switcher), switcher_(switcher) {}

int FolderListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(matches_.size());
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(matches_.size())) {
        return {};
    }
    const FolderRowEntry& entry = matches_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return entry.label;
    case id_role:
        // Exposes the folder id so eventFilter can turn the row under the pointer into hovered_.
        return text_of(entry.folder.id);
    default:
        return {};
    }
}

void FolderListModel::set_all(std::vector<FolderRowEntry> all) {
    // No model reset here: views only see the change once set_matches runs, which callers such as
    // adopt_entries and the constructor do next.
    all_ = std::move(all);
}

void FolderListModel::set_matches(std::vector<FolderRowEntry> matches) {
    // The matches are replaced wholesale, so the whole model is reset rather than rows inserted or
    // removed.
    beginResetModel();
    matches_ = std::move(matches);
    endResetModel();
}

// Construction ----------------------------------------------------------------------------------

FolderSwitcher::FolderSwitcher(std::function<void()> on_open_settings, QWidget* parent)
    : QWidget(parent), on_open_settings_(std::move(on_open_settings)), label_key_(all_folders),
      list_model_(new FolderListModel(this)) {
    setObjectName("folder-switcher");
    // The initial label for "All folders" at the default width, matching label_key_ set above.
    label_ = trigger_label_for(std::nullopt, this, trigger_label_width_px);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 6);
    outer->setSpacing(0);
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(padding_px, padding_px, padding_px, 0);
    column->setSpacing(0);
    build_trigger_rows(content_);
    // content_ is shown through guard_, which receives draw() as its callback and render_key as
    // its key.
    guard_ = new diagnostics::GuardedView(
        std::string(render_key), content_, [this] { draw(); }, this);
    outer->addWidget(guard_);

    // The popup must exist before the entries are loaded and before the first render, since draw()
    // and adopt_entries use its widgets.
    build_popup();
    list_model_->set_all(folder_entries(read_folders(), this));
    list_model_->set_matches(list_model_->all());
    render();
}

FolderSwitcher::~FolderSwitcher() {
    // Removes the application-wide filter first, so no event reaches this object while it is being
    // destroyed.
    set_open(false);
    // The popup's parts tell this filter that they go while the popup is half destroyed (no
    // longer a QFrame): it must no longer take them for the popup's.
    QFrame* popup = popup_.data();
    // The popup is created without a parent and later reparented to the window, so it is not this
    // widget's child and is deleted here.
    popup_ = nullptr;
    delete popup;
}

void FolderSwitcher::build_trigger_rows(QWidget* content) {
    expanded_row_ = new QWidget(content);
    auto* row = new QHBoxLayout(expanded_row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    expanded_trigger_ = chrome_button("folder-trigger", expanded_row_);
    expanded_trigger_->setFixedHeight(trigger_height_px);
    expanded_trigger_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* inside = new QHBoxLayout(expanded_trigger_);
    inside->setContentsMargins(rem(0.75), 0, rem(0.75), 0);
    inside->setSpacing(rem(0.5));
    // The label starts empty; draw_trigger() gives it the shortened folder name.
    trigger_label_ = new TextLine(
        {}, {.px = static_cast<int>(trigger_label_font_px), .colour = row_text}, expanded_trigger_);
    trigger_label_->setObjectName("folder-trigger-label");
    // Ignored horizontally so the label takes whatever width the trigger leaves it instead of
    // widening the trigger to fit the full name.
    trigger_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Presses on the label reach the trigger button behind it.
    trigger_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label is shortened for the room it is given: a new width shortens it anew.
    trigger_label_->installEventFilter(this);
    inside->addWidget(trigger_label_, 1);
    inside->addWidget(icon_label("icons/chevrons-up-down.svg", icon_rest, 16, expanded_trigger_));
    row->addWidget(new tour::TourTarget("tour-folder-dropdown", expanded_trigger_, expanded_row_),
                   1);

    cog_ = chrome_button("folder-settings-cog", expanded_row_);
    cog_->setFixedSize(trigger_height_px, trigger_height_px);
    cog_->setIconSize(QSize(16, 16));
    row->addWidget(new tour::TourTarget("tour-folder-cog", cog_, expanded_row_));
    // settings_click() does nothing unless a folder is chosen.
    connect(cog_, &QPushButton::clicked, this, [this] { settings_click(); });

    compact_row_ = new QWidget(content);
    auto* compact = new QHBoxLayout(compact_row_);
    compact->setContentsMargins(0, 0, 0, 0);
    compact_trigger_ = chrome_button("folder-trigger", compact_row_);
    compact_trigger_->setFixedSize(compact_trigger_px, compact_trigger_px);
    compact_trigger_->setIconSize(QSize(16, 16));
    compact_trigger_->setIcon(assets::icon("icons/folder.svg", QColor(icon_rest), 16));
    compact->addWidget(compact_trigger_, 0, Qt::AlignHCenter);

    content->layout()->addWidget(expanded_row_);
    content->layout()->addWidget(compact_row_);
    for (QPushButton* trigger : {expanded_trigger_, compact_trigger_}) {
        connect(trigger, &QPushButton::clicked, this, [this] { trigger_click(); });
    }
}

void FolderSwitcher::build_popup() {
    // Created without a parent; place_popup() reparents it to the top-level window so it floats
    // over the window's other children instead of being clipped to the switcher.
    popup_ = new QFrame;
    popup_->setObjectName("folder-popup");
    popup_->setFixedWidth(popup_width_px);
    popup_->setStyleSheet(QString("#folder-popup { background: %1; border: 1px solid %2;"
                                  " border-radius: %3px; }")
                              .arg(resting, border)
                              .arg(theme::radius_large_px));
    auto* shadow = new QGraphicsDropShadowEffect(popup_);
    shadow->setOffset(0, 10);
    shadow->setBlurRadius(15);
    shadow->setColor(QColor(theme::popup_shadow));
    popup_->setGraphicsEffect(shadow);
    // The filter on the popup catches Escape.
    popup_->installEventFilter(this);
    auto* column = new QVBoxLayout(popup_);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget(popup_);
    header->setObjectName("folder-popup-header");
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QString("#folder-popup-header { border-bottom: 1px solid %1; }").arg(border));
    header->setFixedHeight(trigger_height_px);
    auto* header_row = new QHBoxLayout(header);
    // The bottom margin of 1 leaves room for the header's bottom border line.
    header_row->setContentsMargins(rem(0.75), 0, 0, 1);
    header_row->setSpacing(rem(0.5));
    header_row->addWidget(icon_label("icons/search.svg", faint, 14, header));
    search_ = new QLineEdit(header);
    search_->setObjectName("folder-search");
    search_->setPlaceholderText("Search folders\u2026");
    search_->setFrame(false);
    search_->setStyleSheet(
        "QLineEdit { border: none; padding: 0; background: transparent; font-size: 13px; }");
    // The filter on the search field catches Return and Enter.
    search_->installEventFilter(this);
    header_row->addWidget(search_, 1);
    new_folder_ = chrome_button("new-folder", header);
    new_folder_->setText("+");
    new_folder_->setFixedWidth(trigger_height_px);
    new_folder_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The filter turns Enter and Leave on the plus button into its hover colour.
    new_folder_->installEventFilter(this);
    header_row->addWidget(new_folder_);
    column->addWidget(header);

    auto* all_section = new QWidget(popup_);
    all_section->setObjectName("folder-popup-all");
    all_section->setAttribute(Qt::WA_StyledBackground);
    all_section->setStyleSheet(
        QString("#folder-popup-all { border-bottom: 1px solid %1; }").arg(border));
    auto* all_layout = new QVBoxLayout(all_section);
    all_layout->setContentsMargins(list_padding_px, list_padding_px, list_padding_px,
                                   list_padding_px + 1);
    all_row_ = chrome_button("all-folders-row", all_section);
    all_row_->setText(all_folders);
    all_row_->setFixedHeight(row_height_px);
    // The filter turns Enter and Leave on this row into the hovered_all marker.
    all_row_->installEventFilter(this);
    all_layout->addWidget(all_row_);
    column->addWidget(all_section);

    list_ = new FolderListView(popup_);
    list_->setObjectName("folder-list");
    list_->setModel(list_model_);
    // Parented to the list, so the delegate goes with it.
    list_->setItemDelegate(new FolderRowPainter(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setFocusPolicy(Qt::NoFocus);
    // Tracking delivers mouse moves with no button held, which drive the row hover.
    list_->setMouseTracking(true);
    list_->setUniformItemSizes(true);
    // The view keeps no selection of its own: the chosen folder lives in selected_ and the
    // delegate draws it.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setCursor(Qt::PointingHandCursor);
    list_->setStyleSheet("QListView { background: transparent; border: none; }");
    // Mouse moves and Leave over the rows arrive at the viewport, not at the view.
    list_->viewport()->installEventFilter(this);
    column->addWidget(list_);

    empty_ = new QWidget(popup_);
    empty_->setObjectName("folder-list-empty");
    auto* empty_layout = new QVBoxLayout(empty_);
    empty_layout->setContentsMargins(rem(0.75), rem(1), rem(0.75), rem(1));
    // draw_popup() shows this text when folders exist but none match, and the add button when
    // there are none at all.
    no_match_ = new TextLine("No folders found", {.px = 13, .colour = faint}, empty_);
    empty_layout->addWidget(no_match_);
    add_first_ = chrome_button("add-first-folder", empty_);
    add_first_->setText("Add your first folder");
    add_first_->setFixedHeight(30);
    add_first_->setStyleSheet(
        QString("QPushButton { padding: 0 12px; border: 1px solid %1; border-radius: %2px;"
                " background: %3; color: %4; font-size: 13px; }"
                " QPushButton:hover { background: %5; }")
            .arg(border)
            .arg(theme::radius_px)
            .arg(resting, row_text, hover));
    empty_layout->addWidget(add_first_, 0, Qt::AlignLeft);
    column->addWidget(empty_);
    popup_->hide();

    // Every keystroke refilters the matches and redraws.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        sync_folders(text.toStdString());
        repaint();
    });
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex& index) { confirm_row(index.row()); });
    connect(all_row_, &QPushButton::clicked, this, [this] {
        // An empty scope means all folders.
        choose(std::nullopt);
        remove_focus();
    });
    for (QPushButton* create : {new_folder_, add_first_}) {
        connect(create, &QPushButton::clicked, this, [this] { create_folder_click(); });
    }
}

// Rules -----------------------------------------------------------------------------------------

void FolderSwitcher::repaint() {
    guard_->request_render();
    emit notified();
}

void FolderSwitcher::render() {
    guard_->render();
}

void FolderSwitcher::sync_folders(std::string_view query) {
    list_model_->set_matches(matching_entries(list_model_->all(), query));
}

void FolderSwitcher::adopt_entries(std::vector<FolderRowEntry> entries) {
    list_model_->set_all(std::move(entries));
    // Keeps the current search text applied to the new list.
    sync_folders(search_->text().toStdString());
}

void FolderSwitcher::reload_entries() {
    // window() provides the font the labels are measured in.
    adopt_entries(folder_entries(read_folders(), window()));
}

void FolderSwitcher::select_created(const domain::FolderSummary& folder) {
    // The list is reloaded first so the new folder appears in it; clearing closed_at_ lets the
    // next trigger click open at once.
    reload_entries();
    selected_ = folder;
    set_open(false);
    closed_at_.reset();
    repaint();
}

Outcome FolderSwitcher::toggle() {
    // If the popup was just closed by an outside press, that press's click on the trigger arrives
    // moments later and is dropped here; the mark is cleared either way, so only one click is
    // dropped.
    if (closed_at_) {
        const util::clock::MonoTime closed = *closed_at_;
        closed_at_.reset();
        if (util::clock::mono_now() - closed < reopen_guard) {
            return Outcome::Unchanged;
        }
    }
    set_open(!open_);
    repaint();
    if (open_) {
        // Each opening starts at the top of the list.
        list_->scrollToTop();
        return Outcome::Opened;
    }
    // A close through the trigger sets no guard, so the next click reopens at once.
    closed_at_.reset();
    return Outcome::Closed;
}

Outcome FolderSwitcher::close_popup() {
    if (!open_) {
        return Outcome::Unchanged;
    }
    set_open(false);
    // Marks the close time so the trigger click that follows the same press is ignored by
    // toggle().
    closed_at_ = util::clock::mono_now();
    repaint();
    return Outcome::Closed;
}

void FolderSwitcher::choose(const navigation::FolderScope& folder) {
    selected_ = folder;
    set_open(false);
    closed_at_.reset();
    repaint();
}

void FolderSwitcher::rename_selected(std::string_view id, std::string_view name) {
    // Only a rename of the chosen folder to a different name matters; the changed name then
    // differs from label_key_, so draw_trigger() shortens the label again.
    if (selected_ && selected_->id == id && selected_->name != name) {
        selected_->name = std::string(name);
        repaint();
    }
}

void FolderSwitcher::set_open(bool open) {
    open_ = open;
    // Presses anywhere in the program close the popup; watched only while it is open.
    if (open_ != watching_presses_ && QCoreApplication::instance() != nullptr) {
        if (open_) {
            QCoreApplication::instance()->installEventFilter(this);
        } else {
            QCoreApplication::instance()->removeEventFilter(this);
        }
        watching_presses_ = open_;
    }
}

void FolderSwitcher::remove_focus() {
    // Clears focus so keys no longer go to the search field of a closed popup.
    if (QWidget* focused = window()->focusWidget()) {
        focused->clearFocus();
    }
}

// Handlers --------------------------------------------------------------------------------------

void FolderSwitcher::trigger_click() {
    switch (toggle()) {
    case Outcome::Unchanged:
        return;
    case Outcome::Closed:
        remove_focus();
        return;
    case Outcome::Opened:
        // Folders made, renamed or deleted elsewhere show; the search text still filters them.
        reload_entries();
        render();
        // Focus moves to the search field so typing filters at once.
        search_->setFocus(Qt::OtherFocusReason);
        return;
    }
}

void FolderSwitcher::search_enter() {
    const auto& matches = list_model_->matches();
    // Enter picks the first match; with none it does nothing.
    if (matches.empty()) {
        return;
    }
    choose(matches.front().folder);
    remove_focus();
}

void FolderSwitcher::confirm_row(int index) {
    const auto& matches = list_model_->matches();
    // The index is checked against the current matches, which a refilter may have shortened.
    if (index < 0 || index >= static_cast<int>(matches.size())) {
        return;
    }
    choose(matches[static_cast<size_t>(index)].folder);
    remove_focus();
}

void FolderSwitcher::dismiss() {
    // Focus is cleared only when the popup actually closed.
    if (close_popup() == Outcome::Closed) {
        remove_focus();
    }
}

void FolderSwitcher::create_folder_click() {
    dismiss();
    // The dialog's callback may run after the switcher is gone; the weak pointer is null then and
    // the callback does nothing.
    const QPointer<FolderSwitcher> self(this);
    add_folder_dialog::open_add_folder_dialog(window(),
                                              [self](const domain::FolderSummary& folder) {
                                                  if (self) {
                                                      self->select_created(folder);
                                                  }
                                              });
}

void FolderSwitcher::settings_click() {
    // The cog does nothing without a chosen folder or a callback.
    if (selected_ && on_open_settings_) {
        on_open_settings_();
    }
}

void FolderSwitcher::hover_row(const std::optional<std::string>& id) {
    // Mouse moves arrive often; only a change of row repaints.
    if (hovered_ != id) {
        hovered_ = id;
        repaint();
    }
}

void FolderSwitcher::hover_plus(bool hovered) {
    if (plus_hovered_ != hovered) {
        plus_hovered_ = hovered;
        repaint();
    }
}

bool FolderSwitcher::eventFilter(QObject* watched, QEvent* event) {
    // popup_ is null during destruction, so events are only passed on then.
    if (!popup_) {
        return QWidget::eventFilter(watched, event);
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return and Enter in the search field choose the first match and are consumed, so the
        // field does not handle them too.
        if (watched == search_ && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            search_enter();
            return true;
        }
        // Escape sent to the popup frame closes it and is consumed.
        if (watched == popup_ && key == Qt::Key_Escape) {
            dismiss();
            return true;
        }
    } else if (type == QEvent::Enter || type == QEvent::Leave) {
        const bool entered = type == QEvent::Enter;
        if (watched == new_folder_) {
            hover_plus(entered);
        } else if (watched == all_row_) {
            if (entered) {
                // Leaving the all row clears the hover only while it is still the marker, so a
                // hover that has moved to a folder row stays.
                hover_row(std::string(hovered_all));
            } else if (hovered_ == hovered_all) {
                hover_row(std::nullopt);
            }
        } else if (watched == list_->viewport() && !entered && hovered_ &&
                   *hovered_ != hovered_all) {
            hover_row(std::nullopt);
        }
    } else if (type == QEvent::MouseMove && watched == list_->viewport()) {
        const QModelIndex index =
            list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (index.isValid()) {
            // Rows report their folder id through id_role; the space between rows clears a folder
            // hover.
            hover_row(index.data(FolderListModel::id_role).toString().toStdString());
        } else if (hovered_ && *hovered_ != hovered_all) {
            hover_row(std::nullopt);
        }
    } else if (type == QEvent::Resize && watched == trigger_label_) {
        // The trigger label was shortened for label_room_; a new contents width asks for a render,
        // in which draw_trigger shortens it again.
        if (trigger_label_->contentsRect().width() != label_room_) {
            guard_->request_render();
        }
    } else if (type == QEvent::MouseButtonPress && open_) {
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // A hidden popup counts as outside, so any press then closes it.
        if (!popup_->isVisible() || !popup_->rect().contains(popup_->mapFromGlobal(at))) {
            // The press goes on to whatever lies under it; a click on the trigger that
            // follows is swallowed by the re-open guard.
            dismiss();
        }
    }
    // No other event is consumed; presses outside the popup still reach their target.
    return QWidget::eventFilter(watched, event);
}

void FolderSwitcher::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (popup_) {
        // The popup belongs to the window, not to this widget, so hiding the switcher does not
        // hide it unless done here.
        popup_->hide();
    }
}

void FolderSwitcher::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // draw_popup() hides the popup while the switcher is invisible; showing again redraws so it
    // reappears if still open.
    repaint();
}

void FolderSwitcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (open_ && popup_ && popup_->isVisible()) {
        // Keeps an open popup anchored below the trigger when the switcher changes size.
        place_popup();
    }
}

// Drawing ---------------------------------------------------------------------------------------

QPushButton* FolderSwitcher::trigger() const {
    return collapsed ? compact_trigger_ : expanded_trigger_;
}

void FolderSwitcher::draw() {
    draw_trigger();
    if (popup_) {
        draw_popup();
    }
}

void FolderSwitcher::draw_trigger() {
    expanded_row_->setVisible(!collapsed);
    compact_row_->setVisible(collapsed);
    // The trigger keeps the hover background while the popup is open.
    const QString trigger_style = framed_button_style(open_ ? hover : resting, true);
    set_style(collapsed ? compact_trigger_ : expanded_trigger_, trigger_style);
    // The compact trigger shows only an icon, so there is no label or cog to update.
    if (collapsed) {
        return;
    }

    // Shortening shapes text: only when the chosen folder, its name or the label's room
    // changed. The room is the label's own width once laid out, so the "…" always shows.
    const QString wanted = selected_ ? text_of(selected_->name) : QString(all_folders);
    // Before the first layout the label has no width, so the default width is used until a Resize
    // reports the real one.
    const qreal room = trigger_label_->width() > 0 ? trigger_label_->contentsRect().width()
                                                   : trigger_label_width_px;
    if (wanted != label_key_ || room != label_room_) {
        label_ = trigger_label_for(selected_, window(), room);
        label_key_ = wanted;
        label_room_ = room;
    }
    // Setting the same text again would trigger a relayout and repaint for nothing.
    if (trigger_label_->text() != label_) {
        trigger_label_->setText(label_);
    }

    const bool chosen = selected_.has_value();
    // The cog is active only with a folder chosen and settings_active set.
    const bool active = chosen && settings_active;
    // Hoverable only when it can be clicked and is not already active; faded when no folder is
    // chosen.
    set_style(cog_, framed_button_style(active ? selected_background : resting, chosen && !active,
                                        !chosen));
    cog_->setEnabled(chosen);
    // While its screen shows, the cog still answers but no longer invites a click.
    cog_->setCursor(chosen && !active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Three colours: faint at 40 % opacity with no folder, the accent while active, otherwise the
    // resting icon colour.
    QColor colour(!chosen ? faint : active ? accent : icon_rest);
    if (!chosen) {
        colour.setAlphaF(0.4f);
    }
    // The icon is rebuilt only when its colour changes; the last colour is kept in a dynamic
    // property on the button.
    if (cog_->property("icon-colour").toString() != colour.name(QColor::HexArgb)) {
        cog_->setIcon(assets::icon("icons/settings.svg", colour, 16));
        cog_->setProperty("icon-colour", colour.name(QColor::HexArgb));
    }
}

void FolderSwitcher::draw_popup() {
    // Closed, or the switcher not shown, means the popup is hidden whatever else changed.
    if (!open_ || !isVisible()) {
        popup_->hide();
        return;
    }
    set_style(new_folder_,
              QString("QPushButton { border: none; border-left: 1px solid %1; background: "
                      "transparent; font-size: 16px; color: %2; padding: 0; }")
                  .arg(border, plus_hovered_ ? accent : icon_rest));
    if (!selected_) {
        set_style(all_row_, row_style(selected_background, accent));
    } else {
        // With a folder chosen, the all row uses the hover background only while it holds the
        // hovered_all marker.
        set_style(all_row_, row_style(hovered_ == hovered_all ? hover : resting, row_text));
    }

    const auto shown = static_cast<int>(list_model_->matches().size());
    list_->setVisible(shown > 0);
    // Exactly one of list_ and empty_ is visible.
    empty_->setVisible(shown == 0);
    no_match_->setVisible(!list_model_->all().empty());
    add_first_->setVisible(list_model_->all().empty());
    if (shown > 0) {
        // Example: 3 matches give 3 × 32 px plus both paddings; past list_max_height_px the height
        // is capped and the list scrolls.
        list_->setFixedHeight(
            std::min(shown * row_height_px + 2 * list_padding_px, list_max_height_px));
    }
    list_->viewport()->update();

    place_popup();
    // The layout is activated so sizeHint() reflects the list height and visibility just set.
    popup_->layout()->activate();
    // Width is fixed; the height follows the content.
    popup_->resize(popup_width_px, popup_->sizeHint().height());
    popup_->show();
    // Raised above the window's other children on every draw.
    popup_->raise();
}

void FolderSwitcher::place_popup() {
    QWidget* top = window();
    // Reparented on the first placement; setParent hides a widget, which draw_popup() undoes by
    // showing it after placing.
    if (popup_->parentWidget() != top) {
        popup_->setParent(top);
    }
    const int below = collapsed ? compact_popup_offset_px : popup_offset_px;
    // The point padding_px right and padding_px plus the offset down inside content_, below the
    // trigger, mapped into the window: for the expanded trigger that is (8, 50) in content_.
    popup_->move(content_->mapTo(top, QPoint(padding_px, padding_px + below)));
}

} // namespace components::layout::folder_switcher
