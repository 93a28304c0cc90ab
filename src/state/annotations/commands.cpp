/*
 * Writes the annotations table: highlights drawn in the reader, sticky notes, paper notes,
 * comments on highlights, and the highlights a PDF file carries. Each public command takes
 * db::lock() itself and then calls helpers such as first_row, locked_by_zotero and insert_canvas
 * on that one connection. A drawn highlight is a group of rows sharing group_id, whose first row's
 * id is the group id; quote edits go to the row first_row picks and keep the original quote in its
 * JSON data, which revert_highlight_quote splits back with own_part. The editing commands return
 * without writing when locked_by_zotero reports a lock, and writes other than a sticky note's move
 * and the PDF import queue a Zotero export, deletion or edit notice.
 */
#include "state/annotations/commands.h"

#include "db/db.h"
#include "db/read.h"
#include "diagnostics/log.h"
#include "state/annotations/anno_data.h"
#include "state/library/commands.h"
#include "state/tags/commands.h"
#include "state/zotero/pushes.h"
#include "state/zotero/queries.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/text.h"
#include "util/uuid.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace state::annotations::commands {
namespace {

using pdf::engine::EmbeddedHighlight;

// Rounded in 32-bit arithmetic, halves away from zero, so that a value the engine reads
// back a hair different still gives the same key; -0.001 keeps its sign as "-0.00".
void append_hundredths(std::string& out, float value) {
    // For 90.456: times 100 is 9045.6, rounded 9046, divided 90.46, printed "90.46".
    const float rounded = std::round(value * 100.0f) / 100.0f;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(rounded));
    out += buffer;
}

// Readers accept a PDF whose signature comes within its first 1024 bytes. Anything else
// (a recording, a spreadsheet) is not worth handing to the engine, which reads the whole
// file into memory before it can refuse it.
bool looks_like_pdf(const std::filesystem::path& path) {
    auto opened = util::fs::open_regular(path);
    if (!opened) {
        return false;
    }
    char head[1024];
    const ssize_t got = ::pread(opened->get(), head, sizeof head, 0);
    // An empty file or a read error leaves nothing to look at.
    if (got <= 0) {
        return false;
    }
    const std::string_view bytes(head, static_cast<size_t>(got));
    // The search runs over every byte read, not only the start, and the view's explicit length
    // lets it pass zero bytes in a binary header.
    return bytes.find("%PDF-") != std::string_view::npos;
}

// A PDF-imported row; key is its source_id, which holds the pdf_highlight_key it was imported
// under.
struct StoredRow {
    std::string id;
    std::optional<std::string> key;
};

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

constexpr std::string_view note_not_saved = "Couldn't save the note.";

