/*
 * Runs a guided tour that shades the window except for a ring around the current step's control,
 * with a card of text and navigation buttons beside it. overlay_layout is a pure function that
 * turns the window size, the anchor rectangle and the card height into shade masks, a hole, the
 * card rectangle and an arrow. TourShade paints that result, and TourCard shows the step and sends
 * clicks and keys to the caller's TourActions. TourOverlay ties them together: show_step looks up
 * the anchor in TourBounds, lays out, raises and fades the pieces, and remembers its arguments. A
 * bounds change or a window resize later replays those arguments one event-loop turn later, and
 * hide forgets them.
 */
#include "ui/tour/tour.h"

#include "ui/components/dialog_layer.h"
#include "ui/components/labels.h"
#include "ui/components/notifications.h"
#include "ui/theme/theme.h"
#include "ui/tour/anchors.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace tour {

// Each step has a title, a body and an optional anchor id that must match a TourTarget id. A step
// without an anchor gets no hole and a centred card. A step index points into this array and into
// the card's dots.
const std::array<TourStep, step_count> tour_steps = {{
    {"Welcome to Tavrel Research",
     "This quick tour shows you around the main parts of the app. It takes under a minute, and "
     "you can leave any time with Esc.",
     std::nullopt},
    {"Resources",
     "Opens the Add Resources dialog. Add resources like datasets, papers, audio, websites, and "
     "more. You can add a resource without attaching a file to it. New resources land in the "
     "selected folder.",
     "tour-add-resources"},
    {"Folders",
     "Tavrel Research is organized by folders. Add a new folder, or pick one to filter by topic "
     "or research project. Or stay on All folders to see everything.",
     "tour-folder-dropdown"},
    {"Folder settings", "Opens settings for the selected folder.", "tour-folder-cog"},
    {"Library",
     "All your resources live here, with title search across everything you've added. You can "
     "navigate to the Article navigation::Workspace from here, and see and update a resource's "
     "metadata and "
     "annotated bibliography.",
     "tour-nav-library"},
    {"Annotations",
     "Most of the annotations you made to your resources live here, ready to review or turn into "
     "citations.",
     "tour-nav-annotations"},
    {"Paraphrases",
     "Rewrite one or more annotations from across your library and organize them here.",
     "tour-nav-paraphrases"},
    {"Evidence Table",
     "A spreadsheet style view that compares findings across the papers of one folder. Add as "
     "many columns as you would like. It needs a folder to be selected first.",
     "tour-nav-evidence"},
    {"App settings", "App-wide settings live here.", "tour-app-cog"},
    {"Updates",
     "Your current version sits in the sidebar footer. Click it any time to check for updates.",
     "tour-version"},
}};

namespace {

// Space between a control and the hole on every side. A 100x30 control at (50,40) gets a 116x46
// hole at (42,32) before clipping.
constexpr double hole_margin = 8;
// Room the card needs below a hole before it moves above it.
constexpr double card_room = 226;
constexpr double card_gap = 14;
constexpr double window_margin = 12;
constexpr double arrow_width = 14;
constexpr double arrow_height = 7;
constexpr int fade_ms = 160;
constexpr int card_padding = 16;

// For example, css_px("font-size", 11) yields "font-size: 11px;".
QString css_px(const char* property, int px) {
    return QString("%1: %2px;").arg(property).arg(px);
}

// An empty action does nothing, so a caller may leave back, next or close unset.
void call(const std::function<void()>& action) {
    if (action) {
        action();
    }
}

// The card's shadow, and its fade: Qt draws one graphics effect per widget and cannot nest
// them, so one effect does both.
class FadingShadow : public QGraphicsDropShadowEffect {
public:
    explicit FadingShadow(QObject* parent) : QGraphicsDropShadowEffect(parent) {
        setColor(QColor(theme::popup_shadow));
        setBlurRadius(15);
        setOffset(0, 10);
    }

