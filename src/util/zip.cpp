#include "util/zip.h"

#include "util/text.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace util::zip {
namespace {

constexpr size_t read_chunk = size_t{1} << 20;

std::string error_text(zip_error_t* error) {
    return zip_error_strerror(error);
}

std::string code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return text;
}

std::string system_text(int code) {
    return std::strerror(code);
}

int open_regular(const std::filesystem::path& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder cannot be archived, and a pipe or a device might never end.
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool set_mode(::zip* archive, zip_int64_t index, uint32_t type, uint32_t mode) {
    return zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                            ZIP_OPSYS_UNIX, (type | mode) << 16) == 0;
}

} // namespace

// Reading -----------------------------------------------------------------------------------

std::variant<Reader, OpenError> Reader::open(const std::filesystem::path& path) {
    int code = 0;
    ::zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        const bool unreadable = code != ZIP_ER_OPEN && code != ZIP_ER_NOENT;
        return OpenError{unreadable, code_text(code)};
    }
    return Reader(archive);
}

Reader::~Reader() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
}

Reader::Reader(Reader&& other) noexcept : archive_(other.archive_) {
    other.archive_ = nullptr;
}

uint64_t Reader::entry_count() const {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

std::variant<Entry, std::string> Reader::entry(uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0) {
        return error_text(zip_get_error(archive_));
    }
    Entry entry;
    if ((stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr) {
        entry.name = util::text::sanitize_utf8(stat.name);
    }
    if ((stat.valid & ZIP_STAT_SIZE) != 0) {
        entry.size = stat.size;
    }
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        entry.is_symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    }
    return entry;
}

std::optional<std::string> Reader::read(uint64_t index, const Sink& sink) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, 0, &stat) != 0) {
        return error_text(zip_get_error(archive_));
    }
    const uint64_t declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) {
        return error_text(zip_get_error(archive_));
    }
    struct Closer {
        zip_file_t* file;
        ~Closer() { zip_fclose(file); }
    } closer{file};

    std::vector<char> buffer(read_chunk);
    uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            return error_text(zip_file_get_error(file));
        }
        if (got == 0) {
            return std::nullopt;
        }
        // The declared size is what a caller planned for (and what the archive's own checks
        // cover): an entry that inflates past it is damaged or hostile.
        if (static_cast<uint64_t>(got) > declared - total) {
            return "the entry holds more than its declared " + std::to_string(declared) + " bytes";
        }
        total += static_cast<uint64_t>(got);
        if (auto error = sink(std::string_view(buffer.data(), static_cast<size_t>(got)))) {
            return error;
        }
    }
}

// Writing -----------------------------------------------------------------------------------

// The first added file that could not be read while the archive was written.
struct SourceFailure {
    std::mutex mutex;
    std::optional<std::filesystem::path> source;

    void record(const std::filesystem::path& path) {
        std::lock_guard lock(mutex);
        if (!source) {
            source = path;
        }
    }
};

namespace {

// An added file, opened only while libzip copies it into the archive, so that an archive of
// thousands of files never holds more than one of them open.
struct FileSource {
    std::filesystem::path path;
    std::shared_ptr<SourceFailure> failure;
    int fd = -1;
    zip_error_t error;
};

zip_int64_t fail(FileSource& source, int zip_code, int system_code) {
    zip_error_set(&source.error, zip_code, system_code);
    source.failure->record(source.path);
    return -1;
}

zip_int64_t file_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& source = *static_cast<FileSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN: {
        int error = 0;
        source.fd = open_regular(source.path, error);
        return source.fd < 0 ? fail(source, ZIP_ER_OPEN, error) : 0;
    }
    case ZIP_SOURCE_READ: {
        for (;;) {
            const ssize_t got = ::read(source.fd, data, static_cast<size_t>(length));
            if (got >= 0) {
                return got;
            }
            if (errno != EINTR) {
                return fail(source, ZIP_ER_READ, errno);
            }
        }
    }
    case ZIP_SOURCE_CLOSE:
        if (source.fd >= 0) {
            ::close(source.fd);
            source.fd = -1;
        }
        return 0;
    case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&source.error, ZIP_ER_INVAL, 0);
            return -1;
        }
        struct stat info {};
        if (::stat(source.path.c_str(), &info) != 0) {
            return fail(source, ZIP_ER_READ, errno);
        }
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = static_cast<zip_uint64_t>(info.st_size);
        stat->mtime = info.st_mtime;
        stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
        if (source.fd >= 0) {
            ::close(source.fd);
        }
        zip_error_fini(&source.error);
        delete &source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

std::variant<Writer, std::string> Writer::create(const std::filesystem::path& path) {
    int code = 0;
    // Truncation only takes effect when close() renames the finished archive into place.
    ::zip* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        return code_text(code);
    }
    return Writer(archive, std::make_shared<SourceFailure>());
}

Writer::Writer(::zip* archive, std::shared_ptr<SourceFailure> failure)
    : archive_(archive), failure_(std::move(failure)) {}

Writer::~Writer() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
}

Writer::Writer(Writer&& other) noexcept
    : archive_(other.archive_), failure_(std::move(other.failure_)),
      texts_(std::move(other.texts_)) {
    other.archive_ = nullptr;
}

std::optional<std::string> Writer::add_directory(std::string_view name, uint32_t mode) {
    const std::string text(name);
    const zip_int64_t index = zip_dir_add(archive_, text.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0 || !set_mode(archive_, index, S_IFDIR, mode)) {
        return error_text(zip_get_error(archive_));
    }
    return std::nullopt;
}

std::optional<AddError> Writer::add_file(std::string_view name,
                                         const std::filesystem::path& source_path, uint32_t mode) {
    // Opened once now, so that a file that cannot be read is named here rather than found
    // out half-way through writing the archive.
    int error = 0;
    const int fd = open_regular(source_path, error);
    if (fd < 0) {
        return AddError{true, system_text(error)};
    }
    ::close(fd);

    auto* state = new FileSource{source_path, failure_};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(archive_, file_source, state);
    if (source == nullptr) {
        zip_error_fini(&state->error);
        delete state;
        return AddError{false, error_text(zip_get_error(archive_))};
    }
    const std::string text(name);
    const zip_int64_t index = zip_file_add(archive_, text.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source); // frees `state` through ZIP_SOURCE_FREE
        return AddError{false, error_text(zip_get_error(archive_))};
    }
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) !=
            0 ||
        !set_mode(archive_, index, S_IFREG, mode)) {
        return AddError{false, error_text(zip_get_error(archive_))};
    }
    return std::nullopt;
}

std::optional<std::string> Writer::add_text(std::string_view name, std::string text,
                                            uint32_t mode) {
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    const std::string& data = *texts_.back();
    zip_source_t* source = zip_source_buffer(archive_, data.data(), data.size(), 0);
    if (source == nullptr) {
        return error_text(zip_get_error(archive_));
    }
    const std::string entry(name);
    const zip_int64_t index = zip_file_add(archive_, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return error_text(zip_get_error(archive_));
    }
    if (!set_mode(archive_, index, S_IFREG, mode)) {
        return error_text(zip_get_error(archive_));
    }
    return std::nullopt;
}

std::optional<CloseError> Writer::close() {
    if (zip_close(archive_) == 0) {
        archive_ = nullptr;
        texts_.clear();
        return std::nullopt;
    }
    // A failed close leaves the archive open; the destructor discards it, and with it the
    // temporary file.
    CloseError error{error_text(zip_get_error(archive_)), std::nullopt};
    std::lock_guard lock(failure_->mutex);
    error.source = failure_->source;
    return error;
}

} // namespace util::zip
