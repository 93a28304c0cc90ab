/*
 * Keeps the pens, brushes, icons and shaped text lines that library rows are painted with, so
 * repeated paints reuse them. Pens, brushes and icons live in function-local static maps keyed by
 * colour and path pointers, filled on first request and never emptied. Text goes through
 * shape_line, which lays out one line with QTextLayout and records its runs, advance, height and
 * ink box. ShapedLine keeps that result as it is; LineStore repacks it into flat arrays and
 * rebuilds one reused QGlyphRun per run at each draw. Both place a line with line_origin, so they
 * draw at the same point.
 */
#include "ui/screens/library/row_paint.h"

#include "ui/assets/assets.h"

#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace screens::library {

namespace {

// Keyed by pointer identity, not string content: equal strings at two addresses make two entries.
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
        // Mixes the pointer hashes with small multipliers and XOR; a collision only costs an extra
        // operator== comparison.
        return pointer(key.path) * 31 ^ pointer(key.colour) * 17 ^
               static_cast<std::size_t>(key.px) ^ std::hash<qreal>{}(key.dpr);
    }
};

} // namespace

const QPen& pen_of(const char* colour) {
    // Returned references stay valid as the map grows, since std::unordered_map never moves its
    // elements on insert.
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
    // One pixmap per distinct path, colour, size and pixel ratio, so a screen with another ratio
    // gets its own set.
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
    // Integer centring: a 16 px icon in a 30 px box sits 7 px in.
    const QRect at(box.left() + (box.width() - px) / 2, box.top() + (box.height() - px) / 2, px,
                   px);
    painter.drawPixmap(at, icon_of(path, colour, px, dpr));
}

namespace {

// One line as a one-line drawText lays it out.
struct ShapedText {
    QList<QGlyphRun> runs;
    qreal advance = 0;
    qreal height = 0;
    QRectF ink;
};

ShapedText shape_line(const QString& text, const QFont& font, const QPaintDevice* device) {
    ShapedText out;
    QTextLayout layout(text, font, const_cast<QPaintDevice*>(device));
    QTextOption option(Qt::AlignLeft);
    // The painter's direction, not the text's: a right-to-left title still starts at the left.
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // With no valid line the result stays empty: no runs, zero advance and height, and a null ink
    // rectangle.
    if (!line.isValid()) {
        layout.endLayout();
        return out;
    }
    // Wide enough that nothing wraps, as a one-line drawText lays it out.
    line.setLineWidth(0x01000000);
    // Placed at the origin, so glyph positions, and the ink built from them, are relative to the
    // line box's top-left.
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    out.advance = line.horizontalAdvance();
    // Not QTextLine::height(), which rounds up: drawText centres on the exact sum.
    out.height = line.ascent() + line.descent();
    out.runs = layout.glyphRuns();
    // The glyphs' own boxes: a run's bounding rectangle is its line box, taller than the ink.
    for (const QGlyphRun& run : std::as_const(out.runs)) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < at.size(); ++i) {
            const QRectF box = raw.boundingRect(glyphs[i]).translated(at[i]);
            // Glyphs with empty boxes, such as spaces, add nothing to the ink.
            if (!box.isEmpty()) {
                out.ink |= box;
            }
        }
    }
    return out;
}

// Where a line `advance` wide and `height` high is drawn in `rect`: left or centred, and
// centred vertically.
QPointF line_origin(const QRect& rect, Qt::Alignment align, qreal advance, qreal height) {
    // Only AlignHCenter centres; every other alignment, right included, starts at the left edge.
    // Vertically, a 17 px rect and a 14.5 px line give y + 1.25, unrounded.
    const qreal x = (align & Qt::AlignHCenter) != 0
                        ? rect.x() + (static_cast<qreal>(rect.width()) - advance) / 2
                        : static_cast<qreal>(rect.x());
    return {x, rect.y() + (static_cast<qreal>(rect.height()) - height) / 2};
}

// The float that holds `value` exactly, if one does.
bool float_exact(qreal value, float& out) {
    // Example: 0.5 survives the round trip, but 0.1 does not, and the caller then gives up on the
    // line.
    out = static_cast<float>(value);
    return static_cast<qreal>(out) == value;
}

} // namespace

ShapedLine::ShapedLine(const QString& text, const QFont& font, const QPaintDevice* device) {
    ShapedText shaped = shape_line(text, font, device);
    runs_ = std::move(shaped.runs);
    advance_ = shaped.advance;
    height_ = shaped.height;
    ink_ = shaped.ink;
}

bool ShapedLine::fits(const QRect& rect, Qt::Alignment align, const QRect& bounds) const {
    // Compared as QRectF, so fractional ink edges are not rounded.
    return QRectF(bounds).contains(ink_.translated(line_origin(rect, align, advance_, height_)));
}

void ShapedLine::draw(QPainter& painter, const QRect& rect, Qt::Alignment align) const {
    const QPointF at = line_origin(rect, align, advance_, height_);
    for (const QGlyphRun& run : runs_) {
        painter.drawGlyphRun(at, run);
    }
}

LineStore::LineStore() {
    // Longer lines than this are cut to their cells long before; a longer one grows it once.
    positions_.resize(256);
    indexes_.resize(256);
}

