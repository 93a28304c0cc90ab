#pragma once

#include <QBrush>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPen>
#include <QPixmap>
#include <QRect>
#include <QString>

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
    QPointF origin(const QRect& rect, Qt::Alignment align) const;

    QList<QGlyphRun> runs_;
    qreal advance_ = 0;
    qreal height_ = 0;
    QRectF ink_;
};

} // namespace screens::library
