#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The records every resource form shares (the add-resource dialog, the metadata sheet): a
// creator with its display rule, and the option list of a choice field.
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

} // namespace components::resource_form
