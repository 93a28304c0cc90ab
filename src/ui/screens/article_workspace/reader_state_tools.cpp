// The reader's tools on the page canvas: presses, drags and releases, the keys, selections and
// highlights, sticky notes and the notes stored in the PDF, links and the document search.
#include "ui/screens/article_workspace/reader_state.h"

#include "state/annotations/anno_data.h"
#include "state/annotations/commands.h"
#include "util/text.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace screens::article_workspace::reader_state {

namespace {

namespace commands = ::state::annotations::commands;
using records::WsPageAnno;

// A drag shorter than this on one page is a click.
constexpr float min_drag_points = 3.0f;
// Pixels around a highlight's rectangles, a sticky tile's centre and a PDF note's centre
// that still count as on it.
constexpr double highlight_tolerance_px = 2.0;
constexpr double sticky_half_px = 13.0;
constexpr double pdf_note_half_px = 11.0;
// Points around a link's rectangle, whatever the zoom.
constexpr float link_tolerance_points = 2.0f;
// A sticky note moved this far or less was clicked, not dragged.
constexpr float sticky_move_points = 0.5f;
// A click on the colour chip this soon after a press outside closed its popup is that same
// gesture: the popup stays closed.
constexpr auto chip_debounce = std::chrono::milliseconds(300);

// Returns nullptr both for an unknown id and for an id whose annotation is a highlight.
WsPageAnno::Sticky* sticky_of(std::vector<WsPageAnno>& annos, const std::string& id) {
    for (WsPageAnno& anno : annos) {
        if (anno.id == id) {
            return std::get_if<WsPageAnno::Sticky>(&anno.kind);
        }
    }
    return nullptr;
}

// Saved texts lose trailing white space only: indentation and inner line breaks stay.
std::string kept_text(std::string_view typed) {
    return util::text::trim_end(typed);
}

// Closes the open note editor and hands it back holding the text to store; none when no
// editor was open. Both note editors save through it.
template <class Editor>
std::optional<Editor> take_editor(std::optional<Editor>& open) {
    // The editor is closed before its text is saved, so the save paths never see it still open.
    std::optional<Editor> taken = std::exchange(open, std::nullopt);
    if (taken) {
        taken->text = kept_text(taken->text);
    }
    return taken;
}

} // namespace

float ReaderState::page_scale(uint32_t page) const {
    // Screen pixels per PDF point for that page at the current zoom. The hit tests below divide
    // pixel tolerances by it.
    return geometry::scale(zoom_, page_sizes_, page);
}

bool ReaderState::dragging() const {
    // A new press is ignored while any of these four drags is active.
    return pan_drag_ || highlight_drag_ || text_drag_ || sticky_drag_;
}

// The pointer --------------------------------------------------------------------------------

