/*
 * Resizes a window and, when a primary screen exists, moves it so it is centred in that screen's
 * available area, which leaves out taskbars and docks.
 */
#include "ui/components/windows.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace components {

void place_centred(QWidget* window, int width, int height) {
    window->resize(width, height);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace components
