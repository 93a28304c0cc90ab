#pragma once

#include <QPalette>
#include <QString>

#include <cstdint>

class QApplication;

// The program's light look: the widget kit's light theme with the program's own edits. Every
// colour, text size, radius and rem length a view draws with comes from here; a view names the
// role it draws and never spells a colour itself.
namespace theme {

// The window's rem: lengths given in rem are multiples of it.
inline constexpr int rem_px = 16;
constexpr int rem(double n) {
    return static_cast<int>(n * rem_px);
}

inline constexpr int base_text_px = 13;
// Ordinary elements: buttons, inputs, rows (0.375 rem).
inline constexpr int radius_px = 6;
// Triggers, popups and cards (0.5 rem).
inline constexpr int radius_large_px = 8;
// Side sheets reach the window's top edge.
inline constexpr int sheet_top_offset_px = 0;
// Line heights, as multiples of the text size.
inline constexpr double tight_line = 1.2;
inline constexpr double body_line = 1.45;

// Colours, as "#rrggbb" or, with an alpha, "#aarrggbb" (both read by QColor).
inline constexpr const char* background = "#ffffff";
inline constexpr const char* text = "#18181b";
inline constexpr const char* muted_text = "#71717a";
inline constexpr const char* input_border = "#e4e4e7";
inline constexpr const char* caret = "#27272a";
inline constexpr const char* selection = "#dbeafe";
inline constexpr const char* accent = "#f4f4f5";
inline constexpr const char* accent_text = "#3f3f46";
inline constexpr const char* popover = "#ffffff";
inline constexpr const char* popover_text = "#3f3f46";
inline constexpr const char* primary = "#2563eb";
inline constexpr const char* primary_hover = "#1d4ed8";
inline constexpr const char* primary_active = "#1e40af";
inline constexpr const char* primary_text = "#ffffff";
inline constexpr const char* link = "#a1a1aa";
inline constexpr const char* link_hover = "#18181b";
// The primary colour as 0xRRGGBB, for pictures the program draws pixel by pixel.
inline constexpr uint32_t primary_rgb = 0x2563eb;

// The window chrome: title bar, sidebar, top bar, folder switcher, dialogs.
inline constexpr const char* chrome_border = "#e4e4e7";
inline constexpr const char* chrome_hover = "#f4f4f5";
inline constexpr const char* chrome_selected = "#eff6ff";
inline constexpr const char* chrome_text = "#18181b";
inline constexpr const char* chrome_secondary = "#71717a";
inline constexpr const char* chrome_muted = "#52525b";
inline constexpr const char* chrome_faint = "#a1a1aa";
inline constexpr const char* chrome_accent = "#2563eb";
// Text of rows, values and dialog bodies.
inline constexpr const char* body_text = "#3f3f46";
// Marks at rest: the tour's other steps, an input's underline without the focus.
inline constexpr const char* idle_mark = "#d4d4d8";
// Good news in text ("You're on the latest version.").
inline constexpr const char* positive = "#059669";
// The edge of a toast, by its kind.
inline constexpr const char* toast_error = "#dc2626";
inline constexpr const char* toast_success = "#16a34a";
inline constexpr const char* toast_info = "#2563eb";

// Shadows and shades.
inline constexpr const char* popup_shadow = "#1a000000";
inline constexpr const char* card_shadow = "#0f000000";
// The guided tour's shade around the control it shows.
inline constexpr const char* tour_shade = "#8c000000";
// The window behind an open dialog.
inline constexpr const char* dialog_backdrop = "#66000000";

// The property that gives a button the look of the chrome's small buttons: no frame, and
// under the pointer a grey background and nothing else.
inline constexpr const char* small_button_property = "chrome";
inline constexpr const char* small_button_value = "small";

// The kit's light palette with the program's colours set.
QPalette palette(const QPalette& light);

// The application style sheet: inputs with their border, no border on plain containers,
// primary buttons (property variant="primary"), the chrome's small buttons (property
// chrome="small"), menus and popups. It sets no text colour outside buttons, inputs, menus
// and tooltips, so a label's colour is always the one its view gave it.
QString style_sheet();

// Switches the application to the kit's light theme and applies the program's edits to it:
// palette, style sheet and base text size. Called once at start-up, before any window opens.
void apply_component_theme(QApplication& application);

} // namespace theme
