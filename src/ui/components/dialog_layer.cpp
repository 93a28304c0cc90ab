#include "ui/components/dialog_layer.h"

#include "ui/components/notifications.h"
#include "ui/theme/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

namespace components::dialog_layer {

namespace {

constexpr int shadow_px = 12;
constexpr const char* layer_name = "dialog-backdrop";

bool takes_tab(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) != 0 && widget->isEnabled() &&
           widget->isVisible();
}

// The card's focusable controls in the window's tab order.
QList<QWidget*> tab_chain(const QWidget* dialog) {
    QList<QWidget*> chain;
    for (QWidget* w = dialog->nextInFocusChain(); w != nullptr && w != dialog;
         w = w->nextInFocusChain()) {
        if (dialog->isAncestorOf(w) && takes_tab(w)) {
            chain.push_back(w);
        }
    }
    return chain;
}

// Toasts tell of failures a dialog causes ("Couldn't create the folder."): they stay in sight.
void keep_toasts_on_top(QWidget* window) {
    if (auto* toasts = NotificationArea::of(window)) {
        toasts->raise();
    }
}

} // namespace

// Dialog ---------------------------------------------------------------------------------------

Dialog::Dialog(int width, Placement placement) : width_(width), placement_(placement) {
    // The card itself can hold the focus, so Escape works in a dialog without controls.
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

Dialog::~Dialog() = default;

void Dialog::open_over(QWidget* window, QWidget* focus) {
    if (open_ || window == nullptr) {
        return;
    }
    QWidget* top = window->window();
    focus_before_ = top->focusWidget();
    backdrop_ = new Backdrop(top, this);
    open_ = true;
    backdrop_->show();
    backdrop_->raise();
    keep_toasts_on_top(top);
    show();
    backdrop_->place();
    if (focus == nullptr) {
        const QList<QWidget*> chain = tab_chain(this);
        focus = chain.isEmpty() ? this : chain.front();
    }
    focus->setFocus(Qt::PopupFocusReason);
}

void Dialog::set_primary(QAbstractButton* button) {
    primary_ = button;
}

void Dialog::set_submit(std::function<void()> submit) {
    submit_ = std::move(submit);
}

void Dialog::set_cancel(std::function<void()> cancel) {
    cancel_ = std::move(cancel);
}

void Dialog::accept() {
    finish(true);
}

void Dialog::reject() {
    finish(false);
}

void Dialog::finish(bool accepted) {
    if (!open_) {
        return;
    }
    open_ = false;
    hide();
    if (backdrop_) {
        // A handler of the card may still be running: the widgets go once it has returned.
        backdrop_->hide();
        backdrop_->deleteLater();
    }
    if (focus_before_ && focus_before_->isVisible() && top_dialog(focus_before_) == nullptr) {
        focus_before_->setFocus(Qt::PopupFocusReason);
    }
    emit finished(accepted);
}

void Dialog::submit() {
    if (submit_) {
        submit_();
        return;
    }
    if (primary_ && primary_->isEnabled() && primary_->isVisible()) {
        primary_->click();
    }
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        if (cancel_) {
            cancel_();
        } else {
            reject();
        }
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A button that holds the focus answers Enter itself, as it answers Space.
        auto* focused = qobject_cast<QAbstractButton*>(window()->focusWidget());
        if (focused != nullptr && isAncestorOf(focused) && focused->isEnabled()) {
            focused->click();
        } else {
            submit();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void Dialog::closeEvent(QCloseEvent* event) {
    event->accept();
    reject();
}

bool Dialog::focusNextPrevChild(bool next) {
    // Tab goes round the card and never out to the window behind the backdrop.
    const QList<QWidget*> chain = tab_chain(this);
    if (chain.isEmpty()) {
        setFocus(Qt::TabFocusReason);
        return true;
    }
    const auto at = chain.indexOf(window()->focusWidget());
    const auto count = chain.size();
    qsizetype to = 0;
    if (at < 0) {
        to = next ? 0 : count - 1;
    } else {
        to = (at + (next ? 1 : count - 1)) % count;
    }
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Backdrop -------------------------------------------------------------------------------------

Backdrop::Backdrop(QWidget* window, Dialog* dialog)
    : QWidget(window), window_(window), dialog_(dialog) {
    setObjectName(layer_name);
    setGeometry(window->rect());
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("dialog-card");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // Only the dialog's own controls take the focus: Escape and Enter start from them.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The card's white is painted here, with its rounded corners; the dialog goes with the
    // backdrop.
    scroll_->setWidget(dialog);
    scroll_->viewport()->setAutoFillBackground(false);
    dialog->setAutoFillBackground(false);
    window->installEventFilter(this);
    dialog->installEventFilter(this);

    // Focus that something else moves out of the card (a render, a timer) goes back into it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == nullptr || !dialog_->is_open() || now->window() != window_ ||
            top_dialog(window_) != dialog_ || now == dialog_ || dialog_->isAncestorOf(now)) {
            return;
        }
        const QPointer<Dialog> shown(dialog_);
        QTimer::singleShot(0, this, [shown] {
            if (shown && shown->is_open() && !shown->isAncestorOf(QApplication::focusWidget()) &&
                QApplication::focusWidget() != shown) {
                shown->setFocus(Qt::PopupFocusReason);
            }
        });
    });
}

void Backdrop::place() {
    setGeometry(window_->rect());
    const int W = width();
    const int H = height();
    if (dialog_->placement() == Placement::Sheet) {
        // Its own width whenever the window has room for it; a narrower window cuts it.
        const int m = theme::sheet_margin_px;
        const int w = std::max(0, std::min(dialog_->card_width(), W - m));
        const int top = theme::sheet_top_offset_px + m;
        card_ = QRect(W - m - w, top, w, std::max(0, H - top - m));
        // Inside the sheet's 1 px border; its content is cut to the rounded corners.
        const QRect inner = card_.adjusted(1, 1, -1, -1);
        scroll_->setGeometry(inner);
        QPainterPath corners;
        const qreal r = theme::sheet_radius_px - 1;
        corners.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(inner.size())), r, r);
        scroll_->setMask(QRegion(corners.toFillPolygon().toPolygon()));
    } else {
        const int w = std::max(0, std::min(dialog_->card_width(), W - 2 * window_margin_px));
        const int inner = std::max(0, w - 2);
        const int wanted = dialog_->hasHeightForWidth() ? dialog_->heightForWidth(inner)
                                                        : dialog_->sizeHint().height();
        const int h = std::max(0, std::min(wanted + 2, H - 2 * window_margin_px));
        card_ = QRect((W - w) / 2, (H - h) / 2, w, h);
        // Inside the card's 1 px border.
        scroll_->setGeometry(card_.adjusted(1, 1, -1, -1));
    }
    update();
}

