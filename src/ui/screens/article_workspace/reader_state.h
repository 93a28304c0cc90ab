#pragma once

#include "domain/library.h"
#include "pdf/annotated_copy.h"
#include "pdf/engine.h"
#include "pdf/reader.h"
#include "pdf/renderer.h"
#include "pdf/text_layer.h"
#include "ui/screens/article_workspace/geometry.h"
#include "ui/screens/article_workspace/loading.h"
#include "ui/screens/article_workspace/page_cache.h"
#include "ui/screens/article_workspace/records.h"
#include "util/clock.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QObject;

// The article reader's state and its rules, without widgets: what is loaded, where the view
// stands (page, zoom, scroll), which tool is chosen, which pages are drawn and which are being
// drawn. The view draws from it and forwards the user's actions to it; tests drive it alone.
//
// Scroll positions are pixels of the page column's content from its top-left corner, 0 or
// more, growing toward its end; "viewport" coordinates are pixels of the visible canvas from its
// top-left corner.
namespace screens::article_workspace::reader_state {

using records::HighlightColor;
using records::PagePoint;
using records::Panel;
using records::Rect;
using records::SearchMatch;
using records::Tool;
using records::WsHighlight;
using records::WsNote;
using records::WsPageAnno;
using records::WsPdfLink;
using records::WsPdfNote;
using records::WsTextLine;

// What the reader takes from outside; tests and benchmarks replace parts of it.
struct Services {
    // Fetches the PDF of a paper that came from Zotero and has no file yet; without one such a
    // paper reads as having no file.
    loading::FetchPdf fetch_pdf;
    // Reads the paper's annotations (from the library by default).
    std::function<loading::AnnotationBundle(const std::string& paper_id)> load_annotations =
        loading::load_annotation_bundle;
    // Reads the paper's row of its folder's evidence table (from the library by default).
    std::function<loading::EvidenceRow(const std::string& folder_id, const std::string& paper_id)>
        load_evidence = loading::load_evidence_row;
    // Where exports go: the user's Downloads folder, none when it does not exist.
    std::function<std::optional<std::filesystem::path>()> downloads_folder =
        pdf::annotated_copy::downloads_folder;
    size_t cache_budget_bytes = page_cache::default_budget_bytes;
    // Pages read per step of the text-layer pass.
    uint32_t layer_batch = 16;
};

// How a page's render ended.
struct RenderResult {
    std::optional<QImage> image;
    // Stopped because the page left the view or the reader closed: not a failure.
    bool abandoned = false;
};

// A render is tried this many times in a row before the page is left blank until the zoom
// changes: a page the engine cannot draw is not asked for again on every frame.
inline constexpr int render_attempts = 2;

class ReaderState {
public:
    explicit ReaderState(domain::PaperSummary paper, Services services = {});
    // Stops the renders still running; their results are dropped.
    ~ReaderState();
    ReaderState(const ReaderState&) = delete;
    ReaderState& operator=(const ReaderState&) = delete;

    // Runs after every change of the state, on the UI thread; it must not change the state.
    void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

    // Starts loading the paper's PDF (fetched from Zotero first when the paper came from there
    // without a file) and its annotations, on workers.
    void start();
    // The reader is going: renders stop at their next check, and nothing more starts.
    void close();

    // What was loaded.
    const domain::PaperSummary& paper() const { return paper_; }
    bool loading() const { return loading_; }
    bool fetching() const { return fetching_; }
    const std::optional<std::string>& load_error() const { return load_error_; }
    const pdf::engine::DocumentHandle& document() const { return document_; }
    // The final component of the stored file's path; none without a stored file.
    const std::optional<std::string>& file_name() const { return file_name_; }
    uint32_t page_count() const { return page_count_; }
    // One per page. Until every size was read, pages not yet read count as the size of page 1.
    const geometry::Sizes& page_sizes() const { return page_sizes_; }
    bool sizes_read() const { return sizes_read_; }
    // Text layers, links and notes, one entry per page, read page by page in the background
    // after the document opened: the first layers_read() entries are filled.
    const std::vector<std::u32string>& page_texts() const { return page_texts_; }
    const std::vector<std::vector<WsTextLine>>& text_lines() const { return text_lines_; }
    const std::vector<std::vector<WsPdfLink>>& pdf_links() const { return pdf_links_; }
    const std::vector<std::vector<WsPdfNote>>& pdf_notes() const { return pdf_notes_; }
    uint32_t layers_read() const { return layers_read_; }
    const std::vector<WsPageAnno>& page_annos() const { return page_annos_; }
    const std::vector<WsHighlight>& highlights() const { return highlights_; }

