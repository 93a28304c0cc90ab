/*
 * Builds the metadata side sheet: a form widget that mirrors a MetadataSheetState, and a sheet
 * widget that owns that state, saves it, and starts DOI lookups and PDF extractions as background
 * tasks. Controls write into the state through its methods, and the state's repaint hook queues
 * one refresh per event-loop turn, which calls MetadataForm::sync. sync rebuilds the whole form
 * only when its Shape, the set of values that decides which controls exist, differs from the last
 * build. Otherwise it only runs the binders, which copy state values into the existing controls,
 * while syncing_ keeps those copies from being written back into the state.
 */
#include "ui/components/row_sheet/metadata_sheet.h"

#include "diagnostics/tasks.h"
#include "domain/item_types.h"
#include "state/library/commands.h"
#include "ui/assets/assets.h"
#include "ui/components/add_resource_dialog/extraction_queue.h"
#include "ui/components/add_resource_dialog/form_view.h"
#include "ui/components/add_resource_dialog/parts.h"
#include "ui/components/date_field/date_field.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/flow_layout.h"
#include "ui/components/labels.h"
#include "ui/components/popup_parts.h"
#include "ui/components/row_sheet/side_sheet.h"
#include "ui/theme/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace components::row_sheet {

namespace {

namespace ar = theme::add_resource;
namespace ard = add_resource_dialog;
namespace schema = domain::resource_schema;
namespace form = resource_form;
using ard::row_layout;

constexpr int form_gap_px = 12;
constexpr int control_height_px = theme::rem(2.75);
constexpr int extract_height_px = 36;
constexpr int fetch_width_px = 44;
constexpr int textarea_height_px = 71;

QString q(std::string_view text) {
    return text_of(text);
}

std::string s(const QString& text) {
    return text.toStdString();
}

// Every single-line input of the sheet has the same control height.
QLineEdit* line_input(const QString& placeholder, QWidget* parent) {
    return ard::line_input(placeholder, control_height_px, parent);
}

// A square button with an icon that turns into a spinner while a lookup runs.
QPushButton* busy_button(const char* id, std::string_view icon, int width, int height, bool busy,
                         QWidget* parent) {
    // The spinner is centred in the button: with a width of 44 and a 16 px spinner it sits 14 px
    // from the left.
    auto* button = ard::icon_button(icon, id, width, height, 16, ar::row_hover, parent);
    if (busy) {
        // While busy the icon is cleared and the button disabled, so a second lookup cannot be
        // started from it.
        button->setIcon(QIcon());
        button->setEnabled(false);
        button->setCursor(Qt::ArrowCursor);
        auto* spinner = new ard::Spinner(16, button);
        spinner->setObjectName(QString(id) + "-spinner");
        spinner->move((width - 16) / 2, (height - 16) / 2);
    }
    return button;
}

} // namespace

// The form -------------------------------------------------------------------------------------

MetadataForm::MetadataForm(MetadataSheetState& state, QWidget* parent)
    : QWidget(parent), state_(state), date_(new date_field::DateFieldState(this)) {
    setObjectName("metadata-form");
    // No content is built here; shape_ starts empty, so the first sync builds it.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The date control is set from the state before the change handler is connected, so this first
    // set writes nothing back.
    date_->set_picked(state_.date);
    connect(date_, &date_field::DateFieldState::changed, this, [this] {
        // sync sets syncing_ while it copies the state's date into the control; without this check
        // that copy would feed back into set_date.
        if (!syncing_) {
            state_.set_date(date_->picked());
        }
    });
}

MetadataForm::~MetadataForm() = default;

