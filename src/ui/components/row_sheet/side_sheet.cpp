/*
 * Builds the side sheet frame on top of dialog_layer::Dialog: a fixed-height header with the title
 * and a close button, a scroll area holding one content widget inside a padded holder, and a
 * footer band shown only while a footer is set. Event filters on the body's viewport, the holder
 * and the content give the focus back to the sheet on a left press outside a text field.
 * open_side_sheet closes whatever sheet is open over the window before opening the new one, and
 * open_sheet finds it among the window's open dialogs. The remaining functions build the pieces
 * every sheet shares.
 */
#include "ui/components/row_sheet/side_sheet.h"

#include "ui/assets/assets.h"
#include "ui/components/floating_layer.h"
#include "ui/components/labels.h"
#include "ui/components/popup_parts.h"
#include "ui/theme/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace components::row_sheet {

namespace {

namespace pp = components::popup_parts;

// Sizes in pixels; the colour constants are hex strings fed straight to QColor and style sheets.
constexpr int pad_px = 16;
constexpr int header_px = 52;
constexpr int close_px = 28;
constexpr int close_icon_px = 16;
constexpr int save_height_px = 36;
constexpr const char* success = "#16a34a";
constexpr const char* strong_text = "#3f3f46";
constexpr const char* secondary_text = "#71717a";
constexpr const char* faint = "#a1a1aa";
constexpr int badge_icon_px = 14;
constexpr int info_icon_px = 14;
constexpr int info_card_width_px = 280;

// The header's close button: the x icon, grey under the pointer.
class CloseButton : public QAbstractButton {
public:
    // WA_Hover makes entering and leaving repaint the button, which is what lets paintEvent switch
    // the grey background by underMouse().
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName("sheet-close");
        setFixedSize(close_px, close_px);
        setCursor(Qt::PointingHandCursor);
        setToolTip("Close");
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(theme::chrome_hover));
            painter.drawRoundedRect(QRectF(rect()), theme::radius_px, theme::radius_px);
        }
        // The icon is rendered at the screen's pixel ratio and centred: (28 - 16) / 2 puts it 6 px
        // from each edge.
        const qreal dpr = devicePixelRatioF();
        const QPixmap icon =
            assets::pixmap("icons/x.svg", QColor(secondary_text), close_icon_px, dpr);
        painter.drawPixmap(QRect((width() - close_icon_px) / 2, (height() - close_icon_px) / 2,
                                 close_icon_px, close_icon_px),
                           icon);
    }
};

// Walks up through the parents, so a press on a text field's viewport or any other child counts as
// a press on the field; QLineEdit is matched by class name.
bool is_text_field(const QObject* target) {
    for (const QObject* o = target; o != nullptr; o = o->parent()) {
        if (qobject_cast<const QPlainTextEdit*>(o) != nullptr ||
            qobject_cast<const QTextEdit*>(o) != nullptr ||
            (o->isWidgetType() && o->inherits("QLineEdit"))) {
            return true;
        }
    }
    return false;
}

// The hover card's trigger: shows the card in the window while the pointer rests on it.
class InfoHover : public QWidget {
public:
    InfoHover(const QString& id, const QString& help, QWidget* parent)
        : QWidget(parent), help_(help) {
        setObjectName(id);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(info_icon_px + 4, info_icon_px + 4);
    }
    // The card is parented to the top-level window, not to this trigger, so the trigger deletes it
    // itself; the QPointer is null if the window already deleted it, and deleting null does
    // nothing.
    ~InfoHover() override { delete card_.data(); }

