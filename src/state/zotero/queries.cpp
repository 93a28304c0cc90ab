/*
 * Answers with one EXISTS query whether any folder that contains the resource has a linked row in
 * 'sync' mode; finding no such row and a database error both give false.
 */
#include "state/zotero/queries.h"

namespace state::zotero::queries {

bool paper_has_sync_link(db::Connection& conn, std::string_view resource_id) {
    try {
        return conn.query_int64("SELECT EXISTS (SELECT 1 FROM resource_folders rf "
                                "JOIN zotero_links zl ON zl.folder_id = rf.folder_id "
                                "WHERE rf.resource_id = ?1 AND zl.mode = 'sync')",
                                resource_id)
                   .value_or(0) != 0;
    } catch (const db::Error&) {
        return false;
    }
}

} // namespace state::zotero::queries
