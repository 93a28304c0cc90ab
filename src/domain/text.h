#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Immutable texts for the records that queries hand out by the thousand (the library rows).
// A std::string per field costs one allocation and one free each, and building and dropping the
// rows of a large library then takes longer than reading them from the database. These texts
// live side by side in shared, reference-counted storage that one query fills through a
// TextArena: a few large allocations per list instead of a dozen per row.
//
// A Text reads like the std::string_view it derives from (compare it, pass it where a view, a
// std::string or a std::filesystem::path is expected); unlike a view it keeps its characters
// alive, so records holding texts copy and outlive the query freely. Copies share the
// characters; nothing can change them. Every non-empty text is NUL-terminated (c_str).
namespace domain {

namespace detail {
struct TextStorage;
void retain(TextStorage* storage) noexcept;
void release(TextStorage* storage) noexcept;
} // namespace detail

class TextArena;

class Text : public std::string_view {
public:
    Text() noexcept = default;
    Text(const char* text) : Text(std::string_view(text)) {}
    Text(std::string_view text);
    Text(const std::string& text) : Text(std::string_view(text)) {}
    Text(const Text& other) noexcept : std::string_view(other), storage_(other.storage_) {
        detail::retain(storage_);
    }
    Text(Text&& other) noexcept
        : std::string_view(other), storage_(std::exchange(other.storage_, nullptr)) {
        other.view_ref() = {};
    }
    Text& operator=(const Text& other) noexcept {
        Text copy(other);
        swap(copy);
        return *this;
    }
    Text& operator=(Text&& other) noexcept {
        Text moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Text() { detail::release(storage_); }

    // The characters followed by a NUL.
    const char* c_str() const noexcept { return empty() ? "" : data(); }
    std::string str() const { return std::string(data(), size()); }
    operator std::string() const { return str(); }
    std::string_view view() const noexcept { return *this; }

    void swap(Text& other) noexcept {
        std::swap(view_ref(), other.view_ref());
        std::swap(storage_, other.storage_);
    }

    // A text never changes: the view's own mutators would leave c_str() without its NUL.
    void remove_prefix(size_type) = delete;
    void remove_suffix(size_type) = delete;

    // Joined texts are new std::strings, as they are for std::string operands.
    template <class R>
    requires std::convertible_to<const R&, std::string_view>
    friend std::string operator+(const Text& left, const R& right) {
        return concat(left, std::string_view(right));
    }
    template <class L>
    requires(std::convertible_to<const L&, std::string_view> &&
             !std::same_as<L, Text>) friend std::string
    operator+(const L& left, const Text& right) {
        return concat(std::string_view(left), right);
    }

private:
    friend class TextArena;
    // A text in an arena's storage, counted by the arena.
    Text(std::string_view text, detail::TextStorage* storage) noexcept
        : std::string_view(text), storage_(storage) {}

    std::string_view& view_ref() noexcept { return *this; }
    static std::string concat(std::string_view left, std::string_view right);

    detail::TextStorage* storage_ = nullptr;
};

// For test failure messages: the text, not its characters one by one.
void PrintTo(const Text& text, std::ostream* out);

// An immutable list of texts sharing one storage: authors, tags.
class TextList {
public:
    using value_type = Text;
    using size_type = size_t;
    using const_iterator = const Text*;
    using iterator = const Text*;
    using const_reference = const Text&;
    using reference = const Text&;

