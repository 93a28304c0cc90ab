#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include <string_view>

class QWidget;

namespace components {

// Text of the core (UTF-8) as the views show it.
QString text_of(std::string_view text);

// How a piece of text is set: its size, weight, colour (a theme colour) and line height.
struct TextStyle {
    int px = 13;
    const char* colour = nullptr;
    int weight = 400;
    // As a multiple of the size; the theme's tight or body line.
    double line = 1.2;
};

// A wrapping label set in `style`. Always plain text: what it shows often comes from outside
// (folder names, release notes), and must never be read as markup. Its colour is its own: it
// draws it wherever it sits, in a button or on a disabled row alike.
QLabel* plain_label(const QString& text, TextStyle style, QWidget* parent);

// One line of plain text that never wraps. Given less room than the text needs, it ends in
// "…" at a whole character instead of being cut through a letter; it asks for its full width
// but can shrink to nothing, so a row gives way on its text before its buttons.
class TextLine : public QLabel {
    Q_OBJECT
public:
    TextLine(const QString& text, TextStyle style, QWidget* parent = nullptr);

    void set_colour(const QColor& colour);
    QColor colour() const { return colour_; }
    // The text as drawn at the current width.
    QString shown_text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor colour_;
    // The last shortening, kept: measuring shapes text.
    mutable QString shown_for_;
    mutable int shown_width_ = -1;
    mutable QString shown_;
};

} // namespace components
