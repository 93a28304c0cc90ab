/*
 * Builds the modal Updates dialog: two label rows (Installed, Latest), a status section held in a
 * fixed-height slot, and a footer with Check for updates, Close and Download. status_lines turns
 * an UpdateStatus into plain text lines, and status_body lays those same lines out for each status
 * kind by index, so the two must agree on their order. refresh reads the current status once,
 * rewrites both rows, swaps in a freshly built status section, and sets which buttons are usable.
 * open_updates_dialog registers refresh as the dialog's observer of the update status before
 * showing it. Download opens only the address the last refresh cached, and only when
 * is_web_address accepts it.
 */
#include "ui/components/update_dialog.h"

#include "ui/assets/assets.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"
#include "util/build_info.h"
#include "version/version.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace components::update_dialog {

using state::updates::UpdateStatus;

namespace {

// Passed to Dialog as its width and also used below to work out how wide the release notes wrap.
constexpr int dialog_width = 420;
// Horizontal margin of the header, body and footer, and the top margin of the whole dialog.
constexpr int side_padding = 24;
constexpr int section_gap = 6;
// Release notes beyond this many lines scroll inside the section.
constexpr int note_lines = 2;

using theme::body_text;
using theme::positive;
constexpr const char* note_text = theme::muted_text;

// Pixel height of one line of text at size text_px, rounded up so a line is never cut off; for
// example, with a line factor of 1.5, 13 px gives 19.5, which rounds up to 20.
int line_px(int text_px) {
    return static_cast<int>(std::ceil(text_px * theme::body_line));
}

// One height for every status: the largest of a headline, a few lines of notes and the date.
// Unreachable (a line and a two-line note), checking and up to date fit within it.
int section_height() {
    // Three 13 px lines (a headline and two note lines), one 12 px date line and two 6 px gaps,
    // which is the tallest layout status_body builds for the Available case.
    return line_px(13) + section_gap + note_lines * line_px(13) + section_gap + line_px(12);
}

// The running build's version in display form; refresh also shows it as Latest when the check
// finds the build up to date.
QString installed_label() {
    return text_of(version::version_label(util::build_info::version));
}

// A row of a label in a fixed column and its value.
QLabel* meta_row(const char* label, QVBoxLayout* into, QWidget* parent) {
    // The row widget belongs to parent and goes into the caller's column; only the value label is
    // returned, so the caller fills it in later. The name column is fixed at 64 px so the values
    // of both rows start at the same x.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* name = new TextLine(label, {.px = 12, .colour = note_text}, row);
    name->setFixedWidth(64);
    layout->addWidget(name);
    auto* value = new TextLine(QString(), {.px = 13, .colour = body_text}, row);
    layout->addWidget(value, 1);
    into->addWidget(row);
    return value;
}

// A 13 px line, drawn in the positive colour when the message is good news (up to date).
QLabel* plain_line(const QString& text, bool is_positive, QWidget* parent) {
    return plain_label(text, {.px = 13, .colour = is_positive ? positive : body_text}, parent);
}

// The kit's spinner: the loader icon turning.
class Spinner : public QWidget {
public:
    // A looping animation from 0 to 360 over 1000 ms, where a loop count of -1 means it never
    // stops. Each value stores the angle and schedules a repaint. The animation is a child of the
    // spinner, so it goes away with it when refresh replaces the section.
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName("updates-spinner");
        setFixedSize(14, 14);
        // The icon is rendered at the widget's device pixel ratio so it stays sharp on high-DPI
        // screens.
        icon_ =
            assets::pixmap("icons/loader-circle.svg", QColor(body_text), 14, devicePixelRatioF());
        auto* turn = new QVariantAnimation(this);
        turn->setStartValue(0.0);
        turn->setEndValue(360.0);
        turn->setDuration(1000);
        turn->setLoopCount(-1);
        connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            angle_ = value.toDouble();
            update();
        });
        turn->start();
    }

protected:
    // Moves the origin to the widget's centre before rotating, then draws the 14 px icon in a
    // square centred on that origin (-7 to +7), so it turns in place instead of swinging around a
    // corner.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(angle_);
        painter.drawPixmap(QRectF(-7, -7, 14, 14), icon_, icon_.rect());
    }

private:
    QPixmap icon_;
    // Degrees, updated by the animation; starts upright.
    double angle_ = 0;
};

