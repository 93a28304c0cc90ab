#pragma once

#include "ui/screens/article_workspace/records.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <map>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace screens::article_workspace::reader_state {
class ReaderState;
}

namespace components {
class Paragraph;
class TextLine;
namespace tag_row {
class TagRow;
}
} // namespace components

// The reader's side panels: the paper's highlights as cards, its notes, and its row of the
// folder's evidence table. Each follows the reader's state on refresh() and hands the user's
// actions to it; what is typed lives in the state too, so a card rebuilt keeps it.
namespace screens::article_workspace::panels {

// A card's 24 x 24 icon button: grey under the pointer; in its active state (a copied card's
// check) blue and without the hover colour.
class CardButton : public QAbstractButton {
    Q_OBJECT
public:
    CardButton(const std::string& id, std::string_view icon, QWidget* parent);
    void set_icon(std::string_view icon);
    void set_active(bool active);
    bool active() const { return active_; }
    std::string_view icon() const { return icon_; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::string icon_;
    bool active_ = false;
    bool hovered_ = false;
};

// The card frame: white, a 1 px border, corners of 8, 12 px inside, 8 px between its parts.
QFrame* ws_card(QWidget* parent);
// The block a panel shows when it has nothing to list: its text (handed back through
// `text_label`) centred in the room left, 24 px inside.
QWidget* empty_panel(QLabel** text_label, QWidget* parent);
// The list in the panel's scroll area, the scroll bar along the side panel's edge.
QScrollArea* list_scroll_breakout(QWidget* list, QWidget* parent);
// The panel's search box under 12 px above and below, and a divider across the panel.
QWidget* search_section(QLineEdit* input, QWidget* parent);

// Edit, copy and delete of one card, ids "{kind}-{id}-edit", "-copy" and "-del".
class CardActions : public QWidget {
    Q_OBJECT
public:
    CardActions(reader_state::ReaderState& state, std::string_view kind, const std::string& id,
                QWidget* parent);
    void update_from(bool copied, bool edited);

private:
    void edit();
    void remove();

    reader_state::ReaderState& state_;
    std::string kind_;
    std::string id_;
    bool edited_ = false;
    CardButton* edit_;
    CardButton* copy_;
    CardButton* delete_;
};

// One highlight: its page, quote, tags and, while open, its note box.
class HighlightCard : public QFrame {
    Q_OBJECT
public:
    HighlightCard(reader_state::ReaderState& state, const records::WsHighlight& highlight,
                  QWidget* parent);
    void update_from(const records::WsHighlight& highlight);
    bool locked() const { return locked_; }

private:
    void open_tags();

    reader_state::ReaderState& state_;
    std::string id_;
    bool locked_;
    components::TextLine* page_;
    CardButton* note_button_ = nullptr;
    CardActions* actions_ = nullptr;
    components::Paragraph* quote_;
    components::tag_row::TagRow* tags_;
    QWidget* note_box_;
    QPlainTextEdit* note_input_;
    QAbstractButton* note_delete_;
    QPushButton* note_save_;
};

// One note about the paper: when it was written, its text.
class NoteCard : public QFrame {
    Q_OBJECT
public:
    NoteCard(reader_state::ReaderState& state, const records::WsNote& note, QWidget* parent);
    void update_from(const records::WsNote& note);

private:
    reader_state::ReaderState& state_;
    components::TextLine* created_;
    CardActions* actions_;
    components::Paragraph* text_;
};

// A column of cards kept by id: cards still listed are updated in place (their inputs keep the
// focus), new ones made, the rest dropped.
template <class Card>
class CardList : public QWidget {
public:
    CardList(const char* name, QWidget* parent);
    QVBoxLayout* column() const { return column_; }
    // The cards for `ids` in that order; `make` builds a missing one.
    template <class Make>
    std::vector<Card*> arrange(const std::vector<std::string>& ids, Make make);
    Card* card(const std::string& id) const;

private:
    QVBoxLayout* column_;
    std::map<std::string, Card*> cards_;
    std::vector<std::string> order_;
};

class HighlightsPanel : public QWidget {
    Q_OBJECT
public:
    HighlightsPanel(reader_state::ReaderState& state, QWidget* parent);
    void refresh();
    QLineEdit* search() const { return search_; }
    HighlightCard* card(const std::string& id) const;

private:
    reader_state::ReaderState& state_;
    QLineEdit* search_;
    QStackedLayout* body_;
    QLabel* empty_;
    CardList<HighlightCard>* list_;
};

class NotesPanel : public QWidget {
    Q_OBJECT
public:
    NotesPanel(reader_state::ReaderState& state, QWidget* parent);
    void refresh();
    QPlainTextEdit* composer() const { return composer_; }
    QLineEdit* search() const { return search_; }
    NoteCard* card(const std::string& id) const;

private:
    void fit_composer();

    reader_state::ReaderState& state_;
    QPlainTextEdit* composer_;
    QPushButton* add_;
    QLineEdit* search_;
    QStackedLayout* body_;
    QLabel* empty_;
    CardList<NoteCard>* list_;
};

class EvidencePanel : public QWidget {
    Q_OBJECT
public:
    EvidencePanel(reader_state::ReaderState& state, QWidget* parent);
    void refresh();
    const std::vector<QPlainTextEdit*>& inputs() const { return inputs_; }
    QPushButton* save_button() const { return save_; }

private:
    void rebuild_form();

    reader_state::ReaderState& state_;
    QStackedLayout* stack_;
    QLabel* empty_;
    QWidget* form_;
    QWidget* body_;
    QVBoxLayout* fields_;
    QPushButton* save_;
    std::vector<std::string> column_ids_;
    std::vector<QPlainTextEdit*> inputs_;
    std::vector<QWidget*> badges_;
};

} // namespace screens::article_workspace::panels
