/*
 * Builds the reader's side panels (highlights, paper notes and the evidence form) as widgets over
 * a shared ReaderState. Each panel's refresh reads the current data from the state and updates its
 * widgets in place. CardList keeps one card per id across refreshes and reorders the layout only
 * when the id order changes. User input is passed straight to the state. Text written back into
 * inputs is skipped when unchanged and written with signals blocked, so it does not echo back.
 */
#include "ui/screens/article_workspace/panels.h"

#include "ui/assets/assets.h"
#include "ui/components/delete_confirm_dialog.h"
#include "ui/components/edit_value_dialog.h"
#include "ui/components/labels.h"
#include "ui/components/paragraph.h"
#include "ui/components/tag_row.h"
#include "ui/screens/article_workspace/controls.h"
#include "ui/screens/article_workspace/reader_state.h"
#include "ui/theme/theme.h"
#include "util/clock.h"

#include "state/tags/queries.h"
#include "ui/components/add_tags_dialog.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace screens::article_workspace::panels {

namespace {

using records::WsHighlight;
using records::WsNote;

constexpr const char* card_icon = "#52525b";
constexpr const char* card_icon_hover = "#18181b";
constexpr const char* danger = "#dc2626";
constexpr const char* danger_fill = "#fef2f2";
constexpr int scroll_bar_px = 8;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

std::string join(std::string_view kind, const std::string& id, std::string_view suffix) {
    return controls::eid(kind, id + std::string(suffix));
}

// A multi-line input in 13 px text on 19.5 px lines, as every field of the panels.
QPlainTextEdit* text_area(const char* name, const QString& placeholder, QWidget* parent) {
    auto* input = new QPlainTextEdit(parent);
    input->setObjectName(name);
    input->setPlaceholderText(placeholder);
    input->setTabChangesFocus(true);
    input->setStyleSheet(
        QString("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; "
                "background: #ffffff; font-size: 13px; padding: 4px 6px; "
                "color: %2; } QPlainTextEdit:focus { border-color: %3; }")
            .arg(theme::reader::control_border, theme::body_text, theme::reader::active));
    // The fixed 19.5 px line height is applied to the whole document as it is at creation.
    // NotesPanel::fit_composer computes heights from the same 19.5.
    QTextBlockFormat format;
    format.setLineHeight(19.5, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(input->document());
    cursor.select(QTextCursor::Document);
    cursor.setBlockFormat(format);
    return input;
}

// Puts `text` in the input unless it holds it already: the cursor stays where the user left it.
void set_plain(QPlainTextEdit* input, const std::string& text) {
    const QString wanted = qs(text);
    // Comparing first keeps the cursor when the state echoes back what the user typed. The blocker
    // stops setPlainText from firing textChanged into the state.
    if (input->toPlainText() != wanted) {
        const QSignalBlocker quiet(input);
        input->setPlainText(wanted);
        input->moveCursor(QTextCursor::End);
    }
}

std::string plain(const QPlainTextEdit* input) {
    return input->toPlainText().toStdString();
}

// A filled button: blue with a white label while enabled, grey and faint when not.
// What a filled button looks like disabled.
struct Disabled {
    const char* background;
    const char* label;
};
// The blue button at 40 % opacity on white.
constexpr Disabled faint_blue{"#a8c1f7", "#ffffff"};
// The greys use the reader's hover fill as the disabled background, with a faint or muted label.
constexpr Disabled grey_faint{theme::reader::control_hover, theme::chrome_faint};
constexpr Disabled grey_muted{theme::reader::control_hover, theme::reader::muted};

QPushButton* filled_button(const char* name, const QString& label, int height, int font_px,
                           Disabled disabled, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(name);
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    // Each arg call fills the lowest remaining placeholder: the first fills %1, the second fills
    // the font size %2, and the third fills %3 to %5.
    button->setStyleSheet(
        QString("QPushButton { background: %1; color: #ffffff; border: none; border-radius: 6px; "
                "font-size: %2px; font-weight: 500; padding: 0 16px; } "
                "QPushButton:hover { background: %3; } "
                "QPushButton:disabled { background: %4; color: %5; }")
            .arg(theme::primary)
            .arg(font_px)
            .arg(theme::primary_hover, disabled.background, disabled.label));
    return button;
}

// A disabled button drops the pointing-hand cursor and shows the default arrow.
void follow_enabled(QPushButton* button, bool enabled) {
    button->setEnabled(enabled);
    if (enabled) {
        button->setCursor(Qt::PointingHandCursor);
    } else {
        button->unsetCursor();
    }
}

// The "Saved" badge of an evidence field.
QWidget* saved_badge(QWidget* parent) {
    auto* badge = new QWidget(parent);
    badge->setObjectName("ev-saved");
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = new QLabel(badge);
    icon->setPixmap(assets::pixmap("icons/circle-check.svg", QColor(theme::positive), 12,
                                   badge->devicePixelRatioF()));
    row->addWidget(icon);
    row->addWidget(new components::TextLine("Saved", {12, theme::positive, 500}, badge));
    return badge;
}

// Shows `shown` in `list`, in order: a card kept for each id still shown, a new one for the
// others, each brought up to date.
template <typename Card, typename Item>
void show_cards(CardList<Card>& list, reader_state::ReaderState& state,
                const std::vector<const Item*>& shown) {
    // Ids are collected in shown order. arrange reuses the cards it already holds and calls the
    // maker only for new ids.
    std::vector<std::string> ids;
    ids.reserve(shown.size());
    for (const Item* item : shown) {
        ids.push_back(item->id);
    }
    const std::vector<Card*> cards =
        list.arrange(ids, [&state, &shown](const std::string& id, QWidget* parent) {
            const auto found = std::find_if(shown.begin(), shown.end(),
                                            [&](const Item* item) { return item->id == id; });
            // arrange only asks for ids taken from `shown`, so this linear search always finds its
            // item.
            return new Card(state, **found, parent);
        });
    // arrange returns cards in id order, so cards[i] belongs to shown[i]. Every card is updated,
    // freshly made ones included.
    for (size_t i = 0; i < cards.size(); ++i) {
        cards[i]->update_from(*shown[i]);
    }
}

// A panel's body: the empty text when there is one, its list of cards otherwise.
void show_empty_or_list(QStackedLayout& body, QLabel& empty_label, const std::string& empty) {
    if (!empty.empty()) {
        empty_label.setText(qs(empty));
    }
    // Index 0 is the empty label and index 1 the list, matching the order in which each panel adds
    // them to its stack.
    body.setCurrentIndex(empty.empty() ? 1 : 0);
}

} // namespace

// Pieces ------------------------------------------------------------------------------------

CardButton::CardButton(const std::string& id, std::string_view icon, QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
    setObjectName(qs(id));
    setFixedSize(24, 24);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // The painted hover state follows hovered_, which enterEvent and leaveEvent set before asking
    // for a repaint.
    setAttribute(Qt::WA_Hover);
}

// This repaints only on a real change, as card updates call it on every refresh.
void CardButton::set_icon(std::string_view icon) {
    if (icon != icon_) {
        icon_ = std::string(icon);
        update();
    }
}

void CardButton::set_active(bool active) {
    if (active != active_) {
        active_ = active;
        update();
    }
}

void CardButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hover fill shows only on an enabled button. The icon colour still darkens on hover when
    // the button is disabled.
    if (hovered_ && isEnabled()) {
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(box, QColor(theme::reader::control_hover));
    }
    // Active takes precedence over hover, so a copied card's check keeps the active colour.
    const char* colour = active_ ? theme::reader::active : (hovered_ ? card_icon_hover : card_icon);
    // The 14 px icon at (5, 5) sits centred in the 24 px square.
    painter.drawPixmap(QPoint(5, 5),
                       assets::pixmap(icon_, QColor(colour), 14, devicePixelRatioF()));
}

void CardButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CardButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

QFrame* ws_card(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName("ws-card");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QString("#ws-card { background: #ffffff; border: 1px solid %1; "
                                "border-radius: 8px; }")
                            .arg(theme::reader::rule));
    // A press on the card outside its inputs takes the focus from them.
    card->setFocusPolicy(Qt::ClickFocus);
    // HighlightCard overrides these 12 px margins and moves them onto its parts, so its note box
    // can span the card.
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    return card;
}

QWidget* empty_panel(QLabel** text_label, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* centre = new QVBoxLayout(block);
    centre->setContentsMargins(24, 24, 24, 24);
    QLabel* label = components::plain_label({}, {12, theme::reader::muted}, block);
    label->setObjectName("ws-empty-panel");
    label->setAlignment(Qt::AlignCenter);
    centre->addWidget(label, 0, Qt::AlignCenter);
    block->setMinimumHeight(0);
    // Zero minimum height and ignored size policies let the stacked body shrink whichever page it
    // shows.
    block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    *text_label = label;
    return block;
}

QScrollArea* list_scroll_breakout(QWidget* list, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName("ws-panel-scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(0);
    scroll->setStyleSheet(
        QString(
            "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; } "
            "QScrollBar:vertical { width: %1px; background: transparent; margin: 0; } "
            "QScrollBar::handle:vertical { background: %2; border-radius: 3px; "
            "min-height: 24px; margin: 0 1px; } "
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; } "
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(scroll_bar_px)
            .arg(theme::reader::scroll_thumb));
    scroll->setWidget(list);
    // The list keeps 12 px from the panel's edge; a scroll bar shown takes its share of them.
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, list,
                     [list](int /*low*/, int high) {
                         QMargins margins = list->layout()->contentsMargins();
                         // A positive range means the bar is showing. The right margin then
                         // shrinks to 12 - 8 = 4 px, so bar and margin together still take 12 px;
                         // with no range the margin returns to 12.
                         margins.setRight(high > 0 ? 12 - scroll_bar_px : 12);
                         list->layout()->setContentsMargins(margins);
                     });
    return scroll;
}

