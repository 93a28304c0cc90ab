#include "ui/components/add_folder_dialog.h"

#include "state/library/commands.h"
#include "state/library/queries.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"
#include "util/text.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace components::add_folder_dialog {

namespace {

constexpr int dialog_width = 520;
constexpr int side_padding = 24;
constexpr const char* border = "#e4e4e7";
constexpr const char* label_text = "#3f3f46";
constexpr const char* note_text = "#71717a";

QLabel* field_label(const char* text, QWidget* parent) {
    return plain_label(text, 12, label_text, parent, 500);
}

// A type card: its label over its description; the chosen one has a blue border.
QPushButton* type_card(int index, QWidget* parent) {
    const FolderType& type = folder_types[index];
    auto* card = new QPushButton(parent);
    card->setObjectName(QString("folder-type-%1").arg(index));
    card->setCheckable(true);
    card->setAutoDefault(false);
    card->setCursor(Qt::PointingHandCursor);
    card->setFixedHeight(96);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    card->setStyleSheet(QString("QPushButton { background: #ffffff; border: 1px solid %1;"
                                " border-radius: 8px; text-align: left; padding: 0; }"
                                "QPushButton:checked { border-color: %2; }")
                            .arg(border, theme::primary));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* name = plain_label(type.label, 13, label_text, card, 500);
    auto* about = plain_label(type.description, 12, note_text, card);
    for (QLabel* part : {name, about}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(part);
    }
    column->addStretch(1);
    return card;
}

QWidget* band(const char* id, const char* rule, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(id);
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QString("#%1 { %2: 1px solid %3; }").arg(id, rule, border));
    return widget;
}

} // namespace

bool name_is_free(const std::string& name, const std::vector<domain::FolderSummary>& folders) {
    const std::string trimmed = util::text::trim(name);
    if (trimmed.empty() || domain::is_reserved_folder_name(trimmed)) {
        return false;
    }
    const std::string lowered = util::text::to_lower(trimmed);
    return std::none_of(folders.begin(), folders.end(), [&](const domain::FolderSummary& folder) {
        return util::text::to_lower(folder.name) == lowered;
    });
}

AddFolderDialog::AddFolderDialog(QWidget* window, OnCreated on_created)
    : QDialog(window), on_created_(std::move(on_created)),
      folders_(state::library::queries::list_folders()) {
    setObjectName("add-folder-dialog");
    setWindowTitle("Add Folder");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setStyleSheet("#add-folder-dialog { background: #ffffff; }");
    setFixedWidth(dialog_width);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, side_padding, 0, side_padding - 4);
    outer->setSpacing(0);

    auto* header = band("add-folder-header", "border-bottom", this);
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(side_padding, 0, side_padding, 20);
    header_layout->addWidget(plain_label("Add Folder", 15, "#18181b", header, 600));
    outer->addWidget(header);

    auto* body = new QWidget(this);
    auto* fields = new QVBoxLayout(body);
    fields->setContentsMargins(side_padding, 20, side_padding, 24);
    fields->setSpacing(6);

    fields->addWidget(field_label("Folder Type*", body));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(8);
    types_ = new QButtonGroup(this);
    types_->setExclusive(true);
    for (int i = 0; i < static_cast<int>(std::size(folder_types)); ++i) {
        QPushButton* card = add_folder_dialog::type_card(i, body);
        types_->addButton(card, i);
        cards->addWidget(card);
    }
    types_->button(0)->setChecked(true);
    fields->addLayout(cards);
    fields->addSpacing(10);

    fields->addWidget(field_label("Folder Name*", body));
    name_ = new QLineEdit(body);
    name_->setObjectName("folder-name");
    name_->setPlaceholderText("Enter folder name");
    name_->setFixedHeight(36);
    fields->addWidget(name_);
    fields->addSpacing(10);

    fields->addWidget(field_label("Description", body));
    description_ = new QPlainTextEdit(body);
    description_->setObjectName("folder-description");
    description_->setPlaceholderText(
        "Brief description of the research project and papers in this folder");
    description_->setTabChangesFocus(true);
    description_->setFixedHeight(71);
    fields->addWidget(description_);
    outer->addWidget(body);

    auto* footer = band("add-folder-footer", "border-top", this);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(side_padding, 20, side_padding, 0);
    footer_layout->setSpacing(8);
    footer_layout->addStretch(1);
    cancel_ = new QPushButton("Cancel", footer);
    cancel_->setObjectName("cancel-folder");
    create_ = new QPushButton("Create folder", footer);
    create_->setObjectName("create-folder");
    create_->setProperty("variant", "primary");
    // Enter in a field must not create: only the button does.
    for (QPushButton* button : {cancel_, create_}) {
        button->setAutoDefault(false);
        button->setFixedHeight(36);
        button->setCursor(Qt::PointingHandCursor);
        footer_layout->addWidget(button);
    }
    create_->setStyleSheet(QString("QPushButton { padding: 0px 16px; }"
                                   "QPushButton:disabled { background: %1; color: %2; }")
                               .arg(theme::chrome_hover, theme::chrome_faint));
    cancel_->setStyleSheet("padding: 0px 16px;");
    outer->addWidget(footer);

    connect(name_, &QLineEdit::textChanged, this, [this] { refresh_create(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(create_, &QPushButton::clicked, this, [this] { create(); });
    refresh_create();
    name_->setFocus();
}

QPushButton* AddFolderDialog::type_card(int index) const {
    return qobject_cast<QPushButton*>(types_->button(index));
}

void AddFolderDialog::refresh_create() {
    const bool ready = name_is_free(name_->text().toStdString(), folders_);
    create_->setEnabled(ready);
    create_->setCursor(ready ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AddFolderDialog::create() {
    const std::string name = util::text::trim(name_->text().toStdString());
    if (!name_is_free(name, folders_)) {
        return;
    }
    const int type = std::max(0, types_->checkedId());
    const std::string description = description_->toPlainText().toStdString();
    // The store tells the user why a creation failed; the dialog stays for another try.
    const auto folder = state::library::commands::add_folder(
        name, folder_types[type].kind,
        description.empty() ? std::nullopt : std::optional<std::string>(description));
    if (!folder) {
        return;
    }
    // The dialog goes first, so the callback may open another one over the window; the
    // callback outlives the dialog for the call.
    OnCreated on_created = std::move(on_created_);
    accept();
    if (on_created) {
        on_created(*folder);
    }
}

void open_add_folder_dialog(QWidget* window, OnCreated on_created) {
    auto* dialog = new AddFolderDialog(window, std::move(on_created));
    dialog->open();
}

} // namespace components::add_folder_dialog
