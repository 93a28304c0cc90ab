/*
 * Builds and draws a citation-style picker for a `CiteMenu`: a search field with a warning button,
 * a default-style row, and a scrolling list of styles that copies a style on click. The row, list,
 * model and delegate hold no state beyond a pointer to the menu. They read entries, query, hover,
 * pinned style and copied state from it, and send hover, query and copy requests back to it.
 * `CitePopupView` is a zero-size widget that takes no mouse input; what the user sees is `root_`
 * inside a `GuardedView` layer, which is placed on the window below the menu's anchor. Menu
 * signals ask for a render, and each render runs `draw` inside the guard. `draw` syncs the widgets
 * with the menu, places the layer and arms an input watcher that dismisses the popup on an outside
 * press or Escape.
 */
#include "ui/screens/library/cite_popup.h"

#include "ui/assets/assets.h"
#include "ui/components/ellipsize.h"
#include "ui/components/floating_layer.h"
#include "ui/components/labels.h"
#include "ui/components/popup_parts.h"
#include "ui/diagnostics/error_card.h"
#include "ui/theme/theme.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

namespace screens::library {

namespace ct = theme::cite;
namespace lw = theme::list_widgets;
using components::popup_parts::IconView;

namespace {

// The font is taken by value, so the caller's font keeps its own size and only the returned copy
// changes.
QFont sized(QFont font, int px) {
    font.setPixelSize(px);
    return font;
}

// The fade at a row's right end under its hint or gear: `colour` from clear to full over the
// first 40 % of `area`, so that the row's text runs out beneath it.
void paint_fade(QPainter& painter, const QRectF& area, const QColor& colour) {
    // The gradient runs along the area's top edge from left to right, so the fade grows towards
    // the row's right end.
    QLinearGradient fade(area.topLeft(), area.topRight());
    QColor clear = colour;
    clear.setAlphaF(0);
    fade.setColorAt(0, clear);
    fade.setColorAt(0.4, colour);
    fade.setColorAt(1, colour);
    painter.fillRect(area, fade);
}

// Every row fill and clip goes through this one shape, so a hover fill, a pinned fill and the fade
// clipped to it share the same corners.
QPainterPath rounded(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, ct::row_radius_px, ct::row_radius_px);
    return path;
}

// One style row: its name, and while hovered "Copy" (or "Copied" after a copy) at its right end.
class StyleRowDelegate : public QStyledItemDelegate {
public:
    // The delegate reads everything it paints from the menu at paint time; the model rows carry no
    // data of their own to draw.
    StyleRowDelegate(CiteMenu* menu, QObject* parent) : QStyledItemDelegate(parent), menu_(menu) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), ct::row_height_px};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // This bounds check stops an index the view still holds from reading past the menu's
        // current entries; such a row paints nothing.
        if (!menu_ || index.row() < 0 ||
            static_cast<std::size_t>(index.row()) >= menu_->entries().size()) {
            return;
        }
        const StyleEntry& entry = menu_->entries()[static_cast<std::size_t>(index.row())];
        // A row is matched by style id, not by row number, so the menu's hovered id alone decides
        // which row is highlighted.
        const bool hovered = menu_->hovered() == entry.style.id;
        const QRect row = option.rect;
        // save and restore bracket the font, pen and clip changes below, so they do not carry over
        // to the next row the view paints.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = rounded(QRectF(row));
        if (hovered) {
            painter->fillPath(shape, QColor(lw::hover));
        }
        painter->setFont(sized(option.font, ct::row_text_px));
        painter->setPen(QColor(lw::text));
        // The label was shortened for the row's full width; a scroll bar takes some of it.
        const QRect text = row.adjusted(ct::row_padding_px, 0, -ct::row_padding_px, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          components::ellipsize(painter->font(), entry.label, text.width()));
        if (hovered) {
            const bool copied = menu_->is_copied(entry.style.id);
            const QString hint = copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
            const QFont font = sized(option.font, ct::hint_px);
            const int text_w = QFontMetrics(font).horizontalAdvance(hint);
            // The overlay's right edge is the row's right edge. For a row from x 0 to 299
            // (`right()` is 299, hence the +1), with 8 px padding, a 30 px hint and a 24 px fade,
            // it starts at 300 - 8 - 30 - 24 = 238 and is 62 px wide.
            const QRect overlay(row.right() + 1 - ct::row_padding_px - text_w - ct::fade_px,
                                row.top(), ct::fade_px + text_w + ct::row_padding_px, row.height());
            // The fade is clipped to the rounded shape, so it stays inside the row's corners.
            painter->setClipPath(shape);
            paint_fade(*painter, QRectF(overlay), QColor(lw::surface));
            painter->setFont(font);
            painter->setPen(QColor(copied ? ct::copied_text : lw::faint));
            // The hint's box skips the fade on the left and the padding on the right. Right
            // alignment ends the word one padding from the row's edge.
            painter->drawText(overlay.adjusted(ct::fade_px, 0, -ct::row_padding_px, 0),
                              Qt::AlignRight | Qt::AlignVCenter, hint);
        }
        painter->restore();
    }

