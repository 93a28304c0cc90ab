/*
 * Turns schema definitions, stored values and fetched records into the plain values a resource
 * form edits, and runs the creator editor as a small state machine over a list of entries and one
 * optional open index. Field inputs are built once from the schema and a map of known values. A
 * choice input's value is read back through its option list and chosen index. Every creator
 * operation takes the entries and the editing index by reference, rechecks the index against the
 * list, and returns whether it changed anything. Fetched metadata reaches the form as key/value
 * updates and as creator entries that are already confirmed.
 */
#include "ui/components/resource_form.h"

#include "util/text.h"

#include <algorithm>
#include <utility>

namespace components::resource_form {

namespace schema = domain::resource_schema;

namespace {

// Blank means empty after trimming, so a name made only of spaces counts as missing.
bool is_blank(std::string_view text) {
    return util::text::trim(text).empty();
}

// Serves both creator_text overloads: Data deduces with or without const, so one switch covers
// both. Email, and any value outside the enum, falls through to the email field.
template <class Data>
auto& part_of(Data& data, CreatorPart part) {
    switch (part) {
    case CreatorPart::First:
        return data.first;
    case CreatorPart::Middle:
        return data.middle;
    case CreatorPart::Last:
        return data.last;
    case CreatorPart::Institute:
        return data.institute;
    case CreatorPart::Email:
        break;
    }
    return data.email;
}

} // namespace

// Both names are trimmed before they are tested, and the middle name never appears. Example: first
// " Ada ", last "Lovelace" gives "Lovelace, Ada"; first "  ", last "Lovelace" gives "Lovelace".
std::string CreatorData::display_name() const {
    const std::string given = util::text::trim(first);
    const std::string family = util::text::trim(last);
    if (!given.empty() && !family.empty()) {
        return family + ", " + given;
    }
    if (!family.empty()) {
        return family;
    }
    if (!given.empty()) {
        return given;
    }
    return "Unnamed creator";
}

bool CreatorData::is_unnamed() const {
    return is_blank(first) && is_blank(last);
}

ChoiceDelegate ChoiceDelegate::from_options(std::span<const std::string_view> options) {
    ChoiceDelegate delegate;
    delegate.items.reserve(options.size());
    for (const std::string_view option : options) {
        delegate.items.push_back({std::string(option)});
    }
    return delegate;
}

// A linear scan, so with duplicate options the lowest index wins. The empty check keeps an empty
// stored value from selecting an empty option.
std::optional<size_t> ChoiceDelegate::match(std::string_view value) const {
    if (value.empty()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].value == value) {
            return i;
        }
    }
    return std::nullopt;
}

// Schema fields ----------------------------------------------------------------------------------

std::string FieldInput::value() const {
    // Text and Textarea inputs return their text untouched; only a Choice goes through its option
    // list.
    if (kind != FieldKind::Choice) {
        return text;
    }
    // An index at or beyond the item count reads as no choice rather than indexing past the list.
    if (chosen && *chosen < choices.items.size()) {
        return choices.items[*chosen].value;
    }
    return {};
}

// The kind is tested before the key: a TextArea or Choice field gets its generic text whatever its
// key, and only plain fields get the key-specific examples, with the field's label as the
// fallback.
std::string placeholder_for(const schema::FieldDef& field) {
    if (field.kind == schema::FieldType::TextArea) {
        return "Short description of the work";
    }
    if (field.kind == schema::FieldType::Choice) {
        return "Select";
    }
    if (field.key == "DOI") {
        return "10.1000/xyz123";
    }
    if (field.key == "url") {
        return "https://";
    }
    if (field.key == "title") {
        return "The principal title";
    }
    return schema::field_label(field.key);
}

