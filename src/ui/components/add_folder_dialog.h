#pragma once

#include "domain/folder.h"
#include "ui/components/dialog_layer.h"

#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The dialog that creates a folder: its type (topic or research project), its name and an
// optional description.
namespace components::add_folder_dialog {

using OnCreated = std::function<void(const domain::FolderSummary&)>;

// The folder types, in the order the dialog offers them.
struct FolderType {
    const char* label;
    // The kind the library stores.
    const char* kind;
    const char* description;
};
inline constexpr FolderType folder_types[] = {
    {"Topic", "topic", "Organize and collect information around a specific subject or theme"},
    {"Research Project", "research_project",
     "Organize and manage all research papers related to a specific project"},
};

// True when `name` may be given to a new folder: not blank once trimmed, not the name of a
// listed folder in any letter case, not the hidden folder's name.
bool name_is_free(const std::string& name, const std::vector<domain::FolderSummary>& folders);

// Drawn inside the window over its dimmed backdrop. Enter creates the folder while "Create
// folder" is enabled; Escape cancels.
class AddFolderDialog : public dialog_layer::Dialog {
    Q_OBJECT
public:
    explicit AddFolderDialog(OnCreated on_created);

    QLineEdit* name_input() const { return name_; }
    QPlainTextEdit* description_input() const { return description_; }
    // The card of the type at `index` in `folder_types`.
    QPushButton* type_card(int index) const;
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* create_button() const { return create_; }

private:
    void refresh_create();
    void show_chosen_type();
    void create();

    OnCreated on_created_;
    // The folders as they were when the dialog opened, for the name check.
    std::vector<domain::FolderSummary> folders_;
    QButtonGroup* types_;
    QLineEdit* name_;
    QPlainTextEdit* description_;
    QPushButton* cancel_;
    QPushButton* create_;
};

// Opens the dialog inside `window`, modal to it, without waiting for it; it deletes itself
// when closed. Once a folder has been created the dialog closes and then calls `on_created`, when
// given, with the new folder. Cancelling or a failed creation (the store has told the user)
// never calls it.
void open_add_folder_dialog(QWidget* window, OnCreated on_created = {});

} // namespace components::add_folder_dialog