// A text to store, none when it is empty.
std::optional<std::string_view> unless_empty(std::string_view text) {
    // Empty texts are stored as NULL.
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// A quote and its normalised form as a highlight row stores them: both none when empty.
struct QuoteColumns {
    std::optional<std::string> text;
    std::optional<std::string> text_norm;
};

QuoteColumns quote_columns(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // A text of only white space is not empty, so it is stored with an empty text_norm rather than
    // none.
    return {text, normalize_quote(text)};
}

// The texts of a highlight's segments with their ids, in the order their quote is read.
struct SegmentText {
    std::string id;
    std::optional<std::string> text;
};

std::vector<SegmentText> segment_texts(db::Connection& conn, std::string_view id) {
    std::vector<SegmentText> segments;
    // A group id matches its own first row through id = ?1 and the rest through group_id; the id
    // of a later segment matches that row alone. Page then id fixes the order the joined quote and
    // own_part depend on.
    auto stmt = conn.prepare("SELECT id, text FROM annotations WHERE id = ?1 OR group_id = ?1 "
                             "ORDER BY page, id");
    stmt.bind(id);
    while (stmt.step()) {
        segments.push_back({stmt.text(0), stmt.opt_text(1)});
    }
    return segments;
}

std::string join_texts(const std::vector<SegmentText>& segments, size_t from, size_t to) {
    std::string joined;
    for (size_t i = from; i < to; ++i) {
        const auto& text = segments[i].text;
        // Missing and empty texts are skipped so no double spaces appear: "a", none, "b" join as
        // "a b".
        if (!text || text->empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += *text;
    }
    return joined;
}

// The part of a group's stored original quote that belongs to its first segment. The
// original was read as the segments' texts joined by one space, and the other segments
// still hold their own parts, so taking theirs off both ends leaves the first segment's.
// None when the original does not read that way (the segments changed since).
std::optional<std::string> own_part(std::string_view original,
                                    const std::vector<SegmentText>& segments,
                                    std::string_view first_id) {
    const auto first = std::find_if(segments.begin(), segments.end(),
                                    [&](const SegmentText& s) { return s.id == first_id; });
    // The first row is not among the segments, so there is no position to split at.
    if (first == segments.end()) {
        return std::nullopt;
    }
    // Worked case: original "alpha beta gamma", first at index 0, others "beta" and "gamma":
    // before is empty, after is "beta gamma", that suffix and its space come off and "alpha" is
    // left.
    const auto at = static_cast<size_t>(first - segments.begin());
    const std::string before = join_texts(segments, 0, at);
    const std::string after = join_texts(segments, at + 1, segments.size());
    std::string_view rest = original;
    if (!before.empty()) {
        if (!rest.starts_with(before)) {
            return std::nullopt;
        }
        rest.remove_prefix(before.size());
        // Nothing after the prefix means the first segment's part was empty, so no separating
        // space is expected.
        if (!rest.empty()) {
            if (rest.front() != ' ') {
                return std::nullopt;
            }
            rest.remove_prefix(1);
        }
    }
    if (!after.empty()) {
        if (!rest.ends_with(after)) {
            return std::nullopt;
        }
        rest.remove_suffix(after.size());
        if (!rest.empty()) {
            if (rest.back() != ' ') {
                return std::nullopt;
            }
            rest.remove_suffix(1);
        }
    }
    return std::string(rest);
}

} // namespace

// Drawn highlights -------------------------------------------------------------------------

bool insert_canvas(db::Connection& conn, const CanvasRow& row) {
    // Rows without a payload, such as paper notes and comments, store NULL data.
    const std::optional<std::string> data =
        row.data ? std::optional(encode(*row.data)) : std::nullopt;
    try {
        // Drawn rows are always 'local' with no source_id or raw; an empty colour or resource id
        // is stored as NULL, and a missing time becomes now.
        conn.execute(
            "INSERT INTO annotations (id, kind, text, color, parent_id, resource_id, page, "
            "created_at, source, source_id, raw, data, text_norm, group_id) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'local', NULL, NULL, ?9, ?10, ?11)",
            row.id, row.kind, row.text, unless_empty(row.color), row.parent_id,
            unless_empty(row.resource_id), row.page,
            row.created_at.value_or(util::clock::now_secs()), data, row.text_norm, row.group_id);
        return true;
    } catch (const db::Error& e) {
        // The error is caught here, so a caller inside a transaction gets false and carries on
        // instead of unwinding.
        diagnostics::write_failed("annotations.insert_canvas", "Couldn't add the highlight.", e);
        return false;
    }
}

bool locked_by_zotero(db::Connection& conn, std::string_view id) {
    try {
        auto stmt =
            conn.prepare("SELECT source, resource_id FROM annotations WHERE id = ?1 LIMIT 1");
        stmt.bind(id);
        // Only a 'pdf' row with a resource can be locked; a missing row, any other source, or a
        // read error count as unlocked.
        if (!stmt.step() || stmt.is_null(0) || stmt.text(0) != "pdf" || stmt.is_null(1)) {
            return false;
        }
        const std::string resource_id = stmt.text(1);
        // The lock belongs to the paper, through its sync link, not to the row.
        return zotero::queries::paper_has_sync_link(conn, resource_id);
    } catch (const db::Error&) {
        return false;
    }
}

FirstRow first_row(db::Connection& conn, std::string_view id) {
    return db::read_or("annotations.highlight_first_row", {}, [&] {
        // The row named by the id comes first: a group id is its first segment's own id.
        auto stmt = conn.prepare("SELECT id, data FROM annotations "
                                 "WHERE id = ?1 OR group_id = ?1 ORDER BY id <> ?1, id LIMIT 1");
        stmt.bind(id);
        // An empty id tells every caller there is nothing to edit; a read error also gives the
        // empty default.
        if (!stmt.step()) {
            diagnostics::log_error("annotations.highlight_first_row",
                                   "no annotation with id " + std::string(id));
            return FirstRow{};
        }
        FirstRow first;
        first.id = stmt.text(0);
        // NULL data, data decode refuses, or a sticky payload leave no rectangles, unedited and no
        // original.
        if (const auto data = stmt.opt_text(1)) {
            if (auto decoded = decode(*data)) {
                if (auto* highlight = std::get_if<AnnoData::Highlight>(&decoded->value)) {
                    first.rects = std::move(highlight->rects);
                    first.edited = highlight->edited;
                    first.original_text = std::move(highlight->original_text);
                }
            }
        }
        return first;
    });
}

std::string joined_raw_quote(db::Connection& conn, std::string_view id) {
    // A read error gives an empty quote.
    return db::read_or("annotations.highlight_slices", {}, [&] {
        const auto segments = segment_texts(conn, id);
        return join_texts(segments, 0, segments.size());
    });
}

std::string add_canvas_highlights(std::string_view resource_id, std::string_view color,
                                  const std::vector<HighlightSegment>& segments) {
    const std::string group_id = util::uuid::v7();
    auto conn = db::lock();
    // One time for every segment: the listings order by it and fold the segments of one
    // highlight together only when they meet side by side.
    const int64_t now = util::clock::now_secs();
    bool written = false;
    try {
        db::Transaction tx(*conn);
        for (size_t i = 0; i < segments.size(); ++i) {
            const HighlightSegment& segment = segments[i];
            const auto quote = quote_columns(segment.text);
            CanvasRow row;
            // The first segment's id is the group id, which is how first_row and segment_texts
            // reach the whole group from it.
            row.id = i == 0 ? group_id : util::uuid::v7();
            row.group_id = group_id;
            row.resource_id = resource_id;
            row.page = segment.page;
            row.kind = "highlight";
            row.color = color;
            row.data = AnnoData{AnnoData::Highlight{segment.rects, false, std::nullopt}};
            row.text = quote.text;
            row.text_norm = quote.text_norm;
            row.created_at = now;
            // insert_canvas comes first in the or so it runs for every segment; with written
            // first, one success would skip the rest.
            written = insert_canvas(*conn, row) || written;
        }
        // A failed insert was already caught inside insert_canvas, so the rows that went in are
        // still committed.
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.add_canvas_highlights",
                                  "Couldn't add the highlight.", e);
        // An error from the transaction itself counts as nothing written, so no export is queued.
        written = false;
    }
    if (written) {
        zotero::pushes::enqueue_annotation_export(*conn, resource_id);
    }
    // The group id comes back even when nothing was written; an empty segment list writes no row
    // and queues nothing.
    return group_id;
}

