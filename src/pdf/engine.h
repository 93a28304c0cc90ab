#pragma once

#include "util/poison_mutex.h"
#include "util/result.h"

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Poppler {
class Document;
class Page;
} // namespace Poppler

// The process's one PDF engine (Poppler, linked into the program) and the services of the
// store that read PDF files through it.
//
// Poppler is safe across documents but not within one: different documents may be opened,
// read and rendered on different threads at the same time, while one document must be used
// by one thread at a time. What Poppler shares between documents (its global parameters,
// made with the first open document and dropped with the last, and the caches inside them)
// it guards with locks of its own, so no lock here spans the process. A document that lives
// for one call belongs to that call alone and needs no lock; one that outlives a call (the
// article reader's, the writing preview's) is a SharedDocument, used only while holding its
// DocumentLock. Lock order across the program: the database connection, then one
// document's lock; code holding a document's lock never waits for the database and never
// takes a second document's lock.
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
// Safe from any thread.
const Engine* engine();

// Makes the engine missing for the life of the process, as in an install whose PDF library
// does not work. Only effective before the first engine() call; true when it took effect.
bool disable_engine();

// A page's width and height in PDF points (1/72 inch).
struct PageSize {
    float width = 0;
    float height = 0;

    bool operator==(const PageSize&) const = default;
};

// Counted for a page whose size cannot be read, so later pages keep their index.
inline constexpr PageSize fallback_page_size{612.0f, 792.0f};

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
// fallback_page_size in its place. Empty when the file cannot be read or opened (damaged,
// password) or the engine is missing.
std::vector<PageSize> page_sizes(const std::filesystem::path& path);

// The file's highlight annotations, pages in order and each page's in its own order.
// None when the file could not be read: unreadable, damaged, password-protected, a page
// that cannot be loaded, or the engine missing. An empty list means the file was read and
// holds no highlight, so a caller may treat the list as the file's complete set only when
// it got one.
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

// The whole file; none when it is not a regular file or cannot be read.
std::optional<QByteArray> read_file(const std::filesystem::path& path);

// Why a document could not be opened.
enum class OpenFailure : uint8_t {
    Damaged,  // not a PDF, or damaged beyond what the engine repairs (a truncated file)
    Password, // it asks for a password
};

// Poppler sets up the colour profile every drawing shares (an sRGB profile kept in a static
// of its own) as the first page of the process is laid out, without a lock: two documents
// laid out for the first time at once on two threads would both set it, and one would free
// the profile the other is drawing with. This sets it up once, before any document opens
// (every opening calls it), so drawings only read it.
void prepare_drawing();

// Opens a document from its bytes (shared, not copied) with no password. A document that needs
// one counts as not opened: asking a locked document for its pages crashes the engine.
util::Result<std::unique_ptr<Poppler::Document>, OpenFailure> open_bytes(const QByteArray& bytes);

// The page's characters in reading order, ligatures spelled out. The engine hands out words, so
// the white space between them is put back: a space spanning the gap to the next word on the
// line, and a line break of no width at the end of a line.
std::vector<PageChar> page_chars(const Poppler::Page& page);

// An open document that outlives one call (the article reader's, the writing preview's).
// The document is reached only through a DocumentLock.
class SharedDocument {
public:
    explicit SharedDocument(std::unique_ptr<Poppler::Document> document);
    // The last handle may go on any thread; no one else can be using the document by then.
    ~SharedDocument();
    SharedDocument(const SharedDocument&) = delete;
    SharedDocument& operator=(const SharedDocument&) = delete;

private:
    friend class DocumentLock;
    util::PoisonMutex mutex_;
    std::unique_ptr<Poppler::Document> document_; // guarded by mutex_
};
using DocumentHandle = std::shared_ptr<SharedDocument>;

// Holds one document's lock, and the document itself, for its lifetime. A lock left
// poisoned by a panic is taken all the same and reports it: the document may have been left
// half-changed, so its users skip their work on it (a render gives no image, an edit is not
// made). Taking the lock of a document this thread already holds panics (std::logic_error)
// instead of hanging the thread for good.
class DocumentLock {
public:
    explicit DocumentLock(DocumentHandle document);
    ~DocumentLock();
    DocumentLock(const DocumentLock&) = delete;
    DocumentLock& operator=(const DocumentLock&) = delete;

    // A panic left the lock poisoned before this lock took it.
    bool poisoned() const { return poisoned_; }
    Poppler::Document& document() const { return *document_->document_; }

    // True while the calling thread holds the document's lock.
    static bool held_by_this_thread(const SharedDocument& document);

private:
    DocumentHandle document_; // kept alive while locked, whatever its other holders do
    std::optional<util::PoisonMutex::Guard> guard_;
    bool poisoned_ = false;
};

// Runs `work` on the document with its lock held, releasing it on every way out, a panic
// included. A poisoned lock runs nothing: the result is then none (false for work that
// returns nothing).
template <class Work>
auto with_document(const DocumentHandle& document, Work&& work) {
    using Result = std::invoke_result_t<Work&, Poppler::Document&>;
    DocumentLock hold(document);
    if constexpr (std::is_void_v<Result>) {
        if (hold.poisoned()) {
            return false;
        }
        work(hold.document());
        return true;
    } else {
        if (hold.poisoned()) {
            return std::optional<Result>();
        }
        return std::optional<Result>(work(hold.document()));
    }
}

// What the writing preview shows when the engine is missing.
inline constexpr const char* engine_missing = "The PDF engine is missing from this install.";

// The writing preview's compiled document with one size per page (fallback_page_size for a
// page that cannot be loaded).
struct PreviewDocument {
    DocumentHandle document;
    std::vector<PageSize> page_sizes;
};

// Pixel width the preview renders every page at.
inline constexpr int preview_width = 1240;

// Opens the preview from the compiled PDF's bytes. Gives engine_missing when the engine is
// missing, or "could not open the PDF: " followed by the reason.
util::Result<PreviewDocument> load_preview_document(const QByteArray& bytes);

// Asked now and then while a page draws; true abandons the drawing (a page scrolled away,
// a preview compiled anew).
using ShouldStop = std::function<bool()>;

// Renders one page of the preview preview_width pixels wide as an 8-bit RGBA image, under
// the document's lock. None on any failure, a poisoned document lock or an abandoned drawing
// included.
std::optional<QImage> render_preview_page(const DocumentHandle& document, int page_index,
                                          const ShouldStop& should_stop = {});

} // namespace pdf::engine
