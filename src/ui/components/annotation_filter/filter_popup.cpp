/*
 * Builds and drives a floating annotation-filter popup and its value flyout, with all state read
 * from a FilterMenu and every user action written back into it. The popup card holds date fields,
 * optional date-kind and tag-logic segmented toggles, an optional "undated" checkbox, and one
 * trigger button per section. One shared flyout lists the open section's values under a search
 * box, through ValueListModel and the ValueRowPainter delegate. Menu changes, scrolling and window
 * resizes only request a render; the guarded view, built with draw as its drawing callback,
 * restyles the card, lays it out, records trigger bounds and then places the flyout from those
 * bounds. An input watcher forwards presses and Escape to the view while the popup is drawn.
 */
#include "ui/components/annotation_filter/filter_popup.h"

#include "ui/assets/assets.h"
#include "ui/components/date_field/date_field.h"
#include "ui/components/floating_layer.h"
#include "ui/components/labels.h"
#include "ui/components/popup_parts.h"
#include "ui/diagnostics/error_card.h"
#include "ui/theme/theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace components::annotation_filter {

namespace lw = theme::list_widgets;
using popup_parts::IconView;

namespace {

// Turns a colour name into a QColor; with half set the alpha becomes 0.5, which draw_popup uses to
// dim the label, icon and border of a locked trigger.
QColor colour(const char* name, bool half = false) {
    QColor c(name);
    if (half) {
        c.setAlphaF(0.5f);
    }
    return c;
}

// Buttons from here never take keyboard focus, so clicking them leaves focus where it was (for
// example in the flyout's search box). The id becomes the object name that style sheets and
// element lookups use.
QPushButton* plain_button(const QString& id, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(id);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Draws the flyout's value rows from the view's state: the row under the pointer in grey, a
// blue check at the end of a picked value.
class ValueRowPainter : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws nothing for a row past the model's values, for a view without a menu, or when no
    // flyout is open. Hover and picked state are both keyed by the pair (open section, value), so
    // a value that also appears in another section never lights up here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* model = qobject_cast<const ValueListModel*>(index.model());
        if (model == nullptr || index.row() >= static_cast<int>(model->values().size())) {
            return;
        }
        const FilterPopupView& view = *model->view();
        if (!view.has_menu()) {
            return;
        }
        const auto& section = view.menu().open_flyout();
        if (!section) {
            return;
        }
        const std::string& value = model->values()[static_cast<std::size_t>(index.row())];
        // The pair comparison means a hover left over from a different section does not match.
        const bool hovered = view.hovered_section() == std::pair{*section, value};
        const bool picked = view.menu().is_selected(*section, value);

        // save and restore keep the brush, pen and font changes of one row from leaking into the
        // next row's paint.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The row is inset by row_margin_px on both sides, so the grey hover shape does not touch
        // the list's edges.
        const QRectF row =
            QRectF(option.rect).adjusted(lw::row_margin_px, 0, -lw::row_margin_px, 0);
        if (hovered) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(lw::hover));
            painter->drawRoundedRect(row, lw::row_radius_px, lw::row_radius_px);
        }
        const QRectF inner = row.adjusted(lw::row_padding_px, 0, -lw::row_padding_px, 0);
        // The check mark is an icon_px square at the right edge of the padded row, centred
        // vertically.
        const QRectF mark(inner.right() - lw::icon_px, inner.center().y() - lw::icon_px / 2.0,
                          lw::icon_px, lw::icon_px);
        QFont font = option.font;
        font.setPixelSize(lw::row_text_px);
        painter->setFont(font);
        painter->setPen(QColor(lw::text));
        // The text ends row_gap_px before the mark and is clamped at zero width. For example, an
        // inner width of 200 with a 16 px icon and an 8 px gap leaves 176 px, elided on the right.
        const QRectF text_box(inner.left(), inner.top(),
                              std::max(0.0, mark.left() - lw::row_gap_px - inner.left()),
                              inner.height());
        const QString text =
            QFontMetricsF(font).elidedText(text_of(value), Qt::ElideRight, text_box.width());
        painter->drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        // The mark is drawn only for picked values, but its space is always reserved, so text
        // width does not jump when a value is toggled.
        if (picked) {
            painter->drawPixmap(mark.toRect(),
                                assets::pixmap("icons/check.svg", QColor(lw::accent), lw::icon_px,
                                               painter->device()->devicePixelRatioF()));
        }
        painter->restore();
    }

    // Every row is row_height_px tall. This matches setUniformItemSizes and the count *
    // row_height_px term in draw_flyout's height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), lw::row_height_px};
    }
};

