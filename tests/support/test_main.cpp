#include "temp_home.h"

#ifdef TAVREL_TEST_MAIN_UI
#include "ui/app/application.h"
#else
#include <QGuiApplication>
#endif

#include <gtest/gtest.h>

#include <cstdlib>

// Every test process starts with a throwaway home, so even a test that forgets the TempHome
// fixture cannot touch the real one, and runs Qt without a display.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    test_support::TempDir process_home;
    test_support::point_home_at(process_home.path());

    ::testing::InitGoogleTest(&argc, argv);
#ifdef TAVREL_TEST_MAIN_UI
    app::Application application(argc, argv);
#else
    QGuiApplication application(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