QWidget* search_section(QLineEdit* input, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* box = new QWidget(section);
    auto* padded = new QVBoxLayout(box);
    padded->setContentsMargins(12, 12, 12, 12);
    // The caller's input is reparented into the padded box.
    input->setParent(box);
    input->addAction(assets::icon("icons/search.svg", QColor(theme::reader::search_icon), 14),
                     QLineEdit::LeadingPosition);
    input->setFixedHeight(32);
    input->setStyleSheet(QString("QLineEdit { border: 1px solid %1; border-radius: 6px; "
                                 "font-size: 13px; padding: 0px 8px 0px 2px; background: #ffffff; }"
                                 " QLineEdit:focus { border-color: %2; }")
                             .arg(theme::reader::control_border, theme::reader::active));
    padded->addWidget(input);
    column->addWidget(box);
    column->addWidget(controls::hdiv(section));
    // A fixed vertical policy keeps the search row at its own height while the body below takes
    // the stretch.
    section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return section;
}

// Card actions -------------------------------------------------------------------------------

CardActions::CardActions(reader_state::ReaderState& state, std::string_view kind,
                         const std::string& id, QWidget* parent)
    : QWidget(parent), state_(state), kind_(kind), id_(id) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    edit_ = new CardButton(join(kind, id, "-edit"), "icons/pencil.svg", this);
    copy_ = new CardButton(join(kind, id, "-copy"), "icons/copy.svg", this);
    delete_ = new CardButton(join(kind, id, "-del"), "icons/trash-2.svg", this);
    row->addWidget(edit_);
    row->addWidget(copy_);
    row->addWidget(delete_);
    connect(edit_, &QAbstractButton::clicked, this, [this] { edit(); });
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        // The state decides what text a card copies, and the clipboard receives it unchanged.
        const std::string text = state_.copy_card(kind_, id_);
        QGuiApplication::clipboard()->setText(qs(text));
    });
    connect(delete_, &QAbstractButton::clicked, this, [this] { remove(); });
}

void CardActions::update_from(bool copied, bool edited) {
    edited_ = edited;
    // An edited highlight shows the lined pencil; the copied state shows a check in the active
    // colour.
    edit_->set_icon(edited ? "icons/pencil-line.svg" : "icons/pencil.svg");
    copy_->set_icon(copied ? "icons/check.svg" : "icons/copy.svg");
    copy_->set_active(copied);
}

void CardActions::edit() {
    // The dialog callbacks capture a state pointer and a copy of the id, not this, so they do not
    // depend on this widget still existing when the dialog answers.
    reader_state::ReaderState* state = &state_;
    const std::string id = id_;
    const QString text = qs(state_.card_text(kind_, id_));
    // Highlights pass edited_ along with a revert action; notes pass no revert at all.
    if (kind_ == records::highlight_card) {
        components::edit_value_dialog::open_edit_value_dialog(
            window(), "Edit highlight", text,
            components::edit_value_dialog::Revert{
                edited_, [state, id] { state->revert_highlight_quote(id); }},
            [state, id](const QString& typed) {
                state->update_highlight_quote(id, typed.toStdString());
            });
    } else {
        components::edit_value_dialog::open_edit_value_dialog(
            window(), "Edit note", text, std::nullopt,
            [state, id](const QString& typed) { state->update_note(id, typed.toStdString()); });
    }
}

