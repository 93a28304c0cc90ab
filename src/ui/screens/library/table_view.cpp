/*
 * Draws and drives the library table on top of Qt's item view, with one TableState shared by
 * reference by the model, the header, the row painter and the view. TableModel reports only counts
 * and plain texts. paintEvent hands the damaged area to RowPainter, which paints rows directly and
 * caches shaped text per painted row or, once the table is still, for many rows in idle prelay
 * batches. Pointer positions go through hit_at, which rebuilds the painter's cell boxes, to drive
 * hover, tooltips and activate. After state changes, a model reset or repaint_rows drops cached
 * layouts, and apply_widths resizes the sections.
 */
#include "ui/screens/library/table_view.h"

#include "ui/screens/library/cite_control.h"

#include "diagnostics/tasks.h"

#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/components/tag_row.h"
#include "ui/screens/library/menu_rows.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

namespace screens::library {

namespace lt = theme::library;
using components::text_of;

namespace {

// Returns a copy of the base font at a given pixel size and weight. The int weight is cast to
// QFont::Weight, whose values use the same 100 to 900 scale, so 400 is normal and 500 medium.
QFont sized(const QFont& base, int px, int weight = 400) {
    QFont font = base;
    font.setPixelSize(px);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// One line of text in `rect`, shortened with "…" to its width; for the header and the empty
// table, which are not painted per row.
void draw_line(QPainter& painter, const QRect& rect, const QFont& font, const char* colour,
               const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    // The font and pen stay set on the painter afterwards, so callers that share a painter, such
    // as paintSection, save and restore around the call.
    painter.setFont(font);
    painter.setPen(pen_of(colour));
    painter.drawText(rect, static_cast<int>(align),
                     components::ellipsize(font, text, static_cast<qreal>(rect.width())));
}

// Colours of the row's controls.
constexpr const char* control_border = "#e4e4e7";
constexpr const char* control_hover = "#f4f4f5";
constexpr const char* icon_on = "#a1a1aa";
constexpr const char* icon_off = "#d4d4d8";
constexpr const char* accent = "#2563eb";
constexpr const char* accent_light = "#eff6ff";
constexpr const char* strong_text = "#3f3f46";
// hit_at builds the title font from these same two values to measure the clickable title, so the
// link area matches the painted text.
constexpr int title_px = 14;
constexpr int title_weight = 500;
constexpr int group_radius_px = 6;
// The narrowest the title gets while the action column keeps to the right edge.
constexpr int min_title_px = 120;

// Clips to `rect` (in place of any clip before) for what would spill out of it. Rows that fit
// never clip: each clip costs the painter a new clip record.
void clip_to(QPainter& painter, const QRect& rect) {
    // setClipRect's default operation replaces the clip rather than intersecting with it. A nested
    // clip is therefore passed in as the intersection, as paint_tags does with chips_room &
    // text_box.
    painter.setClipRect(rect);
}
void unclip(QPainter& painter) {
    // Turns clipping off entirely, including any clip a caller had set. That is why paint_action
    // sets its cell clip again after each group that may have filled a hover.
    painter.setClipping(false);
}

// A bordered group with rounded corners; its hovered part filled inside the border.
void draw_group(QPainter& painter, const QRect& group, const QRect& hovered) {
    // Painted in three passes: the surface fill, the hover fill clipped to the hovered part, then
    // the border on top. The hover colour never covers the border, and it follows the rounded
    // corners only where the part meets the group's edge. The half-pixel inset puts the 1 px
    // antialiased pen on pixel centres.
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outline = QRectF(group).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_of(lt::surface));
    painter.drawRoundedRect(outline, group_radius_px, group_radius_px);
    if (!hovered.isNull()) {
        // One part of one row is under the pointer: its clip is not paid per row.
        clip_to(painter, hovered);
        painter.setBrush(brush_of(control_hover));
        painter.drawRoundedRect(outline, group_radius_px, group_radius_px);
        unclip(painter);
    }
    painter.setPen(pen_of(control_border));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, group_radius_px, group_radius_px);
    // Antialiasing goes back off, because fills, rules and dividers elsewhere in the row are
    // painted with it off, as paint sets before the rows.
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void draw_divider(QPainter& painter, const QRect& right_of) {
    static const QColor colour(control_border);
    // QRect::right() is left + width - 1, so right() + 1 is the first column past the rect. The
    // divider sits just outside the segment, on the pixel where the next segment begins.
    painter.fillRect(QRect(right_of.right() + 1, right_of.top(), 1, right_of.height()), colour);
}

// One chip as the tag rows draw it: a 1 px border with 4 px corners.
void draw_chip_box(QPainter& painter, const QRect& box, const char* background,
                   const char* border) {
    // Uses the same half-pixel inset as draw_group. The fill and border colours come from the
    // caller, which picks the active or inactive look.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen_of(border));
    painter.setBrush(brush_of(background));
    painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), theme::chips::radius_px,
                            theme::chips::radius_px);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// Draws a shaped line in `rect` in `colour`, clipped to `clip` when it spills out of its cell.
void draw_shaped(QPainter& painter, const QRect& rect, const char* colour, const LineRef& text,
                 bool fits, Qt::Alignment align = Qt::AlignLeft) {
    // The caller has already run the text's fit test; only when it fails does the line pay for a
    // clip, set and cleared around this one draw.
    painter.setPen(pen_of(colour));
    if (fits) {
        text.draw(painter, rect, align);
        return;
    }
    clip_to(painter, rect);
    text.draw(painter, rect, align);
    unclip(painter);
}

} // namespace