    QWidget* card() const { return card_.data(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(
            QRect(2, 2, info_icon_px, info_icon_px),
            assets::pixmap("icons/info.svg", QColor(faint), info_icon_px, devicePixelRatioF()));
    }
    void enterEvent(QEnterEvent*) override { show_card(); }
    void leaveEvent(QEvent*) override {
        if (card_) {
            card_->hide();
        }
    }
    // Hiding with the trigger keeps the card from staying up over the window when the sheet around
    // the trigger goes away.
    void hideEvent(QHideEvent*) override {
        if (card_) {
            card_->hide();
        }
    }

private:
    // The card is built once, on the first hover, and reused; each showing resizes it to its text
    // and places it 6 px below the trigger's bottom-left corner, moved by fit_inside so it stays
    // within the window.
    void show_card() {
        QWidget* top = window();
        if (!card_) {
            auto* card = new QFrame(top);
            card->setObjectName(objectName() + "-card");
            card->setAttribute(Qt::WA_StyledBackground);
            // Mouse events pass through the card, so it never takes the pointer away from what
            // lies under it.
            card->setAttribute(Qt::WA_TransparentForMouseEvents);
            // The selector names this frame's object name, so the border and background stay off
            // any frame inside it.
            card->setStyleSheet(QString("QFrame#%1 { background: %2; border: 1px solid %3; "
                                        "border-radius: %4px; }")
                                    .arg(card->objectName(), theme::popover, theme::chrome_border)
                                    .arg(theme::radius_large_px));
            auto* column = new QVBoxLayout(card);
            column->setContentsMargins(12, 10, 12, 10);
            auto* text = plain_label(
                help_, {.px = 12, .colour = secondary_text, .line = theme::body_line}, card);
            text->setFixedWidth(info_card_width_px);
            column->addWidget(text);
            card_ = card;
        }
        card_->adjustSize();
        const QRectF at = floating_layer::bounds_in_window(this);
        const QPoint wanted(static_cast<int>(at.left()), static_cast<int>(at.bottom()) + 6);
        const QPoint corner = floating_layer::fit_inside(wanted, card_->size(), top->size());
        floating_layer::show_on(card_, top, QRect(corner, card_->size()));
    }

    QString help_;
    QPointer<QWidget> card_;
};

} // namespace

SideSheet::SideSheet(const QString& id, const QString& title, int width)
    : dialog_layer::Dialog(width, dialog_layer::Placement::Sheet) {
    setObjectName(id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("sheet-header");
    header->setFixedHeight(header_px);
    auto* header_row = new QHBoxLayout(header);
    // The right margin is 10 px rather than 16 because the close icon sits 6 px inside its 28 px
    // button, so the icon's right gap comes to 16 px like the title's left one.
    header_row->setContentsMargins(pad_px, 0, pad_px - 6, 0);
    header_row->setSpacing(8);
    title_ = new TextLine(title,
                          {.px = theme::dialogs::title_px,
                           .colour = theme::dialogs::title,
                           .weight = 600,
                           .line = theme::tight_line},
                          header);
    title_->setObjectName("sheet-title");
    header_row->addWidget(title_, 1, Qt::AlignVCenter);
    close_ = new CloseButton(header);
    header_row->addWidget(close_, 0, Qt::AlignVCenter);
    // The close button and close_sheet both end in reject().
    connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });
    column->addWidget(header);

    body_ = new QScrollArea(this);
    body_->setObjectName("sheet-body");
    body_->setFrameShape(QFrame::NoFrame);
    // A resizable widget takes the viewport's width, and with the horizontal bar off the content
    // is laid out to the sheet's width instead of scrolling sideways.
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area never takes the focus, so it stays with the sheet or a field.
    body_->setFocusPolicy(Qt::NoFocus);
    body_->viewport()->setAutoFillBackground(false);
    // Presses on the empty viewport below short content reach the filter here.
    body_->viewport()->installEventFilter(this);
    column->addWidget(body_, 1);

    footer_band_ = new QWidget(this);
    footer_band_->setObjectName("sheet-footer");
    footer_column_ = new QVBoxLayout(footer_band_);
    footer_column_->setContentsMargins(pad_px, 12, pad_px, pad_px);
    footer_column_->setSpacing(0);
    // Hidden until set_footer gives it a widget.
    footer_band_->hide();
    column->addWidget(footer_band_);
}

