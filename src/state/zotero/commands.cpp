#include "state/zotero/commands.h"

#include "diagnostics/log.h"

namespace state::zotero::commands {

void delete_links_for_folder(db::Connection& conn, std::string_view folder_id) {
    try {
        conn.execute("DELETE FROM zotero_pushes WHERE folder_id = ?1 AND state = 'pending'",
                     folder_id);
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_cancel", e);
    }
    try {
        conn.execute("DELETE FROM zotero_links WHERE folder_id = ?1", folder_id);
    } catch (const db::Error& e) {
        diagnostics::write_failed("zotero.delete_folder_link", "Couldn't remove the folder link.",
                                  e);
    }
}

std::atomic<uint64_t>& epoch() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

} // namespace state::zotero::commands
