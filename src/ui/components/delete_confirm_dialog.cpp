/*
 * Builds the program's confirmations and information dialogs on the window's dialog layer. Text
 * builders such as delete_copy produce a Copy, and the openers hand it through open_copy to
 * open_confirm_dialog. That wraps a body in a ConfirmDialog whose footer holds an optional storage
 * checkbox, Cancel and the confirm button. ConfirmDialog keeps the caller's callbacks and storage
 * flag until it finishes. Its ended_ flag lets only one of confirm or cancel run, and release
 * drops everything once the dialog reports it finished. Information dialogs are plain Dialogs
 * whose buttons only accept, with an empty submit so Enter does nothing.
 */
#include "ui/components/delete_confirm_dialog.h"

#include "ui/assets/assets.h"
#include "ui/components/dialog_frame.h"
#include "ui/components/labels.h"
#include "ui/components/paragraph.h"
#include "ui/theme/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace components::delete_confirm_dialog {

namespace {

using dialog_frame::ButtonVariant;
using dialog_frame::footer_button;

// Every dialog built here, confirmations and information dialogs alike, is this many pixels wide.
constexpr int dialog_width = 420;
constexpr int warning_icon_px = 16;
constexpr int dot_px = 4;

// A function-local static keeps the route for the program's life: set_extensions_route writes it,
// and the extract-help dialog's settings button reads it, calling nothing while it is empty.
std::function<void()>& extensions_route() {
    static std::function<void()> route;
    return route;
}

constexpr TextStyle body_style{.px = 13, .colour = theme::body_text, .line = theme::body_line};

// Only a count of exactly 1 keeps the singular, and zero counts as plural: 0 with "file" gives
// "files". The plural is always the noun plus "s".
QString plural(unsigned count, const QString& noun) {
    return count == 1 ? noun : noun + "s";
}

// The round dot before a further paragraph of an information dialog.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(dot_px, dot_px); }

protected:
    // Fills a circle over the whole fixed square with no outline, antialiased so the 4-pixel dot
    // stays round.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(theme::dialogs::info_dot));
        painter.drawEllipse(QRectF(0, 0, dot_px, dot_px));
    }
};

// The confirm control: the label in white on red for what destroys, on blue otherwise.
QPushButton* confirm_button(const QString& label, bool destructive, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName("confirm-button");
    button->setFixedHeight(theme::dialogs::button_height_px);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    // A destructive button takes its pair of colours from the dialog theme, any other from the
    // shared primary colours; pressed reuses the hover colour.
    const char* background = destructive ? theme::dialogs::destructive : theme::primary;
    const char* hover = destructive ? theme::dialogs::destructive_hover : theme::primary_hover;
    // The three-argument arg fills %1, %2 and %3 with background, hover and text colour. Each
    // later arg fills the lowest placeholder left, so the radius goes into %4 and the padding into
    // %5.
    button->setStyleSheet(QString("QPushButton { background-color: %1; color: %3; border: none;"
                                  " border-radius: %4px; padding: 0px %5px; }"
                                  "QPushButton:hover { background-color: %2; }"
                                  "QPushButton:pressed { background-color: %2; }")
                              .arg(background, hover, theme::primary_text)
                              .arg(theme::radius_px)
                              .arg(theme::dialogs::button_padding_px));
    return button;
}

// The area left of the buttons with the "Also delete from storage" box, which shows the cell's
// value and writes each change into it.
QWidget* storage_checkbox(const StorageFlag& flag, QCheckBox** box_out, QWidget* parent) {
    auto* area = new QWidget(parent);
    area->setObjectName("delete-from-storage-area");
    area->setCursor(Qt::PointingHandCursor);
    area->setMinimumWidth(0);
    // With an ignored horizontal size hint and no minimum width, this area shrinks on a narrow
    // footer instead of pushing the Cancel and confirm buttons out.
    area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    auto* box = new QCheckBox("Also delete from storage", area);
    box->setObjectName("delete-from-storage");
    QFont font = box->font();
    font.setPixelSize(13);
    box->setFont(font);
    box->setChecked(*flag);
    // The lambda holds its own copy of the shared pointer, so the cell stays alive for as long as
    // the box can write to it, even after release drops the dialog's reference.
    QObject::connect(box, &QCheckBox::toggled, area, [flag](bool on) { *flag = on; });
    row->addWidget(box, 0, Qt::AlignVCenter);
    row->addStretch(1);
    *box_out = box;
    return area;
}

