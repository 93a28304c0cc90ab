#pragma once

#include "ui/components/dialog_layer.h"

#include <QString>

#include <functional>

class QPushButton;

// Asks before a web address found in a document leaves for the browser: the address is shown
// whole, as the document has it, and nothing opens unless the user chooses "Open in browser".
// The answer is never remembered: every click on a link asks again.
namespace components::link_confirm_dialog {

// What "Open in browser" runs: hands the address to the desktop's browser.
using OpenAction = std::function<void()>;

// The dialog as it stands open (object name "link-confirm-dialog").
class LinkConfirmDialog : public dialog_layer::Dialog {
    Q_OBJECT
public:
    LinkConfirmDialog(const QString& url, OpenAction on_open);

    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* open_button() const { return open_; }

private:
    OpenAction on_open_;
    QPushButton* cancel_ = nullptr;
    QPushButton* open_ = nullptr;
};

// Opens the dialog over `window` and returns at once.
void open_link_confirm_dialog(QWidget* window, const QString& url, OpenAction on_open);

} // namespace components::link_confirm_dialog
