#pragma once

#include <QPalette>
#include <QString>

class QApplication;

// The program's light look: the widget kit's light theme with the program's own edits.
namespace theme {

inline constexpr int base_text_px = 13;
inline constexpr int radius_px = 6;
// Side sheets reach the window's top edge.
inline constexpr int sheet_top_offset_px = 0;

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

// The window chrome: title bar, sidebar, top bar.
inline constexpr const char* chrome_border = "#e4e4e7";
inline constexpr const char* chrome_hover = "#f4f4f5";
inline constexpr const char* chrome_selected = "#eff6ff";
inline constexpr const char* chrome_text = "#18181b";
inline constexpr const char* chrome_secondary = "#71717a";
inline constexpr const char* chrome_muted = "#52525b";
inline constexpr const char* chrome_faint = "#a1a1aa";
inline constexpr const char* chrome_accent = "#2563eb";

// The property that gives a button the look of the chrome's small buttons: no frame, and
// under the pointer a grey background and nothing else.
inline constexpr const char* small_button_property = "chrome";
inline constexpr const char* small_button_value = "small";

// The kit's light palette with the program's colours set.
QPalette palette(const QPalette& light);

// The application style sheet: inputs with their border, no border on plain containers,
// primary buttons (property variant="primary"), the chrome's small buttons (property
// chrome="small"), menus and popups.
QString style_sheet();

// Switches the application to the kit's light theme and applies the program's edits to it:
// palette, style sheet and base text size. Called once at start-up, before any window opens.
void apply_component_theme(QApplication& application);

} // namespace theme
