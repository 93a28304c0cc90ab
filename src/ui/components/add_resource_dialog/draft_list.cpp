/*
 * Paints the dialog's drafts as a column of rows and turns left clicks into the select, upload or
 * remove callbacks. `sync` must run after the shared state's drafts change. It caches the row
 * count and each row's error-line room, resets the hover, fixes the widget's height and starts or
 * stops the spinner timer. The row, pill and button rectangles are worked out again from those
 * caches on every call. Painting and hit testing therefore use the same geometry. A click counts
 * only when the press and the release land on the same row and part.
 */
#include "ui/components/add_resource_dialog/draft_list.h"

#include "domain/item_types.h"
#include "ui/assets/assets.h"
#include "ui/components/add_resource_dialog/state.h"
#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace components::add_resource_dialog {

namespace {

namespace ar = theme::add_resource;

constexpr int between_rows = 2;
constexpr int padding = 6;
constexpr int item_gap = 6;
constexpr int kind_icon = 16;
constexpr int spinner_icon = 14;
// Side of the square remove button, and height of the upload pill.
constexpr int control = 24;
constexpr int pill_padding = 8;
constexpr int pill_icon = 12;
constexpr int pill_gap = 4;
constexpr const char* upload_text = "Upload";
// The line under a row that says why the draft could not be added.
constexpr int error_line_height = 18;
constexpr int error_px = 12;

// Returns a copy, so the widget's own font keeps its size.
QFont sized(const QFont& base, int px) {
    QFont font = base;
    font.setPixelSize(px);
    return font;
}

// The spinner shows both while the job waits in the queue and while it runs.
bool busy(const ResourceDraft& draft) {
    return draft.extract_queued || draft.extracting;
}

// Only a draft whose commit failed gets room under its row.
int extra_below(const ResourceDraft& draft) {
    return draft.commit_error ? error_line_height : 0;
}

} // namespace

