#include "domain/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace domain {

namespace detail {

// One block of an arena's characters and items.
struct Chunk {
    Chunk* next;
    size_t size; // with this header
};

// Shared by every text, list and map it holds, and freed with the last of them. A text made
// on its own keeps its characters right after this header; an arena's are in its chunks.
struct TextStorage {
    std::atomic<uint64_t> refs;
    Chunk* chunks;
};

void retain(TextStorage* storage) noexcept {
    if (storage != nullptr) {
        storage->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

// Blocks of the sizes arenas grow through (64 KiB to 1 MiB), kept when their storage goes for
// the next arena to fill. The rows of a large library fill tens of them on every reload;
// handed back to the system and asked for again, each costs a page fault per page, more than
// the copying of the rows into it. At most `capacity` bytes are kept. Under AddressSanitizer
// nothing is kept, so that a text read after its storage went is still reported.
class SpareChunks {
public:
    static constexpr size_t smallest_shift = 16;
    static constexpr size_t largest_shift = 20;
    static constexpr size_t capacity = size_t{64} << 20;

    bool keep(Chunk* chunk) noexcept {
        const auto kind = kind_of(chunk->size);
        if (!kind || under_address_sanitizer) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        if (kept_ + chunk->size > capacity) {
            return false;
        }
        chunk->next = heads_[*kind];
        heads_[*kind] = chunk;
        kept_ += chunk->size;
        return true;
    }

    // A kept block of `size` bytes, or none.
    Chunk* take(size_t size) noexcept {
        const auto kind = kind_of(size);
        if (!kind) {
            return nullptr;
        }
        const std::lock_guard lock(mutex_);
        Chunk* chunk = heads_[*kind];
        if (chunk != nullptr) {
            heads_[*kind] = chunk->next;
            kept_ -= chunk->size;
        }
        return chunk;
    }

private:
    static std::optional<size_t> kind_of(size_t size) noexcept {
        for (size_t shift = smallest_shift; shift <= largest_shift; ++shift) {
            if (size == size_t{1} << shift) {
                return shift - smallest_shift;
            }
        }
        return std::nullopt;
    }

    std::mutex mutex_;
    std::array<Chunk*, largest_shift - smallest_shift + 1> heads_{};
    size_t kept_ = 0;
};

// Never destroyed: texts held by other objects that outlive this file's statics still give
// their blocks back here.
SpareChunks& spare_chunks() noexcept {
    static auto* const spares = new SpareChunks;
    return *spares;
}

void destroy(TextStorage* storage) noexcept {
    for (Chunk* chunk = storage->chunks; chunk != nullptr;) {
        Chunk* next = chunk->next;
        if (!spare_chunks().keep(chunk)) {
            std::free(chunk);
        }
        chunk = next;
    }
    storage->~TextStorage();
    std::free(storage);
}

void* allocate_or_throw(size_t bytes) {
    void* memory = std::malloc(bytes);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

void release(TextStorage* storage) noexcept {
    if (storage != nullptr && storage->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        destroy(storage);
    }
}

} // namespace detail

namespace {

// What an open arena holds on its storage in place of the texts it has not counted yet: far
// above any count of texts, so that texts dropped while it builds never bring it to zero.
constexpr uint64_t arena_hold = uint64_t{1} << 62;

constexpr size_t first_chunk_size = 4096;
constexpr size_t largest_chunk_size = size_t{1} << detail::SpareChunks::largest_shift;

} // namespace

Text::Text(std::string_view text) {
    if (text.empty()) {
        return;
    }
    auto* storage = static_cast<detail::TextStorage*>(
        detail::allocate_or_throw(sizeof(detail::TextStorage) + text.size() + 1));
    new (storage) detail::TextStorage{{1}, nullptr};
    char* chars = reinterpret_cast<char*>(storage + 1);
    std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    view_ref() = std::string_view(chars, text.size());
    storage_ = storage;
}

std::string Text::concat(std::string_view left, std::string_view right) {
    std::string joined;
    joined.reserve(left.size() + right.size());
    joined.append(left);
    joined.append(right);
    return joined;
}

void PrintTo(const Text& text, std::ostream* out) {
    *out << '"' << text.view() << '"';
}

TextList::TextList(std::initializer_list<std::string_view> items) {
    if (items.size() == 0) {
        return;
    }
    TextArena arena;
    *this = arena.list(std::span<const std::string_view>(items.begin(), items.size()));
}

TextList::TextList(std::span<const std::string> items) {
    if (items.empty()) {
        return;
    }
    std::vector<std::string_view> views(items.begin(), items.end());
    TextArena arena;
    *this = arena.list(std::span<const std::string_view>(views));
}

const Text& TextList::at(size_t i) const {
    if (i >= size_) {
        throw std::out_of_range("TextList::at");
    }
    return items_[i];
}

std::vector<std::string> TextList::to_vector() const {
    std::vector<std::string> out;
    out.reserve(size_);
    for (const Text& item : *this) {
        out.emplace_back(item.view());
    }
    return out;
}

void PrintTo(const TextList& list, std::ostream* out) {
    *out << '{';
    for (size_t i = 0; i < list.size(); ++i) {
        *out << (i > 0 ? ", " : "");
        PrintTo(list[i], out);
    }
    *out << '}';
}

namespace {

Metadata make_metadata(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
    if (pairs.empty()) {
        return {};
    }
    TextArena arena;
    std::vector<std::pair<TextArena::Piece, TextArena::Piece>> entries;
    entries.reserve(pairs.size());
    // The arena keeps a key's last value; a std::map made from the same pairs keeps its first.
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        entries.emplace_back(arena.piece(it->first), arena.piece(it->second));
    }
    return arena.metadata(entries);
}

} // namespace

Metadata::Metadata(std::initializer_list<std::pair<std::string_view, std::string_view>> entries)
    : Metadata(make_metadata(std::span(entries.begin(), entries.size()))) {}

Metadata::Metadata(const std::map<std::string, std::string>& entries) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs(entries.begin(),
                                                                     entries.end());
    *this = make_metadata(pairs);
}

const Metadata::Entry* Metadata::find(std::string_view key) const noexcept {
    const Entry* it = std::lower_bound(
        begin(), end(), key, [](const Entry& e, std::string_view k) { return e.first.view() < k; });
    return it != end() && it->first.view() == key ? it : end();
}

const Text& Metadata::at(std::string_view key) const {
    const Entry* it = find(key);
    if (it == end()) {
        throw std::out_of_range("Metadata::at");
    }
    return it->second;
}

std::map<std::string, std::string> Metadata::to_map() const {
    std::map<std::string, std::string> out;
    for (const Entry& entry : *this) {
        out.emplace(entry.first.view(), entry.second.view());
    }
    return out;
}

bool operator==(const Metadata& a, const Metadata& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first.view() == y.first.view() && x.second.view() == y.second.view();
    });
}