// Only these values decide which controls exist. Texts and choices are left out, so typing never
// rebuilds the form. Creators contribute only their saved records, so editing an open creator's
// texts does not rebuild it either.
MetadataForm::Shape MetadataForm::shape_of() const {
    Shape shape;
    shape.advanced = state_.advanced_open;
    shape.busy = state_.busy;
    shape.doi_error = state_.doi_error;
    shape.custom_rows = state_.custom_rows.size();
    for (const form::CreatorEntry& entry : state_.creators) {
        shape.creators.push_back(entry.saved);
    }
    shape.editing = state_.editing_creator;
    return shape;
}

void MetadataForm::sync() {
    const Shape shape = shape_of();
    // Compares with the shape of the last build; the first call always builds.
    if (!shape_ || *shape_ != shape) {
        rebuild(shape);
    }
    // Until the flag clears, the handlers that check it ignore the signals the binders cause.
    syncing_ = true;
    if (date_->picked() != state_.date) {
        date_->set_picked(state_.date);
    }
    for (const auto& bind : binders_) {
        bind();
    }
    syncing_ = false;
}

void MetadataForm::place(QWidget* item, bool wide) {
    grid_->place(item, wide);
}

void MetadataForm::rebuild(const Shape& shape) {
    // Read before shape_ is overwritten, so the focus step below can tell which section just grew.
    const std::optional<size_t> editing_before = shape_ ? shape_->editing : std::nullopt;
    const size_t custom_before = shape_ ? shape_->custom_rows : 0;
    const bool first_build = !shape_;
    // The old binders point at controls of the content that is about to go, so they must not run
    // again.
    binders_.clear();
    if (content_ != nullptr) {
        // A handler of one of its controls may still be on the stack.
        content_->hide();
        content_->deleteLater();
    }
    shape_ = shape;
    ++builds_;
    content_ = new QWidget(this);
    content_->setObjectName("metadata-form-content");
    // Each build adds a fresh content widget to the form's layout; the old one goes once
    // deleteLater runs.
    layout()->addWidget(content_);
    grid_ = std::make_unique<ard::FormGrid>(content_, form_gap_px, 0, 0);

    // form_items() decides which items appear and in what order; each builder parents its controls
    // to content_ and may add binders.
    for (const MetaItem& item : state_.form_items()) {
        switch (item.kind) {
        case MetaItemKind::ItemType:
            place(item_type_field(), true);
            break;
        case MetaItemKind::Extract:
            place(extract_row(), true);
            break;
        case MetaItemKind::Field:
            // The schema definition and its input are found by two separate indices;
            // build_field_inputs skips date fields, so an input's position can be lower than its
            // schema position.
            place(schema_field(state_.schema[item.field], item.input), item.wide);
            break;
        case MetaItemKind::Date:
            place(date_entry(), false);
            break;
        case MetaItemKind::CustomFields:
            place(custom_section(), true);
            break;
        case MetaItemKind::Creators:
            place(creators_section(), true);
            break;
        case MetaItemKind::AdvancedToggle: {
            auto* toggle =
                new ard::AdvancedToggle(q(state_.advanced_label()), state_.advanced_open, content_);
            toggle->setObjectName("meta-advanced-toggle");
            connect(toggle, &QAbstractButton::clicked, this, [this] { state_.toggle_advanced(); });
            place(toggle, true);
            break;
        }
        }
    }
    // The grid is finished before the content is shown, so the new content appears complete.
    grid_->finish();
    content_->show();

    // Where a section just grew, the keyboard goes into what it grew by.
    QWidget* focus = nullptr;
    // The first build never moves focus. Example: opening an editor where none was open focuses
    // "meta-creator-first"; going from 3 custom rows to 4 focuses "meta-custom-name-3".
    if (!first_build && shape.editing && shape.editing != editing_before) {
        focus = content_->findChild<QLineEdit*>("meta-creator-first");
    } else if (!first_build && shape.custom_rows > custom_before) {
        focus = content_->findChild<QLineEdit*>(
            QString("meta-custom-name-%1").arg(shape.custom_rows - 1));
    }
    if (focus != nullptr) {
        focus->setFocus(Qt::OtherFocusReason);
    }
}

