#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace util::fs {
namespace {

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "util::fs"; }
    std::string message(int value) const override {
        switch (static_cast<Error>(value)) {
        case Error::fifo:
            return "it is a named pipe, not a file";
        case Error::socket:
            return "it is a socket, not a file";
        case Error::device:
            return "it is a device, not a file";
        case Error::too_large:
            return "it is larger than this program accepts";
        }
        return "unknown file error";
    }
};

// Why `mode` is not a regular file that can be read; none when it is one.
std::error_code not_regular(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    if (S_ISDIR(mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (S_ISFIFO(mode)) {
        return make_error_code(Error::fifo);
    }
    if (S_ISSOCK(mode)) {
        return make_error_code(Error::socket);
    }
    return make_error_code(Error::device);
}

constexpr size_t copy_chunk = size_t{1} << 20;

bool all_zero(const char* bytes, size_t size) {
    return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

std::error_code write_all(int fd, const char* bytes, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        bytes += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return {};
}

// Copies [from, to) of `in` through one fixed buffer. Runs of zeros are skipped and stay
// holes. Sets `end` to where the source ended when it turned out shorter than `to`.
std::error_code copy_range_buffered(int in, int out, off_t from, off_t to,
                                    std::vector<char>& buffer, off_t& end) {
    if (buffer.empty()) {
        buffer.resize(copy_chunk);
    }
    off_t offset = from;
    while (offset < to) {
        const size_t wanted = static_cast<size_t>(std::min<off_t>(to - offset, copy_chunk));
        const ssize_t got = ::pread(in, buffer.data(), wanted, offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (got == 0) {
            end = offset;
            return {};
        }
        const auto size = static_cast<size_t>(got);
        if (!all_zero(buffer.data(), size)) {
            if (auto ec = write_all(out, buffer.data(), size, offset)) {
                return ec;
            }
        }
        offset += got;
    }
    return {};
}

// Copies [from, to) of `in` inside the kernel, which moves the bytes without handing them to
// us (and may share the blocks on a file system that can). False in `supported` when the
// kernel cannot do it for these two files: the caller then copies through a buffer.
std::error_code copy_range_in_kernel(int in, int out, off_t from, off_t to, off_t& end,
                                     bool& supported) {
#if defined(__linux__)
    loff_t in_offset = from;
    loff_t out_offset = from;
    while (in_offset < to) {
        const ssize_t moved = ::copy_file_range(in, &in_offset, out, &out_offset,
                                                static_cast<size_t>(to - in_offset), 0);
        if (moved < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (in_offset == from && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                      errno == EOPNOTSUPP || errno == EPERM || errno == EBADF)) {
                supported = false;
                return {};
            }
            return last_error();
        }
        if (moved == 0) {
            end = in_offset;
            return {};
        }
    }
    return {};
#else
    (void)in;
    (void)out;
    (void)from;
    (void)to;
    (void)end;
    supported = false;
    return {};
#endif
}

std::atomic<unsigned> g_temporaries{0};

} // namespace

const std::error_category& category() {
    static const Category instance;
    return instance;
}

std::error_code make_error_code(Error error) {
    return {static_cast<int>(error), category()};
}

std::string describe(std::error_code ec) {
    if (!ec) {
        return "no error";
    }
    if (ec.category() == category()) {
        return ec.message();
    }
    if (ec.category() != std::generic_category() && ec.category() != std::system_category()) {
        return "the file could not be read or written";
    }
    switch (ec.value()) {
    case ENOENT:
        return "it does not exist (it may have been moved or deleted)";
    case EACCES:
    case EPERM:
        return "permission was denied";
    case ENOSPC:
    case EDQUOT:
        return "the disk is full";
    case EFBIG:
        return "the file is too large for the disk";
    case EROFS:
        return "the disk is read-only";
    case EISDIR:
        return "it is a folder, not a file";
    case ENOTDIR:
        return "a part of its path is not a folder";
    case EEXIST:
        return "a file of that name is already there";
    case ENAMETOOLONG:
        return "its name is too long";
    case ELOOP:
        return "its path has too many symbolic links";
    case EIO:
        return "the disk could not be read or written";
    case EMFILE:
    case ENFILE:
        return "too many files are open";
    case ENOMEM:
        return "there is not enough memory";
    case EINVAL:
        return "it cannot be used here";
    case EBUSY:
    case ETXTBSY:
        return "it is in use";
    default:
        return "the system refused (error " + std::to_string(ec.value()) + ")";
    }
}

File::~File() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

std::error_code File::close() {
    const int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? last_error() : std::error_code{};
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

util::Result<File, std::error_code> open_regular(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return util::fail(last_error());
    }
    if (auto ec = not_regular(info.st_mode)) {
        return util::fail(ec);
    }
    // Without blocking: a named pipe swapped in after the look would otherwise wait here for
    // a writer that never comes. A regular file does not care.
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
        return util::fail(last_error());
    }
    if (::fstat(file.get(), &info) != 0) {
        return util::fail(last_error());
    }
    if (auto ec = not_regular(info.st_mode)) {
        return util::fail(ec);
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return util::fail(last_error());
    }
    return file;
}

namespace detail {

util::Result<size_t, std::error_code> read_whole(const std::filesystem::path& path,
                                                 size_t max_bytes,
                                                 const std::function<char*(size_t)>& resize) {
    auto opened = open_regular(path);
    if (!opened) {
        return util::fail(opened.error());
    }
    const File& file = *opened;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return util::fail(last_error());
    }
    const auto size = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0));
    if (size > max_bytes) {
        return util::fail(make_error_code(Error::too_large));
    }
    size_t capacity = static_cast<size_t>(size);
    char* data = resize(capacity);
    size_t filled = 0;
    for (;;) {
        if (filled == capacity) {
            // The file may have grown since it was measured: read on, a little at a time,
            // up to one byte past the cap.
            if (capacity > max_bytes) {
                return util::fail(make_error_code(Error::too_large));
            }
            capacity += std::min<size_t>(64 * 1024, max_bytes - capacity + 1);
            data = resize(capacity);
        }
        const ssize_t got = ::read(file.get(), data + filled, capacity - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return util::fail(last_error());
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    if (filled > max_bytes) {
        return util::fail(make_error_code(Error::too_large));
    }
    return filled;
}

} // namespace detail