    // Where the view stands.
    float zoom() const { return zoom_; }
    uint32_t current_page() const { return current_page_; }
    // current_page within the pages (0 without pages): what the read-out and arrows use.
    uint32_t shown_page() const;
    const geometry::PageLayout& layout() const { return layout_; }
    double scroll_x() const { return scroll_x_; }
    double scroll_y() const { return scroll_y_; }
    double viewport_width() const { return viewport_width_; }
    double viewport_height() const { return viewport_height_; }
    std::pair<double, double> max_scroll() const;

    // Tools, panels and the toolbar's other state.
    Tool tool() const { return tool_; }
    std::optional<Tool> saved_tool() const { return saved_tool_; }
    HighlightColor color() const { return color_; }
    Panel panel() const { return panel_; }
    bool search_open() const { return search_open_; }
    const std::vector<SearchMatch>& matches() const { return matches_; }
    int32_t current_match() const { return current_match_; }
    const std::optional<std::vector<std::pair<uint32_t, std::vector<Rect>>>>& selection() const {
        return selection_;
    }
    const std::optional<std::string>& active_highlight() const { return active_highlight_; }
    bool exporting() const { return exporting_; }
    const std::optional<std::pair<bool, std::string>>& export_status() const {
        return export_status_;
    }

    // What the toolbar's controls allow.
    bool can_go_previous() const;
    bool can_go_next() const;
    bool can_zoom_out() const;
    bool can_zoom_in() const;
    bool can_reset_zoom() const;
    bool export_enabled() const;
    // "{} / {}": the shown page from 1, and the page count.
    std::string page_label() const;
    // "{}%".
    std::string zoom_label() const;
    // "{} of {}": the current hit from 1 (0 without hits), and the number of hits.
    std::string match_label() const;

    // The toolbar's actions.
    void previous_page();
    void next_page();
    void zoom_in();
    void zoom_out();
    void reset_zoom();
    void toggle_pan();
    void toggle_sticky();
    void toggle_search();
    void set_panel(Panel panel);

    // The canvas.
    void set_viewport(double width, double height);
    // A scroll by the user (wheel, pan drag): the position is kept in range and the current
    // page follows the page at the top of the view.
    void scroll_to(double x, double y);
    void scroll_by(double dx, double dy);
    // Scrolls so that position `y` (PDF points) of page `page` is at the top of the view, and
    // makes that page current.
    void scroll_to_page_y(uint32_t page, float y);
    // A drag with the Pan tool, at viewport positions.
    void begin_pan(double x, double y);
    void move_pan(double x, double y);
    void end_pan();
    bool panning() const { return pan_drag_.has_value(); }

    // Where page `page`'s box lies in the viewport.
    geometry::Box page_box(uint32_t page) const;
    // The pages whose boxes reach into the viewport, first and last.
    std::optional<std::pair<uint32_t, uint32_t>> visible_pages() const;
    // The page's drawn image, none while it is not drawn.
    const QImage* page_image(uint32_t page) { return cache_.find(page); }
    const page_cache::PageCache& cache() const { return cache_; }
    const std::set<uint32_t>& rendering() const { return rendering_; }
    // Times the page's render failed since the zoom last changed.
    int render_failures(uint32_t page) const;

    // The page under a viewport point and the point on it in PDF points; none between pages.
    std::optional<PagePoint> window_to_page(double x, double y) const;
    // A viewport point in PDF points of page `page`, whether or not it lies on the page.
    std::pair<float, float> window_to_page_space(uint32_t page, double x, double y) const;
    // A point of page `page` kept within the page.
    std::pair<float, float> clamp_page_point(uint32_t page, float x, float y) const;

    // The pages the view wants drawn, most wanted first: the pages in view from the current
    // one, then the page after them and the page before. Never fewer than one page above the
    // current page and two below it.
    std::vector<uint32_t> wanted_pages() const;
    // Starts renders of wanted pages that are neither drawn nor being drawn nor given up on,
    // as many at a time as the document has renderers. Runs after every change.
    void ensure_pages_rendered();

