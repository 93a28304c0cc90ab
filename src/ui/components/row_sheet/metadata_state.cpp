/*
 * MetadataSheetState holds an editable copy of one library row's metadata. The constructor splits
 * the stored row into schema field inputs, a date, creator cards and custom rows, and keeps the
 * stored values beside them for comparison. Each edit method changes one piece, and most do so
 * only when the value differs; then notify runs the repaint callback the view installed. snapshot
 * gathers the form back into title, pairs, creator names and date, which has_changes compares with
 * the stored values and edit turns into a ResourceEdit. Lookups run as doi_click, then begin_fetch
 * (sets busy), then finish_lookup or finish_extraction, which clear busy and either set doi_error
 * or merge the result through apply_fetched.
 */
#include "ui/components/row_sheet/metadata_state.h"

#include "state/extensions/extensions.h"
#include "state/extensions/queries.h"
#include "ui/components/date_field/date_field_state.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <set>

namespace components::row_sheet {

namespace schema = domain::resource_schema;
namespace form = resource_form;

namespace {

constexpr std::array<std::string_view, 1> pdf_suffix = {"pdf"};

bool is_blank(std::string_view text) {
    return util::text::trim(text).empty();
}

} // namespace

// Trims each value and drops the ones left blank, so an empty field and an absent key compare
// equal; a repeated key keeps its last value. Example: ("isbn", " 12 "), ("note", "  ") gives
// {"isbn": "12"}.
std::map<std::string, std::string>
meta_pairs_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::map<std::string, std::string> map;
    for (const auto& [key, value] : pairs) {
        std::string trimmed = util::text::trim(value);
        if (!trimmed.empty()) {
            map[key] = std::move(trimmed);
        }
    }
    return map;
}

// The stored_* members stay as read from the row, so has_changes and edit can tell what the user
// altered.
MetadataSheetState::MetadataSheetState(const domain::PaperSummary& row, bool grobid_installed)
    : resource_id(row.id), kind(row.kind), paper(row), schema(schema::fields_for(row.kind)),
      stored_title(row.title), stored_authors(row.authors), stored_date(row.published) {
    for (const auto& entry : row.metadata.read()) {
        stored_metadata.emplace(std::string(entry.first), std::string(entry.second));
    }
    // The title field starts from the stored title, never from a "title" key of the metadata.
    std::map<std::string, std::string> known = stored_metadata;
    known["title"] = stored_title;
    // A stored choice none of the options carries stays chosen: an unrelated save keeps it.
    fields = form::build_field_inputs(schema, known, form::UnknownChoice::Keep);
    date = stored_date;
    for (const std::string& author : stored_authors) {
        form::CreatorData data = form::creator_data_from_display(author);
        // A blank author text would come back as a nameless card that no save keeps.
        if (!data.is_unnamed()) {
            creators.push_back(form::build_creator_entry_from(data));
        }
    }
    std::set<std::string_view> schema_keys;
    for (const schema::FieldDef& def : schema) {
        schema_keys.insert(def.key);
    }
    // std::map is in byte order already.
    for (const auto& [key, value] : stored_metadata) {
        if (!schema_keys.contains(key)) {
            custom_rows.push_back({key, value});
        }
    }
    no_fields = schema.empty();
    // Only a stored file whose path ends in the pdf suffix offers extraction.
    has_pdf = row.file && domain::has_suffix(row.file->path, pdf_suffix);
    pdf_without_grobid = has_pdf && !grobid_installed;
}

// Reads whether GROBID is installed once, when the sheet opens; installing it later does not
// change an open sheet.
MetadataSheetState MetadataSheetState::open_for(const domain::PaperSummary& row) {
    const bool installed =
        state::extensions::queries::record(state::extensions::grobid_id).installed;
    return MetadataSheetState(row, installed);
}

void MetadataSheetState::notify() const {
    if (repaint) {
        repaint();
    }
}

// Reading the form ---------------------------------------------------------------------------

MetaSnapshot MetadataSheetState::snapshot() const {
    MetaSnapshot snap;
    snap.title = stored_title;
    size_t position = 0;
    for (const schema::FieldDef& def : schema) {
        if (def.kind == schema::FieldType::Date) {
            continue;
        }
        if (position >= fields.size()) {
            break;
        }
        const form::FieldInput& input = fields[position++];
        std::string value = input.value();
        if (def.key == "title") {
            snap.title = std::move(value);
        } else {
            snap.pairs.emplace_back(std::string(def.key), std::move(value));
        }
    }
    // Custom rows with a blank name are dropped; their values stay untrimmed here and
    // meta_pairs_map trims them when comparing.
    for (const form::CustomRow& row : custom_rows) {
        std::string name = util::text::trim(row.name);
        if (!name.empty()) {
            snap.pairs.emplace_back(std::move(name), row.value);
        }
    }
    snap.creator_names = form::creator_names(creators);
    snap.publication_date = date;
    return snap;
}

