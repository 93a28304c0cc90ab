/*
 * Writes the whole library into a zip bundle: the stored files under papers/ and a manifest.json
 * describing folders, papers, highlights, notes, stickies and paraphrases. read_library loads each
 * table with one query into a Library and turns database errors into LoadFailed. write_bundle then
 * walks the resources in added order. For each one it copies the stored file under a unique entry
 * name and builds a ManifestPaper from maps it empties as it goes. export_bundle turns every
 * exception into a failure text, and export_group merges a highlight group's rows into one
 * manifest highlight.
 */
#include "bundle/export.h"

#include "db/db.h"
#include "db/errors.h"
#include "diagnostics/log.h"
#include "domain/folder.h"
#include "state/annotations/anno_data.h"
#include "state/library/commands.h"
#include "util/clock.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/zip.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <new>
#include <set>
#include <unordered_map>

namespace bundle {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Stored as the paper's file_error when the stored path cannot be stat'ed; the paper is still
// exported, without a file entry.
constexpr std::string_view vanished_file = "the stored file vanished from the resource root";

struct ResourceRow {
    std::string id;
    std::string title;
    int64_t added_at = 0;
    std::optional<std::string> published_at;
    int32_t position = 0;
    std::optional<std::string> metadata;
    std::string kind;
    std::optional<std::string> transcript;
};

struct NoteRow {
    std::string id;
    std::optional<std::string> resource_id;
    std::optional<std::string> text;
    std::optional<int64_t> page;
    std::optional<std::string> parent_id;
    std::optional<std::string> data;
    int64_t created_at = 0;
    // Holds "note" or "comment", the two kinds the note query reads.
    std::string kind;
};

// One highlight of a resource: its group key and its rows in creation order.
struct Group {
    std::string key;
    std::vector<HighlightRow> rows;
};

// A resource's highlights in the order their first rows were read.
struct Groups {
    // index maps a group key to its position in list, so all rows of one group gather in one entry
    // while list keeps first-seen order.
    std::vector<Group> list;
    std::unordered_map<std::string, size_t> index;
};

struct ParaphraseRow {
    std::string id;
    std::string text;
    int64_t created_at = 0;
};

// Everything the export reads, one query per table.
struct Library {
    std::vector<ManifestFolder> folders;
    std::vector<ResourceRow> resources;
    // Resource id to stored file path; a resource without a row here has no file in the bundle.
    std::unordered_map<std::string, std::string> paths;
    std::unordered_map<std::string, std::vector<std::string>> authors;
    std::unordered_map<std::string, std::vector<ManifestMembership>> memberships;
    std::unordered_map<std::string, std::vector<std::string>> paper_tags;
    std::unordered_map<std::string, Groups> highlights;
    // Keyed by annotation id; export_group looks tags up by the group key.
    std::map<std::string, std::vector<std::string>> highlight_tags;
    std::vector<NoteRow> notes;
    // Highlight id to comment text; for one highlight, the last non-blank comment in creation
    // order wins.
    std::map<std::string, std::string> comments;
    std::vector<ParaphraseRow> paraphrases;
    std::unordered_map<std::string, std::vector<std::string>> sources;
};

// A read that failed, with the text that says which.
struct LoadFailed {
    std::string text;
};

template <class Read>
void load(std::string_view what, Read read) {
    try {
        read();
    } catch (const db::Error& e) {
        diagnostics::log_error("library.export_bundle", e);
        throw LoadFailed{"failed to load the " + std::string(what) + ": " + db::describe(e)};
    }
}

Library read_library(db::Connection& conn) {
    Library lib;
    // Ids of the exported folders, used below to drop memberships in the hidden folder.
    std::set<std::string, std::less<>> folder_ids;
    load("folders", [&] {
        auto stmt = conn.prepare("SELECT id, name, kind, description, position, created_at "
                                 "FROM folders WHERE id <> ?1 ORDER BY created_at, rowid");
        stmt.bind(domain::hidden_folder_id);
        while (stmt.step()) {
            lib.folders.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.opt_text(3),
                                   stmt.int32(4), stmt.int64(5)});
            folder_ids.insert(lib.folders.back().id);
        }
    });
    load("resources", [&] {
        auto stmt = conn.prepare("SELECT id, title, added_at, published_at, position, metadata, "
                                 "kind, transcript FROM resources ORDER BY added_at, rowid");
        while (stmt.step()) {
            lib.resources.push_back({stmt.text(0), stmt.text(1), stmt.int64(2), stmt.opt_text(3),
                                     stmt.int32(4), stmt.opt_text(5), stmt.text(6),
                                     stmt.opt_text(7)});
        }
    });
    load("files", [&] {
        auto stmt = conn.prepare("SELECT resource_id, path FROM files");
        while (stmt.step()) {
            // A resource with several file rows keeps the last one the query returns.
            lib.paths[stmt.text(0)] = stmt.text(1);
        }
    });
    load("authors", [&] {
        auto stmt = conn.prepare(
            "SELECT resource_id, position, name FROM resource_authors ORDER BY position");
        while (stmt.step()) {
            lib.authors[stmt.text(0)].push_back(stmt.text(2));
        }
    });
    load("memberships", [&] {
        auto stmt = conn.prepare("SELECT resource_id, folder_id, position, summarize, assess, "
                                 "reflect FROM resource_folders ORDER BY position");
        while (stmt.step()) {
            std::string folder_id = stmt.text(1);
            if (!folder_ids.contains(folder_id)) {
                continue; // the hidden folder is not carried
            }
            lib.memberships[stmt.text(0)].push_back({std::move(folder_id), stmt.int32(2),
                                                     stmt.opt_text(3), stmt.opt_text(4),
                                                     stmt.opt_text(5)});
        }
    });
    load("paper tags", [&] {
        auto stmt = conn.prepare("SELECT p.resource_id, p.position, t.name FROM tags_resource p "
                                 "JOIN tags t ON t.id = p.tag_id ORDER BY p.position");
        while (stmt.step()) {
            lib.paper_tags[stmt.text(0)].push_back(stmt.text(2));
        }
    });
    load("highlights", [&] {
        // The first segment of a group has its smallest id, so it comes first among rows
        // made at the same time.
        auto stmt =
            conn.prepare("SELECT id, resource_id, text, color, page, data, created_at, group_id "
                         "FROM annotations WHERE kind = 'highlight' AND parent_id IS NULL "
                         "AND resource_id IS NOT NULL ORDER BY created_at, id");
        while (stmt.step()) {
            HighlightRow row{stmt.text(0),     stmt.opt_text(1),  stmt.opt_text(2),
                             stmt.opt_text(3), stmt.opt_int64(4), stmt.opt_text(5),
                             stmt.int64(6),    stmt.opt_text(7)};
            // The query excludes rows without a resource, so resource_id is always set here.
            Groups& groups = lib.highlights[*row.resource_id];
            // A row without group_id forms its own group keyed by its id. For example, rows A
            // (group g), B (no group) and C (group g) give g = [A, C] and B = [B].
            const std::string key = row.group_id.value_or(row.id);
            const auto [it, added] = groups.index.try_emplace(key, groups.list.size());
            if (added) {
                groups.list.push_back({key, {}});
            }
            groups.list[it->second].rows.push_back(std::move(row));
        }
    });
    load("highlight tags", [&] {
        auto stmt =
            conn.prepare("SELECT p.annotation_id, p.position, t.name FROM tags_annotation p "
                         "JOIN tags t ON t.id = p.tag_id ORDER BY p.position");
        while (stmt.step()) {
            lib.highlight_tags[stmt.text(0)].push_back(stmt.text(2));
        }
    });
    load("note rows", [&] {
        // The reader saves a highlight's comment as a row of kind "comment"; older rows and
        // bundles made it a "note" with a parent. Both are the highlight's comment.
        auto stmt = conn.prepare(
            "SELECT id, resource_id, text, page, parent_id, data, created_at, kind "
            "FROM annotations WHERE kind IN ('note', 'comment') ORDER BY created_at, id");
        while (stmt.step()) {
            NoteRow row{stmt.text(0),     stmt.opt_text(1), stmt.opt_text(2), stmt.opt_int64(3),
                        stmt.opt_text(4), stmt.opt_text(5), stmt.int64(6),    stmt.text(7)};
            // A row with a parent is that highlight's comment whatever its kind. Blank text is
            // skipped, and a later row overwrites an earlier one. A "comment" row without a parent
            // is dropped.
            if (row.parent_id) {
                if (row.text && !util::text::trim(*row.text).empty()) {
                    lib.comments[*row.parent_id] = *row.text;
                }
            } else if (row.kind == "note") {
                lib.notes.push_back(std::move(row));
            }
        }
    });
    load("paraphrases", [&] {
        auto stmt =
            conn.prepare("SELECT id, text, created_at FROM paraphrases ORDER BY created_at, id");
        while (stmt.step()) {
            lib.paraphrases.push_back({stmt.text(0), stmt.text(1), stmt.int64(2)});
        }
    });
    load("paraphrase sources", [&] {
        auto stmt = conn.prepare("SELECT paraphrase_id, annotation_id, position "
                                 "FROM paraphrase_annotations ORDER BY position");
        while (stmt.step()) {
            lib.sources[stmt.text(0)].push_back(stmt.text(1));
        }
    });
    return lib;
}

