#pragma once

#include <QBrush>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPen>
#include <QPixmap>
#include <QRawFont>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

class QPaintDevice;
class QPainter;

// What the library rows are painted with, made once and kept: a table repaints its rows on every
// scroll step and pointer move, and a row painted from these allocates nothing. Painting code
// sets the painter's pen, brush and hints itself rather than saving and restoring its state
// (each save copies the state), and clips only where something would spill.
namespace screens::library {

// Pens (1 px) and brushes of the theme's colours. The colours are the theme's literals, so
// their addresses name them.
const QPen& pen_of(const char* colour);
const QBrush& brush_of(const char* colour);
// An icon drawn once per path, colour, size and pixel ratio; paths are literals too.
const QPixmap& icon_of(const char* path, const char* colour, int px, qreal dpr);
// The icon centred in `box`.
void draw_icon(QPainter& painter, const QRect& box, const char* path, const char* colour, int px);

// One line of text shaped once and drawn many times. The glyphs carry their own font, so
// drawing one neither changes the painter's font nor lays the text out again. It lands where
// QPainter::drawText would put the same text in the same rectangle.

class ShapedLine {
public:
    ShapedLine() = default;
    // `text` as one line in `font` resolved for `device` (the widget it is drawn on).
    ShapedLine(const QString& text, const QFont& font, const QPaintDevice* device);

    bool empty() const { return runs_.isEmpty(); }
    // The width the line takes, and its height (ascent and descent).
    qreal advance() const { return advance_; }
    qreal height() const { return height_; }
    // The ink's rectangle around the origin the line is drawn at (top-left of its line box).
    const QRectF& ink() const { return ink_; }
    // Does the ink, drawn in `rect`, stay inside `bounds` (by default `rect` itself)? Text
    // that spills has to be clipped.
    bool fits(const QRect& rect, Qt::Alignment align) const { return fits(rect, align, rect); }
    bool fits(const QRect& rect, Qt::Alignment align, const QRect& bounds) const;

    // Draws the line in `rect`, aligned horizontally (left or centre) and centred vertically,
    // in the painter's pen.
    void draw(QPainter& painter, const QRect& rect, Qt::Alignment align) const;

private:
    QList<QGlyphRun> runs_;
    qreal advance_ = 0;
    qreal height_ = 0;
    QRectF ink_;
};

// Many lines shaped once and kept compactly, for every row of a long table: a glyph is its
// number and its x, a line its runs of glyphs in one font on one baseline. A line costs a fraction
// of a ShapedLine's glyph runs, and drawing one goes through a glyph run kept for reuse, so it
// allocates nothing. A line lands exactly where the same ShapedLine would.
class LineStore {
public:
    using Id = std::uint32_t;
    static constexpr Id none = 0xffffffff;

    LineStore();
    // `text` as ShapedLine shapes it; `none` when it cannot be kept compactly without moving a
    // glyph (glyphs off one baseline, a place a float does not hold exactly, too many fonts).
    Id add(const QString& text, const QFont& font, const QPaintDevice* device);

    bool fits(Id id, const QRect& rect, Qt::Alignment align, const QRect& bounds) const;
    void draw(QPainter& painter, Id id, const QRect& rect, Qt::Alignment align) const;

    std::size_t size() const { return lines_.size(); }
    void clear();
    // Gives back what the vectors hold beyond their contents.
    void squeeze();

private:
    struct Run {
        std::uint32_t first;
        std::uint16_t count;
        std::uint8_t font;
        std::uint8_t flags;
    };
    struct Line {
        std::uint32_t first_run;
        std::uint16_t runs;
        float baseline;
        float advance;
        float height;
        float ink[4];
    };

    // A font's glyph numbers fit 16 bits; a glyph that does not keeps its line out.
    std::vector<std::uint16_t> glyphs_;
    std::vector<float> xs_;
    std::vector<Run> runs_;
    std::vector<Line> lines_;
    std::vector<QRawFont> fonts_;
    // Where a line is drawn from, filled at each draw.
    mutable QGlyphRun run_;
    mutable std::vector<quint32> indexes_;
    mutable std::vector<QPointF> positions_;
};

// A shaped line wherever it is kept: one of its own or one of a store.
class LineRef {
public:
    LineRef(const ShapedLine& line) : shaped_(&line) {}
    LineRef(const LineStore& store, LineStore::Id id) : store_(&store), id_(id) {}

    bool fits(const QRect& rect, Qt::Alignment align) const { return fits(rect, align, rect); }
    bool fits(const QRect& rect, Qt::Alignment align, const QRect& bounds) const {
        return shaped_ != nullptr ? shaped_->fits(rect, align, bounds)
                                  : store_->fits(id_, rect, align, bounds);
    }
    void draw(QPainter& painter, const QRect& rect, Qt::Alignment align) const {
        if (shaped_ != nullptr) {
            shaped_->draw(painter, rect, align);
        } else {
            store_->draw(painter, id_, rect, align);
        }
    }

private:
    const ShapedLine* shaped_ = nullptr;
    const LineStore* store_ = nullptr;
    LineStore::Id id_ = LineStore::none;
};

} // namespace screens::library
