// The reader's side panels (highlights, notes, evidence) and the annotated export.
#include "ui/screens/article_workspace/reader_state.h"

#include "diagnostics/log.h"
#include "diagnostics/tasks.h"
#include "state/annotations/anno_data.h"
#include "state/annotations/commands.h"
#include "state/evidence/commands.h"
#include "state/evidence/queries.h"
#include "state/library/commands.h"
#include "util/clock.h"
#include "util/text.h"

#include <QColor>
#include <QObject>

#include <algorithm>
#include <chrono>

namespace screens::article_workspace::reader_state {

namespace {

namespace commands = ::state::annotations::commands;
using ::state::annotations::normalize_quote;

// How long a card stays marked as copied before copy_reset clears the mark: 1.4 s.
constexpr auto copied_for = std::chrono::milliseconds(1400);
// How long an export's outcome message stays before reset_export_status clears it.
constexpr auto status_for = std::chrono::milliseconds(3000);
// How long after a save evidence_badge still reports a field as just saved.
constexpr auto badge_for = std::chrono::milliseconds(3000);
// This is 200 ms past badge_for, so the render it triggers finds every badge from that save
// already expired and drops it.
constexpr auto badge_refresh_after = std::chrono::milliseconds(3200);
// A paper's row added by a save from the reader is as high as the evidence screen makes one.
constexpr float new_row_height = 48;

// A panel's query: trimmed, then lower-cased as Unicode does.
std::string query_of(std::string_view typed) {
    // A query of spaces only becomes empty, and shown_highlights and shown_notes treat an empty
    // query as no filter.
    return util::text::to_lower(util::text::trim(typed));
}

// Only the text is lower-cased here, so the query must already be lower-case, as query_of makes
// it. For example, the query "dna" matches "DNA repair".
bool contains(std::string_view text, std::string_view query) {
    return util::text::to_lower(text).find(query) != std::string::npos;
}

// Linear search by id that returns the first match or nullptr. The pointer is only good until the
// vector is resized.
WsHighlight* find_highlight(std::vector<WsHighlight>& list, const std::string& id) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const WsHighlight& h) { return h.id == id; });
    return found == list.end() ? nullptr : &*found;
}

// Wraps the query in typographic double quotes for the empty-list messages.
std::string curly_quoted(std::string_view query) {
    return "\u201c" + std::string(query) + "\u201d";
}

} // namespace

// Highlights ---------------------------------------------------------------------------------

void ReaderState::set_highlight_query(std::string_view typed) {
    // The comparison uses the normalized query, so typing a trailing space or changing letter case
    // causes no new render.
    std::string query = query_of(typed);
    if (query == highlight_query_) {
        return;
    }
    highlight_query_ = std::move(query);
    changed();
}

// Keeps the stored order and matches on the quote or any one tag. The returned pointers point into
// highlights_ and go stale once it changes.
std::vector<const WsHighlight*> ReaderState::shown_highlights() const {
    std::vector<const WsHighlight*> shown;
    for (const WsHighlight& highlight : highlights_) {
        const bool kept =
            highlight_query_.empty() || contains(highlight.text, highlight_query_) ||
            std::any_of(highlight.tags.begin(), highlight.tags.end(),
                        [&](const std::string& tag) { return contains(tag, highlight_query_); });
        if (kept) {
            shown.push_back(&highlight);
        }
    }
    return shown;
}

// An empty string means the list has rows to show. Otherwise the message tells apart "nothing
// saved" from "nothing matches the filter".
std::string ReaderState::highlights_empty_text() const {
    if (highlights_.empty()) {
        return "No highlights yet. Select text in the PDF and highlight it.";
    }
    if (shown_highlights().empty()) {
        return "No highlights match " + curly_quoted(highlight_query_) + ".";
    }
    return {};
}

