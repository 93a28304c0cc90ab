#pragma once

// moc cannot read the standard library's C++20 headers that these pull in; it needs no
// more than the names.
#ifndef Q_MOC_RUN
#include "ui/components/add_resource_dialog/fetch.h"
#include "ui/components/add_resource_dialog/state.h"
#endif
#include "ui/components/dialog_layer.h"

#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QScrollArea;
class QStackedLayout;

namespace components {
class TextLine;
}
namespace components::dialog_frame {
struct Frame;
}
namespace components::floating_layer {
class InputWatcher;
}
namespace components::popup_parts {
class RenderRequest;
}

// The add-resource dialog: the one place where new resources enter the library. Files dropped
// or browsed become drafts of the kind their extension names, drafts can be made without a
// file, and each draft's metadata is typed into a form drawn from its item type's schema.
namespace components::add_resource_dialog {

class Committer;
class DoiLookup;
class DraftList;
class DropBody;
class DropSquare;
class FormView;
class ImportView;
class TypeMenuPopup;
class TargetMenuPopup;
class DatePopup;

// Asks the user for files (several, or one) over `over`'s window and answers once: the chosen
// paths, or none when the user cancelled or the panel failed.
using PathPrompt = std::function<void(
    QWidget* over, bool many,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> answer)>;

// The desktop's file panel: files only, no filter.
PathPrompt native_path_prompt();

// The height of the body between header and footer in a window `window_height` px high.
int body_height_for(int window_height);

class AddResourceDialog : public dialog_layer::Dialog {
    Q_OBJECT
public:
    AddResourceDialog(std::optional<std::string> folder_id, std::function<void()> on_added);
    ~AddResourceDialog() override;

    AddResourceState& state() { return *state_; }
    // What the Sync tab's help button opens.
    std::function<void()> on_sync_help;
    void set_path_prompt(PathPrompt prompt) { prompt_ = std::move(prompt); }
    // How the dialog asks before a DOI or a PDF replaces what was typed.
    void set_confirm(Confirm confirm);
    // Whether GROBID is installed, read when the extract button is clicked.
    std::function<bool()> grobid_installed;
    // What the extract button opens while GROBID is not installed.
    std::function<void()> on_extract_help;
    Committer* committer() const { return committer_; }

    // Brings every widget in line with the state now; changes of the state do it on the next
    // turn of the event loop.
    void refresh();

    // "Browse", the drop square and its link: the file panel, one at a time.
    void open_browse_panel();
    // A row's "Upload" pill: selects the row, then asks for its file.
    void open_replace_panel(size_t index);
    bool panel_open() const { return panel_open_; }

    QPushButton* manual_tab() const { return manual_tab_; }
    QPushButton* sync_tab() const { return sync_tab_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* confirm_button() const { return confirm_; }
    QPushButton* upload_target() const { return upload_target_; }
    QPushButton* browse_link() const { return browse_; }
    QPushButton* sync_help() const { return sync_help_; }
    TextLine* footer_hint() const { return hint_; }
    DropBody* body() const { return body_; }
    DropSquare* drop_square() const { return square_; }
    DraftList* draft_list() const { return list_; }
    QScrollArea* form_scroll() const { return form_scroll_; }
    FormView* form() const { return form_; }
    ImportView* import_view() const { return import_view_; }
    TypeMenuPopup* type_popup() const;
    TargetMenuPopup* target_popup() const;
    DatePopup* date_popup() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build_header(const dialog_frame::Frame& frame);
    void build_body(const dialog_frame::Frame& frame);
    void build_footer(const dialog_frame::Frame& frame);
    void request_refresh();
    void confirm();
    void place_popups();
    void record_anchors();
    // Keeps the open popup of `anchor` where the anchor is drawn.
    void track(QWidget* anchor);
    void press_anywhere(QObject* target);
    bool close_popups();
    void ask_paths(bool many, std::function<void(std::vector<std::filesystem::path>)> chosen);

    void extract(size_t index);
    void close_after_adding();

    std::unique_ptr<AddResourceState> state_;
    PathPrompt prompt_;
    Confirm ask_;
    Committer* committer_ = nullptr;
    DoiLookup* doi_ = nullptr;
    bool panel_open_ = false;
    popup_parts::RenderRequest* render_request_ = nullptr;
    // The form build whose buttons the popups follow.
    uint64_t tracked_build_ = 0;
    // Whether the last refresh showed the Sync tab: the confirm button acts by it.
    bool drawn_sync_tab_ = false;
    QPointer<QWidget> window_;

    QPushButton* manual_tab_ = nullptr;
    QPushButton* sync_tab_ = nullptr;
    DropBody* body_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QWidget* empty_page_ = nullptr;
    QWidget* drafts_page_ = nullptr;
    QWidget* sync_page_ = nullptr;
    ImportView* import_view_ = nullptr;
    DropSquare* square_ = nullptr;
    DraftList* list_ = nullptr;
    QScrollArea* list_scroll_ = nullptr;
    QScrollArea* form_scroll_ = nullptr;
    FormView* form_ = nullptr;
    // The form's scroll place of each draft, by draft id.
    std::map<uint64_t, int> form_scroll_of_;
    uint64_t form_draft_ = 0;
    QWidget* manual_footer_ = nullptr;
    QWidget* sync_footer_ = nullptr;
    QPushButton* upload_target_ = nullptr;
    TextLine* hint_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* sync_help_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    // The popups live in the window, above the dialog; the dialog owns them.
    QPointer<TypeMenuPopup> type_popup_;
    QPointer<TargetMenuPopup> target_popup_;
    QPointer<DatePopup> date_popup_;
    floating_layer::InputWatcher* watcher_ = nullptr;
};

// Opens the dialog inside `window`, modal to it, for the folder `folder_id` (none for "All
// folders"). It deletes itself when closed; `on_added` runs once, after it closed, when
// resources were added or imported.
void open_add_resource_dialog(QWidget* window, std::optional<std::string> folder_id,
                              std::function<void()> on_added);

} // namespace components::add_resource_dialog
