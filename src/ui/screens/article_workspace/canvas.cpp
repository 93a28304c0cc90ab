/*
 * Draws the reader's page canvas and keeps the widgets that float over it in step with the reader
 * state. Painting goes from the canvas background to the pages in view, each clipped to a rounded
 * outline with its image, search hits, highlights, sticky tiles, selection, drag preview and note
 * markers, and ends with the overlay shadows and scroll thumbs. Mouse, wheel and key events go
 * straight to ReaderState, and refresh() then updates the cursor, rebuilds or moves the highlight
 * popover and the two note editors, and repaints. Scaled page pixmaps are cached per page and made
 * by a background task. The editors' save and text callbacks are cleared before any editor goes
 * away, so tearing one down saves nothing.
 */
#include "ui/screens/article_workspace/canvas.h"

#include "diagnostics/tasks.h"
#include "ui/assets/assets.h"
#include "ui/components/labels.h"
#include "ui/screens/article_workspace/geometry.h"
#include "ui/screens/article_workspace/note_editor.h"
#include "ui/screens/article_workspace/reader_state.h"
#include "ui/theme/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace screens::article_workspace::canvas {

namespace {

using records::Tool;
using records::WsPageAnno;

// Corner radius of a page's outline and border, in pixels.
constexpr double page_radius = 4;
// Pixels a wheel line scrolls.
constexpr double line_px = 20;

// Returns the colour `hex` with its alpha channel replaced by `alpha` (0 to 255).
QColor with_alpha(const char* hex, int alpha) {
    QColor colour(hex);
    colour.setAlpha(alpha);
    return colour;
}

// A soft shadow under rounded boxes: a blurred rounded square cut into nine pieces, so a box of
// any size gets its shadow from a few small images made once.
class Shadow {
public:
    // The tile is a rounded square with a margin of twice the blur on every side, so the blur has
    // room to spread. Corner is margin plus radius, and the tile has one extra middle pixel per
    // axis to stretch. For the page shadow (4, 10, 20): margin 20, corner 24, side 49, box blur 5.
    Shadow(int radius, int blur, int alpha) : radius_(radius), margin_(2 * blur) {
        const int corner = margin_ + radius_;
        const int side = 2 * corner + 1;
        // Premultiplied ARGB lets the blur work on alpha alone. Every pixel is black, so its
        // colour channels stay zero whatever the alpha.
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
        // Rows then columns each pass, which is a separable box blur. Three passes give a
        // bell-shaped falloff rather than a linear ramp.
        for (int pass = 0; pass < 3; ++pass) {
            blur_rows(tile, box);
            blur_columns(tile, box);
        }
        // Converted once here. draw() only copies pieces of this pixmap.
        tile_ = QPixmap::fromImage(tile);
    }

    // Draws the shadow of `box` moved by `offset`.
    void draw(QPainter& painter, const QRectF& box, QPointF offset) const {
        // `c` is the corner piece's edge. The tile's pixel at index c in each axis is the
        // one-pixel strip that gets stretched along the sides and middle.
        const int c = margin_ + radius_;
        // The shadow spreads `margin_` past the box on every side. For a 26-pixel sticky tile with
        // tile_shadow (margin 6, c 10) this gives 38 pixels, so mid_w = 18.
        const QRectF r = box.translated(offset).adjusted(-margin_, -margin_, margin_, margin_);
        const double mid_w = r.width() - 2 * c;
        const double mid_h = r.height() - 2 * c;
        // A box smaller than twice the corner piece would make the pieces overlap, so no shadow is
        // drawn for it.
        if (mid_w < 0 || mid_h < 0) {
            return;
        }
        // Nine pieces: four fixed corners, four edges stretched from one-pixel strips, and a
        // centre stretched from a single pixel. QRectF::right() is left plus width, so `r.right()
        // - c` starts the last column exactly c before the edge.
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
        // Each source piece is scaled into its target rectangle, so the stretched strips fill any
        // length.
        for (const auto& piece : pieces) {
            painter.drawPixmap(piece.target, tile_, piece.source);
        }
    }

private:
    // Horizontal box average of alpha. Window samples outside the image add nothing but still
    // count in the divisor, so edges fade as if the image were padded with transparency.
    static void blur_rows(QImage& image, int radius) {
        const int w = image.width();
        std::vector<QRgb> row(static_cast<size_t>(w));
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // The row is copied first, so each output reads the unblurred neighbours and not
            // values this loop has already overwritten.
            std::copy(line, line + w, row.begin());
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k) {
                    sum += qAlpha(row[static_cast<size_t>(k)]);
                }
                // Integer division truncates. With radius 5, an all-opaque window gives 255*11/11
                // = 255.
                line[x] = qRgba(0, 0, 0, sum / (2 * radius + 1));
            }
        }
    }
    // Same average down each column. The alphas of a whole column are copied before any of them is
    // written, for the same reason as in blur_rows.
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

// Each shadow is a function-local static, built on first use and shared by every canvas
// afterwards.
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

