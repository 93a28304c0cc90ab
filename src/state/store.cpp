#include "state/store.h"

#include "citation/citation.h"
#include "diagnostics/log.h"
#include "state/notices.h"
#include "state/styles/styles.h"

namespace state::store {

util::Result<void> open(db::InitProgress* progress) {
    if (auto opened = db::try_init(progress); !opened) {
        return util::fail(opened.error());
    }
    // Only now: the migrations have finished, so the reader never sees a schema half-way.
    // Without it the queries read through the writer, as slow as that is behind an import.
    if (const auto reader = db::open_read_connection(); !reader) {
        diagnostics::log_error("db.read", reader.error());
    }
    notices::announce_writes();
    citation::set_style_resolver(&styles::style_xml);
    return {};
}

} // namespace state::store
