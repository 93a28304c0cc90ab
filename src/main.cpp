#include "app/application.h"
#include "app/root_view.h"
#include "db/db.h"
#include "diagnostics/guards.h"
#include "diagnostics/log.h"
#include "state/styles/styles.h"

#include <cstdio>

int main(int argc, char** argv) {
    app::Application application(argc, argv);
    if (auto error = db::try_init()) {
        diagnostics::log_error("startup.db", *error);
        std::fprintf(stderr, "Tavrel Research could not start: %s\n", error->c_str());
        return 1;
    }
    diagnostics::catch_("startup.bundled_styles", state::styles::ensure_bundled_styles);
    app::RootView root;
    root.show();
    return application.exec();
}