std::vector<FieldInput> build_field_inputs(std::span<const schema::FieldDef> fields,
                                           const std::map<std::string, std::string>& known,
                                           UnknownChoice unknown) {
    std::vector<FieldInput> inputs;
    inputs.reserve(fields.size());
    for (const schema::FieldDef& field : fields) {
        // Because date fields are skipped, an input's position in the result can be lower than its
        // field's position in the schema.
        if (field.kind == schema::FieldType::Date) {
            continue;
        }
        FieldInput input;
        input.key = std::string(field.key);
        const auto found = known.find(input.key);
        // A key absent from `known` starts as empty text, which also leaves a choice unselected.
        const std::string initial = found == known.end() ? std::string() : found->second;
        switch (field.kind) {
        case schema::FieldType::Choice:
            input.kind = FieldKind::Choice;
            input.choices = ChoiceDelegate::from_options(field.options);
            input.chosen = input.choices.match(initial);
            // Example: options {Book, Thesis} and known value "Report". With Keep the items become
            // {Book, Thesis, Report} and chosen is 2; with Drop nothing is chosen and value()
            // returns empty text.
            if (!input.chosen && !initial.empty() && unknown == UnknownChoice::Keep) {
                input.choices.items.push_back({initial});
                input.chosen = input.choices.items.size() - 1;
            }
            break;
        case schema::FieldType::TextArea:
            input.kind = FieldKind::Textarea;
            input.text = initial;
            break;
        case schema::FieldType::Text:
        case schema::FieldType::Date:
            input.kind = FieldKind::Text;
            input.text = initial;
            break;
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// Creators ---------------------------------------------------------------------------------------

std::string_view creator_placeholder(CreatorPart part) {
    switch (part) {
    case CreatorPart::First:
        return "First";
    case CreatorPart::Middle:
        return "Middle";
    case CreatorPart::Last:
        return "Last";
    case CreatorPart::Institute:
        return "Institute";
    case CreatorPart::Email:
        return "Email";
    }
    // Reached only for a value outside the enum.
    return {};
}

std::string& creator_text(CreatorData& data, CreatorPart part) {
    return part_of(data, part);
}

const std::string& creator_text(const CreatorData& data, CreatorPart part) {
    return part_of(data, part);
}

CreatorEntry build_creator_entry() {
    return {};
}

// The confirmed record and the editor start from the same texts, so the entry counts as confirmed
// and a later cancel restores exactly these.
CreatorEntry build_creator_entry_from(const CreatorData& data) {
    return {data.clone(), data.clone()};
}

// Example: "Curie, Marie" gives last "Curie", first "Marie"; "Curie, Marie, Sk" gives last
// "Curie", first "Marie, Sk"; "Plato" gives first "Plato". For two names this reads back what
// display_name writes.
CreatorData creator_data_from_display(std::string_view text) {
    CreatorData data;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        data.first = util::text::trim(text);
        return data;
    }
    data.last = util::text::trim(text.substr(0, comma));
    data.first = util::text::trim(text.substr(comma + 1));
    return data;
}

// The new entry has no saved record, so cancelling its editor erases it again.
bool add_creator(Creators& entries, Editing& editing) {
    if (editing) {
        return false;
    }
    entries.push_back(build_creator_entry());
    // The index of the entry just appended, so the open editor is on it.
    editing = entries.size() - 1;
    return true;
}

bool edit_creator(const Creators& entries, Editing& editing, size_t index) {
    if (editing || index >= entries.size()) {
        return false;
    }
    editing = index;
    return true;
}

bool can_confirm_creator(const Creators& entries, const Editing& editing) {
    // An editing index past the end of the list can never be confirmed.
    if (!editing || *editing >= entries.size()) {
        return false;
    }
    return !entries[*editing].inputs.is_unnamed();
}

bool confirm_creator(Creators& entries, Editing& editing) {
    if (!editing) {
        return false;
    }
    // A creator of nothing but white space is never confirmed: its Save is disabled.
    if (*editing < entries.size() && !can_confirm_creator(entries, editing)) {
        return false;
    }
    // std::exchange reads the index and clears editing in one step. An index that no longer names
    // an entry skips the copy below but still closes the editor and returns true.
    const size_t index = *std::exchange(editing, std::nullopt);
    if (index < entries.size()) {
        entries[index].saved = entries[index].inputs.clone();
    }
    return true;
}

bool cancel_creator(Creators& entries, Editing& editing) {
    // The editor is closed first, whatever happens to the entry below.
    const Editing index = std::exchange(editing, std::nullopt);
    if (!index) {
        return false;
    }
    if (*index < entries.size()) {
        CreatorEntry& entry = entries[*index];
        // A confirmed creator gets both its record and its editor rebuilt from the saved texts, so
        // the edits are dropped; one never confirmed was only a draft and is erased.
        if (entry.saved) {
            entry = build_creator_entry_from(*entry.saved);
        } else {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*index));
        }
    }
    return true;
}