class ValueListView : public QListView {
public:
    // Blank margins of row_margin_px above and below the rows; draw_flyout adds 2 * row_margin_px
    // to the list height to cover them.
    explicit ValueListView(QWidget* parent) : QListView(parent) {
        setViewportMargins(0, lw::row_margin_px, 0, lw::row_margin_px);
    }
};

} // namespace

// Builds a header row: a faint label stretched to fill, and optional content (a segmented toggle)
// reparented into the block at its natural width on the right. A null content gives a label-only
// row.
QWidget* section_label(const QString& label, QWidget* content, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, lw::filter_padding_px, 0, lw::row_gap_px);
    row->setSpacing(lw::row_gap_px);
    row->addWidget(popup_parts::line(label, lw::header_text_px, lw::faint, block, lw::label_weight),
                   1, Qt::AlignVCenter);
    if (content != nullptr) {
        content->setParent(block);
        row->addWidget(content, 0, Qt::AlignVCenter);
    }
    return block;
}

// The flyout's values ----------------------------------------------------------------------

ValueListModel::ValueListModel(FilterPopupView* view) : QAbstractListModel(view), view_(view) {}

// A flat list: any valid parent has no children.
int ValueListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(values_.size());
}

// Out-of-range rows give an empty QVariant. DisplayRole gives the value's text.
QVariant ValueListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(values_.size())) {
        return {};
    }
    const std::string& value = values_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        return text_of(value);
    }
    // The row's element id.
    if (role == Qt::UserRole && view_->has_menu() && view_->menu().open_flyout()) {
        // Produces an id of the form filter-row-<section key>-<value>. It exists only while a
        // flyout is open; otherwise the role falls through to an empty QVariant.
        return QString("filter-row-%1-%2")
            .arg(text_of(key_of(*view_->menu().open_flyout())), text_of(value));
    }
    return {};
}

// An identical list skips the reset, so a render that changes nothing keeps the list's scroll
// position and painted state.
void ValueListModel::set_values(std::vector<std::string> values) {
    if (values == values_) {
        return;
    }
    beginResetModel();
    values_ = std::move(values);
    endResetModel();
}

// Building ---------------------------------------------------------------------------------

FilterPopupView::FilterPopupView(FilterMenu* menu, QWidget* owner)
    : QWidget(owner), menu_(menu),
      render_request_(new popup_parts::RenderRequest(this, [this] { render(); })) {
    // The view is an invisible 0x0 widget that lets mouse events through. The visible card and
    // flyout are separate layers shown on the window.
    setObjectName("filter-popup-view");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    // The popup must be built before the flyout, and both before the watcher, whose press and
    // escape handlers reach into guard_, flyout_, search_ and the date fields.
    build_popup();
    build_flyout();
    watcher_ = new floating_layer::InputWatcher(
        this, {.press = [this](const QPointF& at, QObject* target) { press(at, target); },
               .escape = [this](QObject* target) { return escape(target); },
               .window_resized = [this] { request_render(); }});
    // Menu changes only request a render, so a burst of changes leads to one redraw.
    connect(menu_, &FilterMenu::changed, this, &FilterPopupView::request_render);
    // A menu gone first takes its popup with it.
    connect(menu_, &QObject::destroyed, this, &FilterPopupView::request_render);
    show();
    // Renders once at once, so the first state shows without waiting for a queued request.
    render();
}

FilterPopupView::~FilterPopupView() {
    // The watcher is switched off first, so no press or Escape reaches a view that is being torn
    // down.
    watcher_->set_active(false);
    // Both layers may live on the window rather than under the view.
    delete flyout_.data();
    delete guard_.data();
}

