/*
 * Holds the article reader's state on the UI thread and hands slow work to workers whose results
 * come back through callbacks tied to anchor_. start() loads the PDF and annotations off the UI
 * thread and passes the result to apply_loaded. apply_loaded bumps generation_, resets
 * per-document state and starts a chain: read_sizes, then apply_sizes, then repeated read_layers
 * and apply_layers batches until every page's text layer is read. Every change ends in changed(),
 * which starts renders of wanted pages and then notifies the view. Each worker result carries the
 * generation it started under and is dropped when a newer document was applied; render workers
 * also share Interest so they can give up on pages that scrolled away.
 */
#include "ui/screens/article_workspace/reader_state.h"

#include "diagnostics/tasks.h"
#include "util/text.h"

#include <poppler-qt6.h>

#include <QObject>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace screens::article_workspace::reader_state {

namespace {

// Renders of pages this close to the wanted ones run on: a page scrolled just out of the
// wanted window is likely back a moment later.
constexpr uint32_t render_slack = 2;

} // namespace

// The pages the view wants drawn now, shared with the render workers so that a page scrolled
// far away stops drawing.
struct ReaderState::Interest {
    // The lowest and highest page of the latest wanted set, written by ensure_pages_rendered on
    // the UI thread and read by render workers, hence atomic.
    std::atomic<uint32_t> first{0};
    std::atomic<uint32_t> last{0};
    // Set by close(); once true, wants() answers false for every page.
    std::atomic<bool> closed{false};

    // Widens the window by render_slack on both sides; with first=10 and last=14, pages 8 to 16
    // are wanted. Adding the slack to `page` rather than subtracting it from `low` keeps the
    // unsigned sum from wrapping when first is 0 or 1.
    bool wants(uint32_t page) const {
        const uint32_t low = first.load();
        return !closed.load() && page + render_slack >= low && page <= last.load() + render_slack;
    }
};

// The layout is built at once, so before loading ends it holds the single placeholder page
// (page_count_ starts at 1 and loading_ at true).
ReaderState::ReaderState(domain::PaperSummary paper, Services services)
    : paper_(std::move(paper)), services_(std::move(services)),
      anchor_(std::make_unique<QObject>()), interest_(std::make_shared<Interest>()),
      cache_(services_.cache_budget_bytes) {
    rebuild_layout();
}

ReaderState::~ReaderState() {
    // Closing first makes running render workers see that they are unwanted at their next check.
    close();
    // Results still on their way find no receiver.
    anchor_.reset();
}

// closed_ stops new renders and further size or layer batches on the UI side; the Interest flag
// reaches workers already running.
void ReaderState::close() {
    closed_ = true;
    interest_->closed = true;
}

void ReaderState::changed() {
    // Renders are scheduled before the callback, so the view already sees the new entries in
    // rendering().
    ensure_pages_rendered();
    if (on_change_) {
        on_change_();
    }
}