    // The repaint is requested only when the value actually changes.
    void set_opacity(double opacity) {
        if (opacity_ != opacity) {
            opacity_ = opacity;
            update();
        }
    }

protected:
    void draw(QPainter* painter) override {
        painter->save();
        // The fade multiplies the painter's current opacity, so the card content and its shadow
        // fade together.
        painter->setOpacity(painter->opacity() * opacity_);
        QGraphicsDropShadowEffect::draw(painter);
        painter->restore();
    }

private:
    double opacity_ = 1.0;
};

} // namespace

// Steps are zero-based: step 0 reads "1 of" step_count.
QString counter_text(int step) {
    return QString("%1 of %2").arg(step + 1).arg(step_count);
}

OverlayLayout overlay_layout(QSizeF window, const std::optional<QRectF>& anchor,
                             double card_height) {
    const double W = window.width();
    const double H = window.height();
    OverlayLayout layout;
    // With no anchor, a single mask covers the whole window and the card is centred both ways.
    if (!anchor) {
        layout.masks.emplace_back(0, 0, W, H);
        layout.card = QRectF((W - card_width) / 2, (H - card_height) / 2, card_width, card_height);
        return layout;
    }
    const double x = anchor->left() - hole_margin;
    const double y = anchor->top() - hole_margin;
    const double w = anchor->width() + 2 * hole_margin;
    const double h = anchor->height() + 2 * hole_margin;

    // The ring is drawn whole: around a control at the window's edge the hole stops 1 px
    // inside the window instead of running off it. Card and arrow keep their places.
    QRectF hole(x, y, w, h);
    // Clipping rectangle: the window shrunk by 1 px on each side.
    const QRectF inside = QRectF(0, 0, W, H).adjusted(1, 1, -1, -1);
    // The hole is clipped only when it overlaps the window; a hole wholly outside keeps its raw
    // rectangle.
    if (hole.intersects(inside)) {
        hole = hole.intersected(inside);
    }
    layout.hole = hole;

    // Widths and heights are clamped at zero, so a hole touching an edge yields an empty band
    // there rather than a negative one.
    const auto piece = [](double left, double top, double width, double height) {
        return QRectF(left, top, std::max(width, 0.0), std::max(height, 0.0));
    };
    const double hx = hole.x();
    const double hy = hole.y();
    const double hw = hole.width();
    const double hh = hole.height();
    // Top and bottom bands span the full width; the left and right strips span only the hole's
    // height. Together they cover everything except the hole.
    layout.masks = {
        piece(0, 0, W, hy),
        piece(0, hy + hh, W, H - (hy + hh)),
        piece(0, hy, hx, hh),
        piece(hx + hw, hy, W - (hx + hw), hh),
    };

    // Uses the unclipped hole, so card placement ignores the 1 px clip.
    const double space_below = H - (y + h);
    // The card goes above only when the space below is short of card_room and either the space
    // above is enough or it is larger than the space below. With H=600, y=500 and h=40: below is
    // 60 and y is 500, so the card goes above. With y=100 and h=300: below is 200, which is not
    // less than 100, so the card stays below.
    const bool above = space_below < card_room && (y >= card_room || space_below < y);
    const double cx = x + w / 2;
    // Centres the card on the hole, then clamps it between the two window margins. The outer max
    // pins the card to window_margin when the window is narrower than the card.
    const double card_left = std::min(std::max(cx - card_width / 2, window_margin),
                                      std::max(W - (card_width + window_margin), window_margin));
    const double card_top = above ? y - card_gap - card_height : y + h + card_gap;
    layout.card = QRectF(card_left, card_top, card_width, card_height);
    layout.arrow_up = !above;
    // The arrow follows the hole's centre but stays at least 10 px inside each edge of the card,
    // since 24 - arrow_width = 10.
    const double arrow_left =
        std::min(std::max(cx - arrow_width / 2, card_left + 10), card_left + card_width - 24);
    // The arrow fills the lower half of card_gap, so it touches the card. Below the hole it spans
    // y+h+7 to y+h+14; above the hole it spans y-14 to y-7.
    layout.arrow =
        QRectF(arrow_left, above ? y - card_gap : y + h + arrow_height, arrow_width, arrow_height);
    return layout;
}

// Card ---------------------------------------------------------------------------------------

