/*
 * Builds the reader's buttons and small widgets. Each factory fills a ReaderButton::Face with an
 * id, icon, sizes, two ButtonLooks and an inert flag, and the button measures and paints itself
 * from that face, taking the active or idle look. Whether a click acts (enabled, and not inert
 * while active) decides both the cursor and whether presses reach QAbstractButton, so set_active
 * and enable changes refresh the cursor. A UTF-8-aware truncation helper, an id joiner, and
 * theme-coloured read-outs and dividers complete the set.
 */
#include "ui/screens/article_workspace/controls.h"

#include "ui/assets/assets.h"
#include "ui/theme/theme.h"
#include "util/text.h"

#include <QEnterEvent>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace screens::article_workspace::controls {

namespace {

// sizeHint and paintEvent both measure with this font, so the width they compute matches the text
// drawn.
QFont label_font(const QWidget* widget) {
    QFont font = widget->font();
    font.setPixelSize(theme::reader::label_px);
    font.setWeight(QFont::Medium);
    return font;
}

// The looks the reader's buttons share.
constexpr ButtonLook plain_look{theme::reader::control_border, theme::reader::control_icon,
                                theme::reader::control_text, nullptr};
constexpr ButtonLook blue_outline{theme::reader::active, theme::reader::active,
                                  theme::reader::active, nullptr};
constexpr ButtonLook blue_filled{theme::reader::active, theme::reader::active,
                                 theme::reader::active, theme::reader::active_fill};

} // namespace

// Works on decoded code points so the cut never splits a multibyte UTF-8 sequence: "héllo" with n
// = 3 gives "hél…". Text of n characters or fewer comes back unchanged without the ellipsis; n = 0
// on non-empty text gives just "…".
std::string cap_chars(std::string_view text, size_t n) {
    const std::u32string chars = util::text::decode_utf8(text);
    if (chars.size() <= n) {
        return std::string(text);
    }
    return util::text::encode_utf8(std::u32string_view(chars).substr(0, n)) + "\u2026";
}

// No escaping: eid("hl", "42") is "hl-42", and dashes inside either part are kept as they are.
std::string eid(std::string_view kind, std::string_view text) {
    std::string id(kind);
    id += '-';
    id += text;
    return id;
}

ReaderButton::ReaderButton(Face face, QWidget* parent)
    : QAbstractButton(parent), face_(std::move(face)) {
    // The size is passed explicitly because a string_view need not be null-terminated.
    setObjectName(QString::fromUtf8(face_.id.data(), static_cast<qsizetype>(face_.id.size())));
    setText(face_.label);
    // The button never takes keyboard focus, neither by Tab nor by click.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    update_cursor();
}

void ReaderButton::set_active(bool active) {
    // Skipping an unchanged state avoids a needless cursor reset and repaint.
    if (active == active_) {
        return;
    }
    active_ = active;
    update_cursor();
    update();
}

bool ReaderButton::clickable() const {
    return isEnabled() && !(active_ && face_.inert_when_active);
}

