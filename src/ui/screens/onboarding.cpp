/*
 * Runs the first-run screen: a card with generated art on the left and three questions on the
 * right, a title above it and a Continue button below. OnboardingState holds the timing: commit
 * stores the profile once and starts the exit clock, opacity fades the page out over exit_ms, and
 * finish_if_due runs the hand-over callback at most once. OnboardingView builds the widgets, and a
 * repeating timer calls frame, which renders the art, advances the entrances through enter_in,
 * recolours the underlines and applies the page fade. Once the hand-over is due, frame stops the
 * timer and hands over last, because the callback may release the view.
 */
#include "ui/screens/onboarding.h"

#include "diagnostics/guards.h"
#include "diagnostics/tasks.h"
#include "state/user/commands.h"
#include "ui/assets/assets.h"
#include "ui/components/onboarding_art.h"
#include "util/text.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace screens::onboarding {
namespace {

// The card's full size. show_entrances grows it from 94% up to this, inside a holder that stays at
// this size.
constexpr int card_width = 814;
constexpr int card_height = 384;
// Equal to the card's height, so the art fills a square at the card's left.
constexpr int art_panel_px = 384;
constexpr int title_px = 20;
// Both are scaled by the Continue button's entrance.
constexpr int continue_height = 40;
constexpr int continue_padding = 22;
// FieldBox geometry: the input fills the top 36 px of a 48 px box, and its underline sits at y =
// 48 − 16 − 1 = 31.
constexpr int field_height = 48;
constexpr int input_box_height = 36;
constexpr int underline_bottom = 16;
constexpr const char* accent = theme::primary;
constexpr const char* underline_idle = theme::idle_mark;

using Ms = std::chrono::duration<double, std::milli>;

// The art, drawn at the panel's size with the card's rounded corners on its left side.
class ArtPanel : public QWidget {
public:
    // The image belongs to the view, and render replaces it before each update(). The panel keeps
    // only the pointer and reads it when it paints.
    ArtPanel(const QImage* image, QWidget* parent) : QWidget(parent), image_(image) {
        setFixedWidth(art_panel_px);
        setObjectName("onboarding-art");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area(0, 0, art_panel_px, art_panel_px);
        // Rounded on the left only: a rounded rectangle reaching past the right edge.
        QPainterPath clip;
        // The rectangle reaches 30 px past the panel, so its right corners fall outside it.
        // Intersecting it with the panel's square leaves only the left corners round. The 15 px
        // radius is the card's 16 px border radius less its 1 px margin.
        clip.addRoundedRect(QRectF(0, 0, art_panel_px + 30, art_panel_px), 15, 15);
        QPainterPath panel;
        panel.addRect(area);
        painter.setClipPath(clip.intersected(panel));
        // Stays blank until the first render, because the view's image starts out null.
        if (!image_->isNull()) {
            painter.drawImage(area, *image_);
        }
    }

private:
    const QImage* image_;
};

// An input and its underline, 1 px high and 16 px above the box's bottom edge.
class FieldBox : public QWidget {
public:
    FieldBox(QLineEdit* input, QWidget* line, QWidget* parent)
        : QWidget(parent), input_(input), line_(line) {
        // No layout here: resizeEvent places both children by hand.
        setFixedHeight(field_height);
        input_->setParent(this);
        line_->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        input_->setGeometry(0, 0, width(), input_box_height);
        line_->setGeometry(0, field_height - underline_bottom - 1, width(), 1);
    }

private:
    QLineEdit* input_;
    QWidget* line_;
};

// With no frame, no padding and a clear background, the underline is the only edge the field
// shows. The input is made without a parent; FieldBox adopts it.
QLineEdit* make_input(const char* id, const char* placeholder) {
    auto* input = new QLineEdit;
    input->setObjectName(id);
    input->setPlaceholderText(placeholder);
    input->setFrame(false);
    input->setFont(assets::serif_font(22));
    input->setTextMargins(0, 0, 0, 0);
    input->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 0px; }");
    return input;
}

QWidget* make_line(QWidget* parent) {
    // A plain QWidget paints a background from its style sheet only with WA_StyledBackground.
    // show_underlines colours the line that way.
    auto* line = new QWidget(parent);
    line->setAttribute(Qt::WA_StyledBackground);
    return line;
}

void set_fade(QGraphicsOpacityEffect* effect, float opacity) {
    // A null effect is skipped, since show_entrances drops its fades once everything is in.
    // Changes under 1e-4 are ignored, so a settled fade does not trigger a repaint on every frame.
    if (effect != nullptr && std::abs(effect->opacity() - opacity) > 1e-4) {
        effect->setOpacity(opacity);
    }
}

} // namespace

