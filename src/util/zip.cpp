/*
 * Reads ZIP archives through libzip and writes them with a streaming writer of its own. Reader
 * holds a libzip archive opened on a descriptor from util::fs::open_regular, and it turns every
 * libzip failure into an Error through zip_message. Writer only gathers Items in its add calls,
 * refusing over-long and duplicate names. close() then sends each item's local header and data
 * through Output into a temporary file, patching checksums and sizes into headers already written.
 * It follows with the central directory and end records and renames the file over the target. The
 * offsets recorded from Output.offset() are what the central directory points back to.
 */
#include "util/zip.h"

#include "util/fs.h"
#include "util/text.h"

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

namespace util::zip {
namespace {

// One MiB: the size of the buffer for reading entries, for reading source files and for deflate
// output, and the size at which Output stops gathering and writes straight through.
constexpr size_t chunk = size_t{1} << 20;

// Our words for what libzip reports; its own go to `detail`.
std::string zip_message(int code, int system_type, int system_code) {
    // A failure with a nonzero errno is worded by util::fs::describe, like other file errors; only
    // otherwise does libzip's code choose the text.
    if (system_type == ZIP_ET_SYS && system_code != 0) {
        return util::fs::describe({system_code, std::generic_category()});
    }
    switch (code) {
    case ZIP_ER_NOZIP:
        return "it is not a ZIP file";
    case ZIP_ER_INCONS:
    case ZIP_ER_SEEK:
    case ZIP_ER_EOF:
        return "the ZIP file is damaged or incomplete";
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return "a file inside the ZIP file is damaged";
    case ZIP_ER_COMPNOTSUPP:
        return "the ZIP file uses a kind of compression this program cannot read";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return "the ZIP file is encrypted";
    case ZIP_ER_MULTIDISK:
        return "the ZIP file is split into several parts";
    case ZIP_ER_NOENT:
        return "it does not exist (it may have been moved or deleted)";
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
        return "it could not be read";
    case ZIP_ER_MEMORY:
        return "there is not enough memory";
    default:
        return "the ZIP file could not be read";
    }
}

// The user text comes from zip_message, and libzip's own description becomes `detail`.
Error from_zip_error(zip_error_t* error) {
    return {zip_message(zip_error_code_zip(error), zip_error_system_type(error),
                        zip_error_code_system(error)),
            zip_error_strerror(error)};
}

// Wraps a bare libzip code, as zip_fdopen reports one, in a zip_error_t so it takes the same path
// as other errors; zip_error_fini releases it again.
Error from_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error result = from_zip_error(&error);
    zip_error_fini(&error);
    return result;
}

// For failures of the system calls made here rather than of libzip.
Error from_system(const std::error_code& ec) {
    return {util::fs::describe(ec), ec.message()};
}

} // namespace

// Reading -----------------------------------------------------------------------------------

util::Result<Reader, OpenError> Reader::open(const std::filesystem::path& path) {
    // A named pipe or device is refused here, before libzip reads anything.
    auto opened = util::fs::open_regular(path);
    if (!opened) {
        return util::fail(OpenError{false, from_system(opened.error())});
    }
    auto& file = *opened;
    int code = 0;
    ::zip* archive = zip_fdopen(file.get(), 0, &code);
    // `unreadable` is false only for the open, read and not-found codes, which blame the file
    // itself; any other code means the file was read but holds no usable archive.
    if (archive == nullptr) {
        return util::fail(OpenError{
            code != ZIP_ER_OPEN && code != ZIP_ER_NOENT && code != ZIP_ER_READ, from_code(code)});
    }
    // Until this point `file` still owns the descriptor, so the failure return above closes it
    // through File.
    file.release(); // the archive closes it
    return Reader(archive);
}

// A moved-from Reader holds null and has nothing to close; nothing is ever changed, so discarding
// writes nothing back.
Reader::~Reader() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
}

// Move assignment is deleted, so this constructor is the only way ownership of the archive changes
// hands.
Reader::Reader(Reader&& other) noexcept : archive_(other.archive_) {
    other.archive_ = nullptr;
}

