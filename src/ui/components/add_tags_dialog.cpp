/*
 * A tag picker dialog. AddTagsState keeps four lists: the library's tags, the item's own tags, the
 * tags created in this dialog and the chosen set. After every change, its sync step rebuilds the
 * sorted, de-duplicated and filtered list and decides whether the search text is offered as a new
 * tag. AddTagsDialog builds the widgets and hands each click, keystroke and Enter to the state. It
 * then calls refresh, which reuses one chip per tag. Confirm runs the callback once with
 * confirmed_tags and then accepts; open_add_tags_dialog reads the library's tag names, opens the
 * dialog and fits it to the window.
 */
#include "ui/components/add_tags_dialog.h"

#include "state/tags/queries.h"
#include "ui/assets/assets.h"
#include "ui/components/dialog_frame.h"
#include "ui/components/flow_layout.h"
#include "ui/components/labels.h"
#include "ui/components/tag_row.h"
#include "ui/theme/theme.h"
#include "util/text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace components::add_tags_dialog {

using util::text::equal_ignoring_ascii_case;

namespace {

// The list's full width; refresh subtracts borders and insets from it to find the room a chip has.
constexpr int dialog_width = 480;
// The column's fixed height at first, and the most that fit_to_window will give it.
constexpr int body_height = 340;
// In a window too short for the whole card the list gives up height first, down to this, so
// the footer's buttons stay in sight.
constexpr int least_body_height = 112;
constexpr int search_height = 32;
constexpr int search_icon_px = 14;
constexpr int list_gap = 6;
constexpr int hint_top = 12;
// Counted in code points after UTF-8 decoding, not in bytes.
constexpr size_t cap_chars = 32;

// Sorts stably by the texts' Unicode lower case, compared byte for byte.
void sort_by_key(std::vector<std::string>& texts) {
    // Each text is paired with its lower case, so each lower-casing happens once and not on every
    // comparison. The stable sort keeps texts with equal keys in input order: ["b","A","a"] has
    // keys "b","a","a" and becomes ["A","a","b"].
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    for (std::string& text : texts) {
        keyed.emplace_back(util::text::to_lower(text), std::move(text));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    texts.clear();
    for (auto& [key, text] : keyed) {
        texts.push_back(std::move(text));
    }
}

// Only ASCII letters are folded, so "Art" equals "art", but "Élan" and "élan" stay different.
bool holds_equal(const std::vector<std::string>& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& t) { return equal_ignoring_ascii_case(t, text); });
}

// The picker's tag chip: a chosen tag the item had in the accent, one new to it in the light
// accent, the others grey.
tag_row::ChipLook chip_look(bool selected, bool initial) {
    // An unchosen tag looks the same whether or not the item had it.
    if (!selected) {
        return tag_row::tag_look();
    }
    if (initial) {
        return {theme::chips::chosen, theme::chips::chosen_text, theme::chips::chosen,
                theme::chips::chosen_hover};
    }
    return {theme::chips::added, theme::chips::added_text, theme::chips::chosen,
            theme::chips::added_hover};
}

tag_row::Chip* legend_chip(const QString& label, bool filled, QWidget* parent) {
    // filled=true gives the look of a chosen tag the item already had, and false the look of a
    // newly added one, so the legend shows both looks.
    auto* chip = new tag_row::Chip(label, chip_look(true, filled), false, parent->font(), parent);
    chip->setObjectName(filled ? "legend-existing" : "legend-new");
    // The legend only shows the two looks and ignores clicks.
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    return chip;
}

// The search box's frame: its border turns to the accent while the search has the focus.
class SearchBox : public QWidget {
public:
    explicit SearchBox(QWidget* parent) : QWidget(parent) {}
    void set_focused(bool focused) {
        focused_ = focused;
        update();
    }
    bool focused() const { return focused_; }

protected:
    // The half-pixel inset puts the 1px pen on whole pixels, so the border is not blurred or
    // clipped at the edges.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(QColor(focused_ ? theme::dialogs::search_focus_border : theme::input_border), 1));
        painter.setBrush(QColor(theme::background));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme::radius_px,
                                theme::radius_px);
    }

