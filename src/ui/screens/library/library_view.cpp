/*
 * Builds the library screen: a framed table over a TableState, fed with rows from the store, with
 * a filter menu, a column menu, the top-bar header controls and a cite control wired around it.
 * Rows flow from load_rows into state_, then into the filter's pools, then through state_.refilter
 * into the table and the header. Filter, search, selection, removal, tag edits and store notices
 * all end in reload_rows, refilter or render_header, which choose between a full table reset and a
 * cheaper row repaint. Renders are coalesced: repaint defers to an enclosing render guard, or else
 * queues one render for the next event-loop turn. Callbacks that can outlive the view hold a
 * QPointer and do nothing once it is gone.
 */
#include "ui/screens/library/library_view.h"

#include "db/db.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "ui/components/add_resource_dialog/dialog.h"
#include "ui/components/add_tags_dialog.h"
#include "ui/components/annotation_filter/filter_menu.h"
#include "ui/components/annotation_filter/filter_popup.h"
#include "ui/components/column_menu/column_menu.h"
#include "ui/components/column_menu/column_popup.h"
#include "ui/components/labels.h"
#include "ui/components/layout/sidebar.h"
#include "ui/components/row_sheet/row_sheet.h"
#include "ui/components/row_sheet/tags_sheet.h"
#include "ui/diagnostics/error_card.h"
#include "ui/notices/relay.h"
#include "ui/screens/library/cite_control.h"
#include "ui/screens/library/cite_popup.h"
#include "ui/screens/library/removal.h"
#include "ui/screens/library/row_cells.h"
#include "ui/screens/library/table_view.h"
#include "ui/theme/theme.h"

#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace screens::library {

namespace af = components::annotation_filter;
namespace cm = components::column_menu;
namespace lt = theme::library;
using state::notices::Area;

namespace {

// Maps a column menu key to the table's column; any value not listed in the switch falls through
// to Col::Title.
Col col_of(cm::ColumnKey key) {
    switch (key) {
    case cm::ColumnKey::Action:
        return Col::Action;
    case cm::ColumnKey::Kind:
        return Col::Kind;
    case cm::ColumnKey::Folder:
        return Col::Folder;
    case cm::ColumnKey::Added:
        return Col::Added;
    case cm::ColumnKey::Tags:
        return Col::Tags;
    }
    return Col::Title;
}

// Without an open library (a window shown before it opened) there is nothing to list.
std::vector<domain::PaperSummary> load_rows(const std::optional<std::string>& folder_id) {
    if (!db::db_cell.is_set()) {
        return {};
    }
    // The view borrows folder_id's storage, which outlives the list_papers call that reads it.
    std::optional<std::string_view> scope;
    if (folder_id) {
        scope = *folder_id;
    }
    return state::library::queries::list_papers(scope);
}

// Moves each folder's name out of the query result; with no library open the list is empty.
std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    if (!db::db_cell.is_set()) {
        return names;
    }
    for (auto& folder : state::library::queries::list_folders()) {
        names.push_back(std::move(folder.name));
    }
    return names;
}

} // namespace