// Any name other than green, blue or pink becomes #ffd400, and only a missing colour gives no
// value.
std::optional<std::string> color_hex(const std::optional<std::string>& name) {
    if (!name) {
        return std::nullopt;
    }
    if (*name == "green") {
        return "#5fb236";
    }
    if (*name == "blue") {
        return "#2ea8e5";
    }
    if (*name == "pink") {
        return "#e56eee";
    }
    return "#ffd400";
}

// The stored file's name in the bundle, unique among the names taken so far in any letter
// case (a bundle unpacked on a file system that ignores case must not lose a file): stored
// files of one name from different folders get " (2)", " (3)" and so on.
class EntryNames {
public:
    // Tries the name as given, then numbered_name(name, n) for n = 2, 3 and so on, until its
    // lowercase form is new. For example, after "Paper.pdf" has been taken, "paper.pdf" gets the n
    // = 2 variant.
    std::string take(const std::string& name) {
        std::string candidate = name;
        for (uint64_t n = 2; !taken_.insert(util::text::to_lower(candidate)).second; ++n) {
            candidate = state::library::commands::numbered_name(name, n);
        }
        return candidate;
    }

private:
    std::set<std::string> taken_;
};

std::string base_entry_name(const std::string& path, const std::string& title) {
    // Falls back to the trimmed title plus ".pdf" when the path yields no file name text.
    std::string name = util::paths::file_name_text(path);
    if (name.empty()) {
        name = util::text::trim(title) + ".pdf";
    }
    return name;
}