private:
    bool focused_ = false;
};

// The + button shows the accent, with a filled hover, only while the search can be created as a
// tag.
tag_row::SquareButton::Look create_look(bool offered) {
    if (!offered) {
        return {.border = theme::input_border, .icon = theme::chips::icon};
    }
    return {.border = theme::chips::chosen,
            .icon = theme::chips::chosen,
            .hover_background = theme::chips::chosen,
            .hover_icon = theme::chips::chosen_text};
}

} // namespace

// Text rules -----------------------------------------------------------------------------------

void push_unique(std::vector<std::string>& list, std::string_view text) {
    // Uses the ASCII-case-insensitive test, so the first spelling added wins and later case
    // variants are dropped.
    if (!holds_equal(list, text)) {
        list.emplace_back(text);
    }
}

// A 40-character title returns its first 32 code points plus "…"; one of 32 or fewer is returned
// unchanged.
std::string cap(std::string_view text) {
    const std::u32string chars = util::text::decode_utf8(text);
    if (chars.size() <= cap_chars) {
        return std::string(text);
    }
    return util::text::encode_utf8(std::u32string_view(chars).substr(0, cap_chars)) + "\u2026";
}

// AddTagsState ---------------------------------------------------------------------------------

AddTagsState::AddTagsState(std::vector<std::string> all_tags, std::vector<std::string> initial)
    : all_tags_(std::move(all_tags)), initial_(std::move(initial)),
      selected_(initial_.begin(), initial_.end()) {
    // Runs once here so visible_ is filled before the dialog's first refresh.
    sync();
}

void AddTagsState::set_search(std::string text) {
    search_ = std::move(text);
    sync();
}

void AddTagsState::sync() {
    // The item's own tags join the library's: when the library's list could not be read they
    // are still there to see and to unchoose (normally the library's list holds them already).
    std::vector<std::string> pool = all_tags_;
    // The order is library, then item, then created. The stable sort keeps that order among equal
    // lower-case keys, so of "ML" in the library and "ml" on the item, the library's spelling is
    // kept.
    pool.insert(pool.end(), initial_.begin(), initial_.end());
    pool.insert(pool.end(), added_.begin(), added_.end());
    sort_by_key(pool);
    std::vector<std::string> kept;
    for (std::string& text : pool) {
        // Comparing only with the last kept entry is enough, because the sort put same-key texts
        // next to each other. Texts that differ only in non-ASCII case share a key but both stay.
        if (kept.empty() || !equal_ignoring_ascii_case(kept.back(), text)) {
            kept.push_back(std::move(text));
        }
    }

    // The search is trimmed before matching, and an empty one lists everything and offers nothing
    // to create.
    const std::string typed = util::text::trim(search_);
    const std::string query = util::text::to_lower(typed);
    if (query.empty()) {
        visible_ = std::move(kept);
        candidate_.reset();
        return;
    }
    visible_.clear();
    for (std::string& text : kept) {
        // A case-folded substring match: "lan" finds "Élan" through its lower case "élan".
        if (util::text::to_lower(text).find(query) != std::string::npos) {
            visible_.push_back(std::move(text));
        }
    }
    // A listed tag equal to the search, as typed or in lower case, is not offered again: typing
    // "Élan" exactly finds "Élan" rather than offering to make it.
    const bool listed = std::any_of(visible_.begin(), visible_.end(), [&](const std::string& t) {
        return equal_ignoring_ascii_case(t, query) || equal_ignoring_ascii_case(t, typed);
    });
    if (listed) {
        candidate_.reset();
    } else {
        // The candidate keeps the trimmed text as typed, not its lower case.
        candidate_ = typed;
    }
}

