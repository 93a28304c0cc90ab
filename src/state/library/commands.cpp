#include "state/library/commands.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "domain/library.h"
#include "state/annotations/commands.h"
#include "state/evidence/commands.h"
#include "state/library/queries.h"
#include "state/settings/queries.h"
#include "state/tags/commands.h"
#include "state/zotero/commands.h"
#include "state/zotero/pushes.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace state::library::commands {
namespace {

constexpr std::string_view reserved_name_error = "the name is reserved for the hidden folder";

std::optional<std::string> trimmed_description(const std::optional<std::string>& description) {
    if (!description) {
        return std::nullopt;
    }
    std::string trimmed = util::text::trim(*description);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// The largest position `sql` reads, plus one; 0 when it reads none. Throws db::Error.
template <class... Args>
int64_t next_position(db::Connection& conn, std::string_view sql, const Args&... args) {
    auto stmt = conn.prepare(sql);
    stmt.bind(args...);
    if (!stmt.step()) {
        return 0;
    }
    const auto largest = stmt.opt_int64(0);
    return largest ? *largest + 1 : 0;
}

// A statement that fails badly enough (a full disk, an I/O error) makes the database roll the
// whole transaction back; statements after it would then commit one by one. Helpers that
// swallow their own failures are followed by this check, so the caller's transaction ends.
void require_transaction(db::Connection& conn) {
    if (!conn.in_transaction()) {
        throw db::Error("the transaction was rolled back by the database");
    }
}

enum class Filing { Added, AlreadyThere, Failed };

Filing file_resource(db::Connection& conn, std::string_view resource_id, std::string_view folder_id,
                     std::optional<std::string_view> reference_id) {
    try {
        if (conn.query_int64("SELECT count(*) FROM resource_folders "
                             "WHERE resource_id = ?1 AND folder_id = ?2",
                             resource_id, folder_id)
                .value_or(0) > 0) {
            return Filing::AlreadyThere;
        }
    } catch (const db::Error& e) {
        // Goes on as if absent: an existing row then refuses the insert below.
        diagnostics::log_error("library.membership_exists", e);
    }
    int64_t position = 0;
    try {
        position = next_position(
            conn, "SELECT MAX(position) FROM resource_folders WHERE folder_id = ?1", folder_id);
    } catch (const db::Error& e) {
        diagnostics::log_error("library.membership_positions", e);
    }
    try {
        conn.execute("INSERT INTO resource_folders (resource_id, folder_id, position, flowed_via) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     resource_id, folder_id, position, reference_id);
    } catch (const db::Error& e) {
        diagnostics::log_error("library.insert_membership", e);
        return Filing::Failed;
    }
    zotero::pushes::enqueue_for_membership(conn, resource_id, folder_id);
    return Filing::Added;
}

std::vector<std::string> folder_members(db::Connection& conn, std::string_view folder_id) {
    std::vector<std::string> members;
    auto stmt = conn.prepare("SELECT resource_id FROM resource_folders WHERE folder_id = ?1");
    stmt.bind(folder_id);
    while (stmt.step()) {
        members.push_back(stmt.text(0));
    }
    return members;
}

// The id of the reference from `source` into `target`; none when there is none or the
// look-up fails.
std::optional<std::string> find_reference(db::Connection& conn, std::string_view source,
                                          std::string_view target) {
    try {
        return conn.query_text("SELECT id FROM folder_references "
                               "WHERE source_folder_id = ?1 AND target_folder_id = ?2 LIMIT 1",
                               source, target);
    } catch (const db::Error&) {
        return std::nullopt;
    }
}

// Stored files --------------------------------------------------------------------------------

namespace fs = std::filesystem;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, so that a failed close (a full disk on a network file system) is seen.
    std::error_code close() {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? last_error() : std::error_code{};
    }

    static std::error_code last_error() { return {errno, std::generic_category()}; }

private:
    int fd_;
};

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
            return FileDescriptor::last_error();
        }
        bytes += written;
        size -= static_cast<size_t>(written);
        offset += written;
    }
    return {};
}