private:
    // With a guarded pointer, a destroyed menu reads as null, and paint then returns before
    // touching entries.
    QPointer<CiteMenu> menu_;
};

} // namespace

// Default-style row ---------------------------------------------------------------------------

PinnedRow::PinnedRow(CiteMenu* menu, QWidget* parent) : QWidget(parent), menu_(menu) {
    setObjectName("cite-selected-row");
    setFixedHeight(ct::row_height_px);
    setCursor(Qt::PointingHandCursor);
    // Mouse tracking lets the row get mouse moves without a button held.
    setMouseTracking(true);
}

// The gear needs both a default style and hover on the row. Hover is stored in the menu under the
// `pinned_row` key, not in this widget.
bool PinnedRow::gear_shows() const {
    return menu_ && menu_->pinned() && menu_->hovered() == CiteMenu::pinned_row;
}

// The gear sits one padding from the right edge and is centred vertically. For example, width 300,
// padding 8, icon 16 and height 32 give x 276 and y 8.
QRect PinnedRow::gear_rect() const {
    return {width() - ct::row_padding_px - ct::icon_px, (height() - ct::icon_px) / 2, ct::icon_px,
            ct::icon_px};
}

void PinnedRow::paintEvent(QPaintEvent*) {
    if (!menu_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pinned = menu_->pinned().has_value();
    const bool hovered = menu_->hovered() == CiteMenu::pinned_row;
    const QPainterPath shape = rounded(QRectF(rect()));
    // With a default style the pale accent fill always shows, and hover adds nothing. Without one,
    // only hover fills the row.
    if (pinned) {
        painter.fillPath(shape, QColor(lw::accent_light));
    } else if (hovered) {
        painter.fillPath(shape, QColor(lw::hover));
    }
    painter.setFont(sized(font(), ct::row_text_px));
    painter.setPen(QColor(pinned ? lw::accent : lw::faint));
    painter.drawText(rect().adjusted(ct::row_padding_px, 0, -ct::row_padding_px, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, menu_->pinned_label());
    if (gear_shows()) {
        const QRect gear = gear_rect();
        painter.setClipPath(shape);
        // The gear shows only with a default style, so the row's fill is then `accent_light`.
        // Fading in that same colour hides the label's end from `fade_px` left of the gear to the
        // right edge.
        paint_fade(
            painter,
            QRectF(gear.left() - ct::fade_px, 0, width() - gear.left() + ct::fade_px, height()),
            QColor(lw::accent_light));
        painter.drawPixmap(gear, assets::pixmap("icons/settings.svg", QColor(lw::faint),
                                                ct::icon_px, devicePixelRatioF()));
    }
}

// Hover is only reported to the menu. The repaint comes back through its `changed` signal, a
// render and `pinned_->update()` in `draw`.
void PinnedRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (menu_) {
        menu_->hover_enter(CiteMenu::pinned_row);
    }
}

void PinnedRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (menu_) {
        menu_->hover_leave(CiteMenu::pinned_row);
    }
}

