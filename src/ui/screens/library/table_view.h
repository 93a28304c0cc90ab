#pragma once

// moc cannot read the standard library's C++20 headers that this one pulls in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "navigation/workspaces.h"
#include "ui/screens/library/row_cells.h"
#include "ui/screens/library/row_paint.h"
#include "ui/screens/library/table_state.h"
#include "util/clock.h"
#endif

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QTableView>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The library table's widgets: a model over the table state, a painter of the rows in sight, a
// header with the select-all box, and the view. No widget per row: a table of ten thousand rows
// costs what the visible ones cost.
namespace screens::library {

#ifdef Q_MOC_RUN
class TableState;
#endif
class CiteControl;

// What the controls of a row do; the library view fills these in. Each is handed a copy of the
// row, so a reload inside one leaves it intact.
struct RowActions {
    // The title, or the workspace segment: the workspace the shell chooses.
    std::function<void(const domain::PaperSummary&)> open;
    // The workspace segment's menu: the website or the saved image.
    std::function<void(const domain::PaperSummary&, navigation::WorkspaceTarget)> open_as;
    // The Metadata (false) or Annotated bibliography (true) segment.
    std::function<void(const domain::PaperSummary&, bool bibliography)> open_sheet;
    // The kebab menu's "Delete".
    std::function<void(const domain::PaperSummary&)> remove;
    // The tags cell: its add button, a chip's label, a chip's x, the "+N" chip with the tags it
    // stands for.
    std::function<void(const domain::PaperSummary&)> add_tags;
    std::function<void(const std::string& tag)> toggle_tag;
    std::function<void(const domain::PaperSummary&, const std::string& tag)> remove_tag;
    std::function<void(const domain::PaperSummary&, const std::vector<std::string>& hidden)>
        show_tags;
    // Whether a tag is chosen in the filter: its chip is drawn in the accent.
    std::function<bool(const std::string& tag)> tag_active;
};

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

class TableView;

// Paints the rows in sight of the table straight onto its viewport, from rows laid out once:
// each row's texts are cut to their cells and shaped when the row is first painted at those
// widths, its tag chips fitted, its workspace face chosen. A repaint of a row draws what was
// kept and allocates nothing; only a row spilling out of a cell (a tag wider than the room, a
// glyph past its line) is clipped.
class RowPainter {
public:
    explicit RowPainter(TableState& state) : state_(state) {}

    // The rows of `table` that meet `area` of its viewport.
    void paint(QPainter& painter, const TableView& table, const QRect& area) const;
    // The rows or their contents changed: every row is laid out again when next painted.
    void forget_layouts() const { layouts_.clear(); }
    // The rows changed: what was laid out ahead of them goes too.
    void forget_prelaid() const;
    // Lays out up to `count` more rows ahead of their paint, at the widths last painted: from
    // the first row then in sight downwards, then upwards from the one above it, `limit` rows
    // in all at most; false once that many are.
    bool prelay(const TableView& table, int count) const;
    // Painted at widths or over rows not laid out ahead as far as the limit allows.
    bool wants_prelay() const;
    // The rows laid out ahead at the widths last painted.
    std::size_t prelaid_rows() const;
    // Whether row `index` paints from what was laid out ahead.
    bool prelaid_row(std::size_t index) const;
    // Counts the paints that found other rows or other widths than the paint before.
    std::uint64_t changes() const { return changes_; }
    // At most this many rows are laid out ahead: the store grows with them, and the rows far
    // from those in sight are seldom reached by scrolling.
    static constexpr std::size_t default_prelay_limit = 12'000;
    void set_prelay_limit(std::size_t rows) const { prelay_limit_ = rows; }

private:
    // A text cut to a width and shaped. Each text remembers the width it was cut for, so a
    // column that changes width redoes only its own cells; `fits` is false when its ink leaves
    // the cell.
    struct Line {
        int width = -1;
        ShapedLine text;
        bool fits = true;
    };
    struct RowLayout {
        const domain::PaperSummary* source = nullptr;
        bool workspace = false;
        cells::WorkspaceFace face{};
        Line title;
        Line authors;
        Line kind;
        Line folder;
        Line added;
        // Laid out in a cell at the origin; moved to the cell when drawn.
        int tags_cell_width = -1;
        float tags_width = -1;
        cells::TagBoxes tags;
        std::vector<ShapedLine> chip_texts;
        ShapedLine plus_text;
        // Something of the tags leaves its room: the cell is painted clipped.
        bool tags_clip = false;
    };
    // The fonts of the cells, made again only when the table's font changes.
    struct Fonts {
        QFont base;
        QFont title;
        QFont secondary;
        QFont cite;
        QFont chip;
        int cite_width = -1;
        ShapedLine cite_text;
    };
    // Where a row is painted: its cells in column order.
    struct Cell {
        Col col;
        QRect rect;
    };

