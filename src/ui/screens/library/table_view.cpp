#include "ui/screens/library/table_view.h"

#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/components/tag_row.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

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

// One line of text in `rect`, shortened with "…" to its width.
void draw_line(QPainter& painter, const QRect& rect, const QFont& font, const char* colour,
               const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    painter.setFont(font);
    painter.setPen(QColor(colour));
    painter.drawText(rect, static_cast<int>(align),
                     components::ellipsize(font, text, static_cast<qreal>(rect.width())));
}

// The chips of a row's tags, fitted to the cell as the tag rows fit them.
void draw_tags(QPainter& painter, const QRect& cell, const QWidget* window,
               const std::vector<std::string>& tags) {
    if (tags.empty()) {
        return;
    }
    namespace tr = components::tag_row;
    const tr::Fit fit = tr::fit_tag_row(window, tags, 5, cell.width());
    const QFont font = sized(window->font(), theme::chips::text_px);
    painter.setFont(font);
    int x = cell.left();
    const int top = cell.center().y() - theme::chips::height_px / 2;
    const auto chip = [&](const QString& label, int extra, const char* text_colour) {
        const int w =
            static_cast<int>(std::ceil(tr::text_width(window, label, theme::chips::text_px))) +
            extra;
        const QRect box(x, top, std::min(w, cell.right() - x + 1), theme::chips::height_px);
        if (box.width() <= 0) {
            return;
        }
        painter.setPen(QColor(theme::chips::border));
        painter.setBrush(QColor(theme::chips::background));
        painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), theme::chips::radius_px,
                                theme::chips::radius_px);
        painter.setPen(QColor(text_colour));
        painter.drawText(box.adjusted(theme::chips::padding_px, 0, -theme::chips::padding_px, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, label);
        x += w + theme::chips::gap_px;
    };
    for (const QString& label : fit.labels) {
        // Read-only here: the chip's label alone, without its remove part.
        chip(label, 2 * theme::chips::padding_px, theme::chips::text);
    }
    if (fit.plus) {
        chip(*fit.plus, tr::plus_chip_extra_px, theme::chips::count_text);
    }
}

} // namespace

void paint_check(QPainter& painter, const QRect& cell, SelectAll state) {
    const int px = lt::check_px;
    const QRectF box(cell.center().x() - px / 2 + 0.5, cell.center().y() - px / 2 + 0.5, px - 1,
                     px - 1);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (state == SelectAll::Empty) {
        painter.setPen(QColor(lt::check_border));
        painter.setBrush(QColor(lt::surface));
    } else {
        painter.setPen(QColor(lt::check_on));
        painter.setBrush(QColor(lt::check_on));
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
    rule.setPen(QColor(lt::border));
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
    const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
    painter->save();
    painter->fillRect(cell, QColor(state_.highlighted(r) ? lt::row_selected
                                   : hovered             ? lt::row_hover
                                                         : lt::surface));
    painter->setPen(QColor(lt::row_rule));
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());

    const auto& row = state_.row(r);
    const QFont& base = option.font;
    const QRect inner = cell.adjusted(lt::cell_padding_px, 0, -lt::cell_padding_px, 0);
    switch (state_.column(static_cast<std::size_t>(index.column())).col) {
    case Col::Select:
        paint_check(*painter, cell,
                    state_.is_selected(row_key(row)) ? SelectAll::Checked : SelectAll::Empty);
        break;
    case Col::Title: {
        const QFont title = sized(base, lt::title_px, lt::title_weight);
        if (row.authors.empty()) {
            draw_line(*painter, inner, title, lt::title_text, text_of(row.display_title()));
            break;
        }
        const int half = inner.height() / 2;
        draw_line(*painter, QRect(inner.left(), inner.top() + 4, inner.width(), half - 4), title,
                  lt::title_text, text_of(row.display_title()), Qt::AlignLeft | Qt::AlignBottom);
        QString authors;
        for (const auto& author : row.authors) {
            if (!authors.isEmpty()) {
                authors += ", ";
            }
            authors += text_of(author);
        }
        draw_line(*painter, QRect(inner.left(), inner.top() + half + 2, inner.width(), half - 6),
                  sized(base, lt::secondary_px), lt::secondary_text, authors,
                  Qt::AlignLeft | Qt::AlignTop);
        break;
    }
    case Col::Kind:
        draw_line(*painter, inner, sized(base, lt::secondary_px), lt::secondary_text,
                  text_of(state_.kind_label(r)));
        break;
    case Col::Folder:
        draw_line(*painter, inner, sized(base, lt::secondary_px), lt::secondary_text,
                  text_of(row.folder_name.value_or(std::string())));
        break;
    case Col::Added:
        draw_line(*painter, inner, sized(base, lt::secondary_px), lt::secondary_text,
                  text_of(row.added_label()));
        break;
    case Col::Tags:
        if (const auto* view = qobject_cast<const QWidget*>(parent())) {
            draw_tags(*painter, inner, view, row.tags);
        }
        break;
    case Col::Action:
        break;
    }
    painter->restore();
}

// View ----------------------------------------------------------------------------------------

TableView::TableView(TableState& state, QWidget* parent)
    : QTableView(parent), state_(state), model_(new TableModel(state, this)),
      header_(new HeaderView(state, this)) {
    setObjectName("library-table");
    setHorizontalHeader(header_);
    setModel(model_);
    setItemDelegate(new CellDelegate(state, this));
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
    model_->reset();
    apply_widths();
}

void TableView::repaint_rows() {
    viewport()->update();
    header_->viewport()->update();
}

void TableView::apply_widths() {
    for (std::size_t i = 0; i < state_.column_count(); ++i) {
        header_->resizeSection(static_cast<int>(i),
                               static_cast<int>(std::lround(state_.column(i).width)));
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
    QTableView::mousePressEvent(event);
}

} // namespace screens::library
