#pragma once

#include "util/poison_mutex.h"

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Poppler {
class Document;
}

// The process's one PDF engine (Poppler, linked into the program) and the services of the
// store that read PDF files through it. Every use of the engine and of the documents opened
// from it runs under LOCK. Lock order across the program: the database connection, then
// LOCK, then an open document's own mutex; code holding LOCK never waits for the database.
namespace pdf::engine {

// The engine once it was checked to work. It holds no state of its own: Poppler keeps its
// globals inside the library, and the object only says that the library answered.
class Engine {
public:
    explicit Engine(std::string version) : version_(std::move(version)) {}
    // Poppler's version text ("22.12.0").
    const std::string& version() const { return version_; }

private:
    std::string version_;
};

// The process-wide engine, or none when it failed to start. The first call checks the
// library once (it opens a tiny document from memory); the answer then never changes.
// Call it while holding LOCK.
const Engine* engine();

// Makes the engine missing for the life of the process, as in an install whose PDF library
// does not work. Only effective before the first engine() call; true when it took effect.
bool disable_engine();

// Guards no data: every use of the engine is made while holding it. Take it through
// with_engine or EngineLock, which also catch a thread taking it a second time.
extern util::PoisonMutex LOCK;

// Holds LOCK for its lifetime. A lock left poisoned by a panic is taken over as if it were
// not. Taking it again on a thread that already holds it panics (std::logic_error) instead
// of hanging the thread for good.
class EngineLock {
public:
    EngineLock();
    ~EngineLock();
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

    // True while the calling thread holds LOCK.
    static bool held_by_this_thread();

private:
    std::optional<util::PoisonMutex::Guard> guard_;
};

// Runs `work` with LOCK held and returns its result; the lock is released on every way out,
// a panic included. It does not look at the engine: work that needs it calls engine().
template <class Work>
std::invoke_result_t<Work&> with_engine(Work&& work) {
    EngineLock hold;
    return work();
}

// A page's width and height in PDF points (1/72 inch).
struct PageSize {
    float width = 0;
    float height = 0;

    bool operator==(const PageSize&) const = default;
};

// Counted for a page whose size cannot be read, so later pages keep their index.
inline constexpr PageSize FALLBACK_PAGE_SIZE{612.0f, 792.0f};

// [left, top, right, bottom] in PDF points of the page, origin at its top-left corner,
// y growing downward.
using Rect = std::array<float, 4>;

// A highlight annotation found in a PDF file. It carries no colour and no identifier; a
// caller that must recognise it again derives its own key from these fields.
struct EmbeddedHighlight {
    uint32_t page = 0; // counted from 0
    std::vector<Rect> rects;
    std::string text; // the page text under the rectangles, trimmed; empty when none

    bool operator==(const EmbeddedHighlight&) const = default;
};

// One size per page, in page order; a page that cannot be loaded counts as
// FALLBACK_PAGE_SIZE in its place. Empty when the file cannot be read or opened (damaged,
// password) or the engine is missing. Takes LOCK itself: never call it while holding it.
std::vector<PageSize> page_sizes(const std::filesystem::path& path);

// The file's highlight annotations, pages in order and each page's in its own order.
// None when the file could not be read: unreadable, damaged, password-protected, a page
// that cannot be loaded, or the engine missing. An empty list means the file was read and
// holds no highlight, so a caller may treat the list as the file's complete set only when
// it got one. Takes LOCK itself: never call it while holding it.
std::optional<std::vector<EmbeddedHighlight>>
embedded_highlights(const std::filesystem::path& path);

// The rules embedded_highlights applies to each highlight, on plain numbers in page points
// (top-left origin), so that they can be checked without a file.

struct Point {
    float x = 0;
    float y = 0;
};
using Quad = std::array<Point, 4>;

// One character of a page's text with its box [left, top, right, bottom].
struct PageChar {
    char32_t code = 0;
    Rect box{};
};

// The bounding box of each quadrilateral that is more than 0.5 points wide and high, in
// order; when none is, the annotation's own rectangle (its corners in any order) under the
// same rule; empty when that fails too.
std::vector<Rect> highlight_rects(const std::vector<Quad>& quads, const std::optional<Rect>& own);

// The characters whose box centre lies inside any of `rects` grown by 1 point on every side
// (bounds included), each once and in page order, trimmed of surrounding white space.
std::string text_under(const std::vector<PageChar>& chars, const std::vector<Rect>& rects);

// An open document that outlives one call (the article reader's, the writing preview's).
// Take LOCK first, then `mutex`, never the reverse.
class SharedDocument {
public:
    explicit SharedDocument(std::unique_ptr<Poppler::Document> document);
    // Closes the document under LOCK (taking it unless this thread already holds it).
    ~SharedDocument();
    SharedDocument(const SharedDocument&) = delete;
    SharedDocument& operator=(const SharedDocument&) = delete;

    util::PoisonMutex mutex;
    // Guarded by `mutex`.
    Poppler::Document& document() { return *document_; }

private:
    std::unique_ptr<Poppler::Document> document_;
};
using DocumentHandle = std::shared_ptr<SharedDocument>;

// What the writing preview shows when the engine is missing.
inline constexpr const char* ENGINE_MISSING = "The PDF engine is missing from this install.";

// The writing preview's compiled document with one size per page (FALLBACK_PAGE_SIZE for a
// page that cannot be loaded).
struct PreviewDocument {
    DocumentHandle document;
    std::vector<PageSize> page_sizes;
};

// Pixel width the preview renders every page at.
inline constexpr int PREVIEW_WIDTH = 1240;

// Opens the preview from the compiled PDF's bytes, under LOCK. Gives ENGINE_MISSING when
// the engine is missing, or "could not open the PDF: " followed by the reason.
std::variant<PreviewDocument, std::string> load_preview_document(const QByteArray& bytes);

// Renders one page of the preview PREVIEW_WIDTH pixels wide as an 8-bit RGBA image, under
// LOCK and then the document's mutex. None on any failure, a poisoned document mutex
// included.
std::optional<QImage> render_preview_page(const DocumentHandle& document, int page_index);

} // namespace pdf::engine