LibraryView::LibraryView(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName("library-view");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("QWidget#library-view { background: %1; }").arg(lt::surface));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(lt::frame_margin_px, lt::frame_margin_px, lt::frame_margin_px,
                               lt::frame_margin_px);
    auto* frame = new QFrame(this);
    frame->setObjectName("library-frame");
    frame->setStyleSheet(QString("QFrame#library-frame { background: %1; border: 1px solid %2; "
                                 "border-radius: %3px; }")
                             .arg(lt::surface, lt::border)
                             .arg(lt::frame_radius_px));
    auto* inside = new QVBoxLayout(frame);
    // The border's pixel, so the table's corners stay inside the rounded frame.
    inside->setContentsMargins(1, 1, 1, 1);
    // The table is built before any rows are loaded; the reset_all at the end of the constructor
    // is its first full layout.
    table_ = new TableView(state_, frame);
    inside->addWidget(table_);
    column->addWidget(frame);

    // The first load has no folder scope, matching folder_scoped_ starting false.
    state_.set_rows(load_rows(std::nullopt));
    // The filter's pools come from the rows just loaded, so state_ must be filled before this
    // point; refilter then applies the filter's starting selections before the table first resets.
    filter_ = new af::FilterMenu({af::Section::Types, af::Section::Folders, af::Section::Tags},
                                 filter_pools(state_.rows(), folder_names()), true, true, this);
    state_.refilter(*filter_);
    connect(filter_, &af::FilterMenu::changed, this, [this] {
        // The popup, with its two calendars, is built when it first opens: most visits to the
        // screen never open it, and building it costs more than the rest of the screen.
        if (filter_popup_ == nullptr && filter_->popup_open()) {
            filter_popup_ = new af::FilterPopupView(filter_, this);
        }
        refilter();
    });

    // Folder reports itself disabled while the view is scoped to one folder (whole_library false);
    // a toggle changes the column set, so the whole table is reset rather than repainted.
    columns_ = new cm::ColumnMenu(
        {.visible = [this](cm::ColumnKey key) { return state_.is_visible(col_of(key)); },
         .enabled =
             [this](cm::ColumnKey key) {
                 return key != cm::ColumnKey::Folder || state_.whole_library();
             },
         .toggle =
             [this](cm::ColumnKey key, bool on) {
                 state_.set_visible(col_of(key), on);
                 table_->reset_all();
             }},
        this);
    column_popup_ = new cm::ColumnPopupView(columns_, this);

    // The header is built without a parent here; the destructor deletes it, whether or not the top
    // bar has taken it over.
    header_ = new HeaderControls(filter_, columns_);
    header_->on_search = [this](const QString& text) { search_changed(text); };
    header_->on_bulk_delete = [this] { remove_selected(); };
    header_->on_add = [this] {
        // For the folder in scope, or for "All folders"; what was added shows at once.
        const QPointer<LibraryView> self(this);
        // The dialog may still be open when the view goes; self turns null then, and the reload is
        // skipped.
        components::add_resource_dialog::open_add_resource_dialog(window(), folder_id, [self] {
            if (self) {
                self->reload_rows();
            }
        });
    };
    table_->on_selection_changed = [this] { selection_changed(); };
    wire_row_actions();
    cite_ = new CiteControl(this, hooks_.open_folder_citation_style, this);
    cite_popup_ = new CitePopupView(cite_, this);
    table_->set_cite(cite_);
    connect(cite_, &CiteControl::repaint_rows, table_, &TableView::repaint_rows);
    // Runs after the cite control is attached, so the first full layout already draws with it.
    table_->reset_all();

    // What others write shows here without asking: rows, folder names and tags.
    notices_ = new notices::Relay(this);
    // Notices for any other area are ignored; each of these three areas leads to one full reload.
    connect(notices_, &notices::Relay::store_changed, this, [this](state::notices::Areas areas) {
        if (areas.contains(Area::Library) || areas.contains(Area::Folders) ||
            areas.contains(Area::Tags)) {
            reload_rows();
        }
    });
}

// If the top bar already destroyed the header, the QPointer yields null and deleting null does
// nothing.
LibraryView::~LibraryView() {
    // The controls the top bar took over go with the view.
    delete header_.data();
}

QWidget* LibraryView::header_controls() const {
    return header_.data();
}