void ReaderButton::update_cursor() {
    if (clickable()) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

QSize ReaderButton::sizeHint() const {
    const int height = theme::reader::button_height_px;
    if (face_.label.isEmpty()) {
        // Without a label, an icon gives a height × height square. With neither icon nor label the
        // width is 2 × padding.
        return {face_.icon.empty() ? 2 * face_.padding : height, height};
    }
    // Example: the Pan button with a 22-pixel label is 2 × 10 + 22 + 13 + 6 = 61 wide.
    int width = 2 * face_.padding + QFontMetrics(label_font(this)).horizontalAdvance(face_.label);
    if (!face_.icon.empty()) {
        width += face_.icon_px + face_.gap;
    }
    return {width, height};
}

void ReaderButton::paintEvent(QPaintEvent* /*event*/) {
    const ButtonLook& look = active_ ? face_.active : face_.idle;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    }
    // A half-pixel inset puts the 1-pixel border on pixel centres, so antialiasing does not blur
    // it or clip it at the widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, theme::reader::button_radius_px, theme::reader::button_radius_px);
    const char* background = look.background;
    // The hover grey shows only when the look has no fill of its own and a click would act. Filled
    // active looks keep their colour under the pointer.
    if (background == nullptr && hovered_ && clickable()) {
        background = theme::reader::control_hover;
    }
    if (background != nullptr) {
        painter.fillPath(outline, QColor(background));
    }
    painter.setPen(QPen(QColor(look.border), 1));
    painter.drawPath(outline);

    // The icon, gap and label are centred as one block; the gap counts only when both are present.
    // For 61 wide and 41 of content, x = 10.
    int content =
        face_.label.isEmpty() ? 0 : QFontMetrics(label_font(this)).horizontalAdvance(face_.label);
    if (!face_.icon.empty()) {
        content += face_.icon_px + (face_.label.isEmpty() ? 0 : face_.gap);
    }
    int x = (width() - content) / 2;
    if (!face_.icon.empty()) {
        const QPixmap icon =
            assets::pixmap(face_.icon, QColor(look.icon), face_.icon_px, devicePixelRatioF());
        painter.drawPixmap(QPoint(x, (height() - face_.icon_px) / 2), icon);
        x += face_.icon_px + face_.gap;
    }
    if (!face_.label.isEmpty()) {
        painter.setFont(label_font(this));
        painter.setPen(QColor(look.label));
        // The rectangle runs from x to the right edge with left alignment, so the label starts
        // right after the icon.
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         face_.label);
    }
}

void ReaderButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ReaderButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ReaderButton::changeEvent(QEvent* event) {
    // Enabling or disabling changes clickable(), so the cursor must follow. Active changes are
    // handled in set_active.
    if (event->type() == QEvent::EnabledChange) {
        update_cursor();
    }
    QAbstractButton::changeEvent(event);
}

void ReaderButton::mousePressEvent(QMouseEvent* event) {
    // An ignored press is not turned into a click and goes on to the parent widget. Release is
    // handled the same way.
    if (!clickable()) {
        event->ignore();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void ReaderButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!clickable()) {
        event->ignore();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

ReaderButton* icon_btn(std::string_view id, std::string_view icon, QWidget* parent) {
    // The brace order follows Face: id, icon, icon_px, label, padding, gap, idle, active,
    // inert_when_active.
    return new ReaderButton({id, icon, 14, {}, 0, 0, plain_look, blue_outline, false}, parent);
}

ReaderButton* text_btn(std::string_view id, const QString& label, QWidget* parent) {
    return new ReaderButton({id, {}, 0, label, 10, 0, plain_look, plain_look, false}, parent);
}

ReaderButton* pan_btn(std::string_view id, QWidget* parent) {
    constexpr ButtonLook idle{theme::reader::control_border, theme::reader::control_text,
                              theme::reader::control_text, nullptr};
    return new ReaderButton({id, "icons/hand.svg", 13, "Pan", 10, 6, idle, blue_outline, false},
                            parent);
}

ReaderButton* sticky_btn(std::string_view id, QWidget* parent) {
    return new ReaderButton(
        {id, "icons/sticky-note.svg", 14, "Sticky note", 10, 6, plain_look, blue_filled, false},
        parent);
}

ReaderButton* panel_btn(std::string_view id, const QString& label, QWidget* parent) {
    // Because inert_when_active is set, the tab of the shown panel cannot be clicked again while
    // it is active.
    return new ReaderButton({id, {}, 0, label, 12, 0, plain_look, blue_filled, true}, parent);
}

components::TextLine* value_label(int min_width, QWidget* parent) {
    auto* label = new components::TextLine(
        {}, {theme::reader::label_px, theme::reader::control_text}, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(min_width);
    return label;
}

QWidget* vdiv(QWidget* parent) {
    auto* divider = new QWidget(parent);
    divider->setFixedSize(1, 16);
    divider->setAttribute(Qt::WA_StyledBackground);
    // WA_StyledBackground is what lets a plain QWidget paint the style-sheet background.
    divider->setStyleSheet(QString("background: %1;").arg(theme::reader::rule));
    return divider;
}

QWidget* hdiv(QWidget* parent) {
    auto* divider = new QWidget(parent);
    divider->setFixedHeight(1);
    divider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QString("background: %1;").arg(theme::reader::rule));
    return divider;
}

} // namespace screens::article_workspace::controls
