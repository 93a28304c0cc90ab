/*
 * Holds the dialog's shared building blocks: factory functions that return styled buttons, labels,
 * inputs and form groups, and small widgets that paint themselves. `HoverButton` keeps a
 * `hovered_` flag from enter and leave events, and `CrossButton`, `CreatorCard` and
 * `AdvancedToggle` read it in their paint code. `FormGrid` lays fields out in two columns, and it
 * expects its `place` calls to come in order with `finish` last. The popup and select widgets draw
 * their frame or arrow on top of Qt's own styling.
 */
#include "ui/components/add_resource_dialog/parts.h"

#include "ui/assets/assets.h"
#include "ui/components/floating_layer.h"
#include "ui/components/popup_parts.h"
#include "ui/theme/theme.h"
#include "util/text.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace components::add_resource_dialog {

namespace {

constexpr std::string_view loader_icon = "icons/loader-circle.svg";

namespace ar = theme::add_resource;

// Builds a stylesheet length, e.g. 12 becomes "12px".
QString px(int n) {
    return QString::number(n) + "px";
}

QString q(std::string_view text) {
    return text_of(text);
}

} // namespace

// Spinner --------------------------------------------------------------------------------------

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    // Mouse events pass through the spinner to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_ = new QTimer(this);
    // Each 60 ms tick adds 30°, so a full turn takes 12 ticks, or 720 ms; the modulo keeps
    // `angle_` in 0..330.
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
    // The painter moves to the centre, rotates and moves back, so the icon turns about its middle
    // and not its top-left corner.
    painter.translate(size_ / 2.0, size_ / 2.0);
    painter.rotate(angle_);
    painter.translate(-size_ / 2.0, -size_ / 2.0);
    painter.drawPixmap(
        0, 0,
        assets::pixmap(loader_icon, QColor(theme::chrome_secondary), size_, devicePixelRatioF()));
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer runs only while the spinner is shown, so hidden spinners cost nothing.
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
    // TabFocus means a mouse click does not take focus from the field being edited, while the
    // keyboard can still reach the button.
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
    // The disabled rule keeps the normal background, so a disabled button does not pick up the
    // hover colour. The icon is always drawn in the secondary colour.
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
    // An empty icon path gives a text-only button.
    if (!icon.empty()) {
        button->setIcon(assets::icon(icon, QColor(colour), 14));
        button->setIconSize(QSize(14, 14));
    }
    // Buttons are transparent until hovered, and when disabled their text takes the faint colour.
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
    // `doi_group` overwrites this object name with its own id.
    line->setObjectName("form-error");
    // The tooltip repeats the whole message, so it can still be read when the line is too narrow
    // to show it.
    line->setToolTip(text);
    return line;
}

// Popups ---------------------------------------------------------------------------------------

PopupFrame::PopupFrame(const char* id, int radius, QWidget* parent) : QFrame(parent) {
    setObjectName(id);
    setAttribute(Qt::WA_StyledBackground);
    // The `#id` selector applies the border and radius to the frame alone, not to child widgets.
    setStyleSheet(QString("#%1 { background: %2; border: 1px solid %3; border-radius: %4; }")
                      .arg(id, theme::popover, theme::chrome_border, px(radius)));
    popup_parts::add_shadow(this);
    // The frame starts hidden and appears only through `show_at`.
    hide();
}

void PopupFrame::show_at(QWidget* window, QPoint at) {
    if (window == nullptr) {
        return;
    }
    // The size is clamped to the window, e.g. a 300×400 hint in an 800×300 window gives 300×300,
    // and `fit_inside` then moves the point so that the rectangle stays inside. A null window
    // shows nothing.
    const QSize size = sizeHint().boundedTo(window->size());
    floating_layer::show_on(this, window,
                            QRect(floating_layer::fit_inside(at, size, window->size()), size));
}