void LibraryView::wire_row_actions() {
    // Each action may outlive the view (a dialog or a sheet still open when the view goes):
    // then it does nothing.
    const QPointer<LibraryView> self(this);
    // The table owns these callbacks and may hand them to dialogs or sheets that outlive the view,
    // hence self instead of this in each of them.
    RowActions& actions = table_->actions;
    actions.open = [self](const domain::PaperSummary& row) {
        if (self && self->hooks_.open_resource) {
            self->hooks_.open_resource(row);
        }
    };
    actions.open_as = [self](const domain::PaperSummary& row, navigation::WorkspaceTarget target) {
        if (self && self->hooks_.open_resource_as) {
            self->hooks_.open_resource_as(row, target);
        }
    };
    actions.open_sheet = [self](const domain::PaperSummary& row, bool bibliography) {
        if (!self) {
            return;
        }
        components::row_sheet::open_row_sheet(self->window(), bibliography, row, [self] {
            if (self) {
                self->reload_rows();
            }
        });
    };
    actions.remove = [self](const domain::PaperSummary& row) {
        if (self) {
            self->remove_row(row);
        }
    };
    actions.add_tags = [self](const domain::PaperSummary& row) {
        if (!self) {
            return;
        }
        components::add_tags_dialog::open_add_tags_dialog(
            self->window(),
            {.title = row.display_title(),
             .detail = cells::joined_authors(row).toStdString(),
             .tags = row.tags},
            [self, id = row.id](const std::vector<std::string>& tags) {
                if (self) {
                    self->save_tags(id, tags);
                }
            });
    };
    actions.toggle_tag = [self](const std::string& tag) {
        if (self) {
            self->toggle_tag(tag);
        }
    };
    // Saves the full remaining list, so tags {a, b, a} with a removed are stored as {b}.
    actions.remove_tag = [self](const domain::PaperSummary& row, const std::string& tag) {
        if (!self) {
            return;
        }
        // Every entry of that exact text, however often the row holds it.
        std::vector<std::string> rest;
        for (const auto& t : row.tags) {
            if (t != tag) {
                rest.push_back(t);
            }
        }
        self->save_tags(row.id, rest);
    };
    actions.show_tags = [self](const domain::PaperSummary& row,
                               const std::vector<std::string>& hidden) {
        if (!self) {
            return;
        }
        components::row_sheet::open_tags_sheet(
            self->window(), {.first_line = components::text_of(row.display_title()),
                             .second_line = cells::joined_authors(row),
                             .tags = hidden,
                             .active_tags =
                                 [self] {
                                     // Once the view is gone the sheet sees no active tags.
                                     return self ? self->filter_->selected(af::Section::Tags)
                                                 : std::set<std::string>{};
                                 },
                             .on_tag =
                                 [self](const std::string& tag) {
                                     if (self) {
                                         self->toggle_tag(tag);
                                     }
                                 }});
    };
    // Read by the table when drawing a tag, so refilter's repaint_rows makes highlights follow the
    // filter.
    actions.tag_active = [this](const std::string& tag) {
        return filter_->is_selected(af::Section::Tags, tag);
    };
}

// With no library open nothing is written, but the reload still runs and shows the empty list.
void LibraryView::save_tags(const std::string& resource_id, const std::vector<std::string>& tags) {
    // A failed save tells the user itself; the reload shows what is stored either way.
    if (db::db_cell.is_set()) {
        state::library::commands::replace_owner_tags(resource_id, tags);
    }
    reload_rows();
}

// Reloads within the current folder scope; rows come first so the pools built next reflect them.
void LibraryView::reload_rows() {
    state_.set_rows(load_rows(folder_id));
    // The filter keeps its selections and tells its observers, which filters once more.
    filter_->set_pools(filter_pools(state_.rows(), folder_names()));
    // The explicit refilter and reset run even though set_pools already notified observers, so the
    // table is current when this returns.
    state_.refilter(*filter_);
    table_->reset_all();
    render_header();
}

// Example: scoped to "A", then "B": both scoped, so only the locked section's name changes. Whole
// library, then "A": the scope flips, the filter resets, whole_library turns false and the column
// menu refreshes so Folder shows disabled.
void LibraryView::set_folder_scope(const std::optional<std::string>& folder_name) {
    const bool scoped = folder_name.has_value();
    if (scoped == folder_scoped_) {
        // Another folder, or the same one renamed: only the locked Folders section's name
        // follows; the filter resets when the scope flips to or from the whole library.
        if (folder_name) {
            filter_->rename_scope_folder(*folder_name);
        }
        return;
    }
    folder_scoped_ = scoped;
    filter_->set_scope_folder(folder_name);
    state_.set_whole_library(!scoped);
    columns_->refresh();
    table_->reset_all();
    // Rows are not reloaded here; the table is reset and a render is queued.
    repaint();
}