// Evidence is read on the calling thread; the document and annotations load on a worker. Whichever
// branch is taken, the loaded pair reaches apply_loaded. on_change_ is called directly because,
// while loading_ holds, no page is wanted.
void ReaderState::start() {
    const std::string paper_id = paper_.id;
    evidence_folder_ = loading::evidence_folder_of(paper_);
    if (evidence_folder_ && services_.load_evidence) {
        loading::EvidenceRow row = services_.load_evidence(*evidence_folder_, paper_id);
        for (auto& [id, name] : row.columns) {
            evidence_columns_.push_back({std::move(id), std::move(name)});
        }
        // One cell per column: with 3 columns and 2 cells, the third field starts as an empty
        // string; extra cells are cut off.
        row.cells.resize(evidence_columns_.size());
        evidence_texts_ = row.cells;
        evidence_saved_ = std::move(row.cells);
        // No field has a save time yet, so no "Saved" badge shows.
        evidence_saved_at_.assign(evidence_columns_.size(), std::nullopt);
    }
    // Copied so the worker closures hold their own function and never reach services_ through
    // this.
    const auto load_annotations = services_.load_annotations;
    const auto apply =
        [this](QObject*, std::pair<loading::LoadedDocument, loading::AnnotationBundle> loaded) {
            apply_loaded(std::move(loaded.first), std::move(loaded.second));
        };
    if (paper_.file) {
        const std::filesystem::path path{std::string_view(paper_.file->path)};
        // Only a stored file names the export here; a fetched file may supply the name later in
        // apply_loaded.
        file_name_ = util::text::sanitize_utf8(path.filename().string());
        diagnostics::spawn(
            "task.article_workspace.2", anchor_.get(),
            [path, paper_id, load_annotations] {
                auto document = loading::load_document(path);
                return std::pair(std::move(document), load_annotations(paper_id));
            },
            apply);
    } else if (services_.fetch_pdf && paper_.from_zotero) {
        // Cleared again in apply_loaded when the fetched document arrives.
        fetching_ = true;
        diagnostics::spawn(
            "task.article_workspace.1", anchor_.get(),
            [fetch = services_.fetch_pdf, paper_id, load_annotations] {
                auto fetched = fetch(paper_id);
                // A failed fetch still yields a document, carrying the error, so apply_loaded runs
                // and shows it.
                auto document = fetched ? loading::load_document(*fetched)
                                        : loading::failed_document(fetched.error());
                return std::pair(std::move(document), load_annotations(paper_id));
            },
            apply);
    } else {
        diagnostics::spawn(
            "task.article_workspace.2", anchor_.get(),
            [paper_id, load_annotations] {
                auto document = loading::load_document(std::nullopt);
                return std::pair(std::move(document), load_annotations(paper_id));
            },
            apply);
    }
    if (on_change_) {
        on_change_();
    }
}

uint32_t ReaderState::shown_page() const {
    // current_page_ may exceed the pages, for instance when it was set before a load; with 5 pages
    // and current_page_ 7, this gives 4.
    return page_count_ == 0 ? 0 : std::min(current_page_, page_count_ - 1);
}

std::pair<double, double> ReaderState::max_scroll() const {
    return geometry::max_scroll(layout_, viewport_width_, viewport_height_);
}

// The toolbar -------------------------------------------------------------------------------

bool ReaderState::can_go_previous() const {
    return shown_page() > 0;
}

bool ReaderState::can_go_next() const {
    return shown_page() + 1 < page_count_;
}

bool ReaderState::can_zoom_out() const {
    // The bounds sit just inside 0.5 and 2, so a zoom that reaches a limit with a float rounding
    // error still disables the button.
    return zoom_ > 0.5000001f;
}

bool ReaderState::can_zoom_in() const {
    return zoom_ < 1.9999999f;
}

bool ReaderState::can_reset_zoom() const {
    return zoom_ != 1.0f;
}

bool ReaderState::export_enabled() const {
    return !loading_ && !load_error_ && !exporting_;
}

std::string ReaderState::page_label() const {
    return std::to_string(shown_page() + 1) + " / " + std::to_string(page_count_);
}

std::string ReaderState::zoom_label() const {
    return std::to_string(geometry::zoom_percent(zoom_)) + "%";
}

std::string ReaderState::match_label() const {
    // With 3 hits and current_match_ 0 this reads "1 of 3"; with no hits, "0 of 0".
    const size_t number = matches_.empty() ? 0 : static_cast<size_t>(current_match_) + 1;
    return std::to_string(number) + " of " + std::to_string(matches_.size());
}

void ReaderState::previous_page() {
    // The second test leaves a stale current page alone: with 3 pages and current_page_ 5, 4 >= 3
    // and nothing moves.
    if (current_page_ == 0 || current_page_ - 1 >= page_count_) {
        return;
    }
    current_page_ = current_page_ - 1;
    // The page's top goes to the top of the view; set_scroll clamps it, so near the end the page
    // may stop lower.
    set_scroll(scroll_x_, layout_.top(current_page_));
    changed();
}