// Draws the checkbox for both the header and each row. Empty is an outlined box on the surface;
// Partial and Checked are a filled box with a dash or a tick. The box is px - 1 square, starting
// half a pixel in, so its antialiased outline stays within px. px / 2 is integer division, which
// keeps odd sizes on the pixel grid.
void paint_check(QPainter& painter, const QRect& cell, SelectAll state) {
    const int px = lt::check_px;
    const QRectF box(cell.center().x() - px / 2 + 0.5, cell.center().y() - px / 2 + 0.5, px - 1,
                     px - 1);
    painter.setRenderHint(QPainter::Antialiasing);
    if (state == SelectAll::Empty) {
        painter.setPen(pen_of(lt::check_border));
        painter.setBrush(brush_of(lt::surface));
    } else {
        painter.setPen(pen_of(lt::check_on));
        painter.setBrush(brush_of(lt::check_on));
    }
    painter.drawRoundedRect(box, 4, 4);
    if (state != SelectAll::Empty) {
        // The pen and the path are built on first use and reused for every later box, since a
        // paint draws one check per visible row.
        static const QPen mark = [] {
            QPen pen{QColor(lt::check_mark)};
            pen.setWidthF(2);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            return pen;
        }();
        // Made once about the origin and moved to the box, which lies on whole pixels.
        static const QPainterPath tick = [] {
            QPainterPath path;
            path.moveTo(-3.5, 0);
            path.lineTo(-1, 2.5);
            path.lineTo(3.5, -2.5);
            return path;
        }();
        painter.setPen(mark);
        painter.setBrush(Qt::NoBrush);
        const QPointF c = box.center();
        if (state == SelectAll::Checked) {
            // Translating to the centre and back restores the transform without saving and
            // restoring the whole painter state.
            painter.translate(c);
            painter.drawPath(tick);
            painter.translate(-c);
        } else {
            painter.drawLine(c + QPointF(-3.5, 0), c + QPointF(3.5, 0));
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// Model ---------------------------------------------------------------------------------------

TableModel::TableModel(TableState& state, QObject* parent)
    : QAbstractTableModel(parent), state_(state) {}

int TableModel::rowCount(const QModelIndex& parent) const {
    // A flat table, so any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(state_.row_count());
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(state_.column_count());
}

// Only Title, Kind, Folder and Added have text here; Select, Action and Tags return nothing. While
// there are rows, paintEvent draws them through RowPainter, not through the item view, so the item
// view never paints these texts.
QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    const auto& row = state_.row(static_cast<std::size_t>(index.row()));
    switch (state_.column(static_cast<std::size_t>(index.column())).col) {
    case Col::Title:
        return text_of(row.display_title());
    case Col::Kind:
        // kind_label takes the same shown-row index as row(), so both read the same row of the
        // filtered list.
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
    // The section is bounds-checked here, because column() would throw for an index past the
    // current columns.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        static_cast<std::size_t>(section) >= state_.column_count()) {
        return {};
    }
    return text_of(state_.column(static_cast<std::size_t>(section)).label);
}

// Nothing changes between begin and end, because TableState was already changed in place. The
// reset tells the views to reread counts and sections, and its modelAboutToBeReset signal makes
// the view drop its row caches.
void TableModel::reset() {
    beginResetModel();
    endResetModel();
}

// Header --------------------------------------------------------------------------------------

HeaderView::HeaderView(TableState& state, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), state_(state) {
    setObjectName("header");
    // Sections are not clickable, movable or user-resizable. Widths come only from apply_widths,
    // and mousePressEvent handles the select-all click. A minimum section size of 0 lets a section
    // take any width the state gives.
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
    // The surface is filled with a painter that ends before QHeaderView paints, since a device
    // takes one active painter at a time. The bottom rule is painted after the sections, so they
    // cannot cover it.
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor(lt::surface));
    painter.end();
    QHeaderView::paintEvent(event);
    QPainter rule(viewport());
    rule.setPen(pen_of(lt::border));
    rule.drawLine(0, height() - 1, viewport()->width(), height() - 1);
}

// QHeaderView calls this with its own painter, hence the save and restore around the font and pen
// changes. The Select section draws the tri-state box from select_all; every other section draws
// its label shortened to the padded section.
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
    // A left press on the Select section asks to select all unless every shown row is already
    // selected. Empty or Partial turn all rows on, and Checked turns them off. All other presses
    // go to QHeaderView.
    const int section = logicalIndexAt(event->position().toPoint());
    if (section >= 0 && static_cast<std::size_t>(section) < state_.column_count() &&
        state_.column(static_cast<std::size_t>(section)).col == Col::Select &&
        event->button() == Qt::LeftButton) {
        if (on_toggle_all) {
            // TableView sets on_toggle_all. Its handler applies the change, repaints both
            // viewports and reports the new selection.
            on_toggle_all(state_.select_all() != SelectAll::Checked);
        }
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

// Rows ----------------------------------------------------------------------------------------

const RowPainter::Fonts& RowPainter::fonts(const QFont& base) const {
    // Fonts are rebuilt only when the table's base font differs from the cached one. The method is
    // const but refills mutable caches, because paint calls it.
    if (!fonts_ || fonts_->base != base) {
        // Texts cut in another font would not fit this one.
        layouts_.clear();
        forget_prelaid();
        fonts_ = Fonts{base,
                       sized(base, title_px, title_weight),
                       sized(base, lt::secondary_px),
                       sized(base, lt::secondary_px, 500),
                       sized(base, theme::chips::text_px),
                       -1,
                       {}};
    }
    return *fonts_;
}

// A per-row cache keyed by shown-row index and checked against the address of the row it was built
// from. If that index now shows another row object, the entry is rebuilt. Its text lines start
// empty, and paint_row cuts and shapes them lazily at each cell's width.
RowPainter::RowLayout& RowPainter::layout(int row) const {
    // Only the rows painted lately are kept: a long scroll starts over rather than growing.
    constexpr std::size_t kept_rows = 2048;
    const auto& source = state_.row(static_cast<std::size_t>(row));
    auto at = layouts_.find(row);
    if (at != layouts_.end() && at->second.source == &source) {
        return at->second;
    }
    // The map is cleared only when a new row would join a full map; a row already present is
    // rebuilt in place.
    if (at == layouts_.end() && layouts_.size() >= kept_rows) {
        layouts_.clear();
    }
    // operator[] inserts an empty entry or returns the stale one, which the next line clears.
    RowLayout& out = layouts_[row];
    out = RowLayout{};
    out.source = &source;
    out.workspace = source.has_openable_workspace();
    out.face = cells::workspace_face(source);
    return out;
}

// Paints the rows in the damaged area and fills what they leave uncovered. The first and last rows
// follow from the scroll offset. Were rows 40 px high with an offset of 100, an area from y 0 to
// 79 would cover rows (0 + 100) / 40 = 2 to (79 + 100) / 40 = 4. last is capped at the final row.
void RowPainter::paint(QPainter& painter, const TableView& table, const QRect& area) const {
    const std::size_t count = state_.row_count();
    const int row_h = lt::row_height_px;
    const int offset = table.verticalHeader()->offset();
    const int first = std::max(0, (area.top() + offset) / row_h);
    const int last = std::min(static_cast<int>(count) - 1, (area.bottom() + offset) / row_h);
    // The cells' columns, as the header places them; a table has a handful.
    constexpr std::size_t max_columns = 16;
    std::array<Cell, max_columns> cells{};
    std::size_t columns = 0;
    const QHeaderView& header = *table.horizontalHeader();
    int left = 0;
    int right = 0;
    // Widths collects every section's size, in sight or not, while cells keeps only the sections
    // that meet the area. One paint thus describes the whole layout for prelay, and prelay_row
    // lays out only the columns whose width here is not negative.
    Widths widths{.tags = state_.tags_width(), .rows = count};
    for (std::size_t i = 0; i < state_.column_count() && columns < max_columns; ++i) {
        const int at = header.sectionViewportPosition(static_cast<int>(i));
        const int w = header.sectionSize(static_cast<int>(i));
        left = i == 0 ? at : std::min(left, at);
        right = std::max(right, at + w);
        switch (state_.columns()[i]) {
        case Col::Title:
            widths.title = w;
            break;
        case Col::Kind:
            widths.kind = w;
            break;
        case Col::Folder:
            widths.folder = w;
            break;
        case Col::Added:
            widths.added = w;
            break;
        case Col::Tags:
            widths.tags_cell = w;
            break;
        default:
            break;
        }
        // Sections wholly left or right of the area are skipped. Their rects sit at y 0, and
        // paint_row moves them to each row's top.
        if (at + w <= area.left() || at > area.right()) {
            continue;
        }
        cells[columns++] = {state_.columns()[i], QRect(at, 0, w, row_h)};
    }
    // The viewport is opaque to Qt (nothing under it is painted first): what no row covers is
    // filled here.
    static const QColor surface(lt::surface);
    // rows is the block the painted rows cover, from the leftmost to the rightmost section.
    const QRect rows = first <= last ? QRect(left, first * row_h - offset, right - left,
                                             (last - first + 1) * row_h)
                                     : QRect();
    if (rows.isNull()) {
        painter.fillRect(area, surface);
        return;
    }
    // Four strips around that block: above, below, left and right of it. Each is built from two
    // corners, so when the block touches the area's edge the strip is empty and fills nothing.
    painter.fillRect(QRect(QPoint(area.left(), area.top()), QPoint(area.right(), rows.top() - 1)),
                     surface);
    painter.fillRect(
        QRect(QPoint(area.left(), rows.bottom() + 1), QPoint(area.right(), area.bottom())),
        surface);
    painter.fillRect(QRect(QPoint(area.left(), rows.top()), QPoint(rows.left() - 1, rows.bottom())),
                     surface);
    painter.fillRect(
        QRect(QPoint(rows.right() + 1, rows.top()), QPoint(area.right(), rows.bottom())), surface);
    // Called for its side effect: if the table's font changed since the last paint, the fonts are
    // rebuilt and the row caches dropped.
    fonts(table.font());
    // changes_ counts paints whose widths or row count differ from the paint before, and
    // note_prelay compares it to tell whether a prelay pass still fits the table. After
    // forget_prelaid, painted_ is empty, so the next paint always counts as a change.
    if (painted_ != widths) {
        ++changes_;
    }
    painted_ = widths;
    // Remembered so that a new prelay pass starts from the first row in sight.
    painted_first_ = first;
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int r = first; r <= last; ++r) {
        paint_row(painter, table, r, cells.data(), columns);
    }
}

void RowPainter::paint_row(QPainter& painter, const TableView& table, int index, const Cell* cells,
                           std::size_t count) const {
    // Each row takes its texts either from the prelaid store or from its own RowLayout, never a
    // mix; laid is null exactly when pre is not.
    const auto r = static_cast<std::size_t>(index);
    const int top = index * lt::row_height_px - table.verticalHeader()->offset();
    const auto& row = state_.row(r);
    // A row laid out ahead paints from the store; any other is laid out now and kept a while.
    const Prelaid* pre = prelaid(r, row);
    RowLayout* laid = pre != nullptr ? nullptr : &layout(index);
    const bool workspace = pre != nullptr ? pre->workspace : laid->workspace;
    const cells::WorkspaceFace& face = pre != nullptr ? pre->face : laid->face;
    const Fonts& font = *fonts_;
    const QPaintDevice* device = table.viewport();
    static const QColor selected(lt::row_selected);
    static const QColor hover(lt::row_hover);
    static const QColor surface(lt::surface);
    // Background precedence: a selected row or the menu row wins over the hover tint, which wins
    // over the plain surface.
    const QColor& background = state_.highlighted(r)          ? selected
                               : table.hovered_row() == index ? hover
                                                              : surface;
    // The text of a cell: from the store, or cut and shaped the first time the row is painted
    // at that width.
    const auto line = [&](LineStore::Id stored, Line* cached, const QRect& rect, const QFont& f,
                          const auto& make) -> LineRef {
        if (pre != nullptr) {
            return {store_, stored};
        }
        if (cached->width != rect.width()) {
            cached->text = ShapedLine(
                components::ellipsize(f, make(), static_cast<qreal>(rect.width())), f, device);
            cached->width = rect.width();
        }
        return cached->text;
    };
    // A line box is shorter than its font (the title's 17 px for a 19 px font): ink that leaves
    // the line but stays in the cell harms nothing, so only leaving the cell clips.
    const auto draw = [&](const QRect& rect, const QRect& cell, const char* colour,
                          const LineRef& text) {
        draw_shaped(painter, rect, colour, text, text.fits(rect, Qt::AlignLeft, cell));
    };
    for (std::size_t c = 0; c < count; ++c) {
        const QRect cell = cells[c].rect.translated(0, top);
        // Each cell fills its own background and draws its own bottom rule, so sections outside
        // the area are never painted.
        painter.fillRect(cell, background);
        painter.setPen(pen_of(lt::row_rule));
        painter.drawLine(cell.bottomLeft(), cell.bottomRight());
        // The text box of the plain cells is the cell less padding on both sides, the same width
        // prelay_row derives as width - 2 * padding.
        const QRect inner = cell.adjusted(lt::cell_padding_px, 0, -lt::cell_padding_px, 0);
        switch (cells[c].col) {
        case Col::Select:
            paint_check(painter, cell,
                        state_.row_selected(r) ? SelectAll::Checked : SelectAll::Empty);
            break;
        case Col::Title: {
            const auto boxes = cells::title_boxes(cell);
            // The title is drawn as a link only when the row can open its workspace and the
            // pointer is on the title text. hit_at reports Part::Title under the same condition.
            const bool link = workspace && table.hovered().row == index &&
                              table.hovered().part == cells::Part::Title;
            draw(boxes.title, cell, link ? accent : lt::title_text,
                 line(pre != nullptr ? pre->title : LineStore::none,
                      laid != nullptr ? &laid->title : nullptr, boxes.title, font.title,
                      [&] { return text_of(row.display_title()); }));
            draw(boxes.authors, cell, lt::secondary_text,
                 line(pre != nullptr ? pre->authors : LineStore::none,
                      laid != nullptr ? &laid->authors : nullptr, boxes.authors, font.secondary,
                      [&] { return cells::authors_text(row); }));
            break;
        }
        case Col::Kind:
            draw(inner, cell, lt::secondary_text,
                 line(pre != nullptr ? pre->kind : LineStore::none,
                      laid != nullptr ? &laid->kind : nullptr, inner, font.secondary,
                      [&] { return text_of(state_.kind_label(r)); }));
            break;
        case Col::Folder:
            draw(inner, cell, lt::secondary_text,
                 line(pre != nullptr ? pre->folder : LineStore::none,
                      laid != nullptr ? &laid->folder : nullptr, inner, font.secondary,
                      [&] { return row.folder_name ? text_of(*row.folder_name) : QString("-"); }));
            break;
        case Col::Added:
            draw(inner, cell, lt::secondary_text,
                 line(pre != nullptr ? pre->added : LineStore::none,
                      laid != nullptr ? &laid->added : nullptr, inner, font.secondary,
                      [&] { return text_of(row.added_label()); }));
            break;
        case Col::Tags:
            // paint_tags receives both cache pointers and reads whichever is set; the action cell
            // needs no text cache.
            paint_tags(painter, table, cell, row, laid, pre, index);
            break;
        case Col::Action:
            paint_action(painter, table, cell, row, workspace, face, index);
            break;
        }
    }
}

// Draws three segments, the Cite group and the kebab group. When the controls do not fit the cell,
// the cell clip is set again before each part. draw_group ends any clip when it fills a hover, and
// paint_cite may do the same through its own draw_group.
void RowPainter::paint_action(QPainter& painter, const TableView& table, const QRect& cell,
                              const domain::PaperSummary& row, bool workspace,
                              const cells::WorkspaceFace& face, int index) const {
    using cells::Part;
    const auto boxes = cells::action_boxes(cell);
    const Part over = table.hovered().row == index ? table.hovered().part : Part::None;
    // The controls fit the column's width; a narrower cell would cut them.
    const bool spills = boxes.kebab.right() > cell.right();
    if (spills) {
        clip_to(painter, cell);
    }
    // At most one segment shows hover. The workspace segment shows it only when the row can open
    // its workspace, matching hit_at, which reports no part there otherwise.
    QRect hover;
    if (over == Part::SegMetadata) {
        hover = boxes.segment[0];
    } else if (over == Part::SegBibliography) {
        hover = boxes.segment[1];
    } else if (over == Part::SegWorkspace && workspace) {
        hover = boxes.segment[2];
    }
    draw_group(painter, boxes.segments, hover);
    if (spills) {
        // The hover fill ended the clip.
        clip_to(painter, cell);
    }
    draw_divider(painter, boxes.segment[0]);
    draw_divider(painter, boxes.segment[1]);
    draw_icon(painter, boxes.segment[0], "icons/file-text.svg", icon_on, cells::icon_px);
    draw_icon(painter, boxes.segment[1], "icons/book-open.svg", icon_on, cells::icon_px);
    // The workspace icon comes from the row's face and is dimmed when the workspace cannot open.
    draw_icon(painter, boxes.segment[2], face.icon, workspace ? icon_on : icon_off, cells::icon_px);

    paint_cite(painter, table, boxes, row, index);
    if (spills) {
        clip_to(painter, cell);
    }

    draw_group(painter, boxes.kebab, over == Part::Kebab ? boxes.kebab : QRect());
    if (spills) {
        clip_to(painter, cell);
    }
    draw_icon(painter, boxes.kebab, "icons/ellipsis-vertical.svg", icon_on, cells::icon_px);
    if (spills) {
        unclip(painter);
    }
}

// The Cite group: the Cite control paints it, and learns where the open popup's chevron stands
// so that the popup follows the row; without one, a plain button face.
void RowPainter::paint_cite(QPainter& painter, const TableView& table,
                            const cells::ActionBoxes& boxes, const domain::PaperSummary& row,
                            int index) const {
    using cells::Part;
    const Part over = table.hovered().row == index ? table.hovered().part : Part::None;
    // The table's CiteControl, when there is one, paints the group itself.
    if (CiteControl* cite = table.cite()) {
        cite->paint(painter, boxes.cite, row,
                    over == Part::CiteLabel     ? CitePart::Label
                    : over == Part::CiteChevron ? CitePart::Chevron
                                                : CitePart::None);
        // While the Cite menu is open for this row, each paint records the chevron's position in
        // window coordinates. The popup's anchor thus follows the row as the table scrolls or is
        // laid out again.
        if (cite->menu()->open_for() == static_cast<std::size_t>(index)) {
            const QRect chevron = CiteControl::chevron_rect(boxes.cite);
            const QWidget* viewport = table.viewport();
            cite->menu()->record_anchor(
                static_cast<std::size_t>(index),
                QRectF(QRect(viewport->mapTo(table.window(), chevron.topLeft()), chevron.size())));
        }
        return;
    }
    // Without a control, the same group face is drawn, with the hovered half filled.
    draw_group(painter, boxes.cite,
               over == Part::CiteLabel     ? boxes.cite_label
               : over == Part::CiteChevron ? boxes.cite_chevron
                                           : QRect());
    draw_divider(painter, boxes.cite_label);
    Fonts& font = *fonts_;
    // The shaped "Cite" text is kept in Fonts and made again only when the label box's width
    // changes. The -1 set when the fonts are built forces the first shaping.
    if (font.cite_width != boxes.cite_label.width()) {
        font.cite_text =
            ShapedLine(components::ellipsize(font.cite, QStringLiteral("Cite"),
                                             static_cast<qreal>(boxes.cite_label.width())),
                       font.cite, table.viewport());
        font.cite_width = boxes.cite_label.width();
    }
    draw_shaped(painter, boxes.cite_label, strong_text, font.cite_text,
                font.cite_text.fits(boxes.cite_label, Qt::AlignHCenter), Qt::AlignHCenter);
    draw_icon(painter, boxes.cite_chevron, "icons/chevron-down.svg", icon_on, cells::small_icon_px);
}

namespace {

// A tag chip's boxes in a cell at the origin, and its text.
struct ChipPaint {
    // box is the whole chip, and label and remove are its two parts, all relative to the cell
    // placed at the origin.
    QRect box;
    QRect label;
    QRect remove;
    LineRef text;
};

// Where a chip's text is drawn inside its label.
QRect chip_text_box(const QRect& label) {
    // Skips the chip's 1 px border and its padding on the left; the right side keeps the label's
    // edge.
    return label.adjusted(1 + theme::chips::padding_px, 0, 0, 0);
}

// Does anything of the tags leave its room (`room`: the cell at the origin short of its
// padding)? Then the cell is painted clipped.
template <typename ChipAt>
bool tags_spill(const QRect& room, const QRect& add, const QRect& chips_area, std::size_t chips,
                const ChipAt& chip_at, const QRect& plus, const LineRef& plus_text) {
    // A spill is any of these: the add button outside the room, a chip outside its area or the
    // room, a chip text too long for its box, or the plus chip or its text not fitting. The loop
    // stops at the first spill, since one clips the whole cell.
    bool clip = !room.contains(add);
    for (std::size_t i = 0; i < chips && !clip; ++i) {
        const ChipPaint chip = chip_at(i);
        clip = !chips_area.contains(chip.box) || !room.contains(chip.box) ||
               !chip.text.fits(chip_text_box(chip.label), Qt::AlignLeft);
    }
    if (!clip && !plus.isNull()) {
        clip = !room.contains(plus) || !plus_text.fits(plus, Qt::AlignHCenter);
    }
    return clip;
}

} // namespace

// For a RowLayout row, lays the tags out once per cell width and tags width; for a prelaid row,
// rebuilds the boxes from compact chip records. All boxes are relative to the cell at the origin
// and moved by `to` when drawn.
void RowPainter::paint_tags(QPainter& painter, const TableView& table, const QRect& cell,
                            const domain::PaperSummary& row, RowLayout* laid, const Prelaid* pre,
                            int index) const {
    using cells::Part;
    const QRect origin(QPoint(0, 0), cell.size());
    // The boxes, shaped texts and spill flag are recomputed only when the cell width or the
    // state's tags width differs from the last layout.
    if (laid != nullptr &&
        (laid->tags_cell_width != cell.width() || laid->tags_width != state_.tags_width())) {
        laid->tags = cells::tag_boxes(&table, origin, row.tags, state_.tags_width());
        laid->tags_cell_width = cell.width();
        laid->tags_width = state_.tags_width();
        const QPaintDevice* device = table.viewport();
        laid->chip_texts.clear();
        for (const auto& box : laid->tags.chips) {
            laid->chip_texts.emplace_back(box.text, fonts_->chip, device);
        }
        laid->plus_text = {};
        if (!laid->tags.plus.isNull()) {
            laid->plus_text = ShapedLine(laid->tags.plus_text, fonts_->chip, device);
        }
        const auto chip_at = [laid](std::size_t i) {
            const auto& box = laid->tags.chips[i];
            return ChipPaint{box.box, box.label, box.remove, laid->chip_texts[i]};
        };
        laid->tags_clip = tags_spill(origin.adjusted(0, 0, -cells::tags_padding_px, 0),
                                     laid->tags.add, laid->tags.chips_area, laid->tags.chips.size(),
                                     chip_at, laid->tags.plus, laid->plus_text);
    }
    // The add button stands where it stands in every row.
    static const std::vector<std::string> no_tags;
    // Prelaid rows do not store the add box, so it comes from a layout with no tags.
    const QRect add = laid != nullptr
                          ? laid->tags.add
                          : cells::tag_boxes(&table, origin, no_tags, state_.tags_width()).add;
    const std::size_t chips = laid != nullptr ? laid->tags.chips.size() : pre->chips;
    const QRect& chips_area = laid != nullptr ? laid->tags.chips_area : pre->chips_area;
    const QRect& plus_box = laid != nullptr ? laid->tags.plus : pre->plus_box;
    const LineRef plus_text =
        laid != nullptr ? LineRef(laid->plus_text) : LineRef(store_, pre->plus);
    // Rebuilds a prelaid chip. A record with x 10, width 60 and label_width 44 gives a box over 10
    // to 69, a label over 10 to 53 and a remove part over 54 to 69. Top and height come from the
    // add button, matching the checks prelay_row made before storing the chip.
    const auto chip_at = [&](std::size_t i) {
        if (laid != nullptr) {
            const auto& box = laid->tags.chips[i];
            return ChipPaint{box.box, box.label, box.remove, laid->chip_texts[i]};
        }
        const PrelaidChip& chip = prelaid_chips_[pre->first_chip + i];
        const int h = theme::chips::height_px;
        return ChipPaint{
            QRect(chip.x, add.top(), chip.width, h), QRect(chip.x, add.top(), chip.label_width, h),
            QRect(chip.x + chip.label_width, add.top(), chip.width - chip.label_width, h),
            LineRef(store_, chip.text)};
    };

    const QPoint to = cell.topLeft();
    const Part over = table.hovered().row == index ? table.hovered().part : Part::None;
    const int chip_over = table.hovered().row == index ? table.hovered().chip : -1;
    // A tag counts as active only when the owner supplied tag_active and it returns true.
    const auto active = [&](const std::string& tag) {
        return table.actions.tag_active && table.actions.tag_active(tag);
    };
    // A row whose tags fit paints without a clip; one that spills is clipped as a whole: the
    // cell short of its padding, the chips to their room, each text to its box.
    const bool clip = laid != nullptr ? laid->tags_clip : pre->tags_clip;
    const QRect room = cell.adjusted(0, 0, -cells::tags_padding_px, 0);
    // chips_room keeps the chips inside both their own area and the cell's room.
    const QRect chips_room = chips_area.translated(to) & room;
    if (clip) {
        clip_to(painter, room);
    }

    draw_chip_box(painter, add.translated(to), over == Part::TagAdd ? control_hover : lt::surface,
                  control_border);
    draw_icon(painter, add.translated(to), "icons/plus.svg",
              over == Part::TagAdd ? strong_text : icon_on, theme::chips::add_icon_px);

    static const QColor accent_colour(accent);
    static const QColor chip_border(theme::chips::border);
    for (std::size_t i = 0; i < chips; ++i) {
        const ChipPaint chip = chip_at(i);
        const QRect box = chip.box.translated(to);
        const QRect label = chip.label.translated(to);
        const QRect remove = chip.remove.translated(to);
        // The i-th chip shows row.tags[i]: chips take the tags in order, and the plus chip stands
        // for the rest.
        const bool on = active(row.tags[i]);
        const bool this_chip = chip_over == static_cast<int>(i);
        // With a clip, each chip box is drawn clipped to chips_room and its text further to the
        // text box. The clip is widened back before the separator and the remove icon.
        if (clip) {
            clip_to(painter, chips_room);
        }
        draw_chip_box(painter, box, on ? accent_light : theme::chips::background,
                      on ? accent : theme::chips::border);
        const bool label_over = this_chip && over == Part::TagLabel;
        const QRect text_box = chip_text_box(label);
        painter.setPen(pen_of(on || label_over ? accent : strong_text));
        if (clip) {
            clip_to(painter, chips_room & text_box);
        }
        chip.text.draw(painter, text_box, Qt::AlignLeft);
        if (clip) {
            clip_to(painter, chips_room);
        }
        // A 1 px separator between the label and the remove part, one pixel short at each end, in
        // the accent colour for an active chip.
        painter.fillRect(QRect(remove.left(), remove.top() + 1, 1, remove.height() - 2),
                         on ? accent_colour : chip_border);
        const bool x_over = this_chip && over == Part::TagRemove;
        draw_icon(painter, remove.adjusted(1, 0, -1, 0), "icons/x.svg",
                  x_over ? strong_text : icon_on, theme::chips::icon_px);
    }
    if (clip) {
        // Back to the room for the plus chip, which chips_area does not bound.
        clip_to(painter, room);
    }
    if (!plus_box.isNull()) {
        // The tags past the shown chips are the ones behind the plus, which is highlighted when
        // any of them is active.
        const auto shown = static_cast<std::ptrdiff_t>(std::min(chips, row.tags.size()));
        const bool lit = std::any_of(row.tags.begin() + shown, row.tags.end(), active);
        const auto look =
            lit ? components::tag_row::highlighted_plus_look() : components::tag_row::plus_look();
        const QRect plus = plus_box.translated(to);
        draw_chip_box(painter, plus,
                      over == Part::TagPlus ? look.hover_background : look.background, look.border);
        painter.setPen(pen_of(look.text));
        if (clip) {
            clip_to(painter, room & plus);
        }
        // In the chips' font, the one its box was measured in.
        plus_text.draw(painter, plus, Qt::AlignHCenter);
    }
    if (clip) {
        unclip(painter);
    }
}

// Rows laid out ahead -------------------------------------------------------------------------

void RowPainter::forget_prelaid() const {
    // Drops the line store, every prelaid record, the chip records and the shared-text maps. The
    // pass is then for no widths and has done nothing.
    store_.clear();
    prelaid_.clear();
    prelaid_chips_.clear();
    prelaid_for_.reset();
    // Until the rows are painted again, nothing says which rows there are, nor at what widths.
    painted_.reset();
    prelay_done_ = 0;
    prelaid_count_ = 0;
    for (auto& shared : shared_) {
        shared.clear();
    }
}

std::size_t RowPainter::prelaid_rows() const {
    // Counts only when the pass was made for the widths last painted; otherwise none of its rows
    // are used.
    return prelaid_for_ && prelaid_for_ == painted_ ? prelaid_count_ : 0;
}

bool RowPainter::wants_prelay() const {
    // A pass is wanted once a paint has happened with rows, and either the pass is for other
    // widths or rows, or it has not yet reached min(rows, prelay_limit_).
    return painted_ && painted_->rows > 0 &&
           (prelaid_for_ != painted_ || prelay_done_ < std::min(painted_->rows, prelay_limit_));
}

const RowPainter::Prelaid* RowPainter::prelaid(std::size_t index,
                                               const domain::PaperSummary& row) const {
    // Returns the prelaid record of a shown row. It returns null when the pass is stale, has not
    // reached that row, failed on it, or when the index now shows another row object.
    if (!prelaid_for_ || prelaid_for_ != painted_ || index >= painted_->rows) {
        return nullptr;
    }
    // The rows from the start down were laid out first, then those above it.
    const std::size_t below = painted_->rows - prelay_start_;
    // With 100 rows and a start of 30, below is 70. Rows 30 to 99 are orders 0 to 69, then row 29
    // is order 70 and row 0 is order 99.
    const std::size_t order =
        index >= prelay_start_ ? index - prelay_start_ : below + (prelay_start_ - 1 - index);
    if (order >= prelaid_.size() || prelaid_[order].source != &row) {
        return nullptr;
    }
    return &prelaid_[order];
}

bool RowPainter::prelaid_row(std::size_t index) const {
    // Bounds-checks the index before reading the row, so any index is accepted.
    return index < state_.row_count() && prelaid(index, state_.row(index)) != nullptr;
}

// Lays out up to `count` more rows and returns true while more remain. A pass whose widths no
// longer match the last paint starts over. Everything is forgotten except the painted widths,
// which are put back after forget_prelaid clears them.
bool RowPainter::prelay(const TableView& table, int count) const {
    // Widths painted over other rows than the table now has are no guide to any row.
    if (!wants_prelay() || !fonts_ || painted_->rows != state_.row_count()) {
        return false;
    }
    const std::size_t rows = painted_->rows;
    const std::size_t limit = std::min(rows, prelay_limit_);
    if (prelaid_for_ != painted_) {
        const Widths widths = *painted_;
        forget_prelaid();
        painted_ = widths;
        prelaid_for_ = widths;
        prelaid_.reserve(limit);
        // The rows below the ones in sight are the next to be shown.
        prelay_start_ = std::min(static_cast<std::size_t>(std::max(painted_first_, 0)), rows - 1);
    }
    const std::size_t below = rows - prelay_start_;
    for (int i = 0; i < count && prelay_done_ < limit; ++i, ++prelay_done_) {
        const std::size_t order = prelay_done_;
        const std::size_t index =
            order < below ? prelay_start_ + order : prelay_start_ - 1 - (order - below);
        // A slot is appended for every row, even one that fails, so slot order matches the order
        // prelaid() computes. Only a row that succeeds has its record, and its source, written
        // into the slot.
        prelaid_.emplace_back();
        if (prelay_row(table, index)) {
            ++prelaid_count_;
        }
    }
    if (prelay_done_ < limit) {
        return true;
    }
    // At the end of a pass, the store and the chip list are trimmed and the shared-text maps
    // emptied. Their lines stay in the store under the ids rows already hold; the maps are needed
    // only while laying out.
    store_.squeeze();
    prelaid_chips_.shrink_to_fit();
    for (auto& shared : shared_) {
        shared = {};
    }
    return false;
}

// Lays out one row at the pass's widths into the slot just appended, keeping ids into the shared
// LineStore rather than lines per row. kept turns false when the store refuses a line or a chip's
// geometry cannot be rebuilt from its compact record. Such a row is left to paint_row's usual
// layout.
bool RowPainter::prelay_row(const TableView& table, std::size_t index) const {
    const Widths& widths = *prelaid_for_;
    const Fonts& font = *fonts_;
    const QPaintDevice* device = table.viewport();
    const auto& row = state_.row(index);
    Prelaid out;
    out.workspace = row.has_openable_workspace();
    out.face = cells::workspace_face(row);
    bool kept = true;
    const auto add = [&](const QString& text, const QFont& f, int width) {
        const LineStore::Id id =
            store_.add(components::ellipsize(f, text, static_cast<qreal>(width)), f, device);
        kept = kept && id != LineStore::none;
        return id;
    };
    // A text many rows share, shaped once.
    const auto shared = [&](std::size_t which, const QString& text, int width) {
        // Kind, folder and added texts repeat across rows and have one width per pass, so the
        // first shaping of a text is reused. `which` picks one map per column, so equal texts in
        // different columns, at different widths, stay apart.
        auto& known = shared_[which];
        if (const auto at = known.find(text); at != known.end()) {
            return at->second;
        }
        const LineStore::Id id = add(text, font.secondary, width);
        known.emplace(text, id);
        return id;
    };
    // Matches the inner box that paint_row draws these columns in.
    const int padding = 2 * lt::cell_padding_px;
    if (widths.title >= 0) {
        // The title boxes come from a title cell at the origin, as paint_row derives them from the
        // real cell.
        const auto boxes = cells::title_boxes(QRect(0, 0, widths.title, lt::row_height_px));
        out.title = add(text_of(row.display_title()), font.title, boxes.title.width());
        out.authors = add(cells::authors_text(row), font.secondary, boxes.authors.width());
    }
    if (widths.kind >= 0) {
        out.kind = shared(0, text_of(state_.kind_label(index)), widths.kind - padding);
    }
    if (widths.folder >= 0) {
        out.folder = shared(1, row.folder_name ? text_of(*row.folder_name) : QString("-"),
                            widths.folder - padding);
    }
    if (widths.added >= 0) {
        out.added = shared(2, text_of(row.added_label()), widths.added - padding);
    }
    const std::size_t chips_before = prelaid_chips_.size();
    if (widths.tags_cell >= 0) {
        const QRect origin(0, 0, widths.tags_cell, lt::row_height_px);
        const cells::TagBoxes boxes = cells::tag_boxes(&table, origin, row.tags, widths.tags);
        // first_chip and chips locate this row's records within prelaid_chips_.
        out.first_chip = static_cast<std::uint32_t>(chips_before);
        out.chips = static_cast<std::uint8_t>(boxes.chips.size());
        for (const auto& chip : boxes.chips) {
            const LineStore::Id text = store_.add(chip.text, font.chip, device);
            kept = kept && text != LineStore::none;
            // Boxes a row's chips share: on the add button's line, the label first.
            kept = kept && chip.box.top() == boxes.add.top() &&
                   chip.label.left() == chip.box.left() &&
                   chip.remove.left() == chip.label.right() + 1 &&
                   chip.remove.right() == chip.box.right() &&
                   chip.box.height() == theme::chips::height_px &&
                   std::in_range<std::int16_t>(chip.box.right());
            prelaid_chips_.push_back({text, static_cast<std::int16_t>(chip.box.x()),
                                      static_cast<std::int16_t>(chip.box.width()),
                                      static_cast<std::int16_t>(chip.label.width())});
        }
        out.plus_box = boxes.plus;
        out.chips_area = boxes.chips_area;
        if (!boxes.plus.isNull()) {
            out.plus = store_.add(boxes.plus_text, font.chip, device);
            kept = kept && out.plus != LineStore::none;
        }
        if (kept) {
            // The spill flag is computed only once every line is stored, since tags_spill reads
            // the texts back from the store.
            const auto chip_at = [&](std::size_t i) {
                const auto& box = boxes.chips[i];
                return ChipPaint{box.box, box.label, box.remove,
                                 LineRef(store_, prelaid_chips_[chips_before + i].text)};
            };
            out.tags_clip = tags_spill(origin.adjusted(0, 0, -cells::tags_padding_px, 0), boxes.add,
                                       boxes.chips_area, boxes.chips.size(), chip_at, boxes.plus,
                                       LineRef(store_, out.plus));
        }
    }
    if (!kept) {
        // Left to its paint, which lays it out the usual way. Its lines stay in the store
        // unused: a rare row.
        prelaid_chips_.resize(chips_before);
        return false;
    }
    out.source = &row;
    prelaid_.back() = out;
    return true;
}

// View ----------------------------------------------------------------------------------------

TableView::TableView(TableState& state, QWidget* parent)
    : QTableView(parent), state_(state), model_(new TableModel(state, this)), rows_(state),
      header_(new HeaderView(state, this)) {
    setObjectName("library-table");
    setHorizontalHeader(header_);
    setModel(model_);
    // Every model reset, whoever asks for it, drops both row caches before the view rereads the
    // rows, since their indices and row addresses may no longer apply.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        rows_.forget_layouts();
        rows_.forget_prelaid();
    });
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(0);
    // Every row has the same fixed height, which paint, hovered_row and the prelaid index
    // arithmetic all assume.
    verticalHeader()->setDefaultSectionSize(lt::row_height_px);
    setShowGrid(false);
    setSortingEnabled(false);
    // Selection, editing and focus are off in the item view, because the selection lives in
    // TableState and RowPainter draws it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    // Mouse tracking delivers moves without a pressed button, which hover needs.
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    // The rows' paint fills every pixel, so nothing under the viewport is painted before it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, QColor(lt::surface));
    viewport()->setPalette(palette);
    // The header's select-all click changes the state, repaints both viewports and reports the new
    // selection.
    header_->on_toggle_all = [this](bool on) {
        state_.toggle_all(on);
        repaint_rows();
        if (on_selection_changed) {
            on_selection_changed();
        }
    };
    // Sections get their widths once the header and the model exist.
    apply_widths();
}