bool Backdrop::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        place();
    } else if (watched == dialog_ && event->type() == QEvent::LayoutRequest) {
        // The content's height changed: lay the card out once the layout has run.
        QTimer::singleShot(0, this, &Backdrop::place);
    }
    return QWidget::eventFilter(watched, event);
}

void Backdrop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::dialog_backdrop));
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor border(theme::chrome_border);
    const QColor surface(theme::background);
    if (dialog_->placement() == Placement::Sheet) {
        const QRectF sheet = QRectF(card_).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(border, 1));
        painter.setBrush(surface);
        painter.drawRoundedRect(sheet, theme::sheet_radius_px, theme::sheet_radius_px);
        return;
    }
    // A soft shadow: rings of fading black around the card, widest and faintest outside.
    const QRectF card = QRectF(card_).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor shadow(theme::popup_shadow);
    for (int ring = shadow_px; ring > 0; --ring) {
        QColor c = shadow;
        c.setAlphaF(static_cast<float>(shadow.alphaF() *
                                       (1.0 - static_cast<double>(ring) / (shadow_px + 1)) / 3.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(c);
        const QRectF spread = card.adjusted(-ring, -ring + ring / 2.0, ring, ring + ring / 2.0);
        const double radius = theme::radius_large_px + ring;
        painter.drawRoundedRect(spread, radius, radius);
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(surface);
    painter.drawRoundedRect(card, theme::radius_large_px, theme::radius_large_px);
}

void Backdrop::mousePressEvent(QMouseEvent* event) {
    // Modal: a press beside the card reaches nothing behind it. Beside a side sheet it closes
    // the sheet, which keeps nothing worth asking about.
    event->accept();
    if (dialog_->placement() == Placement::Sheet && !card_.contains(event->position().toPoint()) &&
        top_dialog(window_) == dialog_) {
        dialog_->reject();
    }
}

void Backdrop::wheelEvent(QWheelEvent* event) {
    event->accept();
}

std::vector<Dialog*> open_dialogs(const QWidget* window) {
    std::vector<Dialog*> out;
    if (window == nullptr) {
        return out;
    }
    const QWidget* top = window->window();
    // Children in stacking order, bottom first.
    for (QObject* child : top->children()) {
        auto* layer = qobject_cast<Backdrop*>(child);
        if (layer != nullptr && !layer->isHidden() && layer->dialog()->is_open()) {
            out.push_back(layer->dialog());
        }
    }
    return out;
}

Dialog* top_dialog(const QWidget* window) {
    const auto open = open_dialogs(window);
    return open.empty() ? nullptr : open.back();
}

void close_all(const QWidget* window) {
    // A dialog's `finished` handler may close others: those already gone are skipped.
    std::vector<QPointer<Dialog>> open;
    for (Dialog* dialog : open_dialogs(window)) {
        open.emplace_back(dialog);
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (*it) {
            (*it)->reject();
        }
    }
}

} // namespace components::dialog_layer
