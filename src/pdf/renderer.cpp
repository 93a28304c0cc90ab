#include "pdf/renderer.h"

#include "pdf/engine.h"

// Poppler's own interface (the one its command-line tools use): the Qt interface cannot keep a
// rasteriser across pages. This file is the only one that includes it.
#include <Error.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>

#include <sys/mman.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace pdf::renderer {

namespace {

// Pages a renderer draws before it opens its document anew.
constexpr int pages_per_document = 64;

// The tallest page drawn: a 1240-pixel-wide page this tall already takes 80 MB, and a file
// whose page is a ribbon hundreds of metres long would otherwise take the machine's memory.
constexpr double max_height_px = 16384;

// Broken files make the engine complain on every page; the views show their own messages.
void drop_engine_message(ErrorCategory /*category*/, Goffset /*position*/, const char* /*text*/) {}

struct Abort {
    const ShouldStop* should_stop = nullptr;
    bool stopped = false;
};

bool should_abort(void* data) {
    auto* abort = static_cast<Abort*>(data);
    if (!abort->stopped && (*abort->should_stop)()) {
        abort->stopped = true;
    }
    return abort->stopped;
}

// A drawn page lives in memory of its own, mapped for it. Kept in the allocator's pools
// instead, pages drawn on one thread and dropped on another leave holes that hold on to the
// process's memory as a long document scrolls by. Fresh memory costs a fault on every one of
// its pages when first written, as much as a third of drawing a page, so the memory of a few
// dropped pages is kept for the next ones; the rest goes back to the system.
class PageMemory {
public:
    static PageMemory& get() {
        static PageMemory memory;
        return memory;
    }

    // Memory for `length` bytes (a multiple of the system's page size), or null.
    void* take(size_t length) {
        {
            const std::lock_guard lock(mutex_);
            const auto found = std::find_if(spare_.begin(), spare_.end(),
                                            [&](const Block& b) { return b.length == length; });
            if (found != spare_.end()) {
                void* base = found->base;
                spare_.erase(found);
                return base;
            }
        }
        void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, map_flags, -1, 0);
        return base == MAP_FAILED ? nullptr : base;
    }

    void give(void* base, size_t length) {
        Block dropped{nullptr, 0};
        {
            const std::lock_guard lock(mutex_);
            spare_.push_back({base, length});
            if (spare_.size() > kept_blocks) {
                dropped = spare_.front();
                spare_.erase(spare_.begin());
            }
        }
        if (dropped.base != nullptr) {
            ::munmap(dropped.base, dropped.length);
        }
    }

private:
    struct Block {
        void* base;
        size_t length;
    };
    // A page or two in view and the next ones drawn while scrolling.
    static constexpr size_t kept_blocks = 4;
#ifdef MAP_POPULATE
    // Faulting the pages in at once costs less than one fault at a time.
    static constexpr int map_flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#else
    static constexpr int map_flags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

    std::mutex mutex_;
    std::vector<Block> spare_; // oldest first
};

// The first bytes of a page's memory say how long it is; the pixels start a page after them.
constexpr size_t header_bytes = 4096;

void release_page(void* base) {
    PageMemory::get().give(base, *static_cast<size_t*>(base));
}

std::optional<QImage> copy_out(const SplashBitmap& bitmap) {
    const size_t row = static_cast<size_t>(bitmap.getRowSize());
    const size_t pixels = row * static_cast<size_t>(bitmap.getHeight());
    const size_t length = (header_bytes + pixels + header_bytes - 1) / header_bytes * header_bytes;
    void* base = PageMemory::get().take(length);
    if (base == nullptr) {
        return std::nullopt;
    }
    *static_cast<size_t*>(base) = length;
    uchar* data = static_cast<uchar*>(base) + header_bytes;
    std::memcpy(data, bitmap.getDataPtr(), pixels);
    return QImage(data, bitmap.getWidth(), bitmap.getHeight(), static_cast<qsizetype>(row),
                  QImage::Format_RGB32, release_page, base);
}

} // namespace

void return_free_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

struct PageRenderer::Engine {
    // Poppler's global parameters live while any document does; this keeps them for ours.
    GlobalParamsIniter globals{drop_engine_message};
    QByteArray bytes; // the document reads from these for its whole life
    std::unique_ptr<PDFDoc> document;
    std::unique_ptr<SplashOutputDev> output;
    int drawn = 0; // pages drawn since the document was opened

    // Opens the document and a rasteriser for it; false when the engine cannot open it.
    bool open() {
        output.reset();
        auto* stream = new MemStream(bytes.constData(), 0, bytes.size(), Object(objNull));
        document = std::make_unique<PDFDoc>(stream); // takes the stream
        if (!document->isOk()) {
            return false;
        }
        SplashColor paper;
        paper[0] = paper[1] = paper[2] = paper[3] = 0xff;
        // The settings of Poppler's command-line renderer, so pages come out as it draws them:
        // smoothed text and shapes, no font hinting.
        output = std::make_unique<SplashOutputDev>(splashModeXBGR8, 4, false, paper);
        output->setFontAntialias(true);
        output->setVectorAntialias(true);
        output->setFreeTypeHinting(false, false);
        output->startDoc(document.get());
        drawn = 0;
        return true;
    }
};