bool remove_creator(Creators& entries, Editing& editing, size_t index) {
    if (index >= entries.size()) {
        return false;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    if (editing) {
        // Keeps the editor on the same creator. Example: editing 3 and removing 1 gives editing 2;
        // removing 3 closes it; removing 5 leaves 3.
        if (*editing == index) {
            editing.reset();
        } else if (*editing > index) {
            --*editing;
        }
    }
    return true;
}

bool set_creator_text(Creators& entries, const Editing& editing, CreatorPart part,
                      std::string text) {
    if (!editing || *editing >= entries.size()) {
        return false;
    }
    std::string& slot = creator_text(entries[*editing].inputs, part);
    // An identical text reports no change, so the caller sees false and need not act.
    if (slot == text) {
        return false;
    }
    slot = std::move(text);
    return true;
}

// Only `saved` is read: drafts are skipped, and unconfirmed edits to a confirmed entry are
// ignored.
std::vector<std::string> creator_names(const Creators& entries) {
    std::vector<std::string> names;
    for (const CreatorEntry& entry : entries) {
        // A creator with neither name would reach the library as the placeholder text.
        if (entry.saved && !entry.saved->is_unnamed()) {
            names.push_back(entry.saved->display_name());
        }
    }
    return names;
}

// Counts every entry with a saved record, without the name test that creator_names applies.
size_t confirmed_creators(const Creators& entries) {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                             [](const CreatorEntry& e) { return e.saved; }));
}

// Fetched records
// ----------------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>>
fetched_updates(const doi_metadata::FetchedMetadata& metadata,
                const std::optional<std::string>& doi) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.emplace_back("title", metadata.title);
    if (!metadata.abstract_text.empty()) {
        pairs.emplace_back("abstractNote", metadata.abstract_text);
    }
    // A present but empty doi is still added; only its absence leaves DOI out.
    if (doi) {
        pairs.emplace_back("DOI", *doi);
    }
    // A table of keys and pointers into `metadata` keeps the order in one place; the pointers are
    // only used within this call.
    const std::pair<const char*, const std::optional<std::string>*> optional_fields[] = {
        {"publicationTitle", &metadata.container},
        {"publisher", &metadata.publisher},
        {"volume", &metadata.volume},
        {"issue", &metadata.issue},
        {"pages", &metadata.pages},
        {"url", &metadata.url},
        {"language", &metadata.language},
        {"ISSN", &metadata.issn},
        {"ISBN", &metadata.isbn},
    };
    for (const auto& [key, value] : optional_fields) {
        // Skips members that are absent as well as those present but empty.
        if (*value && !(*value)->empty()) {
            pairs.emplace_back(key, **value);
        }
    }
    return pairs;
}

std::vector<CreatorEntry> fetched_creators(const doi_metadata::FetchedMetadata& metadata) {
    std::vector<CreatorEntry> creators;
    for (const doi_metadata::FetchedAuthor& author : metadata.authors) {
        // The affiliation fills the institute; the e-mail starts empty.
        CreatorData data{.first = author.first,
                         .middle = author.middle,
                         .last = author.last,
                         .institute = author.affiliation,
                         .email = {}};
        // An author is dropped when both the first and the last name are blank after trimming.
        if (!data.is_unnamed()) {
            creators.push_back(build_creator_entry_from(data));
        }
    }
    return creators;
}

} // namespace components::resource_form
