/*
 * Small building blocks the popups share: transparent text lines and icons, and a coalescing
 * render trigger. It also holds the white framed popup with its shadow, and a render wrapper that
 * puts the guard's error card in the popup's place. Helpers lay out or restyle widgets only when
 * needed.
 */
#include "ui/components/popup_parts.h"

#include "ui/assets/assets.h"
#include "ui/components/floating_layer.h"
#include "ui/diagnostics/error_card.h"
#include "ui/theme/theme.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLayout>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace components::popup_parts {

namespace lw = theme::list_widgets;

TextLine* line(const QString& text, int px, const char* colour, QWidget* parent, int weight) {
    auto* label = new TextLine(
        text, {.px = px, .colour = colour, .weight = weight, .line = lw::row_line}, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Tall enough for the face's descenders and underline, which a line of 1.2 times the size
    // cuts off in faces with deep descenders.
    const int room = static_cast<int>(std::ceil(QFontMetricsF(label->font()).height()));
    // This only grows the height TextLine chose; a taller line is left as it is.
    if (label->height() < room) {
        label->setFixedHeight(room);
    }
    return label;
}

void set_underline(TextLine* line, bool underline) {
    // setFont runs only on a change, so repeated calls cause no font change events or relayout.
    if (line->font().underline() != underline) {
        QFont font = line->font();
        font.setUnderline(underline);
        line->setFont(font);
    }
}

IconView::IconView(std::string_view path, const QColor& colour, int px, QWidget* parent)
    : QWidget(parent), px_(px) {
    setFixedSize(px, px);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    set_icon(path, colour);
}

void IconView::set_icon(std::string_view path, const QColor& colour) {
    // The pixmap is rendered at the widget's device pixel ratio at the time of the call. A null
    // pixmap is rendered again even for the same path and colour.
    if (path == path_ && colour == colour_ && !pixmap_.isNull()) {
        return;
    }
    path_ = std::string(path);
    colour_ = colour;
    pixmap_ = assets::pixmap(path, colour, px_, devicePixelRatioF());
    update();
}

void IconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), pixmap_);
}

RenderRequest::RenderRequest(QObject* owner, std::function<void()> render)
    : QObject(owner), render_(std::move(render)) {}

void RenderRequest::request() {
    if (pending_) {
        return;
    }
    pending_ = true;
    // The timer is tied to this object, so it never fires after the request is destroyed. Checking
    // pending_ lets done() cancel a queued render.
    QTimer::singleShot(0, this, [this] {
        if (pending_) {
            pending_ = false;
            render_();
        }
    });
}

bool render_layer(diagnostics::GuardedView& guard,
                  const std::function<std::optional<QRect>()>& card_place) {
    guard.render();
    // When no card shows, a fill switched on by an earlier failure is turned off again.
    if (!guard.showing_card()) {
        guard.setAutoFillBackground(false);
        return false;
    }
    const std::optional<QRect> place = card_place();
    if (!place) {
        // No place means the popup would not show, so the card goes too.
        guard.hide();
        return false;
    }
    // The card has no background of its own; the popup's white stays under it.
    guard.setAutoFillBackground(true);
    // The card is shown as a floating layer on the guard's top-level window at the given
    // rectangle.
    floating_layer::show_on(&guard, guard.window(), *place);
    return true;
}

QFrame* popup_frame(const QString& id, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(id);
    frame->setAttribute(Qt::WA_StyledBackground);
    // By a property rather than the name: a flyout takes its section's name when it switches.
    frame->setProperty("popup-frame", true);
    frame->setStyleSheet(QString("QFrame[popup-frame=\"true\"] { background: %1;"
                                 " border: 1px solid %2; border-radius: %3px; }")
                             .arg(lw::surface, lw::border)
                             .arg(lw::popup_radius_px));
    return frame;
}

void add_shadow(QWidget* layer) {
    auto* shadow = new QGraphicsDropShadowEffect(layer);
    // The offset is downward only, so the shadow falls below the popup.
    shadow->setOffset(0, lw::shadow_offset_px);
    shadow->setBlurRadius(lw::shadow_blur_px);
    shadow->setColor(QColor(lw::shadow));
    layer->setGraphicsEffect(shadow);
}

void lay_out(QWidget* widget) {
    if (QLayout* layout = widget->layout()) {
        layout->activate();
    }
    for (QObject* child : widget->children()) {
        // Separate windows lay themselves out and are not descended into.
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow()) {
            lay_out(static_cast<QWidget*>(child));
        }
    }
}

void set_style(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) {
        widget->setStyleSheet(style);
    }
}

} // namespace components::popup_parts