void update_highlight_quote(std::string_view id, std::string_view quote) {
    // Only trailing white space goes; a leading indent is kept.
    const std::string trimmed = util::text::trim_end(quote);
    auto conn = db::lock();
    const FirstRow first = first_row(*conn, id);
    // A locked or missing row ends the edit without a write or a message.
    if (first.id.empty() || locked_by_zotero(*conn, first.id)) {
        return;
    }
    // The original is the quote before the first edit; later edits keep it.
    const std::optional<std::string> original =
        first.edited ? first.original_text : std::optional(joined_raw_quote(*conn, id));
    // On a first edit the original is the whole group's joined quote, say "alpha beta gamma", and
    // later edits carry that stored value on; the rectangles are copied from the first row, so the
    // drawing stays as it was.
    const std::string data = encode({AnnoData::Highlight{first.rects, true, original}});
    const auto columns = quote_columns(trimmed);
    try {
        // Only the first row changes; the other segments keep their texts, which own_part later
        // relies on, and an edit notice goes out only when a row was updated.
        if (conn->execute("UPDATE annotations SET text = ?1, text_norm = ?2, data = ?3 "
                          "WHERE id = ?4",
                          columns.text, columns.text_norm, data, first.id) > 0) {
            zotero::pushes::note_annotation_edited(*conn, first.id);
        }
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.save_edited_quote", "Couldn't save the quote.", e);
    }
}