void AddTagsState::toggle(const std::string& tag) {
    // Unchoosing a tag also drops it from the created list, so on the next sync it leaves the pool
    // unless the library or the item has it too.
    if (selected_.erase(tag) != 0) {
        std::erase(added_, tag);
    } else {
        selected_.insert(tag);
    }
    sync();
}

void AddTagsState::add_query_as_tag() {
    if (!candidate_) {
        return;
    }
    // A copy is needed, because the toggle's sync resets candidate_ once the new tag is listed.
    const std::string tag = *candidate_;
    added_.push_back(tag);
    // The check prevents unchoosing a tag that was already chosen.
    if (!is_selected(tag)) {
        toggle(tag);
    }
    // Only the state's search is cleared; the dialog copies it back into the line edit afterwards.
    clear_query();
}

void AddTagsState::clear_query() {
    search_.clear();
    sync();
}

// Enter has three outcomes: an empty search asks the dialog to confirm, an offered candidate is
// created and chosen, and otherwise the listed tag equal to the search is toggled and the search
// cleared.
AddTagsState::Enter AddTagsState::on_enter() {
    const std::string typed = util::text::trim(search_);
    if (typed.empty()) {
        return Enter::Confirm;
    }
    if (candidate_) {
        add_query_as_tag();
        return Enter::Handled;
    }
    const std::string query = util::text::to_lower(typed);
    const auto found = std::find_if(visible_.begin(), visible_.end(), [&](const std::string& t) {
        return equal_ignoring_ascii_case(t, query) || equal_ignoring_ascii_case(t, typed);
    });
    // With "art" typed and "Art" listed, no candidate exists, so Enter toggles "Art".
    if (found != visible_.end()) {
        toggle(std::string(*found));
    }
    clear_query();
    return Enter::Handled;
}

// Returns the item's still-chosen tags in their original order, then the created ones in creation
// order, then other chosen tags sorted by lower case. For example, item ["b","a"], created ["z"]
// and library pick "c" give ["b","a","z","c"].
std::vector<std::string> AddTagsState::confirmed_tags() const {
    std::vector<std::string> result;
    for (const std::string& tag : initial_) {
        if (is_selected(tag)) {
            push_unique(result, tag);
        }
    }
    for (const std::string& tag : added_) {
        if (is_selected(tag)) {
            push_unique(result, tag);
        }
    }
    std::vector<std::string> rest;
    for (const std::string& tag : selected_) {
        // This drops any chosen tag that differs only in ASCII case from one already placed.
        if (!holds_equal(result, tag)) {
            rest.push_back(tag);
        }
    }
    sort_by_key(rest);
    for (const std::string& tag : rest) {
        push_unique(result, tag);
    }
    return result;
}

bool AddTagsState::is_initial(std::string_view tag) const {
    return holds_equal(initial_, tag);
}

// AddTagsDialog --------------------------------------------------------------------------------

