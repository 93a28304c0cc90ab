/*
 * Exercises the application menu that app::menus::install builds. The fixture attaches the menu to
 * a window holding a line edit and a widget that implements platform::WebEditTarget. It then shows
 * the window, waits for it to become active and stamps it with platform::stamp_window, so every
 * test starts from a live, focused window. The tests check the menu's rows, texts, shortcuts and
 * enabled flags, and the names and bound keys of the actions. They check that edit keys stay with
 * a focused text input but are forwarded as WebEditCommand values when the web widget holds focus.
 * Hide and Quit are driven by real key clicks, and Quit runs the event loop under a fallback
 * timer.
 */
#include "ui/app/menus.h"
#include "ui/platform/platform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

using app::menus::Action;
using platform::WebEditCommand;

namespace {

// Stands in for an embedded web view: records the edit commands that reach it.
class FakeWebView : public QWidget, public platform::WebEditTarget {
public:
    // Strong focus lets setFocus and key clicks make this widget the focus owner, which the web
    // edit test needs before platform::webview_owns_first_responder can report true.
    FakeWebView() { setFocusPolicy(Qt::StrongFocus); }
    // Reports every command as handled. The vector keeps arrival order, so the tests compare whole
    // sequences, not just counts.
    bool perform_web_edit(WebEditCommand command) override {
        received.push_back(command);
        return true;
    }
    std::vector<WebEditCommand> received;
};

class Menus : public ::testing::Test {
protected:
    // The window is shown and made active before it is stamped. If activation times out, the fatal
    // ASSERT ends SetUp and gtest skips the test body.
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        input = new QLineEdit(&window);
        // Created without a parent; adding it to the layout reparents it to the window, which then
        // owns and deletes it along with the line edit.
        web = new FakeWebView;
        web->setMinimumSize(100, 60);
        layout->addWidget(input);
        layout->addWidget(web);
        // The one handler given only counts Settings triggers. Its lambda captures the fixture,
        // which outlives the menu held in the member below.
        menu = app::menus::install({.open_app_settings = [this] { ++settings_opened; }});
        menu->attach(&window);
        window.resize(400, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        platform::stamp_window(&window);
    }

    // Members are destroyed in reverse order, so the menu goes before the window it is attached
    // to.
    QWidget window;
    QLineEdit* input = nullptr;
    FakeWebView* web = nullptr;
    std::unique_ptr<app::menus::AppMenu> menu;
    int settings_opened = 0;
};

} // namespace

TEST_F(Menus, TheApplicationMenuListsItsItemsWithTheirKeys) {
    // No menu-bar strip in the window: the menu waits for the title bar's button.
    EXPECT_EQ(window.findChild<QMenuBar*>(), nullptr);
    ASSERT_NE(menu->app_menu(), nullptr);
    EXPECT_EQ(menu->app_menu()->title(), "Tavrel Research");

    struct Item {
        const char* text;
        const char* key;
        bool enabled;
    };
    // An empty text marks a separator. Only Hide Others and Show All are expected disabled, and
    // Settings and Show All carry no key.
    const Item expected[] = {
        {"Settings\u2026", "", true},
        {"", "", true},
        {"Hide Tavrel Research", "Ctrl+H", true},
        {"Hide Others", "Ctrl+Alt+H", false},
        {"Show All", "", false},
        {"", "", true},
        {"Quit Tavrel Research", "Ctrl+Q", true},
    };
    const auto items = menu->app_menu()->actions();
    ASSERT_EQ(items.size(), 7);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // A separator is expected exactly where the text is empty, so rows 1 and 5 are checked
        // both ways and no other row may be a separator.
        EXPECT_EQ(items[i]->isSeparator(), expected[i].text[0] == '\0');
        EXPECT_EQ(items[i]->text(), QString::fromUtf8(expected[i].text));
        // QKeySequence::toString defaults to portable text, which is why the keys read as Ctrl+H
        // and not as platform symbols.
        EXPECT_EQ(items[i]->shortcut().toString(), expected[i].key);
        EXPECT_EQ(items[i]->isEnabled(), expected[i].enabled);
    }
    EXPECT_EQ(menu->action(Action::QuitApp)->objectName(), "tavrel::QuitApp");
}