Entrance enter_in(int delay_ms, int duration_ms, double elapsed_ms) {
    // p is the share of the duration passed since the delay, clamped to 0..1, and a non-positive
    // duration jumps straight to 1 at the delay. Example: delay 100, duration 400, elapsed 300
    // gives p = 0.5.
    const double p =
        duration_ms <= 0
            ? (elapsed_ms >= delay_ms ? 1.0 : 0.0)
            : std::clamp((elapsed_ms - delay_ms) / static_cast<double>(duration_ms), 0.0, 1.0);
    // A cubic ease-out. With p = 0.5, e = 1 − 0.125 = 0.875, which gives opacity 0.875 and scale
    // 0.94 + 0.0525 = 0.9925.
    const double e = 1.0 - std::pow(1.0 - p, 3.0);
    return Entrance{static_cast<float>(e), static_cast<float>(0.94 + 0.06 * e)};
}

// State --------------------------------------------------------------------------------------

OnboardingState::OnboardingState(std::function<void()> on_done)
    : on_done_(std::move(on_done)), art_seed_(components::onboarding_art::art_hash("", "", "")),
      shown_at_(util::clock::mono_now()) {}

bool OnboardingState::commit(std::string_view name, std::string_view field,
                             std::string_view institution) {
    // A second Continue, or Enter, during the exit must not store a second profile.
    if (committed_at_) {
        return false;
    }
    // Each answer is trimmed before it is stored. committed_at_ is set only after the profile is
    // created.
    state::user::commands::create_user(util::text::trim(name), util::text::trim(field),
                                       util::text::trim(institution), std::string(profile_colour));
    committed_at_ = util::clock::mono_now();
    return true;
}

float OnboardingState::opacity(util::clock::MonoTime now) const {
    if (!committed_at_) {
        return 1.0f;
    }
    // The fade runs linearly over exit_ms, so half of exit_ms gives opacity 0.5. A time before the
    // commit clamps to 0, which leaves the page fully opaque.
    const double f = std::clamp(Ms(now - *committed_at_).count() / exit_ms, 0.0, 1.0);
    return static_cast<float>(1.0 - f);
}

float OnboardingState::art_time(util::clock::MonoTime now) const {
    // Seconds since construction, never negative. The art animates from then, while the entrances
    // count from the first frame.
    return static_cast<float>(std::max(0.0, Ms(now - shown_at_).count() / 1000.0));
}

bool OnboardingState::hand_over_due(util::clock::MonoTime now) const {
    return !finished_ && committed_at_ && Ms(now - *committed_at_).count() >= exit_ms;
}

bool OnboardingState::finish_if_due(util::clock::MonoTime now) {
    if (!hand_over_due(now)) {
        return false;
    }
    // Set before the callback runs, so a frame that re-enters during it finds the hand-over no
    // longer due.
    finished_ = true;
    // The hand-over usually lets go of this screen: nothing here is touched after it.
    auto done = std::move(on_done_);
    // Cleared after the move, so a second call finds nothing to run.
    on_done_ = nullptr;
    if (done) {
        diagnostics::catch_async("task.onboarding.1", std::move(done))();
    }
    return true;
}

// View ---------------------------------------------------------------------------------------