    // The widths of the cells rows are laid out for; -1 for a column not shown.
    struct Widths {
        int title = -1;
        int kind = -1;
        int folder = -1;
        int added = -1;
        int tags_cell = -1;
        float tags = -1;
        std::size_t rows = 0;
        bool operator==(const Widths&) const = default;
    };
    // A row laid out ahead, its lines in the store: compact enough to keep for every row.
    struct Prelaid {
        const domain::PaperSummary* source = nullptr;
        cells::WorkspaceFace face{};
        bool workspace = false;
        bool tags_clip = false;
        std::uint8_t chips = 0;
        std::uint32_t first_chip = 0;
        LineStore::Id title = LineStore::none;
        LineStore::Id authors = LineStore::none;
        LineStore::Id kind = LineStore::none;
        LineStore::Id folder = LineStore::none;
        LineStore::Id added = LineStore::none;
        LineStore::Id plus = LineStore::none;
        // In a cell at the origin, as the tag boxes are.
        QRect plus_box;
        QRect chips_area;
    };
    // A tag chip in a cell at the origin, on the add button's line: its box, the label's width
    // within it, and its text.
    struct PrelaidChip {
        LineStore::Id text;
        std::int16_t x;
        std::int16_t width;
        std::int16_t label_width;
    };

    RowLayout& layout(int row) const;
    // Lays out row `index` into the store; false when it is left to its paint.
    bool prelay_row(const TableView& table, std::size_t index) const;
    const Prelaid* prelaid(std::size_t index, const domain::PaperSummary& row) const;
    const Fonts& fonts(const QFont& base) const;
    void paint_row(QPainter& painter, const TableView& table, int row, const Cell* cells,
                   std::size_t count) const;
    void paint_action(QPainter& painter, const TableView& table, const QRect& cell,
                      const domain::PaperSummary& row, bool workspace,
                      const cells::WorkspaceFace& face, int index) const;
    void paint_cite(QPainter& painter, const TableView& table, const cells::ActionBoxes& boxes,
                    const domain::PaperSummary& row, int index) const;
    void paint_tags(QPainter& painter, const TableView& table, const QRect& cell,
                    const domain::PaperSummary& row, RowLayout* laid, const Prelaid* pre,
                    int index) const;

    TableState& state_;
    mutable std::unordered_map<int, RowLayout> layouts_;
    mutable std::optional<Fonts> fonts_;
    // The widths of the last paint (none since the rows changed), the first row it showed, and
    // what the store is laid out for.
    mutable std::optional<Widths> painted_;
    mutable int painted_first_ = 0;
    mutable std::uint64_t changes_ = 0;
    mutable std::optional<Widths> prelaid_for_;
    mutable std::size_t prelay_limit_ = default_prelay_limit;
    mutable std::size_t prelay_start_ = 0;
    mutable std::size_t prelay_done_ = 0;
    mutable std::size_t prelaid_count_ = 0;
    mutable LineStore store_;
    // In the order they were laid out: the rows from the start down, then those above it up.
    mutable std::vector<Prelaid> prelaid_;
    mutable std::vector<PrelaidChip> prelaid_chips_;
    // Kinds, folders and dates repeat from row to row: each is shaped once per pass.
    mutable std::unordered_map<QString, LineStore::Id> shared_[3];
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
    RowActions actions;

    // The row under the pointer, or -1.
    int hovered_row() const;
    // The control of a row at `at` in the viewport; Part::None off every control.
    cells::Hit hit_at(const QPoint& at) const;
    // The control under the pointer.
    const cells::Hit& hovered() const { return hovered_; }
    // Does what a click on the control does.
    void activate(const cells::Hit& hit);
    // The menu a row's control opened last (the kebab's or the workspace choice), while open.
    QMenu* open_menu() const { return menu_.data(); }
    // The tooltip of a control; empty for none.
    QString tooltip(const cells::Hit& hit) const;
    // The rows' Cite control: the Cite groups paint it and hand it their clicks.
    void set_cite(CiteControl* cite) { cite_ = cite; }
    CiteControl* cite() const { return cite_; }
    // Rows are about to be laid out ahead of their paint (the table is not still yet) or are
    // being laid out, a few between events; it stops once as many as the limit are.
    bool prelaying() const { return prelay_ != Prelay::Idle; }
    // The rows laid out ahead at the present widths, and whether row `row` is one of them.
    std::size_t prelaid_rows() const { return rows_.prelaid_rows(); }
    bool laid_out_ahead(int row) const {
        return row >= 0 && rows_.prelaid_row(static_cast<std::size_t>(row));
    }
    // How long the rows and widths stay the same before rows are laid out ahead: typing a
    // search changes the rows at every key, and each pass would be thrown away at the next.
    static constexpr std::chrono::milliseconds prelay_quiet{300};
    // At most this many rows are laid out ahead (RowPainter::default_prelay_limit).
    void set_prelay_limit(std::size_t rows) { rows_.set_prelay_limit(rows); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void apply_widths();
    void set_hovered(const cells::Hit& hit);
    void repaint_row(int row);
    void popup_menu(QMenu* menu, const QRect& anchor);
    // The rows or widths painted changed: the wait for stillness starts over.
    void note_prelay();
    void wait_for_still(std::chrono::milliseconds delay);
    void post_prelay_batch();

    TableState& state_;
    TableModel* model_;
    RowPainter rows_;
    HeaderView* header_;
    cells::Hit hovered_;
    // Where the pointer is over the viewport, while it is.
    std::optional<QPoint> pointer_;
    QPointer<QMenu> menu_;
    CiteControl* cite_ = nullptr;
    enum class Prelay { Idle, Waiting, Running };
    Prelay prelay_ = Prelay::Idle;
    // The rows' changes the wait or the pass is for, and since when they have been the same.
    std::uint64_t prelay_changes_ = 0;
    util::clock::MonoTime still_since_{};
    bool wait_armed_ = false;
    bool batch_posted_ = false;
};

} // namespace screens::library
