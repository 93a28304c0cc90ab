/*
 * Reads the local profile from whichever row the user table yields first; db::read_or handles read
 * failures and returns none in their place.
 */
#include "state/user/queries.h"

#include "db/db.h"
#include "db/read.h"

namespace state::user::queries {

std::optional<domain::UserProfile> current_user() {
    auto conn = db::read();
    return db::read_or("user.current", std::nullopt, [&]() -> std::optional<domain::UserProfile> {
        auto stmt = conn->prepare("SELECT id, name, field, institution, color FROM user LIMIT 1");
        // An empty table yields none.
        if (!stmt.step()) {
            return std::nullopt;
        }
        return domain::UserProfile{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3),
                                   stmt.text(4)};
    });
}

} // namespace state::user::queries