// Every box is parented to the current content_, so it goes with that content at the next rebuild.
QWidget* MetadataForm::field_box(const QString& label, QWidget* content,
                                 const QString& description) {
    return ard::field_box(label, content, description, content_);
}

QWidget* MetadataForm::item_type_field() {
    // An unknown kind id still shows as the raw id, without an icon or a description.
    const domain::item_types::ItemType* type = domain::item_types::item_type_by_id(state_.kind);
    auto* box = new QWidget(content_);
    box->setObjectName("meta-item-type");
    box->setAttribute(Qt::WA_StyledBackground);
    box->setFixedHeight(control_height_px);
    box->setStyleSheet(QString("#meta-item-type { background: %1; border: 1px solid %2; "
                               "border-radius: %3px; }")
                           .arg(theme::background, theme::chrome_border)
                           .arg(theme::radius_px));
    auto* row = row_layout(box, 8);
    row->setContentsMargins(12, 0, 12, 0);
    if (type != nullptr) {
        row->addWidget(
            new popup_parts::IconView(type->icon, QColor(theme::chrome_secondary), 14, box));
    }
    auto* label = new TextLine(q(type != nullptr ? type->label : std::string_view(state_.kind)),
                               {.px = theme::rem_px, .colour = theme::body_text}, box);
    label->setObjectName("meta-item-type-label");
    // An Ignored horizontal policy lets a long label shrink with the box instead of widening it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    return field_box("Item type", box, type != nullptr ? q(type->description) : QString());
}

QWidget* MetadataForm::extract_row() {
    // busy is part of Shape, so starting or finishing a lookup rebuilds this row with or without
    // its spinner.
    const bool busy = state_.busy;
    const bool muted = state_.pdf_without_grobid;
    auto* button = new QPushButton(content_);
    button->setObjectName("meta-extract");
    button->setFixedHeight(extract_height_px);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab focus only: clicking the button does not take focus from the fields.
    button->setFocusPolicy(Qt::TabFocus);
    const char* text_colour = muted ? theme::chrome_secondary : theme::body_text;
    button->setStyleSheet(QString("QPushButton#meta-extract { background: %1; border: 1px solid "
                                  "%2; border-radius: %3px; padding: 0px; }"
                                  "QPushButton#meta-extract:hover { background: %4; }")
                              .arg(theme::background, theme::chrome_border)
                              .arg(theme::radius_large_px)
                              .arg(busy ? theme::background : theme::chrome_hover));
    auto* row = row_layout(button, 6);
    row->addStretch(1);
    if (busy) {
        auto* spinner = new ard::Spinner(14, button);
        spinner->setObjectName("meta-extract-spinner");
        row->addWidget(spinner);
        button->setEnabled(false);
    } else {
        row->addWidget(new popup_parts::IconView(
            "icons/pickaxe.svg", QColor(muted ? theme::chrome_faint : theme::chrome_secondary), 14,
            button));
        button->setCursor(Qt::PointingHandCursor);
        // A muted button stays enabled; MetadataSheet::extract then opens the help dialog instead
        // of extracting.
        if (muted) {
            button->setToolTip("GROBID is not installed");
        }
    }
    auto* text = new TextLine("Extract from PDF", {.px = 13, .colour = text_colour}, button);
    // Clicks on the label go through to the button beneath it.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text);
    row->addStretch(1);
    connect(button, &QPushButton::clicked, this, [this] { emit extract_clicked(); });
    return button;
}