void ReaderState::press(double x, double y) {
    if (dragging()) {
        return;
    }
    const std::optional<PagePoint> at = window_to_page(x, y);
    // A sticky tile under the pointer wins over everything except the Pan tool.
    const std::optional<StickyHit> tile = sticky_tile_at(x, y);
    if (tile && tool_ != Tool::Pan) {
        if (sticky_editor_ && sticky_editor_->id != tile->id) {
            close_sticky_editor();
        }
        if (at) {
            // The grab offset keeps the tile under the same spot of the pointer. For example, a
            // tile at (100, 200) pressed at (104, 197) stores a grab of (4, -3).
            sticky_drag_ = StickyDrag{tile->id,        tile->page, at->x - tile->x,
                                      at->y - tile->y, tile->x,    tile->y};
        }
        changed();
        return;
    }
    // A press on empty space drops the active highlight unless the press lands on it, closes the
    // sticky editor, and closes the PDF note editor unless the press is on that same note.
    if (!tile) {
        const auto highlight = highlight_at(x, y);
        if (!highlight || highlight->first != active_highlight_) {
            active_highlight_.reset();
        }
        close_sticky_editor();
        const auto note = pdf_note_at(x, y);
        if (!note || (pdf_note_editor_ &&
                      PageItem{pdf_note_editor_->page, pdf_note_editor_->index} != *note)) {
            close_pdf_note_editor();
        }
    }
    // Cleared on every press, so release only acts on targets hit by this press.
    pressed_highlight_.reset();
    if (tool_ == Tool::Select || tool_ == Tool::Highlight) {
        if (const auto highlight = highlight_at(x, y)) {
            pressed_highlight_ = highlight->first;
        }
    }
    pressed_pdf_note_.reset();
    pressed_link_.reset();
    if (tool_ != Tool::Pan) {
        // A PDF note under the pointer takes precedence over a link.
        pressed_pdf_note_ = pdf_note_at(x, y);
        if (!pressed_pdf_note_) {
            pressed_link_ = pdf_link_at(x, y);
        }
    }
    switch (tool_) {
    case Tool::Pan:
        // Holds the pointer start and the scroll offsets at the press for move_pan.
        pan_drag_ = PanDrag{x, y, scroll_x_, scroll_y_};
        break;
    case Tool::Sticky:
        // A press on a PDF note or link with the Sticky tool opens that target on release instead
        // of dropping a note.
        if (!pressed_pdf_note_ && !pressed_link_ && at) {
            sticky_clicked(at->page, at->x, at->y);
        }
        break;
    case Tool::Highlight:
        if (at) {
            highlight_drag_ = TextDrag{*at, *at};
        }
        break;
    case Tool::Select:
        // Each Select press clears the old selection, even when the press is outside any page.
        selection_.reset();
        if (at) {
            text_drag_ = TextDrag{*at, *at};
        }
        break;
    }
    changed();
}

PagePoint ReaderState::drag_focus(const PagePoint& last, double x, double y) const {
    // Uses the page under the pointer, or else the drag's last page, so a pointer in the gap
    // between pages keeps the focus pinned at the last page's edge.
    uint32_t page = last.page;
    if (const auto at = window_to_page(x, y)) {
        page = at->page;
    }
    const auto [px, py] = window_to_page_space(page, x, y);
    const auto [cx, cy] = clamp_page_point(page, px, py);
    return PagePoint{page, cx, cy};
}

void ReaderState::move(double x, double y) {
    if (pan_drag_) {
        move_pan(x, y);
        return;
    }
    // Highlight and text drags share one focus calculation.
    if (highlight_drag_ || text_drag_) {
        const PagePoint focus =
            drag_focus(highlight_drag_ ? highlight_drag_->focus : text_drag_->focus, x, y);
        if (highlight_drag_) {
            highlight_drag_->focus = focus;
        }
        if (text_drag_) {
            text_drag_->focus = focus;
        }
        changed();
        return;
    }
    if (sticky_drag_) {
        const auto [px, py] = window_to_page_space(sticky_drag_->page, x, y);
        const auto [qx, qy] = clamp_page_point(sticky_drag_->page, px, py);
        if (WsPageAnno::Sticky* sticky = sticky_of(page_annos_, sticky_drag_->id)) {
            // The grab offset is subtracted, and both coordinates are held at zero or more.
            sticky->x = std::max(0.0f, qx - sticky_drag_->grab_x);
            sticky->y = std::max(0.0f, qy - sticky_drag_->grab_y);
        }
        changed();
    }
}

void ReaderState::release(double x, double y) {
    if (pan_drag_) {
        pan_drag_.reset();
    } else if (highlight_drag_ || text_drag_) {
        const PagePoint focus =
            drag_focus(highlight_drag_ ? highlight_drag_->focus : text_drag_->focus, x, y);
        if (highlight_drag_) {
            highlight_drag_->focus = focus;
        }
        if (text_drag_) {
            text_drag_->focus = focus;
        }
        // The drag is committed first. If it made nothing, the note or link pressed on is
        // activated, and only when that also does nothing does the pressed highlight become
        // active.
        const bool made = highlight_drag_ ? commit_highlight() : commit_text_sel();
        if (!made && !activate_pdf_target_at_mouseup(x, y) && pressed_highlight_) {
            active_highlight_ = pressed_highlight_;
        }
    } else if (sticky_drag_) {
        // The drag is copied out before the reset so its fields stay usable.
        const StickyDrag drag = std::move(*sticky_drag_);
        sticky_drag_.reset();
        const WsPageAnno::Sticky* sticky = sticky_of(page_annos_, drag.id);
        // Any move of more than 0.5 pt on either axis is a drag and saves the new spot. For
        // example, from (100, 200) to (100.3, 200.4) counts as a click and opens the editor.
        if (sticky && (std::abs(sticky->x - drag.start_x) > sticky_move_points ||
                       std::abs(sticky->y - drag.start_y) > sticky_move_points)) {
            commands::save_sticky_pos(drag.id, sticky->x, sticky->y);
        } else {
            open_sticky_editor(drag.id);
        }
    } else {
        activate_pdf_target_at_mouseup(x, y);
    }
    pressed_highlight_.reset();
    pressed_pdf_note_.reset();
    pressed_link_.reset();
    changed();
}