// Builds a bordered frame of buttons laid side by side with no gaps. Each (button, id) goes into
// segments_, which draw_popup uses for current-state styling and segment() uses for lookup. A
// click maps the id to a menu setter; an id outside the four known ones does nothing.
QWidget* FilterPopupView::segmented(const std::vector<std::pair<QString, std::string>>& segments,
                                    QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName("filter-segments");
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(
        QString("QFrame#filter-segments { border: 1px solid %1; border-radius: %2px; }")
            .arg(lw::border)
            .arg(lw::segment_radius_px));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const auto& [label, id] : segments) {
        QPushButton* button = plain_button(QString::fromStdString(id), frame);
        button->setText(label);
        button->setFixedHeight(lw::segment_height_px);
        row->addWidget(button);
        segments_.push_back({button, id});
        // The id is copied into the lambda because the loop variable refers into the caller's
        // temporary vector.
        connect(button, &QPushButton::clicked, this, [this, id = id] {
            if (!menu_) {
                return;
            }
            if (id == "filter-logic-and") {
                menu_->set_tag_logic(TagLogic::And);
            } else if (id == "filter-logic-or") {
                menu_->set_tag_logic(TagLogic::Or);
            } else if (id == "filter-kind-publ. date") {
                menu_->set_date_kind(DateKind::Publication);
            } else if (id == "filter-kind-upld. date") {
                menu_->set_date_kind(DateKind::Upload);
            }
        });
    }
    return frame;
}