void TableView::reset_all() {
    // The caches are dropped before the reset as well. Widths are applied after it, because the
    // reset can change the number of sections.
    rows_.forget_layouts();
    rows_.forget_prelaid();
    model_->reset();
    apply_widths();
}

void TableView::repaint_rows() {
    // Repaints after a selection change without a model reset. The per-row layouts are dropped but
    // the prelaid store is kept, and the header is updated too so the select-all box follows.
    rows_.forget_layouts();
    viewport()->update();
    header_->viewport()->update();
}

void TableView::apply_widths() {
    // Rounds each column's width to whole pixels and sizes its section; total is their sum.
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
    // Example: columns summing to 690 in a 700 px viewport widen the compact title from 280 to
    // 290, and in 600 px narrow it to 190. In 500 px it would drop to 90, so it stops at 120
    // instead.
    if (state_.compact() && title && !cols.empty() && cols.back() == Col::Action &&
        viewport()->width() > 0) {
        const int slack = viewport()->width() - total;
        const int now = header_->sectionSize(*title);
        header_->resizeSection(*title, std::max(min_title_px, now + slack));
    }
}

void TableView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // With no rows, the whole viewport shows the empty text, which reflects the filter, the query
    // or an empty scope.
    if (state_.row_count() > 0) {
        // The rows are painted here rather than cell by cell through the item view, which
        // builds a style option for every cell of every paint.
        rows_.paint(painter, *this, event->rect());
        // After each row paint, a prelay pass is requested if the painter wants one; note_prelay
        // decides whether the request is new.
        if (rows_.wants_prelay()) {
            note_prelay();
        }
        return;
    }
    painter.fillRect(viewport()->rect(), QColor(lt::surface));
    draw_line(painter, viewport()->rect(), sized(font(), lt::empty_px), lt::empty_text,
              text_of(state_.empty_text()), Qt::AlignCenter);
}

