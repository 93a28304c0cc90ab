/*
 * Builds and opens a read-only help dialog on folder syncing. open_sync_help_dialog makes a
 * fixed-width dialog_layer::Dialog and frames it with dialog_frame into a header, body and footer.
 * The body is a scroll area holding a column of sections; each section comes from section() as a
 * bold heading, a paragraph and an optional italic example. The footer holds a single "Got it"
 * button that accepts the dialog.
 */
#include "ui/components/sync_help_dialog.h"

#include "ui/components/dialog_frame.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/labels.h"
#include "ui/components/paragraph.h"
#include "ui/theme/theme.h"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace components::sync_help_dialog {

namespace {

// Width handed to the Dialog constructor, which fixes the dialog's width.
constexpr int width_px = 460;
// Cap on the scroll area's height; any text taller than this scrolls inside it.
constexpr int scroll_max_px = 400;

// A heading over its paragraph, and any further lines under it in the paragraph's style.
QWidget* section(const char* heading, const char* paragraph, const char* example = nullptr) {
    // Made without a parent; the caller's addWidget puts it under the content column's widget.
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    // 4 px between the heading, the paragraph and the example, against 16 px between sections.
    column->setSpacing(4);
    column->addWidget(
        new Paragraph(heading, {.px = 13, .colour = theme::body_text, .weight = 600, .line = 1.3}));
    // One style for paragraph and example, so italics is the only difference between them.
    const TextStyle body{.px = 12, .colour = theme::chrome_secondary, .weight = 400, .line = 1.45};
    column->addWidget(new Paragraph(paragraph, body));
    if (example != nullptr) {
        // The example reads as an aside: set in italics, the only text here that is.
        auto* aside = new Paragraph(example, body);
        aside->setObjectName("sync-help-example");
        QFont font = aside->font();
        font.setItalic(true);
        aside->setFont(font);
        column->addWidget(aside);
    }
    return block;
}

QWidget* dialog_body() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName("sync-help-scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // The content stretches to the viewport's width and the horizontal bar stays off, so text
    // never scrolls sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(scroll_max_px);
    // Neither the viewport nor the content paints a background, so the dialog's own background
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // 16 px between sections.
    column->setSpacing(16);
    column->addWidget(section(
        "What syncing does",
        "Pick a topic folder and press Import. Its papers are added to this folder right away. "
        "Papers added to that topic later are added here too, on their own.",
        "Example. You sync 'Machine learning' into this folder. Its 12 papers appear here now. "
        "Next week you add a new 'Machine learning' paper to the topic folder. It appears here "
        "too, without you doing anything."));
    column->addWidget(section(
        "Why some folders don't show",
        "Folders you already synced are not in this list. You can see and unsync them in Folder "
        "Settings, under the Sync tab. Only folder of type topic can be synced."));
    column->addWidget(section(
        "Why a folder is greyed out or shows no papers",
        "Every paper in that folder is already in this folder, so there is nothing new to bring "
        "in. You can still sync it, so new papers arrive here by themselves."));
    column->addWidget(section("One paper, many folders",
                              "A paper can be synced to many folders and it is still one paper. "
                              "Edit it in one place and the change shows everywhere."));
    column->addWidget(section(
        "How to remove a paper",
        "Change your mind about syncing a paper? Delete it from this folder in the library."));
    column->addWidget(section("How to remove a synced folder",
                              "Open Folder Settings and press Unsync. The papers already brought "
                              "in stay here. Only future papers stop arriving."));
    // Keeps the sections at the top when the scroll area is given more height than the text needs.
    column->addStretch(1);
    scroll->setWidget(content);
    // As tall as the text up to the cap; beyond it the text scrolls under a fixed header and
    // footer.
    content->adjustSize();
    // For text needing 250 px the minimum is 250 under a 400 px maximum, so the area sits at 250;
    // for 600 px both are 400 and the rest scrolls.
    scroll->setMinimumHeight(std::min(scroll_max_px, content->sizeHint().height()));
    return scroll;
}

} // namespace

void open_sync_help_dialog(QWidget* window) {
    auto* dialog = new dialog_layer::Dialog(width_px);
    dialog->setObjectName("sync-help-dialog");
    dialog->setWindowTitle("How folder syncing works");
    // Enter does not close it; "Got it" and Escape do.
    dialog->set_submit([] {});
    const dialog_frame::Frame frame = dialog_frame::build(dialog, "How folder syncing works");
    QWidget* body = dialog_body();
    body->setParent(frame.body);
    frame.body_column->addWidget(body);
    // The stretch pushes "Got it" to the right end of the footer.
    frame.footer_row->addStretch(1);
    QPushButton* got_it = dialog_frame::footer_button(
        "got-it", "Got it", dialog_frame::ButtonVariant::Default, frame.footer);
    frame.footer_row->addWidget(got_it);
    // "Got it" closes the dialog through its accept.
    QObject::connect(got_it, &QPushButton::clicked, dialog, &dialog_layer::Dialog::accept);
    dialog->open_over(window, dialog);
}

} // namespace components::sync_help_dialog
