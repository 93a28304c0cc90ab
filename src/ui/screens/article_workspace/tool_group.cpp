/*
 * Builds the reader's Highlight control: a rounded group holding a labelled Highlight button and a
 * colour chip, plus a floating popup of four colour swatches. Every piece is a Part button that
 * paints itself from an on flag, a hover flag and a colour. Clicks and hovers are passed to the
 * shared ReaderState rather than changing anything locally. The parts show new state only when
 * refresh pushes the state's tool and colour into them. While the popup is open, it watches mouse
 * presses across the whole application and asks the state to close it when one lands outside it.
 */
#include "ui/screens/article_workspace/tool_group.h"

#include "ui/assets/assets.h"
#include "ui/components/floating_layer.h"
#include "ui/components/popup_parts.h"
#include "ui/screens/article_workspace/reader_state.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace screens::article_workspace::tool_group {

namespace {

using records::HighlightColor;
using records::Tool;

// Height of every part, and the full width of the chip and of each swatch.
constexpr int part_px = 28;
constexpr int dot_px = 14;
constexpr const char* highlight_label = "Highlight";

QFont label_font(const QWidget* widget) {
    QFont font = widget->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

void dot(QPainter& painter, QPointF centre, HighlightColor color) {
    painter.setPen(QPen(QColor(theme::reader::page_border), 1));
    painter.setBrush(QColor(records::color_hex(color)));
    // The radius is half the dot less half a pixel, so the 1px pen stays inside the 14px box.
    painter.drawEllipse(centre, dot_px / 2.0 - 0.5, dot_px / 2.0 - 0.5);
}

constexpr HighlightColor all_colors[] = {HighlightColor::Yellow, HighlightColor::Green,
                                         HighlightColor::Blue, HighlightColor::Pink};

} // namespace

Part::Part(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

void Part::set_state(bool on, HighlightColor color) {
    // Skips the repaint when nothing changed, since each refresh calls this for every part.
    if (on == on_ && color == color_) {
        return;
    }
    on_ = on;
    color_ = color;
    update();
}

QSize Part::sizeHint() const {
    if (kind_ != Kind::Highlight) {
        return {part_px, part_px};
    }
    const int label = QFontMetrics(label_font(this)).horizontalAdvance(highlight_label);
    // Left padding 10, icon 14, gap 6, the label's width, then right padding 10. A 60px label
    // gives a 100px-wide part.
    return {10 + 14 + 6 + label + 10, part_px};
}

void Part::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    // Only the swatches in ColorsPopup set this callback, so it may be empty.
    if (on_hover) {
        on_hover(true);
    }
    update();
}

void Part::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    if (on_hover) {
        on_hover(false);
    }
    update();
}

void Part::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The on state wins over hover. A part that is neither on nor hovered gets no background at
    // all.
    const char* background = on_        ? theme::reader::active_fill
                             : hovered_ ? theme::reader::control_hover
                                        : nullptr;
    if (background != nullptr) {
        QPainterPath shape;
        // Swatches are rounded; the group's parts fill their share of the rounded row.
        shape.addRoundedRect(QRectF(rect()), kind_ == Kind::Swatch ? 4 : 5,
                             kind_ == Kind::Swatch ? 4 : 5);
        painter.fillPath(shape, QColor(background));
    }
    // Chips and swatches are only a colour dot centred in the part.
    if (kind_ != Kind::Highlight) {
        dot(painter, QRectF(rect()).center(), color_);
        return;
    }
    const QColor ink(on_ ? theme::reader::active : theme::reader::control_text);
    painter.drawPixmap(QPointF(10, (height() - 14) / 2.0),
                       assets::pixmap("icons/highlighter.svg", ink, 14, devicePixelRatioF()));
    painter.setFont(label_font(this));
    painter.setPen(ink);
    // The text box starts after the padding, icon and gap (30px), and is the part's width less 30.
    painter.drawText(QRectF(10 + 14 + 6, 0, width() - 30, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, highlight_label);
}