const Shadow& popover_shadow() {
    // Black at 14 %, blurred by 8 pixels.
    static const Shadow shadow(6, 8, 36);
    return shadow;
}

const Shadow& editor_shadow() {
    // Black at 14 %, blurred by 12 pixels.
    static const Shadow shadow(8, 12, 36);
    return shadow;
}

// `text` centred in `box` on lines 1.5 times the text size high, broken between words.
void centred_text(QPainter& painter, const QString& text, const QRectF& box) {
    // The text is laid out by hand because each line needs a fixed 1.5-times height and the whole
    // block needs vertical centring. QPainter::drawText does neither.
    QTextLayout layout(text, painter.font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    // pixelSize() is only meaningful when the font was sized in pixels, as paint_standin does: 13
    // px gives 19.5-pixel lines.
    const double line_height = painter.font().pixelSize() * 1.5;
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        // Each line is centred within its own slot: a 16-pixel-high line in a 19.5 slot sits 1.75
        // pixels down.
        line.setPosition(QPointF(0, y + (line_height - line.height()) / 2));
        y += line_height;
    }
    layout.endLayout();
    // The block is centred vertically in the box. Text taller than the box starts at its top
    // rather than above it.
    layout.draw(&painter, QPointF(box.left(), box.top() + std::max(0.0, (box.height() - y) / 2)));
}

// A box over a page (a popover, a note editor): white, a 1-pixel border, rounded. Presses
// inside it stay in it and never reach the canvas below.
class OverlayBox : public QFrame {
public:
    // The style sheet selects by object name, so background, border and radius apply to this frame
    // only and not to the widgets inside it.
    OverlayBox(const QString& id, int radius, int padding, QWidget* parent) : QFrame(parent) {
        setObjectName(id);
        // Without WA_StyledBackground a plain QFrame subclass would not paint the style sheet's
        // background.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QString("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                          .arg(id, theme::reader::page, theme::reader::overlay_border)
                          .arg(radius));
        setContentsMargins(padding, padding, padding, padding);
    }

protected:
    // Accepting presses and releases stops them from propagating to the canvas parent, where they
    // would reach ReaderState::press and dismiss the box.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// The 22-pixel trash button of the highlight popover and the sticky editor: grey, red on a pale
// red ground under the pointer.
class DeleteButton : public QAbstractButton {
public:
    // NoFocus keeps a click on the button from taking focus from an editor's input.
    DeleteButton(const QString& id, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(id);
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        // WA_Hover makes Qt send HoverEnter and HoverLeave, which event() turns into repaints.
        setAttribute(Qt::WA_Hover);
    }

protected:
    // underMouse() decides both the pale fill and the icon colour. The 14-pixel icon at (4, 4) is
    // centred in the 22-pixel square.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool hot = underMouse();
        if (hot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(theme::reader::delete_hover_fill));
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        painter.drawPixmap(QPointF(4, 4), assets::pixmap("icons/trash-2.svg",
                                                         QColor(hot ? theme::reader::delete_hover
                                                                    : theme::reader::delete_icon),
                                                         14, devicePixelRatioF()));
    }
    // Hover changes no state of the button itself, so without this repaint the highlight would
    // only change on some unrelated update.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            update();
        }
        return QAbstractButton::event(e);
    }
};

// A keystroke and what it does, as the editors' footers show them.
QWidget* key_hint(const QString& key, const QString& label, QWidget* parent) {
    // Builds a small row: the key in a bordered cap, then its label in 11-pixel text.
    auto* hint = new QWidget(parent);
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    auto* cap = new QLabel(key, hint);
    cap->setStyleSheet(QString("QLabel { color: %1; font-size: 10px; border: 1px solid %2; "
                               "border-radius: 3px; padding: 0px 2px; }")
                           .arg(theme::reader::key_hint, theme::reader::overlay_border));
    row->addWidget(cap);
    row->addWidget(new components::TextLine(label, {11, theme::reader::key_hint}, hint));
    return hint;
}

// Both editors show the same two hints, Enter to save and Shift-Enter for a new line.
QWidget* key_hints(QWidget* parent) {
    auto* hints = new QWidget(parent);
    auto* row = new QHBoxLayout(hints);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(key_hint("enter", "Save", hints));
    row->addWidget(key_hint("shift-enter", "New line", hints));
    return hints;
}

// Drops an overlay: its input stops reporting and saving first, so going away saves nothing.
void drop(QWidget*& box, note_editor::NoteInput** input = nullptr) {
    // Callbacks are cleared before the box is hidden. Hiding can move focus off the input, and a
    // focus-out that still reached on_save would save the text being dropped.
    if (input != nullptr && *input != nullptr) {
        (*input)->on_save = nullptr;
        (*input)->on_text = nullptr;
        *input = nullptr;
    }
    // deleteLater defers deletion to the event loop, so a box dropped from inside one of its own
    // signal handlers is not destroyed under that handler. The caller's pointer is nulled at once
    // so the box is not reused.
    if (box != nullptr) {
        box->hide();
        box->deleteLater();
        box = nullptr;
    }
}