void ReaderState::next_page() {
    if (current_page_ + 1 >= page_count_) {
        return;
    }
    current_page_ = current_page_ + 1;
    set_scroll(scroll_x_, layout_.top(current_page_));
    changed();
}

void ReaderState::zoom_in() {
    // geometry::zoom_in gives back the same zoom at the limit, and then nothing changes and nobody
    // is notified.
    const float zoom = geometry::zoom_in(zoom_);
    if (zoom != zoom_) {
        set_zoom(zoom);
        changed();
    }
}

void ReaderState::zoom_out() {
    const float zoom = geometry::zoom_out(zoom_);
    if (zoom != zoom_) {
        set_zoom(zoom);
        changed();
    }
}

void ReaderState::reset_zoom() {
    if (zoom_ != 1.0f) {
        set_zoom(1.0f);
        changed();
    }
}

void ReaderState::set_zoom(float zoom) {
    // The layout is rebuilt before scrolling because page tops depend on the zoom; the view then
    // lands on the top of the shown page, with the horizontal position kept within range.
    zoom_ = zoom;
    // A page the engine could not draw gets another chance with the user's next step.
    failures_.clear();
    rebuild_layout();
    set_scroll(scroll_x_, layout_.top(shown_page()));
}

void ReaderState::clear_transient() {
    // Drag and selection state is tied to the tool in use, so it is dropped whenever the tool
    // changes.
    pan_drag_.reset();
    selection_.reset();
    active_highlight_.reset();
}

void ReaderState::toggle_pan() {
    // Pressing the active tool's button again goes back to Select; any saved tool is forgotten.
    tool_ = tool_ == Tool::Pan ? Tool::Select : Tool::Pan;
    saved_tool_.reset();
    clear_transient();
    changed();
}

void ReaderState::toggle_sticky() {
    tool_ = tool_ == Tool::Sticky ? Tool::Select : Tool::Sticky;
    saved_tool_.reset();
    clear_transient();
    changed();
}

void ReaderState::toggle_search() {
    search_open_ = !search_open_;
    changed();
}

void ReaderState::set_panel(Panel panel) {
    if (panel == panel_) {
        return;
    }
    panel_ = panel;
    changed();
}

// The canvas --------------------------------------------------------------------------------

void ReaderState::rebuild_layout() {
    const bool pages = !loading_ && !load_error_;
    // The placeholder shown while loading or after a failure stands where page 1 would.
    layout_ = geometry::PageLayout(pages ? page_sizes_ : geometry::Sizes{}, pages ? page_count_ : 1,
                                   zoom_);
}

void ReaderState::set_scroll(double x, double y) {
    // The limits come from the current layout and viewport, so this must follow any change of
    // zoom, sizes or viewport.
    const auto [max_x, max_y] = max_scroll();
    scroll_x_ = std::clamp(x, 0.0, max_x);
    scroll_y_ = std::clamp(y, 0.0, max_y);
}

void ReaderState::follow_scroll() {
    if (loading_ || load_error_) {
        return;
    }
    // The page under the top edge of the view becomes current; a position past the last page
    // leaves current_page_ as it was.
    const uint32_t top = layout_.top_item(scroll_y_);
    if (top < page_count_ && top != current_page_) {
        current_page_ = top;
    }
}

void ReaderState::set_viewport(double width, double height) {
    if (width == viewport_width_ && height == viewport_height_) {
        return;
    }
    // Negative sizes count as 0; the scroll is clamped again because a different viewport changes
    // the largest scroll.
    viewport_width_ = std::max(0.0, width);
    viewport_height_ = std::max(0.0, height);
    set_scroll(scroll_x_, scroll_y_);
    changed();
}

void ReaderState::scroll_to(double x, double y) {
    const double old_x = scroll_x_;
    const double old_y = scroll_y_;
    set_scroll(x, y);
    // A scroll clamped back to where it was (a wheel turned at an edge) changes nothing and sends
    // no notice.
    if (scroll_x_ == old_x && scroll_y_ == old_y) {
        return;
    }
    follow_scroll();
    changed();
}