    // Tools, marks and notes on the canvas ---------------------------------------------------

    // A drag over text with the Select or Highlight tool.
    struct TextDrag {
        PagePoint anchor;
        PagePoint focus;
    };
    // A sticky note being dragged: where on the tile it was grabbed (press point minus the
    // note's position) and where the note stood at the press.
    struct StickyDrag {
        std::string id;
        uint32_t page = 0;
        float grab_x = 0;
        float grab_y = 0;
        float start_x = 0;
        float start_y = 0;
    };
    // An open note editor with its text as typed so far.
    struct StickyEditor {
        std::string id;
        std::string text;
    };
    struct PdfNoteEditor {
        uint32_t page = 0;
        size_t index = 0;
        std::string text;
    };
    struct StickyHit {
        std::string id;
        uint32_t page = 0;
        float x = 0;
        float y = 0;
    };
    // A note of the PDF or a link: its page and its place in the page's list.
    using PageItem = std::pair<uint32_t, size_t>;

    // The pointer on the canvas, left button only, at viewport positions. Once a press started a
    // drag, moves and the release count wherever the pointer is.
    void press(double x, double y);
    void move(double x, double y);
    void release(double x, double y);
    bool dragging() const;
    const std::optional<TextDrag>& highlight_drag() const { return highlight_drag_; }
    const std::optional<TextDrag>& text_drag() const { return text_drag_; }
    const std::optional<StickyDrag>& sticky_drag() const { return sticky_drag_; }
    // The spans of the drag over text in progress: the live selection, or the preview of the
    // highlight it makes.
    std::vector<pdf::text_layer::Span> drag_spans() const;

    // Keys on the canvas: Space with no modifier pans while it is held (`repeat` for the held
    // key's repeats), Escape dismisses one thing at a time; true when Escape was used.
    void space_down(bool modifiers, bool repeat);
    void space_up();
    bool escape();

    // The tool group: the Highlight button, the colour chip and its popup.
    void toggle_highlight();
    void click_color_chip();
    void choose_color(HighlightColor color);
    // A press outside the open popup.
    void close_colors();
    void hover_color(std::optional<HighlightColor> color);
    bool colors_open() const { return colors_open_; }
    std::optional<HighlightColor> hovered_color() const { return hovered_color_; }

    // What lies under a viewport point.
    std::optional<std::pair<std::string, uint32_t>> highlight_at(double x, double y) const;
    std::optional<StickyHit> sticky_tile_at(double x, double y) const;
    std::optional<PageItem> pdf_note_at(double x, double y) const;
    std::optional<PageItem> pdf_link_at(double x, double y) const;

    // The end of a drag over text: a selection, or a stored highlight. True when one was made.
    bool commit_text_sel();
    bool commit_highlight();
    // Deletes a highlight group from the library and from the reader.
    void delete_highlight(const std::string& id);

    // Sticky notes: a press with the Sticky tool, the editor and its text, deletion.
    void sticky_clicked(uint32_t page, float x, float y);
    void open_sticky_editor(const std::string& id);
    void set_sticky_text(std::string text);
    void save_sticky_note();
    void close_sticky_editor();
    void delete_sticky(const std::string& id);
    const std::optional<StickyEditor>& sticky_editor() const { return sticky_editor_; }

    // The editor of a note stored in the PDF; a saved change goes into the open document.
    void set_pdf_note_text(std::string text);
    void save_pdf_note_editor();
    void close_pdf_note_editor();
    const std::optional<PdfNoteEditor>& pdf_note_editor() const { return pdf_note_editor_; }

    // The release of a press on a note of the PDF or a link: opens the note's editor or follows
    // the link when the release is on the same one. True when it did.
    bool activate_pdf_target_at_mouseup(double x, double y);
    // Asked with the address of a web link being followed; nothing opens without it.
    void set_on_external_link(std::function<void(const std::string& url)> ask) {
        on_external_link_ = std::move(ask);
    }

    // The document search: the text typed, its hits and moving between them with wrap-around.
    void set_search_text(std::string_view typed);
    void recompute_matches(std::u32string_view query);
    std::vector<Rect> search_rects(const SearchMatch& match) const;
    void go_to_match(size_t index);
    void next_match();
    void previous_match();

    // Side panels ----------------------------------------------------------------------------