// Builds a new section widget on every call; refresh deletes the previous one. Each case reads the
// entries of status_lines in the order that function appends them.
QWidget* status_body(const UpdateStatus& status, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName("updates-status");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(section_gap);
    const QStringList lines = status_lines(status);
    switch (status.kind) {
    // Two lines: the headline in body colour and a muted 12 px explanation below it.
    case UpdateStatus::Kind::Unreachable:
        column->addWidget(plain_line(lines[0], false, section));
        column->addWidget(plain_label(lines[1], {.px = 12, .colour = note_text}, section));
        break;
    // The spinner and the text share a nested row, both centred vertically, with the text taking
    // the spare width.
    case UpdateStatus::Kind::Checking: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new Spinner(section), 0, Qt::AlignVCenter);
        row->addWidget(plain_label(lines[0], {.px = 13, .colour = body_text}, section), 1,
                       Qt::AlignVCenter);
        column->addLayout(row);
        break;
    }
    // A single line in the positive colour.
    case UpdateStatus::Kind::UpToDate:
        column->addWidget(plain_line(lines[0], true, section));
        break;
    case UpdateStatus::Kind::Available: {
        const auto& release = *status.release;
        column->addWidget(
            plain_label(lines[0], {.px = 13, .colour = theme::primary, .weight = 500}, section));
        // Index of the next optional line. For example, with empty notes and a date set, lines is
        // [headline, "Released …"], next stays 1, and the date reads lines[1].
        int next = 1;
        if (!release.notes.empty()) {
            auto* notes = plain_label(lines[next++], {.px = 13, .colour = body_text}, section);
            notes->setObjectName("updates-notes");
            // Long notes scroll in their own place rather than grow the dialog.
            auto* scroller = new QScrollArea(section);
            scroller->setObjectName("updates-notes-scroll");
            scroller->setFrameShape(QFrame::NoFrame);
            scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroller->setWidgetResizable(true);
            scroller->setWidget(notes);
            scroller->viewport()->setAutoFillBackground(false);
            notes->setAutoFillBackground(false);
            // As tall as the notes at the dialog's text width, up to the lines kept for them.
            const int room = dialog_width - 2 - 2 * side_padding;
            // Measures the notes wrapped at that width inside a box 2^20 px tall, so the height is
            // never limited by the box.
            const int needed =
                notes->fontMetrics()
                    .boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, notes->text())
                    .height();
            // A short note gets exactly its own height plus 2 px; a longer one is capped at two 13
            // px lines and scrolls. For example, with 20 px lines the cap is 40, so a 60 px note
            // scrolls inside 40 px.
            scroller->setFixedHeight(std::min(needed + 2, note_lines * line_px(13)));
            column->addWidget(scroller, 1);
        }
        if (!release.date.empty()) {
            // lines[next] is 1 or 2, depending on whether a notes line was added before it.
            column->addWidget(plain_label(lines[next], {.px = 12, .colour = note_text}, section));
        }
        break;
    }
    }
    return section;
}

