/*
 * Widgets for the add-resource dialog's drop area. `DropBody` accepts drags that carry URLs,
 * reports through `on_drag_over` whether the files are over it, and passes dropped files to
 * `on_drop` after `local_paths` has reduced them to local file system paths. `DropSquare` is the
 * empty state: a dashed square with a heading, an icon and two links, where a left click anywhere
 * on it, or the first link, calls `on_browse`. Both draw with `draw_dashed_box`, and each callback
 * is checked before use, so an unset one is simply skipped.
 */
#include "ui/components/add_resource_dialog/body.h"

#include "ui/components/add_resource_dialog/parts.h"
#include "ui/components/labels.h"
#include "ui/components/popup_parts.h"
#include "ui/theme/theme.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace components::add_resource_dialog {

namespace {

// Corner radius of `DropSquare`; `DropBody` uses the theme's large radius instead.
constexpr int square_radius = 10;

// Draws a 1 px dashed border; a null `fill` leaves the inside unpainted.
void draw_dashed_box(QPainter& painter, const QRectF& box, const char* border, const char* fill,
                     qreal radius) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen{QColor(border), 1};
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(fill == nullptr ? QBrush(Qt::NoBrush) : QBrush(QColor(fill)));
    // The half-pixel inset keeps the antialiased 1 px stroke inside the widget, where it would
    // otherwise be half clipped at the edges.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace

// Non-file URLs such as web links, and file URLs with an empty local name, are skipped; the order
// of the rest is kept.
std::vector<std::filesystem::path> local_paths(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QString file = url.toLocalFile();
        if (!file.isEmpty()) {
            // The file system's own bytes, not the text shown for them.
            paths.emplace_back(QFile::encodeName(file).toStdString());
        }
    }
    return paths;
}

// DropBody -------------------------------------------------------------------------------------

DropBody::DropBody(QWidget* parent) : QWidget(parent) {
    setObjectName("drop-body");
    setAcceptDrops(true);
}

// Repaints only when the value actually changes.
void DropBody::set_drag_look(bool look) {
    if (look != drag_look_) {
        drag_look_ = look;
        update();
    }
}

void DropBody::paintEvent(QPaintEvent*) {
    // Without the drag look nothing is painted here.
    if (!drag_look_) {
        return;
    }
    QPainter painter(this);
    draw_dashed_box(painter, rect(), theme::primary, theme::chrome_selected,
                    theme::radius_large_px);
}

void DropBody::dragEnterEvent(QDragEnterEvent* event) {
    // Ignoring a drag with no URLs means Qt sends this widget no move or drop events for it.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (on_drag_over) {
        on_drag_over(true);
    }
}

void DropBody::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
    if (on_drag_over) {
        // Called on every move, so the same value is often reported again; it turns false once the
        // cursor leaves the rect.
        on_drag_over(rect().contains(event->position().toPoint()));
    }
}

void DropBody::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    if (on_drag_over) {
        on_drag_over(false);
    }
}

void DropBody::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    if (on_drop) {
        // The list can be empty when none of the URLs was a local file.
        on_drop(local_paths(event->mimeData()->urls()));
    }
}

// DropSquare -----------------------------------------------------------------------------------

DropSquare::DropSquare(QWidget* parent) : QWidget(parent) {
    setObjectName("drop-square");
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    // Starts in `chrome_faint`; `set_drag_over` switches it to `primary` while files hover over
    // the square.
    icon_ = new popup_parts::IconView("icons/upload.svg", QColor(theme::chrome_faint), 24, this);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    auto* text = new TextLine("Drag files here", {.px = 14, .colour = theme::body_text}, this);
    text->setAlignment(Qt::AlignCenter);
    // Clicks on the heading pass through to the square's own mouse handlers, so they browse too.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(text, 0, Qt::AlignHCenter);
    // Kept as a plain widget pointer only so `resizeEvent` can show or hide it.
    text_ = text;
    browse_ = link_button("or browse your computer", "square-browse", 13, theme::primary,
                          theme::primary_hover, this);
    column->addWidget(browse_, 0, Qt::AlignHCenter);
    fileless_ = link_button("or add a resource without attaching a file", "square-add-fileless", 13,
                            theme::chrome_secondary, theme::primary, this);
    column->addWidget(fileless_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The links keep their clicks: one click never browses twice or browses besides adding.
    connect(browse_, &QPushButton::clicked, this, [this] {
        if (on_browse) {
            on_browse();
        }
    });
    connect(fileless_, &QPushButton::clicked, this, [this] {
        if (on_add_fileless) {
            on_add_fileless();
        }
    });
}

// When the value is unchanged, both the recolouring and the repaint are skipped.
void DropSquare::set_drag_over(bool over) {
    if (over == drag_over_) {
        return;
    }
    drag_over_ = over;
    icon_->set_icon("icons/upload.svg", QColor(over ? theme::primary : theme::chrome_faint));
    update();
}

void DropSquare::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // In a short body the links stay and the picture and the heading give way, rather than
    // everything being drawn over everything else.
    const int gap = 12;
    // Only size hints and the 12 px gaps are counted. With links 20 px each, a 20 px heading and a
    // 24 px icon: links take 52, with the heading 84, with the icon 120. A height of 100 shows the
    // heading but hides the icon.
    const int links = browse_->sizeHint().height() + gap + fileless_->sizeHint().height();
    const int with_text = links + gap + text_->sizeHint().height();
    const int with_icon = with_text + gap + icon_->sizeHint().height();
    text_->setVisible(height() >= with_text);
    icon_->setVisible(height() >= with_icon);
}

void DropSquare::paintEvent(QPaintEvent*) {
    // The border is always drawn; the fill is added only while files are over the square.
    QPainter painter(this);
    draw_dashed_box(painter, rect(), drag_over_ ? theme::primary : theme::chrome_border,
                    drag_over_ ? theme::chrome_selected : nullptr, square_radius);
}

void DropSquare::mousePressEvent(QMouseEvent* event) {
    // Only a left press arms a click. Accepting the event keeps it from reaching the parent.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void DropSquare::mouseReleaseEvent(QMouseEvent* event) {
    // `exchange` clears the armed press on every release. A click needs a left press and a left
    // release inside the rect, so dragging out before releasing cancels it.
    const bool click = std::exchange(pressed_, false) && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (click && on_browse) {
        on_browse();
    }
}

} // namespace components::add_resource_dialog