// Preferred width of both note editors, in pixels.
constexpr int editor_width = 220;
// Heights kept for the editors when they are placed near a page's bottom.
constexpr int sticky_editor_height = 120;
// These heights bound the editors' y placement rather than their actual height.
constexpr int pdf_editor_height = 96;
// The inputs' heights, and the least an editor squeezed into a low canvas keeps: two lines.
constexpr int sticky_input_height = 72;
// Fixed input height of the PDF note editor. The sticky editor's input is 72.
constexpr int pdf_input_height = 56;
constexpr int least_input_height = 36;
// An editor squeezed into a narrow canvas keeps room for a few words a line.
constexpr int least_editor_width = 160;

// Unlike std::clamp, this allows high < low: the max is taken last, so `low` wins.
double clamp_within(double value, double low, double high) {
    // A page too small for the box keeps it at the low bound.
    return std::max(low, std::min(value, high));
}

// Rounds to the nearest whole pixel for widget geometry.
int whole(double pixels) {
    return static_cast<int>(std::lround(pixels));
}

// Sizes a note editor to the canvas: 220 pixels wide and its input `input_height` high where the
// canvas has room, narrower and lower where it has not, so that the whole editor shows. The
// input's height is fixed from the editor's start.
void fit_editor(QWidget* box, QWidget* input, int input_height, QSize canvas) {
    // Sizes are only set when they differ, so placing an editor again on every refresh does not
    // make its layout run again.
    const int width = whole(geometry::fit_length(editor_width, canvas.width(), least_editor_width));
    if (box->minimumWidth() != width || box->maximumWidth() != width) {
        box->setFixedWidth(width);
    }
    // What the editor holds besides its input: the header, the key hints, padding and gaps.
    const int rest = box->sizeHint().height() - input->maximumHeight();
    const int room = whole(geometry::fit_length(rest + input_height, canvas.height(), 0));
    // Example: rest 50 and input_height 72. If room comes to 140, the input keeps 72. If room is
    // 100, it gets 50. If room is 70, the result of 20 is raised to the 36-pixel floor.
    const int height = std::max(least_input_height, std::min(input_height, room - rest));
    if (input->minimumHeight() != height || input->maximumHeight() != height) {
        input->setFixedHeight(height);
    }
    // The box takes its new size before place_in_view reads width() and height() to keep it in
    // view.
    box->adjustSize();
}

// Moves an overlay to (x, y) of the page box `page`, kept inside the visible canvas: the page
// column is wider than the canvas in small windows and a page is taller than it, so a place on
// the page may lie out of sight.
void place_in_view(QWidget* box, const geometry::Box& page, double x, double y, QSize canvas) {
    // The page offset turns page-relative (x, y) into canvas coordinates. keep_in_view gets the
    // box's size so all of the box stays visible.
    const geometry::Box at = geometry::keep_in_view(page.x + x, page.y + y, box->width(),
                                                    box->height(), canvas.width(), canvas.height());
    box->move(whole(at.x), whole(at.y));
    // Raised above sibling overlays, so the box being placed sits on top.
    box->raise();
}

// Same result as with_alpha. This one colours search hits and drag previews.
QColor span_colour(const char* hex, int alpha) {
    QColor colour(hex);
    colour.setAlpha(alpha);
    return colour;
}

} // namespace

// Only the callbacks are cleared. The boxes themselves are deleted by QObject as children of this
// widget.
CanvasElement::~CanvasElement() {
    // The editors are children and go after this object's own part is gone; one losing the
    // focus as they go would save through a canvas that no longer exists. What was typed is
    // already in the reader state, kept there keystroke by keystroke.
    for (note_editor::NoteInput* input : {sticky_input_, pdf_input_}) {
        if (input != nullptr) {
            input->on_save = nullptr;
            input->on_text = nullptr;
        }
    }
}