// erase returns 0 only when no box was open for this id. In that case a box opens, seeded with the
// saved note or empty text, so each call flips the box.
void ReaderState::toggle_note_box(const std::string& id) {
    if (note_boxes_.erase(id) == 0) {
        const WsHighlight* highlight = find_highlight(highlights_, id);
        note_boxes_.emplace(id, highlight && highlight->note ? *highlight->note : std::string());
    }
    changed();
}

// Text for a highlight with no open box is dropped, and an unchanged value causes no render.
void ReaderState::set_note_box_text(const std::string& id, std::string text) {
    const auto box = note_boxes_.find(id);
    if (box == note_boxes_.end() || box->second == text) {
        return;
    }
    box->second = std::move(text);
    changed();
}

// Uses the same guards as save_highlight_note, plus a blank check, so blank text is never offered
// as a save; deleting goes through delete_highlight_note. For example, saved note "A" and box text
// "A  \n" trim to equal values, which gives false.
bool ReaderState::may_save_note(const std::string& id) const {
    const auto box = note_boxes_.find(id);
    if (box == note_boxes_.end()) {
        return false;
    }
    const std::string text = util::text::trim_end(box->second);
    const auto found = std::find_if(highlights_.begin(), highlights_.end(),
                                    [&](const WsHighlight& h) { return h.id == id; });
    if (text.empty() || found == highlights_.end() || found->locked) {
        return false;
    }
    return !found->note || *found->note != text;
}

// The box stays open after saving. Trailing white space is cut before the text is compared and
// stored.
void ReaderState::save_highlight_note(const std::string& id) {
    const auto box = note_boxes_.find(id);
    WsHighlight* highlight = find_highlight(highlights_, id);
    if (box == note_boxes_.end() || highlight == nullptr || highlight->locked) {
        return;
    }
    const std::string text = util::text::trim_end(box->second);
    std::optional<std::string> note;
    if (!text.empty()) {
        note = text;
    }
    // Blank text becomes no note, so a blank box against a highlight with no note, or an equal
    // text, writes nothing.
    if (note == highlight->note) {
        return;
    }
    highlight->note = note;
    // The local copy is set first, then the store gets the trimmed text, which is empty when the
    // note is cleared.
    commands::save_highlight_note(id, text);
    changed();
}

// Locked highlights and highlights without a note are left alone. The store is told with an empty
// note, and the note box closes.
void ReaderState::delete_highlight_note(const std::string& id) {
    WsHighlight* highlight = find_highlight(highlights_, id);
    if (highlight == nullptr || !highlight->note || highlight->locked) {
        return;
    }
    highlight->note.reset();
    commands::save_highlight_note(id, "");
    note_boxes_.erase(id);
    changed();
}

void ReaderState::update_highlight_quote(const std::string& id, std::string_view typed) {
    // The store is written even when the highlight is not in the local list. The local text is
    // normalized the way the store's quotes are.
    commands::update_highlight_quote(id, typed);
    if (WsHighlight* highlight = find_highlight(highlights_, id)) {
        highlight->text = normalize_quote(typed);
        highlight->edited = true;
    }
    changed();
}

void ReaderState::revert_highlight_quote(const std::string& id) {
    // A missing original means there is nothing to revert to: local state stays as it is and no
    // render happens.
    const std::optional<std::string> original = commands::revert_highlight_quote(id);
    if (!original) {
        return;
    }
    if (WsHighlight* highlight = find_highlight(highlights_, id)) {
        highlight->text = normalize_quote(*original);
        highlight->edited = false;
    }
    changed();
}

void ReaderState::save_highlight_tags(const std::string& id, const std::vector<std::string>& tags) {
    // The local tags are cleaned with clean_tags, and a render only happens when the highlight is
    // present here.
    commands::replace_annotation_tags(id, tags);
    if (WsHighlight* highlight = find_highlight(highlights_, id)) {
        highlight->tags = ::state::library::commands::clean_tags(tags);
        changed();
    }
}

