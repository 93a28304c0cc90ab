#include "ui/screens/library/table_view.h"

#include "ui/screens/library/cite_control.h"

#include "ui/assets/assets.h"
#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/components/tag_row.h"
#include "ui/screens/library/menu_rows.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QWidgetAction>

#include <cmath>
#include <optional>
#include <unordered_map>

namespace screens::library {

namespace lt = theme::library;
using components::text_of;

namespace {

QFont sized(const QFont& base, int px, int weight = 400) {
    QFont font = base;
    font.setPixelSize(px);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Pens and brushes of the theme's colours, made once: a QPen or QBrush made from a colour on
// each paint allocates. The colours are literals, so their addresses name them.
const QPen& pen_of(const char* colour) {
    static std::unordered_map<const char*, QPen> pens;
    auto at = pens.find(colour);
    if (at == pens.end()) {
        at = pens.emplace(colour, QPen(QColor(colour), 1)).first;
    }
    return at->second;
}

const QBrush& brush_of(const char* colour) {
    static std::unordered_map<const char*, QBrush> brushes;
    auto at = brushes.find(colour);
    if (at == brushes.end()) {
        at = brushes.emplace(colour, QBrush(QColor(colour))).first;
    }
    return at->second;
}

// One line of text in `rect`, shortened with "…" to its width.
void draw_line(QPainter& painter, const QRect& rect, const QFont& font, const char* colour,
               const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    painter.setFont(font);
    painter.setPen(pen_of(colour));
    painter.drawText(rect, static_cast<int>(align),
                     components::ellipsize(font, text, static_cast<qreal>(rect.width())));
}

// One line of text already cut to `rect`'s width.
void draw_text(QPainter& painter, const QRect& rect, const QFont& font, const char* colour,
               const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    painter.setFont(font);
    painter.setPen(pen_of(colour));
    painter.drawText(rect, static_cast<int>(align), text);
}

// Colours of the row's controls.
constexpr const char* control_border = "#e4e4e7";
constexpr const char* control_hover = "#f4f4f5";
constexpr const char* icon_on = "#a1a1aa";
constexpr const char* icon_off = "#d4d4d8";
constexpr const char* accent = "#2563eb";
constexpr const char* accent_light = "#eff6ff";
constexpr const char* strong_text = "#3f3f46";
constexpr int title_px = 14;
constexpr int title_weight = 500;
constexpr int group_radius_px = 6;
// The narrowest the title gets while the action column keeps to the right edge.
constexpr int min_title_px = 120;

// An icon drawn once per path, colour, size and pixel ratio: painting a row renders no SVG.
// Paths and colours are the literals above and in row_cells, so their addresses name them.
struct IconKey {
    const char* icon;
    const char* colour;
    int px;
    qreal dpr;
    bool operator==(const IconKey&) const = default;
};
struct IconKeyHash {
    std::size_t operator()(const IconKey& key) const {
        const std::hash<const void*> pointer;
        return pointer(key.icon) * 31 ^ pointer(key.colour) * 17 ^
               static_cast<std::size_t>(key.px) ^ std::hash<qreal>{}(key.dpr);
    }
};

void draw_icon(QPainter& painter, const QRect& box, const char* icon, const char* colour, int px,
               qreal dpr) {
    static std::unordered_map<IconKey, QPixmap, IconKeyHash> drawn;
    const IconKey key{icon, colour, px, dpr};
    auto at_key = drawn.find(key);
    if (at_key == drawn.end()) {
        at_key = drawn.emplace(key, assets::pixmap(icon, QColor(colour), px, dpr)).first;
    }
    const QRect at(box.left() + (box.width() - px) / 2, box.top() + (box.height() - px) / 2, px,
                   px);
    painter.drawPixmap(at, at_key->second);
}

// A bordered group with rounded corners; its hovered part filled inside the border.
void draw_group(QPainter& painter, const QRect& group, const QRect& hovered) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outline = QRectF(group).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_of(lt::surface));
    painter.drawRoundedRect(outline, group_radius_px, group_radius_px);
    if (!hovered.isNull()) {
        painter.save();
        painter.setClipRect(hovered, Qt::IntersectClip);
        painter.setBrush(brush_of(control_hover));
        painter.drawRoundedRect(outline, group_radius_px, group_radius_px);
        painter.restore();
    }
    painter.setPen(pen_of(control_border));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, group_radius_px, group_radius_px);
    painter.restore();
}

