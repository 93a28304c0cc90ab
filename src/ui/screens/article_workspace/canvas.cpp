#include "ui/screens/article_workspace/canvas.h"

#include "diagnostics/tasks.h"
#include "ui/assets/assets.h"
#include "ui/screens/article_workspace/geometry.h"
#include "ui/screens/article_workspace/reader_state.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace screens::article_workspace::canvas {

namespace {

using records::Tool;
using records::WsPageAnno;

constexpr double page_radius = 4;
// Pixels a wheel line scrolls.
constexpr double line_px = 20;

QColor with_alpha(const char* hex, int alpha) {
    QColor colour(hex);
    colour.setAlpha(alpha);
    return colour;
}

// A soft shadow under rounded boxes: a blurred rounded square cut into nine pieces, so a box of
// any size gets its shadow from a few small images made once.
class Shadow {
public:
    Shadow(int radius, int blur, int alpha) : radius_(radius), margin_(2 * blur) {
        const int corner = margin_ + radius_;
        const int side = 2 * corner + 1;
        QImage tile(side, side, QImage::Format_ARGB32_Premultiplied);
        tile.fill(Qt::transparent);
        {
            QPainter painter(&tile);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, alpha));
            painter.drawRoundedRect(
                QRectF(margin_, margin_, side - 2 * margin_, side - 2 * margin_), radius_, radius_);
        }
        // Three box blurs of about the blur's half come close to the Gaussian a CSS-like blur
        // draws.
        const int box = std::max(1, blur / 2);
        for (int pass = 0; pass < 3; ++pass) {
            blur_rows(tile, box);
            blur_columns(tile, box);
        }
        tile_ = QPixmap::fromImage(tile);
    }

    // Draws the shadow of `box` moved by `offset`.
    void draw(QPainter& painter, const QRectF& box, QPointF offset) const {
        const int c = margin_ + radius_;
        const QRectF r = box.translated(offset).adjusted(-margin_, -margin_, margin_, margin_);
        const double mid_w = r.width() - 2 * c;
        const double mid_h = r.height() - 2 * c;
        if (mid_w < 0 || mid_h < 0) {
            return;
        }
        const struct {
            QRectF target;
            QRect source;
        } pieces[] = {
            {{r.left(), r.top(), double(c), double(c)}, {0, 0, c, c}},
            {{r.left() + c, r.top(), mid_w, double(c)}, {c, 0, 1, c}},
            {{r.right() - c, r.top(), double(c), double(c)}, {c + 1, 0, c, c}},
            {{r.left(), r.top() + c, double(c), mid_h}, {0, c, c, 1}},
            {{r.right() - c, r.top() + c, double(c), mid_h}, {c + 1, c, c, 1}},
            {{r.left(), r.bottom() - c, double(c), double(c)}, {0, c + 1, c, c}},
            {{r.left() + c, r.bottom() - c, mid_w, double(c)}, {c, c + 1, 1, c}},
            {{r.right() - c, r.bottom() - c, double(c), double(c)}, {c + 1, c + 1, c, c}},
        };
        for (const auto& piece : pieces) {
            painter.drawPixmap(piece.target, tile_, piece.source);
        }
    }

private:
    static void blur_rows(QImage& image, int radius) {
        const int w = image.width();
        std::vector<QRgb> row(static_cast<size_t>(w));
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::copy(line, line + w, row.begin());
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k) {
                    sum += qAlpha(row[static_cast<size_t>(k)]);
                }
                line[x] = qRgba(0, 0, 0, sum / (2 * radius + 1));
            }
        }
    }
    static void blur_columns(QImage& image, int radius) {
        const int h = image.height();
        std::vector<int> column(static_cast<size_t>(h));
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < h; ++y) {
                column[static_cast<size_t>(y)] = qAlpha(image.pixel(x, y));
            }
            for (int y = 0; y < h; ++y) {
                int sum = 0;
                for (int k = std::max(0, y - radius); k <= std::min(h - 1, y + radius); ++k) {
                    sum += column[static_cast<size_t>(k)];
                }
                image.setPixel(x, y, qRgba(0, 0, 0, sum / (2 * radius + 1)));
            }
        }
    }

    int radius_;
    int margin_;
    QPixmap tile_;
};

const Shadow& page_shadow() {
    // Black at 8 %, blurred by 10 pixels.
    static const Shadow shadow(4, 10, 20);
    return shadow;
}

const Shadow& tile_shadow() {
    // Black at 25 %, blurred by 3 pixels.
    static const Shadow shadow(4, 3, 64);
    return shadow;
}

