/*
 * Builds the modal "Add Folder" dialog and creates the folder when it is confirmed. The
 * constructor lays out a header band, a body with an exclusive group of type cards, a name field
 * and a description, and a footer band with Cancel and Create. Each keystroke in the name field
 * runs `name_is_free` against the folder list taken at construction and enables or disables
 * Create. `create()` checks the name again, calls the library's `add_folder`, and only on success
 * moves the callback out, accepts the dialog and then calls the callback. `open_add_folder_dialog`
 * allocates the dialog and opens it over a window.
 */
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

// Passed to the `Dialog` base; `side_padding` sets the horizontal margins of the header, body and
// footer and the outer top margin.
constexpr int dialog_width = 520;
constexpr int side_padding = 24;

using theme::body_text;
using theme::chrome_border;

// The 12 px, weight 500 caption placed above each of the three fields.
QLabel* field_label(const char* text, QWidget* parent) {
    return plain_label(text, {.px = 12, .colour = body_text, .weight = 500}, parent);
}

// A type card: its label over its description; the chosen one has a blue border and a darker
// label.
QPushButton* type_card(int index, QWidget* parent) {
    // `index` must be a valid index into `folder_types`; the constructor passes only 0 up to its
    // size minus one.
    const FolderType& type = folder_types[index];
    auto* card = new QPushButton(parent);
    card->setObjectName(QString("folder-type-%1").arg(index));
    card->setCheckable(true);
    card->setCursor(Qt::PointingHandCursor);
    card->setFixedHeight(96);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Only the border colour tells checked from unchecked: `chrome_border` normally, `primary`
    // once checked. Zero padding and left alignment leave placement to the inner layout.
    card->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2;"
                                " border-radius: %3px; text-align: left; padding: 0; }"
                                "QPushButton:checked { border-color: %4; }")
                            .arg(theme::background, chrome_border)
                            .arg(theme::radius_large_px)
                            .arg(theme::primary));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* name =
        new TextLine(type.label, {.px = 13, .colour = theme::muted_text, .weight = 500}, card);
    name->setObjectName("folder-type-label");
    auto* about = plain_label(type.description, {.px = 12, .colour = theme::muted_text}, card);
    // Both labels let mouse events through, so a click on the text reaches the button and checks
    // it instead of stopping at the label.
    for (QLabel* part : {static_cast<QLabel*>(name), about}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(part);
    }
    // The stretch holds the label and description at the top of the fixed 96 px card.
    column->addStretch(1);
    return card;
}

// A plain widget with one border side, where `rule` is a property such as "border-bottom".
// `WA_StyledBackground` lets a plain QWidget paint its style sheet. The "#id" selector keeps the
// border off its children.
QWidget* band(const char* id, const char* rule, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(id);
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QString("#%1 { %2: 1px solid %3; }").arg(id, rule, chrome_border));
    return widget;
}

} // namespace

// Example: with an existing folder "papers", the input "  Papers " trims to "Papers" and lowers to
// "papers", which matches, so the result is false. Stored names are lowered but not trimmed before
// comparison.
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

// `folders_` is read once here and never refreshed while the dialog is open.
AddFolderDialog::AddFolderDialog(OnCreated on_created)
    : Dialog(dialog_width), on_created_(std::move(on_created)),
      folders_(state::library::queries::list_folders()) {
    setObjectName("add-folder-dialog");
    setWindowTitle("Add Folder");

    auto* outer = new QVBoxLayout(this);
    // The bottom margin is 4 px shorter than the top, 20 against 24.
    outer->setContentsMargins(0, side_padding, 0, side_padding - 4);
    outer->setSpacing(0);

    auto* header = band("add-folder-header", "border-bottom", this);
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(side_padding, 0, side_padding, 20);
    header_layout->addWidget(
        new TextLine("Add Folder", {.px = 15, .colour = theme::text, .weight = 600}, header));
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
    // Each button's id equals its index in `folder_types`, so `checkedId()` in `create()` maps
    // straight back to a type.
    for (int i = 0; i < static_cast<int>(std::size(folder_types)); ++i) {
        QPushButton* card = add_folder_dialog::type_card(i, body);
        types_->addButton(card, i);
        cards->addWidget(card);
    }
    // The first card starts checked. `show_chosen_type` is called directly because the `idToggled`
    // connection is only made further down, so this first check would not recolour the labels by
    // itself.
    types_->button(0)->setChecked(true);
    show_chosen_type();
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
    // Tab moves focus onward instead of inserting a tab character.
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
    for (QPushButton* button : {cancel_, create_}) {
        button->setFixedHeight(36);
        button->setCursor(Qt::PointingHandCursor);
        footer_layout->addWidget(button);
    }
    // The disabled look is set here so a blocked Create button stands apart from the enabled
    // primary style.
    create_->setStyleSheet(QString("QPushButton { padding: 0px 16px; }"
                                   "QPushButton:disabled { background: %1; color: %2; }")
                               .arg(theme::chrome_hover, theme::chrome_faint));
    cancel_->setStyleSheet("padding: 0px 16px;");
    outer->addWidget(footer);

    // The check runs on every edit, so Create follows the name as it is typed.
    connect(name_, &QLineEdit::textChanged, this, [this] { refresh_create(); });
    // `idToggled` fires for both the card that was unchecked and the one that was checked.
    // `show_chosen_type` recolours every card, so either call leaves the right result.
    connect(types_, &QButtonGroup::idToggled, this, [this] { show_chosen_type(); });
    connect(cancel_, &QPushButton::clicked, this, &Dialog::reject);
    connect(create_, &QPushButton::clicked, this, [this] { create(); });
    // Enter in the name field creates, as the button would; never while it is disabled.
    set_primary(create_);
    // The name starts empty, so Create starts disabled.
    refresh_create();
}

// Null when `index` has no button in the group.
QPushButton* AddFolderDialog::type_card(int index) const {
    return qobject_cast<QPushButton*>(types_->button(index));
}

void AddFolderDialog::show_chosen_type() {
    for (QAbstractButton* card : types_->buttons()) {
        // The label is found by the object name `type_card` gave it; the checked card's label gets
        // `body_text`, all others get `muted_text`.
        if (auto* label = card->findChild<TextLine*>("folder-type-label")) {
            label->set_colour(QColor(card->isChecked() ? body_text : theme::muted_text));
        }
    }
}

void AddFolderDialog::refresh_create() {
    const bool ready = name_is_free(name_->text().toStdString(), folders_);
    create_->setEnabled(ready);
    create_->setCursor(ready ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AddFolderDialog::create() {
    // Checked again on the trimmed text, the same string that is stored, so a blank or taken name
    // never reaches the library.
    const std::string name = util::text::trim(name_->text().toStdString());
    if (!name_is_free(name, folders_)) {
        return;
    }
    // `checkedId()` is -1 when no button is checked; clamping to 0 falls back to the first type,
    // "Topic".
    const int type = std::max(0, types_->checkedId());
    // An empty description becomes no description. Any other text, whitespace included, is passed
    // on as typed.
    const std::string description = description_->toPlainText().toStdString();
    // The store tells the user why a creation failed; the dialog stays for another try.
    const auto folder = state::library::commands::add_folder(
        name, folder_types[type].kind,
        description.empty() ? std::nullopt : std::optional<std::string>(description));
    // On failure the dialog is neither accepted nor closed, and the callback is kept for a later
    // attempt.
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
    // Made without a parent; `open_over` places it inside `window` and is also given the name
    // field.
    auto* dialog = new AddFolderDialog(std::move(on_created));
    dialog->open_over(window, dialog->name_input());
}

} // namespace components::add_folder_dialog