AddTagsDialog::AddTagsDialog(AddTagsSubject subject, std::vector<std::string> all_tags,
                             OnConfirm on_confirm)
    : Dialog(dialog_width), state_(std::move(all_tags), subject.tags),
      on_confirm_(std::move(on_confirm)) {
    setObjectName("add-tags-dialog");
    setWindowTitle("Update tags");
    const dialog_frame::Frame frame = dialog_frame::build(this, "Update tags");

    auto* legend = new QWidget(frame.header);
    auto* legend_row = new QHBoxLayout(legend);
    legend_row->setContentsMargins(0, 0, 0, 0);
    legend_row->setSpacing(6);
    legend_row->addWidget(legend_chip("Existing", true, legend));
    legend_row->addWidget(legend_chip("New", false, legend));
    // The legend sits in the header row beside the title.
    frame.header_row->addWidget(legend, 0, Qt::AlignVCenter);

    auto* column = new QWidget(frame.body);
    column_ = column;
    // This height is later narrowed by fit_to_window when the window is short.
    column->setFixedHeight(body_height);
    auto* body = new QVBoxLayout(column);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    frame.body_column->addWidget(column);

    // The search row: the box with its icon and input, then the create button.
    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(6);
    auto* box = new SearchBox(column);
    search_box_ = box;
    box->setObjectName("tag-search-box");
    box->setFixedHeight(search_height);
    box->setMinimumWidth(0);
    auto* box_row = new QHBoxLayout(box);
    // The extra 1 on each side leaves room for the 1px border that SearchBox paints.
    box_row->setContentsMargins(1 + 10, 1, 1 + 8, 1);
    box_row->setSpacing(6);
    auto* icon = new QLabel(box);
    icon->setFixedSize(search_icon_px, search_icon_px);
    icon->setPixmap(assets::pixmap("icons/search.svg", QColor(theme::dialogs::search_icon),
                                   search_icon_px, devicePixelRatioF()));
    box_row->addWidget(icon, 0, Qt::AlignVCenter);
    search_ = new QLineEdit(box);
    search_->setObjectName("tag-search");
    search_->setPlaceholderText("Search tags\u2026");
    search_->setFrame(false);
    // The edit draws no frame or background, so SearchBox's painted frame is the only one seen.
    search_->setStyleSheet("QLineEdit { border: none; padding: 0px; background: transparent; }");
    QFont search_font = search_->font();
    search_font.setPixelSize(13);
    search_->setFont(search_font);
    box_row->addWidget(search_, 1, Qt::AlignVCenter);
    search_row->addWidget(box, 1);
    create_ = new tag_row::SquareButton(search_height, "icons/plus.svg", search_icon_px,
                                        theme::radius_px, create_look(false), column);
    create_->setObjectName("create-tag");
    // The button never takes the focus itself.
    create_->setFocusPolicy(Qt::NoFocus);
    create_->setToolTip("Create tag");
    search_row->addWidget(create_);
    body->addLayout(search_row);

    // The list, or the hint in its place.
    list_ = new QScrollArea(column);
    list_->setObjectName("tag-list");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Resizing lets chips_ follow the viewport's width, so the flow layout wraps the chips and no
    // horizontal scroll is needed.
    list_->setWidgetResizable(true);
    list_->setFocusPolicy(Qt::NoFocus);
    chips_ = new QWidget;
    chips_->setObjectName("tag-list-chips");
    // The layout installs itself on chips_; refresh finds it again through chips_->layout().
    new FlowLayout(list_gap, list_gap, chips_);
    list_->setWidget(chips_);
    list_->viewport()->setAutoFillBackground(false);
    chips_->setAutoFillBackground(false);
    body->addWidget(list_, 1);
    // refresh shows either this hint area or the list, never both.
    auto* hint_area = new QWidget(column);
    hint_area->setObjectName("tag-hint-area");
    auto* hint_column = new QVBoxLayout(hint_area);
    hint_column->setContentsMargins(0, hint_top, 0, 0);
    hint_ = plain_label(QString(), {.px = 13, .colour = theme::dialogs::hint_text}, hint_area);
    hint_->setObjectName("tag-hint");
    hint_column->addWidget(hint_);
    hint_column->addStretch(1);
    body->addWidget(hint_area, 1);

    // The footer: what is tagged, then the buttons.
    auto* subject_column = new QWidget(frame.footer);
    subject_column->setMinimumWidth(0);
    // The Ignored width stops a long title from widening the footer; cap also limits the text.
    subject_column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* subject_lines = new QVBoxLayout(subject_column);
    subject_lines->setContentsMargins(0, 0, 0, 0);
    subject_lines->setSpacing(0);
    subject_title_ =
        new TextLine(text_of(cap(subject.title)),
                     {.px = 13, .colour = theme::body_text, .line = 1.25}, subject_column);
    subject_title_->setObjectName("tags-subject-title");
    subject_detail_ =
        new TextLine(text_of(cap(subject.detail)),
                     {.px = 12, .colour = theme::muted_text, .line = 1.25}, subject_column);
    subject_detail_->setObjectName("tags-subject-detail");
    // An empty detail takes no line.
    subject_detail_->setVisible(!subject.detail.empty());
    subject_lines->addStretch(1);
    subject_lines->addWidget(subject_title_);
    subject_lines->addWidget(subject_detail_);
    subject_lines->addStretch(1);
    frame.footer_row->addWidget(subject_column, 1);
    cancel_ = dialog_frame::footer_button("cancel-tags", "Cancel",
                                          dialog_frame::ButtonVariant::Default, frame.footer);
    confirm_ = dialog_frame::footer_button("confirm-tags", "Update tags",
                                           dialog_frame::ButtonVariant::Primary, frame.footer);
    frame.footer_row->addWidget(cancel_);
    frame.footer_row->addWidget(confirm_);

    // Every keystroke reruns sync and rebuilds the chip list.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_.set_search(text.toStdString());
        refresh();
    });
    connect(create_, &QAbstractButton::clicked, this, [this] { add_query_as_tag(); });
    connect(cancel_, &QPushButton::clicked, this, &Dialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    // Enter anywhere but in the search (which has its own rules) confirms.
    set_submit([this] { confirm(); });
    // Watches the search's keys and focus, and takes the focus from the search at a press
    // anywhere outside its box.
    qApp->installEventFilter(this);
    connect(this, &Dialog::finished, this, [this] {
        qApp->removeEventFilter(this);
        // Clearing the callback means nothing can call it after the dialog has ended.
        on_confirm_ = nullptr;
    });
    refresh();
}