DraftList::DraftList(const AddResourceState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("draft-list-rows");
    // Tracking lets move events arrive with no button held, which the hover highlight and the
    // error tooltip need.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // The vertical size is fixed because `sync` sets the height from `sizeHint`.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // At 60 ms per tick and 30 degrees per step, a full turn takes 12 ticks, or 720 ms.
    spin_.setInterval(60);
    connect(&spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void DraftList::sync() {
    const size_t rows = state_.drafts.size();
    std::vector<int> extras;
    extras.reserve(rows);
    for (const ResourceDraft& draft : state_.drafts) {
        extras.push_back(extra_below(draft));
    }
    // Rows are laid out again only when the count or an error line changes. The hover is dropped
    // because its index may now name another draft or none.
    if (rows != rows_ || extras != extras_) {
        rows_ = rows;
        extras_ = std::move(extras);
        hovered_.reset();
        updateGeometry();
        setFixedHeight(sizeHint().height());
    }
    // The timer is started only when idle, so repeated syncs do not keep restarting its interval.
    const bool spinning = std::any_of(state_.drafts.begin(), state_.drafts.end(), busy);
    if (spinning && !spin_.isActive()) {
        spin_.start();
    } else if (!spinning) {
        spin_.stop();
    }
    // Labels, selection and spinner state can change without any change of geometry, so this
    // always repaints.
    update();
}

// The height runs to the bottom of the last row plus that row's error line. For example, with row
// height R and two rows where only the second has an error: row 1 starts at R + 2, so the height
// is 2R + 2 + 18.
QSize DraftList::sizeHint() const {
    if (rows_ == 0) {
        return {ar::list_width_px, 0};
    }
    const QRect last = row_rect(rows_ - 1);
    return {ar::list_width_px, last.bottom() + 1 + extra_at(rows_ - 1)};
}

// Indices past the cache count as having no error line, so code that runs before the first `sync`
// sees none.
int DraftList::extra_at(size_t index) const {
    return index < extras_.size() ? extras_[index] : 0;
}

// A width of 0 lets layouts narrow the list; the height never shrinks below the full rows.
QSize DraftList::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

// Each earlier row adds its height, its error room and the 2 px gap. Row 2, with an error under
// row 0 only, starts at 2R + 18 + 4. The returned rectangle leaves out the row's own error line.
// Because the sum is linear per row, loops over all rows cost quadratic time.
QRect DraftList::row_rect(size_t index) const {
    int top = 0;
    for (size_t i = 0; i < index; ++i) {
        top += ar::row_height_px + extra_at(i) + between_rows;
    }
    return {0, top, width(), ar::row_height_px};
}

// The button is right-aligned `padding` in from the row's edge and centred vertically. In a 400 px
// wide list its left edge is 400 − 6 − 24 = 370.
QRect DraftList::remove_rect(size_t index) const {
    const QRect row = row_rect(index);
    return {row.right() + 1 - padding - control, row.top() + (row.height() - control) / 2, control,
            control};
}

// The width is measured with the same 11 px font that `paintEvent` draws with, so the clickable
// area matches the drawn pill: 8 + 12 + 4 + text + 8. The pill sits `item_gap` left of the remove
// button.
QRect DraftList::upload_rect(size_t index) const {
    const QRect remove = remove_rect(index);
    const int text = QFontMetrics(sized(font(), 11)).horizontalAdvance(upload_text);
    const int width = pill_padding + pill_icon + pill_gap + text + pill_padding;
    return {remove.left() - item_gap - width, remove.top(), width, control};
}

// The controls are tested before the row because they lie inside it. A point on an error line is
// outside every row rectangle, so it hits nothing.
std::optional<std::pair<size_t, DraftList::Part>> DraftList::hit(const QPoint& at) const {
    for (size_t i = 0; i < rows_; ++i) {
        if (!row_rect(i).contains(at)) {
            continue;
        }
        if (remove_rect(i).contains(at)) {
            return std::pair{i, Part::Remove};
        }
        if (upload_rect(i).contains(at)) {
            return std::pair{i, Part::Upload};
        }
        return std::pair{i, Part::Row};
    }
    return std::nullopt;
}

// One pixmap is kept per path, colour and size, and reused on every paint. Its reference stays
// valid because `std::map` nodes do not move on insert.
const QPixmap& DraftList::icon(const std::string& path, const char* colour, int size) {
    const std::string key = path + colour + std::to_string(size);
    auto found = icons_.find(key);
    if (found == icons_.end()) {
        found = icons_.emplace(key, assets::pixmap(path, QColor(colour), size, devicePixelRatioF()))
                    .first;
    }
    return found->second;
}

void DraftList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont label_font = sized(font(), 13);
    const QFont pill_font = sized(font(), 11);
    // Bounded by both counts, since the drafts may have changed since the last `sync`.
    for (size_t i = 0; i < rows_ && i < state_.drafts.size(); ++i) {
        const ResourceDraft& draft = state_.drafts[i];
        const bool selected = i == state_.selected;
        const bool row_hovered = hovered_ && hovered_->first == i;
        const QRect row = row_rect(i);
        // Hover wins over selection for the row background.
        if (row_hovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(ar::row_hover));
            painter.drawRoundedRect(row, 4, 4);
        } else if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(theme::chrome_selected));
            painter.drawRoundedRect(row, 4, 4);
        }

        // The kind, or a spinner while extraction waits or runs.
        const int icon_x = row.left() + padding;
        if (busy(draft)) {
            // The 14 px spinner is centred in the 16 px kind slot, offset by (16 − 14) / 2 = 1.
            // The painter is moved to the centre and rotated there, and save/restore keeps that
            // transform away from later drawing.
            const QRectF spot(icon_x + (kind_icon - spinner_icon) / 2.0,
                              row.top() + (row.height() - spinner_icon) / 2.0, spinner_icon,
                              spinner_icon);
            painter.save();
            painter.translate(spot.center());
            painter.rotate(angle_);
            painter.drawPixmap(
                QPointF(-spinner_icon / 2.0, -spinner_icon / 2.0),
                icon("icons/loader-circle.svg", theme::chrome_secondary, spinner_icon));
            painter.restore();
        } else {
            // A draft with no kind, or an unknown kind id, falls back to the file icon.
            const auto* type =
                draft.kind ? domain::item_types::item_type_by_id(*draft.kind) : nullptr;
            const std::string path = type ? std::string(type->icon) : "icons/file.svg";
            painter.drawPixmap(
                icon_x, row.top() + (row.height() - kind_icon) / 2,
                icon(path, selected ? theme::primary : theme::chrome_faint, kind_icon));
        }

        // The label takes what the controls leave.
        const QRect upload = upload_rect(i);
        const QRect remove = remove_rect(i);
        const int label_x = icon_x + kind_icon + item_gap;
        // The width is clamped at 0 for when the controls reach back over the icon on a narrow
        // list.
        const QRect label(label_x, row.top(), std::max(0, upload.left() - item_gap - label_x),
                          row.height());
        const DraftLabel shown = draft_label(draft);
        painter.setFont(label_font);
        painter.setPen(QColor(shown.from_file ? theme::body_text : theme::chrome_secondary));
        painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         ellipsize(label_font, text_of(shown.text), label.width()));

        const bool over_upload = hovered_ == std::pair{i, Part::Upload};
        const bool over_remove = hovered_ == std::pair{i, Part::Remove};
        // A half-pixel inset puts the 1 px border on pixel centres, so it is drawn sharp.
        const QRectF pill = QRectF(upload).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(QColor(theme::chrome_border), 1));
        painter.setBrush(QColor(over_upload ? theme::chrome_hover : theme::background));
        painter.drawRoundedRect(pill, theme::radius_px, theme::radius_px);
        painter.drawPixmap(upload.left() + pill_padding,
                           upload.top() + (upload.height() - pill_icon) / 2,
                           icon("icons/upload.svg", theme::chrome_secondary, pill_icon));
        painter.setFont(pill_font);
        painter.setPen(QColor(theme::chrome_secondary));
        painter.drawText(upload.adjusted(pill_padding + pill_icon + pill_gap, 0, 0, 0),
                         Qt::AlignVCenter | Qt::AlignLeft, upload_text);

        const QRectF cross = QRectF(remove).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(QColor(theme::chrome_border), 1));
        painter.setBrush(QColor(over_remove ? theme::chrome_hover : theme::background));
        painter.drawRoundedRect(cross, theme::radius_px, theme::radius_px);
        // The 11 px cross is centred at an offset of (24 − 11) / 2 = 6.
        painter.drawPixmap(
            remove.left() + (control - 11) / 2, remove.top() + (control - 11) / 2,
            icon("icons/x.svg", over_remove ? ar::destructive : theme::chrome_faint, 11));

        // The error is drawn only where `sync` has already given the row room for it.
        if (draft.commit_error && extra_at(i) > 0) {
            const QFont error_font = sized(font(), error_px);
            const QRect line(label_x, row.bottom() + 1, std::max(0, width() - label_x - padding),
                             extra_at(i));
            painter.setFont(error_font);
            painter.setPen(QColor(ar::destructive));
            painter.drawText(line, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                             ellipsize(error_font, text_of(*draft.commit_error), line.width()));
        }
    }
}