std::error_code write_atomic(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode) {
    // A name of our own beside the target, on its file system, so the rename is atomic.
    std::filesystem::path temporary = path;
    temporary +=
        ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_temporaries.fetch_add(1));
    File out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!out.valid()) {
        return last_error();
    }
    std::error_code ec = write_all(out.get(), bytes.data(), bytes.size(), 0);
    // Flushed before the rename: a crash of the machine must not leave the new name on an
    // empty file.
    if (!ec && ::fsync(out.get()) != 0) {
        ec = last_error();
    }
    if (!ec) {
        ec = out.close();
    }
    if (!ec && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ec = last_error();
    }
    if (ec) {
        out.close();
        ::unlink(temporary.c_str());
        return ec;
    }
    File folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.get()); // the rename itself; a file system that cannot is no failure
    }
    return {};
}

std::error_code copy_contents(int in, int out, off_t size) {
    std::vector<char> buffer;
    bool in_kernel = true;
    off_t end = size;
    off_t offset = 0;
    while (offset < end) {
        off_t data = offset;
        off_t hole = end;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
        // Only the parts holding data are copied where the file system tells them apart from
        // holes, so a large sparse file is neither read nor written whole.
        data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // only a hole up to the end
            }
            if (errno != EINVAL && errno != ENOTSUP) {
                return last_error();
            }
            data = offset; // the file system cannot tell: treat everything as data
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > end) {
                hole = end;
            }
        }
#endif
        if (data >= end) {
            break;
        }
        if (in_kernel) {
            if (auto ec = copy_range_in_kernel(in, out, data, hole, end, in_kernel)) {
                return ec;
            }
        }
        if (!in_kernel) {
            if (auto ec = copy_range_buffered(in, out, data, hole, buffer, end)) {
                return ec;
            }
        }
        offset = std::min(hole, end);
    }
    // Skipped zeros at the end are only holes once the file is as long as its source.
    if (::ftruncate(out, end) != 0) {
        return last_error();
    }
    return {};
}

std::error_code copy_to_new(const File& in, const std::filesystem::path& target, mode_t mode) {
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        return last_error();
    }
    File out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!out.valid()) {
        return last_error();
    }
    std::error_code ec = copy_contents(in.get(), out.get(), info.st_size);
    if (!ec) {
        ec = out.close();
    }
    if (ec) {
        out.close();
        ::unlink(target.c_str());
    }
    return ec;
}

std::error_code rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return last_error();
    }
#endif
    // Where the file system cannot refuse a rename over a name, a hard link can: it never
    // replaces one. The old name goes once the new one holds the file.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    if (errno == EEXIST) {
        return last_error();
    }
    // Neither (a file system without hard links): look, then rename. Only another program
    // writing into the folder at that very moment could slip in between.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return last_error();
    }
    return {};
}

std::error_code make_private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return last_error();
    }
    return {};
}

} // namespace util::fs