std::vector<pdf::text_layer::Span> ReaderState::drag_spans() const {
    // Spans of the drag in progress, used to draw the live selection; a highlight drag is
    // preferred when one exists.
    const std::optional<TextDrag>& drag = highlight_drag_ ? highlight_drag_ : text_drag_;
    if (!drag) {
        return {};
    }
    return pdf::text_layer::selection_spans(text_lines_, page_texts_, drag->anchor, drag->focus);
}

// Keys ---------------------------------------------------------------------------------------

void ReaderState::space_down(bool modifiers, bool repeat) {
    // Space switches to Pan only while held, and is ignored with modifiers, for key repeats, or
    // when Pan is already in use.
    if (modifiers || repeat || saved_tool_ || tool_ == Tool::Pan) {
        return;
    }
    saved_tool_ = tool_;
    tool_ = Tool::Pan;
    changed();
}

void ReaderState::space_up() {
    if (!saved_tool_) {
        return;
    }
    // Puts back the tool that was active before space was pressed.
    tool_ = *saved_tool_;
    saved_tool_.reset();
    changed();
}

bool ReaderState::escape() {
    // Each press undoes one layer in this order: sticky editor, PDF note editor, active highlight,
    // then the Highlight or Sticky tool. It returns false when nothing was undone.
    if (sticky_editor_) {
        save_sticky_note();
    } else if (pdf_note_editor_) {
        save_pdf_note_editor();
    } else if (active_highlight_) {
        active_highlight_.reset();
        changed();
    } else if (tool_ == Tool::Highlight || tool_ == Tool::Sticky) {
        tool_ = Tool::Select;
        selection_.reset();
        changed();
    } else {
        return false;
    }
    return true;
}

// The tool group ----------------------------------------------------------------------------

void ReaderState::toggle_highlight() {
    tool_ = tool_ == Tool::Highlight ? Tool::Select : Tool::Highlight;
    // Dropping the saved tool means a later space release does not undo this choice.
    saved_tool_.reset();
    clear_transient();
    changed();
}

void ReaderState::click_color_chip() {
    // A press outside the chip closes the popup and stamps the time; a click on the chip within
    // 300 ms of that belongs to the same gesture and is swallowed once.
    if (colors_closed_at_ && util::clock::mono_now() - *colors_closed_at_ < chip_debounce) {
        colors_closed_at_.reset();
        return;
    }
    colors_closed_at_.reset();
    colors_open_ = !colors_open_;
    if (colors_open_) {
        // Opening the palette switches to the Highlight tool and clears any selection or active
        // highlight.
        tool_ = Tool::Highlight;
        selection_.reset();
        active_highlight_.reset();
    }
    changed();
}

void ReaderState::choose_color(HighlightColor color) {
    color_ = color;
    tool_ = Tool::Highlight;
    saved_tool_.reset();
    colors_open_ = false;
    colors_closed_at_.reset();
    changed();
}

void ReaderState::close_colors() {
    if (!colors_open_) {
        return;
    }
    colors_open_ = false;
    // The timestamp is what click_color_chip's debounce checks against.
    colors_closed_at_ = util::clock::mono_now();
    changed();
}

void ReaderState::hover_color(std::optional<HighlightColor> color) {
    if (color == hovered_color_) {
        return;
    }
    hovered_color_ = color;
    changed();
}