void ReaderState::scroll_by(double dx, double dy) {
    scroll_to(scroll_x_ + dx, scroll_y_ + dy);
}

void ReaderState::scroll_to_page_y(uint32_t page, float y) {
    // Unlike scroll_to, this does not call follow_scroll, so the target stays current even when
    // clamping puts another page at the top. Example: page top 2000, y=100 and scale 1.5 scroll to
    // 2150.
    const uint32_t target = page_count_ == 0 ? 0 : std::min(page, page_count_ - 1);
    current_page_ = target;
    const double top = layout_.top(target);
    const double at = static_cast<double>(y) * geometry::scale(zoom_, page_sizes_, target) + top;
    set_scroll(scroll_x_, std::max(at, 0.0));
    changed();
}

void ReaderState::begin_pan(double x, double y) {
    // The press point and the scroll at the press are kept, so each move is measured from the
    // press and errors do not add up.
    pan_drag_ = PanDrag{x, y, scroll_x_, scroll_y_};
    changed();
}

// Press at y=100 with scroll_y 500, move to y=160: the scroll becomes 440.
void ReaderState::move_pan(double x, double y) {
    if (!pan_drag_) {
        return;
    }
    // The content follows the pointer: moving it down shows what lies above.
    scroll_to(pan_drag_->scroll_x - (x - pan_drag_->x), pan_drag_->scroll_y - (y - pan_drag_->y));
}

void ReaderState::end_pan() {
    if (!pan_drag_) {
        return;
    }
    pan_drag_.reset();
    changed();
}

geometry::Box ReaderState::page_box(uint32_t page) const {
    // Every page shares the layout's left edge and width; the top is the page's layout top minus
    // the scroll, giving viewport coordinates.
    return geometry::Box{geometry::pages_left(layout_, viewport_width_, scroll_x_),
                         layout_.top(page) - scroll_y_, layout_.box_width(), layout_.height(page)};
}

std::optional<std::pair<uint32_t, uint32_t>> ReaderState::visible_pages() const {
    if (loading_ || load_error_) {
        return std::nullopt;
    }
    // Nothing is visible while the placeholder stands in for pages.
    return layout_.pages_in(scroll_y_, viewport_height_);
}

int ReaderState::render_failures(uint32_t page) const {
    const auto found = failures_.find(page);
    return found == failures_.end() ? 0 : found->second;
}

std::optional<PagePoint> ReaderState::window_to_page(double x, double y) const {
    if (loading_ || load_error_ || page_count_ == 0) {
        return std::nullopt;
    }
    // The page is found from the content position; contains() then rejects gaps between pages and
    // the margins beside them. With scale 2 and a box at (40, -100), the point (140, 300) maps to
    // (50, 200) on the page.
    const uint32_t page = layout_.top_item(y + scroll_y_);
    const geometry::Box box = page_box(page);
    if (!box.contains(x, y)) {
        return std::nullopt;
    }
    const double s = geometry::scale(zoom_, page_sizes_, page);
    return PagePoint{page, static_cast<float>((x - box.x) / s),
                     static_cast<float>((y - box.y) / s)};
}

std::pair<float, float> ReaderState::window_to_page_space(uint32_t page, double x, double y) const {
    // Unlike window_to_page there is no contains() test, so points off the page give negative or
    // oversized coordinates; without pages the result is (0, 0).
    if (loading_ || load_error_ || page >= page_count_) {
        return {0.0f, 0.0f};
    }
    const geometry::Box box = page_box(page);
    const double s = geometry::scale(zoom_, page_sizes_, page);
    return {static_cast<float>((x - box.x) / s), static_cast<float>((y - box.y) / s)};
}

std::pair<float, float> ReaderState::clamp_page_point(uint32_t page, float x, float y) const {
    if (loading_ || load_error_ || page >= page_count_) {
        return {x, y};
    }
    const geometry::Box box = page_box(page);
    const double s = geometry::scale(zoom_, page_sizes_, page);
    // The page's size in points is its box size divided by the scale.
    return {std::clamp(x, 0.0f, static_cast<float>(box.width / s)),
            std::clamp(y, 0.0f, static_cast<float>(box.height / s))};
}

