/*
 * Holds two sync helpers: one removes a folder's Zotero link and its pending pushes on the
 * caller's connection, and the other is a process-wide counter that views compare to decide when
 * to reload, raised and announced together.
 */
#include "state/zotero/commands.h"

#include "diagnostics/log.h"
#include "state/notices.h"

namespace state::zotero::commands {

void delete_links_for_folder(db::Connection& conn, std::string_view folder_id) {
    try {
        conn.execute("DELETE FROM zotero_pushes WHERE folder_id = ?1 AND state = 'pending'",
                     folder_id);
    } catch (const db::Error& e) {
        diagnostics::log_error("zotero.push_cancel", e);
    }
    // Runs even when the first delete failed, because each delete is attempted and reported on its
    // own.
    try {
        conn.execute("DELETE FROM zotero_links WHERE folder_id = ?1", folder_id);
    } catch (const db::Error& e) {
        diagnostics::write_failed("zotero.delete_folder_link", "Couldn't remove the folder link.",
                                  e);
    }
}

namespace {

std::atomic<uint64_t>& epoch_counter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

} // namespace

const std::atomic<uint64_t>& epoch() {
    return epoch_counter();
}

void raise_epoch() {
    // The counter is raised before the announcement, so an observer woken by it reads the new
    // value.
    epoch_counter().fetch_add(1);
    notices::announce(notices::Area::SyncEpoch);
}

} // namespace state::zotero::commands