void FilterPopupView::build_popup() {
    // The card has no parent here; it is handed to the guarded view at the end of this method.
    root_ = popup_parts::popup_frame("filter-popup", nullptr);
    root_->setFixedWidth(lw::filter_popup_width_px);
    // The popup takes the keyboard when it opens, so Escape reaches it.
    root_->setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(root_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(root_);
    header->setObjectName("filter-header");
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QString("QWidget#filter-header { border-bottom: 1px solid %1; }").arg(lw::border));
    header->setFixedHeight(lw::row_height_px);
    auto* header_row = new QHBoxLayout(header);
    // The 1 px bottom margin keeps the label clear of the header's 1 px bottom border.
    header_row->setContentsMargins(lw::filter_padding_px, 0, lw::filter_padding_px, 1);
    header_row->addWidget(
        popup_parts::line("Filters", lw::header_text_px, lw::faint, header, lw::label_weight), 1);
    reset_ = plain_button("filter-reset", header);
    reset_->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
    auto* reset_row = new QHBoxLayout(reset_);
    reset_row->setContentsMargins(0, 0, 0, 0);
    reset_label_ = popup_parts::line("Reset", lw::header_text_px, lw::faint, reset_);
    reset_row->addWidget(reset_label_);
    // The reset button is sized to its label, so only the word itself is clickable.
    reset_->setFixedSize(reset_label_->sizeHint());
    header_row->addWidget(reset_);
    column->addWidget(header);

    scroll_ = new QScrollArea(root_);
    scroll_->setObjectName("filter-body-scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet("QScrollArea { background: transparent; }");
    scroll_->viewport()->setAutoFillBackground(false);
    // The body starts without a parent; setWidget below reparents it into the scroll area.
    body_ = new QWidget;
    body_->setObjectName("filter-body");
    body_->setAutoFillBackground(false);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(lw::filter_padding_px, 0, lw::filter_padding_px,
                             lw::filter_padding_px);
    body->setSpacing(0);

    QWidget* kind_toggle = nullptr;
    // The date-kind toggle exists only when the menu offers it; otherwise segment() returns null
    // for its ids.
    if (menu_->offers_date_kind()) {
        kind_toggle = segmented(
            {{"Publ. date", "filter-kind-publ. date"}, {"Upld. date", "filter-kind-upld. date"}},
            body_);
    }
    body->addWidget(section_label("Date range", kind_toggle, body_));
    // Each date field is bound to the menu's own date object, not a copy.
    from_field_ =
        new date_field::DateField(&menu_->date_from(), "From date", "filter-date-from", body_);
    body->addWidget(from_field_);
    body->addSpacing(lw::date_gap_px);
    to_field_ = new date_field::DateField(&menu_->date_to(), "To date", "filter-date-to", body_);
    body->addWidget(to_field_);
    // With no undated option, undated_box_ and undated_label_ stay null, which draw_popup checks
    // for.
    if (menu_->offers_undated()) {
        auto* undated = new QWidget(body_);
        auto* row = new QHBoxLayout(undated);
        row->setContentsMargins(0, lw::undated_gap_px, 0, 0);
        row->setSpacing(lw::row_gap_px);
        undated_box_ = new QCheckBox(undated);
        undated_box_->setObjectName("filter-include-undated");
        undated_box_->setFocusPolicy(Qt::NoFocus);
        row->addWidget(undated_box_, 0, Qt::AlignVCenter);
        undated_label_ = popup_parts::line("Include papers without a publ. date", lw::small_text_px,
                                           lw::text, undated);
        row->addWidget(undated_label_, 1, Qt::AlignVCenter);
        body->addWidget(undated);
        // QCheckBox::clicked fires only on user interaction, so the setChecked call in draw_popup
        // does not echo back into the menu.
        connect(undated_box_, &QCheckBox::clicked, this, [this](bool checked) {
            if (menu_) {
                menu_->set_include_undated(checked);
            }
        });
    }

    for (const Section section : menu_->sections()) {
        QWidget* logic_toggle = nullptr;
        if (section == Section::Tags) {
            logic_toggle =
                segmented({{"AND", "filter-logic-and"}, {"OR", "filter-logic-or"}}, body_);
        }
        // triggers_ is indexed by index(section). Each trigger's label text starts empty and is
        // filled in on every draw_popup.
        Trigger& trigger = triggers_[index(section)];
        trigger.block = section_label(text_of(label_of(section)), logic_toggle, body_);
        body->addWidget(trigger.block);
        trigger.button =
            plain_button(QString("filter-trigger-%1").arg(text_of(key_of(section))), body_);
        trigger.button->setFixedHeight(lw::row_height_px);
        auto* row = new QHBoxLayout(trigger.button);
        row->setContentsMargins(lw::trigger_padding_px, 0, lw::trigger_padding_px, 0);
        row->setSpacing(lw::row_gap_px);
        trigger.label = popup_parts::line(QString(), lw::row_text_px, lw::muted, trigger.button);
        row->addWidget(trigger.label, 1);
        trigger.icon =
            new IconView("icons/chevron-down.svg", QColor(lw::muted), lw::icon_px, trigger.button);
        row->addWidget(trigger.icon);
        body->addWidget(trigger.button);
        connect(trigger.button, &QPushButton::clicked, this, [this, section] {
            if (menu_) {
                menu_->trigger_click(section);
            }
        });
        // The flyout hangs from its trigger: when the trigger moves, so does the flyout.
        floating_layer::track_bounds(trigger.button, [this, section](const QRectF& bounds) {
            // Unchanged bounds are ignored, which stops the render this triggers from looping back
            // through here. A render is requested only when this section's flyout is open.
            if (!menu_ || menu_->trigger_bounds(section) == bounds) {
                return;
            }
            menu_->set_trigger_bounds(section, bounds);
            if (menu_->open_flyout() == section) {
                request_render();
            }
        });
    }
    body->addStretch(1);
    scroll_->setWidget(body_);
    // The scroll area fills what it holds; the popup's white shows through instead.
    body_->setAutoFillBackground(false);
    column->addWidget(scroll_);
    // Scrolling moves the triggers, so each scroll step re-renders to keep an open flyout under
    // its trigger.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &FilterPopupView::request_render);

    // The guarded view wraps the whole card under render_key and calls draw to paint it. It starts
    // hidden until the first draw shows it.
    guard_ = new diagnostics::GuardedView(
        std::string(render_key), root_, [this] { draw(); }, this);
    popup_parts::add_shadow(guard_);
    guard_->hide();

    connect(reset_, &QPushButton::clicked, this, [this] {
        if (menu_) {
            menu_->reset_click();
        }
    });
}

void FilterPopupView::build_flyout() {
    // One flyout, parented to the view, is shared by every section and restyled in draw_flyout
    // when the open section changes.
    flyout_ = popup_parts::popup_frame("filter-list", this);
    popup_parts::add_shadow(flyout_);
    auto* column = new QVBoxLayout(flyout_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    search_row_ = new QWidget(flyout_);
    search_row_->setObjectName("filter-search-row");
    search_row_->setAttribute(Qt::WA_StyledBackground);
    search_row_->setStyleSheet(
        QString("QWidget#filter-search-row { border-bottom: 1px solid %1; }").arg(lw::border));
    search_row_->setFixedHeight(lw::row_height_px);
    auto* search_row = new QHBoxLayout(search_row_);
    search_row->setContentsMargins(lw::row_padding_px, 0, lw::row_padding_px, 1);
    search_row->setSpacing(lw::row_gap_px);
    search_row->addWidget(
        new IconView("icons/search.svg", QColor(lw::faint), lw::icon_px, search_row_));
    search_ = new QLineEdit(search_row_);
    search_->setObjectName("filter-search");
    search_->setFrame(false);
    search_->setFixedHeight(lw::search_input_px);
    search_->setStyleSheet(QString("QLineEdit { border: none; padding: 0; background: "
                                   "transparent; font-size: %1px; color: %2; }")
                               .arg(lw::row_text_px)
                               .arg(lw::text));
    search_row->addWidget(search_, 1);
    column->addWidget(search_row_);

    no_matches_ = new QWidget(flyout_);
    no_matches_->setObjectName("filter-no-matches");
    no_matches_->setFixedHeight(lw::row_height_px);
    auto* empty_row = new QHBoxLayout(no_matches_);
    // The inset equals a value row's margin plus padding, so "No matches" lines up with where
    // value text would start.
    empty_row->setContentsMargins(lw::row_margin_px + lw::row_padding_px, 0,
                                  lw::row_margin_px + lw::row_padding_px, 0);
    empty_row->addWidget(popup_parts::line("No matches", lw::row_text_px, lw::faint, no_matches_));
    column->addWidget(no_matches_);

    model_ = new ValueListModel(this);
    list_ = new ValueListView(flyout_);
    list_->setModel(model_);
    list_->setItemDelegate(new ValueRowPainter(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setFocusPolicy(Qt::NoFocus);
    // Mouse tracking delivers move events without a button held, which the viewport event filter
    // needs for hover.
    list_->setMouseTracking(true);
    list_->setUniformItemSizes(true);
    // The list's own selection is turned off; picked state lives in the menu and is drawn by
    // ValueRowPainter.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setCursor(Qt::PointingHandCursor);
    list_->setStyleSheet("QListView { background: transparent; border: none; }");
    list_viewport_ = list_->viewport();
    // Hover is tracked through this filter on the viewport rather than through the list's own
    // hover state.
    list_viewport_->installEventFilter(this);
    column->addWidget(list_);
    flyout_->hide();

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Search text goes to the section currently shown. Edits made while no flyout is shown are
        // dropped.
        if (menu_ && shown_flyout_) {
            menu_->set_search_text(*shown_flyout_, text.toStdString());
        }
    });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& at) {
        // The click toggles the value at that row in the open section; rows outside the model's
        // values are ignored.
        if (!menu_ || !menu_->open_flyout() || at.row() < 0 ||
            at.row() >= static_cast<int>(model_->values().size())) {
            return;
        }
        menu_->toggle_item(*menu_->open_flyout(), model_->values()[static_cast<size_t>(at.row())]);
    });
}