void draw_divider(QPainter& painter, const QRect& right_of) {
    painter.fillRect(QRect(right_of.right() + 1, right_of.top(), 1, right_of.height()),
                     QColor(control_border));
}

// One chip as the tag rows draw it: a 1 px border with 4 px corners.
void draw_chip_box(QPainter& painter, const QRect& box, const char* background,
                   const char* border) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen_of(border));
    painter.setBrush(brush_of(background));
    painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), theme::chips::radius_px,
                            theme::chips::radius_px);
    painter.restore();
}

} // namespace

void paint_check(QPainter& painter, const QRect& cell, SelectAll state) {
    const int px = lt::check_px;
    const QRectF box(cell.center().x() - px / 2 + 0.5, cell.center().y() - px / 2 + 0.5, px - 1,
                     px - 1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (state == SelectAll::Empty) {
        painter.setPen(pen_of(lt::check_border));
        painter.setBrush(brush_of(lt::surface));
    } else {
        painter.setPen(pen_of(lt::check_on));
        painter.setBrush(brush_of(lt::check_on));
    }
    painter.drawRoundedRect(box, 4, 4);
    QPen mark{QColor(lt::check_mark)};
    mark.setWidthF(2);
    mark.setCapStyle(Qt::RoundCap);
    mark.setJoinStyle(Qt::RoundJoin);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    if (state == SelectAll::Checked) {
        QPainterPath tick;
        tick.moveTo(c + QPointF(-3.5, 0));
        tick.lineTo(c + QPointF(-1, 2.5));
        tick.lineTo(c + QPointF(3.5, -2.5));
        painter.drawPath(tick);
    } else if (state == SelectAll::Partial) {
        painter.drawLine(c + QPointF(-3.5, 0), c + QPointF(3.5, 0));
    }
    painter.restore();
}

// Model ---------------------------------------------------------------------------------------

TableModel::TableModel(TableState& state, QObject* parent)
    : QAbstractTableModel(parent), state_(state) {}

int TableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(state_.row_count());
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(state_.column_count());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    const auto& row = state_.row(static_cast<std::size_t>(index.row()));
    switch (state_.column(static_cast<std::size_t>(index.column())).col) {
    case Col::Title:
        return text_of(row.display_title());
    case Col::Kind:
        return text_of(state_.kind_label(static_cast<std::size_t>(index.row())));
    case Col::Folder:
        return text_of(row.folder_name.value_or(std::string()));
    case Col::Added:
        return text_of(row.added_label());
    default:
        return {};
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        static_cast<std::size_t>(section) >= state_.column_count()) {
        return {};
    }
    return text_of(state_.column(static_cast<std::size_t>(section)).label);
}

void TableModel::reset() {
    beginResetModel();
    endResetModel();
}

// Header --------------------------------------------------------------------------------------

HeaderView::HeaderView(TableState& state, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), state_(state) {
    setObjectName("header");
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setFixedHeight(lt::header_height_px);
    setMinimumSectionSize(0);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void HeaderView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(lt::surface));
    painter.end();
    QHeaderView::paintEvent(event);
    QPainter rule(viewport());
    rule.setPen(pen_of(lt::border));
    rule.drawLine(0, height() - 1, viewport()->width(), height() - 1);
}

void HeaderView::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
    if (logical_index < 0 || static_cast<std::size_t>(logical_index) >= state_.column_count()) {
        return;
    }
    const ColumnDef def = state_.column(static_cast<std::size_t>(logical_index));
    painter->save();
    painter->fillRect(rect, QColor(lt::surface));
    if (def.col == Col::Select) {
        paint_check(*painter, rect, state_.select_all());
    } else {
        draw_line(*painter, rect.adjusted(lt::cell_padding_px, 0, -lt::cell_padding_px, 0),
                  sized(font(), lt::heading_px, lt::heading_weight), lt::heading,
                  text_of(def.label));
    }
    painter->restore();
}

