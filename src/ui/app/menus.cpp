/*
 * Builds the nine application actions from one table, gives seven of them keys, wires each to its
 * handler, and adds the application menu to a window on attach. The actions sit in an array
 * indexed by their Action value and are parented to the AppMenu. The four web edit actions are
 * enabled only while an embedded web page holds the focus, and that is checked again on every
 * focus change.
 */
#include "ui/app/menus.h"

#include "ui/components/labels.h"
#include "ui/platform/platform.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace app::menus {
namespace {

// Kept in enum order: the constructor looks rows up as action_list[value], so a reordered row
// would give one action another's key.
constexpr ActionInfo action_list[] = {
    {Action::OpenAppSettings, "tavrel::OpenAppSettings", "", "Settings\u2026"},
    {Action::HideApp, "tavrel::HideApp", "Ctrl+H", "Hide Tavrel Research"},
    {Action::HideOthers, "tavrel::HideOthers", "Ctrl+Alt+H", "Hide Others"},
    {Action::ShowAll, "tavrel::ShowAll", "", "Show All"},
    {Action::QuitApp, "tavrel::QuitApp", "Ctrl+Q", "Quit Tavrel Research"},
    {Action::WebCopy, "tavrel::WebCopy", "Ctrl+C", ""},
    {Action::WebCut, "tavrel::WebCut", "Ctrl+X", ""},
    {Action::WebPaste, "tavrel::WebPaste", "Ctrl+V", ""},
    {Action::WebSelectAll, "tavrel::WebSelectAll", "Ctrl+A", ""},
};

// Holds only the actions that have a key; the others keep their empty key and never get a
// shortcut.
constexpr Action key_order[] = {Action::HideApp,     Action::HideOthers, Action::QuitApp,
                                Action::WebCopy,     Action::WebCut,     Action::WebPaste,
                                Action::WebSelectAll};

constexpr Action web_actions[] = {Action::WebCopy, Action::WebCut, Action::WebPaste,
                                  Action::WebSelectAll};

platform::WebEditCommand edit_command(Action action) {
    switch (action) {
    case Action::WebCut:
        return platform::WebEditCommand::Cut;
    case Action::WebPaste:
        return platform::WebEditCommand::Paste;
    case Action::WebSelectAll:
        return platform::WebEditCommand::SelectAll;
    default:
        // Only the web actions reach this function, so this default is what maps WebCopy.
        return platform::WebEditCommand::Copy;
    }
}

} // namespace

std::span<const ActionInfo> actions() {
    return action_list;
}

std::span<const Action> bound_keys() {
    return key_order;
}

AppMenu::AppMenu(Handlers handlers) : handlers_(std::move(handlers)) {
    for (const ActionInfo& info : action_list) {
        auto* action = new QAction(this);
        action->setObjectName(components::text_of(info.name));
        action->setText(components::text_of(info.label));
        // Application-wide, so the key fires in whichever window is active.
        action->setShortcutContext(Qt::ApplicationShortcut);
        actions_[static_cast<size_t>(info.action)] = action;
    }
    for (const Action which : key_order) {
        const ActionInfo& info = action_list[static_cast<size_t>(which)];
        action(which)->setShortcut(QKeySequence(components::text_of(info.key)));
    }

    connect(action(Action::OpenAppSettings), &QAction::triggered, this, [this] {
        if (handlers_.open_app_settings) {
            handlers_.open_app_settings();
        }
    });
    connect(action(Action::HideApp), &QAction::triggered, this, [] { platform::hide_app(); });
    connect(action(Action::HideOthers), &QAction::triggered, this,
            [] { platform::hide_other_applications(); });
    connect(action(Action::ShowAll), &QAction::triggered, this,
            [] { platform::unhide_all_applications(); });
    connect(action(Action::QuitApp), &QAction::triggered, this, [] { QApplication::quit(); });
    for (const Action which : web_actions) {
        connect(action(which), &QAction::triggered, this,
                [which] { platform::forward_webview_edit(edit_command(which)); });
    }

    // Hide Others and Show All are enabled or disabled together, decided once at construction.
    const bool others = platform::can_hide_other_applications();
    action(Action::HideOthers)->setEnabled(others);
    action(Action::ShowAll)->setEnabled(others);

    // These roles let Qt place Settings and Quit where the platform expects them; NoRole stops Qt
    // from moving the hide items because of their text.
    action(Action::OpenAppSettings)->setMenuRole(QAction::PreferencesRole);
    action(Action::QuitApp)->setMenuRole(QAction::QuitRole);
    for (const Action which : {Action::HideApp, Action::HideOthers, Action::ShowAll}) {
        action(which)->setMenuRole(QAction::NoRole);
    }

    // Set once now so the web actions start in the right state before any focus change arrives.
    update_web_actions();
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(application, &QApplication::focusChanged, this, &AppMenu::update_web_actions);
    }
}

QAction* AppMenu::action(Action which) const {
    return actions_[static_cast<size_t>(which)];
}

void AppMenu::attach(QWidget* window) {
    // Adding the actions to the window is what makes their shortcuts work there.
    for (QAction* each : actions_) {
        window->addAction(each);
    }
    app_menu_ = new QMenu("Tavrel Research", window);
    app_menu_->setObjectName("app-menu");
#ifdef Q_OS_MACOS
    // The screen's own menu bar holds the application menu there.
    menu_bar_ = new QMenuBar(nullptr);
    menu_bar_->addMenu(app_menu_);
#endif
    app_menu_->addAction(action(Action::OpenAppSettings));
    app_menu_->addSeparator();
    app_menu_->addAction(action(Action::HideApp));
    app_menu_->addAction(action(Action::HideOthers));
    app_menu_->addAction(action(Action::ShowAll));
    app_menu_->addSeparator();
    app_menu_->addAction(action(Action::QuitApp));
}

void AppMenu::update_web_actions() {
    // One check serves all four actions, so they are always enabled or disabled together.
    const bool web = platform::webview_owns_first_responder();
    for (const Action which : web_actions) {
        action(which)->setEnabled(web);
    }
}

std::unique_ptr<AppMenu> install(Handlers handlers) {
    return std::make_unique<AppMenu>(std::move(handlers));
}

} // namespace app::menus
