#pragma once

#include "state/updates.h"
#include "ui/components/dialog_layer.h"

#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The modal "Updates" dialog: the installed and the latest known version, the state of the
// update check, and buttons to check again and to download a newer release. It keeps no state
// of its own and follows every change of the update status while it is open, always at the
// same height, so its buttons never move under the pointer. Enter and Escape close it.
namespace components::update_dialog {

class UpdatesDialog : public dialog_layer::Dialog {
    Q_OBJECT
public:
    UpdatesDialog();

    // Rebuilds the contents from the current update status.
    void refresh();

    QLabel* installed_value() const { return installed_; }
    QLabel* latest_value() const { return latest_; }
    // The lines under the two rows, as they stand.
    QWidget* status_section() const { return section_; }
    QPushButton* check_again() const { return check_again_; }
    QPushButton* close_button() const { return close_; }
    QPushButton* download() const { return download_; }

private:
    QLabel* installed_;
    QLabel* latest_;
    // Holds the status section at one height for every status.
    QWidget* section_slot_;
    QWidget* section_ = nullptr;
    QPushButton* check_again_;
    QPushButton* close_;
    QPushButton* download_;
    // The address of the release shown, for Download.
    std::string download_url_;
};

// The status section's lines for a status, in order, as plain text.
QStringList status_lines(const state::updates::UpdateStatus& status);

// Opens the dialog inside `window`, modal to it, and returns it; it deletes itself when closed.
UpdatesDialog* open_updates_dialog(QWidget* window);

} // namespace components::update_dialog
