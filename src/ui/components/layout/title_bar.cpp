/*
 * Builds the title bar's pieces and handles its mouse input. The constructor lays out one row: the
 * menu slot, the Back slot, a stretch and the website button. It then applies the screens mode, so
 * Back starts hidden. After that, set_mode and set_app_menu only toggle or swap what sits in those
 * slots. A left press on the bar's empty part is kept in press_at_: moving past the platform's
 * drag distance hands the window to the system move, while a press that stays put leaves a double
 * click free to zoom.
 */
#include "ui/components/layout/title_bar.h"

#include "ui/assets/assets.h"
#include "ui/components/labels.h"
#include "ui/platform/platform.h"
#include "ui/theme/theme.h"
#include "util/config.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

namespace components::layout::title_bar {
namespace {

// This is the square size of the menu and website buttons and the height of Back; it fits in the
// 27 px the row keeps above the 1 px border.
constexpr int button_px = 22;
constexpr int button_margin_px = 4;
constexpr int icon_px = 14;

// The theme styles buttons that carry this property; NoFocus keeps a click from pulling keyboard
// focus away from the content.
void make_small(QPushButton* button) {
    button->setProperty(theme::small_button_property, theme::small_button_value);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
}

} // namespace

QUrl website_url() {
    // The explicit size means the config's string view need not end in a null.
    return QUrl(QString::fromUtf8(util::config::website_url.data(),
                                  static_cast<qsizetype>(util::config::website_url.size())));
}

QPushButton* menu_button(QWidget* parent, QMenu* menu) {
    auto* button = new QPushButton(parent);
    button->setObjectName("title-bar-menu");
    make_small(button);
    button->setFixedSize(button_px, button_px);
    button->setIcon(assets::icon("icons/menu.svg", QColor(theme::chrome_muted), icon_px));
    button->setIconSize(QSize(icon_px, icon_px));
    button->setToolTip(menu->title());
    button->setAccessibleName(menu->title());
    // Held weakly because the bar does not own the menu; if the menu is deleted first, a click
    // does nothing.
    const QPointer<QMenu> weak(menu);
    // The button is the context object, so this connection dies with the button.
    QObject::connect(button, &QPushButton::clicked, button, [button, weak] {
        if (weak) {
            // Under the button, its left edges in line.
            weak->popup(button->mapToGlobal(QPoint(0, button->height() + button_margin_px)));
        }
    });
    return button;
}

QPushButton* back_button(QWidget* parent, std::function<void()> on_click) {
    auto* button = new QPushButton(parent);
    button->setObjectName("title-bar-back");
    make_small(button);
    button->setFixedHeight(button_px);
    // The layout lives inside the button itself, so the chevron and label are child widgets rather
    // than the button's own icon and text.
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(3);
    auto* icon = new QLabel(button);
    icon->setPixmap(assets::pixmap("icons/chevron-left.svg", QColor(theme::chrome_muted), icon_px,
                                   button->devicePixelRatioF()));
    icon->setFixedSize(icon_px, icon_px);
    auto* label = new components::TextLine(
        "Back", {.px = 12, .colour = theme::chrome_muted, .weight = 500}, button);
    for (QLabel* part : {icon, static_cast<QLabel*>(label)}) {
        // The parts let the mouse through, so presses on them still reach the button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part);
    }
    // The width is 6 + 6 margins, 14 icon, 3 spacing and the label's width, so the button hugs
    // "Back" instead of stretching.
    button->setFixedWidth(row->sizeHint().width());
    QObject::connect(button, &QPushButton::clicked, button, [on_click = std::move(on_click)] {
        // A Back built with an empty callback can still be clicked without effect.
        if (on_click) {
            on_click();
        }
    });
    return button;
}

QPushButton* website_button(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName("title-bar-website");
    make_small(button);
    button->setFixedSize(button_px, button_px);
    button->setIcon(assets::icon("icons/external-link.svg", QColor(theme::chrome_muted), icon_px));
    button->setIconSize(QSize(icon_px, icon_px));
    button->setToolTip("Visit Tavrel Research");
    QObject::connect(button, &QPushButton::clicked, button,
                     [] { QDesktopServices::openUrl(website_url()); });
    return button;
}

TitleBar::TitleBar(QWidget* parent) : QWidget(parent) {
    setObjectName("title-bar");
    setFixedHeight(height_px);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    // The bottom pixel is the border.
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    menu_box_ = new QWidget(this);
    menu_box_->setObjectName("title-bar-menu-slot");
    auto* menu_row = new QHBoxLayout(menu_box_);
    menu_row->setContentsMargins(button_margin_px, 0, button_margin_px, 0);
    row->addWidget(menu_box_);
    // The slot stays hidden until set_app_menu gives a menu, so Back sits at the leading edge when
    // there is none.
    menu_box_->hide();
    back_box_ = new QWidget(this);
    auto* back_row = new QHBoxLayout(back_box_);
    back_row->setContentsMargins(button_margin_px, 0, button_margin_px, 0);
    back_ = back_button(back_box_, [this] {
        // mode_ is read at click time, so each set_mode takes effect without reconnecting.
        if (mode_.close_workspace) {
            // The callback may replace the mode; keep it alive through the call.
            auto close = mode_.close_workspace;
            close();
        }
    });
    back_row->addWidget(back_, 0, Qt::AlignVCenter);
    row->addWidget(back_box_);
    // The stretch pushes the website button to the trailing edge and leaves the empty area that
    // drags and double clicks act on.
    row->addStretch(1);
    website_ = website_button(this);
    row->addWidget(website_, 0, Qt::AlignVCenter);
    row->addSpacing(button_margin_px);
    set_mode(TitleBarMode::screens());
}

void TitleBar::set_mode(TitleBarMode mode) {
    mode_ = std::move(mode);
    // Back shows only for Workspace; Screens and Onboarding hide it.
    back_box_->setVisible(mode_.kind == TitleBarMode::Kind::Workspace);
}

void TitleBar::set_app_menu(QMenu* menu) {
    if (menu_button_ != nullptr) {
        menu_button_->hide();
        // deleteLater defers destruction to the event loop, so a call made while the old button is
        // still handling an event does not delete it then.
        menu_button_->deleteLater();
        menu_button_ = nullptr;
    }
    if (menu != nullptr) {
        // The namespace qualifier is needed because, inside a member, the unqualified name finds
        // the accessor menu_button() instead.
        menu_button_ = title_bar::menu_button(menu_box_, menu);
        menu_box_->layout()->addWidget(menu_button_);
        menu_box_->layout()->setAlignment(menu_button_, Qt::AlignVCenter);
    }
    menu_box_->setVisible(menu != nullptr);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    // Clearing the press means the double click's second press can never start a drag.
    press_at_.reset();
    if (event->button() == Qt::LeftButton) {
        platform::zoom_window(this);
    }
    // Accepted for every button, so the event does not travel up to the window.
    event->accept();
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only the left button arms a drag.
        press_at_ = event->position().toPoint();
    }
    event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
    // A press that moves drags the window, as a frame's own title would; a press that stays
    // put remains a click, so a double click still zooms.
    if (press_at_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *press_at_).manhattanLength() >=
            QApplication::startDragDistance()) {
        // Reset first, so later move events from the same press do not start the move again. With
        // a drag distance of 10, a move of 6 right and 5 down (length 11) starts it.
        press_at_.reset();
        // There is no handle while the window has no native surface; the press is then simply
        // dropped.
        if (QWindow* handle = window()->windowHandle()) {
            handle->startSystemMove();
        }
    }
    event->accept();
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
    press_at_.reset();
    event->accept();
}

void TitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Painted here, so the bottom row left free by the layout's 1 px margin gets the border
    // colour.
    painter.fillRect(rect(), QColor(theme::background));
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(theme::chrome_border));
}

} // namespace components::layout::title_bar