// All footer buttons share a 36 px height and a pointing-hand cursor; id becomes the object name
// that selects the button.
QPushButton* footer_button(const char* id, const char* label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(id);
    button->setFixedHeight(36);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// An Available status without a release gives an empty list, as does any value outside the four
// kinds.
QStringList status_lines(const UpdateStatus& status) {
    switch (status.kind) {
    case UpdateStatus::Kind::Unreachable:
        return {"Couldn't reach the release server.",
                "Dev builds often run before the release bucket exists; try again later."};
    case UpdateStatus::Kind::Checking:
        return {"Checking for updates\u2026"};
    case UpdateStatus::Kind::UpToDate:
        return {"You're on the latest version."};
    case UpdateStatus::Kind::Available: {
        if (!status.release) {
            return {};
        }
        const auto& release = *status.release;
        // Headline first, then the notes and the date, each added only when present; status_body
        // depends on this order.
        QStringList lines{QString("Tavrel Research %1 is available.")
                              .arg(text_of(version::version_label(release.version)))};
        if (!release.notes.empty()) {
            lines << text_of(release.notes);
        }
        if (!release.date.empty()) {
            lines << "Released " + text_of(release.date);
        }
        return lines;
    }
    }
    return {};
}

// Builds the header, body and footer in order from top to bottom, wires the buttons, then fills
// everything in with one refresh so the dialog already shows the current status when it opens.
UpdatesDialog::UpdatesDialog() : Dialog(dialog_width) {
    setObjectName("updates-dialog");
    setWindowTitle("Updates");

    auto* outer = new QVBoxLayout(this);
    // The bottom margin is 4 px smaller than the top one.
    outer->setContentsMargins(0, side_padding, 0, side_padding - 4);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("updates-header");
    // Lets a plain QWidget paint its style sheet, so the bottom border line is actually drawn.
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QString("#updates-header { border-bottom: 1px solid %1; }").arg(theme::chrome_border));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(side_padding, 0, side_padding, 20);
    header_layout->addWidget(
        new TextLine("Updates", {.px = 15, .colour = theme::text, .weight = 600}, header));
    outer->addWidget(header);

    auto* body = new QWidget(this);
    auto* rows = new QVBoxLayout(body);
    // 24 px less half the 13 px text size.
    rows->setContentsMargins(side_padding, 18, side_padding, 24);
    rows->setSpacing(10);
    installed_ = meta_row("Installed", rows, body);
    installed_->setObjectName("updates-installed");
    latest_ = meta_row("Latest", rows, body);
    latest_->setObjectName("updates-latest");
    section_slot_ = new QWidget(body);
    section_slot_->setObjectName("updates-status-slot");
    // A fixed height taken from section_height, so a status change never moves the footer buttons.
    section_slot_->setFixedHeight(section_height());
    auto* slot_layout = new QVBoxLayout(section_slot_);
    slot_layout->setContentsMargins(0, 0, 0, 0);
    slot_layout->setSpacing(0);
    rows->addWidget(section_slot_);
    outer->addWidget(body);

    auto* footer = new QWidget(this);
    footer->setObjectName("updates-footer");
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(
        QString("#updates-footer { border-top: 1px solid %1; }").arg(theme::chrome_border));
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(side_padding, 20, side_padding, 0);
    footer_layout->setSpacing(8);
    check_again_ = footer_button("updates-check-again", "Check for updates", footer);
    footer_layout->addWidget(check_again_);
    footer_layout->addStretch(1);
    close_ = footer_button("updates-close", "Close", footer);
    footer_layout->addWidget(close_);
    download_ = footer_button("updates-download", "Download", footer);
    // A dynamic property that style sheet selectors can match to give Download the primary look.
    download_->setProperty("variant", "primary");
    footer_layout->addWidget(download_);
    outer->addWidget(footer);

    // Overrides the horizontal padding of each footer button with the same 16 px.
    for (QPushButton* button : {check_again_, close_, download_}) {
        button->setStyleSheet("padding: 0px 16px;");
    }
    // Starts a new check; the status changes come back through the observer that calls refresh.
    connect(check_again_, &QPushButton::clicked, this, [] { state::updates::check(); });
    connect(close_, &QPushButton::clicked, this, &Dialog::accept);
    // The dialog's confirm closes it, as its cancel does; Download stays a click.
    set_submit([this] { accept(); });
    // Reads download_url_ at click time, which is the address cached by the most recent refresh.
    connect(download_, &QPushButton::clicked, this, [this] {
        // Only a web address reaches the system's handler, whatever the manifest said.
        if (state::updates::is_web_address(download_url_)) {
            // StrictMode parsing rejects a malformed address instead of guessing at it.
            QDesktopServices::openUrl(QUrl(text_of(download_url_), QUrl::StrictMode));
        }
    });

    refresh();
}

void UpdatesDialog::refresh() {
    // One snapshot of the status, so the rows, the section and the buttons all describe the same
    // status.
    const UpdateStatus status = state::updates::status();
    installed_->setText(installed_label());
    switch (status.kind) {
    case UpdateStatus::Kind::Unreachable:
        latest_->setText("Unknown");
        break;
    case UpdateStatus::Kind::Checking:
        latest_->setText("Checking\u2026");
        break;
    case UpdateStatus::Kind::UpToDate:
        latest_->setText(installed_label());
        break;
    case UpdateStatus::Kind::Available:
        // An Available status with no release leaves Latest blank.
        latest_->setText(status.release ? text_of(version::version_label(status.release->version))
                                        : QString());
        break;
    }

    // section_ is null on the first refresh, from the constructor, so there is nothing to remove
    // yet.
    if (section_ != nullptr) {
        // The refresh may come from a click inside the dialog: let the old lines go later.
        section_->hide();
        section_->deleteLater();
    }
    section_ = status_body(status, section_slot_);
    // Top-aligned inside the fixed-height slot, so a shorter section leaves its spare space below
    // it.
    static_cast<QVBoxLayout*>(section_slot_->layout())->addWidget(section_, 0, Qt::AlignTop);
    section_->show();

    // Check again is disabled during a check, and its cursor turns to an arrow so it no longer
    // looks clickable.
    const bool checking = status.kind == UpdateStatus::Kind::Checking;
    check_again_->setEnabled(!checking);
    check_again_->setCursor(checking ? Qt::ArrowCursor : Qt::PointingHandCursor);
    const bool available = status.kind == UpdateStatus::Kind::Available && status.release;
    // Cleared whenever no release is available, so Download can never open an address from an
    // earlier status.
    download_url_ = available ? status.release->url : std::string();
    download_->setVisible(available);
}

// The dialog has no parent here; open_over places it over window. The observer calls refresh on
// every status change while the dialog exists.
UpdatesDialog* open_updates_dialog(QWidget* window) {
    auto* dialog = new UpdatesDialog;
    state::updates::observe(dialog, [dialog] { dialog->refresh(); });
    // Close holds the focus: Enter closes, as the dialog's confirm does.
    dialog->open_over(window, dialog->close_button());
    return dialog;
}

} // namespace components::update_dialog
