#include "ui/components/popup_parts.h"

#include "ui/assets/assets.h"
#include "ui/theme/theme.h"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLayout>
#include <QPainter>

#include <cmath>

namespace components::popup_parts {

namespace lw = theme::list_widgets;

OneLineLabel::OneLineLabel(const QString& text, int px, const QColor& colour, QWidget* parent,
                           int weight)
    : QWidget(parent), text_(text), colour_(colour) {
    QFont f = font();
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    setFont(f);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void OneLineLabel::set_text(const QString& text) {
    if (text != text_) {
        text_ = text;
        updateGeometry();
        update();
    }
}

void OneLineLabel::set_colour(const QColor& colour) {
    if (colour != colour_) {
        colour_ = colour;
        update();
    }
}

void OneLineLabel::set_underline(bool underline) {
    if (font().underline() != underline) {
        QFont f = font();
        f.setUnderline(underline);
        setFont(f);
        update();
    }
}

QSize OneLineLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
            static_cast<int>(std::ceil(metrics.height()))};
}

QSize OneLineLabel::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void OneLineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const QString shown = metrics.elidedText(text_, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

IconView::IconView(std::string_view path, const QColor& colour, int px, QWidget* parent)
    : QWidget(parent), px_(px) {
    setFixedSize(px, px);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    set_icon(path, colour);
}

void IconView::set_icon(std::string_view path, const QColor& colour) {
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