void ReaderState::remove_highlight_tag(const std::string& id, const std::string& tag) {
    const WsHighlight* highlight = find_highlight(highlights_, id);
    if (highlight == nullptr) {
        return;
    }
    std::vector<std::string> kept = highlight->tags;
    // std::erase drops every copy of the tag, then the whole remaining list is saved as a
    // replacement.
    std::erase(kept, tag);
    save_highlight_tags(id, kept);
}

// kind chooses which list is searched. An unknown kind or id gives an empty string.
std::string ReaderState::card_text(std::string_view kind, const std::string& id) const {
    if (kind == records::highlight_card) {
        for (const WsHighlight& highlight : highlights_) {
            if (highlight.id == id) {
                return highlight.text;
            }
        }
    } else if (kind == records::note_card) {
        for (const WsNote& note : notes_) {
            if (note.id == id) {
                return note.text;
            }
        }
    }
    return {};
}

std::string ReaderState::copy_card(std::string_view kind, const std::string& id) {
    std::string text = card_text(kind, id);
    // The copied mark goes to this id only, so copying another card moves it.
    copied_card_ = id;
    changed();
    // The id is captured by value so copy_reset can tell whether this timer still belongs to the
    // card that is marked.
    diagnostics::after("task.article_workspace.3", anchor_.get(), copied_for,
                       [this, id] { copy_reset(id); });
    return text;
}

void ReaderState::copy_reset(const std::string& id) {
    // Copying card A and then card B within 1.4 s leaves A's timer with nothing to do, and B keeps
    // its mark for its own full span.
    if (copied_card_ == id) {
        copied_card_.reset();
        changed();
    }
}

// Notes --------------------------------------------------------------------------------------

bool ReaderState::can_add_note() const {
    // A draft of white space only cannot be added.
    return !util::text::trim(note_draft_).empty();
}

void ReaderState::create_note() {
    if (!can_add_note()) {
        return;
    }
    // std::exchange empties the draft before the store call, so the input box clears on the next
    // render.
    const std::string typed = std::exchange(note_draft_, std::string());
    const std::string id = commands::add_paper_note(paper_.id, typed);
    // The newest note goes first. Its time comes from the local clock, not from the store.
    notes_.insert(notes_.begin(), WsNote{id, normalize_quote(typed), util::clock::now_secs()});
    changed();
}

void ReaderState::update_note(const std::string& id, std::string_view typed) {
    // The store is always updated, while a render only happens when the note is in the local list.
    commands::update_paper_note(id, typed);
    for (WsNote& note : notes_) {
        if (note.id == id) {
            note.text = normalize_quote(typed);
            changed();
            return;
        }
    }
}

void ReaderState::delete_note(const std::string& id) {
    commands::delete_annotation(id);
    // The copied mark is cleared as well, so it can never point at a card that no longer exists.
    std::erase_if(notes_, [&](const WsNote& note) { return note.id == id; });
    if (copied_card_ == id) {
        copied_card_.reset();
    }
    changed();
}

void ReaderState::set_note_query(std::string_view typed) {
    std::string query = query_of(typed);
    if (query == note_query_) {
        return;
    }
    note_query_ = std::move(query);
    changed();
}

std::vector<const WsNote*> ReaderState::shown_notes() const {
    std::vector<const WsNote*> shown;
    for (const WsNote& note : notes_) {
        // Only note text is searched; notes have no tags here.
        if (note_query_.empty() || contains(note.text, note_query_)) {
            shown.push_back(&note);
        }
    }
    return shown;
}

std::string ReaderState::notes_empty_text() const {
    if (notes_.empty()) {
        return "No notes yet. Write one above and press + Note.";
    }
    if (shown_notes().empty()) {
        return "No notes match " + curly_quoted(note_query_) + ".";
    }
    return {};
}

// Evidence -----------------------------------------------------------------------------------

void ReaderState::set_evidence_text(size_t index, std::string text) {
    // An index past the column list is ignored, and an unchanged text causes no render.
    if (index >= evidence_texts_.size() || evidence_texts_[index] == text) {
        return;
    }
    evidence_texts_[index] = std::move(text);
    changed();
}