// `text` centred in `box` on lines 1.5 times the text size high, broken between words.
void centred_text(QPainter& painter, const QString& text, const QRectF& box) {
    QTextLayout layout(text, painter.font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const double line_height = painter.font().pixelSize() * 1.5;
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y + (line_height - line.height()) / 2));
        y += line_height;
    }
    layout.endLayout();
    layout.draw(&painter, QPointF(box.left(), box.top() + std::max(0.0, (box.height() - y) / 2)));
}

} // namespace

CanvasElement::CanvasElement(reader_state::ReaderState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("ws-canvas-scroll");
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CanvasElement::refresh() {
    // A drag decides the cursor while it lasts; otherwise the tool does.
    if (state_.panning()) {
        setCursor(Qt::ClosedHandCursor);
    } else if (state_.tool() == Tool::Pan) {
        setCursor(Qt::OpenHandCursor);
    } else if (state_.tool() == Tool::Sticky) {
        setCursor(Qt::CrossCursor);
    } else {
        unsetCursor();
    }
    update();
}

void CanvasElement::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    state_.set_viewport(width(), height());
}

void CanvasElement::wheelEvent(QWheelEvent* event) {
    QPointF delta = event->pixelDelta();
    if (delta.isNull()) {
        // Notches of 15 degrees (120 units), each the system's number of lines.
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * line_px;
    }
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0) {
        delta = QPointF(delta.y(), 0);
    }
    state_.scroll_by(-delta.x(), -delta.y());
    event->accept();
}

void CanvasElement::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (state_.tool() == Tool::Pan) {
        state_.begin_pan(event->position().x(), event->position().y());
    }
    refresh();
    event->accept();
}

void CanvasElement::mouseMoveEvent(QMouseEvent* event) {
    // The widget holds the pointer from press to release, so a drag goes on outside it.
    if (state_.panning()) {
        state_.move_pan(event->position().x(), event->position().y());
    }
    event->accept();
}

void CanvasElement::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        state_.end_pan();
    }
    refresh();
    event->accept();
}

void CanvasElement::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::reader::canvas));
    painter.setRenderHint(QPainter::Antialiasing);
    if (state_.loading() || state_.load_error()) {
        scaled_.clear();
        paint_standin(painter);
    } else if (const auto pages =
                   state_.layout().pages_in(state_.scroll_y() - geometry::page_gap,
                                            double(height()) + 2.0 * geometry::page_gap)) {
        // The pages in view and, within a gap of it, those whose shadow reaches into it.
        // Scaled images of pages that left the view go.
        std::erase_if(scaled_, [&](const auto& entry) {
            return entry.first < pages->first || entry.first > pages->second;
        });
        for (uint32_t page = pages->first; page <= pages->second; ++page) {
            paint_page(painter, page);
        }
    }
    paint_thumbs(painter);
}

void CanvasElement::paint_standin(QPainter& painter) {
    const geometry::Box box = state_.page_box(0);
    const QRectF frame(box.x, box.y, box.width, box.height);
    painter.setPen(QPen(QColor(theme::reader::page_border), 1));
    painter.setBrush(QColor(theme::reader::page));
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), page_radius, page_radius);
    QFont font = this->font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(theme::reader::muted));
    const QString text = state_.load_error()
                             ? QString::fromStdString(*state_.load_error())
                             : QString(state_.fetching() ? "Fetching PDF from Zotero\u2026"
                                                         : "Loading document\u2026");
    centred_text(painter, text, frame.adjusted(24, 24, -24, -24));
}

const QPixmap* CanvasElement::scaled(uint32_t page, const QImage& image, QSize device_size) {
    Scaled& entry = scaled_[page];
    if (entry.source == image.cacheKey() && entry.size == device_size) {
        return entry.pending ? nullptr : &entry.pixmap;
    }
    entry.source = image.cacheKey();
    entry.size = device_size;
    entry.pixmap = QPixmap();
    if (image.size() == device_size) {
        entry.pending = false;
        entry.pixmap = QPixmap::fromImage(image);
        return &entry.pixmap;
    }
    // Scaling a page smoothly takes the UI thread longer than a frame lasts: a worker does it,
    // and the page is drawn roughly from its image meanwhile.
    entry.pending = true;
    ++scaling_;
    diagnostics::spawn(
        "task.article_workspace.scale", this,
        [image, device_size] {
            return image.scaled(device_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        },
        [this, page, key = image.cacheKey(), device_size](QObject*, QImage result) {
            --scaling_;
            const auto found = scaled_.find(page);
            if (found == scaled_.end() || !found->second.pending || found->second.source != key ||
                found->second.size != device_size) {
                return;
            }
            found->second.pixmap = QPixmap::fromImage(std::move(result));
            found->second.pending = false;
            update();
        });
    return nullptr;
}

void CanvasElement::paint_page(QPainter& painter, uint32_t page) {
    const geometry::Box box = state_.page_box(page);
    const QRectF frame(box.x, box.y, box.width, box.height);
    page_shadow().draw(painter, frame, QPointF(0, 2));

    QPainterPath outline;
    outline.addRoundedRect(frame, page_radius, page_radius);
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(frame, QColor(theme::reader::page));
    if (const QImage* image = state_.page_image(page)) {
        const qreal ratio = devicePixelRatioF();
        const QSize device(static_cast<int>(std::lround(box.width * ratio)),
                           static_cast<int>(std::lround(box.height * ratio)));
        if (const QPixmap* pixmap = scaled(page, *image, device)) {
            painter.drawPixmap(frame, *pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap->size())));
        } else {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(frame, *image);
            painter.restore();
        }
    }
    const float scale = geometry::scale(state_.zoom(), state_.page_sizes(), page);
    paint_overlays(painter, page, frame, scale);
    painter.restore();

    painter.setPen(QPen(QColor(theme::reader::page_border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), page_radius, page_radius);
}