// A linear search over segments_ by id. It returns null for an id that was never built, such as
// the date-kind ids when the menu does not offer that toggle.
QPushButton* FilterPopupView::segment(std::string_view id) const {
    for (const Segment& s : segments_) {
        if (s.id == id) {
            return s.button;
        }
    }
    return nullptr;
}

// Rules ------------------------------------------------------------------------------------

void FilterPopupView::hover_row(Section section, const std::string& value) {
    // Repaints only when the hovered pair actually changes.
    const HoveredRow row = std::pair{section, value};
    if (hovered_section_ != row) {
        hovered_section_ = row;
        list_->viewport()->update();
    }
}

void FilterPopupView::leave_row(Section section, const std::string& value) {
    // Clears only if this exact pair is the hovered one, so a late leave for another row cannot
    // wipe the current hover.
    if (hovered_section_ == std::pair{section, value}) {
        hovered_section_.reset();
        list_->viewport()->update();
    }
}

void FilterPopupView::request_render() {
    // Requests go through render_request_, which calls render; render begins by calling done on
    // it.
    render_request_->request();
}

void FilterPopupView::render() {
    render_request_->done();
    if (!guard_) {
        return;
    }
    // render_layer gets a callback that returns the card's rectangle (popup width by
    // popup_card_height_px at popup_origin) while the popup shows, and nullopt otherwise.
    const bool card = popup_parts::render_layer(*guard_, [this]() -> std::optional<QRect> {
        if (!shows()) {
            return std::nullopt;
        }
        return QRect(popup_origin(), QSize(lw::filter_popup_width_px, lw::popup_card_height_px));
    });
    // While the guarded view shows its error card, the flyout is hidden. The watcher's activity
    // follows render_layer's result, so presses and Escape still go through.
    if (guard_->showing_card()) {
        if (flyout_) {
            flyout_->hide();
        }
        // The card closes as the popup would.
        watcher_->set_active(card);
    }
}

bool FilterPopupView::shows() const {
    // All four must hold: a live menu that reports the popup open, an anchor rectangle, and the
    // view itself visible.
    return menu_ && menu_->popup_open() && menu_->anchor_bounds() && isVisible();
}

