/*
 * Builds a workspace for a library row or a dissemination item and installs it in the root view,
 * and passes sidebar-style navigation requests on to the root view's state. Each call that reaches
 * a root view ends up in that view's state; without one, the call ends there.
 */
#include "app/navigation.h"

#include "app/placeholders.h"
#include "app/root_view.h"

namespace app {

void open_resource(const domain::PaperSummary& row, WorkspaceTarget target,
                   QPointer<RootView> root) {
    const WorkspaceKind kind = choose_workspace(row, target);
    WorkspacePtr view = placeholders::build_workspace(kind, row);
    // The workspace is built before the root is checked, so if the root view has gone in the
    // meantime the built view is simply not installed.
    if (!root) {
        return;
    }
    root->state().install_workspace({kind, std::move(view)});
}

void open_dissemination_item(const domain::DisseminationSummary& item, QPointer<RootView> root) {
    const WorkspaceKind kind = choose_workspace(item);
    WorkspacePtr view = placeholders::build_workspace(kind, item);
    if (!root) {
        return;
    }
    root->state().install_workspace({kind, std::move(view)});
}

void navigate_to_zotero() {
    // root_handle can return null, for example before a root view exists; the request is then
    // ignored.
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
