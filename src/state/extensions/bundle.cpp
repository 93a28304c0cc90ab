#include "state/extensions/bundle.h"

#include "state/extensions/extensions.h"
#include "util/config.h"
#include "util/http.h"

#include <QCryptographicHash>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace state::extensions::bundle {
namespace fs = std::filesystem;

namespace {

constexpr size_t hash_block = 65'536;
// A checksum file is one line; more than this is not read.
constexpr size_t max_checksum_file = 65'536;

std::mutex g_storage_mutex;
std::string g_storage_url(util::config::release_storage_url);
std::optional<fs::path> g_dev_checkout = [] {
    const std::string_view configured = util::config::extensions_dev_checkout;
    return configured.empty() ? std::nullopt : std::optional<fs::path>(fs::path(configured));
}();

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// SHA-256 of what is left of an open file, read in blocks.
util::Result<std::string, std::error_code> sha256_of(int fd) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(hash_block);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return util::fail(std::error_code(errno, std::generic_category()));
        }
        if (n == 0) {
            break;
        }
        hash.addData(QByteArrayView(buffer.data(), n));
    }
    return hash.result().toHex().toStdString();
}

// The start of a small text file; none when it cannot be opened or read.
std::optional<std::string> read_head(const fs::path& path, size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    while (text.size() < limit) {
        const ssize_t n =
            ::read(fd.get(), buffer.data(), std::min(buffer.size(), limit - text.size()));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<size_t>(n));
    }
    return text;
}

// The first white-space-separated word, ASCII letters in lower case.
std::string first_word_lower(std::string_view text) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t begin = 0;
    while (begin < text.size() && space(text[begin])) {
        ++begin;
    }
    size_t end = begin;
    while (end < text.size() && !space(text[end])) {
        ++end;
    }
    std::string word(text.substr(begin, end - begin));
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return word;
}

// An archive path as a plain relative path: "." parts dropped; none when it is absolute,
// empty or climbs with "..".
std::optional<fs::path> plain_relative(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return std::nullopt;
    }
    fs::path out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            out /= std::string(part);
        }
        start = end + 1;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

// Whether a link placed at `link` (relative to the root) whose text is `target` points at a
// place inside the root, read lexically.
bool link_target_stays_inside(const fs::path& link, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    const fs::path joined = (link.parent_path() / std::string(target)).lexically_normal();
    const std::string text = joined.generic_string();
    return !(text == ".." || text.rfind("../", 0) == 0);
}

// What lies on disk at `relative` under `root`, read without following links.
struct OnDisk {
    // A part before the last is something other than a real folder (a link, a file).
    bool blocked = false;
    // The last part's type and mode; none when it, or a folder before it, does not exist.
    std::optional<mode_t> mode;
};

OnDisk look_along(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    const auto last = std::prev(relative.end());
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        at /= *it;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            return {};
        }
        if (it == last) {
            return {false, st.st_mode};
        }
        if (!S_ISDIR(st.st_mode)) {
            return {true, std::nullopt};
        }
    }
    return {};
}

// Readies the place of an entry: false when reaching it would go through a link or a file, so
// that nothing is written through a link. A link already standing at the place itself is
// removed, so the entry replaces it instead of writing through it.
bool prepare_path(const fs::path& root, const fs::path& relative) {
    const OnDisk found = look_along(root, relative);
    if (found.mode && S_ISLNK(*found.mode)) {
        std::error_code ignored;
        fs::remove(root / relative, ignored);
    }
    return !found.blocked;
}

// A hard link may only join a plain file unpacked earlier, reached without a link.
bool hard_link_target_usable(const fs::path& root, const fs::path& relative) {
    const OnDisk found = look_along(root, relative);
    return !found.blocked && found.mode && S_ISREG(*found.mode);
}

// Links whose target, followed through other links on disk, leads out of the root are
// removed: a lexical check alone misses a link that climbs out through another link.
void remove_escaping_links(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> links;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) {
            links.push_back(it->path());
        }
    }
    const std::string prefix = root.string() + "/";
    for (const fs::path& link : links) {
        std::error_code resolve_ec;
        const fs::path resolved = fs::weakly_canonical(link, resolve_ec);
        const std::string text = resolved.string();
        if (resolve_ec || (text != root.string() && text.rfind(prefix, 0) != 0)) {
            std::error_code ignored;
            fs::remove(link, ignored);
        }
    }
}

struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};

struct DiskWriter {
    archive* a = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(a); }
};

