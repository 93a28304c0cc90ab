/*
 * Builds a copy of an open PDF with the reader's highlight and note marks added as Poppler
 * annotations, and writes it into a folder under a name that never replaces an existing file.
 * annotated_bytes saves the shared document with its own edits while holding its lock, reopens
 * those bytes as a private document, adds one annotation per mark to that copy, and saves again,
 * so the shared document itself is never changed. write_new_file writes the bytes under a hidden
 * scratch name, syncs them, then renames the file to the first free candidate_name. export_copy
 * runs the two in that order.
 */
#include "pdf/annotated_copy.h"

#include "pdf/reader.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/uuid.h"

#include <poppler-annotation.h>
#include <poppler-qt6.h>

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QStandardPaths>
#include <QTimeZone>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace pdf::annotated_copy {

namespace {

// The document with its changes (annotations added or edited) as bytes; none when the engine
// refuses.
std::optional<QByteArray> save_with_changes(Poppler::Document& document) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    // The caller owns the converter that pdfConverter returns; the unique_ptr frees it on every
    // return path.
    const std::unique_ptr<Poppler::PDFConverter> converter(document.pdfConverter());
    converter->setOutputDevice(&buffer);
    // Without it the engine writes the file as it was read, dropping every change.
    converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
    if (!converter->convert()) {
        return std::nullopt;
    }
    buffer.close();
    return bytes;
}

std::string engine_reason(const char* what) {
    return std::string("The PDF engine could not ") + what + " the document.";
}

// Page points (top left) as the engine's fractions of the page as displayed.
QPointF fraction(const QSizeF& page, float x, float y) {
    // Callers have checked that both sides are positive. For example, point (306, 396) on a 612 x
    // 792 page becomes (0.5, 0.5).
    return {static_cast<double>(x) / page.width(), static_cast<double>(y) / page.height()};
}

std::unique_ptr<Poppler::Annotation>
highlight_annotation(const HighlightMark& mark, const QSizeF& page, const QDateTime& now) {
    auto annotation = std::make_unique<Poppler::HighlightAnnotation>();
    annotation->setHighlightType(Poppler::HighlightAnnotation::Highlight);
    QList<Poppler::HighlightAnnotation::Quad> quads;
    // Seeded from the first rectangle, which exists because empty highlights are skipped before
    // this call. The loop visits that rectangle again in normalized form, so a reversed first
    // rectangle still yields the correct union.
    float left = mark.rects.front()[0];
    float top = mark.rects.front()[1];
    float right = mark.rects.front()[2];
    float bottom = mark.rects.front()[3];
    for (const engine::Rect& r : mark.rects) {
        // Corners may come in either order: [100, 50, 20, 40] becomes left 20, right 100, top 40,
        // bottom 50.
        const float l = std::min(r[0], r[2]);
        const float rt = std::max(r[0], r[2]);
        const float t = std::min(r[1], r[3]);
        const float b = std::max(r[1], r[3]);
        Poppler::HighlightAnnotation::Quad quad;
        // The engine takes the corners clockwise from the top left.
        quad.points[0] = fraction(page, l, t);
        quad.points[1] = fraction(page, rt, t);
        quad.points[2] = fraction(page, rt, b);
        quad.points[3] = fraction(page, l, b);
        // No caps and no feathering, so each quad is drawn as a plain rectangle over the text.
        quad.capStart = false;
        quad.capEnd = false;
        quad.feather = 0;
        quads.append(quad);
        left = std::min(left, l);
        top = std::min(top, t);
        right = std::max(right, rt);
        bottom = std::max(bottom, b);
    }
    annotation->setHighlightQuads(quads);
    annotation->setBoundary(QRectF(fraction(page, left, top), fraction(page, right, bottom)));
    Poppler::Annotation::Style style;
    style.setColor(QColor(mark.color.r, mark.color.g, mark.color.b));
    // Only the mark's RGB is used, and the highlight is drawn fully opaque.
    style.setOpacity(1.0);
    annotation->setStyle(style);
    annotation->setAuthor(QString::fromUtf8(AUTHOR));
    annotation->setCreationDate(now);
    annotation->setModificationDate(now);
    return annotation;
}

