#pragma once

#include "db/connection.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace state::zotero::commands {

// Removes a folder's link to its Zotero collection and the pushes still waiting for it, on the
// caller's connection (inside its transaction). Reports its own failures and never throws, so
// the caller's transaction goes on.
void delete_links_for_folder(db::Connection& conn, std::string_view folder_id);

// The process-wide sync epoch, starting at 0: raised after every finished sync and every
// committed library import; views reload when it differs from the value they last saw.
const std::atomic<uint64_t>& epoch();
// Raises the sync epoch by one and announces it (state::notices, Area::SyncEpoch) on the
// calling thread, so the window reloads without polling for it.
void raise_epoch();

} // namespace state::zotero::commands