    // The Highlights panel: its search, the cards it shows, and the empty text when it shows
    // none ("" when it shows some).
    void set_highlight_query(std::string_view typed);
    std::vector<const WsHighlight*> shown_highlights() const;
    std::string highlights_empty_text() const;

    // The note box inside a highlight card: open boxes with their text as typed.
    const std::map<std::string, std::string>& note_boxes() const { return note_boxes_; }
    void toggle_note_box(const std::string& id);
    void set_note_box_text(const std::string& id, std::string text);
    bool may_save_note(const std::string& id) const;
    void save_highlight_note(const std::string& id);
    void delete_highlight_note(const std::string& id);

    // A highlight's quote as corrected in the edit dialog, and back to its original.
    void update_highlight_quote(const std::string& id, std::string_view typed);
    void revert_highlight_quote(const std::string& id);
    // Stores the tags and shows them as the library keeps them (names that differ only in
    // ASCII case count once, the first one kept).
    void save_highlight_tags(const std::string& id, const std::vector<std::string>& tags);
    // Takes the tag off (every entry spelled exactly so).
    void remove_highlight_tag(const std::string& id, const std::string& tag);

    // Cards of both panels, addressed by kind (records::highlight_card, records::note_card).
    std::string card_text(std::string_view kind, const std::string& id) const;
    // The text to put on the clipboard; the card shows it was copied until copy_reset.
    std::string copy_card(std::string_view kind, const std::string& id);
    // The end of the copied state started for `id`: a later copy of another card stays.
    void copy_reset(const std::string& id);
    const std::optional<std::string>& copied_card() const { return copied_card_; }

    // The Notes panel: the composer, the search, the cards shown and the empty text.
    const std::vector<WsNote>& notes() const { return notes_; }
    void set_note_draft(std::string typed) { note_draft_ = std::move(typed); }
    const std::string& note_draft() const { return note_draft_; }
    bool can_add_note() const;
    // Adds the composed note at the top of the list and empties the composer.
    void create_note();
    void update_note(const std::string& id, std::string_view typed);
    void delete_note(const std::string& id);
    void set_note_query(std::string_view typed);
    std::vector<const WsNote*> shown_notes() const;
    std::string notes_empty_text() const;

    // The Evidence panel: one field per column of the folder's table.
    struct EvidenceColumn {
        std::string id;
        std::string name;
    };
    const std::optional<std::string>& evidence_folder() const { return evidence_folder_; }
    const std::vector<EvidenceColumn>& evidence_columns() const { return evidence_columns_; }
    const std::vector<std::string>& evidence_texts() const { return evidence_texts_; }
    void set_evidence_text(size_t index, std::string text);
    // Something typed differs from what was last loaded or saved.
    bool evidence_changed() const;
    // The field's "Saved" badge: its text changed in a save less than 3 s ago.
    bool evidence_badge(size_t index) const;
    // The empty text the panel shows instead of the form; "" with a form.
    std::string evidence_empty_text() const;
    // Writes the fields into the paper's row of the folder's table (adding the row when the
    // table has none yet, leaving out columns deleted since the reader opened). True when the
    // table was saved; only then do the fields count as saved.
    bool save_evidence();

    // The annotated copy of the PDF in the Downloads folder, made on a worker.
    void export_paper();
    // The copies the export works on: the reader's marks as PDF annotations, leaving out what
    // the file carries itself and notes with nothing written in them.
    std::vector<pdf::annotated_copy::Mark> export_marks() const;
    void finish_export(bool ok, std::string message);
    // Clears the status in 3 s unless a newer one replaced it meanwhile.
    void arm_export_status_reset();
    void reset_export_status(const std::optional<std::pair<bool, std::string>>& armed);

    // Results of the background work, applied on the UI thread (tests call them directly).
    void apply_loaded(loading::LoadedDocument document, loading::AnnotationBundle bundle);
    void apply_sizes(uint64_t generation, std::vector<pdf::engine::PageSize> sizes);
    void apply_layers(uint64_t generation, uint32_t first,
                      std::vector<pdf::reader::PageLayer> layers);
    void apply_render(uint64_t generation, uint32_t page, RenderResult result);
    // Changes with every document applied, so late results of an earlier one are dropped.
    uint64_t generation() const { return generation_; }

private:
    struct Interest;
    struct PanDrag {
        double x = 0;
        double y = 0;
        double scroll_x = 0;
        double scroll_y = 0;
    };