void HeaderView::mousePressEvent(QMouseEvent* event) {
    const int section = logicalIndexAt(event->position().toPoint());
    if (section >= 0 && static_cast<std::size_t>(section) < state_.column_count() &&
        state_.column(static_cast<std::size_t>(section)).col == Col::Select &&
        event->button() == Qt::LeftButton) {
        if (on_toggle_all) {
            on_toggle_all(state_.select_all() != SelectAll::Checked);
        }
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

// Cells ---------------------------------------------------------------------------------------

CellDelegate::CellDelegate(TableState& state, QObject* parent)
    : QStyledItemDelegate(parent), state_(state) {}

const CellDelegate::Fonts& CellDelegate::fonts(const QFont& base) const {
    if (!fonts_ || fonts_->base != base) {
        // Texts cut in another font would not fit this one.
        layouts_.clear();
        const QFont table_font = [&] {
            const auto* table = qobject_cast<const QWidget*>(parent());
            return table != nullptr ? table->font() : QApplication::font();
        }();
        fonts_ = Fonts{base,
                       sized(base, title_px, title_weight),
                       sized(base, lt::secondary_px),
                       sized(table_font, lt::secondary_px, 500),
                       sized(table_font, theme::chips::text_px),
                       {},
                       -1};
    }
    return *fonts_;
}

CellDelegate::RowLayout& CellDelegate::layout(int row) const {
    // Only the rows painted lately are kept: a long scroll starts over rather than growing.
    constexpr std::size_t kept_rows = 2048;
    const auto& source = state_.row(static_cast<std::size_t>(row));
    auto at = layouts_.find(row);
    if (at != layouts_.end() && at->second.source == &source) {
        return at->second;
    }
    if (at == layouts_.end() && layouts_.size() >= kept_rows) {
        layouts_.clear();
    }
    RowLayout& out = layouts_[row];
    out = RowLayout{};
    out.source = &source;
    return out;
}

QSize CellDelegate::sizeHint(const QStyleOptionViewItem& /*option*/,
                             const QModelIndex& index) const {
    const auto def = state_.column(static_cast<std::size_t>(index.column()));
    return {static_cast<int>(def.width), lt::row_height_px};
}

void CellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const auto r = static_cast<std::size_t>(index.row());
    if (r >= state_.row_count()) {
        return;
    }
    const QRect cell = option.rect;
    const bool row_hovered = (option.state & QStyle::State_MouseOver) != 0;
    painter->save();
    painter->fillRect(cell, QColor(state_.highlighted(r) ? lt::row_selected
                                   : row_hovered         ? lt::row_hover
                                                         : lt::surface));
    painter->setPen(pen_of(lt::row_rule));
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());

    const auto& row = state_.row(r);
    const Fonts& font = fonts(option.font);
    const QRect inner = cell.adjusted(lt::cell_padding_px, 0, -lt::cell_padding_px, 0);
    // Cuts a text to `rect` the first time the row is painted at that width.
    const auto line = [](Line& cached, const QRect& rect, const QFont& f, const auto& make) {
        if (cached.width != rect.width()) {
            cached.text = components::ellipsize(f, make(), static_cast<qreal>(rect.width()));
            cached.width = rect.width();
        }
        return cached.text;
    };
    switch (state_.column(static_cast<std::size_t>(index.column())).col) {
    case Col::Select:
        paint_check(*painter, cell,
                    state_.is_selected(row_key(row)) ? SelectAll::Checked : SelectAll::Empty);
        break;
    case Col::Title: {
        RowLayout& laid = layout(index.row());
        const auto boxes = cells::title_boxes(cell);
        const bool link =
            row.has_openable_workspace() && hovered(index.row()) == cells::Part::Title;
        draw_text(*painter, boxes.title, font.title, link ? accent : lt::title_text,
                  line(laid.title, boxes.title, font.title,
                       [&] { return text_of(row.display_title()); }));
        draw_text(*painter, boxes.authors, font.secondary, lt::secondary_text,
                  line(laid.authors, boxes.authors, font.secondary,
                       [&] { return cells::authors_text(row); }));
        break;
    }
    case Col::Kind:
        draw_text(*painter, inner, font.secondary, lt::secondary_text,
                  line(layout(index.row()).kind, inner, font.secondary,
                       [&] { return text_of(state_.kind_label(r)); }));
        break;
    case Col::Folder:
        draw_text(*painter, inner, font.secondary, lt::secondary_text,
                  line(layout(index.row()).folder, inner, font.secondary,
                       [&] { return row.folder_name ? text_of(*row.folder_name) : QString("-"); }));
        break;
    case Col::Added:
        draw_text(*painter, inner, font.secondary, lt::secondary_text,
                  line(layout(index.row()).added, inner, font.secondary,
                       [&] { return text_of(row.added_label()); }));
        break;
    case Col::Tags:
        paint_tags(*painter, cell, row, index.row());
        break;
    case Col::Action:
        paint_action(*painter, cell, row, index.row());
        break;
    }
    painter->restore();
}