// Hit tests ---------------------------------------------------------------------------------

std::optional<std::pair<std::string, uint32_t>> ReaderState::highlight_at(double x,
                                                                          double y) const {
    const auto at = window_to_page(x, y);
    if (!at) {
        return std::nullopt;
    }
    // The tolerance is 2 px converted to points. For example, at a scale of 2 it is 1 pt around
    // each rectangle, taken as [x0, y0, x1, y1].
    const float t = static_cast<float>(highlight_tolerance_px / page_scale(at->page));
    for (const WsPageAnno& anno : page_annos_) {
        const auto* highlight = std::get_if<WsPageAnno::Highlight>(&anno.kind);
        if (highlight == nullptr || anno.page != at->page) {
            continue;
        }
        for (const Rect& r : highlight->rects) {
            if (r[0] - t <= at->x && at->x <= r[2] + t && r[1] - t <= at->y && at->y <= r[3] + t) {
                return std::pair(anno.id, anno.page);
            }
        }
    }
    return std::nullopt;
}

std::optional<ReaderState::StickyHit> ReaderState::sticky_tile_at(double x, double y) const {
    const auto at = window_to_page(x, y);
    if (!at) {
        return std::nullopt;
    }
    const float half = static_cast<float>(sticky_half_px / page_scale(at->page));
    // The note added last lies on top.
    for (auto it = page_annos_.rbegin(); it != page_annos_.rend(); ++it) {
        const auto* sticky = std::get_if<WsPageAnno::Sticky>(&it->kind);
        if (sticky != nullptr && it->page == at->page && std::abs(sticky->x - at->x) <= half &&
            std::abs(sticky->y - at->y) <= half) {
            return StickyHit{it->id, it->page, sticky->x, sticky->y};
        }
    }
    return std::nullopt;
}

std::optional<ReaderState::PageItem> ReaderState::pdf_note_at(double x, double y) const {
    const auto at = window_to_page(x, y);
    // pdf_notes_ and pdf_links_ hold one list per page, so a page past the list's end has no hits.
    if (!at || at->page >= pdf_notes_.size()) {
        return std::nullopt;
    }
    const float half = static_cast<float>(pdf_note_half_px / page_scale(at->page));
    const auto& notes = pdf_notes_[at->page];
    for (size_t i = 0; i < notes.size(); ++i) {
        const Rect& r = notes[i].rect;
        // The test is a square around the note rectangle's centre, not the rectangle itself.
        if (std::abs((r[0] + r[2]) / 2 - at->x) <= half &&
            std::abs((r[1] + r[3]) / 2 - at->y) <= half) {
            return PageItem{at->page, i};
        }
    }
    return std::nullopt;
}

std::optional<ReaderState::PageItem> ReaderState::pdf_link_at(double x, double y) const {
    const auto at = window_to_page(x, y);
    if (!at || at->page >= pdf_links_.size()) {
        return std::nullopt;
    }
    // This margin is fixed in points, unlike the pixel tolerances of the other hit tests, so it
    // grows on screen with zoom.
    const float t = link_tolerance_points;
    const auto& links = pdf_links_[at->page];
    for (size_t i = 0; i < links.size(); ++i) {
        const Rect& r = links[i].rect;
        if (r[0] - t <= at->x && at->x <= r[2] + t && r[1] - t <= at->y && at->y <= r[3] + t) {
            return PageItem{at->page, i};
        }
    }
    return std::nullopt;
}

// Selections and highlights ------------------------------------------------------------------

namespace {

bool long_enough(const PagePoint& anchor, const PagePoint& focus) {
    // Any drag across pages counts. On one page, (0, 0) to (2, 2) is about 2.83 pt, which is under
    // 3, so it is a click.
    return anchor.page != focus.page ||
           std::hypot(focus.x - anchor.x, focus.y - anchor.y) >= min_drag_points;
}

} // namespace

