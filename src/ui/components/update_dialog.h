#pragma once

#include "state/updates.h"

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The modal "Updates" dialog: the installed and the latest known version, the state of the
// update check, and buttons to check again and to download a newer release. It keeps no state
// of its own and follows every change of the update status while it is open.
namespace components::update_dialog {

class UpdatesDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdatesDialog(QWidget* window);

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
    QVBoxLayout* body_;
    QWidget* section_ = nullptr;
    QPushButton* check_again_;
    QPushButton* close_;
    QPushButton* download_;
    // The address of the release shown, for Download.
    std::string download_url_;
};

// The status section's lines for a status, in order, as plain text.
QStringList status_lines(const state::updates::UpdateStatus& status);

// Opens the dialog over `window`, modal, and returns it; it deletes itself when closed.
UpdatesDialog* open_updates_dialog(QWidget* window);

} // namespace components::update_dialog