// Rendering ---------------------------------------------------------------------------------

std::vector<uint32_t> ReaderState::wanted_pages() const {
    std::vector<uint32_t> order;
    // Page numbers are handled as int64_t so that first-1 on page 0 becomes -1 and add() rejects
    // it instead of wrapping.
    if (loading_ || load_error_ || page_count_ == 0) {
        return order;
    }
    const uint32_t last = page_count_ - 1;
    const auto add = [&](int64_t page) {
        if (page >= 0 && page <= last &&
            std::find(order.begin(), order.end(), static_cast<uint32_t>(page)) == order.end()) {
            order.push_back(static_cast<uint32_t>(page));
        }
    };
    const uint32_t centre = shown_page();
    if (const auto in_view = visible_pages()) {
        const auto [first, final] = *in_view;
        // With pages 3 to 6 in view and centre 4, the order is 4,5,6,3,7,2. With centre 8 (not yet
        // followed), the first loop adds nothing, then 3..6, 7, 2, 8, 9, 10 follow.
        for (int64_t p = std::max(first, centre); p <= final; ++p) {
            add(p);
        }
        for (int64_t p = first; p < centre && p <= final; ++p) {
            add(p);
        }
        add(int64_t{final} + 1);
        add(int64_t{first} - 1);
    }
    add(centre);
    add(int64_t{centre} + 1);
    add(int64_t{centre} + 2);
    add(int64_t{centre} - 1);
    return order;
}

bool ReaderState::keep_in_cache(uint32_t page) const {
    // Passed to the cache when a render is stored: it tells whether a page lies between the first
    // and last of the latest wanted set, without the render slack.
    return page >= interest_->first.load() && page <= interest_->last.load();
}

void ReaderState::ensure_pages_rendered() {
    if (closed_ || !renderers_) {
        return;
    }
    const std::vector<uint32_t> wanted = wanted_pages();
    if (wanted.empty()) {
        return;
    }
    // Interest is updated before any render starts, so running renders of pages now outside the
    // window plus slack give up.
    const auto [low, high] = std::minmax_element(wanted.begin(), wanted.end());
    interest_->first = *low;
    interest_->last = *high;
    for (const uint32_t page : wanted) {
        // At most one render per renderer runs; taking pages in wanted order starts the most
        // wanted first.
        if (rendering_.size() >= renderers_->size()) {
            break;
        }
        if (cache_.contains(page) || rendering_.contains(page) ||
            render_failures(page) >= render_attempts) {
            continue;
        }
        start_render(page);
    }
}

void ReaderState::start_render(uint32_t page) {
    rendering_.insert(page);
    // Captured so that a result arriving after another document was applied is dropped.
    const uint64_t generation = generation_;
    diagnostics::spawn(
        "task.article_workspace.7", anchor_.get(),
        [pool = renderers_, interest = interest_, page] {
            // The test runs before the render and is also handed to the pool as its stop check. An
            // empty image counts as abandoned only if the page is unwanted by then; otherwise it
            // is a failure.
            const auto unwanted = [&interest, page] { return !interest->wants(page); };
            if (unwanted()) {
                return RenderResult{std::nullopt, true};
            }
            auto image = pool->render(static_cast<int>(page), pdf::reader::render_width, unwanted);
            if (!image && unwanted()) {
                return RenderResult{std::nullopt, true};
            }
            return RenderResult{std::move(image), false};
        },
        [this, generation, page](QObject*, RenderResult result) {
            apply_render(generation, page, std::move(result));
        });
}

