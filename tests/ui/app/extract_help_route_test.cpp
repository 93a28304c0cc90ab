// The extraction help, opened over the program as start-up builds it, leads to the settings'
// Extensions section.

#include "http_server.h"
#include "navigation/root_state.h"
#include "temp_home.h"
#include "ui/app/root_view.h"
#include "ui/app/startup.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/dialog_layer.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Sets the telemetry and update addresses in this process's environment, because start-up runs
// in-process here. TearDown drops the shell first, then clears the extensions route, then removes
// the variables.
class ExtractHelpRoute : public test_support::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        server.set_default(test_support::HttpResponse::json("{}"));
        ::setenv("TAVREL_TELEMETRY_URL", server.url("/v1/telemetry/desktop").c_str(), 1);
        ::setenv("TAVREL_UPDATE_URL", server.url("/latest.json").c_str(), 1);
    }
    void TearDown() override {
        shell.reset();
        // The route is process-wide, so it is cleared after the shell is gone.
        components::delete_confirm_dialog::set_extensions_route({});
        ::unsetenv("TAVREL_UPDATE_URL");
        ::unsetenv("TAVREL_TELEMETRY_URL");
        TempHome::TearDown();
    }

    test_support::HttpServer server;
    std::unique_ptr<app::Shell> shell;
};

} // namespace

TEST_F(ExtractHelpRoute, OpenExtensionsSettingsShowsTheExtensionsSection) {
    // Builds the program over the running application object, as start-up does.
    shell = app::start(*qApp, {});
    app::RootView* root = shell->main_window();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->state().screen(), navigation::AppScreen::AppSettings);

    components::delete_confirm_dialog::open_extract_help_dialog(root);
    auto* settings = root->findChild<QPushButton*>("extract-help-settings");
    ASSERT_NE(settings, nullptr);
    QTest::mouseClick(settings, Qt::LeftButton);

    // The settings button closes the help dialog and moves to the settings screen, with Extensions
    // as its title override.
    EXPECT_EQ(components::dialog_layer::top_dialog(root), nullptr);
    EXPECT_EQ(root->state().screen(), navigation::AppScreen::AppSettings);
    const auto title = root->state().title_override();
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(title->title, "Extensions");
}