ChoiceSelect::ChoiceSelect(QWidget* parent) : QComboBox(parent) {
    // Qt's arrow is hidden (zero-width drop-down) and `paintEvent` draws a chevron instead; the
    // 36px right padding keeps text clear of that 16px icon placed 12px from the edge. The `empty`
    // property selects the placeholder colour.
    setStyleSheet(QString("QComboBox { padding: 0px 36px 0px 12px; color: %1; }"
                          "QComboBox[empty=\"true\"] { color: %2; }"
                          "QComboBox::drop-down { border: none; width: 0px; }"
                          "QComboBox::down-arrow { image: none; width: 0px; }")
                      .arg(theme::body_text, theme::chrome_secondary));
    // Any change of index, including a reset to -1, updates the `empty` property.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { show_empty(); });
    show_empty();
}

void ChoiceSelect::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter painter(this);
    // The icon's left edge is width−28, so its right edge sits 12px inside the box, and it is
    // centred vertically.
    painter.drawPixmap(width() - 12 - 16, (height() - 16) / 2,
                       assets::pixmap("icons/chevrons-up-down.svg", QColor(theme::chrome_secondary),
                                      16, devicePixelRatioF()));
}

void ChoiceSelect::show_empty() {
    const bool empty = currentIndex() < 0;
    // A dynamic-property selector is not reapplied by itself, so the style is unpolished and
    // polished again, but only when the flag actually changes.
    if (property("empty").toBool() != empty) {
        setProperty("empty", empty);
        style()->unpolish(this);
        style()->polish(this);
        update();
    }
}

// Hand-drawn buttons ---------------------------------------------------------------------------

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
    // WA_Hover and the enter and leave handlers below keep `hovered_` current for the subclasses'
    // paint code.
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void HoverButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // `update` repaints at once, as subclasses draw from `hovered()`.
    hovered_ = true;
    update();
}

void HoverButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

CrossButton::CrossButton(const QString& id, int size, int icon_px, QWidget* parent)
    : HoverButton(parent), icon_px_(icon_px) {
    setObjectName(id);
    setFixedSize(size, size);
    // NoFocus keeps keyboard focus in the form when the button is clicked.
    setFocusPolicy(Qt::NoFocus);
}

void CrossButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap cross =
        assets::pixmap("icons/x.svg", QColor(hovered() ? ar::destructive : theme::chrome_faint),
                       icon_px_, devicePixelRatioF());
    painter.drawPixmap((width() - icon_px_) / 2, (height() - icon_px_) / 2, cross);
}

CreatorCard::CreatorCard(size_t index, const resource_form::CreatorData& saved, QWidget* parent)
    : HoverButton(parent) {
    // The index goes into the object name, so each card and its remove button are told apart by
    // position.
    setObjectName(QString("creator-card-%1").arg(index));
    setFixedSize(ar::card_width_px, ar::card_height_px);
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 12, 10, 10);
    column->setSpacing(4);
    auto* avatar = new QWidget(this);
    avatar->setObjectName("creator-avatar");
    avatar->setFixedSize(28, 28);
    avatar->setAttribute(Qt::WA_StyledBackground);
    avatar->setStyleSheet(QString("#creator-avatar { background: %1; border-radius: 14px; }")
                              .arg(theme::chrome_hover));
    auto* avatar_row = row_layout(avatar, 0);
    avatar_row->addWidget(
        new popup_parts::IconView("icons/user.svg", QColor(theme::chrome_secondary), 14, avatar), 0,
        Qt::AlignCenter);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    const auto add_line = [&](const std::string& text, TextStyle style) {
        auto* line = new TextLine(q(text), style, this);
        line->setAlignment(Qt::AlignCenter);
        // Lines ignore the mouse, so hover and clicks reach the card. The Ignored width policy
        // stops long text from pushing against the card's fixed width.
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        column->addWidget(line);
    };
    add_line(saved.display_name(), {.px = 12, .colour = theme::body_text, .weight = 500});
    const TextStyle small{.px = 11, .colour = theme::chrome_secondary};
    // Institute and email lines appear only when they hold something besides whitespace.
    if (!util::text::trim(saved.institute).empty()) {
        add_line(saved.institute, small);
    }
    if (!util::text::trim(saved.email).empty()) {
        add_line(saved.email, small);
    }
    column->addStretch(1);
    // The remove button sits outside the layout, placed by hand 4px in from the top-right corner
    // (x = width−4−18), and `raise` keeps it above the layout's children.
    remove_ = new CrossButton(QString("creator-remove-%1").arg(index), 18, 10, this);
    remove_->move(width() - 4 - remove_->width(), 4);
    remove_->raise();
}

void CreatorCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(hovered() ? theme::primary : theme::chrome_border), 1));
    painter.setBrush(QColor(theme::background));
    // Pulling the rectangle in by half a pixel keeps the 1px border sharp and fully inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme::radius_large_px,
                            theme::radius_large_px);
}

AdvancedToggle::AdvancedToggle(const QString& label, bool open, QWidget* parent)
    : HoverButton(parent), open_(open) {
    setObjectName("advanced-toggle");
    setText(label);
    setFixedHeight(32);
    // The toggle's width follows its layout, but `sizeHint` still reports the content width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont small = font();
    small.setPixelSize(13);
    setFont(small);
}

QSize AdvancedToggle::sizeHint() const {
    // The width adds a 2px margin, the 14px chevron, a 6px gap, the text and a 2px margin, e.g.
    // 80px of text gives 104. The paint code uses the same offsets.
    return {2 + 14 + 6 + fontMetrics().horizontalAdvance(text()) + 2, 32};
}

void AdvancedToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(ar::row_hover));
        painter.drawRoundedRect(rect(), 4, 4);
    }
    // The chevron shows `open_` as given at construction; it changes only when the caller builds a
    // new toggle.
    const char* chevron = open_ ? "icons/chevron-down.svg" : "icons/chevron-right.svg";
    painter.drawPixmap(
        2, (height() - 14) / 2,
        assets::pixmap(chevron, QColor(theme::chrome_secondary), 14, devicePixelRatioF()));
    painter.setPen(QColor(hovered() ? theme::body_text : theme::chrome_secondary));
    painter.drawText(rect().adjusted(2 + 14 + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

// Form pieces ---------------------------------------------------------------------------------

FormGrid::FormGrid(QWidget* owner, int gap, int side_padding, int bottom_padding)
    : grid_(new QGridLayout(owner)) {
    // The two columns stretch equally, so narrow fields split the width in half.
    grid_->setContentsMargins(side_padding, 0, side_padding, bottom_padding);
    grid_->setHorizontalSpacing(gap);
    grid_->setVerticalSpacing(gap);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
}

void FormGrid::place(QWidget* item, bool wide) {
    if (wide) {
        // A wide item never shares a row: if the current row already holds a narrow item, it moves
        // to the next row. Example: narrow A at (0,0), then wide B goes to row 1 across both
        // columns, and the next item starts row 2.
        if (column_ != 0) {
            ++row_;
            column_ = 0;
        }
        grid_->addWidget(item, row_, 0, 1, 2);
        ++row_;
        return;
    }
    grid_->addWidget(item, row_, column_);
    // After the second narrow item the next one wraps to a new row.
    if (++column_ == 2) {
        column_ = 0;
        ++row_;
    }
}

void FormGrid::finish() {
    // The stretch lands on a row with no items, so extra height gathers below the form rather than
    // spreading between fields.
    grid_->setRowStretch(row_ + 1, 1);
}

QLineEdit* line_input(const QString& placeholder, int height, QWidget* parent) {
    auto* input = new QLineEdit(parent);
    input->setPlaceholderText(placeholder);
    input->setFixedHeight(height);
    // A minimum width of 0 lets the input shrink with its grid column instead of holding the
    // column open.
    input->setMinimumWidth(0);
    input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return input;
}

QWidget* field_box(const QString& label, QWidget* content, const QString& description,
                   QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The label and description are left out when empty, so the box can hold just the content.
    if (!label.isEmpty()) {
        column->addWidget(field_label(label, box));
    }
    // `content` is made a child of the box, so it is deleted along with the box.
    content->setParent(box);
    column->addWidget(content);
    if (!description.isEmpty()) {
        auto* about = plain_label(description, {.px = 12, .colour = theme::chrome_secondary}, box);
        about->setObjectName("field-description");
        column->addWidget(about);
    }
    return box;
}

ChoiceSelect* choice_select(const QString& id, const resource_form::ChoiceDelegate& choices,
                            int height, QWidget* parent) {
    auto* select = new ChoiceSelect(parent);
    select->setObjectName(id);
    // The placeholder shows while no index is current, and `ChoiceSelect` greys it out through its
    // `empty` property.
    select->setPlaceholderText("Select");
    select->setFixedHeight(height);
    select->setMinimumWidth(0);
    select->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Together these keep the box's preferred width to about four characters, so long choices do
    // not widen the form.
    select->setMinimumContentsLength(4);
    select->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (const auto& item : choices.items) {
        select->addItem(q(item.value));
    }
    return select;
}

QWidget*
creator_editor(const QString& id,
               const std::function<QLineEdit*(resource_form::CreatorPart, QWidget*)>& input_for,
               QWidget* parent) {
    using resource_form::CreatorPart;
    auto* form = new QWidget(parent);
    form->setObjectName(id);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 4, 0, 0);
    rows->setSpacing(6);
    // Each call of `input_for` gets the row (or the form) as parent, and the caller makes the
    // QLineEdit for that part. The layout is First and Middle, then Last alone, then Institute and
    // Email.
    const auto pair = [&](CreatorPart left, CreatorPart right) {
        auto* row = new QWidget(form);
        auto* layout = row_layout(row, 6);
        layout->addWidget(input_for(left, row), 1);
        layout->addWidget(input_for(right, row), 1);
        rows->addWidget(row);
    };
    pair(CreatorPart::First, CreatorPart::Middle);
    rows->addWidget(input_for(CreatorPart::Last, form));
    pair(CreatorPart::Institute, CreatorPart::Email);
    return form;
}

QWidget* doi_group(QLineEdit* input, QPushButton* fetch, const std::optional<QString>& error,
                   const char* error_id, QWidget* parent) {
    auto* content = new QWidget(parent);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row_box = new QWidget(content);
    auto* row = row_layout(row_box, 8);
    // The given input and button are moved into the new row, so they belong to this group from
    // then on.
    input->setParent(row_box);
    row->addWidget(input, 1);
    fetch->setParent(row_box);
    row->addWidget(fetch);
    column->addWidget(row_box);
    if (error) {
        auto* line = error_line(*error, content);
        // The shared "form-error" name is replaced, so each DOI error line gets its own id.
        line->setObjectName(error_id);
        column->addWidget(line);
    }
    return content;
}

CustomRowParts custom_row(const QString& prefix, size_t index, int height, QWidget* parent) {
    CustomRowParts parts;
    parts.row = new QWidget(parent);
    auto* row = row_layout(parts.row, 6);
    parts.name = line_input("Field name", height, parts.row);
    // Names follow prefix+"name-"+index, "value-" and "remove-", e.g. prefix "custom-" at index 2
    // gives "custom-value-2".
    parts.name->setObjectName(prefix + QString("name-%1").arg(index));
    parts.value = line_input("Value", height, parts.row);
    parts.value->setObjectName(prefix + QString("value-%1").arg(index));
    row->addWidget(parts.name, 1);
    row->addWidget(parts.value, 1);
    parts.remove = new CrossButton(prefix + QString("remove-%1").arg(index), 20, 11, parts.row);
    row->addWidget(parts.remove);
    return parts;
}

QHBoxLayout* row_layout(QWidget* owner, int gap) {
    auto* row = new QHBoxLayout(owner);
    // Zero margins let the row line up flush with the widgets around it, leaving only the gap
    // between items.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    return row;
}

} // namespace components::add_resource_dialog
