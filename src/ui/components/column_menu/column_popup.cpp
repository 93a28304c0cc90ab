/*
 * Draws a `ColumnMenu` as a floating card on the owner's window. The view itself is a zero-size,
 * mouse-transparent child of the owner. The card is `root_` wrapped in the render guard `guard_`;
 * it is built once and, on each render, hidden or refreshed from the menu. Menu changes, the
 * menu's destruction, show events and window resizes all go through `request_render`, which asks
 * for a later `render`. That call runs `draw` through the guard, which can show a card in its
 * place. An input watcher, active while something shows, closes the menu on Escape or a press
 * outside.
 */
#include "ui/components/column_menu/column_popup.h"

#include "ui/components/floating_layer.h"
#include "ui/components/labels.h"
#include "ui/components/popup_parts.h"
#include "ui/diagnostics/error_card.h"
#include "ui/theme/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace components::column_menu {

namespace lw = theme::list_widgets;
using popup_parts::IconView;

namespace {

// A row's inside: the mark and the label.
QHBoxLayout* row_layout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(lw::row_padding_px, 0, lw::row_padding_px, 0);
    layout->setSpacing(lw::row_gap_px);
    return layout;
}

// Hover is drawn only by this sheet, not by `:hover`, so `draw` sets each row's sheet from the
// menu's hovered key.
QString row_style(bool hovered) {
    return QString("QPushButton { background: %1; border: none; border-radius: %2px;"
                   " padding: 0; }")
        .arg(hovered ? lw::hover : "transparent")
        .arg(lw::row_radius_px);
}

} // namespace

void check_icon(IconView* mark, bool checked) {
    mark->set_icon(checked ? "icons/check.svg" : "", QColor(lw::accent));
}

ColumnPopupView::ColumnPopupView(ColumnMenu* menu, QWidget* owner)
    : QWidget(owner), menu_(menu),
      render_request_(new popup_parts::RenderRequest(this, [this] { render(); })) {
    setObjectName("column-popup-view");
    // The view only ties the popup to the owner's life and visibility; everything the user sees is
    // the floating layer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    build();
    watcher_ = new floating_layer::InputWatcher(
        this, {.press =
                   [this](const QPointF&, QObject* target) {
                       // Runs for any press outside the layer, even with the menu already closed;
                       // `dismiss` then does nothing because `close` returns false.
                       if (!floating_layer::within(target, guard_)) {
                           dismiss();
                       }
                   },
               .escape =
                   [this](QObject* target) {
                       // Escape is taken only while the popup is open and the key went to the
                       // window or into the popup. Returning false leaves any other Escape
                       // unhandled here.
                       if (!menu_ || !menu_->open() ||
                           !(target == window() || floating_layer::within(target, guard_))) {
                           return false;
                       }
                       dismiss();
                       return true;
                   },
               .window_resized = [this] { request_render(); }});
    connect(menu_, &ColumnMenu::changed, this, &ColumnPopupView::request_render);
    // A menu gone first takes its popup with it.
    connect(menu_, &QObject::destroyed, this, &ColumnPopupView::request_render);
    show();
    render();
}

ColumnPopupView::~ColumnPopupView() {
    // Switched off first, so no press or Escape reaches the lambdas above, which use this view,
    // while it is being destroyed.
    watcher_->set_active(false);
    // The layer may live on the window rather than under the view.
    delete guard_.data();
}

void ColumnPopupView::build() {
    // Created without a parent and handed to the guard below; the guard, not the view, is what
    // gets shown on the window.
    root_ = popup_parts::popup_frame("column-popup", nullptr);
    root_->setFixedWidth(lw::column_popup_width_px);
    // Click focus lets `draw` focus the frame on opening, so key events then target the popup,
    // which the Escape handler accepts.
    root_->setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(root_);
    column->setContentsMargins(0, 0, 0, lw::row_margin_px);
    column->setSpacing(0);

    auto* header = new QWidget(root_);
    header->setObjectName("column-header");
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QString("QWidget#column-header { border-bottom: 1px solid %1; }").arg(lw::border));
    header->setFixedHeight(lw::row_height_px);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(lw::filter_padding_px, 0, lw::filter_padding_px, 1);
    header_row->addWidget(
        popup_parts::line("Columns", lw::header_text_px, lw::faint, header, lw::label_weight));
    column->addWidget(header);

    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(lw::row_margin_px, 0, lw::row_margin_px, 0);
    rows->setSpacing(0);
    // The title column cannot be hidden: its row reacts to nothing.
    title_row_ = new QWidget(root_);
    title_row_->setObjectName("column-row-title");
    title_row_->setFixedHeight(lw::row_height_px);
    QHBoxLayout* title = row_layout(title_row_);
    auto* title_mark = new IconView("", QColor(lw::accent), lw::icon_px, title_row_);
    check_icon(title_mark, true);
    title->addWidget(title_mark);
    title->addWidget(popup_parts::line("Title", lw::row_text_px, lw::muted, title_row_), 1);
    rows->addWidget(title_row_);

    for (const ColumnKey key : all_keys) {
        // Rows are indexed by the key's enum value, in the same order as `all_keys`.
        Row& row = rows_[static_cast<std::size_t>(key)];
        row.button = new QPushButton(root_);
        // The id uses the key's name, not its label: `ColumnKey::Kind` becomes "column-row-Kind",
        // not "column-row-Type".
        row.button->setObjectName(QString("column-row-%1").arg(text_of(name_of(key))));
        // Clicking a row leaves the keyboard focus on the popup frame.
        row.button->setFocusPolicy(Qt::NoFocus);
        row.button->setFixedHeight(lw::row_height_px);
        row.button->setStyleSheet(row_style(false));
        QHBoxLayout* inside = row_layout(row.button);
        row.mark = new IconView("", QColor(lw::accent), lw::icon_px, row.button);
        inside->addWidget(row.mark);
        inside->addWidget(
            popup_parts::line(text_of(label_of(key)), lw::row_text_px, lw::text, row.button), 1);
        // The filter turns the row's Enter and Leave events into the menu's hover state.
        row.button->installEventFilter(this);
        rows->addWidget(row.button);
        // The key is captured by value. `menu_` is checked because the menu can be destroyed
        // before its rows.
        connect(row.button, &QPushButton::clicked, this, [this, key] {
            if (menu_) {
                menu_->row_click(key);
            }
        });
    }
    column->addLayout(rows);

    // The guard wraps `root_` and calls `draw` when rendered; it stays hidden until a render finds
    // the popup should show.
    guard_ = new diagnostics::GuardedView(
        std::string(render_key), root_, [this] { draw(); }, this);
    popup_parts::add_shadow(guard_);
    guard_->hide();
}

