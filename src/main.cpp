#include "app/application.h"
#include "app/root_view.h"
#include "diagnostics/panic_hook.h"
#include "telemetry/runtime.h"
#include "telemetry/sender.h"

int main(int argc, char** argv) {
    diagnostics::install_panic_hook();
    telemetry::init();
    app::Application application(argc, argv);
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [] { telemetry::sender::flush(); });
    app::RootView root;
    root.show();
    return application.exec();
}