CanvasElement::CanvasElement(reader_state::ReaderState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    // Object name under which the canvas is known, for example for style sheets and lookups.
    setObjectName("ws-canvas-scroll");
    // The canvas takes the focus itself after a press has dismissed what it dismisses: taking it
    // first would make an open note editor save on the way out instead of being discarded.
    setFocusPolicy(Qt::TabFocus);
    // Mouse tracking delivers moves with no button held, so the cursor can follow what is under
    // the pointer.
    setMouseTracking(true);
    // paintEvent fills the whole rectangle first, so Qt can skip clearing the background before
    // each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Order matters. The cursor reflects the new state, the overlays are moved or rebuilt, and only
// then is a repaint requested, so the shadows painted for the overlays use their new geometry.
void CanvasElement::refresh() {
    update_cursor(hover_);
    place_overlays();
    update();
}

// Checks go from the most specific to the least: an ongoing drag, the pan tool, a clickable object
// under the pointer, text under the pointer, and lastly the tool's default.
void CanvasElement::update_cursor(std::optional<QPointF> hover) {
    // A drag decides the cursor while it lasts; otherwise what lies under the pointer and the
    // tool do.
    if (state_.panning() || state_.sticky_drag()) {
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (state_.highlight_drag()) {
        setCursor(Qt::CrossCursor);
        return;
    }
    if (state_.text_drag()) {
        setCursor(Qt::IBeamCursor);
        return;
    }
    const Tool tool = state_.tool();
    if (tool == Tool::Pan) {
        setCursor(Qt::OpenHandCursor);
        return;
    }
    if (hover) {
        if (state_.pdf_link_at(hover->x(), hover->y()) ||
            state_.sticky_tile_at(hover->x(), hover->y()) ||
            state_.pdf_note_at(hover->x(), hover->y())) {
            setCursor(Qt::PointingHandCursor);
            return;
        }
        if (tool == Tool::Select || tool == Tool::Highlight) {
            // The pointer is mapped into page units and tested against each text line box of that
            // page. The page index is checked against text_lines(), which may not have that page
            // yet.
            if (const auto at = state_.window_to_page(hover->x(), hover->y());
                at && at->page < state_.text_lines().size()) {
                for (const records::WsTextLine& line : state_.text_lines()[at->page]) {
                    if (at->x >= line.left && at->x <= line.right && at->y >= line.top &&
                        at->y <= line.bottom) {
                        setCursor(Qt::IBeamCursor);
                        return;
                    }
                }
            }
        }
    }
    if (tool == Tool::Sticky) {
        setCursor(Qt::CrossCursor);
    } else {
        // unsetCursor falls back to the parent's cursor rather than forcing an arrow.
        unsetCursor();
    }
}

void CanvasElement::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The reader state learns the canvas size after every resize, since it keeps the scroll bounds
    // and page layout for that viewport.
    state_.set_viewport(width(), height());
}

void CanvasElement::wheelEvent(QWheelEvent* event) {
    // Touchpads report pixel deltas. Mouse wheels report only angle deltas.
    QPointF delta = event->pixelDelta();
    if (delta.isNull()) {
        // Notches of 15 degrees (120 units), each the system's number of lines.
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() * line_px;
    }
    // Shift with a vertical-only wheel turns it into horizontal scrolling. A delta that already
    // has an x part is left as it is.
    if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0) {
        delta = QPointF(delta.y(), 0);
    }
    // A positive wheel delta means upward or leftward, which lowers the scroll offsets, hence the
    // negation.
    state_.scroll_by(-delta.x(), -delta.y());
    event->accept();
}

void CanvasElement::mousePressEvent(QMouseEvent* event) {
    // Only the left button drives the reader. Other buttons go to the default handling.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    state_.press(event->position().x(), event->position().y());
    // Focus comes after the press has been handled, as the constructor notes, so an open editor is
    // dismissed by the press before focus leaves it.
    setFocus(Qt::MouseFocusReason);
    refresh();
    event->accept();
}

void CanvasElement::mouseMoveEvent(QMouseEvent* event) {
    // The last pointer position is kept so refresh() can recompute the cursor without a new move
    // event.
    hover_ = event->position();
    // The widget holds the pointer from press to release, so a drag goes on outside it.
    if (event->buttons() & Qt::LeftButton) {
        state_.move(event->position().x(), event->position().y());
    } else {
        update_cursor(hover_);
    }
    event->accept();
}

void CanvasElement::mouseReleaseEvent(QMouseEvent* event) {
    // Non-left releases still refresh, but do not end a drag.
    if (event->button() == Qt::LeftButton) {
        state_.release(event->position().x(), event->position().y());
    }
    refresh();
    event->accept();
}

void CanvasElement::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // Only the four usual modifiers count, so keypad or other flags do not make a plain space
        // look modified.
        const auto held = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier |
                                                Qt::ShiftModifier | Qt::MetaModifier);
        // Auto-repeats are passed on so the state can tell a held key from a new press.
        state_.space_down(held != Qt::NoModifier, event->isAutoRepeat());
        // The key goes on to whoever else listens for it.
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // escape() reports whether it closed or cancelled something. If not, the key is ignored
        // and propagates to the parent widget.
        if (state_.escape()) {
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void CanvasElement::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeat releases come while the key is still held, so only the real release ends the
    // hold.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        state_.space_up();
        event->ignore();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void CanvasElement::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::reader::canvas));
    painter.setRenderHint(QPainter::Antialiasing);
    // While loading or after an error there are no page images to keep, so the scaled cache is
    // emptied and a placeholder page is drawn instead.
    if (state_.loading() || state_.load_error()) {
        scaled_.clear();
        paint_standin(painter);
    } else if (const auto pages =
                   state_.layout().pages_in(state_.scroll_y() - geometry::page_gap,
                                            double(height()) + 2.0 * geometry::page_gap)) {
        // The pages in view and, within a gap of it, those whose shadow reaches into it.
        // Scaled images of pages that left the view go.
        std::erase_if(scaled_, [&](const auto& entry) {
            // Erasing entries for pages out of view also makes the completion of a pending scale
            // of such a page drop its result.
            return entry.first < pages->first || entry.first > pages->second;
        });
        // The range is inclusive of both ends.
        for (uint32_t page = pages->first; page <= pages->second; ++page) {
            paint_page(painter, page);
        }
    }
    // The boxes over the pages are widgets of their own; their shadows are the canvas's.
    if (popover_ != nullptr) {
        // The offsets push the shadows downwards: 3 pixels for the popover and 4 for the editors.
        popover_shadow().draw(painter, QRectF(popover_->geometry()), QPointF(0, 3));
    }
    for (const QWidget* editor : {sticky_box_, pdf_box_}) {
        if (editor != nullptr) {
            editor_shadow().draw(painter, QRectF(editor->geometry()), QPointF(0, 4));
        }
    }
    // Thumbs come last so they stay visible over the pages.
    paint_thumbs(painter);
}

