/*
 * Builds the Sync tab's widgets: a search box whose border follows its focus, over a scroll area
 * of folder and resource rows. Each `sync` reads the tree from the library, prunes it by the query
 * and builds the rows again. Clicks on a chip, checkbox or row never edit widgets; they change
 * `state_.import` through the helpers in import.h and call `changed`, which calls the state's
 * `repaint` callback. A click therefore shows only once the rows are built again. When a rebuild
 * is set off from one of the rows, deleting the old rows waits until that event returns.
 */
#include "ui/components/add_resource_dialog/import_view.h"

#include "state/library/queries.h"
#include "ui/assets/assets.h"
#include "ui/components/add_resource_dialog/import.h"
#include "ui/components/add_resource_dialog/state.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <variant>

namespace components::add_resource_dialog {

namespace {

namespace ar = theme::add_resource;

// Both folder and resource rows use this height; `guide_width` is the indent column in front of
// each resource row.
constexpr int row_height = 32;
constexpr int guide_width = 20;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The fixed size stops layouts from stretching the icon, and the pixmap is drawn at exactly `px`.
QLabel* icon_label(const char* path, const char* colour, int px, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(assets::icon(path, QColor(colour), px).pixmap(px, px));
    label->setFixedSize(px, px);
    return label;
}

// The part of a row that reacts to a click (the whole width left of its controls).
class ClickArea : public QWidget {
public:
    explicit ClickArea(QWidget* parent) : QWidget(parent) {}
    std::function<void()> on_click;

protected:
    // Fires only for a left-button release that is still inside the area, so a press dragged off
    // the row does nothing. When `on_click` is empty the click is ignored, which is how folders
    // without resources stay inert.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            on_click) {
            on_click();
        }
    }
};

// A row of the tree: its hover and selected backgrounds, and the guide line of a resource
// row under a folder that is not the last.
class Row : public QWidget {
public:
    Row(bool selected, bool guide, QWidget* parent)
        : QWidget(parent), selected_(selected), guide_(guide) {
        setFixedHeight(row_height);
        // Without WA_Hover Qt sends no HoverEnter/HoverLeave, and `event` below would never
        // repaint the hover background.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool hovered = underMouse();
        // The selected colour wins over the hover colour when both apply.
        if (selected_ || hovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(selected_ ? theme::chrome_selected : ar::row_hover));
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        if (guide_) {
            painter.setPen(QPen(QColor(theme::chrome_border), 1));
            // The line sits at x=0.5 so that a 1px pen covers exactly one pixel column instead of
            // blurring over two.
            painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
        }
    }
    bool event(QEvent* event) override {
        // `paintEvent` reads `underMouse()`, so the row must repaint whenever the pointer enters
        // or leaves it.
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
            update();
        }
        return QWidget::event(event);
    }

private:
    bool selected_;
    bool guide_;
};

QString chip_style(bool on) {
    // When on (the folder is synced), the border and text take the primary colour over the
    // selected background; when off, the chip gets the neutral border, the hover background and
    // body text.
    return QString("QPushButton { font-size: 10px; padding: 0px 4px; border-radius: 4px;"
                   " border: 1px solid %1; background: %2; color: %3; }")
        .arg(on ? theme::primary : theme::chrome_border,
             on ? theme::chrome_selected : theme::chrome_hover,
             on ? theme::primary : theme::body_text);
}

} // namespace

ImportView::ImportView(AddResourceState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName("import-view");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    search_box_ = new QWidget(this);
    search_box_->setObjectName("import-search-box");
    search_box_->setAttribute(Qt::WA_StyledBackground);
    search_box_->setFixedHeight(32);
    auto* box = new QHBoxLayout(search_box_);
    box->setContentsMargins(10, 0, 8, 0);
    box->setSpacing(6);
    box->addWidget(icon_label("icons/search.svg", theme::chrome_faint, 14, search_box_));
    search_ = new QLineEdit(search_box_);
    search_->setObjectName("import-search");
    search_->setPlaceholderText("Search resources");
    search_->setFixedHeight(24);
    search_->setFrame(false);
    search_->setStyleSheet("QLineEdit { border: none; background: transparent; font-size: 13px; }");
    // The filter lets `eventFilter` recolour the outer box's border as the line edit gains or
    // loses focus.
    search_->installEventFilter(this);
    box->addWidget(search_, 1);
    column->addWidget(search_box_);
    style_search_box();
    // `textEdited` fires only on user edits, not on the `setText` that `sync` does, so putting the
    // search back does not loop. Edits made while there is no import state are dropped.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_.import) {
            state_.import->search = text.toStdString();
            changed();
        }
    });

    tree_ = new QScrollArea(this);
    tree_->setObjectName("import-tree");
    tree_->setFrameShape(QFrame::NoFrame);
    // With widget resizing on and horizontal scrolling off, rows take the viewport's width and
    // long names are cut instead of scrolled.
    tree_->setWidgetResizable(true);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->viewport()->setAutoFillBackground(false);
    tree_->setMinimumHeight(0);
    column->addWidget(tree_, 1);
}

