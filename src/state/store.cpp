#include "state/store.h"

#include "citation/citation.h"
#include "state/styles/styles.h"

namespace state::store {

util::Result<void> open(db::InitProgress* progress) {
    if (auto error = db::try_init(progress)) {
        return util::fail(std::move(*error));
    }
    citation::set_style_resolver(&styles::style_xml);
    return {};
}

} // namespace state::store