TourCard::TourCard(QWidget* parent) : QWidget(parent) {
    setObjectName("tour-card");
    // StrongFocus lets the card hold keyboard focus, which keyPressEvent needs.
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(static_cast<int>(card_width));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // The card owns this effect, and set_opacity casts graphicsEffect() back to FadingShadow.
    setGraphicsEffect(new FadingShadow(this));
    panel_ = new QWidget(this);
    panel_->setObjectName("tour-card-panel");
    panel_->setAttribute(Qt::WA_StyledBackground);
    panel_->setStyleSheet(QString("#tour-card-panel { background: %1; border: 1px solid %2; "
                                  "border-radius: 12px; }")
                              .arg(theme::background, theme::chrome_border));
    outer->addWidget(panel_);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(card_padding, card_padding, card_padding, card_padding);
    column->setSpacing(10);
    counter_ = new QLabel(panel_);
    counter_->setObjectName("tour-counter");
    counter_->setStyleSheet(css_px("font-size", 11) +
                            QString("color: %1;").arg(theme::chrome_secondary));
    title_ = new QLabel(panel_);
    title_->setObjectName("tour-title");
    title_->setStyleSheet(css_px("font-size", 15) +
                          QString("font-weight: 500; color: %1;").arg(theme::chrome_text));
    text_ = new QLabel(panel_);
    text_->setObjectName("tour-text");
    text_->setWordWrap(true);
    text_->setStyleSheet(css_px("font-size", 13) +
                         QString("color: %1;").arg(theme::chrome_secondary));
    for (QLabel* label : {counter_, title_, text_}) {
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label);
    }
    // Only rich text carries a line height; the step texts are our own, escaped all the same.
    text_->setTextFormat(Qt::RichText);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 2, 0, 0);
    auto* dots = new QHBoxLayout;
    dots->setSpacing(4);
    // One dot per step; show_step colours them.
    for (int i = 0; i < step_count; ++i) {
        auto* dot = new QWidget(panel_);
        dot->setObjectName(QString("tour-dot-%1").arg(i));
        dot->setFixedSize(6, 6);
        dot->setAttribute(Qt::WA_StyledBackground);
        dots_[static_cast<size_t>(i)] = dot;
        dots->addWidget(dot);
    }
    footer->addLayout(dots);
    footer->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    back_ = new QPushButton("Back", panel_);
    back_->setObjectName("tour-back");
    next_ = new QPushButton(panel_);
    next_->setObjectName("tour-next");
    next_->setCursor(Qt::PointingHandCursor);
    next_->setStyleSheet(QString("QPushButton { height: 30px; min-height: 30px; max-height: 30px; "
                                 "padding: 0 14px; border: none; border-radius: 6px; "
                                 "background: %1; color: %3; font-size: 13px; "
                                 "font-weight: 500; } QPushButton:hover { background: %2; }")
                             .arg(theme::primary, theme::primary_hover, theme::primary_text));
    for (QPushButton* button : {back_, next_}) {
        // The keys belong to the card; the buttons only take clicks.
        button->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(button);
    }
    footer->addLayout(buttons);
    column->addLayout(footer);

    connect(back_, &QPushButton::clicked, this, [this] { call(actions_.back); });
    // On the last step the Next button runs close instead of next.
    connect(next_, &QPushButton::clicked, this,
            [this] { call(step_ + 1 == step_count ? actions_.close : actions_.next); });
}

