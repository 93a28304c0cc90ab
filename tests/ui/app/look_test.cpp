// The main window as the program draws it (theme, style sheet, menu) at the sizes a user gives
// it, down to its minimum: what each size shows, and pictures of each in the screenshot folder.

#include "settle.h"
#include "ui/app/root_view.h"

#include "library.h"
#include "screenshots.h"
#include "state/library/commands.h"
#include "state/user/commands.h"
#include "ui/app/menus.h"
#include "ui/app/screenshot_walk.h"
#include "ui/assets/assets.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/layout/folder_switcher.h"
#include "ui/components/layout/sidebar.h"
#include "ui/components/layout/title_bar.h"
#include "ui/components/layout/top_bar.h"
#include "ui/components/update_dialog.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

using app::RootView;
using navigation::AppScreen;

namespace {

class Look : public test_support::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        theme::apply_component_theme(*qApp);
        ASSERT_TRUE(assets::register_fonts());
        state::user::commands::create_user("Ada", "Physics", "Tavrel Institute", "#2563eb");
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        LibraryTest::TearDown();
    }

    // The window with its application menu, as start-up builds it.
    std::unique_ptr<RootView> open_window() {
        auto root = std::make_unique<RootView>();
        menu_ = app::menus::install({});
        menu_->attach(root.get());
        root->title_bar()->set_app_menu(menu_->app_menu());
        root->show();
        test_support::settle(*root);
        return root;
    }

    // The sizes the window is looked at: the usual three and its minimum.
    static std::vector<QSize> sizes(const RootView& root) {
        return {QSize(900, 600), QSize(1024, 680), QSize(1600, 1000), root.minimumSizeHint()};
    }

    // Nothing of the top bar is cut: each control at its full width inside the bar, and the
    // heading whole or ending in "…".
    static void expect_top_bar_whole(RootView& root) {
        auto* bar = root.top_bar();
        const QRect inside = bar->rect().adjusted(10, 0, -10, 0);
        if (QWidget* controls = bar->header_controls()) {
            for (auto* button : controls->findChildren<QPushButton*>()) {
                // A control the screen hides at this width is not drawn at all.
                if (!button->isVisibleTo(bar)) {
                    continue;
                }
                SCOPED_TRACE(button->objectName().toStdString());
                const QRect at(button->mapTo(bar, QPoint()), button->size());
                EXPECT_TRUE(inside.contains(at));
                EXPECT_GE(button->width(), button->sizeHint().width());
            }
        }
        for (components::TextLine* line : {bar->title(), bar->subtitle()}) {
            const QString shown = line->shown_text();
            EXPECT_TRUE(shown == line->text() || shown.endsWith(QChar(0x2026)))
                << shown.toStdString();
            EXPECT_GE(line->width(), 0);
        }
        EXPECT_GE(bar->title()->width(), components::layout::top_bar::heading_min_width_px);
    }

    std::unique_ptr<app::menus::AppMenu> menu_;
};

} // namespace

TEST_F(Look, TheWindowKeepsItsChromeWholeAtEverySize) {
    const auto folder = state::library::commands::add_folder(
        "A folder name that goes on " + std::string(273, 'x'), "topic", std::nullopt);
    ASSERT_TRUE(folder);
    auto root = open_window();
    root->folder_switcher()->choose(*folder);
    test_support::settle(*root);

    // The window manager draws the frame: no menu-bar strip and no dots of our own.
    EXPECT_EQ(root->findChild<QMenuBar*>(), nullptr);
    EXPECT_EQ(root->title_bar()->findChild<QWidget*>("title-bar-window-buttons"), nullptr);
    EXPECT_EQ(root->title_bar()->mapTo(root.get(), QPoint()), QPoint(0, 0));

    for (const QSize size : sizes(*root)) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        test_support::screenshot(*root, size, "look-library");
        EXPECT_EQ(root->size(), size);
        EXPECT_EQ(root->title_bar()->height(), 28);
        EXPECT_EQ(root->title_bar()->width(), size.width());
        EXPECT_TRUE(root->title_bar()->menu_button()->isVisible());
        EXPECT_EQ(root->sidebar()->width(), 224);
        expect_top_bar_whole(*root);
        // The trigger's label ends in "…" inside the room it has.
        auto* label = root->folder_switcher()->trigger_label();
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
        EXPECT_EQ(label->shown_text(), label->text());
    }

    // On the settings screen and with the sidebar collapsed, too.
    root->resize(1024, 680);
    root->state().select(AppScreen::AppSettings);
    test_support::settle(*root);
    for (const QSize size : sizes(*root)) {
        test_support::screenshot(*root, size, "look-settings");
        expect_top_bar_whole(*root);
    }
    root->state().select(AppScreen::Library);
    root->state().toggle_sidebar();
    test_support::settle(*root);
    for (const QSize size : sizes(*root)) {
        test_support::screenshot(*root, size, "look-collapsed");
        EXPECT_EQ(root->sidebar()->width(), 56);
        expect_top_bar_whole(*root);
    }
}