uint64_t Reader::entry_count() const {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    // A negative count (an error) is taken as no entries, so a loop up to entry_count() runs zero
    // times.
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

util::Result<Entry, Error> Reader::entry(uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0) {
        return util::fail(from_zip_error(zip_get_error(archive_)));
    }
    Entry entry;
    // Fields that libzip does not mark valid keep their defaults: an empty name, a size of 0.
    if ((stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr) {
        entry.name = util::text::sanitize_utf8(stat.name);
    }
    if ((stat.valid & ZIP_STAT_SIZE) != 0) {
        entry.size = stat.size;
    }
    // An entry with an empty name is never a directory.
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // On Unix the upper 16 bits of the external attributes hold the file mode, e.g. 0120777 << 16
    // for a symbolic link; other systems leave is_symlink false.
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        entry.is_symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    }
    return entry;
}

util::Result<void, Error> Reader::read(uint64_t index, const Sink& sink) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0) {
        return util::fail(from_zip_error(zip_get_error(archive_)));
    }
    // An entry with no declared size counts as 0, so any byte it yields fails the check below.
    const uint64_t declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) {
        return util::fail(from_zip_error(zip_get_error(archive_)));
    }
    // Closes the entry on every return, including a failure from the sink.
    struct Closer {
        zip_file_t* file;
        ~Closer() { zip_fclose(file); }
    } closer{file};

    std::vector<char> buffer(chunk);
    uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            return util::fail(from_zip_error(zip_file_get_error(file)));
        }
        // The end of the entry's data ends the read successfully.
        if (got == 0) {
            return {};
        }
        // The declared size is what a caller planned for (and what the archive's own checks
        // cover): an entry that inflates past it is damaged or hostile.
        if (static_cast<uint64_t>(got) > declared - total) {
            // The test compares against the room left, declared - total, which cannot underflow
            // because total only grows by chunks that fit: declared 10, total 8 and a chunk of 3
            // gives 3 > 2, so the chunk is refused before the sink sees any of it.
            return util::fail(Error{"a file inside the ZIP file holds more than it declares",
                                    "the entry holds more than its declared " +
                                        std::to_string(declared) + " bytes"});
        }
        total += static_cast<uint64_t>(got);
        // Only the `got` bytes go to the sink, and its own error is returned unchanged.
        if (auto taken = sink(std::string_view(buffer.data(), static_cast<size_t>(got))); !taken) {
            return taken;
        }
    }
}

// Writing -----------------------------------------------------------------------------------

struct Writer::Item {
    // Decides what close() writes: Directory a header only, File the bytes of `source` stored,
    // Text the deflated `text`.
    enum class Kind { Directory, File, Text } kind;
    std::string name;
    // Unix permission bits; central_header joins them with the file type in the external
    // attributes.
    uint32_t mode = 0;
    std::filesystem::path source;
    std::string text;
    // Filled while the archive is written.
    uint64_t offset = 0;
    uint32_t crc = 0;
    // Bytes held in the archive: equal to `size` for stored files, the deflated length for text.
    uint64_t stored_size = 0;
    uint64_t size = 0;
    // Stays method_store except for text, which write_text switches to deflate.
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
};