void TableView::note_prelay() {
    // Returns while a pass is already waiting or running for the same widths and rows.
    if (prelay_ != Prelay::Idle && rows_.changes() == prelay_changes_) {
        return;
    }
    // Other rows or widths than the pass is for: whatever it had laid out is of no use, and
    // the next pass waits for the table to be still, so that a burst of keystrokes or of
    // resizes costs nothing until it pauses.
    prelay_changes_ = rows_.changes();
    still_since_ = util::clock::mono_now();
    prelay_ = Prelay::Waiting;
    // At most one timer is armed. A later change only moves still_since_, which the armed timer
    // reads when it fires.
    if (!wait_armed_) {
        wait_for_still(prelay_quiet);
    }
}

void TableView::wait_for_still(std::chrono::milliseconds delay) {
    wait_armed_ = true;
    // When the timer fires, it checks that the table has been still for the whole quiet period.
    // Were that 200 ms and a change came 60 ms into the wait, 140 ms have passed when it fires, so
    // it waits 60 ms more. ceil keeps the remainder from rounding down to zero.
    diagnostics::after("task.library.2", this, delay, [this] {
        wait_armed_ = false;
        if (prelay_ != Prelay::Waiting) {
            return;
        }
        // A change during the wait moved its start: one timer waits out the rest.
        const auto still = util::clock::mono_now() - still_since_;
        if (still < prelay_quiet) {
            wait_for_still(std::chrono::ceil<std::chrono::milliseconds>(prelay_quiet - still));
            return;
        }
        // By now the painter may want nothing, for instance after a reset cleared the painted
        // widths.
        if (!rows_.wants_prelay()) {
            prelay_ = Prelay::Idle;
            return;
        }
        prelay_ = Prelay::Running;
        post_prelay_batch();
    });
}

