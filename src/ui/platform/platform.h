#pragma once

#include <QByteArrayView>
#include <Qt>

#include <cstdint>

class QWidget;

// What the program asks of the desktop it runs on, outside what a view does for itself: the
// application icon, hiding, the mouse cursor, the window buttons, and the bridge that lets the
// standard edit commands reach an embedded web page. Every function is called on the UI
// thread and does nothing when something it needs is missing.
namespace platform {

enum class WebEditCommand : uint8_t { Copy = 0, Cut = 1, Paste = 2, SelectAll = 3 };

enum class NativeCursor : uint8_t { Arrow = 0, PointingHand = 1, IBeam = 2 };

// Implemented by the embedded web views: carries out an edit command on the page. True when
// the page took it.
class WebEditTarget {
public:
    virtual ~WebEditTarget() = default;
    virtual bool perform_web_edit(WebEditCommand command) = 0;
};

// Sets the application icon from the bytes of an image file; bytes that are no image leave
// the icon as it was.
void set_app_icon(QByteArrayView bytes);

// Hides the program: every window of it is minimised.
void hide_app();

// Whether the desktop lets a program hide the other programs and show them again; the two
// functions below do nothing where it does not.
bool can_hide_other_applications();
void hide_other_applications();
void unhide_all_applications();

// The cursor shape of a kind; a value outside the enumeration counts as the I-beam.
Qt::CursorShape cursor_shape(NativeCursor kind);
// Shows that cursor over `widget` (the web view whose page asked for it).
void set_native_cursor(QWidget* widget, NativeCursor kind);

// Shows or hides the close, minimise and maximise buttons of `window`; a repeated request
// for the visibility last applied does nothing.
void set_traffic_lights_visible(QWidget* window, bool visible);

// The window's zoom: maximises it, or brings a maximised window back to its normal size.
void zoom_window(QWidget* window);

// Records the main window, whose keyboard focus the two functions below look at; the root
// view stamps it whenever it renders.
void stamp_window(QWidget* window);

// Whether the keyboard focus of the main window lies inside an embedded web view.
bool webview_owns_first_responder();

// Hands an edit command to the web view that owns the keyboard focus. True when it was sent
// and the page took it; false, doing nothing, when no web view has the focus.
bool forward_webview_edit(WebEditCommand command);

} // namespace platform
