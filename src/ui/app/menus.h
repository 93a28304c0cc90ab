#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The application's own actions, their keys and the application menu.
namespace app::menus {

enum class Action : uint8_t {
    OpenAppSettings,
    HideApp,
    HideOthers,
    ShowAll,
    QuitApp,
    WebCopy,
    WebCut,
    WebPaste,
    WebSelectAll,
};

struct ActionInfo {
    Action action;
    // The action's registered name ("tavrel::QuitApp").
    std::string_view name;
    // Its key in portable form ("Ctrl+Q" is Cmd+Q on macOS); empty for none.
    std::string_view key;
    // Its text in the application menu; empty for an action the menu does not show.
    std::string_view label;
};

// The nine actions, in the order their handlers are registered.
std::span<const ActionInfo> actions();

// The seven key bindings in the order they are bound.
std::span<const Action> bound_keys();

struct Handlers {
    // "Settings…": shows the App Settings screen.
    std::function<void()> open_app_settings;
};

// The actions with their keys and handlers, live from start-up to the end of the run. Hide,
// Quit and the menu items act through the platform module; the four web edit actions take
// their keys only while an embedded web page holds the keyboard focus, so text inputs, tables
// and every other widget keep their own copy, cut, paste and select all.
class AppMenu : public QObject {
    Q_OBJECT
public:
    explicit AppMenu(Handlers handlers);

    QAction* action(Action which) const;

    // Makes the keys live in `window` and builds the application menu, "Tavrel Research", for
    // the button at the leading edge of the window's title bar. There is no menu-bar strip
    // (on macOS the menu goes to the screen's menu bar).
    void attach(QWidget* window);
    // The menu once attached, else none.
    QMenu* app_menu() const { return app_menu_; }
    // The screen's menu bar on macOS; none elsewhere.
    QMenuBar* menu_bar() const { return menu_bar_; }

private:
    void update_web_actions();

    Handlers handlers_;
    QAction* actions_[9] = {};
    QMenu* app_menu_ = nullptr;
    QMenuBar* menu_bar_ = nullptr;
};

// Binds the keys and registers the handlers; the caller attaches the result to the main window
// once it exists.
std::unique_ptr<AppMenu> install(Handlers handlers);

} // namespace app::menus