void LibraryView::reset_filter() {
    filter_->reset_all();
}

void LibraryView::toggle_tag(const std::string& tag) {
    filter_->toggle_item(af::Section::Tags, tag);
}

// Under a render guard the guard decides when to render; the view never renders itself then.
void LibraryView::repaint() {
    if (auto* guard = diagnostics::enclosing_guard(this)) {
        guard->request_render();
        return;
    }
    // Shown on its own (no guard above it): one render on the next turn.
    if (render_pending_) {
        return;
    }
    render_pending_ = true;
    // The timer is tied to this, so it does not fire after the view is destroyed.
    QTimer::singleShot(0, this, [this] {
        if (render_pending_) {
            render();
        }
    });
}

// Example: a view alone in an 800 px window of its own gives 800 + sidebar - sidebar - 2 × frame
// margin, i.e. 800 less both margins; the result never drops below 0.
int LibraryView::available_width() const {
    const int sidebar = sidebar_collapsed ? components::layout::sidebar::collapsed_width_px
                                          : components::layout::sidebar::expanded_width_px;
    const QWidget* top = window();
    // Alone in a window of its own (a test, a picture), the view is the whole content.
    const int content = top == this ? width() + sidebar : top->width();
    return std::max(0, content - sidebar - 2 * lt::frame_margin_px);
}

// Only a layout that changes the columns pays for a full reset.
bool LibraryView::sync_layout(int width) {
    if (!state_.relayout(static_cast<float>(width))) {
        return false;
    }
    table_->reset_all();
    return true;
}

void LibraryView::render() {
    // Cleared first, so a repaint asked for during this render queues a fresh one.
    render_pending_ = false;
    sync_layout(available_width());
    render_header();
}

void LibraryView::render_header() {
    // Null once the top bar has destroyed the header; then there is nothing to update.
    if (header_) {
        header_->render({.selected = state_.selected_count(),
                         .available_width = available_width(),
                         .filter_active = filter_->is_active()});
    }
}

void LibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizes arrive in bursts; repaint folds them into one render.
    repaint();
}

void LibraryView::refilter() {
    // A changed visible set needs a full reset; otherwise rows are still repainted so tag
    // highlights follow the new selection.
    if (state_.refilter(*filter_)) {
        table_->reset_all();
    } else {
        table_->repaint_rows();
    }
    render_header();
}

void LibraryView::search_changed(const QString& text) {
    // set_query reports whether the visible rows changed; only then is the table reset.
    if (state_.set_query(text.toStdString(), *filter_)) {
        table_->reset_all();
    }
}

void LibraryView::selection_changed() {
    render_header();
}

void LibraryView::remove_selected() {
    // With nothing selected no dialog opens.
    const auto rows = state_.selected_rows();
    if (rows.empty()) {
        return;
    }
    const QPointer<LibraryView> self(this);
    removal::confirm_and_remove(window(), rows, state_.removal_scope(rows), false,
                                [self](const std::vector<RowKey>& keys) {
                                    if (self) {
                                        self->removed(keys);
                                    }
                                },
                                {});
}

void LibraryView::remove_row(const domain::PaperSummary& row) {
    // Highlights the row while its confirmation dialog is open; the cancel callback clears it
    // again.
    state_.set_menu_row(row_key(row));
    table_->repaint_rows();
    const QPointer<LibraryView> self(this);
    removal::confirm_and_remove(
        window(), {row}, state_.removal_scope({row}), true,
        [self](const std::vector<RowKey>& keys) {
            if (self) {
                self->removed(keys);
            }
        },
        [self] {
            if (self) {
                self->state_.set_menu_row(std::nullopt);
                self->table_->repaint_rows();
            }
        });
}

void LibraryView::removed(const std::vector<RowKey>& keys) {
    // The dropped rows leave the table at once, before the store is read again.
    state_.drop(keys);
    table_->reset_all();
    render_header();
    // What the store now holds; the notice of the write reloads once more, to the same rows.
    reload_rows();
}

} // namespace screens::library
