#include "diagnostics/panic_hook.h"
#include "telemetry/runtime.h"
#include "ui/app/application.h"
#include "ui/app/startup.h"

int main(int argc, char** argv) {
    diagnostics::install_panic_hook();
    telemetry::init();
    app::Application application(argc, argv);
    auto shell = app::start(application);
    const int status = application.exec();
    shell.reset();
    return status;
}