LineStore::Id LineStore::add(const QString& text, const QFont& font, const QPaintDevice* device) {
    const ShapedText shaped = shape_line(text, font, device);
    Line line{};
    line.first_run = static_cast<std::uint32_t>(runs_.size());
    // Every float the line needs must round-trip exactly, and the run count must fit its 16-bit
    // field. lines_.size() < none keeps a real id from ever equalling none.
    bool exact =
        float_exact(shaped.advance, line.advance) && float_exact(shaped.height, line.height) &&
        float_exact(shaped.ink.x(), line.ink[0]) && float_exact(shaped.ink.y(), line.ink[1]) &&
        float_exact(shaped.ink.width(), line.ink[2]) &&
        float_exact(shaped.ink.height(), line.ink[3]) && shaped.runs.size() <= 0xffff &&
        lines_.size() < none;
    const std::size_t glyphs_before = glyphs_.size();
    const std::size_t runs_before = runs_.size();
    bool baseline_set = false;
    for (qsizetype r = 0; exact && r < shaped.runs.size(); ++r) {
        const QGlyphRun& run = shaped.runs[r];
        const QRawFont raw = run.rawFont();
        // Fonts are compared by QRawFont equality; each distinct one is kept once and named by its
        // 8-bit index.
        const auto known = std::find(fonts_.begin(), fonts_.end(), raw);
        // With 256 fonts kept, a new one has no index left.
        if (known == fonts_.end() && fonts_.size() > 0xff) {
            exact = false;
            break;
        }
        const auto font_index = static_cast<std::uint8_t>(
            known == fonts_.end() ? fonts_.size()
                                  : static_cast<std::size_t>(known - fonts_.begin()));
        if (known == fonts_.end()) {
            fonts_.push_back(raw);
        }
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> at = run.positions();
        // The glyph count must fit Run::count's 16 bits.
        if (indexes.size() != at.size() || indexes.size() > 0xffff) {
            exact = false;
            break;
        }
        runs_.push_back({static_cast<std::uint32_t>(glyphs_.size()),
                         static_cast<std::uint16_t>(indexes.size()), font_index,
                         static_cast<std::uint8_t>(run.flags().toInt())});
        for (qsizetype i = 0; exact && i < indexes.size(); ++i) {
            float x = 0;
            float y = 0;
            // Each glyph must sit on the first glyph's y, which becomes the line's baseline, and
            // its glyph number must fit 16 bits.
            exact = float_exact(at[i].x(), x) && float_exact(at[i].y(), y) &&
                    (!baseline_set || y == line.baseline) && indexes[i] <= 0xffff;
            line.baseline = y;
            baseline_set = true;
            glyphs_.push_back(static_cast<std::uint16_t>(indexes[i]));
            xs_.push_back(x);
        }
    }
    // A refused line leaves glyphs, positions and runs as they were before it and returns none.
    if (!exact) {
        glyphs_.resize(glyphs_before);
        xs_.resize(glyphs_before);
        runs_.resize(runs_before);
        return none;
    }
    line.runs = static_cast<std::uint16_t>(runs_.size() - runs_before);
    lines_.push_back(line);
    // Ids are indexes into lines_, valid until clear().
    return static_cast<Id>(lines_.size() - 1);
}

bool LineStore::fits(Id id, const QRect& rect, Qt::Alignment align, const QRect& bounds) const {
    // `id` must be one that add returned since the last clear(), not none.
    const Line& line = lines_[id];
    const QRectF ink(line.ink[0], line.ink[1], line.ink[2], line.ink[3]);
    return QRectF(bounds).contains(
        ink.translated(line_origin(rect, align, line.advance, line.height)));
}

void LineStore::draw(QPainter& painter, Id id, const QRect& rect, Qt::Alignment align) const {
    const Line& line = lines_[id];
    const QPointF at = line_origin(rect, align, line.advance, line.height);
    for (std::uint32_t r = line.first_run; r < line.first_run + line.runs; ++r) {
        const Run& run = runs_[r];
        // Scratch grows only for a run longer than any drawn before, so most draws do not
        // allocate.
        if (positions_.size() < run.count) {
            positions_.resize(run.count);
            indexes_.resize(run.count);
        }
        for (std::uint16_t i = 0; i < run.count; ++i) {
            indexes_[i] = glyphs_[run.first + i];
            // Every glyph takes the line's shared baseline as its y.
            positions_[i] = QPointF(xs_[run.first + i], line.baseline);
        }
        run_.setRawFont(fonts_[run.font]);
        // setRawData points at the scratch vectors rather than copying them, so they must stay
        // unchanged until drawGlyphRun below.
        run_.setRawData(indexes_.data(), positions_.data(), run.count);
        run_.setFlags(QGlyphRun::GlyphRunFlags::fromInt(run.flags));
        painter.drawGlyphRun(at, run_);
    }
}

void LineStore::clear() {
    // Ids handed out before this no longer name lines.
    glyphs_.clear();
    xs_.clear();
    runs_.clear();
    lines_.clear();
    fonts_.clear();
    // The glyph run still points into the glyphs and holds a font.
    run_ = QGlyphRun();
}

void LineStore::squeeze() {
    // fonts_ and the draw scratch vectors keep their capacity.
    glyphs_.shrink_to_fit();
    xs_.shrink_to_fit();
    runs_.shrink_to_fit();
    lines_.shrink_to_fit();
}

} // namespace screens::library