// The paraphrases to write under each resource: those with a source among its highlights,
// with only those sources, in paraphrase order.
std::unordered_map<std::string, std::vector<ManifestParaphrase>>
paraphrases_by_resource(const Library& lib) {
    // try_emplace keeps the first owner if one key appears under two resources.
    std::unordered_map<std::string, const std::string*> owner; // group key -> resource id
    for (const auto& [resource_id, groups] : lib.highlights) {
        for (const Group& group : groups.list) {
            owner.try_emplace(group.key, &resource_id);
        }
    }
    std::unordered_map<std::string, std::vector<ManifestParaphrase>> by_resource;
    for (const ParaphraseRow& p : lib.paraphrases) {
        const auto sources = lib.sources.find(p.id);
        if (sources == lib.sources.end()) {
            continue;
        }
        // Sources split by owning resource in order of first appearance. For example, sources h1
        // (paper P), h2 (paper Q) and h3 (paper P) give P: [h1, h3] and Q: [h2], so the paraphrase
        // is written under both papers.
        std::vector<std::pair<const std::string*, std::vector<std::string>>> parts;
        for (const std::string& source : sources->second) {
            const auto found = owner.find(source);
            // Sources that match no highlight group key are left out; a paraphrase with none left
            // appears under no paper.
            if (found == owner.end()) {
                continue;
            }
            auto part = std::find_if(parts.begin(), parts.end(),
                                     [&](const auto& x) { return *x.first == *found->second; });
            if (part == parts.end()) {
                parts.push_back({found->second, {}});
                part = parts.end() - 1;
            }
            part->second.push_back(source);
        }
        for (auto& [resource_id, kept] : parts) {
            by_resource[*resource_id].push_back({p.id, p.text, p.created_at, std::move(kept)});
        }
    }
    return by_resource;
}

Json parse_metadata(const std::optional<std::string>& column) {
    if (!column) {
        return Json::object();
    }
    // With exceptions off, bad JSON gives a discarded value instead of throwing, so bad metadata
    // becomes an empty object and does not fail the export.
    Json value = Json::parse(*column, nullptr, false);
    return value.is_discarded() ? Json::object() : value;
}

template <class T>
std::vector<T> take(std::unordered_map<std::string, std::vector<T>>& map, const std::string& key) {
    // Moves the key's vector out, so each list is handed to one paper only; a missing key gives an
    // empty vector.
    const auto it = map.find(key);
    return it == map.end() ? std::vector<T>{} : std::move(it->second);
}

// The text shown for a failure of the archive: `what` and our words; the library's or the
// system's own go to errors.log.
util::Failure<std::string> failure(const std::string& what, const util::zip::Error& error) {
    // Nothing is logged when the error has no detail.
    if (!error.detail.empty()) {
        diagnostics::log_error("library.export_bundle", what + error.detail);
    }
    return util::fail(what + error.message);
}