cells::Part CellDelegate::hovered(int row) const {
    const auto* table = qobject_cast<const TableView*>(parent());
    return table != nullptr && table->hovered().row == row ? table->hovered().part
                                                           : cells::Part::None;
}

int CellDelegate::hovered_chip(int row) const {
    const auto* table = qobject_cast<const TableView*>(parent());
    return table != nullptr && table->hovered().row == row ? table->hovered().chip : -1;
}

void CellDelegate::paint_action(QPainter& painter, const QRect& cell,
                                const domain::PaperSummary& row, int index) const {
    using cells::Part;
    const auto boxes = cells::action_boxes(cell);
    const Part over = hovered(index);
    const qreal dpr = painter.device()->devicePixelRatioF();
    painter.save();
    painter.setClipRect(cell);
    const bool workspace = row.has_openable_workspace();
    QRect hover;
    if (over == Part::SegMetadata) {
        hover = boxes.segment[0];
    } else if (over == Part::SegBibliography) {
        hover = boxes.segment[1];
    } else if (over == Part::SegWorkspace && workspace) {
        hover = boxes.segment[2];
    }
    draw_group(painter, boxes.segments, hover);
    draw_divider(painter, boxes.segment[0]);
    draw_divider(painter, boxes.segment[1]);
    const auto face = cells::workspace_face(row);
    draw_icon(painter, boxes.segment[0], "icons/file-text.svg", icon_on, cells::icon_px, dpr);
    draw_icon(painter, boxes.segment[1], "icons/book-open.svg", icon_on, cells::icon_px, dpr);
    draw_icon(painter, boxes.segment[2], face.icon, workspace ? icon_on : icon_off, cells::icon_px,
              dpr);

    paint_cite(painter, boxes, row, index);

    draw_group(painter, boxes.kebab, over == Part::Kebab ? boxes.kebab : QRect());
    draw_icon(painter, boxes.kebab, "icons/ellipsis-vertical.svg", icon_on, cells::icon_px, dpr);
    painter.restore();
}

