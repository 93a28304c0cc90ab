/*
 * Gives dialog tests a fixture built on LibraryTest. SetUp applies the component theme to the
 * application, registers the fonts and shows an active 900 by 600 window, and TearDown destroys
 * that window before the style sheet is cleared. settle pumps events so that layouts and deferred
 * deletions finish. top, open_count and part then look up the dialogs the dialog layer has opened
 * over that window.
 */
#pragma once

// A themed window to open the library's dialogs over, in a real library.

#include "library.h"
#include "ui/assets/assets.h"
#include "ui/components/dialog_layer.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace test_support {

class DialogHost : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        theme::apply_component_theme(*qApp);
        ASSERT_TRUE(assets::register_fonts());
        window_ = std::make_unique<QWidget>();
        window_->setObjectName("host-window");
        window_->resize(900, 600);
        window_->show();
        QApplication::setActiveWindow(window_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    void TearDown() override {
        // The window is destroyed first, and settle then runs the deletions this queues, all
        // before the style sheet is cleared and LibraryTest tears down.
        window_.reset();
        settle();
        qApp->setStyleSheet(QString());
        LibraryTest::TearDown();
    }

    // Lets layouts, deferred placements and deletions run.
    static void settle() {
        // Repeats so that events posted while one round is being handled are delivered in the next
        // round.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    components::dialog_layer::Dialog* top() const {
        return components::dialog_layer::top_dialog(window_.get());
    }
    size_t open_count() const {
        return components::dialog_layer::open_dialogs(window_.get()).size();
    }
    // The widget of the top dialog named `name`.
    template <class T>
    T* part(const char* name) const {
        auto* dialog = top();
        // Returns null when no dialog is open, so a missing dialog and a missing child look the
        // same to the caller.
        return dialog == nullptr ? nullptr : dialog->findChild<T*>(name);
    }

    std::unique_ptr<QWidget> window_;
};

} // namespace test_support
