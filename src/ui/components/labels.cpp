/*
 * Builds plain-text labels whose font size, weight and colour come from a TextStyle and stay fixed
 * whatever widget they sit in. TextLine paints its own single line from shown_text(), which caches
 * the shortened text keyed on the current contents width and text; changeEvent drops that cache
 * when the font changes.
 */
#include "ui/components/labels.h"

#include "ui/components/ellipsize.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace components {

namespace {

// Starts from the widget's own font, so its family stays and only the pixel size and weight come
// from the style; weight is read on QFont::Weight's scale, where 400 is QFont::Normal.
QFont font_for(const QFont& base, const TextStyle& style) {
    QFont font = base;
    font.setPixelSize(style.px);
    font.setWeight(static_cast<QFont::Weight>(style.weight));
    return font;
}

// A label's text colour, the same in every state. A label inside a button would otherwise take
// the button's text colour (its foreground role follows the button's background role), and a
// label on a disabled row the style's disabled grey.
void set_text_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    // All three groups get the colour, so neither an unfocused window nor a disabled ancestor
    // changes it.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, colour);
    }
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
}

} // namespace

QString text_of(std::string_view text) {
    // The size is passed explicitly, so the view needs no terminating null.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* plain_label(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(font_for(label->font(), style));
    set_text_colour(label, QColor(style.colour));
    return label;
}

TextLine::TextLine(const QString& text, TextStyle style, QWidget* parent)
    : QLabel(parent), colour_(style.colour) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setText(text);
    setFont(font_for(font(), style));
    set_text_colour(this, colour_);
    // Height is the pixel size times the line factor, rounded: 13 px at 1.2 gives 15.6, so 16.
    setFixedHeight(static_cast<int>(std::lround(style.px * style.line)));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes every width while the contents width stays the same; -1 can never
        // match a real width, so the next shown_text() shortens again.
        shown_width_ = -1;
    }
}

void TextLine::set_colour(const QColor& colour) {
    if (colour == colour_) {
        return;
    }
    colour_ = colour;
    set_text_colour(this, colour_);
    update();
}

QString TextLine::shown_text() const {
    const int width = contentsRect().width();
    // The cache is mutable so that const callers such as paintEvent can refresh it; it is rebuilt
    // only when width or text differ.
    if (width != shown_width_ || text() != shown_for_) {
        shown_ = ellipsize(font(), text(), width);
        shown_for_ = text();
        shown_width_ = width;
    }
    return shown_;
}

QSize TextLine::sizeHint() const {
    // The full, unshortened width rounded up plus horizontal margins, so layouts offer the whole
    // text when there is room.
    const int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    return {width + contentsMargins().left() + contentsMargins().right(), height()};
}

QSize TextLine::minimumSizeHint() const {
    // A zero minimum width lets a layout squeeze the line to nothing; the fixed height stays.
    return {0, height()};
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(colour_);
    // QLabel's own painting is bypassed so the shortened text is drawn, keeping the label's
    // alignment but forcing one line.
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine,
                     shown_text());
}

} // namespace components
