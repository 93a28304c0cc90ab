#pragma once

#include "util/observers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// The store's change notices: every committed write raises the change counter of each area it
// touched and tells the observers which areas changed, so views re-read what they show instead
// of polling. The areas follow what the screens show, not the tables one by one.
namespace state::notices {

enum class Area : uint8_t {
    Folders,        // folders, their links and live references
    Library,        // resources, their authors, files and folder memberships (the library rows)
    Tags,           // the tag vocabulary and what carries each tag
    Annotations,    // annotations
    Paraphrases,    // paraphrases and the annotations they draw on
    Evidence,       // the evidence tables
    Styles,         // the stored citation styles
    Settings,       // the app settings
    User,           // the local profile
    Zotero,         // the folders' Zotero links and the sync's own records
    ZoteroOutbox,   // the local changes waiting to be pushed to Zotero
    Disseminations, // disseminations and their writings
    SyncEpoch,      // raised with the sync epoch (a finished sync, a committed import)
};
inline constexpr std::array all_areas = {
    Area::Folders,      Area::Library,        Area::Tags,      Area::Annotations, Area::Paraphrases,
    Area::Evidence,     Area::Styles,         Area::Settings,  Area::User,        Area::Zotero,
    Area::ZoteroOutbox, Area::Disseminations, Area::SyncEpoch,
};

// A set of areas.
class Areas {
public:
    constexpr Areas() = default;
    // One area is a set of one.
    constexpr Areas(Area area) : bits_(bit(area)) {}
    static constexpr Areas from_bits(uint32_t bits) {
        Areas areas;
        areas.bits_ = bits;
        return areas;
    }

    constexpr bool contains(Area area) const { return (bits_ & bit(area)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr uint32_t bits() const { return bits_; }
    constexpr Areas& operator|=(Areas other) {
        bits_ |= other.bits_;
        return *this;
    }
    constexpr friend Areas operator|(Areas a, Areas b) { return a |= b; }
    constexpr bool operator==(const Areas&) const = default;

private:
    static constexpr uint32_t bit(Area area) { return uint32_t{1} << static_cast<uint32_t>(area); }
    uint32_t bits_ = 0;
};

// The area whose rows a table holds; none for the store's own bookkeeping (the applied
// migrations) and for tables it does not know.
std::optional<Area> area_of_table(std::string_view table);

// How many announcements the area has had since the process started.
uint64_t change_count(Area area);

// Calls `on_change` with the areas of every announcement, on the thread that announces (a
// worker's write is announced on the worker), until the subscription goes. An observer that
// throws is logged under "store.notice"; the others are told all the same. Observers hand the
// notice on or read; they never take the writer (db::lock), since the thread announcing may
// hold it (an import raises the sync epoch before it lets go).
[[nodiscard]] util::Subscription observe(std::function<void(Areas)> on_change);

// Raises the counters of `areas` and tells the observers. Writes announce themselves once
// committed; this is for changes the database does not hold (the sync epoch).
void announce(Areas areas);

// Has the library's writes announced from now on: state::store::open calls it.
void announce_writes();

} // namespace state::notices
