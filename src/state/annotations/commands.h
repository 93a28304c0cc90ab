#pragma once

#include "db/connection.h"
#include "pdf/engine.h"
#include "state/annotations/anno_data.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes of annotations: highlights drawn in the reader (one row per page segment, grouped
// under the first segment's id), their quotes, tags and deletion, sticky notes, paper notes,
// the one comment of a highlight, and the import of a PDF's own highlights. Every command
// locks the connection itself, reports its own failures and announces a saved change to the
// Zotero outbox. Highlights taken from a PDF on a paper in a folder kept in two-way sync are
// locked: commands that would change them do nothing, silently.
namespace state::annotations::commands {

// Drawn highlights -------------------------------------------------------------------------

// One page's part of a new highlight.
struct HighlightSegment {
    int32_t page = 0; // counted from 0
    std::vector<AnnoRect> rects;
    std::string text; // the selected text of that page; may be empty
};

// Stores a highlight as one row per segment, in the given order, under one group id: the
// first segment's own id, which every segment also carries as its group. All segments share
// one creation time, and later segments' ids sort after the first's. An empty colour name is
// stored as none. Returns the group id, also when a segment could not be written (that
// failure has been reported).
std::string add_canvas_highlights(std::string_view resource_id, std::string_view color,
                                  const std::vector<HighlightSegment>& segments);

// Replaces the quote of a highlight (its group id, or the own id of a single row) with
// `quote`, trailing white space removed; the quote before the first edit is kept so that it
// can be restored. Only the first segment changes.
void update_highlight_quote(std::string_view id, std::string_view quote);

// Brings an edited highlight back to its original quote and returns that quote; none when
// it was never edited (nothing is written) or is locked. The first segment takes back its
// own part of the quote, so the group reads as the original again.
std::optional<std::string> revert_highlight_quote(std::string_view id);

// Deletes the annotation with that id, or every segment of the highlight whose group id it
// is, together with their comments and their tag and paraphrase links.
void delete_annotation(std::string_view id);

// Sets the annotation's tags to the cleaned `names`, in that order, all or nothing. Callers
// pass a highlight's group id, so a highlight's tags sit on its first segment.
void replace_annotation_tags(std::string_view id, const std::vector<std::string>& names);

// Notes ------------------------------------------------------------------------------------

// Places an empty sticky note at (x, y) in PDF points of the page (origin top left) and
// returns its id, also when it could not be written (that failure has been reported).
std::string add_canvas_sticky(std::string_view resource_id, int32_t page, float x, float y);

// Moves a sticky note.
void save_sticky_pos(std::string_view id, float x, float y);

// Sets a sticky note's text, trimmed at both ends; a blank text stores none.
void save_sticky_note(std::string_view id, std::string_view text);

// Adds a note about the paper as a whole, trailing white space removed, and returns its id,
// also when it could not be written (that failure has been reported).
std::string add_paper_note(std::string_view resource_id, std::string_view text);

// Rewrites a paper note, trailing white space removed; a blank text stores none and keeps
// the row.
void update_paper_note(std::string_view id, std::string_view text);

// Writes the comment of a highlight (the id it is listed under), trimmed at both ends: the
// first text makes the comment, later ones rewrite it, a blank one deletes it. A highlight
// keeps at most one comment.
void save_highlight_note(std::string_view highlight_id, std::string_view text);

// Steps shared by the commands; they run on the connection their caller holds and never
// lock it.

// A new row as the creating commands write it; provenance "local".
struct CanvasRow {
    std::string id;
    std::optional<std::string> group_id;
    std::string resource_id; // empty: none
    std::optional<int32_t> page;
    std::string kind;  // "highlight", "note" or "comment"
    std::string color; // empty: none
    std::optional<AnnoData> data;
    std::optional<std::string> text;
    std::optional<std::string> text_norm;
    std::optional<std::string> parent_id;
    std::optional<int64_t> created_at; // none: now
};

// Inserts the row; a failure is reported ("Couldn't add the highlight."). True when written.
bool insert_canvas(db::Connection& conn, const CanvasRow& row);

// True when the row is a highlight taken from a PDF on a paper that a folder kept in two-way
// sync holds. A missing row, or one that cannot be read, is not locked.
bool locked_by_zotero(db::Connection& conn, std::string_view id);

// The first segment of a highlight: the row whose id is the one given (a group id names its
// first segment), with its highlight data. An empty id when there is no such row.
struct FirstRow {
    std::string id;
    std::vector<AnnoRect> rects;
    bool edited = false;
    std::optional<std::string> original_text;
};
FirstRow first_row(db::Connection& conn, std::string_view id);

// The highlight's quote: its segments' texts as stored, in page order, blanks left out,
// joined by one space. Empty when it cannot be read.
std::string joined_raw_quote(db::Connection& conn, std::string_view id);

// Highlights a PDF carries -----------------------------------------------------------------

// The text a highlight found in a PDF file is recognised by across imports: its page, its
// rectangles (each side rounded to hundredths and written with two decimals, sides joined
// by ",", rectangles by ";") and its text, joined by "|":
// "0|72.00,90.46,310.50,102.00|Results".
std::string pdf_highlight_key_text(const pdf::engine::EmbeddedHighlight& highlight);

// The key stored with an imported highlight: the MD5 digest of its key text as 32 lower-case
// hexadecimal digits.
std::string pdf_highlight_key(const pdf::engine::EmbeddedHighlight& highlight);

// Brings the resource's highlights of provenance "pdf" in step with the highlights the PDF
// file itself carries, all or nothing: new ones are added, those gone from the file are
// removed unless they were edited in the library, and the others are left alone. A file that
// cannot be read as a PDF changes nothing. Failures are reported here, never handed back.
// Takes the connection itself: never call it while holding it.
void import_pdf_highlights(std::string_view resource_id, const std::filesystem::path& path);

} // namespace state::annotations::commands
