/*
 * Routes every Qt event through a guard so that an exception thrown by a handler stops at the
 * event loop. The nearest GuardedView among the receiver's ancestors contains it; otherwise it is
 * logged under "app.event".
 */
#include "ui/app/application.h"

#include "diagnostics/guards.h"
#include "ui/diagnostics/error_card.h"

namespace app {
namespace {

diagnostics::GuardedView* guard_around(QObject* object) {
    // Walks upward from the receiver through its parents, so the closest guarded view wins.
    for (QObject* o = object; o != nullptr; o = o->parent()) {
        if (auto* guard = qobject_cast<diagnostics::GuardedView*>(o)) {
            return guard;
        }
    }
    return nullptr;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    diagnostics::GuardScope scope;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (auto* guard = guard_around(receiver)) {
            guard->contain(std::current_exception());
        } else {
            diagnostics::contain_panic("app.event", std::current_exception());
        }
        // False reports the event to Qt as unhandled.
        return false;
    }
}

} // namespace app