QWidget* MetadataForm::schema_field(const schema::FieldDef& def, size_t position) {
    const QString label = q(schema::field_label(def.key));
    const form::FieldInput& input = state_.fields[position];
    const QString id = QString("meta-field-") + q(def.key);
    switch (input.kind) {
    case form::FieldKind::Choice: {
        auto* select = ard::choice_select(id, input.choices, control_height_px, content_);
        // An index of -1 from the combo, meaning nothing selected, is stored as no choice.
        connect(select, &QComboBox::currentIndexChanged, this, [this, position](int index) {
            if (!syncing_) {
                state_.choose(position, index < 0 ? std::nullopt : std::optional<size_t>(index));
            }
        });
        // Pushes the state's choice into the combo, using -1 when none is chosen, and only when
        // the two differ, so an unchanged choice raises no signal.
        binders_.push_back([this, select, position] {
            const auto chosen = state_.fields[position].chosen;
            const int index = chosen ? static_cast<int>(*chosen) : -1;
            if (select->currentIndex() != index) {
                select->setCurrentIndex(index);
            }
        });
        return field_box(label, select);
    }
    case form::FieldKind::Textarea: {
        auto* area = new QPlainTextEdit(content_);
        area->setObjectName(id);
        area->setPlaceholderText(q(form::placeholder_for(def)));
        area->setFixedHeight(textarea_height_px);
        area->setTabChangesFocus(true);
        // textChanged also fires for the binder's setPlainText, so without the syncing_ check the
        // binder's writes would be sent back to the state.
        connect(area, &QPlainTextEdit::textChanged, this, [this, area, position] {
            if (!syncing_) {
                state_.set_text(position, s(area->toPlainText()));
            }
        });
        binders_.push_back([this, area, position] {
            const QString text = q(state_.fields[position].text);
            if (area->toPlainText() != text) {
                area->setPlainText(text);
            }
        });
        return field_box(label, area);
    }
    case form::FieldKind::Text:
        break;
    }
    auto* line = line_input(q(form::placeholder_for(def)), content_);
    line->setObjectName(id);
    // textEdited fires only for the user's own edits, not for the binder's setText, so this
    // handler needs no syncing_ check.
    connect(line, &QLineEdit::textEdited, this,
            [this, position](const QString& text) { state_.set_text(position, s(text)); });
    binders_.push_back([this, line, position] {
        const QString text = q(state_.fields[position].text);
        if (line->text() != text) {
            line->setText(text);
        }
    });
    // Every text field except DOI ends here; the DOI field also gets a lookup button and an error
    // line.
    if (def.key != "DOI") {
        return field_box(label, line);
    }

    // The DOI with its lookup button beside it, and the lookup's failure under both.
    auto* fetch = busy_button("sheet-doi-fetch", "icons/search.svg", fetch_width_px,
                              control_height_px, state_.busy, content_);
    // No tooltip while the spinner replaces the icon.
    fetch->setToolTip(state_.busy ? QString() : QString("Fetch metadata"));
    auto* content = ard::doi_group(
        line, fetch, state_.doi_error ? std::optional<QString>(q(*state_.doi_error)) : std::nullopt,
        "meta-doi-error", content_);
    connect(fetch, &QPushButton::clicked, this,
            [this, line] { emit doi_fetch_clicked(line->text()); });
    return field_box(label, content);
}

QWidget* MetadataForm::date_entry() {
    auto* column = new QWidget(content_);
    column->setObjectName("meta-date-column");
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    // The field shares date_, which is parented to the form rather than to content_, so the picked
    // date outlives rebuilds.
    auto* field = new date_field::DateField(date_, "Pick a date", "meta-date", column);
    layout->addWidget(field);
    return field_box("Date", column);
}

