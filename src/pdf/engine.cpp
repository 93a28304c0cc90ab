#include "pdf/engine.h"

#include "util/fs.h"
#include "util/text.h"

#include <GfxState.h>
#include <GlobalParams.h>
#include <Page.h>
#include <poppler-annotation.h>
#include <poppler-qt6.h>
#include <poppler-version.h>

#include <sys/stat.h>

#include <QFile>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace pdf::engine {

namespace {

// The documents whose locks the calling thread holds, to catch it taking one twice.
thread_local std::vector<const SharedDocument*> held_documents;

std::once_flag bind_once;
std::optional<Engine> bound_engine; // written once inside bind_once

// A one-page 72 x 72 point PDF, built with exact offsets so that the engine has to read it
// the ordinary way rather than through its repair path.
QByteArray probe_pdf() {
    const char* const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    int number = 1;
    for (const char* object : objects) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(number++) + " 0 obj\n" + object + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf +=
        "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Broken files make the engine complain on every page; the views show their own messages.
void drop_engine_message(ErrorCategory /*category*/, Goffset /*position*/, const char* /*text*/) {}

std::optional<Engine> bind() {
    // Poppler makes its global parameters (its built-in font and encoding tables, and a look
    // through its data folders) with the first open document and drops them with the last.
    // Made afresh for every document that lives for one call, they cost more than reading a
    // paper's highlights did, so they are made here once and kept while the process runs.
    static const GlobalParamsIniter globals(drop_engine_message);
    prepare_drawing();
    try {
        const auto document = Poppler::Document::loadFromData(probe_pdf());
        if (!document || document->isLocked() || document->numPages() != 1) {
            return std::nullopt;
        }
        const auto page = document->page(0);
        if (!page || page->pageSizeF() != QSizeF(72, 72)) {
            return std::nullopt;
        }
        return Engine(Poppler::Version::string().toStdString());
    } catch (...) {
        // A library that cannot even open the probe is as good as missing; the answer is
        // kept for the whole process, so there is no retry to make.
        return std::nullopt;
    }
}

// The engine holds a document whole in memory: a cap far above any real paper or book keeps
// a stray file of many gigabytes from taking the machine's memory with it.
constexpr size_t max_document_bytes = size_t{2} << 30;

std::optional<QByteArray> read_whole_file(const std::filesystem::path& path) {
    auto read = util::fs::read_file<QByteArray>(path, max_document_bytes);
    if (read) {
        return std::move(read).value();
    }
    return std::nullopt;
}

// A document that needs a password loads "locked", and asking a locked document for its
// pages crashes the engine, so it counts as not opened.
util::Result<std::unique_ptr<Poppler::Document>, OpenFailure>
unless_locked(std::unique_ptr<Poppler::Document> document) {
    prepare_drawing();
    if (!document) {
        return util::fail(OpenFailure::Damaged);
    }
    if (document->isLocked()) {
        return util::fail(OpenFailure::Password);
    }
    return document;
}

// Opens a document with no password.
std::unique_ptr<Poppler::Document> open_document(const QByteArray& bytes, std::string& reason) {
    auto opened = open_bytes(bytes);
    if (!opened) {
        reason = opened.error() == OpenFailure::Password ? "the PDF is protected by a password"
                                                         : "the file is damaged or is not a PDF";
        return nullptr;
    }
    return std::move(opened).value();
}

// A document the engine reads from its file as it needs the bytes: looking through a file of
// many megabytes for its annotations reads a small part of it, where reading it whole into
// memory first cost more than copying it. The file is opened as util::fs::open_regular opens
// it, so a named pipe or a device put in its place is refused instead of being waited on or
// read for ever, and the engine reads that open file, never the name again: a file replaced
// meanwhile changes nothing. The same cap as for a whole read applies, on its size when
// opened; the engine reads no further than that size.
struct FileDocument {
    std::unique_ptr<QFile> file; // read by the document, so it goes after it
    std::unique_ptr<Poppler::Document> document;
};

std::optional<FileDocument> open_file_document(const std::filesystem::path& path) {
    auto opened = util::fs::open_regular(path);
    if (!opened) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0 ||
        static_cast<uint64_t>(std::max<off_t>(info.st_size, 0)) > max_document_bytes) {
        return std::nullopt;
    }
    FileDocument result;
    result.file = std::make_unique<QFile>();
    // The engine keeps its own buffer: Qt's would only copy every read once more.
    if (!result.file->open(opened->get(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                           QFileDevice::AutoCloseHandle)) {
        return std::nullopt;
    }
    (void)opened->release(); // the QFile closes it now
    auto document = unless_locked(Poppler::Document::load(result.file.get()));
    if (!document) {
        return std::nullopt;
    }
    result.document = std::move(document).value();
    return result;
}

std::vector<PageSize> sizes_of(const Poppler::Document& document) {
    std::vector<PageSize> sizes;
    const int count = std::max(0, document.numPages());
    sizes.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto page = document.page(i);
        if (!page) {
            sizes.push_back(fallback_page_size);
            continue;
        }
        const QSizeF size = page->pageSizeF();
        sizes.push_back({static_cast<float>(size.width()), static_cast<float>(size.height())});
    }
    return sizes;
}

Rect to_rect(const QRectF& box) {
    const QRectF r = box.normalized();
    return {static_cast<float>(r.left()), static_cast<float>(r.top()),
            static_cast<float>(r.right()), static_cast<float>(r.bottom())};
}

bool is_ligature(char32_t code) {
    return (code >= 0xFB00 && code <= 0xFB06) || (code >= 0xFB13 && code <= 0xFB17);
}

void append_char(std::vector<PageChar>& chars, char32_t code, const Rect& box) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    // Fonts often draw "fi" or "ffl" as one glyph; spelled out, the text matches what the
    // reader types and searches for.
    if (is_ligature(code)) {
        const QString spelled =
            QString::fromUcs4(&code, 1).normalized(QString::NormalizationForm_KC);
        for (char32_t letter : spelled.toUcs4()) {
            chars.push_back({letter, box});
        }
        return;
    }
    chars.push_back({code, box});
}