// Spans with no rectangles are dropped. The return value tells release whether a selection was
// made.
bool ReaderState::commit_text_sel() {
    if (!text_drag_) {
        return false;
    }
    const TextDrag drag = *text_drag_;
    text_drag_.reset();
    selection_.reset();
    if (long_enough(drag.anchor, drag.focus)) {
        std::vector<std::pair<uint32_t, std::vector<Rect>>> kept;
        for (auto& span :
             pdf::text_layer::selection_spans(text_lines_, page_texts_, drag.anchor, drag.focus)) {
            if (!span.rects.empty()) {
                kept.emplace_back(span.page, std::move(span.rects));
            }
        }
        if (!kept.empty()) {
            selection_ = std::move(kept);
        }
    }
    changed();
    return selection_.has_value();
}

// Every segment of one drag shares one stored id. Segments become one page annotation each plus a
// single card whose quote joins the non-empty parts with spaces.
bool ReaderState::commit_highlight() {
    if (!highlight_drag_) {
        return false;
    }
    const TextDrag drag = *highlight_drag_;
    highlight_drag_.reset();
    std::vector<commands::HighlightSegment> segments;
    if (long_enough(drag.anchor, drag.focus)) {
        for (auto& span :
             pdf::text_layer::selection_spans(text_lines_, page_texts_, drag.anchor, drag.focus)) {
            if (!span.rects.empty()) {
                segments.push_back(commands::HighlightSegment{
                    static_cast<int32_t>(span.page), std::move(span.rects), std::move(span.text)});
            }
        }
    }
    // A click, or a drag over no text, stores nothing but still renders, so the drag preview
    // disappears.
    if (segments.empty()) {
        changed();
        return false;
    }
    const std::string id =
        commands::add_canvas_highlights(paper_.id, records::color_name(color_), segments);
    std::string quote;
    for (const commands::HighlightSegment& segment : segments) {
        page_annos_.push_back(WsPageAnno{id, WsPageAnno::Highlight{color_, segment.rects},
                                         static_cast<uint32_t>(segment.page), false});
        const std::string part = ::state::annotations::normalize_quote(segment.text);
        if (!part.empty()) {
            quote += quote.empty() ? "" : " ";
            quote += part;
        }
    }
    WsHighlight card;
    card.id = id;
    card.text = std::move(quote);
    card.color = color_;
    // The card's page range comes from the first and last segments in the order selection_spans
    // returns them.
    card.first_page = static_cast<uint32_t>(segments.front().page);
    card.last_page = static_cast<uint32_t>(segments.back().page);
    highlights_.push_back(std::move(card));
    changed();
    return true;
}

void ReaderState::delete_highlight(const std::string& id) {
    commands::delete_annotation(id);
    // Removes every page piece sharing the id, so a highlight spanning several pages goes away in
    // full.
    std::erase_if(page_annos_, [&](const WsPageAnno& anno) { return anno.id == id; });
    std::erase_if(highlights_, [&](const WsHighlight& card) { return card.id == id; });
    note_boxes_.erase(id);
    if (copied_card_ == id) {
        copied_card_.reset();
    }
    if (active_highlight_ == id) {
        active_highlight_.reset();
    }
    changed();
}

// Sticky notes ------------------------------------------------------------------------------

void ReaderState::sticky_clicked(uint32_t page, float x, float y) {
    // A click within a tile's half-width of an existing note on the page reopens that note rather
    // than stacking a new one.
    const float half = static_cast<float>(sticky_half_px / page_scale(page));
    std::optional<std::string> id;
    for (const WsPageAnno& anno : page_annos_) {
        const auto* sticky = std::get_if<WsPageAnno::Sticky>(&anno.kind);
        if (sticky != nullptr && anno.page == page && std::abs(sticky->x - x) <= half &&
            std::abs(sticky->y - y) <= half) {
            id = anno.id;
            break;
        }
    }
    if (!id) {
        id = commands::add_canvas_sticky(paper_.id, static_cast<int32_t>(page), x, y);
        page_annos_.push_back(WsPageAnno{*id, WsPageAnno::Sticky{x, y, {}}, page, false});
    }
    open_sticky_editor(*id);
    // After a note is placed the tool goes back to Select.
    tool_ = Tool::Select;
    selection_.reset();
    changed();
}

