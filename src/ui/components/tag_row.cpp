/*
 * Draws and lays out a row of small tag chips fitted to a width. fit_tag_row measures each tag's
 * label, shortened past max_label_px, and counts fitting chips in two passes: first with no "+N"
 * chip, then with room kept for it. TagRow keeps its tags and, when they or its width change, runs
 * refit, rebuild and place in that order. These compute a Fit, replace the chip widgets, and
 * position the chips container, plus chip and add button. Chip and SquareButton paint themselves
 * from colour-name looks; the factory functions name them and wire click callbacks that do nothing
 * when empty.
 */
#include "ui/components/tag_row.h"

#include "ui/assets/assets.h"
#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace components::tag_row {

namespace {

constexpr int height_px = theme::chips::height_px;
constexpr int padding_px = theme::chips::padding_px;
constexpr int gap_px = theme::chips::gap_px;
// The x part: a 1 px divider, then the icon with 3 px on each side.
constexpr int x_inset_px = 3;
// The x part's width: the 1 px divider, the inset, the icon and the inset again.
constexpr int x_part_px = 1 + x_inset_px + theme::chips::icon_px + x_inset_px;
constexpr int add_button_px = 20;

// Rounded pixel size, never below 1: 10.4 px gives 10 and 0.3 px gives 1. With no window the
// application font is used.
QFont font_at(const QWidget* window, qreal px) {
    QFont font = window != nullptr ? window->font() : QApplication::font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    return font;
}

// Rounded up, so a text that advances 37.2 px counts as 38 and is never under-measured.
int whole_px(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// How many chips of `widths` fit `room`, 4 px apart, the first always counting as fitting.
size_t count_fitting(const std::vector<float>& widths, qreal room) {
    // An empty list fits none; a single chip always fits, whatever `room` is.
    if (widths.size() <= 1) {
        return widths.size();
    }
    // The first chip counts without a gap and each further one adds a gap. With widths 50, 50, 50,
    // a 4 px gap and room 110, the sums run 50, 104, then 158 > 110, so it returns 2.
    qreal sum = widths[0];
    for (size_t j = 1; j < widths.size(); ++j) {
        sum += gap_px + widths[j];
        if (sum > room) {
            return j;
        }
    }
    return widths.size();
}

// Leaving out 3 tags gives "+3".
QString plus_text(size_t left_out) {
    return QString("+%1").arg(left_out);
}

// The chip's x part: a divider, then the x icon. It does something only when the owner gave it
// an action.
class XPart : public QAbstractButton {
public:
    explicit XPart(QWidget* parent) : QAbstractButton(parent) {
        // Hover events let paintEvent see underMouse change and switch the icon colour.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(x_part_px, height_px);
    }
    // Set only by removable_only_tag_chip; when false the icon keeps its rest colour even under
    // the pointer.
    bool active = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Divider at x 0, inset 1 px at top and bottom.
        painter.fillRect(QRect(0, 1, 1, height() - 2), QColor(theme::chips::border));
        const char* colour = active && underMouse() ? theme::chips::icon_hover : theme::chips::icon;
        const int icon = theme::chips::icon_px;
        painter.drawPixmap(
            QRect(1 + x_inset_px, (height() - icon) / 2, icon, icon),
            assets::pixmap("icons/x.svg", QColor(colour), icon, devicePixelRatioF()));
    }
};

} // namespace

// Fields in ChipLook order: background, text, border, hover background.
ChipLook tag_look() {
    return {theme::chips::background, theme::chips::text, theme::chips::border,
            theme::chips::hover};
}

ChipLook plus_look() {
    return {theme::chips::background, theme::chips::count_text, theme::chips::border,
            theme::chips::hover};
}

// Uses the "added" colours and the "chosen" border, so it stands out from the plain plus chip.
ChipLook highlighted_plus_look() {
    return {theme::chips::added, theme::chips::added_text, theme::chips::chosen,
            theme::chips::added_hover};
}

// Chip -----------------------------------------------------------------------------------------

Chip::Chip(const QString& label, ChipLook look, bool with_x, const QFont& font, QWidget* parent)
    : QAbstractButton(parent), look_(look), with_x_(with_x) {
    QFont chip_font = font;
    // The label is measured in this same font below, so the chip's width matches the text it
    // draws.
    chip_font.setPixelSize(theme::chips::text_px);
    setFont(chip_font);
    setText(label);
    // Must be set before setFixedSize(sizeHint()), which reads it.
    label_width_ = whole_px(chip_font, label);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    if (with_x) {
        x_part_ = new XPart(this);
        // Placed after the left border, the padding, the label and the padding again, at the
        // chip's right end.
        x_part_->move(1 + padding_px + label_width_ + padding_px, 0);
    }
}