void CanvasElement::paint_standin(QPainter& painter) {
    // The placeholder takes the size and place of the first page.
    const geometry::Box box = state_.page_box(0);
    const QRectF frame(box.x, box.y, box.width, box.height);
    painter.setPen(QPen(QColor(theme::reader::page_border), 1));
    painter.setBrush(QColor(theme::reader::page));
    // The half-pixel inset centres the 1-pixel pen on whole pixels, so the border is crisp.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), page_radius, page_radius);
    QFont font = this->font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(theme::reader::muted));
    // An error message takes precedence over the loading texts. fetching() picks which loading
    // text is shown.
    const QString text = state_.load_error()
                             ? QString::fromStdString(*state_.load_error())
                             : QString(state_.fetching() ? "Fetching PDF from Zotero\u2026"
                                                         : "Loading document\u2026");
    // The text keeps 24 pixels clear of the frame on each side.
    centred_text(painter, text, frame.adjusted(24, 24, -24, -24));
}

// Returns the page pixmap at `device_size`, or null while a smooth scale is being made. In that
// case the caller draws the raw image instead. An entry is reused only when both the image's
// cacheKey and the size match, so a new render or a zoom change starts over.
const QPixmap* CanvasElement::scaled(uint32_t page, const QImage& image, QSize device_size) {
    Scaled& entry = scaled_[page];
    if (entry.source == image.cacheKey() && entry.size == device_size) {
        // A matching entry that is still pending returns null without starting a second job.
        return entry.pending ? nullptr : &entry.pixmap;
    }
    entry.source = image.cacheKey();
    entry.size = device_size;
    entry.pixmap = QPixmap();
    // An image already at device size needs no scaling and is converted at once.
    if (image.size() == device_size) {
        entry.pending = false;
        entry.pixmap = QPixmap::fromImage(image);
        return &entry.pixmap;
    }
    // Scaling a page smoothly takes the UI thread longer than a frame lasts: a worker does it,
    // and the page is drawn roughly from its image meanwhile.
    entry.pending = true;
    // Counts the jobs in flight. Each completion decrements it, whether or not its result is used.
    ++scaling_;
    diagnostics::spawn(
        "task.article_workspace.scale", this,
        [image, device_size] {
            return image.scaled(device_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        },
        [this, page, key = image.cacheKey(), device_size](QObject*, QImage result) {
            --scaling_;
            const auto found = scaled_.find(page);
            // A result is used only if the entry still waits for exactly this image at this size.
            // A job outrun by a new render, a zoom change or the page leaving the view is
            // discarded.
            if (found == scaled_.end() || !found->second.pending || found->second.source != key ||
                found->second.size != device_size) {
                return;
            }
            found->second.pixmap = QPixmap::fromImage(std::move(result));
            found->second.pending = false;
            // A repaint is asked for so the smooth pixmap replaces the rough draw.
            update();
        });
    return nullptr;
}

void CanvasElement::paint_page(QPainter& painter, uint32_t page) {
    const geometry::Box box = state_.page_box(page);
    const QRectF frame(box.x, box.y, box.width, box.height);
    // The shadow is drawn before clipping, since it lies outside the page.
    page_shadow().draw(painter, frame, QPointF(0, 2));

    QPainterPath outline;
    outline.addRoundedRect(frame, page_radius, page_radius);
    painter.save();
    // The clip is saved and restored around the content, so the image and annotations are cut to
    // the rounded corners.
    painter.setClipPath(outline);
    painter.fillRect(frame, QColor(theme::reader::page));
    if (const QImage* image = state_.page_image(page)) {
        const qreal ratio = devicePixelRatioF();
        // Device pixels: a 600 × 800 page box at ratio 2 needs a 1200 × 1600 pixmap.
        const QSize device(static_cast<int>(std::lround(box.width * ratio)),
                           static_cast<int>(std::lround(box.height * ratio)));
        if (const QPixmap* pixmap = scaled(page, *image, device)) {
            // The pixmap is drawn into the logical frame, which keeps it sharp on high-density
            // screens.
            painter.drawPixmap(frame, *pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap->size())));
        } else {
            painter.save();
            // The rough fallback is drawn without smoothing because it is only shown until the
            // scaled pixmap arrives.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(frame, *image);
            painter.restore();
        }
    }
    // Page units times this scale give pixels on the canvas. Overlays share this conversion with
    // the page image.
    const float scale = geometry::scale(state_.zoom(), state_.page_sizes(), page);
    paint_overlays(painter, page, frame, scale);
    painter.restore();

    // The border is drawn after the restore, so it is not clipped and lies over the content's
    // edge.
    painter.setPen(QPen(QColor(theme::reader::page_border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), page_radius, page_radius);
}

