#pragma once

#include "ui/components/labels.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace components {

// Plain text that wraps at word boundaries (inside a word only when one word is wider than the
// room) and sets its lines at its style's line height, as dialog bodies read. A line break in the
// text starts a new line. Its height follows its width, so a column of paragraphs is as tall as
// their text at the width the column gives them.
class Paragraph : public QWidget {
    Q_OBJECT
public:
    Paragraph(const QString& text, TextStyle style, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void set_text(const QString& text);
    QColor colour() const { return colour_; }
    // The distance between two baselines, in pixels.
    qreal line_step() const;
    // How many lines the text takes at `width`.
    int line_count(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    QColor colour_;
    double line_;
    // The last height asked for, kept: laying text out shapes it.
    mutable int measured_width_ = -1;
    mutable int measured_lines_ = 0;
};

} // namespace components