void AddTagsDialog::toggle(const std::string& tag) {
    state_.toggle(tag);
    refresh();
}

void AddTagsDialog::add_query_as_tag() {
    state_.add_query_as_tag();
    apply_search_text();
    refresh();
}

void AddTagsDialog::confirm() {
    // ended_ keeps a double Enter or a double click from running the callback twice.
    if (ended_ || !is_open()) {
        return;
    }
    ended_ = true;
    // The callback and tags are taken first, because the callback may close or delete the dialog.
    // The QPointer then tells whether accept can still be called.
    const OnConfirm on_confirm = on_confirm_;
    const std::vector<std::string> tags = state_.confirmed_tags();
    const QPointer<AddTagsDialog> self(this);
    if (on_confirm) {
        on_confirm(tags);
    }
    if (self) {
        self->accept();
    }
}

void AddTagsDialog::apply_search_text() {
    const QString text = text_of(state_.search());
    // Comparing first skips a needless setText, which would move the cursor and emit textChanged
    // again.
    if (search_->text() != text) {
        search_->setText(text);
    }
}

void AddTagsDialog::show_search_focus(bool focused) {
    // search_box_ is always the SearchBox made in the constructor, so this cast holds.
    static_cast<SearchBox*>(search_box_)->set_focused(focused);
}

void AddTagsDialog::fit_to_window() {
    const QWidget* host = window();
    // Before opening, or when the dialog is its own window, there is no host to fit.
    if (host == nullptr || host == this) {
        return;
    }
    const int inner = card_width() - 2;
    // Measured as the layer measures the card.
    const int wanted = hasHeightForWidth() ? heightForWidth(inner) : sizeHint().height();
    // chrome is the card's height minus the list column: everything that keeps its size.
    const int chrome = wanted - column_->height();
    const int room = host->height() - 2 * dialog_layer::window_margin_px - 2 - chrome;
    // If the window leaves room 250, the column gets 250; room 80 gives 112, and room 500 gives
    // 340.
    const int height = std::clamp(room, least_body_height, body_height);
    if (height != column_->height()) {
        column_->setFixedHeight(height);
    }
}

