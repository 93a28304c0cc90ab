/*
 * The platform functions for a desktop with no dock and no way to hide other programs. Hiding this
 * program minimises each visible top-level window, and hiding other programs reports itself as
 * unsupported and does nothing. stamp_window records the main window in a QPointer. The web edit
 * bridge starts from that window's focus widget and walks its ancestors to the first
 * WebEditTarget. g_lights_visible remembers the button visibility last applied and is shared by
 * every window.
 */
#include "ui/platform/platform.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace platform {
namespace {

// A QPointer becomes null when the window is destroyed, which makes focused_web_view return null.
QPointer<QWidget> g_main_window;
// Starts true, so a first request to show the buttons does nothing.
bool g_lights_visible = true;

WebEditTarget* focused_web_view() {
    if (!g_main_window) {
        return nullptr;
    }
    // dynamic_cast is needed here because WebEditTarget is a plain interface, not a QObject.
    for (QWidget* w = g_main_window->focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* target = dynamic_cast<WebEditTarget*>(w)) {
            return target;
        }
    }
    return nullptr;
}

} // namespace

void set_app_icon(QByteArrayView bytes) {
    QImage image;
    // The image format is detected from the bytes; data that does not load leaves the icon
    // unchanged.
    if (!image.loadFromData(bytes)) {
        return;
    }
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

void hide_app() {
    // Without a dock to bring a hidden program back from, minimising is what hiding can be.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isWindow()) {
            window->showMinimized();
        }
    }
}

bool can_hide_other_applications() {
    // Other programs' windows belong to the window manager here, not to the programs.
    return false;
}

void hide_other_applications() {}

void unhide_all_applications() {}

Qt::CursorShape cursor_shape(NativeCursor kind) {
    // Switches on the underlying byte so that a value outside the enumeration reaches default; for
    // example, 7 gives the I-beam.
    switch (static_cast<uint8_t>(kind)) {
    case static_cast<uint8_t>(NativeCursor::Arrow):
        return Qt::ArrowCursor;
    case static_cast<uint8_t>(NativeCursor::PointingHand):
        return Qt::PointingHandCursor;
    default:
        return Qt::IBeamCursor;
    }
}

void set_native_cursor(QWidget* widget, NativeCursor kind) {
    if (widget != nullptr) {
        widget->setCursor(cursor_shape(kind));
    }
}

void set_traffic_lights_visible(QWidget* window, bool visible) {
    if (window == nullptr || visible == g_lights_visible) {
        return;
    }
    constexpr Qt::WindowFlags buttons =
        Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    Qt::WindowFlags flags = window->windowFlags();
    // Hints only count once the window asks for its own set.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // Adds the three button hints or clears them, and keeps the customise and title hints in both
    // cases.
    flags = visible ? flags | buttons : flags & ~buttons;
    const bool shown = window->isVisible();
    window->setWindowFlags(flags);
    if (shown) {
        // Changing the flags hides the window.
        window->show();
    }
    g_lights_visible = visible;
}

void zoom_window(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    // Acts on the top-level window even when a child widget is passed in.
    QWidget* top = window->window();
    if (top->isMaximized()) {
        top->showNormal();
    } else {
        top->showMaximized();
    }
}

void stamp_window(QWidget* window) {
    if (window != nullptr) {
        g_main_window = window->window();
    }
}

bool webview_owns_first_responder() {
    return focused_web_view() != nullptr;
}

bool forward_webview_edit(WebEditCommand command) {
    WebEditTarget* target = focused_web_view();
    return target != nullptr && target->perform_web_edit(command);
}

} // namespace platform