// Example: a field left empty whose key was never stored yields ("key", ""), which meta_pairs_map
// drops, so it counts as no change.
bool MetadataSheetState::has_changes() const {
    const MetaSnapshot snap = snapshot();
    return util::text::trim(snap.title) != stored_title || snap.publication_date != stored_date ||
           meta_pairs_map(snap.pairs) != stored_metadata || snap.creator_names != stored_authors;
}

state::library::commands::ResourceEdit MetadataSheetState::edit() const {
    MetaSnapshot snap = snapshot();
    state::library::commands::ResourceEdit out;
    out.id = resource_id;
    out.title = std::move(snap.title);
    if (snap.publication_date) {
        out.published_at = date_field::format_date(*snap.publication_date);
    }
    // Tells the library to leave the stored date alone when the picker was not touched; a cleared
    // date leaves published_at unset with keep false.
    out.keep_published_at = snap.publication_date == stored_date;
    out.metadata = std::move(snap.pairs);
    out.authors = std::move(snap.creator_names);
    return out;
}

// Order: item type, the extract row for a PDF, pinned fields, then date and primary unpinned
// fields in schema order, custom fields only when the schema is empty, creators, and the advanced
// toggle followed by the non-primary fields while it is open. Example: schema [title pinned, Date,
// journal primary, pages] with three inputs gives paired [0, 2, 3] and items ItemType, title,
// Date, journal, Creators, AdvancedToggle, then pages if open.
std::vector<MetaItem> MetadataSheetState::form_items() const {
    // The non-date schema entries paired with the inputs, position by position.
    std::vector<size_t> paired;
    for (size_t i = 0; i < schema.size() && paired.size() < fields.size(); ++i) {
        if (schema[i].kind != schema::FieldType::Date) {
            paired.push_back(i);
        }
    }
    // Each field item carries both its schema index and its input position, since the date entries
    // make these differ.
    const auto field_item = [&](size_t position) {
        const size_t at = paired[position];
        return MetaItem{MetaItemKind::Field, schema[at].wide, at, position};
    };

    std::vector<MetaItem> items;
    items.push_back({MetaItemKind::ItemType, true});
    if (has_pdf) {
        items.push_back({MetaItemKind::Extract, true});
    }
    for (size_t p = 0; p < paired.size(); ++p) {
        if (schema[paired[p]].pinned) {
            items.push_back(field_item(p));
        }
    }
    size_t next = 0;
    for (const schema::FieldDef& def : schema) {
        if (def.kind == schema::FieldType::Date) {
            items.push_back({MetaItemKind::Date, false});
            continue;
        }
        // Once the inputs run out, later schema entries, date ones included, get no item.
        if (next >= paired.size()) {
            break;
        }
        const size_t position = next++;
        if (def.primary && !def.pinned) {
            items.push_back(field_item(position));
        }
    }
    if (no_fields) {
        items.push_back({MetaItemKind::CustomFields, true});
    }
    items.push_back({MetaItemKind::Creators, true});
    if (advanced_count() > 0) {
        items.push_back({MetaItemKind::AdvancedToggle, true});
        if (advanced_open) {
            for (size_t p = 0; p < paired.size(); ++p) {
                if (!schema[paired[p]].primary) {
                    items.push_back(field_item(p));
                }
            }
        }
    }
    return items;
}

// Counts the non-primary, non-date schema entries that have an input, using the same positional
// pairing as form_items.
size_t MetadataSheetState::advanced_count() const {
    size_t count = 0;
    size_t position = 0;
    for (const schema::FieldDef& def : schema) {
        if (def.kind == schema::FieldType::Date) {
            continue;
        }
        if (position++ >= fields.size()) {
            break;
        }
        count += def.primary ? 0 : 1;
    }
    return count;
}

// The count shows only while closed, e.g. "Advanced (2)".
std::string MetadataSheetState::advanced_label() const {
    if (advanced_open) {
        return "Advanced";
    }
    return "Advanced (" + std::to_string(advanced_count()) + ")";
}

// First input with that key, or null when no input carries it.
const form::FieldInput* MetadataSheetState::input_for(std::string_view key) const {
    for (const form::FieldInput& input : fields) {
        if (input.key == key) {
            return &input;
        }
    }
    return nullptr;
}

// Edits ----------------------------------------------------------------------------------------

void MetadataSheetState::set_text(size_t input, std::string text) {
    if (input >= fields.size() || fields[input].kind == form::FieldKind::Choice ||
        fields[input].text == text) {
        return;
    }
    fields[input].text = std::move(text);
    notify();
}

void MetadataSheetState::choose(size_t input, std::optional<size_t> option) {
    if (input >= fields.size() || fields[input].kind != form::FieldKind::Choice) {
        return;
    }
    form::FieldInput& field = fields[input];
    // An option index past the choices clears the choice instead of storing an invalid index.
    if (option && *option >= field.choices.items.size()) {
        option.reset();
    }
    if (field.chosen != option) {
        field.chosen = option;
        notify();
    }
}

