/*
 * Builds the library header's row of controls: a bulk-delete button, column and filter triggers,
 * an overflow button with its menu, a search box and an add button. Clicks go to the
 * `on_bulk_delete`, `on_search` and `on_add` callbacks, or to the filter and column menus.
 * `render(HeaderInputs)` switches between the wide look, with labels and separate triggers, and
 * the narrow look, with icon-only buttons and an overflow menu marked by a dot while the filter is
 * active. It then works out the row's least width. The two popups take their anchor from whichever
 * trigger is visible. The search's focus changes arm an outside-press watcher and re-render with
 * the last inputs, which restyles the box's border.
 */
#include "ui/screens/library/header_controls.h"

#include "ui/screens/library/menu_rows.h"

#include "ui/assets/assets.h"
#include "ui/components/annotation_filter/filter_menu.h"
#include "ui/components/column_menu/column_menu.h"
#include "ui/components/floating_layer.h"
#include "ui/components/popup_parts.h"
#include "ui/theme/theme.h"
#include "ui/tour/anchors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

#include <algorithm>

namespace screens::library {

namespace lt = theme::library;
namespace pp = components::popup_parts;
using components::floating_layer::track_bounds;

namespace {

// The style is scoped by object name. The three-argument `arg` fills %1 to %3 with name, surface
// and border; the next calls fill %4 with the radius and %5 with the hover colour.
QString outlined(const QString& name, const char* border, const char* hover) {
    return QString("QPushButton#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }"
                   "QPushButton#%1:hover { background: %5; }")
        .arg(name, lt::surface, border)
        .arg(theme::radius_px)
        .arg(hover);
}

// The row is installed on the widget with no vertical margins, so children centre within the
// widget's fixed height.
QHBoxLayout* row_in(QWidget* widget, int left, int right, int gap) {
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(left, 0, right, 0);
    row->setSpacing(gap);
    return row;
}

// A button drawn by the row inside it: it asks for the width it was given, not for the room the
// style would give a text.
class RowButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // The width asked for is whatever `setFixedWidth` or `setFixedSize` set as the minimum, and
    // the height is always the control height.
    QSize sizeHint() const override { return {minimumWidth(), lt::control_px}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// Each icon button is a square of the control size. `icon_view` is filled only when given, so the
// caller can recolour the icon later.
QPushButton* icon_button(const char* name, const char* icon, pp::IconView** icon_view,
                         QWidget* parent) {
    auto* button = new RowButton(parent);
    button->setObjectName(name);
    button->setFixedSize(lt::control_px, lt::control_px);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    auto* row = row_in(button, 0, 0, 0);
    auto* view = new pp::IconView(icon, QColor(lt::control_icon), lt::control_icon_px, button);
    row->addWidget(view, 0, Qt::AlignCenter);
    if (icon_view != nullptr) {
        *icon_view = view;
    }
    pp::set_style(button, outlined(name, lt::control_border, lt::control_hover));
    return button;
}

// The search box asks for its full width, and gives way below it.
class SearchBox : public QFrame {
public:
    using QFrame::QFrame;
    // With a Preferred policy the box asks for its full width, but the layout can shrink it down
    // to its minimum width.
    QSize sizeHint() const override { return {lt::search_width_px, lt::control_px}; }
};

} // namespace

bool is_wide(int available_width) {
    // The width bound is inclusive: exactly `wide_from_px` counts as wide.
    return available_width >= lt::wide_from_px;
}

HeaderControls::HeaderControls(components::annotation_filter::FilterMenu* filter,
                               components::column_menu::ColumnMenu* columns)
    : filter_(filter), columns_(columns) {
    setObjectName("header-controls-library");
    auto* row = row_in(this, 0, 0, lt::control_gap_px);

    // The button stays hidden and its label empty until `render` sees a selection.
    bulk_delete_ = new RowButton(this);
    bulk_delete_->setObjectName("bulk-delete");
    bulk_delete_->setFixedHeight(lt::control_px);
    bulk_delete_->setCursor(Qt::PointingHandCursor);
    bulk_delete_->setFocusPolicy(Qt::NoFocus);
    pp::set_style(bulk_delete_, outlined("bulk-delete", lt::control_border, lt::danger_hover));
    auto* bulk_row = row_in(bulk_delete_, 10, 12, 6);
    bulk_icon_ =
        new pp::IconView("icons/trash-2.svg", QColor(lt::danger), lt::button_icon_px, bulk_delete_);
    bulk_row->addWidget(bulk_icon_, 0, Qt::AlignVCenter);
    bulk_label_ = pp::line({}, lt::label_px, lt::danger, bulk_delete_, lt::label_weight);
    bulk_row->addWidget(bulk_label_);
    bulk_delete_->hide();
    row->addWidget(bulk_delete_);
    connect(bulk_delete_, &QPushButton::clicked, this, [this] {
        // Each callback is checked before it is called, so an unset callback makes the click do
        // nothing.
        if (on_bulk_delete) {
            on_bulk_delete();
        }
    });

    column_picker_ = icon_button("column-picker", "icons/columns-3-cog.svg", nullptr, this);
    row->addWidget(column_picker_);
    filter_trigger_ = icon_button("library-filter", "icons/filter.svg", &filter_icon_, this);
    row->addWidget(filter_trigger_);
    connect(column_picker_, &QPushButton::clicked, this, [this] {
        if (columns_) {
            columns_->button_click();
        }
    });
    connect(filter_trigger_, &QPushButton::clicked, this, [this] {
        if (filter_) {
            filter_->filter_button_click();
        }
    });

    overflow_wrap_ = new QWidget(this);
    overflow_wrap_->setObjectName("header-overflow-wrap");
    overflow_wrap_->setFixedSize(lt::control_px, lt::control_px);
    overflow_ =
        icon_button("header-overflow", "icons/ellipsis-vertical.svg", nullptr, overflow_wrap_);
    overflow_->setToolTip("More");
    dot_ = new QWidget(overflow_wrap_);
    dot_->setObjectName("header-overflow-dot");
    dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The dot sits 4 px in from the top and right edges; for example, a 32 px control and a 6 px
    // dot put it at x 22, y 4.
    dot_->setGeometry(lt::control_px - 4 - lt::dot_px, 4, lt::dot_px, lt::dot_px);
    pp::set_style(
        dot_, QString("background: %1; border-radius: %2px;").arg(lt::active).arg(lt::dot_px / 2));
    dot_->setAttribute(Qt::WA_StyledBackground);
    dot_->hide();
    // The menu is rebuilt on each click, so the filter row shows the current state. It opens with
    // its right edge on the button's right edge, level with the button's top.
    menu_ = new QMenu(overflow_);
    menu_->setObjectName("header-overflow-menu");
    connect(overflow_, &QPushButton::clicked, this, [this] {
        fill_menu();
        const QPoint corner = overflow_->mapToGlobal(QPoint(overflow_->width(), 0));
        menu_->popup(corner - QPoint(menu_->sizeHint().width(), 0));
    });
    overflow_wrap_->hide();
    row->addWidget(overflow_wrap_);

    // Either popup opens at whichever of its triggers shows.
    track_bounds(column_picker_, [this](const QRectF& bounds) {
        if (columns_ && column_picker_->isVisible()) {
            columns_->set_anchor_bounds(bounds);
        }
    });
    track_bounds(filter_trigger_, [this](const QRectF& bounds) {
        if (filter_ && filter_trigger_->isVisible()) {
            filter_->set_anchor_bounds(bounds);
        }
    });
    track_bounds(overflow_, [this](const QRectF& bounds) {
        if (!overflow_->isVisible()) {
            return;
        }
        if (filter_) {
            filter_->set_anchor_bounds(bounds);
        }
        if (columns_) {
            columns_->set_anchor_bounds(bounds);
        }
    });

    search_box_ = new SearchBox(this);
    search_box_->setObjectName("library-search-box");
    // Its full width while there is room; in a window narrower than the controls it gives way
    // before the buttons do.
    search_box_->setFixedHeight(lt::control_px);
    search_box_->setMaximumWidth(lt::search_width_px);
    search_box_->setMinimumWidth(lt::search_min_width_px);
    // The search box is the only control with a shrinking width, so it gives way to the buttons
    // when room runs out.
    search_box_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* search_row = row_in(search_box_, 10, 8, 6);
    search_row->addWidget(new pp::IconView("icons/search.svg", QColor(lt::control_icon),
                                           lt::button_icon_px, search_box_));
    search_ = new QLineEdit(search_box_);
    search_->setObjectName("library-search");
    search_->setPlaceholderText("Search resources\u2026");
    search_->setFrame(false);
    // Its own least width would keep the box from giving way.
    search_->setMinimumWidth(lt::search_min_width_px / 2);
    // Only a click gives it the focus: taken when the window opens, its caret would blink (a
    // timer) in a window nobody uses.
    search_->setFocusPolicy(Qt::ClickFocus);
    search_->setStyleSheet(
        QString("QLineEdit#library-search { border: none; background: transparent;"
                " padding: 0; font-size: %1px; }")
            .arg(lt::label_px));
    search_row->addWidget(search_, 1);
    row->addWidget(search_box_);
    // The filter watches the field's focus changes; see `eventFilter`.
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (on_search) {
            on_search(text);
        }
    });
    // While the search has the focus, a press anywhere outside its box takes the focus away.
    watcher_ = new components::floating_layer::InputWatcher(
        this, {.press =
                   [this](const QPointF& /*at*/, QObject* target) {
                       if (search_->hasFocus() &&
                           !components::floating_layer::within(target, search_box_)) {
                           search_->clearFocus();
                       }
                   },
               .escape = [](QObject*) { return false; },
               .window_resized = [] {}});