std::unique_ptr<Poppler::Annotation> note_annotation(const NoteMark& mark, const QSizeF& page,
                                                     const QDateTime& now) {
    // A linked text annotation, the kind drawn as an icon whose text is held as its contents,
    // placed on the note's 18-point square.
    auto annotation = std::make_unique<Poppler::TextAnnotation>(Poppler::TextAnnotation::Linked);
    const engine::Rect square = note_square(mark.x, mark.y);
    annotation->setBoundary(
        QRectF(fraction(page, square[0], square[1]), fraction(page, square[2], square[3])));
    // The text is sanitized before conversion, so the contents handed to Qt are valid UTF-8.
    annotation->setContents(QString::fromStdString(util::text::sanitize_utf8(mark.text)));
    annotation->setTextIcon(QStringLiteral("Note"));
    annotation->setAuthor(QString::fromUtf8(AUTHOR));
    annotation->setCreationDate(now);
    annotation->setModificationDate(now);
    return annotation;
}

// "stem" and "ext" of a name, split at its last dot; a leading dot starts no extension
// (".pdf" is a stem), a trailing one an empty extension.
std::pair<std::string, std::optional<std::string>> split_name(std::string_view name) {
    // The last dot splits the name: "paper.v2.pdf" gives "paper.v2" and "pdf", while "notes."
    // gives "notes" and an empty extension.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {std::string(name), std::nullopt};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

} // namespace

engine::Rect note_square(float x, float y) {
    // Nine points each side of the point: (100, 200) gives [91, 191, 109, 209].
    return {x - 9.0f, y - 9.0f, x + 9.0f, y + 9.0f};
}

util::Result<QByteArray> annotated_bytes(const engine::DocumentHandle& document,
                                         const std::vector<Mark>& marks, uint32_t page_count,
                                         int64_t now_unix_ms) {
    // A null handle is reported as BUSY, the same as a poisoned lock.
    if (!document) {
        return util::fail(std::string(BUSY));
    }
    std::optional<QByteArray> saved;
    {
        engine::DocumentLock hold(document);
        if (hold.poisoned()) {
            return util::fail(std::string(BUSY));
        }
        saved = save_with_changes(hold.document());
    }
    if (!saved) {
        return util::fail(engine_reason("save"));
    }
    if (engine::engine() == nullptr) {
        return util::fail(std::string(reader::engine_missing));
    }
    // The marks go onto this private reopened copy, not onto the shared document.
    auto opened = engine::open_bytes(*saved);
    if (!opened) {
        return util::fail(engine_reason("reopen"));
    }
    Poppler::Document& pdf = **opened;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(now_unix_ms, QTimeZone::utc());
    // A negative page count is clamped to zero, which skips every mark.
    const auto pages = static_cast<uint32_t>(std::max(0, pdf.numPages()));
    // The engine ties each annotation to the document when it is added; they stay alive until
    // the copy is saved.
    std::vector<std::unique_ptr<Poppler::Annotation>> added;
    for (const Mark& mark : marks) {
        const uint32_t index = std::visit([](const auto& m) { return m.page; }, mark);
        // Both limits apply: with page_count 10 and an 8-page file, marks on pages 8 and 9 are
        // dropped.
        if (index >= page_count || index >= pages) {
            continue;
        }
        const auto page = pdf.page(static_cast<int>(index));
        if (!page) {
            continue;
        }
        const QSizeF size = page->pageSizeF();
        // Written as negations so that NaN sizes are rejected too; fraction divides by both sides.
        if (!(size.width() > 0) || !(size.height() > 0)) {
            continue;
        }
        std::unique_ptr<Poppler::Annotation> annotation;
        if (const auto* highlight = std::get_if<HighlightMark>(&mark)) {
            if (highlight->rects.empty()) {
                continue;
            }
            annotation = highlight_annotation(*highlight, size, now);
        } else {
            annotation = note_annotation(std::get<NoteMark>(mark), size, now);
        }
        page->addAnnotation(annotation.get());
        added.push_back(std::move(annotation));
    }
    auto bytes = save_with_changes(pdf);
    // The annotations are released only after the second save, which is the last use the engine
    // makes of them.
    added.clear();
    if (!bytes) {
        return util::fail(engine_reason("save"));
    }
    return std::move(*bytes);
}

