#pragma once

#include "domain/library.h"
#include "navigation/workspaces.h"

#include <QPointer>

#include <string_view>

// Opening resources and dissemination items in their workspaces, and the ways other parts of
// the program send the user to a page of the settings.
namespace app {

class RootView;

// Builds the workspace that `target` (or, for Auto, the row itself) selects through the root's
// view factory and makes it the root's open workspace in place of the one open before. With
// the root gone nothing happens.
void open_resource(const domain::PaperSummary& row, navigation::WorkspaceTarget target,
                   QPointer<RootView> root);

// The same for a dissemination item: its linked document in the browser, else its writing.
void open_dissemination_item(const domain::DisseminationSummary& item, QPointer<RootView> root);

// Reach the root through its handle; before the main window exists, or after it is gone,
// they do nothing.
void navigate_to_zotero();
// Closes an open workspace and shows the extension's page, or the list for an unknown id.
void navigate_to_extension(std::string_view extension_id);
void navigate_to_extensions();

} // namespace app
