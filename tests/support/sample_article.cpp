/*
 * Paints a multi-page, two-column article into a PDF with QPainter, for tests and screenshots of
 * the reader. write_sample_article lays out each page: a title block and an indented abstract on
 * the first page, then two columns filled from a fixed set of paragraphs. The columns carry
 * headings every third block, a line chart drawn by figure(), and a centred page number at the
 * foot. paragraph() breaks lines greedily, justifies them and returns where the next block may
 * start, which is how each column moves its y coordinate down. All positions are points from the
 * top-left, because the writer runs at 72 dpi with zero margins.
 */
#include "sample_article.h"

#include <QFont>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace test_support::pdf {

namespace {

// Points on a US Letter page (612 x 792) at 72 dpi.
constexpr double page_w = 612;
constexpr double page_h = 792;
constexpr double margin = 54;
constexpr double gutter = 18;
// (612 - 2 * 54 - 18) / 2 = 243 points per column.
constexpr double column_w = (page_w - 2 * margin - gutter) / 2;
constexpr double body_top = 72;
// Body text ends 66 points above the page's foot, at y = 726, leaving room below for the page
// number.
constexpr double body_bottom = page_h - 66;

const QStringList paragraphs = {
    "Reading behaviour in large personal libraries has changed with the move from printed "
    "offprints to files that live beside the notes taken about them. We follow forty-two "
    "researchers over one academic year and record how they find, open, annotate and cite "
    "the papers they keep.",
    "Participants kept between three hundred and four thousand documents. Most opened fewer "
    "than a tenth of them in a given month, and almost every opening led to a highlight, a "
    "note in the margin or a quotation copied into a draft within the following hour.",
    "We measured the time from a search to the first highlight, the share of highlights that "
    "reached a manuscript, and the number of times a paper was reopened after its first "
    "reading. The measures were taken from logs that participants exported themselves.",
    "Highlights made while reading were reused far more often than notes written afterwards. "
    "Quotations that kept a link to their page were checked again before submission in most "
    "cases; those pasted without one were checked in fewer than a third of them.",
    "The findings suggest that tools for reading should keep every mark tied to its place in "
    "the document, let a reader return to it from the draft, and never ask the reader to copy "
    "the same passage twice. We discuss what this means for shared reading lists.",
    "Limitations include the small and self-selected sample, the reliance on exported logs, "
    "and the short period of observation. Work in progress extends the study to teams that "
    "read and annotate the same papers together over several years.",
};

const QStringList headings = {"1 Introduction", "2 Method",      "3 Results",
                              "4 Discussion",   "5 Limitations", "6 Conclusion"};

// Sizes are in points, which at 72 dpi equal painter units.
QFont font(const char* family, double points, bool bold = false, bool italic = false) {
    QFont f(family);
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// Sets `text` justified in a column from `top`; returns the y below the last line.
double paragraph(QPainter& painter, const QString& text, double left, double top, double width,
                 double bottom) {
    const QFontMetricsF metrics(painter.font());
    // The 1.15 factor spaces lines a little wider than the font's own line spacing.
    const double line_h = metrics.lineSpacing() * 1.15;
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    double y = top;
    int start = 0;
    // Stops once the next line would cross `bottom`; the words left over are dropped, not carried
    // into another column.
    while (start < words.size() && y + line_h <= bottom) {
        double used = 0;
        int end = start;
        while (end < words.size()) {
            const double add = metrics.horizontalAdvance(words[end]) +
                               (end > start ? metrics.horizontalAdvance(' ') : 0);
            // A line always takes at least one word, so a word wider than the column overflows it
            // instead of stalling the loop.
            if (used + add > width && end > start) {
                break;
            }
            used += add;
            ++end;
        }
        const bool last_line = end >= words.size();
        double words_w = 0;
        for (int i = start; i < end; ++i) {
            words_w += metrics.horizontalAdvance(words[i]);
        }
        // Inner lines spread the leftover width over their gaps: 5 words measuring 200 points in a
        // 243-point column get gaps of (243 - 200) / 4 = 10.75. The last line and single-word
        // lines keep a normal space.
        const double gap = (last_line || end - start < 2) ? metrics.horizontalAdvance(' ')
                                                          : (width - words_w) / (end - start - 1);
        double x = left;
        for (int i = start; i < end; ++i) {
            // y is the top of the line; adding the ascent puts the baseline below it.
            painter.drawText(QPointF(x, y + metrics.ascent()), words[i]);
            x += metrics.horizontalAdvance(words[i]) + gap;
        }
        y += line_h;
        start = end;
    }
    // Half a line of space separates this paragraph from the next block.
    return y + line_h * 0.5;
}

void figure(QPainter& painter, const QRectF& box, int page) {
    // save and restore keep the caller's pen and font.
    painter.save();
    painter.setPen(QPen(QColor("#52525b"), 0.8));
    painter.drawRect(box);
    // The plot leaves 28 points on the left for the axis and 30 at the bottom for the caption.
    const QRectF plot = box.adjusted(28, 12, -10, -30);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    QPainterPath curve;
    for (int i = 0; i <= 60; ++i) {
        const double t = i / 60.0;
        // The sine times a factor of at most 1 keeps v between 0.1 and 0.9, inside the plot;
        // adding `page` to the phase gives each figure a different curve.
        const double v = 0.5 + 0.4 * std::sin(t * 6.0 + page) * std::exp(-t * 1.5);
        const QPointF point(plot.left() + t * plot.width(), plot.bottom() - v * plot.height());
        if (i == 0) {
            curve.moveTo(point);
        } else {
            curve.lineTo(point);
        }
    }
    painter.setPen(QPen(QColor("#2563eb"), 1.4));
    painter.drawPath(curve);
    painter.setPen(QColor("#18181b"));
    painter.setFont(font("DejaVu Serif", 7.5, false, true));
    painter.drawText(QRectF(box.left(), box.bottom() - 22, box.width(), 20), Qt::AlignCenter,
                     QString("Figure %1. Reopenings per paper over the year.").arg(page));
    painter.restore();
}

void table(QPainter& painter, double left, double top, double width) {
    painter.save();
    painter.setFont(font("DejaVu Serif", 7.5));
    const QStringList rows = {"Group|Papers|Highlights|Reused", "Early career|812|4,210|61 %",
                              "Mid career|1,344|6,905|58 %", "Senior|2,087|5,118|49 %"};
    const double row_h = 13;
    painter.setPen(QPen(QColor("#18181b"), 0.8));
    painter.drawLine(QPointF(left, top), QPointF(left + width, top));
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList cells = rows[r].split('|');
        for (int c = 0; c < cells.size(); ++c) {
            // Columns share the width equally; the label column is left-aligned and the figures
            // right-aligned.
            const double cell_w = width / static_cast<double>(cells.size());
            painter.drawText(
                QRectF(left + c * cell_w, top + r * row_h, cell_w, row_h),
                static_cast<int>((c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter),
                cells[c]);
        }
        if (r == 0) {
            painter.drawLine(QPointF(left, top + row_h), QPointF(left + width, top + row_h));
        }
    }
    // Closing rule under the four 13-point rows, 52 points below `top`.
    painter.drawLine(QPointF(left, top + static_cast<double>(rows.size()) * row_h),
                     QPointF(left + width, top + static_cast<double>(rows.size()) * row_h));
    painter.restore();
}

} // namespace

void write_sample_article(const std::filesystem::path& path, int pages) {
    QPdfWriter writer(QString::fromStdString(path.string()));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    writer.setTitle("Marks that stay: how researchers read and reuse their papers");
    QPainter painter(&writer);
    for (int p = 0; p < pages; ++p) {
        if (p > 0) {
            writer.newPage();
        }
        double top = body_top;
        painter.setPen(QColor("#18181b"));
        if (p == 0) {
            painter.setFont(font("DejaVu Serif", 17, true));
            painter.drawText(QRectF(margin, 60, page_w - 2 * margin, 48),
                             Qt::AlignHCenter | Qt::TextWordWrap,
                             "Marks that stay: how researchers read and reuse their papers");
            painter.setFont(font("DejaVu Serif", 10));
            painter.drawText(QRectF(margin, 112, page_w - 2 * margin, 16), Qt::AlignHCenter,
                             "Ana Ferreira, Jonas Lindqvist and Mei Takahashi");
            painter.setFont(font("DejaVu Serif", 8.5, false, true));
            painter.drawText(QRectF(margin, 128, page_w - 2 * margin, 14), Qt::AlignHCenter,
                             "Department of Information Studies");
            painter.setFont(font("DejaVu Serif", 8.5, true));
            painter.drawText(QPointF(margin + 36, 166), "Abstract");
            painter.setFont(font("DejaVu Serif", 8.5));
            // The abstract joins two of the paragraphs in a block indented 36 points on each side
            // and ending by y = 260; the columns then start 8 points below it.
            top = paragraph(painter, paragraphs[0] + " " + paragraphs[3], margin + 36, 172,
                            page_w - 2 * margin - 72, 260);
            top += 8;
        }
        for (int column = 0; column < 2; ++column) {
            const double left = margin + column * (column_w + gutter);
            double y = top;
            // k picks the paragraph and heading; starting at p * 2 + column gives each column its
            // own place in the cycle, e.g. page index 1's right column starts at 3.
            int k = p * 2 + column;
            bool drew_figure = false;
            // No new block starts within 40 points of body_bottom, though paragraph() may still
            // fill lines down to body_bottom.
            while (y < body_bottom - 40) {
                // Every third block opens with a heading, and k / 3 walks through the six headings
                // in order, wrapping around.
                if (k % 3 == 0) {
                    painter.setFont(font("DejaVu Serif", 10, true));
                    // drawText at a point puts the baseline there, hence y + 10 for a 10-point
                    // heading.
                    painter.drawText(QPointF(left, y + 10), headings[(k / 3) % headings.size()]);
                    y += 18;
                }
                // On odd page indexes the right column gets one figure once it is below y = 300;
                // continue skips the paragraph so the loop checks the remaining space again.
                if (column == 1 && p % 2 == 1 && !drew_figure && y > 300) {
                    figure(painter, QRectF(left, y, column_w, 150), p + 1);
                    y += 162;
                    drew_figure = true;
                    continue;
                }
                if (column == 0 && p == 2 && k == 4 && y > 200) {
                    table(painter, left, y, column_w);
                    y += 66;
                }
                painter.setFont(font("DejaVu Serif", 9.5));
                y = paragraph(painter, paragraphs[k % paragraphs.size()], left, y, column_w,
                              body_bottom);
                ++k;
            }
        }
        painter.setFont(font("DejaVu Serif", 8.5));
        painter.setPen(QColor("#52525b"));
        // Page numbers are one-based, centred in a band 44 points above the page's bottom edge.
        painter.drawText(QRectF(0, page_h - 44, page_w, 14), Qt::AlignHCenter,
                         QString::number(p + 1));
    }
    if (!painter.end()) {
        throw std::runtime_error("could not write " + path.string());
    }
}

} // namespace test_support::pdf
