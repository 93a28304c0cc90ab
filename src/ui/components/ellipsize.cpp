#include "ui/components/ellipsize.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <vector>

namespace components {

namespace {

constexpr QChar ellipsis(0x2026);

} // namespace

QString ellipsize(const QWidget* window, const QString& label, qreal max_width_px, qreal font_px) {
    QFont font = window != nullptr ? window->font() : QApplication::font();
    font.setPixelSize(qMax(1, qRound(font_px)));
    return ellipsize(font, label, max_width_px);
}

QString ellipsize(const QFont& font, const QString& label, qreal max_width_px) {
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(label) <= max_width_px) {
        return label;
    }

    // Cutting inside a grapheme would leave half an emoji or a stray accent before the "…".
    std::vector<qsizetype> cuts;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
    for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at < label.size();
         at = graphemes.toNextBoundary()) {
        cuts.push_back(at);
    }
    const auto fits = [&](qsizetype length) {
        return metrics.horizontalAdvance(label.left(length) + ellipsis) <= max_width_px;
    };
    // The widths grow with the kept length, so the longest fitting cut is found by halving.
    size_t low = 0;
    size_t high = cuts.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (fits(cuts[mid])) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    const qsizetype kept = low == 0 ? 0 : cuts[low - 1];
    return label.left(kept) + ellipsis;
}

} // namespace components