std::string archive_text(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

// Unpacks the tar.gz read from `fd` into `root` (an existing, canonical folder). Fails with the
// reader's or writer's error text.
util::Result<void> unpack(int fd, const fs::path& root) {
    ArchiveReader reader;
    DiskWriter writer;
    if (reader.a == nullptr || writer.a == nullptr) {
        return util::fail(std::string("out of memory"));
    }
    archive_read_support_filter_gzip(reader.a);
    archive_read_support_format_tar(reader.a);
    // Paths arrive absolute under the canonical root, so the writer's check of absolute paths
    // is ours (plain_relative); it still refuses ".." and any path through a link.
    archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_fd(reader.a, fd, hash_block) != ARCHIVE_OK) {
        return util::fail(archive_text(reader.a));
    }

    for (;;) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(reader.a, &entry);
        if (header == ARCHIVE_EOF) {
            break;
        }
        if (header < ARCHIVE_WARN) {
            return util::fail(archive_text(reader.a));
        }
        const char* name = archive_entry_pathname(entry);
        const auto relative = name != nullptr ? plain_relative(name) : std::nullopt;
        if (!relative) {
            continue;
        }
        const mode_t type = archive_entry_filetype(entry);
        const char* hard_link = archive_entry_hardlink(entry);
        if (hard_link != nullptr) {
            const auto target = plain_relative(hard_link);
            if (!target || !hard_link_target_usable(root, *target)) {
                continue;
            }
            archive_entry_set_hardlink(entry, (root / *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_target_stays_inside(*relative, target)) {
                continue;
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            continue; // devices, pipes and sockets have no place in a bundle
        }
        if (!prepare_path(root, *relative)) {
            continue;
        }
        archive_entry_set_pathname(entry, (root / *relative).c_str());
        const auto perm = static_cast<mode_t>(archive_entry_perm(entry) & 0777);
        // Folders stay writable by us, so that a later uninstall can empty them.
        archive_entry_set_perm(entry, type == AE_IFDIR ? (perm | 0700) : perm);

        const int written = archive_write_header(writer.a, entry);
        if (written == ARCHIVE_FATAL) {
            return util::fail(archive_text(writer.a));
        }
        if (written < ARCHIVE_WARN) {
            continue; // refused by the writer's own safety checks
        }
        if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.a, &block, &size, &offset);
                if (read == ARCHIVE_EOF) {
                    break;
                }
                if (read < ARCHIVE_WARN) {
                    return util::fail(archive_text(reader.a));
                }
                if (archive_write_data_block(writer.a, block, size, offset) < ARCHIVE_WARN) {
                    return util::fail(archive_text(writer.a));
                }
            }
        }
        if (archive_write_finish_entry(writer.a) == ARCHIVE_FATAL) {
            return util::fail(archive_text(writer.a));
        }
    }
    if (archive_write_close(writer.a) != ARCHIVE_OK) {
        return util::fail(archive_text(writer.a));
    }
    remove_escaping_links(root);
    return {};
}

// A name that stands for one entry of a folder.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

std::string_view platform_tag() {
#if defined(__APPLE__) && defined(__aarch64__)
    return "macos-arm64";
#elif defined(__APPLE__)
    return "macos-x86_64";
#elif defined(__aarch64__)
    return "linux-arm64";
#else
    return "linux-x86_64";
#endif
}

std::string storage_url() {
    std::lock_guard lock(g_storage_mutex);
    return g_storage_url;
}

void set_storage_url(std::string url) {
    std::lock_guard lock(g_storage_mutex);
    g_storage_url = std::move(url);
}

std::string download_base(std::string_view id) {
    std::string base = storage_url();
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/public/tavrel-research/desktop/" + std::string(id);
}

std::optional<fs::path> dev_checkout() {
    std::lock_guard lock(g_storage_mutex);
    return g_dev_checkout;
}

void set_dev_checkout(std::optional<fs::path> folder) {
    std::lock_guard lock(g_storage_mutex);
    g_dev_checkout = std::move(folder);
}

std::optional<fs::path> dev_bundle(std::string_view id, std::string_view file_name) {
    const auto checkout = dev_checkout();
    if (!checkout || !plain_name(id) || !plain_name(file_name)) {
        return std::nullopt;
    }
    fs::path path = *checkout / "extensions" / std::string(id) / "dist" / std::string(file_name);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    return path;
}

const util::http::Agent& download_agent() {
    static const util::http::Agent agent(util::http::AgentOptions{
        .timeout = std::chrono::seconds(900),
        .connect_timeout = std::chrono::seconds(15),
    });
    return agent;
}