namespace {

constexpr uint32_t max32 = std::numeric_limits<uint32_t>::max();
constexpr uint16_t max16 = std::numeric_limits<uint16_t>::max();
// General purpose flag bit 11: the entry names are UTF-8.
constexpr uint16_t utf8_names = 0x0800;
// Upper byte 3 says Unix, so readers take the external attributes as a Unix mode; the lower byte
// 45 is the format level that ZIP64 needs.
constexpr uint16_t made_by_unix = (3 << 8) | 45;
constexpr uint16_t method_store = 0;
constexpr uint16_t method_deflate = 8;

// ZIP fields are little-endian: put16 of 0x0800 appends 0x00 and then 0x08.
void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

void put64(std::string& out, uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// Values at or above 0xffffffff become 0xffffffff, the marker that the real value sits in the
// ZIP64 field; central_header adds that field under the same >= test, so marker and field always
// agree.
uint32_t low32(uint64_t value) {
    return value >= max32 ? max32 : static_cast<uint32_t>(value);
}

// The MS-DOS date and time of an entry, in local time as ZIP readers expect.
void set_dos_time(Writer::Item& item, time_t when) {
    std::tm local{};
    // A failed conversion or a year before 1980, which the format cannot encode, falls back to the
    // earliest date it can.
    if (::localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
        item.date = (1 << 5) | 1; // 1980-01-01
        item.time = 0;
        return;
    }
    // Years since 1980 in bits 9-15, month in 5-8, day in 0-4. Time is hour, minute and
    // half-seconds: 13:45:30 gives (13 << 11) | (45 << 5) | 15 = 28079.
    item.date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                      local.tm_mday);
    item.time =
        static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// The archive file being written: small pieces gather in one buffer, large data goes through
// as it comes.
class Output {
public:
    // Owns the descriptor; the buffer never holds more than one chunk.
    explicit Output(util::fs::File file) : file_(std::move(file)) { buffer_.reserve(chunk); }

    // Counts buffered bytes too, so it is the file position where the next append lands.
    uint64_t offset() const { return written_ + buffer_.size(); }
    int fd() const { return file_.get(); }

    // Flushes first when the bytes would overfill the buffer, which keeps them in order. A piece
    // of a whole chunk or more then goes straight to the file: 900 KiB buffered plus 200 KiB
    // flushes the 900 and buffers the 200.
    std::error_code append(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > chunk) {
            if (auto ec = flush()) {
                return ec;
            }
        }
        if (bytes.size() >= chunk) {
            return write_through(bytes);
        }
        buffer_.append(bytes);
        return {};
    }

    std::error_code flush() {
        // The buffer is emptied even after an error; every caller gives the file up on error.
        const std::error_code ec = write_through(buffer_);
        buffer_.clear();
        return ec;
    }

    // Overwrites bytes already written (a header's checksum and sizes).
    std::error_code patch(uint64_t at, std::string_view bytes) {
        // Flushing first puts the bytes being patched into the file. pwrite leaves the file offset
        // alone, so later appends still land at the end.
        if (auto ec = flush()) {
            return ec;
        }
        size_t done = 0;
        // Loops over short writes and retries after EINTR.
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(at + done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return util::fs::last_error();
            }
            done += static_cast<size_t>(n);
        }
        return {};
    }

    // Reports the error from closing the descriptor.
    std::error_code close() { return file_.close(); }

private:
    std::error_code write_through(std::string_view bytes) {
        // Loops over short writes and retries after EINTR; written_ counts only what the system
        // accepted.
        while (!bytes.empty()) {
            const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return util::fs::last_error();
            }
            bytes.remove_prefix(static_cast<size_t>(n));
            written_ += static_cast<uint64_t>(n);
        }
        return {};
    }

    util::fs::File file_;
    std::string buffer_;
    uint64_t written_ = 0;
};

// The local header of an entry. An entry whose size is not known yet, or that may pass
// 4 GiB, carries a ZIP64 field; sizes and checksum are patched in once known.
std::string local_header(const Writer::Item& item, bool zip64) {
    std::string out;
    // The fixed part is 30 bytes and the checksum lies at byte 14, which patch_header depends on.
    // Directories keep the checksum and sizes of 0 written here; files and text get theirs patched
    // in later.
    put32(out, 0x04034b50);
    put16(out, zip64 ? 45 : 20);
    put16(out, utf8_names);
    put16(out, item.method);
    put16(out, item.time);
    put16(out, item.date);
    put32(out, item.crc);
    put32(out, zip64 ? max32 : static_cast<uint32_t>(item.stored_size));
    put32(out, zip64 ? max32 : static_cast<uint32_t>(item.size));
    // Cannot be truncated: add() refuses names of 65535 bytes or more.
    put16(out, static_cast<uint16_t>(item.name.size()));
    // 20 = 4 bytes of field id and length plus two 8-byte sizes.
    put16(out, zip64 ? 20 : 0);
    out += item.name;
    if (zip64) {
        // ZIP64 field id 1 with 16 bytes of data: uncompressed size first, then compressed.
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, item.size);
        put64(out, item.stored_size);
    }
    return out;
}

// The checksum and sizes of a written entry, in place in its local header.
std::error_code patch_header(Output& out, const Writer::Item& item, bool zip64) {
    // `zip64` must match what local_header was given, or these bytes land on the wrong fields.
    std::string fields;
    put32(fields, item.crc);
    put32(fields, zip64 ? max32 : static_cast<uint32_t>(item.stored_size));
    put32(fields, zip64 ? max32 : static_cast<uint32_t>(item.size));
    // Byte 14 follows signature, version, flags, method, time and date (4+2+2+2+2+2).
    if (auto ec = out.patch(item.offset + 14, fields)) {
        return ec;
    }
    if (!zip64) {
        return {};
    }
    std::string sizes;
    put64(sizes, item.size);
    put64(sizes, item.stored_size);
    // Skips the 30 fixed bytes, the name, and the 4 bytes of field id and length. With name
    // "a.txt" at offset 1000 the checksum goes to 1014 and the 64-bit sizes to 1039.
    return out.patch(item.offset + 30 + item.name.size() + 4, sizes);
}