TEST_F(Menus, ActionsAreNamedAndSevenKeysAreBound) {
    const auto actions = app::menus::actions();
    // Nine actions in all; bound_keys below yields the seven that carry shortcuts, in the order
    // the expected list gives.
    ASSERT_EQ(actions.size(), 9u);
    QStringList keys;
    for (const Action which : app::menus::bound_keys()) {
        keys << menu->action(which)->shortcut().toString();
    }
    EXPECT_EQ(keys, (QStringList{"Ctrl+H", "Ctrl+Alt+H", "Ctrl+Q", "Ctrl+C", "Ctrl+X", "Ctrl+V",
                                 "Ctrl+A"}));
    for (const auto& info : actions) {
        EXPECT_EQ(menu->action(info.action)->objectName().toStdString(), info.name);
        // The first eight characters of every action name must be the shared prefix, matching the
        // objectName the action carries.
        EXPECT_EQ(info.name.substr(0, 8), "tavrel::");
    }
}

TEST_F(Menus, SettingsCallsItsHandler) {
    menu->action(Action::OpenAppSettings)->trigger();
    EXPECT_EQ(settings_opened, 1);
}

TEST_F(Menus, TextInputsKeepTheirOwnEditKeys) {
    input->setText("alpha beta");
    input->setFocus();
    // With the line edit focused, the web copy action is disabled, so Ctrl+A and Ctrl+C below are
    // handled by the line edit itself.
    EXPECT_FALSE(menu->action(Action::WebCopy)->isEnabled());

    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(input->selectedText(), "alpha beta");
    QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "alpha beta");
    // Nothing was forwarded: the clipboard text came from the line edit's own copy.
    EXPECT_TRUE(web->received.empty());
}

TEST_F(Menus, EditKeysReachAFocusedWebView) {
    web->setFocus();
    ASSERT_TRUE(platform::webview_owns_first_responder());
    EXPECT_TRUE(menu->action(Action::WebPaste)->isEnabled());

    // Each key becomes one command in press order: V, C, X, A give Paste, Copy, Cut, SelectAll.
    QTest::keyClick(web, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(web, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(web, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(web, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(web->received,
              (std::vector<WebEditCommand>{WebEditCommand::Paste, WebEditCommand::Copy,
                                           WebEditCommand::Cut, WebEditCommand::SelectAll}));

    input->setFocus();
    EXPECT_FALSE(menu->action(Action::WebPaste)->isEnabled());
    // Once focus leaves the web widget, forwarding refuses and reaches nothing, so the count stays
    // at the four commands above.
    EXPECT_FALSE(platform::forward_webview_edit(WebEditCommand::Paste));
    EXPECT_EQ(web->received.size(), 4u);
}

TEST_F(Menus, HideMinimisesTheWindow) {
    // The click goes to the focused line edit, yet Ctrl+H still reaches Hide and minimises the
    // window.
    QTest::keyClick(input, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
}

TEST_F(Menus, QuitKeyQuitsTheApplication) {
    bool about_to_quit = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { about_to_quit = true; });
    // Queued with a zero delay so the key click runs inside the event loop that exec starts below.
    QTimer::singleShot(0, [this] { QTest::keyClick(input, Qt::Key_Q, Qt::ControlModifier); });
    // Ends the loop anyway should the key be lost.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    // quit makes exec return 0, while the fallback timer would make it return 2, so the exit code
    // shows which path ended the loop.
    EXPECT_EQ(qApp->exec(), 0);
    EXPECT_TRUE(about_to_quit);
}
