#pragma once

// moc cannot read the standard library's C++20 headers that these pull in; it needs no more
// than the names.
#ifndef Q_MOC_RUN
#include "domain/library.h"
#include "util/clock.h"
#endif

#include <QWidget>

#include <array>
#include <optional>
#include <string>

class QPlainTextEdit;
class QPushButton;

// The annotated bibliography of one folder membership: three short texts a researcher writes
// about a resource within one folder (Summarize, Assess, Reflect), edited in a side sheet and
// saved together. They belong to the membership, so the same resource carries other texts in
// another folder.
namespace components::row_sheet {

class SideSheet;

inline constexpr std::size_t bibliography_sections = 3;

// The sheet's body. It keeps the texts as last loaded or saved, so that Save is enabled only
// while a text differs from them, and when each section was last saved, for its "Saved" mark.
class BibliographySheet : public QWidget {
    Q_OBJECT
public:
    // Loads the texts of the row's membership; a row without a folder starts empty and never
    // saves.
    explicit BibliographySheet(const domain::PaperSummary& row, QWidget* parent = nullptr);

    // Stores the three texts. Only a save that reached the membership marks the sections it
    // changed "Saved" and makes the texts the new baseline; a failed save, or one whose
    // membership has gone meanwhile, keeps the texts and Save enabled, and says so in a toast.
    void save();
    // Brings the Save button and the "Saved" marks in line with the texts and the clock.
    void refresh();

    bool unsaved() const;
    // Whether section `index` shows its "Saved" mark now.
    bool shows_saved(std::size_t index) const;
    QPlainTextEdit* field(std::size_t index) const { return fields_.at(index); }
    QPushButton* save_button() const { return save_; }

private:
    std::string resource_id_;
    std::optional<std::string> folder_id_;
    std::array<QPlainTextEdit*, bibliography_sections> fields_{};
    std::array<QWidget*, bibliography_sections> badges_{};
    std::array<std::string, bibliography_sections> baseline_;
    std::array<std::optional<util::clock::MonoTime>, bibliography_sections> saved_at_;
    QPushButton* save_;
};

// Opens the sheet of `row` over `window`, replacing any open sheet.
SideSheet* open_bibliography_sheet(QWidget* window, const domain::PaperSummary& row);

} // namespace components::row_sheet
