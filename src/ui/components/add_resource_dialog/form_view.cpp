/*
 * Builds the selected draft's form into a FormGrid from the records `form_items` gives and keeps
 * it in step with AddResourceState. `sync` takes a Shape snapshot of the draft. Only when the
 * snapshot differs from the last one is the content widget thrown away and rebuilt. After that,
 * each binder gathered during the build writes current state into its control, with `syncing_` set
 * so the signals those writes raise are not sent back to the state. Control signals call state
 * methods, and the state's change then reaches the form at the next `sync`. Saved creator cards
 * sit on a strip that `place_strip` moves sideways, driven by a 16 ms timer while the pager
 * slides.
 */
#include "ui/components/add_resource_dialog/form_view.h"

#include "domain/resource_schema.h"
#include "ui/assets/assets.h"
#include "ui/components/add_resource_dialog/form.h"
#include "ui/components/add_resource_dialog/parts.h"
#include "ui/components/ellipsize.h"
#include "ui/components/labels.h"
#include "ui/components/popup_parts.h"
#include "ui/theme/theme.h"
#include "util/text.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace components::add_resource_dialog {

namespace {

namespace ar = theme::add_resource;
namespace schema = domain::resource_schema;

// Height of the inputs in custom rows and the creator editor.
constexpr int section_input_height = 36;
// Distance from one card's left edge to the next; the pager position times this gives the strip's
// offset.
constexpr int card_step = ar::card_width_px + ar::card_gap_px;

QString q(std::string_view text) {
    return text_of(text);
}

std::string s(const QString& text) {
    return text.toStdString();
}

// A white bordered button holding a line of text and an icon at its right: the item-type and
// date buttons.
QPushButton* field_button(const char* id, const char* icon, TextLine** text_out, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(id);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(ar::control_height_px);
    button->setMinimumWidth(0);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; "
                                  "border-radius: %3px; padding: 0px; }"
                                  "QPushButton:hover { background: %4; }")
                              .arg(theme::background, theme::chrome_border)
                              .arg(theme::radius_px)
                              .arg(ar::row_hover));
    auto* row = row_layout(button, 8);
    row->setContentsMargins(12, 0, 12, 0);
    auto* text = new TextLine({}, {.px = 13, .colour = theme::body_text}, button);
    // Clicks on the label fall through to the button.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 1);
    row->addWidget(new popup_parts::IconView(icon, QColor(theme::chrome_secondary), 16, button));
    *text_out = text;
    return button;
}

} // namespace

// The form -------------------------------------------------------------------------------------

FormView::FormView(AddResourceState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName("resource-form-grid");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Default clock; the dialog may replace it.
    clock = [] { return util::clock::mono_now(); };
    // Roughly sixty steps a second while the creator cards slide.
    slide_.setInterval(16);
    // Each tick reads the clock anew, so the slide follows real time even if ticks arrive late.
    connect(&slide_, &QTimer::timeout, this, [this] { place_strip(clock()); });
}

FormView::Shape FormView::shape_of() const {
    // With no selected draft this default Shape is compared, so losing the selection still
    // triggers one rebuild to an empty form.
    Shape shape;
    const ResourceDraft* draft = state_.selected_draft();
    if (draft == nullptr) {
        return shape;
    }
    shape.draft = draft->id;
    shape.kind = draft->kind;
    // Stands for changes to the inputs list, which decide which fields exist and where their
    // inputs sit.
    shape.generation = draft->inputs_generation;
    shape.advanced = draft->advanced_open;
    shape.extract_error = draft->extract_error;
    shape.doi_error = draft->doi_error;
    shape.custom_rows = draft->custom_rows.size();
    // Saved creator data is part of the shape, so adding, removing or saving a creator rebuilds
    // the cards.
    for (const CreatorEntry& entry : draft->creators) {
        shape.creators.push_back(entry.saved);
    }
    shape.editing = draft->editing_creator;
    return shape;
}