void ReaderState::open_sticky_editor(const std::string& id) {
    // Reopening the note already being edited keeps the text typed so far.
    if (sticky_editor_ && sticky_editor_->id == id) {
        return;
    }
    std::string text;
    for (const WsPageAnno& anno : page_annos_) {
        if (const auto* sticky = std::get_if<WsPageAnno::Sticky>(&anno.kind);
            sticky != nullptr && anno.id == id) {
            text = sticky->text;
            break;
        }
    }
    sticky_editor_ = StickyEditor{id, std::move(text)};
    changed();
}

void ReaderState::set_sticky_text(std::string text) {
    // Only the editor holds the typed text. It reaches the page annotation and the store only in
    // save_sticky_note.
    if (sticky_editor_) {
        sticky_editor_->text = std::move(text);
    }
}

void ReaderState::save_sticky_note() {
    const std::optional<StickyEditor> editor = take_editor(sticky_editor_);
    if (!editor) {
        return;
    }
    if (WsPageAnno::Sticky* sticky = sticky_of(page_annos_, editor->id)) {
        sticky->text = editor->text;
    }
    // The store is written even when the text did not change.
    commands::save_sticky_note(editor->id, editor->text);
    changed();
}

void ReaderState::close_sticky_editor() {
    if (!sticky_editor_) {
        return;
    }
    // Closes without saving and discards what was typed.
    sticky_editor_.reset();
    changed();
}

void ReaderState::delete_sticky(const std::string& id) {
    commands::delete_annotation(id);
    std::erase_if(page_annos_, [&](const WsPageAnno& anno) { return anno.id == id; });
    // The editor closes only when it belongs to the deleted note.
    if (sticky_editor_ && sticky_editor_->id == id) {
        sticky_editor_.reset();
    }
    changed();
}

// Notes stored in the PDF --------------------------------------------------------------------

void ReaderState::set_pdf_note_text(std::string text) {
    if (pdf_note_editor_) {
        pdf_note_editor_->text = std::move(text);
    }
}

void ReaderState::save_pdf_note_editor() {
    const std::optional<PdfNoteEditor> editor = take_editor(pdf_note_editor_);
    if (!editor) {
        return;
    }
    const std::string& text = editor->text;
    // The position is checked again because the note lists may have changed since the editor
    // opened. Only a changed text is written.
    if (editor->page < pdf_notes_.size() && editor->index < pdf_notes_[editor->page].size() &&
        pdf_notes_[editor->page][editor->index].contents != text) {
        WsPdfNote& note = pdf_notes_[editor->page][editor->index];
        note.contents = text;
        if (document_) {
            // The new contents are written into the open document itself under its own annotation
            // index.
            pdf::engine::with_document(document_, [&](Poppler::Document& pdf) {
                pdf::reader::set_note_contents(pdf, static_cast<int>(editor->page),
                                               note.annot_index, text);
            });
        }
    }
    // The editor closed either way.
    changed();
}

void ReaderState::close_pdf_note_editor() {
    if (!pdf_note_editor_) {
        return;
    }
    pdf_note_editor_.reset();
    changed();
}

// Links -------------------------------------------------------------------------------------

bool ReaderState::activate_pdf_target_at_mouseup(double x, double y) {
    // Both pressed targets are used up here, so a second release cannot activate them again.
    const std::optional<PageItem> note = pressed_pdf_note_;
    const std::optional<PageItem> link = pressed_link_;
    pressed_pdf_note_.reset();
    pressed_link_.reset();
    if (note) {
        // The release must land on the note the press hit, or nothing happens.
        if (pdf_note_at(x, y) != note) {
            return false;
        }
        // A click on the note whose editor is already open keeps that editor and its unsaved text.
        if (pdf_note_editor_ &&
            PageItem{pdf_note_editor_->page, pdf_note_editor_->index} == *note) {
            return true;
        }
        close_pdf_note_editor();
        if (note->first < pdf_notes_.size() && note->second < pdf_notes_[note->first].size()) {
            pdf_note_editor_ = PdfNoteEditor{note->first, note->second,
                                             pdf_notes_[note->first][note->second].contents};
            changed();
        }
        return true;
    }
    if (!link || pdf_link_at(x, y) != link) {
        return false;
    }
    // No bounds check is needed here because pdf_link_at has just found this same item.
    follow_link(pdf_links_[link->first][link->second].target);
    return true;
}