// The press is accepted even when it is ignored, so it does not pass on to the parent widgets.
void PinnedRow::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!menu_ || event->button() != Qt::LeftButton) {
        return;
    }
    // The gear takes a little room round its icon, as a button would.
    if (gear_shows() && gear_rect().adjusted(-4, -4, 4, 4).contains(event->position().toPoint())) {
        // The gear is tested first, so a press on it opens the folder settings and does not also
        // copy the default style.
        menu_->open_folder_settings();
        return;
    }
    menu_->copy_pinned();
}

// Style list ----------------------------------------------------------------------------------

StyleListModel::StyleListModel(CiteMenu* menu, QObject* parent)
    : QAbstractListModel(parent), menu_(menu) {}

// The list is flat: any valid parent has no children. The count is the menu's live entry count.
int StyleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !menu_ ? 0 : static_cast<int>(menu_->entries().size());
}

// DisplayRole gives the shortened label and UserRole the style id as a QString. Other roles and
// out-of-range rows give an empty QVariant.
QVariant StyleListModel::data(const QModelIndex& index, int role) const {
    if (!menu_ || !index.isValid() ||
        static_cast<std::size_t>(index.row()) >= menu_->entries().size()) {
        return {};
    }
    const StyleEntry& entry = menu_->entries()[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        return entry.label;
    }
    if (role == Qt::UserRole) {
        return QString::fromStdString(entry.style.id);
    }
    return {};
}

// Nothing is stored between begin and end. Rows are read from the menu each time, so the reset
// only makes attached views ask again.
void StyleListModel::reset() {
    beginResetModel();
    endResetModel();
}

StyleList::StyleList(CiteMenu* menu, QWidget* parent)
    : QListView(parent), menu_(menu), model_(new StyleListModel(menu, this)) {
    setObjectName("cite-style-list");
    setModel(model_);
    setItemDelegate(new StyleRowDelegate(menu, this));
    setFixedHeight(ct::list_height_px);
    setFrameShape(QFrame::NoFrame);
    // With no selection and no focus, the list responds only to clicks. Its hover look comes from
    // the menu's hovered id through the delegate.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport margins inset the rows sideways by the row margin and top and bottom by the
    // section padding, as the default-style section does.
    setViewportMargins(ct::row_margin_px, ct::section_padding_px, ct::row_margin_px,
                       ct::section_padding_px);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QString("QListView { background: %1; border: none; }").arg(lw::surface));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& at) {
        if (menu_ && at.isValid() && static_cast<std::size_t>(at.row()) < menu_->entries().size()) {
            // The style is copied out of the entries first, so `copy_style` receives a value that
            // does not depend on the entries staying unchanged during the call.
            const domain::CitationStyle style =
                menu_->entries()[static_cast<std::size_t>(at.row())].style;
            menu_->copy_style(style);
        }
    });
}

// This is a linear search by id. The result is `visualRect` of the matching row; when no entry has
// that id, or the menu is gone, the rect is empty.
QRect StyleList::row_rect(const std::string& style_id) const {
    if (!menu_) {
        return {};
    }
    const auto& entries = menu_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].style.id == style_id) {
            return visualRect(model_->index(static_cast<int>(i)));
        }
    }
    return {};
}

void StyleList::paintEvent(QPaintEvent* event) {
    // With rows present the normal view paint runs. Only an empty list draws the message below.
    if (model_->rowCount() > 0) {
        QListView::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(lw::surface));
    painter.setFont(sized(font(), ct::row_text_px));
    painter.setPen(QColor(ct::empty_text));
    // The padding counts from the list's edge; the viewport already sits inside its margins.
    const QRect text = viewport()->rect().adjusted(
        ct::empty_padding_h_px - ct::row_margin_px, ct::empty_padding_v_px - ct::section_padding_px,
        -(ct::empty_padding_h_px - ct::row_margin_px), 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, "No styles found");
}

