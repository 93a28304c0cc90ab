#include "ui/components/row_sheet/row_sheet.h"

#include "ui/components/labels.h"
#include "ui/components/row_sheet/bibliography_sheet.h"
#include "ui/components/row_sheet/side_sheet.h"

#include <QVBoxLayout>

namespace components::row_sheet {

namespace {

QString authors_of(const domain::PaperSummary& row) {
    QString out;
    for (const auto& author : row.authors) {
        if (!out.isEmpty()) {
            out += ", ";
        }
        out += text_of(author);
    }
    return out;
}

// The Metadata sheet's frame with what the row is; its form takes the body's place.
SideSheet* open_metadata_sheet(QWidget* window, const domain::PaperSummary& row,
                               OnSaved /*on_saved*/) {
    auto* sheet = new SideSheet("metadata-sheet", "Metadata");
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sheet_subject(text_of(row.display_title()), authors_of(row), body));
    column->addStretch(1);
    sheet->set_content(body);
    open_side_sheet(window, sheet);
    return sheet;
}

} // namespace

SideSheet* open_row_sheet(QWidget* window, bool bibliography, const domain::PaperSummary& row,
                          OnSaved on_saved) {
    if (bibliography) {
        return open_bibliography_sheet(window, row);
    }
    return open_metadata_sheet(window, row, std::move(on_saved));
}

} // namespace components::row_sheet
