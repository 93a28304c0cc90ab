#include "state/store.h"

#include "citation/citation.h"
#include "state/styles/styles.h"

namespace state::store {

std::optional<std::string> open(db::InitProgress* progress) {
    if (auto error = db::try_init(progress)) {
        return error;
    }
    citation::set_style_resolver(&styles::style_xml);
    return std::nullopt;
}

} // namespace state::store