// Copies [from, to) of `in` through one fixed buffer, so a file of any size costs the same
// memory. Runs of zeros are skipped and stay holes. Sets `end` to where the source ended
// when it turned out shorter than `to`.
std::error_code copy_range(int in, int out, off_t from, off_t to, std::vector<char>& buffer,
                           off_t& end) {
    off_t offset = from;
    while (offset < to) {
        const size_t wanted = static_cast<size_t>(std::min<off_t>(to - offset, copy_chunk));
        const ssize_t got = ::pread(in, buffer.data(), wanted, offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileDescriptor::last_error();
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

// The contents of `in` (a regular file of `size` bytes) into the empty file `out`. Only the
// parts holding data are read where the file system can tell them apart from holes, so a
// large sparse file is neither read nor written whole.
std::error_code copy_contents(int in, int out, off_t size) {
    std::vector<char> buffer(copy_chunk);
    off_t end = size;
    off_t offset = 0;
    while (offset < end) {
        off_t data = offset;
        off_t hole = end;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
        data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // only a hole up to the end
            }
            if (errno != EINVAL && errno != ENOTSUP) {
                return FileDescriptor::last_error();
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
        if (auto ec = copy_range(in, out, data, hole, buffer, end)) {
            return ec;
        }
        offset = std::min(hole, end);
    }
    // Skipped zeros at the end are only holes once the file is as long as its source.
    if (::ftruncate(out, end) != 0) {
        return FileDescriptor::last_error();
    }
    return {};
}

// The stem and the suffix a counter goes between: "report" and ".pdf", "archive.tar" and
// ".gz". A name without a point, or whose only point leads it (".bashrc"), has no suffix.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const auto point = name.rfind('.');
    if (point == std::string::npos || point == 0) {
        return {name, ""};
    }
    return {name.substr(0, point), name.substr(point)};
}

} // namespace

std::optional<domain::FolderSummary> add_folder(std::string_view name, std::string_view kind,
                                                const std::optional<std::string>& description) {
    domain::FolderSummary folder{util::uuid::v7(), util::text::trim(name)};
    // The hidden folder must stay the only one with its name, in any letter case.
    if (domain::is_reserved_folder_name(folder.name)) {
        diagnostics::write_failed("library.insert_folder", "Couldn't create the folder.",
                                  reserved_name_error);
        return std::nullopt;
    }
    const auto stored_description = trimmed_description(description);
    {
        auto conn = db::lock();
        int64_t position = 0;
        try {
            position = next_position(*conn, "SELECT MAX(position) FROM folders");
        } catch (const db::Error& e) {
            diagnostics::log_error("library.folder_positions", e);
        }
        try {
            conn->execute("INSERT INTO folders "
                          "(id, name, kind, description, position, created_at, citation_style_id) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'apa')",
                          folder.id, folder.name, kind, stored_description, position,
                          util::clock::now_secs());
        } catch (const db::Error& e) {
            diagnostics::write_failed("library.insert_folder", "Couldn't create the folder.", e);
            return std::nullopt;
        }
    }
    evidence::commands::ensure_table(folder.id);
    return folder;
}

bool update_folder(std::string_view folder_id, std::string_view name,
                   const std::optional<std::string>& description) {
    const std::string trimmed = util::text::trim(name);
    if (folder_id == domain::hidden_folder_id || domain::is_reserved_folder_name(trimmed)) {
        diagnostics::write_failed("library.update_folder", "Couldn't save the folder.",
                                  reserved_name_error);
        return false;
    }
    auto conn = db::lock();
    try {
        if (conn->execute("UPDATE folders SET name = ?1, description = ?2 WHERE id = ?3", trimmed,
                          trimmed_description(description), folder_id) == 0) {
            diagnostics::write_failed("library.update_folder", "Couldn't save the folder.",
                                      "no folder with this id");
            return false;
        }
        return true;
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.update_folder", "Couldn't save the folder.", e);
        return false;
    }
}

void delete_folder(std::string_view folder_id) {
    if (folder_id == domain::hidden_folder_id) {
        // Resources added under "All folders" are filed there; it must outlive every folder.
        diagnostics::write_failed("library.delete_folder", "Couldn't delete the folder.",
                                  "the hidden folder cannot be deleted");
        return;
    }
    auto conn = db::lock();
    try {
        db::Transaction tx(*conn);
        conn->execute("DELETE FROM evidence_cells WHERE folder_id = ?1", folder_id);
        conn->execute("DELETE FROM evidence_rows WHERE folder_id = ?1", folder_id);
        conn->execute("DELETE FROM evidence_columns WHERE folder_id = ?1", folder_id);
        conn->execute("DELETE FROM evidence_table_settings WHERE folder_id = ?1", folder_id);
        conn->execute("DELETE FROM paraphrases WHERE folder_id = ?1", folder_id);
        conn->execute("DELETE FROM folder_links WHERE folder_id = ?1 OR parent_folder_id = ?1",
                      folder_id);
        // No foreign key reaches the references; only this removes them.
        conn->execute("DELETE FROM folder_references "
                      "WHERE source_folder_id = ?1 OR target_folder_id = ?1",
                      folder_id);
        conn->execute("DELETE FROM resource_folders WHERE folder_id = ?1", folder_id);
        zotero::commands::delete_links_for_folder(*conn, folder_id);
        require_transaction(*conn);
        conn->execute("DELETE FROM folders WHERE id = ?1", folder_id);
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.delete_folder", "Couldn't delete the folder.", e);
    }
}

bool insert_membership(db::Connection& conn, std::string_view resource_id,
                       std::string_view folder_id, std::optional<std::string_view> reference_id) {
    return file_resource(conn, resource_id, folder_id, reference_id) == Filing::Added;
}

size_t attach_resources(const std::vector<std::string>& resource_ids, std::string_view folder_id) {
    auto conn = db::lock();
    size_t added = 0;
    for (const std::string& id : resource_ids) {
        if (insert_membership(*conn, id, folder_id)) {
            flow_resource_to_referencing_folders(*conn, id, folder_id);
            ++added;
        }
    }
    return added;
}

void detach_resource(std::string_view resource_id, std::string_view folder_id) {
    auto conn = db::lock();
    try {
        conn->execute("DELETE FROM resource_folders WHERE resource_id = ?1 AND folder_id = ?2",
                      resource_id, folder_id);
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.detach_resource", "Couldn't detach the file.", e);
        return;
    }
    zotero::pushes::enqueue_detach(*conn, resource_id, folder_id);
}

size_t reference_folder(std::string_view source_folder_id, std::string_view target_folder_id,
                        const std::vector<std::string>& leave_out) {
    auto conn = db::lock();
    try {
        db::Transaction tx(*conn);
        std::string reference_id;
        if (auto existing = find_reference(*conn, source_folder_id, target_folder_id)) {
            reference_id = std::move(*existing);
        } else {
            reference_id = util::uuid::v7();
            conn->execute("INSERT INTO folder_references "
                          "(id, source_folder_id, target_folder_id, created_at) "
                          "VALUES (?1, ?2, ?3, ?4)",
                          reference_id, source_folder_id, target_folder_id,
                          util::clock::now_secs());
        }
        const std::set<std::string, std::less<>> skipped(leave_out.begin(), leave_out.end());
        size_t handled = 0;
        for (const std::string& resource : folder_members(*conn, source_folder_id)) {
            if (skipped.count(resource) > 0) {
                continue;
            }
            switch (file_resource(*conn, resource, target_folder_id, reference_id)) {
            case Filing::Added:
                ++handled;
                break;
            case Filing::AlreadyThere:
                // A direct membership is adopted; one that came through another reference
                // keeps its mark.
                conn->execute("UPDATE resource_folders SET flowed_via = ?1 "
                              "WHERE resource_id = ?2 AND folder_id = ?3 AND flowed_via IS NULL",
                              reference_id, resource, target_folder_id);
                ++handled;
                break;
            case Filing::Failed:
                break;
            }
            require_transaction(*conn);
        }
        tx.commit();
        return handled;
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.reference_folder", "Couldn't link the folder.", e);
        return 0;
    }
}

size_t stop_folder_sync(std::string_view source_folder_id, std::string_view target_folder_id) {
    auto conn = db::lock();
    try {
        db::Transaction tx(*conn);
        const auto reference_id = find_reference(*conn, source_folder_id, target_folder_id);
        if (!reference_id) {
            tx.commit();
            return 0;
        }
        const int cleared = conn->execute(
            "UPDATE resource_folders SET flowed_via = NULL WHERE flowed_via = ?1", *reference_id);
        conn->execute("DELETE FROM folder_references WHERE id = ?1", *reference_id);
        tx.commit();
        return static_cast<size_t>(cleared);
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.stop_folder_sync", "Couldn't stop the folder sync.", e);
        return 0;
    }
}

void flow_resource_to_referencing_folders(db::Connection& conn, std::string_view resource_id,
                                          std::string_view folder_id) {
    struct Reference {
        std::string id;
        std::string target;
    };
    std::vector<Reference> references;
    try {
        auto stmt = conn.prepare(
            "SELECT id, target_folder_id FROM folder_references WHERE source_folder_id = ?1");
        stmt.bind(folder_id);
        while (stmt.step()) {
            references.push_back({stmt.text(0), stmt.text(1)});
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.flow_links", e);
        return;
    }
    // One level only: what arrives in a target is not passed on to folders referencing it,
    // so references that form a cycle cannot file a resource around for ever.
    for (const Reference& reference : references) {
        file_resource(conn, resource_id, reference.target, reference.id);
    }
}

size_t reconcile_folder_sync_links() {
    auto conn = db::lock();
    struct Reference {
        std::string id;
        std::string source;
        std::string target;
    };
    std::vector<Reference> references;
    try {
        auto stmt =
            conn->prepare("SELECT id, source_folder_id, target_folder_id FROM folder_references");
        while (stmt.step()) {
            references.push_back({stmt.text(0), stmt.text(1), stmt.text(2)});
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.reconcile_links", e);
        return 0;
    }

    size_t marked = 0;
    for (const Reference& reference : references) {
        std::vector<std::string> members;
        try {
            members = folder_members(*conn, reference.source);
        } catch (const db::Error& e) {
            diagnostics::log_error("library.reconcile_source_members", e);
            continue;
        }
        if (members.empty()) {
            continue;
        }
        // One update per member inside one transaction: a source of any size stays within the
        // database's limit on bound values, and a failure leaves this reference unmarked.
        try {
            db::Transaction tx(*conn);
            auto stmt = conn->prepare("UPDATE resource_folders SET flowed_via = ?1 "
                                      "WHERE folder_id = ?2 AND resource_id = ?3 "
                                      "AND flowed_via IS NULL");
            size_t changed = 0;
            for (const std::string& resource : members) {
                stmt.reset();
                stmt.bind(reference.id, reference.target, resource);
                changed += static_cast<size_t>(stmt.run());
            }
            tx.commit();
            marked += changed;
        } catch (const db::Error& e) {
            diagnostics::log_error("library.reconcile_memberships", e);
        }
    }
    return marked;
}

std::vector<std::string> clean_tags(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        std::string trimmed = util::text::trim(name);
        if (trimmed.empty()) {
            continue;
        }
        // The rule of the tag name's collation: ASCII letters fold, every other byte counts.
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
            return util::text::equal_ignoring_ascii_case(k, trimmed);
        });
        if (!seen) {
            kept.push_back(std::move(trimmed));
        }
    }
    return kept;
}

