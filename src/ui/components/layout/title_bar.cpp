#include "ui/components/layout/title_bar.h"

#include "ui/assets/assets.h"
#include "ui/platform/platform.h"
#include "ui/theme/theme.h"
#include "util/config.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace components::layout::title_bar {
namespace {

constexpr int button_px = 22;
constexpr int button_margin_px = 4;
constexpr int icon_px = 14;

// Paints the three dots: 12 px circles, 8 px from the top and left and 8 px apart.
class TrafficLights : public QWidget {
public:
    explicit TrafficLights(QWidget* parent) : QWidget(parent) {
        setObjectName("title-bar-window-buttons");
        setFixedWidth(68);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor("#d4d4d8"));
        for (int i = 0; i < 3; ++i) {
            painter.drawEllipse(QRectF(8 + i * 20, 8, 12, 12));
        }
    }
};

void make_small(QPushButton* button) {
    button->setProperty(theme::small_button_property, theme::small_button_value);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
}

} // namespace

QUrl website_url() {
    return QUrl(QString::fromUtf8(util::config::website_url.data(),
                                  static_cast<qsizetype>(util::config::website_url.size())));
}

QWidget* traffic_light_placeholders(QWidget* parent) {
    return new TrafficLights(parent);
}

QPushButton* back_button(QWidget* parent, std::function<void()> on_click) {
    auto* button = new QPushButton(parent);
    button->setObjectName("title-bar-back");
    make_small(button);
    button->setFixedHeight(button_px);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(3);
    auto* icon = new QLabel(button);
    icon->setPixmap(assets::pixmap("icons/chevron-left.svg", QColor(theme::chrome_muted), icon_px,
                                   button->devicePixelRatioF()));
    icon->setFixedSize(icon_px, icon_px);
    auto* label = new QLabel("Back", button);
    label->setStyleSheet(
        QString("font-size: 12px; font-weight: 500; color: %1;").arg(theme::chrome_muted));
    for (QLabel* part : {icon, label}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part);
    }
    button->setFixedWidth(row->sizeHint().width());
    QObject::connect(button, &QPushButton::clicked, button, [on_click = std::move(on_click)] {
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
    slot_ = traffic_light_placeholders(this);
    row->addWidget(slot_);
    back_box_ = new QWidget(this);
    auto* back_row = new QHBoxLayout(back_box_);
    back_row->setContentsMargins(button_margin_px, 0, button_margin_px, 0);
    back_ = back_button(back_box_, [this] {
        if (mode_.close_workspace) {
            // The callback may replace the mode; keep it alive through the call.
            auto close = mode_.close_workspace;
            close();
        }
    });
    back_row->addWidget(back_, 0, Qt::AlignVCenter);
    row->addWidget(back_box_);
    row->addStretch(1);
    website_ = website_button(this);
    row->addWidget(website_, 0, Qt::AlignVCenter);
    row->addSpacing(button_margin_px);
    set_mode(TitleBarMode::screens());
}

void TitleBar::set_mode(TitleBarMode mode) {
    mode_ = std::move(mode);
    back_box_->setVisible(mode_.kind == TitleBarMode::Kind::Workspace);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        platform::zoom_window(this);
    }
    event->accept();
}

void TitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::background));
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(theme::chrome_border));
}

} // namespace components::layout::title_bar