std::string central_header(const Writer::Item& item) {
    // Only overflowing values go into the ZIP64 field, in the order readers expect: size, stored
    // size, offset. A 5 GiB stored file at offset 100 carries 16 bytes there.
    std::string extra;
    if (item.size >= max32) {
        put64(extra, item.size);
    }
    if (item.stored_size >= max32) {
        put64(extra, item.stored_size);
    }
    if (item.offset >= max32) {
        put64(extra, item.offset);
    }
    const bool zip64 = !extra.empty();
    std::string out;
    put32(out, 0x02014b50);
    put16(out, made_by_unix);
    put16(out, zip64 ? 45 : 20);
    put16(out, utf8_names);
    put16(out, item.method);
    put16(out, item.time);
    put16(out, item.date);
    put32(out, item.crc);
    put32(out, low32(item.stored_size));
    put32(out, low32(item.size));
    put16(out, static_cast<uint16_t>(item.name.size()));
    put16(out, static_cast<uint16_t>(zip64 ? extra.size() + 4 : 0));
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    const uint32_t type = item.kind == Writer::Item::Kind::Directory ? S_IFDIR : S_IFREG;
    // The Unix type and mode go in the upper 16 bits, and the MS-DOS directory bit 0x10 is set for
    // directories: a 0755 directory gives (040755 << 16) | 0x10. Text items are written as regular
    // files.
    put32(out,
          ((type | item.mode) << 16) | (item.kind == Writer::Item::Kind::Directory ? 0x10u : 0u));
    put32(out, low32(item.offset));
    out += item.name;
    if (zip64) {
        put16(out, 0x0001);
        put16(out, static_cast<uint16_t>(extra.size()));
        out += extra;
    }
    return out;
}

std::string end_records(uint64_t entries, uint64_t directory_offset, uint64_t directory_size) {
    std::string out;
    // The ZIP64 end record and its locator come first whenever a count or offset reaches its 16-
    // or 32-bit limit; the classic record after them then holds the markers.
    const bool zip64 = entries >= max16 || directory_offset >= max32 || directory_size >= max32;
    if (zip64) {
        // The ZIP64 end record starts right after the central directory, and the locator points at
        // it.
        const uint64_t record_offset = directory_offset + directory_size;
        put32(out, 0x06064b50);
        // The record's size not counting its first 12 bytes: 2+2+4+4+8+8+8+8 = 44.
        put64(out, 44);
        put16(out, made_by_unix);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries);
        put64(out, entries);
        put64(out, directory_size);
        put64(out, directory_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        // Total number of disks.
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries >= max16 ? max16 : static_cast<uint16_t>(entries));
    put16(out, entries >= max16 ? max16 : static_cast<uint16_t>(entries));
    put32(out, low32(directory_size));
    put32(out, low32(directory_offset));
    // No archive comment.
    put16(out, 0);
    return out;
}