// The Cite group: the Cite control paints it, and learns where the row's chevron stands so that
// its popup opens under it; without one, a plain button face.
void CellDelegate::paint_cite(QPainter& painter, const cells::ActionBoxes& boxes,
                              const domain::PaperSummary& row, int index) const {
    using cells::Part;
    const Part over = hovered(index);
    if (const auto* view = qobject_cast<const TableView*>(parent()); view && view->cite()) {
        view->cite()->paint(painter, boxes.cite, row,
                            over == Part::CiteLabel     ? CitePart::Label
                            : over == Part::CiteChevron ? CitePart::Chevron
                                                        : CitePart::None);
        const QRect chevron = CiteControl::chevron_rect(boxes.cite);
        view->cite()->menu()->record_anchor(
            static_cast<std::size_t>(index),
            QRectF(
                QRect(view->viewport()->mapTo(view->window(), chevron.topLeft()), chevron.size())));
        return;
    }
    draw_group(painter, boxes.cite,
               over == Part::CiteLabel     ? boxes.cite_label
               : over == Part::CiteChevron ? boxes.cite_chevron
                                           : QRect());
    draw_divider(painter, boxes.cite_label);
    // The fonts were made by the paint of this cell.
    Fonts& font = *fonts_;
    if (font.cite_width != boxes.cite_label.width()) {
        font.cite_text = components::ellipsize(font.cite, QStringLiteral("Cite"),
                                               static_cast<qreal>(boxes.cite_label.width()));
        font.cite_width = boxes.cite_label.width();
    }
    draw_text(painter, boxes.cite_label, font.cite, strong_text, font.cite_text, Qt::AlignCenter);
    draw_icon(painter, boxes.cite_chevron, "icons/chevron-down.svg", icon_on, cells::small_icon_px,
              painter.device()->devicePixelRatioF());
}

void CellDelegate::paint_tags(QPainter& painter, const QRect& cell, const domain::PaperSummary& row,
                              int index) const {
    using cells::Part;
    const auto* table = qobject_cast<const TableView*>(parent());
    if (table == nullptr) {
        return;
    }
    RowLayout& laid = layout(index);
    const QRect origin(QPoint(0, 0), cell.size());
    if (laid.tags_cell_width != cell.width() || laid.tags_width != state_.tags_width()) {
        laid.tags = cells::tag_boxes(table, origin, row.tags, state_.tags_width());
        laid.tags_cell_width = cell.width();
        laid.tags_width = state_.tags_width();
    }
    const cells::TagBoxes& boxes = laid.tags;
    const QPoint to = cell.topLeft();
    const Part over = hovered(index);
    const int chip_over = hovered_chip(index);
    const qreal dpr = painter.device()->devicePixelRatioF();
    const auto active = [&](const std::string& tag) {
        return table->actions.tag_active && table->actions.tag_active(tag);
    };
    painter.save();
    painter.setClipRect(cell.adjusted(0, 0, -cells::tags_padding_px, 0));

    draw_chip_box(painter, boxes.add.translated(to),
                  over == Part::TagAdd ? control_hover : lt::surface, control_border);
    draw_icon(painter, boxes.add.translated(to), "icons/plus.svg",
              over == Part::TagAdd ? strong_text : icon_on, theme::chips::add_icon_px, dpr);

    painter.save();
    painter.setClipRect(boxes.chips_area.translated(to), Qt::IntersectClip);
    painter.setFont(fonts_->chip);
    for (std::size_t i = 0; i < boxes.chips.size(); ++i) {
        const auto& laid_chip = boxes.chips[i];
        const QRect box = laid_chip.box.translated(to);
        const QRect label = laid_chip.label.translated(to);
        const QRect remove = laid_chip.remove.translated(to);
        const bool on = active(row.tags[i]);
        const bool this_chip = chip_over == static_cast<int>(i);
        draw_chip_box(painter, box, on ? accent_light : theme::chips::background,
                      on ? accent : theme::chips::border);
        const bool label_over = this_chip && over == Part::TagLabel;
        painter.setPen(pen_of(on || label_over ? accent : strong_text));
        painter.drawText(label.adjusted(1 + theme::chips::padding_px, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, laid_chip.text);
        painter.fillRect(QRect(remove.left(), remove.top() + 1, 1, remove.height() - 2),
                         QColor(on ? accent : theme::chips::border));
        const bool x_over = this_chip && over == Part::TagRemove;
        draw_icon(painter, remove.adjusted(1, 0, -1, 0), "icons/x.svg",
                  x_over ? strong_text : icon_on, theme::chips::icon_px, dpr);
    }
    painter.restore();
    if (!boxes.plus.isNull()) {
        const auto shown =
            static_cast<std::ptrdiff_t>(std::min(boxes.chips.size(), row.tags.size()));
        const bool lit = std::any_of(row.tags.begin() + shown, row.tags.end(), active);
        const auto look =
            lit ? components::tag_row::highlighted_plus_look() : components::tag_row::plus_look();
        draw_chip_box(painter, boxes.plus.translated(to),
                      over == Part::TagPlus ? look.hover_background : look.background, look.border);
        painter.setPen(pen_of(look.text));
        painter.drawText(boxes.plus.translated(to), Qt::AlignCenter | Qt::TextSingleLine,
                         boxes.plus_text);
    }
    painter.restore();
}

// View ----------------------------------------------------------------------------------------

TableView::TableView(TableState& state, QWidget* parent)
    : QTableView(parent), state_(state), model_(new TableModel(state, this)),
      delegate_(new CellDelegate(state, this)), header_(new HeaderView(state, this)) {
    setObjectName("library-table");
    setHorizontalHeader(header_);
    setModel(model_);
    setItemDelegate(delegate_);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { delegate_->forget_layouts(); });
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setDefaultSectionSize(lt::row_height_px);
    setShowGrid(false);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, QColor(lt::surface));
    viewport()->setPalette(palette);
    header_->on_toggle_all = [this](bool on) {
        state_.toggle_all(on);
        repaint_rows();
        if (on_selection_changed) {
            on_selection_changed();
        }
    };
    apply_widths();
}