util::Result<void> download(const std::string& url, const fs::path& destination,
                            const Progress& progress) {
    // The file is made when the first byte of a successful answer arrives, so an error answer
    // leaves none behind.
    Fd file;
    bool create_failed = false;
    int write_error = 0;
    uint64_t received = 0;
    auto open_file = [&] {
        if (!file.valid() && !create_failed) {
            file.reset(::open(destination.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
            create_failed = !file.valid();
        }
        return file.valid();
    };

    util::http::Request request;
    request.url = url;
    request.body_sink = [&](std::string_view piece) {
        if (!open_file()) {
            return false;
        }
        if (!write_all(file.get(), piece)) {
            write_error = errno;
            return false;
        }
        received += piece.size();
        return true;
    };
    request.on_progress = progress;
    const util::http::Result result = download_agent().send(request);

    if (create_failed) {
        return util::fail(std::string("the download file could not be created"));
    }
    if (write_error != 0) {
        return util::fail("the transfer was interrupted (" + errno_text(write_error) + ")");
    }
    if (!result.ok()) {
        if (received > 0) {
            return util::fail("the transfer was interrupted (" + result.error().text + ")");
        }
        return util::fail(result.error().text);
    }
    if (const long status = result.response().status; status < 200 || status >= 300) {
        return util::fail("the server answered " + std::to_string(status));
    }
    if (!open_file()) {
        return util::fail(std::string("the download file could not be created"));
    }
    return {};
}

util::Result<std::string, std::error_code> file_sha256(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return util::fail(std::error_code(errno, std::generic_category()));
    }
    return sha256_of(fd.get());
}

util::Result<DownloadedBundle> install_from_download(std::string_view id, std::string_view base_url,
                                                     std::string_view file_name,
                                                     std::string_view label,
                                                     const Progress& progress) {
    set_progress(id, "Downloading the bundle…");
    const std::string could_not_create = "The download folder could not be created.";
    if (!plain_name(id) || !plain_name(file_name)) {
        return util::fail(could_not_create);
    }
    // A fresh folder only we can enter: a fixed name in the shared temporary folder could be
    // prepared by someone else, and the bundle must not change between download and unpack.
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        return util::fail(could_not_create);
    }
    std::string pattern =
        (temp / ("tavrel-" + std::string(id) + "-" + std::to_string(::getpid()) + "-XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return util::fail(could_not_create);
    }
    const fs::path folder = pattern;
    const fs::path bundle_path = folder / std::string(file_name);
    const fs::path checksum_path = folder / (std::string(file_name) + ".sha256");

    const std::string url = std::string(base_url) + "/" + std::string(file_name);
    util::Result<void> fetched = download(url, bundle_path, progress);
    if (fetched) {
        fetched = download(url + ".sha256", checksum_path);
    }
    if (!fetched) {
        fs::remove_all(folder, ec);
        return util::fail("The " + std::string(label) + " bundle could not be downloaded (" +
                          fetched.error() + "). Check your connection and try again.");
    }
    return DownloadedBundle{bundle_path, checksum_path};
}

util::Result<ObtainedBundle> obtain(std::string_view id, std::string_view file_name,
                                    std::string_view label) {
    if (auto dev_copy = dev_bundle(id, file_name)) {
        fs::path checksum = dev_copy->string() + ".sha256";
        std::error_code ec;
        if (!fs::is_regular_file(checksum, ec)) {
            return util::fail(std::string(
                "The bundle's checksum file is missing; refusing to install unverified."));
        }
        return ObtainedBundle{std::move(*dev_copy), std::move(checksum), std::nullopt};
    }
    auto downloaded = install_from_download(id, download_base(id), file_name, label);
    if (!downloaded) {
        return util::fail(downloaded.error());
    }
    fs::path folder = downloaded->bundle.parent_path();
    return ObtainedBundle{std::move(downloaded->bundle), std::move(downloaded->checksum),
                          std::move(folder)};
}

util::Result<void> install_verified(std::string_view id, const fs::path& bundle,
                                    const fs::path& checksum_file, const fs::path& destination,
                                    const fs::path& expected_entry) {
    set_progress(id, "Verifying the bundle…");
    const auto checksum_text = read_head(checksum_file, max_checksum_file);
    if (!checksum_text) {
        return util::fail(std::string("The bundle's checksum file could not be read."));
    }
    const std::string expected = first_word_lower(*checksum_text);
    if (expected.size() != 64) {
        return util::fail(std::string("The checksum file's contents are not a sha256 digest."));
    }

    Fd fd(::open(bundle.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return util::fail(std::string("The bundle could not be read."));
    }
    const auto digest = sha256_of(fd.get());
    if (!digest) {
        return util::fail(std::string("The bundle could not be read."));
    }
    if (*digest != expected) {
        return util::fail(std::string("The bundle failed its checksum verification."));
    }
    // The very file that was hashed is unpacked: the descriptor stays open in between.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        return util::fail(std::string("The bundle could not be opened."));
    }

    std::error_code ec;
    fs::remove_all(destination, ec);
    ec.clear();
    fs::create_directories(destination, ec);
    std::error_code canonical_ec;
    const fs::path root = fs::canonical(destination, canonical_ec);
    if (ec || canonical_ec || !fs::is_directory(root, canonical_ec)) {
        return util::fail(std::string("The extension folder could not be created."));
    }

    set_progress(id, "Unpacking…");
    if (const auto unpacked = unpack(fd.get(), root); !unpacked) {
        return util::fail("The bundle could not be unpacked: " + unpacked.error());
    }
    if (!fs::is_regular_file(destination / expected_entry, ec)) {
        return util::fail("The bundle's layout is unexpected (no " + expected_entry.string() +
                          ").");
    }
    return {};
}

} // namespace state::extensions::bundle