    // `add_` has no parent here; it is passed to the tour target, and the target is what goes into
    // the row.
    add_ = new RowButton;
    add_->setObjectName("add-resources");
    add_->setFixedHeight(lt::control_px);
    add_->setFocusPolicy(Qt::NoFocus);
    add_->setCursor(Qt::PointingHandCursor);
    connect(add_, &QPushButton::clicked, this, [this] {
        if (on_add) {
            on_add();
        }
    });
    pp::set_style(add_, QString("QPushButton#add-resources { background: %1; border: none; "
                                "border-radius: %2px; }"
                                "QPushButton#add-resources:hover { background: %3; }")
                            .arg(lt::add_background)
                            .arg(theme::radius_px)
                            .arg(lt::add_hover));
    auto* add_row = row_in(add_, 12, 12, 6);
    add_row->addWidget(
        new pp::IconView("icons/plus.svg", QColor(lt::add_text), lt::button_icon_px, add_), 0,
        Qt::AlignVCenter);
    add_label_ = pp::line("Resources", lt::label_px, lt::add_text, add_, lt::label_weight);
    // The label's least width is its own text width, so the add button's text is never cut off.
    add_label_->setMinimumWidth(add_label_->sizeHint().width());
    add_row->addWidget(add_label_);
    add_target_ = new tour::TourTarget("tour-add-resources", add_, this);
    row->addWidget(add_target_);