// Precondition: anchor_bounds is set; draw only calls this after shows(). The left edge is clamped
// so the popup stays inside the window. For example, with a 1000 px window, 320 px popup and 8 px
// margin, an anchor at x 900 gives 672 and one at x -5 gives 0. The top sits popup_gap_px below
// the anchor.
QPoint FilterPopupView::popup_origin() const {
    const QRectF anchor = *menu_->anchor_bounds();
    const int left =
        std::max(0, std::min(static_cast<int>(anchor.left()),
                             window()->width() - lw::filter_popup_width_px - lw::window_margin_px));
    return {left, static_cast<int>(anchor.bottom()) + lw::popup_gap_px};
}

// Resetting shown_flyout_ and was_open_ makes the next open count as fresh: the body scrolls to
// the top, the card takes focus, and the flyout re-runs its switch setup.
void FilterPopupView::hide_layers() {
    if (guard_) {
        guard_->hide();
    }
    if (flyout_) {
        flyout_->hide();
    }
    shown_flyout_.reset();
    watcher_->set_active(false);
    was_open_ = false;
}

void FilterPopupView::clear_focus() {
    if (QWidget* focused = window()->focusWidget()) {
        focused->clearFocus();
    }
}

// Besides the card and flyout, presses in either date field's calendar popup, or inside the flyout
// rectangle the menu holds, count as inside.
bool FilterPopupView::inside_popup(const QPointF& at, QObject* target) const {
    return floating_layer::within(target, guard_) || floating_layer::within(target, flyout_) ||
           floating_layer::within(target, from_field_->popup()) ||
           floating_layer::within(target, to_field_->popup()) || menu_->point_in_flyout(at);
}

// The checks run in order. A press outside an open flyout tells the menu first, then a press
// outside the search row drops the search box's focus. Last, a press outside the whole popup goes
// to the menu, and focus is cleared only when the menu reports it acted.
void FilterPopupView::press(const QPointF& at, QObject* target) {
    if (!menu_ || !menu_->popup_open()) {
        return;
    }
    if (menu_->open_flyout() && !floating_layer::within(target, flyout_)) {
        menu_->press_outside_flyout();
    }
    if (search_->hasFocus() && !floating_layer::within(target, search_row_)) {
        clear_focus();
    }
    if (!inside_popup(at, target) && menu_->press_outside_popup(at)) {
        clear_focus();
    }
}

// Returns false to let Escape go elsewhere when no popup is open or the key target is outside it.
// Otherwise it returns true even if the menu's escape did nothing, so the key is consumed.
bool FilterPopupView::escape(QObject* target) {
    if (!menu_ || !menu_->popup_open()) {
        return false;
    }
    // Escape counts when the keyboard is inside the popup, or nowhere in particular.
    const bool ours = target == window() || floating_layer::within(target, guard_) ||
                      floating_layer::within(target, flyout_) ||
                      floating_layer::within(target, from_field_->popup()) ||
                      floating_layer::within(target, to_field_->popup());
    if (!ours) {
        return false;
    }
    if (menu_->escape()) {
        clear_focus();
    }
    return true;
}

bool FilterPopupView::eventFilter(QObject* watched, QEvent* event) {
    // Hover is tracked only while a flyout is open. A move over the empty space below the last row
    // clears the hover, as does the pointer leaving the viewport.
    if (watched == list_viewport_ && menu_ && menu_->open_flyout()) {
        const Section section = *menu_->open_flyout();
        if (event->type() == QEvent::MouseMove) {
            const QModelIndex at =
                list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (at.isValid() && at.row() < static_cast<int>(model_->values().size())) {
                hover_row(section, model_->values()[static_cast<std::size_t>(at.row())]);
            } else if (hovered_section_) {
                leave_row(hovered_section_->first, hovered_section_->second);
            }
        } else if (event->type() == QEvent::Leave && hovered_section_) {
            leave_row(hovered_section_->first, hovered_section_->second);
        }
    }
    // Events are never swallowed here; the base filter always gets them.
    return QWidget::eventFilter(watched, event);
}

void FilterPopupView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding the anchor view also hides the card and flyout layers that live on the window.
    hide_layers();
}

void FilterPopupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing again asks for a render, because shows() depends on isVisible.
    request_render();
}

// Drawing ----------------------------------------------------------------------------------