    TextList() noexcept = default;
    TextList(std::initializer_list<std::string_view> items);
    TextList(std::span<const std::string> items);
    TextList(const std::vector<std::string>& items)
        : TextList(std::span<const std::string>(items)) {}
    TextList(const TextList& other) noexcept
        : items_(other.items_), size_(other.size_), storage_(other.storage_) {
        detail::retain(storage_);
    }
    TextList(TextList&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)), size_(std::exchange(other.size_, 0)),
          storage_(std::exchange(other.storage_, nullptr)) {}
    TextList& operator=(const TextList& other) noexcept {
        TextList copy(other);
        swap(copy);
        return *this;
    }
    TextList& operator=(TextList&& other) noexcept {
        TextList moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~TextList() { detail::release(storage_); }

    const Text* begin() const noexcept { return items_; }
    const Text* end() const noexcept { return items_ + size_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const Text& operator[](size_t i) const noexcept { return items_[i]; }
    // Throws std::out_of_range past the end.
    const Text& at(size_t i) const;
    const Text& front() const noexcept { return items_[0]; }
    const Text& back() const noexcept { return items_[size_ - 1]; }

    std::vector<std::string> to_vector() const;
    operator std::vector<std::string>() const { return to_vector(); }

    void swap(TextList& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(size_, other.size_);
        std::swap(storage_, other.storage_);
    }

    friend bool operator==(const TextList& a, const TextList& b) noexcept {
        return equal(a, b.begin(), b.size());
    }
    friend bool operator==(const TextList& a, const std::vector<std::string>& b) noexcept {
        return equal(a, b.data(), b.size());
    }

private:
    friend class TextArena;
    TextList(const Text* items, size_t size, detail::TextStorage* storage) noexcept
        : items_(items), size_(static_cast<uint32_t>(size)), storage_(storage) {}

    template <class T>
    static bool equal(const TextList& a, const T* b, size_t size) noexcept {
        if (a.size() != size) {
            return false;
        }
        for (size_t i = 0; i < size; ++i) {
            if (a[i].view() != std::string_view(b[i])) {
                return false;
            }
        }
        return true;
    }

    const Text* items_ = nullptr;
    uint32_t size_ = 0;
    detail::TextStorage* storage_ = nullptr;
};

void PrintTo(const TextList& list, std::ostream* out);

// The metadata object of a resource, field key to value: an immutable map kept as entries
// sorted by key (byte order, as std::map orders std::strings), each key once.
class Metadata {
public:
    // `first` and `second` as in a std::map's entries.
    struct Entry {
        Text first;
        Text second;

        bool operator==(const Entry&) const = default;
    };
    using value_type = Entry;
    using size_type = size_t;
    using const_iterator = const Entry*;
    using iterator = const Entry*;

    Metadata() noexcept = default;
    // Like a std::map made from the same pairs: a key given twice keeps its first value.
    Metadata(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);
    Metadata(const std::map<std::string, std::string>& entries);
    Metadata(const Metadata& other) noexcept
        : entries_(other.entries_), size_(other.size_), storage_(other.storage_) {
        detail::retain(storage_);
    }
    Metadata(Metadata&& other) noexcept
        : entries_(std::exchange(other.entries_, nullptr)), size_(std::exchange(other.size_, 0)),
          storage_(std::exchange(other.storage_, nullptr)) {}
    Metadata& operator=(const Metadata& other) noexcept {
        Metadata copy(other);
        swap(copy);
        return *this;
    }
    Metadata& operator=(Metadata&& other) noexcept {
        Metadata moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Metadata() { detail::release(storage_); }

    const Entry* begin() const noexcept { return entries_; }
    const Entry* end() const noexcept { return entries_ + size_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The entry of `key`, or end().
    const Entry* find(std::string_view key) const noexcept;
    size_t count(std::string_view key) const noexcept { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const noexcept { return find(key) != end(); }
    // The value of `key`; throws std::out_of_range when there is none.
    const Text& at(std::string_view key) const;

    std::map<std::string, std::string> to_map() const;

    void swap(Metadata& other) noexcept {
        std::swap(entries_, other.entries_);
        std::swap(size_, other.size_);
        std::swap(storage_, other.storage_);
    }

    friend bool operator==(const Metadata& a, const Metadata& b) noexcept;

private:
    friend class TextArena;
    Metadata(const Entry* entries, size_t size, detail::TextStorage* storage) noexcept
        : entries_(entries), size_(static_cast<uint32_t>(size)), storage_(storage) {}

    const Entry* entries_ = nullptr;
    uint32_t size_ = 0;
    detail::TextStorage* storage_ = nullptr;
};

void PrintTo(const Metadata& metadata, std::ostream* out);

// Fills one storage with many texts, lists and maps. The arena is for one thread and one
// building pass; what it made stays valid after it is gone, as long as any of it is held.
class TextArena {
public:
    TextArena();
    ~TextArena();
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // Characters copied into the arena that are not a text of their own yet: the parts of a
    // list being gathered. Valid while the arena is open.
    class Piece {
    public:
        Piece() noexcept = default;
        std::string_view view() const noexcept { return view_; }

    private:
        friend class TextArena;
        explicit Piece(std::string_view view) noexcept : view_(view) {}
        std::string_view view_;
    };

    // A copy of `text` in the arena.
    Text text(std::string_view text);
    // Another text of the same characters: without an atomic count when the arena made them,
    // a plain copy otherwise.
    Text share(const Text& text);
    Piece piece(std::string_view text);
    // A list of pieces this arena made (not copied again).
    TextList list(std::span<const Piece> pieces);
    // A list of copies of `items`.
    TextList list(std::span<const std::string_view> items);
    // A list of texts already made by this arena (not copied again).
    TextList list(std::span<const Text> items);
    // A map of (key, value) pieces this arena made, in any order; a key given twice keeps its
    // last value.
    Metadata metadata(std::span<const std::pair<Piece, Piece>> entries);

    // Room for `size` characters (and a NUL) in the arena, for a text written in place;
    // `adopt` then keeps the first `used` of them. Nothing else may be made in between.
    char* room(size_t size);
    Piece adopt(size_t used);

private:
    void* allocate(size_t bytes, size_t align);
    // `text` as an item of a list or map of this arena: uncounted (the list or map holds the
    // storage for all of its items), its characters copied in unless they are the arena's.
    Text item(const Text& text);
    Text item(Piece piece);
    char* copy(std::string_view text);

    detail::TextStorage* storage_;
    // Handed out and not yet counted into the storage: counting as we go would cost an atomic
    // operation per text.
    uint64_t made_ = 0;
};

} // namespace domain