void ReaderState::follow_link(const records::WsLinkTarget& target) {
    if (const auto* external = std::get_if<pdf::reader::External>(&target)) {
        // Only web addresses are ever read from a document; the user is asked before one opens.
        if (on_external_link_) {
            on_external_link_(external->url);
        }
        return;
    }
    const auto& internal = std::get<pdf::reader::Internal>(target);
    // Without a y position, the page is clamped to the last page and shown from its top.
    if (!internal.y) {
        current_page_ = page_count_ == 0 ? 0 : std::min(internal.page, page_count_ - 1);
        set_scroll(scroll_x_, layout_.top(current_page_));
        changed();
        return;
    }
    const float height =
        internal.page < page_sizes_.size() ? page_sizes_[internal.page].height : 792.0f;
    // PDF y counts up from the page bottom and is flipped to a distance from the top; 792 stands
    // in when the page size is unknown. For example, a height of 792 and y = 700 scroll to 92.
    scroll_to_page_y(internal.page, height > 0 ? height - *internal.y : *internal.y);
}

// Search ------------------------------------------------------------------------------------

void ReaderState::set_search_text(std::string_view typed) {
    // Every change of the search text restarts matching from the first hit.
    recompute_matches(pdf::text_layer::search_query(typed));
}

void ReaderState::recompute_matches(std::u32string_view query) {
    search_query_ = query;
    // Matches are recomputed over all page text read so far, and the reader jumps to the first
    // one.
    matches_ = pdf::text_layer::find_matches(page_texts_, query);
    current_match_ = 0;
    if (!matches_.empty()) {
        go_to_match(0);
    }
    changed();
}

// Keeps the current hit, clamped to the new list. For example, standing on hit 5 when only 3
// remain moves to hit 2. No render is asked for unless it jumps.
void ReaderState::refresh_search_after_layers() {
    if (search_query_.empty()) {
        return;
    }
    // Pages read later add their hits; the reader moves to the first hit once there is one.
    const bool had_hits = !matches_.empty();
    const size_t current = static_cast<size_t>(current_match_);
    matches_ = pdf::text_layer::find_matches(page_texts_, search_query_);
    if (matches_.empty()) {
        current_match_ = 0;
    } else if (!had_hits) {
        go_to_match(0);
    } else {
        current_match_ = static_cast<int32_t>(std::min(current, matches_.size() - 1));
    }
}

std::vector<Rect> ReaderState::search_rects(const SearchMatch& match) const {
    return pdf::text_layer::match_rects(text_lines_, match);
}

void ReaderState::go_to_match(size_t index) {
    if (index >= matches_.size()) {
        return;
    }
    current_match_ = static_cast<int32_t>(index);
    const SearchMatch& match = matches_[index];
    const std::vector<Rect> rects = search_rects(match);
    if (!rects.empty()) {
        // Scrolls to the top edge of the match's first rectangle; a match without rectangles falls
        // back to its page top.
        scroll_to_page_y(match.page, rects.front()[1]);
        return;
    }
    current_page_ = page_count_ == 0 ? 0 : std::min(match.page, page_count_ - 1);
    set_scroll(scroll_x_, layout_.top(current_page_));
    changed();
}

void ReaderState::next_match() {
    if (!matches_.empty()) {
        // Wraps from the last hit back to the first.
        go_to_match((static_cast<size_t>(current_match_) + 1) % matches_.size());
    }
}

void ReaderState::previous_match() {
    if (!matches_.empty()) {
        const size_t n = matches_.size();
        // Adding n before subtracting 1 keeps the unsigned value from wrapping below zero. For
        // example, from hit 0 with 4 hits it goes to 3.
        go_to_match((static_cast<size_t>(current_match_) + n - 1) % n);
    }
}

} // namespace screens::article_workspace::reader_state