OnboardingView::OnboardingView(std::function<void()> on_done, QWidget* parent)
    : QWidget(parent), state_(std::move(on_done)) {
    setObjectName("onboarding");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("#onboarding { background: %1; }").arg(theme::background));

    name_ = make_input("onboarding-name", "Marie Curie");
    field_ = make_input("onboarding-field", "machine learning");
    institution_ = make_input("onboarding-institution", "MIT");
    // Lets eventFilter recolour the underline as soon as focus moves.
    for (QLineEdit* input : {name_, field_, institution_}) {
        input->installEventFilter(this);
    }
    // Only the last question commits on Enter.
    connect(institution_, &QLineEdit::returnPressed, this, [this] { commit(); });

    // The stretches above and below centre the title, card and button vertically.
    auto* page = new QVBoxLayout(this);
    // Room around the card even in the smallest window the screen allows.
    page->setContentsMargins(theme::rem(1), theme::rem(1.5), theme::rem(1), theme::rem(1.5));
    page->setSpacing(24);
    page->addStretch(1);

    title_ = new QLabel("Tavrel Research", this);
    title_->setObjectName("onboarding-title");
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(assets::serif_font(title_px));
    title_->setStyleSheet(QString("color: %1;").arg(accent));
    title_->setFixedHeight(24);
    title_->setAlignment(Qt::AlignCenter);
    page->addWidget(title_, 0, Qt::AlignHCenter);

    // The holder keeps the full card size while card_ grows inside it, so the title and button do
    // not shift during the entrance.
    holder_ = new QWidget(this);
    holder_->setObjectName("onboarding-card-holder");
    holder_->setFixedSize(card_width, card_height);
    auto* holder_layout = new QVBoxLayout(holder_);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    // Must follow make_input: build_card's ask looks up each underline by comparing against name_,
    // field_ and institution_.
    card_ = build_card();
    holder_layout->addWidget(card_, 0, Qt::AlignCenter);
    page->addWidget(holder_, 0, Qt::AlignHCenter);

    auto* continue_row = new QWidget(this);
    continue_row->setFixedHeight(continue_height);
    auto* row = new QHBoxLayout(continue_row);
    row->setContentsMargins(0, 0, 0, 0);
    continue_ = new QPushButton("Continue", continue_row);
    continue_->setObjectName("onboarding-continue");
    continue_->setProperty("variant", "primary");
    continue_->setCursor(Qt::PointingHandCursor);
    // Padding is zero because show_entrances sets the button's size itself, from the text width
    // plus a scaled padding.
    continue_->setStyleSheet("padding: 0px;");
    row->addWidget(continue_, 0, Qt::AlignCenter);
    page->addWidget(continue_row, 0, Qt::AlignHCenter);
    page->addStretch(1);

    connect(continue_, &QPushButton::clicked, this, [this] { commit(); });

    title_fade_ = new QGraphicsOpacityEffect(title_);
    title_->setGraphicsEffect(title_fade_);
    // The fade goes on the holder, not the card, because the card already carries its drop shadow
    // and a widget takes a single graphics effect.
    card_fade_ = new QGraphicsOpacityEffect(holder_);
    holder_->setGraphicsEffect(card_fade_);
    continue_fade_ = new QGraphicsOpacityEffect(continue_);
    continue_->setGraphicsEffect(continue_fade_);
    // At elapsed 0, every part with a positive duration starts at opacity 0 and 94% scale. This is
    // set before the first paint so nothing flashes at full size.
    show_entrances(0);

    name_->setFocus();

    // Drives both the art and the animations. It runs until the hand-over is due.
    frames_ = new QTimer(this);
    frames_->setObjectName("onboarding-art-waves");
    frames_->setInterval(frame_interval_ms);
    connect(frames_, &QTimer::timeout, this, &OnboardingView::frame);
    frames_->start();
}

OnboardingView::~OnboardingView() = default;

QWidget* OnboardingView::build_card() {
    auto* card = new QWidget;
    card->setObjectName("onboarding-card");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QString("#onboarding-card { background: %1; border: 1px solid %2; "
                                "border-radius: 16px; }")
                            .arg(theme::background, theme::chrome_border));
    card->setFixedSize(card_width, card_height);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setColor(QColor(theme::card_shadow));
    shadow->setOffset(0, 6);
    shadow->setBlurRadius(16);
    card->setGraphicsEffect(shadow);

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    art_panel_ = new ArtPanel(&art_, card);
    row->addWidget(art_panel_);

    auto* text_panel = new QWidget(card);
    auto* column = new QVBoxLayout(text_panel);
    column->setContentsMargins(44, 0, 44, 0);
    column->setSpacing(20);
    column->addStretch(1);
    // The lines exist before ask runs, because ask hands each input's line to its FieldBox through
    // underline().
    name_line_ = make_line(text_panel);
    field_line_ = make_line(text_panel);
    institution_line_ = make_line(text_panel);
    column->addWidget(ask("my name is", name_, text_panel));
    column->addWidget(ask("I mainly do research in", field_, text_panel));
    column->addWidget(ask("at", institution_, text_panel));
    column->addStretch(1);
    row->addWidget(text_panel, 1);
    return card;
}

QWidget* OnboardingView::ask(const char* prompt, QLineEdit* input, QWidget* parent) {
    auto* question = new QWidget(parent);
    auto* column = new QVBoxLayout(question);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* label = new QLabel(prompt, question);
    label->setTextFormat(Qt::PlainText);
    label->setFont(assets::serif_font(17));
    label->setStyleSheet(QString("color: %1;").arg(theme::text));
    column->addWidget(label);
    column->addWidget(new FieldBox(input, underline(input), question));
    return question;
}

QWidget* OnboardingView::underline(QLineEdit* input) const {
    // Returns null for any other input. show_underlines calls it only with the three fields.
    if (input == name_) {
        return name_line_;
    }
    if (input == field_) {
        return field_line_;
    }
    return input == institution_ ? institution_line_ : nullptr;
}

