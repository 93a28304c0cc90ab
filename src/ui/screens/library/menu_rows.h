#pragma once

#include <QString>

class QMenu;
class QWidgetAction;

// The rows of the library's small menus (the header's "More", a row's kebab and its workspace
// choice): an icon and a label, 32 px high, grey under the pointer. Choosing a row closes the
// menu, then triggers the returned action.
namespace screens::library {

// A row with `icon` and `label` in one colour, named `name`.
QWidgetAction* menu_row_with_icon_color(QMenu* menu, const QString& label, const char* icon,
                                        const char* colour, const char* name);
// A row with a faint icon and the label in the text colour.
QWidgetAction* menu_row_with_icon(QMenu* menu, const QString& label, const char* icon,
                                  const char* name);

} // namespace screens::library
