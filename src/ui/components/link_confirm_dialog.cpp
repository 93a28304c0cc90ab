/*
 * Builds the confirmation asked before a document's web address is opened: a fixed-width dialog
 * whose body is a sentence and the address box, and whose footer holds Cancel and Open in browser.
 * Cancel rejects. Open runs the stored action at most once and then accepts, if the dialog is
 * still open. open_link_confirm_dialog creates the dialog on the heap and shows it without waiting
 * for an answer.
 */
#include "ui/components/link_confirm_dialog.h"

#include "ui/components/dialog_frame.h"
#include "ui/components/paragraph.h"
#include "ui/theme/theme.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace components::link_confirm_dialog {

namespace {

using dialog_frame::ButtonVariant;
using dialog_frame::footer_button;

constexpr int dialog_width = 440;

// The address as stored, in a grey box, wrapping anywhere so a long one shows whole.
QWidget* address_box(const QString& url, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName("link-url-box");
    // The rule is scoped to the box's object name, so the border and background do not spread to
    // the Paragraph inside it.
    box->setStyleSheet(QString("#link-url-box { background: %1; border: 1px solid %2; "
                               "border-radius: 6px; }")
                           .arg(theme::link_dialog::box_background, theme::chrome_border));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* address = new Paragraph(url,
                                  {.px = theme::link_dialog::url_px,
                                   .colour = theme::link_dialog::url_text,
                                   .weight = 400,
                                   .line = 1.5},
                                  box);
    address->setObjectName("link-url");
    // A monospace face at the theme's URL size replaces the Paragraph's own font. The style hint
    // lets Qt fall back to another fixed-width face when the named family is missing.
    QFont mono(theme::link_dialog::url_family);
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(theme::link_dialog::url_px);
    address->setFont(mono);
    layout->addWidget(address);
    return box;
}

} // namespace

LinkConfirmDialog::LinkConfirmDialog(const QString& url, OpenAction on_open)
    : Dialog(dialog_width), on_open_(std::move(on_open)) {
    setObjectName("link-confirm-dialog");
    setWindowTitle("Open external link?");
    const dialog_frame::Frame frame = dialog_frame::build(this, "Open external link?");

    auto* sentence = new Paragraph(
        "This link leaves the document and opens in your default browser.",
        {.px = 13, .colour = theme::body_text, .weight = 400, .line = 1.45}, frame.body);
    sentence->setObjectName("link-sentence");
    frame.body_column->setSpacing(10);
    frame.body_column->addWidget(sentence);
    frame.body_column->addWidget(address_box(url, frame.body));

    frame.footer_row->addStretch(1);
    cancel_ = footer_button("cancel-link", "Cancel", ButtonVariant::Default, frame.footer);
    open_ = footer_button("confirm-link", "Open in browser", ButtonVariant::Primary, frame.footer);
    frame.footer_row->addWidget(cancel_);
    frame.footer_row->addWidget(open_);

    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(open_, &QPushButton::clicked, this, [this] {
        // The action is moved out and cleared before it runs, so a second click finds nothing to
        // run.
        const OpenAction open = std::move(on_open_);
        on_open_ = nullptr;
        // Guards against open() closing or destroying the dialog: accept() is only called on a
        // dialog that still exists and is open.
        const QPointer<LinkConfirmDialog> self(this);
        if (open) {
            open();
        }
        if (self && self->is_open()) {
            self->accept();
        }
    });
    // Enter does not open the address: only the button does.
    set_submit([] {});
}

void open_link_confirm_dialog(QWidget* window, const QString& url, OpenAction on_open) {
    auto* dialog = new LinkConfirmDialog(url, std::move(on_open));
    dialog->open_over(window, dialog->cancel_button());
}

} // namespace components::link_confirm_dialog
