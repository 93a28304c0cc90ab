/*
 * Keeps rendered page images within a byte budget in least-recently-used order. A hash map gives
 * each page its image plus an iterator into the recency list, so lookups move pages to the front
 * and trimming drops from the back without searching. bytes_ is the sum of the held images' sizes
 * and changes with every insert and erase.
 */
#include "ui/screens/article_workspace/page_cache.h"

#include <utility>

namespace screens::article_workspace::page_cache {

namespace {

size_t size_of(const QImage& image) {
    return static_cast<size_t>(image.sizeInBytes());
}

} // namespace

PageCache::PageCache(size_t budget_bytes) : budget_(budget_bytes) {}

const QImage* PageCache::find(uint32_t page) {
    const auto found = entries_.find(page);
    if (found == entries_.end()) {
        return nullptr;
    }
    // splice relinks the node, so the iterator stored in the entry stays valid.
    recency_.splice(recency_.begin(), recency_, found->second.recency);
    return &found->second.image;
}

void PageCache::put(uint32_t page, QImage image, const std::function<bool(uint32_t)>& keep) {
    if (auto found = entries_.find(page); found != entries_.end()) {
        bytes_ -= size_of(found->second.image);
        recency_.erase(found->second.recency);
        entries_.erase(found);
    }
    bytes_ += size_of(image);
    recency_.push_front(page);
    entries_.emplace(page, Entry{std::move(image), recency_.begin()});
    trim(keep);
}

void PageCache::trim(const std::function<bool(uint32_t)>& keep) {
    auto it = recency_.end();
    // Pages that `keep` answers true for are stepped over, so the loop can end still over budget.
    while (bytes_ > budget_ && it != recency_.begin()) {
        --it;
        const uint32_t page = *it;
        if (keep && keep(page)) {
            continue;
        }
        const auto found = entries_.find(page);
        bytes_ -= size_of(found->second.image);
        entries_.erase(found);
        it = recency_.erase(it);
    }
}

void PageCache::clear() {
    entries_.clear();
    recency_.clear();
    bytes_ = 0;
}

} // namespace screens::article_workspace::page_cache
