/*
 * Turns a draft into the ordered list of records its form shows, using the schema fields of the
 * draft's kind. Fields are matched to the draft's inputs by counting only non-date fields, and a
 * field with no matching input is left out. Pinned fields come first. Dates and the other primary
 * fields follow in schema order, then the fixed sections. Advanced fields (neither primary nor
 * date) appear only while the toggle is open. The remaining helpers produce the toggle's count and
 * label and the type button's text from the same draft.
 */
#include "ui/components/add_resource_dialog/form.h"

#include "domain/item_types.h"
#include "domain/resource_schema.h"

namespace components::add_resource_dialog {

namespace schema = domain::resource_schema;

namespace {

bool is_date(const schema::FieldDef& field) {
    return field.kind == schema::FieldType::Date;
}

bool is_advanced(const schema::FieldDef& field) {
    return !field.primary && !is_date(field);
}

} // namespace

std::vector<FormItem> form_items(const ResourceDraft& draft) {
    std::vector<FormItem> items;
    items.push_back({FormItemKind::ItemType, true});
    if (draft.extract_error) {
        items.push_back({FormItemKind::ExtractError, true});
    }
    const auto fields = schema::fields_for(draft.kind.value_or(std::string()));
    // Each field but the date has the input at the same place among the non-date fields.
    std::vector<std::optional<size_t>> input_of(fields.size());
    // Counts non-date fields seen so far. For fields [Title, Date, DOI] with two inputs, Title
    // gets input 0 and DOI gets input 1; with one input, DOI gets none and is never pushed.
    size_t position = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!is_date(fields[i])) {
            if (position < draft.inputs.size()) {
                input_of[i] = position;
            }
            // Advances even when the input is missing, so a short inputs list drops trailing
            // fields without shifting the earlier ones.
            ++position;
        }
    }
    const auto push_field = [&](size_t i) {
        if (input_of[i]) {
            items.push_back({FormItemKind::Field, fields[i].wide, i, *input_of[i]});
        }
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        // Pinned fields lead the form; the second pass skips them so a pinned primary field
        // appears once.
        if (fields[i].pinned) {
            push_field(i);
        }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (is_date(fields[i])) {
            // A date has no input slot, so its input index is a placeholder 0.
            items.push_back({FormItemKind::Date, false, i, 0});
        } else if (fields[i].primary && !fields[i].pinned) {
            push_field(i);
        }
    }
    // An unset kind never equals "custom".
    if (draft.kind == "custom") {
        items.push_back({FormItemKind::CustomFields, true});
    }
    items.push_back({FormItemKind::Creators, true});
    // The count comes from the schema, not the inputs, so the toggle shows even when some counted
    // fields have no input.
    if (advanced_count(draft.kind.value_or(std::string())) > 0) {
        items.push_back({FormItemKind::AdvancedToggle, true});
        if (draft.advanced_open) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (is_advanced(fields[i])) {
                    push_field(i);
                }
            }
        }
    }
    return items;
}

size_t advanced_count(std::string_view kind) {
    size_t count = 0;
    for (const schema::FieldDef& field : schema::fields_for(kind)) {
        count += is_advanced(field) ? 1U : 0U;
    }
    return count;
}

std::string advanced_label(const ResourceDraft& draft) {
    if (draft.advanced_open) {
        return "Advanced";
    }
    return "Advanced (" + std::to_string(advanced_count(draft.kind.value_or(std::string()))) + ")";
}

std::optional<std::string> type_label(const ResourceDraft& draft) {
    if (!draft.kind) {
        return std::nullopt;
    }
    const auto* type = domain::item_types::item_type_by_id(*draft.kind);
    return type == nullptr ? std::nullopt : std::optional<std::string>(type->label);
}

std::string type_description(const ResourceDraft& draft) {
    // A missing or unknown kind falls back to the generic prompt.
    const auto* type = draft.kind ? domain::item_types::item_type_by_id(*draft.kind) : nullptr;
    return type == nullptr ? std::string("Choose the type that best describes this resource.")
                           : std::string(type->description);
}

} // namespace components::add_resource_dialog
