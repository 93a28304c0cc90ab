#include "bundle/import.h"

#include "db/db.h"
#include "db/errors.h"
#include "diagnostics/log.h"
#include "domain/folder.h"
#include "domain/zotero.h"
#include "state/evidence/commands.h"
#include "state/library/commands.h"
#include "state/library/staging.h"
#include "state/settings/queries.h"
#include "state/tags/commands.h"
#include "state/zotero/commands.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/paths.h"
#include "util/result.h"
#include "util/text.h"
#include "util/uuid.h"
#include "util/zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <unordered_set>

namespace bundle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view papers_prefix = "papers/";

// Reading the bundle ------------------------------------------------------------------------

// True for a name that stays inside the folder it is unpacked into: relative, and without a
// component that climbs out.
bool enclosed(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// What the archive's directory says, before any entry is read.
struct Scan {
    std::optional<uint64_t> manifest;                     // the last entry named "manifest.json"
    uint64_t manifest_size = 0;                           // as the archive declares it
    std::vector<std::pair<uint64_t, std::string>> papers; // stored files: index and name
    std::vector<std::string> skipped;
};

// The text shown for a failure of the archive: `what` and our words; the library's own words
// go to errors.log.
util::Failure<std::string> zip_failure(std::string what, const util::zip::Error& error) {
    if (!error.detail.empty()) {
        diagnostics::log_error("library.import_bundle", what + error.detail);
    }
    return util::fail(what + error.message);
}

util::Result<util::zip::Reader> open_bundle(const fs::path& zip_path) {
    auto opened = util::zip::Reader::open(zip_path);
    if (!opened) {
        const util::zip::OpenError& error = opened.error();
        return zip_failure(error.unreadable ? "cannot read the zip: " : "cannot open the zip: ",
                           error.error);
    }
    return std::move(opened).value();
}

util::Result<Scan> scan(const util::zip::Reader& zip) {
    Scan scan;
    const uint64_t count = zip.entry_count();
    for (uint64_t i = 0; i < count; ++i) {
        auto read = zip.entry(i);
        if (!read) {
            return zip_failure("cannot read zip entry " + std::to_string(i) + ": ", read.error());
        }
        util::zip::Entry& entry = *read;
        if (entry.is_symlink) {
            scan.skipped.push_back("skipped the zip entry '" + entry.name +
                                   "': it is a symbolic link");
            continue;
        }
        if (!enclosed(entry.name)) {
            scan.skipped.push_back("skipped the zip entry '" + entry.name +
                                   "': its name leads out of the bundle");
            continue;
        }
        if (entry.name == "manifest.json") {
            scan.manifest = i;
            scan.manifest_size = entry.size;
        } else if (entry.name.starts_with(papers_prefix) && !entry.is_directory &&
                   entry.name.size() > papers_prefix.size()) {
            scan.papers.emplace_back(i, std::move(entry.name));
        }
    }
    return scan;
}

util::Result<Manifest> read_manifest(const util::zip::Reader& zip, const Scan& scan) {
    if (!scan.manifest) {
        return util::fail(std::string("the zip has no manifest.json"));
    }
    // Capped before a byte is read: the archive's own size says nothing of what an entry
    // inflates to, and the reader stops an entry that yields more than it declares.
    if (scan.manifest_size > max_manifest_bytes) {
        diagnostics::log_error("library.import_bundle", "manifest.json declares " +
                                                            std::to_string(scan.manifest_size) +
                                                            " bytes");
        return util::fail("cannot read manifest.json: it is larger than the " +
                          std::to_string(max_manifest_bytes >> 20) + " MiB a manifest may have");
    }
    std::string text;
    text.reserve(static_cast<size_t>(scan.manifest_size));
    if (auto read = zip.read(*scan.manifest,
                             [&](std::string_view chunk) -> util::Result<void, util::zip::Error> {
                                 text.append(chunk);
                                 return {};
                             });
        !read) {
        return zip_failure("cannot read manifest.json: ", read.error());
    }
    auto parsed = parse_manifest(text);
    text = {};
    if (!parsed) {
        return util::fail("cannot parse the manifest: " + parsed.error());
    }
    if (parsed->format != manifest_format) {
        return util::fail("not a Tavrel export (format '" + parsed->format + "')");
    }
    if (parsed->version > manifest_version) {
        return util::fail("this export (version " + std::to_string(parsed->version) +
                          ") is newer than this app understands; update Tavrel Research");
    }
    return parsed;
}

util::zip::Error system_failure(const std::error_code& ec) {
    return {util::fs::describe(ec), ec.message()};
}

bool all_zero(std::string_view bytes) {
    return bytes.empty() || (bytes.front() == 0 &&
                             std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// Unpacks one stored file in chunks into a file of its own. Chunks of zeros are skipped and
// stay holes, as the export's sparse source had them.
util::Result<void, util::zip::Error> unpack(const util::zip::Reader& zip, uint64_t index,
                                            const fs::path& target) {
    util::fs::File file(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return util::fail(system_failure(util::fs::last_error()));
    }
    off_t offset = 0;
    const auto write = [&](std::string_view chunk) -> util::Result<void, util::zip::Error> {
        if (all_zero(chunk)) {
            offset += static_cast<off_t>(chunk.size());
            return {};
        }
        while (!chunk.empty()) {
            const ssize_t written = ::pwrite(file.get(), chunk.data(), chunk.size(), offset);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return util::fail(system_failure(util::fs::last_error()));
            }
            chunk.remove_prefix(static_cast<size_t>(written));
            offset += written;
        }
        return {};
    };
    auto unpacked = zip.read(index, write);
    if (unpacked && ::ftruncate(file.get(), offset) != 0) {
        unpacked = util::fail(system_failure(util::fs::last_error()));
    }
    // A failed close can be the first sign of a full disk.
    if (auto ec = file.close(); ec && unpacked) {
        unpacked = util::fail(system_failure(ec));
    }
    return unpacked;
}

// The transaction body ----------------------------------------------------------------------

// The first `n` characters of a text, for warnings.
std::string first_chars(std::string_view text, size_t n) {
    const std::u32string chars = util::text::decode_utf8(text);
    return util::text::encode_utf8(std::u32string_view(chars).substr(0, n));
}

// A database failure in our words, for the report; SQLite's own go to errors.log.
std::string reason(const db::Error& error) {
    diagnostics::log_error("library.import_bundle", error);
    return db::describe(error);
}

void bump(uint32_t& count) {
    if (count < std::numeric_limits<uint32_t>::max()) {
        ++count;
    }
}

// An insert that failed is only a warning, unless the failure was bad enough for the
// database to roll the whole transaction back (a full disk, an I/O error): the rows after it
// would then commit one by one, so the import ends there.
void require_transaction(db::Connection& conn) {
    if (!conn.in_transaction()) {
        throw db::Error("the transaction was rolled back by the database");
    }
}

void warn(db::Connection& conn, ImportReport& report, std::string text) {
    report.warnings.push_back(std::move(text));
    require_transaction(conn);
}

// The stored file a paper of the manifest brings, once copied into the resources folder.
using Staged = std::vector<std::optional<fs::path>>;

struct Body {
    db::Connection& conn;
    const Manifest& manifest;
    const Staged& staged;
    bool replace;
    ImportReport& report;
    std::set<fs::path>& filed; // staged copies that got their `files` row

    std::map<std::string, std::optional<std::string>> folder_map;

    void run() {
        if (replace) {
            wipe();
        }
        for (const ManifestFolder& folder : manifest.folders) {
            import_folder(folder);
        }
        for (size_t i = 0; i < manifest.papers.size(); ++i) {
            import_paper(manifest.papers[i], staged[i]);
        }
    }

    void wipe() {
        report.wiped_papers =
            static_cast<uint32_t>(conn.query_int64("SELECT count(*) FROM resources").value_or(0));
        report.wiped_folders =
            static_cast<uint32_t>(conn.query_int64("SELECT count(*) FROM folders WHERE id <> ?1",
                                                   domain::hidden_folder_id)
                                      .value_or(0));
        static constexpr std::string_view tables[] = {
            "zotero_pushes",
            "zotero_links",
            "zotero_seen_children",
            "evidence_cells",
            "evidence_rows",
            "evidence_columns",
            "evidence_table_settings",
            "paraphrase_annotations",
            "paraphrases",
            "tags_annotation",
            "tags_resource",
            "tags",
            "annotations",
            "resource_authors",
            "files",
            "resource_folders",
            "folder_references",
            "folder_links",
            "resources",
        };
        for (std::string_view table : tables) {
            conn.execute("DELETE FROM " + std::string(table));
        }
        conn.execute("DELETE FROM folders WHERE id <> ?1", domain::hidden_folder_id);
    }

    void import_folder(const ManifestFolder& folder) {
        const std::string name = util::text::trim(folder.name);
        // No folder but the hidden one may bear its name, in any letter case.
        if (domain::is_reserved_folder_name(name)) {
            folder_map[folder.id] = std::nullopt;
            bump(report.folders_existing);
            return;
        }
        if (conn.query_int64("SELECT 1 FROM folders WHERE id = ?1", folder.id)) {
            folder_map[folder.id] = folder.id;
            bump(report.folders_existing);
            return;
        }
        if (auto id = conn.query_text("SELECT id FROM folders WHERE name = ?1 LIMIT 1", name)) {
            folder_map[folder.id] = std::move(id);
            bump(report.folders_existing);
            return;
        }
        const std::string_view kind =
            folder.kind == "research_project" ? "research_project" : "topic";
        try {
            // A folder made here is like any other new one: the default citation style and
            // the starting evidence table.
            conn.execute("INSERT INTO folders (id, name, kind, description, position, "
                         "created_at, citation_style_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'apa')",
                         folder.id, name, kind, folder.description, folder.position,
                         folder.created_at);
        } catch (const db::Error& e) {
            folder_map[folder.id] = std::nullopt;
            warn(conn, report, "folder '" + name + "': " + reason(e));
            return;
        }
        folder_map[folder.id] = folder.id;
        bump(report.folders);
        if (const auto seeded = state::evidence::commands::seed_table(conn, folder.id); !seeded) {
            warn(conn, report, "evidence table of folder '" + name + "': " + seeded.error());
        }
    }

    std::optional<std::string> metadata_text(const nlohmann::ordered_json& metadata) {
        if (!metadata.is_object()) {
            return std::nullopt;
        }
        nlohmann::ordered_json kept = nlohmann::ordered_json::object();
        for (const auto& [key, value] : metadata.items()) {
            if (!value.is_string()) {
                continue;
            }
            std::string trimmed = util::text::trim(value.get<std::string>());
            if (!trimmed.empty()) {
                kept[key] = std::move(trimmed);
            }
        }
        if (kept.empty()) {
            return std::nullopt;
        }
        return kept.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

    void import_paper(const ManifestPaper& paper, const std::optional<fs::path>& file) {
        if (conn.query_int64("SELECT 1 FROM resources WHERE id = ?1", paper.id)) {
            bump(report.papers_existing);
            return;
        }
        const std::string title = util::text::trim(paper.title);
        if (conn.query_int64("SELECT 1 FROM resources WHERE title = ?1 LIMIT 1", title)) {
            report.possible_duplicates.push_back(title);
        }
        std::string kind = paper.kind ? util::text::trim(*paper.kind) : std::string();
        if (kind.empty()) {
            kind = "paper";
        }
        try {
            conn.execute("INSERT INTO resources (id, title, kind, added_at, published_at, "
                         "position, source, metadata, transcript) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'local', ?7, ?8)",
                         paper.id, title, kind, paper.added_at, paper.published_at, paper.position,
                         metadata_text(paper.metadata), paper.transcript);
        } catch (const db::Error& e) {
            warn(conn, report, "paper '" + title + "': " + reason(e));
            return;
        }
        bump(report.papers);

        for (size_t i = 0; i < paper.authors.size(); ++i) {
            const std::string name = util::text::trim(paper.authors[i]);
            if (name.empty()) {
                continue;
            }
            try {
                conn.execute("INSERT INTO resource_authors (resource_id, position, name) "
                             "VALUES (?1, ?2, ?3)",
                             paper.id, i, name);
            } catch (const db::Error& e) {
                warn(conn, report, "author '" + name + "' on '" + title + "': " + reason(e));
            }
        }

        if (file) {
            try {
                conn.execute("INSERT INTO files (id, resource_id, path, added_at) "
                             "VALUES (?1, ?2, ?3, ?4)",
                             util::uuid::v7(), paper.id, util::text::sanitize_utf8(file->native()),
                             paper.added_at);
                filed.insert(*file);
            } catch (const db::Error& e) {
                warn(conn, report, "file of '" + title + "': " + reason(e));
            }
        }

        bool in_a_folder = false;
        for (const ManifestMembership& m : paper.folders) {
            const auto mapped = folder_map.find(m.folder_id);
            if (mapped == folder_map.end() || !mapped->second) {
                continue;
            }
            const std::string& folder_id = *mapped->second;
            if (conn.query_int64("SELECT count(*) FROM resource_folders "
                                 "WHERE resource_id = ?1 AND folder_id = ?2",
                                 paper.id, folder_id)
                    .value_or(0) > 0) {
                in_a_folder = true;
                continue;
            }
            try {
                conn.execute("INSERT INTO resource_folders (resource_id, folder_id, position, "
                             "summarize, assess, reflect) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                             paper.id, folder_id, m.position, m.summarize, m.assess, m.reflect);
                in_a_folder = true;
            } catch (const db::Error& e) {
                warn(conn, report,
                     "membership of '" + title + "' in folder '" + folder_id + "': " + reason(e));
            }
        }
        if (!in_a_folder) {
            file_into_hidden_folder(paper.id, title);
        }

        const std::vector<std::string> tags = state::library::commands::clean_tags(paper.tags);
        for (size_t i = 0; i < tags.size(); ++i) {
            const std::string tag_id = state::tags::commands::ensure_tag(conn, tags[i]);
            try {
                conn.execute("INSERT OR IGNORE INTO tags_resource (resource_id, tag_id, position) "
                             "VALUES (?1, ?2, ?3)",
                             paper.id, tag_id, i);
            } catch (const db::Error& e) {
                warn(conn, report, "tag '" + tags[i] + "' on a paper: " + reason(e));
            }
        }
        report.tags = static_cast<uint32_t>(std::min<uint64_t>(
            uint64_t{report.tags} + paper.tags.size(), std::numeric_limits<uint32_t>::max()));

        for (const ManifestHighlight& highlight : paper.highlights) {
            import_highlight(paper.id, highlight);
        }
        for (const ManifestNote& note : paper.notes) {
            if (row_exists(conn, note.id)) {
                bump(report.notes_existing);
            } else if (import_note_row(conn, paper.id, false, std::nullopt, std::nullopt,
                                       std::nullopt, note.id, note.text, note.created_at, report)) {
                bump(report.notes);
            } else {
                require_transaction(conn);
            }
        }
        for (const ManifestSticky& sticky : paper.stickies) {
            if (row_exists(conn, sticky.id)) {
                bump(report.stickies_existing);
            } else if (import_note_row(
                           conn, paper.id, true, sticky.page,
                           state::annotations::AnnoData{
                               state::annotations::AnnoData::Sticky{sticky.x, sticky.y}},
                           std::nullopt, sticky.id, sticky.text, sticky.created_at, report)) {
                bump(report.stickies);
            } else {
                require_transaction(conn);
            }
        }
        for (const ManifestParaphrase& paraphrase : paper.paraphrases) {
            import_paraphrase(paraphrase);
        }
    }

    // A resource that lived only under "All folders" comes without folders; it goes back to
    // the hidden folder, as a resource added there does, or no listing would show it.
    void file_into_hidden_folder(const std::string& paper_id, const std::string& title) {
        try {
            conn.execute("INSERT INTO resource_folders (resource_id, folder_id, position) "
                         "VALUES (?1, ?2, (SELECT IFNULL(MAX(position) + 1, 0) "
                         "FROM resource_folders WHERE folder_id = ?2))",
                         paper_id, domain::hidden_folder_id);
        } catch (const db::Error& e) {
            warn(conn, report,
                 "membership of '" + title + "' in folder '" +
                     std::string(domain::hidden_folder_id) + "': " + reason(e));
        }
    }

    void import_highlight(const std::string& paper_id, const ManifestHighlight& highlight) {
        if (highlight.segments.empty()) {
            bump(report.highlights_without_page);
            return;
        }
        if (row_exists(conn, highlight.id)) {
            bump(report.highlights_existing);
            return;
        }
        const std::string color =
            highlight.color ? std::string(domain::zotero::color_code(*highlight.color)) : "yellow";
        for (size_t k = 0; k < highlight.segments.size(); ++k) {
            const ManifestSegment& segment = highlight.segments[k];
            const bool first = k == 0;
            const bool quoted = first && !highlight.text.empty();
            const std::optional<std::string> text =
                quoted ? std::optional(highlight.text) : std::nullopt;
            const std::optional<std::string> text_norm =
                quoted ? std::optional(state::annotations::normalize_quote(highlight.text))
                       : std::nullopt;
            const std::string data = state::annotations::encode(
                {state::annotations::AnnoData::Highlight{segment.rects, false, {}}});
            try {
                conn.execute("INSERT INTO annotations (id, kind, text, color, parent_id, "
                             "resource_id, page, created_at, source, source_id, raw, data, "
                             "text_norm, group_id, updated_at) "
                             "VALUES (?1, 'highlight', ?2, ?3, NULL, ?4, ?5, ?6, 'local', "
                             "NULL, NULL, ?7, ?8, ?9, NULL)",
                             first ? highlight.id : util::uuid::v7(), text, color, paper_id,
                             segment.page, highlight.created_at, data, text_norm, highlight.id);
            } catch (const db::Error& e) {
                warn(conn, report,
                     "highlight '" + first_chars(highlight.text, 40) + "': " + reason(e));
                return;
            }
        }
        bump(report.highlights);

        if (highlight.note && !util::text::trim(*highlight.note).empty()) {
            const std::string note_id = highlight.id + ":note";
            if (!row_exists(conn, note_id) &&
                !import_note_row(conn, paper_id, false, std::nullopt, std::nullopt, highlight.id,
                                 note_id, *highlight.note, highlight.created_at, report)) {
                require_transaction(conn);
            }
        }

        const std::vector<std::string> tags = state::library::commands::clean_tags(highlight.tags);
        for (size_t i = 0; i < tags.size(); ++i) {
            const std::string tag_id = state::tags::commands::ensure_tag(conn, tags[i]);
            try {
                conn.execute("INSERT OR IGNORE INTO tags_annotation (annotation_id, tag_id, "
                             "position) VALUES (?1, ?2, ?3)",
                             highlight.id, tag_id, i);
            } catch (const db::Error& e) {
                warn(conn, report, "tag '" + tags[i] + "' on a highlight: " + reason(e));
            }
        }
    }

    void import_paraphrase(const ManifestParaphrase& paraphrase) {
        bool exists = false;
        try {
            exists = conn.query_int64("SELECT 1 FROM paraphrases WHERE id = ?1", paraphrase.id)
                         .has_value();
        } catch (const db::Error&) {
            // Counts as missing: the insert below then meets the existing row and warns.
        }
        if (exists) {
            bump(report.paraphrases_existing);
            // A paraphrase drawn from highlights of several papers comes once under each of
            // them, each time with that paper's sources: the later copies add theirs after
            // the sources already linked, or all but the first paper's would be lost.
            int64_t after = 0;
            try {
                after = conn.query_int64("SELECT IFNULL(MAX(position) + 1, 0) FROM "
                                         "paraphrase_annotations WHERE paraphrase_id = ?1",
                                         paraphrase.id)
                            .value_or(0);
            } catch (const db::Error&) {
                // Positions from 0: the order among the papers is all that is lost.
            }
            link_sources(paraphrase, after, "INSERT OR IGNORE");
            return;
        }
        try {
            conn.execute("INSERT INTO paraphrases (id, text, created_at, folder_id) "
                         "VALUES (?1, ?2, ?3, NULL)",
                         paraphrase.id, paraphrase.text, paraphrase.created_at);
        } catch (const db::Error& e) {
            warn(conn, report,
                 "paraphrase '" + first_chars(paraphrase.text, 40) + "': " + reason(e));
            return;
        }
        link_sources(paraphrase, 0, "INSERT");
        bump(report.paraphrases);
    }

    // Links the sources that name an annotation, each at `first` + its index in the list.
    void link_sources(const ManifestParaphrase& paraphrase, int64_t first,
                      std::string_view insert) {
        const std::string sql = std::string(insert) +
                                " INTO paraphrase_annotations (paraphrase_id, annotation_id, "
                                "position) VALUES (?1, ?2, ?3)";
        for (size_t i = 0; i < paraphrase.sources.size(); ++i) {
            const std::string& source = paraphrase.sources[i];
            if (!row_exists(conn, source)) {
                continue;
            }
            try {
                conn.execute(sql, paraphrase.id, source, first + static_cast<int64_t>(i));
            } catch (const db::Error& e) {
                warn(conn, report, std::string("a paraphrase's source link: ") + reason(e));
            }
        }
    }
};

// Files and folders of one import --------------------------------------------------------------

// The files placed in the resources folder; those no committed row points at are removed on
// the way out, so a rolled-back import, or a paper that was not imported after all, leaves no
// stray file behind. (A crash leaves them to the start-up clean-up, which the staging's
// journal tells about them.)
class Copies {
public:
    Copies() = default;
    Copies(const Copies&) = delete;
    Copies& operator=(const Copies&) = delete;
    ~Copies() {
        for (const fs::path& path : made_) {
            if (!kept_.contains(path)) {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        }
    }

    void made(const fs::path& path) { made_.push_back(path); }
    void keep(std::set<fs::path> paths) { kept_ = std::move(paths); }

private:
    std::vector<fs::path> made_;
    std::set<fs::path> kept_;
};

// The ids of the manifest's papers that the library already has; a failed look-up counts as
// missing (the file is then placed, and removed again if the paper turns out to exist).
std::unordered_set<std::string> existing_papers(const Manifest& manifest) {
    std::unordered_set<std::string> existing;
    auto conn = db::lock();
    try {
        auto stmt = conn->prepare("SELECT 1 FROM resources WHERE id = ?1");
        for (const ManifestPaper& paper : manifest.papers) {
            stmt.reset();
            stmt.bind(paper.id);
            if (stmt.step()) {
                existing.insert(paper.id);
            }
        }
    } catch (const db::Error& e) {
        diagnostics::log_error("library.import_existing_papers", e);
    }
    return existing;
}

// The relative name of a paper's file inside the bundle's "papers" folder; none when it
// could lead anywhere else.
std::optional<std::string> relative_file_name(std::string_view file) {
    if (file.starts_with(papers_prefix)) {
        file.remove_prefix(papers_prefix.size());
    }
    if (file.empty() || !enclosed(file) || file.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(file);
}

bool is_stored_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// The name a paper's file is stored under: the bundle's "fileName" when it names a file,
// else the entry's own name.
std::string stored_name(const ManifestPaper& paper, const std::string& relative) {
    if (paper.file_name) {
        std::string name = util::paths::file_name_text(*paper.file_name);
        if (!name.empty() && name.find('\0') == std::string::npos) {
            return name;
        }
    }
    return util::paths::file_name_text(relative);
}

// Moves each paper's unpacked file from the staging folder into the resources folder: a
// rename, no copy, when both lie on one file system.
Staged stage_files(const Manifest& manifest, const fs::path& unpacked, const fs::path& root,
                   const std::unordered_set<std::string>& skip,
                   state::library::staging::Staging& staging, Copies& copies,
                   ImportReport& report) {
    Staged staged(manifest.papers.size());
    std::map<fs::path, fs::path> moved; // unpacked file -> where it went
    for (size_t i = 0; i < manifest.papers.size(); ++i) {
        const ManifestPaper& paper = manifest.papers[i];
        if (skip.contains(paper.id)) {
            continue; // the library has this paper and its file already
        }
        if (!paper.file) {
            if (paper.file_error) {
                bump(report.papers_without_pdf);
            }
            continue;
        }
        const auto relative = relative_file_name(*paper.file);
        fs::path source = relative ? unpacked / "papers" / *relative : fs::path();
        std::optional<fs::path> temporary;
        if (relative) {
            // Two papers naming one file each get their own: the second a copy of the first.
            if (const auto it = moved.find(source); it != moved.end()) {
                auto opened = util::fs::open_regular(it->second);
                if (opened) {
                    auto copied = staging.copy_to_temporary(*opened, root);
                    if (copied) {
                        temporary = *copied;
                    }
                }
                if (!temporary) {
                    bump(report.papers_without_pdf);
                    continue;
                }
            }
        }
        if (!relative || (!temporary && !is_stored_file(source))) {
            bump(report.papers_without_pdf);
            continue;
        }
        auto placed =
            staging.place(temporary ? *temporary : source, root, stored_name(paper, *relative));
        if (!placed) {
            if (temporary) {
                ::unlink(temporary->c_str());
            }
            bump(report.papers_without_pdf);
            if (!report.error) {
                diagnostics::log_error("library.import_bundle", placed.error());
                report.error = "could not copy " + paper.title +
                               " into the store: " + util::fs::describe(placed.error());
            }
            continue;
        }
        staged[i] = std::move(placed).value();
        copies.made(*staged[i]);
        if (!temporary) {
            moved.emplace(source, *staged[i]);
        }
    }
    return staged;
}

void run_import(const fs::path& zip_path, bool replace, ImportReport& report) {
    // The bundle is unpacked into a staging folder inside the data folder: private, on the
    // same file system as the resources folder as a rule (so its files are renamed into
    // place, never copied twice), and named in a journal that lets the start-up clean-up
    // remove it, and whatever was placed for rows that never committed, after a crash.
    if (!util::paths::data_dir()) {
        report.error = "no home directory";
        return;
    }
    auto begun = state::library::staging::Staging::begin();
    if (!begun) {
        diagnostics::log_error("library.import_bundle", begun.error());
        report.error = "cannot create the extraction folder: " + util::fs::describe(begun.error());
        return;
    }
    auto& staging = *begun;
    auto folder = staging.folder();
    if (!folder) {
        diagnostics::log_error("library.import_bundle", folder.error());
        report.error = "cannot create the extraction folder: " + util::fs::describe(folder.error());
        return;
    }
    const fs::path unpacked = *folder;
    std::vector<std::string> skipped;
    const auto extracted = extract_bundle(zip_path, unpacked, &skipped);
    report.warnings = std::move(skipped);
    if (!extracted) {
        report.error = extracted.error();
        return;
    }
    const Manifest& manifest = *extracted;
    const fs::path root = state::settings::queries::resources_root();

    if (replace) {
        const auto data_dir = util::paths::data_dir();
        if (!data_dir) {
            report.error = "no home directory";
            return;
        }
        const fs::path backup =
            *data_dir / ("tavrel.db.bak-" +
                         util::clock::format_local(util::clock::now_secs(), "%Y-%m-%d-%H%M%S"));
        auto conn = db::lock();
        std::error_code ignored;
        fs::remove(backup, ignored);
        try {
            // The path is bound like any value: VACUUM INTO takes an expression.
            conn->execute("VACUUM INTO ?1", backup.string());
        } catch (const db::Error& e) {
            report.error = "the backup failed: " + reason(e);
            return;
        }
        report.backup = backup.string();
    }

    // Declared after the staging: its leftovers go before the journal that names them.
    Copies copies;
    const auto existing = replace ? std::unordered_set<std::string>{} : existing_papers(manifest);
    const Staged staged = stage_files(manifest, unpacked, root, existing, staging, copies, report);

    auto conn = db::lock();
    std::set<fs::path> filed;
    bool committed = false;
    try {
        db::Transaction tx(*conn);
        Body{*conn, manifest, staged, replace, report, filed, {}}.run();
        tx.commit();
        committed = true;
    } catch (const db::Error& e) {
        report.error = "the import did not commit: " + reason(e);
    }
    if (committed) {
        copies.keep(std::move(filed));
        state::zotero::commands::raise_epoch();
    }
}

} // namespace

util::Result<Manifest> inspect_bundle(const fs::path& zip_path) {
    const auto zip = open_bundle(zip_path);
    if (!zip) {
        return util::fail(zip.error());
    }
    const auto scanned = scan(*zip);
    if (!scanned) {
        return util::fail(scanned.error());
    }
    return read_manifest(*zip, *scanned);
}

util::Result<Manifest> extract_bundle(const fs::path& zip_path, const fs::path& destination,
                                      std::vector<std::string>* skipped) {
    const auto opened = open_bundle(zip_path);
    if (!opened) {
        return util::fail(opened.error());
    }
    const util::zip::Reader& zip = *opened;
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (!ec) {
        ec = util::fs::make_private_folder(destination);
    }
    if (!ec) {
        ec = util::fs::make_private_folder(destination / "papers");
    }
    if (ec) {
        diagnostics::log_error("library.import_bundle", ec);
        return util::fail("cannot create the extraction folder: " + util::fs::describe(ec));
    }

    const auto scanned = scan(zip);
    if (!scanned) {
        return util::fail(scanned.error());
    }
    const Scan& entries = *scanned;
    if (skipped != nullptr) {
        *skipped = entries.skipped;
    }
    // The manifest is checked first, so a bundle this program cannot import is refused
    // before any of its files is unpacked.
    auto manifest = read_manifest(zip, entries);
    if (!manifest) {
        return manifest;
    }
    for (const auto& [index, name] : entries.papers) {
        const std::string_view relative = std::string_view(name).substr(papers_prefix.size());
        if (relative.find('/') != std::string_view::npos) {
            return util::fail("cannot extract " + name +
                              ": a bundle keeps its stored files directly in papers/");
        }
        if (auto unpacked = unpack(zip, index, destination / "papers" / relative); !unpacked) {
            return zip_failure("cannot extract " + name + ": ", unpacked.error());
        }
    }
    return manifest;
}

ImportReport import_bundle(const fs::path& zip_path, bool replace) {
    ImportReport report;
    // Every failure, the unforeseen ones included, ends in the report: the settings screen
    // waits for it to end its progress display.
    try {
        run_import(zip_path, replace, report);
    } catch (const std::bad_alloc& e) {
        diagnostics::log_error("library.import_bundle", e);
        report.error = "the import failed: there is not enough memory";
    } catch (const std::exception& e) {
        diagnostics::log_error("library.import_bundle", e);
        report.error = "the import failed on an unexpected error";
    }
    return report;
}

bool row_exists(db::Connection& conn, std::string_view id) {
    try {
        return conn.query_int64("SELECT 1 FROM annotations WHERE id = ?1", id).has_value();
    } catch (const db::Error&) {
        return false;
    }
}

bool import_note_row(db::Connection& conn, std::string_view resource_id, bool sticky,
                     std::optional<uint32_t> page,
                     const std::optional<state::annotations::AnnoData>& payload,
                     const std::optional<std::string>& parent_id, std::string_view id,
                     std::string_view text, int64_t created_at, ImportReport& report) {
    // A comment is stored as the reader stores one, so that the reader finds and edits it.
    const bool comment = parent_id.has_value();
    const std::string kept = comment ? util::text::trim(text) : util::text::trim_end(text);
    std::optional<std::string> stored;
    std::optional<std::string> norm;
    if (!kept.empty()) {
        stored = kept;
        norm = comment ? kept : state::annotations::normalize_quote(kept);
    }
    const bool placed = sticky && !comment;
    const std::optional<std::string> data =
        placed && payload ? std::optional(state::annotations::encode(*payload)) : std::nullopt;
    try {
        conn.execute("INSERT INTO annotations (id, kind, text, color, parent_id, resource_id, "
                     "page, created_at, source, source_id, raw, data, text_norm, group_id, "
                     "updated_at) VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, 'local', NULL, NULL, "
                     "?8, ?9, NULL, NULL)",
                     id, comment ? "comment" : "note", stored, parent_id, resource_id,
                     placed ? page : std::nullopt, created_at, data, norm);
        return true;
    } catch (const db::Error& e) {
        const char* what = comment  ? "a highlight comment"
                           : sticky ? "a sticky note"
                                    : "a paper note";
        report.warnings.push_back(std::string(what) + ": " + reason(e));
        return false;
    }
}

} // namespace bundle
