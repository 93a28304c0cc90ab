#include "app/application.h"
#include "app/root_view.h"

int main(int argc, char** argv) {
    app::Application application(argc, argv);
    app::RootView root;
    root.show();
    return application.exec();
}
