#pragma once

#include "util/result.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

// Files as the program reads and writes them: whole-file reads with a size cap, atomic
// replacement (a temporary name, flushed, then renamed), and the streaming copy. Every open of
// a path that came from outside looks at it first and refuses what is not a regular file, so a
// named pipe or a device can neither block the program nor feed it for ever.
namespace util::fs {

// Failures of our own making, beside the system's errno values.
enum class Error {
    fifo = 1,  // a named pipe where a file was expected
    socket,    // a socket
    device,    // a character or block device (/dev/zero)
    too_large, // larger than the cap of the read
};

const std::error_category& category();
std::error_code make_error_code(Error error);

// A short user-facing description of a file failure, in our words: "it is a named pipe, not
// a file", "the disk is full", "permission was denied". Never the system's or a library's
// wording, which belongs in errors.log.
std::string describe(std::error_code ec);

// An open file descriptor, closed when it goes.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    ~File();
    File(File&& other) noexcept : fd_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now, so that a failed close (a full disk on a network file system) is seen.
    std::error_code close();

private:
    int fd_ = -1;
};

// The calling thread's errno as an error code.
std::error_code last_error();

// Opens `path` for reading when it is a regular file (a symbolic link is followed). It is
// looked at before the open, and opened without blocking, so a special file put there in
// between cannot hang the open either; the open file is looked at again. Refuses folders
// (is_a_directory), named pipes, sockets and devices (Error).
util::Result<File, std::error_code> open_regular(const std::filesystem::path& path);

namespace detail {
// The reading behind read_file: `resize(n)` makes the buffer n bytes long and returns its
// start. The number of bytes read, or the error.
util::Result<size_t, std::error_code> read_whole(const std::filesystem::path& path,
                                                 size_t max_bytes,
                                                 const std::function<char*(size_t)>& resize);
} // namespace detail

// The whole of a regular file (opened as open_regular does) into a byte container with
// resize() and data() (std::string, QByteArray), refused with Error::too_large when it holds
// more than `max_bytes`, also when it grows past that while being read. Memory stays within
// the file's real size.
template <class Bytes = std::string>
util::Result<Bytes, std::error_code> read_file(const std::filesystem::path& path,
                                               size_t max_bytes) {
    Bytes bytes;
    using Size = decltype(bytes.size());
    auto read = detail::read_whole(path, max_bytes, [&](size_t n) {
        bytes.resize(static_cast<Size>(n));
        return bytes.data();
    });
    if (!read) {
        return util::fail(read.error());
    }
    bytes.resize(static_cast<Size>(*read));
    return bytes;
}

// Replaces `path` with `bytes`, never leaving a half-written file: written under a temporary
// name beside it, flushed to disk, then renamed over it. The folder must exist.
std::error_code write_atomic(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode = 0644);

// Copies the whole of `in` (a regular file of `size` bytes, read from its start) into the
// empty file `out`, in the kernel where it can and through one fixed buffer where it cannot,
// so a file of any size costs the same memory. Holes of a sparse source stay holes.
std::error_code copy_contents(int in, int out, off_t size);

// Copies the open regular file `in` into a new file at `target`, created exclusively (an
// existing name, a link among them, gives file_exists and is never written through). A copy
// that fails part-way is removed.
std::error_code copy_to_new(const File& in, const std::filesystem::path& target,
                            mode_t mode = 0666);

// Renames `from` to `to` unless `to` exists (file_exists then): never replaces a file.
std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Creates `folder` readable by this user alone (0700). An existing folder is accepted as it is.
std::error_code make_private_folder(const std::filesystem::path& folder);

} // namespace util::fs

template <>
struct std::is_error_code_enum<util::fs::Error> : std::true_type {};