std::unique_ptr<PageRenderer> PageRenderer::open(const QByteArray& bytes) {
    engine::prepare_drawing();
    auto engine = std::make_unique<Engine>();
    engine->bytes = bytes;
    if (!engine->open()) {
        return nullptr;
    }
    return std::unique_ptr<PageRenderer>(new PageRenderer(std::move(engine)));
}

PageRenderer::PageRenderer(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

PageRenderer::~PageRenderer() = default;

int PageRenderer::page_count() const {
    const auto& document = engine_->document;
    return document && document->isOk() ? document->getNumPages() : 0;
}

std::optional<QImage> PageRenderer::render(int page_index, int width,
                                           const ShouldStop& should_stop) {
    if (page_index < 0 || page_index >= page_count() || width <= 0) {
        return std::nullopt;
    }
    // The engine keeps what it read of every page it drew (the page's annotations above all:
    // an index page of a manual holds hundreds of links), so a long document would fill memory
    // as it scrolls by. Now and then the renderer starts over with its document: one page in
    // many draws with cold fonts.
    if (engine_->drawn >= pages_per_document) {
        const bool opened = engine_->open();
        return_free_memory();
        if (!opened) {
            return std::nullopt;
        }
    }
    PDFDoc& document = *engine_->document;
    const int number = page_index + 1;
    ::Page* page = document.getPage(number);
    if (page == nullptr) {
        return std::nullopt;
    }
    double page_width = page->getCropWidth();
    double page_height = page->getCropHeight();
    const int rotation = page->getRotate();
    if (rotation == 90 || rotation == 270) {
        std::swap(page_width, page_height);
    }
    if (!(page_width > 0 && page_height > 0)) {
        return std::nullopt;
    }
    const double dpi = width * 72.0 / page_width;
    const double height = std::round(page_height * dpi / 72.0);
    if (!(height >= 1 && height <= max_height_px)) {
        return std::nullopt;
    }
    Abort abort{&should_stop};
    document.displayPageSlice(engine_->output.get(), number, dpi, dpi, 0, false, true, false, 0, 0,
                              width, static_cast<int>(height), should_stop ? should_abort : nullptr,
                              should_stop ? &abort : nullptr);
    ++engine_->drawn;
    const SplashBitmap* bitmap = engine_->output->getBitmap();
    if (abort.stopped || bitmap == nullptr || bitmap->getWidth() != width ||
        bitmap->getHeight() != static_cast<int>(height) || bitmap->getDataPtr() == nullptr) {
        return std::nullopt;
    }
    return copy_out(*bitmap);
}

RendererPool::RendererPool(QByteArray bytes, size_t size)
    : bytes_(std::move(bytes)), size_(std::max<size_t>(size, 1)) {}

RendererPool::~RendererPool() = default;

RendererPool::Lease::Lease(RendererPool* pool, std::unique_ptr<PageRenderer> renderer)
    : pool_(pool), renderer_(std::move(renderer)), unwinding_(std::uncaught_exceptions()) {}

RendererPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), renderer_(std::move(other.renderer_)),
      unwinding_(other.unwinding_) {}

RendererPool::Lease::~Lease() {
    if (pool_ != nullptr) {
        pool_->give_back(std::move(renderer_), std::uncaught_exceptions() <= unwinding_);
    }
}

void RendererPool::adopt(std::unique_ptr<PageRenderer> first) {
    if (!first) {
        return;
    }
    const std::lock_guard lock(mutex_);
    if (open_ >= size_) {
        return;
    }
    ++open_;
    idle_.push_back(std::move(first));
    returned_.notify_one();
}

RendererPool::Lease RendererPool::acquire() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !idle_.empty() || open_ < size_; });
    if (!idle_.empty()) {
        auto renderer = std::move(idle_.back());
        idle_.pop_back();
        ++lent_;
        return Lease(this, std::move(renderer));
    }
    // Counted before opening, so two threads never open more than the pool holds.
    ++open_;
    ++lent_;
    lock.unlock();
    std::unique_ptr<PageRenderer> renderer;
    try {
        renderer = PageRenderer::open(bytes_);
    } catch (...) {
        give_back(nullptr, false);
        throw;
    }
    return Lease(this, std::move(renderer));
}

std::optional<QImage> RendererPool::render(int page_index, int width,
                                           const ShouldStop& should_stop) {
    Lease lease = acquire();
    if (lease.get() == nullptr) {
        return std::nullopt;
    }
    return lease.get()->render(page_index, width, should_stop);
}

void RendererPool::give_back(std::unique_ptr<PageRenderer> renderer, bool keep) {
    const std::lock_guard lock(mutex_);
    --lent_;
    if (renderer && keep) {
        idle_.push_back(std::move(renderer));
    } else {
        // A renderer that failed to open or was dropped frees its place for a new one.
        --open_;
    }
    returned_.notify_one();
}

} // namespace pdf::renderer