void MetadataSheetState::set_date(const std::optional<domain::Date>& picked) {
    if (date != picked) {
        date = picked;
        notify();
    }
}

void MetadataSheetState::toggle_advanced() {
    advanced_open = !advanced_open;
    notify();
}

void MetadataSheetState::add_custom_row() {
    custom_rows.push_back({});
    notify();
}

void MetadataSheetState::remove_custom_row(size_t index) {
    if (index < custom_rows.size()) {
        custom_rows.erase(custom_rows.begin() + static_cast<std::ptrdiff_t>(index));
        notify();
    }
}

void MetadataSheetState::set_custom_name(size_t index, std::string text) {
    if (index < custom_rows.size() && custom_rows[index].name != text) {
        custom_rows[index].name = std::move(text);
        notify();
    }
}

void MetadataSheetState::set_custom_value(size_t index, std::string text) {
    if (index < custom_rows.size() && custom_rows[index].value != text) {
        custom_rows[index].value = std::move(text);
        notify();
    }
}

// The form:: creator helpers return whether anything changed, and notify runs only then.
void MetadataSheetState::add_creator() {
    if (form::add_creator(creators, editing_creator)) {
        notify();
    }
}

void MetadataSheetState::edit_creator(size_t index) {
    if (form::edit_creator(creators, editing_creator, index)) {
        notify();
    }
}

bool MetadataSheetState::can_confirm_creator() const {
    return form::can_confirm_creator(creators, editing_creator);
}

void MetadataSheetState::confirm_creator() {
    if (form::confirm_creator(creators, editing_creator)) {
        notify();
    }
}

void MetadataSheetState::cancel_creator() {
    if (form::cancel_creator(creators, editing_creator)) {
        notify();
    }
}

void MetadataSheetState::remove_creator(size_t index) {
    if (form::remove_creator(creators, editing_creator, index)) {
        notify();
    }
}

void MetadataSheetState::set_creator_text(form::CreatorPart part, std::string text) {
    if (form::set_creator_text(creators, editing_creator, part, std::move(text))) {
        notify();
    }
}

// Filling from elsewhere ---------------------------------------------------------------------

std::optional<std::string> MetadataSheetState::doi_click(std::string_view typed) {
    if (busy) {
        return std::nullopt;
    }
    std::optional<std::string> doi = doi_metadata::normalize_doi(typed);
    if (!doi) {
        doi_error = std::string(doi_metadata::message(doi_metadata::FetchError::InvalidDoi));
        notify();
    }
    return doi;
}

// Refuses while busy, so at most one lookup or extraction runs at a time.
bool MetadataSheetState::begin_fetch() {
    if (busy) {
        return false;
    }
    busy = true;
    doi_error.reset();
    notify();
    return true;
}

void MetadataSheetState::finish_lookup(
    const util::Result<doi_metadata::FetchedMetadata, doi_metadata::FetchError>& answer,
    const std::string& doi) {
    busy = false;
    // A failed lookup keeps everything the form had and only shows the error.
    if (!answer) {
        doi_error = std::string(doi_metadata::message(answer.error()));
        notify();
        return;
    }
    // The typed DOI, trimmed, goes along so the fetched updates can fill the DOI field too.
    apply_fetched(*answer, util::text::trim(doi));
    notify();
}

void MetadataSheetState::finish_extraction(
    const util::Result<state::extensions::extraction::Extraction>& answer) {
    busy = false;
    if (!answer) {
        // The extraction's error text is shown as given, in the same line the DOI errors use.
        doi_error = answer.error();
        notify();
        return;
    }
    doi_error.reset();
    apply_fetched(answer->metadata, answer->doi);
    notify();
}

// Each fetched key overwrites the text of every non-choice input with that key; choice inputs and
// keys without an input are left as they were.
void MetadataSheetState::apply_fetched(const doi_metadata::FetchedMetadata& record,
                                       const std::optional<std::string>& doi) {
    for (const auto& [key, text] : form::fetched_updates(record, doi)) {
        // A source that read no title must not wipe the one the form has.
        if (key == "title" && is_blank(text)) {
            continue;
        }
        for (form::FieldInput& input : fields) {
            if (input.key == key && input.kind != form::FieldKind::Choice) {
                input.text = text;
            }
        }
    }
    // A record without a date keeps the form's date.
    if (record.date) {
        date = record.date;
    }
    // Nor one that named nobody the creators.
    std::vector<form::CreatorEntry> fetched = form::fetched_creators(record);
    if (!fetched.empty()) {
        // Replacing the cards also ends any creator being edited, since its index may no longer
        // exist.
        creators = std::move(fetched);
        editing_creator.reset();
    }
    notify();
}

} // namespace components::row_sheet