void replace_owner_tags(std::string_view resource_id, const std::vector<std::string>& names) {
    const std::vector<std::string> cleaned = clean_tags(names);
    auto conn = db::lock();
    if (tags::commands::replace_tags(*conn, tags::commands::TagOwner::Resource, resource_id,
                                     cleaned, "library.replace_owner_tags")) {
        zotero::pushes::note_resource_edited(*conn, resource_id);
    }
}

void update_resource_metadata(const ResourceEdit& edit) {
    const std::string title = util::text::trim(edit.title);
    const auto metadata = domain::metadata_to_json(edit.metadata);
    auto conn = db::lock();
    std::string_view step = "library.update_resource_metadata";
    try {
        // One transaction: a failure part-way must not leave new details beside half the
        // authors, nor the authors deleted.
        db::Transaction tx(*conn);
        if (conn->execute("UPDATE resources SET title = ?1, published_at = ?2, metadata = ?3 "
                          "WHERE id = ?4",
                          title, edit.published_at, metadata, edit.id) == 0) {
            return;
        }
        step = "library.clear_authors";
        conn->execute("DELETE FROM resource_authors WHERE resource_id = ?1", edit.id);
        step = "library.insert_author";
        auto insert = conn->prepare(
            "INSERT INTO resource_authors (resource_id, position, name) VALUES (?1, ?2, ?3)");
        for (size_t i = 0; i < edit.authors.size(); ++i) {
            insert.reset();
            insert.bind(edit.id, i, edit.authors[i]);
            insert.run();
        }
        step = "library.update_resource_metadata";
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed(step, "Couldn't save the paper details.", e);
        return;
    }
    // Only a saved edit is worth pushing: noting a rolled-back one would stamp an edit time
    // that wins over Zotero's newer copy with the old details.
    zotero::pushes::note_resource_edited(*conn, edit.id);
}