std::optional<std::string> revert_highlight_quote(std::string_view id) {
    auto conn = db::lock();
    const FirstRow first = first_row(*conn, id);
    // Without a stored original there is nothing to restore.
    if (first.id.empty() || !first.original_text || locked_by_zotero(*conn, first.id)) {
        return std::nullopt;
    }
    const std::string& original = *first.original_text;
    // The first segment alone held the edited quote; giving it the whole original back would
    // show the later segments' words twice wherever the group's texts are joined.
    const std::string own = db::read_or("annotations.highlight_slices", original, [&] {
        // A read error, or an original that no longer splits cleanly, gives the first row the
        // whole original back.
        return own_part(original, segment_texts(*conn, id), first.id).value_or(original);
    });
    // The row goes back to unedited, dropping the original so the next edit records a fresh one.
    const std::string data = encode({AnnoData::Highlight{first.rects, false, std::nullopt}});
    const auto columns = quote_columns(own);
    try {
        if (conn->execute("UPDATE annotations SET text = ?1, text_norm = ?2, data = ?3 "
                          "WHERE id = ?4",
                          columns.text, columns.text_norm, data, first.id) > 0) {
            zotero::pushes::note_annotation_edited(*conn, first.id);
        }
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.revert_quote", "Couldn't restore the quote.", e);
    }
    // The whole original is returned, not the first segment's part, and also when the update
    // failed.
    return original;
}

void delete_annotation(std::string_view id) {
    struct Doomed {
        std::string id;
        std::optional<std::string> source_id;
        std::optional<std::string> resource_id;
    };
    auto conn = db::lock();
    std::vector<Doomed> doomed;
    try {
        // The rows are gathered before deleting so their locks and Zotero ids can still be checked
        // afterwards.
        auto stmt = conn->prepare("SELECT id, source_id, resource_id FROM annotations "
                                  "WHERE id = ?1 OR group_id = ?1");
        stmt.bind(id);
        while (stmt.step()) {
            doomed.push_back({stmt.text(0), stmt.opt_text(1), stmt.opt_text(2)});
        }
    } catch (const db::Error& e) {
        // Without the rows neither the lock can be checked nor the deletion announced to
        // Zotero, whose copy would come back with the next sync.
        diagnostics::log_error("annotations.doomed_rows", e);
        diagnostics::write_failed("annotations.delete_annotation",
                                  "Couldn't delete the annotation.", e);
        return;
    }
    // One locked row in the group cancels the whole deletion, without a message.
    for (const Doomed& row : doomed) {
        if (locked_by_zotero(*conn, row.id)) {
            return;
        }
    }
    try {
        conn->execute("DELETE FROM annotations WHERE id = ?1 OR group_id = ?1", id);
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.delete_annotation",
                                  "Couldn't delete the annotation.", e);
        return;
    }
    for (const Doomed& row : doomed) {
        // Only rows carrying both a source id and a resource get a deletion queued.
        if (row.source_id && row.resource_id) {
            zotero::pushes::enqueue_annotation_delete(*conn, *row.resource_id, *row.source_id);
        }
    }
}

void replace_annotation_tags(std::string_view id, const std::vector<std::string>& names) {
    // Names are cleaned before the lock is taken, keeping that work outside it.
    const std::vector<std::string> cleaned = library::commands::clean_tags(names);
    auto conn = db::lock();
    if (locked_by_zotero(*conn, id)) {
        return;
    }
    // The edit notice follows only when replace_tags reports success.
    if (tags::commands::replace_tags(*conn, tags::commands::TagOwner::Annotation, id, cleaned,
                                     "annotations.replace_tags")) {
        zotero::pushes::note_annotation_edited(*conn, id);
    }
}

// Notes ------------------------------------------------------------------------------------

std::string add_canvas_sticky(std::string_view resource_id, int32_t page, float x, float y) {
    auto conn = db::lock();
    CanvasRow row;
    row.id = util::uuid::v7();
    row.resource_id = resource_id;
    row.page = page;
    row.kind = "note";
    row.data = AnnoData{AnnoData::Sticky{x, y}};
    // The note starts as an empty text rather than none; save_sticky_note stores NULL once
    // trimming leaves nothing.
    row.text = std::string();
    // No lock check is needed: the row is new and 'local', and only 'pdf' rows can be locked.
    if (insert_canvas(*conn, row)) {
        zotero::pushes::enqueue_annotation_export(*conn, resource_id);
    }
    return row.id;
}

void save_sticky_pos(std::string_view id, float x, float y) {
    const std::string data = encode({AnnoData::Sticky{x, y}});
    auto conn = db::lock();
    // Only a sticky note is meant to move, but an id that names a locked highlight must not
    // turn its rectangles into a point either.
    if (locked_by_zotero(*conn, id)) {
        return;
    }
    try {
        // A move writes only data and sends no edit notice, unlike a change of text.
        conn->execute("UPDATE annotations SET data = ?1 WHERE id = ?2", data, id);
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.save_sticky_position", note_not_saved, e);
    }
}

