#include "ui/components/add_resource_dialog/parts.h"

#include "ui/assets/assets.h"
#include "ui/components/floating_layer.h"
#include "ui/components/popup_parts.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTimer>

namespace components::add_resource_dialog {

namespace {

constexpr std::string_view loader_icon = "icons/loader-circle.svg";

QString px(int n) {
    return QString::number(n) + "px";
}

} // namespace

// Spinner --------------------------------------------------------------------------------------

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_ = new QTimer(this);
    timer_->setInterval(60);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

QSize Spinner::sizeHint() const {
    return {size_, size_};
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(size_ / 2.0, size_ / 2.0);
    painter.rotate(angle_);
    painter.translate(-size_ / 2.0, -size_ / 2.0);
    painter.drawPixmap(
        0, 0,
        assets::pixmap(loader_icon, QColor(theme::chrome_secondary), size_, devicePixelRatioF()));
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

// Buttons --------------------------------------------------------------------------------------

QPushButton* link_button(const QString& text, const char* id, int size, const char* colour,
                         const char* hover, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QString("QPushButton { border: none; background: transparent; padding: "
                                  "0px; color: %1; font-size: %2; text-decoration: underline; }"
                                  "QPushButton:hover { color: %3; }")
                              .arg(colour, px(size), hover));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* icon_button(std::string_view icon, const char* id, int width, int height, int icon_px,
                         const char* hover, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(id);
    button->setFixedSize(width, height);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(assets::icon(icon, QColor(theme::chrome_secondary), icon_px));
    button->setIconSize(QSize(icon_px, icon_px));
    button->setStyleSheet(
        QString("QPushButton { background: %1; border: 1px solid %2; "
                "border-radius: %3; padding: 0px; }"
                "QPushButton:hover { background: %4; }"
                "QPushButton:disabled { background: %1; }")
            .arg(theme::background, theme::chrome_border, px(theme::radius_px), hover));
    return button;
}

QPushButton* small_button(std::string_view icon, const QString& text, const char* id,
                          const char* colour, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(28);
    if (!icon.empty()) {
        button->setIcon(assets::icon(icon, QColor(colour), 14));
        button->setIconSize(QSize(14, 14));
    }
    button->setStyleSheet(
        QString("QPushButton { background: transparent; border: none; "
                "border-radius: %1; padding: 0px 8px; color: %2; "
                "font-size: 12px; }"
                "QPushButton:hover { background: %3; }"
                "QPushButton:disabled { color: %4; }")
            .arg(px(theme::radius_px), colour, theme::chrome_hover, theme::chrome_faint));
    return button;
}

QLabel* field_label(const QString& text, QWidget* parent) {
    return new TextLine(text, {.px = 12, .colour = theme::body_text, .weight = 500}, parent);
}

TextLine* error_line(const QString& text, QWidget* parent) {
    auto* line = new TextLine(text, {.px = 12, .colour = theme::add_resource::destructive}, parent);
    line->setObjectName("form-error");
    line->setToolTip(text);
    return line;
}

// Popups ---------------------------------------------------------------------------------------

PopupFrame::PopupFrame(const char* id, int radius, QWidget* parent) : QFrame(parent) {
    setObjectName(id);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("#%1 { background: %2; border: 1px solid %3; border-radius: %4; }")
                      .arg(id, theme::popover, theme::chrome_border, px(radius)));
    popup_parts::add_shadow(this);
    hide();
}

void PopupFrame::show_at(QWidget* window, QPoint at) {
    if (window == nullptr) {
        return;
    }
    const QSize size = sizeHint().boundedTo(window->size());
    floating_layer::show_on(this, window,
                            QRect(floating_layer::fit_inside(at, size, window->size()), size));
}

ChoiceSelect::ChoiceSelect(QWidget* parent) : QComboBox(parent) {
    setStyleSheet(QString("QComboBox { padding: 0px 36px 0px 12px; color: %1; }"
                          "QComboBox[empty=\"true\"] { color: %2; }"
                          "QComboBox::drop-down { border: none; width: 0px; }"
                          "QComboBox::down-arrow { image: none; width: 0px; }")
                      .arg(theme::body_text, theme::chrome_secondary));
    connect(this, &QComboBox::currentIndexChanged, this, [this] { show_empty(); });
    show_empty();
}

void ChoiceSelect::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter painter(this);
    painter.drawPixmap(
        width() - 12 - 16, (height() - 16) / 2,
        assets::pixmap("icons/chevrons-up-down.svg", QColor(theme::chrome_secondary), 16,
                       devicePixelRatioF()));
}

void ChoiceSelect::show_empty() {
    const bool empty = currentIndex() < 0;
    if (property("empty").toBool() != empty) {
        setProperty("empty", empty);
        style()->unpolish(this);
        style()->polish(this);
        update();
    }
}

} // namespace components::add_resource_dialog
