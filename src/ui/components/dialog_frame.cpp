/*
 * Builds the frame that in-window dialogs share and the buttons for its footer. build gives the
 * dialog a vertical layout stacking a header Band, a plain body widget and a footer Band, then
 * returns a Frame of pointers so the caller can fill header_row, body_column and footer_row. Each
 * Band paints its own 1 px rule. footer_button gives footer controls a common height, cursor and
 * padding.
 */
#include "ui/components/dialog_frame.h"

#include "ui/components/dialog_layer.h"
#include "ui/components/labels.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace components::dialog_frame {

namespace {

constexpr int inset = theme::dialogs::inset_px;
constexpr int rule_px = 1;

} // namespace

Band::Band(Rule rule, QWidget* parent) : QWidget(parent), rule_(rule) {}

void Band::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The rule takes the band's first pixel row for Top, or its last for Bottom: a 40 px header
    // paints row 39.
    const int y = rule_ == Rule::Top ? 0 : height() - rule_px;
    painter.fillRect(QRect(0, y, width(), rule_px), QColor(theme::dialogs::rule));
}

int body_top_margin() {
    // Integer division rounds half an odd text size down: with a 24 px inset and 13 px text, 24 -
    // 6 = 18.
    return inset - theme::base_text_px / 2;
}

Frame build(dialog_layer::Dialog* dialog, const QString& title) {
    Frame frame;
    // No side margins here, so the bands reach the card's edges; the inset is applied inside each
    // band and the body instead.
    auto* outer = new QVBoxLayout(dialog);
    // The footer's controls stand 4 px lower than the inset.
    outer->setContentsMargins(0, inset, 0, inset - 4);
    // Bands and body touch; every gap between them comes from the inner margins below.
    outer->setSpacing(0);

    frame.header = new Band(Band::Rule::Bottom, dialog);
    frame.header->setObjectName("dialog-header");
    frame.header_row = new QHBoxLayout(frame.header);
    // The bottom margin adds rule_px so the row's content clears the 1 px rule the band paints in
    // its last row.
    frame.header_row->setContentsMargins(inset, 0, inset, theme::dialogs::header_gap_px + rule_px);
    frame.header_row->setSpacing(8);
    frame.title = new TextLine(title,
                               {.px = theme::dialogs::title_px,
                                .colour = theme::dialogs::title,
                                .weight = 600,
                                .line = theme::tight_line},
                               frame.header);
    frame.title->setObjectName("dialog-title");
    frame.header_row->addWidget(frame.title, 1, Qt::AlignVCenter);
    outer->addWidget(frame.header);

    frame.body = new QWidget(dialog);
    frame.body->setObjectName("dialog-body");
    frame.body_column = new QVBoxLayout(frame.body);
    frame.body_column->setContentsMargins(inset, body_top_margin(), inset, inset);
    frame.body_column->setSpacing(0);
    outer->addWidget(frame.body);

    frame.footer = new Band(Band::Rule::Top, dialog);
    frame.footer->setObjectName("dialog-footer");
    frame.footer_row = new QHBoxLayout(frame.footer);
    // The top margin adds rule_px for the same reason, since the footer's rule sits in its first
    // row.
    frame.footer_row->setContentsMargins(inset, rule_px + theme::dialogs::footer_gap_px, inset, 0);
    frame.footer_row->setSpacing(8);
    outer->addWidget(frame.footer);
    return frame;
}

QPushButton* footer_button(const QString& id, const QString& label, ButtonVariant variant,
                           QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(id);
    button->setFixedHeight(theme::dialogs::button_height_px);
    button->setCursor(Qt::PointingHandCursor);
    if (variant == ButtonVariant::Primary) {
        // A dynamic property a style sheet can select on; Default buttons carry none.
        button->setProperty("variant", "primary");
    }
    // Only the horizontal padding is set; the fixed height above decides the vertical size.
    button->setStyleSheet(QString("padding: 0px %1px;").arg(theme::dialogs::button_padding_px));
    return button;
}

} // namespace components::dialog_frame
