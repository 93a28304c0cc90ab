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
// A side sheet floats this far clear of the window's top, right and bottom edges, with its
// own border and rounded corners.
inline constexpr int sheet_margin_px = 8;
inline constexpr int sheet_radius_px = 12;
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

// The library's dialogs on the in-window layer: confirmations, information, the tag picker.
namespace dialogs {

// The card's inset on every side; the header and footer bands reach its edges.
inline constexpr int inset_px = 24;
// Below the title, to the header's rule; above the footer's controls, from its rule.
inline constexpr int header_gap_px = 20;
inline constexpr int footer_gap_px = 20;
inline constexpr int title_px = 15;
inline constexpr int button_height_px = 36;
inline constexpr int button_padding_px = 16;
inline constexpr const char* title = text;
inline constexpr const char* rule = chrome_border;
// A button whose click destroys or replaces something.
inline constexpr const char* destructive = "#dc2626";
inline constexpr const char* destructive_hover = "#b91c1c";
// The triangle beside a warning's text.
inline constexpr const char* warning_icon = "#d97706";
// The dots before an information dialog's further paragraphs.
inline constexpr const char* info_dot = muted_text;
// The tag picker's search box and its empty-list hint.
inline constexpr const char* search_icon = muted_text;
inline constexpr const char* search_focus_border = primary;
inline constexpr const char* hint_text = muted_text;

} // namespace dialogs

// The article reader: its header rows and small controls, the grey canvas, the pages and what
// is drawn on them.
namespace reader {

inline constexpr int row_height_px = 40;
inline constexpr int search_row_height_px = 44;
inline constexpr int button_height_px = 28;
inline constexpr int button_radius_px = radius_px;
inline constexpr int label_px = 12;
inline constexpr int title_px = 14;
inline constexpr const char* surface = background;
inline constexpr const char* rule = chrome_border;
// Controls: outline at rest, hovered, chosen (border, icon and label), a chosen tab's fill.
inline constexpr const char* control_border = chrome_border;
inline constexpr const char* control_hover = chrome_hover;
inline constexpr const char* control_icon = "#52525b";
inline constexpr const char* control_text = body_text;
inline constexpr const char* active = primary;
inline constexpr const char* active_fill = chrome_selected;
inline constexpr const char* title = text;
// Read-outs, the placeholder's text, a good export's status.
inline constexpr const char* muted = muted_text;
inline constexpr const char* canvas = "#e4e4e7";
inline constexpr const char* page = "#ffffff";
inline constexpr const char* page_border = "#d4d4d8";
inline constexpr const char* scroll_thumb = "#d4d4d8";
inline constexpr const char* highlight_yellow = "#fde047";
inline constexpr const char* highlight_green = "#86efac";
inline constexpr const char* highlight_blue = "#93c5fd";
inline constexpr const char* highlight_pink = "#f9a8d4";
inline constexpr const char* text_selection = "#3b82f6";
inline constexpr const char* match = "#fb923c";
inline constexpr const char* current_match = "#f97316";
inline constexpr const char* sticky_tile = highlight_yellow;
inline constexpr const char* sticky_icon = "#713f12";
// Notes stored in the PDF: the marker's border and icon.
inline constexpr const char* pdf_note = primary;
inline constexpr const char* search_icon = chrome_faint;
// Boxes over the pages (popover, note editors) and their delete buttons.
inline constexpr const char* overlay_border = chrome_border;
inline constexpr const char* key_hint = muted_text;
inline constexpr const char* delete_icon = control_icon;
inline constexpr const char* delete_hover = "#dc2626";
inline constexpr const char* delete_hover_fill = "#fef2f2";

} // namespace reader

// The dialog that asks before a web link of a document opens in the browser.
namespace link_dialog {

inline constexpr const char* box_background = "#f9fafb";
inline constexpr const char* url_text = "#52525b";
inline constexpr const char* url_family = "Geist Mono";
// 11.5 px asked for; Qt sets whole pixels.
inline constexpr int url_px = 12;

} // namespace link_dialog

// The dialog that corrects one text (a highlight's quote, a note).
namespace edit_value {

inline constexpr int width_px = 480;
// The text area is the window's height less this, within the two bounds.
inline constexpr int window_less_px = 288;
inline constexpr int min_area_px = 96;
inline constexpr int max_area_px = 160;
inline constexpr const char* revert = muted_text;
inline constexpr const char* revert_hover = text;

} // namespace edit_value

// Tag chips: the tag rows of tables and cards, the tag picker's list and its legend.
namespace chips {

inline constexpr int height_px = 20;
inline constexpr int text_px = 10;
inline constexpr int radius_px = 4;
inline constexpr int padding_px = 5;
inline constexpr int gap_px = 4;
inline constexpr int icon_px = 10;
inline constexpr int add_icon_px = 14;
inline constexpr const char* background = chrome_hover;
inline constexpr const char* hover = chrome_border;
inline constexpr const char* border = chrome_border;
inline constexpr const char* text = body_text;
inline constexpr const char* count_text = muted_text;
inline constexpr const char* icon = chrome_faint;
inline constexpr const char* icon_hover = body_text;
// A chosen tag the item had: the accent filled; one new to the item: the accent light.
inline constexpr const char* chosen = primary;
inline constexpr const char* chosen_hover = primary_hover;
inline constexpr const char* chosen_text = primary_text;
inline constexpr const char* added = chrome_selected;
inline constexpr const char* added_hover = selection;
inline constexpr const char* added_text = primary;

} // namespace chips