void CardActions::remove() {
    reader_state::ReaderState* state = &state_;
    const std::string id = id_;
    const bool highlight = kind_ == records::highlight_card;
    // The state deletes the item only from the confirm callback.
    components::delete_confirm_dialog::open_delete_confirm_dialog(
        window(), 1, highlight ? "highlight" : "note", nullptr,
        [state, id, highlight] {
            if (highlight) {
                state->delete_highlight(id);
            } else {
                state->delete_note(id);
            }
        },
        {});
}

// Highlight cards ----------------------------------------------------------------------------

HighlightCard::HighlightCard(reader_state::ReaderState& state, const WsHighlight& highlight,
                             QWidget* parent)
    : QFrame(parent), state_(state), id_(highlight.id), locked_(highlight.locked) {
    // The card's own name uses an empty suffix, so it is the bare eid of this id.
    setObjectName(qs(join(records::highlight_card, id_, "")));
    QFrame* frame = ws_card(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* column = static_cast<QVBoxLayout*>(frame->layout());

    auto* header = new QHBoxLayout();
    header->setSpacing(2);
    page_ = new components::TextLine({}, {12, theme::reader::muted}, frame);
    page_->setObjectName("hl-page");
    header->addWidget(page_, 1);
    // A locked card gets a lock icon instead of a note button and actions, so those two are never
    // created. update_from returns before touching them whenever locked_ is set.
    if (locked_) {
        auto* lock = new QLabel(frame);
        lock->setObjectName(qs(join(records::highlight_card, id_, "-lock")));
        lock->setPixmap(assets::pixmap("icons/lock.svg", QColor(theme::reader::muted), 13,
                                       devicePixelRatioF()));
        header->addWidget(lock);
    } else {
        note_button_ =
            new CardButton(join(records::highlight_card, id_, "-note"), "icons/file.svg", frame);
        header->addWidget(note_button_);
        actions_ = new CardActions(state_, records::highlight_card, id_, frame);
        header->addWidget(actions_);
        connect(note_button_, &QAbstractButton::clicked, this,
                [this] { state_.toggle_note_box(id_); });
    }
    column->addLayout(header);

    quote_ = new components::Paragraph({}, {13, theme::body_text, 400, 1.5}, frame);
    quote_->setObjectName("hl-quote");
    auto* quote_row = new QHBoxLayout();
    quote_row->addWidget(quote_);
    column->addLayout(quote_row);

    auto* tags_block = new QVBoxLayout();
    tags_block->setSpacing(6);
    tags_block->addWidget(new components::TextLine("Tags", {11, theme::reader::muted}, frame));
    components::tag_row::TagRow::Options options;
    options.max_chips = 5;
    options.min_fit_px = 40;
    if (!locked_) {
        options.add_id = qs(join(records::highlight_card, id_, "-tags"));
        options.on_add = [this] { open_tags(); };
        // Editable cards get an add button placed first, and chips that remove their tag through
        // the state.
        options.add_first = true;
        options.make_chip = [this](int index, const QString& label, const std::string& tag,
                                   QWidget* chip_parent) -> QWidget* {
            // Chip names carry the chip's index, so a name follows the chip's position, not its
            // tag.
            const QString name =
                qs(join(records::highlight_card, id_, "-tag-" + std::to_string(index)));
            return components::tag_row::removable_only_tag_chip(
                name, label, [this, tag] { state_.remove_highlight_tag(id_, tag); }, chip_parent);
        };
    } else {
        options.reserve_px = 0;
        // A tag the card cannot change shows no remove mark at all.
        options.make_chip = [](int /*index*/, const QString& label, const std::string& /*tag*/,
                               QWidget* chip_parent) -> QWidget* {
            auto* chip = new components::tag_row::Chip(label, components::tag_row::tag_look(),
                                                       false, chip_parent->font(), chip_parent);
            chip->setObjectName("tag-chip");
            return chip;
        };
    }
    tags_ = new components::tag_row::TagRow(std::move(options), frame);
    tags_->setObjectName(qs(join(records::highlight_card, id_, "-tagrow")));
    tags_block->addWidget(tags_);
    column->addLayout(tags_block);

    // The note box reaches the card's edges, a rule above it.
    note_box_ = new QWidget(frame);
    note_box_->setObjectName(qs(join(records::highlight_card, id_, "-notebox")));
    note_box_->setAttribute(Qt::WA_StyledBackground);
    note_box_->setStyleSheet(QString("#%1 { border-top: 1px solid %2; }")
                                 .arg(note_box_->objectName(), theme::reader::rule));
    auto* box = new QVBoxLayout(note_box_);
    box->setContentsMargins(12, 12, 12, 0);
    box->setSpacing(8);
    note_input_ = text_area("hl-note-input", "Add a note for this highlight\u2026", note_box_);
    note_input_->setFixedHeight(72);
    box->addWidget(note_input_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    note_delete_ = new components::tag_row::SquareButton(
        32, "icons/trash-2.svg", 14, 6,
        {theme::reader::rule, card_icon, danger_fill, danger, theme::reader::rule}, note_box_);
    note_delete_->setObjectName(qs(join(records::highlight_card, id_, "-note-delete")));
    buttons->addWidget(note_delete_);
    note_save_ = filled_button("", "Save", 32, 13, faint_blue, note_box_);
    note_save_->setObjectName(qs(join(records::highlight_card, id_, "-note-save")));
    buttons->addWidget(note_save_, 1);
    box->addLayout(buttons);
    // The note box reaches the card's border at both sides: the card's own 12 px are taken
    // by the parts above it instead.
    column->setContentsMargins(0, 12, 0, 12);
    // This runs before the note box is added, so only the header, quote and tag parts get the 12
    // px side margins. The note box keeps its own 12 px inside its layout while its top rule spans
    // the full width.
    for (int i = 0; i < column->count(); ++i) {
        if (QLayout* part = column->itemAt(i)->layout()) {
            part->setContentsMargins(12, 0, 12, 0);
        } else if (QWidget* widget = column->itemAt(i)->widget()) {
            widget->setContentsMargins(12, 0, 12, 0);
        }
    }
    column->addSpacing(4);
    column->addWidget(note_box_);
    // The box stays hidden until the state lists an open note box for this id; update_from
    // decides.
    note_box_->hide();
    // Each keystroke stores the text as this id's note-box draft in the state. set_plain's blocker
    // keeps a refresh from sending it back.
    connect(note_input_, &QPlainTextEdit::textChanged, this,
            [this] { state_.set_note_box_text(id_, plain(note_input_)); });
    connect(note_delete_, &QAbstractButton::clicked, this,
            [this] { state_.delete_highlight_note(id_); });
    connect(note_save_, &QPushButton::clicked, this, [this] { state_.save_highlight_note(id_); });
    // The constructor finishes with the same update a refresh applies, so a new card needs no
    // separate fill.
    update_from(highlight);
}

void HighlightCard::update_from(const WsHighlight& highlight) {
    // Pages are stored from 0 and shown from 1. For example, first 2 and last 4 show "Pages 3-5",
    // while equal pages of 2 show "Page 3".
    const QString label =
        highlight.last_page > highlight.first_page
            ? QString("Pages %1-%2").arg(highlight.first_page + 1).arg(highlight.last_page + 1)
            : QString("Page %1").arg(highlight.first_page + 1);
    // Each field is set only when it differs, so a refresh with nothing new leaves the widgets
    // untouched.
    if (page_->text() != label) {
        page_->setText(label);
    }
    if (quote_->text() != qs(highlight.text)) {
        quote_->set_text(qs(highlight.text));
    }
    if (tags_->tags() != highlight.tags) {
        tags_->set_tags(highlight.tags);
    }
    if (locked_) {
        note_box_->hide();
        return;
    }
    note_button_->set_icon(highlight.note ? "icons/file-text.svg" : "icons/file.svg");
    actions_->update_from(state_.copied_card() == highlight.id, highlight.edited);
    const auto& boxes = state_.note_boxes();
    const auto box = boxes.find(highlight.id);
    if (box == boxes.end()) {
        // isVisible is false while an ancestor is hidden, so isHidden is checked too. This also
        // hides a box that was shown but is not yet on screen.
        if (note_box_->isVisible() || !note_box_->isHidden()) {
            note_box_->hide();
        }
        return;
    }
    // Focus moves to the input only when this refresh opens the box. Later refreshes while it is
    // open leave the focus where it is.
    const bool opening = note_box_->isHidden();
    set_plain(note_input_, box->second);
    note_box_->show();
    if (opening) {
        note_input_->setFocus(Qt::OtherFocusReason);
    }
    // Delete works only once a note is saved for the highlight. Save follows the state's
    // may_save_note.
    note_delete_->setEnabled(highlight.note.has_value());
    note_delete_->setCursor(highlight.note ? Qt::PointingHandCursor : Qt::ArrowCursor);
    follow_enabled(note_save_, state_.may_save_note(highlight.id));
}

void HighlightCard::open_tags() {
    // The card holds only the id, so the highlight is looked up in the state afresh. A highlight
    // that is gone opens no dialog.
    const auto* found = [&]() -> const WsHighlight* {
        for (const WsHighlight& h : state_.highlights()) {
            if (h.id == id_) {
                return &h;
            }
        }
        return nullptr;
    }();
    if (found == nullptr) {
        return;
    }
    components::add_tags_dialog::AddTagsSubject subject;
    // The title reuses the page label, for example "Highlight · Page 3".
    subject.title = "Highlight \u00b7 " + page_->text().toStdString();
    subject.tags = found->tags;
    reader_state::ReaderState* state = &state_;
    const std::string id = id_;
    components::add_tags_dialog::open_add_tags_dialog(
        window(), std::move(subject), [state, id](const std::vector<std::string>& tags) {
            state->save_highlight_tags(id, tags);
        });
}

// Note cards ---------------------------------------------------------------------------------

NoteCard::NoteCard(reader_state::ReaderState& state, const WsNote& note, QWidget* parent)
    : QFrame(parent), state_(state) {
    setObjectName(qs(join(records::note_card, note.id, "")));
    QFrame* frame = ws_card(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* column = static_cast<QVBoxLayout*>(frame->layout());
    auto* header = new QHBoxLayout();
    created_ = new components::TextLine({}, {12, theme::reader::muted}, frame);
    created_->setObjectName("nt-created");
    header->addWidget(created_, 1);
    actions_ = new CardActions(state_, records::note_card, note.id, frame);
    header->addWidget(actions_);
    column->addLayout(header);
    text_ = new components::Paragraph({}, {13, theme::body_text, 400, 1.5}, frame);
    text_->setObjectName("nt-text");
    column->addWidget(text_);
    update_from(note);
}

void NoteCard::update_from(const WsNote& note) {
    const QString created = qs(util::clock::local_date_time_label(note.created));
    if (created_->text() != created) {
        created_->setText(created);
    }
    if (text_->text() != qs(note.text)) {
        text_->set_text(qs(note.text));
    }
    // Notes are never marked edited, so their pencil stays plain.
    actions_->update_from(state_.copied_card() == note.id, false);
}

// Card lists ---------------------------------------------------------------------------------

template <class Card>
CardList<Card>::CardList(const char* name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    // Click focus lets a press on the list's empty space take the focus away from card inputs.
    setFocusPolicy(Qt::ClickFocus);
    column_ = new QVBoxLayout(this);
    // 12 px above and below; 12 px at the sides keep the cards off the scroll bar.
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);
    // The stretch stays last, and cards are inserted by index ahead of it, so they pack at the
    // top.
    column_->addStretch(1);
}

template <class Card>
template <class Make>
std::vector<Card*> CardList<Card>::arrange(const std::vector<std::string>& ids, Make make) {
    // Reused cards are taken out of cards_, so what remains afterwards is exactly the cards whose
    // ids are no longer shown.
    std::vector<Card*> shown;
    std::map<std::string, Card*> kept;
    for (const std::string& id : ids) {
        Card* card = nullptr;
        if (const auto found = cards_.find(id); found != cards_.end()) {
            card = found->second;
            cards_.erase(found);
        } else {
            card = make(id, this);
        }
        kept.emplace(id, card);
        shown.push_back(card);
    }
    // Dropped cards vanish at once but are deleted from the event loop. A card still inside one of
    // its own signal handlers is therefore not destroyed beneath it.
    for (auto& [id, card] : cards_) {
        card->hide();
        card->deleteLater();
    }
    cards_ = std::move(kept);
    // The layout is touched only when the id order changed. All shown cards are then taken out and
    // reinserted at positions 0 to n-1, ahead of the stretch.
    if (ids != order_) {
        for (Card* card : shown) {
            column_->removeWidget(card);
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            column_->insertWidget(static_cast<int>(i), shown[i]);
            // Cards created after the list is shown start hidden, so each needs show().
            shown[i]->show();
        }
        order_ = ids;
    }
    return shown;
}

template <class Card>
Card* CardList<Card>::card(const std::string& id) const {
    const auto found = cards_.find(id);
    return found == cards_.end() ? nullptr : found->second;
}

// The template's members are defined only in this file, so these two card types are the only ones
// that can be used with it.
template class CardList<HighlightCard>;
template class CardList<NoteCard>;

// Highlights panel ---------------------------------------------------------------------------

HighlightsPanel::HighlightsPanel(reader_state::ReaderState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("ws-highlights-panel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    search_ = new QLineEdit(this);
    search_->setObjectName("ws-hl-search");
    search_->setPlaceholderText("Search highlights\u2026");
    column->addWidget(search_section(search_, this));
    auto* body = new QWidget(this);
    body_ = new QStackedLayout(body);
    QWidget* empty = empty_panel(&empty_, body);
    // The list is created without a parent; list_scroll_breakout hands it to the scroll area,
    // which takes ownership.
    list_ = new CardList<HighlightCard>("ws-hl-list", nullptr);
    // The empty label goes in first (index 0) and the scroll list second (index 1), as
    // show_empty_or_list expects.
    body_->addWidget(empty);
    body_->addWidget(list_scroll_breakout(list_, body));
    column->addWidget(body, 1);
    // Each change in the search field sets the state's highlight query.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { state_.set_highlight_query(text.toStdString()); });
}

void HighlightsPanel::refresh() {
    const std::string empty = state_.highlights_empty_text();
    const std::vector<const WsHighlight*> shown = state_.shown_highlights();
    // A card whose lock changed is made again: its controls differ.
    for (const WsHighlight* highlight : shown) {
        // If any shown card's lock differs from its highlight's, arranging an empty list drops
        // every card. show_cards below then builds them all anew with the right controls. The
        // maker is never called for an empty list.
        if (HighlightCard* card = list_->card(highlight->id);
            card != nullptr && card->locked() != highlight->locked) {
            list_->arrange({},
                           [](const std::string&, QWidget*) -> HighlightCard* { return nullptr; });
            break;
        }
    }
    show_cards(*list_, state_, shown);
    show_empty_or_list(*body_, *empty_, empty);
}

HighlightCard* HighlightsPanel::card(const std::string& id) const {
    return list_->card(id);
}

// Notes panel --------------------------------------------------------------------------------

NotesPanel::NotesPanel(reader_state::ReaderState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("ws-notes-panel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* composer_box = new QWidget(this);
    auto* composer = new QVBoxLayout(composer_box);
    composer->setContentsMargins(12, 12, 12, 12);
    composer->setSpacing(8);
    composer_ = text_area("ws-note-input", "Add a note for this paper\u2026", composer_box);
    composer->addWidget(composer_);
    add_ = filled_button("ws-add-note", "+ Note", 32, 12, grey_faint, composer_box);
    composer->addWidget(add_);
    composer_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(composer_box);
    column->addWidget(controls::hdiv(this));
    search_ = new QLineEdit(this);
    search_->setObjectName("ws-nt-search");
    search_->setPlaceholderText("Search notes\u2026");
    column->addWidget(search_section(search_, this));
    auto* body = new QWidget(this);
    body_ = new QStackedLayout(body);
    QWidget* empty = empty_panel(&empty_, body);
    list_ = new CardList<NoteCard>("ws-nt-list", nullptr);
    body_->addWidget(empty);
    body_->addWidget(list_scroll_breakout(list_, body));
    column->addWidget(body, 1);
    // The composer is sized once before any text arrives, so it starts at three lines.
    fit_composer();
    // Typing resizes the composer, stores the draft in the state, and rechecks whether + Note may
    // be pressed.
    connect(composer_, &QPlainTextEdit::textChanged, this, [this] {
        fit_composer();
        state_.set_note_draft(plain(composer_));
        follow_enabled(add_, state_.can_add_note());
    });
    connect(add_, &QPushButton::clicked, this, [this] { state_.create_note(); });
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { state_.set_note_query(text.toStdString()); });
}

void NotesPanel::fit_composer() {
    // 3 lines at least, 6 at most; the input scrolls beyond that.
    int lines = 0;
    for (QTextBlock block = composer_->document()->begin(); block.isValid(); block = block.next()) {
        // Laid-out lines are counted per block, at least one per block. Wrapped lines count, and
        // so do empty or not yet laid-out blocks.
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    const int shown = std::clamp(lines, 3, 6);
    // The height is the line count times 19.5, rounded up, plus 18 px. Three lines give 77 px and
    // six give 135.
    composer_->setFixedHeight(static_cast<int>(std::ceil(shown * 19.5)) + 18);
}

void NotesPanel::refresh() {
    // The state's draft is written back first, then the height and the button follow it.
    set_plain(composer_, state_.note_draft());
    fit_composer();
    follow_enabled(add_, state_.can_add_note());
    show_cards(*list_, state_, state_.shown_notes());
    const std::string empty = state_.notes_empty_text();
    show_empty_or_list(*body_, *empty_, empty);
}

NoteCard* NotesPanel::card(const std::string& id) const {
    return list_->card(id);
}

// Evidence panel -----------------------------------------------------------------------------

EvidencePanel::EvidencePanel(reader_state::ReaderState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("ws-evidence-panel");
    stack_ = new QStackedLayout(this);
    // Index 0 is the empty message and index 1 the form added below.
    stack_->addWidget(empty_panel(&empty_, this));

    form_ = new QWidget(this);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // body_ is created without a parent, like the card lists; list_scroll_breakout hands it to the
    // scroll area.
    body_ = new QWidget();
    body_->setObjectName("ws-ev-body");
    // A press on the body outside a field takes the focus from the fields.
    body_->setFocusPolicy(Qt::ClickFocus);
    fields_ = new QVBoxLayout(body_);
    fields_->setContentsMargins(12, 12, 12, 12);
    fields_->setSpacing(14);
    // The stretch stays last; rebuild_form inserts sections at indexes 0 to n-1 above it.
    fields_->addStretch(1);
    column->addWidget(list_scroll_breakout(body_, form_), 1);

    auto* footer = new QWidget(form_);
    footer->setObjectName("ws-ev-footer");
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(
        QString("#ws-ev-footer { border-top: 1px solid %1; }").arg(theme::reader::rule));
    auto* footer_row = new QVBoxLayout(footer);
    footer_row->setContentsMargins(12, 8, 12, 12);
    save_ = filled_button("ev-save", "Save", 36, 13, grey_muted, footer);
    footer_row->addWidget(save_);
    footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(footer);
    stack_->addWidget(form_);
    connect(save_, &QPushButton::clicked, this, [this] { state_.save_evidence(); });
}

void EvidencePanel::rebuild_form() {
    // Each input's parent is its whole section, so hiding and deleting that removes the name,
    // badge and input together.
    for (QPlainTextEdit* input : inputs_) {
        input->parentWidget()->hide();
        input->parentWidget()->deleteLater();
    }
    inputs_.clear();
    badges_.clear();
    column_ids_.clear();
    const auto& columns = state_.evidence_columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        auto* section = new QWidget(body_);
        section->setObjectName("ev-section");
        auto* rows = new QVBoxLayout(section);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        auto* header = new QHBoxLayout();
        auto* name =
            new components::TextLine(qs(columns[i].name), {13, theme::body_text, 500}, section);
        name->setObjectName("ev-name");
        header->addWidget(name, 1);
        QWidget* badge = saved_badge(section);
        badge->hide();
        header->addWidget(badge);
        rows->addLayout(header);
        QPlainTextEdit* input = text_area("ev-input", {}, section);
        input->setFixedHeight(116);
        rows->addWidget(input);
        fields_->insertWidget(static_cast<int>(i), section);
        // The column index is captured by value, so text reaches the state by position. A rebuild
        // makes new connections whenever the columns change.
        connect(input, &QPlainTextEdit::textChanged, this,
                [this, i, input] { state_.set_evidence_text(i, plain(input)); });
        inputs_.push_back(input);
        badges_.push_back(badge);
        column_ids_.push_back(columns[i].id);
    }
}

void EvidencePanel::refresh() {
    const std::string empty = state_.evidence_empty_text();
    if (!empty.empty()) {
        empty_->setText(qs(empty));
        stack_->setCurrentIndex(0);
        return;
    }
    std::vector<std::string> ids;
    for (const auto& column : state_.evidence_columns()) {
        ids.push_back(column.id);
    }
    // The form is rebuilt only when the column ids or their order change. Otherwise the same
    // inputs stay, and the text of each is only rewritten when it differs.
    if (ids != column_ids_) {
        rebuild_form();
    }
    const auto& texts = state_.evidence_texts();
    // The loop stops at the shorter of inputs and texts, so inputs beyond the state's texts keep
    // what they hold.
    for (size_t i = 0; i < inputs_.size() && i < texts.size(); ++i) {
        set_plain(inputs_[i], texts[i]);
        badges_[i]->setVisible(state_.evidence_badge(i));
    }
    // Save is enabled only while the state reports changed evidence.
    follow_enabled(save_, state_.evidence_changed());
    stack_->setCurrentIndex(1);
}

} // namespace screens::article_workspace::panels