void CanvasElement::paint_overlays(QPainter& painter, uint32_t page, const QRectF& box,
                                   float scale) {
    const auto place = [&](const records::Rect& r) {
        return QRectF(box.left() + r[0] * scale, box.top() + r[1] * scale, (r[2] - r[0]) * scale,
                      (r[3] - r[1]) * scale);
    };
    painter.setPen(Qt::NoPen);
    // Highlights first, sticky notes above them, in list order.
    for (const WsPageAnno& anno : state_.page_annos()) {
        if (anno.page != page) {
            continue;
        }
        if (const auto* highlight = std::get_if<WsPageAnno::Highlight>(&anno.kind)) {
            const QColor fill = with_alpha(records::color_hex(highlight->color), 0x59);
            for (const records::Rect& r : highlight->rects) {
                painter.fillRect(place(r), fill);
            }
        }
    }
    for (const WsPageAnno& anno : state_.page_annos()) {
        const auto* sticky = std::get_if<WsPageAnno::Sticky>(&anno.kind);
        if (anno.page != page || sticky == nullptr) {
            continue;
        }
        const QRectF tile(box.left() + sticky->x * scale - 13, box.top() + sticky->y * scale - 13,
                          26, 26);
        tile_shadow().draw(painter, tile, QPointF(0, 1));
        painter.setBrush(QColor(theme::reader::sticky_tile));
        painter.drawRoundedRect(tile, 4, 4);
        painter.drawPixmap(QPointF(tile.left() + 6, tile.top() + 6),
                           assets::pixmap("icons/sticky-note.svg",
                                          QColor(theme::reader::sticky_icon), 14,
                                          devicePixelRatioF()));
    }
    if (const auto& selection = state_.selection()) {
        const QColor fill = with_alpha(theme::reader::text_selection, 0x47);
        for (const auto& [selected_page, rects] : *selection) {
            if (selected_page == page) {
                for (const records::Rect& r : rects) {
                    painter.fillRect(place(r), fill);
                }
            }
        }
    }
    if (page < state_.pdf_notes().size()) {
        for (const records::WsPdfNote& note : state_.pdf_notes()[page]) {
            const double cx = (note.rect[0] + note.rect[2]) / 2 * scale;
            const double cy = (note.rect[1] + note.rect[3]) / 2 * scale;
            const QRectF marker(box.left() + cx - 11, box.top() + cy - 11, 22, 22);
            tile_shadow().draw(painter, marker, QPointF(0, 1));
            painter.setPen(QPen(QColor(theme::reader::pdf_note), 1));
            painter.setBrush(QColor(theme::reader::page));
            painter.drawRoundedRect(marker.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            painter.setPen(Qt::NoPen);
            painter.drawPixmap(QPointF(marker.left() + 4.5, marker.top() + 4.5),
                               assets::pixmap("icons/sticky-note.svg",
                                              QColor(theme::reader::pdf_note), 13,
                                              devicePixelRatioF()));
        }
    }
}

void CanvasElement::paint_thumbs(QPainter& painter) {
    const auto [max_x, max_y] = state_.max_scroll();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(theme::reader::scroll_thumb));
    if (const auto thumb = geometry::scroll_thumb(height(), max_y, state_.scroll_y())) {
        painter.drawRoundedRect(QRectF(width() - 3 - 4, thumb->start, 4, thumb->length), 2, 2);
    }
    if (const auto thumb = geometry::scroll_thumb(width(), max_x, state_.scroll_x())) {
        painter.drawRoundedRect(QRectF(thumb->start, height() - 3 - 4, thumb->length, 4), 2, 2);
    }
}

} // namespace screens::article_workspace::canvas
