#pragma once

#include "doi_metadata/mapping.h"
#include "domain/resource_schema.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The records every resource form shares (the add-resource dialog, the metadata sheet): a
// creator with its display rule and its editor, the option list of a choice field, the live
// input of a schema field, and how a fetched record reaches a form. Plain values, no widgets.
namespace components::resource_form {

// One creator (author, editor and so on), five texts exactly as typed. Only the first and last
// names reach the library, through the display name.
struct CreatorData {
    std::string first;
    std::string middle;
    std::string last;
    std::string institute;
    std::string email;

    // "Last, First" of the trimmed names; the one that is set when only one is; "Unnamed
    // creator" when neither is.
    std::string display_name() const;
    // Neither the first nor the last name holds anything but white space.
    bool is_unnamed() const;
    CreatorData clone() const { return *this; }

    bool operator==(const CreatorData&) const = default;
};

// One option of a choice field: its text is both the stored value and what the list shows.
struct ChoiceItem {
    std::string value;

    bool operator==(const ChoiceItem&) const = default;
};

// The option list a select is built over, in the field's order; the select keeps the choice.
struct ChoiceDelegate {
    std::vector<ChoiceItem> items;

    // One item per option, in order; duplicates stay separate items.
    static ChoiceDelegate from_options(std::span<const std::string_view> options);
    // The first item whose text equals `value` byte for byte; none for an empty text or one
    // that matches no item.
    std::optional<size_t> match(std::string_view value) const;
};

// Schema fields ----------------------------------------------------------------------------------

// The live input of one schema field. There is no date input: a form has one date of its own.
enum class FieldKind : uint8_t { Text, Textarea, Choice };

struct FieldInput {
    FieldKind kind = FieldKind::Text;
    std::string key;
    // The text of a Text or Textarea input, as typed.
    std::string text;
    // The options of a Choice input and the chosen one.
    ChoiceDelegate choices;
    std::optional<size_t> chosen;

    // The text as typed, or the chosen option's text (empty when none is chosen).
    std::string value() const;
};

// The placeholder a field's input shows while empty.
std::string placeholder_for(const domain::resource_schema::FieldDef& field);

// What a choice does with a known value that none of its options carries.
enum class UnknownChoice : uint8_t {
    Drop, // the select starts empty
    Keep, // the value joins the options, last, and is chosen: a save does not lose it
};

// One input per schema field that is not a date, in schema order, each starting from the
// known value under its key.
std::vector<FieldInput>
build_field_inputs(std::span<const domain::resource_schema::FieldDef> schema,
                   const std::map<std::string, std::string>& known,
                   UnknownChoice unknown = UnknownChoice::Drop);

// One user-defined field of a custom item, both texts as typed.
struct CustomRow {
    std::string name;
    std::string value;
};

// Creators ---------------------------------------------------------------------------------------

// One creator of a form: what was last confirmed (none until the first confirmation) and the
// five texts of its editor.
struct CreatorEntry {
    std::optional<CreatorData> saved;
    CreatorData inputs;
};

// The five inputs of a creator's editor, in form order.
enum class CreatorPart : uint8_t { First, Middle, Last, Institute, Email };
inline constexpr CreatorPart creator_parts[] = {CreatorPart::First, CreatorPart::Middle,
                                                CreatorPart::Last, CreatorPart::Institute,
                                                CreatorPart::Email};
std::string_view creator_placeholder(CreatorPart part);
std::string& creator_text(CreatorData& data, CreatorPart part);
const std::string& creator_text(const CreatorData& data, CreatorPart part);

CreatorEntry build_creator_entry();
CreatorEntry build_creator_entry_from(const CreatorData& data);

// A stored display text read back as a creator: the text before the first comma is the last
// name, the rest the first name, both trimmed; without a comma the whole text, trimmed, is the
// first name.
CreatorData creator_data_from_display(std::string_view text);

// The creators of a form (`entries`) and the one whose editor is open (`editing`). One editor
// at a time; only confirmed creators count. Each operation answers whether it changed anything.
using Creators = std::vector<CreatorEntry>;
using Editing = std::optional<size_t>;

// A new empty creator at the end, its editor open; nothing while an editor is open.
bool add_creator(Creators& entries, Editing& editing);
// Opens the editor of creator `index`; nothing while one is open.
bool edit_creator(const Creators& entries, Editing& editing, size_t index);
// The open editor's first or last name holds more than white space.
bool can_confirm_creator(const Creators& entries, const Editing& editing);
// The editor's texts become the creator's confirmed record and the editor closes; an editor
// without a name stays open. An editor on no creator just closes.
bool confirm_creator(Creators& entries, Editing& editing);
// The editor closes: a confirmed creator gets its confirmed texts back, a new one goes.
bool cancel_creator(Creators& entries, Editing& editing);
// Creator `index` goes; an editor on it closes, one after it follows it.
bool remove_creator(Creators& entries, Editing& editing, size_t index);
// One text of the open editor.
bool set_creator_text(Creators& entries, const Editing& editing, CreatorPart part,
                      std::string text);
// The confirmed creators' display names, in order, leaving out those without a name.
std::vector<std::string> creator_names(const Creators& entries);
size_t confirmed_creators(const Creators& entries);

// Fetched records
// ----------------------------------------------------------------------------------

// The texts a fetched record gives the form's fields, by field key, in order: the title, the
// abstract, `doi` as "DOI", then the container title, publisher, volume, issue, pages, URL,
// language, ISSN and ISBN. Empty texts are left out except the title's.
std::vector<std::pair<std::string, std::string>>
fetched_updates(const doi_metadata::FetchedMetadata& metadata,
                const std::optional<std::string>& doi);

// The record's authors as confirmed creators, in order, each with an empty e-mail; an author
// without a first or a last name is left out.
std::vector<CreatorEntry> fetched_creators(const doi_metadata::FetchedMetadata& metadata);

} // namespace components::resource_form
