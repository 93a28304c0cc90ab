#pragma once

// moc cannot read the standard library's C++20 headers that these pull in; it needs no more
// than the names.
#ifndef Q_MOC_RUN
#include "domain/library.h"
#include "navigation/workspaces.h"
#include "ui/screens/hosted.h"
#include "ui/screens/library/table_state.h"
#endif
#include "ui/screens/library/header_controls.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace components::annotation_filter {
class FilterMenu;
class FilterPopupView;
} // namespace components::annotation_filter
namespace components::column_menu {
class ColumnMenu;
class ColumnPopupView;
} // namespace components::column_menu
namespace notices {
class Relay;
}

// The library screen: the resources of the chosen folder, or of every folder, in a table that
// fits its columns to the width, searched and filtered as the user types, with a selection that
// can be removed at once.
namespace screens::library {

class TableView;
class CiteControl;
class CitePopupView;

// The render guard's key.
inline constexpr const char* render_key = "screen.library";

class LibraryView : public QWidget, public screens::HostedLibrary {
    Q_OBJECT
public:
    struct Hooks {
        // Opens a row in the workspace the shell chooses.
        std::function<void(const domain::PaperSummary&)> open_resource;
        // Opens a row in a given workspace.
        std::function<void(const domain::PaperSummary&, navigation::WorkspaceTarget)>
            open_resource_as;
        // Shows a folder's citation style settings.
        std::function<void(const std::string&)> open_folder_citation_style;
    };

    explicit LibraryView(Hooks hooks, QWidget* parent = nullptr);
    ~LibraryView() override;

    // The root's interface.
    void reload_rows() override;
    void set_folder_scope(const std::optional<std::string>& folder_name) override;
    void reset_filter() override;
    void repaint() override;
    QWidget* widget() override { return this; }
    void render() override;
    QWidget* header_controls() const override;

    // The width the table has: the window less the sidebar and the screen's margins.
    int available_width() const;
    // Lays the table out for a width; true when its columns changed.
    bool sync_layout(int width);
    // Toggles a tag in the filter's Tags selection.
    void toggle_tag(const std::string& tag);
    // Asks to remove every selected row.
    void remove_selected();
    // Asks to remove one row, highlighted while its dialog is open.
    void remove_row(const domain::PaperSummary& row);

    TableState& state() { return state_; }
    const TableState& state() const { return state_; }
    TableView* table() const { return table_; }
    HeaderControls* header() const { return header_; }
    components::annotation_filter::FilterMenu* filter() const { return filter_; }
    // The filter's popup; none before the filter was first opened.
    components::annotation_filter::FilterPopupView* filter_popup() const { return filter_popup_; }
    components::column_menu::ColumnMenu* column_menu() const { return columns_; }
    components::column_menu::ColumnPopupView* column_popup() const { return column_popup_; }
    CiteControl* cite() const { return cite_; }
    CitePopupView* cite_popup() const { return cite_popup_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refilter();
    void search_changed(const QString& text);
    void selection_changed();
    void render_header();
    void removed(const std::vector<RowKey>& keys);
    void wire_row_actions();
    // Stores a resource's tags, then shows what the store holds.
    void save_tags(const std::string& resource_id, const std::vector<std::string>& tags);

    Hooks hooks_;
    TableState state_;
    TableView* table_;
    components::annotation_filter::FilterMenu* filter_;
    components::annotation_filter::FilterPopupView* filter_popup_ = nullptr;
    components::column_menu::ColumnMenu* columns_;
    components::column_menu::ColumnPopupView* column_popup_;
    CiteControl* cite_;
    CitePopupView* cite_popup_;
    // The top bar holds it while the screen is current; it goes with the view.
    QPointer<HeaderControls> header_;
    notices::Relay* notices_;
    bool folder_scoped_ = false;
    bool render_pending_ = false;
};

} // namespace screens::library