void TableView::reset_all() {
    delegate_->forget_layouts();
    model_->reset();
    apply_widths();
}

void TableView::repaint_rows() {
    delegate_->forget_layouts();
    viewport()->update();
    header_->viewport()->update();
}

void TableView::apply_widths() {
    int total = 0;
    std::optional<int> title;
    for (std::size_t i = 0; i < state_.column_count(); ++i) {
        const int w = static_cast<int>(std::lround(state_.column(i).width));
        header_->resizeSection(static_cast<int>(i), w);
        total += w;
        if (state_.column(i).col == Col::Title) {
            title = static_cast<int>(i);
        }
    }
    // In the narrow layout the action column stands at the right edge: the title takes up
    // what the viewport has over or under the columns (a vertical scroll bar, hidden Tags).
    const auto& cols = state_.columns();
    if (state_.compact() && title && !cols.empty() && cols.back() == Col::Action &&
        viewport()->width() > 0) {
        const int slack = viewport()->width() - total;
        const int now = header_->sectionSize(*title);
        header_->resizeSection(*title, std::max(min_title_px, now + slack));
    }
}

void TableView::paintEvent(QPaintEvent* event) {
    if (state_.row_count() > 0) {
        QTableView::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(lt::surface));
    draw_line(painter, viewport()->rect(), sized(font(), lt::empty_px), lt::empty_text,
              text_of(state_.empty_text()), Qt::AlignCenter);
}