bool ReaderState::evidence_changed() const {
    // Compares sizes and then every field, so any one edited field enables Save.
    return evidence_texts_ != evidence_saved_;
}

bool ReaderState::evidence_badge(size_t index) const {
    // Only a field written within the last 3 s shows the badge. Indexes outside the list, and
    // fields never saved, give false.
    return index < evidence_saved_at_.size() && evidence_saved_at_[index] &&
           util::clock::mono_now() - *evidence_saved_at_[index] < badge_for;
}

std::string ReaderState::evidence_empty_text() const {
    if (!evidence_folder_) {
        return "File this paper into a folder to track its evidence.";
    }
    if (evidence_columns_.empty()) {
        return "This folder's evidence table has no columns yet. Add them in the Evidence Table.";
    }
    return {};
}

// Reads the stored table fresh, drops columns that no longer exist, makes sure the paper has a
// row, updates or adds one cell per kept column, writes the table, and only then trims the local
// state to the kept columns. It returns true only when the write succeeded.
bool ReaderState::save_evidence() {
    if (!evidence_folder_ || !evidence_changed()) {
        return false;
    }
    const std::string& folder = *evidence_folder_;
    const auto loaded = ::state::evidence::queries::load_table(folder);
    if (!loaded || !loaded.value()) {
        // The table was there when the reader opened: a failed read, or a folder deleted
        // meanwhile. Nothing is written, and the fields stay unsaved.
        diagnostics::write_failed("evidence.save_table", "Couldn't save the evidence table.",
                                  loaded ? std::string("the folder's table is gone")
                                         : loaded.error());
        return false;
    }
    ::state::evidence::TableData table = *loaded.value();

    // Columns deleted in the evidence table since the reader opened take their fields with
    // them: a cell of a missing column would make the whole save fail.
    std::vector<size_t> kept;
    // Example: with local columns [a, b, c] and stored columns [a, c], kept is {0, 2}, and b's
    // field is neither written nor kept.
    for (size_t i = 0; i < evidence_columns_.size(); ++i) {
        const bool exists =
            std::any_of(table.columns.begin(), table.columns.end(),
                        [&](const auto& c) { return c.id == evidence_columns_[i].id; });
        if (exists) {
            kept.push_back(i);
        }
    }
    // A row is added only when the paper has none yet, so repeated saves never duplicate it.
    if (!std::any_of(table.rows.begin(), table.rows.end(),
                     [&](const auto& row) { return row.paper_id == paper_.id; })) {
        table.rows.push_back({paper_.id, new_row_height});
    }
    for (const size_t i : kept) {
        const std::string& column = evidence_columns_[i].id;
        // Cells are keyed by paper and column. An existing cell is overwritten, and a missing one
        // is appended.
        const auto cell = std::find_if(table.cells.begin(), table.cells.end(), [&](const auto& c) {
            return c.paper_id == paper_.id && c.column_id == column;
        });
        if (cell != table.cells.end()) {
            cell->content = evidence_texts_[i];
        } else {
            table.cells.push_back({paper_.id, column, evidence_texts_[i]});
        }
    }
    // On a failed write none of the local vectors change, so evidence_changed stays true and the
    // user can retry.
    if (!::state::evidence::commands::save_table(folder, table)) {
        return false;
    }

    const util::clock::MonoTime now = util::clock::mono_now();
    std::vector<EvidenceColumn> columns;
    std::vector<std::string> texts;
    std::vector<std::string> saved;
    std::vector<std::optional<util::clock::MonoTime>> saved_at;
    for (const size_t i : kept) {
        // Moving out of entry i is fine because every source vector is replaced right after the
        // loop.
        columns.push_back(std::move(evidence_columns_[i]));
        // Only fields whose text differs from the last save get a new badge time. Unchanged fields
        // keep their earlier time or none.
        saved_at.push_back(evidence_texts_[i] != evidence_saved_[i] ? std::optional(now)
                                                                    : evidence_saved_at_[i]);
        saved.push_back(evidence_texts_[i]);
        texts.push_back(std::move(evidence_texts_[i]));
    }
    evidence_columns_ = std::move(columns);
    evidence_texts_ = std::move(texts);
    evidence_saved_ = std::move(saved);
    evidence_saved_at_ = std::move(saved_at);
    changed();
    // The badges go once they are more than 3 s old: one more render after that.
    diagnostics::after("task.article_workspace.6", anchor_.get(), badge_refresh_after,
                       [this] { changed(); });
    return true;
}

