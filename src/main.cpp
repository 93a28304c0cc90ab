#include "diagnostics/panic_hook.h"
#include "telemetry/runtime.h"
#include "ui/app/application.h"
#include "ui/app/startup.h"
#include "util/http.h"

int main(int argc, char** argv) {
    app::hold_termination_signals();
    util::http::init();
    diagnostics::install_panic_hook();
    telemetry::init();
    app::Application application(argc, argv);
    auto shell = app::start(application);
    const int status = application.exec();
    shell.reset();
    // The telemetry thread ends here and the background tasks with the application object (Qt
    // waits for its pool; the quit handler cancelled the update check): what the process takes
    // down as it ends (the HTTP and TLS libraries, the error log, the library database) is
    // then used by no thread of ours.
    telemetry::shut_down();
    return status;
}