void ColumnPopupView::request_render() {
    render_request_->request();
}

void ColumnPopupView::render() {
    render_request_->done();
    // `guard_` is a QPointer; once the layer is deleted there is nothing left to render.
    if (!guard_) {
        return;
    }
    // The callback gives the guard a rectangle for a card shown in the popup's place: none while
    // the popup should not show, else the popup's position at a fixed card height.
    const bool card = popup_parts::render_layer(*guard_, [this]() -> std::optional<QRect> {
        if (!shows()) {
            return std::nullopt;
        }
        return placed(QSize(lw::column_popup_width_px, lw::popup_card_height_px));
    });
    if (guard_->showing_card()) {
        // The card closes as the popup would.
        watcher_->set_active(card);
    }
}

bool ColumnPopupView::shows() const {
    return menu_ && menu_->open() && menu_->anchor_bounds() && isVisible();
}

void ColumnPopupView::draw() {
    if (!shows()) {
        guard_->hide();
        watcher_->set_active(false);
        // Resetting this makes the next opening take focus again.
        was_open_ = false;
        return;
    }
    // The host is asked for the offered keys on every draw. A row it leaves out is hidden, and its
    // mark and hover are not updated.
    const std::vector<ColumnKey> offered = menu_->rows();
    for (const ColumnKey key : all_keys) {
        const Row& row = rows_[static_cast<std::size_t>(key)];
        const bool shown = std::find(offered.begin(), offered.end(), key) != offered.end();
        row.button->setVisible(shown);
        if (!shown) {
            continue;
        }
        check_icon(row.mark, menu_->visible(key));
        // For example, with `Folder` hovered, that row gets the hover background and all other
        // offered rows are transparent.
        popup_parts::set_style(row.button, row_style(menu_->hovered() == key));
    }
    // The layout is settled before `sizeHint` is read below, so the height follows the rows just
    // shown or hidden.
    popup_parts::lay_out(root_);
    floating_layer::show_on(guard_, window(),
                            placed(QSize(lw::column_popup_width_px, root_->sizeHint().height())));
    watcher_->set_active(true);
    // Focus is taken only on the draw that opens the popup, not on redraws while it stays open.
    if (!was_open_) {
        was_open_ = true;
        root_->setFocus(Qt::PopupFocusReason);
    }
}

QRect ColumnPopupView::placed(QSize size) const {
    // Read without a check, because both callers first go through `shows()`, which requires anchor
    // bounds.
    const QRectF anchor = *menu_->anchor_bounds();
    // For example, an anchor whose right edge is at 500 and bottom at 40, a popup 220 px wide and
    // a 4 px gap give (280, 44) before `fit_inside` keeps it in the window.
    const QPoint at(static_cast<int>(anchor.right()) - size.width(),
                    static_cast<int>(anchor.bottom()) + lw::popup_gap_px);
    return {floating_layer::fit_inside(at, size, window()->size()), size};
}

void ColumnPopupView::dismiss() {
    // Focus is cleared only when `close` really closed an open popup.
    if (menu_ && menu_->close()) {
        clear_focus();
    }
}

void ColumnPopupView::clear_focus() {
    if (QWidget* focused = window()->focusWidget()) {
        focused->clearFocus();
    }
}

bool ColumnPopupView::eventFilter(QObject* watched, QEvent* event) {
    // Only Enter and Leave on the row buttons matter. The event always goes on to the base filter,
    // so the buttons still receive it.
    if (menu_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        for (const ColumnKey key : all_keys) {
            if (watched == rows_[static_cast<std::size_t>(key)].button) {
                if (event->type() == QEvent::Enter) {
                    menu_->hover_enter(key);
                } else {
                    menu_->hover_leave(key);
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The layer lives on the window rather than under this view, so hiding the owner would not hide it
// without this call.
void ColumnPopupView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (guard_) {
        guard_->hide();
    }
    watcher_->set_active(false);
    was_open_ = false;
}

void ColumnPopupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A popup that was open while the owner was hidden reappears on the next render.
    request_render();
}

} // namespace components::column_menu