void CanvasElement::paint_overlays(QPainter& painter, uint32_t page, const QRectF& box,
                                   float scale) {
    // Rects are [x0, y0, x1, y1] in page units. Example: {10, 20, 110, 40} at scale 1.5 in a box
    // at left 100 becomes x 115, width 150, height 30, and y 30 below the box's top.
    const auto place = [&](const records::Rect& r) {
        return QRectF(box.left() + r[0] * scale, box.top() + r[1] * scale, (r[2] - r[0]) * scale,
                      (r[3] - r[1]) * scale);
    };
    painter.setPen(Qt::NoPen);
    // Search hits under everything else.
    if (state_.search_open()) {
        const auto& matches = state_.matches();
        for (size_t i = 0; i < matches.size(); ++i) {
            // The current match is skipped here and drawn afterwards, stronger, so it sits above
            // the others.
            if (matches[i].page != page || static_cast<int32_t>(i) == state_.current_match()) {
                continue;
            }
            for (const records::Rect& r : state_.search_rects(matches[i])) {
                painter.fillRect(place(r), span_colour(theme::reader::match, 0x59));
            }
        }
        // A negative current_match wraps to a huge size_t and fails the bounds check, so no match
        // is drawn as current.
        const auto current = static_cast<size_t>(state_.current_match());
        if (current < matches.size() && matches[current].page == page) {
            for (const records::Rect& r : state_.search_rects(matches[current])) {
                painter.fillRect(place(r), span_colour(theme::reader::current_match, 0x8c));
            }
        }
    }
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
        // The 26-pixel tile is centred on the sticky's point. The 14-pixel icon at +6 is centred
        // inside it.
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
    // The finished text selection, drawn over the annotations.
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
    // Drag previews, then PDF note markers, so the markers stay on top.
    paint_marks(painter, page, box, scale);
    // pdf_notes() is indexed by page and may be shorter than the page count.
    if (page < state_.pdf_notes().size()) {
        for (const records::WsPdfNote& note : state_.pdf_notes()[page]) {
            // The marker is centred on the centre of the note's rect, whatever that rect's size.
            const double cx = (note.rect[0] + note.rect[2]) / 2 * scale;
            const double cy = (note.rect[1] + note.rect[3]) / 2 * scale;
            const QRectF marker(box.left() + cx - 11, box.top() + cy - 11, 22, 22);
            tile_shadow().draw(painter, marker, QPointF(0, 1));
            painter.setPen(QPen(QColor(theme::reader::pdf_note), 1));
            painter.setBrush(QColor(theme::reader::page));
            painter.drawRoundedRect(marker.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            painter.setPen(Qt::NoPen);
            // A 13-pixel icon at 4.5 is centred in the 22-pixel marker.
            painter.drawPixmap(QPointF(marker.left() + 4.5, marker.top() + 4.5),
                               assets::pixmap("icons/sticky-note.svg",
                                              QColor(theme::reader::pdf_note), 13,
                                              devicePixelRatioF()));
        }
    }
}

void CanvasElement::paint_thumbs(QPainter& painter) {
    // Thumbs are drawn only when geometry::scroll_thumb yields one for that axis.
    const auto [max_x, max_y] = state_.max_scroll();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(theme::reader::scroll_thumb));
    if (const auto thumb = geometry::scroll_thumb(height(), max_y, state_.scroll_y())) {
        // A 4-pixel thumb, 3 pixels in from the right edge, runs along the canvas height.
        painter.drawRoundedRect(QRectF(width() - 3 - 4, thumb->start, 4, thumb->length), 2, 2);
    }
    if (const auto thumb = geometry::scroll_thumb(width(), max_x, state_.scroll_x())) {
        painter.drawRoundedRect(QRectF(thumb->start, height() - 3 - 4, thumb->length, 4), 2, 2);
    }
}

void CanvasElement::paint_marks(QPainter& painter, uint32_t page, const QRectF& box, float scale) {
    // What a drag over text covers so far: the preview of the highlight it makes in the current
    // colour, or the live selection.
    if (!state_.highlight_drag() && !state_.text_drag()) {
        return;
    }
    // The highlight preview uses the chosen highlight colour at alpha 0x8c. A text drag uses the
    // selection colour at 0x47, as finished selections are drawn.
    const QColor fill = state_.highlight_drag()
                            ? span_colour(records::color_hex(state_.color()), 0x8c)
                            : span_colour(theme::reader::text_selection, 0x47);
    for (const auto& span : state_.drag_spans()) {
        if (span.page != page) {
            continue;
        }
        for (const records::Rect& r : span.rects) {
            painter.fillRect(QRectF(box.left() + r[0] * scale, box.top() + r[1] * scale,
                                    (r[2] - r[0]) * scale, (r[3] - r[1]) * scale),
                             fill);
        }
    }
}

