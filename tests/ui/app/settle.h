#pragma once

#include "ui/app/root_view.h"

#include <QCoreApplication>
#include <QEvent>

namespace test_support {

// Lets deferred renders and deletions run, then renders the window once more.
inline void settle(app::RootView& root) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    root.refresh();
}

} // namespace test_support