QWidget* MetadataForm::custom_section() {
    auto* section = new QWidget(content_);
    section->setObjectName("meta-custom-fields");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new QWidget(section);
    auto* header_row = row_layout(header, 6);
    header_row->addWidget(section_label("Fields", header));
    auto* plus = ard::small_button("icons/plus.svg", "Add field", "meta-custom-plus",
                                   theme::chrome_secondary, header);
    header_row->addWidget(plus);
    header_row->addStretch(1);
    column->addWidget(header);
    // Adding a row changes custom_rows in Shape, so the next sync rebuilds the form and focuses
    // the new row's name input.
    connect(plus, &QPushButton::clicked, this, [this] { state_.add_custom_row(); });

    if (state_.custom_rows.empty()) {
        column->addWidget(
            new TextLine("No fields yet", {.px = 12, .colour = theme::chrome_secondary}, section));
        return section;
    }
    for (size_t i = 0; i < state_.custom_rows.size(); ++i) {
        const ard::CustomRowParts parts =
            ard::custom_row("meta-custom-", i, control_height_px, section);
        column->addWidget(parts.row);
        // The binder that wire_custom_row returns is kept with the others, so every sync runs it.
        binders_.push_back(
            ard::wire_custom_row(this, parts, state_, i, [this] { return &state_.custom_rows; }));
    }
    return section;
}

QWidget* MetadataForm::creators_section() {
    auto* section = new QWidget(content_);
    section->setObjectName("meta-creators");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    const std::optional<size_t> editing = state_.editing_creator;
    auto* header = new QWidget(section);
    auto* header_row = row_layout(header, 6);
    header_row->addWidget(section_label("Creators", header));
    auto* plus = ard::small_button("icons/plus.svg", QString(), "meta-creators-plus",
                                   theme::chrome_secondary, header);
    plus->setAccessibleName("Add creator");
    plus->setToolTip("Add creator");
    // While an editor is open no second creator can be added, matching add_creator's refusal.
    plus->setEnabled(!editing);
    plus->setCursor(editing ? Qt::ArrowCursor : Qt::PointingHandCursor);
    header_row->addWidget(plus);
    header_row->addStretch(1);
    connect(plus, &QPushButton::clicked, this, [this] { state_.add_creator(); });
    // Cancel and Save exist only while an editor is open. Save's enabled state is kept by a binder
    // because typing a name does not change Shape and so does not rebuild the form.
    if (editing) {
        auto* cancel = ard::small_button({}, "Cancel", "meta-creators-cancel",
                                         theme::chrome_secondary, header);
        auto* save = ard::small_button({}, "Save", "meta-creators-save", theme::primary, header);
        header_row->addWidget(cancel);
        header_row->addWidget(save);
        connect(cancel, &QPushButton::clicked, this, [this] { state_.cancel_creator(); });
        connect(save, &QPushButton::clicked, this, [this] { state_.confirm_creator(); });
        binders_.push_back([this, save] {
            const bool can = state_.can_confirm_creator();
            save->setEnabled(can);
            save->setCursor(can ? Qt::PointingHandCursor : Qt::ArrowCursor);
        });
    }
    column->addWidget(header);

    if (editing) {
        // An editing index past the list shows the header alone, without inputs.
        if (*editing >= state_.creators.size()) {
            return section;
        }
        const auto input_for = [&](form::CreatorPart part, QWidget* owner) {
            // Indexed by the CreatorPart value, so the ids follow the enum order First, Middle,
            // Last, Institute, Email.
            static constexpr const char* ids[] = {"meta-creator-first", "meta-creator-middle",
                                                  "meta-creator-last", "meta-creator-institute",
                                                  "meta-creator-email"};
            auto* input = line_input(q(form::creator_placeholder(part)), owner);
            input->setObjectName(ids[static_cast<size_t>(part)]);
            connect(input, &QLineEdit::textEdited, this,
                    [this, part](const QString& text) { state_.set_creator_text(part, s(text)); });
            binders_.push_back([this, input, part] {
                // The index is read again at each sync instead of being captured, and the binder
                // does nothing when it no longer names an entry.
                const auto at = state_.editing_creator;
                if (!at || *at >= state_.creators.size()) {
                    return;
                }
                const QString text = q(form::creator_text(state_.creators[*at].inputs, part));
                if (input->text() != text) {
                    input->setText(text);
                }
            });
            return input;
        };
        auto* editor = ard::creator_editor("meta-creator-editor", input_for, section);
        column->addWidget(editor);
        return section;
    }

    // Only entries with a saved record count, so the cards below skip drafts.
    if (form::confirmed_creators(state_.creators) == 0) {
        column->addWidget(new TextLine("No creators yet",
                                       {.px = 12, .colour = theme::chrome_secondary}, section));
        return section;
    }
    auto* cards = new QWidget(section);
    cards->setObjectName("meta-creator-cards");
    auto* flow = new FlowLayout(ar::card_gap_px, ar::card_gap_px, cards);
    flow->setContentsMargins(0, 0, 0, 0);
    for (size_t i = 0; i < state_.creators.size(); ++i) {
        const form::CreatorEntry& entry = state_.creators[i];
        if (!entry.saved) {
            continue;
        }
        // Each card keeps its index i in state_.creators, so edit and remove reach the right slot
        // even when drafts are skipped.
        auto* card = new ard::CreatorCard(i, *entry.saved, cards);
        card->setObjectName(QString("meta-creator-card-%1").arg(i));
        card->remove_button()->setObjectName(QString("meta-creator-remove-%1").arg(i));
        flow->addWidget(card);
        connect(card, &QAbstractButton::clicked, this, [this, i] { state_.edit_creator(i); });
        connect(card->remove_button(), &QAbstractButton::clicked, this,
                [this, i] { state_.remove_creator(i); });
    }
    column->addWidget(cards);
    return section;
}

