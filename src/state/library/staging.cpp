#include "state/library/staging.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "state/library/commands.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/uuid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace state::library::staging {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = "staging-";
constexpr std::string_view journal_suffix = ".journal";
constexpr std::string_view unnamed_suffix = ".journal.new";
constexpr std::string_view header = "tavrel-staging 1\n";
constexpr std::string_view temporary_prefix = ".tavrel-partial-";
constexpr std::string_view legacy_prefix = "tavrel-migration-";
// A journal names at most a few hundred bytes per file; this is far above any real write.
constexpr size_t max_journal_bytes = size_t{256} << 20;

std::string with_length(std::string_view path) {
    return std::to_string(path.size()) + ":" + std::string(path);
}

// When a file's contents last changed, to the nanosecond: a rename keeps it, and another file
// given the same inode number after ours was removed has its own.
int64_t modified_ns(const struct stat& info) {
#if defined(__APPLE__)
    const auto& time = info.st_mtimespec;
#else
    const auto& time = info.st_mtim;
#endif
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<int64_t>(time.tv_nsec);
}

// "P <device> <inode> <modified> <length>:<path>": the file `info` describes is placed at (or
// released from) `path`.
std::string placed_record(const struct stat& info, const fs::path& path) {
    return "P " + std::to_string(static_cast<uint64_t>(info.st_dev)) + " " +
           std::to_string(static_cast<uint64_t>(info.st_ino)) + " " +
           std::to_string(modified_ns(info)) + " " + with_length(path.native()) + "\n";
}

// One entry of a journal.
struct Record {
    enum class Kind { Temporary, Placed } kind;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t modified = 0; // nanoseconds: with the inode, which file it was
    std::string path;
};

// Reads a number followed by `end` at `at`; none when the text holds something else.
template <class T>
std::optional<T> number(std::string_view text, size_t& at, char end) {
    T value{};
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr == last || *ptr != end) {
        return std::nullopt;
    }
    at = static_cast<size_t>(ptr - text.data()) + 1;
    return value;
}

// The entries of a journal's text in order. A record cut short (the write stopped while it
// was being written) and everything after it are left out: a record is written before what
// it announces is done, so what it announced never happened.
std::optional<std::vector<Record>> parse(std::string_view text) {
    if (!text.starts_with(header)) {
        return std::nullopt;
    }
    std::vector<Record> records;
    size_t at = header.size();
    while (at + 2 <= text.size()) {
        Record record;
        const char kind = text[at];
        if (text[at + 1] != ' ' || (kind != 'T' && kind != 'P')) {
            break;
        }
        at += 2;
        record.kind = kind == 'T' ? Record::Kind::Temporary : Record::Kind::Placed;
        if (record.kind == Record::Kind::Placed) {
            const auto device = number<uint64_t>(text, at, ' ');
            const auto inode = number<uint64_t>(text, at, ' ');
            const auto modified = number<int64_t>(text, at, ' ');
            if (!device || !inode || !modified) {
                break;
            }
            record.device = static_cast<dev_t>(*device);
            record.inode = static_cast<ino_t>(*inode);
            record.modified = *modified;
        }
        const auto length = number<size_t>(text, at, ':');
        if (!length || *length > text.size() - at || at + *length >= text.size() ||
            text[at + *length] != '\n') {
            break;
        }
        record.path = std::string(text.substr(at, *length));
        at += *length + 1;
        records.push_back(std::move(record));
    }
    return records;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Takes the journal's lock without waiting; false while a running write holds it.
bool lock_if_free(const util::fs::File& file) {
    return ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
}

void remove_file(const fs::path& path, size_t& removed) {
    if (::unlink(path.c_str()) == 0) {
        ++removed;
    }
}

void remove_folder(const fs::path& path, size_t& removed) {
    std::error_code ec;
    if (fs::remove_all(path, ec) > 0 && !ec) {
        ++removed;
    }
}

// The staging folder that belongs to a journal "staging-<id>.journal".
fs::path folder_of(const fs::path& journal_path) {
    std::string name = journal_path.filename().string();
    name.resize(name.size() - journal_suffix.size());
    return journal_path.parent_path() / name;
}

// Finishes off one interrupted write: removes what its journal names, its folder, and the
// journal itself. A journal that a running write holds is left alone, and one whose rows
// cannot be read is kept for the next start.
void finish(const fs::path& journal_path, CleanUp& result) {
    auto opened = util::fs::open_regular(journal_path);
    if (!opened) {
        return;
    }
    const util::fs::File& journal = *opened;
    if (!lock_if_free(journal)) {
        return; // a running write: not ours to touch
    }
    auto text = util::fs::read_file(journal_path, max_journal_bytes);
    std::optional<std::vector<Record>> records;
    if (text) {
        records = parse(*text);
    }
    if (!records) {
        // Not a journal this program wrote, or one it cannot read: nothing in it is trusted,
        // and nothing is removed on its word.
        diagnostics::log_error("library.clean_staging",
                               "unreadable journal " + journal_path.string());
        return;
    }
    try {
        auto conn = db::lock();
        auto referenced = conn->prepare("SELECT 1 FROM files WHERE path = ?1 LIMIT 1");
        for (const Record& record : *records) {
            if (record.kind == Record::Kind::Temporary) {
                remove_file(record.path, result.files);
                continue;
            }
            struct stat info {};
            // Only the very file the write placed: the name may since have been taken by
            // another file, which is left alone.
            if (::lstat(record.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                info.st_dev != record.device || info.st_ino != record.inode ||
                modified_ns(info) != record.modified) {
                continue;
            }
            referenced.reset();
            referenced.bind(util::text::sanitize_utf8(record.path));
            if (!referenced.step()) {
                remove_file(record.path, result.files);
            }
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.clean_staging", e);
        return;
    }
    remove_folder(folder_of(journal_path), result.folders);
    if (::unlink(journal_path.c_str()) == 0) {
        ++result.writes;
    }
}

// Extraction folders of earlier versions, which unpacked bundles into the system's temporary
// folder and could leave them there: only folders of exactly that name, owned by this user.
void remove_legacy_extractions(CleanUp& result) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        return;
    }
    constexpr size_t id_length = 36;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(legacy_prefix) || name.size() != legacy_prefix.size() + id_length) {
            continue;
        }
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid()) {
            continue;
        }
        remove_folder(entry.path(), result.folders);
    }
}

} // namespace

