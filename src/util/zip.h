#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct zip;

// ZIP archives, read and written through libzip. Entries and the files added to an archive
// pass through in chunks of bounded size, so an archive of any size costs the same memory;
// only what a caller asks for as a whole (add_text, a sink that keeps what it gets) is held.
namespace util::zip {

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
    std::string message;
};

class Reader {
public:
    static std::variant<Reader, OpenError> open(const std::filesystem::path& path);
    ~Reader();
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    Reader(const Reader&) = delete;

    uint64_t entry_count() const;
    // The entry at `index` (0 to entry_count() - 1), or the archive's error text.
    std::variant<Entry, std::string> entry(uint64_t index) const;

    // Receives an entry's bytes in order; an error text stops the reading.
    using Sink = std::function<std::optional<std::string>(std::string_view chunk)>;
    // Hands the entry's bytes to `sink` in chunks of at most 1 MiB. Stops with an error text
    // when the entry cannot be opened or read, when it yields more bytes than its declared
    // size (nothing past that size reaches the sink), or with the text `sink` returned.
    std::optional<std::string> read(uint64_t index, const Sink& sink) const;

private:
    explicit Reader(::zip* archive) : archive_(archive) {}
    ::zip* archive_;
};

// Writing -----------------------------------------------------------------------------------

// Why a file could not be added.
struct AddError {
    bool source_unreadable = false; // the file to add, not the archive, is at fault
    std::string message;
};

// Why the archive could not be written out.
struct CloseError {
    std::string message;
    // The added file whose reading failed, when that is what stopped the writing.
    std::optional<std::filesystem::path> source;
};

struct SourceFailure;

// An archive being built. Nothing is written until close(), which writes it under a
// temporary name beside the target and renames it over the target only once it is complete:
// a failure at any point leaves a file already at the target as it was.
class Writer {
public:
    static std::variant<Writer, std::string> create(const std::filesystem::path& path);
    ~Writer(); // discards the archive unless close() wrote it
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&&) = delete;
    Writer(const Writer&) = delete;

    // A directory entry `name` + "/" with the Unix permissions `mode` (0755).
    std::optional<std::string> add_directory(std::string_view name, uint32_t mode);
    // An entry holding the bytes of `source`, stored as they are (no compression: what is
    // stored is mostly compressed already, and copying runs at the disk's speed). `source`
    // must be a regular file that can be opened now; it is read in chunks by close().
    std::optional<AddError> add_file(std::string_view name, const std::filesystem::path& source,
                                     uint32_t mode);
    // A compressed entry holding `text`.
    std::optional<std::string> add_text(std::string_view name, std::string text, uint32_t mode);

    // Writes the archive and replaces the target with it.
    std::optional<CloseError> close();

private:
    Writer(::zip* archive, std::shared_ptr<SourceFailure> failure);
    ::zip* archive_;
    std::shared_ptr<SourceFailure> failure_;
    std::vector<std::unique_ptr<std::string>> texts_; // kept until close() has written them
};

} // namespace util::zip