// The three overlays are independent. Each either drops its box, rebuilds it or just moves it.
void CanvasElement::place_overlays() {
    place_popover();
    place_sticky_editor();
    place_pdf_note_editor();
}

void CanvasElement::place_popover() {
    const auto& active = state_.active_highlight();
    const WsPageAnno* anno = nullptr;
    // No popover while loading or after an error, even if a highlight is active. A highlight with
    // no rects has nowhere to anchor, so it gets none either.
    if (active && !state_.loading() && !state_.load_error()) {
        for (const WsPageAnno& candidate : state_.page_annos()) {
            const auto* highlight = std::get_if<WsPageAnno::Highlight>(&candidate.kind);
            if (candidate.id == *active && highlight != nullptr && !highlight->rects.empty()) {
                anno = &candidate;
                break;
            }
        }
    }
    if (anno == nullptr) {
        drop(popover_);
        popover_for_.clear();
        return;
    }
    // The box is rebuilt only when it is missing or belongs to another highlight. Otherwise it is
    // only moved, so a refresh does not recreate its widgets.
    if (popover_ == nullptr || popover_for_ != anno->id) {
        drop(popover_);
        popover_for_ = anno->id;
        const QString id = QString::fromStdString(anno->id);
        auto* box = new OverlayBox("ws-hl-popover-" + id, 6, 0, this);
        box->setFixedSize(30, 30);
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        // A locked highlight shows a lock and offers no delete.
        if (anno->locked) {
            auto* lock = new QLabel(box);
            lock->setObjectName("ws-hl-lock-" + id);
            lock->setPixmap(assets::pixmap("icons/lock.svg", QColor(theme::reader::muted), 13,
                                           devicePixelRatioF()));
            layout->addWidget(lock, 0, Qt::AlignCenter);
        } else {
            auto* remove = new DeleteButton("ws-hl-delete-" + id, box);
            layout->addWidget(remove, 0, Qt::AlignCenter);
            connect(remove, &QAbstractButton::clicked, this,
                    [this, target = anno->id] { state_.delete_highlight(target); });
        }
        popover_ = box;
        popover_->show();
    }
    const auto& first = std::get<WsPageAnno::Highlight>(anno->kind).rects.front();
    const geometry::Box page = state_.page_box(anno->page);
    const float scale = geometry::scale(state_.zoom(), state_.page_sizes(), anno->page);
    // Puts the 30-pixel box about 32 pixels up and left of the first rect's top-right corner, at
    // least 8 from the page's left and top and within 38 (box plus margin) of its right and
    // bottom. Example: right edge 200 and top 100 at scale 1 give (168, 68).
    const double x = std::min(std::max(first[2] * scale - 32.0, 8.0), page.width - 38);
    const double y = std::min(std::max(first[1] * scale - 32.0, 8.0), page.height - 38);
    place_in_view(popover_, page, x, y, size());
}

void CanvasElement::place_sticky_editor() {
    const auto& editor = state_.sticky_editor();
    const WsPageAnno* anno = nullptr;
    if (editor) {
        for (const WsPageAnno& candidate : state_.page_annos()) {
            // Only a sticky annotation whose id matches the open editor counts. If it is deleted,
            // the next refresh drops the editor.
            if (candidate.id == editor->id &&
                std::holds_alternative<WsPageAnno::Sticky>(candidate.kind)) {
                anno = &candidate;
                break;
            }
        }
    }
    if (anno == nullptr) {
        drop(sticky_box_, &sticky_input_);
        sticky_box_for_.clear();
        return;
    }
    // As with the popover, the editor is only rebuilt when it is for another note. This keeps the
    // input, its cursor and its text while it is moved.
    if (sticky_box_ == nullptr || sticky_box_for_ != anno->id) {
        drop(sticky_box_, &sticky_input_);
        sticky_box_for_ = anno->id;
        const QString id = QString::fromStdString(anno->id);
        auto* box = new OverlayBox("ws-sticky-editor-" + id, 8, 6, this);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        // The input starts with the editor state's text, not the stored annotation's text, so
        // edits not yet saved survive a rebuild.
        sticky_input_ = new note_editor::NoteInput(QString::fromStdString(editor->text), box);
        sticky_input_->setObjectName("ws-sticky-input");
        sticky_input_->setFixedHeight(sticky_input_height);
        column->addWidget(sticky_input_);
        auto* footer = new QHBoxLayout;
        footer->setSpacing(6);
        footer->addWidget(key_hints(box));
        footer->addStretch(1);
        auto* remove = new DeleteButton("ws-sticky-delete-" + id, box);
        footer->addWidget(remove);
        column->addLayout(footer);
        const std::string target = anno->id;
        connect(remove, &QAbstractButton::clicked, this,
                [this, target] { state_.delete_sticky(target); });
        // Each keystroke goes into the reader state, which the destructor's comment depends on.
        sticky_input_->on_text = [this](const QString& text) {
            state_.set_sticky_text(text.toStdString());
        };
        sticky_input_->on_save = [this, target] {
            // Only the editor this input belongs to is saved.
            if (state_.sticky_editor() && state_.sticky_editor()->id == target) {
                state_.save_sticky_note();
            }
        };
        sticky_box_ = box;
        sticky_box_->show();
        // Focus goes to a newly built input, so typing can start at once.
        sticky_input_->setFocus(Qt::OtherFocusReason);
    }
    const auto& sticky = std::get<WsPageAnno::Sticky>(anno->kind);
    const geometry::Box page = state_.page_box(anno->page);
    const float scale = geometry::scale(state_.zoom(), state_.page_sizes(), anno->page);
    // The editor is sized before the x bound is computed, since that bound uses its current width.
    fit_editor(sticky_box_, sticky_input_, sticky_input_height, size());
    const double x =
        clamp_within(sticky.x * scale + 13 + 8, 8, page.width - sticky_box_->width() - 8);
    // The y bound uses the 120-pixel constant, not the box's actual height.
    const double y = clamp_within(sticky.y * scale - 10, 8, page.height - sticky_editor_height - 8);
    place_in_view(sticky_box_, page, x, y, size());
}

