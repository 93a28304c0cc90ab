#pragma once

#include "ui/components/dialog_layer.h"

#include <QString>

class QAbstractButton;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace components {
class TextLine;
}

// Side sheets: panels at the window's right edge that show or edit one thing without leaving
// the screen. The frame is the same for every sheet: a 420 px panel floating 8 px clear of the
// window's top, right and bottom edges with a 1 px border and rounded corners, over the dimmed
// window; a header with the title and a close button; a scrolling body holding one content
// widget; an optional footer under it.
//
// Using it:
//
//     auto* sheet = new SideSheet("metadata-sheet", "Metadata");
//     sheet->set_content(form);                                  // any widget; the sheet owns it
//     sheet->set_footer(save_button("meta-save", sheet));        // optional
//     open_side_sheet(window, sheet);                            // replaces an open sheet
//     ...
//     sheet->close_sheet();                                      // e.g. after a save
//
// A window shows at most one side sheet: opening another closes the open one first. The sheet
// closes by its close button, Escape, a press on the dimmed area beside it, or close_sheet();
// it never asks about unsaved text, and it deletes itself (with its content) once closed, so
// what a sheet keeps lives in its content widget and goes with it. Hold a QPointer to a sheet
// or its content across anything that may outlive it (timers, callbacks).
namespace components::row_sheet {

// The width of every resource sheet.
inline constexpr int sheet_width_px = 420;

class SideSheet : public dialog_layer::Dialog {
    Q_OBJECT
public:
    // `id` is the sheet's object name; `title` stands in its header.
    SideSheet(const QString& id, const QString& title, int width = sheet_width_px);

    // The body's one widget, shown in the scrolling area at the sheet's width; a previous one is
    // deleted. A left press on the body outside any text field takes the keyboard focus from
    // the field that had it.
    void set_content(QWidget* content);
    QWidget* content() const { return content_; }
    // The widget under the body (a Save button), at the footer's full width; none hides it.
    void set_footer(QWidget* footer);
    QWidget* footer() const { return footer_; }

    // Closes the sheet as its close button does.
    void close_sheet() { reject(); }

    TextLine* title() const { return title_; }
    QAbstractButton* close_button() const { return close_; }
    QScrollArea* body() const { return body_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextLine* title_;
    QAbstractButton* close_;
    QScrollArea* body_;
    QWidget* content_ = nullptr;
    QWidget* footer_band_;
    QVBoxLayout* footer_column_;
    QWidget* footer_ = nullptr;
};

// Shows `sheet` over `window`'s top-level window, closing the side sheet open there first.
// The keyboard focus moves into the new sheet.
void open_side_sheet(QWidget* window, SideSheet* sheet);

// The side sheet open over `window`'s top-level window; none when no sheet is open.
SideSheet* open_sheet(const QWidget* window);

// Pieces the sheets share ---------------------------------------------------------------------

// The footer's "Save" button named `id`: primary, the footer's full width, 36 px high, with the
// pointing hand while enabled and a grey face (#f4f4f5, text #71717a) while there is nothing
// to save. The sheet enables it.
QPushButton* save_button(const QString& id, QWidget* parent);

// The green "Saved" mark: a check in a circle and "Saved" at 12 px, 4 px apart, #16a34a.
QWidget* saved_badge(QWidget* parent);

// What a sheet is about, on two lines that never wrap and end in "…" when cut: the first at
// 13 px, weight 500, #3f3f46; the second at 12 px, #71717a (an empty second line keeps its
// row).
QWidget* sheet_subject(const QString& first, const QString& second, QWidget* parent);

// A form section's heading: 12 px, weight 500, #3f3f46.
TextLine* section_label(const QString& text, QWidget* parent);

// An information icon (14 px, #a1a1aa, 2 px around it, the pointing hand) named `id` that shows
// `help` in a card 280 px wide (12 px text, #71717a) while the pointer rests on it.
QWidget* info_hover(const QString& id, const QString& help, QWidget* parent);

} // namespace components::row_sheet
