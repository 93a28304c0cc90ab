#include "ui/components/resource_form.h"

#include "util/text.h"

namespace components::resource_form {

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

ChoiceDelegate ChoiceDelegate::from_options(std::span<const std::string_view> options) {
    ChoiceDelegate delegate;
    delegate.items.reserve(options.size());
    for (const std::string_view option : options) {
        delegate.items.push_back({std::string(option)});
    }
    return delegate;
}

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

} // namespace components::resource_form