// A stored file's bytes, read in large chunks and written on as they come, with their
// checksum. Exactly the size measured at the start: a file that changes while it is read is
// an error, not a quietly shortened entry.
util::Result<void, CloseError> write_file_data(Output& out, Writer::Item& item) {
    // Opened again now; add_file only checked that it could be.
    auto opened = util::fs::open_regular(item.source);
    if (!opened) {
        return util::fail(CloseError{from_system(opened.error()), item.source});
    }
    const util::fs::File& file = *opened;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return util::fail(CloseError{from_system(util::fs::last_error()), item.source});
    }
    // The size is fixed from fstat before reading, which also settles whether the header needs
    // ZIP64; a negative st_size counts as 0.
    item.size = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0));
    item.stored_size = item.size;
    set_dos_time(item, info.st_mtime);
    const bool zip64 = item.size >= max32;
    if (auto ec = out.append(local_header(item, zip64))) {
        return util::fail(CloseError{from_system(ec), std::nullopt});
    }
    if (auto ec = out.flush()) {
        return util::fail(CloseError{from_system(ec), std::nullopt});
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(chunk);
    uLong crc = ::crc32(0, nullptr, 0);
    uint64_t left = item.size;
    while (left > 0) {
        // Never asks for more than remains, so bytes a file gains after fstat are not read; only a
        // file that shrank shows up, as the zero read below.
        const ssize_t got = ::read(file.get(), buffer.data(), std::min<uint64_t>(left, chunk));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return util::fail(CloseError{from_system(util::fs::last_error()), item.source});
        }
        if (got == 0) {
            return util::fail(
                CloseError{{"it changed while it was being read", "the file shrank"}, item.source});
        }
        const auto size = static_cast<size_t>(got);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(size));
        if (auto ec = out.append(std::string_view(buffer.data(), size))) {
            return util::fail(CloseError{from_system(ec), std::nullopt});
        }
        left -= size;
    }
    item.crc = static_cast<uint32_t>(crc);
    // Filled in after the data, through patch, which flushes the buffer first.
    if (auto ec = patch_header(out, item, zip64)) {
        return util::fail(CloseError{from_system(ec), std::nullopt});
    }
    return {};
}

util::Result<void, CloseError> write_text(Output& out, Writer::Item& item) {
    item.size = item.text.size();
    item.method = method_deflate;
    set_dos_time(item, std::time(nullptr));
    // Raw deflate can end up longer than its input, so ZIP64 is chosen at half the limit: a 3 GiB
    // text gets the 64-bit fields.
    const bool zip64 = item.size >= max32 / 2; // deflate may grow what does not compress
    if (auto ec = out.append(local_header(item, zip64))) {
        return util::fail(CloseError{from_system(ec), std::nullopt});
    }
    z_stream stream{};
    // Negative window bits give raw deflate with no zlib header or trailer, the form ZIP stores.
    if (::deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                       Z_DEFAULT_STRATEGY) != Z_OK) {
        return util::fail(
            CloseError{{"there is not enough memory", "deflateInit2 failed"}, std::nullopt});
    }
    // Frees the deflate state on every return once init has succeeded.
    struct End {
        z_stream& stream;
        ~End() { ::deflateEnd(&stream); }
    } end{stream};
    uLong crc = ::crc32(0, nullptr, 0);
    std::vector<char> buffer(chunk);
    size_t consumed = 0;
    int flush = Z_NO_FLUSH;
    // Feeds the text one chunk at a time, the last one with Z_FINISH. Empty text finishes on the
    // first pass and still writes the end-of-stream bytes.
    do {
        const size_t piece = std::min(item.text.size() - consumed, chunk);
        stream.next_in = reinterpret_cast<Bytef*>(item.text.data() + consumed);
        stream.avail_in = static_cast<uInt>(piece);
        crc = ::crc32(crc, stream.next_in, stream.avail_in);
        consumed += piece;
        flush = consumed == item.text.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            if (::deflate(&stream, flush) == Z_STREAM_ERROR) {
                return util::fail(CloseError{
                    {"the manifest could not be compressed", "deflate failed"}, std::nullopt});
            }
            const size_t produced = buffer.size() - stream.avail_out;
            item.stored_size += produced;
            if (auto ec = out.append(std::string_view(buffer.data(), produced))) {
                return util::fail(CloseError{from_system(ec), std::nullopt});
            }
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    item.crc = static_cast<uint32_t>(crc);
    // The text is released once it is written to free its memory.
    item.text = {};
    if (auto ec = patch_header(out, item, zip64)) {
        return util::fail(CloseError{from_system(ec), std::nullopt});
    }
    return {};
}

// With the process id, keeps the temporary names of archives written at the same time apart.
std::atomic<unsigned> g_archives{0};

} // namespace

// Checks only that the parent directory exists, so a bad target fails here rather than after items
// are gathered; an empty parent means the current directory, and nothing is created.
util::Result<Writer, Error> Writer::create(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.parent_path().empty() ? "." : path.parent_path().c_str(), &info) != 0) {
        return util::fail(from_system(util::fs::last_error()));
    }
    if (!S_ISDIR(info.st_mode)) {
        return util::fail(from_system(std::make_error_code(std::errc::not_a_directory)));
    }
    return Writer(path);
}

Writer::Writer(std::filesystem::path target) : target_(std::move(target)) {}

Writer::~Writer() = default;

