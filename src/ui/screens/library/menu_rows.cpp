/*
 * Builds menu entries that are flat buttons holding an icon and a label, wrapped in a
 * QWidgetAction so they sit in a QMenu. A click on the button closes the menu first and then
 * triggers the action, so handlers of triggered run with the menu already gone. menu_row_with_icon
 * builds on the coloured variant: it uses the faint menu icon colour and then sets the label back
 * to the text colour.
 */
#include "ui/screens/library/menu_rows.h"

#include "ui/components/popup_parts.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QWidgetAction>

namespace screens::library {

namespace lt = theme::library;
namespace pp = components::popup_parts;

QWidgetAction* menu_row_with_icon_color(QMenu* menu, const QString& label, const char* icon,
                                        const char* colour, const char* name) {
    // Both the action and the button are parented to the menu, which owns them.
    auto* action = new QWidgetAction(menu);
    auto* row = new QPushButton(menu);
    row->setObjectName(name);
    row->setCursor(Qt::PointingHandCursor);
    row->setFixedHeight(lt::menu_row_px);
    row->setMinimumWidth(140);
    row->setFocusPolicy(Qt::NoFocus);
    // The rules use the given object name as selector, so hover styling applies only to buttons
    // carrying that name.
    pp::set_style(row, QString("QPushButton#%1 { background: transparent; border: none; "
                               "border-radius: %2px; }"
                               "QPushButton#%1:hover { background: %3; }")
                           .arg(name)
                           .arg(theme::radius_px)
                           .arg(lt::control_hover));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(6);
    layout->addWidget(new pp::IconView(icon, QColor(colour), lt::button_icon_px, row));
    layout->addWidget(pp::line(label, lt::label_px, colour, row), 1);
    action->setDefaultWidget(row);
    // Closes before triggering, so a handler that opens a dialog does not leave the menu showing
    // behind it.
    QObject::connect(row, &QPushButton::clicked, action, [action, menu] {
        menu->close();
        action->trigger();
    });
    return action;
}

QWidgetAction* menu_row_with_icon(QMenu* menu, const QString& label, const char* icon,
                                  const char* name) {
    auto* action = menu_row_with_icon_color(menu, label, icon, lt::menu_icon, name);
    // Only its icon is faint; the label keeps the text colour.
    if (auto* line = action->defaultWidget()->findChild<pp::TextLine*>()) {
        line->set_colour(QColor(theme::text));
    }
    return action;
}

} // namespace screens::library