std::optional<Rect> usable(float left, float top, float right, float bottom) {
    if (right - left > 0.5f && bottom - top > 0.5f) {
        return Rect{left, top, right, bottom};
    }
    return std::nullopt;
}

// Reads one highlight of a page of `size` points; none when it has no usable rectangle.
// The engine gives positions as fractions of the page with a top-left origin.
std::optional<std::vector<Rect>> rects_of(const Poppler::HighlightAnnotation& highlight,
                                          const QSizeF& size) {
    const double width = size.width();
    const double height = size.height();
    std::vector<Quad> quads;
    for (const auto& quad : highlight.highlightQuads()) {
        Quad points;
        for (size_t k = 0; k < points.size(); ++k) {
            points[k] = {static_cast<float>(quad.points[k].x() * width),
                         static_cast<float>(quad.points[k].y() * height)};
        }
        quads.push_back(points);
    }
    const QRectF own = highlight.boundary();
    const Rect own_rect{
        static_cast<float>(own.left() * width), static_cast<float>(own.top() * height),
        static_cast<float>(own.right() * width), static_cast<float>(own.bottom() * height)};
    std::vector<Rect> rects = highlight_rects(quads, own_rect);
    if (rects.empty()) {
        return std::nullopt;
    }
    return rects;
}

struct Drawing {
    const ShouldStop* should_stop = nullptr;
    bool stopped = false;
};

bool should_abort(const QVariant& payload) {
    auto* drawing = static_cast<Drawing*>(payload.value<void*>());
    if (!drawing->stopped && (*drawing->should_stop)()) {
        drawing->stopped = true;
    }
    return drawing->stopped;
}