void TourCard::show_step(int step, TourActions actions) {
    // Actions are replaced even when the step is unchanged, so the callbacks stay current without
    // rebuilding the text.
    actions_ = std::move(actions);
    if (step == step_) {
        return;
    }
    step_ = step;
    // at() throws std::out_of_range for a step outside the array.
    const TourStep& shown = tour_steps.at(static_cast<size_t>(step));
    counter_->setText(counter_text(step));
    title_->setText(components::text_of(shown.title));
    text_->setText(QString("<div style=\"line-height: 145%\">%1</div>")
                       .arg(components::text_of(shown.text).toHtmlEscaped()));
    for (int i = 0; i < step_count; ++i) {
        dots_[static_cast<size_t>(i)]->setStyleSheet(
            QString("background: %1; border-radius: 3px;")
                .arg(i == step ? theme::primary : theme::idle_mark));
    }
    const bool can_go_back = step > 0;
    back_->setEnabled(can_go_back);
    back_->setCursor(can_go_back ? Qt::PointingHandCursor : Qt::ArrowCursor);
    back_->setStyleSheet(
        QString("QPushButton { height: 30px; min-height: 30px; max-height: 30px; padding: 0 10px; "
                "border: none; border-radius: 6px; background: transparent; color: %1; "
                "font-size: 13px; }%2")
            .arg(can_go_back ? theme::chrome_secondary : theme::chrome_faint,
                 can_go_back
                     ? QString(" QPushButton:hover { background: %1; }").arg(theme::chrome_hover)
                     : QString()));
    next_->setText(step + 1 == step_count ? "Done" : "Next");
    // Layouts cache their height for a width until their next event; the text just changed.
    panel_->layout()->invalidate();
    panel_->updateGeometry();
    // The height is taken from the panel at the fixed width, so wrapped text sets how tall the
    // card is.
    setFixedHeight(card_height());
}

void TourCard::set_opacity(double opacity) {
    // This cast assumes the effect set in the constructor is still installed.
    static_cast<FadingShadow*>(graphicsEffect())->set_opacity(opacity);
}

int TourCard::card_height() const {
    // The card is its panel, edge to edge.
    return panel_->layout()->totalHeightForWidth(static_cast<int>(card_width));
}

// Keys the card does not handle go to QWidget, which passes them on to the parent.
void TourCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        call(actions_.back);
        return;
    case Qt::Key_Right:
        call(actions_.next);
        return;
    case Qt::Key_Escape:
        call(actions_.close);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Shade --------------------------------------------------------------------------------------

TourShade::TourShade(QWidget* parent) : QWidget(parent) {
    setObjectName("tour-overlay");
    // Plain shade: the window below still takes the pointer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TourShade::show_layout(OverlayLayout layout) {
    // The window renders every 100 ms; the shade repaints only when something moved.
    if (layout == layout_) {
        return;
    }
    layout_ = std::move(layout);
    update();
}