void set_resource_transcript(std::string_view resource_id,
                             const std::optional<std::string>& transcript) {
    auto conn = db::lock();
    try {
        conn->execute("UPDATE resources SET transcript = ?1 WHERE id = ?2", transcript,
                      resource_id);
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.save_transcript", "Couldn't save the transcript.", e);
    }
}

void save_annotated_bibliography(std::string_view resource_id, std::string_view folder_id,
                                 std::string_view summarize, std::string_view assess,
                                 std::string_view reflect) {
    auto conn = db::lock();
    try {
        conn->execute("UPDATE resource_folders SET summarize = ?1, assess = ?2, reflect = ?3 "
                      "WHERE resource_id = ?4 AND folder_id = ?5",
                      summarize, assess, reflect, resource_id, folder_id);
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.save_annotated_bibliography",
                                  "Couldn't save the bibliography.", e);
    }
}

void delete_resources(const std::vector<std::string>& resource_ids, bool remove_files) {
    if (resource_ids.empty()) {
        return;
    }
    auto conn = db::lock();

    std::vector<std::string> paths;
    try {
        auto stmt = conn->prepare("SELECT path FROM files WHERE resource_id = ?1");
        for (const std::string& id : resource_ids) {
            stmt.reset();
            stmt.bind(id);
            while (stmt.step()) {
                paths.push_back(stmt.text(0));
            }
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.attached_files", e);
        paths.clear();
    }

    // Files and tag links go by cascade. One statement per resource and table keeps a
    // selection of any size within the database's limit on bound values.
    static constexpr std::string_view deletes[] = {
        "DELETE FROM annotations WHERE resource_id = ?1",
        "DELETE FROM evidence_cells WHERE paper_id = ?1",
        "DELETE FROM evidence_rows WHERE paper_id = ?1",
        "DELETE FROM resource_folders WHERE resource_id = ?1",
        "DELETE FROM resource_authors WHERE resource_id = ?1",
        "DELETE FROM resources WHERE id = ?1",
    };
    try {
        db::Transaction tx(*conn);
        // First, while the rows still exist, and inside the transaction: a deletion that rolls
        // back must also take back the Zotero deletions it queued and the pushes it cancelled.
        zotero::pushes::prepare_resource_deletes(*conn, resource_ids);
        require_transaction(*conn);
        for (std::string_view sql : deletes) {
            auto stmt = conn->prepare(sql);
            for (const std::string& id : resource_ids) {
                stmt.reset();
                stmt.bind(id);
                stmt.run();
            }
        }
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.delete_resources",
                                  "Couldn't delete the selected papers.", e);
        return;
    }

    if (remove_files) {
        for (const std::string& path : paths) {
            // A file already removed by hand, or one that cannot be removed, stays as it is;
            // the library rows are gone either way.
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
}

std::string numbered_name(std::string_view name, uint64_t n) {
    const auto [stem, suffix] = split_extension(std::string(name));
    return stem + " (" + std::to_string(n) + ")" + suffix;
}

std::variant<std::filesystem::path, std::error_code>
copy_into_root_with_name(const std::filesystem::path& source, const std::filesystem::path& root,
                         std::string_view name) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        return ec;
    }
    // Names come from outside (a bundle, a Zotero attachment, a dropped file): only the last
    // component is kept, so neither "../x" nor "a/b" can place the copy anywhere but `root`.
    const std::string plain = util::paths::file_name_text(name);
    if (plain.empty() || plain.find('\0') != std::string::npos) {
        return std::make_error_code(std::errc::invalid_argument);
    }

    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        return FileDescriptor::last_error();
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
        return FileDescriptor::last_error();
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder cannot be stored; a pipe or a device might never end.
        return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                          : std::errc::invalid_argument);
    }

    std::string candidate = plain;
    for (uint64_t n = 2;; ++n) {
        const fs::path target = root / candidate;
        // Created exclusively: a name taken between a check and the copy, or a link left in
        // the folder, is never written through; the next number is tried instead.
        FileDescriptor out(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!out.valid()) {
            if (errno == EEXIST) {
                candidate = numbered_name(plain, n);
                continue;
            }
            return FileDescriptor::last_error();
        }
        ec = copy_contents(in.get(), out.get(), info.st_size);
        if (!ec) {
            ec = out.close();
        }
        if (ec) {
            out.close();
            std::error_code ignored;
            fs::remove(target, ignored);
            return ec;
        }
        return target;
    }
}

