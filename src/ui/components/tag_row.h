#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;

// The tags of one item as one row of small chips fitted to a width: as many chips as fit (the
// first always does), a "+N" chip counting the tags left out, and a square add button. Tables
// and cards share its look and its fitting rule; what a click does is the owner's.
namespace components::tag_row {

using Click = std::function<void()>;

// How a chip is coloured; the hover background only shows on a chip that can be clicked.
struct ChipLook {
    const char* background;
    const char* text;
    const char* border;
    const char* hover_background;
};

// A tag chip at rest, a plus chip at rest, and the plus chip that stands for a highlighted tag.
ChipLook tag_look();
ChipLook plus_look();
ChipLook highlighted_plus_look();

// A chip: 20 px high, the label in 10 px text with 5 px on each side inside a 1 px border, and,
// for a tag chip, a divider and an x part after the label. Its width follows from its label
// (see fit_tag_row), and it never shrinks.
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    // `font` is the window's text style; the chip sets it at the chips' size.
    Chip(const QString& label, ChipLook look, bool with_x, const QFont& font,
         QWidget* parent = nullptr);

    QString label() const { return text(); }
    ChipLook look() const { return look_; }
    void set_look(ChipLook look);
    // The x part, none without one.
    QAbstractButton* x_part() const { return x_part_; }
    // A clickable chip has the pointing hand and its hover background.
    void set_clickable(bool clickable);
    bool clickable() const { return clickable_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChipLook look_;
    bool with_x_;
    bool clickable_ = false;
    QAbstractButton* x_part_ = nullptr;
    int label_width_;
};

// A square bordered button with an icon: the tag row's add button, the picker's create button.
class SquareButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        const char* border;
        const char* icon;
        // Under the pointer; none keeps the look at rest.
        const char* hover_background = nullptr;
        const char* hover_icon = nullptr;
        const char* hover_border = nullptr;
    };
    SquareButton(int size_px, const char* icon_path, int icon_px, int radius_px, Look look,
                 QWidget* parent = nullptr);

    Look look() const { return look_; }
    void set_look(Look look);

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    const char* icon_path_;
    int icon_px_;
    int radius_px_;
    Look look_;
};

// The width of `text` set in `window`'s text style at `font_px`, to the whole pixel the text
// takes on screen (widgets stand on whole pixels, so a row adds up as it is drawn).
float text_width(const QWidget* window, const QString& text, qreal font_px);
// The label as it fits `max_width_px` at `font_px`, ending in "…" when shortened.
QString ellipsize_at(const QWidget* window, const QString& label, qreal max_width_px,
                     qreal font_px);

// What fits: the labels of the first tags, in order, and the "+N" text counting the rest (none
// when every tag shows).
struct Fit {
    QStringList labels;
    std::optional<QString> plus;

    bool operator==(const Fit&) const = default;
};

// Labels longer than this are shortened to it.
inline constexpr qreal max_label_px = 64;
// A tag chip is its label plus this; a plus chip its text plus plus_chip_extra_px.
inline constexpr int tag_chip_extra_px = 29;
inline constexpr int plus_chip_extra_px = 12;

// How many of `tags` fit `width_px` as chips 4 px apart, at most `max_chips`, leaving room for
// the "+N" chip when some are left out. The first chip always counts as fitting, however narrow
// the width.
Fit fit_tag_row(const QWidget* window, const std::vector<std::string>& tags, unsigned max_chips,
                qreal width_px);

// The read-only tag chip: its x part has no action.
Chip* tag_chip(const QString& label, QWidget* parent);
// A tag chip whose x part (named `id`) runs `on_remove`.
Chip* removable_only_tag_chip(const QString& id, const QString& label, Click on_remove,
                              QWidget* parent);
// The "+N" chip without an action.
Chip* plus_chip(const QString& plus_text, QWidget* parent);
// The "+N" chip named `id` that runs `on_click`; `highlighted` when one of the tags it stands
// for is highlighted by the owner.
Chip* plus_chip_toggle(const QString& id, const QString& plus_text, bool highlighted,
                       Click on_click, QWidget* parent);
// The 20 px square add button named `id`.
SquareButton* tag_add_button(const QString& id, Click on_click, QWidget* parent);

// A tag row that refits whenever its width or its tags change: the fitted chips, the plus chip,
// and the add button at the end, 4 px apart, clipped at its edges.
class TagRow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The add button's name and action; without an action, no add button. It stands after
        // the chips, or before them when `add_first`, `add_gap_px` from them, and always shows:
        // a first chip too wide for the row is cut at its edge instead.
        QString add_id;
        Click on_add;
        bool add_first = false;
        int add_gap_px = 4;
        // Builds the chip of the tag at `index` with its fitted `label`; by default tag_chip.
        std::function<QWidget*(int index, const QString& label, const std::string& tag,
                               QWidget* parent)>
            make_chip;
        // The plus chip's name and action, handed the tags it stands for; without an action a
        // plain plus chip.
        QString plus_id;
        std::function<void(const std::vector<std::string>& hidden)> on_plus;
        // Whether the owner highlights a tag: a highlighted tag behind the plus chip highlights
        // it.
        std::function<bool(const std::string& tag)> highlighted;
        unsigned max_chips = 5;
        // Taken from the row's width for the add button and its gap before fitting; the width
        // fitted is never less than `min_fit_px`.
        int reserve_px = 20 + 6;
        int min_fit_px = 0;
    };

    explicit TagRow(Options options, QWidget* parent = nullptr);

    void set_tags(std::vector<std::string> tags);
    const std::vector<std::string>& tags() const { return tags_; }
    // The fit now shown.
    const Fit& fit() const { return fit_; }
    // Refits, as after a change of what the owner highlights.
    void refit();

    QAbstractButton* add_button() const { return add_; }
    // The chips shown, in order, the plus chip last when there is one.
    QList<QWidget*> chip_widgets() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void place();

    Options options_;
    std::vector<std::string> tags_;
    Fit fit_;
    int fitted_width_ = -1;
    // Holds the tag chips, cut at the room the plus chip and the add button leave.
    QWidget* chips_;
    int chips_width_ = 0;
    QWidget* plus_ = nullptr;
    QAbstractButton* add_ = nullptr;
};

} // namespace components::tag_row