void ReaderState::apply_render(uint64_t generation, uint32_t page, RenderResult result) {
    // A stale result leaves rendering_ alone: apply_loaded already cleared it for the new
    // document.
    if (generation != generation_) {
        return;
    }
    rendering_.erase(page);
    if (result.image) {
        failures_.erase(page);
        cache_.put(page, std::move(*result.image),
                   [this](uint32_t kept) { return keep_in_cache(kept); });
    } else if (!result.abandoned) {
        ++failures_[page];
    }
    changed();
}

// Loading -----------------------------------------------------------------------------------

void ReaderState::apply_loaded(loading::LoadedDocument document, loading::AnnotationBundle bundle) {
    // Both a success and a failure end the loading and fetching states.
    loading_ = false;
    fetching_ = false;
    load_error_ = std::move(document.error);
    page_annos_ = std::move(bundle.page_annos);
    highlights_ = std::move(bundle.highlights);
    notes_ = std::move(bundle.notes);
    // A file fetched for the paper names the export as a stored one does.
    if (!file_name_ && document.file_name) {
        file_name_ = std::move(document.file_name);
    }
    // From here on, every size, layer and render result started for the previous document is
    // dropped.
    ++generation_;
    cache_.clear();
    rendering_.clear();
    failures_.clear();
    layers_read_ = 0;
    layer_document_.reset();
    if (document.opened && !load_error_) {
        pdf::reader::OpenedDocument& opened = *document.opened;
        page_count_ = opened.page_count;
        bytes_ = std::move(opened.bytes);
        document_ = std::move(opened.document);
        renderers_ = std::move(opened.renderers);
        // Until read_sizes finishes, every page takes the first page's size; a document of 0 or 1
        // pages needs no reading.
        page_sizes_.assign(page_count_, opened.first_page_size);
        sizes_read_ = page_count_ <= 1;
        page_texts_.assign(page_count_, {});
        text_lines_.assign(page_count_, {});
        pdf_links_.assign(page_count_, {});
        pdf_notes_.assign(page_count_, {});
        if (opened.first_page_image) {
            // The loader's image of page 1 fills the cache, so the first page shows without
            // waiting for a render.
            cache_.put(0, std::move(*opened.first_page_image));
        }
    } else {
        // After a failure, one placeholder page stands in, so page_count_ - 1 below is 0.
        page_count_ = 1;
        bytes_.clear();
        document_.reset();
        renderers_.reset();
        page_sizes_.clear();
        sizes_read_ = false;
        page_texts_.clear();
        text_lines_.clear();
        pdf_links_.clear();
        pdf_notes_.clear();
    }
    current_page_ = std::min(current_page_, page_count_ - 1);
    rebuild_layout();
    set_scroll(scroll_x_, scroll_y_);
    if (document_ && !closed_) {
        // Sizes are read first; their result then starts the text-layer pass.
        if (sizes_read_) {
            read_layers(0);
        } else {
            read_sizes();
        }
    }
    changed();
}

void ReaderState::read_sizes() {
    const uint64_t generation = generation_;
    diagnostics::spawn(
        "task.article_workspace.sizes", anchor_.get(),
        [document = document_, count = page_count_] {
            // The shared document is read on a worker; when the read fails, the empty vector is
            // taken by apply_sizes as a mismatch.
            return pdf::engine::with_document(document,
                                              [count](Poppler::Document& pdf) {
                                                  return pdf::reader::read_page_sizes(pdf, 0,
                                                                                      count);
                                              })
                .value_or(std::vector<pdf::engine::PageSize>{});
        },
        [this, generation](QObject*, std::vector<pdf::engine::PageSize> sizes) {
            apply_sizes(generation, std::move(sizes));
        });
}

void ReaderState::apply_sizes(uint64_t generation, std::vector<pdf::engine::PageSize> sizes) {
    if (generation != generation_) {
        return;
    }
    // Only a full set replaces the assumed sizes. Example: scroll_y 1300 with the current page's
    // top at 1200 keeps an offset of 100; if the page's top moves to 1500, the scroll becomes
    // 1600.
    if (sizes.size() == page_count_) {
        // The page at the top of the view stays where it is while the pages around it take
        // their real sizes.
        const double offset = scroll_y_ - layout_.top(current_page_);
        page_sizes_ = std::move(sizes);
        rebuild_layout();
        set_scroll(scroll_x_, layout_.top(current_page_) + offset);
    }
    // Set even when the sizes were not used, so they are never read again for this document.
    sizes_read_ = true;
    if (!closed_) {
        read_layers(0);
    }
    changed();
}

