/*
 * Builds the side-sheet body in which a resource's three annotated-bibliography texts for one
 * folder are edited and saved, and the function that opens it. The constructor loads the texts
 * once into a baseline and builds one section per text: a title, a help hover, a hidden Saved
 * badge and a text box. Each keystroke calls refresh, which compares the boxes with the baseline
 * to enable Save and shows each badge while its save time is under three seconds old. save writes
 * all three texts in one call, stamps the sections it changed, moves the baseline, and schedules
 * one more refresh so the badges vanish without further input.
 */
#include "ui/components/row_sheet/bibliography_sheet.h"

#include "db/db.h"
#include "diagnostics/log.h"
#include "diagnostics/tasks.h"
#include "state/library/commands.h"
#include "state/library/queries.h"
#include "ui/components/labels.h"
#include "ui/components/notifications.h"
#include "ui/components/row_sheet/side_sheet.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace components::row_sheet {

namespace {

using namespace std::chrono_literals;

constexpr int section_gap_px = 14;
constexpr int field_gap_px = 6;
constexpr int field_height_px = 116;
constexpr int field_text_px = 13;
// How long a section keeps its Saved badge after a save that changed it.
constexpr auto badge_shown = 3s;
// The badges go at the first repaint after they are 3 s old; this one comes just after.
constexpr auto badge_refresh = 3200ms;
constexpr const char* save_failed = "Couldn't save the bibliography.";

struct Section {
    const char* title;
    const char* guidance;
};

// Kept in the order of the stored texts: 0 summarize, 1 assess, 2 reflect, the same order as
// baseline_ and the save call's arguments.
constexpr std::array<Section, bibliography_sections> sections = {{
    {"Summarize",
     "Some annotations only summarise the source. What are its main arguments? What is the "
     "point of the work, and which topics does it cover? If someone asked you what it is "
     "about, how would you describe it? How long your annotation is decides how detailed this "
     "summary should be."},
    {"Assess",
     "Once the source is summarised, evaluate it. Is it a useful source? How does it compare "
     "with the other sources in your bibliography? Is its information reliable? Is it biased "
     "or objective, and what is the goal of the source?"},
    {"Reflect",
     "Ask how the source fits your research. Was it helpful to you? How does it shape your "
     "argument? How can you use it in your research project? Has it changed how you think "
     "about the topic you are studying?"},
}};

// Converts Qt's plain text to a UTF-8 std::string so it compares directly with the baseline.
std::string text_of_field(const QPlainTextEdit* field) {
    return field->toPlainText().toStdString();
}

} // namespace