void TableView::post_prelay_batch() {
    // At most one batch is queued at a time.
    if (batch_posted_) {
        return;
    }
    batch_posted_ = true;
    // A few rows at a time, so that input waits for one batch at most; the next batch comes
    // after the events that arrived meanwhile, and none once the rows are laid out.
    constexpr int rows_a_batch = 16;
    QTimer::singleShot(0, this, [this] {
        batch_posted_ = false;
        // A change that set the state back to Waiting stops the chain here; the next pass starts
        // only after the quiet period.
        if (prelay_ != Prelay::Running) {
            return;
        }
        if (rows_.prelay(*this, rows_a_batch)) {
            post_prelay_batch();
        } else {
            prelay_ = Prelay::Idle;
        }
    });
}

void TableView::mousePressEvent(QMouseEvent* event) {
    // A left click on a Select cell toggles that row's selection. Other left clicks on a control
    // run it, and everything else goes to QTableView.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() &&
        static_cast<std::size_t>(index.row()) < state_.row_count() &&
        state_.column(static_cast<std::size_t>(index.column())).col == Col::Select) {
        // The key comes from the row now shown at that index, so the selection follows the row
        // rather than its position.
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

// Rebuilds the boxes the painter uses from the cell's visual rect. Returns the control under the
// point together with its box, or an empty hit.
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
        // The clickable title ends where the text does, at the smaller of the line box and the
        // text's full advance in the title font. A title cut with an ellipsis uses the whole line
        // box.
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
        // chips_area is tested on every iteration but does not change, so a point outside it skips
        // every chip.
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
    // Only the action controls have tooltips; an empty string makes the caller hide any tooltip.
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

// Runs the action for a hit from a press. Every callback in actions is optional, and nothing
// happens when one is unset.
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
        // open_as captures a copy of the row, so the menu's entries still have it after the rows
        // reload.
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
    // Only one menu is up at a time: the previous one is closed first, and each menu deletes
    // itself when closed.
    if (menu_) {
        menu_->close();
    }
    menu_ = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Its top-right corner at the control's.
    const QPoint corner = viewport()->mapToGlobal(anchor.topRight() + QPoint(1, 0));
    // anchor.right() + 1 less the menu's width puts the menu's last column on the control's last
    // column.
    menu->popup(corner - QPoint(menu->sizeHint().width(), 0));
}

