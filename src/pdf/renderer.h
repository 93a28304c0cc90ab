#pragma once

#include <QByteArray>
#include <QImage>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Page rendering for views that draw many pages of one document (the article reader).
//
// Poppler's Qt interface starts every page render with a new rasteriser whose font engine is
// empty: each page loads its fonts from the file again and draws every glyph anew, which on
// text pages costs as much as the drawing itself. A PageRenderer keeps one rasteriser for its
// document across pages, as Poppler's own command-line renderer does, so fonts and glyphs
// loaded for one page serve the next. Poppler is safe across documents but not within one, so
// each renderer opens a document of its own over the same bytes and is used by one thread at a
// time; a RendererPool holds a few of them so that pages render side by side.
namespace pdf::renderer {

// Asked now and then while a page draws; true abandons the drawing.
using ShouldStop = std::function<bool()>;

// Gives the memory the allocator keeps free back to the system. Poppler allocates a great deal
// while it reads or draws a long document, on whichever worker thread runs it; what it frees
// stays with that thread's pool, scattered, and the process would keep it. Called after a
// document that served many pages goes. Blocks for a moment; call it on a worker.
void return_free_memory();

class PageRenderer {
public:
    // Opens the document in `bytes` (shared with the caller, not copied). None when the engine
    // cannot open it: damaged, not a PDF, protected by a password.
    static std::unique_ptr<PageRenderer> open(const QByteArray& bytes);
    ~PageRenderer();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    int page_count() const;

    // Draws page `page_index` (from 0) `width` pixels wide, its height in proportion, as an
    // opaque image (QImage::Format_RGB32, white paper), the page's crop box as the reader
    // shows it. None for a page that cannot be loaded, has no area or is too large to draw, and
    // for an abandoned drawing.
    std::optional<QImage> render(int page_index, int width, const ShouldStop& should_stop = {});

private:
    struct Engine;
    explicit PageRenderer(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
};

// A few renderers of one document. A renderer is lent to one thread at a time; the pool opens
// renderers as they are first needed, up to its size, and lends a free one or waits for one.
class RendererPool {
public:
    // `size` is at least 1.
    RendererPool(QByteArray bytes, size_t size);
    ~RendererPool();
    RendererPool(const RendererPool&) = delete;
    RendererPool& operator=(const RendererPool&) = delete;

    // A renderer lent until the lease goes. A lease that goes while a panic unwinds drops its
    // renderer instead of returning it: the rasteriser may have been left half-way.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();
        // None when the document could not be opened.
        PageRenderer* get() const { return renderer_.get(); }

    private:
        friend class RendererPool;
        Lease(RendererPool* pool, std::unique_ptr<PageRenderer> renderer);
        RendererPool* pool_;
        std::unique_ptr<PageRenderer> renderer_;
        int unwinding_;
    };

    // Takes `first` as a renderer already open over the same bytes (the one that drew the first
    // page), so that its warm fonts are not thrown away.
    void adopt(std::unique_ptr<PageRenderer> first);

    Lease acquire();

    // Renders through a lent renderer; none when no renderer could be opened.
    std::optional<QImage> render(int page_index, int width, const ShouldStop& should_stop = {});

    size_t size() const { return size_; }

private:
    void give_back(std::unique_ptr<PageRenderer> renderer, bool keep);

    QByteArray bytes_;
    size_t size_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<PageRenderer>> idle_; // guarded by mutex_
    size_t lent_ = 0;                                 // guarded by mutex_
    size_t open_ = 0;                                 // guarded by mutex_
};

} // namespace pdf::renderer
