#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace components {

// The label as it fits in `max_width_px` when set in `font`: whole when it fits, else the
// longest run of whole characters (graphemes) from its start followed by "…" that fits, or "…"
// alone when not even one character does. Measuring shapes text, so callers keep the result
// rather than shortening on every paint.
QString ellipsize(const QFont& font, const QString& label, qreal max_width_px);
// The same in the window's font at `font_px`.
QString ellipsize(const QWidget* window, const QString& label, qreal max_width_px, qreal font_px);

} // namespace components