bool ImportView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        style_search_box();
    }
    // The event is passed on and never consumed, so the line edit still handles its focus
    // normally.
    return QWidget::eventFilter(watched, event);
}

void ImportView::style_search_box() {
    search_box_->setStyleSheet(
        QString("#import-search-box { border: 1px solid %1; border-radius: 6px; }")
            .arg(search_->hasFocus() ? theme::primary : theme::chrome_border));
}

void ImportView::changed() {
    // `repaint` may be unset, and calling an empty std::function would throw.
    if (state_.repaint) {
        state_.repaint();
    }
}

void ImportView::sync() {
    if (!state_.import) {
        return;
    }
    const ImportState& import = *state_.import;
    // The text is set only when it differs, so the line edit being typed into is not reset on
    // every rebuild.
    if (search_->text().toStdString() != import.search) {
        search_->setText(q(import.search));
    }
    const std::string query = import_query(import.search);
    std::vector<domain::ImportNode> nodes;
    for (domain::ImportNode& node : state::library::queries::list_import_tree(state_.folder_id)) {
        // An empty query shows the whole tree, and any other query keeps only the top-level nodes
        // that `prune_import_tree` returns.
        if (query.empty()) {
            nodes.push_back(std::move(node));
        } else if (auto kept = prune_import_tree(query, node)) {
            nodes.push_back(std::move(*kept));
        }
    }

    // Rows are made anew each time: the tree is small and read fresh.
    const int scrolled = tree_->verticalScrollBar() ? tree_->verticalScrollBar()->value() : 0;
    rows_ = new QWidget;
    rows_->setAutoFillBackground(false);
    rows_column_ = new QVBoxLayout(rows_);
    rows_column_->setContentsMargins(0, 0, 0, 0);
    rows_column_->setSpacing(0);

    // The folders are counted first so that the loop can tell which folder is last; resources
    // under the last folder get no guide line. Top-level resource nodes are skipped below.
    const auto folders = std::count_if(nodes.begin(), nodes.end(), [](const domain::ImportNode& n) {
        return std::holds_alternative<domain::ImportNode::Folder>(n.node);
    });
    long folder_number = 0;
    for (const domain::ImportNode& node : nodes) {
        const auto* folder = std::get_if<domain::ImportNode::Folder>(&node.node);
        if (folder == nullptr) {
            continue;
        }
        ++folder_number;
        const bool last = folder_number == folders;
        const auto selection = folder_child_selection(*folder, import);
        const bool has_children = !selection.empty();
        // During a search every folder is open, whatever `expanded` says.
        const bool open = !query.empty() || import.expanded.contains(folder->id);

        auto* row = new Row(false, false, rows_);
        row->setObjectName(q("import-folder-" + folder->id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 6, 0);
        line->setSpacing(8);
        auto* toggle = new ClickArea(row);
        toggle->setObjectName(q("import-folder-toggle-" + folder->id));
        auto* toggle_line = new QHBoxLayout(toggle);
        toggle_line->setContentsMargins(0, 0, 0, 0);
        toggle_line->setSpacing(6);
        // The chevron points down only when the folder is open and has resources, and it is greyed
        // out when the folder has none.
        toggle_line->addWidget(
            icon_label(open && has_children ? "icons/chevron-down.svg" : "icons/chevron-right.svg",
                       has_children ? theme::chrome_secondary : ar::disabled_icon, 14, toggle));
        toggle_line->addWidget(icon_label("icons/folder.svg", theme::chrome_secondary, 16, toggle));
        toggle_line->addWidget(new TextLine(q(folder->name),
                                            {.px = 13, .colour = theme::chrome_text, .weight = 500},
                                            toggle),
                               1);
        line->addWidget(toggle, 1);
        if (has_children) {
            toggle->setCursor(Qt::PointingHandCursor);
            // Only folders with resources get a handler, so the click area of an empty folder does
            // nothing.
            toggle->on_click = [this, id = folder->id] {
                toggle_expanded(*state_.import, id);
                changed();
            };
        }
        auto* chip = new QPushButton("Sync", row);
        chip->setObjectName(q("import-sync-chip-" + folder->id));
        chip->setFixedHeight(16);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(chip_style(import.synced.contains(folder->id)));
        connect(chip, &QPushButton::clicked, this, [this, id = folder->id] {
            toggle_synced(*state_.import, id);
            changed();
        });
        line->addWidget(chip);
        auto* check = new QCheckBox(row);
        check->setObjectName(q("import-folder-check-" + folder->id));
        // Tristate lets Partial show; the click handler ignores whatever state Qt cycles the box
        // to and applies `toggle_folder_check` instead.
        check->setTristate(true);
        const CheckState state = folder_check_state(selection);
        check->setCheckState(state == CheckState::Checked   ? Qt::Checked
                             : state == CheckState::Partial ? Qt::PartiallyChecked
                                                            : Qt::Unchecked);
        check->setEnabled(has_children);
        // The folder is captured by value because `nodes` dies when `sync` returns. Under a search
        // it is the pruned folder, so the checkbox acts only on matching resources.
        connect(check, &QCheckBox::clicked, this, [this, copy = *folder] {
            toggle_folder_check(*state_.import, copy);
            changed();
        });
        line->addWidget(check);
        rows_column_->addWidget(row);

        if (!open) {
            continue;
        }
        size_t child = 0;
        for (const domain::ImportNode& node_child : folder->children) {
            const auto* resource = std::get_if<domain::ImportNode::Resource>(&node_child.node);
            if (resource == nullptr) {
                continue;
            }
            // `selection` lists resource children in the same order as this loop skips
            // non-resources, so `child` keeps the two aligned.
            const bool chosen = selection[child++].second;
            auto* item = new QWidget(rows_);
            item->setFixedHeight(row_height);
            auto* item_line = new QHBoxLayout(item);
            item_line->setContentsMargins(0, 0, 0, 0);
            item_line->setSpacing(0);
            // The guide cell has hover turned off and only draws the vertical line that links
            // resources to a following folder.
            auto* guide = new Row(false, !last, item);
            guide->setFixedWidth(guide_width);
            guide->setAttribute(Qt::WA_Hover, false);
            item_line->addWidget(guide);
            auto* resource_row = new Row(chosen, false, item);
            resource_row->setObjectName(q("import-resource-" + resource->id));
            auto* r_line = new QHBoxLayout(resource_row);
            r_line->setContentsMargins(0, 0, 6, 0);
            r_line->setSpacing(6);
            auto* r_toggle = new ClickArea(resource_row);
            r_toggle->setObjectName(q("import-resource-toggle-" + resource->id));
            r_toggle->setCursor(Qt::PointingHandCursor);
            auto* r_toggle_line = new QHBoxLayout(r_toggle);
            r_toggle_line->setContentsMargins(0, 0, 0, 0);
            r_toggle_line->setSpacing(6);
            // The 14px space stands where a folder row has its chevron, so resource icons line up
            // under the folder icon.
            r_toggle_line->addSpacing(14);
            r_toggle_line->addWidget(
                icon_label(resource->icon.c_str(), theme::chrome_faint, 16, r_toggle));
            const bool titled = resource->title.has_value();
            // The label falls back from the title to the file name and then to "Untitled", and
            // untitled rows use the secondary colour.
            const QString label = titled                         ? q(*resource->title)
                                  : !resource->file_name.empty() ? q(resource->file_name)
                                                                 : QString("Untitled");
            r_toggle_line->addWidget(
                new TextLine(
                    label,
                    {.px = 13, .colour = titled ? theme::body_text : theme::chrome_secondary},
                    r_toggle),
                1);
            // A row click sets the opposite of `chosen` as it was when the rows were built, while
            // the checkbox below passes its own new checked value.
            r_toggle->on_click = [this, id = resource->id, chosen] {
                set_resource_chosen(*state_.import, id, !chosen);
                changed();
            };
            r_line->addWidget(r_toggle, 1);
            auto* r_check = new QCheckBox(resource_row);
            r_check->setObjectName(q("import-resource-check-" + resource->id));
            r_check->setChecked(chosen);
            connect(r_check, &QCheckBox::clicked, this, [this, id = resource->id](bool checked) {
                set_resource_chosen(*state_.import, id, checked);
                changed();
            });
            r_line->addWidget(r_check);
            item_line->addWidget(resource_row, 1);
            rows_column_->addWidget(item);
        }
    }
    // The stretch keeps a short list at the top of the scroll area.
    rows_column_->addStretch(1);
    // The old rows go once the event that may be running on one of them has returned.
    if (QWidget* old = tree_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    tree_->setWidget(rows_);
    tree_->verticalScrollBar()->setValue(scrolled);
}

} // namespace components::add_resource_dialog