void DraftList::mouseMoveEvent(QMouseEvent* event) {
    // A reason cut short under its row reads whole in the tooltip.
    const QPoint at = event->position().toPoint();
    QString tip;
    // At most one row's error line can hold the pointer, since the lines do not overlap. Outside
    // them the tip stays empty, which clears the tooltip.
    for (size_t i = 0; i < rows_ && i < state_.drafts.size(); ++i) {
        const QRect row = row_rect(i);
        if (state_.drafts[i].commit_error && at.y() > row.bottom() &&
            at.y() <= row.bottom() + extra_at(i)) {
            tip = text_of(*state_.drafts[i].commit_error);
        }
    }
    if (toolTip() != tip) {
        setToolTip(tip);
    }
    const auto now = hit(at);
    // Repaints only when the hovered row or part changes.
    if (now != hovered_) {
        hovered_ = now;
        update();
    }
}

void DraftList::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Without this, the last row hovered would stay highlighted after the pointer leaves.
    if (hovered_) {
        hovered_.reset();
        update();
    }
}

void DraftList::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the base class and leave `pressed_` as it was.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_ = hit(event->position().toPoint());
    event->accept();
}

void DraftList::mouseReleaseEvent(QMouseEvent* event) {
    // `pressed_` is cleared whatever happens next, so a stale press never pairs with a later
    // release. Releasing over a different row or part cancels the click.
    const auto pressed = std::exchange(pressed_, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed ||
        hit(event->position().toPoint()) != pressed) {
        return;
    }
    // The pill and the remove button keep the click to themselves: the row does not also
    // react.
    const auto& act = pressed->second == Part::Row      ? on_select
                      : pressed->second == Part::Upload ? on_upload
                                                        : on_remove;
    // A callback left unset turns the click into nothing.
    if (act) {
        act(pressed->first);
    }
}

} // namespace components::add_resource_dialog