// The sheet ------------------------------------------------------------------------------------

MetadataSheet::MetadataSheet(MetadataSheetState state, std::function<void()> on_saved,
                             QWidget* parent)
    : QWidget(parent), state_(std::make_unique<MetadataSheetState>(std::move(state))),
      on_saved_(std::move(on_saved)) {
    setObjectName("metadata-sheet-content");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    form_ = new MetadataForm(*state_, this);
    column->addWidget(form_);
    // The sheet's frame shows it in its footer; it stays this sheet's button wherever it is.
    save_ = row_sheet::save_button("meta-save", this);
    // Hidden until open_metadata_sheet puts it into the footer and shows it there.
    save_->hide();
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(form_, &MetadataForm::doi_fetch_clicked, this,
            [this](const QString& typed) { fetch_doi(typed); });
    connect(form_, &MetadataForm::extract_clicked, this, [this] { extract(); });

    // The confirm hook holds a guarded pointer, so a request that comes after the sheet is gone
    // does nothing.
    const QPointer<QWidget> self(this);
    confirm = [self](const QString& title, const QString& body, const QString& label,
                     std::function<void()> yes) {
        if (!self) {
            return;
        }
        // The dialog's callback ignores its widget argument and runs the confirmed action.
        delete_confirm_dialog::open_confirm_dialog(self->window(), title, body, label, false,
                                                   nullptr,
                                                   [yes = std::move(yes)](QWidget*) { yes(); }, {});
    };
    // Edits repaint once the handler that made them has returned, as a render would.
    state_->repaint = [this] {
        // Many edits within one handler queue a single refresh: the flag stays set until the
        // zero-delay timer fires. With this widget as the timer's context, the timer does not fire
        // once the sheet is destroyed.
        if (!refresh_queued_) {
            refresh_queued_ = true;
            QTimer::singleShot(0, this, [this] {
                refresh_queued_ = false;
                refresh();
            });
        }
    };
    // The first refresh builds the form through sync.
    refresh();
}

MetadataSheet::~MetadataSheet() {
    // The state outlives nothing that could call back into this widget.
    state_->repaint = nullptr;
}

