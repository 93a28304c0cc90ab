#pragma once

#include "domain/folder.h"
#include "navigation/views.h"
#include "ui/components/labels.h"
#include "util/clock.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace diagnostics {
class GuardedView;
}

// The chooser of the window's folder scope, at the top of the sidebar: a trigger showing the
// chosen folder (or "All folders") beside the folder-settings cog, and a popup with a search
// field, a new-folder button, an "All folders" row and the library's folders.
namespace components::layout::folder_switcher {

// Where labels are shortened, and at which text size.
inline constexpr qreal row_label_width_px = 188;
inline constexpr qreal row_label_font_px = 13;
// The trigger label's room in an expanded sidebar; the label is shortened for the width it is
// actually given once laid out.
inline constexpr qreal trigger_label_width_px = 117;
inline constexpr qreal trigger_label_font_px = 14;
// A click on the trigger this soon after the popup closed belongs to the press that closed it.
inline constexpr std::chrono::milliseconds reopen_guard{300};
inline constexpr int popup_width_px = 208;
inline constexpr int list_max_height_px = 260;
// The render guard's key.
inline constexpr std::string_view render_key = "screen.folder_switcher";

// One folder as the popup lists it.
struct FolderRowEntry {
    domain::FolderSummary folder;
    // The name shortened to the row's width.
    QString label;
};

// What opening or closing the popup did.
enum class Outcome { Opened, Closed, Unchanged };

// The folders as rows, in the given order, their names shortened in `window`'s font.
std::vector<FolderRowEntry> folder_entries(const std::vector<domain::FolderSummary>& folders,
                                           const QWidget* window);
// The trigger's text: the folder's name, or "All folders" for none, shortened to `width`.
QString trigger_label_for(const std::optional<domain::FolderSummary>& folder, const QWidget* window,
                          qreal width = trigger_label_width_px);
// The entries whose whole name contains the query, both lower-cased; spaces in the query
// count. Every entry for an empty query. The order is kept.
std::vector<FolderRowEntry> matching_entries(const std::vector<FolderRowEntry>& all,
                                             std::string_view query);

class FolderSwitcher;

// The popup's list: every folder, and one item per folder that passes the search. The rows
// read the switcher to know whether they are chosen or under the pointer.
class FolderListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The folder's id.
    static constexpr int id_role = Qt::UserRole;

    explicit FolderListModel(FolderSwitcher* switcher);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<FolderRowEntry>& all() const { return all_; }
    const std::vector<FolderRowEntry>& matches() const { return matches_; }
    FolderSwitcher* switcher() const { return switcher_; }

    void set_all(std::vector<FolderRowEntry> all);
    void set_matches(std::vector<FolderRowEntry> matches);

private:
    FolderSwitcher* switcher_;
    std::vector<FolderRowEntry> all_;
    std::vector<FolderRowEntry> matches_;
};

class FolderSwitcher : public QWidget, public navigation::FolderSwitcherView {
    Q_OBJECT
public:
    // `on_open_settings` shows the folder settings screen; the cog calls it.
    explicit FolderSwitcher(std::function<void()> on_open_settings, QWidget* parent = nullptr);
    ~FolderSwitcher() override;

    navigation::FolderScope selected() const override { return selected_; }
    // One render on the next turn of the event loop; tells the observers at once, whatever
    // changed.
    void repaint() override;
    // One guarded render now.
    void render();

    // Filters the list anew from every folder with `query`.
    void sync_folders(std::string_view query);
    // Takes a fresh reading of the folders, filtered by the search text.
    void adopt_entries(std::vector<FolderRowEntry> entries);
    // Chooses a folder just created from the popup, whatever the search says, and closes.
    void select_created(const domain::FolderSummary& folder);
    Outcome toggle();
    Outcome close_popup();
    // Chooses a folder, or "All folders" for none, and closes the popup.
    void choose(const navigation::FolderScope& folder);
    // After the folder settings saved a folder: the chosen folder takes its new name.
    void rename_selected(std::string_view id, std::string_view name);

    // What the elements do.
    void trigger_click();
    void search_enter();
    void confirm_row(int index);
    // Escape, or a press outside the popup.
    void dismiss();
    void create_folder_click();
    void settings_click();
    // The folder row under the pointer, "all" for the "All folders" row; none for no row.
    void hover_row(const std::optional<std::string>& id);
    void hover_plus(bool hovered);

    bool is_open() const { return open_; }
    const std::optional<std::string>& hovered() const { return hovered_; }
    bool plus_hovered() const { return plus_hovered_; }
    // The trigger's text as last drawn.
    const QString& label() const { return label_; }
    const FolderListModel& list_model() const { return *list_model_; }

    diagnostics::GuardedView* guard() const { return guard_; }
    // The trigger of the current form.
    QPushButton* trigger() const;
    TextLine* trigger_label() const { return trigger_label_; }
    QPushButton* settings_cog() const { return cog_; }
    QFrame* popup() const { return popup_; }
    QLineEdit* search_field() const { return search_; }
    QPushButton* new_folder_button() const { return new_folder_; }
    QPushButton* all_folders_row() const { return all_row_; }
    QListView* list() const { return list_; }
    TextLine* no_match_label() const { return no_match_; }
    QPushButton* add_first_button() const { return add_first_; }

signals:
    // Every repaint request.
    void notified();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_trigger_rows(QWidget* content);
    void build_popup();
    void draw();
    void draw_trigger();
    void draw_popup();
    void place_popup();
    void set_open(bool open);
    void remove_focus();
    void reload_entries();

    std::function<void()> on_open_settings_;
    navigation::FolderScope selected_;
    bool open_ = false;
    std::optional<util::clock::MonoTime> closed_at_;
    std::optional<std::string> hovered_;
    bool plus_hovered_ = false;
    QString label_key_;
    qreal label_room_ = trigger_label_width_px;
    QString label_;

    FolderListModel* list_model_;
    diagnostics::GuardedView* guard_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* expanded_row_ = nullptr;
    QWidget* compact_row_ = nullptr;
    QPushButton* expanded_trigger_ = nullptr;
    QPushButton* compact_trigger_ = nullptr;
    TextLine* trigger_label_ = nullptr;
    QPushButton* cog_ = nullptr;
    // A child of the window once shown, so it lies over everything; the switcher owns it.
    QPointer<QFrame> popup_;
    QLineEdit* search_ = nullptr;
    QPushButton* new_folder_ = nullptr;
    QPushButton* all_row_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* empty_ = nullptr;
    TextLine* no_match_ = nullptr;
    QPushButton* add_first_ = nullptr;
    bool watching_presses_ = false;
};

} // namespace components::layout::folder_switcher
