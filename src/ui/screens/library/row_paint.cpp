#include "ui/screens/library/row_paint.h"

#include "ui/assets/assets.h"

#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <functional>
#include <unordered_map>

namespace screens::library {

namespace {

struct IconKey {
    const char* path;
    const char* colour;
    int px;
    qreal dpr;
    bool operator==(const IconKey&) const = default;
};

struct IconKeyHash {
    std::size_t operator()(const IconKey& key) const {
        const std::hash<const void*> pointer;
        return pointer(key.path) * 31 ^ pointer(key.colour) * 17 ^
               static_cast<std::size_t>(key.px) ^ std::hash<qreal>{}(key.dpr);
    }
};

} // namespace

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

const QPixmap& icon_of(const char* path, const char* colour, int px, qreal dpr) {
    static std::unordered_map<IconKey, QPixmap, IconKeyHash> drawn;
    const IconKey key{path, colour, px, dpr};
    auto at = drawn.find(key);
    if (at == drawn.end()) {
        at = drawn.emplace(key, assets::pixmap(path, QColor(colour), px, dpr)).first;
    }
    return at->second;
}

void draw_icon(QPainter& painter, const QRect& box, const char* path, const char* colour, int px) {
    const qreal dpr = painter.device()->devicePixelRatioF();
    const QRect at(box.left() + (box.width() - px) / 2, box.top() + (box.height() - px) / 2, px,
                   px);
    painter.drawPixmap(at, icon_of(path, colour, px, dpr));
}

ShapedLine::ShapedLine(const QString& text, const QFont& font, const QPaintDevice* device) {
    QTextLayout layout(text, font, const_cast<QPaintDevice*>(device));
    QTextOption option(Qt::AlignLeft);
    // The painter's direction, not the text's: a right-to-left title still starts at the left.
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return;
    }
    // Wide enough that nothing wraps, as a one-line drawText lays it out.
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    advance_ = line.horizontalAdvance();
    // Not QTextLine::height(), which rounds up: drawText centres on the exact sum.
    height_ = line.ascent() + line.descent();
    runs_ = layout.glyphRuns();
    // The glyphs' own boxes: a run's bounding rectangle is its line box, taller than the ink.
    for (const QGlyphRun& run : std::as_const(runs_)) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < at.size(); ++i) {
            const QRectF box = raw.boundingRect(glyphs[i]).translated(at[i]);
            if (!box.isEmpty()) {
                ink_ |= box;
            }
        }
    }
}

QPointF ShapedLine::origin(const QRect& rect, Qt::Alignment align) const {
    const qreal x = (align & Qt::AlignHCenter) != 0
                        ? rect.x() + (static_cast<qreal>(rect.width()) - advance_) / 2
                        : static_cast<qreal>(rect.x());
    return {x, rect.y() + (static_cast<qreal>(rect.height()) - height_) / 2};
}

bool ShapedLine::fits(const QRect& rect, Qt::Alignment align, const QRect& bounds) const {
    return QRectF(bounds).contains(ink_.translated(origin(rect, align)));
}

void ShapedLine::draw(QPainter& painter, const QRect& rect, Qt::Alignment align) const {
    const QPointF at = origin(rect, align);
    for (const QGlyphRun& run : runs_) {
        painter.drawGlyphRun(at, run);
    }
}

} // namespace screens::library
