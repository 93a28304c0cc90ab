/*
 * Reads annotation rows and shapes them for the app's lists and for the reader's page drawing. The
 * list queries pull raw rows through one shared column list, and summarize_annotation_rows folds a
 * highlight's page segments into one entry. It then adds tags, paper titles and lock flags, each
 * fetched in one batched query keyed by a JSON array of ids. load_canvas_annos instead yields one
 * drawing per row and reads the paper's PDF page sizes only when a Zotero-mirrored highlight needs
 * them. Every public read takes its own connection, and read_or turns a failed read into an empty
 * result under a label.
 */
#include "state/annotations/queries.h"

#include "db/db.h"
#include "db/read.h"
#include "pdf/engine.h"
#include "state/zotero/queries.h"
#include "util/clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace state::annotations::queries {
namespace {

// The column order here is the index order read_rows uses, and the trailing space lets each caller
// append its WHERE clause directly.
constexpr std::string_view row_columns =
    "SELECT id, group_id, kind, text_norm, text, created_at, resource_id, data, source, page "
    "FROM annotations ";

// Lists of ids go to the database as one JSON array, read back with json_each, so that a list
// of any length stays within the limit on bound values.
std::string json_list(const std::vector<std::string>& ids) {
    // Compact JSON without ASCII escaping; an id holding invalid UTF-8 gets replacement characters
    // instead of throwing, so it simply matches nothing.
    return nlohmann::json(ids).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Expects a statement built on row_columns; id, kind, created_at and source are read as non-null,
// the rest as optional.
std::vector<ListRow> read_rows(db::Statement& stmt) {
    std::vector<ListRow> rows;
    while (stmt.step()) {
        rows.push_back({stmt.text(0), stmt.opt_text(1), stmt.text(2), stmt.opt_text(3),
                        stmt.opt_text(4), stmt.int64(5), stmt.opt_text(6), stmt.opt_text(7),
                        stmt.text(8), stmt.opt_int64(9)});
    }
    return rows;
}

using TagMap = std::map<std::string, std::vector<std::string>>;

// Throws db::Error; each caller logs under its own label.
TagMap tags_of(db::Connection& conn, const std::vector<std::string>& ids) {
    // The ORDER BY on position runs across all ids, so each annotation's vector comes out in its
    // own tag order.
    TagMap tags;
    auto stmt = conn.prepare("SELECT ta.annotation_id, t.name FROM tags_annotation ta "
                             "JOIN tags t ON t.id = ta.tag_id "
                             "WHERE ta.annotation_id IN (SELECT value FROM json_each(?1)) "
                             "ORDER BY ta.position");
    stmt.bind(json_list(ids));
    while (stmt.step()) {
        tags[stmt.text(0)].push_back(stmt.text(1));
    }
    return tags;
}

struct Paper {
    std::string title;
    bool is_pdf = false;
};

// The LEFT JOIN keeps a resource that has no file, giving it no path and so no PDF flag. With
// several files, emplace keeps the first row met.
std::unordered_map<std::string, Paper> papers_of(db::Connection& conn,
                                                 const std::vector<std::string>& ids) {
    static constexpr std::array<std::string_view, 1> pdf = {"pdf"};
    std::unordered_map<std::string, Paper> papers;
    auto stmt = conn.prepare("SELECT r.id, r.title, f.path FROM resources r "
                             "LEFT JOIN files f ON f.resource_id = r.id "
                             "WHERE r.id IN (SELECT value FROM json_each(?1))");
    stmt.bind(json_list(ids));
    while (stmt.step()) {
        const auto path = stmt.opt_text(2);
        papers.emplace(stmt.text(0), Paper{domain::display_title(stmt.text(1), path),
                                           path && domain::has_suffix(*path, pdf)});
    }
    return papers;
}

// The text a row adds to its entry.
std::string piece_of(const ListRow& row) {
    // Prefers the normalised text, falls back to the raw text, and gives an empty piece when both
    // are null.
    if (row.text_norm) {
        return *row.text_norm;
    }
    return row.text.value_or("");
}

// Only a highlight row whose data decodes to the Highlight alternative can count as edited;
// undecodable data counts as not edited.
bool edited(const ListRow& row) {
    if (row.kind != "highlight" || !row.data) {
        return false;
    }
    const auto data = decode(*row.data);
    const auto* highlight = data ? std::get_if<AnnoData::Highlight>(&data->value) : nullptr;
    return highlight && highlight->edited;
}

} // namespace

std::vector<domain::AnnotationSummary> summarize_annotation_rows(db::Connection& conn,
                                                                 const std::vector<ListRow>& rows) {
    // One entry per key, found through a hash map, so a list of any length is one pass.
    struct Entry {
        std::string key;
        size_t head = 0;        // the row the key names, else the first row met
        bool head_seen = false; // the row whose own id is the key was among the rows
        std::vector<size_t> rows;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string_view, size_t> by_key;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ListRow& row = rows[i];
        const std::string& key = row.group_id ? *row.group_id : row.id;
        // The map's string_view keys point into `rows`, which outlives the map, so no key is
        // copied for lookup.
        auto [it, fresh] = by_key.try_emplace(key, entries.size());
        if (fresh) {
            entries.push_back({key, i, false, {}});
        }
        Entry& entry = entries[it->second];
        if (!entry.head_seen && row.id == key) {
            entry.head = i;
            entry.head_seen = true;
        }
        entry.rows.push_back(i);
    }

    std::vector<std::string> keys;
    std::vector<std::string> resource_ids;
    {
        // Resource ids come from head rows only and are deduplicated, so papers_of receives each
        // resource once.
        std::unordered_set<std::string_view> seen;
        keys.reserve(entries.size());
        for (const Entry& entry : entries) {
            keys.push_back(entry.key);
            if (const auto& resource = rows[entry.head].resource_id;
                resource && seen.insert(*resource).second) {
                resource_ids.push_back(*resource);
            }
        }
    }
    // A failed tag or title read leaves every entry listed, just without tags or titles.
    TagMap tags =
        db::read_or("annotations.annotation_tags", {}, [&] { return tags_of(conn, keys); });
    const auto papers = db::read_or("annotations.resource_titles", {},
                                    [&] { return papers_of(conn, resource_ids); });
    // Caches paper_has_sync_link per resource so that a paper with many PDF highlights is queried
    // once.
    std::unordered_map<std::string, bool> synced;

    std::vector<domain::AnnotationSummary> summaries;
    summaries.reserve(entries.size());
    for (Entry& entry : entries) {
        const ListRow& head = rows[entry.head];
        domain::AnnotationSummary summary;
        summary.id = entry.key;
        if (edited(head)) {
            // The edited quote lives in the first segment and stands for the whole group.
            summary.text = piece_of(head);
        } else {
            // Segments read in page order, as the group's quote was read when it was edited.
            std::stable_sort(entry.rows.begin(), entry.rows.end(), [&](size_t a, size_t b) {
                return std::tie(rows[a].page, rows[a].id) < std::tie(rows[b].page, rows[b].id);
            });
            for (size_t index : entry.rows) {
                const std::string piece = piece_of(rows[index]);
                // Blank pieces are skipped so no double spaces appear: "a", "", "b" joins to "a
                // b".
                if (piece.empty()) {
                    continue;
                }
                if (!summary.text.empty()) {
                    summary.text += ' ';
                }
                summary.text += piece;
            }
        }
        if (const auto it = tags.find(entry.key); it != tags.end()) {
            // Moving out of the tag map is fine because each key belongs to exactly one entry.
            summary.tags = std::move(it->second);
        }
        summary.created_at = util::clock::within_calendar(head.created_at);
        summary.from_pdf = head.source == "pdf";
        summary.kind = domain::annotation_kind_from(head.kind);
        if (head.resource_id) {
            summary.resource_id = *head.resource_id;
            if (const auto it = papers.find(*head.resource_id); it != papers.end()) {
                summary.resource_title = it->second.title;
                summary.resource_is_pdf = it->second.is_pdf;
            }
            if (summary.from_pdf) {
                // Only entries taken from a PDF can be locked. Other entries are never looked up.
                auto [it, fresh] = synced.try_emplace(*head.resource_id, false);
                if (fresh) {
                    it->second = zotero::queries::paper_has_sync_link(conn, *head.resource_id);
                }
                summary.locked = it->second;
            }
        }
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

std::vector<domain::AnnotationSummary> list_annotations(std::optional<std::string_view> folder_id) {
    auto conn = db::read();
    // parent_id IS NULL keeps comments out of the list. Without a folder, the subquery admits a
    // resource filed in any folder.
    const auto rows = db::read_or("annotations.list_annotations", {}, [&] {
        std::string sql(row_columns);
        sql += "WHERE parent_id IS NULL AND resource_id IN (SELECT resource_id FROM "
               "resource_folders";
        sql += folder_id ? " WHERE folder_id = ?1)" : ")";
        // Entries keep the place of their first row, so a group sits where its newest segment
        // falls.
        sql += " ORDER BY created_at DESC, page ASC, id ASC";
        auto stmt = conn->prepare(sql);
        if (folder_id) {
            stmt.bind(*folder_id);
        }
        return read_rows(stmt);
    });
    return summarize_annotation_rows(*conn, rows);
}

std::vector<domain::AnnotationSummary>
list_annotations_by_ids(const std::vector<std::string>& ids) {
    if (ids.empty()) {
        return {};
    }
    auto conn = db::read();
    const auto rows = db::read_or("annotations.list_annotations_by_ids", {}, [&] {
        std::string sql(row_columns);
        // Matching group_id as well as id brings in every segment of a highlight named by its
        // group id. Both subqueries read the same bound array through ?1.
        sql += "WHERE parent_id IS NULL AND (id IN (SELECT value FROM json_each(?1)) "
               "OR group_id IN (SELECT value FROM json_each(?1))) "
               "ORDER BY created_at DESC, page ASC, id ASC";
        auto stmt = conn->prepare(sql);
        stmt.bind(json_list(ids));
        return read_rows(stmt);
    });
    auto summaries = summarize_annotation_rows(*conn, rows);

    // Maps each entry's key to its place in `summaries` for reordering by the caller's ids.
    std::unordered_map<std::string, size_t> by_id;
    for (size_t i = 0; i < summaries.size(); ++i) {
        by_id.emplace(summaries[i].id, i);
    }
    std::vector<domain::AnnotationSummary> ordered;
    for (const std::string& id : ids) {
        const auto it = by_id.find(id);
        if (it == by_id.end()) {
            continue;
        }
        ordered.push_back(std::move(summaries[it->second]));
        by_id.erase(it); // an id given twice counts once, at its first place
    }
    return ordered;
}

std::vector<PaperNote> list_paper_notes(std::string_view resource_id) {
    auto conn = db::read();
    return db::read_or("annotations.paper_notes", {}, [&] {
        std::vector<PaperNote> notes;
        // page IS NULL separates paper notes from sticky notes, which always carry a page.
        auto stmt = conn->prepare("SELECT id, text_norm, text, created_at FROM annotations "
                                  "WHERE resource_id = ?1 AND kind = 'note' AND page IS NULL "
                                  "AND parent_id IS NULL ORDER BY created_at DESC");
        stmt.bind(resource_id);
        while (stmt.step()) {
            PaperNote note;
            note.id = stmt.text(0);
            // A row with neither text yields an empty note text rather than being dropped.
            if (auto norm = stmt.opt_text(1)) {
                note.text = std::move(*norm);
            } else if (auto text = stmt.opt_text(2)) {
                note.text = normalize_quote(*text);
            }
            note.created_at = stmt.int64(3);
            notes.push_back(std::move(note));
        }
        return notes;
    });
}

std::vector<CanvasAnno> load_canvas_annos(std::string_view resource_id) {
    auto conn = db::read();
    // Only highlights mirrored from Zotero need the page heights; the file is not read
    // for a paper without any.
    std::optional<std::vector<pdf::engine::PageSize>> sizes;
    // Memoised: `sizes` is set before the lookup, so a missing path or failed read gives an empty
    // list once and is not retried.
    const auto page_sizes = [&]() -> const std::vector<pdf::engine::PageSize>& {
        if (!sizes) {
            sizes.emplace();
            std::optional<std::string> path;
            try {
                path = conn->query_text("SELECT path FROM files WHERE resource_id = ?1 LIMIT 1",
                                        resource_id);
            } catch (const db::Error&) {
                // No sizes: the rows that need them are left out.
            }
            if (path) {
                *sizes = pdf::engine::page_sizes(*path);
            }
        }
        return *sizes;
    };
    return db::read_or("annotations.canvas_annotations", {}, [&] {
        std::vector<CanvasAnno> annos;
        auto stmt = conn->prepare(
            "SELECT id, group_id, kind, color, page, data, text, text_norm, source "
            "FROM annotations WHERE resource_id = ?1 AND parent_id IS NULL AND page IS NOT NULL "
            "AND data IS NOT NULL AND kind IN ('highlight', 'note') ORDER BY created_at, id");
        stmt.bind(resource_id);
        while (stmt.step()) {
            const auto data = decode(stmt.text(5));
            const int64_t page = stmt.int64(4);
            // The range check comes before narrowing, so the cast to uint32_t cannot wrap.
            if (!data || page < 0 || page > std::numeric_limits<uint32_t>::max()) {
                continue;
            }
            CanvasAnno anno;
            // Segments report their group id, so every page part of one highlight is drawn under
            // the same id.
            anno.id = stmt.opt_text(1).value_or(stmt.text(0));
            anno.source = stmt.text(8);
            anno.page = static_cast<uint32_t>(page);
            const std::string kind = stmt.text(2);
            // Data whose variant disagrees with the row's kind is skipped in both branches.
            if (const auto* sticky = std::get_if<AnnoData::Sticky>(&data->value)) {
                if (kind != "note") {
                    continue;
                }
                anno.body = CanvasAnno::Sticky{stmt.opt_text(6).value_or(""), sticky->x, sticky->y};
            } else {
                const auto& stored = std::get<AnnoData::Highlight>(data->value);
                if (kind != "highlight") {
                    continue;
                }
                CanvasAnno::Highlight highlight;
                highlight.rects = stored.rects;
                if (auto norm = stmt.opt_text(7)) {
                    highlight.text = std::move(*norm);
                } else if (auto text = stmt.opt_text(6)) {
                    highlight.text = normalize_quote(*text);
                }
                highlight.color = stmt.opt_text(3);
                highlight.edited = stored.edited;
                if (anno.source == "zotero") {
                    // Zotero counts y upward from the page's bottom edge.
                    const auto& known = page_sizes();
                    // This also drops the row when no sizes were found, since the list is then
                    // empty.
                    if (anno.page >= known.size()) {
                        continue;
                    }
                    const float height = known[anno.page].height;
                    for (AnnoRect& rect : highlight.rects) {
                        // With a page height of 792, [72, 700, 300, 712] becomes [72, 80, 300,
                        // 92]. The two y values swap roles so that the top stays less than the
                        // bottom.
                        rect = {rect[0], height - rect[3], rect[2], height - rect[1]};
                    }
                }
                anno.body = std::move(highlight);
            }
            annos.push_back(std::move(anno));
        }
        return annos;
    });
}

std::map<std::string, std::vector<std::string>>
annotation_tags_map(const std::vector<std::string>& ids) {
    // An empty list returns before any connection is taken.
    if (ids.empty()) {
        return {};
    }
    auto conn = db::read();
    return db::read_or("annotations.annotation_tags_by_ids", {},
                       [&] { return tags_of(*conn, ids); });
}

std::map<std::string, std::string> annotation_notes_map(const std::vector<std::string>& ids) {
    if (ids.empty()) {
        return {};
    }
    auto conn = db::read();
    return db::read_or("annotations.highlight_notes", {}, [&] {
        std::map<std::string, std::string> notes;
        auto stmt = conn->prepare("SELECT parent_id, text FROM annotations "
                                  "WHERE parent_id IN (SELECT value FROM json_each(?1)) "
                                  "ORDER BY created_at, id");
        stmt.bind(json_list(ids));
        while (stmt.step()) {
            if (auto text = stmt.opt_text(1)) {
                notes.try_emplace(stmt.text(0), std::move(*text));
            }
        }
        return notes;
    });
}

} // namespace state::annotations::queries