bool AddTagsDialog::eventFilter(QObject* watched, QEvent* event) {
    // Every resize of the host window fits the column again.
    if (event->type() == QEvent::Resize && is_open() && watched == window()) {
        fit_to_window();
    }
    if (watched == search_) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (state_.on_enter() == AddTagsState::Enter::Confirm) {
                    confirm();
                } else {
                    apply_search_text();
                    refresh();
                }
                // Swallowing Enter keeps the dialog's own submit handler from confirming as well.
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            show_search_focus(true);
        } else if (event->type() == QEvent::FocusOut) {
            show_search_focus(false);
        }
    }
    // This only acts while the search has the focus. Presses on the search box or its children
    // keep the focus there.
    if (event->type() == QEvent::MouseButtonPress && is_open() && search_->hasFocus()) {
        auto* pressed = qobject_cast<QWidget*>(watched);
        if (pressed != nullptr && isAncestorOf(pressed) && pressed != search_box_ &&
            !search_box_->isAncestorOf(pressed)) {
            // The card keeps the focus, so Escape and Enter still reach the dialog.
            setFocus(Qt::MouseFocusReason);
        }
    }
    // Every event still goes on to Dialog's own filter.
    return Dialog::eventFilter(watched, event);
}

void AddTagsDialog::refresh() {
    // The + button is enabled only while sync offers a candidate.
    const bool offered = state_.candidate().has_value();
    create_->set_look(create_look(offered));
    create_->setEnabled(offered);
    create_->setCursor(offered ? Qt::PointingHandCursor : Qt::ArrowCursor);

    const auto& visible = state_.visible();
    auto* flow = static_cast<FlowLayout*>(chips_->layout());
    // Chips are kept by tag and shown again when they are listed again: the list is rebuilt
    // on every key press.
    while (QLayoutItem* item = flow->takeAt(0)) {
        // Only the layout's item wrappers are deleted; the chips stay children of chips_ and are
        // reused below.
        delete item;
    }
    std::set<std::string> listed;
    const int room = dialog_width - 2 - 2 * theme::dialogs::inset_px;
    for (size_t i = 0; i < visible.size(); ++i) {
        const std::string& tag = visible[i];
        listed.insert(tag);
        // A reference into the map, so a chip created here is stored for its tag.
        tag_row::Chip*& chip = chips_by_tag_[tag];
        if (chip == nullptr) {
            chip = new tag_row::Chip(text_of(tag), tag_row::tag_look(), false, font(), chips_);
            chip->set_clickable(true);
            // The chip's width when it is made is compared with the list's inner width to decide
            // whether it needs a tooltip.
            if (chip->width() > room) {
                // The list never shortens a tag; one wider than the list is read here.
                chip->setToolTip(text_of(tag));
            }
            // The tag is captured by value, because the chip outlives this loop.
            connect(chip, &QAbstractButton::clicked, this, [this, tag] { toggle(tag); });
        }
        // Names follow the chips' current order, so "tag-0" is always the first chip shown.
        chip->setObjectName(QString("tag-%1").arg(i));
        chip->set_look(chip_look(state_.is_selected(tag), state_.is_initial(tag)));
        flow->addWidget(chip);
        chip->show();
    }
    for (auto& [tag, chip] : chips_by_tag_) {
        if (listed.count(tag) == 0) {
            // Unlisted chips are kept hidden for reuse, and lose their name so that only shown
            // chips carry "tag-N".
            chip->hide();
            chip->setObjectName(QString());
        }
    }
    flow->invalidate();

    const bool empty = visible.empty();
    list_->setVisible(!empty);
    hint_->parentWidget()->setVisible(empty);
    // An empty list with a non-empty search always has a candidate, so the second text appears
    // only when the search is empty and there are no tags at all.
    hint_->setText(offered ? "No matching tags. Click + to add it." : "Type to create a tag");
}

void open_add_tags_dialog(QWidget* window, AddTagsSubject subject, OnConfirm on_confirm) {
    // The library's tag names are read once, when the dialog opens.
    auto* dialog = new AddTagsDialog(std::move(subject), state::tags::queries::list_tag_names(),
                                     std::move(on_confirm));
    dialog->open_over(window, dialog->search_input());
    // Fitting follows opening, because only then is window() the host.
    dialog->fit_to_window();
}

} // namespace components::add_tags_dialog
