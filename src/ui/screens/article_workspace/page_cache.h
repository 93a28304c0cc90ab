#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>

// The reader's rendered pages, kept within a budget of bytes: a long document scrolled from end
// to end holds the pages near the view, not every page it showed.
namespace screens::article_workspace::page_cache {

// About twelve pages of 1240 x 1604 pixels: the view's pages and those around them, with room
// for scrolling back.
inline constexpr size_t default_budget_bytes = size_t{96} << 20;

class PageCache {
public:
    explicit PageCache(size_t budget_bytes = default_budget_bytes);

    // The page's image, none when it is not held. Reading marks the page as recently used.
    const QImage* find(uint32_t page);
    bool contains(uint32_t page) const { return entries_.contains(page); }

    // Stores the page's image (replacing an older one), then lets go of the least recently
    // used pages until the images fit the budget, keeping every page `keep` answers true for
    // (the pages in view), even beyond the budget.
    void put(uint32_t page, QImage image, const std::function<bool(uint32_t)>& keep = {});

    // Lets go of pages beyond the budget, keeping those `keep` answers true for.
    void trim(const std::function<bool(uint32_t)>& keep = {});
    void clear();

    size_t bytes() const { return bytes_; }
    size_t size() const { return entries_.size(); }
    size_t budget() const { return budget_; }

private:
    struct Entry {
        QImage image;
        std::list<uint32_t>::iterator recency;
    };

    size_t budget_;
    size_t bytes_ = 0;
    std::list<uint32_t> recency_; // most recently used first
    std::unordered_map<uint32_t, Entry> entries_;
};

} // namespace screens::article_workspace::page_cache