    // A Maximum policy keeps the row from growing past what it asks for.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

HeaderControls::~HeaderControls() = default;

void HeaderControls::fill_menu() {
    menu_->clear();
    // The filter row's icon takes the active colour while a filter applies.
    const bool active = filter_ && filter_->is_active();
    auto* filter_row =
        menu_row_with_icon_color(menu_, "Filter", "icons/filter.svg",
                                 active ? lt::active : lt::menu_icon, "header-menu-filter");
    if (!active) {
        // Only its icon is faint; the label keeps the text colour.
        if (auto* label = filter_row->defaultWidget()->findChild<pp::TextLine*>()) {
            label->set_colour(QColor(theme::text));
        }
    }
    connect(filter_row, &QAction::triggered, this, [this] {
        if (filter_) {
            filter_->filter_button_click();
        }
    });
    menu_->addAction(filter_row);
    auto* columns_row =
        menu_row_with_icon(menu_, "Columns", "icons/columns-3-cog.svg", "header-menu-columns");
    connect(columns_row, &QAction::triggered, this, [this] {
        if (columns_) {
            columns_->button_click();
        }
    });
    menu_->addAction(columns_row);
}

void HeaderControls::render(const HeaderInputs& inputs) {
    const bool wide = is_wide(inputs.available_width);
    const bool focused = search_->hasFocus();
    // The border turns to the active colour while the search field has focus; `eventFilter` calls
    // this again on each focus change.
    pp::set_style(search_box_,
                  QString("QFrame#library-search-box { background: %1; border: 1px solid %2; "
                          "border-radius: %3px; }")
                      .arg(lt::surface, focused ? lt::active : lt::control_border)
                      .arg(theme::radius_px));

    bulk_delete_->setVisible(inputs.selected > 0);
    static_cast<pp::TextLine*>(bulk_label_)->setText(QString("Delete (%1)").arg(inputs.selected));
    bulk_label_->setMinimumWidth(bulk_label_->sizeHint().width());
    bulk_label_->setVisible(wide);
    auto* bulk_row = static_cast<QHBoxLayout*>(bulk_delete_->layout());
    // In the narrow look the label is hidden, the margins drop to 0 and the icon is centred, so
    // the button becomes a square of the control size.
    bulk_row->setContentsMargins(wide ? 10 : 0, 0, wide ? 12 : 0, 0);
    bulk_row->setAlignment(bulk_icon_, wide ? Qt::AlignVCenter : Qt::AlignCenter);
    // A button's own size hint knows nothing of the row inside it.
    bulk_row->invalidate();
    bulk_delete_->setFixedWidth(wide ? bulk_row->sizeHint().width() : lt::control_px);

    column_picker_->setVisible(wide);
    filter_trigger_->setVisible(wide);
    overflow_wrap_->setVisible(!wide);
    const char* filter_colour = inputs.filter_active ? lt::active : lt::control_icon;
    filter_icon_->set_icon("icons/filter.svg", QColor(filter_colour));
    pp::set_style(filter_trigger_,
                  outlined("library-filter", inputs.filter_active ? lt::active : lt::control_border,
                           lt::control_hover));
    // The dot shows the filter state only in the narrow look, where the filter trigger is hidden.
    // `raise` keeps it above the overflow button.
    dot_->setVisible(!wide && inputs.filter_active);
    dot_->raise();

    add_label_->setVisible(wide);
    auto* add_row = static_cast<QHBoxLayout*>(add_->layout());
    add_row->setContentsMargins(wide ? 12 : 0, 0, wide ? 12 : 0, 0);
    add_row->setAlignment(add_row->itemAt(0)->widget(), wide ? Qt::AlignVCenter : Qt::AlignCenter);
    add_row->invalidate();
    add_->setFixedWidth(wide ? add_row->sizeHint().width() : lt::control_px);

    // The inputs are kept so a focus change can render again without new inputs.
    shown_ = inputs;
    rendered_ = true;
    // The top bar keeps the room the controls need at least; the search box takes the rest.
    // The sizes just set reach the layouts only on the next turn, so the least width is added
    // up here: every control at its own width, the search box at its least.
    int least = 0;
    int shown = 0;
    for (QWidget* control :
         {static_cast<QWidget*>(bulk_delete_), static_cast<QWidget*>(column_picker_),
          static_cast<QWidget*>(filter_trigger_), overflow_wrap_,
          static_cast<QWidget*>(search_box_), static_cast<QWidget*>(add_)}) {
        // `isHidden` reflects the `setVisible` calls made just above, even before any layout pass
        // has run.
        if (control->isHidden()) {
            continue;
        }
        least += control == search_box_ ? lt::search_min_width_px : control->minimumWidth();
        ++shown;
    }
    least += lt::control_gap_px * std::max(0, shown - 1);
    setMinimumWidth(least);
    updateGeometry();
}

bool HeaderControls::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The watcher is armed only while the field has focus, so outside presses are watched only
        // then.
        watcher_->set_active(event->type() == QEvent::FocusIn);
        render(shown_);
    }
    // The base handler's result is returned, so focus events still reach the field.
    return QWidget::eventFilter(watched, event);
}

} // namespace screens::library
