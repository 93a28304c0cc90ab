#pragma once

#include "domain/library.h"

#include <functional>

class QWidget;

// The side sheets of one library row.
namespace components::row_sheet {

class SideSheet;

// Runs after the Metadata sheet saved (the library reloads its rows with it).
using OnSaved = std::function<void()>;

// Opens the Annotated bibliography sheet of `row` (`bibliography` true) or its Metadata sheet
// over `window`, replacing any open sheet. The row is copied; `on_saved` is the Metadata
// sheet's alone.
SideSheet* open_row_sheet(QWidget* window, bool bibliography, const domain::PaperSummary& row,
                          OnSaved on_saved);

} // namespace components::row_sheet
