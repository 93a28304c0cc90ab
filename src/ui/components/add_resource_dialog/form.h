#pragma once

#include "ui/components/add_resource_dialog/state.h"

#include <cstdint>
#include <string>
#include <vector>

// What the selected draft's form shows, in order, as plain records: the view lays these out in
// its two-column grid and nothing else decides what the form holds.
namespace components::add_resource_dialog {

enum class FormItemKind : uint8_t {
    ItemType,       // the item-type button and the extract button beside it
    ExtractError,   // the last extraction's failure, under the item type
    Field,          // one schema field with its input
    Date,           // the date button and its calendar
    CustomFields,   // "Fields": the name and value rows of a custom item
    Creators,       // "Creators": the cards and the edit form
    AdvancedToggle, // "Advanced (n)" / "Advanced"
};

struct FormItem {
    FormItemKind kind = FormItemKind::Field;
    // Spans both columns of the grid.
    bool wide = false;
    // For a Field: its place in the kind's schema and the position of its input.
    size_t field = 0;
    size_t input = 0;

    bool operator==(const FormItem&) const = default;
};

// The form of `draft`, top to bottom: item type, extraction error, identifiers, the date and
// the other core fields in schema order, custom fields, creators, then the advanced toggle
// with the advanced fields while it is open.
std::vector<FormItem> form_items(const ResourceDraft& draft);

// The schema fields of `kind` kept behind the advanced toggle.
size_t advanced_count(std::string_view kind);
// "Advanced (31)" while closed, "Advanced" while open.
std::string advanced_label(const ResourceDraft& draft);
// The item type's label on the type button; none without a known type ("Select type").
std::optional<std::string> type_label(const ResourceDraft& draft);
// What the Item type field says under its button.
std::string type_description(const ResourceDraft& draft);

} // namespace components::add_resource_dialog
