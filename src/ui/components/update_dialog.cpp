#include "ui/components/update_dialog.h"

#include "ui/assets/assets.h"
#include "ui/components/labels.h"
#include "util/build_info.h"
#include "version/version.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace components::update_dialog {

using state::updates::UpdateStatus;

namespace {

constexpr int dialog_width = 420;
constexpr int side_padding = 24;
constexpr const char* border = "#e4e4e7";
constexpr const char* positive = "#059669";
constexpr const char* body_text = "#3f3f46";
constexpr const char* note_text = "#71717a";

QString installed_label() {
    return text_of(version::version_label(util::build_info::version));
}

// A row of a label in a fixed column and its value.
QLabel* meta_row(const char* label, QVBoxLayout* into, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* name = plain_label(label, 12, note_text, row);
    name->setWordWrap(false);
    name->setFixedWidth(64);
    layout->addWidget(name);
    auto* value = plain_label(QString(), 13, body_text, row);
    layout->addWidget(value, 1);
    into->addWidget(row);
    return value;
}

QLabel* plain_line(const QString& text, bool is_positive, QWidget* parent) {
    return plain_label(text, 13, is_positive ? positive : body_text, parent);
}

// The kit's spinner: the loader icon turning.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName("updates-spinner");
        setFixedSize(14, 14);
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
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(angle_);
        painter.drawPixmap(QRectF(-7, -7, 14, 14), icon_, icon_.rect());
    }

private:
    QPixmap icon_;
    double angle_ = 0;
};

QWidget* status_body(const UpdateStatus& status, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName("updates-status");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QStringList lines = status_lines(status);
    switch (status.kind) {
    case UpdateStatus::Kind::Unreachable:
        column->addWidget(plain_line(lines[0], false, section));
        column->addWidget(plain_label(lines[1], 12, note_text, section));
        break;
    case UpdateStatus::Kind::Checking: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new Spinner(section), 0, Qt::AlignVCenter);
        row->addWidget(plain_label(lines[0], 13, body_text, section), 1, Qt::AlignVCenter);
        column->addLayout(row);
        break;
    }
    case UpdateStatus::Kind::UpToDate:
        column->addWidget(plain_line(lines[0], true, section));
        break;
    case UpdateStatus::Kind::Available: {
        const auto& release = *status.release;
        column->addWidget(plain_label(lines[0], 13, "#2563eb", section, 500));
        int next = 1;
        if (!release.notes.empty()) {
            auto* notes = plain_label(lines[next++], 13, body_text, section);
            notes->setObjectName("updates-notes");
            column->addWidget(notes);
        }
        if (!release.date.empty()) {
            column->addWidget(plain_label(lines[next], 12, note_text, section));
        }
        break;
    }
    }
    return section;
}

QPushButton* footer_button(const char* id, const char* label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(id);
    button->setFixedHeight(36);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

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

UpdatesDialog::UpdatesDialog(QWidget* window) : QDialog(window) {
    setObjectName("updates-dialog");
    setWindowTitle("Updates");
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet("#updates-dialog { background: #ffffff; }");

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, side_padding, 0, side_padding - 4);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("updates-header");
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QString("#updates-header { border-bottom: 1px solid %1; }").arg(border));
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(side_padding, 0, side_padding, 20);
    auto* title = plain_label("Updates", 15, "#18181b", header, 600);
    header_layout->addWidget(title);
    outer->addWidget(header);

    auto* body = new QWidget(this);
    body_ = new QVBoxLayout(body);
    // 24 px less half the 13 px text size.
    body_->setContentsMargins(side_padding, 18, side_padding, 24);
    body_->setSpacing(10);
    installed_ = meta_row("Installed", body_, body);
    installed_->setObjectName("updates-installed");
    latest_ = meta_row("Latest", body_, body);
    latest_->setObjectName("updates-latest");
    outer->addWidget(body);

    auto* footer = new QWidget(this);
    footer->setObjectName("updates-footer");
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(QString("#updates-footer { border-top: 1px solid %1; }").arg(border));
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(side_padding, 20, side_padding, 0);
    footer_layout->setSpacing(8);
    check_again_ = footer_button("updates-check-again", "Check for updates", footer);
    footer_layout->addWidget(check_again_);
    footer_layout->addStretch(1);
    close_ = footer_button("updates-close", "Close", footer);
    footer_layout->addWidget(close_);
    download_ = footer_button("updates-download", "Download", footer);
    download_->setProperty("variant", "primary");
    footer_layout->addWidget(download_);
    outer->addWidget(footer);

    for (QPushButton* button : {check_again_, close_, download_}) {
        button->setAutoDefault(false);
        button->setStyleSheet("padding: 0px 16px;");
    }
    connect(check_again_, &QPushButton::clicked, this, [] { state::updates::check(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    connect(download_, &QPushButton::clicked, this, [this] {
        // Only a web address reaches the system's handler, whatever the manifest said.
        if (state::updates::is_web_address(download_url_)) {
            QDesktopServices::openUrl(QUrl(text_of(download_url_), QUrl::StrictMode));
        }
    });

    refresh();
}

void UpdatesDialog::refresh() {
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
        latest_->setText(status.release ? text_of(version::version_label(status.release->version))
                                        : QString());
        break;
    }

    if (section_ != nullptr) {
        // The refresh may come from a click inside the dialog: let the old lines go later.
        section_->hide();
        section_->deleteLater();
    }
    section_ = status_body(status, body_->parentWidget());
    body_->addWidget(section_);
    // At once, so the height below counts the new lines.
    section_->show();

    const bool checking = status.kind == UpdateStatus::Kind::Checking;
    check_again_->setEnabled(!checking);
    check_again_->setCursor(checking ? Qt::ArrowCursor : Qt::PointingHandCursor);
    const bool available = status.kind == UpdateStatus::Kind::Available && status.release;
    download_url_ = available ? status.release->url : std::string();
    download_->setVisible(available);

    // Wrapped lines need their height for the dialog's width; a window does not ask for it.
    QLayout* outer = layout();
    ensurePolished();
    outer->invalidate();
    outer->activate();
    const int height = outer->hasHeightForWidth() ? outer->totalHeightForWidth(dialog_width)
                                                  : outer->totalSizeHint().height();
    setFixedSize(dialog_width, height);
}

UpdatesDialog* open_updates_dialog(QWidget* window) {
    auto* dialog = new UpdatesDialog(window);
    state::updates::observe(dialog, [dialog] { dialog->refresh(); });
    dialog->open();
    return dialog;
}

} // namespace components::update_dialog