void FormView::sync(MonoTime now) {
    const Shape shape = shape_of();
    // The first call always builds because there is no previous shape.
    if (!shape_ || *shape_ != shape) {
        rebuild(shape);
    }
    // Binders run after any rebuild, so they always act on current widgets. Handlers that raise
    // signals on programmatic changes check this flag to avoid writing the value straight back.
    syncing_ = true;
    for (const auto& bind : binders_) {
        bind();
    }
    syncing_ = false;
    // The strip is placed last, after a rebuild may have made a new one.
    place_strip(now);
}

void FormView::clear() {
    // Binders hold raw pointers into the content about to go, so they must be dropped first.
    binders_.clear();
    // Cleared by hand because the deferred deletion would null these QPointers only later; until
    // then the accessors would return widgets that are being thrown away.
    type_anchor_ = nullptr;
    date_button_ = nullptr;
    strip_ = nullptr;
    slide_.stop();
    // The grid is released before the content it lays out.
    grid_.reset();
    if (content_ != nullptr) {
        // A handler of one of its controls may still be on the stack.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
}

void FormView::place(QWidget* item, bool wide) {
    grid_->place(item, wide);
}

void FormView::rebuild(const Shape& shape) {
    // Read before `shape_` is replaced, for the focus choice at the end.
    const bool same_draft = shape_ && shape_->draft == shape.draft;
    const std::optional<size_t> editing_before = shape_ ? shape_->editing : std::nullopt;
    const size_t custom_before = shape_ ? shape_->custom_rows : 0;
    clear();
    shape_ = shape;
    // Counted even when no draft is selected and the form ends up empty.
    ++builds_;
    const ResourceDraft* draft = state_.selected_draft();
    if (draft == nullptr) {
        return;
    }
    content_ = new QWidget(this);
    content_->setObjectName("resource-form-content");
    layout()->addWidget(content_);
    grid_ = std::make_unique<FormGrid>(content_, ar::form_gap_px, ar::form_padding_px,
                                       ar::form_padding_px);

    // The same kind as `form_items` uses, so `item.field` indexes this list.
    const auto fields = schema::fields_for(draft->kind.value_or(std::string()));
    for (const FormItem& item : form_items(*draft)) {
        switch (item.kind) {
        case FormItemKind::ItemType:
            place(type_field(*draft), true);
            break;
        case FormItemKind::ExtractError: {
            auto* line = error_line(q(draft->extract_error.value_or("")), this);
            line->setObjectName("extract-error");
            place(line, true);
            break;
        }
        case FormItemKind::Field:
            place(schema_field(*draft, fields[item.field], item.input), item.wide);
            break;
        case FormItemKind::Date:
            place(date_field(*draft), false);
            break;
        case FormItemKind::CustomFields:
            place(custom_section(*draft), true);
            break;
        case FormItemKind::Creators:
            place(creators_section(*draft), true);
            break;
        case FormItemKind::AdvancedToggle: {
            auto* toggle =
                new AdvancedToggle(q(advanced_label(*draft)), draft->advanced_open, this);
            connect(toggle, &QAbstractButton::clicked, this, [this] { state_.toggle_advanced(); });
            place(toggle, true);
            break;
        }
        }
    }
    grid_->finish();

    // Where a section just grew, the keyboard goes into what it grew by.
    focus_after_build_ = nullptr;
    // Focus moves only within the same draft. When a creator edit starts or moves to another
    // creator, focus goes to the first-name input. When a custom row is added, focus goes to the
    // newest row's name, e.g. 2 rows becoming 3 focuses "custom-name-2".
    if (same_draft && shape.editing && shape.editing != editing_before) {
        focus_after_build_ = content_->findChild<QLineEdit*>("creator-first");
    } else if (same_draft && shape.custom_rows > custom_before) {
        focus_after_build_ =
            content_->findChild<QLineEdit*>(QString("custom-name-%1").arg(shape.custom_rows - 1));
    }
    if (focus_after_build_) {
        focus_after_build_->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* FormView::field_box(const QString& label, QWidget* content, const QString& description) {
    return add_resource_dialog::field_box(label, content, description, this);
}

// The spinner is centred in the button and hidden. Binders find it with findChild and show it
// while work runs.
QPushButton* FormView::square_busy_button(const char* id, std::string_view icon) {
    auto* button = icon_button(icon, id, ar::square_button_width_px, ar::control_height_px, 16,
                               ar::row_hover, this);
    auto* spinner = new Spinner(16, button);
    spinner->setObjectName(QString(id) + "-spinner");
    spinner->move((button->width() - 16) / 2, (button->height() - 16) / 2);
    spinner->hide();
    return button;
}

QWidget* FormView::type_field(const ResourceDraft& draft) {
    auto* content = new QWidget(this);
    auto* row = row_layout(content, 6);
    // The button sits in its own widget, which the type popup opens from.
    auto* anchor = new QWidget(content);
    anchor->setObjectName("type-menu-anchor");
    auto* anchor_row = row_layout(anchor, 0);
    TextLine* text = nullptr;
    auto* button = field_button("type-menu", "icons/chevrons-up-down.svg", &text, anchor);
    anchor_row->addWidget(button);
    row->addWidget(anchor, 1);
    type_anchor_ = anchor;
    connect(button, &QPushButton::clicked, this, [this] { state_.click_type_button(); });

    auto* extract = square_busy_button("type-extract", "icons/pickaxe.svg");
    extract->setParent(content);
    row->addWidget(extract);
    // The draft's id is kept rather than its index, and the index is looked up at click time. If
    // the draft has gone or no hook is set, the click does nothing.
    const uint64_t id = draft.id;
    connect(extract, &QPushButton::clicked, this, [this, id] {
        const auto index = state_.index_of(id);
        if (index && state_.hooks.extract) {
            state_.hooks.extract(state_, *index);
        }
    });
    binders_.push_back([this, text, extract] {
        const ResourceDraft* d = state_.selected_draft();
        if (d == nullptr) {
            return;
        }
        const auto label = type_label(*d);
        // With no known type, the placeholder "Select type" shows in the secondary colour.
        text->setText(label ? q(*label) : QString("Select type"));
        text->set_colour(QColor(label ? theme::body_text : theme::chrome_secondary));
        const bool busy = d->extract_queued || d->extracting;
        const bool pdf = d->file && is_pdf_path(*d->file);
        auto* spinner = extract->findChild<Spinner*>();
        spinner->setVisible(busy);
        // Extraction needs a PDF file and no run queued or going.
        extract->setEnabled(pdf && !busy);
        extract->setCursor(pdf && !busy ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // While busy the icon is cleared, so only the spinner shows.
        extract->setIcon(
            busy ? QIcon()
                 : assets::icon("icons/pickaxe.svg",
                                QColor(pdf ? theme::chrome_secondary : ar::disabled_icon), 16));
        extract->setToolTip(busy  ? QString()
                            : pdf ? QString("Extract using GROBID")
                                  : QString("Attach a PDF to extract"));
    });
    return field_box("Item type", content, q(type_description(draft)));
}

QWidget* FormView::schema_field(const ResourceDraft& draft, const schema::FieldDef& def,
                                size_t position) {
    const QString label = q(schema::field_label(def.key));
    const QString placeholder = q(placeholder_for(def));
    // `position` is the input index from `form_items`, which only hands out indexes within
    // `inputs`.
    const FieldInput& input = draft.inputs[position];
    const QString id = QString("field-") + q(def.key);
    switch (input.kind) {
    case FieldKind::Choice: {
        auto* select = choice_select(id, input.choices, ar::control_height_px, this);
        select->setPlaceholderText(placeholder);
        connect(select, &QComboBox::currentIndexChanged, this, [this, position](int index) {
            // Setting the index from a binder raises this signal too, hence the guard.
            if (!syncing_) {
                state_.choose_option(position,
                                     index < 0 ? std::nullopt : std::optional<size_t>(index));
            }
        });
        binders_.push_back([this, select, position] {
            const ResourceDraft* d = state_.selected_draft();
            if (d == nullptr || position >= d->inputs.size()) {
                return;
            }
            const auto chosen = d->inputs[position].chosen;
            const int index = chosen ? static_cast<int>(*chosen) : -1;
            // Set only when different, so an unchanged value raises no signal.
            if (select->currentIndex() != index) {
                select->setCurrentIndex(index);
            }
        });
        return field_box(label, select);
    }
    case FieldKind::Textarea: {
        auto* area = new QPlainTextEdit(this);
        area->setObjectName(id);
        area->setPlaceholderText(placeholder);
        area->setFixedHeight(ar::textarea_height_px);
        area->setTabChangesFocus(true);
        // textChanged also fires on setPlainText from the binder, hence the guard.
        connect(area, &QPlainTextEdit::textChanged, this, [this, area, position] {
            if (!syncing_) {
                state_.set_input_text(position, s(area->toPlainText()));
            }
        });
        binders_.push_back([this, area, position] {
            const ResourceDraft* d = state_.selected_draft();
            if (d == nullptr || position >= d->inputs.size()) {
                return;
            }
            const QString text = q(d->inputs[position].text);
            if (area->toPlainText() != text) {
                area->setPlainText(text);
            }
        });
        return field_box(label, area);
    }
    case FieldKind::Text:
        break;
    }
    auto* line = line_input(placeholder, ar::control_height_px, this);
    line->setObjectName(id);
    // textEdited fires only on user edits, so this handler needs no guard.
    connect(line, &QLineEdit::textEdited, this,
            [this, position](const QString& text) { state_.set_input_text(position, s(text)); });
    binders_.push_back([this, line, position] {
        const ResourceDraft* d = state_.selected_draft();
        if (d == nullptr || position >= d->inputs.size()) {
            return;
        }
        const QString text = q(d->inputs[position].text);
        if (line->text() != text) {
            line->setText(text);
        }
    });
    if (def.key != "DOI") {
        return field_box(label, line);
    }

    // The DOI with its lookup button beside it, and the lookup's failure under both.
    auto* fetch = square_busy_button("doi-fetch", "icons/search.svg");
    auto* content = doi_group(
        line, fetch, draft.doi_error ? std::optional<QString>(q(*draft.doi_error)) : std::nullopt,
        "doi-error", this);
    const uint64_t id_of_draft = draft.id;
    connect(fetch, &QPushButton::clicked, this, [this, id_of_draft] {
        const auto index = state_.index_of(id_of_draft);
        if (index && state_.hooks.fetch_doi) {
            state_.hooks.fetch_doi(state_, *index);
        }
    });
    binders_.push_back([this, fetch] {
        const ResourceDraft* d = state_.selected_draft();
        // With no draft this counts as not busy, so the button is re-enabled rather than skipped.
        const bool busy = d != nullptr && d->doi_fetching;
        fetch->findChild<Spinner*>()->setVisible(busy);
        fetch->setEnabled(!busy);
        fetch->setIcon(
            busy ? QIcon() : assets::icon("icons/search.svg", QColor(theme::chrome_secondary), 16));
    });
    return field_box(label, content);
}

QWidget* FormView::date_field(const ResourceDraft&) {
    TextLine* text = nullptr;
    auto* button = field_button("date-field-pub", "icons/calendar.svg", &text, this);
    date_button_ = button;
    connect(button, &QPushButton::clicked, this, [this] { state_.click_date_button(); });
    binders_.push_back([this, text] {
        const ResourceDraft* d = state_.selected_draft();
        // No draft, or no date, shows the "YYYY-MM-DD" placeholder in the secondary colour.
        const auto value = d == nullptr ? std::nullopt : date_value(*d);
        text->setText(value ? q(*value) : QString("YYYY-MM-DD"));
        text->set_colour(QColor(value ? theme::body_text : theme::chrome_secondary));
    });
    return field_box("Date", button);
}

QWidget* FormView::custom_section(const ResourceDraft& draft) {
    auto* section = new QWidget(this);
    section->setObjectName("custom-fields");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new QWidget(section);
    auto* header_row = row_layout(header, 6);
    header_row->addWidget(field_label("Fields", header));
    auto* plus =
        small_button("icons/plus.svg", "Add field", "custom-plus", theme::chrome_secondary, header);
    header_row->addWidget(plus);
    header_row->addStretch(1);
    column->addWidget(header);
    connect(plus, &QPushButton::clicked, this, [this] { state_.add_custom_row(); });

    // With no rows, only the header and a placeholder line are shown.
    if (draft.custom_rows.empty()) {
        column->addWidget(
            new TextLine("No fields yet", {.px = 12, .colour = theme::chrome_secondary}, section));
        return section;
    }
    for (size_t i = 0; i < draft.custom_rows.size(); ++i) {
        // Row widgets are indexed by `i`; the row count is part of the shape, so indexes stay
        // valid until the next rebuild.
        const CustomRowParts parts = custom_row("custom-", i, section_input_height, section);
        column->addWidget(parts.row);
        binders_.push_back(
            wire_custom_row(this, parts, state_, i, [this]() -> const std::vector<CustomRow>* {
                const ResourceDraft* d = state_.selected_draft();
                return d != nullptr ? &d->custom_rows : nullptr;
            }));
    }
    return section;
}

QWidget* FormView::creators_section(const ResourceDraft& draft) {
    auto* section = new QWidget(this);
    section->setObjectName("creators");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const bool editing = draft.editing_creator.has_value();
    auto* header = new QWidget(section);
    auto* header_row = row_layout(header, 6);
    header_row->addWidget(field_label("Creators", header));
    auto* plus = small_button("icons/plus.svg", "Add creator", "creators-plus",
                              theme::chrome_secondary, header);
    // Only one creator can be edited at a time, so adding is blocked during an edit.
    plus->setEnabled(!editing);
    header_row->addWidget(plus);
    header_row->addStretch(1);
    connect(plus, &QPushButton::clicked, this, [this] { state_.add_creator(); });
    if (editing) {
        auto* cancel =
            small_button({}, "Cancel", "creators-cancel", theme::chrome_secondary, header);
        auto* save = small_button({}, "Save", "creators-save", theme::primary, header);
        header_row->addWidget(cancel);
        header_row->addWidget(save);
        connect(cancel, &QPushButton::clicked, this, [this] { state_.cancel_creator(); });
        connect(save, &QPushButton::clicked, this, [this] { state_.save_creator(); });
        // Save follows typing through a binder, since typing never rebuilds the form.
        binders_.push_back([this, save] {
            const bool can = state_.can_save_creator();
            save->setEnabled(can);
            save->setCursor(can ? Qt::PointingHandCursor : Qt::ArrowCursor);
        });
    }
    column->addWidget(header);

    const size_t saved = draft.saved_creators();
    // Not editing and nothing saved: a placeholder takes the place of cards and editor.
    if (!editing && saved == 0) {
        column->addWidget(new TextLine("No creators yet",
                                       {.px = 12, .colour = theme::chrome_secondary}, section));
        return section;
    }
    if (saved > 0) {
        // The cards slide inside a window three cards wide.
        const int wide = static_cast<int>(std::min<size_t>(
            saved * card_step - ar::card_gap_px, creators_in_view * card_step - ar::card_gap_px));
        auto* viewport = new QWidget(section);
        viewport->setObjectName("creators-viewport");
        // Narrower where the form is: the cards are clipped rather than widening the form.
        viewport->setFixedHeight(ar::card_height_px);
        viewport->setMinimumWidth(0);
        viewport->setMaximumWidth(wide);
        viewport->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* strip = new QWidget(viewport);
        strip->setObjectName("creators-strip");
        auto* cards = row_layout(strip, ar::card_gap_px);
        for (size_t i = 0; i < draft.creators.size(); ++i) {
            const auto& entry = draft.creators[i];
            // Unsaved entries get no card, but `i` stays the index into the full creators list,
            // which edit and remove use.
            if (!entry.saved) {
                continue;
            }
            auto* card = new CreatorCard(i, *entry.saved, strip);
            cards->addWidget(card);
            connect(card, &QAbstractButton::clicked, this, [this, i] { state_.edit_creator(i); });
            connect(card->remove_button(), &QAbstractButton::clicked, this,
                    [this, i] { state_.remove_creator(i); });
        }
        // The strip holds every saved card at full width; the viewport clips it and place_strip
        // moves it.
        strip->setFixedSize(static_cast<int>(saved * card_step - ar::card_gap_px),
                            ar::card_height_px);
        strip_ = strip;
        column->addWidget(viewport);

        // Pager buttons appear only when the cards overflow the window.
        if (saved > creators_in_view) {
            auto* pager = new QWidget(section);
            auto* pager_row = row_layout(pager, 8);
            pager_row->addStretch(1);
            auto* previous =
                icon_button("icons/chevron-left.svg", "creators-pager-prev", ar::pager_button_px,
                            ar::pager_button_px, 14, theme::chrome_hover, pager);
            previous->setToolTip("Previous creators");
            auto* next =
                icon_button("icons/chevron-right.svg", "creators-pager-next", ar::pager_button_px,
                            ar::pager_button_px, 14, theme::chrome_hover, pager);
            next->setToolTip("Next creators");
            pager_row->addWidget(previous);
            pager_row->addWidget(next);
            pager_row->addStretch(1);
            column->addWidget(pager);
            connect(previous, &QPushButton::clicked, this,
                    [this] { state_.pager_previous(clock()); });
            connect(next, &QPushButton::clicked, this, [this] { state_.pager_next(clock()); });
            binders_.push_back([this, previous, next] {
                // Enabled states follow the pager at the time the binder runs, which changes as a
                // slide ends.
                const CreatorPager pager_now = state_.creator_pager(clock());
                previous->setEnabled(pager_now.can_go_back);
                next->setEnabled(pager_now.can_go_on);
            });
        }
    }

    if (editing) {
        const auto input_for = [&](CreatorPart part, QWidget* owner) {
            // Picked by CreatorPart's numeric value, so their order follows that enum's order.
            static constexpr const char* ids[] = {"creator-first", "creator-middle", "creator-last",
                                                  "creator-institute", "creator-email"};
            auto* input = line_input(q(creator_placeholder(part)), section_input_height, owner);
            input->setObjectName(ids[static_cast<size_t>(part)]);
            connect(input, &QLineEdit::textEdited, this,
                    [this, part](const QString& text) { state_.set_creator_text(part, s(text)); });
            binders_.push_back([this, input, part] {
                const ResourceDraft* d = state_.selected_draft();
                // Returns when no edit is open or its index is past the creators list.
                if (d == nullptr || !d->editing_creator ||
                    *d->editing_creator >= d->creators.size()) {
                    return;
                }
                const QString text = q(creator_text(d->creators[*d->editing_creator].inputs, part));
                if (input->text() != text) {
                    input->setText(text);
                }
            });
            return input;
        };
        auto* form = creator_editor("creator-form", input_for, section);
        column->addWidget(form);
    }
    return section;
}

void FormView::place_strip(MonoTime now) {
    // With no strip there is nothing to slide, so the timer stops.
    if (!strip_) {
        slide_.stop();
        return;
    }
    const CreatorPager pager = state_.creator_pager(now);
    // A pager position of 1 moves the strip one card step left, so the second saved card sits at
    // the window's left edge.
    strip_->move(static_cast<int>(std::lround(-pager.position * card_step)), 0);
    // Started only when idle so a running timer is not restarted, and stopped once the slide ends.
    if (pager.sliding && !slide_.isActive()) {
        slide_.start();
    } else if (!pager.sliding) {
        slide_.stop();
    }
}

} // namespace components::add_resource_dialog
