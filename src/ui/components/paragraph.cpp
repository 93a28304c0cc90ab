/*
 * Draws wrapped plain text with a fixed line pitch. Painting and measuring both go through
 * lay_out, on a QTextLayout of the text with newlines turned into line separators. line_count
 * caches the count for the last width asked. set_text and font changes drop that cache before
 * asking the layout to measure again.
 */
#include "ui/components/paragraph.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace components {

namespace {

// Breaks the layout's text into lines of `width`, each in the middle of its step of `step`
// pixels, the leading split above and below it.
void lay_out(QTextLayout& layout, int width, qreal step) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int index = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of 0 or less is laid out as 1 pixel.
        line.setLineWidth(std::max(1, width));
        // Lines are placed by index, not by their own heights. With a 13-pixel font at 1.45 the
        // step is 18.85, and a 16-pixel-tall line sits 1.425 below the top of its step.
        line.setPosition(QPointF(0, index * step + (step - line.height()) / 2));
        ++index;
    }
    layout.endLayout();
}

// QTextLayout breaks lines at the Unicode line separator, not at "\n".
QString with_separators(QString text) {
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

Paragraph::Paragraph(const QString& text, TextStyle style, QWidget* parent)
    : QWidget(parent), text_(text), colour_(style.colour), line_(style.line) {
    QFont shown = font();
    shown.setPixelSize(style.px);
    shown.setWeight(static_cast<QFont::Weight>(style.weight));
    setFont(shown);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void Paragraph::set_text(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    measured_width_ = -1;
    updateGeometry();
    update();
}

qreal Paragraph::line_step() const {
    return font().pixelSize() * line_;
}

int Paragraph::line_count(int width) const {
    if (width != measured_width_) {
        QTextLayout layout(with_separators(text_), font());
        lay_out(layout, width, line_step());
        // Empty text still counts as one line, so an empty paragraph keeps one line's height.
        measured_lines_ = std::max(1, layout.lineCount());
        measured_width_ = width;
    }
    return measured_lines_;
}

int Paragraph::heightForWidth(int width) const {
    // Three lines at a step of 18.85 give 56.55, rounded up to 57.
    return static_cast<int>(std::ceil(line_count(width) * line_step()));
}

QSize Paragraph::sizeHint() const {
    // As wide as the text's longest line when nothing wraps; a layout gives it less.
    int widest = 0;
    // Each newline-separated part is measured alone, since those parts break regardless of width.
    for (const QString& part : text_.split(QLatin1Char('\n'))) {
        widest = std::max(
            widest, static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(part))));
    }
    return {widest, heightForWidth(widest)};
}

QSize Paragraph::minimumSizeHint() const {
    // The paragraph can shrink to no width but keeps one line's height.
    return {0, static_cast<int>(std::ceil(line_step()))};
}

void Paragraph::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        measured_width_ = -1;
        updateGeometry();
    }
}

void Paragraph::paintEvent(QPaintEvent*) {
    QTextLayout layout(with_separators(text_), font());
    lay_out(layout, width(), line_step());
    QPainter painter(this);
    painter.setPen(colour_);
    layout.draw(&painter, QPointF(0, 0));
}

} // namespace components
