#pragma once

#include "navigation/screens.h"
#include "ui/components/labels.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;

// The strip above the current screen: its title and a line about it at the left, the
// screen's own header controls at the right.
namespace components::layout::top_bar {

inline constexpr int height_px = 52;
// The narrowest the bar (and the column of the current screen under it) becomes.
inline constexpr int min_width_px = 320;
// The title block's least width, whatever the controls beside it take.
inline constexpr int heading_min_width_px = 64;

// The title and subtitle over `screen`: the override when given, else the screen's own,
// whose subtitle on the library, annotations and paraphrases depends on whether a folder is
// selected.
navigation::Heading heading(navigation::AppScreen screen, bool folder_selected,
                            const std::optional<navigation::Heading>& title_override);

class TopBar : public QWidget {
    Q_OBJECT
public:
    explicit TopBar(QWidget* parent = nullptr);

    // Shows the heading and `header_controls` (none for a screen without); the controls stay
    // owned by the bar once shown, and are hidden while another screen's are shown.
    void show_for(navigation::AppScreen screen, QWidget* header_controls, bool folder_selected,
                  const std::optional<navigation::Heading>& title_override);

    components::TextLine* title() const { return title_; }
    components::TextLine* subtitle() const { return subtitle_; }
    QWidget* header_controls() const { return controls_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
    components::TextLine* title_;
    components::TextLine* subtitle_;
    QWidget* controls_ = nullptr;
};

} // namespace components::layout::top_bar