void save_sticky_note(std::string_view id, std::string_view text) {
    // Trimmed at both ends, unlike paper notes; an empty note is stored as NULL.
    const std::string trimmed = util::text::trim(text);
    auto conn = db::lock();
    if (locked_by_zotero(*conn, id)) {
        return;
    }
    try {
        if (conn->execute("UPDATE annotations SET text = ?1 WHERE id = ?2", unless_empty(trimmed),
                          id) > 0) {
            zotero::pushes::note_annotation_edited(*conn, id);
        }
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.save_sticky_note", note_not_saved, e);
    }
}

std::string add_paper_note(std::string_view resource_id, std::string_view text) {
    std::string kept = util::text::trim_end(text);
    auto conn = db::lock();
    CanvasRow row;
    row.id = util::uuid::v7();
    row.resource_id = resource_id;
    row.kind = "note";
    // A paper note has no page and no payload; unlike update_paper_note, an empty note is stored
    // as empty text with an empty text_norm rather than NULL.
    row.text_norm = normalize_quote(kept);
    row.text = std::move(kept);
    if (insert_canvas(*conn, row)) {
        zotero::pushes::enqueue_annotation_export(*conn, resource_id);
    }
    return row.id;
}

void update_paper_note(std::string_view id, std::string_view text) {
    const std::string kept = util::text::trim_end(text);
    auto conn = db::lock();
    if (locked_by_zotero(*conn, id)) {
        return;
    }
    const auto columns = quote_columns(kept);
    try {
        if (conn->execute("UPDATE annotations SET text = ?1, text_norm = ?2 WHERE id = ?3",
                          columns.text, columns.text_norm, id) > 0) {
            zotero::pushes::note_annotation_edited(*conn, id);
        }
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.save_paper_note", note_not_saved, e);
    }
}

void save_highlight_note(std::string_view highlight_id, std::string_view text) {
    const std::string trimmed = util::text::trim(text);
    auto conn = db::lock();
    if (locked_by_zotero(*conn, highlight_id)) {
        return;
    }
    // The comment is the oldest row whose parent is this highlight; a read error is treated as no
    // comment.
    const auto comment_id = db::read_or("annotations.highlight_note_lookup", std::nullopt, [&] {
        return conn->query_text("SELECT id FROM annotations WHERE parent_id = ?1 "
                                "ORDER BY created_at, id LIMIT 1",
                                highlight_id);
    });

    bool written = false;
    // With a comment, non-empty text replaces it and empty text deletes it; without one, non-empty
    // text adds it and empty text does nothing.
    if (comment_id && !trimmed.empty()) {
        try {
            // text_norm takes the trimmed text as it is, not normalize_quote's form.
            written = conn->execute("UPDATE annotations SET text = ?1, text_norm = ?1 "
                                    "WHERE id = ?2",
                                    trimmed, *comment_id) > 0;
        } catch (const db::Error& e) {
            diagnostics::write_failed("annotations.save_highlight_note", note_not_saved, e);
        }
    } else if (comment_id) {
        try {
            written = conn->execute("DELETE FROM annotations WHERE id = ?1", *comment_id) > 0;
        } catch (const db::Error& e) {
            diagnostics::write_failed("annotations.delete_highlight_note",
                                      "Couldn't delete the note.", e);
        }
    } else if (!trimmed.empty()) {
        const auto resource_id =
            db::read_or("annotations.highlight_paper_lookup", std::nullopt, [&] {
                auto stmt = conn->prepare("SELECT resource_id FROM annotations "
                                          "WHERE id = ?1 OR group_id = ?1 LIMIT 1");
                stmt.bind(highlight_id);
                return stmt.step() ? stmt.opt_text(0) : std::nullopt;
            });
        CanvasRow row;
        row.id = util::uuid::v7();
        row.resource_id = resource_id.value_or("");
        row.kind = "comment";
        row.text = trimmed;
        row.text_norm = trimmed;
        // parent_id holds the id as passed, so the lookup above finds the comment only through
        // that same id.
        row.parent_id = std::string(highlight_id);
        written = insert_canvas(*conn, row);
    }
    // A comment counts as an edit of its highlight: it is what keeps a commented highlight
    // taken from a PDF through a later import of the file.
    if (written) {
        zotero::pushes::note_annotation_edited(*conn, highlight_id);
    }
}

// Highlights a PDF carries -----------------------------------------------------------------

