#include "state/user/queries.h"

#include "db/db.h"
#include "diagnostics/log.h"

namespace state::user::queries {

std::optional<domain::UserProfile> current_user() {
    auto conn = db::lock();
    try {
        auto stmt = conn->prepare("SELECT id, name, field, institution, color FROM user LIMIT 1");
        if (!stmt.step()) {
            return std::nullopt;
        }
        return domain::UserProfile{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3),
                                   stmt.text(4)};
    } catch (const db::Error& e) {
        diagnostics::log_error("user.current", e);
        return std::nullopt;
    }
}

} // namespace state::user::queries
