/*
 * GuardedView keeps its view, and later an error card, in a stacked layout. render runs
 * render_step through render_guard and shows the view when it succeeds or the card when it fails.
 * request_render merges the requests made before the next turn of the event loop into one render.
 * contain records a panic that escaped an event handler and switches to the card. The card's Try
 * again clears the key's failed mark and asks its host to render again. flush_pending_errors
 * drains the queued error texts into deferred toasts.
 */
#include "ui/diagnostics/error_card.h"

#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "ui/components/labels.h"
#include "ui/components/notifications.h"
#include "ui/theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace diagnostics {
namespace {

// A label of the given size and colour, centred horizontally on the card.
QLabel* card_text(const QString& text, int px, const char* colour, QWidget* parent) {
    QLabel* label = components::plain_label(text, {.px = px, .colour = colour}, parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

GuardedView::GuardedView(std::string key, QWidget* view, std::function<void()> render_step,
                         QWidget* parent)
    : QWidget(parent), key_(std::move(key)), view_(view), render_step_(std::move(render_step)) {
    // Names the widget "guard-" followed by the key, for example "guard-screen.library".
    setObjectName(QString::fromStdString("guard-" + key_));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(view);
}

bool GuardedView::showing_card() const {
    // True only once a card exists and the stack is currently showing it.
    return card_ != nullptr && stack_->currentWidget() == card_;
}

void GuardedView::render() {
    // Cleared before the render runs, so a request made during the render schedules a new one.
    render_pending_ = false;
    if (render_guard(key_, render_step_)) {
        // view_ is a QPointer and becomes null once the view is deleted; then the stack is left as
        // it is.
        if (view_) {
            stack_->setCurrentWidget(view_);
        }
    } else {
        show_card();
    }
}

void GuardedView::request_render() {
    // While a render is pending, further requests return at once and share it.
    if (render_pending_) {
        return;
    }
    render_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct render() in the meantime clears the flag, so this deferred call is skipped
        // instead of rendering twice.
        if (render_pending_) {
            render();
        }
    });
}

void GuardedView::contain(std::exception_ptr payload) {
    contain_panic(key_, payload);
    // The key is marked as failed as well as the panic being recorded; the card's Try again clears
    // that mark.
    mark_render_failed(key_);
    show_card();
}

void GuardedView::show_card() {
    // The card is built once and reused for every later failure.
    if (card_ == nullptr) {
        card_ = error_card(key_, this);
        stack_->addWidget(card_);
    }
    stack_->setCurrentWidget(card_);
}

QWidget* error_card(const std::string& key, GuardedView* host) {
    // Created without a parent; adding it to the host's stack makes it a child of the host.
    auto* card = new QWidget;
    card->setObjectName("error-card");
    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(card_text("Something went wrong on this screen", 16, theme::text, card));
    column->addWidget(card_text("The rest of the app is still running. Try this screen again.", 13,
                                theme::muted_text, card));
    auto* retry = new QPushButton("Try again", card);
    retry->setObjectName(QString::fromStdString("render-retry-" + key));
    retry->setProperty("variant", "primary");
    retry->setCursor(Qt::PointingHandCursor);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);

    // The click handler checks this weak pointer, so a host that has already been destroyed is not
    // touched.
    QPointer<GuardedView> weak(host);
    QObject::connect(retry, &QPushButton::clicked, card, [key, weak] {
        clear_render_failed(key);
        if (weak) {
            weak->request_render();
        }
    });
    return card;
}

void flush_pending_errors(QWidget* window) {
    // Each text gets its own deferred toast, bound to window, so no toast is shown if the window
    // is destroyed first.
    for (std::string& text : take_pending_errors()) {
        // After the current event, so a toast never changes the window mid-update.
        QTimer::singleShot(0, window, [window, text = QString::fromStdString(text)] {
            // Skipped when the window has no notification area.
            if (auto* area = components::NotificationArea::of(window)) {
                area->push(components::ToastKind::Error, text);
            }
        });
    }
}

GuardedView* enclosing_guard(const QWidget* widget) {
    // The search starts at the parent, so a GuardedView is never returned as its own guard.
    for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* guard = qobject_cast<GuardedView*>(w)) {
            return guard;
        }
    }
    return nullptr;
}

} // namespace diagnostics
