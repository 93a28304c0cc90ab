#include "ui/theme/theme.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

namespace theme {

QPalette palette(const QPalette& light) {
    QPalette out = light;
    const QColor surface(background);
    const QColor ink(text);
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
    out.setColor(QPalette::Disabled, QPalette::Window, surface);
    out.setColor(QPalette::Disabled, QPalette::Base, surface);
    return out;
}

QString style_sheet() {
    return QString(R"css(
QFrame { border: none; }
QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
    border: 1px solid %1;
    border-radius: %2px;
    background-color: %3;
    selection-background-color: %4;
    selection-color: %5;
}
QLineEdit, QAbstractSpinBox, QComboBox { padding: 4px 8px; }
QPushButton[variant="primary"] {
    background-color: %6;
    color: %7;
    border: none;
    border-radius: %2px;
    padding: 6px 14px;
}
QPushButton[variant="primary"]:hover { background-color: %8; }
QPushButton[variant="primary"]:pressed { background-color: %9; }
QPushButton[chrome="small"] {
    background-color: transparent;
    color: %15;
    border: none;
    border-radius: %2px;
    padding: 0px;
}
QPushButton[chrome="small"]:hover { background-color: %16; }
QMenu {
    background-color: %10;
    color: %11;
    border: 1px solid %1;
    padding: 4px;
}
QMenu::item { padding: 5px 24px 5px 12px; border-radius: 4px; }
QMenu::item:selected { background-color: %12; color: %13; }
QMenu::item:disabled { color: %14; }
QMenu::separator { height: 1px; background: %1; margin: 4px 6px; }
QToolTip { background-color: %10; color: %11; border: 1px solid %1; padding: 4px 6px; }
)css")
        .arg(input_border)
        .arg(radius_px)
        .arg(background)
        .arg(selection)
        .arg(text)
        .arg(primary)
        .arg(primary_text)
        .arg(primary_hover)
        .arg(primary_active)
        .arg(popover)
        .arg(popover_text)
        .arg(accent)
        .arg(accent_text)
        .arg(link)
        .arg(chrome_muted)
        .arg(chrome_hover);
}

void apply_component_theme(QApplication& application) {
    // One look on every desktop, and light even where the desktop itself is dark.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        application.setStyle(fusion);
    }
    application.setPalette(theme::palette(application.style()->standardPalette()));
    QFont font = QApplication::font();
    font.setPixelSize(theme::base_text_px);
    QApplication::setFont(font);
    application.setStyleSheet(theme::style_sheet());
}

} // namespace theme