Writer::Writer(Writer&& other) noexcept
    : target_(std::move(other.target_)), items_(std::move(other.items_)),
      names_(std::move(other.names_)) {}

// The name length field has 16 bits; a directory's name is measured with its trailing "/".
util::Result<void, Error> Writer::add(Item item) {
    if (item.name.size() >= max16) {
        return util::fail(
            Error{"a name in the archive is too long", "entry name over 65535 bytes"});
    }
    // Refused as libzip refuses it: two entries of one name make an archive that readers
    // disagree about.
    if (!names_.insert(item.name).second) {
        return util::fail(Error{"two files in the archive have the same name",
                                "duplicate entry name " + item.name});
    }
    items_.push_back(std::move(item));
    return {};
}

// "docs" becomes the entry "docs/", dated at the time of this call.
util::Result<void, Error> Writer::add_directory(std::string_view name, uint32_t mode) {
    Item item{Item::Kind::Directory, std::string(name) + "/", mode, {}, {}};
    set_dos_time(item, std::time(nullptr));
    return add(std::move(item));
}

util::Result<void, AddError> Writer::add_file(std::string_view name,
                                              const std::filesystem::path& source, uint32_t mode) {
    // Opened once now, so that a file that cannot be read is named here rather than found
    // out half-way through writing the archive.
    auto opened = util::fs::open_regular(source);
    // `source_unreadable` is set only here; a long or duplicate name reports false. The opened
    // file closes again when this call returns.
    if (!opened) {
        return util::fail(AddError{true, from_system(opened.error())});
    }
    if (auto added = add({Item::Kind::File, std::string(name), mode, source, {}}); !added) {
        return util::fail(AddError{false, added.error()});
    }
    return {};
}

util::Result<void, Error> Writer::add_text(std::string_view name, std::string text, uint32_t mode) {
    // Its time and compression are settled in close().
    return add({Item::Kind::Text, std::string(name), mode, {}, std::move(text)});
}

util::Result<void, CloseError> Writer::close() {
    std::filesystem::path temporary = target_;
    // The temporary name is the target plus ".tmp-", the process id and a counter.
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_archives++);
    // O_EXCL and O_NOFOLLOW refuse a name that already exists or is a symbolic link.
    util::fs::File file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file.valid()) {
        return util::fail(CloseError{from_system(util::fs::last_error()), std::nullopt});
    }
    Output out(std::move(file));
    // Closes the file, ignoring any error from that, and deletes it, leaving the target as it was.
    const auto abandon = [&](CloseError error) {
        out.close();
        ::unlink(temporary.c_str());
        return util::fail(std::move(error));
    };
    for (Item& item : items_) {
        // Taken before anything of the item is written, so it is the start of its local header.
        item.offset = out.offset();
        util::Result<void, CloseError> written;
        switch (item.kind) {
        case Item::Kind::Directory:
            // A directory has no data: its header alone, with a checksum and sizes of 0.
            if (auto ec = out.append(local_header(item, false))) {
                written = util::fail(CloseError{from_system(ec), std::nullopt});
            }
            break;
        case Item::Kind::File:
            written = write_file_data(out, item);
            break;
        case Item::Kind::Text:
            written = write_text(out, item);
            break;
        }
        if (!written) {
            return abandon(written.error());
        }
    }
    // The central directory starts right after the last entry's data.
    const uint64_t directory_offset = out.offset();
    for (const Item& item : items_) {
        if (auto ec = out.append(central_header(item))) {
            return abandon({from_system(ec), std::nullopt});
        }
    }
    const uint64_t directory_size = out.offset() - directory_offset;
    if (auto ec = out.append(end_records(items_.size(), directory_offset, directory_size))) {
        return abandon({from_system(ec), std::nullopt});
    }
    if (auto ec = out.flush()) {
        return abandon({from_system(ec), std::nullopt});
    }
    if (auto ec = out.close()) {
        return abandon({from_system(ec), std::nullopt});
    }
    // The temporary file sits in the target's directory, so the rename stays on one filesystem and
    // replaces the target in one step.
    if (::rename(temporary.c_str(), target_.c_str()) != 0) {
        return abandon({from_system(util::fs::last_error()), std::nullopt});
    }
    // After success the writer holds no items and no names.
    items_.clear();
    names_.clear();
    return {};
}

} // namespace util::zip