std::string pdf_highlight_key_text(const EmbeddedHighlight& highlight) {
    // Page 3 with one rectangle and quote "word" reads "3|72.00,90.46,310.25,102.00|word"; the
    // quote is taken raw, so a change in its spacing gives another key.
    std::string text = std::to_string(highlight.page);
    text += '|';
    for (size_t r = 0; r < highlight.rects.size(); ++r) {
        if (r > 0) {
            text += ';';
        }
        for (size_t k = 0; k < 4; ++k) {
            if (k > 0) {
                text += ',';
            }
            append_hundredths(text, highlight.rects[r][k]);
        }
    }
    text += '|';
    text += highlight.text;
    return text;
}

std::string pdf_highlight_key(const EmbeddedHighlight& highlight) {
    const std::string text = pdf_highlight_key_text(highlight);
    // MD5 over the key text, as 32 lower-case hex characters; it becomes the row's source_id.
    return QCryptographicHash::hash(
               QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
               QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

void import_pdf_highlights(std::string_view resource_id, const std::filesystem::path& path) {
    if (!looks_like_pdf(path)) {
        return;
    }
    // None means the file could not be read; only a list that was read is the file's whole
    // set of highlights, so anything less must not remove the library's copies.
    const auto found = pdf::engine::embedded_highlights(path);
    if (!found) {
        return;
    }
    // keys[i] belongs to (*found)[i]; the insert loop relies on that pairing.
    std::vector<std::string> keys;
    keys.reserve(found->size());
    for (const EmbeddedHighlight& highlight : *found) {
        keys.push_back(pdf_highlight_key(highlight));
    }

    // The file is read before the lock, so the engine's work never holds up the database.
    auto conn = db::lock();
    try {
        db::Transaction tx(*conn);
        std::vector<StoredRow> stored;
        {
            auto stmt = conn->prepare(
                "SELECT id, source_id FROM annotations WHERE resource_id = ?1 AND source = 'pdf'");
            stmt.bind(resource_id);
            while (stmt.step()) {
                stored.push_back({stmt.text(0), stmt.opt_text(1)});
            }
        }

        std::vector<std::string> known;
        // A stored row stays when its key is still in the file; one without a key, or whose key
        // the file no longer has, is deleted unless updated_at shows a library edit.
        for (const StoredRow& row : stored) {
            if (row.key) {
                known.push_back(*row.key);
                if (contains(keys, *row.key)) {
                    continue;
                }
            }
            auto edited = conn->prepare("SELECT updated_at FROM annotations WHERE id = ?1 LIMIT 1");
            edited.bind(row.id);
            if (edited.step() && !edited.is_null(0)) {
                continue; // edited in the library: kept although the file dropped it
            }
            conn->execute("DELETE FROM annotations WHERE id = ?1", row.id);
        }

        // Every row inserted by one import gets the same created_at.
        const int64_t now = util::clock::now_secs();
        auto insert = conn->prepare(
            "INSERT INTO annotations (id, kind, text, color, parent_id, resource_id, page, "
            "created_at, source, source_id, raw, data, text_norm, group_id, updated_at) "
            "VALUES (?1, 'highlight', ?2, NULL, NULL, ?3, ?4, ?5, 'pdf', ?6, NULL, ?7, ?8, NULL, "
            "NULL)");
        for (size_t i = 0; i < found->size(); ++i) {
            const EmbeddedHighlight& highlight = (*found)[i];
            // Keys already stored, including edited rows kept above, are not inserted again.
            if (contains(known, keys[i])) {
                continue;
            }
            std::optional<std::string> text;
            std::optional<std::string> text_norm;
            if (!highlight.text.empty()) {
                text = highlight.text;
                text_norm = normalize_quote(highlight.text);
            }
            const std::string data =
                encode({AnnoData::Highlight{highlight.rects, false, std::nullopt}});
            // The statement is reset before each rebind so it can run again.
            insert.reset();
            // source_id gets the key for the next import's comparison, and updated_at is left
            // NULL, which the deletion pass reads as unedited.
            insert.bind(util::uuid::v7(), text, resource_id, static_cast<int32_t>(highlight.page),
                        now, keys[i], data, text_norm);
            insert.run();
        }
        tx.commit();
    } catch (const db::Error& e) {
        diagnostics::write_failed("annotations.import_pdf_highlights",
                                  "Couldn't import the highlights.", e);
    }
}

} // namespace state::annotations::commands
