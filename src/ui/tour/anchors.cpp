/*
 * Keeps one process-wide table from anchor id to a rectangle in window coordinates, plus a set of
 * change listeners. TourTarget wrappers feed the table with their child's bounds when the child is
 * painted, or when it is resized or moved while it has no size. TourBounds::insert wakes every
 * listener only when a rectangle is new or differs from the stored one. Both tables are
 * function-local statics, built on first use.
 */
#include "ui/tour/anchors.h"

#include "ui/components/labels.h"

#include <QVBoxLayout>

#include <map>
#include <string>
#include <unordered_map>

namespace tour {

namespace {

std::unordered_map<std::string, QRectF>& bounds_table() {
    static std::unordered_map<std::string, QRectF> table;
    return table;
}

// An ordered map keyed by increasing handles, so listeners run in the order they were registered.
std::map<int, std::function<void()>>& listeners() {
    static std::map<int, std::function<void()>> table;
    return table;
}

} // namespace

TourTarget::TourTarget(std::string_view id, QWidget* child, QWidget* parent)
    : QWidget(parent), id_(id), child_(child) {
    setObjectName(components::text_of(id));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    // The wrapper takes the child's size policy, so the layout sizes it as it would size the
    // control alone.
    setSizePolicy(child->sizePolicy());
}

void TourTarget::record() {
    if (!isVisible()) {
        return;
    }
    // The child may sit anywhere inside the target once the layout has run.
    const QWidget* top = window();
    // The position is measured from the child, not the wrapper, and relative to the top-level
    // window, so nested layouts do not matter.
    const QPoint origin = child_->mapTo(top, QPoint(0, 0));
    TourBounds::insert(id_, QRectF(origin, QSizeF(child_->size())));
}

void TourTarget::paintEvent(QPaintEvent* event) {
    record();
    QWidget::paintEvent(event);
}

void TourTarget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a child without size needs this path, because such a child gets no paint event; sized
    // children are recorded from paintEvent.
    if (child_->size().isEmpty()) {
        record();
    }
}

void TourTarget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (child_->size().isEmpty()) {
        record();
    }
}

namespace TourBounds {

void insert(std::string_view id, const QRectF& bounds) {
    auto& table = bounds_table();
    // try_emplace stores only when the id is absent; otherwise the existing rectangle is compared
    // exactly, and an unchanged one wakes no listener.
    const auto [at, added] = table.try_emplace(std::string(id), bounds);
    if (!added && at->second == bounds) {
        return;
    }
    at->second = bounds;
    // A listener may take itself away while it runs.
    const auto current = listeners();
    for (const auto& [handle, listener] : current) {
        listener();
    }
}

int listen(std::function<void()> listener) {
    // Handles start at 1 and grow with each call, so none is handed out twice.
    static int next = 0;
    listeners().emplace(++next, std::move(listener));
    return next;
}

// An unknown handle erases nothing.
void unlisten(int handle) {
    listeners().erase(handle);
}

std::optional<QRectF> get(std::string_view id) {
    const auto& table = bounds_table();
    if (const auto found = table.find(std::string(id)); found != table.end()) {
        return found->second;
    }
    return std::nullopt;
}

// Registered listeners are kept.
void clear() {
    bounds_table().clear();
}

} // namespace TourBounds

} // namespace tour