void TourShade::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const QRectF& mask : layout_.masks) {
        // Only the masks are shaded; the hole is left unpainted, so the control shows through.
        painter.fillRect(mask, QColor(theme::tour_shade));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (layout_.hole) {
        painter.setPen(QPen(QColor(theme::background), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1 px ring on pixels inside the hole.
        painter.drawRoundedRect(layout_.hole->adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    if (layout_.arrow) {
        const QRectF& a = *layout_.arrow;
        QPainterPath triangle;
        // arrow_up is set when the card sits below the hole, so the tip points up at the control.
        if (layout_.arrow_up) {
            triangle.moveTo(a.left(), a.bottom());
            triangle.lineTo(a.right(), a.bottom());
            triangle.lineTo(a.center().x(), a.top());
        } else {
            triangle.moveTo(a.left(), a.top());
            triangle.lineTo(a.right(), a.top());
            triangle.lineTo(a.center().x(), a.bottom());
        }
        triangle.closeSubpath();
        painter.fillPath(triangle, QColor(theme::background));
    }
}

// Overlay ------------------------------------------------------------------------------------

TourOverlay::TourOverlay(QWidget* window)
    : QObject(window), window_(window), shade_(new TourShade(window)), card_(new TourCard(window)) {
    setObjectName("tour");
    // The shade fades through this opacity effect and the card through its FadingShadow;
    // set_opacity drives both.
    shade_->setGraphicsEffect(new QGraphicsOpacityEffect(shade_));
    shade_->hide();
    card_->hide();
    window_->installEventFilter(this);
    // The lambda captures this, and the destructor removes the listener.
    bounds_listener_ = TourBounds::listen([this] { follow(); });
}

TourOverlay::~TourOverlay() {
    TourBounds::unlisten(bounds_listener_);
}

bool TourOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        follow();
    }
    return QObject::eventFilter(watched, event);
}

void TourOverlay::follow() {
    // Nothing is replayed before the first show_step or after hide. While a replay is queued,
    // further triggers are dropped.
    if (!last_ || follow_pending_) {
        return;
    }
    follow_pending_ = true;
    // The replay runs after the paint and insert that triggered it have returned. The copy is
    // needed because show_step reassigns last_ while reading its arguments.
    QTimer::singleShot(0, this, [this] {
        follow_pending_ = false;
        if (last_) {
            const Shown again = *last_;
            show_step(again.step, again.actions, again.closing);
        }
    });
}

bool TourOverlay::visible() const {
    return shade_->isVisible();
}

void TourOverlay::set_opacity(double opacity) {
    static_cast<QGraphicsOpacityEffect*>(shade_->graphicsEffect())->setOpacity(opacity);
    card_->set_opacity(opacity);
}

void TourOverlay::start_fade(const char* name, double from, double to) {
    // A running fade is stopped and deleted later. The finished handler compares against its
    // captured pointer, so an old animation cannot clear the new one.
    if (fade_ != nullptr) {
        fade_->stop();
        fade_->deleteLater();
    }
    fade_ = new QVariantAnimation(this);
    fade_->setObjectName(name);
    fade_->setDuration(fade_ms);
    fade_->setStartValue(from);
    fade_->setEndValue(to);
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { set_opacity(value.toDouble()); });
    connect(fade_, &QVariantAnimation::finished, this, [this, animation = fade_] {
        if (fade_ == animation) {
            fade_ = nullptr;
        }
        animation->deleteLater();
    });
    // The start value is applied at once, so no frame shows the previous opacity.
    set_opacity(from);
    fade_->start();
}

void TourOverlay::show_step(int step, TourActions actions, bool closing) {
    // Stored before the anchor lookup, so a later bounds change or resize can retry a step whose
    // control was not yet drawn.
    last_ = Shown{step, actions, closing};
    const TourStep& shown = tour_steps.at(static_cast<size_t>(step));
    card_->show_step(step, std::move(actions));
    std::optional<QRectF> anchor;
    if (shown.anchor) {
        anchor = TourBounds::get(*shown.anchor);
        if (!anchor) {
            // Not drawn yet: nothing this time, the next render looks again.
            shade_->hide();
            card_->hide();
            return;
        }
    }
    // The card height is read after card_->show_step, so it reflects the new step's text.
    const OverlayLayout layout = overlay_layout(window_->size(), anchor, card_->card_height());
    shade_->setGeometry(window_->rect());
    shade_->show_layout(layout);
    card_->setGeometry(layout.card.toAlignedRect());
    // Raised as they come up, not on every frame: a popup opened later (the folder switcher's)
    // lies above the tour.
    bool raised = false;
    // Only hidden pieces are shown and raised, and only then do dialogs and toasts get raised
    // above them.
    for (QWidget* piece : {static_cast<QWidget*>(shade_), static_cast<QWidget*>(card_)}) {
        if (piece->isHidden()) {
            piece->show();
            piece->raise();
            raised = true;
        }
    }
    // An open dialog stays above the tour and keeps the keyboard.
    const auto dialogs = components::dialog_layer::open_dialogs(window_);
    if (raised) {
        for (components::dialog_layer::Dialog* dialog : dialogs) {
            dialog->backdrop()->raise();
        }
        if (auto* toasts = components::NotificationArea::of(window_)) {
            toasts->raise();
        }
    }
    // A tour that ends before its step could first be drawn comes up already fading out.
    if (closing && !fading_out_) {
        shown_ = true;
        fading_out_ = true;
        start_fade("tour-fade-out", 1.0, 0.0);
    } else if (!shown_) {
        shown_ = true;
        start_fade("tour-fade-in", 0.0, 1.0);
    }
    // Focus moves to the card only when no dialog is open and the card lacks it already.
    if (!closing && dialogs.empty() && window_->focusWidget() != card_) {
        card_->setFocus(Qt::OtherFocusReason);
    }
}

void TourOverlay::hide() {
    // Clearing last_ also makes any queued follow replay do nothing.
    last_.reset();
    if (fade_ != nullptr) {
        fade_->stop();
        fade_->deleteLater();
        fade_ = nullptr;
    }
    shade_->hide();
    card_->hide();
    // Resetting both flags lets the next show_step fade in again.
    shown_ = false;
    fading_out_ = false;
}

} // namespace tour
