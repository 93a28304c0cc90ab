#include "ui/components/row_sheet/row_sheet.h"

#include "ui/components/row_sheet/bibliography_sheet.h"
#include "ui/components/row_sheet/metadata_sheet.h"
#include "ui/components/row_sheet/side_sheet.h"

// The metadata sheet keeps a guarded pointer to its button, which needs the whole type.
#include <QPushButton>

namespace components::row_sheet {

SideSheet* open_row_sheet(QWidget* window, bool bibliography, const domain::PaperSummary& row,
                          OnSaved on_saved) {
    if (bibliography) {
        return open_bibliography_sheet(window, row);
    }
    return open_metadata_sheet(window, row, std::move(on_saved));
}

} // namespace components::row_sheet