Staging::Staging(util::fs::File journal, fs::path journal_path, fs::path folder)
    : journal_(std::move(journal)), journal_path_(std::move(journal_path)),
      folder_(std::move(folder)) {}

Staging::Staging(Staging&& other) noexcept
    : journal_(std::move(other.journal_)), journal_path_(std::move(other.journal_path_)),
      folder_(std::move(other.folder_)), folder_made_(other.folder_made_) {
    other.journal_path_.clear();
    other.folder_made_ = false;
}

Staging::~Staging() {
    if (journal_path_.empty()) {
        return;
    }
    // The folder first: a journal outlives everything it names.
    if (folder_made_) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ::unlink(journal_path_.c_str());
}

util::Result<Staging, std::error_code> Staging::begin() {
    const auto data = util::paths::data_dir();
    if (!data) {
        return util::fail(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::error_code ec;
    fs::create_directories(*data, ec);
    if (ec) {
        return util::fail(ec);
    }
    const std::string id = util::uuid::v7();
    const fs::path journal_path = *data / (std::string(prefix) + id + std::string(journal_suffix));
    // Locked under a name the clean-up ignores, then renamed: the clean-up never finds a
    // journal that is not yet locked by its write.
    const fs::path unnamed = *data / ("." + std::string(prefix) + id + std::string(unnamed_suffix));
    util::fs::File journal(
        ::open(unnamed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    if (!journal.valid()) {
        return util::fail(util::fs::last_error());
    }
    Staging staging(std::move(journal), unnamed, *data / (std::string(prefix) + id));
    // Named only once it is locked and starts with its header: every journal the clean-up
    // finds is one it can read.
    if (::flock(staging.journal_.get(), LOCK_EX) != 0) {
        return util::fail(util::fs::last_error());
    }
    if (auto error = staging.record(header)) {
        return util::fail(error);
    }
    if (::rename(unnamed.c_str(), journal_path.c_str()) != 0) {
        return util::fail(util::fs::last_error());
    }
    staging.journal_path_ = journal_path;
    return staging;
}

util::Result<fs::path, std::error_code> Staging::folder() {
    if (!folder_made_) {
        if (auto ec = util::fs::make_private_folder(folder_)) {
            return util::fail(ec);
        }
        folder_made_ = true;
    }
    return folder_;
}

std::error_code Staging::record(std::string_view line) {
    // One write per record, appended: a record is either whole or cut short at the end.
    // Not flushed to disk: what a crash of the program interrupts, the system still writes;
    // only a crash of the machine can lose the last records.
    const std::string text(line);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(journal_.get(), text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return util::fs::last_error();
        }
        done += static_cast<size_t>(written);
    }
    return {};
}

std::error_code Staging::record_place(const fs::path& from, const fs::path& target) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        return util::fs::last_error();
    }
    return record(placed_record(info, target));
}

util::Result<fs::path, std::error_code> Staging::copy_to_temporary(const util::fs::File& source,
                                                                   const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        return util::fail(ec);
    }
    const fs::path temporary = root / (std::string(temporary_prefix) + util::uuid::v7());
    if ((ec = record("T " + with_length(temporary.native()) + "\n"))) {
        return util::fail(ec);
    }
    if ((ec = util::fs::copy_to_new(source, temporary))) {
        return util::fail(ec);
    }
    return temporary;
}