void TableView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() &&
        static_cast<std::size_t>(index.row()) < state_.row_count() &&
        state_.column(static_cast<std::size_t>(index.column())).col == Col::Select) {
        const RowKey key = row_key(state_.row(static_cast<std::size_t>(index.row())));
        const bool on = !state_.is_selected(key);
        state_.toggle_row(key, on);
        repaint_rows();
        if (on_selection_changed) {
            on_selection_changed();
        }
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const cells::Hit hit = hit_at(event->position().toPoint());
        if (hit.part != cells::Part::None) {
            event->accept();
            activate(hit);
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

cells::Hit TableView::hit_at(const QPoint& at) const {
    using cells::Part;
    const QModelIndex index = indexAt(at);
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= state_.row_count() ||
        static_cast<std::size_t>(index.column()) >= state_.column_count()) {
        return {};
    }
    const int r = index.row();
    const auto& row = state_.row(static_cast<std::size_t>(r));
    const QRect cell = visualRect(index);
    const auto hit = [&](Part part, const QRect& box, int chip = -1) {
        return cells::Hit{.part = part, .row = r, .chip = chip, .box = box};
    };
    switch (state_.column(static_cast<std::size_t>(index.column())).col) {
    case Col::Title: {
        if (!row.has_openable_workspace()) {
            return {};
        }
        const QRect line = cells::title_boxes(cell).title;
        const QFontMetrics metrics(sized(font(), title_px, title_weight));
        const int w =
            std::min(line.width(), metrics.horizontalAdvance(text_of(row.display_title())));
        const QRect text(line.left(), line.top(), w, line.height());
        return text.contains(at) ? hit(Part::Title, text) : cells::Hit{};
    }
    case Col::Action: {
        const auto boxes = cells::action_boxes(cell);
        if (boxes.segment[0].contains(at)) {
            return hit(Part::SegMetadata, boxes.segment[0]);
        }
        if (boxes.segment[1].contains(at)) {
            return hit(Part::SegBibliography, boxes.segment[1]);
        }
        if (boxes.segment[2].contains(at)) {
            // A workspace segment that cannot open has no hover and no click.
            return row.has_openable_workspace() ? hit(Part::SegWorkspace, boxes.segment[2])
                                                : cells::Hit{};
        }
        if (boxes.cite_label.contains(at)) {
            return hit(Part::CiteLabel, boxes.cite_label);
        }
        if (boxes.cite_chevron.contains(at)) {
            return hit(Part::CiteChevron, boxes.cite_chevron);
        }
        if (boxes.kebab.contains(at)) {
            return hit(Part::Kebab, boxes.kebab);
        }
        return {};
    }
    case Col::Tags: {
        const auto boxes = cells::tag_boxes(this, cell, row.tags, state_.tags_width());
        // What the cell cuts off at its right edge cannot be clicked.
        if (at.x() > cell.right() - cells::tags_padding_px) {
            return {};
        }
        if (boxes.add.contains(at)) {
            return hit(Part::TagAdd, boxes.add);
        }
        for (std::size_t i = 0; i < boxes.chips.size() && boxes.chips_area.contains(at); ++i) {
            const auto& chip = boxes.chips[i];
            if (chip.label.contains(at)) {
                return hit(Part::TagLabel, chip.label, static_cast<int>(i));
            }
            if (chip.remove.contains(at)) {
                return hit(Part::TagRemove, chip.remove, static_cast<int>(i));
            }
        }
        if (!boxes.plus.isNull() && boxes.plus.contains(at)) {
            return hit(Part::TagPlus, boxes.plus);
        }
        return {};
    }
    default:
        return {};
    }
}

QString TableView::tooltip(const cells::Hit& hit) const {
    using cells::Part;
    switch (hit.part) {
    case Part::SegMetadata:
        return "Metadata";
    case Part::SegBibliography:
        return "Annotated bibliography";
    case Part::SegWorkspace:
        return cells::workspace_face(state_.row(static_cast<std::size_t>(hit.row))).label;
    case Part::Kebab:
        return "More";
    default:
        return {};
    }
}

void TableView::activate(const cells::Hit& hit) {
    using cells::Part;
    if (hit.part == Part::None || hit.row < 0 ||
        static_cast<std::size_t>(hit.row) >= state_.row_count()) {
        return;
    }
    // A copy: what runs may reload the rows under it.
    const domain::PaperSummary row = state_.row(static_cast<std::size_t>(hit.row));
    const auto tag_at = [&row](int chip) -> std::optional<std::string> {
        if (chip < 0 || static_cast<std::size_t>(chip) >= row.tags.size()) {
            return std::nullopt;
        }
        return row.tags[static_cast<std::size_t>(chip)];
    };
    switch (hit.part) {
    case Part::Title:
        if (row.has_openable_workspace() && actions.open) {
            actions.open(row);
        }
        break;
    case Part::SegMetadata:
    case Part::SegBibliography:
        if (actions.open_sheet) {
            actions.open_sheet(row, hit.part == Part::SegBibliography);
        }
        break;
    case Part::SegWorkspace: {
        if (!row.has_openable_workspace()) {
            break;
        }
        if (!cells::offers_workspace_menu(row)) {
            if (actions.open) {
                actions.open(row);
            }
            break;
        }
        auto* menu = new QMenu(this);
        menu->setObjectName("workspace-menu");
        const auto open_as = [this, row](navigation::WorkspaceTarget target) {
            if (actions.open_as) {
                actions.open_as(row, target);
            }
        };
        auto* website =
            menu_row_with_icon(menu, "Open website", "icons/globe.svg", "workspace-menu-website");
        connect(website, &QAction::triggered, this,
                [open_as] { open_as(navigation::WorkspaceTarget::Website); });
        menu->addAction(website);
        auto* image =
            menu_row_with_icon(menu, "View saved image", "icons/image.svg", "workspace-menu-image");
        connect(image, &QAction::triggered, this,
                [open_as] { open_as(navigation::WorkspaceTarget::Image); });
        menu->addAction(image);
        popup_menu(menu, hit.box);
        break;
    }
    case Part::CiteLabel:
    case Part::CiteChevron:
        if (cite_ != nullptr) {
            // The chevron's box with the divider on its left, as the control paints it.
            const QRect box =
                hit.part == Part::CiteChevron ? hit.box.adjusted(-1, 0, 0, 0) : hit.box;
            cite_->click(hit.part == Part::CiteLabel ? CitePart::Label : CitePart::Chevron,
                         static_cast<std::size_t>(hit.row), row, state_.compact(),
                         QRectF(QRect(viewport()->mapTo(window(), box.topLeft()), box.size())));
        }
        break;
    case Part::Kebab: {
        // Only a membership can be taken away: a row without a folder has nothing to offer.
        if (!row.folder_id) {
            break;
        }
        auto* menu = new QMenu(this);
        menu->setObjectName("row-menu");
        auto* remove = menu_row_with_icon(menu, "Delete", "icons/trash-2.svg", "row-menu-delete");
        connect(remove, &QAction::triggered, this, [this, row] {
            if (actions.remove) {
                actions.remove(row);
            }
        });
        menu->addAction(remove);
        popup_menu(menu, hit.box);
        break;
    }
    case Part::TagAdd:
        if (actions.add_tags) {
            actions.add_tags(row);
        }
        break;
    case Part::TagLabel:
        if (const auto tag = tag_at(hit.chip); tag && actions.toggle_tag) {
            actions.toggle_tag(*tag);
        }
        break;
    case Part::TagRemove:
        if (const auto tag = tag_at(hit.chip); tag && actions.remove_tag) {
            actions.remove_tag(row, *tag);
        }
        break;
    case Part::TagPlus:
        if (actions.show_tags) {
            const auto boxes = cells::tag_boxes(this, visualRect(model_->index(hit.row, 0)),
                                                row.tags, state_.tags_width());
            actions.show_tags(row, cells::hidden_tags(row.tags, boxes.chips.size()));
        }
        break;
    case Part::None:
        break;
    }
}

void TableView::popup_menu(QMenu* menu, const QRect& anchor) {
    if (menu_) {
        menu_->close();
    }
    menu_ = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Its top-right corner at the control's.
    const QPoint corner = viewport()->mapToGlobal(anchor.topRight() + QPoint(1, 0));
    menu->popup(corner - QPoint(menu->sizeHint().width(), 0));
}

void TableView::set_hovered(const cells::Hit& hit) {
    if (hit == hovered_) {
        return;
    }
    const auto repaint_row = [this](int row) {
        if (row >= 0 && row < model_->rowCount()) {
            viewport()->update(
                QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
        }
    };
    repaint_row(hovered_.row);
    hovered_ = hit;
    repaint_row(hovered_.row);
    if (hit.part == cells::Part::None) {
        viewport()->unsetCursor();
    } else {
        viewport()->setCursor(Qt::PointingHandCursor);
    }
}

void TableView::mouseMoveEvent(QMouseEvent* event) {
    set_hovered(hit_at(event->position().toPoint()));
    QTableView::mouseMoveEvent(event);
}

void TableView::leaveEvent(QEvent* event) {
    set_hovered({});
    QTableView::leaveEvent(event);
}

bool TableView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const cells::Hit hit = hit_at(help->pos());
        const QString text = tooltip(hit);
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), text, viewport(), hit.box);
        }
        return true;
    }
    const bool handled = QTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize) {
        // A scroll bar came or went: the action column keeps to the edge.
        apply_widths();
    }
    return handled;
}

} // namespace screens::library
