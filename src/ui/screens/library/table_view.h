#pragma once

// moc cannot read the standard library's C++20 headers that this one pulls in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "ui/screens/library/table_state.h"
#endif

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

// The library table's widgets: a model over the table state, a delegate that paints the cells of
// the rows in sight, a header with the select-all box, and the view. No widget per row: a table
// of ten thousand rows costs what the visible ones cost.
namespace screens::library {

#ifdef Q_MOC_RUN
class TableState;
#endif

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(TableState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The rows or the columns changed: the view reads everything again.
    void reset();
    TableState& state() const { return state_; }

private:
    TableState& state_;
};

// The heading row: the labels of the columns and, over the select column, the select-all box.
class HeaderView : public QHeaderView {
    Q_OBJECT
public:
    HeaderView(TableState& state, QWidget* parent = nullptr);

    // Clicked on the select-all box: true selects every shown row, false clears the selection.
    std::function<void(bool)> on_toggle_all;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TableState& state_;
};

class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    CellDelegate(TableState& state, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TableState& state_;
};

// Paints one select box, 16 px, at the centre of `cell`.
void paint_check(QPainter& painter, const QRect& cell, SelectAll state);

class TableView : public QTableView {
    Q_OBJECT
public:
    TableView(TableState& state, QWidget* parent = nullptr);

    TableModel& table_model() const { return *model_; }
    HeaderView& header() const { return *header_; }
    // Everything again: rows, columns and their widths.
    void reset_all();
    // Only the look of rows and the header (a selection changed).
    void repaint_rows();

    // A select box, of a row or of the header, changed the selection.
    std::function<void()> on_selection_changed;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void apply_widths();

    TableState& state_;
    TableModel* model_;
    HeaderView* header_;
};

} // namespace screens::library