// The frame with `body` in it; the footer is the caller's to fill.
dialog_frame::Frame framed(dialog_layer::Dialog* dialog, const QString& title, QWidget* body) {
    // Bodies are built without a parent; reparenting into the frame's body makes the dialog own
    // and destroy them.
    dialog_frame::Frame frame = dialog_frame::build(dialog, title);
    body->setParent(frame.body);
    frame.body_column->addWidget(body);
    return frame;
}

// The information dialogs: their buttons only close; Escape closes; Enter does nothing.
dialog_layer::Dialog* information_dialog(const char* id) {
    auto* dialog = new dialog_layer::Dialog(dialog_width);
    dialog->setObjectName(id);
    // A do-nothing submit means Enter has no effect; the buttons added later close the dialog
    // through accept.
    dialog->set_submit([] {});
    return dialog;
}

void open_dialog(dialog_layer::Dialog* dialog, QWidget* window) {
    // The card holds the focus, not a button: Enter must not press one by surprise. Tab reaches
    // the buttons.
    dialog->open_over(window, dialog);
}

} // namespace

// The title is always plural while the body follows the count: (1, "file") gives "Delete files"
// above "You are about to delete 1 file. This action cannot be undone."
Copy delete_copy(unsigned count, const QString& noun) {
    return {QString("Delete %1s").arg(noun),
            QString("You are about to delete %1 %2. This action cannot be undone.")
                .arg(count)
                .arg(plural(count, noun)),
            "Delete"};
}

Copy remove_copy(unsigned count, const QString& noun, bool whole_library,
                 unsigned bibliography_count) {
    // Stays empty when no item has a bibliography, so the body then ends with the removal
    // sentence.
    QString bibliography;
    if (bibliography_count == 1) {
        bibliography = " One of them has an annotated bibliography that will be deleted.";
    } else if (bibliography_count >= 2) {
        // The leading space joins this sentence to the first one. For example, a count of 3
        // appends " 3 of them have annotated bibliographies that will be deleted."
        bibliography = QString(" %1 of them have annotated bibliographies that will be deleted.")
                           .arg(bibliography_count);
    }
    // The two-argument arg fills %2 and %3. For example, (2, "paper", false, 0) gives "You are
    // about to remove 2 papers from this folder."
    return {whole_library ? "Remove from library" : "Remove from folder",
            QString("You are about to remove %1 %2 from %3.")
                    .arg(count)
                    .arg(plural(count, noun), whole_library ? "the library" : "this folder") +
                bibliography,
            "Remove"};
}

Copy resource_delete_copy(unsigned count) {
    // One test chooses the title, the "s" suffix and "its" or "their": a count of 2 reads "delete
    // 2 resources along with their annotations".
    const bool one = count == 1;
    return {one ? "Delete resource" : "Delete resources",
            QString("You are about to delete %1 resource%2 along with %3 annotations. This action "
                    "cannot be undone.")
                .arg(count)
                .arg(one ? "" : "s", one ? "its" : "their"),
            "Delete"};
}

Copy uninstall_copy(const QString& name) {
    return {QString("Uninstall %1?").arg(name),
            "The service and its downloaded files are removed from this computer. Your settings "
            "for it stay.",
            "Uninstall"};
}

QWidget* dialog_body(const QString& text) {
    auto* body = new Paragraph(text, body_style);
    body->setObjectName("dialog-text");
    return body;
}

QWidget* warning_body(const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = new QLabel(row);
    icon->setObjectName("warning-icon");
    icon->setFixedSize(warning_icon_px, warning_icon_px);
    icon->setPixmap(assets::pixmap("icons/triangle-alert.svg", QColor(theme::dialogs::warning_icon),
                                   warning_icon_px, row->devicePixelRatioF()));
    // Top alignment keeps the icon level with the first line of wrapped text, and the paragraph
    // takes all of the row's stretch.
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* text_part = new Paragraph(text, body_style, row);
    text_part->setObjectName("dialog-text");
    layout->addWidget(text_part, 1, Qt::AlignTop);
    return row;
}

QWidget* info_body(const QStringList& paragraphs) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // An empty list still yields an empty lead paragraph, so the column always has its first
    // element.
    auto* lead =
        new Paragraph(paragraphs.isEmpty() ? QString() : paragraphs.front(), body_style, column);
    lead->setObjectName("info-lead");
    layout->addWidget(lead);
    // Starts at 1 because the first paragraph is the lead; each further paragraph gets its own row
    // with a dot before it.
    for (qsizetype i = 1; i < paragraphs.size(); ++i) {
        auto* row = new QWidget(column);
        row->setObjectName("info-row");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new Dot(row), 0, Qt::AlignVCenter);
        auto* text_part = new Paragraph(paragraphs[i], body_style, row);
        text_part->setObjectName("info-text");
        line->addWidget(text_part, 1, Qt::AlignVCenter);
        layout->addWidget(row);
    }
    return column;
}