namespace {

// Carries the pass's document back to the UI thread between batches, so the next batch reuses it
// instead of opening the bytes again.
struct LayerBatch {
    pdf::engine::DocumentHandle document;
    std::vector<pdf::reader::PageLayer> layers;
};

} // namespace

void ReaderState::read_layers(uint32_t first) {
    // Also reached after the last batch, where it drops the pass's document; an empty byte buffer
    // means no pass.
    if (first >= page_count_ || bytes_.isEmpty()) {
        layer_document_.reset();
        return;
    }
    const uint64_t generation = generation_;
    // A layer_batch of 0 counts as 1. With 40 pages, a batch of 16 and first 32, end is 40 and
    // this is the last batch.
    const uint32_t end =
        std::min(page_count_, first + std::max<uint32_t>(services_.layer_batch, 1));
    // The task holds the pass's document while it reads, and drops it on its own thread after
    // the last page: dropping a long document takes a while.
    diagnostics::spawn(
        "task.article_workspace.layers", anchor_.get(),
        [document = std::move(layer_document_), bytes = bytes_, first, end,
         last = end == page_count_]() mutable {
            // The first batch opens its own copy from the bytes; when that fails, every page of
            // the batch gets an empty layer and the pass still moves on.
            if (!document) {
                auto opened = pdf::engine::open_bytes(bytes);
                if (opened) {
                    document =
                        std::make_shared<pdf::engine::SharedDocument>(std::move(opened).value());
                }
            }
            LayerBatch batch;
            batch.layers.reserve(end - first);
            for (uint32_t p = first; p < end; ++p) {
                if (!document) {
                    batch.layers.emplace_back();
                    continue;
                }
                batch.layers.push_back(
                    pdf::engine::with_document(document, [p](Poppler::Document& pdf) {
                        return pdf::reader::read_page_layer(pdf, static_cast<int>(p));
                    }).value_or(pdf::reader::PageLayer{}));
            }
            if (last) {
                document.reset();
                pdf::renderer::return_free_memory();
            } else {
                batch.document = std::move(document);
            }
            return batch;
        },
        [this, generation, first](QObject*, LayerBatch batch) {
            // Only the current document's pass keeps its document; a stale batch's copy is
            // released here.
            if (generation == generation_) {
                layer_document_ = std::move(batch.document);
            }
            apply_layers(generation, first, std::move(batch.layers));
        });
}

void ReaderState::apply_layers(uint64_t generation, uint32_t first,
                               std::vector<pdf::reader::PageLayer> layers) {
    // A batch that does not start where the last one ended, or that belongs to an earlier
    // document, is ignored.
    if (generation != generation_ || first != layers_read_) {
        return;
    }
    for (size_t i = 0; i < layers.size() && first + i < page_count_; ++i) {
        const size_t page = first + i;
        page_texts_[page] = std::move(layers[i].text);
        text_lines_[page] = std::move(layers[i].lines);
        pdf_links_[page] = std::move(layers[i].links);
        pdf_notes_[page] = std::move(layers[i].notes);
    }
    // With 40 pages, first 32 and 8 layers, layers_read_ becomes 40.
    layers_read_ = std::min<uint32_t>(page_count_, first + static_cast<uint32_t>(layers.size()));
    // Search hits are recomputed so that pages whose text just arrived can match.
    refresh_search_after_layers();
    if (!closed_ && !layers.empty()) {
        // Once layers_read_ reaches the page count, this call returns at once and drops the pass's
        // document.
        read_layers(layers_read_);
    } else {
        layer_document_.reset();
    }
    changed();
}

} // namespace screens::article_workspace::reader_state
