#pragma once

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>

// Where the controls the guided tour points at were last drawn. The tour cannot know the
// layout of views it does not own, so each such control is wrapped where it is built and
// reports its own place in the window whenever it is painted.
namespace tour {

// Holds one control and records the control's window bounds under `id` (a "tour-" anchor) on
// every paint. It adds nothing to the layout: it is exactly as large as the control.
class TourTarget : public QWidget {
public:
    // `id` must outlive the target (a literal).
    TourTarget(std::string_view id, QWidget* child, QWidget* parent = nullptr);

    std::string_view id() const { return id_; }
    QWidget* child() const { return child_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A control of zero size is never painted; it still has a place in the window.
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void record();

    std::string_view id_;
    QWidget* child_;
};

// The anchors recorded so far, in window coordinates (origin at the top left of the window's
// content). An entry is overwritten by every later paint and never removed, so a control that
// is no longer drawn keeps the place where it was last seen.
namespace TourBounds {

void insert(std::string_view id, const QRectF& bounds);
// Calls `listener` after every change of a recorded place (the first one included), from the
// paint that recorded it; the handle takes it away again.
int listen(std::function<void()> listener);
void unlisten(int handle);
// None when the control has never been drawn.
std::optional<QRectF> get(std::string_view id);
// Forgets every anchor; for a window built anew in the same process.
void clear();

} // namespace TourBounds

} // namespace tour