void FilterPopupView::draw() {
    // When the popup should not show, every layer is hidden instead of drawn.
    if (!shows()) {
        hide_layers();
        return;
    }
    // The order matters: draw_popup styles the widgets, place_popup lays them out and records
    // trigger bounds, and draw_flyout then places the flyout from those bounds.
    draw_popup();
    place_popup();
    draw_flyout();
    watcher_->set_active(true);
    // Only the first draw after an open resets the body's scroll and gives the card focus, so
    // Escape reaches it; later redraws leave scroll and focus alone.
    if (!was_open_) {
        was_open_ = true;
        scroll_->verticalScrollBar()->setValue(0);
        root_->setFocus(Qt::PopupFocusReason);
    }
}

void FilterPopupView::draw_popup() {
    const FilterMenu& menu = *menu_;
    const bool active = menu.is_active();
    // Reset turns accent-coloured and underlined only while the menu reports an active filter;
    // otherwise it stays faint with an arrow cursor.
    reset_label_->set_colour(QColor(active ? lw::accent : lw::faint));
    popup_parts::set_underline(reset_label_, active);
    reset_->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);

    for (const Segment& s : segments_) {
        // Each segment is current when its id matches the menu's tag logic or date kind. Current
        // segments get the light accent background and accent text.
        const bool current =
            (s.id == "filter-logic-and" && menu.tag_logic() == TagLogic::And) ||
            (s.id == "filter-logic-or" && menu.tag_logic() == TagLogic::Or) ||
            (s.id == "filter-kind-publ. date" && menu.date_kind() == DateKind::Publication) ||
            (s.id == "filter-kind-upld. date" && menu.date_kind() == DateKind::Upload);
        popup_parts::set_style(
            s.button,
            QString("QPushButton { border: none; border-radius: 0; padding: 0 %1px;"
                    " font-size: %2px; font-weight: %3; background: %4; color: %5; }"
                    " QPushButton:hover { background: %6; }")
                .arg(lw::segment_padding_px)
                .arg(lw::segment_text_px)
                .arg(lw::label_weight)
                .arg(current ? lw::accent_light : "transparent", current ? lw::accent : lw::muted,
                     current ? lw::accent_light : lw::hover));
    }

    if (undated_box_ != nullptr) {
        // When the undated option is not usable, the box is disabled, shown unchecked whatever the
        // menu holds, and its label is faint.
        const bool usable = menu.undated_enabled();
        undated_box_->setEnabled(usable);
        undated_box_->setChecked(usable && menu.include_undated());
        undated_label_->set_colour(QColor(usable ? lw::text : lw::faint));
    }

    for (const Section section : menu.sections()) {
        const Trigger& trigger = triggers_[index(section)];
        const bool locked = menu.is_locked(section);
        const bool open = menu.open_flyout() == section;
        trigger.label->setText(QString::fromStdString(menu.trigger_label(section)));
        // A trigger uses full text colour when it is locked or has a selection. A locked trigger
        // also gets half alpha, a lock icon and an arrow cursor.
        const bool named = locked || !menu.selected(section).empty();
        trigger.label->set_colour(colour(named ? lw::text : lw::muted, locked));
        trigger.icon->set_icon(locked ? "icons/lock.svg" : "icons/chevron-down.svg",
                               colour(lw::muted, locked));
        trigger.button->setCursor(locked ? Qt::ArrowCursor : Qt::PointingHandCursor);
        popup_parts::set_style(
            trigger.button, QString("QPushButton { background: transparent; border: 1px solid %1;"
                                    " border-radius: %2px; padding: 0; }")
                                .arg(colour(open ? lw::accent : lw::border, locked)
                                         .name(locked ? QColor::HexArgb : QColor::HexRgb))
                                .arg(lw::row_radius_px));
    }
}