std::string candidate_name(std::string_view file_name, unsigned n) {
    // The stem is empty only when the sanitized name is empty, since the split never cuts at index
    // 0. For example, ("paper.pdf", 2) gives "paper (2).pdf", ("README", 1) gives "README (1)",
    // and ("", 0) gives "document".
    auto [stem, extension] = split_name(util::text::sanitize_utf8(file_name));
    if (stem.empty()) {
        stem = "document";
    }
    if (n == 0) {
        return extension ? stem + "." + *extension : stem;
    }
    const std::string numbered = stem + " (" + std::to_string(n) + ")";
    return extension ? numbered + "." + *extension : numbered;
}

util::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder,
                                                   std::string_view file_name,
                                                   const QByteArray& bytes) {
    const auto failed = [](std::error_code ec) {
        return util::fail(std::string(NOT_WRITTEN) + util::fs::describe(ec) + ".");
    };
    // Written whole under a private name first, then given its name only when that name is
    // free: a failed write never leaves a partial copy under the name the user looks for.
    // Made as any new file is, so the user's umask decides who may read the copy.
    std::string scratch;
    int raw = -1;
    std::error_code opened;
    // Up to 8 fresh random names are tried, and only a name clash retries. O_EXCL guarantees a new
    // file, O_NOFOLLOW refuses a symbolic link at the name, and O_CLOEXEC keeps the descriptor out
    // of child processes.
    for (int attempt = 0; raw < 0 && attempt < 8; ++attempt) {
        scratch = (folder / (".tavrel-export-" + util::uuid::v7())).string();
        raw = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (raw < 0) {
            opened = util::fs::last_error();
            if (opened != std::errc::file_exists) {
                break;
            }
        }
    }
    if (raw < 0) {
        return failed(opened);
    }
    util::fs::File file(raw);
    std::error_code ec;
    const char* data = bytes.constData();
    auto left = static_cast<size_t>(bytes.size());
    // Handles short writes: if 6 MB are left and write returns 4 MB, data advances by 4 MB and 2
    // MB remain. An EINTR repeats the same write.
    while (!ec && left > 0) {
        const ssize_t written = ::write(file.get(), data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ec = util::fs::last_error();
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // The sync comes before the rename, so the data is on disk before the file takes a name the
    // user can see.
    if (!ec && ::fsync(file.get()) != 0) {
        ec = util::fs::last_error();
    }
    if (!ec) {
        // Errors from closing are reported like write errors and also remove the scratch file.
        ec = file.close();
    }
    if (ec) {
        std::error_code ignored;
        // The removal's own error is ignored so that the write's error is the one reported.
        std::filesystem::remove(scratch, ignored);
        return failed(ec);
    }
    // The loop ends only on a successful rename or an error other than "exists". If "paper.pdf"
    // and "paper (1).pdf" are taken, the copy lands as "paper (2).pdf".
    for (unsigned n = 0;; ++n) {
        const std::filesystem::path target = folder / candidate_name(file_name, n);
        const std::error_code renamed = util::fs::rename_no_replace(scratch, target);
        if (!renamed) {
            return target;
        }
        if (renamed != std::errc::file_exists) {
            std::error_code ignored;
            std::filesystem::remove(scratch, ignored);
            return failed(renamed);
        }
    }
}

std::optional<std::filesystem::path> downloads_folder() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (location.isEmpty()) {
        return std::nullopt;
    }
    // A path that is missing, unreadable or not a folder makes is_directory return false, and the
    // function returns none.
    const std::filesystem::path folder(location.toStdString());
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return std::nullopt;
    }
    return folder;
}

util::Result<std::filesystem::path>
export_copy(const engine::DocumentHandle& document, const std::vector<Mark>& marks,
            uint32_t page_count, std::string_view file_name,
            const std::optional<std::filesystem::path>& downloads, int64_t now_unix_ms) {
    // The annotated bytes are built first, so an engine failure is reported ahead of a missing
    // Downloads folder.
    auto bytes = annotated_bytes(document, marks, page_count, now_unix_ms);
    if (!bytes) {
        return util::fail(bytes.error());
    }
    if (!downloads) {
        return util::fail(std::string(NO_DOWNLOADS));
    }
    return write_new_file(*downloads, file_name, *bytes);
}

} // namespace pdf::annotated_copy
