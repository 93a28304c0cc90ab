#include "state/library/commands.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "domain/library.h"
#include "state/annotations/commands.h"
#include "state/evidence/commands.h"
#include "state/library/queries.h"
#include "state/library/staging.h"
#include "state/settings/queries.h"
#include "state/tags/commands.h"
#include "state/zotero/commands.h"
#include "state/zotero/pushes.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/uuid.h"

#include <unistd.h>

#include <algorithm>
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
    // The folder and its starting evidence table go in as one transaction: a failure or a
    // crash between the two must not leave a folder without its table.
    const util::Result<void> created = [&]() -> util::Result<void> {
        auto conn = db::lock();
        int64_t position = 0;
        try {
            position = next_position(*conn, "SELECT MAX(position) FROM folders");
        } catch (const db::Error& e) {
            diagnostics::log_error("library.folder_positions", e);
        }
        try {
            db::Transaction tx(*conn);
            conn->execute("INSERT INTO folders "
                          "(id, name, kind, description, position, created_at, citation_style_id) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'apa')",
                          folder.id, folder.name, kind, stored_description, position,
                          util::clock::now_secs());
            if (auto seeded = evidence::commands::seed_table(*conn, folder.id); !seeded) {
                return util::fail(seeded.error());
            }
            tx.commit();
            return {};
        } catch (const db::Error& e) {
            return util::fail(std::string(e.what()));
        }
    }();
    if (!created) {
        diagnostics::write_failed("library.insert_folder", "Couldn't create the folder.",
                                  created.error());
        return std::nullopt;
    }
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
    size_t failed = 0;
    for (const std::string& id : resource_ids) {
        switch (file_resource(*conn, id, folder_id, std::nullopt)) {
        case Filing::Added:
            flow_resource_to_referencing_folders(*conn, id, folder_id);
            ++added;
            break;
        case Filing::AlreadyThere:
            break;
        case Filing::Failed:
            ++failed;
            break;
        }
    }
    if (failed > 0) {
        // Each failure was logged with its cause; the user hears of them once.
        diagnostics::write_failed("library.attach_resources", "Couldn't add the resources.",
                                  std::to_string(failed) + " memberships failed");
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

bool update_resource_metadata(const ResourceEdit& edit) {
    const std::string title = util::text::trim(edit.title);
    const auto metadata = domain::metadata_to_json(edit.metadata);
    auto conn = db::lock();
    std::string_view step = "library.update_resource_metadata";
    try {
        // One transaction: a failure part-way must not leave new details beside half the
        // authors, nor the authors deleted.
        db::Transaction tx(*conn);
        const int updated =
            edit.keep_published_at
                ? conn->execute("UPDATE resources SET title = ?1, metadata = ?2 WHERE id = ?3",
                                title, metadata, edit.id)
                : conn->execute("UPDATE resources SET title = ?1, published_at = ?2, "
                                "metadata = ?3 WHERE id = ?4",
                                title, edit.published_at, metadata, edit.id);
        if (updated == 0) {
            return true;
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
        return false;
    }
    // Only a saved edit is worth pushing: noting a rolled-back one would stamp an edit time
    // that wins over Zotero's newer copy with the old details.
    zotero::pushes::note_resource_edited(*conn, edit.id);
    return true;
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

BibliographySave save_annotated_bibliography(std::string_view resource_id,
                                             std::string_view folder_id, std::string_view summarize,
                                             std::string_view assess, std::string_view reflect) {
    auto conn = db::lock();
    try {
        const auto changed =
            conn->execute("UPDATE resource_folders SET summarize = ?1, assess = ?2, reflect = ?3 "
                          "WHERE resource_id = ?4 AND folder_id = ?5",
                          summarize, assess, reflect, resource_id, folder_id);
        return changed == 0 ? BibliographySave::NoMembership : BibliographySave::Saved;
    } catch (const db::Error& e) {
        diagnostics::write_failed("library.save_annotated_bibliography",
                                  "Couldn't save the bibliography.", e);
        return BibliographySave::Failed;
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

    // The files to remove are named in a journal before their rows go, so that a crash
    // between the commit and their removal leaves none behind without its row. Without a
    // journal the deletion still goes ahead; only a crash could then leave a file.
    std::optional<staging::Staging> staged;
    if (remove_files && !paths.empty()) {
        auto begun = staging::Staging::begin();
        if (!begun) {
            diagnostics::log_error("library.delete_files_journal", begun.error());
        } else {
            staged.emplace(std::move(begun).value());
            for (const std::string& path : paths) {
                if (auto ec = staged->will_release(path)) {
                    diagnostics::log_error("library.delete_files_journal", ec);
                }
            }
        }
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

util::Result<std::filesystem::path, std::error_code>
copy_into_root_with_name(const std::filesystem::path& source, const std::filesystem::path& root,
                         std::string_view name) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        return util::fail(ec);
    }
    // Names come from outside (a bundle, a Zotero attachment, a dropped file): only the last
    // component is kept, so neither "../x" nor "a/b" can place the copy anywhere but `root`.
    const std::string plain = util::paths::file_name_text(name);
    if (plain.empty() || plain.find('\0') != std::string::npos) {
        return util::fail(std::make_error_code(std::errc::invalid_argument));
    }
    auto opened = util::fs::open_regular(source);
    if (!opened) {
        return util::fail(opened.error());
    }
    const util::fs::File& in = *opened;
    std::string candidate = plain;
    for (uint64_t n = 2;; ++n) {
        const fs::path target = root / candidate;
        // Created exclusively: a name taken between a check and the copy, or a link left in
        // the folder, is never written through; the next number is tried instead.
        ec = util::fs::copy_to_new(in, target);
        if (ec == std::errc::file_exists) {
            candidate = numbered_name(plain, n);
            continue;
        }
        if (ec) {
            return util::fail(ec);
        }
        return target;
    }
}

namespace {

// Why the source could not be stored, in our words; the system's go to errors.log.
AddResourceError file_error(const std::error_code& ec) {
    diagnostics::log_error("library.store_file", ec);
    return {AddResourceError::Kind::File, ec,
            "Couldn't store the file: " + util::fs::describe(ec) + "."};
}

} // namespace

util::Result<std::string, AddResourceError> add_resource(const NewResource& resource) {
    // The copy is made under a temporary name first and takes its own name only inside the
    // transaction that writes its rows. The staging's journal names both before they exist, so
    // whatever a crash leaves in between, the start-up clean-up removes.
    std::optional<staging::Staging> staged;
    std::optional<fs::path> temporary;
    fs::path root;
    std::string name;
    if (resource.source) {
        name = util::paths::file_name_text(resource.source->native());
        if (name.empty()) {
            return util::fail(AddResourceError{AddResourceError::Kind::NoFileName,
                                               std::make_error_code(std::errc::invalid_argument),
                                               "source has no file name"});
        }
        // Looked at before it is opened, and opened without blocking: a named pipe, a socket
        // or a device is refused instead of being waited on or read for ever.
        auto opened = util::fs::open_regular(*resource.source);
        if (!opened) {
            return util::fail(file_error(opened.error()));
        }
        root = settings::queries::resources_root();
        auto begun = staging::Staging::begin();
        if (!begun) {
            return util::fail(file_error(begun.error()));
        }
        staged.emplace(std::move(begun).value());
        auto copied = staged->copy_to_temporary(*opened, root);
        if (!copied) {
            return util::fail(file_error(copied.error()));
        }
        temporary = std::move(copied).value();
    }

    const std::string id = util::uuid::v7();
    const std::string title = util::text::trim(resource.title);
    std::string kind = util::text::trim(resource.kind);
    if (kind.empty()) {
        kind = "paper";
    }
    const auto metadata = domain::metadata_to_json(resource.metadata);

    std::optional<fs::path> stored;
    const auto discard = [&] {
        for (const auto& path : {temporary, stored}) {
            if (path) {
                ::unlink(path->c_str());
            }
        }
    };
    {
        auto conn = db::lock();
        std::string_view step = "library.insert_resource";
        std::string_view message = "Couldn't add the paper.";
        try {
            // One transaction: a failure or a crash part-way leaves no resource without its
            // file, its authors or its folder.
            db::Transaction tx(*conn);
            int64_t position = 0;
            try {
                position = next_position(*conn, "SELECT MAX(position) FROM resources");
            } catch (const db::Error& e) {
                diagnostics::log_error("library.resource_positions", e);
            }
            require_transaction(*conn);
            conn->execute("INSERT INTO resources "
                          "(id, title, kind, added_at, published_at, position, source, metadata) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'local', ?7)",
                          id, title, kind, util::clock::now_secs(), resource.published_at, position,
                          metadata);

            step = "library.insert_author";
            message = "Couldn't save the paper.";
            auto author = conn->prepare(
                "INSERT INTO resource_authors (resource_id, position, name) VALUES (?1, ?2, ?3)");
            for (size_t i = 0; i < resource.authors.size(); ++i) {
                author.reset();
                author.bind(id, i, resource.authors[i]);
                author.run();
            }

            if (temporary) {
                // Before the membership: the Zotero outbox queues the file's push only for a
                // resource that has its file row.
                step = "library.insert_file";
                message = "Couldn't add the paper.";
                auto placed = staged->place(*temporary, root, name);
                if (!placed) {
                    discard();
                    return util::fail(file_error(placed.error()));
                }
                temporary.reset();
                stored = std::move(placed).value();
                conn->execute(
                    "INSERT INTO files (id, resource_id, path, added_at) VALUES (?1, ?2, ?3, ?4)",
                    util::uuid::v7(), id, util::text::sanitize_utf8(stored->native()),
                    util::clock::now_secs());
            }

            step = "library.add_resource";
            message = "Couldn't add the paper.";
            const std::string folder_id =
                resource.folder_id ? *resource.folder_id : queries::default_folder_id(*conn);
            if (file_resource(*conn, id, folder_id, std::nullopt) != Filing::Added) {
                throw db::Error("the resource could not be filed into its folder");
            }
            flow_resource_to_referencing_folders(*conn, id, folder_id);
            require_transaction(*conn);
            tx.commit();
        } catch (const db::Error& e) {
            diagnostics::write_failed(step, message, e);
            discard();
            return util::fail(
                AddResourceError{AddResourceError::Kind::Database, {}, std::string(message)});
        }
    }
    // Committed: the journal has nothing left to undo.
    staged.reset();

    if (stored) {
        annotations::commands::import_pdf_highlights(id, *stored);
    }
    return id;
}

} // namespace state::library::commands