void PrintTo(const Metadata& metadata, std::ostream* out) {
    *out << '{';
    bool first = true;
    for (const auto& [key, value] : metadata) {
        *out << (first ? "" : ", ");
        first = false;
        PrintTo(key, out);
        *out << ": ";
        PrintTo(value, out);
    }
    *out << '}';
}

// The arena -----------------------------------------------------------------------------------

namespace {

// Where the next item goes; kept right after the arena's storage header, so that the arena
// itself is two words.
struct Cursor {
    char* at = nullptr;
    char* limit = nullptr;
    size_t next_size = first_chunk_size;
};

Cursor& cursor_of(detail::TextStorage* storage) {
    return *reinterpret_cast<Cursor*>(storage + 1);
}

} // namespace

TextArena::TextArena() {
    storage_ = static_cast<detail::TextStorage*>(
        detail::allocate_or_throw(sizeof(detail::TextStorage) + sizeof(Cursor)));
    new (storage_) detail::TextStorage{{arena_hold}, nullptr};
    new (&cursor_of(storage_)) Cursor{};
}

TextArena::~TextArena() {
    // Counts the texts handed out in one step; the storage goes at once when none is held.
    const uint64_t settle = made_ - arena_hold;
    if (storage_->refs.fetch_add(settle, std::memory_order_acq_rel) + settle == 0) {
        detail::destroy(storage_);
    }
}

void* TextArena::allocate(size_t bytes, size_t align) {
    Cursor& cursor = cursor_of(storage_);
    const auto aligned = [&] {
        const auto address = reinterpret_cast<uintptr_t>(cursor.at);
        return reinterpret_cast<char*>((address + align - 1) & ~(uintptr_t{align} - 1));
    };
    char* start = cursor.at == nullptr ? nullptr : aligned();
    if (start == nullptr || start > cursor.limit ||
        static_cast<size_t>(cursor.limit - start) < bytes) {
        const size_t size = std::max(cursor.next_size, sizeof(detail::Chunk) + align + bytes);
        cursor.next_size = std::min(cursor.next_size * 2, largest_chunk_size);
        detail::Chunk* chunk = detail::spare_chunks().take(size);
        if (chunk == nullptr) {
            chunk = static_cast<detail::Chunk*>(detail::allocate_or_throw(size));
            chunk->size = size;
        }
        chunk->next = storage_->chunks;
        storage_->chunks = chunk;
        cursor.at = reinterpret_cast<char*>(chunk + 1);
        cursor.limit = reinterpret_cast<char*>(chunk) + size;
        start = aligned();
    }
    cursor.at = start + bytes;
    return start;
}