util::Result<fs::path, std::error_code> Staging::place(const fs::path& from, const fs::path& root,
                                                       std::string_view name) {
    // Names come from outside (a bundle, a dropped file): only the last component is kept, so
    // neither "../x" nor "a/b" can place the file anywhere but `root`.
    const std::string plain = util::paths::file_name_text(name);
    if (plain.empty() || plain.find('\0') != std::string::npos) {
        return util::fail(std::make_error_code(std::errc::invalid_argument));
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        return util::fail(ec);
    }
    std::string candidate = plain;
    for (uint64_t n = 2;; ++n) {
        const fs::path target = root / candidate;
        if ((ec = record_place(from, target))) {
            return util::fail(ec);
        }
        ec = util::fs::rename_no_replace(from, target);
        if (!ec) {
            return target;
        }
        if (ec == std::errc::file_exists) {
            candidate = commands::numbered_name(plain, n);
            continue;
        }
        if (ec != std::errc::cross_device_link) {
            return util::fail(ec);
        }
        // The resources folder lies on another file system: one copy, under a temporary name
        // there, then the same rename.
        auto opened = util::fs::open_regular(from);
        if (!opened) {
            return util::fail(opened.error());
        }
        auto copied = copy_to_temporary(*opened, root);
        if (!copied) {
            return util::fail(copied.error());
        }
        const fs::path temporary = *copied;
        auto placed = place(temporary, root, plain);
        if (!placed) {
            ::unlink(temporary.c_str());
        } else {
            ::unlink(from.c_str());
        }
        return placed;
    }
}

std::error_code Staging::will_release(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return {}; // already gone: nothing to remove later
    }
    return record(placed_record(info, path));
}

CleanUp clean_up() {
    CleanUp result;
    remove_legacy_extractions(result);
    const auto data = util::paths::data_dir();
    if (!data) {
        return result;
    }
    std::vector<fs::path> journals;
    std::vector<fs::path> unnamed;
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*data, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && ends_with(name, journal_suffix)) {
            journals.push_back(entry.path());
        } else if (name.starts_with("." + std::string(prefix)) && ends_with(name, unnamed_suffix)) {
            unnamed.push_back(entry.path());
        } else if (name.starts_with(prefix) && entry.is_directory(ec) && !entry.is_symlink(ec)) {
            folders.push_back(entry.path());
        }
    }
    for (const fs::path& journal : journals) {
        finish(journal, result);
    }
    // A journal that never got its name holds no record yet; one still being named is locked.
    for (const fs::path& path : unnamed) {
        util::fs::File held(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (held.valid() && lock_if_free(held)) {
            ::unlink(path.c_str());
        }
    }
    // A staging folder outlived by its journal belongs to no write.
    for (const fs::path& folder : folders) {
        fs::path journal = folder;
        journal += journal_suffix;
        if (!fs::exists(journal, ec)) {
            remove_folder(folder, result.folders);
        }
    }
    return result;
}

} // namespace state::library::staging
