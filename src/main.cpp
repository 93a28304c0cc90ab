#include "app/application.h"
#include "app/root_view.h"
#include "db/db.h"
#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "diagnostics/panic_hook.h"
#include "state/library/commands.h"
#include "state/styles/styles.h"
#include "state/user/queries.h"
#include "telemetry/runtime.h"
#include "telemetry/sender.h"

#include <cstdio>

int main(int argc, char** argv) {
    diagnostics::install_panic_hook();
    telemetry::init();
    app::Application application(argc, argv);
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [] { telemetry::sender::flush(); });
    if (auto error = db::try_init()) {
        diagnostics::log_error("startup.db", *error);
        std::fprintf(stderr, "Tavrel Research could not start: %s\n", error->c_str());
        return 1;
    }
    telemetry::sender::set_profile_lookup([]() -> std::optional<domain::UserProfile> {
        return db::DB.is_set() ? state::user::queries::current_user() : std::nullopt;
    });
    diagnostics::catch_("startup.reconcile_sync_links",
                        [] { state::library::commands::reconcile_folder_sync_links(); });
    diagnostics::catch_("startup.bundled_styles", state::styles::ensure_bundled_styles);
    app::RootView root;
    root.show();
    return application.exec();
}
