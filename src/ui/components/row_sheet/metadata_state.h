#pragma once

#include "doi_metadata/doi_metadata.h"
#include "domain/library.h"
#include "domain/resource_schema.h"
#include "state/extensions/extraction.h"
#include "state/library/commands.h"
#include "ui/components/resource_form.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The Metadata sheet's state and rules, without widgets: what the sheet holds for one library
// row from the moment it opens (the schema's inputs, the date, the creators, the custom fields,
// the stored values they started from), the change test behind its Save button, the edit it
// hands the store, the order of its form, and how a DOI lookup or a PDF extraction merges into
// it. The sheet's widgets draw it and hand every user action to one of its operations; each
// operation that changes what is shown ends with `repaint`.
namespace components::row_sheet {

// The form's values at one moment.
struct MetaSnapshot {
    // As typed, untrimmed; the stored title for a kind without a title field.
    std::string title;
    // The schema fields but the title (empty values included), then the named custom rows.
    std::vector<std::pair<std::string, std::string>> pairs;
    // The confirmed creators' display names, in order.
    std::vector<std::string> creator_names;
    std::optional<domain::Date> publication_date;
};

// The pairs whose trimmed value is not empty, trimmed; a later key replaces an earlier one.
std::map<std::string, std::string>
meta_pairs_map(const std::vector<std::pair<std::string, std::string>>& pairs);

// One entry of the form, top to bottom.
enum class MetaItemKind : uint8_t {
    ItemType,       // the read-only item type box
    Extract,        // "Extract from PDF"
    Field,          // one schema field with its input
    Date,           // the date field
    CustomFields,   // "Fields": the name and value rows of a schema-less item
    Creators,       // "Creators"
    AdvancedToggle, // "Advanced (n)" / "Advanced"
};

struct MetaItem {
    MetaItemKind kind = MetaItemKind::Field;
    // Spans both columns.
    bool wide = false;
    // For a Field: its place in the schema and the position of its input in `fields`.
    size_t field = 0;
    size_t input = 0;

    bool operator==(const MetaItem&) const = default;
};

class MetadataSheetState {
public:
    // The state of a sheet opened on `row`; `grobid_installed` is whether the GROBID extension
    // is installed (`open_for` reads it from the library).
    MetadataSheetState(const domain::PaperSummary& row, bool grobid_installed);
    static MetadataSheetState open_for(const domain::PaperSummary& row);

    // Asked for whenever what the sheet shows changed.
    std::function<void()> repaint;

    std::string resource_id;
    std::string kind;
    domain::PaperSummary paper;
    std::span<const domain::resource_schema::FieldDef> schema;
    // One per non-date schema field, in schema order.
    std::vector<resource_form::FieldInput> fields;
    std::optional<domain::Date> date;
    resource_form::Creators creators;
    resource_form::Editing editing_creator;
    std::vector<resource_form::CustomRow> custom_rows;
    bool advanced_open = false;
    // A DOI lookup or a PDF extraction runs.
    bool busy = false;
    // Shown in red under the DOI field.
    std::optional<std::string> doi_error;

    std::string stored_title;
    std::vector<std::string> stored_authors;
    std::map<std::string, std::string> stored_metadata;
    std::optional<domain::Date> stored_date;
    bool no_fields = false;
    bool has_pdf = false;
    bool pdf_without_grobid = false;

    // Reading the form ---------------------------------------------------------------------

    MetaSnapshot snapshot() const;
    // Whether the form differs from what is stored: Save is enabled exactly then.
    bool has_changes() const;
    // What Save hands the store. A date left as it opened keeps the stored publication text.
    state::library::commands::ResourceEdit edit() const;

    // The form's entries in order, and the schema fields behind "Advanced".
    std::vector<MetaItem> form_items() const;
    size_t advanced_count() const;
    // "Advanced (31)" while closed, "Advanced" while open.
    std::string advanced_label() const;
    // The input of the field `key`; none when the kind has no such field.
    const resource_form::FieldInput* input_for(std::string_view key) const;

    // Edits ----------------------------------------------------------------------------------

    void set_text(size_t input, std::string text);
    void choose(size_t input, std::optional<size_t> option);
    void set_date(const std::optional<domain::Date>& picked);
    void toggle_advanced();

    void add_custom_row();
    void remove_custom_row(size_t index);
    void set_custom_name(size_t index, std::string text);
    void set_custom_value(size_t index, std::string text);

    void add_creator();
    void edit_creator(size_t index);
    bool can_confirm_creator() const;
    void confirm_creator();
    void cancel_creator();
    void remove_creator(size_t index);
    void set_creator_text(resource_form::CreatorPart part, std::string text);

    // Filling from elsewhere -------------------------------------------------------------------

    // The fetch button: the DOI to ask about after a confirmation, or none when there is
    // nothing to ask (busy, or the text is no DOI: then the error line says so).
    std::optional<std::string> doi_click(std::string_view typed);
    // A lookup or extraction starts: busy, the error line cleared. False while one runs.
    bool begin_fetch();
    void finish_lookup(
        const util::Result<doi_metadata::FetchedMetadata, doi_metadata::FetchError>& answer,
        const std::string& doi);
    void finish_extraction(const util::Result<state::extensions::extraction::Extraction>& answer);
    // Merges a record into the form: the fields it has values for (a select keeps its choice,
    // a blank title leaves the title), the date when it has one, the creators when it names
    // any (the editor closes then). `doi` goes into the DOI field.
    void apply_fetched(const doi_metadata::FetchedMetadata& record,
                       const std::optional<std::string>& doi);

private:
    void notify() const;
};

} // namespace components::row_sheet
