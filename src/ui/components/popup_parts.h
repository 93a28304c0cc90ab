#pragma once

#include "ui/components/labels.h"

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

// Pieces that the list screens' popups (filter popup, date field, column menu) draw with.
namespace components::popup_parts {

using components::TextLine;

// One line of the list widgets' text: `px`, in `colour`, of `weight`, ending in "…" when it
// lacks room. It never takes the pointer: presses reach the row or button beneath.
TextLine* line(const QString& text, int px, const char* colour, QWidget* parent, int weight = 400);
// Underlines a line's text, or not.
void set_underline(TextLine* line, bool underline);

// An icon of the program's assets in a colour, `px` square; transparent to the pointer.
class IconView : public QWidget {
    Q_OBJECT
public:
    IconView(std::string_view path, const QColor& colour, int px, QWidget* parent);

    const std::string& path() const { return path_; }
    const QColor& colour() const { return colour_; }
    // Another icon or colour; nothing when it is the same.
    void set_icon(std::string_view path, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string path_;
    QColor colour_;
    int px_;
    QPixmap pixmap_;
};

// A white popup frame with the list widgets' border and corner radius, named `id`.
QFrame* popup_frame(const QString& id, QWidget* parent);
// The popups' shadow under `layer`, drawn outside its bounds.
void add_shadow(QWidget* layer);
// Lays out `widget` and everything inside it now, parents before children, so that bounds read
// right after a change are the ones the next paint shows.
void lay_out(QWidget* widget);

// Restyling re-polishes a widget: only on a change.
void set_style(QWidget* widget, const QString& style);

} // namespace components::popup_parts