void SideSheet::set_content(QWidget* content) {
    // takeWidget hands back the previous holder, and deleting it deletes the previous content with
    // it; content_ is updated before the null check, so content() reports none after clearing.
    delete body_->takeWidget();
    content_ = content;
    if (content == nullptr) {
        return;
    }
    // The body's padding is the content's own margin, so the scroll bar sits at the edge.
    auto* holder = new QWidget;
    holder->setObjectName("sheet-content");
    holder->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(pad_px, 0, pad_px, pad_px);
    column->setSpacing(0);
    column->addWidget(content);
    // A press goes to the widget under the pointer and rises to its parents only if ignored, so
    // the holder's padding and the content's own background each need their own filter besides the
    // viewport's.
    holder->installEventFilter(this);
    content->installEventFilter(this);
    body_->setWidget(holder);
}

void SideSheet::set_footer(QWidget* footer) {
    // The old footer is deleted even when it is the same widget being set again.
    if (footer_ != nullptr) {
        delete footer_;
    }
    footer_ = footer;
    if (footer == nullptr) {
        footer_band_->hide();
        return;
    }
    // Reparenting to the band before adding keeps the footer inside the band's layout at its full
    // width.
    footer->setParent(footer_band_);
    footer_column_->addWidget(footer);
    footer_band_->show();
}

bool SideSheet::eventFilter(QObject* watched, QEvent* event) {
    // Only left presses outside text fields move the focus; a press inside a field leaves it
    // there, and every event still goes on to the Dialog's own filter.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !is_text_field(watched)) {
        // The sheet keeps the focus so that Escape still closes it.
        setFocus(Qt::MouseFocusReason);
    }
    return dialog_layer::Dialog::eventFilter(watched, event);
}

void open_side_sheet(QWidget* window, SideSheet* sheet) {
    if (window == nullptr || sheet == nullptr) {
        return;
    }
    // Repeats as long as open_sheet still reports a sheet, so none is left open under the new one.
    while (SideSheet* open = open_sheet(window)) {
        open->close_sheet();
    }
    sheet->open_over(window);
}

SideSheet* open_sheet(const QWidget* window) {
    // The first SideSheet in open_dialogs order; other dialogs over the window are passed over.
    for (dialog_layer::Dialog* dialog : dialog_layer::open_dialogs(window)) {
        if (auto* sheet = qobject_cast<SideSheet*>(dialog)) {
            return sheet;
        }
    }
    return nullptr;
}

QPushButton* save_button(const QString& id, QWidget* parent) {
    auto* button = new QPushButton("Save", parent);
    button->setObjectName(id);
    button->setProperty("variant", "primary");
    button->setFixedHeight(save_height_px);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // The grey disabled look is scoped to this button by its object name, so it overrides the
    // primary style only here.
    button->setStyleSheet(QString("QPushButton#%1:disabled { background-color: %2; color: %3; }")
                              .arg(id, theme::chrome_hover, secondary_text));
    return button;
}

QWidget* saved_badge(QWidget* parent) {
    auto* badge = new QWidget(parent);
    badge->setObjectName("saved-badge");
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(
        new pp::IconView("icons/circle-check.svg", QColor(success), badge_icon_px, badge));
    row->addWidget(
        new TextLine("Saved", {.px = 12, .colour = success, .line = theme::tight_line}, badge));
    return badge;
}

QWidget* sheet_subject(const QString& first, const QString& second, QWidget* parent) {
    auto* subject = new QWidget(parent);
    subject->setObjectName("sheet-subject");
    auto* column = new QVBoxLayout(subject);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* one = new TextLine(
        first, {.px = 13, .colour = strong_text, .weight = 500, .line = theme::tight_line},
        subject);
    one->setObjectName("sheet-subject-first");
    auto* two = new TextLine(
        second, {.px = 12, .colour = secondary_text, .line = theme::tight_line}, subject);
    two->setObjectName("sheet-subject-second");
    // An empty line keeps its row.
    two->setMinimumHeight(two->fontMetrics().height());
    column->addWidget(one);
    column->addWidget(two);
    return subject;
}

TextLine* section_label(const QString& text, QWidget* parent) {
    return new TextLine(
        text, {.px = 12, .colour = strong_text, .weight = 500, .line = theme::tight_line}, parent);
}

QWidget* info_hover(const QString& id, const QString& help, QWidget* parent) {
    // Returned as a plain QWidget, so callers see only the widget and never the hover class.
    return new InfoHover(id, help, parent);
}

} // namespace components::row_sheet