BibliographySheet::BibliographySheet(const domain::PaperSummary& row, QWidget* parent)
    : QWidget(parent), resource_id_(row.id), folder_id_(row.folder_id) {
    setObjectName("bibliography");
    state::library::queries::AnnotatedBibliography texts;
    // Without a folder, or with db_cell not set, the texts stay empty and no query runs.
    if (folder_id_ && db::db_cell.is_set()) {
        texts = state::library::queries::annotated_bibliography(resource_id_, *folder_id_);
    }
    baseline_ = {texts.summarize, texts.assess, texts.reflect};

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(section_gap_px);
    for (std::size_t i = 0; i < bibliography_sections; ++i) {
        auto* section = new QWidget(this);
        section->setObjectName(QString("bib-section-%1").arg(i));
        auto* stack = new QVBoxLayout(section);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(field_gap_px);

        auto* header = new QHBoxLayout;
        header->setContentsMargins(0, 0, 0, 0);
        header->setSpacing(4);
        auto* title = new TextLine(
            sections[i].title,
            {.px = 13, .colour = theme::body_text, .weight = 500, .line = theme::tight_line},
            section);
        header->addWidget(title);
        header->addWidget(info_hover(QString("bib-help%1").arg(i), sections[i].guidance, section));
        header->addStretch(1);
        // Starts hidden; refresh shows it only while shows_saved holds.
        badges_[i] = saved_badge(section);
        badges_[i]->setObjectName(QString("bib-saved-%1").arg(i));
        badges_[i]->hide();
        header->addWidget(badges_[i]);
        stack->addLayout(header);

        auto* field = new QPlainTextEdit(section);
        field->setObjectName(QString("bib-text-%1").arg(i));
        field->setFixedHeight(field_height_px);
        QFont font = field->font();
        font.setPixelSize(field_text_px);
        field->setFont(font);
        // Tab moves focus to the next control instead of inserting a tab character.
        field->setTabChangesFocus(true);
        // The text is set before textChanged is connected, so loading does not call refresh, which
        // at this point would use save_ before the button exists.
        field->setPlainText(QString::fromStdString(baseline_[i]));
        connect(field, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
        stack->addWidget(field);
        fields_[i] = field;
        column->addWidget(section);
    }
    column->addStretch(1);

    // Created as this widget's child; open_bibliography_sheet later moves it into the sheet's
    // footer.
    save_ = row_sheet::save_button("bib-save", this);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    // Sets Save's first state; with every box equal to the baseline it starts disabled.
    refresh();
}

bool BibliographySheet::unsaved() const {
    // A row without a folder never counts as unsaved, so its Save stays disabled.
    if (!folder_id_) {
        return false;
    }
    for (std::size_t i = 0; i < bibliography_sections; ++i) {
        if (text_of_field(fields_[i]) != baseline_[i]) {
            return true;
        }
    }
    return false;
}

bool BibliographySheet::shows_saved(std::size_t index) const {
    // at() throws for an index of 3 or more.
    const auto& at = saved_at_.at(index);
    if (!at) {
        return false;
    }
    // Whole seconds, as the mark is read: gone once three have passed.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(util::clock::mono_now() - *at);
    // Example: a save 2.9 s ago truncates to 2 s and shows the mark; 3.1 s truncates to 3 s and
    // hides it.
    return elapsed < badge_shown;
}

void BibliographySheet::refresh() {
    const bool can_save = unsaved();
    save_->setEnabled(can_save);
    save_->setCursor(can_save ? Qt::PointingHandCursor : Qt::ArrowCursor);
    for (std::size_t i = 0; i < bibliography_sections; ++i) {
        badges_[i]->setVisible(shows_saved(i));
    }
}

void BibliographySheet::save() {
    if (!folder_id_) {
        return;
    }
    std::array<std::string, bibliography_sections> texts;
    for (std::size_t i = 0; i < bibliography_sections; ++i) {
        texts[i] = text_of_field(fields_[i]);
    }
    namespace commands = state::library::commands;
    // All three texts go in one call, in section order; without a database the result is Failed
    // and no call is made.
    const auto result = db::db_cell.is_set()
                            ? commands::save_annotated_bibliography(resource_id_, *folder_id_,
                                                                    texts[0], texts[1], texts[2])
                            : commands::BibliographySave::Failed;
    if (result != commands::BibliographySave::Saved) {
        if (result == commands::BibliographySave::NoMembership) {
            // Nothing was stored: the resource left the folder while the sheet was open.
            diagnostics::log_error("library.save_annotated_bibliography",
                                   "the resource is no longer in that folder");
            if (auto* toasts = NotificationArea::of(window())) {
                toasts->push(ToastKind::Error, save_failed);
            }
        }
        // A failed write was reported by the store; the texts stay to be saved again.
        refresh();
        return;
    }
    const auto now = util::clock::mono_now();
    for (std::size_t i = 0; i < bibliography_sections; ++i) {
        // Only sections whose text changed get a badge; editing only Assess marks just section 1.
        if (texts[i] != baseline_[i]) {
            saved_at_[i] = now;
        }
    }
    // The baseline moves only after a successful save, so after a failure the boxes still differ
    // from it and Save stays enabled.
    baseline_ = std::move(texts);
    refresh();
    // The guarded pointer turns the delayed refresh into a no-op if the sheet is destroyed within
    // the 3.2 s.
    const QPointer<BibliographySheet> self(this);
    diagnostics::after("task.row_sheet.1", this, badge_refresh, [self] {
        if (self) {
            self->refresh();
        }
    });
}

SideSheet* open_bibliography_sheet(QWidget* window, const domain::PaperSummary& row) {
    auto* sheet = new SideSheet("bibliography-sheet", "Annotated bibliography");
    auto* body = new BibliographySheet(row);
    sheet->set_content(body);
    // The button is taken out of the body's widget tree before it goes to the footer; the body
    // keeps its pointer in save_ and still enables and disables it.
    body->save_button()->setParent(nullptr);
    sheet->set_footer(body->save_button());
    open_side_sheet(window, sheet);
    return sheet;
}

} // namespace components::row_sheet