void FilterPopupView::place_popup() {
    QWidget* window = this->window();
    const QPoint origin = popup_origin();

    // All of the body when the window has room below the button; else the body scrolls.
    body_->adjustSize();
    // The extra 2 px covers borders beyond the header row.
    const int header = lw::row_height_px + 2;
    const int natural = body_->sizeHint().height();
    const int room = window->height() - origin.y() - lw::window_margin_px - header;
    const int body_height = std::max(std::min(natural, room), std::min(natural, lw::least_body_px));
    // The height is reset only when it differs, so a repeat draw does not start a new layout pass.
    if (scroll_->height() != body_height || scroll_->minimumHeight() != body_height) {
        scroll_->setFixedHeight(body_height);
    }
    // The scroll bar shows only when the body was cut short.
    scroll_->setVerticalScrollBarPolicy(natural > body_height ? Qt::ScrollBarAsNeeded
                                                              : Qt::ScrollBarAlwaysOff);
    const QRect geometry(origin, QSize(lw::filter_popup_width_px, header + body_height));
    floating_layer::show_on(guard_, window, geometry);
    popup_parts::lay_out(guard_);

    // The calendars and the flyout hang from what was just laid out.
    from_field_->render();
    to_field_->render();
    // Trigger bounds are read only after lay_out, so they reflect this draw's geometry;
    // draw_flyout reads them next.
    for (const Section section : menu_->sections()) {
        menu_->set_trigger_bounds(
            section, floating_layer::bounds_in_window(triggers_[index(section)].button));
    }
}

void FilterPopupView::draw_flyout() {
    const auto& open = menu_->open_flyout();
    // With no open section the flyout is hidden and shown_flyout_ is cleared, so the next open
    // runs the switch setup.
    if (!open) {
        flyout_->hide();
        shown_flyout_.reset();
        return;
    }
    const Section section = *open;
    const QString key = text_of(key_of(section));
    const bool switched = shown_flyout_ != section;
    // On a section change the flyout and list are renamed with the section key, the placeholder is
    // set, and the old hover is dropped.
    if (switched) {
        shown_flyout_ = section;
        flyout_->setObjectName("filter-list-" + key);
        list_->setObjectName("filter-scroll-" + key);
        search_->setPlaceholderText(text_of(search_placeholder_of(section)));
        hovered_section_.reset();
    }
    const QString wanted = QString::fromStdString(menu_->search_text(section));
    if (search_->text() != wanted) {
        // The blocker stops textChanged from writing the same text back into the menu while
        // syncing.
        const QSignalBlocker quiet(search_);
        search_->setText(wanted);
    }

    model_->set_values(menu_->visible_values(section));
    const int count = static_cast<int>(model_->values().size());
    list_->setVisible(count > 0);
    no_matches_->setVisible(count == 0);
    // The list height is the rows plus the viewport's top and bottom margins, capped at
    // flyout_list_max_px. For example, 3 rows of 32 px with 4 px margins give 104.
    const int list_height =
        std::min(count * lw::row_height_px + 2 * lw::row_margin_px, lw::flyout_list_max_px);
    // With no values the list is hidden and keeps its old height, so no resize happens.
    if (count > 0 && list_->height() != list_height) {
        list_->setFixedHeight(list_height);
    }
    if (switched) {
        list_->scrollToTop();
    }

    QWidget* window = this->window();
    const auto& trigger = menu_->trigger_bounds(section);
    // The total height is 2 px of border, the search row, and either the list or the one-row "No
    // matches" line.
    const int height = 2 + lw::row_height_px + (count > 0 ? list_height : lw::row_height_px);
    QPoint at(0, 0);
    int width = lw::flyout_fallback_width_px;
    // Without recorded trigger bounds the flyout starts at the window's origin with the fallback
    // width. Otherwise it sits flyout_gap_px below the trigger at the trigger's width.
    if (trigger) {
        at = QPoint(static_cast<int>(trigger->left()),
                    static_cast<int>(trigger->bottom()) + lw::flyout_gap_px);
        width = static_cast<int>(trigger->width());
        // Above the trigger when it does not fit below but fits there.
        if (at.y() + height > window->height()) {
            // If the flyout would also overflow above, it stays below and fit_inside pushes it
            // back into the window.
            const int above = static_cast<int>(trigger->top()) - lw::flyout_gap_px - height;
            if (above >= 0) {
                at.setY(above);
            }
        }
    }
    at = floating_layer::fit_inside(at, QSize(width, height), window->size());
    floating_layer::show_on(flyout_, window, QRect(at, QSize(width, height)));
    popup_parts::lay_out(flyout_);
    // The flyout's bounds are handed to the menu, which press and inside_popup consult through
    // point_in_flyout.
    menu_->set_flyout_bounds(floating_layer::bounds_in_window(flyout_));
    list_->viewport()->update();
    if (switched) {
        // The search box takes focus only when a section first opens, so redraws do not steal
        // focus back.
        search_->setFocus(Qt::PopupFocusReason);
    }
}

} // namespace components::annotation_filter
