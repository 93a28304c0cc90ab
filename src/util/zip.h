#pragma once

#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct zip;

// ZIP archives: read through libzip, written by our own streaming writer. Entries and the
// files added to an archive pass through in chunks of bounded size, so an archive of any size
// costs the same memory; only what a caller asks for as a whole (add_text, a sink that keeps
// what it gets) is held.
namespace util::zip {

// A failure, in our words for the user (`message`: "it is not a ZIP file", "the disk is
// full") and in the library's or the system's own for errors.log (`detail`, may be empty).
struct Error {
    std::string message;
    std::string detail;
};

// Reading -----------------------------------------------------------------------------------

// One entry of the archive's directory.
struct Entry {
    std::string name;          // as stored, read as UTF-8 with invalid bytes replaced
    uint64_t size = 0;         // the uncompressed size the archive declares
    bool is_directory = false; // the name ends with "/"
    bool is_symlink = false;   // written on a Unix system with the mode of a symbolic link
};

// Why an archive could not be opened.
struct OpenError {
    // True when the file was opened but holds no archive that can be read (not a ZIP file, a
    // damaged directory); false when the file itself could not be opened.
    bool unreadable = false;
    Error error;
};

class Reader {
public:
    // Opens a regular file only (util::fs::open_regular): a named pipe or a device is
    // refused before it is read.
    static util::Result<Reader, OpenError> open(const std::filesystem::path& path);
    ~Reader();
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    Reader(const Reader&) = delete;

    uint64_t entry_count() const;
    // The entry at `index` (0 to entry_count() - 1), or why it cannot be read.
    util::Result<Entry, Error> entry(uint64_t index) const;

    // Receives an entry's bytes in order; an error stops the reading.
    using Sink = std::function<util::Result<void, Error>(std::string_view chunk)>;
    // Hands the entry's bytes to `sink` in chunks of at most 1 MiB. Stops with an error when
    // the entry cannot be opened or read, when it yields more bytes than its declared size
    // (nothing past that size reaches the sink), or with the error `sink` returned.
    util::Result<void, Error> read(uint64_t index, const Sink& sink) const;

private:
    explicit Reader(::zip* archive) : archive_(archive) {}
    ::zip* archive_;
};

// Writing -----------------------------------------------------------------------------------

// Why a file could not be added.
struct AddError {
    bool source_unreadable = false; // the file to add, not the archive, is at fault
    Error error;
};

// Why the archive could not be written out.
struct CloseError {
    Error error;
    // The added file whose reading failed, when that is what stopped the writing.
    std::optional<std::filesystem::path> source;
};

// An archive being built. Nothing is written until close(), which writes it under a
// temporary name beside the target and renames it over the target only once it is complete:
// a failure at any point leaves a file already at the target as it was. Stored files stream
// from disk to the archive through one large buffer, with the sizes and checksums written
// into their headers afterwards; archives past 4 GiB or 65,535 entries use the ZIP64 records.
class Writer {
public:
    static util::Result<Writer, Error> create(const std::filesystem::path& path);
    ~Writer();
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&&) = delete;
    Writer(const Writer&) = delete;

    // A directory entry `name` + "/" with the Unix permissions `mode` (0755).
    util::Result<void, Error> add_directory(std::string_view name, uint32_t mode);
    // An entry holding the bytes of `source`, stored as they are (no compression: what is
    // stored is mostly compressed already, and copying runs at the disk's speed). `source`
    // must be a regular file that can be opened now; it is read by close().
    util::Result<void, AddError> add_file(std::string_view name,
                                          const std::filesystem::path& source, uint32_t mode);
    // A compressed entry holding `text`.
    util::Result<void, Error> add_text(std::string_view name, std::string text, uint32_t mode);

    // Writes the archive and replaces the target with it.
    util::Result<void, CloseError> close();

    struct Item;

private:
    explicit Writer(std::filesystem::path target);
    util::Result<void, Error> add(Item item);

    std::filesystem::path target_;
    std::vector<Item> items_;
    std::set<std::string> names_; // the names taken so far
};

} // namespace util::zip