std::variant<std::string, AddResourceError> add_resource(const NewResource& resource) {
    std::optional<fs::path> stored;
    if (resource.source) {
        const fs::path root = settings::queries::resources_root();
        const std::string name = util::paths::file_name_text(resource.source->native());
        if (name.empty()) {
            return AddResourceError{AddResourceError::Kind::NoFileName,
                                    std::make_error_code(std::errc::invalid_argument),
                                    "source has no file name"};
        }
        auto copied = copy_into_root_with_name(*resource.source, root, name);
        if (auto* ec = std::get_if<std::error_code>(&copied)) {
            return AddResourceError{AddResourceError::Kind::File, *ec, ec->message()};
        }
        stored = std::get<fs::path>(std::move(copied));
    }

    const std::string id = util::uuid::v7();
    const std::optional<std::string> folder_id =
        resource.folder_id ? resource.folder_id : queries::default_folder_id();
    const std::string title = util::text::trim(resource.title);
    std::string kind = util::text::trim(resource.kind);
    if (kind.empty()) {
        kind = "paper";
    }
    const auto metadata = domain::metadata_to_json(resource.metadata);

    {
        auto conn = db::lock();
        int64_t position = 0;
        try {
            position = next_position(*conn, "SELECT MAX(position) FROM resources");
        } catch (const db::Error& e) {
            diagnostics::log_error("library.resource_positions", e);
        }
        try {
            conn->execute("INSERT INTO resources "
                          "(id, title, kind, added_at, published_at, position, source, metadata) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'local', ?7)",
                          id, title, kind, util::clock::now_secs(), resource.published_at, position,
                          metadata);
        } catch (const db::Error& e) {
            diagnostics::write_failed("library.insert_resource", "Couldn't add the paper.", e);
            // Without its row the resource does not exist: rows hung on it would only fail in
            // turn, and the copy would lie in the folder with nothing pointing at it.
            if (stored) {
                std::error_code ignored;
                fs::remove(*stored, ignored);
            }
            return AddResourceError{AddResourceError::Kind::Database, {}, e.what()};
        }
        if (stored) {
            try {
                conn->execute(
                    "INSERT INTO files (id, resource_id, path, added_at) VALUES (?1, ?2, ?3, ?4)",
                    util::uuid::v7(), id, util::text::sanitize_utf8(stored->native()),
                    util::clock::now_secs());
            } catch (const db::Error& e) {
                diagnostics::write_failed("library.insert_file", "Couldn't add the paper.", e);
            }
        }
        for (size_t i = 0; i < resource.authors.size(); ++i) {
            try {
                conn->execute("INSERT INTO resource_authors (resource_id, position, name) "
                              "VALUES (?1, ?2, ?3)",
                              id, i, resource.authors[i]);
            } catch (const db::Error& e) {
                diagnostics::write_failed("library.insert_author", "Couldn't save the paper.", e);
            }
        }
        // A membership that could not be written is not passed on: the resource would turn
        // up in the referencing folders but not in the one it was added to.
        if (folder_id && insert_membership(*conn, id, *folder_id)) {
            flow_resource_to_referencing_folders(*conn, id, *folder_id);
        }
    }

    if (stored) {
        annotations::commands::import_pdf_highlights(id, *stored);
    }
    return id;
}

} // namespace state::library::commands