// The list screens' shared widgets: the filter popup and its flyouts, the date field and its
// calendar, the column menu. Lengths in pixels.
namespace list_widgets {

inline constexpr const char* surface = background;
inline constexpr const char* border = chrome_border;
inline constexpr const char* hover = chrome_hover;
// Values, rows and picked dates.
inline constexpr const char* text = body_text;
// Placeholders, unselected segments, trigger icons.
inline constexpr const char* muted = muted_text;
// Headers, disabled labels, the search icon, "No matches".
inline constexpr const char* faint = chrome_faint;
inline constexpr const char* accent = primary;
// The chosen segment of a toggle.
inline constexpr const char* accent_light = chrome_selected;
// Black at 10 %: the shadow under popups.
inline constexpr const char* shadow = popup_shadow;
inline constexpr int shadow_offset_px = 10;
inline constexpr int shadow_blur_px = 15;

// Popups and flyouts (0.5 rem); rows and triggers; the segmented toggles; the clear button.
inline constexpr int popup_radius_px = radius_large_px;
inline constexpr int row_radius_px = radius_px;
inline constexpr int segment_radius_px = 5;
inline constexpr int clear_radius_px = 4;

inline constexpr int header_text_px = 11;
inline constexpr int row_text_px = 13;
inline constexpr int small_text_px = 12;
inline constexpr int segment_text_px = 10;
inline constexpr double row_line = tight_line;
// The weight of headers and segment labels.
inline constexpr int label_weight = 500;

inline constexpr int row_height_px = 32;
inline constexpr int icon_px = 14;
// Rows keep 0.25 rem from a popup's sides and from a list's ends, and 0.5 rem inside.
inline constexpr int row_margin_px = rem(0.25);
inline constexpr int row_padding_px = rem(0.5);
// Between a row's mark or icon and its label.
inline constexpr int row_gap_px = 6;
// Space between a popup and what it opens from.
inline constexpr int popup_gap_px = 4;
// A popup keeps this far from the window's right edge.
inline constexpr int window_margin_px = 8;

inline constexpr int filter_popup_width_px = 320;
// The popup's header and body keep this from its sides, as the body from its bottom.
inline constexpr int filter_padding_px = rem(0.75);
inline constexpr int trigger_padding_px = 10;
// The two date fields of the range, and the include-undated row below them.
inline constexpr int date_gap_px = 8;
inline constexpr int undated_gap_px = 6;
inline constexpr int search_input_px = 30;
// In a window too short for the whole body, the body keeps at least this height.
inline constexpr int least_body_px = 96;
inline constexpr int flyout_gap_px = 6;
inline constexpr int flyout_list_max_px = 190;
// Width of a flyout whose trigger was never laid out.
inline constexpr int flyout_fallback_width_px = 296;
inline constexpr int segment_height_px = 18;
inline constexpr int segment_padding_px = 7;

inline constexpr int column_popup_width_px = 200;
// An error card standing in for a popup whose render failed.
inline constexpr int popup_card_height_px = 240;

// The date field: a 2.75 rem button with 1 rem text; its calendar opens this far below it.
inline constexpr int date_height_px = rem(2.75);
inline constexpr int date_text_px = rem_px;
inline constexpr int date_clear_px = 16;
inline constexpr int date_clear_icon_px = 10;
inline constexpr int date_icon_px = 16;
inline constexpr int date_gap_inside_px = 8;
// The calendar's month arrows.
inline constexpr int calendar_arrow_px = 16;
inline constexpr int calendar_width_px = 204;
inline constexpr int calendar_row_px = 26;
inline constexpr int calendar_gap_px = 6;

} // namespace list_widgets

// The Cite control of a library row and its style popup. Their other colours are the list
// widgets' (borders, hover, faint icons, body text, accent and its light fill).
namespace cite {
// The row's group: the "Cite" button and the chevron beside it, in one bordered box.
inline constexpr int label_width_px = 44;
inline constexpr int button_height_px = 32;
inline constexpr int chevron_padding_px = 5;
inline constexpr int icon_px = 14;
inline constexpr int label_px = 13;
inline constexpr int label_weight = 500;
inline constexpr const char* label_text = body_text;
// A copy still being formatted.
inline constexpr const char* pending_text = chrome_faint;
inline constexpr const char* copied_icon = primary;
// The popup.
inline constexpr int popup_width_px = 224;
inline constexpr int search_row_px = 36;
inline constexpr int search_padding_left_px = rem(0.75);
inline constexpr int search_padding_right_px = rem(0.375);
inline constexpr int search_gap_px = rem(0.5);
inline constexpr int warning_px = 24;
inline constexpr int warning_margin_px = -4;
inline constexpr const char* warning_icon = "#f59e0b";
inline constexpr int section_padding_px = rem(0.25);
inline constexpr int row_margin_px = rem(0.25);
inline constexpr int row_padding_px = rem(0.5);
inline constexpr int row_height_px = 32;
inline constexpr int row_radius_px = rem(0.375);
inline constexpr int row_text_px = 13;
inline constexpr int hint_px = 12;
// The fade under a row's hint or gear: its left padding, over which the row's text fades out.
inline constexpr int fade_px = rem(2);
inline constexpr int list_height_px = 135;
inline constexpr int label_max_px = 194;
inline constexpr const char* copied_text = "#16a34a";
inline constexpr const char* empty_text = chrome_faint;
inline constexpr int empty_padding_v_px = rem(1);
inline constexpr int empty_padding_h_px = rem(0.75);
} // namespace cite