void Chip::set_look(ChipLook look) {
    look_ = look;
    update();
}

void Chip::set_clickable(bool clickable) {
    clickable_ = clickable;
    // Switches the cursor; paintEvent then shows the hover background only while clickable_ is
    // set.
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QSize Chip::sizeHint() const {
    // A 30 px label makes a 59 px tag chip (with the x part) or a 42 px plus chip.
    return {label_width_ + (with_x_ ? tag_chip_extra_px : plus_chip_extra_px), height_px};
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = clickable_ && underMouse();
    painter.setPen(QPen(QColor(look_.border), 1));
    painter.setBrush(QColor(hovered ? look_.hover_background : look_.background));
    const qreal radius = theme::chips::radius_px;
    // A half-pixel inset puts the 1 px pen on pixel centres inside the widget's bounds.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(look_.text));
    painter.setFont(font());
    // The text rect starts after the border and padding and is one pixel wider than the measured
    // label.
    painter.drawText(QRect(1 + padding_px, 0, label_width_ + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// SquareButton ---------------------------------------------------------------------------------

SquareButton::SquareButton(int size_px, const char* icon_path, int icon_px, int radius_px,
                           Look look, QWidget* parent)
    : QAbstractButton(parent), size_(size_px), icon_path_(icon_path), icon_px_(icon_px),
      radius_px_(radius_px), look_(look) {
    setAttribute(Qt::WA_Hover);
    setFixedSize(size_px, size_px);
    setCursor(Qt::PointingHandCursor);
}

void SquareButton::set_look(Look look) {
    look_ = look;
    update();
}

void SquareButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled button keeps its rest look under the pointer.
    const bool hovered = underMouse() && isEnabled();
    const char* border =
        hovered && look_.hover_border != nullptr ? look_.hover_border : look_.border;
    const char* icon = hovered && look_.hover_icon != nullptr ? look_.hover_icon : look_.icon;
    painter.setPen(QPen(QColor(border), 1));
    painter.setBrush(hovered && look_.hover_background != nullptr
                         ? QBrush(QColor(look_.hover_background))
                         : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_px_, radius_px_);
    if (hasFocus()) {
        // Reached by Tab: a ring inside the border.
        painter.setPen(QPen(QColor(theme::chrome_accent), 1));
        painter.setBrush(Qt::NoBrush);
        // The ring is 1 px inside the border, with its radius 1 px smaller to follow the corners.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), radius_px_ - 1,
                                radius_px_ - 1);
    }
    // Centred: a 20 px button with a 12 px icon draws it at 4, 4.
    const int at = (size_ - icon_px_) / 2;
    painter.drawPixmap(QRect(at, at, icon_px_, icon_px_),
                       assets::pixmap(icon_path_, QColor(icon), icon_px_, devicePixelRatioF()));
}

// Fitting --------------------------------------------------------------------------------------

float text_width(const QWidget* window, const QString& text, qreal font_px) {
    return static_cast<float>(whole_px(font_at(window, font_px), text));
}

QString ellipsize_at(const QWidget* window, const QString& label, qreal max_width_px,
                     qreal font_px) {
    return ellipsize(window, label, max_width_px, font_px);
}

Fit fit_tag_row(const QWidget* window, const std::vector<std::string>& tags, unsigned max_chips,
                qreal width_px) {
    const qreal px = theme::chips::text_px;
    Fit fit;
    QStringList labels;
    std::vector<float> widths;
    for (const std::string& tag : tags) {
        const QString whole = text_of(tag);
        // Only labels wider than max_label_px are shortened; the chip's width is then measured on
        // the label as shown.
        const QString label = text_width(window, whole, px) > max_label_px
                                  ? ellipsize_at(window, whole, max_label_px, px)
                                  : whole;
        labels.push_back(label);
        widths.push_back(text_width(window, label, px) + tag_chip_extra_px);
    }
    // First pass, with no room kept for a plus chip; when every tag fits, no plus text is
    // returned.
    const size_t first = std::min<size_t>(count_fitting(widths, width_px), max_chips);
    if (first == tags.size()) {
        fit.labels = labels;
        return fit;
    }
    // Room for the plus chip, measured with the count of the first pass.
    const qreal plus = text_width(window, plus_text(tags.size() - first), px) + plus_chip_extra_px;
    // Second pass on the width less the plus chip and its gap. For 8 chips of 60 px at width 200,
    // the first pass keeps 3 and measures "+5" (say 24 px); the second fits 172 px, keeps 2 and
    // yields "+6".
    const size_t kept =
        std::min<size_t>(count_fitting(widths, width_px - plus - gap_px), max_chips);
    fit.labels = labels.mid(0, static_cast<qsizetype>(kept));
    fit.plus = plus_text(tags.size() - kept);
    return fit;
}

// Chips ----------------------------------------------------------------------------------------

Chip* tag_chip(const QString& label, QWidget* parent) {
    // Built with an x part that stays inactive, so clicking it does nothing.
    auto* chip = new Chip(label, tag_look(), true, font_at(parent, theme::chips::text_px), parent);
    chip->setObjectName("tag-chip");
    return chip;
}

Chip* removable_only_tag_chip(const QString& id, const QString& label, Click on_remove,
                              QWidget* parent) {
    Chip* chip = tag_chip(label, parent);
    // tag_chip always builds the chip with an x part, and that part is an XPart.
    auto* x = static_cast<XPart*>(chip->x_part());
    x->setObjectName(id);
    // Turns on the icon's hover colour.
    x->active = true;
    // The lambda is connected with x as its context, so the connection ends when x is destroyed.
    QObject::connect(x, &QAbstractButton::clicked, x, [on_remove = std::move(on_remove)] {
        if (on_remove) {
            on_remove();
        }
    });
    return chip;
}

Chip* plus_chip(const QString& plus_text, QWidget* parent) {
    auto* chip =
        new Chip(plus_text, plus_look(), false, font_at(parent, theme::chips::text_px), parent);
    chip->setObjectName("tag-plus");
    return chip;
}

Chip* plus_chip_toggle(const QString& id, const QString& plus_text, bool highlighted,
                       Click on_click, QWidget* parent) {
    auto* chip = new Chip(plus_text, highlighted ? highlighted_plus_look() : plus_look(), false,
                          font_at(parent, theme::chips::text_px), parent);
    chip->setObjectName(id);
    chip->set_clickable(true);
    QObject::connect(chip, &QAbstractButton::clicked, chip, [on_click = std::move(on_click)] {
        if (on_click) {
            on_click();
        }
    });
    return chip;
}

SquareButton* tag_add_button(const QString& id, Click on_click, QWidget* parent) {
    auto* button = new SquareButton(add_button_px, "icons/plus.svg", theme::chips::add_icon_px,
                                    theme::chips::radius_px,
                                    {.border = theme::chips::border,
                                     .icon = theme::chips::icon,
                                     .hover_icon = theme::chips::chosen},
                                    parent);
    button->setObjectName(id);
    // Tab never reaches it, so the focus ring in SquareButton::paintEvent never shows here.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip("Add tags");
    QObject::connect(button, &QAbstractButton::clicked, button, [on_click = std::move(on_click)] {
        if (on_click) {
            on_click();
        }
    });
    return button;
}

// TagRow ---------------------------------------------------------------------------------------

TagRow::TagRow(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), chips_(new QWidget(this)) {
    chips_->setObjectName("tag-row-chips");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height_px);
    // The add button exists only with on_add. As a child of the row rather than of chips_, it is
    // neither clipped nor deleted by rebuild.
    if (options_.on_add) {
        add_ = tag_add_button(options_.add_id, options_.on_add, this);
    }
}

void TagRow::set_tags(std::vector<std::string> tags) {
    tags_ = std::move(tags);
    refit();
}

void TagRow::refit() {
    // A 300 px row with the default reserve of 26 fits 274 px, never less than min_fit_px.
    const int room = std::max(width() - options_.reserve_px, options_.min_fit_px);
    fit_ = fit_tag_row(this, tags_, options_.max_chips, room);
    // Remembered so that resizeEvent refits only when the width really changes.
    fitted_width_ = width();
    rebuild();
    // sizeHint depends on the tags, so layouts holding the row must ask again.
    updateGeometry();
}

QList<QWidget*> TagRow::chip_widgets() const {
    QList<QWidget*> shown;
    // Only chips_'s children are tag chips; chips already sent to deleteLater are hidden and
    // skipped.
    for (QObject* child : chips_->children()) {
        auto* chip = qobject_cast<QWidget*>(child);
        if (chip != nullptr && !chip->isHidden()) {
            shown.push_back(chip);
        }
    }
    if (plus_ != nullptr) {
        shown.push_back(plus_);
    }
    return shown;
}

void TagRow::rebuild() {
    // A chip's own click may have asked for this refit: the old chips go once it has returned.
    for (QWidget* old : chip_widgets()) {
        old->hide();
        old->deleteLater();
    }
    // Cleared before building, so a fit with no plus text leaves no plus chip.
    plus_ = nullptr;
    const auto shown = static_cast<size_t>(fit_.labels.size());
    int x = 0;
    for (size_t i = 0; i < shown; ++i) {
        const QString& label = fit_.labels[static_cast<qsizetype>(i)];
        // `tags_[i]` is valid because the fit never has more labels than tags. A custom make_chip
        // also gets the full tag behind the shortened label.
        QWidget* chip = options_.make_chip
                            ? options_.make_chip(static_cast<int>(i), label, tags_[i], chips_)
                            : tag_chip(label, chips_);
        chip->move(x, 0);
        chip->show();
        x += chip->width() + gap_px;
    }
    // Drops the gap after the last chip; 0 when no chips are shown.
    chips_width_ = std::max(0, x - gap_px);
    if (fit_.plus) {
        std::vector<std::string> hidden(tags_.begin() + static_cast<std::ptrdiff_t>(shown),
                                        tags_.end());
        if (options_.on_plus) {
            // Highlighted only when the owner gave a highlighted test and some tag behind the plus
            // chip passes it.
            const bool highlighted =
                options_.highlighted &&
                std::any_of(hidden.begin(), hidden.end(), options_.highlighted);
            plus_ = plus_chip_toggle(
                options_.plus_id, *fit_.plus, highlighted,
                [on_plus = options_.on_plus, hidden] { on_plus(hidden); }, this);
        } else {
            plus_ = plus_chip(*fit_.plus, this);
        }
        plus_->show();
    }
    place();
}

void TagRow::place() {
    // What the chips need: the tag chips, then the plus chip 4 px on.
    const int plus_width = plus_ != nullptr ? plus_->width() : 0;
    // The gap before the plus chip counts only when tag chips stand before it.
    const int needed =
        chips_width_ + (plus_ != nullptr ? (chips_width_ > 0 ? gap_px : 0) + plus_width : 0);
    const int add_room =
        add_ == nullptr ? 0 : add_button_px + (needed > 0 ? options_.add_gap_px : 0);
    // With width 200, 150 px needed and 24 px for the add button, the room is min(150, 176) = 150.
    const int room = std::min(needed, std::max(0, width() - add_room));
    const int start = add_ != nullptr && options_.add_first ? add_room : 0;
    // Short of room (a first chip wider than the row), the tag chips are cut so that the plus
    // chip and the add button stay whole.
    const int plus_at = std::max(0, room - plus_width);
    // In a 100 px row with the add button taking 24, 120 px of tag chips and a 24 px plus chip,
    // need 148. The room is 76, the plus chip goes at 52, and chips_ is cut to 48 px.
    const int tags_room =
        plus_ != nullptr ? std::max(0, std::min(chips_width_, plus_at - gap_px)) : room;
    chips_->setGeometry(start, 0, tags_room, height_px);
    if (plus_ != nullptr) {
        plus_->move(start + plus_at, 0);
    }
    if (add_ != nullptr) {
        const int after = room + (needed > 0 ? options_.add_gap_px : 0);
        // After the chips and their gap, clamped to stay inside the row; in the example above, at
        // 80. With `add_first` it sits at 0 and the chips start after it.
        add_->move(options_.add_first ? 0 : std::min(after, std::max(0, width() - add_button_px)),
                   0);
    }
}

QSize TagRow::sizeHint() const {
    // Room for every chip that may show, as the fit would lay them out with nothing left out.
    const Fit all = fit_tag_row(this, tags_, options_.max_chips, 1e9);
    int width = 0;
    for (const QString& label : all.labels) {
        // Each chip is counted with a gap after it, plus the plus chip's width; reserve_px is
        // added at the end.
        width += static_cast<int>(text_width(this, label, theme::chips::text_px)) +
                 tag_chip_extra_px + gap_px;
    }
    if (all.plus) {
        width += static_cast<int>(text_width(this, *all.plus, theme::chips::text_px)) +
                 plus_chip_extra_px + gap_px;
    }
    return {width + options_.reserve_px, height_px};
}

QSize TagRow::minimumSizeHint() const {
    // Only the add button's width, so the row can shrink and cut its chips.
    return {add_ != nullptr ? add_button_px : 0, height_px};
}

void TagRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Refits only on a change of width, as height changes do not alter the fit.
    if (event->size().width() != fitted_width_) {
        refit();
    }
}

} // namespace components::tag_row
