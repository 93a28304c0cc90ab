/*
 * Opens library rows and dissemination items as workspaces on the root view and forwards settings
 * navigation to the root's state. Each function returns quietly when no root is available.
 */
#include "ui/app/navigation.h"

#include "ui/app/root_view.h"
#include "ui/app/view_factory.h"

namespace app {

void open_resource(const domain::PaperSummary& row, navigation::WorkspaceTarget target,
                   QPointer<RootView> root) {
    // The QPointer reads null once the root has been destroyed.
    if (!root) {
        return;
    }
    const navigation::WorkspaceKind kind = navigation::choose_workspace(row, target);
    // The factory builds the view, which is then moved into the root's state together with its
    // kind and replaces the open workspace.
    navigation::WorkspacePtr view = root->factory().resource_workspace(kind, row);
    root->state().install_workspace({kind, std::move(view)});
}

void open_dissemination_item(const domain::DisseminationSummary& item, QPointer<RootView> root) {
    if (!root) {
        return;
    }
    const navigation::WorkspaceKind kind = navigation::choose_workspace(item);
    navigation::WorkspacePtr view = root->factory().dissemination_workspace(kind, item);
    root->state().install_workspace({kind, std::move(view)});
}

void navigate_to_zotero() {
    if (RootView* root = root_handle()) {
        root->state().navigate_to_zotero();
    }
}

void navigate_to_extension(std::string_view extension_id) {
    if (RootView* root = root_handle()) {
        root->state().navigate_to_extension(extension_id);
    }
}

void navigate_to_extensions() {
    if (RootView* root = root_handle()) {
        root->state().navigate_to_extensions();
    }
}

} // namespace app