// The add-resource dialog: its frame, draft list, form, creator cards and popups. Its other
// colours are the chrome's (borders, selection, secondary text, faint icons, small-control
// hover) and the primary blue.
namespace add_resource {
inline constexpr int width_px = 1040;
// The window height kept for everything around the body, and the tallest body.
inline constexpr int body_reserve_px = 284;
inline constexpr int body_max_px = 620;
inline constexpr int side_padding_px = dialogs::inset_px;
// Above and below the body, inside the header's and footer's rules.
inline constexpr int body_gap_px = 20;
inline constexpr int tab_height_px = 30;
inline constexpr int button_height_px = dialogs::button_height_px;
inline constexpr int list_width_px = 320;
inline constexpr int column_gap_px = 28;
inline constexpr int row_height_px = list_widgets::row_height_px;
inline constexpr int form_gap_px = 12;
inline constexpr int form_padding_px = 20;
// Inputs, selects, the type and date buttons and the square buttons beside them.
inline constexpr int control_height_px = rem(2.75);
inline constexpr int square_button_width_px = 44;
inline constexpr int textarea_height_px = 71;
inline constexpr int card_width_px = 150;
inline constexpr int card_height_px = 108;
inline constexpr int card_gap_px = 8;
inline constexpr int pager_button_px = 28;
inline constexpr int popup_gap_px = 6;
inline constexpr int popup_max_height_px = 320;
inline constexpr int target_menu_min_width_px = 240;
inline constexpr int calendar_width_px = list_widgets::calendar_width_px;
// Rows under the pointer.
inline constexpr const char* row_hover = "#fafafa";
// Errors, and a remove control under the pointer.
inline constexpr const char* destructive = dialogs::destructive;
// An icon whose control cannot be used.
inline constexpr const char* disabled_icon = idle_mark;
} // namespace add_resource

// The library screen: its table, its empty state and its header controls. Lengths in pixels.
namespace library {

inline constexpr const char* surface = background;
inline constexpr const char* border = chrome_border;
inline constexpr int frame_radius_px = radius_large_px;
inline constexpr int frame_margin_px = 10;
inline constexpr int header_height_px = 32;
inline constexpr int row_height_px = 52;
// Column headings.
inline constexpr const char* heading = muted_text;
inline constexpr int heading_px = 12;
inline constexpr int heading_weight = 500;
inline constexpr int cell_padding_px = 12;
inline constexpr const char* title_text = text;
inline constexpr int title_px = 13;
inline constexpr int title_weight = 500;
inline constexpr const char* secondary_text = muted_text;
inline constexpr int secondary_px = 12;
// A selected row, or one whose removal awaits its answer.
inline constexpr const char* row_selected = chrome_selected;
inline constexpr const char* row_hover = "#fafafa";
inline constexpr const char* row_rule = chrome_hover;
inline constexpr const char* empty_text = muted_text;
inline constexpr int empty_px = 13;
// The select boxes.
inline constexpr int check_px = 16;
inline constexpr const char* check_border = "#d4d4d8";
inline constexpr const char* check_on = primary;
inline constexpr const char* check_mark = primary_text;

// The header controls: wide from this available width on.
inline constexpr int wide_from_px = 720;
inline constexpr int control_px = 32;
inline constexpr int control_gap_px = 8;
inline constexpr int control_icon_px = 16;
inline constexpr int button_icon_px = 14;
inline constexpr int search_width_px = 260;
inline constexpr int search_min_width_px = 96;
inline constexpr int label_px = 13;
inline constexpr int label_weight = 500;
inline constexpr const char* control_border = chrome_border;
inline constexpr const char* control_icon = chrome_faint;
inline constexpr const char* control_hover = chrome_hover;
inline constexpr const char* active = primary;
inline constexpr const char* danger = "#dc2626";
inline constexpr const char* danger_hover = "#fef2f2";
inline constexpr const char* add_background = primary;
inline constexpr const char* add_hover = primary_hover;
inline constexpr const char* add_text = primary_text;
inline constexpr int dot_px = 6;
// The "More" menu's rows.
inline constexpr int menu_row_px = 32;
inline constexpr const char* menu_icon = chrome_faint;

} // namespace library

} // namespace theme
