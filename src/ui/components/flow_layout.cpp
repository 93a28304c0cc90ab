/*
 * Wraps layout items into lines: items are kept in insertion order in items_, and arrange() walks
 * them once, either only measuring (for heightForWidth) or also placing them (for setGeometry), so
 * the height a parent asks for and the placement it gets come from the same pass. The layout owns
 * the QLayoutItem objects it is given and deletes whatever is still held when it is destroyed.
 */
#include "ui/components/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace components {

FlowLayout::FlowLayout(int horizontal_gap, int vertical_gap, QWidget* parent)
    : QLayout(parent), horizontal_gap_(horizontal_gap), vertical_gap_(vertical_gap) {
    // Margins start at zero, so arrange() only subtracts margins a caller sets later.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt(0) returns nullptr once items_ is empty, which ends the loop; each item is removed
    // before it is deleted.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const {
    // Only the width is meaningful here; because hasHeightForWidth() is true, parents take the
    // height from heightForWidth().
    return minimumSize();
}

QSize FlowLayout::minimumSize() const {
    // As wide as the widest item; the height comes from heightForWidth.
    QSize size;
    for (const QLayoutItem* item : items_) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool move) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        // Hidden items take no room and add no gap.
        if (item->isEmpty()) {
            continue;
        }
        const QSize size = item->sizeHint();
        // The x > area.x() test keeps an item wider than the area on its own line instead of
        // starting an empty one. Example: area 0..99, items 60 and 50 wide, gap 8: the first goes
        // at x 0 and x becomes 68; 68 + 50 = 118 > 100, so the second wraps to x 0.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += line_height + vertical_gap_;
            line_height = 0;
        }
        if (move) {
            item->setGeometry(QRect(QPoint(x, y), size));
        }
        x += size.width() + horizontal_gap_;
        line_height = std::max(line_height, size.height());
    }
    const QMargins margins = contentsMargins();
    // y started at area.y(), which already includes the top margin, so subtracting rect.y() and
    // adding the bottom margin gives the full height.
    return y + line_height - rect.y() + margins.bottom();
}

} // namespace components