// A row under the pointer becomes the hovered id. Over no row, a hovered style is cleared, but
// hover on the default-style row is left to that row's own leave event.
void StyleList::hover_at(const QPoint& at) {
    if (!menu_) {
        return;
    }
    const QModelIndex index = indexAt(at);
    if (index.isValid() && static_cast<std::size_t>(index.row()) < menu_->entries().size()) {
        menu_->hover_enter(menu_->entries()[static_cast<std::size_t>(index.row())].style.id);
    } else if (menu_->hovered() && *menu_->hovered() != CiteMenu::pinned_row) {
        menu_->hover_leave(*menu_->hovered());
    }
}

void StyleList::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    // The base handler runs first, so the view keeps its own mouse-move behaviour before hover is
    // updated.
    hover_at(event->position().toPoint());
}

void StyleList::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    // Leaving the list clears only a style's hover. The same rule as in `hover_at` keeps the
    // default-style row's hover.
    if (menu_ && menu_->hovered() && *menu_->hovered() != CiteMenu::pinned_row) {
        menu_->hover_leave(*menu_->hovered());
    }
}

// Popup view ---------------------------------------------------------------------------------

CitePopupView::CitePopupView(CiteControl* control, QWidget* owner)
    : QWidget(owner), control_(control), menu_(control->menu()),
      render_request_(new components::popup_parts::RenderRequest(this, [this] { render(); })) {
    setObjectName("cite-popup-view");
    // The view itself takes no room and no input. Its own visibility is one of the checks in
    // `shows()`, while the guard layer is what the user sees.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    build();
    namespace fl = components::floating_layer;
    // The watcher dismisses on a press outside the layer. It handles Escape only while the menu is
    // open and the key reached the window or the layer, and returns true to mark it handled. A
    // window resize renders again so the popup is placed anew.
    watcher_ = new fl::InputWatcher(
        this, {.press =
                   [this](const QPointF&, QObject* target) {
                       if (!fl::within(target, guard_)) {
                           dismiss();
                       }
                   },
               .escape =
                   [this](QObject* target) {
                       if (!menu_ || !menu_->open() ||
                           !(target == window() || fl::within(target, guard_))) {
                           return false;
                       }
                       dismiss();
                       return true;
                   },
               .window_resized = [this] { request_render(); }});
    // Every menu change and every busy change of the copier ends in `request_render`, and the
    // render sets the widgets from the menu again.
    connect(menu_, &CiteMenu::changed, this, &CitePopupView::request_render);
    // The list is read again only when its entries changed: hovering repaints, it does not
    // rebuild.
    connect(menu_, &CiteMenu::entries_changed, this, [this] { list_->list_model()->reset(); });
    // Each opening starts the list at its top.
    connect(menu_, &CiteMenu::opened, this, [this] { list_->verticalScrollBar()->setValue(0); });
    connect(control->copier(), &CiteCopier::busy_changed, this, &CitePopupView::request_render);
    // A control gone first takes its popup with it.
    connect(menu_, &QObject::destroyed, this, &CitePopupView::request_render);
    show();
    render();
}

CitePopupView::~CitePopupView() {
    // The watcher is disarmed first, so none of its callbacks reach this view while it is being
    // destroyed.
    watcher_->set_active(false);
    // The layer may live on the window rather than under the view.
    delete guard_.data();
}

