#pragma once

#include "ui/theme/theme.h"
#include "util/clock.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The first-run screen: one sentence asks for the user's name, research field and
// institution; Continue stores them as the local profile, fades the screen out and, 750 ms
// later, hands over to whoever created the screen.
namespace screens::onboarding {

inline constexpr std::string_view render_key = "screen.onboarding";
// The profile's colour, as six lower-case hexadecimal digits without "#".
inline constexpr std::string_view profile_colour = "2563eb";
inline constexpr uint32_t art_colour = theme::primary_rgb;
inline constexpr uint32_t art_size = 768;
inline constexpr int exit_ms = 750;
inline constexpr int frame_interval_ms = 33;

// Where an entrance animation stands `elapsed_ms` after the element was first drawn: it waits
// `delay_ms`, then eases out (cubic) over `duration_ms`, rising in opacity and growing from
// 94 % to its full size.
struct Entrance {
    float opacity;
    float scale;
};
Entrance enter_in(int delay_ms, int duration_ms, double elapsed_ms);

// The entrances of the title, the card and the Continue button.
struct EntranceTiming {
    int delay_ms;
    int duration_ms;
};
inline constexpr EntranceTiming mark_entrance{1350, 900};
inline constexpr EntranceTiming card_entrance{1000, 900};
inline constexpr EntranceTiming continue_entrance{1350, 900};

// The screen's rules, without widgets: the one commit, the fade-out and the hand-over.
class OnboardingState {
public:
    // `on_done` runs once, `exit_ms` after the commit, whether or not the profile was saved.
    explicit OnboardingState(std::function<void()> on_done);

    // Stores the three answers, each without white space at either end, as the local profile
    // (a failed insert is reported by the store) and starts the exit. Only the first call
    // does anything; true when this call committed.
    bool commit(std::string_view name, std::string_view field, std::string_view institution);
    bool committed() const { return committed_at_.has_value(); }

    // 1 until the commit, then falling linearly to 0 over `exit_ms`.
    float opacity(util::clock::MonoTime now) const;
    // Seconds since the screen was created: the art's clock.
    float art_time(util::clock::MonoTime now) const;
    // The exit is over and the hand-over has not run yet.
    bool hand_over_due(util::clock::MonoTime now) const;
    // Runs the hand-over when its moment has come and it has not run yet; true when it ran
    // now. The state may be gone once it returns true.
    bool finish_if_due(util::clock::MonoTime now);
    bool finished() const { return finished_; }

    uint64_t art_seed() const { return art_seed_; }

private:
    std::function<void()> on_done_;
    std::optional<util::clock::MonoTime> committed_at_;
    uint64_t art_seed_;
    util::clock::MonoTime shown_at_;
    bool finished_ = false;
};

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    // Focus starts in the name input.
    explicit OnboardingView(std::function<void()> on_done, QWidget* parent = nullptr);
    ~OnboardingView() override;

    // Brings the widgets in line with the state and the clock: the art, the entrances, the
    // underlines and the fade. The host runs it under the screen's render guard.
    void render();
    // One frame of the animation (30 a second): hands over once the exit is over, otherwise
    // renders.
    void frame();
    // Continue, or Enter in the institution input; the hand-over follows `exit_ms` later on
    // the program's clock.
    void commit();

    const OnboardingState& state() const { return state_; }
    QLineEdit* name_input() const { return name_; }
    QLineEdit* field_input() const { return field_; }
    QLineEdit* institution_input() const { return institution_; }
    QPushButton* continue_button() const { return continue_; }
    // The underline of an input: blue while the input has the focus, grey otherwise.
    QWidget* underline(QLineEdit* input) const;
    // The art as last drawn (768 × 768).
    const QImage& art() const { return art_; }
    // The screen's opacity as last drawn.
    float page_opacity() const { return page_opacity_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build_card();
    QWidget* ask(const char* prompt, QLineEdit* input, QWidget* parent);
    void show_entrances(double elapsed_ms);
    void show_underlines();

    OnboardingState state_;
    QLabel* title_ = nullptr;
    QWidget* holder_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* art_panel_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLineEdit* institution_ = nullptr;
    QWidget* name_line_ = nullptr;
    QWidget* field_line_ = nullptr;
    QWidget* institution_line_ = nullptr;
    QPushButton* continue_ = nullptr;
    QGraphicsOpacityEffect* title_fade_ = nullptr;
    QGraphicsOpacityEffect* card_fade_ = nullptr;
    QGraphicsOpacityEffect* continue_fade_ = nullptr;
    QGraphicsOpacityEffect* page_fade_ = nullptr;
    QTimer* frames_ = nullptr;
    QImage art_;
    std::optional<util::clock::MonoTime> first_frame_;
    bool entered_ = false;
    float page_opacity_ = 1.0f;
};

} // namespace screens::onboarding
