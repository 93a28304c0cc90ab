// Shortening labels to a width, measured in a window's font.

#include "ui/components/ellipsize.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Measures text as the checks need it: the window's font at px pixels, with fractional widths, so
// a cut label can be compared directly with the width it was allowed.
qreal width_of(const QWidget& window, const QString& text, int px) {
    QFont font = window.font();
    font.setPixelSize(px);
    return QFontMetricsF(font).horizontalAdvance(text);
}

} // namespace

TEST(Ellipsize, KeepsWholeCharactersAndEndsWithAnEllipsisOnlyWhenCut) {
    const QWidget window;
    // U+2026, the single ellipsis character that every cut label must end with.
    const QChar ellipsis(0x2026);
    // An e followed by a combining accent, so each visible character spans two code units and a
    // cut between them would split a grapheme.
    const QString accented = QString("e\u0301").repeated(60);
    // A joined emoji sequence: one grapheme made of surrogate pairs and zero-width joiners,
    // repeated so it cannot fit.
    const QString family =
        QString::fromUtf8("\U0001F469\u200D\U0001F469\u200D\U0001F467").repeated(40);
    const QString latin = QString("Research notes ").repeated(20);
    struct Case {
        const char* what;
        QString label;
        qreal width;
        int px;
    };
    // Every label here is wider than its width, so each one must be cut. At width 2, nothing but
    // the ellipsis remains.
    const Case cases[] = {
        {"latin", latin, 188, 13},
        {"trigger", latin, 156, 14},
        {"combining accents", accented, 60, 13},
        {"joined emoji", family, 60, 13},
        {"nothing fits", latin, 2, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString cut = components::ellipsize(&window, c.label, c.width, c.px);
        ASSERT_TRUE(cut.endsWith(ellipsis));
        // Dropping the ellipsis must leave a prefix of the label that ends on a grapheme boundary.
        const QString kept = cut.chopped(1);
        EXPECT_TRUE(c.label.startsWith(kept));
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, c.label);
        graphemes.setPosition(kept.size());
        EXPECT_TRUE(graphemes.isAtBoundary());
        // A lone ellipsis may be wider than 2 px, so the width check applies only when some text
        // survived.
        if (!kept.isEmpty()) {
            EXPECT_LE(width_of(window, cut, c.px), c.width);
        }
    }

    // What fits stays whole, to the pixel.
    const QString whole = "Theses";
    EXPECT_EQ(components::ellipsize(&window, whole, 188, 13), whole);
    // A label exactly as wide as its limit is returned unchanged, with no ellipsis.
    EXPECT_EQ(components::ellipsize(&window, whole, width_of(window, whole, 13), 13), whole);
    EXPECT_EQ(components::ellipsize(&window, QString(), 0, 13), QString());
}