std::optional<QImage> render_page(Poppler::Document& pdf, int page_index, int width,
                                  const ShouldStop& should_stop) {
    if (page_index < 0 || page_index >= pdf.numPages()) {
        return std::nullopt;
    }
    const auto page = pdf.page(page_index);
    if (!page) {
        return std::nullopt;
    }
    const QSizeF size = page->pageSizeF();
    if (!(size.width() > 0 && size.height() > 0)) {
        return std::nullopt;
    }
    const double dpi = width * 72.0 / size.width();
    const double height = std::round(size.height() * dpi / 72.0);
    if (!(height >= 1 && height <= std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    Drawing drawing{&should_stop};
    const QImage image =
        should_stop ? page->renderToImage(dpi, dpi, 0, 0, width, static_cast<int>(height),
                                          Poppler::Page::Rotate0, nullptr, nullptr, should_abort,
                                          QVariant::fromValue(static_cast<void*>(&drawing)))
                    : page->renderToImage(dpi, dpi, 0, 0, width, static_cast<int>(height));
    // The engine answers a page it cannot draw at that size with a stub image; an abandoned
    // drawing is only part of the page.
    if (drawing.stopped || image.isNull() || image.width() != width) {
        return std::nullopt;
    }
    return image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

std::optional<QByteArray> read_file(const std::filesystem::path& path) {
    return read_whole_file(path);
}

util::Result<std::unique_ptr<Poppler::Document>, OpenFailure> open_bytes(const QByteArray& bytes) {
    return unless_locked(Poppler::Document::loadFromData(bytes));
}

// The page's characters in reading order. The engine hands out words, so the white space
// between them is put back: a space spanning the gap to the next word on the line, and a
// line break of no width at the end of a line.
std::vector<PageChar> page_chars(const Poppler::Page& page) {
    std::vector<PageChar> chars;
    const auto words = page.textList();
    for (size_t w = 0; w < words.size(); ++w) {
        const Poppler::TextBox& word = *words[w];
        const QList<uint> codes = word.text().toUcs4();
        for (qsizetype i = 0; i < codes.size(); ++i) {
            const QRectF box = word.charBoundingBox(static_cast<int>(i));
            if (box.isNull()) {
                continue;
            }
            append_char(chars, codes[i], to_rect(box));
        }
        if (w + 1 == words.size()) {
            break;
        }
        const Rect bounds = to_rect(word.boundingBox());
        if (const Poppler::TextBox* next = word.nextWord()) {
            if (word.hasSpaceAfter()) {
                const float gap_end = std::max(bounds[2], to_rect(next->boundingBox())[0]);
                chars.push_back({U' ', {bounds[2], bounds[1], gap_end, bounds[3]}});
            }
        } else {
            chars.push_back({U'\n', {bounds[2], bounds[1], bounds[2], bounds[3]}});
        }
    }
    return chars;
}

void prepare_drawing() {
    static std::once_flag once;
    std::call_once(once, [] {
        const PDFRectangle page(0, 0, 72, 72);
        const GfxState first(72, 72, &page, 0, false);
    });
}

const Engine* engine() {
    std::call_once(bind_once, [] { bound_engine = bind(); });
    return bound_engine ? &*bound_engine : nullptr;
}

bool disable_engine() {
    bool took_effect = false;
    std::call_once(bind_once, [&] { took_effect = true; });
    return took_effect;
}

std::vector<PageSize> page_sizes(const std::filesystem::path& path) {
    if (engine() == nullptr) {
        return {};
    }
    // The document is this call's alone: no lock.
    const auto opened = open_file_document(path);
    if (!opened) {
        return {};
    }
    return sizes_of(*opened->document);
}

std::optional<std::vector<EmbeddedHighlight>>
embedded_highlights(const std::filesystem::path& path) {
    if (engine() == nullptr) {
        return std::nullopt;
    }
    const auto opened = open_file_document(path);
    if (!opened) {
        return std::nullopt;
    }
    const auto& document = opened->document;
    std::vector<EmbeddedHighlight> found;
    const int count = std::max(0, document->numPages());
    for (int p = 0; p < count; ++p) {
        const auto page = document->page(p);
        if (!page) {
            // Callers take the list as the file's whole set of highlights; one with a
            // page missing would make them drop that page's highlights.
            return std::nullopt;
        }
        const QSizeF size = page->pageSizeF();
        std::optional<std::vector<PageChar>> chars; // read once, when first needed
        for (const auto& annotation : page->annotations({Poppler::Annotation::AHighlight})) {
            // Underline, squiggly and strike-out share the engine's highlight class.
            const auto* highlight =
                dynamic_cast<const Poppler::HighlightAnnotation*>(annotation.get());
            if (highlight == nullptr ||
                highlight->highlightType() != Poppler::HighlightAnnotation::Highlight) {
                continue;
            }
            auto rects = rects_of(*highlight, size);
            if (!rects) {
                continue;
            }
            if (!chars) {
                chars = page_chars(*page);
            }
            std::string text = text_under(*chars, *rects);
            found.push_back({static_cast<uint32_t>(p), std::move(*rects), std::move(text)});
        }
    }
    return found;
}

std::vector<Rect> highlight_rects(const std::vector<Quad>& quads, const std::optional<Rect>& own) {
    std::vector<Rect> rects;
    for (const Quad& quad : quads) {
        const auto [min_x, max_x] = std::minmax({quad[0].x, quad[1].x, quad[2].x, quad[3].x});
        const auto [min_y, max_y] = std::minmax({quad[0].y, quad[1].y, quad[2].y, quad[3].y});
        if (auto rect = usable(min_x, min_y, max_x, max_y)) {
            rects.push_back(*rect);
        }
    }
    if (rects.empty() && own) {
        const Rect& r = *own;
        if (auto rect = usable(std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                               std::max(r[1], r[3]))) {
            rects.push_back(*rect);
        }
    }
    return rects;
}

std::string text_under(const std::vector<PageChar>& chars, const std::vector<Rect>& rects) {
    std::u32string text;
    for (const PageChar& c : chars) {
        const float x = (c.box[0] + c.box[2]) / 2;
        const float y = (c.box[1] + c.box[3]) / 2;
        const bool inside = std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
            return r[0] - 1 <= x && x <= r[2] + 1 && r[1] - 1 <= y && y <= r[3] + 1;
        });
        if (inside) {
            text.push_back(c.code);
        }
    }
    return util::text::trim(util::text::encode_utf8(text));
}

SharedDocument::SharedDocument(std::unique_ptr<Poppler::Document> document)
    : document_(std::move(document)) {
    if (!document_) {
        throw std::invalid_argument("a shared PDF document needs an open document");
    }
}

SharedDocument::~SharedDocument() = default;

DocumentLock::DocumentLock(DocumentHandle document) : document_(std::move(document)) {
    if (!document_) {
        throw std::invalid_argument("a document lock needs a document");
    }
    if (held_by_this_thread(*document_)) {
        throw std::logic_error("this thread already holds the lock of this PDF document");
    }
    guard_.emplace(document_->mutex_);
    poisoned_ = guard_->was_poisoned();
    held_documents.push_back(document_.get());
}

DocumentLock::~DocumentLock() {
    std::erase(held_documents, document_.get());
}

bool DocumentLock::held_by_this_thread(const SharedDocument& document) {
    return std::find(held_documents.begin(), held_documents.end(), &document) !=
           held_documents.end();
}

util::Result<PreviewDocument> load_preview_document(const QByteArray& bytes) {
    if (engine() == nullptr) {
        return util::fail(std::string(engine_missing));
    }
    std::string reason;
    auto document = open_document(bytes, reason);
    if (!document) {
        return util::fail("could not open the PDF: " + reason);
    }
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    std::vector<PageSize> sizes = sizes_of(*document);
    return PreviewDocument{std::make_shared<SharedDocument>(std::move(document)), std::move(sizes)};
}

std::optional<QImage> render_preview_page(const DocumentHandle& document, int page_index,
                                          const ShouldStop& should_stop) {
    if (!document) {
        return std::nullopt;
    }
    return with_document(document,
                         [&](Poppler::Document& pdf) {
                             return render_page(pdf, page_index, preview_width, should_stop);
                         })
        .value_or(std::nullopt);
}

} // namespace pdf::engine