void OnboardingView::render() {
    const auto now = util::clock::mono_now();
    // The entrances count from the first render, not from construction.
    if (!first_frame_) {
        first_frame_ = now;
    }

    const auto image = components::onboarding_art::render_art(state_.art_seed(), art_colour,
                                                              art_size, state_.art_time(now));
    // The QImage only wraps the rendered buffer. copy() gives art_ its own pixels before that
    // buffer goes away at the end of this function.
    art_ = QImage(image.rgba.data(), static_cast<int>(image.size), static_cast<int>(image.size),
                  QImage::Format_RGBA8888)
               .copy();
    art_panel_->update();

    show_entrances(Ms(now - *first_frame_).count());
    show_underlines();

    page_opacity_ = state_.opacity(now);
    // The page fade is created only after a commit, so until then the whole page paints without an
    // effect.
    if (state_.committed()) {
        if (page_fade_ == nullptr) {
            page_fade_ = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(page_fade_);
        }
        set_fade(page_fade_, page_opacity_);
    }
}

void OnboardingView::frame() {
    const auto now = util::clock::mono_now();
    // The timer stops first, so no later tick renders a view the hand-over may have released.
    if (state_.finished() || state_.hand_over_due(now)) {
        frames_->stop();
        // Last: the hand-over may release this view.
        state_.finish_if_due(now);
        return;
    }
    // After a failed render the error card stands in until "Try again" renders anew.
    if (!diagnostics::render_failed(render_key)) {
        render();
    }
}

void OnboardingView::commit() {
    // Only the first commit goes on. It renders at once so the fade begins without waiting for a
    // tick.
    if (state_.commit(name_->text().toStdString(), field_->text().toStdString(),
                      institution_->text().toStdString())) {
        render();
        // The hand-over keeps its moment on the program's clock even when frames come late
        // (a busy machine) or not at all (a hidden window).
        diagnostics::after("task.onboarding.2", this, std::chrono::milliseconds(exit_ms),
                           [this] { frame(); });
    }
}

void OnboardingView::show_entrances(double elapsed_ms) {
    // Once everything is in, the fades are gone and nothing here changes again.
    if (entered_) {
        return;
    }
    const Entrance mark = enter_in(mark_entrance.delay_ms, mark_entrance.duration_ms, elapsed_ms);
    const Entrance card = enter_in(card_entrance.delay_ms, card_entrance.duration_ms, elapsed_ms);
    const Entrance go =
        enter_in(continue_entrance.delay_ms, continue_entrance.duration_ms, elapsed_ms);

    set_fade(title_fade_, mark.opacity);
    // At scale 0.94 the title is 20 × 0.94 = 18.8, rounded to 19 px.
    title_->setFont(assets::serif_font(static_cast<int>(std::lround(title_px * mark.scale))));
    set_fade(card_fade_, card.opacity);
    // At scale 0.94 the card is 765 × 361 (814 × 0.94 = 765.16, 384 × 0.94 = 360.96).
    card_->setFixedSize(static_cast<int>(std::lround(card_width * card.scale)),
                        static_cast<int>(std::lround(card_height * card.scale)));
    set_fade(continue_fade_, go.opacity);
    const int padding = static_cast<int>(std::lround(continue_padding * go.scale));
    // The button is as wide as its text plus twice the padding. At scale 0.94 the padding is 22 ×
    // 0.94 = 20.68, rounded to 21.
    continue_->setFixedSize(continue_->fontMetrics().horizontalAdvance(continue_->text()) +
                                2 * padding,
                            static_cast<int>(std::lround(continue_height * go.scale)));

    if (mark.opacity >= 1.0f && card.opacity >= 1.0f && go.opacity >= 1.0f) {
        // Fully in: the effects would only cost time on every frame from here on.
        entered_ = true;
        // Setting a null effect makes Qt delete the installed one. The pointers are then nulled so
        // set_fade skips them.
        title_->setGraphicsEffect(nullptr);
        holder_->setGraphicsEffect(nullptr);
        continue_->setGraphicsEffect(nullptr);
        title_fade_ = card_fade_ = continue_fade_ = nullptr;
    }
}

void OnboardingView::show_underlines() {
    for (QLineEdit* input : {name_, field_, institution_}) {
        const char* colour = input->hasFocus() ? accent : underline_idle;
        const QString style = QString("background: %1;").arg(colour);
        QWidget* line = underline(input);
        // The style sheet is set only when the colour changes, because setting one re-polishes the
        // widget and this runs every frame.
        if (line->styleSheet() != style) {
            line->setStyleSheet(style);
        }
    }
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
    // Recolours without waiting for the next frame, which recolours too.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        show_underlines();
    }
    // Always passes the event on, so the inputs still receive their focus events.
    return QWidget::eventFilter(watched, event);
}

} // namespace screens::onboarding
