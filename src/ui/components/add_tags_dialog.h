#pragma once

#include "ui/components/dialog_layer.h"

#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QPushButton;
class QScrollArea;
class QLabel;

namespace components {
class TextLine;
namespace tag_row {
class Chip;
class SquareButton;
} // namespace tag_row
} // namespace components

// The tag picker: the user chooses the tags of one item from the library's tags, narrowed by a
// search, and makes new ones from the search text. It hands the chosen names to its caller and
// never writes the library itself.
namespace components::add_tags_dialog {

// What the picker tags.
struct AddTagsSubject {
    // The footer's first line (a library row's title).
    std::string title;
    // The footer's second line, shown when not empty (a row's creators).
    std::string detail;
    // The item's tags now, in their stored order.
    std::vector<std::string> tags;
};

// Handed the chosen names, in order, no two equal ignoring ASCII case.
using OnConfirm = std::function<void(const std::vector<std::string>& tags)>;

// Appends `text` unless `list` holds a text equal to it ignoring ASCII case.
void push_unique(std::vector<std::string>& list, std::string_view text);
// The text, or its first 32 characters followed by "…".
std::string cap(std::string_view text);

// The picker's choices, apart from any widget. Two texts are the same tag when they are equal
// ignoring ASCII case (as the library compares tag names); lists are ordered by the texts'
// Unicode lower case, stably.
class AddTagsState {
public:
    // `all_tags` as the library lists them; `initial` the item's tags, which start chosen.
    AddTagsState(std::vector<std::string> all_tags, std::vector<std::string> initial);

    // The search text changed: the list and the new-tag candidate follow it.
    void set_search(std::string text);
    const std::string& search() const { return search_; }
    // Rebuilds the list and the candidate from the search text.
    void sync();
    // Chooses the tag, or unchooses it (a tag made here and unchosen leaves the list).
    void toggle(const std::string& tag);
    // Makes the candidate a new chosen tag and clears the search; nothing without a candidate.
    void add_query_as_tag();
    void clear_query();

    enum class Enter { Confirm, Handled };
    // Enter in the search: an empty search confirms; else the candidate is made, or the listed
    // tag equal to the search is toggled, and the search cleared.
    Enter on_enter();

    // The item's kept tags in their order, then the tags made here in the order they were
    // made, then the other chosen tags by their lower case.
    std::vector<std::string> confirmed_tags() const;

    const std::vector<std::string>& visible() const { return visible_; }
    const std::optional<std::string>& candidate() const { return candidate_; }
    const std::vector<std::string>& added() const { return added_; }
    bool is_selected(const std::string& tag) const { return selected_.count(tag) != 0; }
    // Whether the item had the tag when the picker opened.
    bool is_initial(std::string_view tag) const;

private:
    std::vector<std::string> all_tags_;
    std::vector<std::string> added_;
    std::vector<std::string> visible_;
    std::vector<std::string> initial_;
    std::optional<std::string> candidate_;
    std::string search_;
    std::set<std::string> selected_;
};

// The picker as it stands open (object name "add-tags-dialog").
class AddTagsDialog : public dialog_layer::Dialog {
    Q_OBJECT
public:
    AddTagsDialog(AddTagsSubject subject, std::vector<std::string> all_tags, OnConfirm on_confirm);

    const AddTagsState& state() const { return state_; }
    QLineEdit* search_input() const { return search_; }
    tag_row::SquareButton* create_button() const { return create_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* confirm_button() const { return confirm_; }
    // The list's scroll area ("tag-list") and the hint shown instead of it.
    QScrollArea* list() const { return list_; }
    QLabel* hint() const { return hint_; }
    // The footer's lines; the second is hidden for an empty detail.
    TextLine* subject_title() const { return subject_title_; }
    TextLine* subject_detail() const { return subject_detail_; }

    // Chooses or unchooses a tag, as a click on its chip does.
    void toggle(const std::string& tag);
    void add_query_as_tag();
    // Hands the chosen tags over and closes; at most once.
    void confirm();
    // The body's height for the window's: the list shrinks in a short window.
    void fit_to_window();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void show_search_focus(bool focused);
    void apply_search_text();

    AddTagsState state_;
    OnConfirm on_confirm_;
    bool ended_ = false;
    QWidget* column_;
    QWidget* search_box_;
    QLineEdit* search_;
    tag_row::SquareButton* create_;
    QScrollArea* list_;
    QWidget* chips_;
    std::map<std::string, tag_row::Chip*> chips_by_tag_;
    QLabel* hint_;
    TextLine* subject_title_;
    TextLine* subject_detail_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// Opens the picker over `window` with the library's tags read afresh; a vocabulary that cannot
// be read lists none, and the item's own tags stay chosen. `on_confirm` runs once, when the user
// confirms ("Update tags", or Enter on an empty search); never on cancel.
void open_add_tags_dialog(QWidget* window, AddTagsSubject subject, OnConfirm on_confirm);

} // namespace components::add_tags_dialog
