/*
 * Writes the local profile as a new user row, keyed by a fresh v7 UUID and stamped in seconds; a
 * database error is reported with a user-facing message, not returned.
 */
#include "state/user/commands.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "util/clock.h"
#include "util/uuid.h"

#include <algorithm>

namespace state::user::commands {

void create_user(const std::string& name, const std::string& field, const std::string& institution,
                 const std::string& color) {
    const std::string id = util::uuid::v7();
    // A clock reading below zero is stored as 0, so created_at is never negative.
    const int64_t created_at = std::max<int64_t>(0, util::clock::now_secs());
    auto conn = db::lock();
    try {
        conn->execute("INSERT INTO user (id, name, field, institution, color, created_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      id, name, field, institution, color, created_at);
    } catch (const db::Error& e) {
        diagnostics::write_failed("user.create", "Couldn't save your profile.", e);
    }
}

} // namespace state::user::commands