void TableView::repaint_row(int row) {
    // Ignores -1 and any row past the model, so callers can pass an absent hover as it is.
    if (row >= 0 && row < model_->rowCount()) {
        viewport()->update(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
    }
}

void TableView::set_hovered(const cells::Hit& hit) {
    // Repaints both the row losing the hover and the row gaining it, which may be the same row.
    // The cursor is a pointing hand only over a control.
    if (hit == hovered_) {
        return;
    }
    repaint_row(hovered_.row);
    hovered_ = hit;
    repaint_row(hovered_.row);
    if (hit.part == cells::Part::None) {
        viewport()->unsetCursor();
    } else {
        viewport()->setCursor(Qt::PointingHandCursor);
    }
}

int TableView::hovered_row() const {
    // Derived from the pointer position and the fixed row height, not from a hit, so the hover
    // tint covers the whole row, on a control or not. Returns -1 below the last row or with no
    // pointer.
    if (!pointer_ || !viewport()->rect().contains(*pointer_)) {
        return -1;
    }
    const int row = (pointer_->y() + verticalOffset()) / lt::row_height_px;
    return row < static_cast<int>(state_.row_count()) ? row : -1;
}

void TableView::mouseMoveEvent(QMouseEvent* event) {
    // The row under the pointer is taken before and after the new position is stored, so both rows
    // repaint when the pointer crosses into another row.
    const int was = hovered_row();
    pointer_ = event->position().toPoint();
    if (const int now = hovered_row(); now != was) {
        repaint_row(was);
        repaint_row(now);
    }
    set_hovered(hit_at(*pointer_));
    QTableView::mouseMoveEvent(event);
}

void TableView::leaveEvent(QEvent* event) {
    // The hovered row is repainted before the pointer is forgotten, since hovered_row needs the
    // pointer to find it.
    repaint_row(hovered_row());
    pointer_.reset();
    set_hovered({});
    QTableView::leaveEvent(event);
}

void TableView::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    if (pointer_) {
        // Another row came under the pointer: the rows moved, not the pointer, so no mouse
        // event tells it. What was scrolled in one piece carries the old hover with it.
        set_hovered(hit_at(*pointer_));
        // The whole viewport is updated, since the scroll moved the old hovered row's pixels along
        // with it.
        viewport()->update();
    }
}

bool TableView::viewportEvent(QEvent* event) {
    // Tooltips are answered from hit_at, and the hit box goes to showText so the tip disappears
    // when the pointer leaves that control. Returning true keeps the item view's own tooltip
    // handling out.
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
