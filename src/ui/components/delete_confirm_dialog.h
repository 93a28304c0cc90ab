#pragma once

#include "ui/components/dialog_layer.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class QCheckBox;
class QPushButton;

// The dialogs with which the whole program asks before it deletes or replaces something, and
// the two that tell the user something to acknowledge. Each opener puts its dialog on the
// window's dialog layer and returns at once; what the user decides comes back only through the
// callbacks.
//
// A confirmation runs `on_confirm` only from its confirm button. `on_close` runs exactly once
// when the user ends it: after `on_confirm` when confirmed, alone when cancelled ("Cancel" or
// Escape). Enter confirms nothing. A dialog closed by other means (every dialog of the window
// closed at once) runs neither. A dialog closes itself, never whichever dialog happens to be on
// top, so a callback that opens another dialog leaves that one open.
namespace components::delete_confirm_dialog {

// The confirmed action; it is handed the window the dialog was over.
using ConfirmAction = std::function<void(QWidget* window)>;
// An action that needs nothing: the confirmed action of the delete and remove openers, and every
// `on_close`. An empty one does nothing.
using Action = std::function<void()>;
// The "Also delete from storage" box's value, shared with the caller, who reads it in its
// `on_confirm`. The dialog writes every change into it and never resets it; none shows no box.
using StorageFlag = std::shared_ptr<bool>;

// The texts of one confirmation.
struct Copy {
    QString title;
    QString body;
    QString confirm_label;

    bool operator==(const Copy&) const = default;
};

// "Delete {noun}s" and "You are about to delete {count} {noun}. This action cannot be undone.",
// the noun in the body plural unless the count is exactly 1.
Copy delete_copy(unsigned count, const QString& noun);
Copy remove_copy(unsigned count, const QString& noun, bool whole_library,
                 unsigned bibliography_count);
Copy resource_delete_copy(unsigned count);
Copy uninstall_copy(const QString& name);

// The title, body and label exactly as given; red when `destructive`, else blue.
void open_confirm_dialog(QWidget* window, const QString& title, const QString& body,
                         const QString& confirm_label, bool destructive, StorageFlag storage_flag,
                         ConfirmAction on_confirm, Action on_close);
void open_delete_confirm_dialog(QWidget* window, unsigned count, const QString& noun,
                                StorageFlag storage_flag, Action on_confirm, Action on_close);
void open_remove_confirm_dialog(QWidget* window, unsigned count, const QString& noun,
                                bool whole_library, unsigned bibliography_count, Action on_confirm,
                                Action on_close);
void open_resource_delete_confirm_dialog(QWidget* window, unsigned count, StorageFlag storage_flag,
                                         Action on_confirm, Action on_close);
void open_uninstall_confirm_dialog(QWidget* window, const QString& name, ConfirmAction on_confirm,
                                   Action on_close);
// A confirmation with the warning triangle beside its body; always red.
void open_bibliography_warning_dialog(QWidget* window, const QString& title, const QString& body,
                                      const QString& confirm_label, ConfirmAction on_confirm,
                                      Action on_close);
// The first paragraph as the lead, each further one as a dotted row; "Got it" closes it.
void open_info_dialog(QWidget* window, const QString& title, const QStringList& paragraphs);
// Why PDF extraction is unavailable: "Open Extensions settings" closes every dialog and sheet of
// the window and shows the Extensions settings; "I Understand" closes it.
void open_extract_help_dialog(QWidget* window);

// What "Open Extensions settings" runs once the window's dialogs are closed: the application
// installs the way to its settings' Extensions section at start-up. Until then the button only
// closes the dialogs.
void set_extensions_route(std::function<void()> route);

// The body elements, each drawn in the dialog's body text.
QWidget* dialog_body(const QString& text);
QWidget* warning_body(const QString& text);
QWidget* info_body(const QStringList& paragraphs);

// A confirmation as it stands open (object name "confirm-dialog").
class ConfirmDialog : public dialog_layer::Dialog {
    Q_OBJECT
public:
    ConfirmDialog(Copy copy, QWidget* body, bool destructive, StorageFlag storage_flag,
                  ConfirmAction on_confirm, Action on_close);

    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* confirm_button() const { return confirm_; }
    // None without a storage flag.
    QCheckBox* storage_box() const { return storage_box_; }

    // The confirm button's click and the cancel paths. Each runs at most once, and neither after
    // the other.
    void confirm();
    void cancel();

private:
    void release();

    StorageFlag storage_flag_;
    ConfirmAction on_confirm_;
    Action on_close_;
    QPushButton* cancel_;
    QPushButton* confirm_;
    QCheckBox* storage_box_ = nullptr;
    bool ended_ = false;
};

} // namespace components::delete_confirm_dialog