ToolGroup::ToolGroup(reader_state::ReaderState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("ws-tool-group");
    auto* row = new QHBoxLayout(this);
    // The 1px margins keep the parts inside the 1px border that paintEvent draws.
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    highlight_ = new Part(Part::Kind::Highlight, this);
    highlight_->setObjectName("ws-highlight");
    chip_ = new Part(Part::Kind::Chip, this);
    chip_->setObjectName("ws-color-chip");
    row->addWidget(highlight_);
    // The divider is drawn between them.
    row->addSpacing(1);
    row->addWidget(chip_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(highlight_, &QAbstractButton::clicked, this, [this] { state_.toggle_highlight(); });
    connect(chip_, &QAbstractButton::clicked, this, [this] { state_.click_color_chip(); });
    // Takes the current tool and colour before the first paint.
    refresh();
}

void ToolGroup::refresh() {
    const bool on = state_.tool() == Tool::Highlight;
    highlight_->set_state(on, state_.color());
    // Both parts light up together while the Highlight tool is on, and the chip always shows the
    // current colour.
    chip_->set_state(on, state_.color());
    update();
}

void ToolGroup::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = state_.tool() == Tool::Highlight;
    painter.setPen(QPen(QColor(on ? theme::reader::active : theme::reader::control_border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // The divider sits one pixel past the Highlight part's right edge, in the 1px gap the
    // constructor leaves. It skips the top and bottom border pixels.
    const int x = highlight_->geometry().right() + 1;
    painter.fillRect(QRect(x, 1, 1, height() - 2), QColor(theme::reader::control_border));
}

ColorsPopup::ColorsPopup(reader_state::ReaderState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("ws-colors-popup");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(2);
    for (const HighlightColor color : all_colors) {
        auto* entry = new Part(Part::Kind::Swatch, this);
        entry->setObjectName(QString("ws-color%1").arg(static_cast<int>(color)));
        // Indexed by the colour's enum value, so refresh and the names above find each swatch by
        // the same number.
        entries_[static_cast<size_t>(color)] = entry;
        row->addWidget(entry);
        entry->on_hover = [this, color](bool hovered) {
            if (hovered) {
                state_.hover_color(color);
            } else if (state_.hovered_color() == color) {
                state_.hover_color(std::nullopt);
            }
        };
        connect(entry, &QAbstractButton::clicked, this,
                [this, color] { state_.choose_color(color); });
    }
    // Black at 10 %, 10 pixels down, blurred by 15: the shadow the other popups float on.
    components::popup_parts::add_shadow(this);
    // Stays hidden until refresh finds the popup open.
    hide();
}

void ColorsPopup::refresh(const QWidget* chip) {
    if (!state_.colors_open()) {
        // Removes the app-wide filter once the popup closes, so the filter runs only while the
        // popup is shown.
        if (watching_) {
            qApp->removeEventFilter(this);
            watching_ = false;
        }
        hide();
        return;
    }
    for (const HighlightColor color : all_colors) {
        // The current colour is marked while the Highlight tool is on; otherwise the hovered one.
        const bool on = color == state_.color() && state_.tool() == Tool::Highlight;
        entries_[static_cast<size_t>(color)]->set_state(on, color);
    }
    // Resized first, so that size() is current when the position is fitted below.
    adjustSize();
    // Under the chip, moved as needed to stay inside the reader.
    const QPoint below = chip->mapTo(parentWidget(), QPoint(0, chip->height() + 6));
    move(components::floating_layer::fit_inside(below, size(), parentWidget()->size()));
    raise();
    show();
    // The flag keeps repeated refreshes from installing the same filter more than once.
    if (!watching_) {
        qApp->installEventFilter(this);
        watching_ = true;
    }
}

bool ColorsPopup::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        // Presses inside the popup's rect are left to the swatches. A press anywhere else in the
        // application closes it.
        if (!rect().contains(mapFromGlobal(global.toPoint()))) {
            state_.close_colors();
        }
    }
    // The filter never consumes the event, so the press still reaches the widget it was aimed at.
    return QWidget::eventFilter(watched, event);
}

void ColorsPopup::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(theme::reader::overlay_border), 1));
    painter.setBrush(QColor(theme::reader::page));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace screens::article_workspace::tool_group