// ConfirmDialog --------------------------------------------------------------------------------

ConfirmDialog::ConfirmDialog(Copy copy, QWidget* body, bool destructive, StorageFlag storage_flag,
                             ConfirmAction on_confirm, Action on_close)
    : Dialog(dialog_width), storage_flag_(std::move(storage_flag)),
      on_confirm_(std::move(on_confirm)), on_close_(std::move(on_close)) {
    setObjectName("confirm-dialog");
    setWindowTitle(copy.title);
    const dialog_frame::Frame frame = framed(this, copy.title, body);

    // With a flag, the checkbox area takes the footer's stretch; without one, a bare stretch does.
    // Either way Cancel and the confirm button sit at the right.
    if (storage_flag_) {
        frame.footer_row->addWidget(storage_checkbox(storage_flag_, &storage_box_, frame.footer),
                                    1);
    } else {
        frame.footer_row->addStretch(1);
    }
    cancel_ = footer_button("cancel-delete", "Cancel", ButtonVariant::Default, frame.footer);
    frame.footer_row->addWidget(cancel_);
    confirm_ = delete_confirm_dialog::confirm_button(copy.confirm_label, destructive, frame.footer);
    frame.footer_row->addWidget(confirm_);

    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    // Enter is not a confirmation: only the confirm button confirms.
    set_submit([] {});
    // Escape goes through cancel(), so it runs on_close exactly as the Cancel button does.
    set_cancel([this] { cancel(); });
    // Closed any way at all, the dialog lets go of the caller's callbacks and cell at once.
    connect(this, &Dialog::finished, this, [this] { release(); });
}

void ConfirmDialog::confirm() {
    // ended_ stops a second call, or a cancel after a confirm, and is_open drops a click reaching
    // a dialog that is no longer open.
    if (ended_ || !is_open()) {
        return;
    }
    // Set before any callback runs, so a confirm or cancel re-entered from inside a callback
    // returns at once.
    ended_ = true;
    // The callbacks may open other dialogs, or close this one: they run from copies, and the
    // dialog closes itself afterwards only if it is still there and open.
    const ConfirmAction on_confirm = on_confirm_;
    const Action on_close = on_close_;
    const QPointer<ConfirmDialog> self(this);
    if (on_confirm) {
        // Hands the callback the dialog's top-level ancestor from QWidget::window().
        on_confirm(window());
    }
    if (on_close) {
        on_close();
    }
    // The QPointer is null if a callback destroyed the dialog; only a dialog still alive and open
    // is accepted.
    if (self) {
        self->accept();
    }
}

void ConfirmDialog::cancel() {
    if (ended_ || !is_open()) {
        return;
    }
    ended_ = true;
    // Only on_close is copied, because cancelling never runs the confirmed action.
    const Action on_close = on_close_;
    const QPointer<ConfirmDialog> self(this);
    if (on_close) {
        on_close();
    }
    if (self) {
        self->reject();
    }
}

void ConfirmDialog::release() {
    // Also marks the dialog ended, so a later confirm or cancel does nothing. Clearing the
    // callbacks and flag frees what they captured while the dialog object may still exist.
    ended_ = true;
    on_confirm_ = nullptr;
    on_close_ = nullptr;
    storage_flag_.reset();
}

// Openers --------------------------------------------------------------------------------------

void open_confirm_dialog(QWidget* window, const QString& title, const QString& body,
                         const QString& confirm_label, bool destructive, StorageFlag storage_flag,
                         ConfirmAction on_confirm, Action on_close) {
    // The body text is used twice: in the Copy and again as the Paragraph that dialog_body builds.
    auto* dialog =
        new ConfirmDialog({title, body, confirm_label}, dialog_body(body), destructive,
                          std::move(storage_flag), std::move(on_confirm), std::move(on_close));
    open_dialog(dialog, window);
}

namespace {

// Adapts an action that needs no window to ConfirmAction; an empty action becomes a callable that
// does nothing.
ConfirmAction ignoring_window(Action action) {
    return [action = std::move(action)](QWidget*) {
        if (action) {
            action();
        }
    };
}

void open_copy(QWidget* window, const Copy& copy, bool destructive, StorageFlag storage_flag,
               ConfirmAction on_confirm, Action on_close) {
    open_confirm_dialog(window, copy.title, copy.body, copy.confirm_label, destructive,
                        std::move(storage_flag), std::move(on_confirm), std::move(on_close));
}

} // namespace