// Export -------------------------------------------------------------------------------------

std::vector<pdf::annotated_copy::Mark> ReaderState::export_marks() const {
    // Builds the marks for the exported copy from the canvas annotations, one mark per annotation,
    // in canvas order.
    std::vector<pdf::annotated_copy::Mark> marks;
    for (const WsPageAnno& anno : page_annos_) {
        if (const auto* highlight = std::get_if<WsPageAnno::Highlight>(&anno.kind)) {
            // The file carries these itself; a second copy would stack on the first.
            if (anno.from_pdf) {
                continue;
            }
            // The stored colour name goes through its hex form into 8-bit red, green and blue
            // channels.
            const QColor color(records::color_hex(highlight->color));
            marks.push_back(pdf::annotated_copy::HighlightMark{anno.page,
                                                               {static_cast<uint8_t>(color.red()),
                                                                static_cast<uint8_t>(color.green()),
                                                                static_cast<uint8_t>(color.blue())},
                                                               highlight->rects});
        } else {
            // Any annotation that is not a highlight is taken to be a sticky note.
            const auto& sticky = std::get<WsPageAnno::Sticky>(anno.kind);
            // A note left empty says nothing; in a viewer it would be an empty pop-up.
            if (util::text::trim(sticky.text).empty()) {
                continue;
            }
            marks.push_back(
                pdf::annotated_copy::NoteMark{anno.page, sticky.x, sticky.y, sticky.text});
        }
    }
    return marks;
}

// A second export while one is running is ignored, and a missing file or document ends at once
// with an error status.
void ReaderState::export_paper() {
    if (exporting_) {
        return;
    }
    if (!file_name_) {
        finish_export(false, "This paper has no file on disk yet.");
        return;
    }
    if (!document_) {
        finish_export(false, "The document is not open.");
        return;
    }
    exporting_ = true;
    changed();
    // The work lambda holds its own copies of everything it uses and never touches this; only the
    // completion callback calls back into ReaderState.
    diagnostics::spawn(
        "task.article_workspace.4", anchor_.get(),
        [document = document_, marks = export_marks(),
         pages = static_cast<uint32_t>(page_sizes_.size()), name = *file_name_,
         downloads = services_.downloads_folder] {
            auto written = pdf::annotated_copy::export_copy(
                document, marks, pages, name,
                downloads ? downloads() : std::optional<std::filesystem::path>(),
                util::clock::now_ms());
            return written ? std::pair(true, std::string("Saved to Downloads"))
                           : std::pair(false, written.error());
        },
        [this](QObject*, std::pair<bool, std::string> outcome) {
            finish_export(outcome.first, std::move(outcome.second));
        });
}

void ReaderState::finish_export(bool ok, std::string message) {
    // Clears the busy flag, records the outcome and starts its timeout in one step, so every
    // finish, early errors included, disappears the same way.
    exporting_ = false;
    export_status_ = std::pair(ok, std::move(message));
    arm_export_status_reset();
    changed();
}

void ReaderState::arm_export_status_reset() {
    diagnostics::after("task.article_workspace.5", anchor_.get(), status_for,
                       [this, armed = export_status_] { reset_export_status(armed); });
}

void ReaderState::reset_export_status(const std::optional<std::pair<bool, std::string>>& armed) {
    // An empty status needs no reset and causes no render.
    if (export_status_ == armed && export_status_) {
        export_status_.reset();
        changed();
    }
}

} // namespace screens::article_workspace::reader_state
