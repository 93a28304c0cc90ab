#include "state/store.h"

#include "citation/citation.h"
#include "diagnostics/log.h"
#include "state/notices.h"
#include "state/styles/styles.h"

namespace state::store {

util::Result<void> open(db::InitProgress* progress) {
    if (auto error = db::try_init(progress)) {
        return util::fail(std::move(*error));
    }
    // Only now: the migrations have finished, so the reader never sees a schema half-way.
    // Without it the queries read through the writer, as slow as that is behind an import.
    if (auto error = db::open_read_connection()) {
        diagnostics::log_error("db.read", *error);
    }
    notices::announce_writes();
    citation::set_style_resolver(&styles::style_xml);
    return {};
}

} // namespace state::store