char* TextArena::copy(std::string_view text) {
    char* chars = static_cast<char*>(allocate(text.size() + 1, 1));
    std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    return chars;
}

char* TextArena::room(size_t size) {
    char* start = static_cast<char*>(allocate(size + 1, 1));
    // Handed back: adopt keeps only what was used.
    cursor_of(storage_).at = start;
    return start;
}

TextArena::Piece TextArena::adopt(size_t used) {
    Cursor& cursor = cursor_of(storage_);
    char* chars = cursor.at;
    chars[used] = '\0';
    cursor.at = chars + used + 1;
    return used == 0 ? Piece() : Piece(std::string_view(chars, used));
}

Text TextArena::text(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    ++made_;
    return Text(std::string_view(copy(text), text.size()), storage_);
}

Text TextArena::share(const Text& text) {
    if (text.storage_ != storage_ || text.empty()) {
        return text;
    }
    ++made_;
    return Text(text.view(), storage_);
}

TextArena::Piece TextArena::piece(std::string_view text) {
    return text.empty() ? Piece() : Piece(std::string_view(copy(text), text.size()));
}

TextList TextArena::list(std::span<const Piece> pieces) {
    if (pieces.empty()) {
        return {};
    }
    auto* array = static_cast<Text*>(allocate(sizeof(Text) * pieces.size(), alignof(Text)));
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view view = pieces[i].view();
        new (array + i) Text(view, view.empty() ? nullptr : storage_);
    }
    ++made_;
    return TextList(array, pieces.size(), storage_);
}

Text TextArena::item(const Text& text) {
    if (text.empty()) {
        return {};
    }
    const char* chars = text.storage_ == storage_ ? text.data() : copy(text);
    return Text(std::string_view(chars, text.size()), storage_);
}

TextList TextArena::list(std::span<const std::string_view> items) {
    if (items.empty()) {
        return {};
    }
    auto* array = static_cast<Text*>(allocate(sizeof(Text) * items.size(), alignof(Text)));
    for (size_t i = 0; i < items.size(); ++i) {
        // Uncounted: the list holds the storage for all of its items.
        new (array + i) Text(
            items[i].empty() ? Text()
                             : Text(std::string_view(copy(items[i]), items[i].size()), storage_));
    }
    ++made_;
    return TextList(array, items.size(), storage_);
}

TextList TextArena::list(std::span<const Text> items) {
    if (items.empty()) {
        return {};
    }
    auto* array = static_cast<Text*>(allocate(sizeof(Text) * items.size(), alignof(Text)));
    for (size_t i = 0; i < items.size(); ++i) {
        new (array + i) Text(item(items[i]));
    }
    ++made_;
    return TextList(array, items.size(), storage_);
}

Text TextArena::item(Piece piece) {
    return piece.view().empty() ? Text() : Text(piece.view(), storage_);
}

Metadata TextArena::metadata(std::span<const std::pair<Piece, Piece>> entries) {
    if (entries.empty()) {
        return {};
    }
    auto* array = static_cast<Metadata::Entry*>(
        allocate(sizeof(Metadata::Entry) * entries.size(), alignof(Metadata::Entry)));
    size_t size = 0;
    for (const auto& [key, value] : entries) {
        // Kept sorted as it grows: a resource has a handful of fields.
        Metadata::Entry* end = array + size;
        Metadata::Entry* at = end;
        while (at != array && (at - 1)->first.view() > key.view()) {
            --at;
        }
        if (at != array && (at - 1)->first.view() == key.view()) {
            // The items are uncounted: the one replaced needs no release.
            new (&(at - 1)->second) Text(item(value));
            continue;
        }
        std::memmove(static_cast<void*>(at + 1), static_cast<const void*>(at),
                     sizeof(Metadata::Entry) * static_cast<size_t>(end - at));
        new (at) Metadata::Entry{item(key), item(value)};
        ++size;
    }
    ++made_;
    return Metadata(array, size, storage_);
}

} // namespace domain
