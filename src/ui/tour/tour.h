#pragma once

#include "navigation/root_state.h"

#include <QRectF>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

class QLabel;
class QPushButton;
class QVariantAnimation;

// The guided tour: ten steps over the main window right after onboarding, each a dimmed window
// with a hole over one control and a card explaining it.
namespace tour {

struct TourStep {
    std::string_view title;
    std::string_view text;
    // The control the step points at; none for the welcome step, which dims the whole window.
    std::optional<std::string_view> anchor;
};

inline constexpr int step_count = navigation::tour_step_count;
extern const std::array<TourStep, step_count> tour_steps;

// The step counter on the card: "3 of 10" for the third step.
QString counter_text(int step);

// The three things the card and the keys can ask for.
struct TourActions {
    std::function<void()> back;
    std::function<void()> next;
    std::function<void()> close;
};

inline constexpr double card_width = 300;

// Where everything of one step goes in a window of `size`, given the anchor's recorded bounds
// (none for the welcome step, which centres the card over one mask) and the card's height.
struct OverlayLayout {
    // The pieces of shade; four around the hole, or one over the whole window.
    std::vector<QRectF> masks;
    // The anchor grown by 8 px on every side; none for the welcome step.
    std::optional<QRectF> hole;
    QRectF card;
    // The 14 x 7 px arrow between the card and the hole, pointing up when the card is below.
    std::optional<QRectF> arrow;
    bool arrow_up = true;

    bool operator==(const OverlayLayout&) const = default;
};
OverlayLayout overlay_layout(QSizeF window, const std::optional<QRectF>& anchor,
                             double card_height);

// The card of one step: counter, title, text, the progress dots and Back and Next (or Done).
// It holds the keyboard focus while a step shows: Left, Right and Escape step and close.
class TourCard : public QWidget {
    Q_OBJECT
public:
    explicit TourCard(QWidget* parent = nullptr);

    // Shows `step` with the actions of this frame.
    void show_step(int step, TourActions actions);
    int step() const { return step_; }
    // The card's height at its fixed width, for the current step's text.
    int card_height() const;
    // The card with its shadow, faded.
    void set_opacity(double opacity);

    QPushButton* back_button() const { return back_; }
    QPushButton* next_button() const { return next_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int step_ = -1;
    TourActions actions_;
    QWidget* panel_;
    QLabel* counter_;
    QLabel* title_;
    QLabel* text_;
    std::array<QWidget*, step_count> dots_{};
    QPushButton* back_;
    QPushButton* next_;
};

// The shade over the window: the mask pieces, the white ring around the hole and the arrow.
// It lets every press through to the window below, as plain shade would.
class TourShade : public QWidget {
    Q_OBJECT
public:
    explicit TourShade(QWidget* parent = nullptr);

    void show_layout(OverlayLayout layout);
    const OverlayLayout& layout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OverlayLayout layout_;
};

// The tour over a window: shade and card, fading in when it comes up and out when it ends.
class TourOverlay : public QObject {
    Q_OBJECT
public:
    // Both pieces are children of `window`, above everything else in it.
    explicit TourOverlay(QWidget* window);
    ~TourOverlay() override;

    // Draws `step`; a step whose anchor was never drawn shows nothing this time. Unless the
    // tour is `closing`, pulls the keyboard focus to the card; once it is, fades it out while
    // the step stays drawn.
    void show_step(int step, TourActions actions, bool closing);
    // Takes the tour away at once.
    void hide();

    bool visible() const;
    TourCard* card() const { return card_; }
    TourShade* shade() const { return shade_; }
    // The running fade: "tour-fade-in" or "tour-fade-out"; none when none runs.
    QVariantAnimation* fade() const { return fade_; }

protected:
    // A resized window moves the shade and the card with it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set_opacity(double opacity);
    void start_fade(const char* name, double from, double to);
    // Draws the last step again once the event loop is back: the window or the anchor moved.
    void follow();

    struct Shown {
        int step;
        TourActions actions;
        bool closing;
    };

    QWidget* window_;
    TourShade* shade_;
    TourCard* card_;
    QVariantAnimation* fade_ = nullptr;
    bool shown_ = false;
    bool fading_out_ = false;
    std::optional<Shown> last_;
    bool follow_pending_ = false;
    int bounds_listener_ = 0;
};

} // namespace tour