uint32_t count(size_t n) {
    // Counts above the uint32 maximum are clamped to it instead of wrapping.
    return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

util::Result<ExportReport> write_bundle(const fs::path& destination) {
    // The connection from db::lock is held until write_bundle returns, across the reads, file
    // copies and archive close.
    auto conn = db::lock();
    Library lib;
    try {
        lib = read_library(*conn);
    } catch (const LoadFailed& failure) {
        return util::fail(failure.text);
    }

    const int64_t now = util::clock::now_secs();
    ExportReport report;
    // The name carries only the UTC date, so exports on the same day to the same destination share
    // one path.
    report.path = destination / bundle_file_name(now);

    auto created = util::zip::Writer::create(report.path);
    if (!created) {
        return failure("cannot create the zip: ", created.error());
    }
    util::zip::Writer& zip = *created;
    // The papers directory entry is written first with mode 0755; files go under it with mode
    // 0644.
    if (auto added = zip.add_directory("papers", 0755); !added) {
        return failure("cannot write the zip: ", added.error());
    }

    Manifest manifest;
    manifest.format = std::string(manifest_format);
    manifest.version = manifest_version;
    manifest.exported_at = now;
    manifest.folders = std::move(lib.folders);

    // Only notes with a resource and text are exported. The pointers stay valid because lib.notes
    // is not changed after this point.
    std::unordered_map<std::string, std::vector<const NoteRow*>> notes;
    for (const NoteRow& row : lib.notes) {
        if (row.resource_id && row.text) {
            notes[*row.resource_id].push_back(&row);
        }
    }
    auto paraphrases = paraphrases_by_resource(lib);

    EntryNames names;
    size_t highlights = 0;
    size_t note_count = 0;
    size_t stickies = 0;
    for (ResourceRow& r : lib.resources) {
        ManifestPaper paper;
        if (const auto path = lib.paths.find(r.id); path != lib.paths.end()) {
            const std::string base = base_entry_name(path->second, r.title);
            // stat separates a vanished file, which only sets the paper's file_error, from a file
            // add_file cannot read, which fails the whole export. A vanished file takes no entry
            // name.
            struct stat info {};
            if (::stat(path->second.c_str(), &info) != 0) {
                paper.file_name = base;
                paper.file_error = std::string(vanished_file);
            } else {
                const std::string name = names.take(base);
                if (auto added = zip.add_file("papers/" + name, path->second, 0644); !added) {
                    const util::zip::AddError& error = added.error();
                    // source_unreadable tells a failure reading the stored file apart from one
                    // writing the archive.
                    return error.source_unreadable
                               ? failure("cannot read " + path->second + ": ", error.error)
                               : failure("cannot write " + name + ": ", error.error);
                }
                paper.file = "papers/" + name;
                paper.file_name = name;
            }
        }

        if (const auto groups = lib.highlights.find(r.id); groups != lib.highlights.end()) {
            for (const Group& group : groups->second.list) {
                paper.highlights.push_back(
                    export_group(group.key, group.rows, lib.highlight_tags, lib.comments));
            }
            // Counts groups, not rows, so a highlight split over several segments counts once.
            highlights += groups->second.list.size();
        }

        for (const NoteRow* row : take(notes, r.id)) {
            // A note with a page and data is carried only as a sticky whose data decodes to Sticky
            // and whose page fits in uint32; otherwise it is dropped, not turned into a plain
            // note.
            if (row->page && row->data) {
                const auto data = state::annotations::decode(*row->data);
                const auto* sticky =
                    data ? std::get_if<state::annotations::AnnoData::Sticky>(&data->value)
                         : nullptr;
                if (sticky == nullptr || *row->page < 0 ||
                    *row->page > std::numeric_limits<uint32_t>::max()) {
                    continue; // not a note this bundle can carry
                }
                paper.stickies.push_back({row->id, static_cast<uint32_t>(*row->page), sticky->x,
                                          sticky->y, *row->text, row->created_at});
                ++stickies;
            } else {
                paper.notes.push_back({row->id, *row->text, row->created_at});
                ++note_count;
            }
        }
        paper.paraphrases = take(paraphrases, r.id);

        // Fields are moved out of r only after the lookups by r.id; the lookups that follow use
        // paper.id.
        paper.id = std::move(r.id);
        paper.title = std::move(r.title);
        paper.added_at = r.added_at;
        paper.published_at = std::move(r.published_at);
        paper.position = r.position;
        paper.metadata = parse_metadata(r.metadata);
        paper.authors = take(lib.authors, paper.id);
        paper.folders = take(lib.memberships, paper.id);
        paper.tags = take(lib.paper_tags, paper.id);
        paper.kind = std::move(r.kind);
        paper.transcript = std::move(r.transcript);
        manifest.papers.push_back(std::move(paper));
    }

    report.folders = count(manifest.folders.size());
    report.papers = count(manifest.papers.size());
    report.highlights = count(highlights);
    report.notes = count(note_count);
    report.stickies = count(stickies);

    // Text the database holds is not always valid UTF-8; the bundle's JSON must be.
    std::string text = manifest_json(manifest).dump(2, ' ', false, Json::error_handler_t::replace);
    // Frees the manifest before the text goes to the zip, so the two are not held together while
    // the archive is finished.
    manifest = {};
    if (auto added = zip.add_text("manifest.json", std::move(text), 0644); !added) {
        return failure("cannot write the manifest: ", added.error());
    }
    if (auto closed = zip.close(); !closed) {
        const util::zip::CloseError& error = closed.error();
        // A close error that carries a source names the stored file that could not be read.
        if (error.source) {
            return failure("cannot read " + error.source->string() + ": ", error.error);
        }
        return failure("cannot finish the zip: ", error.error);
    }
    return report;
}

} // namespace