// Every copy-based opener passes destructive as true, so all of them show the red confirm button.
// Only delete and resource delete can offer the storage box.
void open_delete_confirm_dialog(QWidget* window, unsigned count, const QString& noun,
                                StorageFlag storage_flag, Action on_confirm, Action on_close) {
    open_copy(window, delete_copy(count, noun), true, std::move(storage_flag),
              ignoring_window(std::move(on_confirm)), std::move(on_close));
}

void open_remove_confirm_dialog(QWidget* window, unsigned count, const QString& noun,
                                bool whole_library, unsigned bibliography_count, Action on_confirm,
                                Action on_close) {
    // A null storage flag means removal never offers the storage box.
    open_copy(window, remove_copy(count, noun, whole_library, bibliography_count), true, nullptr,
              ignoring_window(std::move(on_confirm)), std::move(on_close));
}

void open_resource_delete_confirm_dialog(QWidget* window, unsigned count, StorageFlag storage_flag,
                                         Action on_confirm, Action on_close) {
    open_copy(window, resource_delete_copy(count), true, std::move(storage_flag),
              ignoring_window(std::move(on_confirm)), std::move(on_close));
}

void open_uninstall_confirm_dialog(QWidget* window, const QString& name, ConfirmAction on_confirm,
                                   Action on_close) {
    // Uninstall's on_confirm already takes the window, so it passes through without
    // ignoring_window.
    open_copy(window, uninstall_copy(name), true, nullptr, std::move(on_confirm),
              std::move(on_close));
}

void open_bibliography_warning_dialog(QWidget* window, const QString& title, const QString& body,
                                      const QString& confirm_label, ConfirmAction on_confirm,
                                      Action on_close) {
    // Always destructive and never with a storage box; the body is the warning row with its
    // triangle instead of a plain paragraph.
    auto* dialog = new ConfirmDialog({title, body, confirm_label}, warning_body(body), true,
                                     nullptr, std::move(on_confirm), std::move(on_close));
    open_dialog(dialog, window);
}

void open_info_dialog(QWidget* window, const QString& title, const QStringList& paragraphs) {
    dialog_layer::Dialog* dialog = information_dialog("info-dialog");
    dialog->setWindowTitle(title);
    const dialog_frame::Frame frame = framed(dialog, title, info_body(paragraphs));
    frame.footer_row->addStretch(1);
    QPushButton* got_it =
        footer_button("info-got-it", "Got it", ButtonVariant::Primary, frame.footer);
    frame.footer_row->addWidget(got_it);
    // "Got it" only accepts: an information dialog has no callbacks to run.
    QObject::connect(got_it, &QPushButton::clicked, dialog, &dialog_layer::Dialog::accept);
    open_dialog(dialog, window);
}

void open_extract_help_dialog(QWidget* window) {
    dialog_layer::Dialog* dialog = information_dialog("extract-help-dialog");
    dialog->setWindowTitle("Extract from PDF");
    const dialog_frame::Frame frame = framed(
        dialog, "Extract from PDF",
        dialog_body("The pickaxe icon extracts the various metadata from the given PDF using "
                    "GROBID. If you are seeing this, GROBID is either not installed or turned off "
                    "on your system. Go to the Extensions settings to activate GROBID."));
    frame.footer_row->addStretch(1);
    QPushButton* settings = footer_button("extract-help-settings", "Open Extensions settings",
                                          ButtonVariant::Default, frame.footer);
    QPushButton* understand = footer_button("extract-help-understand", "I Understand",
                                            ButtonVariant::Primary, frame.footer);
    frame.footer_row->addWidget(settings);
    frame.footer_row->addWidget(understand);
    QObject::connect(understand, &QPushButton::clicked, dialog, &dialog_layer::Dialog::accept);
    QObject::connect(settings, &QPushButton::clicked, dialog, [dialog] {
        // The sheet that asked (the metadata sheet) goes with the dialogs: the settings screen
        // must not open under them.
        dialog_layer::close_all(dialog);
        // The route is read at click time, so one installed after the dialog opened is still used.
        // With none installed, the click only closes the dialogs.
        if (const auto& route = extensions_route()) {
            route();
        }
    });
    open_dialog(dialog, window);
}

// Replaces any earlier route; an empty function returns the settings button to closing the dialogs
// only.
void set_extensions_route(std::function<void()> route) {
    extensions_route() = std::move(route);
}

} // namespace components::delete_confirm_dialog