void MetadataSheet::refresh() {
    form_->sync();
    // Without the button only the form is synced.
    if (!save_) {
        return;
    }
    const bool changed = state_->has_changes();
    save_->setEnabled(changed);
    save_->setCursor(changed ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MetadataSheet::save() {
    // The button may be behind the state by one turn of the event loop.
    if (!state_->has_changes()) {
        refresh();
        return;
    }
    if (!state::library::commands::update_resource_metadata(state_->edit())) {
        // The store said why in a toast; what was typed stays for another try.
        return;
    }
    // The caller's hook runs only after a successful store, before the sheet asks to close.
    if (on_saved_) {
        on_saved_();
    }
    emit close_requested();
}

void MetadataSheet::fetch_doi(const QString& typed) {
    const std::optional<std::string> doi = state_->doi_click(s(typed));
    // Nothing happens when the state gives no DOI for the typed text or no confirm hook is set.
    if (!doi || !confirm) {
        return;
    }
    const QPointer<MetadataSheet> self(this);
    confirm("Fetch metadata from this DOI?",
            "This form's fields will be replaced with what the registries return for this DOI. "
            "Your current entries in the replaced fields will be lost.",
            "Fetch and replace", [self, doi = *doi] {
                if (self) {
                    self->start_lookup(doi);
                }
            });
}

void MetadataSheet::start_lookup(const std::string& doi) {
    // When begin_fetch returns false the lookup stops here, so no task starts.
    if (!state_->begin_fetch()) {
        return;
    }
    // The first callback runs the fetch and the second hands its result to the state, together
    // with the DOI that was looked up.
    diagnostics::spawn(
        "task.row_sheet.2", this, [doi] { return doi_metadata::fetch(doi); },
        [doi](MetadataSheet* self,
              util::Result<doi_metadata::FetchedMetadata, doi_metadata::FetchError> answer) {
            self->state_->finish_lookup(answer, doi);
        });
}

void MetadataSheet::extract() {
    // Busy or without a PDF nothing happens, which matches the disabled or spinning extract
    // button.
    if (state_->busy || !state_->has_pdf) {
        return;
    }
    // Without GROBID the user gets the help dialog instead of a confirmation; this is why the
    // muted button stays clickable.
    if (state_->pdf_without_grobid) {
        delete_confirm_dialog::open_extract_help_dialog(window());
        return;
    }
    if (!confirm) {
        return;
    }
    const QPointer<MetadataSheet> self(this);
    confirm("Extract metadata from the PDF?",
            "This form's fields will be replaced with what the PDF contains. Your current "
            "entries in the replaced fields will be lost.",
            "Extract and replace", [self] {
                if (self) {
                    self->start_extraction();
                }
            });
}

void MetadataSheet::start_extraction() {
    // The file and the busy state are checked again, since the state can change while the dialog
    // is open.
    if (!state_->paper.file || !state_->begin_fetch()) {
        return;
    }
    const std::filesystem::path pdf = std::string(state_->paper.file->path);
    diagnostics::spawn(
        "task.row_sheet.3", this,
        [pdf, extract = add_resource_dialog::extraction_queue::extractor()] {
            return extract(pdf);
        },
        [](MetadataSheet* self, util::Result<state::extensions::extraction::Extraction> answer) {
            self->state_->finish_extraction(answer);
        });
}

// Opening ------------------------------------------------------------------------------------

SideSheet* open_metadata_sheet(QWidget* window, const domain::PaperSummary& row,
                               std::function<void()> on_saved) {
    // Without a window no sheet is made and the caller gets null.
    if (window == nullptr) {
        return nullptr;
    }
    auto* sheet = new SideSheet("metadata-sheet", "Metadata");
    // The state is built from the row and moved into the sheet, which owns it from then on.
    auto* content = new MetadataSheet(MetadataSheetState::open_for(row), std::move(on_saved));
    sheet->set_content(content);
    sheet->set_footer(content->save_button());
    // The constructor hid the button; it is shown once it sits in the footer.
    content->save_button()->show();
    // After a successful save the sheet is closed through its frame.
    QObject::connect(content, &MetadataSheet::close_requested, sheet,
                     [sheet] { sheet->close_sheet(); });
    open_side_sheet(window, sheet);
    return sheet;
}

} // namespace components::row_sheet