void CanvasElement::place_pdf_note_editor() {
    const auto& editor = state_.pdf_note_editor();
    const records::WsPdfNote* note = nullptr;
    // The editor's (page, index) is checked against the list, so an editor whose note has gone
    // produces no box.
    if (editor && editor->page < state_.pdf_notes().size() &&
        editor->index < state_.pdf_notes()[editor->page].size()) {
        note = &state_.pdf_notes()[editor->page][editor->index];
    }
    if (note == nullptr) {
        drop(pdf_box_, &pdf_input_);
        pdf_box_for_.reset();
        return;
    }
    // PDF notes have no id, so the editor is matched to its note by page and index.
    const std::pair<uint32_t, size_t> which{editor->page, editor->index};
    if (pdf_box_ == nullptr || pdf_box_for_ != which) {
        drop(pdf_box_, &pdf_input_);
        pdf_box_for_ = which;
        // The object name carries only the index, so notes with the same index on different pages
        // share a name.
        auto* box = new OverlayBox(QString("ws-pdf-note-editor%1").arg(editor->index), 8, 6, this);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        QString header;
        if (note->author) {
            header = QString::fromStdString(*note->author);
        }
        if (note->created) {
            // The author and creation date are joined by a middle dot when both exist. If neither
            // exists, no header is added.
            header += (header.isEmpty() ? "" : " \u00b7 ") + QString::fromStdString(*note->created);
        }
        if (!header.isEmpty()) {
            auto* line = new components::TextLine(header, {11, theme::reader::key_hint}, box);
            line->setObjectName("ws-pdf-note-header");
            column->addWidget(line);
        }
        pdf_input_ = new note_editor::NoteInput(QString::fromStdString(editor->text), box);
        pdf_input_->setObjectName("ws-pdf-note-input");
        pdf_input_->setFixedHeight(pdf_input_height);
        column->addWidget(pdf_input_);
        column->addWidget(key_hints(box));
        pdf_input_->on_text = [this](const QString& text) {
            state_.set_pdf_note_text(text.toStdString());
        };
        // The pair is captured by value. A save is applied only while the open editor is still the
        // one for this note.
        pdf_input_->on_save = [this, which] {
            const auto& open = state_.pdf_note_editor();
            if (open && std::pair<uint32_t, size_t>{open->page, open->index} == which) {
                state_.save_pdf_note_editor();
            }
        };
        pdf_box_ = box;
        pdf_box_->show();
        pdf_input_->setFocus(Qt::OtherFocusReason);
    }
    const geometry::Box page = state_.page_box(editor->page);
    const float scale = geometry::scale(state_.zoom(), state_.page_sizes(), editor->page);
    const double cx = (note->rect[0] + note->rect[2]) / 2 * scale;
    const double cy = (note->rect[1] + note->rect[3]) / 2 * scale;
    fit_editor(pdf_box_, pdf_input_, pdf_input_height, size());
    // The editor sits to the right of the 22-pixel marker (half of it, 11) with an 8-pixel gap. It
    // is clamped like the sticky editor, using the 96-pixel constant for its y bound.
    const double x = clamp_within(cx + 11 + 8, 8, page.width - pdf_box_->width() - 8);
    const double y = clamp_within(cy - 10, 8, page.height - pdf_editor_height - 8);
    place_in_view(pdf_box_, page, x, y, size());
}

} // namespace screens::article_workspace::canvas
