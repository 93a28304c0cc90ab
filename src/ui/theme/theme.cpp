/*
 * Turns the theme's constants into what Qt applies: a palette, derived from the style's standard
 * palette, and a style sheet whose "@name" placeholders are replaced with theme values.
 * apply_component_theme installs them in a fixed order. It sets the style first, then a palette
 * read from that style, then the base font size, and last the sheet.
 */
#include "ui/theme/theme.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

#include <utility>

namespace theme {

QPalette palette(const QPalette& light) {
    QPalette out = light;
    const QColor surface(background);
    const QColor ink(text);
    // Active and Inactive get the same colours, so a window looks the same with or without the
    // focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        out.setColor(group, QPalette::Window, surface);
        out.setColor(group, QPalette::Base, surface);
        out.setColor(group, QPalette::WindowText, ink);
        out.setColor(group, QPalette::Text, ink);
        out.setColor(group, QPalette::ButtonText, ink);
        out.setColor(group, QPalette::PlaceholderText, QColor(muted_text));
        out.setColor(group, QPalette::Highlight, QColor(selection));
        out.setColor(group, QPalette::HighlightedText, ink);
        out.setColor(group, QPalette::ToolTipBase, QColor(popover));
        out.setColor(group, QPalette::ToolTipText, QColor(popover_text));
        out.setColor(group, QPalette::Link, QColor(link));
        out.setColor(group, QPalette::LinkVisited, QColor(link));
    }
    // Only the background roles are set for Disabled, so disabled text keeps the kit's own dimmed
    // colours.
    out.setColor(QPalette::Disabled, QPalette::Window, surface);
    out.setColor(QPalette::Disabled, QPalette::Base, surface);
    return out;
}

QString style_sheet() {
    // Written with the theme's names; each "@name" becomes its value below.
    QString sheet = QStringLiteral(R"css(
QFrame { border: none; }
QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
    border: 1px solid @input_border;
    border-radius: @radius px;
    background-color: @background;
    selection-background-color: @selection;
    selection-color: @text;
}
QLineEdit, QAbstractSpinBox, QComboBox { padding: 4px 8px; }
QPushButton {
    background-color: @background;
    color: @text;
    border: 1px solid @input_border;
    border-radius: @radius px;
    padding: 6px 14px;
}
QPushButton:hover { background-color: @hover; }
QPushButton:pressed { background-color: @input_border; }
QPushButton:disabled { color: @faint; }
QPushButton[variant="primary"] {
    background-color: @primary;
    color: @primary_text;
    border: none;
}
QPushButton[variant="primary"]:hover { background-color: @primary_hover; }
QPushButton[variant="primary"]:pressed { background-color: @primary_active; }
QPushButton[variant="primary"]:disabled { background-color: @hover; color: @faint; }
QPushButton[chrome="small"] {
    background-color: transparent;
    color: @muted;
    border: none;
    padding: 0px;
}
QPushButton[chrome="small"]:hover { background-color: @hover; }
QPushButton[chrome="small"]:pressed { background-color: @hover; }
QMenu {
    background-color: @popover;
    color: @popover_text;
    border: 1px solid @input_border;
    padding: 4px;
}
QMenu::item { padding: 5px 24px 5px 12px; border-radius: 4px; }
QMenu::item:selected { background-color: @accent; color: @accent_text; }
QMenu::item:disabled { color: @faint; }
QMenu::separator { height: 1px; background: @input_border; margin: 4px 6px; }
QToolTip { background-color: @popover; color: @popover_text; border: 1px solid @input_border; padding: 4px 6px; }
QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 0px; }
QScrollBar:horizontal { height: 8px; background: transparent; margin: 0px 2px; }
QScrollBar::handle { background: @idle; border-radius: 3px; margin: 1px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background: @faint; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)css");
    // The "@radius px" key includes the space, so the sheet's "border-radius: @radius px;" becomes
    // "border-radius: 6px;" without a stray gap.
    const std::pair<const char*, QString> names[] = {
        // Longer names first: "@primary_text" must not be read as "@primary" and "_text".
        {"@primary_active", primary_active},
        {"@primary_hover", primary_hover},
        {"@primary_text", primary_text},
        {"@primary", primary},
        {"@input_border", input_border},
        {"@background", background},
        {"@selection", selection},
        {"@popover_text", popover_text},
        {"@popover", popover},
        {"@accent_text", accent_text},
        {"@accent", accent},
        {"@hover", chrome_hover},
        {"@muted", chrome_muted},
        {"@faint", chrome_faint},
        {"@idle", idle_mark},
        {"@text", text},
        {"@radius px", QString("%1px").arg(radius_px)},
    };
    for (const auto& [name, value] : names) {
        // QString::replace changes every occurrence. None of the inserted values contains "@", so
        // no later pass rewrites a value that an earlier pass put in.
        sheet.replace(QLatin1String(name), value);
    }
    return sheet;
}

void apply_component_theme(QApplication& application) {
    // One look on every desktop, and light even where the desktop itself is dark.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        application.setStyle(fusion);
    }
    // The palette is read from application.style() and must therefore follow setStyle. Otherwise
    // it would be built from the previous style's palette.
    application.setPalette(theme::palette(application.style()->standardPalette()));
    QFont font = QApplication::font();
    // Sets a pixel size, not a point size, so the base text is 13 px whatever the screen's DPI.
    font.setPixelSize(theme::base_text_px);
    QApplication::setFont(font);
    // The sheet is applied last. For the widgets it styles, its rules override the palette set
    // above.
    application.setStyleSheet(theme::style_sheet());
}

} // namespace theme