std::string bundle_file_name(int64_t unix_secs) {
    // Produces names such as tavrel-export-YYYY-MM-DD.zip from the UTC calendar date of unix_secs.
    return "tavrel-export-" + util::clock::format_utc(unix_secs, "%Y-%m-%d") + ".zip";
}

util::Result<ExportReport> export_bundle(const fs::path& destination) {
    // Every failure, the unforeseen ones included, comes back as a text: the settings screen
    // waits for this result to end its progress display.
    try {
        return write_bundle(destination);
    } catch (const std::bad_alloc& e) {
        diagnostics::log_error("library.export_bundle", e);
        return util::fail(std::string("the export failed: there is not enough memory"));
    } catch (const std::exception& e) {
        diagnostics::log_error("library.export_bundle", e);
        return util::fail(std::string("the export failed on an unexpected error"));
    }
}

ManifestHighlight export_group(std::string_view group_key, const std::vector<HighlightRow>& rows,
                               const std::map<std::string, std::vector<std::string>>& tags,
                               const std::map<std::string, std::string>& comments) {
    ManifestHighlight highlight;
    highlight.id = std::string(group_key);
    // With no rows the highlight carries only its id, and rows.front() is never reached on an
    // empty vector.
    if (rows.empty()) {
        return highlight;
    }
    const HighlightRow& first = rows.front();

    // Seeded from the first row, then lowered to the earliest created_at among all rows.
    highlight.created_at = first.created_at;
    for (const HighlightRow& row : rows) {
        highlight.created_at = std::min(highlight.created_at, row.created_at);
    }

    const auto first_data = first.data ? state::annotations::decode(*first.data) : std::nullopt;
    const auto* first_highlight =
        first_data ? std::get_if<state::annotations::AnnoData::Highlight>(&first_data->value)
                   : nullptr;
    // An edited highlight takes the first row's text as stored. Otherwise the normalized quotes of
    // all rows are joined with single spaces, skipping rows that normalize to empty. For example,
    // rows "foo" and "bar" give "foo bar" when normalize_quote leaves them unchanged.
    if (first_highlight != nullptr && first_highlight->edited) {
        highlight.text = first.text.value_or("");
    } else {
        for (const HighlightRow& row : rows) {
            if (!row.text) {
                continue;
            }
            const std::string part = state::annotations::normalize_quote(*row.text);
            if (part.empty()) {
                continue;
            }
            if (!highlight.text.empty()) {
                highlight.text += ' ';
            }
            highlight.text += part;
        }
    }

    // The colour comes from the first row only; tags and comment are looked up by the group key.
    highlight.color = color_hex(first.color);
    if (const auto it = tags.find(highlight.id); it != tags.end()) {
        highlight.tags = it->second;
    }
    if (const auto it = comments.find(highlight.id); it != comments.end()) {
        highlight.note = it->second;
    }

    // Each row with a page that fits in uint32 and Highlight data adds one segment with its rects;
    // other rows add none, so there may be fewer segments than rows.
    for (const HighlightRow& row : rows) {
        if (!row.page || !row.data || *row.page < 0 ||
            *row.page > std::numeric_limits<uint32_t>::max()) {
            continue;
        }
        const auto data = state::annotations::decode(*row.data);
        const auto* payload =
            data ? std::get_if<state::annotations::AnnoData::Highlight>(&data->value) : nullptr;
        if (payload != nullptr) {
            highlight.segments.push_back({static_cast<uint32_t>(*row.page), payload->rects});
        }
    }
    return highlight;
}

} // namespace bundle
