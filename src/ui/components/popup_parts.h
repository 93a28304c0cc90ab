#pragma once

#include "ui/components/labels.h"

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Pieces that the list screens' popups (filter popup, date field, column menu) draw with.
namespace diagnostics {
class GuardedView;
}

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

// Runs a view's render once on the next turn of the event loop, however many requests come
// before it: changes are announced one by one, and drawn together.
class RenderRequest : public QObject {
    Q_OBJECT
public:
    RenderRequest(QObject* owner, std::function<void()> render);

    void request();
    // A render that ran now leaves nothing pending.
    void done() { pending_ = false; }

private:
    std::function<void()> render_;
    bool pending_ = false;
};

// Renders a popup's guarded layer. After a failed render the error card stands in the popup's
// place: at the rectangle `card_place` gives while the popup would show, hidden when it gives
// none. True while the card stands there.
bool render_layer(diagnostics::GuardedView& guard,
                  const std::function<std::optional<QRect>()>& card_place);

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