void CitePopupView::build() {
    // `root_` is created without a parent and is handed to the guard at the end of `build`.
    root_ = components::popup_parts::popup_frame("cite-popup", nullptr);
    root_->setFixedWidth(ct::popup_width_px);
    auto* column = new QVBoxLayout(root_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* search_row = new QWidget(root_);
    search_row->setObjectName("cite-search-row");
    search_row->setAttribute(Qt::WA_StyledBackground);
    search_row->setStyleSheet(
        QString("QWidget#cite-search-row { border-bottom: 1px solid %1; }").arg(lw::border));
    // The row is one pixel taller than the field, and the layout's bottom margin of 1 keeps the
    // field above the row's 1 px bottom border.
    search_row->setFixedHeight(ct::search_row_px + 1);
    auto* search_layout = new QHBoxLayout(search_row);
    search_layout->setContentsMargins(ct::search_padding_left_px, 0, ct::search_padding_right_px,
                                      1);
    search_layout->setSpacing(ct::search_gap_px);
    search_layout->addWidget(
        new IconView("icons/search.svg", QColor(lw::faint), ct::icon_px, search_row));
    // The warning sits closer to the field than the gap (its own margin is negative).
    auto* field_and_warning = new QHBoxLayout;
    field_and_warning->setContentsMargins(0, 0, 0, 0);
    // For example, a gap of 8 and a warning margin of -4 give a spacing of 4.
    field_and_warning->setSpacing(ct::search_gap_px + ct::warning_margin_px);
    search_ = new QLineEdit(search_row);
    search_->setObjectName("cite-search");
    search_->setFrame(false);
    search_->setPlaceholderText("Search styles\u2026");
    search_->setFixedHeight(ct::search_row_px);
    search_->setStyleSheet(QString("QLineEdit { border: none; padding: 0; background: "
                                   "transparent; font-size: %1px; color: %2; }")
                               .arg(ct::row_text_px)
                               .arg(lw::text));
    field_and_warning->addWidget(search_, 1);
    // `draw` shows the button only while the menu reports missing styles. A click asks the menu to
    // explain them over the window.
    warning_ = new QPushButton(search_row);
    warning_->setObjectName("cite-search-warning");
    warning_->setFixedSize(ct::warning_px, ct::warning_px);
    warning_->setFocusPolicy(Qt::NoFocus);
    warning_->setCursor(Qt::PointingHandCursor);
    warning_->setStyleSheet(QString("QPushButton { background: transparent; border: none; "
                                    "border-radius: %1px; padding: 0; }"
                                    "QPushButton:hover { background: %2; }")
                                .arg(lw::row_radius_px)
                                .arg(lw::hover));
    auto* warning_inside = new QHBoxLayout(warning_);
    warning_inside->setContentsMargins(0, 0, 0, 0);
    warning_inside->addWidget(
        new IconView("icons/triangle-alert.svg", QColor(ct::warning_icon), ct::icon_px, warning_),
        0, Qt::AlignCenter);
    field_and_warning->addWidget(warning_);
    search_layout->addLayout(field_and_warning, 1);
    column->addWidget(search_row);

    auto* pinned_section = new QWidget(root_);
    pinned_section->setObjectName("cite-pinned-section");
    pinned_section->setAttribute(Qt::WA_StyledBackground);
    pinned_section->setStyleSheet(
        QString("QWidget#cite-pinned-section { border-bottom: 1px solid %1; }").arg(lw::border));
    auto* pinned_layout = new QVBoxLayout(pinned_section);
    pinned_layout->setContentsMargins(ct::row_margin_px, ct::section_padding_px, ct::row_margin_px,
                                      ct::section_padding_px + 1);
    pinned_ = new PinnedRow(menu_, pinned_section);
    pinned_layout->addWidget(pinned_);
    column->addWidget(pinned_section);

    list_ = new StyleList(menu_, root_);
    column->addWidget(list_);

    // Comparing with the menu's query keeps the text that `draw` writes back from being sent to
    // the menu again. `draw` also blocks the field's signals while it writes.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (menu_ && text != menu_->query()) {
            menu_->set_query(text);
        }
    });
    // Return copies through `copy_first`, without a click in the list.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        if (menu_) {
            menu_->copy_first();
        }
    });
    connect(warning_, &QPushButton::clicked, this, [this] {
        if (menu_) {
            menu_->explain_missing(window());
        }
    });

    // The guard runs `draw` under the key `cite_render_key` and holds `root_`. It stays hidden
    // until a render decides to show it.
    guard_ = new diagnostics::GuardedView(
        std::string(cite_render_key), root_, [this] { draw(); }, this);
    components::popup_parts::add_shadow(guard_);
    guard_->hide();
}

