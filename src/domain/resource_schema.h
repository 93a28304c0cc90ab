#pragma once

#include <span>
#include <string>
#include <string_view>

namespace domain::resource_schema {

enum class FieldType { Text, TextArea, Date, Choice };

// One metadata field of an item type, keyed by its Zotero-style name.
struct FieldDef {
    FieldType kind = FieldType::Text;
    std::string_view key;
    bool wide = false;    // spans both columns of the form grid
    bool primary = false; // shown in the main list, not only in the advanced section
    bool pinned = false;  // an identifier, placed ahead of every other field
    std::span<const std::string_view> options = {}; // the choices of a Choice field
};

// The ordered fields of an item type; empty for "custom" and for any text that is no id.
std::span<const FieldDef> fields_for(std::string_view item_type_id);

// The label shown beside a field's input ("abstractNote" -> "Abstract Note").
std::string field_label(std::string_view key);

} // namespace domain::resource_schema
