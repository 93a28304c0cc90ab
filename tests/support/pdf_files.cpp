/*
 * Builds small PDF fixtures for tests in several ways. It paints text lines with Qt's PDF writer,
 * and reopens a file through Poppler so a callback can edit it before it is saved with its
 * changes. It also makes highlight annotations from rectangles in points, assembles a PDF by hand
 * as a string, and encrypts a file by running the external qpdf tool. Each writer throws
 * std::runtime_error when its output cannot be produced.
 */
#include "pdf_files.h"

#include <QFile>
#include <QFont>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSaveFile>
#include <QStringList>

#include <stdexcept>

namespace test_support::pdf {

namespace {

// QString::fromStdString reads the path's narrow string as UTF-8.
QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

} // namespace

void write_text_pdf(const std::filesystem::path& path,
                    const std::vector<std::vector<TextLine>>& pages) {
    QPdfWriter writer(qpath(path));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // At 72 dots per inch one painter unit is one point, and with zero margins the origin is the
    // page's top-left corner, so TextLine coordinates land exactly as given.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    painter.setFont(font);
    for (size_t p = 0; p < pages.size(); ++p) {
        // The painter begins on the first page, so only the later pages call newPage.
        if (p > 0) {
            writer.newPage();
        }
        for (const TextLine& line : pages[p]) {
            painter.drawText(QPointF(line.x, line.baseline), line.text);
        }
    }
    // end() finishes the file; its false result is the one failure this function checks.
    if (!painter.end()) {
        throw std::runtime_error("could not write " + path.string());
    }
}

void save_edited(const std::filesystem::path& in, const std::filesystem::path& out,
                 const std::function<void(Poppler::Document&)>& edit) {
    auto document = Poppler::Document::load(qpath(in));
    // A locked, password-protected document is refused like one that cannot be loaded.
    if (!document || document->isLocked()) {
        throw std::runtime_error("could not open " + in.string());
    }
    edit(*document);
    // QSaveFile writes to a temporary file and replaces `out` only on commit, so a failed
    // conversion leaves any earlier `out` untouched.
    QSaveFile file(qpath(out));
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("could not write " + out.string());
    }
    auto converter = document->pdfConverter();
    converter->setOutputDevice(&file);
    // WithChanges makes the converter write the edits made by `edit` along with the loaded
    // document.
    converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
    if (!converter->convert() || !file.commit()) {
        throw std::runtime_error("could not save " + out.string());
    }
}

std::unique_ptr<Poppler::HighlightAnnotation>
markup(QSizeF page, const std::vector<QRectF>& areas,
       Poppler::HighlightAnnotation::HighlightType type) {
    auto annotation = std::make_unique<Poppler::HighlightAnnotation>();
    annotation->setHighlightType(type);
    // Annotation geometry is given as fractions of the page from its top-left; on a 612 x 792 page
    // the point (306, 198) becomes (0.5, 0.25).
    const auto fraction = [&](double x, double y) {
        return QPointF(x / page.width(), y / page.height());
    };
    QRectF bounds;
    QList<Poppler::HighlightAnnotation::Quad> quads;
    for (const QRectF& area : areas) {
        // A default QRectF is null, and uniting with a null rectangle yields the other one, so the
        // first area starts the union.
        bounds = bounds.united(area);
        Poppler::HighlightAnnotation::Quad quad{};
        // Corners go top-left, top-right, bottom-right, bottom-left.
        quad.points[0] = fraction(area.left(), area.top());
        quad.points[1] = fraction(area.right(), area.top());
        quad.points[2] = fraction(area.right(), area.bottom());
        quad.points[3] = fraction(area.left(), area.bottom());
        quads.append(quad);
    }
    annotation->setBoundary(
        QRectF(fraction(bounds.left(), bounds.top()), fraction(bounds.right(), bounds.bottom())));
    annotation->setHighlightQuads(quads);
    return annotation;
}

std::string raw_pdf(const std::vector<RawPage>& pages) {
    // Objects: 1 catalogue, 2 page tree, then each page followed by its annotations.
    std::vector<std::string> objects(2);
    std::string kids;
    for (const RawPage& page : pages) {
        if (page.missing) {
            // A missing page still counts in /Count but gets no object, so its reference leads
            // past the written objects.
            kids += "9999 0 R ";
            continue;
        }
        // Object numbers are one-based: a page takes the next number and its annotations the
        // numbers right after it. A first page with two annotations, a missing second page and a
        // bare third page give objects 3 (page), 4 and 5 (annotations), then 6, with Kids "3 0 R
        // 9999 0 R 6 0 R" and Count 3.
        const size_t number = objects.size() + 1;
        kids += std::to_string(number) + " 0 R ";
        std::string annots;
        for (size_t a = 0; a < page.annotations.size(); ++a) {
            annots += std::to_string(number + 1 + a) + " 0 R ";
        }
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                          std::to_string(page.width) + " " + std::to_string(page.height) +
                          "] /Annots [" + annots + "] >>");
        for (const std::string& annotation : page.annotations) {
            objects.push_back(annotation);
        }
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each offset is the byte position where "N 0 obj" starts, which the cross-reference table
        // must give exactly.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table holds the fixed free entry for object 0 plus one entry per written object, hence
    // objects.size() + 1.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string field = std::to_string(offset);
        // Offsets are zero-padded to ten digits so every entry keeps its fixed width.
        pdf += std::string(10 - field.size(), '0') + field + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void encrypt(const std::filesystem::path& in, const std::filesystem::path& out,
             const std::string& user_password) {
    const QStringList arguments{
        "--encrypt", QString::fromStdString(user_password), "owner-secret", "256", "--", qpath(in),
        qpath(out)};
    // execute returns the tool's exit code, or a negative value when it cannot start or crashes;
    // anything but 0 throws.
    if (QProcess::execute("qpdf", arguments) != 0) {
        throw std::runtime_error("qpdf could not encrypt " + in.string());
    }
}

} // namespace test_support::pdf