void CitePopupView::request_render() {
    render_request_->request();
}

void CitePopupView::render() {
    // `done()` marks the pending request as served before the guarded draw runs.
    render_request_->done();
    if (!guard_) {
        return;
    }
    const bool card =
        components::popup_parts::render_layer(*guard_, [this]() -> std::optional<QRect> {
            if (!shows()) {
                return std::nullopt;
            }
            return placed(QSize(ct::popup_width_px, lw::popup_card_height_px));
        });
    // While the guard shows its card, the watcher follows `render_layer`'s result, so Escape and
    // outside presses close the card as they would the popup.
    if (guard_->showing_card()) {
        // The card closes as the popup would.
        watcher_->set_active(card);
    }
}

bool CitePopupView::shows() const {
    // The popup needs a live menu that is open, an anchor, and this view visible. `placed` relies
    // on the anchor check.
    return menu_ && menu_->open() && menu_->anchor() && isVisible();
}

void CitePopupView::draw() {
    // Resetting `was_open_` here makes the next opening scroll to the top and take focus again.
    if (!shows()) {
        guard_->hide();
        watcher_->set_active(false);
        was_open_ = false;
        return;
    }
    if (search_->text() != menu_->query()) {
        // Signals are blocked, so writing the menu's query back into the field does not call
        // `set_query`.
        const QSignalBlocker quiet(search_);
        search_->setText(menu_->query());
    }
    warning_->setVisible(!menu_->missing().empty());
    list_->viewport()->update();
    pinned_->update();
    if (control_ && control_->copier()->busy()) {
        root_->setCursor(Qt::BusyCursor);
    } else {
        root_->unsetCursor();
    }
    // The layer is placed using the height `root_` asks for after layout, at the popup's fixed
    // width.
    components::popup_parts::lay_out(root_);
    components::floating_layer::show_on(
        guard_, window(), placed(QSize(ct::popup_width_px, root_->sizeHint().height())));
    watcher_->set_active(true);
    // Scrolling and focus happen only on the first draw after opening, so later renders do not
    // move the list or take focus away.
    if (!was_open_) {
        was_open_ = true;
        list_->verticalScrollBar()->setValue(0);
        search_->setFocus(Qt::PopupFocusReason);
    }
}

QRect CitePopupView::placed(QSize size) const {
    // The menu's anchor must be set; both callers reach here only after `shows()` is true.
    const QRectF anchor = *menu_->anchor();
    // For example, an anchor at x 100 and 20 wide, with a popup 280 wide aligned right, gives left
    // = 120 - 280 = -160. `fit_inside` then moves the popup back inside the window.
    const double left =
        menu_->align_right() ? anchor.x() + anchor.width() - size.width() : anchor.x();
    const QPoint at(static_cast<int>(std::lround(left)),
                    static_cast<int>(std::lround(anchor.y() + anchor.height())) + lw::popup_gap_px);
    return {components::floating_layer::fit_inside(at, size, window()->size()), size};
}

void CitePopupView::dismiss() {
    // Only a `Blur` outcome from closing also clears the window's focused widget.
    if (menu_ && menu_->close() == CiteMenu::Outcome::Blur) {
        if (QWidget* focused = window()->focusWidget()) {
            focused->clearFocus();
        }
    }
}

void CitePopupView::hideEvent(QHideEvent* event) {
    // Hiding the view hides the layer, disarms the watcher and counts as a close for the next
    // opening's scroll and focus.
    QWidget::hideEvent(event);
    if (guard_) {
        guard_->hide();
    }
    watcher_->set_active(false);
    was_open_ = false;
}

void CitePopupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the view only asks for a render; `draw` decides whether the popup appears.
    request_render();
}

} // namespace screens::library