    void changed();
    void set_zoom(float zoom);
    void rebuild_layout();
    void set_scroll(double x, double y);
    void follow_scroll();
    void clear_transient();
    void start_render(uint32_t page);
    void read_sizes();
    void read_layers(uint32_t first);
    bool keep_in_cache(uint32_t page) const;
    // A pointer position during a drag over text: the page under it, or else the drag's page,
    // the point kept within that page.
    PagePoint drag_focus(const PagePoint& last, double x, double y) const;
    float page_scale(uint32_t page) const;
    void follow_link(const records::WsLinkTarget& target);
    void refresh_search_after_layers();

    domain::PaperSummary paper_;
    Services services_;
    std::function<void()> on_change_;
    // Results of workers come back through this object: when the state goes, they are dropped.
    std::unique_ptr<QObject> anchor_;
    std::shared_ptr<Interest> interest_;

    bool loading_ = true;
    bool fetching_ = false;
    std::optional<std::string> load_error_;
    std::optional<std::string> file_name_;
    uint64_t generation_ = 0;
    QByteArray bytes_;
    pdf::engine::DocumentHandle document_;
    // The text-layer pass reads a document of its own, dropped when the pass ends: the engine
    // keeps what it read of every page, which the document kept for edits need not hold.
    pdf::engine::DocumentHandle layer_document_;
    std::shared_ptr<pdf::renderer::RendererPool> renderers_;
    uint32_t page_count_ = 1;
    geometry::Sizes page_sizes_;
    bool sizes_read_ = false;
    std::vector<std::u32string> page_texts_;
    std::vector<std::vector<WsTextLine>> text_lines_;
    std::vector<std::vector<WsPdfLink>> pdf_links_;
    std::vector<std::vector<WsPdfNote>> pdf_notes_;
    uint32_t layers_read_ = 0;
    std::vector<WsPageAnno> page_annos_;
    std::vector<WsHighlight> highlights_;
    std::vector<WsNote> notes_;

    std::string highlight_query_;
    std::string note_query_;
    std::string note_draft_;
    std::map<std::string, std::string> note_boxes_;
    std::optional<std::string> copied_card_;
    std::optional<std::string> evidence_folder_;
    std::vector<EvidenceColumn> evidence_columns_;
    std::vector<std::string> evidence_texts_;
    std::vector<std::string> evidence_saved_;
    std::vector<std::optional<util::clock::MonoTime>> evidence_saved_at_;

    float zoom_ = 1.0f;
    uint32_t current_page_ = 0;
    geometry::PageLayout layout_;
    double scroll_x_ = 0;
    double scroll_y_ = 0;
    double viewport_width_ = 0;
    double viewport_height_ = 0;
    std::optional<PanDrag> pan_drag_;

    Tool tool_ = Tool::Select;
    std::optional<Tool> saved_tool_;
    HighlightColor color_ = HighlightColor::Yellow;
    Panel panel_ = Panel::Highlights;
    bool search_open_ = false;
    std::vector<SearchMatch> matches_;
    int32_t current_match_ = 0;
    std::optional<std::vector<std::pair<uint32_t, std::vector<Rect>>>> selection_;
    std::optional<std::string> active_highlight_;
    bool exporting_ = false;
    std::optional<std::pair<bool, std::string>> export_status_;

    std::optional<TextDrag> highlight_drag_;
    std::optional<TextDrag> text_drag_;
    std::optional<StickyDrag> sticky_drag_;
    std::optional<std::string> pressed_highlight_;
    std::optional<PageItem> pressed_pdf_note_;
    std::optional<PageItem> pressed_link_;
    bool colors_open_ = false;
    std::optional<util::clock::MonoTime> colors_closed_at_;
    std::optional<HighlightColor> hovered_color_;
    std::optional<StickyEditor> sticky_editor_;
    std::optional<PdfNoteEditor> pdf_note_editor_;
    std::function<void(const std::string&)> on_external_link_;
    std::u32string search_query_;

    page_cache::PageCache cache_;
    std::set<uint32_t> rendering_;
    std::map<uint32_t, int> failures_;
    bool closed_ = false;
};

} // namespace screens::article_workspace::reader_state