TEST_F(Look, AtItsMinimumTheWindowStillHasRoomForAScreen) {
    auto root = open_window();
    const QSize least = root->minimumSizeHint();
    // The sidebar, and a column no narrower than the top bar's least width beside it.
    EXPECT_GE(least.width(), 224 + components::layout::top_bar::min_width_px);
    EXPECT_LT(least.width(), 900);
    EXPECT_LT(least.height(), 600);
    root->resize(200, 200);
    test_support::settle(*root);
    EXPECT_GE(root->width(), least.width());
    EXPECT_GE(root->height(), least.height());
}

TEST_F(Look, ADialogDimsTheWholeWindowAndStaysCentredAsItResizes) {
    auto root = open_window();
    components::update_dialog::open_updates_dialog(root.get());
    for (const QSize size : sizes(*root)) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const QImage picture = test_support::screenshot(*root, size, "look-updates-dialog");
        auto* dialog = components::dialog_layer::top_dialog(root.get());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->backdrop()->geometry(), root->rect());
        const QRect card = dialog->backdrop()->card_rect();
        EXPECT_TRUE(root->rect().contains(card));
        EXPECT_NEAR(card.center().x(), root->width() / 2, 1);
        EXPECT_NEAR(card.center().y(), root->height() / 2, 1);
        // The title bar is dimmed with the rest; the card is white.
        const QColor white(theme::background);
        EXPECT_NE(picture.pixelColor(root->width() / 2, 5), white);
        EXPECT_EQ(picture.pixelColor(card.left() + 8, card.center().y()), white);
    }
}

TEST(ScreenshotWalk, ReadsTheSizesItIsGiven) {
    using app::screenshot_walk::parse_sizes;
    using app::screenshot_walk::WalkSize;
    const std::vector<WalkSize> defaults = {QSize(900, 600), QSize(1024, 680), QSize(1600, 1000),
                                            std::nullopt};
    struct Case {
        const char* text;
        std::vector<WalkSize> sizes;
    };
    const Case cases[] = {
        {"", defaults},
        {"800x500", {QSize(800, 500)}},
        {" 640X480 , min,1024x680", {QSize(640, 480), std::nullopt, QSize(1024, 680)}},
        // Nothing readable: the defaults.
        {"big, 0x10, -5x5, 99999x10, 10x", defaults},
        {"min,min", {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_sizes(c.text), c.sizes) << c.text;
    }
}

TEST(ScreenshotWalk, APictureShowsTheMenuOpenOverTheWindow) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    QMenu menu;
    menu.addAction("Quit Tavrel Research");
    menu.popup(window.mapToGlobal(QPoint(20, 20)));
    QCoreApplication::processEvents();
    const QImage with_menu = app::screenshot_walk::picture(&window);
    menu.hide();
    const QImage without = app::screenshot_walk::picture(&window);
    ASSERT_EQ(with_menu.size(), QSize(400, 300));
    EXPECT_NE(with_menu, without);
    EXPECT_NE(with_menu.pixelColor(30, 30), without.pixelColor(30, 30));
}
